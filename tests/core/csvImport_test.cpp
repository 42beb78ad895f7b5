// CSV import and export, checked on the records that land in the data file.
#include "dataeditor/csvImport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "dataeditor/csvExport.h"
#include "platform/codePage.h"
#include "platform/formatSettings.h"
#include "platform/safeFile.h"
#include "platform/sideBySide.h"

namespace fs = std::filesystem;

namespace {

const std::string Bom = "\xEF\xBB\xBF";
// The duplicate key case spells this name out as the expected argument, so the two must change
// together.
const std::string UniqueSorting = "1 - by name";

class CsvTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetSideBySideParts(4);  // the paths of several parts, on a machine of two threads too
    SetAnsiCodePage(1252);
    SetDecimalSeparator('.');
    char pattern[] = "/tmp/lumeno-csv-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Root = pattern;
    // A data file of Name (String 10), Qty (Integer), Price (Float) holding one record "Old".
    TTable t;
    t.AddFieldDef("Name", TFieldType::String, 10);
    t.AddFieldDef("Qty", TFieldType::Integer);
    t.AddFieldDef("Price", TFieldType::Float);
    t.CreateDataSet();
    t.SetLogChanges(false);
    t.Append();
    t.SetString(0, "Old");
    t.SetInteger(1, 1);
    t.Post();
    t.SaveToFile(DataFile());
  }
  void TearDown() override {
    SetSideBySideParts(0);
    SetDecimalSeparator('.');
    fs::remove_all(Root);
  }
  std::string DataFile() const { return (Root / "t.xml").string(); }

  // Opens the data file as the data editor does (a unique sorting on Name built), imports the
  // text and writes the file when records were added.
  // partBytes: what each thread reads at a time (0: the program's own).
  TCsvImportResult Import(const std::string& text, size_t partBytes = 0) {
    TTable t;
    t.SetFileName(DataFile());
    t.Open();
    t.SetLogChanges(false);
    t.AddIndexDef(UniqueSorting, "Name", TIndexOptions{true, false});
    t.SetIndexName(UniqueSorting);
    t.SetIndexName("");
    TCsvHooks hooks;
    hooks.PartBytes = partBytes;
    const TCsvImportResult r = ImportCsv(t, text, {}, hooks);
    if (r.Records > 0) t.SaveToFile();
    t.Close();
    return r;
  }

  // The records of the data file in stored order: "Name|Qty|Price", "-" for an empty value.
  std::vector<std::string> OnDisk() const {
    // A new table loads the file, so the check sees what was written and not what the importing
    // table held in memory.
    TTable t;
    t.LoadFromFile(DataFile());
    std::vector<std::string> rows;
    for (t.First(); !t.Eof(); t.Next()) {
      std::string row;
      // AsString writes numbers with the separator in force, so a case run with a comma expects
      // 2.25 from the text to read "2,25" here.
      for (int f = 0; f < t.FieldCount(); ++f)
        row += (f ? "|" : "") + (t.IsNull(f) ? std::string("-") : t.AsString(f));
      rows.push_back(row);
    }
    return rows;
  }

  fs::path Root;
};

// Field is empty when the fault belongs to the line as a whole. Arg is compared with the first
// argument of the report: the offending text for a bad number, the number of columns found, or the
// field's size for a text that is too long.
struct TFailureCase {
  int64_t Line;
  const char* Field;
  TCsvReason Reason;
  const char* Arg;
};

// Added and Failures are not both filled: one failure keeps the other lines of the text out too,
// so a case with failures expects no new record.
struct TImportCase {
  const char* Name;
  std::string Text;
  std::vector<std::string> Added;  // records after "Old|1|-", when every line passes
  std::vector<TFailureCase> Failures;
  char Separator = '.';
  std::vector<std::string> Skipped = {};
};

std::vector<TImportCase> Cases() {
  using R = TCsvReason;
  return {
      {"quotes, doubled quotes", "Name,Qty,Price\r\n\"a \"\"b\"\"\",1,2.5\r\n", {"a \"b\"|1|2.5"}, {}},
      {"embedded delimiter and line breaks",
       "Name,Qty,Price\r\n\"x,y\",2,\r\n\"l1\r\nl2\",3,1\r\n\"m\nn\",4,0\n",
       {"x,y|2|-", "l1\r\nl2|3|1", "m\nn|4|0"}, {}},
      {"spaces are part of a value", "Name,Qty\r\n a b ,  5 \r\n", {" a b |5|-"}, {}},
      {"BOM, UTF-8 and semicolons with the user's comma",
       Bom + "Name;Qty;Price\r\nCaf\xC3\xA9;1;1,5\r\nb;2;2.25\r\n", {"Caf\xE9|1|1,5", "b|2|2,25"},
       {}, ','},
      {"tab delimiter, LF lines, no line break at the end", "Name\tQty\tPrice\nt\t4\t0.25",
       {"t|4|0.25"}, {}},
      {"header by name in another order and case", "price,NAME,qty\n1.5,z,7\n", {"z|7|1.5"}, {}},
      {"no header: the fields in structure order", "n1,5,2\nn2,,\n", {"n1|5|2", "n2|-|-"}, {}},
      {"unknown column skipped, missing field empty", "Name,Colour\nq,red\n", {"q|-|-"}, {}, '.',
       {"Colour"}},
      {"code page bytes when not UTF-8", "Name\nCaf\xE9\n", {"Caf\xE9|-|-"}, {}},
      {"a byte the code page leaves unassigned", "Name\nCaf\xE9\nx\x81\n", {},
       {{3, "Name", R::Letter, "0x81"}}},
      {"a byte without a letter as the export writes it",
       Bom + "Name\r\nx\xEE\xBE\x81\xEE\xBE\x8D\r\n", {"x\x81\x8D|-|-"}, {}},
      {"U+FFFD stands for no byte", Bom + "Name\r\nok\r\nx\xEF\xBF\xBD\r\n", {},
       {{3, "Name", R::Letter, "\xEF\xBF\xBD"}}},
      {"the private-use form of a byte that has a letter is none",
       Bom + "Name\r\nok\r\nx\xEE\xBE\x80\r\n", {}, {{3, "Name", R::Letter, "\xEE\xBE\x80"}}},
      {"blank lines are no records", "Name,Qty\n\nb,1\r\n\r\n", {"b|1|-"}, {}},
      {"empty file", "", {}, {}},
      {"byte order mark alone", Bom, {}, {}},
      {"header alone", "Name,Qty,Price\r\n", {}, {}},
      {"wrong number of columns", "Name,Qty,Price\na,1\nb,2,3\nc,1,2,3\n", {},
       {{2, "", R::Columns, "2"}, {4, "", R::Columns, "4"}}},
      {"bad integer and float", "Name,Qty,Price\na,x1,1\nb,1,1.2.3\nc,3000000000,\n", {},
       {{2, "Qty", R::Integer, "x1"}, {3, "Price", R::Float, "1.2.3"}, {4, "Qty", R::Integer, "3000000000"}}},
      {"a comma is no decimal point for a user of the point", "Name;Price\na;1,5\n", {},
       {{2, "Price", R::Float, "1,5"}}},
      {"too long for its field", "Name\nabcdefghij\nabcdefghijk\n", {},
       {{3, "Name", R::TooLong, "10"}}},
      {"a letter outside the code page", "Name\nok\n\xC5\x99\xC3\xADzek\n", {},
       {{3, "Name", R::Letter, "\xC5\x99"}}},
      {"duplicate key of the table and of the file", "Name\nOld\nn\nn\n", {},
       {{2, "", R::DuplicateKey, "1 - by name"}, {4, "", R::DuplicateKey, "1 - by name"}}},
      {"line numbers count line breaks inside quotes", "Name,Qty\n\"a\r\nb\",1\n\nc,x\n", {},
       {{5, "Qty", R::Integer, "x"}}},
      {"unterminated quote", "Name\nok\n\"abc\n", {}, {{3, "", R::Quotes, ""}}},
      {"quote inside an unquoted value", "Name\nok\na\"b\n", {}, {{3, "", R::Quotes, ""}}},
      {"fields named twice in the header: one fault of the line", "Name,Qty,NAME,qty\na,1,b,2\n", {},
       {{1, "Name", R::DuplicateColumn, "NAME"}}},
      {"UTF-16 text", std::string("\xFF\xFE" "N\0a\0m\0e\0\n\0", 12), {}, {{1, "", R::Utf16, ""}}},
  };
}

// Each case read as it comes, and cut apart for threads every few bytes.
TEST_F(CsvTest, CasesAgainstTheRecordsOnDisk) {
  for (const TImportCase& c : Cases())
  for (const size_t partBytes : {size_t(0), size_t(1), size_t(3), size_t(16)}) {
    SCOPED_TRACE(::testing::Message() << c.Name << ", parts of " << partBytes);
    TearDown();  // a fresh data file for every case
    SetUp();
    SetDecimalSeparator(c.Separator);
    const std::string before = ReadWholeFile(DataFile());
    const TCsvImportResult r = Import(c.Text, partBytes);

    ASSERT_EQ(r.Failures.size(), c.Failures.size());
    EXPECT_EQ(r.FailureCount, static_cast<int64_t>(c.Failures.size()));
    for (size_t i = 0; i < c.Failures.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(r.Failures[i].Line, c.Failures[i].Line);
      EXPECT_EQ(r.Failures[i].Field, c.Failures[i].Field);
      EXPECT_EQ(r.Failures[i].Reason, c.Failures[i].Reason);
      EXPECT_EQ(r.Failures[i].Args[0], c.Failures[i].Arg);
    }
    EXPECT_EQ(r.SkippedColumns, c.Skipped);
    std::vector<std::string> expected = {"Old|1|-"};
    expected.insert(expected.end(), c.Added.begin(), c.Added.end());
    EXPECT_EQ(OnDisk(), expected);
    EXPECT_EQ(r.Records, static_cast<int64_t>(c.Added.size()));
    if (c.Added.empty()) {
      EXPECT_EQ(ReadWholeFile(DataFile()), before) << "the file is untouched";
    }
  }
}

// Plain lines are split by the reader itself, the others by the parser library: both must give
// the same fields and line ends, for every case, delimiter and cut into pieces, and for random
// texts of the bytes that matter.
TEST(CsvParse, TheReadersOwnPathAgreesWithTheParserLibrary) {
  std::vector<std::string> texts;
  for (const TImportCase& c : Cases()) texts.push_back(c.Text);
  // Lone carriage returns, lines of delimiters alone, an empty quoted value, a doubled quote next
  // to line breaks inside quotes, and a letter after a closing quote.
  texts.push_back("a,b\rc,d\r\n\r\r\n,\n,,\r\n\"\"\n\"a\"\"\n\nb\",c\n\"x\"y\n");
  // The fixed seed, used with plain remainders and no library distribution, gives the same texts
  // on each run, so a failure can be repeated.
  std::mt19937 random(14);
  const std::string alphabet = "ab,;\t\"\r\n \xE9";
  for (int i = 0; i < 3000; ++i) {
    std::string text(random() % 40, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    for (const char delimiter : {',', ';', '\t'}) {
      // Small pieces part pairs that belong together, such as a carriage return and its line feed
      // or two doubled quotes. The size plus one takes the text in a single piece and stays above
      // zero for an empty text.
      for (const size_t piece : {size_t(1), size_t(2), size_t(3), size_t(7), text.size() + 1}) {
        SCOPED_TRACE(::testing::Message() << "text " << ::testing::PrintToString(text) << ", piece " << piece);
        const std::vector<std::string> library = CsvEvents(text, delimiter, false, piece);
        // The third argument chooses the path: true for the reader's own, false for the library.
        ASSERT_EQ(CsvEvents(text, delimiter, true, piece), library);
      }
    }
  }
}

// In the first text the comma wins by 2 to 1, since the semicolons of the second line do not
// count. In the second the commas stand inside quotes or on a later line, so the semicolon wins by
// 2 to 0. With no delimiter at all the answer is the comma.
TEST(CsvDelimiter, TheMostFrequentOfTheFirstLineOutsideQuotes) {
  EXPECT_EQ(CsvDelimiter("a,b;c,d\n;;;;"), ',');
  EXPECT_EQ(CsvDelimiter(Bom + "a;b;\"x,y,z\"\nq,q,q,q"), ';');
  EXPECT_EQ(CsvDelimiter("a\tb\tc,d"), '\t');
  EXPECT_EQ(CsvDelimiter("single"), ',');
  EXPECT_EQ(CsvDelimiter("\"a\nb;c\";d"), ';') << "a line break inside quotes does not end the line";
}

TEST_F(CsvTest, OneBadLineAmongManyAddsNothingAndTheReportListsTheFirstTwenty) {
  std::string text = "Name,Qty\r\n";
  for (int i = 1; i <= 1000; ++i)
    text += "r" + std::to_string(i) + "," + (i % 25 == 0 ? "bad" : std::to_string(i)) + "\r\n";
  text += "r1,0\r\n";  // and a duplicate key at the end
  const std::string before = ReadWholeFile(DataFile());
  const TCsvImportResult r = Import(text);
  EXPECT_EQ(r.Records, 0);
  EXPECT_EQ(r.FailureCount, 41);
  ASSERT_EQ(r.Failures.size(), 20u);
  EXPECT_EQ(r.Failures.front().Line, 26);
  EXPECT_EQ(r.Failures.back().Line, 20 * 25 + 1);
  EXPECT_EQ(ReadWholeFile(DataFile()), before);

  // The same lines, mended, all go in, after the record that was there.
  std::string mended = "Name,Qty\r\n";
  for (int i = 1; i <= 1000; ++i) mended += "r" + std::to_string(i) + "," + std::to_string(i) + "\r\n";
  EXPECT_EQ(Import(mended).Records, 1000);
  const std::vector<std::string> rows = OnDisk();
  ASSERT_EQ(rows.size(), 1001u);
  EXPECT_EQ(rows[0], "Old|1|-");
  EXPECT_EQ(rows[1000], "r1000|1000|-");
}

// A file cut apart for threads (parts of a few dozen bytes, so cuts fall everywhere, also
// beside line breaks inside quotes and records longer than a part) gives what one part gives:
// the same failures by line in the same order, their count, and the same records, byte for byte.
TEST_F(CsvTest, PartsOnThreadsReadAsOnePart) {
  const auto text = [](bool faults) {
    std::string t = "Name,Qty,Price\r\n";
    for (int i = 1; i <= 600; ++i) {
      const std::string n = std::to_string(i);
      switch (i % 7) {
        case 0: t += "\"q" + n + "\r\nx\",1,2.5\r\n"; break;  // CR LF inside quotes
        case 1: t += "\"d\"\"" + n + "\",\"" + n + "\",\n"; break;       // doubled quote, LF line
        case 2: t += "\"l" + std::string(i % 3, '\n') + n + "\",3,\"1.5\"\r\n"; break;
        case 3: t += "\r\n"; break;                                        // a blank line
        default: t += "p" + n + "," + n + ",0.25\r\n"; break;
      }
      if (faults && i % 23 == 0) t += "bad" + n + ",x" + n + ",1\r\n";  // a bad integer
      if (faults && i % 97 == 0) t += "short" + n + "\r\n";              // too few columns
      if (faults && i % 131 == 0) t += "p1,1,1\r\n";                     // a taken key
    }
    if (faults)  // longer than a part, and too long for its field
      t += "\"" + std::string(300, 'z') + "\n" + std::string(300, 'y') + "\",9,9";
    return t;
  };
  const auto crOnly = [](std::string t) {  // the old Macintosh line ends, LF lines kept
    for (size_t at = 0; (at = t.find("\r\n", at)) != std::string::npos;) t.erase(at + 1, 1);
    return t;
  };
  for (const int variant : {0, 1, 2}) {
    const bool faults = variant > 0;
    SCOPED_TRACE(variant == 0 ? "without faults" : variant == 1 ? "with faults" : "CR lines, with faults");
    const std::string csv = variant == 2 ? crOnly(text(true)) : text(faults);
    TearDown();
    SetUp();
    const TCsvImportResult whole = Import(csv, csv.size() + 1);
    const std::string wholeFile = ReadWholeFile(DataFile());
    EXPECT_EQ(whole.FailureCount, faults ? 26 + 6 + 3 + 1 : 0);
    EXPECT_EQ(whole.Records, faults ? 0 : 600 - 86);  // 86 blank lines
    for (const size_t partBytes : {size_t(7), size_t(40), size_t(200), size_t(0)}) {
      SCOPED_TRACE(partBytes);
      TearDown();
      SetUp();
      const TCsvImportResult r = Import(csv, partBytes);
      EXPECT_EQ(r.FailureCount, whole.FailureCount);
      EXPECT_EQ(r.Records, whole.Records);
      ASSERT_EQ(r.Failures.size(), whole.Failures.size());
      for (size_t i = 0; i < r.Failures.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r.Failures[i].Line, whole.Failures[i].Line);
        EXPECT_EQ(r.Failures[i].Reason, whole.Failures[i].Reason);
        EXPECT_EQ(r.Failures[i].Field, whole.Failures[i].Field);
        EXPECT_EQ(r.Failures[i].Args[0], whole.Failures[i].Args[0]);
      }
      EXPECT_EQ(ReadWholeFile(DataFile()), wholeFile);
    }
  }
}

// A quote out of place ends the reading on its line, whichever part holds it: the faults
// before it are listed, nothing after it is read, and nothing is added.
TEST_F(CsvTest, AQuoteOutOfPlaceInALaterPart) {
  std::string body;
  for (int i = 1; i <= 300; ++i) body += "n" + std::to_string(i) + "," + (i % 50 == 0 ? "x" : "1") + "\n";
  const struct {
    const char* Name;
    std::string Text;
    size_t Faults;  // listed faults, the quote's the last
    int64_t QuoteLine;
  } cases[] = {
      {"a quote inside a value", "Name,Qty\n" + body + "a\"b,1\n" + body, 7, 302},
      {"a quote never closed", "Name,Qty\n" + body + "\"open,1\n" + body, 7, 302},
      {"text after a closing quote", "Name,Qty\n" + body + "\"a\"b,1\n" + body, 7, 302},
  };
  for (const auto& c : cases)
  for (const size_t partBytes : {size_t(5), size_t(64), size_t(0)}) {
    SCOPED_TRACE(::testing::Message() << c.Name << ", parts of " << partBytes);
    const TCsvImportResult r = Import(c.Text, partBytes);
    EXPECT_EQ(r.Records, 0);
    EXPECT_EQ(r.FailureCount, static_cast<int64_t>(c.Faults));
    ASSERT_EQ(r.Failures.size(), c.Faults);
    EXPECT_EQ(r.Failures[0].Line, 51);
    EXPECT_EQ(r.Failures.back().Reason, TCsvReason::Quotes);
    EXPECT_EQ(r.Failures.back().Line, c.QuoteLine);
    EXPECT_EQ(OnDisk(), std::vector<std::string>({"Old|1|-"}));
  }
}

TEST_F(CsvTest, TheFirstImportedRecordIsCurrent) {
  TTable t;
  t.LoadFromFile(DataFile());
  t.SetLogChanges(false);
  ASSERT_EQ(ImportCsv(t, "Name\nfirst\nsecond\n").Records, 2);
  // The import moves the table from "Old" to the first record it added, not to the last.
  EXPECT_EQ(t.AsString(0), "first");
  EXPECT_EQ(t.RecordCount(), 3);
}

TEST_F(CsvTest, ACancelAddsNothing) {
  TTable t;
  t.LoadFromFile(DataFile());
  t.SetLogChanges(false);
  std::string text = "Name,Qty\n";
  for (int i = 0; i < 400000; ++i) text += "n" + std::to_string(i) + ",1\n";
  int calls = 0;
  EXPECT_THROW(ImportCsv(t, text, [&](uint64_t done, uint64_t total) {
                 EXPECT_LE(done, total);
                 return ++calls < 2;
               }),
               TAbort);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(t.RecordCount(), 1);
  EXPECT_EQ(t.PendingCount(), 0u);
  EXPECT_FALSE(t.ChangedSinceWrite());

  // Mid-way through parts read on threads: records of the parts before are in the batch, and
  // none of them is added.
  TCsvHooks hooks;
  hooks.PartBytes = 4096;
  calls = 0;
  EXPECT_THROW(ImportCsv(t, text, [&](uint64_t, uint64_t) { return ++calls < 20; }, hooks), TAbort);
  EXPECT_EQ(calls, 20);
  EXPECT_EQ(t.RecordCount(), 1);
  EXPECT_EQ(t.PendingCount(), 0u);
  EXPECT_FALSE(t.ChangedSinceWrite());
  t.Last();
  EXPECT_EQ(t.AsString(0), "Old");
}

// A letter cut by the end of a piece that the reader takes at a time is still one letter, from
// a file as from memory, and a file that cannot be read adds nothing.
TEST_F(CsvTest, PiecesOfALargeFileAndAMissingFile) {
  std::string text = "Name\r\n";
  for (int i = 0; i < 400000; ++i) text += "\xC3\xA9\n";
  ASSERT_EQ((1048576 - 6) % 3, 1) << "the first piece ends inside a letter";
  const std::string path = (Root / "big.csv").string();
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // imported.
  std::ofstream(path, std::ios::binary) << text;
  for (const bool fromFile : {false, true}) {
    TTable t;
    t.LoadFromFile(DataFile());
    t.SetLogChanges(false);
    const TCsvImportResult r = fromFile ? ImportCsvFile(t, path) : ImportCsv(t, text);
    EXPECT_EQ(r.FailureCount, 0);
    EXPECT_EQ(r.Records, 400000);
    t.Last();
    EXPECT_EQ(t.AsString(0), "\xE9");
  }
  TTable t;
  t.LoadFromFile(DataFile());
  EXPECT_THROW(ImportCsvFile(t, (Root / "missing.csv").string()), TIoError);
  EXPECT_EQ(t.RecordCount(), 1);
}

// Only a regular file is read: a named pipe with no writer and a link to a device are refused
// at once, without waiting on them, and add nothing. (The device is only ever read.)
TEST_F(CsvTest, APipeOrADeviceIsNotRead) {
  const std::string pipe = (Root / "pipe.csv").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string device = (Root / "zero.csv").string();
  fs::create_symlink("/dev/zero", device);
  for (const std::string& path : {pipe, device}) {
    TTable t;
    t.LoadFromFile(DataFile());
    t.SetLogChanges(false);
    EXPECT_THROW(ImportCsvFile(t, path), TNotAFileError) << path;
    EXPECT_EQ(t.RecordCount(), 1);
    EXPECT_EQ(t.PendingCount(), 0u);
  }
}

// A line of more cells than any table could map (one per field and a spreadsheet's 16,384
// columns more) stops the read with a reason of its own, as the first line or a later one; a
// header just as wide is still a header with its skipped columns.
TEST_F(CsvTest, ALineOfMoreCellsThanATableCanMap) {
  const size_t limit = CsvCellLimit(3);
  ASSERT_EQ(limit, 3u + 16384);
  const struct {
    const char* Name;
    std::string Text;
    int64_t Line;
  } cases[] = {
      {"the first line", std::string(200000, ',') + "\nA,1,2\n", 1},
      {"a line after the header", "Name,Qty\nA,1\n" + std::string(200000, ',') + "\nB,2\n", 3},
      {"one cell too many", "Name,Qty\n" + std::string(limit, ',') + "\n", 2},
  };
  for (const auto& c : cases)
  for (const size_t partBytes : {size_t(0), size_t(4096)}) {  // also read on before a line ends
    SCOPED_TRACE(::testing::Message() << c.Name << ", parts of " << partBytes);
    const TCsvImportResult r = Import(c.Text, partBytes);
    EXPECT_EQ(r.Records, 0);
    EXPECT_EQ(r.FailureCount, 1);
    ASSERT_EQ(r.Failures.size(), 1u);
    EXPECT_EQ(r.Failures[0].Line, c.Line);
    EXPECT_EQ(r.Failures[0].Reason, TCsvReason::Wide);
    EXPECT_EQ(r.Failures[0].Args[0], std::to_string(limit));
    EXPECT_EQ(OnDisk(), std::vector<std::string>({"Old|1|-"}));
  }
  std::string wide = "Name";
  for (size_t i = 1; i < limit; ++i) wide += ",c" + std::to_string(i);
  wide += "\nZ" + std::string(limit - 1, ',') + "\n";
  const TCsvImportResult r = Import(wide);
  EXPECT_EQ(r.FailureCount, 0);
  EXPECT_EQ(r.Records, 1);
  EXPECT_EQ(r.SkippedColumns.size(), limit - 1);
}

// A cell of the first line longer than any field takes is kept cut, and is still too long.
TEST_F(CsvTest, AHugeCellOfTheFirstLine) {
  const TCsvImportResult r = Import(std::string(100000, 'n') + ",1,2\n");
  ASSERT_EQ(r.Failures.size(), 1u);
  EXPECT_EQ(r.Failures[0].Field, "Name");
  EXPECT_EQ(r.Failures[0].Reason, TCsvReason::TooLong);
  const TCsvImportResult n = Import("a," + std::string(100000, '1') + ",2\n");
  ASSERT_EQ(n.Failures.size(), 1u);
  EXPECT_EQ(n.Failures[0].Reason, TCsvReason::Integer);
  EXPECT_EQ(n.Failures[0].Args[0], std::string(40, '1') + "...");
  EXPECT_EQ(OnDisk(), std::vector<std::string>({"Old|1|-"}));
}

// A field name that the data file cannot hold (read from a file that has it) is found before
// anything is read: records imported into that table could never be written.
TEST_F(CsvTest, AFieldNameTheDataFileCannotHold) {
  {
    TTable t;
    t.LoadFromFile(DataFile());
    EXPECT_EQ(UnwritableFieldName(t), "");
  }
  for (const char* name : {"a&lt;b", "a&amp;b", "a&apos;b", "a&quot;b"}) {
    const std::string path = (Root / "odd.xml").string();
    std::ofstream(path, std::ios::binary)
        << "<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
           "<FIELD attrname=\"Qty\" fieldtype=\"i4\"/><FIELD attrname=\"" << name
        << "\" fieldtype=\"i4\"/></FIELDS><PARAMS/></METADATA><ROWDATA></ROWDATA></DATAPACKET>";
    TTable t;
    t.LoadFromFile(path);
    const std::string field = UnwritableFieldName(t);
    EXPECT_EQ(field.size(), 3u) << name;
    EXPECT_EQ(field.substr(0, 1) + field.substr(2), "ab") << name;
  }
}

// --- export ---

TEST_F(CsvTest, ExportQuotesOnlyWhereNeeded) {
  TTable t;
  t.AddFieldDef("Name", TFieldType::String, 20);
  t.AddFieldDef("Qty", TFieldType::Integer);
  t.AddFieldDef("Price", TFieldType::Float);
  t.CreateDataSet();
  t.SetLogChanges(false);
  // The numbers go in as text and are read with the user's separator, so "1,5" is one and a half
  // here and must come out as 1.5.
  auto add = [&](const char* name, const char* qty, const char* price) {
    t.Append();
    t.SetString(0, name);
    t.SetString(1, qty);
    t.SetString(2, price);
    t.Post();
  };
  SetDecimalSeparator(',');  // the user's separator does not reach the file
  add("plain \xE9", "-5", "1,5");
  add("a,b", "", "");
  add("say \"hi\"", "7", "0,1");
  add("two\r\nlines", "0", "1e20");
  // Quotes appear around a delimiter, a quote or a line break, and a quote inside is doubled.
  // Empty numbers become empty fields, the code page letter turns into two UTF-8 bytes, and 1e20
  // is written as 1e+20.
  EXPECT_EQ(CsvText(t), Bom +
                            "Name,Qty,Price\r\n"
                            "plain \xC3\xA9,-5,1.5\r\n"
                            "\"a,b\",,\r\n"
                            "\"say \"\"hi\"\"\",7,0.1\r\n"
                            "\"two\r\nlines\",0,1e+20\r\n");
}

// Bytes without a letter (0x81, 0x8D, 0x8F, 0x90, 0x9D in 1252) in names and values: each is
// written as its own private-use code point, and the file reads back as the same bytes in every
// code page; a file without such bytes is written as before.
TEST(CsvRoundTrip, BytesWithoutALetterInEveryCodePage) {
  SetDecimalSeparator('.');
  for (int number = 1250; number <= 1258; ++number) {
    SCOPED_TRACE(number);
    SetAnsiCodePage(number);
    std::string every;
    for (int b = 1; b < 256; ++b) every += static_cast<char>(b);
    std::string unassigned;
    for (int b = 0x80; b < 256; ++b)
      if (AnsiCodePage().ToUnicode(static_cast<unsigned char>(b)) == 0xFFFD)
        unassigned += static_cast<char>(b);
    auto define = [&](TTable& t) {
      t.AddFieldDef("N" + unassigned, TFieldType::String, 255);
      t.AddFieldDef("Q", TFieldType::Integer);
      t.CreateDataSet();
      t.SetLogChanges(false);
    };
    TTable source, target;
    define(source);
    define(target);
    for (const std::string& value : {every, unassigned, "x" + unassigned + "y"}) {
      source.Append();
      source.SetString(0, value);
      source.SetInteger(1, 7);
      source.Post();
    }
    const std::string csv = CsvText(source);
    EXPECT_TRUE(IsWellFormedUtf8(csv));
    EXPECT_EQ(csv.find("\xEF\xBF\xBD"), std::string::npos);
    const TCsvImportResult r = ImportCsv(target, csv);
    ASSERT_EQ(r.FailureCount, 0) << (r.Failures.empty() ? "" : r.Failures[0].Args[0]);
    EXPECT_TRUE(r.Header);
    EXPECT_EQ(target.XmlText(), source.XmlText());
  }
  SetAnsiCodePage(1252);
  TTable t;
  t.AddFieldDef("N", TFieldType::String, 10);
  t.CreateDataSet();
  t.SetLogChanges(false);
  for (const char* value : {"x\x81", "\xE9\x80"}) {
    t.Append();
    t.SetString(0, value);
    t.Post();
  }
  EXPECT_EQ(CsvText(t), Bom + "N\r\nx\xEE\xBE\x81\r\n\xC3\xA9\xE2\x82\xAC\r\n");
}

TEST_F(CsvTest, ACancelledExportLeavesTheFolderAsItWas) {
  TTable t;
  t.LoadFromFile(DataFile());
  t.SetLogChanges(false);
  t.BeginAppend();
  for (int i = 0; i < 10000; ++i) {
    TRecordValues v(3);
    // Values start as null, so Qty and Price, which are not touched, stay empty.
    v[0].Null = false;
    v[0].S = "r" + std::to_string(i);
    t.AppendValues(v);
  }
  t.CommitAppend();
  // A folder of its own, so the listing below holds nothing but what the exports leave, a leftover
  // temporary file included.
  const fs::path out = Root / "export";
  fs::create_directory(out);
  std::ofstream(out / "old.csv") << "old";
  // Cancelled at the first report: once over an existing file, whose content must survive, and
  // once under a new name, which must not appear.
  EXPECT_THROW(ExportCsv(t, (out / "old.csv").string(), [](uint64_t, uint64_t) { return false; }),
               TAbort);
  EXPECT_THROW(ExportCsv(t, (out / "new.csv").string(), [](uint64_t, uint64_t) { return false; }),
               TAbort);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"old.csv"});
  EXPECT_EQ(ReadWholeFile((out / "old.csv").string()), "old");
}

TEST(CsvName, ByTheExtensionInAnyCase) {
  EXPECT_TRUE(IsCsvName("/x/a.csv"));
  EXPECT_TRUE(IsCsvName("/x/a.b.CsV"));
  // The extension counts in the last part of the path, not in a folder's name.
  EXPECT_FALSE(IsCsvName("/x.csv/a"));
  EXPECT_FALSE(IsCsvName("/x/a.txt"));
}

// Export then import into a table of the same structure gives the same records, in the order
// of the export, for random structures and values (quotes, delimiters, line breaks, blanks,
// letters above 127, nulls, extreme numbers).
TEST(CsvRoundTrip, RandomTables) {
  SetAnsiCodePage(1252);
  SetDecimalSeparator(',');
  std::mt19937 random(14);
  // The high bytes are ones that code page 1252 assigns; an unassigned one such as 0x81 would be
  // refused by the import.
  const std::string alphabet = std::string("ab ,;\"\t\r\nxyz0123'=") + "\xE9\xC4\x80\x9A\xFF";
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const int fields = 1 + static_cast<int>(random() % 5);
    auto define = [&](TTable& t) {
      // A generator of its own, seeded with the round, gives source and target the same structure
      // and leaves the sequence used for the values alone.
      std::mt19937 types(static_cast<unsigned>(round));
      for (int f = 0; f < fields; ++f) {
        const int kind = static_cast<int>(types() % 3);
        // Odd fields carry a letter above 127, so the header line has to survive the conversion to
        // UTF-8 and back as well.
        const std::string name = "F" + std::to_string(f) + (f % 2 ? "\xE9" : "");
        if (kind == 0) t.AddFieldDef(name, TFieldType::Integer);
        if (kind == 1) t.AddFieldDef(name, TFieldType::Float);
        if (kind == 2) t.AddFieldDef(name, TFieldType::String, 1 + static_cast<int>(types() % 30));
      }
      t.CreateDataSet();
      t.SetLogChanges(false);
    };
    TTable source, target;
    define(source);
    define(target);
    const int records = static_cast<int>(random() % 60);
    source.BeginAppend();
    for (int r = 0; r < records; ++r) {
      TRecordValues v(static_cast<size_t>(fields));
      for (int f = 0; f < fields; ++f) {
        const TFieldDef& def = source.FieldDefs()[static_cast<size_t>(f)];
        if (random() % 5 == 0) continue;  // null
        v[f].Null = false;
        if (def.Type == TFieldType::Integer)
          v[f].I = random() % 3 == 0 ? (random() % 2 ? INT32_MIN : INT32_MAX)
                                      : static_cast<int32_t>(random());
        if (def.Type == TFieldType::Float) {
          // Random bits reach tiny, huge and negative numbers alike. Infinities and NaN are
          // replaced by -0.1, which has no exact binary form.
          uint64_t bits = (uint64_t{random()} << 32) | random();
          std::memcpy(&v[f].F, &bits, sizeof bits);
          if (!std::isfinite(v[f].F)) v[f].F = -0.1;
        }
        if (def.Type == TFieldType::String) {
          // From 1 to the field's size, so no text is refused as too long. Empty texts are not
          // tried: an empty field is read back as null.
          const size_t length = 1 + random() % static_cast<size_t>(def.Size);
          for (size_t i = 0; i < length; ++i) v[f].S += alphabet[random() % alphabet.size()];
        }
      }
      source.AppendValues(v);
    }
    source.CommitAppend();
    const TCsvImportResult r = ImportCsv(target, CsvText(source));
    ASSERT_EQ(r.FailureCount, 0) << (r.Failures.empty() ? "" : r.Failures[0].Field);
    // With a single field a record can be one lone null, so the count also shows that such records
    // are not lost as blank lines. Equal counts let the loop below step through both tables
    // together.
    ASSERT_EQ(target.RecordCount(), records);
    source.First();
    target.First();
    for (int i = 0; i < records; ++i, source.Next(), target.Next()) {
      for (int f = 0; f < fields; ++f) {
        ASSERT_EQ(target.IsNull(f), source.IsNull(f)) << i << "/" << f;
        if (source.FieldDefs()[static_cast<size_t>(f)].Type == TFieldType::Float) {
          const double a = source.AsFloat(f), b = target.AsFloat(f);
          // Compared bit by bit: == would take -0.0 for 0.0, and a number written with too few
          // digits would differ here in its last bits.
          EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << a << " " << b;
        } else {
          EXPECT_EQ(target.AsString(f), source.AsString(f)) << i << "/" << f;
        }
      }
    }
  }
  SetDecimalSeparator('.');
}

}  // namespace
