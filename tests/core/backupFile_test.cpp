// Rolling backups: the names, the newest kept and the oldest removed per data file, nothing
// without the folder, a copy that cannot be made, a backup killed part way, the clock going
// back, names at the file system's limit and a pipe in place of the data file.
#include "platform/backupFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/safeFile.h"
#include "table/memTable.h"

namespace fs = std::filesystem;

namespace {

// 2026-12-22 08:15:03 UTC
const std::time_t Now = 1797927303;

// A data file of the given number of records, as the table writes it.
void WriteRecords(const std::string& path, int records) {
  TTable t;
  t.AddFieldDef("Name", TFieldType::String, 200);
  t.AddFieldDef("Qty", TFieldType::Integer);
  t.CreateDataSet();
  t.SetLogChanges(false);
  const std::string filler(120, 'f');
  for (int i = 0; i < records; ++i) {
    t.Append();
    t.SetString(0, "record " + std::to_string(i) + " " + filler);
    t.SetInteger(1, i);
    t.Post();
  }
  t.SaveToFile(path);
}

int FromEnvironment(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

bool IsUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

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
  EXPECT_EQ(kept, BackupDir() + "/ean.2026-12-22_08-15-03+0000.xml");
  EXPECT_EQ(ReadWholeFile(kept), "old records");
  // A second backup in the same second does not replace the first.
  ReplaceFile(Data, "newer records");
  EXPECT_EQ(KeepBackup(Data, BackupDir(), 10, Now),
            BackupDir() + "/ean.2026-12-22_08-15-03+0000_2.xml");
  EXPECT_EQ(ReadWholeFile(BackupDir() + "/ean.2026-12-22_08-15-03+0000.xml"), "old records");
  EXPECT_EQ(ReadWholeFile(BackupDir() + "/ean.2026-12-22_08-15-03+0000_2.xml"), "newer records");
  EXPECT_EQ(ReadWholeFile(Data), "newer records");  // the file itself is not touched

  // Only a trailing ".xml" (any case) is dropped from the name; the offset is the zone's.
  const std::time_t t = 1767323045;  // 2026-01-02 03:04:05 UTC
  EXPECT_EQ(BackupFileName("EAN.XML", t), "EAN.2026-01-02_03-04-05+0000.xml");
  EXPECT_EQ(BackupFileName("films.2.xml", t, 3), "films.2.2026-01-02_03-04-05+0000_3.xml");
  setenv("TZ", "EST5", 1);
  tzset();
  EXPECT_EQ(BackupFileName("notes", t), "notes.2026-01-01_22-04-05-0500.xml");
  setenv("TZ", "IST-5:30", 1);
  tzset();
  EXPECT_EQ(BackupFileName("notes", t), "notes.2026-01-02_08-34-05+0530.xml");
}

TEST_F(Backup, TheNewestAreKeptPerDataFileAndTheOldestRemoved) {
  // Another data file's backups, a name that merely looks alike and the placeholder stay.
  const std::vector<std::string> others = {
      ".gitkeep", "ean.2.2020-01-01_00-00-00.xml", "ean.2020-01-01_00-00-00.xml.bak",
      "ean.2020-01-01_00-00-0x.xml", "ean.2020-01-01_00-00-00+2400.xml",
      "ean.2020-01-01_00-00-00+000.xml", "ean.2020-01-01_00-00-00+0000_01.xml",
      "films.2020-01-01_00-00-00.xml", "films.2020-01-01_00-00-00+0100.xml"};
  for (const std::string& name : others) ReplaceFile(BackupDir() + "/" + name, "other");
  for (int i = 0; i < 12; ++i) KeepBackup(Data, BackupDir(), 10, Now + i * 60);
  std::vector<std::string> expected;
  for (int i = 2; i < 12; ++i)
    expected.push_back("ean.2026-12-22_08-" + std::to_string(15 + i) + "-03+0000.xml");
  EXPECT_EQ(ListBackups(BackupDir(), "ean.xml"), expected);
  std::vector<std::string> all = expected;
  all.insert(all.end(), others.begin(), others.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(Entries(), all);

  // A smaller number keeps fewer; serials count after their second, in number order.
  for (int i = 0; i < 11; ++i) KeepBackup(Data, BackupDir(), 3, Now + 3600);
  EXPECT_EQ(
      ListBackups(BackupDir(), "ean.xml"),
      (std::vector<std::string>{"ean.2026-12-22_09-15-03+0000_9.xml",
                                "ean.2026-12-22_09-15-03+0000_10.xml",
                                "ean.2026-12-22_09-15-03+0000_11.xml"}));
  EXPECT_EQ(ListBackups(BackupDir(), "films.xml"),
            (std::vector<std::string>{"films.2020-01-01_00-00-00.xml",
                                      "films.2020-01-01_00-00-00+0100.xml"}));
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
  EXPECT_EQ(Entries(),
            (std::vector<std::string>{".gitkeep", "ean.2026-12-22_08-15-03+0000.xml"}));
  EXPECT_EQ(ReadWholeFile(Data), std::string(64 * 1024, 'x'));
}

// What the backups of ean.xml hold, oldest first.
std::vector<std::string> Contents(const std::string& backupDir, const std::string& name = "ean.xml") {
  std::vector<std::string> contents;
  for (const std::string& backup : ListBackups(backupDir, name))
    contents.push_back(ReadWholeFile(backupDir + "/" + backup));
  return contents;
}

TEST_F(Backup, ABackupKilledPartWayLeavesNoFileUnderABackupNameAndItsRestGoes) {
  const std::string records(256 * 1024, 'r');
  ReplaceFile(Data, records);
  const std::string first = KeepBackup(Data, BackupDir(), 10, Now);
  // The child may write 64 KiB only: the kernel kills it in the middle of the copy.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit noCore{0, 0}, small{64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_CORE, &noCore);
    setrlimit(RLIMIT_FSIZE, &small);
    std::signal(SIGXFSZ, SIG_DFL);
    try {
      KeepBackup(Data, BackupDir(), 10, Now + 60);
    } catch (...) {
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  EXPECT_EQ(ListBackups(BackupDir(), "ean.xml"), std::vector<std::string>{ExtractFileName(first)});
  EXPECT_EQ(Entries().size(), 3u);  // the placeholder, the backup and the killed one's rest

  // The next backup removes the rest and counts only whole backups.
  const std::string second = KeepBackup(Data, BackupDir(), 2, Now + 120);
  EXPECT_EQ(Entries(),
            (std::vector<std::string>{".gitkeep", ExtractFileName(first), ExtractFileName(second)}));
  EXPECT_EQ(Contents(BackupDir()), (std::vector<std::string>{records, records}));
}

// A child keeps backups without end and is killed at a random moment, again and again: every
// file under a backup name is the whole data file. LUMENO_KILL_RECORDS and LUMENO_KILL_ROUNDS
// make the table and the number of kills larger.
TEST_F(Backup, KillsAtRandomMomentsLeaveOnlyWholeBackups) {
  WriteRecords(Data, FromEnvironment("LUMENO_KILL_RECORDS", 50000));
  const std::string whole = ReadWholeFile(Data);
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  const int rounds = FromEnvironment("LUMENO_KILL_ROUNDS", 20);
  // A kill within about twice the time of one backup.
  const auto started = std::chrono::steady_clock::now();
  KeepBackup(Data, BackupDir(), 3, Now - 1);
  const auto oneBackup = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started);
  int leftRests = 0;
  for (int round = 0; round < rounds; ++round) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      if (write(ready[1], "g", 1) != 1) _exit(2);
      for (int i = 0;; ++i) {
        try {
          KeepBackup(Data, BackupDir(), 3, Now + round * 10000 + i);
        } catch (...) {
          _exit(1);
        }
      }
    }
    close(ready[1]);
    char go = 0;
    ASSERT_EQ(read(ready[0], &go, 1), 1);
    close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(
        std::uniform_int_distribution<long>(0, 2 * oneBackup.count() + 1000)(random)));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "round " << round;
    const std::vector<std::string> backups = ListBackups(BackupDir(), "ean.xml");
    EXPECT_FALSE(backups.empty());
    for (const std::string& name : backups) {
      const std::string kept = ReadWholeFile(BackupDir() + "/" + name);
      EXPECT_TRUE(kept == whole) << "round " << round << ": " << name << " holds " << kept.size()
                                 << " of " << whole.size() << " bytes";
    }
    if (Entries().size() > backups.size() + 1) ++leftRests;
  }
  std::cout << rounds << " kills of backups of " << whole.size() << " bytes, " << leftRests
            << " in the middle of a copy\n";
  // The rests of killed backups are gone with the next one.
  KeepBackup(Data, BackupDir(), 3, Now + rounds * 10000);
  EXPECT_EQ(Entries().size(), 4u);
}

// Central European time: summer time ends on 2026-10-25 at 01:00 UTC, when 03:00 CEST is 02:00
// CET again. Backups every half hour or so across it: the newest made are the ones kept.
TEST_F(Backup, TheClockGoingBackAnHourKeepsTheNewestBackups) {
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  const std::time_t change = 1792890000;
  const std::vector<int> minutes = {-50, -20, 5, 20, 50};  // 02:10, 02:40 CEST; 02:05 ... CET
  std::vector<std::string> made;
  for (size_t i = 0; i < minutes.size(); ++i) {
    ReplaceFile(Data, "version " + std::to_string(i));
    made.push_back(ExtractFileName(KeepBackup(Data, BackupDir(), 3, change + minutes[i] * 60)));
  }
  EXPECT_EQ(Contents(BackupDir()),
            (std::vector<std::string>{"version 2", "version 3", "version 4"}));
  EXPECT_EQ(ListBackups(BackupDir(), "ean.xml"),
            (std::vector<std::string>{made[2], made[3], made[4]}));
  // The names tell the local time and its zone.
  EXPECT_EQ(made[1], "ean.2026-10-25_02-40-00+0200.xml");
  EXPECT_EQ(made[2], "ean.2026-10-25_02-05-00+0100.xml");
}

// The clock itself set back an hour: each new backup stays, however old its time looks.
TEST_F(Backup, AClockSetBackKeepsTheNewestBackup) {
  const std::vector<std::time_t> times = {Now, Now + 60, Now + 120, Now - 3600, Now - 3600,
                                          Now - 3540};
  for (size_t i = 0; i < times.size(); ++i) {
    ReplaceFile(Data, "version " + std::to_string(i));
    const std::string kept = KeepBackup(Data, BackupDir(), 3, times[i]);
    ASSERT_TRUE(FileExists(kept)) << i;
    EXPECT_EQ(ReadWholeFile(kept), "version " + std::to_string(i));
    EXPECT_EQ(ListBackups(BackupDir(), "ean.xml").size(), std::min<size_t>(i + 1, 3)) << i;
  }
  EXPECT_EQ(Contents(BackupDir()),
            (std::vector<std::string>{"version 5", "version 1", "version 2"}));
}

// Backups named by local time alone, kept before the names told their zone, count as made
// before every newer one, in the order of their names, and are removed first.
TEST_F(Backup, BackupsWithTheOlderNamesCountAsTheOldest) {
  const std::vector<std::string> older = {"ean.2026-12-22_09-00-00.xml",
                                          "ean.2026-12-22_09-00-00_2.xml",
                                          "ean.2020-01-01_00-00-00.xml"};
  for (const std::string& name : older) ReplaceFile(BackupDir() + "/" + name, name);
  const std::string first = ExtractFileName(KeepBackup(Data, BackupDir(), 3, Now));
  EXPECT_EQ(ListBackups(BackupDir(), "ean.xml"),
            (std::vector<std::string>{older[0], older[1], first}));
  const std::string second = ExtractFileName(KeepBackup(Data, BackupDir(), 3, Now + 60));
  const std::string third = ExtractFileName(KeepBackup(Data, BackupDir(), 3, Now + 120));
  EXPECT_EQ(ListBackups(BackupDir(), "ean.xml"),
            (std::vector<std::string>{first, second, third}));

  // A name part that fitted in the older names and is cut in the newer ones: both are its own.
  const std::string stem(226, 'n'), name = stem + ".xml";
  const std::string olderName = stem + ".2026-12-22_09-00-00.xml";
  ReplaceFile(BackupDir() + "/" + olderName, "older");
  ReplaceFile(Dir + "/data/" + name, "newer");
  const std::string newer = ExtractFileName(KeepBackup(Dir + "/data/" + name, BackupDir(), 2, Now));
  EXPECT_NE(newer.compare(0, stem.size() + 1, stem + "."), 0);  // cut
  EXPECT_EQ(ListBackups(BackupDir(), name), (std::vector<std::string>{olderName, newer}));
  KeepBackup(Dir + "/data/" + name, BackupDir(), 2, Now + 60);
  EXPECT_EQ(Contents(BackupDir(), name), (std::vector<std::string>{"newer", "newer"}));
}

// Data file names up to the file system's limit of 255 bytes get backups whose name part is cut
// to fit, and each keeps its own: names alike in all their first 250 bytes too.
TEST_F(Backup, NamesUpToTheLimitGetBackupsOfTheirOwn) {
  std::string czech;
  while (czech.size() < 250) czech += "\xC4\x8D";  // "c" with caron, two bytes
  const std::vector<std::string> names = {
      std::string(232, 'n') + ".xml", std::string(246, 'n') + ".xml",
      std::string(250, 'n') + "a.xml", std::string(250, 'n') + "b.xml",
      czech + ".xml", czech.substr(0, 248) + "x.xml", std::string(225, 'n') + "XML"};
  for (int round = 0; round < 3; ++round)
    for (const std::string& name : names) {
      ASSERT_LE(name.size(), 255u);
      ReplaceFile(Dir + "/data/" + name, name.substr(name.size() - 6) + std::to_string(round));
      const std::string kept = KeepBackup(Dir + "/data/" + name, BackupDir(), 2, Now + round);
      ASSERT_FALSE(kept.empty()) << name.size();
    }
  for (const std::string& name : names) {
    SCOPED_TRACE(name.size());
    const std::string end = name.substr(name.size() - 6);
    EXPECT_EQ(Contents(BackupDir(), name), (std::vector<std::string>{end + "1", end + "2"}));
    for (const std::string& backup : ListBackups(BackupDir(), name)) {
      EXPECT_LE(backup.size(), 255u);
      EXPECT_TRUE(IsUtf8(backup)) << backup;
    }
  }
  EXPECT_EQ(Entries().size(), 1 + 2 * names.size());
  EXPECT_TRUE(ListBackups(BackupDir(), std::string(250, 'n') + "c.xml").empty());
}

// A named pipe put in place of the data file: the backup never opens it (an open would wait for
// a writer for ever) and keeps nothing; the save after it refuses the pipe.
TEST_F(Backup, APipeInPlaceOfTheDataFileIsNeverOpened) {
  fs::remove(Data);
  ASSERT_EQ(mkfifo(Data.c_str(), 0600), 0);
  // A writer that would end a waiting open, and tells that there was one.
  std::atomic<bool> done{false}, opened{false};
  std::thread writer([&] {
    while (!done) {
      const int fd = open(Data.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        opened = true;
        close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::string kept = "not returned", failure;
  try {
    kept = KeepBackup(Data, BackupDir(), 10, Now);
  } catch (const TIoError& e) {
    failure = e.what();
  }
  done = true;
  writer.join();
  EXPECT_FALSE(opened);
  EXPECT_EQ(kept, "");
  EXPECT_EQ(failure, "");
  EXPECT_EQ(Entries(), std::vector<std::string>{".gitkeep"});
  struct stat st {};
  ASSERT_EQ(lstat(Data.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace
