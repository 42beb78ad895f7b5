// The CSV export's options against the bytes they write, and those bytes read back by the import.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "dataeditor/csvExport.h"
#include "dataeditor/csvImport.h"
#include "platform/codePage.h"
#include "platform/formatSettings.h"
#include "platform/textForm.h"

namespace {

// Checks the CSV export by writing one small table under several sets of options and comparing the
// whole output byte for byte. The same output then goes through the import into an empty table of
// the same structure, so an option passes only if its file can also be read back. The decimal
// separator and the code page are global settings that both directions depend on, so they are set
// before any table is filled. Two tests of their own cover marked field names in the header and a
// Unicode table written in the code page.
const std::string Bom = "\xEF\xBB\xBF";

// Name (String 20), Qty (Integer), Price (Float), Day (Date), Ok (Yes/No).
void Define(TTable& t) {
  t.AddFieldDef("Name", TFieldType::String, 20);
  t.AddFieldDef("Qty", TFieldType::Integer);
  t.AddFieldDef("Price", TFieldType::Float);
  t.AddFieldDef("Day", TFieldType::Date);
  t.AddFieldDef("Ok", TFieldType::Boolean);
  t.CreateDataSet();
  t.SetLogChanges(false);
}

// Records with letters above 127, a quote, both delimiters, a negative number, a decimal
// fraction, empty values and a text beginning with each formula letter.
void Fill(TTable& t) {
  // Columns follow the order of Define, since Fill sets them by index. "a;b,c" needs quotes under
  // either delimiter, "@cmd,y" only under the comma. "a=b" has its formula letter inside the text,
  // so it must stay unmarked.
  const std::vector<std::vector<const char*>> rows = {
      {"Caf\xE9 \"x\"", "-5", "3.25", "2023-12-24", "true"},
      {"a;b,c", "", "-0.5", "", "false"},
      {"=SUM(A1)", "7", "", "", ""},
      {"+1", "", "1e20", "", ""},
      {"-x", "", "", "", ""},
      {"@cmd,y", "", "", "", ""},
      {"a=b", "0", "12", "", ""},
  };
  // SetString reads a Float with the user's separator, which the fixture makes a comma, while the
  // rows above use a point. The point holds only while filling, and the caller's separator is put
  // back for the import.
  const char user = DecimalSeparator();
  SetDecimalSeparator('.');
  for (const auto& row : rows) {
    t.Append();
    for (int f = 0; f < 5; ++f) t.SetString(f, row[static_cast<size_t>(f)]);
    t.Post();
  }
  SetDecimalSeparator(user);
}

// Name is shown with the case and also becomes the test's name; Bytes is the complete expected
// output, header line included.
struct TOptionsCase {
  const char* Name;
  TCsvExportOptions Options;
  std::string Bytes;
};

TCsvExportOptions Options(char delimiter, char decimal, bool codePage, bool apostrophe) {
  TCsvExportOptions o;
  o.Delimiter = delimiter;
  o.Decimal = decimal;
  o.CodePage = codePage;
  o.Apostrophe = apostrophe;
  return o;
}

// The first case passes empty options rather than calling Options, so it pins the defaults of
// TCsvExportOptions itself. 1e+20 has no decimal separator and looks the same in every case. With
// the apostrophe option, -5 and -0.5 stay unmarked because they are numbers, while the text -x
// becomes '-x.
std::vector<TOptionsCase> Cases() {
  return {
      {"the default: as the export always wrote",
       {},
       Bom + "Name,Qty,Price,Day,Ok\r\n"
             "\"Caf\xC3\xA9 \"\"x\"\"\",-5,3.25,2023-12-24,true\r\n"
             "\"a;b,c\",,-0.5,,false\r\n"
             "=SUM(A1),7,,,\r\n"
             "+1,,1e+20,,\r\n"
             "-x,,,,\r\n"
             "\"@cmd,y\",,,,\r\n"
             "a=b,0,12,,\r\n"},
      {"semicolon", Options(';', '.', false, false),
       Bom + "Name;Qty;Price;Day;Ok\r\n"
             "\"Caf\xC3\xA9 \"\"x\"\"\";-5;3.25;2023-12-24;true\r\n"
             "\"a;b,c\";;-0.5;;false\r\n"
             "=SUM(A1);7;;;\r\n"
             "+1;;1e+20;;\r\n"
             "-x;;;;\r\n"
             "@cmd,y;;;;\r\n"
             "a=b;0;12;;\r\n"},
      {"semicolon and decimal comma", Options(';', ',', false, false),
       Bom + "Name;Qty;Price;Day;Ok\r\n"
             "\"Caf\xC3\xA9 \"\"x\"\"\";-5;3,25;2023-12-24;true\r\n"
             "\"a;b,c\";;-0,5;;false\r\n"
             "=SUM(A1);7;;;\r\n"
             "+1;;1e+20;;\r\n"
             "-x;;;;\r\n"
             "@cmd,y;;;;\r\n"
             "a=b;0;12;;\r\n"},
      {"comma and decimal comma: a fraction is quoted", Options(',', ',', false, false),
       Bom + "Name,Qty,Price,Day,Ok\r\n"
             "\"Caf\xC3\xA9 \"\"x\"\"\",-5,\"3,25\",2023-12-24,true\r\n"
             "\"a;b,c\",,\"-0,5\",,false\r\n"
             "=SUM(A1),7,,,\r\n"
             "+1,,1e+20,,\r\n"
             "-x,,,,\r\n"
             "\"@cmd,y\",,,,\r\n"
             "a=b,0,12,,\r\n"},
      {"the code page: its bytes, no byte order mark", Options(';', '.', true, false),
       "Name;Qty;Price;Day;Ok\r\n"
       "\"Caf\xE9 \"\"x\"\"\";-5;3.25;2023-12-24;true\r\n"
       "\"a;b,c\";;-0.5;;false\r\n"
       "=SUM(A1);7;;;\r\n"
       "+1;;1e+20;;\r\n"
       "-x;;;;\r\n"
       "@cmd,y;;;;\r\n"
       "a=b;0;12;;\r\n"},
      {"spreadsheet-safe: an apostrophe before =, +, - and @ of a text, inside its quotes",
       Options(',', '.', false, true),
       Bom + "Name,Qty,Price,Day,Ok\r\n"
             "\"Caf\xC3\xA9 \"\"x\"\"\",-5,3.25,2023-12-24,true\r\n"
             "\"a;b,c\",,-0.5,,false\r\n"
             "'=SUM(A1),7,,,\r\n"
             "'+1,,1e+20,,\r\n"
             "'-x,,,,\r\n"
             "\"'@cmd,y\",,,,\r\n"
             "a=b,0,12,,\r\n"},
  };
}

class CsvExportOptions : public ::testing::TestWithParam<TOptionsCase> {
 protected:
  void SetUp() override {
    SetAnsiCodePage(1252);
    SetDecimalSeparator(',');  // a user of the decimal comma: "." stays the default
  }
  // The separator outlives the test, so the point is restored for whatever runs next.
  void TearDown() override { SetDecimalSeparator('.'); }
};

TEST_P(CsvExportOptions, BytesAndTheRecordsReadBack) {
  const TOptionsCase& c = GetParam();
  TTable source, target;
  Define(source);
  Define(target);
  Fill(source);
  const std::string csv = CsvText(source, {}, c.Options);
  EXPECT_EQ(csv, c.Bytes);
  // The import finds the delimiter and the encoding itself and reads the user's separator.
  const TCsvImportResult r = ImportCsv(target, csv);
  // Stops here on a failure, since comparing records would then say nothing useful; the message
  // shows the first failure's argument, if there is one.
  ASSERT_EQ(r.FailureCount, 0) << (r.Failures.empty() ? "" : r.Failures[0].Args[0]);
  EXPECT_EQ(r.Delimiter, c.Options.Delimiter);
  if (!c.Options.Apostrophe) {
    // Comparing the XML covers the structure and all values at once, including empty ones as
    // against 0.
    EXPECT_EQ(target.XmlText(), source.XmlText());
  } else {
    // The apostrophe is part of the text for any reader but a spreadsheet.
    std::vector<std::string> names;
    for (target.First(); !target.Eof(); target.Next()) names.push_back(target.AsString(0));
    EXPECT_EQ(names, (std::vector<std::string>{"Caf\xE9 \"x\"", "a;b,c", "'=SUM(A1)", "'+1", "'-x",
                                               "'@cmd,y", "a=b"}));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CsvExportOptions, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<TOptionsCase>& info) {
                           // GoogleTest allows no spaces or punctuation in a parameter name, so
                           // only letters and digits are kept: "semicolon and decimal comma"
                           // becomes "semicolonanddecimalcomma". The names must still differ after
                           // this.
                           std::string name;
                           for (const char ch : std::string(info.param.Name))
                             if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
                           return name;
                         });

// A field name is a cell of the header line like any other.
TEST(CsvExportOptionsHeader, AFieldNameBeginningWithAFormulaLetterIsMarkedToo) {
  SetAnsiCodePage(1252);
  TTable t;
  t.AddFieldDef("@A", TFieldType::Integer);
  t.AddFieldDef("-B", TFieldType::Integer);
  t.AddFieldDef("C", TFieldType::Integer);
  t.CreateDataSet();
  t.SetLogChanges(false);
  // There are no records, so the output is the header line alone, and the code page option leaves
  // out the byte order mark.
  EXPECT_EQ(CsvText(t, {}, Options(';', '.', true, true)), "'@A;'-B;C\r\n");
  EXPECT_EQ(CsvText(t, {}, Options(';', '.', true, false)), "@A;-B;C\r\n");
}

// A Unicode table written in the code page: a letter the code page lacks becomes "?".
TEST(CsvExportOptionsUnicode, TheCodePageFormOfAUnicodeTable) {
  SetAnsiCodePage(1252);
  TTable t;
  t.SetTextForm(TTextForm::Unicode());
  t.AddFieldDef("N", TFieldType::String, 10);
  t.CreateDataSet();
  t.SetLogChanges(false);
  t.Append();
  // The text is given as UTF-8. The first accented letter exists in 1252 as the single byte E9;
  // the last one does not, so its two bytes become one "?".
  t.SetString(0, "Caf\xC3\xA9 \xC5\x99");
  t.Post();
  EXPECT_EQ(CsvText(t, {}, Options(',', '.', true, false)), "N\r\nCaf\xE9 ?\r\n");
}

}  // namespace
