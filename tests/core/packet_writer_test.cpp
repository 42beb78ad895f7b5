// The data packet as the table writes it, byte for byte.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "platform/codePage.h"
#include "platform/formatSettings.h"
#include "table/dataPacket.h"
#include "table/memTable.h"

namespace {

// Ends right after the opening FIELDS tag, so a test can add its own definitions and compare the
// whole text.
const std::string Head =
    "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA><FIELDS>";

// Definitions come first and CreateDataSet then opens the table with them, ready for AddRow.
void MakeFilms(TTable& t) {
  t.AddFieldDef("Id", TFieldType::Integer);
  t.AddFieldDef("Title", TFieldType::String, 40);
  t.AddFieldDef("Price", TFieldType::Float);
  t.CreateDataSet();
}

// A null pointer means that the field isn't set at all, so it stays null instead of becoming an
// empty string. A table with fewer than three fields needs null for the missing ones, as in
// FieldNameWithReplacedCharacters.
void AddRow(TTable& t, const char* id, const char* title, const char* price) {
  t.Append();
  if (id) t.SetString(0, id);
  if (title) t.SetString(1, title);
  if (price) t.SetString(2, price);
  t.Post();
}

class PacketWriter : public ::testing::Test {
protected:
  void SetUp() override {
    SetAnsiCodePage(1252);
    SetDecimalSeparator('.');
  }
  // FloatTexts ends with ',' as the separator. The setting is global, so it is put back for the
  // tests that follow.
  void TearDown() override { SetDecimalSeparator('.'); }
};

TEST_F(PacketWriter, EmptyThreeFieldFileExactly) {
  TTable t;
  MakeFilms(t);
  EXPECT_EQ(t.XmlText(),
            Head + "<FIELD attrname=\"Id\" fieldtype=\"i4\"/><FIELD attrname=\"Title\" "
                   "fieldtype=\"string\" WIDTH=\"40\"/><FIELD attrname=\"Price\" fieldtype=\"r8\"/>"
                   "</FIELDS><PARAMS/></METADATA><ROWDATA></ROWDATA></DATAPACKET>");
}

TEST_F(PacketWriter, TwoRecordsRowData) {
  TTable t;
  MakeFilms(t);
  AddRow(t, "1", "Blue & white", "12.5");
  AddRow(t, "2", nullptr, "3");
  const std::string xml = t.XmlText();
  const std::string rows =
      "<ROWDATA><ROW Id=\"1\" Title=\"Blue &amp; white\" Price=\"12.5\"/><ROW Id=\"2\" "
      "Price=\"3\"/></ROWDATA></DATAPACKET>";
  // Without this check a shorter text would make the unsigned subtraction below wrap around, and
  // substr would throw instead of giving a readable failure.
  ASSERT_GE(xml.size(), rows.size());
  EXPECT_EQ(xml.substr(xml.size() - rows.size()), rows);
  EXPECT_EQ(xml.find('\n'), std::string::npos);
}

// The blank and both brackets each become "_", so "Price (EUR)" turns into "Price__EUR_". The real
// name is then kept in fieldname, and the rows use the replaced one.
TEST_F(PacketWriter, FieldNameWithReplacedCharacters) {
  TTable t;
  t.AddFieldDef("Price (EUR)", TFieldType::Float);
  t.CreateDataSet();
  AddRow(t, "7", nullptr, nullptr);
  EXPECT_EQ(t.XmlText(), Head +
                             "<FIELD fieldname=\"Price (EUR)\" attrname=\"Price__EUR_\" "
                             "fieldtype=\"r8\"/></FIELDS><PARAMS/></METADATA><ROWDATA>"
                             "<ROW Price__EUR_=\"7\"/></ROWDATA></DATAPACKET>");
}

TEST_F(PacketWriter, FloatTexts) {
  // Small values switch to an exponent below 0.0001, so 0.0001 stays plain and 1e-5 becomes
  // "1e-05". The exponent has at least two digits.
  const struct {
    double Value;
    const char* Text;
  } cases[] = {{3, "3"}, {0.1, "0.1"}, {0.000025, "2.5e-05"}, {1e16, "1e+16"}, {1234.5, "1234.5"},
               {-0.25, "-0.25"}, {0, "0"}, {1e-5, "1e-05"}, {1.5e20, "1.5e+20"}, {0.0001, "0.0001"}};
  // The expected texts are the same for both separators: the file uses '.' whatever the user's
  // setting is.
  for (const char sep : {'.', ','}) {
    SetDecimalSeparator(sep);
    for (const auto& c : cases) {
      TTable t;
      t.AddFieldDef("F", TFieldType::Float);
      t.CreateDataSet();
      t.Append();
      t.SetFloat(0, c.Value);
      t.Post();
      const std::string xml = t.XmlText();
      // The search includes the closing quote and tag, so a text with extra digits or zeros can't
      // pass as a match.
      EXPECT_NE(xml.find(std::string("<ROW F=\"") + c.Text + "\"/>"), std::string::npos)
          << c.Text << " with separator " << sep << ": " << xml;
    }
  }
}

TEST_F(PacketWriter, AllEmptyRecordAndFlags) {
  TTable t;
  t.AddFieldDef("Name", TFieldType::String, 30);
  t.AddFieldDef("Order", TFieldType::Integer, 0, true);
  t.CreateDataSet();
  t.Append();
  t.SetInteger(1, 5);
  t.Post();
  // The record just posted is still the current one, so Edit reopens it and SetNull takes away its
  // required value.
  t.Edit();
  t.SetNull(1);
  // A required field without value cannot be posted; the empty record is written as <ROW/>.
  EXPECT_THROW(t.Post(), TError);
  // Gives up the refused change before the table is written.
  t.Cancel();
  const std::string xml = t.XmlText();
  EXPECT_NE(xml.find("<FIELD attrname=\"Order\" fieldtype=\"i4\" required=\"true\"/>"),
            std::string::npos);
  // A second table without required fields, since only there can a record with no values be
  // posted.
  TTable e;
  e.AddFieldDef("A", TFieldType::String, 5);
  e.AddFieldDef("B", TFieldType::Integer);
  e.CreateDataSet();
  e.Append();
  e.Post();
  EXPECT_NE(e.XmlText().find("<ROWDATA><ROW/></ROWDATA>"), std::string::npos);
}

}  // namespace

namespace {

// The writer makes Float texts in place; they are the file form's texts for every kind of
// value (random bits, round decimals, the edges of the range).
TEST(PacketFloatText, EqualsTheFileFormOfEveryValue) {
  std::mt19937_64 rng(5);
  std::vector<double> values = {0.0, -0.0, 1e-300, 5e-324, 1.7976931348623157e308, -1e16, 1e15,
                                9999999999999999.0, 0.0001, 0.00001, 123456789012345680.0,
                                std::numeric_limits<double>::infinity(), std::nan("")};
  for (int i = 0; i < 200000; ++i) {
    const uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, 8);
    values.push_back(d);
    values.push_back(static_cast<double>(static_cast<int64_t>(rng() % 100000000)) / 100.0);
    // The range most numbers of a table fall in, 10^-5 to 10^16, evenly over the exponents,
    // and the neighbours of each power of ten and of its halves.
    const double spread = std::pow(10.0, -5.0 + 21.0 * static_cast<double>(rng() % 1000000) / 1e6);
    values.push_back(spread);
    values.push_back(-spread);
    const double power = std::pow(10.0, static_cast<double>(static_cast<int>(rng() % 21) - 5));
    const double near[] = {power, power * 0.5, power * 5, power * 9.9999999999999995};
    const double n = near[rng() % 4];
    values.push_back(std::nextafter(n, 0.0));
    values.push_back(std::nextafter(n, 1e300));
    // Values of few binary digits, whose decimal digits can end exactly half-way.
    values.push_back(std::ldexp(static_cast<double>(rng() % 4096 + 1), static_cast<int>(rng() % 60) - 30));
  }
  for (const double v : values) {
    char buf[32];
    char* end = WritePacketFloat(buf, v);
    ASSERT_EQ(std::string(buf, static_cast<size_t>(end - buf)), FloatToFileText(v)) << v;
    end = WriteGeneralFloat(buf, v, 15, ',');
    ASSERT_EQ(std::string(buf, static_cast<size_t>(end - buf)), FloatToText15(v, ',')) << v;
  }
}

}  // namespace

namespace {

// The writer escapes values in place, sixteen bytes at a time and the short end from a padded
// copy: for every length and every byte that needs an escape at every place, the text is the
// plain escaper's, and nothing is written past the room it was given beyond its text.
TEST(PacketEscapedText, EqualsThePlainEscapeAtEveryLength) {
  std::mt19937 rng(11);
  const std::string bytes = std::string("abcXYZ 09\xE9\xFF") + "<>&'\"\r\n\t\\" + std::string(1, '\0') + "\x01\x0D\x0E";
  for (size_t length = 0; length <= 40; ++length) {
    for (int round = 0; round < 300; ++round) {
      std::string value(length, 'a');
      for (char& c : value) c = round % 3 == 0 ? 'q' : bytes[rng() % bytes.size()];
      if (round % 3 == 0 && length > 0) value[rng() % length] = bytes[rng() % bytes.size()];
      std::string expected;
      AppendEscaped(expected, value);
      std::string room(6 * length + 8, '#');
      room += "END";
      char* end = WriteEscaped(room.data(), value);
      ASSERT_EQ(std::string(room.data(), static_cast<size_t>(end - room.data())), expected) << length;
      ASSERT_EQ(room.substr(room.size() - 3), "END") << length;
    }
  }
}

}  // namespace
