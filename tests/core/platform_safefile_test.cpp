/*
 * Exercises saving, reading and listing files on a real file system. Each fixture test works in a
 * new temporary folder that is deleted afterwards. The save tests put contents in place, call
 * ReplaceFile, then compare bytes, permissions and the folder's full list of names, since a
 * forgotten temporary file would show there. The read tests compare whole contents, including a
 * read during which the file is changed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/errors.h"
#include "platform/folderList.h"
#include "platform/safeFile.h"

namespace fs = std::filesystem;

namespace {

class SafeFile : public testing::Test {
protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X letters, so this must be a writable array and not
    // a pointer to a literal.
    char pattern[] = "/tmp/lumeno-safe-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Dir = pattern;
  }
  void TearDown() override { fs::remove_all(Dir); }

  // Directory order is unspecified, hence the sort. Names starting with a dot are included, so
  // hidden leftovers are seen too.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  mode_t ModeOf(const std::string& path) const {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    // Drops the file type bits and keeps the permissions with the set-id and sticky bits.
    return st.st_mode & 07777;
  }
  std::string Dir;
};

TEST_F(SafeFile, CreatesNewFileAndLeavesNoTemporaryFile) {
  const std::string path = Dir + "/ean.xml";
  ReplaceFile(path, "new");
  EXPECT_EQ(ReadWholeFile(path), "new");
  // The mask can only be read by setting it, so the second call puts it back at once. With a mask
  // of 022 the new file is expected to be 0644, with 077 it is 0600.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(ModeOf(path), 0644 & ~mask);
  EXPECT_EQ(Entries(), std::vector<std::string>{"ean.xml"});
}

TEST_F(SafeFile, ReplaceKeepsPermissions) {
  const std::string path = Dir + "/ean.xml";
  ReplaceFile(path, "old");
  // 0664 is the telling case: under the common mask 022, a file merely created with that mode
  // would end up as 0644.
  for (mode_t mode : {0600, 0640, 0664}) {
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    ReplaceFile(path, "new contents");
    EXPECT_EQ(ModeOf(path), mode);
  }
  EXPECT_EQ(ReadWholeFile(path), "new contents");
  EXPECT_EQ(Entries(), std::vector<std::string>{"ean.xml"});
}

// Replacing a name takes write permission on the folder, not on the file, so a read-only file is
// refused only if its own mode is looked at.
TEST_F(SafeFile, ReadOnlyTargetFailsUntouched) {
  const std::string path = Dir + "/ean.xml";
  ReplaceFile(path, "old");
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  try {
    ReplaceFile(path, "new");
    FAIL() << "no error";
  } catch (const TIoError& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("File access denied"), std::string::npos) << text;
    EXPECT_NE(text.find(path), std::string::npos) << text;
  }
  EXPECT_EQ(ReadWholeFile(path), "old");
  EXPECT_EQ(ModeOf(path), 0444u);
  EXPECT_EQ(Entries(), std::vector<std::string>{"ean.xml"});
}

TEST_F(SafeFile, MissingFolderOrFolderAsTargetFails) {
  const std::string missing = Dir + "/cfg/varkel.ini";
  try {
    ReplaceFile(missing, "x");
    FAIL() << "no error";
  } catch (const TIoError& e) {
    EXPECT_NE(std::string(e.what()).find("Path not found"), std::string::npos) << e.what();
  }
  // The failed save must not create the missing folder on its way.
  EXPECT_FALSE(fs::exists(Dir + "/cfg"));
  fs::create_directory(Dir + "/data");
  EXPECT_THROW(ReplaceFile(Dir + "/data", "x"), TIoError);
  EXPECT_TRUE(fs::is_directory(Dir + "/data"));
}

// A write cut off part-way (here by the file size limit, as a full disk would) keeps the old
// file byte for byte and leaves no temporary file behind.
TEST_F(SafeFile, FailurePartWayKeepsOldBytes) {
  const std::string path = Dir + "/ean.xml";
  const std::string old(10000, 'o');
  ReplaceFile(path, old);

  rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default this signal ends the process. When it is ignored, the write fails with an error
  // that ReplaceFile can report.
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit tiny = saved;
  // Above the 10000 bytes of the old file and below the 1048576 of the new one, so the write
  // starts and then fails. Only the soft limit is lowered, which lets it be raised again without
  // privileges.
  tiny.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
  // The message is kept and checked after the limit is lifted, because the limit covers every file
  // the process writes, a test log included.
  std::string error;
  try {
    ReplaceFile(path, std::string(1 << 20, 'n'));
  } catch (const TIoError& e) {
    error = e.what();
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);

  EXPECT_NE(error.find("File too large"), std::string::npos) << error;
  EXPECT_EQ(ReadWholeFile(path), old);
  EXPECT_EQ(Entries(), std::vector<std::string>{"ean.xml"});
}

// Putting a new file at the link's own name would turn the link into a plain file and leave the
// target with its old contents.
TEST_F(SafeFile, ReplaceThroughLinkKeepsLink) {
  const std::string target = Dir + "/real.xml";
  const std::string link = Dir + "/ean.xml";
  ReplaceFile(target, "old");
  fs::create_symlink(target, link);
  ReplaceFile(link, "new");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadWholeFile(target), "new");
}

TEST_F(SafeFile, ReadWholeFile) {
  EXPECT_THROW(ReadWholeFile(Dir + "/missing.xml"), TIoError);
  EXPECT_THROW(ReadWholeFile(Dir), TIoError);
  std::string big(3 * 1000 * 1000 + 7, '\0');
  // The multiplier is odd, so all 256 byte values occur, zero included, and a read that stops at a
  // zero byte would be noticed.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131);
  ReplaceFile(Dir + "/big.xml", big);
  EXPECT_EQ(ReadWholeFile(Dir + "/big.xml"), big);
  ReplaceFile(Dir + "/empty.xml", "");
  EXPECT_EQ(ReadWholeFile(Dir + "/empty.xml"), "");
  EXPECT_TRUE(FileExists(Dir + "/empty.xml"));
  EXPECT_FALSE(FileExists(Dir + "/missing.xml"));
  EXPECT_FALSE(FileExists(Dir));
}

// A large file is read in ranges side by side; the bytes are those of one read from the start,
// also when the file is changed while the ranges are read.
TEST_F(SafeFile, ReadInRangesGivesTheBytesOfOneRead) {
  std::string bytes(1000 * 1000 + 3, '\0');
  // The i / 7 term breaks the 256-byte repeat of the first term, so ranges put in the wrong place
  // give different bytes.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + i / 7);
  const std::string path = Dir + "/ranges.xml";
  struct TCase {
    const char* Name;
    size_t Ranges;
    std::function<void(int fd)> Change;  // done before the third range is read
    std::string After;                   // the file's bytes after the change
  };
  const std::string other(bytes.size(), 'x');
  const TCase cases[] = {
      {"unchanged, two ranges", 2, nullptr, bytes},
      {"unchanged, seven ranges", 7, nullptr, bytes},
      {"shrinks", 4, [&](int fd) { ASSERT_EQ(ftruncate(fd, 300000), 0); }, bytes.substr(0, 300000)},
      {"grows", 4,
       [&](int fd) { ASSERT_EQ(pwrite(fd, "tail", 4, static_cast<off_t>(bytes.size())), 4); },
       bytes + "tail"},
      {"rewritten in place", 4,
       [&](int fd) {
         ASSERT_EQ(pwrite(fd, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
       },
       other},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ReplaceFile(path, bytes);
    // An old time, so that any change shows in the file's times however coarse their clock.
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
    // Atomic, since the hook may be called from several threads while ranges are read side by
    // side.
    std::atomic<int> calls{0};
    std::atomic<bool> changed{false};
    SetReadRangesForTest(c.Ranges, [&](size_t range) {
      ++calls;
      // Ranges count from 0, so 2 is the third. The exchange lets the change happen once only;
      // otherwise the second pass would change the file again and break that read as well.
      if (range != 2 || !c.Change || changed.exchange(true)) return;
      const int fd = open(path.c_str(), O_WRONLY);
      c.Change(fd);
      close(fd);
    });
    TByteBuffer read;
    const int fd = ReadWholeFileKept(path, read);
    // The hook refers to variables of this loop pass and must be removed before they go out of
    // scope.
    SetReadRangesForTest(0, nullptr);
    close(fd);
    // A change breaks the read's lease: the file is read again, in ranges as at first.
    EXPECT_EQ(calls.load(), static_cast<int>(c.Ranges) * (c.Change ? 2 : 1));
    // Compared as a truth value so that a mismatch does not print a megabyte of bytes.
    EXPECT_TRUE(read.View() == c.After);
    // One zero byte follows the contents and is not counted in the size.
    EXPECT_EQ(read.data()[read.size()], '\0');
  }
}

// Only a dot in the last path component starts an extension: the one in data.d is ignored. A name
// that begins with its only dot is all extension.
TEST(FileNames, NameAndExtension) {
  const struct {
    const char* Path;
    const char* Name;
    const char* Ext;
  } cases[] = {
      {"/p/data/ean.xml", "ean.xml", ".xml"},
      {"ean.xml", "ean.xml", ".xml"},
      {"/p/data/archive.tar.gz", "archive.tar.gz", ".gz"},
      {"/p/data.d/noext", "noext", ""},
      {"/p/data/", "", ""},
      {"/p/languages/.lng", ".lng", ".lng"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractFileName(c.Path), c.Name) << c.Path;
    EXPECT_EQ(ExtractFileExt(c.Path), c.Ext) << c.Path;
  }
}

// Matching is case-sensitive and also finds hidden names. A link to a file is listed, while a
// folder or a link to nothing is left out even if its name fits. A missing folder gives an empty
// list, not an error.
TEST_F(SafeFile, ListFolderFilesMatchingPattern) {
  for (const char* name : {"ean.xml", "films.xml", ".hidden.xml", "cs.lng", "EAN.XML", "x.xml.bak"})
    ReplaceFile(Dir + "/" + name, "x");
  fs::create_directory(Dir + "/folder.xml");
  fs::create_symlink(Dir + "/ean.xml", Dir + "/link.xml");
  fs::create_symlink(Dir + "/gone", Dir + "/dangling.xml");
  std::vector<std::string> names = ListFolder(Dir, "*.xml");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".hidden.xml", "ean.xml", "films.xml", "link.xml"}));
  EXPECT_EQ(ListFolder(Dir + "/", "*.lng"), std::vector<std::string>{"cs.lng"});
  EXPECT_TRUE(ListFolder(Dir + "/missing", "*.xml").empty());
}

// The pattern must cover the whole name. For a.xml.xml the star has to be extended past the first
// .xml. The last row makes a matcher that tries every split of the stars do a great deal of work
// before it can say no.
TEST(FolderList, Wildcards) {
  const struct {
    const char* Name;
    const char* Pattern;
    bool Match;
  } cases[] = {
      {"ean.xml", "*.xml", true},   {"ean.XML", "*.xml", false}, {".xml", "*.xml", true},
      {"ean.xmlx", "*.xml", false}, {"a.xml.xml", "*.xml", true}, {"cs.lng", "??.lng", true},
      {"c.lng", "??.lng", false},   {"anything", "*", true},      {"", "*", true},
      {"", "?", false},             {"abc", "a*b*c", true},       {"abcb", "a*b*c", false},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*c", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchesPattern(c.Name, c.Pattern), c.Match) << c.Name << " " << c.Pattern;
}

}  // namespace
