// Language files as the windows see them: English defaults, overrides, blanks, letter case and
// the two encodings (UTF-8 with its byte order mark, or the code page).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "app/global.h"
#include "localization/uLocalization.h"
#include "platform/codePage.h"

namespace fs = std::filesystem;

namespace {

const std::string Bom = "\xEF\xBB\xBF";

class LocalizationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/lumeno-loc-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Dir = std::string(pattern) + "/";
    fs::create_directory(Dir + "languages");
    SetProgramDirForTests(Dir);
    SetAnsiCodePage(1250);
    Loc.SetLanguage("cs");
  }
  void TearDown() override {
    SetProgramDirForTests("");
    fs::remove_all(Dir);
  }
  void WriteLanguage(const std::string& code, const std::string& bytes) const {
    std::ofstream(Dir + "languages/" + code + ".lng", std::ios::binary) << bytes;
  }
  std::string Dir;
  TLocalization Loc;
};

TEST_F(LocalizationTest, NoFileGivesTheEnglishDefaults) {
  EXPECT_EQ(Loc.GetLanguage(), "cs");
  EXPECT_EQ(Loc.GetString("MainWindow", "MenuOpen", "&Open"), "&Open");
  fs::remove_all(Dir + "languages");  // a missing folder is the same
  EXPECT_EQ(Loc.GetString("Messages", "DFCBO", "Data file cannot be opened."),
            "Data file cannot be opened.");
}

TEST_F(LocalizationTest, UnreadableFileCountsAsMissing) {
  fs::create_directory(Dir + "languages/cs.lng");
  EXPECT_EQ(Loc.GetString("Help", "Close", "&Close"), "&Close");
}

struct TLookupCase {
  const char* Name;
  std::string File;  // bytes of languages/cs.lng
  const char* Section;
  const char* Key;
  const char* Default;
  std::string Expected;  // UTF-8
};

class LocalizationLookupTest : public LocalizationTest,
                               public ::testing::WithParamInterface<TLookupCase> {};

TEST_P(LocalizationLookupTest, GetString) {
  const TLookupCase& c = GetParam();
  WriteLanguage("cs", c.File);
  EXPECT_EQ(Loc.GetString(c.Section, c.Key, c.Default), c.Expected);
}

const std::string OneMessage = "[Messages]\r\nDFCBO=Soubor nelze otev\xF8\xEDt.\r\n";  // 1250 bytes

INSTANTIATE_TEST_SUITE_P(
    Cases, LocalizationLookupTest,
    ::testing::Values(
        // One key overrides just that key, converted from the code page.
        TLookupCase{"override", OneMessage, "Messages", "DFCBO", "Data file cannot be opened.",
                    "Soubor nelze otev\u0159\u00EDt."},
        TLookupCase{"other_key_stays_english", OneMessage, "Messages", "RCBI",
                    "Record cannot be inserted.", "Record cannot be inserted."},
        TLookupCase{"other_section_stays_english", OneMessage, "Help", "Close", "&Close", "&Close"},
        // A default is English UTF-8 and is never run through the code page.
        TLookupCase{"default_not_converted", OneMessage, "Help", "Close", "Zav\u0159\u00EDt",
                    "Zav\u0159\u00EDt"},
        TLookupCase{"empty_value_blanks", "[Messages]\r\nDFCBO=\r\n", "Messages", "DFCBO",
                    "Data file cannot be opened.", ""},
        TLookupCase{"question_mark_value", "[Help]\r\nClose=?\r\n", "Help", "Close", "&Close", "?"},
        TLookupCase{"lower_case_names", "[mainwindow]\nmenuopen=&Otev\xF8\xEDt\n", "MainWindow",
                    "MenuOpen", "&Open", "&Otev\u0159\u00EDt"},
        // 0xE8 is "č" in 1250 (and "è" in 1252): the user's code page decides.
        TLookupCase{"code_page_bytes", "[Help]\r\nClose=&Zav\xF8\xEDt \xE8\r\n", "Help", "Close",
                    "&Close", "&Zav\u0159\u00EDt \u010D"},
        // With the byte order mark the same section name on the first line still matches and the
        // text is taken as UTF-8, not converted a second time.
        TLookupCase{"bom_utf8", Bom + "[Help]\r\nClose=&Zav\u0159\u00EDt \u00C4\u20AC\r\n", "Help",
                    "Close", "&Close", "&Zav\u0159\u00EDt \u00C4\u20AC"},
        TLookupCase{"bom_missing_key", Bom + "[Help]\r\nClose=x\r\n", "Help", "HelpHeader", "Head",
                    "Head"},
        // The 2047-byte cut must not leave half a character in a UTF-8 file.
        TLookupCase{"bom_cut_inside_character",
                    Bom + "[Help]\nHelpText=" +
                        [] {
                          std::string s;
                          for (int i = 0; i < 1024; ++i) s += "\u00E9";
                          return s;
                        }() +
                        "\n",
                    "Help", "HelpText", "",
                    [] {
                      std::string s;
                      for (int i = 0; i < 1023; ++i) s += "\u00E9";
                      return s;
                    }()},
        TLookupCase{"code_page_cut", "[Help]\nHelpText=" + std::string(3000, 'a') + "\n", "Help",
                    "HelpText", "", std::string(2047, 'a')}),
    [](const ::testing::TestParamInfo<TLookupCase>& info) { return std::string(info.param.Name); });

TEST_F(LocalizationTest, FileIsReadAtEachLookup) {
  WriteLanguage("cs", "[Help]\nClose=Zav\xF8\xEDt\n");
  EXPECT_EQ(Loc.GetString("Help", "Close", "&Close"), "Zav\u0159\u00EDt");
  WriteLanguage("cs", "[Help]\nClose=Konec\n");  // edited on disk while the program runs
  EXPECT_EQ(Loc.GetString("Help", "Close", "&Close"), "Konec");
  fs::remove(Dir + "languages/cs.lng");
  EXPECT_EQ(Loc.GetString("Help", "Close", "&Close"), "&Close");
}

TEST_F(LocalizationTest, SetLanguageRebindsTheFile) {
  WriteLanguage("cs", "[Help]\nClose=Zav\xF8\xEDt\n");
  WriteLanguage("de",
                "[Help]\nClose=Schlie\xDF"
                "en\n");
  Loc.SetLanguage("de");
  EXPECT_EQ(Loc.GetLanguage(), "de");
  EXPECT_EQ(Loc.GetString("Help", "Close", "&Close"), "Schlie\u00DFen");
  Loc.SetLanguage("DE");  // the code is used as given; there is no de file under that name
  EXPECT_EQ(Loc.GetLanguage(), "DE");
  EXPECT_EQ(Loc.GetString("Help", "Close", "&Close"), "&Close");
  Loc.SetLanguage("");
  EXPECT_EQ(Loc.GetString("Help", "Close", "&Close"), "&Close");
}

}  // namespace
