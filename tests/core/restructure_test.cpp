// Changing the fields of a table with records: each case builds a small table, changes its
// structure, writes it, reads the file back and compares the records on disk and the list of
// values lost or changed with what the user would expect.
#include "structure/restructure.h"
#include "table/fieldText.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/formatSettings.h"
#include "sortings/sortingFile.h"

namespace fs = std::filesystem;

namespace {

using TCells = std::vector<std::optional<std::string>>;  // a record's shown texts; nullopt: empty

// The size is kept for strings only and is zero for the other types, whatever the caller passes.
TFieldDef Def(const std::string& name, TFieldType type, int32_t size = 0) {
  TFieldDef d;
  d.Name = name;
  d.Type = type;
  d.Size = type == TFieldType::String ? size : 0;
  return d;
}
const TFieldType I = TFieldType::Integer, F = TFieldType::Float, S = TFieldType::String;

// Fields have to be defined before CreateDataSet. Each value goes in as text whatever its field's
// type, so a Float cell must be written with the separator in force, as "0,25" is in the decimal
// comma test. A nullopt cell is never set and stays empty.
void Fill(TTable& t, const std::vector<TFieldDef>& defs, const std::vector<TCells>& rows) {
  for (const TFieldDef& d : defs) t.AddFieldDef(d);
  t.CreateDataSet();
  t.SetLogChanges(false);
  for (const TCells& r : rows) {
    t.Append();
    for (size_t f = 0; f < r.size(); ++f)
      if (r[f]) t.SetString(static_cast<int>(f), *r[f]);
    t.Post();
  }
}

// Reads the texts as shown, not as stored, so the result depends on the current separator and date
// form. Records come in the table's order in force, and the cursor is left at the end.
std::vector<TCells> Records(TTable& t) {
  std::vector<TCells> rows;
  for (t.First(); !t.Eof(); t.Next()) {
    TCells r;
    for (int f = 0; f < t.FieldCount(); ++f)
      r.push_back(t.IsNull(f) ? std::nullopt : std::optional<std::string>(t.AsString(f)));
    rows.push_back(r);
  }
  return rows;
}

// One line per change, made of record number, field and old text, then the new text or the word
// lost: "2 X '2.5' -> lost". Records count from 1.
std::string Describe(const std::vector<TValueChange>& changes) {
  std::ostringstream s;
  for (const TValueChange& c : changes)
    s << c.Record << ' ' << c.Field << " '" << c.OldText << "' -> "
      << (c.Lost ? std::string("lost") : "'" + c.NewText + "'") << '\n';
  return s.str();
}

// Sets the decimal point before and after each test, so a test may switch to the comma and leave
// it. The date form is not reset here.
class RestructureTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetDecimalSeparator('.');
    // The process number keeps test programs running at the same time out of each other's folder.
    Dir = (fs::temp_directory_path() / ("restructure_test_" + std::to_string(::getpid()))).string();
    fs::create_directories(Dir);
    Path = Dir + "/films.xml";
  }
  void TearDown() override {
    SetDecimalSeparator('.');
    fs::remove_all(Dir);
  }
  // Restructures, writes over the file and reads it back.
  std::vector<TCells> RoundTrip(TTable& old, const std::vector<TNewField>& fields,
                                TRestructurePlan& plan) {
    TTable out;
    plan = RestructureTable(old, fields, out);
    out.SaveToFile(Path);
    out.Close();
    TTable back;
    back.LoadFromFile(Path);
    back.SetLogChanges(false);
    EXPECT_EQ(back.FieldCount(), static_cast<int>(fields.size()));
    // Bounded by both lists, so a wrong field count is reported above without reading past the
    // shorter one.
    for (size_t k = 0; k < fields.size() && k < back.FieldDefs().size(); ++k) {
      EXPECT_EQ(back.FieldDefs()[k].Name, fields[k].Def.Name);
      EXPECT_EQ(back.FieldDefs()[k].Type, fields[k].Def.Type);
    }
    return Records(back);
  }
  std::string Dir, Path;
};

// A new field is given as its definition and the index of the old field that feeds it, or -1 for a
// field without a source. Removed pairs each dropped field's name with its number of non-empty
// values.
struct TCase {
  const char* Name;
  std::vector<TFieldDef> OldDefs;
  std::vector<TCells> OldRows;
  std::vector<TNewField> NewFields;
  std::vector<TCells> Expected;   // on disk after the save
  std::string Listed;             // the list shown before it (Describe)
  std::vector<std::pair<std::string, int64_t>> Removed;
};

// Stands for an empty cell in the tables below, not for the word "no".
const auto no = std::nullopt;

// A value is listed when its shown text changes, even if its meaning does not: '2.50' read as a
// number shows as 2.5 and is listed, '2.5' is not. An integer field takes a float only if it is
// whole and fits 32 bits, so 3000000000 is lost. Values follow the source index and not the name:
// a new B with index -1 stays empty although an old B had a value. Note counts 1 because the
// second record's was empty.
const std::vector<TCase> Cases = {
    {"integer to float and back",
     {Def("N", I)},
     {{"5"}, {"-2147483648"}, {no}},
     {{Def("N", F), 0}},
     {{"5"}, {"-2147483648"}, {no}},
     "", {}},
    {"float to integer keeps integral values in range",
     {Def("X", F)},
     {{"3"}, {"2.5"}, {"-7"}, {"3000000000"}, {"-0.000001"}, {no}},
     {{Def("X", I), 0}},
     {{"3"}, {no}, {"-7"}, {no}, {no}, {no}},
     "2 X '2.5' -> lost\n4 X '3000000000' -> lost\n5 X '-1e-06' -> lost\n", {}},
    {"numbers to string as shown, cut to the size",
     {Def("N", I), Def("X", F)},
     {{"123456", "0.1"}, {"12", "1234.5678"}},
     {{Def("N", S, 4), 0}, {Def("X", S, 20), 1}},
     {{"1234", "0.1"}, {"12", "1234.5678"}},
     "1 N '123456' -> '1234'\n", {}},
    {"string to integer when the text reads as one",
     {Def("T", S, 20)},
     {{"42"}, {" 7 "}, {"+8"}, {"abc"}, {"1.5"}, {"99999999999"}, {no}},
     {{Def("T", I), 0}},
     {{"42"}, {"7"}, {"8"}, {no}, {no}, {no}, {no}},
     "2 T ' 7 ' -> '7'\n3 T '+8' -> '8'\n4 T 'abc' -> lost\n5 T '1.5' -> lost\n"
     "6 T '99999999999' -> lost\n",
     {}},
    {"string to float with the user's separator",
     {Def("T", S, 20)},
     {{"2.5"}, {"2.50"}, {"1e3"}, {"x1"}},
     {{Def("T", F), 0}},
     {{"2.5"}, {"2.5"}, {"1000"}, {no}},
     "2 T '2.50' -> '2.5'\n3 T '1e3' -> '1000'\n4 T 'x1' -> lost\n", {}},
    {"a string cut to a smaller size, a longer size keeps it",
     {Def("T", S, 10), Def("U", S, 3)},
     {{"Casablanca", "abc"}, {"Up", no}},
     {{Def("T", S, 4), 0}, {Def("U", S, 30), 1}},
     {{"Casa", "abc"}, {"Up", no}},
     "1 T 'Casablanca' -> 'Casa'\n", {}},
    {"rename keeps the values, reorder moves them, add is empty, remove is counted",
     {Def("Title", S, 20), Def("Year", I), Def("Note", S, 20)},
     {{"Alien", "1979", "x"}, {"Heat", "1995", no}},
     {{Def("Year", I), 1}, {Def("Name", S, 20), 0}, {Def("Lent to", S, 20), -1}},
     {{"1979", "Alien", no}, {"1995", "Heat", no}},
     "", {{"Note", 1}}},
    {"a new field that takes a removed field's name has no values",
     {Def("A", I), Def("B", I)},
     {{"1", "2"}},
     {{Def("B", I), -1}, {Def("C", I), 0}},
     {{no, "1"}},
     "", {{"B", 1}}},
    {"an empty table",
     {Def("A", S, 5)},
     {},
     {{Def("A", I), 0}, {Def("B", F), -1}},
     {},
     "", {}},
};

TEST_F(RestructureTest, CasesOnDiskAndListed) {
  for (const TCase& c : Cases) {
    SCOPED_TRACE(c.Name);
    TTable old;
    Fill(old, c.OldDefs, c.OldRows);
    TRestructurePlan plan;
    EXPECT_EQ(RoundTrip(old, c.NewFields, plan), c.Expected);
    EXPECT_EQ(Describe(plan.Changes), c.Listed);
    // The two counters are recomputed from the list, which works because these small tables stay
    // below the list's cap: whatever is not lost counts as changed.
    uint64_t lost = 0;
    for (const TValueChange& v : plan.Changes) lost += v.Lost ? 1 : 0;
    EXPECT_EQ(plan.LostCount, lost);
    EXPECT_EQ(plan.ChangedCount, plan.Changes.size() - lost);
    std::vector<std::pair<std::string, int64_t>> removed;
    for (const TRemovedField& r : plan.Removed) removed.emplace_back(r.Name, r.Values);
    EXPECT_EQ(removed, c.Removed);
  }
}

// With the comma in force '2,5' becomes a number and '2.5' is lost. The Float turned into a String
// gets the comma as well, as "0,25". The fixture puts the point back afterwards.
TEST_F(RestructureTest, DecimalCommaIsReadAndShown) {
  SetDecimalSeparator(',');
  TTable old;
  Fill(old, {Def("T", S, 10), Def("X", F)}, {{"2,5", "0,25"}, {"2.5", no}});
  TRestructurePlan plan;
  const auto rows = RoundTrip(old, {{Def("T", F), 0}, {Def("X", S, 10), 1}}, plan);
  EXPECT_EQ(rows, (std::vector<TCells>{{"2,5", "0,25"}, {no, no}}));
  EXPECT_EQ(Describe(plan.Changes), "2 T '2.5' -> lost\n");
}

TEST_F(RestructureTest, ListIsCappedButCountsAll) {
  TTable old;
  Fill(old, {Def("T", S, 5)}, {{"a"}, {"b"}, {"c"}, {"7"}});
  TTable out;
  // The last argument limits the list to 2 entries. The third loss, 'c', is missing from the list
  // but still counted, and '7' converts unchanged and appears in neither.
  const TRestructurePlan plan = RestructureTable(old, {{Def("T", I), 0}}, out, 2);
  EXPECT_EQ(Describe(plan.Changes), "1 T 'a' -> lost\n2 T 'b' -> lost\n");
  EXPECT_EQ(plan.LostCount, 3u);
}

// The index puts 'a' before 'b', yet the changes are numbered and the file is written in the order
// the records were added, so 'b' is record 1. The old table must keep its index in force
// afterwards.
TEST_F(RestructureTest, TheOrderInForceIsNotTheFileOrder) {
  TTable old;
  Fill(old, {Def("T", S, 5)}, {{"b"}, {"a"}});
  old.AddIndexDef("byT", "T", {});
  old.SetIndexName("byT");
  TRestructurePlan plan;
  EXPECT_EQ(RoundTrip(old, {{Def("T", I), 0}}, plan), (std::vector<TCells>{{no}, {no}}));
  EXPECT_EQ(Describe(plan.Changes), "1 T 'b' -> lost\n2 T 'a' -> lost\n");
  EXPECT_EQ(old.IndexName(), "byT");
}

// Dates and Yes/No values: a text read as the grid reads it (ISO or the user's short form; the
// yes/no words), shown back as the grid shows them; kept as they are within their own type.
TEST_F(RestructureTest, DatesAndYesNoFromTextAndBack) {
  const TFieldType D = TFieldType::Date, B = TFieldType::Boolean;
  ASSERT_TRUE(SetShortDateForm("dd.mm.yyyy"));
  TTable old;
  Fill(old, {Def("T", S, 12), Def("Y", S, 5)},
       {{"2024-05-01", "yes"}, {"01.06.2024", "false"}, {"soon", "maybe"}, {no, no}});
  TRestructurePlan plan;
  // '2024-05-01' is listed because it comes back as 01.05.2024, while '01.06.2024' already has the
  // shown form and is not. In the same way 'yes' turns into 'true' and is listed, 'false' is not.
  EXPECT_EQ(RoundTrip(old, {{Def("T", D), 0}, {Def("Y", B), 1}}, plan),
            (std::vector<TCells>{{"01.05.2024", "true"}, {"01.06.2024", "false"}, {no, no}, {no, no}}));
  EXPECT_EQ(Describe(plan.Changes),
            "1 T '2024-05-01' -> '01.05.2024'\n1 Y 'yes' -> 'true'\n3 T 'soon' -> lost\n"
            "3 Y 'maybe' -> lost\n");

  TTable dated;
  // Reads the file that the previous round trip wrote. It must be loaded before the next one,
  // which writes over the same path.
  dated.LoadFromFile(Path);
  // Within their own types nothing changes; a date read as a String is the grid's text, cut
  // to the new size.
  EXPECT_EQ(RoundTrip(dated, {{Def("Y", B), 1}, {Def("T", D), 0}}, plan),
            (std::vector<TCells>{{"true", "01.05.2024"}, {"false", "01.06.2024"}, {no, no}, {no, no}}));
  EXPECT_EQ(Describe(plan.Changes), "");
  TTable again;
  again.LoadFromFile(Path);
  // Five characters hold 'false' whole but cut '01.05.2024' to '01.05', so only the dates are
  // listed.
  EXPECT_EQ(RoundTrip(again, {{Def("T", S, 5), 1}, {Def("Y", S, 5), 0}}, plan),
            (std::vector<TCells>{{"01.05", "true"}, {"01.06", "false"}, {no, no}, {no, no}}));
  EXPECT_EQ(Describe(plan.Changes), "1 T '01.05.2024' -> '01.05'\n2 T '01.06.2024' -> '01.06'\n");
  // The date form is process-wide and not restored by the fixture, so it is set again here for
  // later tests.
  SetShortDateForm("mm/dd/yyyy");
}

// Sortings: a renamed field is renamed in the Fields text, a removed one makes the sorting
// no longer apply, a unique one whose key the converted records repeat is named.
TEST_F(RestructureTest, SortingsTouchedByTheChange) {
  TTable old;
  Fill(old, {Def("Title", S, 20), Def("Year", I), Def("Code", S, 5)},
       {{"Alien", "1979", "01"}, {"Heat", "1995", "1"}, {"Ran", "1985", "2"}});
  // Each row holds a name, a type, the field names between semicolons and the order number. Type 1
  // is a unique sorting, the only kind for which repeated keys matter.
  const std::vector<TSortingRow> rows = {
      {"by title", 1, ";Title;Year;", 1},   // Title renamed
      {"by code", 1, ";Code;", 2},          // 01 and 1 both become 1
      {"by year", 0, ";Year;", 3},          // untouched
      {"rating", 0, ";Title;Rating;", 4},   // Rating named nothing before either
      {"none", 0, ";", 5},
      {"removed", 1, ";year;Title;", 6},    // Year removed
  };
  // Title becomes Name, Code turns from text into a number and Year is dropped.
  const std::vector<TNewField> fields = {{Def("Name", S, 20), 0}, {Def("Code", I), 2}};
  TTable out;
  RestructureTable(old, fields, out);
  const std::vector<TSortingChange> changes = CheckSortings(rows, old, fields, out);
  // The changes come in the order of the rows, at most one for each. "none" has no fields and
  // gives no change.
  ASSERT_EQ(changes.size(), 5u);
  // "by title" has both a renamed and a removed field; the removed one decides, since the sorting
  // can no longer apply.
  EXPECT_EQ(changes[0].Kind, TSortingChange::FieldGone);
  EXPECT_EQ(changes[0].Row.Name, "by title");
  EXPECT_EQ(changes[0].Field, "Year");
  EXPECT_EQ(changes[1].Kind, TSortingChange::Duplicates);
  EXPECT_EQ(changes[1].Row.Name, "by code");
  EXPECT_EQ(changes[2].Kind, TSortingChange::FieldGone);
  EXPECT_EQ(changes[2].Row.Name, "by year");
  // Rating matched no field even before, so it is not reported as gone and is carried over into
  // the new text as it stands.
  EXPECT_EQ(changes[3].Kind, TSortingChange::Renamed);
  EXPECT_EQ(changes[3].NewFields, ";Name;Rating;");
  EXPECT_EQ(changes[4].Kind, TSortingChange::FieldGone);
  // Field names match without regard to case, and the name is reported as the sorting spells it.
  EXPECT_EQ(changes[4].Field, "year");

  // With Year kept: the renamed sorting is rewritten in the file, the others stay as stored.
  const std::vector<TNewField> kept = {{Def("Name", S, 20), 0}, {Def("Year", I), 1}};
  RestructureTable(old, kept, out);
  const std::vector<TSortingChange> renames = CheckSortings(rows, old, kept, out);
  ASSERT_EQ(renames.size(), 4u);  // by title, by code (Code removed now), rating, removed
  EXPECT_EQ(renames[0].Kind, TSortingChange::Renamed);
  EXPECT_EQ(renames[0].NewFields, ";Name;Year;");
  EXPECT_EQ(renames[1].Kind, TSortingChange::FieldGone);
  EXPECT_EQ(renames[2].NewFields, ";Name;Rating;");
  // A field that keeps its name also keeps the sorting's own spelling, here a small y.
  EXPECT_EQ(renames[3].NewFields, ";year;Name;");
  const std::string sortings = Dir + "/sortings.xml";
  TTable file;
  ASSERT_TRUE(CreateSortingFile(file, sortings));
  // SaveToFile without a path, used below, writes to the name set here.
  file.SetFileName(sortings);
  OpenSortingFileForEditing(file);
  for (const TSortingRow& r : rows) {
    file.Append();
    file.SetString(0, r.Name);
    file.SetInteger(1, r.Type);
    file.SetString(2, r.Fields);
    file.SetInteger(3, r.Order);
    file.Post();
  }
  file.SaveToFile();
  file.Close();
  // The list still holds a FieldGone entry for "by code". Only the renames may reach the file, so
  // that row has to stay as stored.
  WriteSortingRenames(sortings, renames);
  const std::vector<TSortingRow> after = ReadSortingRows(sortings);
  ASSERT_EQ(after.size(), rows.size());
  EXPECT_EQ(after[0].Fields, ";Name;Year;");
  EXPECT_EQ(after[3].Fields, ";Name;Rating;");
  EXPECT_EQ(after[5].Fields, ";year;Name;");
  for (size_t i : {1, 2, 4}) EXPECT_EQ(after[i].Fields, rows[i].Fields);
  // A unique sorting broken already before the change is not blamed on it.
  TTable twice;
  // Both keys are '1' before and after the conversion, so the repetition is not new and nothing is
  // reported.
  Fill(twice, {Def("C", S, 5)}, {{"1"}, {"1"}});
  const std::vector<TNewField> same = {{Def("C", I), 0}};
  RestructureTable(twice, same, out);
  EXPECT_TRUE(CheckSortings({{"u", 1, ";C;", 1}}, twice, same, out).empty());
}

TEST_F(RestructureTest, LargeTableEveryRecordCarriedOver) {
  TTable old;
  for (const TFieldDef& d : {Def("Title", S, 30), Def("Year", I), Def("Price", F)}) old.AddFieldDef(d);
  old.CreateDataSet();
  old.SetLogChanges(false);
  const int n = 100000;
  old.BeginAppend();
  // One set of three values, in field order, is refilled for each record. Each value holds an
  // empty flag, an integer, a float and a text, and only the member that suits the field's type is
  // filled.
  std::vector<TRecordValue> values(3);
  for (int i = 0; i < n; ++i) {
    values[0] = {false, 0, 0, "film " + std::to_string(i)};
    values[1] = {false, 1900 + i % 120, 0, {}};
    // Every tenth price is empty and the others are multiples of a quarter: 4 gives 1, 6 gives
    // 1.5, and 20 would give 5 but is empty.
    values[2] = {i % 10 == 0, 0, i / 4.0, {}};
    old.AppendValues(values);
  }
  old.CommitAppend();
  const std::vector<TNewField> fields = {
      {Def("Price", I), 2}, {Def("Name", S, 8), 0}, {Def("Year", S, 4), 1}};
  TTable out;
  const TRestructurePlan plan = RestructureTable(old, fields, out);
  out.SaveToFile(Path);
  TTable back;
  back.LoadFromFile(Path);
  ASSERT_EQ(back.RecordCount(), n);
  // Prices of a quarter or three quarters are lost, names past "film 999" are cut.
  uint64_t lost = 0, cut = 0;
  int i = 0;
  for (back.First(); !back.Eof(); back.Next(), ++i) {
    const std::string title = "film " + std::to_string(i);
    // The size of 8 keeps "film 999" whole and cuts "film 1000" to "film 100".
    ASSERT_EQ(back.AsString(1), title.substr(0, 8));
    ASSERT_EQ(back.AsString(2), std::to_string(1900 + i % 120));
    // A price survives if it was set and is whole. An empty one is null in the result too, but is
    // not a loss, which is why the count below leaves out every tenth record.
    const bool integral = i % 10 != 0 && i % 4 == 0;
    ASSERT_EQ(back.IsNull(0), !integral) << i;
    if (integral) {
      ASSERT_EQ(back.AsInteger(0), i / 4);
    }
    lost += i % 10 != 0 && i % 4 != 0;
    cut += title.size() > 8;
  }
  // Of the 90000 prices set, 20000 are whole, so 70000 are lost. The 99000 titles from "film 1000"
  // on are cut.
  EXPECT_EQ(plan.LostCount, lost);
  EXPECT_EQ(plan.ChangedCount, cut);
  // Without a limit argument the list stops at 10000 entries, far below the 169000 changes that
  // the two counters report.
  EXPECT_EQ(plan.Changes.size(), 10000u);
}

}  // namespace
