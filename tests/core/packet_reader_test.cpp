// What the reader accepts and rejects, seen through a table that loads the bytes.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/codePage.h"
#include "platform/formatSettings.h"
#include "table/memTable.h"

namespace fs = std::filesystem;

namespace {

// Ends in two blanks because the table writes its declaration that way;
// ForeignTypesAreWrittenBackUnchanged compares a whole text that starts with it, so a change of
// one byte here breaks that test.
const std::string Decl = "<?xml version=\"1.0\" standalone=\"yes\"?>  ";
// Fields3 is what Summary gives for these three fields, so the two must be changed together.
const std::string Meta =
    "<METADATA><FIELDS><FIELD attrname=\"Id\" fieldtype=\"i4\"/><FIELD attrname=\"Title\" "
    "fieldtype=\"string\" WIDTH=\"40\"/><FIELD attrname=\"Price\" fieldtype=\"r8\"/></FIELDS>"
    "<PARAMS/></METADATA>";
// The rows go in as they stand, without escaping, so that a test can pass broken markup or loose
// text as well as rows.
std::string Packet(const std::string& rows) {
  return Decl + "<DATAPACKET Version=\"2.0\">" + Meta + "<ROWDATA>" + rows +
         "</ROWDATA></DATAPACKET>";
}
// Nothing may follow the closing tag: EveryTruncationIsRejected needs each shorter piece to be
// incomplete, and a trailing line break would leave one cut that is still a whole packet.
const std::string Valid = Packet("<ROW Id=\"1\" Title=\"Blue &amp; white\" Price=\"12.5\"/>"
                                 "<ROW Id=\"2\" Price=\"3\"/>");

// Each test writes its packets to a directory of its own and loads them through a real file.
// Summary turns a load into one short text, so a whole table of cases can be compared as strings.
class PacketReader : public ::testing::Test {
protected:
  // The expected texts hang on both settings: under 1252 the reference &#8364; becomes the byte
  // 0x80, and AsString shows Floats with the separator set here. They outlast a table, so they are
  // set before each test and not once.
  void SetUp() override {
    SetAnsiCodePage(1252);
    SetDecimalSeparator('.');
    // The process id and the test's name keep tests that run at the same time in several processes
    // from overwriting each other's t.xml.
    Dir = fs::temp_directory_path() /
          ("lumeno_reader_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(Dir);
  }
  void TearDown() override { fs::remove_all(Dir); }

  // Each call overwrites the same t.xml, so a packet must be loaded before the next one is
  // written.
  std::string Write(const std::string& bytes) {
    const std::string path = (Dir / "t.xml").string();
    // Binary mode keeps line breaks and bytes above 127 as given. The stream is a temporary,
    // closed at the end of this statement, so the file is complete when the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // "REJECTED", or the fields (name:type) and then each row's values ("-" for empty).
  std::string Summary(const std::string& bytes) {
    // A new table for each packet, so that no definitions or records of an earlier case can show
    // in the result.
    TTable t;
    try {
      t.LoadFromFile(Write(bytes));
    } catch (const TError&) {
      // A refused packet must leave nothing half loaded: the table is closed and counts no
      // records. An exception of another type is not caught here and fails the test.
      EXPECT_FALSE(t.Active());
      EXPECT_EQ(t.RecordCount(), 0);
      return "REJECTED";
    }
    std::string s;
    for (const TFieldDef& f : t.FieldDefs()) {
      s += f.Name + ":";
      switch (f.Type) {
        case TFieldType::Integer: s += "I"; break;
        case TFieldType::Float: s += "F"; break;
        case TFieldType::String: s += "S" + std::to_string(f.Size); break;
        case TFieldType::Other: s += "O(" + f.TypeName + ")"; break;
      }
      // The mark for a required field follows its type, so a required Integer A reads "A:I!".
      if (f.Required) s += "!";
      s += " ";
    }
    for (t.First(); !t.Eof(); t.Next()) {
      s += "|";
      // Null gives "-" and an empty string gives nothing between its commas: "|-,,-" is a null, an
      // empty string and a null. A string value "-" would look like a null, so the cases don't use
      // one.
      for (int i = 0; i < t.FieldCount(); ++i) s += (i ? "," : "") + (t.IsNull(i) ? "-" : t.AsString(i));
    }
    return s;
  }

  fs::path Dir;
};

// The blank at the end belongs to it, since Summary puts one after each field and the rows' "|"
// follows directly.
const std::string Fields3 = "Id:I Title:S40 Price:F ";

TEST_F(PacketReader, AcceptedAndRejected) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string utf8Decl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  const std::string oneRow = "<ROWDATA><ROW Id=\"1\" Title=\"";
  // Puts any declaration, or none, before a packet of one row, with the title's bytes unescaped;
  // the encoding cases differ only in these two arguments.
  auto titled = [&](const std::string& head, const std::string& title) {
    return head + "<DATAPACKET>" + Meta + oneRow + title + "\"/></ROWDATA></DATAPACKET>";
  };
  // Some results need a trace. Fields a, A, a_1 become a, A_1, a_1_1: the second takes "A_1",
  // which the third then meets without regard to case. A RowState 8 row fills in the RowState 1
  // row before it, so 3,old,1 becomes 3,changed,1, while one with no such row before it is a
  // record itself. 1.79769313486232e+308 lies just above the largest double and is still read, as
  // fifteen digits round up to it; one more in the last digit is refused.
  const struct {
    const char* Name;
    std::string Bytes;
    std::string Expected;
  } cases[] = {
      {"as written", Valid, Fields3 + "|1,Blue & white,12.5|2,-,3"},
      {"no declaration, leading blanks", "\r\n\t  " + Packet("").substr(Decl.size()), Fields3},
      {"leading control bytes 1..31", std::string("\x01\x1f ") + Packet(""), Fields3},
      {"text before the first tag", "x" + Packet(""), "REJECTED"},
      {"empty file", "", "REJECTED"},
      {"blanks only", "  \n", "REJECTED"},
      {"declaration only", Decl, "REJECTED"},
      {"no DATAPACKET", Decl + Meta + "<ROWDATA><ROW Id=\"4\"/></ROWDATA>", Fields3 + "|4,-,-"},
      {"no ROWDATA", Decl + "<DATAPACKET>" + Meta + "</DATAPACKET>", Fields3},
      {"comments, PIs and blanks between elements",
       Decl + "<!-- a -->\n<DATAPACKET>\n <?pi x?>" + Meta + "<!--b--><ROWDATA> <ROW Id=\"1\"/>\n</ROWDATA> </DATAPACKET><!--c-->\n",
       Fields3 + "|1,-,-"},
      {"comment not closed", Decl + "<!-- a <DATAPACKET>" + Meta + "</DATAPACKET>", "REJECTED"},
      {"end tag mismatch", Decl + "<DATAPACKET>" + Meta + "<ROWDATA></ROWDATAX></DATAPACKET>", "REJECTED"},
      {"text inside ROWDATA", Packet("abc"), "REJECTED"},
      {"text after the packet", Valid + "x", "REJECTED"},
      {"METADATA not first", Decl + "<DATAPACKET><ROWDATA></ROWDATA>" + Meta + "</DATAPACKET>", "REJECTED"},
      {"FIELDS not first in METADATA",
       Decl + "<DATAPACKET><METADATA><PARAMS/><FIELDS></FIELDS></METADATA></DATAPACKET>", "REJECTED"},
      {"other root element", Decl + "<TABLE/>", "REJECTED"},
      {"FIELD without attrname",
       Decl + "<METADATA><FIELDS><FIELD fieldname=\"A\" fieldtype=\"i4\"/></FIELDS></METADATA>", "REJECTED"},
      {"FIELD without fieldtype",
       Decl + "<METADATA><FIELDS><FIELD attrname=\"A\"/></FIELDS></METADATA>", "REJECTED"},
      {"unknown fieldtype",
       Decl + "<METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"i3\"/></FIELDS></METADATA>", "REJECTED"},
      {"fieldtype in any case, foreign types kept, flags",
       Decl + "<METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"I4\" required=\"TRUE\"/>"
              "<FIELD attrname=\"D\" fieldtype=\"dateTime\"/><FIELD attrname=\"W\" "
              "fieldtype=\"String\" WIDTH=\"7\" SUBTYPE=\"x\"/></FIELDS></METADATA>"
              "<ROWDATA><ROW A=\"3\" D=\"20240101T10:00:00\" W=\"w\"/></ROWDATA>",
       "A:I! D:O(dateTime) W:S7 |3,20240101T10:00:00,w"},
      {"fieldname gives the name, rows match attrname",
       Decl + "<METADATA><FIELDS><FIELD fieldname=\"Item no\" attrname=\"Item_no\" "
              "fieldtype=\"i4\"/></FIELDS></METADATA><ROWDATA><ROW Item_no=\"5\"/></ROWDATA>",
       "Item no:I |5"},
      {"names equal without regard to case made unique",
       Decl + "<METADATA><FIELDS><FIELD attrname=\"a\" fieldtype=\"i4\"/><FIELD attrname=\"A\" "
              "fieldtype=\"i4\"/><FIELD attrname=\"a_1\" fieldtype=\"i4\"/></FIELDS></METADATA>"
              "<ROWDATA><ROW a=\"1\" A=\"2\" a_1=\"3\"/></ROWDATA>",
       "a:I A_1:I a_1_1:I |1,2,3"},
      {"Integer read rule",
       Decl + "<METADATA><FIELDS><FIELD attrname=\"I\" fieldtype=\"i4\"/></FIELDS></METADATA>"
              "<ROWDATA><ROW I=\"-12\"/><ROW I=\" 7x\"/><ROW I=\"abc\"/><ROW I=\"\"/><ROW I=\"+4\"/></ROWDATA>",
       "I:I |-12|7|-|-|4"},
      {"Integer out of range",
       Decl + "<METADATA><FIELDS><FIELD attrname=\"I\" fieldtype=\"i4\"/></FIELDS></METADATA>"
              "<ROWDATA><ROW I=\"2147483648\"/></ROWDATA>",
       "REJECTED"},
      {"Float notations", Packet("<ROW Price=\"1e3\"/><ROW Price=\" -2.5E-1 \"/><ROW Price=\".5\"/>"),
       Fields3 + "|-,-,1000|-,-,-0.25|-,-,0.5"},
      {"Float with a comma", Packet("<ROW Price=\"1,5\"/>"), "REJECTED"},
      {"Float beyond the range", Packet("<ROW Price=\"1.79769313486233e+308\"/>"), "REJECTED"},
      {"Float far beyond the range", Packet("<ROW Price=\"-1e309\"/>"), "REJECTED"},
      {"the largest Floats as the program shows and writes them",
       Packet("<ROW Price=\"1.79769313486232e+308\"/><ROW Price=\"-1.79769313486232e+308\"/>"
              "<ROW Price=\"1.797693134862317e+308\"/>"),
       Fields3 + "|-,-,1.79769313486232e+308|-,-,-1.79769313486232e+308|-,-,1.79769313486232e+308"},
      {"character references give one byte",
       Packet("<ROW Title=\"&#65;&#x42;&#233;&#8364;&lt;&gt;&quot;&apos;&amp;\"/>"),
       Fields3 + "|-,AB\xE9\x80<>\"'&,-"},
      {"other ampersands literal", Packet("<ROW Title=\"a & b &x; &#; &#12 &#xZ;\"/>"),
       Fields3 + "|-,a & b &x; &#; &#12 &#xZ;,-"},
      {"single quotes and blanks around =", Packet("<ROW Id = '5' Title='say \"hi\"'/>"),
       Fields3 + "|5,say \"hi\",-"},
      {"unknown ROW attributes ignored", Packet("<ROW Id=\"5\" Extra=\"x\"/>"), Fields3 + "|5,-,-"},
      {"attribute twice in a ROW", Packet("<ROW Id=\"5\" Id=\"6\"/>"), "REJECTED"},
      {"attribute without value", Packet("<ROW Id/>"), "REJECTED"},
      {"unquoted value", Packet("<ROW Id=5/>"), "REJECTED"},
      {"empty string value kept apart from empty", Packet("<ROW Title=\"\"/>"), Fields3 + "|-,,-"},
      {"PARAMS parameters ignored",
       Decl + "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"i4\"/></FIELDS>"
              "<PARAMS CHANGE_LOG=\"1 0 4\" LCID=\"1033\"><PARAM Name=\"x\" Value=\"y\"/></PARAMS>"
              "</METADATA><ROWDATA><ROW A=\"1\"/></ROWDATA></DATAPACKET>",
       "A:I |1"},
      {"RowState: deleted skipped, modified merged into its original",
       Packet("<ROW RowState=\"4\" Id=\"1\" Title=\"new\"/><ROW RowState=\"2\" Id=\"2\"/>"
              "<ROW RowState=\"1\" Id=\"3\" Title=\"old\" Price=\"1\"/><ROW RowState=\"8\" Title=\"changed\"/>"
              "<ROW RowState=\"8\" Id=\"4\"/>"),
       Fields3 + "|1,new,-|3,changed,1|4,-,-"},
      // Declared UTF-8 and well-formed: a Unicode table, its text as it is.
      {"UTF-8 byte order mark: Unicode", bom + titled(utf8Decl, "\xC3\xA9\xE2\x82\xAC"),
       Fields3 + "|1,\xC3\xA9\xE2\x82\xAC,-"},
      {"UTF-8 mark without declaration: Unicode", bom + titled("", "\xC3\xA9"), Fields3 + "|1,\xC3\xA9,-"},
      {"UTF-8 mark with malformed sequence: bytes as they are", bom + titled("", "a\xC3z"),
       Fields3 + "|1,a\xC3z,-"},
      {"declared UTF-8, well-formed: Unicode", titled(utf8Decl, "\xC3\xA9\xE4\xB8\x80"),
       Fields3 + "|1,\xC3\xA9\xE4\xB8\x80,-"},
      {"declared UTF-8, malformed: bytes as they are", titled(utf8Decl, "\xE9t\xE9"),
       Fields3 + "|1,\xE9t\xE9,-"},
      {"no declared encoding: bytes as they are", titled(Decl, "\xC3\xA9"),
       Fields3 + "|1,\xC3\xA9,-"},
      {"declaration not closed", "<?xml version=\"1.0\" <DATAPACKET>", "REJECTED"},
  };
  // A failed case doesn't stop the loop, so one run names each case that differs.
  for (const auto& c : cases) EXPECT_EQ(Summary(c.Bytes), c.Expected) << c.Name;
}

// Cuts fall inside the declaration, tags, names, values and the &amp; reference, and also between
// whole elements, where only the missing end tags show that the packet is broken.
TEST_F(PacketReader, EveryTruncationIsRejected) {
  // Starts with the empty file and stops one byte short of the whole, which is valid. The first
  // cut that loads ends the test.
  for (size_t n = 0; n < Valid.size(); ++n)
    ASSERT_EQ(Summary(Valid.substr(0, n)), "REJECTED") << "cut after " << n << " bytes";
}

TEST_F(PacketReader, RejectedFileLeavesTableClosedWithItsDefinitions) {
  TTable t;
  t.AddFieldDef("Mine", TFieldType::Integer);
  // Only the last ">" is missing, so the file's fields and both rows stand before the fault. This
  // is the latest point at which a load can fail, and the file's definitions must still not
  // replace the table's own.
  t.SetFileName(Write(Valid.substr(0, Valid.size() - 1)));
  EXPECT_THROW(t.Open(), TError);
  EXPECT_FALSE(t.Active());
  // One field and not the file's three: the definitions made before Open are still there for
  // another try.
  ASSERT_EQ(t.FieldCount(), 1);
  EXPECT_EQ(t.FieldDefs()[0].Name, "Mine");
}

TEST_F(PacketReader, EveryEscapeRoundTrips) {
  TTable t;
  t.AddFieldDef("S", TFieldType::String, 100);
  // A blank can't stand in an attribute name, so this field is written under a replaced name and
  // must get its own name back on loading.
  t.AddFieldDef("a b", TFieldType::String, 100);
  t.CreateDataSet();
  // Holds the markup characters, both quotes, line breaks and a tab, characters that end a name or
  // tag outside quotes, and two bytes above 127.
  const std::string value = "<>&'\"\r\n\t\\ /=;\xE9\xFF end";
  t.Append();
  t.SetString(0, value);
  // The empty string comes back as null below, although the reader keeps Title="" apart from null;
  // so the file must hold no attribute for it.
  t.SetString(1, "");
  t.Post();
  // The second record leaves the first field unset and puts the value in the other, so each field
  // is read once with the value and once without.
  t.Append();
  t.SetString(1, value);
  t.Post();
  const std::string path = (Dir / "esc.xml").string();
  t.SaveToFile(path);
  TTable r;
  r.LoadFromFile(path);
  ASSERT_EQ(r.RecordCount(), 2);
  r.First();
  EXPECT_EQ(r.AsString(0), value);
  EXPECT_TRUE(r.IsNull(1));
  r.Next();
  EXPECT_TRUE(r.IsNull(0));
  EXPECT_EQ(r.AsString(1), value);
  EXPECT_EQ(r.FieldDefs()[1].Name, "a b");
  // Comparing the texts also covers what the single checks leave out, such as field types and
  // sizes.
  EXPECT_EQ(r.XmlText(), t.XmlText());
}

TEST_F(PacketReader, TheLargestFloatsReadBackAfterTheirSixteenDigitRounding) {
  TTable t;
  t.AddFieldDef("F", TFieldType::Float);
  t.CreateDataSet();
  // DBL_MAX is 1.7976931348623157e308. Rounded to sixteen digits it is 1.797693134862316e308,
  // which is nearer to the next power of two than to DBL_MAX, so a plain conversion would
  // overflow. The reader has to bring it back to DBL_MAX, with either sign.
  for (const double v : {DBL_MAX, -DBL_MAX}) {
    t.Append();
    t.SetFloat(0, v);
    t.Post();
  }
  const std::string path = (Dir / "max.xml").string();
  t.SaveToFile(path);
  TTable r;
  ASSERT_NO_THROW(r.LoadFromFile(path));
  ASSERT_EQ(r.RecordCount(), 2);
  r.First();
  // Equality is exact here: a neighbouring double or an infinity fails.
  EXPECT_EQ(r.AsFloat(0), DBL_MAX);
  r.Next();
  EXPECT_EQ(r.AsFloat(0), -DBL_MAX);
  EXPECT_EQ(r.XmlText(), t.XmlText());
}

TEST_F(PacketReader, ForeignTypesAreWrittenBackUnchanged) {
  // Written just as the table writes a packet, with Version, an empty PARAMS and &amp; for the
  // ampersand, because the whole text is compared. The type names and the WIDTH must survive even
  // for types the table has no kind of its own for.
  const std::string foreign =
      Decl + "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"D\" "
             "fieldtype=\"date\"/><FIELD attrname=\"U\" fieldtype=\"string.uni\" WIDTH=\"10\"/>"
             "</FIELDS><PARAMS/></METADATA><ROWDATA><ROW D=\"20240101\" U=\"x&amp;y\"/>"
             "</ROWDATA></DATAPACKET>";
  TTable t;
  t.LoadFromFile(Write(foreign));
  EXPECT_EQ(t.XmlText(), foreign);
}

}  // namespace

namespace {

// Field names holding "/" or ">" (a foreign file may have them): the ROW attribute reads the
// same whatever blanks or missing attributes come before it.
TEST_F(PacketReader, BlanksBetweenRowAttributesDoNotChangeTheResult) {
  // In the metadata the ">" of the third name is a reference inside a value; in the rows below the
  // same name stands with a bare ">", which must not end the tag.
  const std::string meta =
      "<METADATA><FIELDS><FIELD attrname=\"a\" fieldtype=\"i4\"/><FIELD attrname=\"b/c\" fieldtype=\"i4\"/>"
      "<FIELD attrname=\"d&gt;e\" fieldtype=\"i4\"/></FIELDS><PARAMS/></METADATA>";
  auto packet = [&](const std::string& row) { return Decl + meta + "<ROWDATA>" + row + "</ROWDATA>"; };
  const std::string fields = "a:I b/c:I d>e:I ";
  // The rows reach a field in different ways: straight after the one before it, after fields that
  // are missing, after unusual blanks, or out of order. The same attributes must give the same
  // values on each way.
  const struct {
    const char* Row;
    const char* Expected;
  } cases[] = {
      {"<ROW a=\"1\" b/c=\"2\" d>e=\"3\"/>", "|1,2,3"},
      {"<ROW b/c=\"2\"/>", "|-,2,-"},          // after a field without a value
      {"<ROW  b/c=\"2\"/>", "|-,2,-"},         // two blanks
      {"<ROW\tb/c=\"2\"\td>e=\"3\"/>", "|-,2,3"},  // tabs
      {"<ROW a=\"1\"  b/c = '2' d>e=\"3\" />", "|1,2,3"},
      {"<ROW d>e=\"3\" b/c=\"2\"/>", "|-,2,3"},  // out of field order
      {"<ROW a=\"1\" b=\"2\"/>", "|1,-,-"},       // an unknown attribute is no field
  };
  // The row itself labels a failure, as it is the only thing that differs between the cases.
  for (const auto& c : cases) EXPECT_EQ(Summary(packet(c.Row)), fields + c.Expected) << c.Row;
  // A name that only starts like a field's is not taken for it.
  EXPECT_EQ(Summary(packet("<ROW b/c/=\"2\"/>")), "REJECTED");
}

// Deep nesting where the reader skips elements (PARAMS, other elements, inside ROW) is read
// without growing the call stack; an unclosed one is refused as any broken packet is.
TEST_F(PacketReader, DeeplyNestedElementsAreReadOrRefusedWithoutACrash) {
  // 200000 levels would exhaust an ordinary call stack if each level took a call of its own, so a
  // recursive skip would crash here and not merely be slow.
  std::string open, close;
  for (int i = 0; i < 200000; ++i) {
    open += "<PARAM>";
    close += "</PARAM>";
  }
  const std::string fields = "<FIELDS><FIELD attrname=\"Id\" fieldtype=\"i4\"/></FIELDS>";
  // The row after the nested part must still be read, which shows that the skip ends at the right
  // closing tag.
  const std::string nestedParams =
      Decl + "<DATAPACKET><METADATA>" + fields + "<PARAMS>" + open + close +
      "</PARAMS></METADATA><ROWDATA><ROW Id=\"1\"/></ROWDATA></DATAPACKET>";
  EXPECT_EQ(Summary(nestedParams), "Id:I |1");
  // The same depth inside a ROW: the elements are skipped and the row keeps the value from its own
  // tag.
  const std::string nestedInRow =
      Decl + "<METADATA>" + fields + "</METADATA><ROWDATA><ROW Id=\"2\">" + open + close + "</ROW></ROWDATA>";
  EXPECT_EQ(Summary(nestedInRow), "Id:I |2");
  // The input ends with the elements still open, so the reader must notice the end while it is
  // skipping.
  const std::string unclosed = Decl + "<DATAPACKET><METADATA>" + fields + "<PARAMS>" + open;
  EXPECT_EQ(Summary(unclosed), "REJECTED");
}

// Many fields of one name, or very many fields: names are made unique and checked without
// comparing every field with every other (this took minutes).
TEST_F(PacketReader, ManyFieldsOfOneNameOrVeryManyFieldsLoad) {
  // The first "a" keeps its name and the others take the next free number, a_1 to a_1999. The last
  // field, A_1, meets a_1 without regard to case and becomes A_1_1.
  std::string same = Decl + "<METADATA><FIELDS>";
  for (int i = 0; i < 2000; ++i) same += "<FIELD attrname=\"a\" fieldtype=\"i4\"/>";
  same += "<FIELD attrname=\"A_1\" fieldtype=\"i4\"/></FIELDS></METADATA><ROWDATA><ROW a=\"5\"/></ROWDATA>";
  TTable t;
  t.LoadFromFile(Write(same));
  ASSERT_EQ(t.FieldCount(), 2001);
  EXPECT_EQ(t.FieldDefs()[0].Name, "a");
  EXPECT_EQ(t.FieldDefs()[1].Name, "a_1");
  EXPECT_EQ(t.FieldDefs()[1999].Name, "a_1999");
  EXPECT_EQ(t.FieldDefs()[2000].Name, "A_1_1");  // "A_1" is taken by the second "a"
  EXPECT_EQ(t.AsString(0), "5");
  EXPECT_TRUE(t.IsNull(1));  // the others share the attribute name: the first gets the value

  std::string many = Decl + "<METADATA><FIELDS>";
  std::string row = "<ROW";
  // 100000 fields, of which each thousandth gets a value equal to its number, so a value that
  // lands in the wrong field is seen.
  for (int i = 0; i < 100000; ++i) {
    many += "<FIELD attrname=\"f" + std::to_string(i) + "\" fieldtype=\"i4\"/>";
    if (i % 1000 == 0) row += " f" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  }
  many += "</FIELDS></METADATA><ROWDATA>" + row + "/></ROWDATA>";
  TTable m;
  m.LoadFromFile(Write(many));
  ASSERT_EQ(m.FieldCount(), 100000);
  EXPECT_EQ(m.AsString(99000), "99000");
  // Written back whole, and the same definitions added one by one, with a clash at the end.
  const std::string packet = m.XmlText();
  // f1000 follows f0 directly: the 999 empty fields between them are not written.
  EXPECT_NE(packet.find("<ROW f0=\"0\" f1000=\"1000\""), std::string::npos);
  TTable added;
  for (int i = 0; i < 100000; ++i) added.AddFieldDef("F" + std::to_string(i), TFieldType::Integer);
  // Unlike the reader, which renames a clashing field, AddFieldDef refuses it. "f99999" equals
  // "F99999" but for letter case.
  EXPECT_THROW(added.AddFieldDef("f99999", TFieldType::Integer), TError);
  // "F_5" clashes with none of the names before it, but it takes the attribute name that "f 5"
  // would be written under; so the check covers attribute names as well as field names.
  added.AddFieldDef("F_5", TFieldType::Integer);
  EXPECT_THROW(added.AddFieldDef("f 5", TFieldType::Integer), TError);  // written as "f_5"
}

}  // namespace
