#include "platform/backupFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/errors.h"
#include "platform/safeFile.h"

namespace {

const char* const Extension = ".xml";
const size_t StampLength = 19;  // yyyy-mm-dd_hh-mm-ss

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

std::string StampOf(const std::tm& t) {
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d_%02d-%02d-%02d", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return stamp;
}

bool IsStamp(const std::string& text) {
  if (text.size() != StampLength) return false;
  for (size_t i = 0; i < StampLength; ++i) {
    const char c = text[i];
    const bool digitPlace = i != 4 && i != 7 && i != 10 && i != 13 && i != 16;
    if (digitPlace ? (c < '0' || c > '9') : c != (i == 10 ? '_' : '-')) return false;
  }
  return true;
}

struct TBackupEntry {
  std::string Name;
  std::string Stamp;
  long Serial = 1;
};

// Reads "<stamp>" or "<stamp>_<serial>" (serial 2 or more, no leading zero).
bool ParseMiddle(const std::string& middle, TBackupEntry& entry) {
  entry.Stamp = middle.substr(0, std::min(middle.size(), StampLength));
  if (!IsStamp(entry.Stamp)) return false;
  if (middle.size() == StampLength) return true;
  const std::string serial = middle.substr(StampLength);
  if (serial.size() < 2 || serial.size() > 7 || serial[0] != '_' || serial[1] == '0') return false;
  for (size_t i = 1; i < serial.size(); ++i)
    if (serial[i] < '0' || serial[i] > '9') return false;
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

// Copies the open file to a new target; 0, or the errno with the target removed.
int CopyToNew(int in, const std::string& to, mode_t mode) {
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (out < 0) return errno;
  int err = CopyContents(in, out);
  if (::close(out) != 0 && err == 0) err = errno;
  if (err != 0) ::unlink(to.c_str());
  return err;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The backups of a data file in the folder, oldest first.
std::vector<TBackupEntry> BackupsOf(const std::string& backupDir, const std::string& dataFileName) {
  const std::string prefix = StemOf(dataFileName) + ".";
  std::vector<TBackupEntry> entries;
  if (DIR* dir = ::opendir(backupDir.c_str())) {
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
          name.compare(name.size() - 4, 4, Extension) != 0)
        continue;
      TBackupEntry entry;
      entry.Name = name;
      if (ParseMiddle(name.substr(prefix.size(), name.size() - prefix.size() - 4), entry))
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
  }
  std::sort(entries.begin(), entries.end(), [](const TBackupEntry& a, const TBackupEntry& b) {
    return a.Stamp != b.Stamp ? a.Stamp < b.Stamp : a.Serial < b.Serial;
  });
  return entries;
}

}  // namespace

std::string BackupFileName(const std::string& dataFileName, const std::tm& t, int serial) {
  std::string name = StemOf(dataFileName) + "." + StampOf(t);
  if (serial > 1) {
    name += '_';
    name += std::to_string(serial);
  }
  return name + Extension;
}

std::vector<std::string> ListBackups(const std::string& backupDir,
                                     const std::string& dataFileName) {
  std::vector<std::string> names;
  for (TBackupEntry& entry : BackupsOf(backupDir, dataFileName))
    names.push_back(std::move(entry.Name));
  return names;
}

std::string KeepBackup(const std::string& path, const std::string& backupDir, int keep,
                       std::time_t now) {
  if (keep <= 0 || !IsFolder(backupDir)) return "";
  TFd in;
  in.Fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in.Fd < 0) {
    if (errno == ENOENT) return "";  // nothing to keep yet
    Fail(path, errno);
  }
  struct stat st {};
  if (::fstat(in.Fd, &st) != 0) Fail(path, errno);
  if (!S_ISREG(st.st_mode)) return "";

  std::tm local{};
  ::localtime_r(&now, &local);
  const std::string name = ExtractFileName(path);
  const std::string folder =
      backupDir.empty() || backupDir.back() == '/' ? backupDir : backupDir + "/";
  // The same second may have backups already (two windows, two quick saves): the next serial
  // after the highest, so that the newest always sorts last.
  long serial = 1;
  const std::string stamp = StampOf(local);
  for (const TBackupEntry& entry : BackupsOf(folder, name))
    if (entry.Stamp == stamp) serial = std::max(serial, entry.Serial + 1);
  std::string target;
  for (;; ++serial) {
    target = folder + BackupFileName(name, local, static_cast<int>(serial));
    const int err = CopyToNew(in.Fd, target, st.st_mode & 0666);
    if (err == 0) break;
    if (err != EEXIST || serial >= 999999) Fail(path, err);
  }

  const std::vector<TBackupEntry> backups = BackupsOf(folder, name);
  for (size_t i = 0; i + static_cast<size_t>(keep) < backups.size(); ++i)
    ::unlink((folder + backups[i].Name).c_str());  // one that stays is harmless
  return target;
}
