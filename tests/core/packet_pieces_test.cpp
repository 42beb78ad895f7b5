// A packet whose rows are read in pieces on several threads gives what the read in one piece
// gives: the same records, the same text written back (the rows kept as the file's own text
// included), and for a broken packet the same error text, row number and byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/codePage.h"
#include "platform/formatSettings.h"
#include "table/memTable.h"
#include "table/packetReader.h"

namespace fs = std::filesystem;

namespace {

const std::string Head =
    "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
    "<FIELD attrname=\"Id\" fieldtype=\"i4\"/><FIELD attrname=\"Name\" fieldtype=\"string\" "
    "WIDTH=\"40\"/><FIELD attrname=\"Price\" fieldtype=\"r8\"/></FIELDS><PARAMS/></METADATA><ROWDATA>";
const std::string Tail = "</ROWDATA></DATAPACKET>";

// Rows in the writer's form and in other forms, with "<ROW" where no row begins: in a value,
// in a comment, in a skipped element.
std::string RandomRow(std::mt19937& rng, int id) {
  const std::string name = "N" + std::to_string(rng() % 1000);
  switch (rng() % 12) {
    case 0: return "<ROW Id=\"" + std::to_string(id) + "\" Name='&lt;ROW &amp; <ROW Id=\"7\"/>'/>";
    case 1: return "\r\n  <!-- <ROW Id=\"9\"/> --><ROW Id=\"" + std::to_string(id) + "\"/>";
    case 2: return "<X a=\"<ROW\"><ROW Id=\"3\"/></X><ROW Price=\"2.5\" Id=\"" + std::to_string(id) + "\"/>";
    case 3: return "<ROW RowState=\"1\" Id=\"" + std::to_string(id) + "\" Name=\"old\"/><ROW RowState=\"8\" Name=\"new\"/>";
    case 4: return "<ROW RowState=\"2\" Id=\"" + std::to_string(id) + "\"/>";
    case 5: return "<ROW  Id = '" + std::to_string(id) + "' Name=\"" + name + "\" ></ROW>";
    case 6: return "<ROW Id=\"" + std::to_string(id) + "\" Name=\"a&#60;b\" Price=\"1e3\"/>";
    default:
      return "<ROW Id=\"" + std::to_string(id) + "\" Name=\"" + name + "\" Price=\"" +
             std::to_string(rng() % 10000) + ".25\"/>";
  }
}

// What a user sees of a read: the error, or the records as the table writes them back.
class PacketPieces : public ::testing::Test {
protected:
  void SetUp() override {
    SetAnsiCodePage(1252);
    SetDecimalSeparator('.');
    Dir = fs::temp_directory_path() / ("lumeno_pieces_" + std::to_string(::getpid()));
    fs::create_directories(Dir);
  }
  void TearDown() override {
    SetPacketReadPieces(0);
    fs::remove_all(Dir);
  }
  std::string Read(const std::string& packet, size_t pieces) {
    const std::string path = (Dir / "t.xml").string();
    std::ofstream(path, std::ios::binary) << packet;
    SetPacketReadPieces(pieces);
    TTable t;
    try {
      t.LoadFromFile(path);
    } catch (const TError& e) {
      EXPECT_FALSE(t.Active());
      return std::string("error: ") + e.what();
    }
    return std::to_string(t.RecordCount()) + " records: " + t.XmlText();
  }
  void ExpectSameInPieces(const std::string& packet) {
    const std::string one = Read(packet, 1);
    for (const size_t pieces : {2, 3, 4, 7}) EXPECT_EQ(Read(packet, pieces), one) << pieces << " pieces of " << packet;
  }
  fs::path Dir;
};

TEST_F(PacketPieces, RandomPacketsReadAsInOnePiece) {
  std::mt19937 rng(13);
  for (int round = 0; round < 150; ++round) {
    std::string packet = Head;
    const int rows = static_cast<int>(rng() % 60);
    for (int r = 0; r < rows; ++r) packet += RandomRow(rng, r);
    packet += Tail;
    ExpectSameInPieces(packet);
  }
}

// The change log's deleted and modified rows give no records of their own: when they stand in
// the first piece, the records of the later pieces follow the first piece's without a gap.
TEST_F(PacketPieces, ChangeLogRowsInTheFirstPieceLeaveNoGap) {
  std::string packet = Head;
  for (int r = 0; r < 10; ++r)
    packet += "<ROW RowState=\"2\" Id=\"" + std::to_string(r) + "\"/><ROW RowState=\"1\" Id=\"" +
              std::to_string(r) + "\" Name=\"old\"/><ROW RowState=\"8\" Name=\"new\"/>";
  for (int r = 10; r < 200; ++r) packet += "<ROW Id=\"" + std::to_string(r) + "\" Name=\"N\"/>";
  packet += Tail;
  const std::string one = Read(packet, 1);
  EXPECT_EQ(one.substr(0, one.find(':')), "200 records");
  ExpectSameInPieces(packet);
}

TEST_F(PacketPieces, AnErrorAtEveryRowIsTheOnePieceError) {
  // A bad value, a broken tag, a value not closed, a duplicate attribute, a RowState row: at
  // each row of a packet in turn.
  const std::vector<std::string> faults = {
      "<ROW Id=\"99999999999\" Name=\"bad\"/>", "<ROW Id=\"1\" / >", "<ROW Id=\"1\" Name=\"open/>",
      "<ROW Id=\"1\" Id=\"2\"/>", "<ROW RowState=\"8\" Name=\"mod\"/>", "<ROW Price=\"1,5\"/>"};
  constexpr int Rows = 30;
  for (const std::string& fault : faults)
    for (int at = 0; at < Rows; ++at) {
      std::string packet = Head;
      for (int r = 0; r < Rows; ++r)
        packet += r == at ? fault : "<ROW Id=\"" + std::to_string(r) + "\" Name=\"N" + std::to_string(r) + "\"/>";
      packet += Tail;
      ExpectSameInPieces(packet);
    }
  // The bad value names its row, as counted in the whole packet.
  std::string packet = Head;
  for (int r = 0; r < Rows; ++r) packet += r == 25 ? faults[0] : "<ROW Id=\"" + std::to_string(r) + "\"/>";
  EXPECT_NE(Read(packet + Tail, 4).find("row 26)"), std::string::npos);
}

TEST_F(PacketPieces, GivingUpTheLoadInPiecesLeavesTheTableClosed) {
  std::string packet = Head;
  for (int r = 0; r < 300000; ++r) packet += "<ROW Id=\"" + std::to_string(r) + "\"/>";
  const std::string path = (Dir / "big.xml").string();
  std::ofstream(path, std::ios::binary) << packet + Tail;
  SetPacketReadPieces(4);
  TTable t;
  int calls = 0;
  t.OnLoadProgress = [&](uint64_t done, uint64_t total) {
    EXPECT_LE(done, total);
    ++calls;
    return false;
  };
  EXPECT_THROW(t.LoadFromFile(path), TAbort);
  EXPECT_FALSE(t.Active());
  EXPECT_EQ(calls, 1);
}

}  // namespace
