// Date and Yes/No fields: their text in the user's forms, their packet form read and written
// byte for byte, the saves that copy unchanged rows, and their order in an index.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>

#include "dataeditor/csvExport.h"
#include "dataeditor/csvImport.h"
#include "dataeditor/filterMatch.h"
#include "dataeditor/searchMatch.h"
#include "platform/codePage.h"
#include "platform/errors.h"
#include "platform/formatSettings.h"
#include "table/fieldText.h"
#include "table/memTable.h"
#include "table/packetWriter.h"
#include "fileBytes.h"

namespace fs = std::filesystem;

namespace {

// The two spaces after the declaration count: the round-trip tests compare whole files, so this
// text must match the writer's output exactly.
const std::string Decl = "<?xml version=\"1.0\" standalone=\"yes\"?>  ";

// Serves both as input and as expected output. For that reason it has to keep the writer's own
// layout, including the empty PARAMS element and the lack of line breaks between elements.
std::string Packet(const std::string& fields, const std::string& rows) {
  return Decl + "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>" + fields +
         "</FIELDS><PARAMS/></METADATA><ROWDATA>" + rows + "</ROWDATA></DATAPACKET>";
}
// The order fixes the field numbers the tests use: 0 is Id, 1 is Bought, 2 is Lent.
const std::string Fields = "<FIELD attrname=\"Id\" fieldtype=\"i4\"/><FIELD attrname=\"Bought\" fieldtype=\"date\"/>"
                           "<FIELD attrname=\"Lent\" fieldtype=\"boolean\"/>";

// The code page, decimal separator and date form are settings shared by the whole process. SetUp
// puts them back to known values before each test, so a test may switch the date form without
// upsetting the next one.
class DateBool : public testing::Test {
protected:
  void SetUp() override {
    SetAnsiCodePage(1252);
    SetDecimalSeparator('.');
    ASSERT_TRUE(SetShortDateForm("mm/dd/yyyy"));
    // The process id and the test's name keep runs that go side by side from writing to, or
    // removing, each other's t.xml.
    Dir = fs::temp_directory_path() / ("lumeno_datebool_" + std::to_string(::getpid()) + "_" +
                                       testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(Dir);
  }
  void TearDown() override { fs::remove_all(Dir); }
  // Every call writes the same t.xml, so a second call within a test replaces the first file. The
  // stream is a temporary that closes at the end of its statement, so the bytes are on disk before
  // the path is returned.
  std::string Write(const std::string& bytes) {
    const std::string path = (Dir / "t.xml").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
  }
  fs::path Dir;
};

// A date is held as the number year * 10000 + month * 100 + day, so 20240501 is 1 May 2024 and
// 10101 is the first day of year 1. ISO text reads under any of these forms, while two-digit
// years, days the month lacks (29.02.2023) and the bare packet digits are refused.
TEST_F(DateBool, TextOfADateInEachUsersForm) {
  const struct {
    const char* Pattern;
    int32_t Date;
    const char* Shown;
    std::vector<std::string> Read;     // texts that read as Date
    std::vector<std::string> Refused;  // texts that do not
  } cases[] = {
      {"mm/dd/yyyy", 20240501, "05/01/2024", {"05/01/2024", "5/1/2024", " 5/1/2024 ", "2024-05-01", "2024-5-1"},
       {"01.05.2024", "5/1/24", "13/01/2024", "05/01/2024/", "2024-05-01x", "", "20240501"}},
      {"d.m.yyyy", 20240501, "1.5.2024", {"1.5.2024", "01.05.2024", "1. 5. 2024", "2024-05-01"},
       {"5/1/2024", "1.5.24", "1.5.2024.", "32.1.2024"}},
      {"dd.mm.yyyy", 20241231, "31.12.2024", {"31.12.2024", "2024-12-31"}, {"12/31/2024", "31.12"}},
      {"dd.mm.yyyy", 20240229, "29.02.2024", {"29.2.2024"}, {"29.02.2023", "2023-02-29", "30.2.2024"}},
      {"yyyy-mm-dd", 10101, "0001-01-01", {"0001-01-01"}, {"0000-01-01"}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(SetShortDateForm(c.Pattern)) << c.Pattern;
    EXPECT_EQ(DateToText(c.Date), c.Shown) << c.Pattern;
    for (const std::string& text : c.Read) {
      // Starts at 0, which is no date in the table, so the comparison below fails if the call
      // returns true without setting it.
      int32_t date = 0;
      EXPECT_TRUE(TextToDate(text, date)) << c.Pattern << " " << text;
      EXPECT_EQ(date, c.Date) << c.Pattern << " " << text;
    }
    for (const std::string& text : c.Refused) {
      int32_t date = -1;
      EXPECT_FALSE(TextToDate(text, date)) << c.Pattern << " " << text;
    }
  }
  EXPECT_EQ(DateToIso(20240501), "2024-05-01");
}

// Checks the form taken from a locale pattern by turning it back into a pattern for
// SetShortDateForm and showing a date with it. A two-digit %y becomes a four-digit year, and %e
// gives a day without padding; the blanks in "%e. %m. %Y" are dropped, giving 1.05.2024.
TEST_F(DateBool, ShortDateFormFromTheLocalesPattern) {
  const struct {
    const char* LocalePattern;
    const char* Shown;  // of 2024-05-01
  } cases[] = {{"%m/%d/%y", "05/01/2024"}, {"%D", "05/01/2024"}, {"%-d.%-m.%Y", "1.5.2024"},
               {"%d.%m.%Y", "01.05.2024"}, {"%F", "2024-05-01"}, {"%Y-%m-%d", "2024-05-01"},
               {"%d/%m/%Y", "01/05/2024"}, {"%e. %m. %Y", "1.05.2024"}};
  for (const auto& c : cases) {
    TDateForm form;
    ASSERT_TRUE(DateFormFromLocalePattern(c.LocalePattern, form)) << c.LocalePattern;
    // Spells out the parts in the order the form gives, doubling d or m where it is padded. For
    // "%-d.%-m.%Y" the order is day, month, year with no padding, which makes "d.m.yyyy" and shows
    // 1.5.2024.
    const std::string pattern = std::string() + (form.Order[0] == 'y' ? "yyyy" : form.Order[0] == 'd' ? (form.PadDay ? "dd" : "d") : (form.PadMonth ? "mm" : "m")) +
                                form.Separator + (form.Order[1] == 'd' ? (form.PadDay ? "dd" : "d") : form.Order[1] == 'm' ? (form.PadMonth ? "mm" : "m") : "yyyy") +
                                form.Separator + (form.Order[2] == 'y' ? "yyyy" : form.Order[2] == 'd' ? (form.PadDay ? "dd" : "d") : (form.PadMonth ? "mm" : "m"));
    ASSERT_TRUE(SetShortDateForm(pattern)) << pattern;
    EXPECT_EQ(DateToText(20240501), c.Shown) << c.LocalePattern;
  }
  TDateForm form;
  // A weekday name and a day, with no month or year, cannot make a date form.
  EXPECT_FALSE(DateFormFromLocalePattern("%A %d", form));
  EXPECT_FALSE(SetShortDateForm("dd.mm.yy"));  // the year always has four digits
}

// Letter case and surrounding blanks do not matter, but the whole word must match: "y" and "truex"
// are refused, and of the numbers tried only 1 and 0 read.
TEST_F(DateBool, YesNoWords) {
  const struct {
    const char* Text;
    bool Reads, Value;
  } cases[] = {{"true", true, true},  {"FALSE", true, false}, {"yes", true, true},  {"No", true, false},
               {"1", true, true},     {"0", true, false},     {"ano", true, true},  {"ne", true, false},
               {"Ja", true, true},    {"nein", true, false},  {" yes ", true, true}, {"2", false, false},
               {"y", false, false},   {"", false, false},     {"truex", false, false}};
  for (const auto& c : cases) {
    // Starts as the opposite of the expected answer, so a call that reports success but leaves the
    // value alone is caught.
    bool value = !c.Value;
    EXPECT_EQ(TextToBoolean(c.Text, value), c.Reads) << c.Text;
    if (c.Reads) EXPECT_EQ(value, c.Value) << c.Text;
  }
}

// A file written by hand in the packet's form reads as typed values and is written back byte
// for byte, by a full write and by a save of the bound file.
TEST_F(DateBool, HandWrittenPacketRoundTripsByteForByte) {
  // The rows cover both Yes/No values, a row with only its Id, and a row without one. Year 1
  // checks that leading zeros survive: the number 10101 has to come out again as 00010101.
  const std::string bytes = Packet(Fields,
                                   "<ROW Id=\"1\" Bought=\"20240501\" Lent=\"TRUE\"/><ROW Id=\"2\" Bought=\"19991231\" "
                                   "Lent=\"FALSE\"/><ROW Id=\"3\"/><ROW Bought=\"00010101\" Lent=\"TRUE\"/>");
  TTable t;
  t.LoadFromFile(Write(bytes));
  ASSERT_EQ(t.FieldDefs()[1].Type, TFieldType::Date);
  ASSERT_EQ(t.FieldDefs()[2].Type, TFieldType::Boolean);
  EXPECT_EQ(t.AsString(1), "05/01/2024");
  EXPECT_EQ(t.AsString(2), "true");
  // As an integer a date gives its packet digits, whatever the user's form; a Yes/No gives 0 for
  // no.
  EXPECT_EQ(t.AsInteger(1), 20240501);
  t.Next();
  EXPECT_EQ(t.AsString(2), "false");
  EXPECT_EQ(t.AsInteger(2), 0);
  t.Next();
  // A missing attribute reads as an empty value, not as date 0 or as no, and the write must leave
  // it out again.
  EXPECT_TRUE(t.IsNull(1));
  EXPECT_TRUE(t.IsNull(2));
  EXPECT_EQ(t.XmlText(), bytes);

  // A new table with these types gives the same field elements.
  TTable made;
  made.AddFieldDef("Id", TFieldType::Integer);
  made.AddFieldDef("Bought", TFieldType::Date);
  made.AddFieldDef("Lent", TFieldType::Boolean);
  made.CreateDataSet();
  made.Append();
  made.SetString(0, "1");
  // Text set on a field is read in the user's form, here month first, while the packet below holds
  // the same day as 20240501.
  made.SetString(1, "5/1/2024");
  made.SetString(2, "yes");
  made.Post();
  EXPECT_EQ(made.XmlText(), Packet(Fields, "<ROW Id=\"1\" Bought=\"20240501\" Lent=\"TRUE\"/>"));
}

// Other spellings are read and written in the writer's form; a type name in other letters
// keeps them, so only the values change.
TEST_F(DateBool, ForeignSpellingsAreWrittenInTheWritersForm) {
  // The first row has both values in other spellings, the second is already in the writer's form,
  // and the third has empty attributes, which read as empty values and are written as a bare ROW.
  const std::string foreign =
      Packet("<FIELD attrname=\"D\" fieldtype=\"Date\"/><FIELD attrname=\"B\" fieldtype=\"BOOLEAN\"/>",
             "<ROW D=\"2024-05-01\" B=\"true\"/><ROW D=\"20240502\" B=\"TRUE\"/><ROW D=\"\" B=\"\"/>");
  TTable t;
  t.LoadFromFile(Write(foreign));
  EXPECT_EQ(t.XmlText(),
            Packet("<FIELD attrname=\"D\" fieldtype=\"Date\"/><FIELD attrname=\"B\" fieldtype=\"BOOLEAN\"/>",
                   "<ROW D=\"20240501\" B=\"TRUE\"/><ROW D=\"20240502\" B=\"TRUE\"/><ROW/>"));
}

// A save copies a row from the file only when its text is what the writer gives: a row in
// another spelling is written anew, a row in the writer's form stays as it is.
TEST_F(DateBool, ASaveRewritesRowsNotInTheWritersForm) {
  // Rows 1 and 3 differ from the writer's form in date or letter case, row 2 matches it, and row 4
  // is the one edited. A save that copied every unedited row as it stood would leave 2024-05-01
  // and "False" in the file.
  const std::string path = Write(Packet(Fields,
                                        "<ROW Id=\"1\" Bought=\"2024-05-01\" Lent=\"true\"/><ROW Id=\"2\" Bought=\"20240502\" "
                                        "Lent=\"FALSE\"/><ROW Id=\"3\" Lent=\"False\"/><ROW Id=\"4\"/>"));
  TTable t;
  // Naming the file before Open binds the table to it, so that SaveToFile without an argument
  // writes back to the same path.
  t.SetFileName(path);
  t.Open();
  t.SetLogChanges(false);
  t.Last();
  t.Edit();
  t.SetString(2, "ja");
  t.Post();
  t.SaveToFile();
  EXPECT_EQ(ReadAll(path), Packet(Fields,
                                  "<ROW Id=\"1\" Bought=\"20240501\" Lent=\"TRUE\"/><ROW Id=\"2\" Bought=\"20240502\" "
                                  "Lent=\"FALSE\"/><ROW Id=\"3\" Lent=\"FALSE\"/><ROW Id=\"4\" Lent=\"TRUE\"/>"));
  t.Close();
}

// A packet is stricter than text typed by the user: yes, 1 and 05/01/2024 are refused here, though
// they read as text. The other rows try a day February lacks, seven digits, a letter among the
// digits and year 0.
TEST_F(DateBool, ABadValueMakesTheFileUnrecognized) {
  for (const char* row : {"<ROW Bought=\"20240230\"/>", "<ROW Bought=\"2024050\"/>", "<ROW Bought=\"2024050a\"/>",
                          "<ROW Bought=\"00000101\"/>", "<ROW Bought=\"05/01/2024\"/>", "<ROW Lent=\"yes\"/>",
                          "<ROW Lent=\"1\"/>", "<ROW Lent=\"T\"/>"}) {
    // A new table for each row, so the check that it is not active after the failure cannot be
    // affected by an earlier load.
    TTable t;
    try {
      t.LoadFromFile(Write(Packet(Fields, row)));
      ADD_FAILURE() << row << " was read";
    } catch (const TError& e) {
      EXPECT_NE(std::string(e.what()).find("File structure unrecognized"), std::string::npos) << row;
    }
    EXPECT_FALSE(t.Active()) << row;
  }
}

TEST_F(DateBool, SettersRefuseWhatIsNoDateOrYesNo) {
  TTable t;
  t.AddFieldDef("D", TFieldType::Date);
  t.AddFieldDef("B", TFieldType::Boolean);
  t.CreateDataSet();
  // 30 February has the right number of digits but is no day. The record count below shows that
  // the refused record was not added in part.
  EXPECT_THROW(t.InsertRecord(0, {TRecordValue{false, 20240230, 0, ""}, TRecordValue{}}), TError);
  EXPECT_EQ(t.RecordCount(), 0);
  t.Append();
  // A refused value leaves the appended record open for editing, so the calls that follow go on
  // setting fields in the same record.
  EXPECT_THROW(t.SetString(0, "31/12/2024"), TBadValueError);
  EXPECT_THROW(t.SetString(1, "maybe"), TBadValueError);
  EXPECT_THROW(t.SetInteger(0, 20241301), TBadValueError);
  t.SetInteger(1, 5);  // any number but 0 is yes
  EXPECT_EQ(t.AsString(1), "true");
  // The form is looked up when the text is read, so changing it in the middle of an edit takes
  // effect at once: 31.12.2024 is accepted now.
  ASSERT_TRUE(SetShortDateForm("dd.mm.yyyy"));
  t.SetString(0, "31.12.2024");
  EXPECT_EQ(t.AsInteger(0), 20241231);
  // Empty text clears the field instead of being refused as a bad date.
  t.SetString(0, "");
  EXPECT_TRUE(t.IsNull(0));
}

// Dates order as the days do, Yes/No as no before yes, the empty value first; descending
// reverses the whole order. Checked against a sort of the same values.
TEST_F(DateBool, AnIndexOrdersAsASortOfTheSameValues) {
  // A fixed seed gives the same rows on every run, so a failure can be repeated.
  std::mt19937 rng(11);
  std::string rows;
  // The marks for empty, 0 and -1, are below any real value in their column, so a plain comparison
  // puts empty values first as the index must.
  struct TRec {
    int Id;
    int32_t Date;  // 0: empty
    int Yes;       // -1: empty
  };
  std::vector<TRec> recs;
  for (int i = 0; i < 500; ++i) {
    TRec r{i, 0, -1};
    rows += "<ROW Id=\"" + std::to_string(i) + "\"";
    if (rng() % 6 != 0) {
      // Years run from 1900 to 2099, and days stop at 28 so that the date exists in any month.
      // Year 2024, month 5 and day 1 give 20240000 + 500 + 1 = 20240501.
      r.Date = static_cast<int32_t>((1900 + rng() % 200) * 10000 + (1 + rng() % 12) * 100 + 1 + rng() % 28);
      char buf[8];
      // The eight digits fill buf and leave no room for a closing zero, so the string's end must
      // come from what WritePacketDate returns. The call has filled buf by the time the string is
      // built, since arguments are evaluated first.
      rows += " Bought=\"" + std::string(buf, WritePacketDate(buf, r.Date)) + "\"";
    }
    if (rng() % 4 != 0) {
      r.Yes = static_cast<int>(rng() % 2);
      rows += std::string(" Lent=\"") + (r.Yes ? "TRUE" : "FALSE") + "\"";
    }
    rows += "/>";
    recs.push_back(r);
  }
  TTable t;
  // Id as the second key settles ties between equal dates and equal Yes/No values, so there is one
  // right order to compare with.
  t.AddIndexDef("ByDate", "Bought;Id", {});
  t.AddIndexDef("ByDateDown", "Bought;Id", {false, true});
  t.AddIndexDef("ByLent", "Lent;Id", {});
  t.LoadFromPacket(Packet(Fields, rows));
  // Walks the table in the order of the named index and collects the Ids; the index stays selected
  // afterwards.
  auto order = [&](const std::string& index) {
    t.SetIndexName(index);
    std::vector<int> ids;
    for (t.First(); !t.Eof(); t.Next()) ids.push_back(t.AsInteger(0));
    return ids;
  };
  // Sorts a copy of the generated records, which gives the expected order without using the
  // table's own comparison.
  auto sorted = [&](auto less) {
    std::vector<TRec> s = recs;
    std::stable_sort(s.begin(), s.end(), less);
    std::vector<int> ids;
    for (const TRec& r : s) ids.push_back(r.Id);
    return ids;
  };
  const auto byDate = sorted([](const TRec& a, const TRec& b) { return std::tie(a.Date, a.Id) < std::tie(b.Date, b.Id); });
  EXPECT_EQ(order("ByDate"), byDate);
  // The descending index must be the exact mirror, with Ids running backwards within one date and
  // the empty dates at the end.
  EXPECT_EQ(order("ByDateDown"), std::vector<int>(byDate.rbegin(), byDate.rend()));
  EXPECT_EQ(order("ByLent"), sorted([](const TRec& a, const TRec& b) { return std::tie(a.Yes, a.Id) < std::tie(b.Yes, b.Id); }));
  // A one-field index (built another way) and the nearest-key move.
  t.AddIndexDef("Date", "Bought", {});
  t.SetIndexName("Date");
  // The two checks together pin the place: the record found is on or after the key, and the one
  // just before it is earlier, so no nearer match was passed over.
  t.FindNearest("2000-01-01");
  EXPECT_GE(t.AsInteger(1), 20000101);
  t.Prior();
  EXPECT_LT(t.AsInteger(1), 20000101);
}

// A table of Id, Bought (Date) and Lent (Yes/No) with the given rows.
void Fill(TTable& t, const std::string& rows) {
  t.LoadFromPacket(Packet(Fields, rows));
  t.SetLogChanges(false);
}

// The CSV export writes ISO dates and true/false whatever the user's form; the import reads
// them back, and the user's form and the yes/no words in the languages too.
TEST_F(DateBool, CsvRoundTripAndTheFormsTheImportReads) {
  // A form other than ISO shows that the export does not follow the user's setting.
  ASSERT_TRUE(SetShortDateForm("dd.mm.yyyy"));
  TTable t;
  Fill(t, "<ROW Id=\"1\" Bought=\"20240501\" Lent=\"TRUE\"/><ROW Id=\"2\" Lent=\"FALSE\"/><ROW Id=\"3\" Bought=\"19991231\"/>");
  const std::string csv = CsvText(t, {});
  const std::string head = "\xEF\xBB\xBFId,Bought,Lent\r\n";
  EXPECT_EQ(csv, head + "1,2024-05-01,true\r\n2,,false\r\n3,1999-12-31,\r\n");
  // Built by hand with the same names and types, so that the whole packet, field elements
  // included, can be compared with the source table's.
  TTable back;
  back.AddFieldDef("Id", TFieldType::Integer);
  back.AddFieldDef("Bought", TFieldType::Date);
  back.AddFieldDef("Lent", TFieldType::Boolean);
  back.CreateDataSet();
  back.SetLogChanges(false);
  const TCsvImportResult result = ImportCsv(back, csv);
  ASSERT_EQ(result.FailureCount, 0);
  EXPECT_EQ(back.XmlText(), t.XmlText());

  TTable words;
  // No rows, but the packet still gives the table its three fields for the import to fill.
  Fill(words, "");
  const TCsvImportResult read = ImportCsv(
      words, "Id,Bought,Lent\r\n1,01.05.2024,yes\r\n2,2.5.2024,ano\r\n3,2024-05-03,nein\r\n4,,1\r\n5,3.5.2024,0\r\n6,,ja\r\n7,,NE\r\n");
  ASSERT_EQ(read.FailureCount, 0);
  EXPECT_EQ(CsvText(words, {}), head + "1,2024-05-01,true\r\n2,2024-05-02,true\r\n3,2024-05-03,false\r\n4,,true\r\n"
                                "5,2024-05-03,false\r\n6,,true\r\n7,,false\r\n");

  TTable refused;
  Fill(refused, "");
  // The first line is data, with no header. Its date is written with slashes while the form is
  // dd.mm.yyyy, and the second line has an unknown word. Both faults are reported, and no record
  // is added.
  const TCsvImportResult bad = ImportCsv(refused, "1,05/01/2024,true\r\n2,,maybe\r\n");
  ASSERT_EQ(bad.FailureCount, 2);
  EXPECT_EQ(bad.Failures[0].Reason, TCsvReason::Date);
  EXPECT_EQ(bad.Failures[0].Args[0], "05/01/2024");
  EXPECT_EQ(bad.Failures[1].Reason, TCsvReason::Boolean);
  EXPECT_EQ(refused.RecordCount(), 0);
}

// The filter takes the number rules on dates (in the user's form or ISO) and yes/no words on a
// Yes/No, an empty box counting as no; the search finds the same day and yes or no.
TEST_F(DateBool, FilterAndSearchCompareDatesAndYesNo) {
  ASSERT_TRUE(SetShortDateForm("d.m.yyyy"));
  TTable t;
  Fill(t, "<ROW Id=\"1\" Bought=\"20240501\" Lent=\"TRUE\"/><ROW Id=\"2\" Bought=\"20231231\" Lent=\"FALSE\"/>"
          "<ROW Id=\"3\"/><ROW Id=\"4\" Bought=\"20240102\" Lent=\"TRUE\"/>");
  // Gives the Ids of the matching records run together, so "14" means records 1 and 4, or
  // "invalid" when the date or Yes/No box cannot be read.
  auto shown = [&](const std::string& bought, const std::string& lent) {
    const TRecordFilter filter(t, {"", bought, lent}, "");
    if (!filter.BoxValid(1) || !filter.BoxValid(2)) return std::string("invalid");
    std::string ids;
    t.ForEachRow([&](const TRowView& row) {
      if (filter.Matches(row)) ids += std::to_string(row.Integer(0));
      return true;
    });
    return ids;
  };
  // Both ends of a range count: 31.12.2023..2.1.2024 finds records 2 and 4. Record 3, with no
  // date, fails even the open range ..2.1.2024 and is found only by "=". For Lent it matches both
  // "nein" and "=", and when both boxes are filled both must match.
  const struct {
    const char* Bought;
    const char* Lent;
    const char* Ids;
  } cases[] = {{"1.5.2024", "", "1"},          {"2024-05-01", "", "1"},  {">=1.1.2024", "", "14"},
               {"<2024-01-01", "", "2"},       {"31.12.2023..2.1.2024", "", "24"}, {"..2.1.2024", "", "24"},
               {"=", "", "3"},                 {"", "ano", "14"},        {"", "nein", "23"},
               {"", "false", "23"},            {"", "=", "3"},           {">1.1.2024", "yes", "14"},
               {"1.13.2024", "", "invalid"},   {"", "maybe", "invalid"}};
  for (const auto& c : cases) EXPECT_EQ(shown(c.Bought, c.Lent), c.Ids) << c.Bought << " / " << c.Lent;

  // With true the search starts from the first record: the second call finds record 2 although the
  // table stands on 4. With false it goes on after the current record, so from 2 it reaches 3.
  EXPECT_TRUE(FindMatchInTable(t, {{"Bought", "2.1.2024"}}, true));
  EXPECT_EQ(t.AsInteger(0), 4);
  EXPECT_TRUE(FindMatchInTable(t, {{"Lent", "ne"}}, true));
  EXPECT_EQ(t.AsInteger(0), 2);
  EXPECT_TRUE(FindMatchInTable(t, {{"Lent", "no"}}, false));  // an empty box is no
  EXPECT_EQ(t.AsInteger(0), 3);
  // Text that is no date finds nothing and returns false; it does not throw.
  EXPECT_FALSE(FindMatchInTable(t, {{"Bought", "32.1.2024"}}, true));
}

}  // namespace
