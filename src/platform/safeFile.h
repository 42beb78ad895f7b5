#pragma once
// Replacing a file safely: the new contents go to a temporary file in the same folder, are
// flushed to disk and replace the old file in one rename, keeping the old file's permissions.
// A target that may not be written (read-only file, missing folder) fails before anything is
// touched, and so does a pipe or a device (never replaced by a file). On any failure the old file
// stays byte for byte as it was and a TIoError is thrown. The temporary file is
// ".<name>.lumeno-save-XXXXXX" (the name cut to fit the folder's limit on name length), locked
// while its save runs; each save first removes the unlocked ones of its folder, which killed
// saves left behind.
#include <string>
#include <string_view>

void ReplaceFile(const std::string& path, std::string_view contents);

// The input/output error text for an errno value, in the words the user is shown
// ("File access denied", "Path not found", "Disk full", ...).
std::string IoErrorText(int err);

// Whole-file read; throws TIoError when the file cannot be read or is not a regular file (a
// pipe or a device is never opened for a read that could wait). Never changes the file.
std::string ReadWholeFile(const std::string& path);
bool FileExists(const std::string& path);
// The file-name part of a path (after the last "/").
std::string ExtractFileName(const std::string& path);
// The extension of a path's file name, from its last "." ("" when none), e.g. ".xml".
std::string ExtractFileExt(const std::string& path);
