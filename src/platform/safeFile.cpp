#include "platform/safeFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/errors.h"

namespace {

[[noreturn]] void Fail(const std::string& action, const std::string& path, int err) {
  throw TIoError(action + " \"" + path + "\". " + IoErrorText(err));
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Closes a descriptor and removes the temporary file unless the rename took it over.
class TTempFile {
public:
  int Fd = -1;
  std::string Path;
  ~TTempFile() {
    if (Fd >= 0) ::close(Fd);
    if (!Path.empty()) ::unlink(Path.c_str());
  }
};

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {  // no progress and no error: treat as a full disk
      errno = ENOSPC;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string IoErrorText(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return "File access denied";
    case ENOENT:
    case ENOTDIR:
      return "Path not found";
    case ENOSPC:
    case EDQUOT:
      return "Disk full";
    case EFBIG:
      return "File too large";
    case EMFILE:
    case ENFILE:
      return "Too many open files";
    case ENAMETOOLONG:
      return "File name too long";
    default:
      return std::strerror(err);
  }
}

void ReplaceFile(const std::string& requestedPath, std::string_view contents) {
  // A symbolic link stays a link: its target is what gets replaced.
  std::string path = requestedPath;
  struct stat st {};
  bool exists = false;
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      char resolved[PATH_MAX];
      if (::realpath(path.c_str(), resolved) != nullptr) path = resolved;
      exists = ::stat(path.c_str(), &st) == 0;
    } else {
      exists = true;
    }
  }

  // Everything that can be checked is checked before anything is touched.
  const std::string folder = FolderOf(path);
  struct stat folderSt {};
  if (::stat(folder.c_str(), &folderSt) != 0 || !S_ISDIR(folderSt.st_mode))
    Fail("Cannot create file", requestedPath, ENOENT);
  mode_t mode;
  if (exists) {
    if (S_ISDIR(st.st_mode)) Fail("Cannot create file", requestedPath, EISDIR);
    // The mode bits count too: a read-only file stays read-only even for the superuser.
    if (::access(path.c_str(), W_OK) != 0 || (st.st_mode & 0222) == 0)
      Fail("Cannot create file", requestedPath, EACCES);
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0644 & ~mask;
  }

  TTempFile temp;
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string pattern = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
                        "." + name + ".XXXXXX";
  temp.Fd = ::mkstemp(pattern.data());
  if (temp.Fd < 0) Fail("Cannot create file", requestedPath, errno);
  temp.Path = pattern;

  if (!WriteAll(temp.Fd, contents.data(), contents.size()))
    Fail("Cannot write file", requestedPath, errno);
  if (::fchmod(temp.Fd, mode) != 0) Fail("Cannot write file", requestedPath, errno);
  if (::fsync(temp.Fd) != 0) Fail("Cannot write file", requestedPath, errno);
  const int fd = temp.Fd;
  temp.Fd = -1;
  if (::close(fd) != 0) Fail("Cannot write file", requestedPath, errno);
  if (::rename(temp.Path.c_str(), path.c_str()) != 0)
    Fail("Cannot write file", requestedPath, errno);
  temp.Path.clear();

  // Make the rename itself durable; the new contents are already in place, so a folder that
  // cannot be flushed is not reported.
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

std::string ReadWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("Cannot open file", path, errno);
  std::string data;
  struct stat st {};
  size_t expected = 0;
  if (::fstat(fd, &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      ::close(fd);
      Fail("Cannot open file", path, EISDIR);
    }
    if (st.st_size > 0) expected = static_cast<size_t>(st.st_size);
  }
  // One spare byte lets the read that finds the end happen without growing the buffer; the
  // loop still reads to the end, whatever the size said.
  data.resize(std::max<size_t>(expected + 1, 4096));
  size_t used = 0;
  for (;;) {
    if (used == data.size()) data.resize(data.size() * 2);
    const ssize_t n = ::read(fd, data.data() + used, data.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      Fail("Cannot read file", path, err);
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  ::close(fd);
  data.resize(used);
  return data;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string ExtractFileName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExtractFileExt(const std::string& path) {
  const std::string name = ExtractFileName(path);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}
