#pragma once
// Replacing a file safely: the new contents go to a temporary file in the same folder, are
// flushed to disk and replace the old file in one rename, keeping the old file's permissions.
// A target that may not be written (read-only file, missing folder) fails before anything is
// touched, and so does a pipe or a device (never replaced by a file). On any failure the old file
// stays byte for byte as it was and a TIoError is thrown. The temporary file is
// ".<name>.lumeno-save-XXXXXX" (the name cut to fit the folder's limit on name length), locked
// while its save runs; each save first removes the unlocked ones of its folder, which killed
// saves left behind. Backups (platform/backupFile) are copied through the same temporaries.
#include <string>
#include <string_view>

void ReplaceFile(const std::string& path, std::string_view contents);

// The input/output error text for an errno value, in the words the user is shown
// ("File access denied", "Path not found", "Disk full", ...).
std::string IoErrorText(int err);

// Whole-file read; throws TIoError when the file cannot be read or is not a regular file (a
// pipe or a device is never opened for a read that could wait). Never changes the file.
std::string ReadWholeFile(const std::string& path);
// Opens a file for reading and returns its descriptor (the caller closes it); throws
// TNotAFileError for a pipe, a device or a socket, which are never opened for a read that
// could wait or never end, and TIoError when it cannot be opened.
int OpenFileForReading(const std::string& path);
bool FileExists(const std::string& path);
// The file-name part of a path (after the last "/").
std::string ExtractFileName(const std::string& path);
// The extension of a path's file name, from its last "." ("" when none), e.g. ".xml".
std::string ExtractFileExt(const std::string& path);

// --- gathered replace: the new contents made in pieces, some copied from another file ---
#include <cstdint>
#include <functional>

#include "platform/byteBuffer.h"

// What a gathered replace is written through. Put copies bytes (gathered into large writes);
// Copy takes a stretch of an open file (in the kernel where it can); both throw TIoError.
class TGatherOut {
public:
  virtual ~TGatherOut() = default;
  virtual void Put(const char* data, size_t size) = 0;
  virtual void Copy(int fd, uint64_t offset, uint64_t size) = 0;
  virtual uint64_t Written() const = 0;  // bytes put and copied so far
};

// Replaces the file as ReplaceFile does, with contents made by produce (which may throw: the
// old file then stays). Returns a read-only descriptor of the new file, which the caller owns,
// with a read lease on it where one can be had (fileLease.h).
int ReplaceFileGathered(const std::string& path, const std::function<void(TGatherOut&)>& produce);
// A new temporary file in folder for a file that is to be called name, as a save makes its own
// (the same name, held locked while fd is open): 0 with fd and tempPath set, or the errno. The
// temporaries of killed saves (and of killed backups) are removed from the folder first. The
// caller renames it into place or removes it (while it is still open) and closes fd.
int CreateTempFile(const std::string& folder, const std::string& name, int& fd,
                   std::string& tempPath);
// Closes a descriptor on another thread: closing the last one of a replaced file frees its
// blocks, which must not hold up a save.
void CloseLater(int fd);
// Opens a regular file for reading (never blocks on a pipe or device) and reads it whole;
// returns the descriptor, which stays open for the caller. Throws TIoError. A large file is
// read in ranges side by side; when it changed while they were read, it is read again from
// its start in one pass, so that data is always what one read from the start gives. The
// descriptor holds a read lease taken before the read, where one can be had (fileLease.h).
int ReadWholeFileKept(const std::string& path, TByteBuffer& data);
// A test's hook: ranges (0: chosen by size) for every file read by ReadWholeFileKept, and a
// call before each range is read (on the range's thread).
void SetReadRangesForTest(size_t ranges, std::function<void(size_t range)> beforeRange);
// A test's hook: when set, it sees every call that writes or flushes the new file of a
// gathered replace (1, 2, ...) and returns an errno value to make that call fail, else 0.
void SetGatherFaultForTest(std::function<int(int call)> fault);
