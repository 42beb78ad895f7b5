// What the data editor takes from the clipboard as records, and with which delimiter: a
// spreadsheet's tab-separated lines are read by their tabs even where the first line holds
// more commas, and a single value stays a value.
#include "dataeditor/clipboardText.h"

#include <gtest/gtest.h>

#include "dataeditor/csvImport.h"
#include "platform/codePage.h"
#include "platform/formatSettings.h"

TEST(ClipboardText, RecordsAreTextWithATabOrSeveralLines) {
  const struct {
    const char* Text;
    bool Records;
    char Delimiter;
  } cases[] = {
      {"value", false, 0},         {"value\n", false, 0},   {"value\r\n", false, 0},
      {"", false, 0},              {"a\tb", true, '\t'},    {"a\n", false, 0},
      {"a\nb", true, 0},           {"a\r\nb\r\n", true, 0}, {"a,b\nc,d\n", true, 0},
      {"x, y, z\tq\n", true, '\t'}, {"\n\n", true, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsRecordsText(c.Text), c.Records) << c.Text;
    EXPECT_EQ(PastedDelimiter(c.Text), c.Delimiter) << c.Text;
  }
}

TEST(ClipboardText, TabTextReadsBackByItsTabs) {
  SetAnsiCodePage(1252);
  SetDecimalSeparator('.');
  TTable t;
  t.AddFieldDef("Name", TFieldType::String, 20);
  t.AddFieldDef("Qty", TFieldType::Integer);
  t.CreateDataSet();
  // Cells copied from a spreadsheet without their header row: the first line holds more commas
  // than tabs, so the import alone would take "," for the delimiter.
  const std::string text = "Smith, John, Jr.\t3\nDoe, Jane\t4\n";
  TCsvHooks hooks;
  hooks.Delimiter = PastedDelimiter(text);
  const TCsvImportResult result = ImportCsv(t, text, {}, hooks);
  ASSERT_EQ(result.FailureCount, 0);
  ASSERT_EQ(t.RecordCount(), 2);
  EXPECT_EQ(t.TextAt(0, 0), "Smith, John, Jr.");
  EXPECT_EQ(t.TextAt(0, 1), "3");
  EXPECT_EQ(t.TextAt(1, 0), "Doe, Jane");
  EXPECT_EQ(RecordsTabText(t, {0}), "Name\tQty\nSmith, John, Jr.\t3\n");
  // Copied back with its header, it reads back the same.
  EXPECT_EQ(ImportCsv(t, RecordsTabText(t, {0}), {}, hooks).Records, 1);
  EXPECT_EQ(t.TextAt(2, 0), "Smith, John, Jr.");
}
