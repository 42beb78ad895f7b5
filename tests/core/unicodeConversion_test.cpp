// Converting a code-page table into a Unicode table in place, and the sorting files of Unicode
// tables.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/global.h"
#include "fileBytes.h"
#include "platform/codePage.h"
#include "platform/formatSettings.h"
#include "sortings/sortingFile.h"
#include "table/memTable.h"
#include "table/unicodeConversion.h"

namespace fs = std::filesystem;

namespace {

class UnicodeConversion : public ::testing::Test {
protected:
  void SetUp() override {
    SetAnsiCodePage(1250);
    SetDecimalSeparator('.');
    Root = (fs::temp_directory_path() /
            ("lumeno_conv_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name()))
               .string();
    fs::create_directories(Root + "/data");
    fs::create_directories(Root + "/sortings");
    fs::create_directories(Root + "/backup");
    SetProgramDirForTests(Root + "/");
  }
  void TearDown() override {
    SetAnsiCodePage(1252);
    fs::remove_all(Root);
  }
  std::string DataPath() const { return Root + "/data/films.xml"; }
  std::string SortingPath() const { return Root + "/sortings/films.xml"; }

  std::string Root;
};

// The code-page film table: names and values with letters of 1250, a byte without a letter
// (0x81), the escaped characters, an empty text apart from an empty value, and every type.
const std::string NameField = "N\xE1zev";       // Název
const std::string PriceField = "Cena (K\xE8)";  // Cena (Kč)
const std::vector<std::string> Titles = {"\xC8" "apek & \"R.U.R.\"", "<\x81>\n\\ '\x9A'", "&#233; is text",
                                        "M\xFCller"};

void MakeCodePageFiles(const std::string& dataPath, const std::string& sortingPath) {
  TTable t;
  t.AddFieldDef("Id", TFieldType::Integer);
  t.AddFieldDef(NameField, TFieldType::String, 20);
  t.AddFieldDef(PriceField, TFieldType::Float);
  t.AddFieldDef("Vyd\xE1no", TFieldType::Date);
  t.AddFieldDef("M\xE1m", TFieldType::Boolean);
  t.CreateDataSet();
  t.SetLogChanges(false);
  for (size_t i = 0; i < Titles.size(); ++i) {
    t.Append();
    t.SetInteger(0, static_cast<int32_t>(i));
    t.SetString(1, Titles[i]);
    if (i != 1) t.SetFloat(2, 12.5 * static_cast<double>(i));
    t.SetInteger(3, 20240101 + static_cast<int32_t>(i));
    t.SetInteger(4, static_cast<int32_t>(i % 2));
    t.Post();
  }
  t.Append();  // a record of empty values
  t.Post();
  t.SaveToFile(dataPath);

  TTable s;
  ASSERT_TRUE(CreateSortingFile(s, sortingPath));
  s.SetFileName(sortingPath);
  OpenSortingFileForEditing(s);
  s.Append();
  StoreSortingRow(s, "t\xF8\xED" "d\xECn\xED", false, true, {NameField, "Id"});  // třídění
  s.Post();
  s.Close();
}

TEST_F(UnicodeConversion, EveryLetterAndByteIsConvertedAndTheFilesAreUnicode) {
  MakeCodePageFiles(DataPath(), SortingPath());
  const std::string before = ReadAll(DataPath());
  TTable old;
  old.LoadFromFile(DataPath());
  ASSERT_FALSE(old.TextForm().IsUnicode());

  const TUnicodeConversionResult r = ConvertToUnicode(DataPath(), SortingPath(), Root + "/backup", 5);
  EXPECT_FALSE(r.AlreadyUnicode);
  EXPECT_EQ(r.Records, 5);
  EXPECT_EQ(r.SortingFile, TSortingConversion::Converted);
  ASSERT_FALSE(r.BackupPath.empty());
  EXPECT_EQ(ReadAll(r.BackupPath), before);

  TTable now;
  now.LoadFromFile(DataPath());
  ASSERT_TRUE(now.TextForm().IsUnicode());
  const TTextForm& cp = TTextForm::CodePage();
  ASSERT_EQ(now.FieldCount(), old.FieldCount());
  for (int f = 0; f < old.FieldCount(); ++f) {
    EXPECT_EQ(now.FieldDefs()[f].Name, cp.ToUtf8(old.FieldDefs()[f].Name));
    EXPECT_EQ(now.FieldDefs()[f].Type, old.FieldDefs()[f].Type);
    EXPECT_EQ(now.FieldDefs()[f].Size, old.FieldDefs()[f].Size);
  }
  EXPECT_EQ(now.FieldDefs()[1].Name, "N\xC3\xA1zev");
  ASSERT_EQ(now.RecordCount(), old.RecordCount());
  for (old.First(), now.First(); !old.Eof(); old.Next(), now.Next())
    for (int f = 0; f < old.FieldCount(); ++f) {
      EXPECT_EQ(now.IsNull(f), old.IsNull(f)) << "record " << old.RecNo() << " field " << f;
      EXPECT_EQ(now.AsString(f), cp.ToUtf8(old.AsString(f))) << "record " << old.RecNo() << " field " << f;
    }
  // The byte without a letter is its private-use code point, and comes back as the byte.
  now.MoveTo(1);
  EXPECT_NE(now.AsString(1).find("\xEE\xBE\x81"), std::string::npos);  // U+EF81
  EXPECT_EQ(cp.FromUtf8(now.AsString(1)), Titles[1]);
  // A text that looks like a reference stays text; an empty value stays empty.
  now.MoveTo(2);
  EXPECT_EQ(now.AsString(1), "&#233; is text");
  now.MoveTo(4);
  EXPECT_TRUE(now.IsNull(1));

  // The sorting file is Unicode too and names the converted field, so its sorting still builds.
  TTable s;
  s.LoadFromFile(SortingPath());
  ASSERT_TRUE(s.TextForm().IsUnicode());
  ASSERT_EQ(s.RecordCount(), 1);
  const std::string fields = s.AsString(s.FieldIndex(SortingFieldsField));
  EXPECT_EQ(fields, ";N\xC3\xA1zev;Id;");
  EXPECT_EQ(s.AsString(s.FieldIndex(SortingNameField)), "t\xC5\x99\xC3\xAD" "d\xC4\x9Bn\xC3\xAD" "1");
  now.AddIndexDef("s", SortingIndexFields(fields), SortingIndexOptions(2));
  EXPECT_NO_THROW(now.SetIndexName("s"));
}

TEST_F(UnicodeConversion, AUnicodeTableIsLeftAsItIs) {
  TTable t;
  t.SetTextForm(TTextForm::Unicode());
  t.AddFieldDef("N\xC3\xA1zev", TFieldType::String, 5);
  t.CreateDataSet();
  t.SaveToFile(DataPath());
  const std::string before = ReadAll(DataPath());
  const TUnicodeConversionResult r = ConvertToUnicode(DataPath(), SortingPath(), Root + "/backup", 5);
  EXPECT_TRUE(r.AlreadyUnicode);
  EXPECT_TRUE(r.BackupPath.empty());
  EXPECT_EQ(r.SortingFile, TSortingConversion::None);
  EXPECT_EQ(ReadAll(DataPath()), before);
  EXPECT_TRUE(fs::is_empty(Root + "/backup"));
}

TEST_F(UnicodeConversion, ARefusedConversionChangesNoFile) {
  // Two names that the code page tells apart and Unicode upper-casing does not (ß is SS).
  SetAnsiCodePage(1252);
  TTable t;
  t.AddFieldDef("Stra\xDF" "e", TFieldType::String, 5);
  t.AddFieldDef("STRASSE", TFieldType::String, 5);
  t.CreateDataSet();
  t.SaveToFile(DataPath());
  const std::string before = ReadAll(DataPath());
  EXPECT_THROW(ConvertToUnicode(DataPath(), SortingPath(), Root + "/backup", 5), TError);
  EXPECT_EQ(ReadAll(DataPath()), before);
  EXPECT_TRUE(fs::is_empty(Root + "/backup"));
  // A missing data file: the table's error.
  EXPECT_THROW(ConvertToUnicode(Root + "/data/none.xml", "", Root + "/backup", 5), TError);
}

TEST_F(UnicodeConversion, AFailedSortingFileWritePutsTheDataFileBack) {
  MakeCodePageFiles(DataPath(), SortingPath());
  const std::string before = ReadAll(DataPath());
  const std::string sortingBefore = ReadAll(SortingPath());
  // A read-only sorting file (read-only for the superuser too): its replace fails.
  fs::permissions(SortingPath(), fs::perms::owner_read);
  EXPECT_THROW(ConvertToUnicode(DataPath(), SortingPath(), Root + "/backup", 5), TIoError);
  fs::permissions(SortingPath(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ReadAll(DataPath()), before);
  EXPECT_EQ(ReadAll(SortingPath()), sortingBefore);
}

TEST_F(UnicodeConversion, SortingFilesFollowTheFormOfTheirDataFile) {
  // A Unicode data file: its new sorting file is Unicode, and a Fields text of names with any
  // letter fits by letters.
  TTable d;
  d.SetTextForm(TTextForm::Unicode());
  const std::string tokyo = "\xE6\x9D\xB1\xE4\xBA\xAC";  // 東京
  d.AddFieldDef(tokyo, TFieldType::String, 5);
  d.CreateDataSet();
  d.SaveToFile(DataPath());
  TTable s;
  ASSERT_TRUE(CreateSortingFile(s, SortingPath()));
  EXPECT_EQ(ReadAll(SortingPath()).rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>  ", 0), 0u);
  s.SetFileName(SortingPath());
  OpenSortingFileForEditing(s);
  EXPECT_TRUE(s.TextForm().IsUnicode());
  s.Append();
  StoreSortingRow(s, "\xC5\x99" "azen\xC3\xAD", false, false, {tokyo});  // řazení
  s.Post();
  s.Close();
  TTable back;
  back.LoadFromFile(SortingPath());
  EXPECT_EQ(back.AsString(back.FieldIndex(SortingFieldsField)), ";" + tokyo + ";");
  EXPECT_EQ(back.AsString(back.FieldIndex(SortingNameField)), "\xC5\x99" "azen\xC3\xAD" "1");
  const TFieldsReading reading = ReadFieldsText(";" + tokyo + ";", {tokyo});
  EXPECT_EQ(reading.Selected, std::vector<std::string>{tokyo});
  // 100 letters of three bytes fit the 300 letters of Fields in a Unicode sorting file only.
  std::vector<std::string> names(74, tokyo);  // 1 + 74 * 3 = 223 letters, 445 bytes
  EXPECT_TRUE(FieldsTextFits(names, TTextForm::Unicode()));
  EXPECT_FALSE(FieldsTextFits(names));
  // The default name is cut between letters.
  std::string longPrefix;
  for (int i = 0; i < 40; ++i) longPrefix += "\xC5\x99";
  EXPECT_EQ(DefaultSortingName(longPrefix, 7, TTextForm::Unicode()), longPrefix.substr(0, 60));

  // A code-page data file keeps code-page sorting files, byte for byte as before.
  fs::remove(SortingPath());
  TTable c;
  c.AddFieldDef("Id", TFieldType::Integer);
  c.CreateDataSet();
  c.SaveToFile(DataPath());
  ASSERT_TRUE(CreateSortingFile(s, SortingPath()));
  EXPECT_EQ(ReadAll(SortingPath()).rfind("<?xml version=\"1.0\" standalone=\"yes\"?>  ", 0), 0u);
}

}  // namespace
