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

// ---------------------------------------------------------------------------------------------
// Gathered replace

#include <memory>
#include <sys/uio.h>
#include <thread>

namespace {

std::function<int(int)> GatherFault;

class TGatherFile : public TGatherOut {
public:
  TGatherFile(int fd, const std::string& path) : Fd(fd), Path(path), Buffer(new char[Capacity]) {}

  void Put(const char* data, size_t size) override {
    Total += size;
    if (size <= Capacity - Used && size < Capacity / 4) {
      std::memcpy(Buffer.get() + Used, data, size);
      Used += size;
      return;
    }
    // A large piece goes out with what is buffered in one gathered write.
    iovec v[2] = {{Buffer.get(), Used}, {const_cast<char*>(data), size}};
    WriteVector(v, 2);
    Used = 0;
  }

  void Copy(int from, uint64_t offset, uint64_t size) override {
    Flush();
    Total += size;
    loff_t in = static_cast<loff_t>(offset);
    while (size > 0) {
      Check();
      const ssize_t n = CanCopy ? ::copy_file_range(from, &in, Fd, nullptr, size, 0) : -1;
      if (n > 0) {
        size -= static_cast<uint64_t>(n);
        continue;
      }
      if (n == 0) Fail("Cannot write file", Path, EIO);  // the source is shorter than it was
      if (CanCopy && errno == EINTR) continue;
      if (CanCopy && errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
        Fail("Cannot write file", Path, errno);
      // No copy in the kernel between these files: through the buffer.
      CanCopy = false;
      const size_t chunk = static_cast<size_t>(std::min<uint64_t>(size, Capacity));
      const ssize_t r = ::pread(from, Buffer.get(), chunk, in);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) Fail("Cannot write file", Path, r < 0 ? errno : EIO);
      iovec v = {Buffer.get(), static_cast<size_t>(r)};
      WriteVector(&v, 1);
      in += r;
      size -= static_cast<uint64_t>(r);
    }
  }

  uint64_t Written() const override { return Total; }

  void Flush() {
    iovec v = {Buffer.get(), Used};
    Used = 0;
    WriteVector(&v, 1);
  }

  // The hook's view of one call that writes or flushes the file.
  void Check() {
    ++Calls;
    if (GatherFault) {
      const int err = GatherFault(Calls);
      if (err != 0) Fail("Cannot write file", Path, err);
    }
  }

private:
  void WriteVector(iovec* v, int count) {
    while (count > 0 && v[0].iov_len == 0) {
      ++v;
      --count;
    }
    while (count > 0) {
      Check();
      const ssize_t n = ::writev(Fd, v, count);
      if (n < 0) {
        if (errno == EINTR) continue;
        Fail("Cannot write file", Path, errno);
      }
      if (n == 0) Fail("Cannot write file", Path, ENOSPC);
      size_t done = static_cast<size_t>(n);
      while (count > 0 && done >= v[0].iov_len) {
        done -= v[0].iov_len;
        ++v;
        --count;
      }
      if (count > 0) {
        v[0].iov_base = static_cast<char*>(v[0].iov_base) + done;
        v[0].iov_len -= done;
      }
    }
  }

  static constexpr size_t Capacity = size_t(4) << 20;
  int Fd;
  const std::string& Path;
  std::unique_ptr<char[]> Buffer;
  size_t Used = 0;
  uint64_t Total = 0;
  int Calls = 0;
  bool CanCopy = true;
};

}  // namespace

void SetGatherFaultForTest(std::function<int(int call)> fault) { GatherFault = std::move(fault); }

int ReplaceFileGathered(const std::string& requestedPath, const std::function<void(TGatherOut&)>& produce) {
  // The same checks and temporary file as ReplaceFile.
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
  const std::string folder = FolderOf(path);
  struct stat folderSt {};
  if (::stat(folder.c_str(), &folderSt) != 0 || !S_ISDIR(folderSt.st_mode))
    Fail("Cannot create file", requestedPath, ENOENT);
  mode_t mode;
  if (exists) {
    if (S_ISDIR(st.st_mode)) Fail("Cannot create file", requestedPath, EISDIR);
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

  {
    TGatherFile out(temp.Fd, requestedPath);
    produce(out);
    out.Flush();
    out.Check();
    if (::fchmod(temp.Fd, mode) != 0) Fail("Cannot write file", requestedPath, errno);
    out.Check();
    if (::fsync(temp.Fd) != 0) Fail("Cannot write file", requestedPath, errno);
  }
  // The caller keeps the new file open to copy from it at the next save.
  const int kept = ::open(temp.Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (kept < 0) Fail("Cannot write file", requestedPath, errno);
  const int fd = temp.Fd;
  temp.Fd = -1;
  if (::close(fd) != 0 || ::rename(temp.Path.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::close(kept);
    Fail("Cannot write file", requestedPath, err);
  }
  temp.Path.clear();
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return kept;
}

void CloseLater(int fd) {
  if (fd < 0) return;
  std::thread([fd] { ::close(fd); }).detach();
}

int ReadWholeFileKept(const std::string& path, std::string& data) {
  // Non-blocking open, so that a pipe does not hold the program; only regular files are read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) Fail("Cannot open file", path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EISDIR : EACCES;
    ::close(fd);
    Fail("Cannot open file", path, err);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::string bytes(static_cast<size_t>(st.st_size) + 1, '\0');
  size_t used = 0;
  for (;;) {
    if (used == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      Fail("Cannot read file", path, err);
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  bytes.resize(used);
  data = std::move(bytes);
  return fd;
}
