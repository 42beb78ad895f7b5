// What a Unicode table's records become outside the program: the HTML page says UTF-8 and holds
// the letters, CSV and the clipboard's text hold its UTF-8 as it is (a code page table's are
// converted, as always).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "dataeditor/clipboardText.h"
#include "dataeditor/csvExport.h"
#include "dataeditor/csvImport.h"
#include "dataeditor/exportWriter.h"
#include "platform/codePage.h"
#include "platform/formatSettings.h"
#include "rowTable.h"

namespace fs = std::filesystem;

namespace {

const std::string Bom = "\xEF\xBB\xBF";
const std::string Letters[] = {"\xC4\x8C" "apek", "M\xC3\xBCller", "\xCE\xA9mega",
                               "\xE6\x9D\xB1\xE4\xBA\xAC", "\xF0\x9F\x98\x80 e\xCC\x81"};

class UnicodeExportTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetAnsiCodePage(1252);
    SetDecimalSeparator('.');
    char pattern[] = "/tmp/lumeno-uexport-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Root = pattern;
    Table.SetTextForm(TTextForm::Unicode());
    std::vector<TRow> rows;
    for (const std::string& name : Letters) rows.push_back({name.c_str(), 1, 2.5});
    Fill(Table, rows);
  }
  void TearDown() override { fs::remove_all(Root); }
  std::string Path(const std::string& name) const { return (Root / name).string(); }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path Root;
  TTable Table;
};

TEST_F(UnicodeExportTest, HtmlDeclaresUtf8AndWritesTheLetters) {
  ExportTable(Table, Path("u.html"));
  std::string expected =
      "<meta charset=\"UTF-8\">\r\n<table>\r\n<tr>\r\n<th>Name</th>\r\n<th>Qty</th>\r\n"
      "<th>Price</th>\r\n</tr>\r\n";
  for (const std::string& name : Letters)
    expected += "<tr>\r\n<td>" + name + "</td>\r\n<td>1</td>\r\n<td>2.5</td>\r\n</tr>\r\n";
  EXPECT_EQ(Read(Path("u.html")), expected + "</table>\r\n");

  // A code page table's page has no head, as always.
  TTable codePage;
  Fill(codePage, {{"M\xFCller", 1, 2.5}});
  ExportTable(codePage, Path("c.html"));
  EXPECT_EQ(Read(Path("c.html")).substr(0, 9), "<table>\r\n");
  EXPECT_NE(Read(Path("c.html")).find("<td>M\xFCller</td>"), std::string::npos);
}

TEST_F(UnicodeExportTest, CsvAndTheClipboardHoldTheUtf8AsItIs) {
  std::string csv = Bom + "Name,Qty,Price\r\n";
  std::string tabs = "Name\tQty\tPrice\n";
  for (const std::string& name : Letters) {
    csv += name + ",1,2.5\r\n";
    tabs += name + "\t1\t2.5\n";
  }
  EXPECT_EQ(CsvText(Table), csv);
  ExportCsv(Table, Path("u.csv"));
  EXPECT_EQ(Read(Path("u.csv")), csv);
  EXPECT_EQ(RecordsTabText(Table, {0, 1, 2, 3, 4}), tabs);
  EXPECT_EQ(CsvRowsText(Table, {1}), "Name,Qty,Price\r\nM\xC3\xBCller,1,2.5\r\n");
}

// The export read back into a Unicode table: every letter, none refused; a String size counts
// letters (five letters of four bytes fit a String(5)).
TEST_F(UnicodeExportTest, CsvReadsBackIntoAUnicodeTable) {
  TTable back;
  back.SetTextForm(TTextForm::Unicode());
  Fill(back, {});
  const TCsvImportResult r = ImportCsv(back, CsvText(Table));
  EXPECT_EQ(r.FailureCount, 0);
  ASSERT_EQ(back.RowCount(), 5);
  for (int row = 0; row < 5; ++row) EXPECT_EQ(back.TextAt(row, 0), Letters[row]);

  TTable shortNames;
  shortNames.SetTextForm(TTextForm::Unicode());
  shortNames.AddFieldDef("N", TFieldType::String, 5);
  shortNames.CreateDataSet();
  const std::string five = "\xF0\x9F\x98\x80\xF0\x9F\x98\x81\xF0\x9F\x98\x82\xF0\x9F\x98\x83\xF0\x9F\x98\x84";
  EXPECT_EQ(ImportCsv(shortNames, "N\n" + five + "\n").FailureCount, 0);
  EXPECT_EQ(ImportCsv(shortNames, "N\n" + five + "x\n").FailureCount, 1);  // a sixth letter
}

}  // namespace
