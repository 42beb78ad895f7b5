// The import's choices (delimiter, encoding, decimal separator, header, columns, taken keys),
// their guess from a file's head and the preview, checked on the records in the data file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "dataeditor/csvImport.h"
#include "platform/codePage.h"
#include "platform/formatSettings.h"
#include "platform/textForm.h"
#include "platform/sideBySide.h"

namespace fs = std::filesystem;

namespace {

// The sorting's name, used by Open both to define it and to select it, so the two calls cannot
// drift apart.
const std::string Codes = "1 - by code";

// Fills in every choice a run needs. Columns holds one entry per cell of a line: the field that
// takes the cell, or -1 to leave it out. A case that names no taken-key rule runs with Fail, so a
// key already in the table refuses its whole text.
TCsvChoices Choose(char delimiter, int encoding, char decimal, TCsvHeader header, std::vector<int> columns,
                   TCsvTakenKey taken = TCsvTakenKey::Fail) {
  TCsvChoices c;
  c.Delimiter = delimiter;
  c.Encoding = encoding;
  c.Decimal = decimal;
  c.Header = header;
  c.Columns = std::move(columns);
  c.TakenKey = taken;
  return c;
}

class CsvChoicesTest : public ::testing::Test {
protected:
  // The code page and the decimal separator are settings of the whole program, not of a table, so
  // they are set before the first table is made. WriteStart comes last because it needs Root for
  // its path.
  void SetUp() override {
    SetSideBySideParts(4);  // the paths of several parts, on a machine of two threads too
    SetAnsiCodePage(1252);
    SetDecimalSeparator('.');
    // mkdtemp writes the directory's final name over the X's, so this has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/lumeno-choices-XXXXXX";
    // A fatal failure here leaves SetUp before Root is set, and gtest then skips the test's body.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Root = pattern;
    WriteStart();
  }
  // Runs after failed tests too. The settings outlive the fixture object, and the cases change the
  // code page, so they are put back here for the tests that follow in the same process.
  void TearDown() override {
    SetSideBySideParts(0);
    SetAnsiCodePage(1252);
    SetDecimalSeparator('.');
    fs::remove_all(Root);
  }
  // Code (String 10, unique sorting), Name (String 20), Qty (Integer), Price (Float), holding
  // "A1|Old|1|2.5" and "C3|Third|3|-".
  void WriteStart() const {
    // Writes the file anew from an empty table, so a second call wipes out whatever an earlier
    // import saved. The second record sets no Price, which gives the start an empty value to
    // compare.
    TTable t;
    t.AddFieldDef("Code", TFieldType::String, 10);
    t.AddFieldDef("Name", TFieldType::String, 20);
    t.AddFieldDef("Qty", TFieldType::Integer);
    t.AddFieldDef("Price", TFieldType::Float);
    t.CreateDataSet();
    t.SetLogChanges(false);
    t.Append();
    t.SetString(0, "A1");
    t.SetString(1, "Old");
    t.SetInteger(2, 1);
    t.SetFloat(3, 2.5);
    t.Post();
    t.Append();
    t.SetString(0, "C3");
    t.SetString(1, "Third");
    t.SetInteger(2, 3);
    t.Post();
    t.SaveToFile(DataFile());
  }
  std::string DataFile() const { return (Root / "t.xml").string(); }

  // Opens the file as the data editor does (the unique sorting built), imports, writes when
  // anything changed.
  // partBytes: how much a thread reads at a time (0: the program's own), small to cut the
  // records apart across rounds and threads.
  TCsvImportResult Import(const std::string& text, const TCsvChoices& choices, size_t partBytes = 0) {
    TTable t;
    Open(t);
    TCsvHooks hooks;
    hooks.Choices = choices;
    hooks.PartBytes = partBytes;
    const TCsvImportResult r = ImportCsv(t, text, {}, hooks);
    // A refused import is expected to report no records and no replacements, so nothing is saved
    // and the data file keeps its starting records. A run that only replaces has Records at 0,
    // hence the second half of the condition.
    if (r.Records > 0 || !r.Replaced.empty()) t.SaveToFile();
    t.Close();
    return r;
  }
  void Open(TTable& t) const {
    t.SetFileName(DataFile());
    t.Open();
    t.SetLogChanges(false);
    // The sorting is unique on Code. The tests about taken keys depend on it, since the field
    // definitions themselves put no such rule on Code.
    t.AddIndexDef(Codes, "Code", TIndexOptions{true, false});
    t.SetIndexName(Codes);
    t.SetIndexName("");
  }
  // The records of the data file in stored order: "Code|Name|Qty|Price", "-" for empty.
  std::vector<std::string> OnDisk() const {
    // Reads through a table of its own, so the comparison sees what reached the disk and not what
    // the importing table still holds in memory.
    TTable t;
    t.LoadFromFile(DataFile());
    std::vector<std::string> rows;
    for (t.First(); !t.Eof(); t.Next()) {
      std::string row;
      for (int f = 0; f < t.FieldCount(); ++f)
        row += (f ? "|" : "") + (t.IsNull(f) ? std::string("-") : t.AsString(f));
      rows.push_back(row);
    }
    return rows;
  }

  fs::path Root;
};

const std::vector<std::string> Start = {"A1|Old|1|2.5", "C3|Third|3|-"};
// Cell 0 goes to field 0, cell 1 to field 1 and so on, for texts laid out like the table.
const std::vector<int> InOrder = {0, 1, 2, 3};

// The members with defaults come last, so a plain passing case can stop after Disk. A case that
// expects skipped or replaced records has to spell out Reason and FailedLine to reach them:
// "TCsvReason::Columns, 0, 0, 1" means no failure, none skipped, one replaced, and the Reason is
// then not looked at.
struct TChoiceCase {
  const char* Name;
  int CodePage;  // of the program (and so of the data file)
  std::string Text;
  TCsvChoices Choices;
  std::vector<std::string> Disk;  // the whole data file afterwards
  TCsvReason Reason = TCsvReason::Columns;  // when Failed: the first failure's
  int64_t FailedLine = 0;                   // 0: every line passes
  int64_t Skipped = 0;
  size_t Replaced = 0;
};

// gtest finds this by the argument's type, so it must stay in the same namespace as TChoiceCase.
// Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const TChoiceCase& c, std::ostream* os) { *os << c.Name; }

// Takes the rows by value, so the shared Start list is copied and stays as it is.
std::vector<std::string> With(std::vector<std::string> rows, const std::vector<std::string>& more) {
  rows.insert(rows.end(), more.begin(), more.end());
  return rows;
}

// These must stay below Start and InOrder: globals of one file are initialised from top to bottom,
// and the cases copy both. Some literals are split, as in "\xC2\xA0" "234", because a hex escape
// swallows each hex digit that follows it. Expected rows are in the case's code page: byte A9 read
// as ISO 8859-2 is stored as 8A under 1250. With a decimal comma "1.234,5" gives 1234.5, yet
// "3.25" stays 3.25, since two digits after a point form no group.
const TChoiceCase ChoiceCases[] = {
    {"comma", 1252, "Code,Name,Qty,Price\r\nB2,\"Tea, green\",4,1.25\r\n",
     Choose(',', CsvUtf8, '.', TCsvHeader::Yes, InOrder), With(Start, {"B2|Tea, green|4|1.25"})},
    {"semicolon, decimal comma and digit groups", 1252,
     "Code;Name;Qty;Price\r\nB2;Tea;1.234;1.234,5\r\nD4;Jam;2;3,25\r\nE5;Oil;;1 500,75\r\nF6;Salt;7;3.25\r\n",
     Choose(';', CsvUtf8, ',', TCsvHeader::Yes, InOrder),
     With(Start, {"B2|Tea|1234|1234.5", "D4|Jam|2|3.25", "E5|Oil|-|1500.75", "F6|Salt|7|3.25"})},
    {"a no-break space between digit groups, in UTF-8 and in the code page", 1252,
     "B2;Tea;1\xC2\xA0" "234;2\xE2\x80\xAF" "000,5\r\n",
     Choose(';', CsvUtf8, ',', TCsvHeader::No, InOrder), With(Start, {"B2|Tea|1234|2000.5"})},
    {"tab and decimal point with comma groups", 1252, "B2\tTea\t1,234\t12,345.5\r\n",
     Choose('\t', CsvUtf8, '.', TCsvHeader::No, InOrder), With(Start, {"B2|Tea|1234|12345.5"})},
    {"another delimiter", 1252, "B2|Tea|4|0.5\n", Choose('|', CsvUtf8, '.', TCsvHeader::No, InOrder),
     With(Start, {"B2|Tea|4|0.5"})},
    {"a decimal comma where the point was chosen fails", 1252, "B2;Tea;4;0,5\n",
     Choose(';', CsvUtf8, '.', TCsvHeader::No, InOrder), Start, TCsvReason::Float, 1},
    {"digit groups of two digits are no number", 1252, "B2;Tea;12.34;1\n",
     Choose(';', CsvUtf8, ',', TCsvHeader::No, InOrder), Start, TCsvReason::Integer, 1},
    {"cp1250 bytes read as cp1250 into a cp1250 file", 1250,
     "K\xF3" "d;N\xE1zev;Mno\x9Estv\xED;Cena\r\nB2;\x8Elu\x9Dou\xE8k\xFD k\xF9\xF2;3;12,5\r\n",
     Choose(';', 1250, ',', TCsvHeader::Yes, InOrder),
     With(Start, {"B2|\x8Elu\x9Dou\xE8k\xFD k\xF9\xF2|3|12.5"})},
    {"cp1250 bytes read as cp1250 into a cp1252 file: the letters that it has", 1252,
     "B2;Caf\xE9;3;1\r\n", Choose(';', 1250, ',', TCsvHeader::No, InOrder), With(Start, {"B2|Caf\xE9|3|1"})},
    {"cp1250 bytes that the cp1252 file lacks fail", 1252, "B2;K\xE8;3;1\r\n",
     Choose(';', 1250, ',', TCsvHeader::No, InOrder), Start, TCsvReason::Letter, 1},
    {"ISO 8859-2 into cp1250", 1250, "B2;\xA9" "ar\xBE\xED;1;1\n", Choose(';', CsvLatin2, ',', TCsvHeader::No, InOrder),
     With(Start, {"B2|\x8A" "ar\x9E\xED|1|1"})},
    {"ISO 8859-1 into cp1252", 1252, "B2;Gr\xFC\xDF;1;1\n", Choose(';', CsvLatin1, ',', TCsvHeader::No, InOrder),
     With(Start, {"B2|Gr\xFC\xDF|1|1"})},
    {"UTF-8 chosen for bytes that are not", 1252, "B2;Caf\xE9;1;1\n", Choose(';', CsvUtf8, ',', TCsvHeader::No, InOrder),
     Start, TCsvReason::Encoding, 1},
    {"the first line is a record when the header is off", 1252, "Code,Name,4,1\n",
     Choose(',', CsvUtf8, '.', TCsvHeader::No, InOrder), With(Start, {"Code|Name|4|1"})},
    {"columns mapped by hand, one skipped", 1252, "Menge;Bezeichnung;Egal;Code\r\n5;Brot;x;B2\r\n",
     Choose(';', CsvUtf8, ',', TCsvHeader::Yes, {2, 1, -1, 0}), With(Start, {"B2|Brot|5|-"})},
    {"columns mapped by hand without a header", 1252, "Brot;B2\r\n",
     Choose(';', CsvUtf8, ',', TCsvHeader::No, {1, 0}), With(Start, {"B2|Brot|-|-"})},
    {"a taken key fails the file", 1252, "A1;New;9;9\nB2;Tea;4;1\n", Choose(';', CsvUtf8, ',', TCsvHeader::No, InOrder),
     Start, TCsvReason::DuplicateKey, 1},
    {"a taken key is skipped", 1252, "B2;Tea;4;1\nA1;New;9;9\n",
     Choose(';', CsvUtf8, ',', TCsvHeader::No, InOrder, TCsvTakenKey::Skip), With(Start, {"B2|Tea|4|1"}),
     TCsvReason::Columns, 0, 1},
    {"a key repeated in the file is skipped the second time", 1252, "B2;Tea;4;1\nB2;Two;5;1\n",
     Choose(';', CsvUtf8, ',', TCsvHeader::No, InOrder, TCsvTakenKey::Skip), With(Start, {"B2|Tea|4|1"}),
     TCsvReason::Columns, 0, 1},
    {"a taken key replaces the stored record in its place", 1252, "B2;Tea;4;1\nA1;New;9;\n",
     Choose(';', CsvUtf8, ',', TCsvHeader::No, InOrder, TCsvTakenKey::Replace),
     {"A1|New|9|-", "C3|Third|3|-", "B2|Tea|4|1"}, TCsvReason::Columns, 0, 0, 1},
    {"every record replaces one", 1252, "C3;Thr;33;3\nA1;One;11;1\n",
     Choose(';', CsvUtf8, ',', TCsvHeader::No, InOrder, TCsvTakenKey::Replace), {"A1|One|11|1", "C3|Thr|33|3"},
     TCsvReason::Columns, 0, 0, 2},
    {"a key that two lines of the file hold cannot replace", 1252, "A1;New;9;9\nA1;Two;5;1\n",
     Choose(';', CsvUtf8, ',', TCsvHeader::No, InOrder, TCsvTakenKey::Replace), Start, TCsvReason::RepeatedKey, 2},
    {"a bad value still fails the file when keys are skipped", 1252, "A1;New;x;9\nB2;Tea;4;1\n",
     Choose(';', CsvUtf8, ',', TCsvHeader::No, InOrder, TCsvTakenKey::Skip), Start, TCsvReason::Integer, 1},
};

// The parameter is added in a class of its own because CsvChoicesTest also serves TEST_F tests,
// which have none.
class CsvChoiceCases : public CsvChoicesTest, public ::testing::WithParamInterface<TChoiceCase> {};

// Each case read whole, and in parts of a few bytes (records cut across rounds and threads; a
// run that leaves taken keys out counts its records across rounds).
TEST_P(CsvChoiceCases, LandOnDisk) {
  const TChoiceCase& c = GetParam();
  // Has to come before WriteStart, so that the data file is written under the same code page that
  // the import and OnDisk then use.
  SetAnsiCodePage(c.CodePage);
  // With 5 bytes a part, a record such as "B2;Tea;4;1\n", 11 bytes long, is spread over at least
  // three parts. Both runs must give the same result.
  for (const size_t partBytes : {size_t(0), size_t(5)}) {
    SCOPED_TRACE("parts of " + std::to_string(partBytes) + " bytes");
    // The run before may have added or replaced records, so each one starts from a new file.
    WriteStart();
    const TCsvImportResult r = Import(c.Text, c.Choices, partBytes);
    EXPECT_EQ(OnDisk(), c.Disk);
    if (c.FailedLine == 0) {
      EXPECT_EQ(r.FailureCount, 0) << (r.Failures.empty() ? "" : r.Failures[0].Args[0]);
    } else {
      // Fatal, because the next lines read the first failure.
      ASSERT_FALSE(r.Failures.empty());
      EXPECT_EQ(r.Failures[0].Reason, c.Reason);
      EXPECT_EQ(r.Failures[0].Line, c.FailedLine);
      EXPECT_EQ(r.Records, 0);
      EXPECT_TRUE(r.Replaced.empty());
    }
    EXPECT_EQ(r.SkippedRecords, c.Skipped);
    EXPECT_EQ(r.Replaced.size(), c.Replaced);
  }
}

// The lambda turns each description into a test name. gtest wants such names unique and without
// spaces or punctuation, so two cases must differ in their letters or digits: "a taken key is
// skipped" becomes "atakenkeyisskipped".
INSTANTIATE_TEST_SUITE_P(Choices, CsvChoiceCases, ::testing::ValuesIn(ChoiceCases),
                         [](const ::testing::TestParamInfo<TChoiceCase>& info) {
                           std::string name;
                           for (const char* p = info.param.Name; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

// The stored record's former values come back with the result, for undo.
TEST_F(CsvChoicesTest, AReplacedRecordKeepsItsFormerValues) {
  // Works on an open table instead of calling Import, because the result's Record is looked up in
  // the table that was imported into, and Import closes its own.
  TTable t;
  Open(t);
  TCsvHooks hooks;
  hooks.Choices = Choose(';', CsvUtf8, ',', TCsvHeader::No, InOrder, TCsvTakenKey::Replace);
  const TCsvImportResult r = ImportCsv(t, "A1;New;9;\n", {}, hooks);
  ASSERT_EQ(r.Replaced.size(), 1u);
  // Records counts added records only; a replaced one appears in Replaced alone.
  EXPECT_EQ(r.Records, 0);
  EXPECT_EQ(r.Replaced[0].Before[1].S, "Old");
  // The line's empty last cell clears Price in the table, so 2.5 can now be found only in Before.
  EXPECT_EQ(r.Replaced[0].Before[3].F, 2.5);
  EXPECT_EQ(t.RecordValues(r.Replaced[0].Record)[1].S, "New");
  // The record was changed where it stood, not removed and added at the end.
  EXPECT_EQ(t.StoredIndex(r.Replaced[0].Record), 0);
}

// A Unicode table takes every letter of every encoding, whatever the code page lacks; its
// sizes count letters.
TEST(CsvChoicesUnicode, AUnicodeTableRefusesNoLetter) {
  SetAnsiCodePage(1252);
  // The same word pair in three encodings. Code page 1252 lacks some of its letters, so a detour
  // through the program's code page would lose them; all three must end as the same UTF-8 bytes.
  struct TCase {
    int Encoding;
    std::string Text;
  } cases[] = {
      {1250, "\x8Elu\x9Dou\xE8k\xFD k\xF9\xF2;1\n"},
      {CsvLatin2, "\xAElu\xBBou\xE8k\xFD k\xF9\xF2;1\n"},
      {CsvUtf8, "\xC5\xBDlu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88;1\n"},
  };
  for (const TCase& c : cases) {
    TTable t;
    t.SetTextForm(TTextForm::Unicode());
    t.AddFieldDef("Name", TFieldType::String, 13);  // 13 letters, 19 bytes
    t.AddFieldDef("Qty", TFieldType::Integer);
    t.CreateDataSet();
    t.SetLogChanges(false);
    TCsvHooks hooks;
    hooks.Choices = Choose(';', c.Encoding, ',', TCsvHeader::No, {0, 1});
    const TCsvImportResult r = ImportCsv(t, c.Text, {}, hooks);
    ASSERT_EQ(r.FailureCount, 0) << c.Encoding << " " << (r.Failures.empty() ? "" : r.Failures[0].Args[0]);
    EXPECT_EQ(t.RecordValues(t.StoredBookmark(0))[0].S,
              "\xC5\xBDlu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88") << c.Encoding;
  }
}

struct TNumberCase {
  const char* Cell;
  char Decimal;
  const char* Plain;  // nullptr: refused
};

TEST(CsvPlainNumber, DigitGroupsOfTheChosenSeparator) {
  const TNumberCase cases[] = {
      {"1.234.567,89", ',', "1234567.89"}, {"-1 234,5", ',', "-1234.5"}, {"1'234,5", ',', "1234.5"},
      {"1.500", ',', "1500"},              {"3.25", ',', "3.25"},        {",5", ',', "0.5"},
      {"1,234,567.5", '.', "1234567.5"},   {"1,5", '.', nullptr},        {"12.34,5", ',', nullptr},
      {"1.234 567", ',', nullptr},         {"1234.567,5", ',', nullptr}, {"1,5e3", ',', "1.5e3"},
      {"", ',', nullptr},                  {"-", '.', nullptr},          {"1.2.3", ',', nullptr},
  };
  for (const TNumberCase& c : cases) {
    std::string plain;
    const bool ok = CsvPlainNumber(c.Cell, c.Decimal, plain);
    EXPECT_EQ(ok, c.Plain != nullptr) << c.Cell;
    // The text is compared only when the cell was accepted; for a refused cell only the answer
    // false counts.
    if (ok && c.Plain) EXPECT_EQ(plain, c.Plain) << c.Cell;
  }
}

TEST_F(CsvChoicesTest, TheGuessReadsTheFilesHead) {
  SetAnsiCodePage(1250);
  // SetUp wrote the file under 1252, so it is written again to match the code page just set.
  WriteStart();
  TTable t;
  Open(t);
  // A Czech spreadsheet's file: cp1250, ";", decimal commas, a header that names no field.
  const TCsvChoices czech = GuessCsvChoices(t, "K\xF3" "d;N\xE1zev;Mno\x9Estv\xED;Cena\r\nB2;\x8Elut\xE9;3;1,5\r\n");
  EXPECT_EQ(czech.Delimiter, ';');
  EXPECT_EQ(czech.Encoding, 1250);
  EXPECT_EQ(czech.Decimal, ',');
  EXPECT_EQ(czech.Header, TCsvHeader::Yes);
  // No heading matches a field name, so the columns fall back to their order.
  EXPECT_EQ(czech.Columns, InOrder);
  EXPECT_EQ(czech.TakenKey, TCsvTakenKey::Fail);
  // UTF-8 with field names in another order and a column the table lacks.
  const TCsvChoices named = GuessCsvChoices(t, "\xEF\xBB\xBFprice,x,CODE\n1.5,\xC5\xBE,B2\n");
  EXPECT_EQ(named.Delimiter, ',');
  EXPECT_EQ(named.Encoding, CsvUtf8);
  EXPECT_EQ(named.Decimal, '.');
  EXPECT_EQ(named.Header, TCsvHeader::Yes);
  // Names match whatever their case: "price" is field 3 and "CODE" field 0, while "x" has no field
  // and is left out. The byte order mark must be dropped first, or "price" would not match.
  EXPECT_EQ(named.Columns, (std::vector<int>{3, -1, 0}));
  // No header, tabs, more columns than fields, a UTF-8 sequence cut at the end of the head.
  const TCsvChoices plain = GuessCsvChoices(t, "B2\tTea\t3\t1\t9\nC\xC5");
  EXPECT_EQ(plain.Delimiter, '\t');
  // The lone C5 at the end is the first half of a letter cut off by the head's length, and must
  // not count against UTF-8.
  EXPECT_EQ(plain.Encoding, CsvUtf8);
  EXPECT_EQ(plain.Header, TCsvHeader::No);
  // The table has four fields, so the fifth cell gets none.
  EXPECT_EQ(plain.Columns, (std::vector<int>{0, 1, 2, 3, -1}));
}

// The preview marks the lines that would fail and why, and which would be skipped or replace,
// and the table and its file stay as they were.
TEST_F(CsvChoicesTest, ThePreviewMarksTheLinesThatWouldFail) {
  TTable t;
  Open(t);
  const std::string head = "Code;Name;Qty;Price\r\nB2;Tea;4;1,5\r\nA1;New;9;1\r\nD4;\"two\r\nlines\";x;1\r\nE5;Oil;1\r\nB2;Again;1;1\r\n";
  TCsvChoices c = Choose(';', CsvUtf8, ',', TCsvHeader::Yes, InOrder);
  TCsvPreview p = CsvPreview(t, head, c);
  // Six records over seven lines of text, because the quoted name of D4 contains a line break.
  ASSERT_EQ(p.Lines.size(), 6u);
  EXPECT_TRUE(p.Lines[0].IsHeader);
  EXPECT_FALSE(p.Lines[0].Fails);
  EXPECT_FALSE(p.Lines[1].Fails);
  // Cells are shown as they stand in the text: the price stays "1,5" and is not turned into 1.5.
  EXPECT_EQ(p.Lines[1].Cells, (std::vector<std::string>{"B2", "Tea", "4", "1,5"}));
  EXPECT_TRUE(p.Lines[2].Fails);
  EXPECT_EQ(p.Lines[2].Failure.Reason, TCsvReason::DuplicateKey);
  EXPECT_EQ(p.Lines[3].Line, 4);
  EXPECT_EQ(p.Lines[3].Cells[1], "two\r\nlines");
  EXPECT_EQ(p.Lines[3].Failure.Reason, TCsvReason::Integer);
  EXPECT_EQ(p.Lines[3].Failure.Field, "Qty");
  EXPECT_EQ(p.Lines[4].Line, 6);
  EXPECT_EQ(p.Lines[4].Failure.Reason, TCsvReason::Columns);
  EXPECT_EQ(p.Columns, 4u);

  // Without the bad lines, and keys skipped or replaced.
  const std::string keys = "Code;Name;Qty;Price\r\nB2;Tea;4;1,5\r\nA1;New;9;1\r\nB2;Again;1;1\r\n";
  c.TakenKey = TCsvTakenKey::Skip;
  p = CsvPreview(t, keys, c);
  ASSERT_EQ(p.Lines.size(), 4u);
  EXPECT_FALSE(p.Lines[1].Skipped);
  EXPECT_TRUE(p.Lines[2].Skipped && !p.Lines[2].Fails);
  // B2 is not in the table; the second B2 is skipped because the first one in the text has already
  // taken the key.
  EXPECT_TRUE(p.Lines[3].Skipped && !p.Lines[3].Fails);
  c.TakenKey = TCsvTakenKey::Replace;
  p = CsvPreview(t, keys, c);
  EXPECT_TRUE(p.Lines[2].Replaces && !p.Lines[2].Fails);
  // Under Replace the repeated B2 fails instead, as two lines of one text may not claim the same
  // key, while A1, held only by the table, is replaced.
  EXPECT_TRUE(p.Lines[3].Fails);
  EXPECT_EQ(p.Lines[3].Failure.Reason, TCsvReason::RepeatedKey);

  EXPECT_EQ(t.RecordCount(), 2);
  EXPECT_EQ(t.RecordValues(t.StoredBookmark(0))[1].S, "Old");
  t.Close();
  // Read after Close, so a write made while closing would show up too.
  EXPECT_EQ(OnDisk(), Start);
}

// A preview of a head cut inside the file shows whole records only.
TEST_F(CsvChoicesTest, ThePreviewOfAHeadShowsWholeRecords) {
  TTable t;
  Open(t);
  const TCsvPreview p = CsvPreview(t, "B2;Tea;4;1\r\nD4;\"open", Choose(';', CsvUtf8, ',', TCsvHeader::No, InOrder));
  // The quote opened in D4 never closes within the head, so where that record ends is unknown. It
  // appears neither as a line nor in Others.
  ASSERT_EQ(p.Lines.size(), 1u);
  EXPECT_FALSE(p.Lines[0].Fails);
  EXPECT_TRUE(p.Others.empty());
}

}  // namespace
