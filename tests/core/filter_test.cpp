// The filter's rules against the records a table shows, and the table's work under a filter:
// edits, new records, deletes, undo and the exports against the data file and the bytes written.
#include "dataeditor/filterMatch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "dataeditor/csvExport.h"
#include "dataeditor/exportWriter.h"
#include "dataeditor/undoHistory.h"
#include "platform/codePage.h"
#include "platform/collation.h"
#include "platform/formatSettings.h"
#include "rowTable.h"

namespace fs = std::filesystem;

namespace {

// Names of the rows shown, in their order, "-" for an empty name.
std::string Shown(TTable& t) {
  std::string names;
  for (int r = 0; r < t.RowCount(); ++r) {
    // This works because each row adds at least "-": with a bare empty name first, names would
    // still be empty at the second row and its comma would be lost.
    if (!names.empty()) names += ',';
    const std::string n = t.TextAt(r, 0);
    names += n.empty() ? "-" : n;
  }
  return names;
}

// Replaces the table's filter by the rules in boxes, one for each field from the first on (later
// ones may be left out), and the any-field text. With no rule at all the filter is taken away. The
// predicate refers to the local filter object, so it may run only during SetFilter.
void ApplyFilter(TTable& t, const std::vector<std::string>& boxes, const std::string& any = "") {
  const TRecordFilter filter(t, boxes, any);
  if (filter.Empty()) {
    t.ClearFilter();
    return;
  }
  t.SetFilter([&](const TRowView& row) { return filter.Matches(row); });
}

// The null numbers in c and the real 0 in the nameless row tell an empty value from zero. 10 is
// b's Qty and e's Price, so an any-field rule can hit different columns.
const std::vector<TRow> Numbers = {
    {"a", 5, 1.5}, {"b", 10, 2.25}, {"c", std::nullopt, std::nullopt}, {"d", -3, 0}, {"e", 7, 10},
    {nullptr, 0, -1.5},
};

// Code page, collation and separator are global. Tests below change them, so they are put back
// after a test as well as set before it.
class FilterTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetAnsiCodePage(1252);
    TCollation::SetDefaultLocale("en_US");
    SetDecimalSeparator('.');
  }
  void TearDown() override {
    SetAnsiCodePage(1252);
    TCollation::SetDefaultLocale("en_US");
    SetDecimalSeparator('.');
  }
};

struct TCase {
  const char* What;
  std::vector<std::string> Boxes;  // Name, Qty, Price
  std::string Any;
  const char* Expected;            // names shown, in stored order
  int InvalidBox = -1;             // the box marked as reading as no rule
};

TEST_F(FilterTest, NumberAndEmptyRules) {
  // A null number fails the comparisons: "<5" keeps d (-3) and the nameless row (0) but not c,
  // which "=" or a pair of quotes finds. A box that cannot be read as a rule hides all records
  // instead of being ignored. An any-field rule needs just one field to match, so "10" finds b by
  // its Qty and e by its Price.
  const TCase cases[] = {
      {"no text shows all", {"", "", ""}, "", "a,b,c,d,e,-"},
      {"plain number means =", {"", "7", ""}, "", "e"},
      {"=", {"", "=10", ""}, "", "b"},
      {"< leaves out the empty value", {"", "<5", ""}, "", "d,-"},
      {"<=", {"", "<=5", ""}, "", "a,d,-"},
      {">", {"", ">5", ""}, "", "b,e"},
      {">= with spaces", {"", " >=  7 ", ""}, "", "b,e"},
      {"range includes both ends", {"", "0..7", ""}, "", "a,e,-"},
      {"range open at the top", {"", "6..", ""}, "", "b,e"},
      {"range open at the bottom", {"", "..0", ""}, "", "d,-"},
      {"range of negatives", {"", "-5..-1", ""}, "", "d"},
      {"= alone: the empty number", {"", "=", ""}, "", "c"},
      {"\"\": the empty number", {"", "\"\"", ""}, "", "c"},
      {"0 is not the empty value", {"", "0", ""}, "", "-"},
      {"= alone: the empty text", {"=", "", ""}, "", "-"},
      {"Float with the decimal separator", {"", "", "2.25"}, "", "b"},
      {"Float range", {"", "", "-1.5..1.5"}, "", "a,d,-"},
      {"Float >", {"", "", ">1.5"}, "", "b,e"},
      {"letters in a number box match nothing", {"", "x", ""}, "", "", 1},
      {"a fraction in an Integer box matches nothing", {"", "1.5", ""}, "", "", 1},
      {"an operator without a number", {"", "<", ""}, "", "", 1},
      {"dots alone", {"", "", ".."}, "", "", 2},
      {"boxes combine with AND", {"", ">0", "<5"}, "", "a,b"},
      {"AND with a text box", {"b", ">0", ""}, "", "b"},
      {"AND with no record in common", {"a", "10", ""}, "", ""},
      {"any field: a number", {"", "", ""}, "10", "b,e"},
      {"any field: a text", {"", "", ""}, "c", "c"},
      {"any field: an operator for the numbers", {"", "", ""}, ">9", "b,e"},
      {"any field: = finds a record with an empty field", {"", "", ""}, "=", "c,-"},
      {"any field and a box", {"", "", ">2"}, "10", "b,e"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TTable t;
    Fill(t, Numbers);
    const TRecordFilter filter(t, c.Boxes, c.Any);
    for (int f = 0; f < 3; ++f) EXPECT_EQ(filter.BoxValid(f), f != c.InvalidBox) << f;
    ApplyFilter(t, c.Boxes, c.Any);
    EXPECT_EQ(Shown(t), c.Expected);
    // RecordCount takes no account of the filter; RowCount, which Shown walks by, does.
    EXPECT_EQ(t.RecordCount(), 6);
  }
}

TEST_F(FilterTest, DecimalCommaAndRange) {
  SetDecimalSeparator(',');
  TTable t;
  Fill(t, Numbers);
  // The two dots part the range and the commas belong to the numbers: 1.5 (a) to 2.25 (b), both
  // ends included.
  ApplyFilter(t, {"", "", "1,5..2,25"});
  EXPECT_EQ(Shown(t), "a,b");
  // With ',' as the separator "1.5" is no number, so not even a, whose Price is 1.5, is shown.
  ApplyFilter(t, {"", "", "1.5"});
  EXPECT_EQ(Shown(t), "");
}

struct TTextCase {
  const char* What;
  const char* Box;
  const char* Expected;
};

// Code page bytes: 1250 "\xE8" č, "\xC8" Č, "\xE1" á, "\xF8" ř; 1252 "\xE4" ä, "\xC4" Ä, "\xDF" ß.
TEST_F(FilterTest, TextsUnderTheCzechCollation) {
  SetAnsiCodePage(1250);
  TCollation::SetDefaultLocale("cs_CZ");
  // Some literals are split after an escape because a hex escape would take a following 'e' as one
  // more digit.
  const std::vector<TRow> rows = {
      {"Nov\xE1k", 1, 0}, {"novak", 2, 0}, {"\xC8" "ern\xFD", 3, 0}, {"cerny", 4, 0},
      {"chata", 5, 0}, {"a=b", 6, 0}, {"D\xF8\xEDnov", 7, 0}, {nullptr, 8, 0},
  };
  // In Czech á counts as a, but č and ř are letters of their own, so "cern" finds only cerny. "ova
  // " keeps its blank and finds nothing, though "ova" alone stands in novak.
  const TTextCase cases[] = {
      {"letter case as the sorting: either case", "NOV", "Nov\xE1k,novak,D\xF8\xEDnov"},
      {"\xE1 and a are one letter in Czech", "novak", "Nov\xE1k,novak"},
      {"\xE8 and c are two letters in Czech", "\xE8" "ern", "\xC8" "ern\xFD"},
      {"c does not find \xE8", "cern", "cerny"},
      {"upper-case \xC8 finds lower-case", "\xC8" "ERN\xDD", "\xC8" "ern\xFD"},
      {"found anywhere", "ta", "chata"},
      {"a letter of the pair ch is found by its parts", "c", "cerny,chata"},
      {"\xF8 is not r", "r\xED", ""},
      {"\xF8 is \xD8", "\xD8\xCD", "D\xF8\xEDnov"},
      {"a text in quotes is literal", "\"=\"", "a=b"},
      {"= alone finds the empty value", "=", "-"},
      {"the text is not trimmed", "ova ", ""},
  };
  for (const TTextCase& c : cases) {
    SCOPED_TRACE(c.What);
    TTable t;
    Fill(t, rows);
    ApplyFilter(t, {c.Box});
    EXPECT_EQ(Shown(t), c.Expected);
  }
}

TEST_F(FilterTest, TextsUnderTheGermanCollation) {
  SetAnsiCodePage(1252);
  TCollation::SetDefaultLocale("de_DE");
  const std::vector<TRow> rows = {
      {"B\xE4r", 1, 0}, {"Bar", 2, 0}, {"\xC4pfel", 3, 0}, {"Stra\xDF" "e", 4, 0}, {"Strasse", 5, 0},
  };
  // ä counts as a whichever side has the accent. ß is not spelled out as ss, so each of the two
  // spellings of Strasse is found only by its own.
  const TTextCase cases[] = {
      {"\xE4 and a are one letter in German", "bar", "B\xE4r,Bar"},
      {"and the other way round", "B\xC4R", "B\xE4r,Bar"},
      {"\xC4 finds a", "\xE4" "pf", "\xC4pfel"},
      {"\xDF is found by itself", "\xDF", "Stra\xDF" "e"},
      {"ss does not find \xDF", "ss", "Strasse"},
  };
  for (const TTextCase& c : cases) {
    SCOPED_TRACE(c.What);
    TTable t;
    Fill(t, rows);
    ApplyFilter(t, {c.Box});
    EXPECT_EQ(Shown(t), c.Expected);
  }
}

// The table under a filter, with its data file.
class FilteredTableTest : public FilterTest {
protected:
  void SetUp() override {
    // The base comes first: it sets the code page and collation that the index on Name and the
    // filter's text matching depend on.
    FilterTest::SetUp();
    Dir = fs::temp_directory_path() / ("lumeno_filter_" + std::to_string(::getpid()));
    fs::create_directories(Dir);
    File = (Dir / "data.xml").string();
    Fill(T, {{"pear", 3, 1}, {"apple", 1, 2}, {"plum", 2, 3}, {"fig", 4, 4}, {"apricot", 5, 5}});
    // T goes through the file once, so both start with the same records in the order pear, apple,
    // plum, fig, apricot. SetFileName gives the later SaveToFile() calls without a path their
    // target.
    T.SaveToFile(File);
    T.SetFileName(File);
    T.LoadFromFile(File);
    T.AddIndexDef("ByName", "Name", {});
    T.SetIndexName("ByName");
    ApplyFilter(T, {"p"});  // apple, apricot, pear, plum
  }
  void TearDown() override {
    T.Close();
    fs::remove_all(Dir);
    FilterTest::TearDown();
  }
  // Reads the file into a fresh table without filter or index, so hidden records are listed too
  // and T's cursor does not move.
  std::string FileRecords() {
    TTable f;
    f.LoadFromFile(File);
    return Shown(f);  // stored order
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Walks the shown records only and stops with the cursor on the match. FAIL leaves just this
  // function: the calling test goes on, with the cursor at the end.
  void MoveToName(const std::string& name) {
    for (T.First(); !T.Eof(); T.Next())
      if (T.AsString(0) == name) return;
    FAIL() << name << " not shown";
  }
  fs::path Dir;
  std::string File;
  TTable T;
};

TEST_F(FilteredTableTest, ShowsMatchesInTheSortingAndWalksOnlyThem) {
  EXPECT_EQ(Shown(T), "apple,apricot,pear,plum");
  EXPECT_EQ(T.RowCount(), 4);
  EXPECT_EQ(T.RecordCount(), 5);
  std::string walked;
  T.ForEachRow([&](const TRowView& row) {
    walked += std::string(row.Text(0)) + ';';
    return true;
  });
  EXPECT_EQ(walked, "apple;apricot;pear;plum;");
  T.Last();
  EXPECT_EQ(T.AsString(0), "plum");
  T.FindNearest("g");  // fig is hidden: the next shown one
  EXPECT_EQ(T.AsString(0), "pear");
  T.FindNearest("zz");
  EXPECT_EQ(T.AsString(0), "plum");
  T.SetIndexName("");  // the same records in the stored order
  EXPECT_EQ(Shown(T), "pear,apple,plum,apricot");
  T.ClearFilter();
  EXPECT_EQ(Shown(T), "pear,apple,plum,fig,apricot");
}

TEST_F(FilteredTableTest, EditedOutStaysShownNewShownDeletedGoneFileHoldsAll) {
  MoveToName("pear");
  T.Edit();
  // A post does not run the filter again: kiwi has no p, yet it stays shown and moves to its
  // sorted place before plum. The same goes for date below.
  T.SetString(0, "kiwi");  // matches no more
  T.Post();
  T.SaveToFile();
  EXPECT_EQ(Shown(T), "apple,apricot,kiwi,plum");
  EXPECT_EQ(T.AsString(0), "kiwi");
  T.Append();
  T.SetString(0, "date");  // a new record that does not match
  T.Post();
  T.SaveToFile();
  EXPECT_EQ(Shown(T), "apple,apricot,date,kiwi,plum");
  MoveToName("apricot");
  T.Delete();
  T.SaveToFile();
  EXPECT_EQ(Shown(T), "apple,date,kiwi,plum");
  // kiwi sits in pear's stored place, date at the end, and the hidden fig is still there.
  EXPECT_EQ(FileRecords(), "kiwi,apple,plum,fig,date");
  ApplyFilter(T, {"p"});  // a new filter looks again
  EXPECT_EQ(Shown(T), "apple,plum");
}

TEST_F(FilteredTableTest, InsertUnderAFilterWithoutSortingGoesBeforeTheShownRecord) {
  T.SetIndexName("");
  MoveToName("apricot");  // stored after fig, which is hidden
  // Insert takes the stored place of the current record, not the one after the last shown record:
  // x lands between fig and apricot, though on view it follows plum.
  T.Insert();
  T.SetString(0, "x");
  T.Post();
  T.SaveToFile();
  EXPECT_EQ(Shown(T), "pear,apple,plum,x,apricot");
  EXPECT_EQ(FileRecords(), "pear,apple,plum,fig,x,apricot");
}

TEST_F(FilteredTableTest, UndoPutsBackWhatIsShown) {
  TUndoHistory history(T);
  auto write = [&] { T.SaveToFile(); };
  MoveToName("plum");
  const TBookmark b = T.GetBookmark();
  // Values and stored place are taken while plum is still in the table, because Undo needs both to
  // put it back third in the file and not at the end.
  history.RecordDelete(b, T.RecordValues(b), T.StoredIndex(b));
  T.Delete();
  write();
  EXPECT_EQ(Shown(T), "apple,apricot,pear");
  history.Undo(write);
  EXPECT_EQ(Shown(T), "apple,apricot,pear,plum");
  EXPECT_EQ(T.AsString(0), "plum");
  EXPECT_EQ(FileRecords(), "pear,apple,plum,fig,apricot");
  history.Redo(write);
  EXPECT_EQ(Shown(T), "apple,apricot,pear");
  EXPECT_EQ(FileRecords(), "pear,apple,fig,apricot");
}

TEST_F(FilteredTableTest, ExportsWriteTheShownRecords) {
  MoveToName("pear");
  const std::string xml = (Dir / "out.xml").string(), html = (Dir / "out.html").string();
  ExportTable(T, xml);
  ExportTable(T, html);
  // The XML export is a data packet of the shown records in the stored order.
  TTable back;
  back.LoadFromFile(xml);
  EXPECT_EQ(Shown(back), "pear,apple,plum,apricot");
  const std::string text = Read(xml);
  const std::string page = Read(html);
  EXPECT_EQ(page.find("fig"), std::string::npos);
  EXPECT_LT(page.find("apple"), page.find("apricot"));
  EXPECT_LT(page.find("pear"), page.find("plum"));
  // The CSV follows the index as the HTML does, and begins with the UTF-8 byte order mark EF BB
  // BF.
  EXPECT_EQ(CsvText(T), "\xEF\xBB\xBFName,Qty,Price\r\napple,1,2\r\napricot,5,5\r\npear,3,1\r\nplum,2,3\r\n");
  // The data file keeps every record; without a filter the export is the whole packet again.
  EXPECT_EQ(FileRecords(), "pear,apple,plum,fig,apricot");
  T.ClearFilter();
  const std::string all = (Dir / "all.xml").string();
  ExportTable(T, all);
  TTable whole_;
  whole_.LoadFromFile(all);
  EXPECT_EQ(Shown(whole_), "pear,apple,plum,fig,apricot");
  // Byte for byte: the whole export less fig's line.
  std::string whole = Read(all);
  const size_t fig = whole.find("<ROW Name=\"fig\"");
  ASSERT_NE(fig, std::string::npos);
  // Each ROW has a line of its own, so cutting from fig's tag through the next '\n' removes that
  // record and nothing else; the + 1 takes the '\n' along.
  whole.erase(fig, whole.find('\n', fig) + 1 - fig);
  EXPECT_EQ(text, whole);
}

TEST_F(FilteredTableTest, CancelledFilterLeavesTheRowsAndBatchesAreShown) {
  // The second callback's false cancels the run. The predicate would have hidden everything, so
  // the four names still shown mean that the earlier rows were kept.
  EXPECT_THROW(T.SetFilter([](const TRowView&) { return false; }, [](uint64_t, uint64_t) { return false; }),
               TAbort);
  EXPECT_EQ(Shown(T), "apple,apricot,pear,plum");
  T.BeginAppend();
  // zucchini has no p but is shown, since appended records join the view untested. The two {true}
  // values are nulls for Qty and Price.
  T.AppendValues({{false, 0, 0, "zucchini"}, {true}, {true}});
  T.CommitAppend();
  EXPECT_EQ(Shown(T), "apple,apricot,pear,plum,zucchini");
  T.SaveToFile();
  EXPECT_EQ(FileRecords(), "pear,apple,plum,fig,apricot,zucchini");
}

TEST_F(FilteredTableTest, HiddenBookmarkIsNotFound) {
  T.ClearFilter();
  MoveToName("fig");
  // The bookmark is taken while fig is shown. Under the filter the record still exists, but going
  // to it throws instead of landing on a hidden row.
  const TBookmark fig = T.GetBookmark();
  ApplyFilter(T, {"p"});
  EXPECT_THROW(T.GotoBookmark(fig), TError);
  EXPECT_EQ(T.RowCount(), 4);
}

}  // namespace
