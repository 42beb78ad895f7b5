#include "platform/backupFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>

#include "platform/errors.h"
#include "platform/safeFile.h"

namespace {

const char* const Extension = ".xml";
constexpr size_t StampLength = 19;  // yyyy-mm-dd_hh-mm-ss
constexpr size_t ZoneLength = 5;    // +hhmm
constexpr long MaxSerial = 999999;
// What a backup's name adds to its name part, at most: ".", the time, "_999999" and ".xml".
constexpr size_t NameAdded = 1 + StampLength + ZoneLength + 7 + 4;
constexpr size_t HashLength = 1 + 16;  // "~" and the hash in hex

[[noreturn]] void Fail(const std::string& path, int err) {
  throw TIoError("Cannot keep a backup of \"" + path + "\". " + IoErrorText(err));
}

bool EndsWithNoCase(const std::string& text, const std::string& end) {
  if (text.size() < end.size()) return false;
  for (size_t i = 0; i < end.size(); ++i) {
    char c = text[text.size() - end.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != end[i]) return false;
  }
  return true;
}

// The data file's name without its ".xml" (any letter case); a name without it stays whole.
std::string StemOf(const std::string& dataFileName) {
  if (EndsWithNoCase(dataFileName, Extension) && dataFileName.size() > 4)
    return dataFileName.substr(0, dataFileName.size() - 4);
  return dataFileName;
}

uint64_t NameHash(const std::string& text) {  // FNV-1a
  uint64_t hash = 14695981039346656037ull;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

// The name part of a data file's backups: its name without ".xml", or, where that with the
// time added would pass the limit, its first bytes (cut between letters) with a hash of it all.
std::string BackupStem(const std::string& dataFileName, size_t nameMax) {
  const std::string stem = StemOf(dataFileName);
  const size_t room = nameMax > NameAdded ? nameMax - NameAdded : 0;
  if (stem.size() <= room) return stem;
  size_t keep = room > HashLength ? room - HashLength : 0;
  while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
  char hash[20];
  std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(NameHash(stem)));
  return stem.substr(0, keep) + hash;
}

size_t NameMaxOf(const std::string& folder) {
  const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<size_t>(limit) : NAME_MAX;
}

// The local time of a moment with its offset from UTC: "2026-10-25_02-05-00+0100".
std::string StampOf(std::time_t moment) {
  std::tm t{};
  ::localtime_r(&moment, &t);
  const long offset = t.tm_gmtoff / 60;  // minutes; a zone's odd seconds are dropped
  const long hours = (offset < 0 ? -offset : offset) / 60, minutes = (offset < 0 ? -offset : offset) % 60;
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d_%02d-%02d-%02d%c%02ld%02ld", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, offset < 0 ? '-' : '+',
                hours, minutes);
  return stamp;
}

bool Digits(const std::string& text, size_t from, size_t count) {
  if (from + count > text.size()) return false;
  for (size_t i = from; i < from + count; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

int Number(const std::string& text, size_t from, size_t count) {
  return std::stoi(text.substr(from, count));
}

bool IsStamp(const std::string& text) {
  if (text.size() < StampLength) return false;
  for (size_t i = 0; i < StampLength; ++i) {
    const char c = text[i];
    const bool digitPlace = i != 4 && i != 7 && i != 10 && i != 13 && i != 16;
    if (digitPlace ? (c < '0' || c > '9') : c != (i == 10 ? '_' : '-')) return false;
  }
  return true;
}

struct TBackupEntry {
  std::string Name;
  bool Zoned = false;  // the name tells its offset from UTC; else local time alone
  std::string Base;    // the time (and offset) that serials count within
  long long Made = 0;  // zoned: the moment made, in seconds since 1970 (UTC)
  long Serial = 1;
};

// Reads "<stamp>[<zone>]" or that with "_<serial>" (serial 2 or more, no leading zero).
bool ParseMiddle(const std::string& middle, TBackupEntry& entry) {
  if (!IsStamp(middle)) return false;
  size_t at = StampLength;
  if (at < middle.size() && (middle[at] == '+' || middle[at] == '-')) {
    if (!Digits(middle, at + 1, 4)) return false;
    const int hours = Number(middle, at + 1, 2), minutes = Number(middle, at + 3, 2);
    if (hours > 23 || minutes > 59) return false;
    std::tm t{};
    t.tm_year = Number(middle, 0, 4) - 1900;
    t.tm_mon = Number(middle, 5, 2) - 1;
    t.tm_mday = Number(middle, 8, 2);
    t.tm_hour = Number(middle, 11, 2);
    t.tm_min = Number(middle, 14, 2);
    t.tm_sec = Number(middle, 17, 2);
    const long long offset = (hours * 60LL + minutes) * 60 * (middle[at] == '-' ? -1 : 1);
    entry.Zoned = true;
    entry.Made = static_cast<long long>(::timegm(&t)) - offset;
    at += ZoneLength;
  }
  entry.Base = middle.substr(0, at);
  if (middle.size() == at) return true;
  const std::string serial = middle.substr(at);
  if (serial.size() < 2 || serial.size() > 7 || serial[0] != '_' || serial[1] == '0' ||
      !Digits(serial, 1, serial.size() - 1))
    return false;
  entry.Serial = std::stol(serial.substr(1));
  return entry.Serial >= 2;
}

// Copies the whole of in to out from their current offsets; 0 or the errno.
int CopyContents(int in, int out) {
  // A clone shares the blocks and costs nothing; most file systems refuse it at once.
  if (::ioctl(out, FICLONE, in) == 0) return 0;
  bool kernelCopy = true;
  std::vector<char> buffer;
  for (;;) {
    ssize_t n = 0;
    if (kernelCopy) {
      n = ::copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        kernelCopy = false;  // both offsets stand where the copy got to
        continue;
      }
    } else {
      if (buffer.empty()) buffer.resize(size_t{1} << 20);
      n = ::read(in, buffer.data(), buffer.size());
      for (ssize_t written = 0; n > 0 && written < n;) {
        const ssize_t w = ::write(out, buffer.data() + written, static_cast<size_t>(n - written));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return w < 0 ? errno : ENOSPC;
        written += w;
      }
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
  }
}

// Closes a descriptor when it goes out of scope.
struct TFd {
  int Fd = -1;
  ~TFd() {
    if (Fd >= 0) ::close(Fd);
  }
};

// The temporary file a backup is copied into: removed (while still locked) unless renamed.
struct TTemp {
  int Fd = -1;
  std::string Path;
  ~TTemp() {
    if (!Path.empty()) ::unlink(Path.c_str());
    if (Fd >= 0) ::close(Fd);
  }
};

// Renames from to a name that no file has; EEXIST when one has it.
int RenameToNew(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system that cannot refuse in the rename: a link refuses a name taken as well.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  if (errno == EEXIST) return EEXIST;
  // Nor links: the name is looked at first (another backup in that very moment may take it).
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The backups of a data file in the folder, oldest first: the older local-time names in name
// order, then the others by the moment they were made.
std::vector<TBackupEntry> BackupsOf(const std::string& backupDir, const std::string& dataFileName,
                                    size_t nameMax) {
  // The older names had the whole name part, never cut.
  const std::string prefix = BackupStem(dataFileName, nameMax) + ".";
  const std::string olderPrefix = StemOf(dataFileName) + ".";
  std::vector<TBackupEntry> entries;
  if (DIR* dir = ::opendir(backupDir.c_str())) {
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name.size() <= 4 || name.compare(name.size() - 4, 4, Extension) != 0) continue;
      const auto take = [&](const std::string& start, bool zoned) {
        if (name.size() <= start.size() + 4 || name.compare(0, start.size(), start) != 0)
          return false;
        TBackupEntry entry;
        entry.Name = name;
        if (!ParseMiddle(name.substr(start.size(), name.size() - start.size() - 4), entry) ||
            entry.Zoned != zoned)
          return false;
        entries.push_back(std::move(entry));
        return true;
      };
      if (!take(prefix, true)) take(olderPrefix, false);
    }
    ::closedir(dir);
  }
  std::sort(entries.begin(), entries.end(), [](const TBackupEntry& a, const TBackupEntry& b) {
    if (a.Zoned != b.Zoned) return b.Zoned;
    if (a.Zoned && a.Made != b.Made) return a.Made < b.Made;
    if (a.Base != b.Base) return a.Base < b.Base;
    return a.Serial != b.Serial ? a.Serial < b.Serial : a.Name < b.Name;
  });
  return entries;
}

std::string FolderPath(const std::string& backupDir) {
  std::string folder = backupDir;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string NameOf(const std::string& stem, const std::string& base, long serial) {
  std::string name = stem + "." + base;
  if (serial > 1) {
    name += '_';
    name += std::to_string(serial);
  }
  return name + Extension;
}

}  // namespace

std::string BackupFileName(const std::string& dataFileName, std::time_t made, int serial,
                           size_t nameMax) {
  return NameOf(BackupStem(dataFileName, nameMax), StampOf(made), serial);
}

std::vector<std::string> ListBackups(const std::string& backupDir,
                                     const std::string& dataFileName) {
  std::vector<std::string> names;
  const std::string folder = FolderPath(backupDir);
  for (TBackupEntry& entry : BackupsOf(folder, dataFileName, NameMaxOf(folder)))
    names.push_back(std::move(entry.Name));
  return names;
}

std::string KeepBackup(const std::string& path, const std::string& backupDir, int keep,
                       std::time_t now) {
  if (keep <= 0 || !IsFolder(backupDir)) return "";
  // Only a regular file is kept: a pipe would block the open and the copy, a device may never
  // end. The open does not wait, and what was opened is looked at again.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return "";  // nothing to keep yet
    Fail(path, errno);
  }
  if (!S_ISREG(st.st_mode)) return "";
  TFd in;
  in.Fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (in.Fd < 0) {
    if (errno == ENOENT) return "";
    Fail(path, errno);
  }
  if (::fstat(in.Fd, &st) != 0) Fail(path, errno);
  if (!S_ISREG(st.st_mode)) return "";
  ::fcntl(in.Fd, F_SETFL, ::fcntl(in.Fd, F_GETFL) & ~O_NONBLOCK);

  const std::string name = ExtractFileName(path);
  const std::string folder = FolderPath(backupDir);
  const std::string prefix = folder == "/" ? folder : folder + "/";
  const size_t nameMax = NameMaxOf(folder);

  // The copy is made under a temporary name and renamed once whole.
  TTemp temp;
  int err = CreateTempFile(folder, name, temp.Fd, temp.Path);
  if (err != 0) Fail(path, err);
  err = CopyContents(in.Fd, temp.Fd);
  if (err != 0) Fail(path, err);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(temp.Fd, st.st_mode & 0666 & ~mask) != 0) Fail(path, errno);

  // The same second may have backups already (two windows, two quick saves): the next serial
  // after the highest.
  const std::string stem = BackupStem(name, nameMax), base = StampOf(now);
  long serial = 1;
  for (const TBackupEntry& entry : BackupsOf(folder, name, nameMax))
    if (entry.Zoned && entry.Base == base) serial = std::max(serial, entry.Serial + 1);
  std::string target;
  for (;; ++serial) {
    if (serial > MaxSerial) Fail(path, EEXIST);
    target = prefix + NameOf(stem, base, serial);
    err = RenameToNew(temp.Path, target);
    if (err == 0) break;
    if (err != EEXIST) Fail(path, err);
  }
  temp.Path.clear();

  // The oldest beyond keep go; the one just made stays, whatever its time says.
  const std::vector<TBackupEntry> backups = BackupsOf(folder, name, nameMax);
  size_t surplus = backups.size() > static_cast<size_t>(keep) ? backups.size() - keep : 0;
  for (size_t i = 0; i < backups.size() && surplus > 0; ++i) {
    if (prefix + backups[i].Name == target) continue;
    ::unlink((prefix + backups[i].Name).c_str());  // one that stays is harmless
    --surplus;
  }
  return target;
}
