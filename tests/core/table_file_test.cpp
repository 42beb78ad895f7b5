// The table and its bound file: when it is read, when it is written, and that a failed write
// leaves the old file as it was.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>

#include "platform/codePage.h"
#include "platform/errors.h"
#include "platform/formatSettings.h"
#include "table/memTable.h"
#include "fileBytes.h"

namespace fs = std::filesystem;

namespace {

// Sets the file's modification time to an hour ago and returns it.
int64_t Age(const std::string& path) {
  struct timeval times[2];
  gettimeofday(&times[0], nullptr);
  times[0].tv_sec -= 3600;
  times[1] = times[0];
  utimes(path.c_str(), times);
  return times[0].tv_sec;
}
int64_t MTime(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mtim.tv_sec;
}

class TableFile : public ::testing::Test {
protected:
  void SetUp() override {
    SetAnsiCodePage(1252);
    SetDecimalSeparator('.');
    Dir = fs::temp_directory_path() /
          ("lumeno_tfile_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(Dir);
    Path = (Dir / "films.xml").string();
    TTable t;
    t.AddFieldDef("Id", TFieldType::Integer);
    t.AddFieldDef("Title", TFieldType::String, 40);
    t.CreateDataSet();
    for (int i = 1; i <= 3; ++i) {
      t.Append();
      t.SetInteger(0, i);
      t.SetString(1, "Film " + std::to_string(i));
      t.Post();
    }
    t.SaveToFile(Path);
    Original = ReadAll(Path);
  }
  void TearDown() override { fs::remove_all(Dir); }

  fs::path Dir;
  std::string Path;
  std::string Original;
};

TEST_F(TableFile, OpenReadsTheBoundFileAndClosingUnchangedDoesNotTouchIt) {
  const int64_t aged = Age(Path);
  TTable t;
  t.SetFileName(Path);
  t.Open();
  EXPECT_EQ(t.State(), TTableState::Browse);
  EXPECT_EQ(t.RecordCount(), 3);
  EXPECT_EQ(t.RecNo(), 0);
  EXPECT_EQ(t.AsString(1), "Film 1");
  t.Edit();
  t.SetString(1, "changed");
  t.Cancel();
  t.Close();
  EXPECT_EQ(t.State(), TTableState::Inactive);
  EXPECT_EQ(MTime(Path), aged);
  EXPECT_EQ(ReadAll(Path), Original);
}

// Two windows on one file: the first has written its change already; the second, which read
// the file before that write, may not write over it (the first's record would be lost), and
// closing the first must not bring back its own older copy.
TEST_F(TableFile, CloseAfterAWrittenChangeWritesNothingAndKeepsAnotherTablesRecord) {
  TTable first, second;
  for (TTable* t : {&first, &second}) {
    t->SetFileName(Path);
    t->Open();
    t->AfterPost = [t] { t->SaveToFile(); };
    t->AfterDelete = [t] { t->SaveToFile(); };
  }
  first.Edit();
  first.SetString(1, "Renamed");
  first.Post();
  EXPECT_FALSE(first.ChangedSinceWrite());
  const std::string written = ReadAll(Path);
  EXPECT_TRUE(second.ChangedOnDisk());
  second.Append();
  second.SetInteger(0, 4);
  EXPECT_THROW(second.Post(), TChangedOnDisk);  // posted in the table, refused on disk
  EXPECT_THROW(second.Close(), TChangedOnDisk);
  EXPECT_TRUE(second.Active());
  EXPECT_EQ(ReadAll(Path), written);
  // Read again (its refused change dropped), it knows the file: its record goes in beside the
  // first's change.
  EXPECT_THROW(second.LoadFromFile(Path), TChangedOnDisk);
  second.ForgetChanges();
  second.LoadFromFile(Path);
  EXPECT_FALSE(second.ChangedOnDisk());
  second.Append();
  second.SetInteger(0, 4);
  second.Post();
  const std::string both = ReadAll(Path);
  EXPECT_NE(both.find("Id=\"4\""), std::string::npos);
  EXPECT_NE(both.find("Renamed"), std::string::npos);
  const int64_t aged = Age(Path);
  first.Close();
  EXPECT_EQ(MTime(Path), aged);
  EXPECT_EQ(ReadAll(Path), both);

  // A change whose write failed is written at close.
  TTable t;
  t.SetFileName(Path);
  t.Open();
  t.Delete();
  EXPECT_TRUE(t.ChangedSinceWrite());
  t.SaveToFile((Dir / "elsewhere.xml").string());  // a copy elsewhere is no write of the bound file
  EXPECT_TRUE(t.ChangedSinceWrite());
  t.Close();
  EXPECT_EQ(ReadAll(Path), ReadAll((Dir / "elsewhere.xml").string()));
}

TEST_F(TableFile, CloseDropsAnEditAndWritesOnlyWhatWasPosted) {
  TTable t;
  t.SetFileName(Path);
  t.Open();
  t.Delete();
  t.Edit();
  t.SetString(1, "never posted");
  t.Close();
  const std::string after = ReadAll(Path);
  EXPECT_EQ(after.find("never posted"), std::string::npos);
  EXPECT_EQ(after.find("Film 1"), std::string::npos);
  EXPECT_NE(after.find("Film 2"), std::string::npos);
}

TEST_F(TableFile, OpenFailures) {
  TTable t;
  EXPECT_THROW(t.Open(), TError);  // nothing bound
  t.SetFileName((Dir / "missing.xml").string());
  try {
    t.Open();
    FAIL();
  } catch (const TError& e) {
    EXPECT_EQ(std::string(e.what()), "File '" + (Dir / "missing.xml").string() + "' not found");
  }
  EXPECT_FALSE(t.Active());
  EXPECT_FALSE(fs::exists(Dir / "missing.xml"));
  // Deleted after one open: the next open fails and leaves the table closed.
  t.SetFileName(Path);
  t.Open();
  t.Close();
  fs::remove(Path);
  EXPECT_THROW(t.Open(), TError);
  EXPECT_FALSE(t.Active());
  EXPECT_THROW(t.First(), TError);
}

TEST_F(TableFile, LoadFromFileKeepsTheBinding) {
  const std::string other = (Dir / "other.xml").string();
  fs::copy_file(Path, other);
  TTable t;
  t.SetFileName(Path);
  t.LoadFromFile(other);
  EXPECT_EQ(t.FileName(), Path);
  EXPECT_EQ(t.RecordCount(), 3);
  t.Delete();
  t.Close();  // writes the bound file, not the one it was loaded from
  EXPECT_EQ(ReadAll(other), Original);
  EXPECT_NE(ReadAll(Path), Original);
}

TEST_F(TableFile, AWriteThatFailsPartWayLeavesTheOldFileIntact) {
  TTable t;
  t.SetFileName(Path);
  t.Open();
  for (int i = 0; i < 2000; ++i) {
    t.Append();
    t.SetInteger(0, 100 + i);
    t.SetString(1, "a long enough title to grow the file");
    t.Post();
  }
  // The file system refuses every byte past the first 4096 of any file this process writes.
  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool failed = false;
  try {
    t.SaveToFile();
  } catch (const TIoError&) {
    failed = true;
  }
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_TRUE(failed);
  EXPECT_EQ(ReadAll(Path), Original);
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), 1);
  // The records are still in the table, and the next write succeeds.
  EXPECT_EQ(t.RecordCount(), 2003);
  t.SaveToFile();
  TTable r;
  r.LoadFromFile(Path);
  EXPECT_EQ(r.RecordCount(), 2003);
}

TEST_F(TableFile, AMissingFolderFailsBeforeAnythingIsTouched) {
  TTable t;
  t.SetFileName(Path);
  t.Open();
  EXPECT_THROW(t.SaveToFile((Dir / "no" / "such.xml").string()), TIoError);
  EXPECT_FALSE(fs::exists(Dir / "no"));
  EXPECT_TRUE(t.Active());
}

TEST_F(TableFile, AFailedCloseWriteKeepsTheRecords) {
  TTable t;
  t.SetFileName((Dir / "gone" / "x.xml").string());
  t.LoadFromFile(Path);
  t.Delete();
  EXPECT_THROW(t.Close(), TIoError);
  EXPECT_TRUE(t.Active());
  EXPECT_EQ(t.RecordCount(), 2);
  t.SetFileName(Path);
  t.Close();
  TTable r;
  r.LoadFromFile(Path);
  EXPECT_EQ(r.RecordCount(), 2);
}

TEST_F(TableFile, CreateEmptyNeedsFieldsAndWritesNothingWhenUnbound) {
  TTable t;
  EXPECT_THROW(t.CreateDataSet(), TError);
  EXPECT_FALSE(t.Active());
  t.AddFieldDef("A", TFieldType::Integer);
  t.CreateDataSet();
  t.Append();
  t.Post();
  t.Close();  // not bound: nothing to write, no failure
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), 1);
  EXPECT_EQ(TTable().XmlText(), "");  // a closed table has no packet text
}

}  // namespace
