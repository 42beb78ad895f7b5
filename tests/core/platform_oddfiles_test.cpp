// Odd entries where the program expects its own files, and odd names for them: a named pipe or
// a device in place of a data, language or configuration file is treated as an unreadable file
// (and never blocks the program), a file name near the file system's limit can still be saved,
// and the temporary files that a killed save left behind go at the next save in their folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "app/global.h"
#include "localization/uLocalization.h"
#include "platform/codePage.h"
#include "platform/errors.h"
#include "platform/iniFile.h"
#include "platform/safeFile.h"
#include "table/memTable.h"

namespace fs = std::filesystem;

namespace {

class OddFiles : public testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/lumeno-odd-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Dir = std::string(pattern) + "/";
    for (const char* sub : {"cfg", "data", "languages"}) fs::create_directory(Dir + sub);
    SetProgramDirForTests(Dir);
    SetAnsiCodePage(1252);
    // A read that blocks would hang the test for ever: end it instead.
    alarm(20);
  }
  void TearDown() override {
    alarm(0);
    SetProgramDirForTests("");
    fs::remove_all(Dir);
  }
  std::vector<std::string> Entries(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Dir;
};

// Each program file in turn as a named pipe with no writer, and as a link to a device.
TEST_F(OddFiles, PipeOrDeviceInPlaceOfAProgramFileReadsAsUnreadable) {
  for (const bool pipe : {true, false}) {
    SCOPED_TRACE(pipe ? "named pipe" : "link to a device");
    for (const char* rel : {"cfg/varkel.ini", "languages/en.lng", "data/ean.xml"}) {
      const std::string path = Dir + rel;
      fs::remove(path);
      if (pipe) ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
      else fs::create_symlink("/dev/null", path);
    }

    EXPECT_THROW(ReadWholeFile(Dir + "data/ean.xml"), TIoError);
    TTable table;
    EXPECT_THROW(table.LoadFromFile(Dir + "data/ean.xml"), TError);

    TLocalization loc;
    loc.SetLanguage("en");
    EXPECT_EQ(loc.GetString("Messages", "DFCBO", "Data file cannot be opened."),
              "Data file cannot be opened.");

    TIniFile ini(Dir + "cfg/varkel.ini");
    EXPECT_EQ(ini.ReadString("General", "localization", "en"), "en");
    EXPECT_EQ(ini.ReadInteger("StructureEditor", "defaultStringLength", 30), 30);
    // Writing fails as for an unreadable file, and the pipe stays a pipe. (Not tried through
    // the link: a wrong write there would replace the system's device.)
    if (pipe) {
      EXPECT_THROW(ini.WriteString("General", "localization", "cs"), TError);
      EXPECT_TRUE(fs::is_fifo(Dir + "cfg/varkel.ini"));
      EXPECT_EQ(Entries(Dir + "cfg"), std::vector<std::string>{"varkel.ini"});
    }
  }
}

// A save never puts a file in place of a pipe or device, also when the name is a link to one.
TEST_F(OddFiles, NoFileReplacesAPipe) {
  const std::string pipe = Dir + "data/pipe.xml";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  fs::create_symlink(pipe, Dir + "data/link.xml");
  for (const char* name : {"pipe.xml", "link.xml"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(ReplaceFile(Dir + "data/" + name, "x"), TIoError);
    EXPECT_TRUE(fs::is_fifo(pipe));
    EXPECT_EQ(Entries(Dir + "data"), (std::vector<std::string>{"link.xml", "pipe.xml"}));
  }
}

// Names up to the file system's limit of 255 bytes, also cut inside a two-byte letter.
TEST_F(OddFiles, LongFileNamesCanBeSavedAgain) {
  const std::string twoByte = "\xC4\x8D";  // a letter of two bytes in UTF-8
  std::string letters;
  while (letters.size() < 250) letters += twoByte;
  const std::string names[] = {std::string(244, 'a') + ".xml", std::string(251, 'b') + ".xml",
                               letters.substr(0, 250) + ".xml", letters.substr(0, 251) + ".xml"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name.size());
    const std::string path = Dir + "data/" + name;
    ReplaceFile(path, "first");
    ReplaceFile(path, "second");
    EXPECT_EQ(ReadWholeFile(path), "second");
    EXPECT_EQ(Entries(Dir + "data"), std::vector<std::string>{name});
    fs::remove(path);
  }
}

// The temporary name as the safe replace makes it for "ean.xml".
std::string TempName(const std::string& random) { return ".ean.xml.lumeno-save-" + random; }
void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST_F(OddFiles, StaleTemporaryFilesGoAtTheNextSaveInTheirFolder) {
  const std::string data = Dir + "data/";
  ReplaceFile(data + "ean.xml", "old");
  // Left by saves that were killed: the program's own, unlocked.
  Write(data + TempName("a1B2c3"), "partial");
  Write(data + ".other.xml.lumeno-save-ZZZZZZ", "partial");
  // Not the program's own temporary files, whatever they look like.
  const std::vector<std::string> users = {"ean.xml.lumeno-save-a1B2c3", ".ean.xml.lumeno-save-abc",
                                          ".ean.xml.lumeno-save-a1B2c3d", ".ean.xml.XyZ123",
                                          "notes.txt"};
  for (const std::string& name : users) Write(data + name, "mine");
  fs::create_directory(data + TempName("folder"));
  fs::create_symlink(data + "notes.txt", data + TempName("linkQQ"));

  // A save in progress in another process holds its temporary file locked.
  const std::string busy = data + TempName("BUSY00");
  Write(busy, "in progress");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t saver = fork();
  ASSERT_GE(saver, 0);
  if (saver == 0) {
    const int fd = open(busy.c_str(), O_RDWR);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
    (void)!write(ready[1], "r", 1);
    pause();
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);

  ReplaceFile(data + "ean.xml", "new");
  EXPECT_EQ(ReadWholeFile(data + "ean.xml"), "new");
  std::vector<std::string> expected = users;
  expected.insert(expected.end(), {"ean.xml", TempName("BUSY00"), TempName("folder"),
                                   TempName("linkQQ")});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Entries(data), expected);
  for (const std::string& name : users) EXPECT_EQ(ReadWholeFile(data + name), "mine");

  // Killed, the other save's file is stale too and goes at the next save.
  kill(saver, SIGKILL);
  waitpid(saver, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  ReplaceFile(data + "notes.txt", "mine too");
  expected.erase(std::find(expected.begin(), expected.end(), TempName("BUSY00")));
  EXPECT_EQ(Entries(data), expected);
}

}  // namespace
