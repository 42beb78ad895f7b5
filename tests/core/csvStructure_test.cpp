// A new table from a CSV file: the fields its header and values propose, and the records that
// land in the data file saved with them.
#include "structure/csvStructure.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/codePage.h"
#include "platform/formatSettings.h"
#include "table/fieldText.h"

namespace fs = std::filesystem;

namespace {

const std::string Bom = "\xEF\xBB\xBF";

std::string TypeName(TFieldType t) {
  switch (t) {
    case TFieldType::Integer:
      return "Integer";
    case TFieldType::Float:
      return "Float";
    case TFieldType::String:
      return "String";
    case TFieldType::Date:
      return "Date";
    case TFieldType::Boolean:
      return "Yes/No";
    case TFieldType::Other:
      return "Other";
  }
  return "?";
}

// "Name:Type" or "Name:String(size)" for each proposed field.
std::vector<std::string> Proposed(const TCsvStructure& s) {
  std::vector<std::string> out;
  for (const TCsvColumn& c : s.Columns)
    out.push_back(
        c.Field.Name + ":" + TypeName(c.Field.Type) +
        (c.Field.Type == TFieldType::String ? "(" + std::to_string(c.Field.Size) + ")" : ""));
  return out;
}

class CsvStructureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetAnsiCodePage(1252);
    SetDecimalSeparator('.');
    SetShortDateForm("mm/dd/yyyy");
    char pattern[] = "/tmp/lumeno-csvstructure-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Root = pattern;
  }
  void TearDown() override {
    SetAnsiCodePage(1252);
    SetDecimalSeparator('.');
    SetShortDateForm("mm/dd/yyyy");
    fs::remove_all(Root);
  }
  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string path = (Root / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // Saves a data file of the given fields, imports the CSV file into it with field f taking
  // column columnOf[f] as the structure editor does, and gives the records on disk
  // ("a|b|-", "-" for an empty value).
  std::vector<std::string> Imported(const std::string& csv, const TCsvStructure& guess,
                                    const std::vector<TFieldDef>& fields,
                                    const std::vector<int>& columnOf,
                                    TCsvImportResult* report = nullptr) {
    TTable t;
    for (const TFieldDef& def : fields) t.AddFieldDef(def.Name, def.Type, def.Size);
    t.CreateDataSet();
    t.SetLogChanges(false);
    const TCsvImportResult r = ImportCsvColumns(t, csv, guess, columnOf);
    if (report) *report = r;
    const std::string data = (Root / "new.xml").string();
    t.SaveToFile(data);
    TTable back;
    back.LoadFromFile(data);
    std::vector<std::string> rows;
    for (back.First(); !back.Eof(); back.Next()) {
      std::string row;
      for (int f = 0; f < back.FieldCount(); ++f)
        row += (f ? "|" : "") + (back.IsNull(f) ? std::string("-") : back.AsString(f));
      rows.push_back(row);
    }
    return rows;
  }

  std::vector<std::string> ImportedAsProposed(const std::string& csv, const TCsvStructure& guess,
                                              TCsvImportResult* report = nullptr) {
    std::vector<TFieldDef> fields;
    std::vector<int> columnOf;
    for (size_t c = 0; c < guess.Columns.size(); ++c) {
      TFieldDef def = guess.Columns[c].Field;
      if (def.Name.empty()) def.Name = "f" + std::to_string(c);  // as Save structure names it
      fields.push_back(def);
      columnOf.push_back(static_cast<int>(c));
    }
    return Imported(csv, guess, fields, columnOf, report);
  }

  fs::path Root;
};

struct TDialect {
  const char* Name;
  std::string Text;
  int CodePage = 1252;
  char UserSeparator = '.';
  const char* DateForm = "mm/dd/yyyy";
  char Delimiter;
  bool Utf8;
  char Decimal;
  std::vector<std::string> Fields;
  std::vector<std::string> Records;  // on disk after the import
};

std::vector<TDialect> Dialects() {
  return {
      {"comma, UTF-8 with a byte order mark, every type",
       Bom + "Code,Name,Qty,Price,Bought,Lent\r\n"
             "0012,Caf\xC3\xA9,3,2.5,2023-12-24,yes\r\n"
             "13,Tee,,10,,no\r\n"
             "7,\"T, \"\"x\"\"\",-4,-0.25,2024-02-29,\r\n",
       1252,
       '.',
       "mm/dd/yyyy",
       ',',
       true,
       '.',
       {"Code:String(4)", "Name:String(6)", "Qty:Integer", "Price:Float", "Bought:Date",
        "Lent:Yes/No"},
       {"0012|Caf\xE9|3|2.5|12/24/2023|true", "13|Tee|-|10|-|false",
        "7|T, \"x\"|-4|-0.25|02/29/2024|-"}},
      {"semicolon, code page 1250, Czech header, decimal comma, the user's dates",
       "K\xF3"
       "d;N\xE1zev;Mno\x9Estv\xED;Cena;Datum\r\n"
       "1;\xC8"
       "aj zelen\xFD;5;3,25;24.12.2023\r\n"
       "2;K\xE1va;;12;1.2.2024\r\n",
       1250,
       ',',
       "d.m.yyyy",
       ';',
       false,
       ',',
       {"K\xF3"
        "d:Integer",
        "N\xE1zev:String(10)", "Mno\x9Estv\xED:Integer", "Cena:Float", "Datum:Date"},
       {"1|\xC8"
        "aj zelen\xFD|5|3,25|24.12.2023",
        "2|K\xE1va|-|12|1.2.2024"}},
      {"tab, LF lines, empty cells and a column with no value",
       "A\tB\tC\n1\t\tx\n2\t\t\n\n3\t\tyz\n",
       1252,
       '.',
       "mm/dd/yyyy",
       '\t',
       true,
       '.',
       {"A:Integer", "B:String(30)", "C:String(2)"},
       {"1|-|x", "2|-|-", "3|-|yz"}},
      {"yes/no words of every language; 0 and 1 alone are numbers",
       "En,Cz,De,Bits\ntrue,ano,ja,0\nFALSE,ne,nein,1\n,Ano,,1\n",
       1252,
       '.',
       "mm/dd/yyyy",
       ',',
       true,
       '.',
       {"En:Yes/No", "Cz:Yes/No", "De:Yes/No", "Bits:Integer"},
       {"true|true|true|0", "false|false|false|1", "-|true|-|1"}},
      {"decimal comma in a comma file, quoted",
       "N,P\nx,\"1,5\"\ny,2\n",
       1252,
       ',',
       "mm/dd/yyyy",
       ',',
       true,
       ',',
       {"N:String(1)", "P:Float"},
       {"x|1,5", "y|2"}},
      {"decimal comma in a semicolon file, for a user whose separator is the point",
       "N;P\nx;3,25\ny;1,5\n",
       1252,
       '.',
       "mm/dd/yyyy",
       ';',
       true,
       ',',
       {"N:String(1)", "P:Float"},
       {"x|3.25", "y|1.5"}},
      {"codes stay text: leading zeros, beyond an Integer, point and comma mixed",
       "Ean,Zip,Mixed,Big\n8594001234567,01234,1.5,2147483647\n4006381333931,10115,\"2,5\",-"
       "2147483648\n",
       1252,
       '.',
       "mm/dd/yyyy",
       ',',
       true,
       '.',
       {"Ean:String(13)", "Zip:String(5)", "Mixed:String(3)", "Big:Integer"},
       {"8594001234567|01234|1.5|2147483647", "4006381333931|10115|2,5|-2147483648"}},
      {"UTF-8 letters count once each in a String's size",
       "Name\n\xC5\x99\xC3\xAD"
       "zek\nab\n",
       1250,
       '.',
       "mm/dd/yyyy",
       ',',
       true,
       '.',
       {"Name:String(5)"},
       {"\xF8\xED"
        "zek",
        "ab"}},
  };
}

TEST_F(CsvStructureTest, EachDialectProposesItsFieldsAndItsRecordsLandOnDisk) {
  for (const TDialect& d : Dialects()) {
    SCOPED_TRACE(d.Name);
    SetAnsiCodePage(d.CodePage);
    SetDecimalSeparator(d.UserSeparator);
    ASSERT_TRUE(SetShortDateForm(d.DateForm));
    const std::string csv = Write("in.csv", d.Text);
    const TCsvStructure guess = GuessCsvStructureFile(csv, 30);
    EXPECT_EQ(guess.Delimiter, d.Delimiter);
    EXPECT_EQ(guess.Utf8, d.Utf8);
    EXPECT_EQ(guess.Decimal, d.Decimal);
    EXPECT_TRUE(guess.Complete);
    EXPECT_EQ(Proposed(guess), d.Fields);
    EXPECT_EQ(GuessCsvStructure(d.Text, 30).Columns.size(), guess.Columns.size());
    if (d.Records.empty()) continue;
    TCsvImportResult r;
    EXPECT_EQ(ImportedAsProposed(csv, guess, &r), d.Records);
    EXPECT_EQ(r.FailureCount, 0) << (r.Failures.empty() ? "" : r.Failures[0].Args[0]);
    EXPECT_TRUE(r.SkippedColumns.empty());
  }
}

// The proposal as the user changed it in the frames before saving: the codes made numbers,
// the yes/no words kept as text.
TEST_F(CsvStructureTest, TypesTheUserChangedTakeTheirColumns) {
  const std::string csv = Write("in.csv", Dialects()[0].Text);
  const TCsvStructure guess = GuessCsvStructureFile(csv, 30);
  ASSERT_EQ(guess.Columns.size(), 6u);
  std::vector<TFieldDef> fields;
  for (const TCsvColumn& c : guess.Columns) fields.push_back(c.Field);
  fields[0] = {"Code", TFieldType::Integer, 0};
  fields[5] = {"Lent", TFieldType::String, 3};
  EXPECT_EQ(Imported(csv, guess, fields, {0, 1, 2, 3, 4, 5}),
            (std::vector<std::string>{"12|Caf\xE9|3|2.5|12/24/2023|yes", "13|Tee|-|10|-|no",
                                      "7|T, \"x\"|-4|-0.25|02/29/2024|-"}));
}

// Fields in another order, one removed (its column skipped and said so), one added empty.
TEST_F(CsvStructureTest, FieldsGoByColumnWhateverTheirNamesAndOrder) {
  const std::string csv = Write("in.csv", "Name,Qty,Price\na,1,0.5\nb,2,1.5\n");
  const TCsvStructure guess = GuessCsvStructureFile(csv, 30);
  TCsvImportResult r;
  const std::vector<TFieldDef> fields = {{"Cost", TFieldType::Float, 0},
                                         {"Extra", TFieldType::String, 5},
                                         {"Title", TFieldType::String, 3}};
  EXPECT_EQ(Imported(csv, guess, fields, {2, -1, 0}, &r),
            (std::vector<std::string>{"0.5|-|a", "1.5|-|b"}));
  EXPECT_EQ(r.SkippedColumns, std::vector<std::string>{"Qty"});
}

// A header whose cells cannot tell their columns apart: names are made unique for the frames,
// the columns that cannot be told apart are skipped and listed, the others are imported.
TEST_F(CsvStructureTest, RepeatedEmptyAndLongHeaderCells) {
  const std::string longName(35, 'L');
  const std::string csv = Write("in.csv", "\"a,b\",x,X,," + longName + "\n1,2,3,4,5\n");
  const TCsvStructure guess = GuessCsvStructureFile(csv, 30);
  EXPECT_EQ(Proposed(guess),
            (std::vector<std::string>{"a,b:Integer", "x:Integer", "X 2:Integer", ":Integer",
                                      std::string(30, 'L') + ":Integer"}));
  TCsvImportResult r;
  // Columns go to their fields by place, so a header cell that names nothing well loses nothing.
  EXPECT_EQ(ImportedAsProposed(csv, guess, &r), std::vector<std::string>{"1|2|3|4|5"});
  EXPECT_TRUE(r.SkippedColumns.empty());
}

// A line that does not fit stops the import as the data editor's does: nothing is added and
// the report says why; the fields are proposed all the same. A quote out of place ends the
// reading of values there.
TEST_F(CsvStructureTest, FaultyLines) {
  const std::string csv = Write("in.csv", "N,Q\na,1\nb,2,3\n");
  const TCsvStructure guess = GuessCsvStructureFile(csv, 30);
  EXPECT_EQ(Proposed(guess), (std::vector<std::string>{"N:String(1)", "Q:Integer"}));
  TCsvImportResult r;
  EXPECT_TRUE(ImportedAsProposed(csv, guess, &r).empty());
  ASSERT_EQ(r.FailureCount, 1);
  EXPECT_EQ(r.Failures[0].Line, 3);
  EXPECT_EQ(r.Failures[0].Reason, TCsvReason::Columns);

  const TCsvStructure cut = GuessCsvStructure("N,Q\nabc,1\nx\"y,2\nlonger text,zz\n", 30);
  EXPECT_FALSE(cut.Complete);
  EXPECT_EQ(cut.Records, 1);
  EXPECT_EQ(Proposed(cut), (std::vector<std::string>{"N:String(3)", "Q:Integer"}));

  EXPECT_TRUE(GuessCsvStructure("", 30).Columns.empty());
  EXPECT_TRUE(GuessCsvStructure(Bom + "\r\n\r\n", 30).Columns.empty());
  EXPECT_THROW(GuessCsvStructureFile((Root / "missing.csv").string(), 30), TIoError);
}

// A file far larger than one piece, with line breaks inside quotes across the pieces: every
// record is seen once and the longest value sizes its field.
TEST_F(CsvStructureTest, ALargeFileReadInPieces) {
  std::string text = "Id,Note,Price\r\n";
  const int records = 200000;
  for (int i = 0; i < records; ++i)
    text += std::to_string(i) + ",\"line one\r\nline \"\"two\"\" of " + std::to_string(i) + "\"," +
            std::to_string(i) + ".5\r\n";
  ASSERT_GT(text.size(), size_t(8) << 20);
  const std::string csv = Write("big.csv", text);
  const TCsvStructure guess = GuessCsvStructureFile(csv, 30);
  EXPECT_TRUE(guess.Complete);
  EXPECT_EQ(guess.Records, records);
  const size_t longest = std::string("line one\r\nline \"two\" of 199999").size();
  EXPECT_EQ(Proposed(guess),
            (std::vector<std::string>{"Id:Integer", "Note:String(" + std::to_string(longest) + ")",
                                      "Price:Float"}));
  TCsvImportResult r;
  const std::vector<std::string> rows = ImportedAsProposed(csv, guess, &r);
  ASSERT_EQ(rows.size(), static_cast<size_t>(records));
  EXPECT_EQ(rows.back(), "199999|line one\r\nline \"two\" of 199999|199999.5");
}

}  // namespace
