// Sorting files: creation, opening for editing, the Fields text both ways, the sorting number
// and the default name, checked on the table and on the bytes on disk.
#include "sortings/sortingFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/global.h"
#include "platform/codePage.h"
#include "platform/errors.h"
#include "platform/formatSettings.h"

namespace fs = std::filesystem;

namespace {

// The two trailing spaces count: files are compared byte for byte with text built from this.
const std::string Declaration = "<?xml version=\"1.0\" standalone=\"yes\"?>  ";
// The structure a new sorting file must have, in this order. The widths are the limits tested
// below: 30 for a default name, 300 for the Fields text.
const std::string SortingFields =
    "<FIELD attrname=\"Name\" fieldtype=\"string\" WIDTH=\"30\"/>"
    "<FIELD attrname=\"Type\" fieldtype=\"i4\"/>"
    "<FIELD attrname=\"Fields\" fieldtype=\"string\" WIDTH=\"300\"/>"
    "<FIELD attrname=\"Order\" fieldtype=\"i4\" required=\"true\"/>";

// Builds a whole packet as one string, used both as input written to disk and as the exact bytes
// expected back.
std::string Packet(const std::string& fields, const std::string& rows) {
  return Declaration + "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>" + fields +
         "</FIELDS><PARAMS/></METADATA><ROWDATA>" + rows + "</ROWDATA></DATAPACKET>";
}

std::string SortingPacket(const std::string& rows) { return Packet(SortingFields, rows); }

// Gives each test its own program folder with data and sortings below it, so that paths derived
// from the program folder lead into temporary files.
class SortingFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/lumeno-sortingfile-XXXXXX";
    // mkdtemp replaces the X characters in the array itself, so pattern must be writable and holds
    // the real folder name afterwards.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Root = pattern;
    fs::create_directories(Root + "/data");
    fs::create_directories(Root + "/sortings");
    // The program folder is passed with its trailing slash while Root is kept without one.
    SetProgramDirForTests(Root + "/");
    SetAnsiCodePage(1252);
    SetDecimalSeparator('.');
  }
  void TearDown() override { fs::remove_all(Root); }

  std::string Path(const std::string& rel) const { return Root + "/" + rel; }
  void Write(const std::string& rel, const std::string& bytes) const {
    // The temporary stream is closed at the end of this statement, so the bytes can be read back
    // as soon as Write returns. Binary mode keeps them unaltered.
    std::ofstream(Path(rel), std::ios::binary | std::ios::trunc) << bytes;
  }
  std::string Read(const std::string& rel) const {
    std::ifstream in(Path(rel), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Opens a sorting file for editing as the editor does.
  void OpenForEditing(TTable& cds, const std::string& rel) {
    cds.SetFileName(Path(rel));
    OpenSortingFileForEditing(cds);
  }
  // Collects Order by walking the table, so the result follows the index in force rather than the
  // file order. The walk moves the current record and ends with Eof set.
  std::vector<int32_t> OrdersInGrid(TTable& cds) {
    std::vector<int32_t> orders;
    const int order = cds.FieldIndex("Order");
    for (cds.First(); !cds.Eof(); cds.Next()) orders.push_back(cds.AsInteger(order));
    return orders;
  }

  std::string Root;
};

TEST_F(SortingFileTest, PathsAreDerivedFromTheFileNameOnly) {
  EXPECT_EQ(SortingFilePathFor("/elsewhere/data/films.xml"), Root + "/sortings/films.xml");
  EXPECT_EQ(DataFilePathFor("/other/place/films.xml"), Root + "/data/films.xml");
  // Going to the sorting file and back gives the same path only because this data file lies in the
  // program's own data folder; the two cases above lose their original folder.
  EXPECT_EQ(DataFilePathFor(SortingFilePathFor(Path("data/ean.xml"))), Path("data/ean.xml"));
}

TEST_F(SortingFileTest, MissingFileIsCreatedEmptyAndTheFirstSortingIsSorting1) {
  TTable cds;
  cds.SetFileName(Path("sortings/films.xml"));
  ASSERT_TRUE(CreateSortingFile(cds, Path("sortings/films.xml")));
  // The table is left closed, so the open below has to read the structure back from the file.
  EXPECT_FALSE(cds.Active());
  EXPECT_EQ(Read("sortings/films.xml"), SortingPacket(""));

  OpenSortingFileForEditing(cds);
  // Nothing is selected and the file has no rows: the number is 1, the name is "sorting" followed
  // by it, and the Fields text is a lone ";".
  StoreSortingRow(cds, "sorting", false, false, {});
  EXPECT_EQ(cds.AsString(cds.FieldIndex("Order")), "1");
  EXPECT_EQ(cds.AsString(cds.FieldIndex("Name")), "sorting1");
  cds.Post();
  cds.SaveToFile();
  EXPECT_EQ(Read("sortings/films.xml"),
            SortingPacket("<ROW Name=\"sorting1\" Type=\"0\" Fields=\";\" Order=\"1\"/>"));
}

TEST_F(SortingFileTest, CreatingFailsWithoutTheSortingsFolder) {
  fs::remove_all(Root + "/sortings");
  TTable cds;
  // The failed write is reported by the return value, not by an exception, and the missing folder
  // is not created on the way.
  EXPECT_FALSE(CreateSortingFile(cds, Path("sortings/films.xml")));
  EXPECT_FALSE(cds.Active());
  EXPECT_FALSE(fs::exists(Path("sortings")));
}

// The maximum is taken over stored values only. With -5 and -3 the result is -3 + 1 = -2, so the
// maximum does not start from 0 once a row has a value; a row without Order adds nothing.
TEST_F(SortingFileTest, SortingNumberIsTheHighestStoredOrderPlusOne) {
  struct TCase {
    const char* Label;
    std::string Rows;
    int32_t Number;
  } cases[] = {
      {"no rows", "", 1},
      {"2, 7, 5 in file order", "<ROW Order=\"2\"/><ROW Order=\"7\"/><ROW Order=\"5\"/>", 8},
      {"only negative", "<ROW Order=\"-5\"/><ROW Order=\"-3\"/>", -2},
      {"a row without Order", "<ROW Name=\"x\"/><ROW Order=\"4\"/>", 5},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    Write("sortings/s.xml", SortingPacket(c.Rows));
    EXPECT_EQ(SortingNumber(Path("sortings/s.xml")), c.Number);
    EXPECT_EQ(Read("sortings/s.xml"), SortingPacket(c.Rows));  // reading changes nothing
  }
}

TEST_F(SortingFileTest, SortingNumberComesFromTheFileNotFromTheTable) {
  Write("sortings/s.xml", SortingPacket("<ROW Order=\"2\"/><ROW Order=\"7\"/><ROW Order=\"5\"/>"));
  TTable cds;
  OpenForEditing(cds, "sortings/s.xml");
  EXPECT_EQ((std::vector<int32_t>{2, 5, 7}), OrdersInGrid(cds));  // the grid shows index "x"

  // A new sorting gets 8 and sorting8, and is added after all rows of the file.
  cds.Append();
  StoreSortingRow(cds, "sorting", false, false, {});
  EXPECT_EQ(cds.AsInteger(cds.FieldIndex("Order")), 8);
  EXPECT_EQ(cds.AsString(cds.FieldIndex("Name")), "sorting8");
  cds.Post();
  cds.SaveToFile();
  // The rows keep their file order 2, 7, 5 although the grid showed 2, 5, 7: the index changes the
  // view, not what is saved.
  EXPECT_EQ(Read("sortings/s.xml"),
            SortingPacket("<ROW Order=\"2\"/><ROW Order=\"7\"/><ROW Order=\"5\"/>"
                          "<ROW Name=\"sorting8\" Type=\"0\" Fields=\";\" Order=\"8\"/>"));

  // Deleting the highest lowers the next number; deleting another leaves its gap.
  cds.Last();
  cds.Delete();
  cds.SaveToFile();
  EXPECT_EQ(SortingNumber(Path("sortings/s.xml")), 8);
  cds.Last();
  cds.Delete();
  cds.SaveToFile();
  EXPECT_EQ(SortingNumber(Path("sortings/s.xml")), 6);
  cds.First();
  cds.Delete();
  cds.SaveToFile();
  EXPECT_EQ(SortingNumber(Path("sortings/s.xml")), 6);

  // A row being edited does not count until it is written.
  cds.Edit();
  cds.SetInteger(cds.FieldIndex("Order"), 40);
  // The file still holds 5 as its highest Order, so the 40 typed into the table has no effect.
  EXPECT_EQ(SortingNumber(Path("sortings/s.xml")), 6);
}

TEST_F(SortingFileTest, NoNumberIsLeftAboveTheLargestInteger) {
  Write("sortings/s.xml", SortingPacket("<ROW Order=\"2147483647\"/>"));
  // Adding one to 2147483647 would not fit in 32 bits, so an exception is raised instead of a
  // wrapped, negative number.
  EXPECT_THROW(SortingNumber(Path("sortings/s.xml")), TError);
}

TEST_F(SortingFileTest, StoringTheRowWritesFieldsTextTypeAndKeepsWhatTheUserSet) {
  Write("sortings/s.xml", SortingPacket("<ROW Name=\"old\" Type=\"6\" Fields=\";a;\" Order=\"3\"/>"));
  TTable cds;
  OpenForEditing(cds, "sortings/s.xml");

  // Type 6 shows descending only ...
  const TIndexOptions shown = SortingIndexOptions(cds.AsInteger(cds.FieldIndex("Type")));
  EXPECT_FALSE(shown.Unique);
  EXPECT_TRUE(shown.Descending);
  // ... and is stored as 2; a set Name and Order stay.
  StoreSortingRow(cds, "sorting", shown.Unique, shown.Descending, {"Title", "Year"});
  EXPECT_EQ(cds.AsString(cds.FieldIndex("Type")), "2");
  EXPECT_EQ(cds.AsString(cds.FieldIndex("Name")), "old");

  // Title then Year, unique and descending.
  StoreSortingRow(cds, "sorting", true, true, {"Title", "Year"});
  cds.Post();
  cds.SaveToFile();
  EXPECT_EQ(Read("sortings/s.xml"),
            SortingPacket("<ROW Name=\"old\" Type=\"3\" Fields=\";Title;Year;\" Order=\"3\"/>"));

  // The row as an index definition.
  const std::string fields = cds.AsString(cds.FieldIndex("Fields"));
  EXPECT_TRUE(SortingRowDefinesIndex(fields));
  // The outer semicolons are dropped and the inner one stays as the separator of the index fields.
  EXPECT_EQ(SortingIndexFields(fields), "Title;Year");
  const TIndexOptions o = SortingIndexOptions(cds.AsInteger(cds.FieldIndex("Type")));
  EXPECT_TRUE(o.Unique);
  EXPECT_TRUE(o.Descending);
}

TEST_F(SortingFileTest, StoringOnAnEmptyTableStartsANewRow) {
  Write("sortings/s.xml", SortingPacket(""));
  TTable cds;
  OpenForEditing(cds, "sortings/s.xml");
  StoreSortingRow(cds, "sorting", false, false, {"Title"});
  // The new row is still unposted, so the caller can cancel it or go on editing.
  EXPECT_EQ(cds.State(), TTableState::Insert);
  EXPECT_EQ(cds.AsString(cds.FieldIndex("Fields")), ";Title;");
}

TEST_F(SortingFileTest, DefaultNameIsCutTo30) {
  EXPECT_EQ(DefaultSortingName("sorting", 12), "sorting12");
  // 25 letters and 7 digits make 32 characters. The cut takes the end, so the number loses its
  // last two digits and 1234567 shows as 12345.
  EXPECT_EQ(DefaultSortingName(std::string(25, 'n'), 1234567), std::string(25, 'n') + "12345");
}

TEST_F(SortingFileTest, RowsAsIndexDefinitions) {
  // A lone ";" is the text of an empty selection, which gives no field to index on.
  EXPECT_FALSE(SortingRowDefinesIndex(";"));
  EXPECT_TRUE(SortingRowDefinesIndex(";A;"));
  EXPECT_EQ(SortingIndexFields(";A;"), "A");
  const TIndexOptions none = SortingIndexOptions(0);
  EXPECT_FALSE(none.Unique || none.Descending);
  const TIndexOptions unique = SortingIndexOptions(5);  // other bits are ignored
  EXPECT_TRUE(unique.Unique);
  EXPECT_FALSE(unique.Descending);
}

TEST_F(SortingFileTest, ReadingTheFieldsText) {
  const std::vector<std::string> structure = {"Id", "Title", "Year", "Price"};
  using V = std::vector<std::string>;
  // Selected follows the order and spelling of Text, Available holds the remaining structure
  // fields in structure order, and NotFound lists names that the structure lacks. A name counts
  // only up to its closing ";", so in ";Title;Year" the unfinished Year stays available and one
  // empty name is reported as not found.
  struct TCase {
    const char* Label;
    std::string Text;
    V Selected, Available, NotFound;
  } cases[] = {
      {"key order kept", ";Year;Title;", {"Year", "Title"}, {"Id", "Price"}, {}},
      {"nothing selected", ";", {}, structure, {}},
      {"empty (null) text", "", {}, structure, {}},
      {"any case, listed as stored", ";title;", {"title"}, {"Id", "Year", "Price"}, {}},
      {"two vanished names", ";Gone;Title;Lost;", {"Title"}, {"Id", "Year", "Price"},
       {"Gone", "Lost"}},
      {"without trailing ; loses its last name", ";Title;Year", {"Title"},
       {"Id", "Year", "Price"}, {""}},
      {"without the leading ;", "Title;", {"Title"}, {"Id", "Year", "Price"}, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    const TFieldsReading r = ReadFieldsText(c.Text, structure);
    EXPECT_EQ(r.Selected, c.Selected);
    EXPECT_EQ(r.Available, c.Available);
    EXPECT_EQ(r.NotFound, c.NotFound);
  }
}

TEST_F(SortingFileTest, FieldsWithASemicolonAreNeverOffered) {
  // Since ";" separates names, the field "a;b" cannot be expressed in the text: it reads as two
  // names, a and b, and neither exists. Such a field is therefore left out of Available as well.
  const TFieldsReading r = ReadFieldsText(";a;b;", {"a;b", "Title"});
  EXPECT_EQ(r.Available, (std::vector<std::string>{"Title"}));
  EXPECT_TRUE(r.Selected.empty());
  EXPECT_EQ(r.NotFound, (std::vector<std::string>{"a", "b"}));
}

TEST_F(SortingFileTest, FieldsTextRoundTripsAndIsLimitedTo300) {
  const std::vector<std::string> names = {"Title", "Year"};
  EXPECT_EQ(FieldsTextOf({}), ";");
  EXPECT_EQ(ReadFieldsText(FieldsTextOf(names), names).Selected, names);

  // 1 + 13 * 23 = 300 characters fit; one more character does not.
  std::vector<std::string> many;
  // Each name has 21 + 1 = 22 characters and brings one ";", which makes the 23 counted above. The
  // varying last letter keeps the names distinct.
  for (int i = 0; i < 13; ++i) many.push_back(std::string(21, 'a') + char('a' + i));
  EXPECT_EQ(FieldsTextOf(many).size(), 300u);
  EXPECT_TRUE(FieldsTextFits(many));
  // The last name grows to 23 characters and the text to 301.
  many.back() += 'z';
  EXPECT_FALSE(FieldsTextFits(many));
}

// Name, Type, Fields and Order must be present with the expected type and size; further fields do
// no harm. Each refused packet differs from a good one in one respect, apart from the last, which
// is no packet at all.
TEST_F(SortingFileTest, OpeningChecksTheFourFields) {
  const std::string name = "<FIELD attrname=\"Name\" fieldtype=\"string\" WIDTH=\"30\"/>";
  const std::string type = "<FIELD attrname=\"Type\" fieldtype=\"i4\"/>";
  const std::string fields = "<FIELD attrname=\"Fields\" fieldtype=\"string\" WIDTH=\"300\"/>";
  const std::string order = "<FIELD attrname=\"Order\" fieldtype=\"i4\" required=\"true\"/>";
  struct TCase {
    const char* Label;
    std::string Contents;
    bool Opens;
  } cases[] = {
      {"as written", SortingPacket(""), true},
      {"an extra field", Packet(name + type + fields + order +
                                    "<FIELD attrname=\"Note\" fieldtype=\"string\" WIDTH=\"5\"/>",
                                ""),
       true},
      {"Order missing", Packet(name + type + fields, ""), false},
      {"Fields of another size",
       Packet(name + type + "<FIELD attrname=\"Fields\" fieldtype=\"string\" WIDTH=\"200\"/>" +
                  order,
              ""),
       false},
      {"Type as a string",
       Packet(name + "<FIELD attrname=\"Type\" fieldtype=\"string\" WIDTH=\"4\"/>" + fields + order,
              ""),
       false},
      {"not a data packet", "hello", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    Write("sortings/s.xml", c.Contents);
    TTable cds;
    cds.SetFileName(Path("sortings/s.xml"));
    if (c.Opens) {
      EXPECT_NO_THROW(OpenSortingFileForEditing(cds));
      EXPECT_TRUE(cds.Active());
      // Opening also puts the index in force that sorts the grid by Order.
      EXPECT_EQ(cds.IndexName(), "x");
    } else {
      EXPECT_THROW(OpenSortingFileForEditing(cds), TError);
      EXPECT_FALSE(cds.Active());
    }
    // Runs in both branches, so closing after a refused open must not fail or write either.
    cds.Close();
    EXPECT_EQ(Read("sortings/s.xml"), c.Contents);  // neither opening nor closing writes
  }
}

TEST_F(SortingFileTest, DuplicateOrEmptyOrderIsRefused) {
  Write("sortings/s.xml", SortingPacket("<ROW Name=\"a\" Order=\"1\"/><ROW Name=\"b\" Order=\"2\"/>"));
  TTable cds;
  OpenForEditing(cds, "sortings/s.xml");
  cds.Last();
  cds.Edit();
  cds.SetInteger(cds.FieldIndex("Order"), 1);
  EXPECT_THROW(cds.Post(), TError);
  // A refused Post keeps the row in editing, which the next two attempts rely on: they set a new
  // value without calling Edit again.
  EXPECT_TRUE(IsEditing(cds.State()));
  // An empty Order fails because the field is required, whereas 1 failed because row a already has
  // it.
  cds.SetNull(cds.FieldIndex("Order"));
  EXPECT_THROW(cds.Post(), TError);
  cds.SetInteger(cds.FieldIndex("Order"), 3);
  EXPECT_NO_THROW(cds.Post());
}

TEST_F(SortingFileTest, DataFileFieldNamesInStructureOrder) {
  Write("data/films.xml", Packet("<FIELD attrname=\"Title\" fieldtype=\"string\" WIDTH=\"40\"/>"
                                 "<FIELD attrname=\"Year\" fieldtype=\"i4\"/>"
                                 "<FIELD attrname=\"Price\" fieldtype=\"r8\"/>",
                                 "<ROW Title=\"x\" Year=\"1\"/>"));
  // The names come from the structure part, so the row's values play no part in the result.
  EXPECT_EQ(DataFileFieldNames(Path("data/films.xml")),
            (std::vector<std::string>{"Title", "Year", "Price"}));
  EXPECT_THROW(DataFileFieldNames(Path("data/missing.xml")), TError);
}

}  // namespace
