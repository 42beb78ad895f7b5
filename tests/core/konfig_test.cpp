// The configuration file cfg/varkel.ini as the program reads it at start and writes it at exit.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/global.h"
#include "app/uKonfig.h"
#include "localization/uLocalization.h"
#include "platform/codePage.h"
#include "platform/errors.h"
#include "platform/iniFile.h"

namespace fs = std::filesystem;

namespace {

class KonfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/lumeno-konfig-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Dir = std::string(pattern) + "/";
    fs::create_directory(Dir + "cfg");
    fs::create_directory(Dir + "languages");
    SetProgramDirForTests(Dir);
    SetAnsiCodePage(1252);
    Localization = new TLocalization();
    Konfig = new TKonfig();
  }
  void TearDown() override {
    delete Konfig;
    Konfig = nullptr;
    delete Localization;
    Localization = nullptr;
    SetProgramDirForTests("");
    fs::remove_all(Dir);
  }
  void WriteIni(const std::string& bytes) const {
    std::ofstream(Dir + "cfg/varkel.ini", std::ios::binary) << bytes;
  }
  std::string ReadIni() const {
    std::ifstream in(Dir + "cfg/varkel.ini", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // A key as it stands in the file now ("<missing>" when it is not there).
  std::string Stored(const char* section, const char* key) const {
    return IniReadValue(ReadIni(), section, key, "<missing>");
  }
  std::string Dir;
};

TEST_F(KonfigTest, FileNameIsBesideTheProgram) {
  EXPECT_EQ(Konfig->FileName(), Dir + "cfg/varkel.ini");
  EXPECT_EQ(Konfig->DefaultStringLength, 0);  // nothing read before Load
}

TEST_F(KonfigTest, FirstRunWithoutFileUsesAndWritesTheDefaults) {
  Konfig->Load();
  EXPECT_EQ(Localization->GetLanguage(), "en");
  EXPECT_EQ(Konfig->DefaultStringLength, 30);
  EXPECT_FALSE(fs::exists(Dir + "cfg/varkel.ini"));  // reading creates nothing

  Konfig->Save();
  EXPECT_EQ(Stored("General", "localization"), "en");
  EXPECT_EQ(Stored("StructureEditor", "defaultStringLength"), "30");
}

struct TLoadCase {
  const char* Name;
  const char* File;
  const char* Language;     // after Load
  int32_t Length;           // after Load
  const char* SavedLength;  // in the file after Save
};

class KonfigLoadTest : public KonfigTest, public ::testing::WithParamInterface<TLoadCase> {};

TEST_P(KonfigLoadTest, LoadsAndWritesBackNormalised) {
  const TLoadCase& c = GetParam();
  WriteIni(c.File);
  Konfig->Load();
  EXPECT_EQ(Localization->GetLanguage(), c.Language);
  EXPECT_EQ(Konfig->DefaultStringLength, c.Length);
  Konfig->Save();
  EXPECT_EQ(Stored("General", "localization"), c.Language);
  EXPECT_EQ(Stored("StructureEditor", "defaultStringLength"), c.SavedLength);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KonfigLoadTest,
    ::testing::Values(
        TLoadCase{"both_set",
                  "[General]\r\nlocalization=cs\r\n[StructureEditor]\r\ndefaultStringLength=12\r\n",
                  "cs", 12, "12"},
        // Present but empty is not absent: the empty code stays, and is written back empty.
        TLoadCase{"empty_language", "[General]\r\nlocalization=\r\n", "", 30, "30"},
        TLoadCase{"letters", "[StructureEditor]\r\ndefaultStringLength=abc\r\n", "en", 30, "30"},
        TLoadCase{"hex_0x", "[StructureEditor]\r\ndefaultStringLength=0x1E\r\n", "en", 30, "30"},
        TLoadCase{"hex_dollar", "[StructureEditor]\r\ndefaultStringLength=$1E\r\n", "en", 30, "30"},
        TLoadCase{"negative_kept", "[StructureEditor]\r\ndefaultStringLength=-5\r\n", "en", -5,
                  "-5"},
        TLoadCase{"zero_kept", "[StructureEditor]\r\ndefaultStringLength=0\r\n", "en", 0, "0"},
        TLoadCase{"lower_case_names",
                  "[general]\nLOCALIZATION=de\n[structureeditor]\ndefaultstringlength=40\n", "de",
                  40, "40"}),
    [](const ::testing::TestParamInfo<TLoadCase>& info) { return std::string(info.param.Name); });

TEST_F(KonfigTest, SaveWritesTheCurrentLanguageAndLeavesOtherLinesAlone) {
  const std::string before =
      "; written by hand\r\n[User]\r\nname=Eva\r\n[General]\r\nlocalization=en\r\ntheme=dark\r\n";
  WriteIni(before);
  Konfig->Load();
  Localization->SetLanguage("cs");  // chosen in the Language menu
  Konfig->Save();
  const std::string after = ReadIni();
  EXPECT_EQ(Stored("General", "localization"), "cs");
  EXPECT_EQ(Stored("General", "theme"), "dark");
  EXPECT_EQ(Stored("User", "name"), "Eva");
  EXPECT_EQ(after.rfind("; written by hand\r\n[User]\r\nname=Eva\r\n[General]\r\n", 0), 0u)
      << after;
}

// Every language file name comes back after a restart: the code page form where it holds the
// name, as before, the marked UTF-8 form where it does not.
struct TCodeCase {
  const char* Name;
  std::string Code;    // the file name less ".lng", as the folder gives it
  std::string Stored;  // the value in the file
};

class KonfigCodeTest : public KonfigTest, public ::testing::WithParamInterface<TCodeCase> {};

TEST_P(KonfigCodeTest, TheChosenLanguageComesBackAfterARestart) {
  const TCodeCase& c = GetParam();
  std::ofstream(Dir + "languages/" + c.Code + ".lng", std::ios::binary)
      << "[Messages]\r\nDFCBO=from the file\r\n";
  Konfig->Load();
  Localization->SetLanguage(c.Code);  // chosen in the Language menu
  Konfig->Save();
  EXPECT_EQ(Stored("General", "localization"), c.Stored);

  // The next run.
  delete Konfig;
  delete Localization;
  Localization = new TLocalization();
  Konfig = new TKonfig();
  Konfig->Load();
  EXPECT_EQ(Localization->GetLanguage(), c.Code);
  EXPECT_EQ(Localization->GetString("Messages", "DFCBO", "default"), "from the file");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KonfigCodeTest,
    ::testing::Values(
        TCodeCase{"ascii", "de", "de"},
        TCodeCase{"in_the_code_page", "f\xC3\xBCr", "f\xFCr"},  // "für": 1252 holds it
        TCodeCase{"outside_the_code_page", "\xC4\x8D", "\xEF\xBB\xBF\xC4\x8D"},  // "č"
        TCodeCase{"mixed", "\xC4\x8D\xC3\xBC", "\xEF\xBB\xBF\xC4\x8D\xC3\xBC"},  // "čü"
        TCodeCase{"no_utf8", "x\xE8", "\xEF\xBB\xBFx\xE8"},
        TCodeCase{"blanks_at_the_ends", " en ", "\xEF\xBB\xBF%20en%20"},
        TCodeCase{"quoted", "'en'", "\xEF\xBB\xBF'en'"},
        TCodeCase{"line_break", "a\nb", "\xEF\xBB\xBF" "a%0Ab"},
        TCodeCase{"percent", "100%", "100%"},
        TCodeCase{"marked_percent", "\xC4\x8D%41", "\xEF\xBB\xBF\xC4\x8D%2541"},
        // A name that begins as the mark reads in 1252 ("ï»¿") is marked itself.
        TCodeCase{"looks_marked", "\xC3\xAF\xC2\xBB\xC2\xBFx",
                  "\xEF\xBB\xBF\xC3\xAF\xC2\xBB\xC2\xBFx"}),
    [](const ::testing::TestParamInfo<TCodeCase>& info) { return std::string(info.param.Name); });

TEST_F(KonfigTest, ACodePageValueWrittenBeforeStillReads) {
  WriteIni("[General]\r\nlocalization=f\xFCr\r\n");  // 1252 "für"
  Konfig->Load();
  EXPECT_EQ(Localization->GetLanguage(), "f\xC3\xBCr");
}

TEST_F(KonfigTest, MissingCfgFolderGivesDefaultsAndSaveFails) {
  fs::remove_all(Dir + "cfg");
  Konfig->Load();
  EXPECT_EQ(Localization->GetLanguage(), "en");
  EXPECT_EQ(Konfig->DefaultStringLength, 30);
  try {
    Konfig->Save();
    FAIL() << "Save succeeded without a cfg folder";
  } catch (const TError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + Dir + "cfg/varkel.ini");
  }
  EXPECT_FALSE(fs::exists(Dir + "cfg"));  // the program creates no folder
}

// [Backup] keep is read at start and never written: Save leaves the file's value as it is.
TEST_F(KonfigTest, BackupKeepIsReadAndLeftAsItStands) {
  const std::pair<const char*, int32_t> cases[] = {
      {"", 10}, {"[Backup]\r\nkeep=3\r\n", 3}, {"[backup]\r\nKEEP=0\r\n", 0},
      {"[Backup]\r\nkeep=many\r\n", 10}, {"[Backup]\r\nkeep=0x14\r\n", 20}};
  for (const auto& [file, keep] : cases) {
    WriteIni(file);
    TKonfig konfig;
    konfig.Load();
    EXPECT_EQ(konfig.BackupKeep, keep) << file;
    konfig.Save();
    EXPECT_EQ(ReadIni().find(file), 0u) << file;
  }
  fs::remove(Dir + "cfg/varkel.ini");
  Konfig->Load();
  Konfig->Save();
  EXPECT_EQ(Stored("Backup", "keep"), "<missing>");
}

// The CSV export's options: nothing is written until the user has chosen them; then they are
// written in words and read back the same, and a file's words are read as chosen.
TEST_F(KonfigTest, CsvExportOptionsAreRememberedOnceChosen) {
  Konfig->Load();
  EXPECT_FALSE(Konfig->CsvExport.Chosen);
  EXPECT_EQ(Konfig->CsvExport.Delimiter, ',');
  Konfig->Save();
  EXPECT_EQ(Stored("CsvExport", "delimiter"), "<missing>");

  Konfig->CsvExport = {';', true, true, true, true};
  Konfig->Save();
  EXPECT_EQ(Stored("CsvExport", "delimiter"), "semicolon");
  EXPECT_EQ(Stored("CsvExport", "decimalSeparator"), "user");
  EXPECT_EQ(Stored("CsvExport", "encoding"), "codepage");
  EXPECT_EQ(Stored("CsvExport", "apostrophe"), "1");
  TKonfig again;
  again.Load();
  EXPECT_TRUE(again.CsvExport.Chosen);
  EXPECT_EQ(again.CsvExport.Delimiter, ';');
  EXPECT_TRUE(again.CsvExport.UserDecimal && again.CsvExport.CodePage && again.CsvExport.Apostrophe);

  WriteIni("[CsvExport]\r\ndelimiter=comma\r\n");
  again.Load();
  EXPECT_TRUE(again.CsvExport.Chosen);
  EXPECT_EQ(again.CsvExport.Delimiter, ',');
  EXPECT_FALSE(again.CsvExport.UserDecimal || again.CsvExport.CodePage || again.CsvExport.Apostrophe);
}

TEST(ProgramDirTest, IsTheExecutablesFolderWhateverTheWorkingDirectory) {
  SetProgramDirForTests("");
  const fs::path before = fs::current_path();
  fs::current_path("/");
  const std::string dir = ProgramDir();
  fs::current_path(before);
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  EXPECT_TRUE(fs::exists(dir + "konfig_test")) << dir;
}

}  // namespace
