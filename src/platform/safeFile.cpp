#include "platform/safeFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/errors.h"
#include "platform/fileLease.h"
#include "platform/sideBySide.h"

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

[[noreturn]] void FailNotAFile(const std::string& action, const std::string& path) {
  throw TNotAFileError(action + " \"" + path + "\". Not a regular file");
}

// The temporary file of a save is ".<name>.lumeno-save-XXXXXX" in the target's folder (the name
// cut to fit the file system's limit) and stays locked (flock) by its process until the rename
// takes it over. So a temporary file that nobody holds locked was left by a save that was
// killed, whatever its age, and one being written by another running save is never touched.
const std::string TempMark = ".lumeno-save-";
constexpr size_t TempRandomLength = 6;  // mkstemp's XXXXXX

bool IsTempName(const char* entry) {
  const std::string_view name(entry);
  const size_t tail = TempMark.size() + TempRandomLength;
  if (name.size() < 1 + tail || name.front() != '.') return false;
  if (name.substr(name.size() - tail, TempMark.size()) != TempMark) return false;
  for (const char c : name.substr(name.size() - TempRandomLength))
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

// The temporary name for a target file name, within the folder's limit on name length. The
// name is cut at a character boundary (UTF-8), never inside a letter.
std::string TempPattern(const std::string& folder, const std::string& name) {
  long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  if (limit <= 0) limit = NAME_MAX;
  const size_t added = 1 + TempMark.size() + TempRandomLength;
  size_t keep = std::min(name.size(), static_cast<size_t>(limit) > added
                                          ? static_cast<size_t>(limit) - added : size_t{0});
  while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
    --keep;
  std::string pattern(1, '.');
  pattern.append(name, 0, keep).append(TempMark).append(TempRandomLength, 'X');
  return pattern;
}

// Removes the temporary files of killed saves from a folder: only regular files of this user
// with the program's temporary name that no running save holds locked. Nothing is reported.
void RemoveStaleTempFiles(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  const std::string prefix = folder == "/" ? folder : folder + "/";
  while (const dirent* entry = ::readdir(dir)) {
    if (!IsTempName(entry->d_name)) continue;
    const std::string path = prefix + entry->d_name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {}, now {};
    // Held locked by nobody, and still the entry of that name (not renamed away meanwhile).
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &now) == 0 &&
        now.st_dev == held.st_dev && now.st_ino == held.st_ino)
      ::unlink(path.c_str());
    ::close(fd);
  }
  ::closedir(dir);
}

// Closes a descriptor and removes the temporary file unless the rename took it over.
class TTempFile {
public:
  int Fd = -1;
  std::string Path;
  ~TTempFile() {
    // Removed while still locked, so no cleaner can mistake a new file of that name for it.
    if (!Path.empty()) ::unlink(Path.c_str());
    if (Fd >= 0) ::close(Fd);
  }
};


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
  ::close(ReplaceFileGathered(requestedPath, [contents](TGatherOut& out) {
    out.Put(contents.data(), contents.size());
  }));
}

std::string ReadWholeFile(const std::string& path) {
  TByteBuffer data;
  ::close(ReadWholeFileKept(path, data));
  return std::string(data.View());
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
      // In stretches, so that the disk starts on each while the next is copied.
      const ssize_t n = CanCopy ? ::copy_file_range(from, &in, Fd, nullptr, std::min(size, CopyStretch), 0) : -1;
      if (n > 0) {
        size -= static_cast<uint64_t>(n);
        Kick(static_cast<uint64_t>(n));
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
      Kick(static_cast<uint64_t>(n));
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

  // Starts the disk's work on what was written so far, in stretches, without waiting: the
  // flush at the end then finds most of the file on disk already. Only advice: its failure
  // is no failure of the write (the flush reports any).
  void Kick(uint64_t written) {
    constexpr uint64_t Stretch = uint64_t(8) << 20;
    WrittenOut += written;
    if (WrittenOut - Kicked < Stretch) return;
    ::sync_file_range(Fd, static_cast<off64_t>(Kicked), static_cast<off64_t>(WrittenOut - Kicked),
                      SYNC_FILE_RANGE_WRITE);
    Kicked = WrittenOut;
  }

  static constexpr size_t Capacity = size_t(4) << 20;
  static constexpr uint64_t CopyStretch = uint64_t(16) << 20;
  uint64_t WrittenOut = 0, Kicked = 0;  // bytes written by writev, and handed to the disk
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
    // A pipe or a device is never replaced by a file.
    if (!S_ISREG(st.st_mode)) FailNotAFile("Cannot create file", requestedPath);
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
  const int err = CreateTempFile(folder, ExtractFileName(path), temp.Fd, temp.Path);
  if (err != 0) Fail("Cannot create file", requestedPath, err);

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
  // The file replaced stays open through the rename, so that freeing its blocks (tens of
  // milliseconds for a large file) happens on another thread once it is closed.
  const int replaced = exists ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK) : -1;
  if (::rename(temp.Path.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::close(kept);
    if (replaced >= 0) ::close(replaced);
    Fail("Cannot write file", requestedPath, err);
  }
  CloseLater(replaced);
  temp.Path.clear();
  struct stat written {};  // as the rename left it (the rename changes its ctime)
  const bool stated = ::fstat(kept, &written) == 0;
  const int fd = temp.Fd;
  temp.Fd = -1;
  ::close(fd);  // the contents were flushed already; a late close error changes nothing
  // The new file is leased once this save no longer holds it open for writing. Another program
  // that opened it in the moment since the rename has changed its times: then it has no lease.
  struct stat now {};
  if (TakeReadLease(kept) &&
      (!stated || ::fstat(kept, &now) != 0 || now.st_size != written.st_size ||
       now.st_mtim.tv_sec != written.st_mtim.tv_sec || now.st_mtim.tv_nsec != written.st_mtim.tv_nsec ||
       now.st_ctim.tv_sec != written.st_ctim.tv_sec || now.st_ctim.tv_nsec != written.st_ctim.tv_nsec))
    ::fcntl(kept, F_SETLEASE, F_UNLCK);
  // Make the rename itself durable; the new contents are already in place, so a folder that
  // cannot be flushed is not reported.
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return kept;
}

int CreateTempFile(const std::string& folder, const std::string& name, int& fd,
                   std::string& tempPath) {
  RemoveStaleTempFiles(folder);
  const std::string prefix = folder == "/" ? folder : folder + "/";
  // The lock marks the file as this process's own until it is renamed; a cleaner in another
  // process may take a new file before the lock is held, so the file must still be there after.
  for (int attempt = 0;; ++attempt) {
    std::string pattern = prefix + TempPattern(folder, name);
    const int made = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (made < 0) return errno;
    bool mine;
    if (::flock(made, LOCK_EX | LOCK_NB) != 0) {
      // Locked by a cleaner that found it first: it goes, take another name. On a file system
      // without locks nothing removes it, so it is kept.
      mine = errno != EWOULDBLOCK;
    } else {
      struct stat held {}, now {};
      mine = ::fstat(made, &held) == 0 && held.st_nlink > 0 &&
             ::lstat(pattern.c_str(), &now) == 0 && now.st_dev == held.st_dev &&
             now.st_ino == held.st_ino;
    }
    if (mine) {
      fd = made;
      tempPath = std::move(pattern);
      return 0;
    }
    ::close(made);
    if (attempt == 10) return EEXIST;
  }
}

void CloseLater(int fd) {
  if (fd < 0) return;
  try {
    std::thread([fd] { ::close(fd); }).detach();
  } catch (...) {
    ::close(fd);  // no thread to be had: closed here, at the cost of the wait
  }
}

namespace {

std::function<void(size_t)> RangeHook;
size_t ForcedRanges = 0;

// A file of this size or more is read in ranges side by side: the read is mostly a copy out of
// the page cache and the faults of a fresh buffer, which several threads do in a fraction of
// the time of one.
constexpr size_t RangedReadSize = size_t(16) << 20;

// Reads up to size bytes at offset; the count read (less at the end of the file), or -1 with
// errno set.
ssize_t ReadRange(int fd, char* out, size_t size, uint64_t offset) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, out + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

bool Unchanged(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The file from its start to its end in one pass, into bytes (which has room for at least one
// byte), made larger while the file is longer than that.
void ReadOnward(int fd, const std::string& path, TByteBuffer& bytes) {
  size_t used = 0;
  for (;;) {
    if (used == bytes.size()) bytes.Grow(bytes.size() * 2);
    const ssize_t n = ReadRange(fd, bytes.data() + used, bytes.size() - used, used);
    if (n < 0) Fail("Cannot read file", path, errno);
    used += static_cast<size_t>(n);
    if (used < bytes.size()) break;  // short: the end of the file
  }
  bytes.Cut(used);
}

// The file's size bytes (as before says) into bytes, in ranges side by side. False when the
// file is no longer as it was before the read (it grew, shrank or was written meanwhile): the
// ranges may then hold two versions of it.
bool ReadInRanges(int fd, const std::string& path, TByteBuffer& bytes, const struct stat& before,
                  size_t ranges) {
  const size_t size = static_cast<size_t>(before.st_size);
  std::vector<int> failure(ranges, 0);
  std::vector<char> whole(ranges, 0);
  char* const out = bytes.data();
  const std::exception_ptr thrown = RunSideBySide(ranges, [&](size_t k) {
    if (RangeHook) RangeHook(k);
    const size_t from = size / ranges * k, to = k + 1 == ranges ? size : size / ranges * (k + 1);
    const ssize_t n = ReadRange(fd, out + from, to - from, from);
    if (n < 0) failure[k] = errno;
    else whole[k] = static_cast<size_t>(n) == to - from;
  });
  if (thrown) std::rethrow_exception(thrown);
  for (const int err : failure)
    if (err != 0) Fail("Cannot read file", path, err);
  char past = 0;
  struct stat after {};
  if (std::find(whole.begin(), whole.end(), 0) != whole.end() ||
      ReadRange(fd, &past, 1, size) != 0 || ::fstat(fd, &after) != 0)
    return false;
  return Unchanged(before, after);
}

}  // namespace

void SetReadRangesForTest(size_t ranges, std::function<void(size_t range)> beforeRange) {
  ForcedRanges = ranges;
  RangeHook = std::move(beforeRange);
}

int OpenFileForReading(const std::string& path) {
  // Only a regular file is read: a pipe would block the open and the read, a device may never
  // end. The open does not wait, and what was opened is checked again.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) Fail("Cannot open file", path, errno);
  if (S_ISDIR(st.st_mode)) Fail("Cannot open file", path, EISDIR);
  if (!S_ISREG(st.st_mode)) FailNotAFile("Cannot open file", path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) Fail("Cannot open file", path, errno);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    FailNotAFile("Cannot open file", path);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

namespace {

// One open and read of ReadWholeFileKept; leased tells whether the read began under a lease.
int ReadKeptOnce(const std::string& path, TByteBuffer& data, bool& leased) {
  const int fd = OpenFileForReading(path);
  // Leased before the read: a write in place from now on breaks it, also during the read.
  leased = TakeReadLease(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    Fail("Cannot open file", path, err);
  }
  try {
    // One byte more than the size, so that a file grown since is seen at once.
    TByteBuffer bytes = TByteBuffer::Unset(static_cast<size_t>(st.st_size) + 1);
    const size_t size = static_cast<size_t>(st.st_size);
    const size_t ranges =
        ForcedRanges != 0 ? ForcedRanges : size >= RangedReadSize ? SideBySideParts() : 1;
    if (ranges > 1 && size >= ranges && ReadInRanges(fd, path, bytes, st, ranges)) bytes.Cut(size);
    else ReadOnward(fd, path, bytes);  // as one read from the start, whatever it meets
    data = std::move(bytes);
  } catch (...) {
    ::close(fd);
    throw;
  }
  return fd;
}

}  // namespace

int ReadWholeFileKept(const std::string& path, TByteBuffer& data) {
  // A lease broken during the read: another program wrote the file meanwhile, and the bytes
  // may hold parts of two versions. It is read again, a few times at most; after that the
  // descriptor goes back without a lease (its file is then taken as changed).
  for (int attempt = 1;; ++attempt) {
    bool leased = false;
    const int fd = ReadKeptOnce(path, data, leased);
    if (!leased || ReadLeaseHeld(fd) || attempt == 3) return fd;
    ::close(fd);
  }
}
