// Rolling backups: the names, the newest kept and the oldest removed per data file, nothing
// without the folder, and a copy that cannot be made.
#include "platform/backupFile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/safeFile.h"

namespace fs = std::filesystem;

namespace {

// 2026-12-22 08:15:03 UTC
const std::time_t Now = 1797927303;

class Backup : public testing::Test {
protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    char pattern[] = "/tmp/lumeno-backup-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Dir = pattern;
    fs::create_directory(Dir + "/data");
    fs::create_directory(Dir + "/backup");
    ReplaceFile(Dir + "/backup/.gitkeep", "");
    Data = Dir + "/data/ean.xml";
    ReplaceFile(Data, "old records");
  }
  void TearDown() override { fs::remove_all(Dir); }

  std::string BackupDir() const { return Dir + "/backup"; }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(BackupDir())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Dir, Data;
};

TEST_F(Backup, KeepsTheFileAsItWasUnderItsNameAndTime) {
  const std::string kept = KeepBackup(Data, BackupDir(), 10, Now);
  EXPECT_EQ(kept, BackupDir() + "/ean.2026-12-22_08-15-03.xml");
  EXPECT_EQ(ReadWholeFile(kept), "old records");
  // A second backup in the same second does not replace the first.
  ReplaceFile(Data, "newer records");
  EXPECT_EQ(KeepBackup(Data, BackupDir(), 10, Now), BackupDir() + "/ean.2026-12-22_08-15-03_2.xml");
  EXPECT_EQ(ReadWholeFile(BackupDir() + "/ean.2026-12-22_08-15-03.xml"), "old records");
  EXPECT_EQ(ReadWholeFile(BackupDir() + "/ean.2026-12-22_08-15-03_2.xml"), "newer records");
  EXPECT_EQ(ReadWholeFile(Data), "newer records");  // the file itself is not touched

  // Only a trailing ".xml" (any case) is dropped from the name.
  std::tm t{};
  t.tm_year = 126, t.tm_mon = 0, t.tm_mday = 2, t.tm_hour = 3, t.tm_min = 4, t.tm_sec = 5;
  EXPECT_EQ(BackupFileName("EAN.XML", t), "EAN.2026-01-02_03-04-05.xml");
  EXPECT_EQ(BackupFileName("films.2.xml", t, 3), "films.2.2026-01-02_03-04-05_3.xml");
  EXPECT_EQ(BackupFileName("notes", t), "notes.2026-01-02_03-04-05.xml");
}

TEST_F(Backup, TheNewestAreKeptPerDataFileAndTheOldestRemoved) {
  // Another data file's backups, a name that merely looks alike and the placeholder stay.
  const std::vector<std::string> others = {
      ".gitkeep", "ean.2.2020-01-01_00-00-00.xml", "ean.2020-01-01_00-00-00.xml.bak",
      "ean.2020-01-01_00-00-0x.xml", "films.2020-01-01_00-00-00.xml"};
  for (const std::string& name : others) ReplaceFile(BackupDir() + "/" + name, "other");
  for (int i = 0; i < 12; ++i) KeepBackup(Data, BackupDir(), 10, Now + i * 60);
  std::vector<std::string> expected;
  for (int i = 2; i < 12; ++i)
    expected.push_back("ean.2026-12-22_08-" + std::to_string(15 + i) + "-03.xml");
  EXPECT_EQ(ListBackups(BackupDir(), "ean.xml"), expected);
  std::vector<std::string> all = expected;
  all.insert(all.end(), others.begin(), others.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(Entries(), all);

  // A smaller number keeps fewer; serials count after their second, in number order.
  for (int i = 0; i < 11; ++i) KeepBackup(Data, BackupDir(), 3, Now + 3600);
  EXPECT_EQ(
      ListBackups(BackupDir(), "ean.xml"),
      (std::vector<std::string>{"ean.2026-12-22_09-15-03_9.xml", "ean.2026-12-22_09-15-03_10.xml",
                                "ean.2026-12-22_09-15-03_11.xml"}));
  EXPECT_EQ(ListBackups(BackupDir(), "films.xml"),
            std::vector<std::string>{"films.2020-01-01_00-00-00.xml"});
}

TEST_F(Backup, NothingIsKeptWithoutTheFolderTheFileOrAnyNumberToKeep) {
  EXPECT_EQ(KeepBackup(Data, BackupDir(), 0, Now), "");
  EXPECT_EQ(KeepBackup(Data, BackupDir(), -1, Now), "");
  EXPECT_EQ(KeepBackup(Dir + "/data/new.xml", BackupDir(), 10, Now), "");
  EXPECT_EQ(Entries(), std::vector<std::string>{".gitkeep"});
  fs::remove_all(BackupDir());
  EXPECT_EQ(KeepBackup(Data, BackupDir(), 10, Now), "");
  ReplaceFile(BackupDir(), "a file, not a folder");
  EXPECT_EQ(KeepBackup(Data, BackupDir(), 10, Now), "");
  EXPECT_FALSE(fs::exists(Dir + "/backup.xml"));
}

TEST_F(Backup, ACopyThatCannotBeMadeLeavesNoPartOfItAndKeepsTheOlderOnes) {
  KeepBackup(Data, BackupDir(), 10, Now);
  ReplaceFile(Data, std::string(64 * 1024, 'x'));
  // Files may grow to 4 KiB only: the copy fails part way, as on a full disk.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit tiny = saved;
  tiny.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
  std::string failure;
  try {
    KeepBackup(Data, BackupDir(), 1, Now + 1);
  } catch (const TIoError& e) {
    failure = e.what();
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);
  EXPECT_EQ(failure, "Cannot keep a backup of \"" + Data + "\". File too large");
  EXPECT_EQ(Entries(), (std::vector<std::string>{".gitkeep", "ean.2026-12-22_08-15-03.xml"}));
  EXPECT_EQ(ReadWholeFile(Data), std::string(64 * 1024, 'x'));
}

}  // namespace
