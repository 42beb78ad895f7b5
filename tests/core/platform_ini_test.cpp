/*
 * Checks the INI rules twice: first on plain strings, where reading and writing are functions from
 * content to value or to new content, then through TIniFile on real files. The string tests are
 * driven by tables whose rows become separately named tests. Each written result is also fed to
 * the reader, so the two sides must agree on what a section, a key and a value are. The disk tests
 * add what strings can't show: missing folders, read-only files, a folder in place of the file,
 * and lines of the user that must survive. Name matching depends on the code page set for the
 * process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "platform/codePage.h"
#include "platform/errors.h"
#include "platform/iniFile.h"
#include "platform/safeFile.h"

namespace fs = std::filesystem;

namespace {

// One lookup in one content. The default "DEF" occurs in no content, so a result of "DEF" proves
// that nothing was found, while an empty result proves that the key was found with an empty value.
struct TReadCase {
  const char* Name;
  std::string Content;
  const char* Section;
  const char* Key;
  const char* Expected;  // the default is always "DEF"
};

// Blanks are trimmed before quotes are looked at, and just one matching pair is removed, so blanks
// inside quotes survive: " a b " keeps both of its outer blanks.
const TReadCase ReadCases[] = {
    {"plain", "[General]\nlocalization=cs\n", "General", "localization", "cs"},
    {"crlf", "[General]\r\nlocalization=cs\r\n", "General", "localization", "cs"},
    {"no final line end", "[General]\nlocalization=cs", "General", "localization", "cs"},
    {"names in any case", "[general]\nLOCALIZATION=cs\n", "GENERAL", "Localization", "cs"},
    {"blanks around key and value", "[ General ]\n  localization \t=  cs  \n", "General",
     "localization", "cs"},
    {"double quotes removed", "[S]\nk=\" a b \"\n", "S", "k", " a b "},
    {"single quotes removed", "[S]\nk='x'\n", "S", "k", "x"},
    {"one pair only", "[S]\nk=''x''\n", "S", "k", "'x'"},
    {"unmatched quotes kept", "[S]\nk=\"x'\n", "S", "k", "\"x'"},
    {"lone quote kept", "[S]\nk=\"\n", "S", "k", "\""},
    {"empty value is not the default", "[S]\nk=\n", "S", "k", ""},
    {"blank value is empty", "[S]\nk=   \n", "S", "k", ""},
    {"missing key", "[S]\nother=1\n", "S", "k", "DEF"},
    {"missing section", "[T]\nk=1\n", "S", "k", "DEF"},
    {"key of another section", "[S]\na=1\n[T]\nk=2\n", "S", "k", "DEF"},
    {"key before any section", "k=1\n[S]\n", "S", "k", "DEF"},
    {"comment is no key", "[S]\n;k=1\n", "S", "k", "DEF"},
    {"first of two keys", "[S]\nk=1\nk=2\n", "S", "k", "1"},
    {"equals sign in value", "[S]\nk=a=b\n", "S", "k", "a=b"},
    {"byte order mark before first section", "\xEF\xBB\xBF[S]\nk=1\n", "S", "k", "1"},
    {"code page bytes as they stand", "[S]\nk=\xF8\xE8\n", "S", "k", "\xF8\xE8"},
    {"empty content", "", "S", "k", "DEF"},
};

class IniRead : public testing::TestWithParam<TReadCase> {};

TEST_P(IniRead, Value) {
  const TReadCase& c = GetParam();
  EXPECT_EQ(IniReadValue(c.Content, c.Section, c.Key, "DEF"), c.Expected);
}

// The suite is registered as Rules/IniRead, so the plain test further down can use the name
// IniRead without a clash.
INSTANTIATE_TEST_SUITE_P(Rules, IniRead, testing::ValuesIn(ReadCases),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores here, and the
                           // names must be unique: "no final line end" becomes
                           // "no_final_line_end". Two row names that differ only in punctuation
                           // would collide.
                           std::string name = info.param.Name;
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// The limit counts bytes of the value alone. 3000 bytes come back as 2047, and a value of exactly
// 2047 must not lose its last byte.
TEST(IniRead, LongValueIsCutTo2047Bytes) {
  const std::string value(3000, 'x');
  EXPECT_EQ(IniReadValue("[S]\nk=" + value + "\n", "S", "k", ""), std::string(2047, 'x'));
  const std::string exact(2047, 'y');
  EXPECT_EQ(IniReadValue("[S]\nk=" + exact + "\n", "S", "k", ""), exact);
}

// Decimal text must fit the signed range, so 2147483648 fails. Hexadecimal text may fill all 32
// bits and is taken as a bit pattern: 0xFFFFFFFF gives -1, while 0x100000000 needs a 33rd bit and
// fails. A prefix without digits is no number.
TEST(IniInteger, Rule6) {
  const struct {
    const char* Text;
    bool Ok;
    int32_t Value;
  } cases[] = {
      {"30", true, 30},       {"-12", true, -12},     {"+7", true, 7},
      {"0x1E", true, 30},     {"0X1e", true, 30},     {"$1E", true, 30},
      {"$ff", true, 255},     {"0x", false, 0},       {"$", false, 0},
      {"", false, 0},         {"abc", false, 0},      {"12a", false, 0},
      {"0x1G", false, 0},     {"2147483647", true, 2147483647},
      {"-2147483648", true, INT32_MIN},               {"2147483648", false, 0},
      {"0xFFFFFFFF", true, -1},                       {"0x100000000", false, 0},
      {"1 2", false, 0},      {"-", false, 0},
  };
  for (const auto& c : cases) {
    // A value that no row expects, so a success that stores nothing is noticed.
    int32_t value = 12345;
    EXPECT_EQ(IniParseInteger(c.Text, value), c.Ok) << c.Text;
    if (c.Ok) {
      EXPECT_EQ(value, c.Value) << c.Text;
    }
  }
}

// Before and After are whole contents compared byte for byte, so a change to any line other than
// the intended one fails the row.
struct TWriteCase {
  const char* Name;
  std::string Before;
  const char* Section;
  const char* Key;
  const char* Value;
  std::string After;
};

// A replacement keeps everything up to the equals sign and drops the old value with the blanks
// around it: "  Key = old  " becomes "  Key =new". Added lines take the line end the content
// already uses, or a plain LF when it is empty. A last line without an end gets one first, or the
// new text would run on from the old value.
const TWriteCase WriteCases[] = {
    {"new file", "", "General", "localization", "en", "[General]\nlocalization=en\n"},
    {"replace in place", "; top\n[General]\nlocalization=cs\nother=1\n", "general",
     "LOCALIZATION", "en", "; top\n[General]\nlocalization=en\nother=1\n"},
    {"replace keeps key spelling and blanks", "[S]\n  Key = old  \n", "S", "key", "new",
     "[S]\n  Key =new\n"},
    {"append to section", "[A]\nx=1\n\n[B]\ny=2\n", "A", "z", "3",
     "[A]\nx=1\nz=3\n\n[B]\ny=2\n"},
    {"append to empty section", "[A]\n[B]\n", "A", "z", "3", "[A]\nz=3\n[B]\n"},
    {"append to last section without line end", "[A]\nx=1", "A", "z", "3", "[A]\nx=1\nz=3\n"},
    {"append section", "[A]\nx=1\n", "B", "y", "2", "[A]\nx=1\n[B]\ny=2\n"},
    {"append section after missing line end", "[A]\nx=1", "B", "y", "2",
     "[A]\nx=1\n[B]\ny=2\n"},
    {"crlf file keeps crlf", "[A]\r\nx=1\r\n", "A", "z", "3", "[A]\r\nx=1\r\nz=3\r\n"},
    {"crlf new section", "[A]\r\nx=1\r\n", "B", "y", "2", "[A]\r\nx=1\r\n[B]\r\ny=2\r\n"},
    {"crlf replace", "[A]\r\nx=1\r\n", "A", "x", "9", "[A]\r\nx=9\r\n"},
    {"last line ending in a lone CR keeps its value", "[A]\r\nx=1\r", "B", "y", "2",
     "[A]\r\nx=1\r\n[B]\r\ny=2\r\n"},
    {"lone CR at the end of the section's last line", "[A]\r\nx=1\r", "A", "z", "3",
     "[A]\r\nx=1\r\nz=3\r\n"},
    {"byte order mark kept", "\xEF\xBB\xBF[A]\nx=1\n", "A", "x", "2", "\xEF\xBB\xBF[A]\nx=2\n"},
    {"comment is no key", "[A]\n;x=1\n", "A", "x", "2", "[A]\nx=2\n;x=1\n"},
    {"new key goes after the last key, not a later comment", "[A]\nx=1\n\n; about B\n[B]\n",
     "A", "y", "2", "[A]\nx=1\ny=2\n\n; about B\n[B]\n"},
    {"empty value", "[A]\nx=1\n", "A", "x", "", "[A]\nx=\n"},
};

class IniWrite : public testing::TestWithParam<TWriteCase> {};

TEST_P(IniWrite, Content) {
  const TWriteCase& c = GetParam();
  const std::string after = IniWriteValue(c.Before, c.Section, c.Key, c.Value);
  EXPECT_EQ(after, c.After);
  // Catches text that looks right but isn't found again. For the empty value the reader must
  // return "" and not "DEF".
  EXPECT_EQ(IniReadValue(after, c.Section, c.Key, "DEF"), c.Value);
}

INSTANTIATE_TEST_SUITE_P(Rules, IniWrite, testing::ValuesIn(WriteCases),
                         [](const auto& info) {
                           std::string name = info.param.Name;
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// Letters of the code page match in any case too, not only ASCII ones: a write then finds the
// section and the key where they stand instead of adding a second section.
TEST(IniNames, CodePageLettersMatchInAnyCase) {
  const struct {
    int CodePage;
    std::string Stored, Asked;
  } cases[] = {
      {1252, "\xC4\xE9", "\xE4\xC9"},  // Äé, äÉ
      {1250, "\xC8\xF8", "\xE8\xD8"},  // Čř, čŘ
      {1251, "\xC4\xE0", "\xE4\xC0"},  // Да, дА
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.CodePage);
    // Has to come before the calls below, because the same byte is a different letter in each code
    // page.
    SetAnsiCodePage(c.CodePage);
    const std::string content = "[" + c.Stored + "]\n" + c.Stored + "=1\n";
    EXPECT_EQ(IniReadValue(content, c.Asked, c.Asked, "DEF"), "1");
    // The asked spelling differs in case from the stored one, yet the stored one must remain in
    // the output. A failed match would show as a second section at the end.
    EXPECT_EQ(IniWriteValue(content, c.Asked, c.Asked, "2"),
              "[" + c.Stored + "]\n" + c.Stored + "=2\n");
  }
  // Leaves the process on 1252 for later tests, and shows that matching folds case only and
  // doesn't merge different accented letters.
  SetAnsiCodePage(1252);
  EXPECT_EQ(IniReadValue("[\xC4]\nk=1\n", "\xD6", "k", "DEF"), "DEF");  // Ä is not Ö
}

class IniFileOnDisk : public testing::Test {
protected:
  void SetUp() override {
    // A writable array, since mkdtemp puts the random characters over the six X in place.
    char pattern[] = "/tmp/lumeno-ini-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Dir = pattern;
  }
  void TearDown() override {
    // Removing entries needs write and search rights on the folder, so the owner's rights are
    // added first in case a test took them away.
    fs::permissions(Dir, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(Dir);
  }
  std::string Dir;
};

TEST_F(IniFileOnDisk, ReadingMissingFolderGivesDefaultsAndCreatesNothing) {
  TIniFile ini(Dir + "/cfg/varkel.ini");
  EXPECT_EQ(ini.ReadString("General", "localization", "en"), "en");
  EXPECT_EQ(ini.ReadInteger("StructureEditor", "defaultStringLength", 30), 30);
  EXPECT_FALSE(fs::exists(Dir + "/cfg"));
}

TEST_F(IniFileOnDisk, WritingIntoMissingFolderFailsAndCreatesNothing) {
  TIniFile ini(Dir + "/cfg/varkel.ini");
  try {
    ini.WriteString("General", "localization", "en");
    // Reached only if the write did not throw. FAIL also leaves the test at once.
    FAIL() << "no error";
  } catch (const TError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + Dir + "/cfg/varkel.ini");
  }
  EXPECT_FALSE(fs::exists(Dir + "/cfg"));
}

TEST_F(IniFileOnDisk, ConfigurationRoundTripKeepsUserLines) {
  const std::string path = Dir + "/varkel.ini";
  // The CRLF ends, the comment and the foreign section are there to be preserved, and 0x1E is
  // there to be read as 30.
  ReplaceFile(path, "; mine\r\n[User]\r\nkeep=me\r\n[StructureEditor]\r\ndefaultStringLength=0x1E\r\n");
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadInteger("StructureEditor", "defaultStringLength", 0), 30);
  ini.WriteString("General", "localization", "cs");
  ini.WriteInteger("StructureEditor", "defaultStringLength", 30);
  // No flush or close comes before this read, so each write must have reached the disk when it
  // returned. The number is replaced where it stood, now in decimal, and the absent General
  // section goes to the end.
  EXPECT_EQ(ReadWholeFile(path),
            "; mine\r\n[User]\r\nkeep=me\r\n[StructureEditor]\r\ndefaultStringLength=30\r\n"
            "[General]\r\nlocalization=cs\r\n");
  EXPECT_EQ(ini.ReadString("general", "LOCALIZATION", "en"), "cs");
}

TEST_F(IniFileOnDisk, LettersReadAsDefault) {
  const std::string path = Dir + "/varkel.ini";
  ReplaceFile(path, "[StructureEditor]\ndefaultStringLength=abc\n");
  EXPECT_EQ(TIniFile(path).ReadInteger("StructureEditor", "defaultStringLength", 30), 30);
}

TEST_F(IniFileOnDisk, ReadOnlyFileFailsAndStaysAsItWas) {
  const std::string path = Dir + "/varkel.ini";
  const std::string before = "[General]\nlocalization=cs\n";
  ReplaceFile(path, before);
  // Replacing a file by renaming needs rights on the folder, not on the file, so a read-only file
  // is kept only if its own mode is respected.
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  TIniFile ini(path);
  EXPECT_THROW(ini.WriteString("General", "localization", "en"), TError);
  EXPECT_EQ(ReadWholeFile(path), before);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
}

// Reading and writing differ here: the read falls back to the default without an error, the write
// throws.
TEST_F(IniFileOnDisk, FolderInPlaceOfFileReadsDefault) {
  fs::create_directory(Dir + "/en.lng");
  TIniFile ini(Dir + "/en.lng");
  EXPECT_EQ(ini.ReadString("Messages", "DFCBO", "Data file cannot be opened."),
            "Data file cannot be opened.");
  EXPECT_THROW(ini.WriteString("Messages", "DFCBO", "x"), TError);
}

}  // namespace
