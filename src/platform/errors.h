#pragma once
// Failures raised by the core layers. A window catches what it expects and shows its own
// localized message; anything else reaches the standard error box with this English text.
#include <stdexcept>
#include <string>

// A failure with a text fit for a person (the table's or the platform's own English text).
class TError : public std::runtime_error {
public:
  explicit TError(const std::string& text) : std::runtime_error(text) {}
};

// An input/output failure of a file (create, write, flush, rename); the text names the cause,
// such as "File access denied" or "Disk full".
class TIoError : public TError {
public:
  using TError::TError;
};

// A write refused because the file is no longer the one the table last read or wrote there:
// another window or program replaced it or opened it for writing since.
class TChangedOnDisk : public TIoError {
public:
  using TIoError::TIoError;
};

// A pipe, a device or anything else that is not a regular file where a file is read or
// replaced: it is never opened for a read that could wait or never end, nor written over.
class TNotAFileError : public TIoError {
public:
  using TIoError::TIoError;
};

// A silent abort: ends the operation in progress and is never shown (the post-error handler of
// the data editor turns a refused post into one).
class TAbort : public std::exception {
public:
  const char* what() const noexcept override { return "Operation aborted"; }
};
