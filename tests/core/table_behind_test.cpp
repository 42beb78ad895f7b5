// The bound file changed behind the table by another program: while it is opened, between
// saves and during a save's copy. A save writes exactly the table it holds, or nothing: it
// never copies another program's bytes and never writes over another program's change.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <linux/close_range.h>
#include <unistd.h>

#include "platform/codePage.h"
#include "platform/errors.h"
#include "platform/fileLease.h"
#include "platform/formatSettings.h"
#include "platform/safeFile.h"
#include "table/memTable.h"
#include "fileBytes.h"

namespace fs = std::filesystem;

namespace {

// What the other program does to the file, in a process of its own.
enum class TForeign { SameSizeOldTimes, Truncate, Append };

const char* Name(TForeign w) {
  switch (w) {
    case TForeign::SameSizeOldTimes: return "same size, old times kept";
    case TForeign::Truncate: return "cut short";
    default: return "appended to";
  }
}

const std::string Appended = "<!-- more -->";

// The file's bytes after the other program's change.
std::string Changed(const std::string& before, TForeign what) {
  if (what == TForeign::Truncate) return before.substr(0, before.size() / 2);
  if (what == TForeign::Append) return before + Appended;
  // "Film" becomes "Fxlm" everywhere, as a program would rewrite values in place.
  std::string changed = before;
  for (size_t at = changed.find("Film"); at != std::string::npos; at = changed.find("Film", at + 1))
    changed[at + 1] = 'x';
  return changed;
}

// Runs the change in a child process and waits for it; the child's open for writing waits
// until this process gives up its lease.
void ChangeInOtherProcess(const std::string& path, TForeign what) {
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Another program holds none of this one's files open.
    ::close_range(3, ~0U, 0);
    const int fd = ::open(path.c_str(), O_WRONLY | (what == TForeign::Append ? O_APPEND : 0));
    if (fd < 0) ::_exit(1);
    bool ok = true;
    if (what == TForeign::SameSizeOldTimes) {
      const std::string changed = Changed(ReadAll(path), what);
      ok = ::pwrite(fd, changed.data(), changed.size(), 0) == static_cast<ssize_t>(changed.size());
      const struct timespec times[2] = {before.st_atim, before.st_mtim};
      ok = ok && ::futimens(fd, times) == 0;
    } else if (what == TForeign::Truncate) {
      ok = ::ftruncate(fd, before.st_size / 2) == 0;
    } else {
      ok = ::write(fd, Appended.data(), Appended.size()) == static_cast<ssize_t>(Appended.size());
    }
    ::close(fd);
    ::_exit(ok ? 0 : 2);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
}

// What a full write of a packet gives: a table that holds it only in memory makes every text.
std::string FullWrite(const std::string& bytes) {
  TTable t;
  t.LoadFromPacket(bytes);
  return t.XmlText();
}

class TableBehind : public testing::TestWithParam<TForeign> {
protected:
  void SetUp() override {
    SetAnsiCodePage(1252);
    SetDecimalSeparator('.');
    char pattern[] = "/tmp/lumeno-behind-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    Dir = pattern;
    Path = Dir + "/films.xml";
    TTable t;
    t.AddFieldDef("Id", TFieldType::Integer);
    t.AddFieldDef("Title", TFieldType::String, 40);
    t.CreateDataSet();
    for (int i = 1; i <= 300; ++i) {
      t.Append();
      t.SetInteger(0, i);
      t.SetString(1, "Film " + std::to_string(i));
      t.Post();
    }
    t.SaveToFile(Path);
  }
  void TearDown() override {
    SetGatherFaultForTest(nullptr);
    SetReadRangesForTest(0, nullptr);
    SetReadLeaseForTest(nullptr);
    fs::remove_all(Dir);
  }
  void Open(TTable& t) {
    t.SetFileName(Path);
    t.Open();
    t.SetLogChanges(false);
  }
  static void EditRow(TTable& t, int row, const std::string& title) {
    t.MoveTo(row);
    t.Edit();
    t.SetString(1, title);
    t.Post();
  }
  size_t Entries() const {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(Dir)) ++n;
    return n;
  }
  std::string Dir, Path;
};

TEST_P(TableBehind, BetweenSavesTheWriteIsRefusedAndTheOtherProgramsFileStays) {
  TTable t;
  Open(t);
  EditRow(t, 10, "Mine");
  t.SaveToFile();  // the image is now the file this table wrote
  const std::string theirs = Changed(ReadAll(Path), GetParam());
  ChangeInOtherProcess(Path, GetParam());
  ASSERT_EQ(ReadAll(Path), theirs);
  EXPECT_TRUE(t.ChangedOnDisk());
  EditRow(t, 20, "Mine too");
  EXPECT_THROW(t.SaveToFile(), TChangedOnDisk);
  EXPECT_THROW(t.Close(), TChangedOnDisk);
  EXPECT_TRUE(t.Active());
  EXPECT_EQ(ReadAll(Path), theirs);
  EXPECT_EQ(Entries(), 1u);  // no temporary file left behind

  // Written elsewhere, the table is exactly what it holds, nothing of the other program's.
  const std::string copy = Dir + "/copy.xml";
  t.SaveToFile(copy);
  const std::string mine = ReadAll(copy);
  EXPECT_EQ(mine, FullWrite(mine));
  EXPECT_EQ(mine.find("Fxlm"), std::string::npos);
  EXPECT_NE(mine.find("Mine too"), std::string::npos);
  // Dropped on purpose, the change is not written at close.
  t.ForgetChanges();
  t.Close();
  EXPECT_EQ(ReadAll(Path), theirs);
}

TEST_P(TableBehind, DuringTheOpenTheFileIsReadAgain) {
  // The other program writes between the read of the first range and of the second.
  bool done = false;
  SetReadRangesForTest(2, [&](size_t range) {
    if (range == 1 && !done) {
      done = true;
      ChangeInOtherProcess(Path, GetParam());
    }
  });
  TTable t;
  t.SetFileName(Path);
  try {
    t.Open();
  } catch (const TError&) {
    // Cut short, the file is no packet any more: nothing of it is open.
    ASSERT_EQ(GetParam(), TForeign::Truncate);
    EXPECT_FALSE(t.Active());
    return;
  }
  ASSERT_TRUE(done);
  EXPECT_FALSE(t.ChangedOnDisk());
  if (GetParam() == TForeign::SameSizeOldTimes) {
    t.MoveTo(0);
    EXPECT_EQ(t.AsString(1), "Fxlm 1");
  }
  EditRow(t, 5, "Mine");
  t.SaveToFile();
  const std::string file = ReadAll(Path);
  EXPECT_EQ(file, FullWrite(file));
  EXPECT_NE(file.find("Mine"), std::string::npos);
}

TEST_P(TableBehind, AfterTheReadDuringTheLoadTheFileCountsAsChanged) {
  // The other program writes once the bytes are read, while they are made into records (the
  // load tells its progress every 65,536 rows).
  {
    TTable big;
    big.LoadFromFile(Path);
    big.BeginAppend();
    TRecordValues values = big.RecordValues(big.GetBookmark());
    for (int i = 0; i < 70000; ++i) big.AppendValues(values);
    big.CommitAppend();
    big.SaveToFile(Path);
  }
  TTable t;
  t.SetFileName(Path);
  bool done = false;
  t.OnLoadProgress = [&](uint64_t, uint64_t) {
    if (!done) {
      done = true;
      ChangeInOtherProcess(Path, GetParam());
    }
    return true;
  };
  const std::string theirs = Changed(ReadAll(Path), GetParam());
  t.Open();
  ASSERT_TRUE(done);
  ASSERT_TRUE(ReadAll(Path) == theirs);
  t.MoveTo(0);
  EXPECT_EQ(t.AsString(1), "Film 1");  // the table holds what was read
  EXPECT_TRUE(t.ChangedOnDisk());
  EditRow(t, 5, "Mine");
  EXPECT_THROW(t.SaveToFile(), TChangedOnDisk);
  EXPECT_TRUE(ReadAll(Path) == theirs);
  // Saved elsewhere, it is the table it holds.
  const std::string copy = Dir + "/copy.xml";
  t.SaveToFile(copy);
  const std::string mine = ReadAll(copy);
  EXPECT_TRUE(mine == FullWrite(mine));
  EXPECT_EQ(mine.find("Fxlm"), std::string::npos);
}

TEST_P(TableBehind, DuringTheSavesCopyNothingOfTheOtherProgramIsWritten) {
  TTable t;
  Open(t);
  EditRow(t, 150, "Mine");
  const std::string expected = t.XmlText();
  // At the first copy of the image's unchanged records.
  bool done = false;
  SetGatherFaultForTest([&](int) {
    if (!done) {
      done = true;
      ChangeInOtherProcess(Path, GetParam());
    }
    return 0;
  });
  // Saved elsewhere (Save As), the table is written whole from what it holds.
  const std::string copy = Dir + "/copy.xml";
  t.SaveToFile(copy);
  ASSERT_TRUE(done);
  EXPECT_EQ(ReadAll(copy), expected);

  // Saved over its own file, the save is refused and the other program's file stays.
  SetGatherFaultForTest(nullptr);
  fs::remove(Path);
  fs::copy_file(copy, Path);
  TTable w;
  Open(w);
  EditRow(w, 150, "Mine");
  done = false;
  SetGatherFaultForTest([&](int) {
    if (!done) {
      done = true;
      ChangeInOtherProcess(Path, GetParam());
    }
    return 0;
  });
  const std::string before = ReadAll(Path);
  EXPECT_THROW(w.SaveToFile(), TChangedOnDisk);
  ASSERT_TRUE(done);
  EXPECT_EQ(ReadAll(Path), Changed(before, GetParam()));
  EXPECT_EQ(Entries(), 2u);  // the file and the copy, no temporary
}

INSTANTIATE_TEST_SUITE_P(Foreign, TableBehind,
                         testing::Values(TForeign::SameSizeOldTimes, TForeign::Truncate, TForeign::Append),
                         [](const testing::TestParamInfo<TForeign>& info) {
                           std::string n = Name(info.param);
                           std::string id;
                           for (char c : n)
                             if (std::isalnum(static_cast<unsigned char>(c))) id += c;
                           return id;
                         });

// Where no lease can be had, the image is never copied from, and a rewrite that keeps size
// and times still shows in the change time.
TEST_F(TableBehind, WithoutALeaseEverySaveIsWholeAndAForeignRewriteIsSeen) {
  SetReadLeaseForTest([] { return false; });
  TTable t;
  Open(t);
  EditRow(t, 10, "Mine");
  t.SaveToFile();
  std::string file = ReadAll(Path);
  EXPECT_EQ(file, FullWrite(file));
  ChangeInOtherProcess(Path, TForeign::SameSizeOldTimes);
  EXPECT_TRUE(t.ChangedOnDisk());
  EditRow(t, 20, "Mine too");
  EXPECT_THROW(t.SaveToFile(), TChangedOnDisk);
  EXPECT_NE(ReadAll(Path).find("Fxlm"), std::string::npos);
}

// Another window's save replaces the file; a file removed meanwhile is written anew.
TEST_F(TableBehind, AReplacedFileIsChangedAndAGoneOneIsWrittenAgain) {
  TTable a, b;
  Open(a);
  Open(b);
  EditRow(a, 1, "From a");
  a.SaveToFile();
  EXPECT_TRUE(b.ChangedOnDisk());
  EXPECT_FALSE(a.ChangedOnDisk());
  fs::remove(Path);
  EXPECT_FALSE(a.ChangedOnDisk());
  EditRow(a, 2, "Again");
  a.SaveToFile();
  EXPECT_NE(ReadAll(Path).find("Again"), std::string::npos);
}

}  // namespace
