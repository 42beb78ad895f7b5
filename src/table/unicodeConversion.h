#pragma once
// Turning a code-page table into a Unicode table in place: its data file and its sorting file
// are read whole, every String value and field name is converted from the code page to UTF-8
// (a byte without a letter becomes its private-use code point, so nothing is lost and the
// conversion back would give the same bytes), sizes, types and records stay as they are, and
// each file is replaced safely (the old one stays whole until the new one is in place).
#include <cstdint>
#include <string>

// What became of a sorting file in a conversion.
enum class TSortingConversion {
  None,            // there is none
  Converted,
  AlreadyUnicode,  // left as it is
  Unreadable,      // not a data packet: left as it is (the data editor ignores such a file)
};

struct TUnicodeConversionResult {
  bool AlreadyUnicode = false;  // the data file was a Unicode table's: nothing was written
  std::string BackupPath;       // the data file's backup ("" when none was kept, see KeepBackup)
  int64_t Records = 0;          // records converted
  TSortingConversion SortingFile = TSortingConversion::None;
};

// Converts the data file at dataPath and, when a file is at sortingPath, that sorting file.
// Before anything is written every record and field name is converted in memory (a name that
// would clash with another as a Unicode name refuses it), then a backup of the data file is
// kept in backupDir as the data editor keeps one (platform/backupFile: none when the folder is
// missing or keep <= 0), then the data file and the sorting file are replaced. Throws the
// table's TError when the data file cannot be read or converted, and TIoError when the backup
// or a write fails; nothing is changed then, as a sorting file that cannot be written puts the
// data file back as it was. The file must not be open for editing in a window meanwhile: a
// window's table keeps the old records and would write them back (close it first, open again
// after).
TUnicodeConversionResult ConvertToUnicode(const std::string& dataPath, const std::string& sortingPath,
                                          const std::string& backupDir, int backupKeep);
