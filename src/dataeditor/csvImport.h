#pragma once
// Import of CSV text (RFC 4180: quoted fields, doubled quotes, line breaks inside quotes, CR LF
// or LF lines, an optional UTF-8 byte order mark) into a table, all or nothing. The delimiter is
// the one of ",", ";" and tab that the first line holds most often. Text that is valid UTF-8 is
// converted to the code page (the private-use code point of a byte without a letter, as the
// export writes it, to that byte), any other is taken as code page bytes. When a cell of the first
// line names a field (any letter case), the first line is a header and columns go to fields by
// name; otherwise the columns are the fields in structure order.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "table/memTable.h"

enum class TCsvReason {
  Columns,          // Args: the number of columns found, the number expected
  Integer,          // Args: the cell text
  Float,            // Args: the cell text
  Date,             // Args: the cell text (neither ISO nor the user's short date form)
  Boolean,          // Args: the cell text (no yes/no word)
  TooLong,          // Args: the field's size
  Letter,           // Args: the letter that the code page lacks
  Required,         // a field that needs a value has none
  DuplicateKey,     // Args: the name of the unique sorting
  Quotes,           // a quote out of place; the rest of the file is not read
  DuplicateColumn,  // header: a second column for the same field
  Utf16,            // the file is UTF-16 text (by its byte order mark); nothing of it is read
  Wide,             // Args: the most columns a line may have; the rest of the file is not read
};

// Why one line of the file cannot be imported (the first fault of the line).
struct TCsvFailure {
  int64_t Line = 0;   // 1-based line of the file where the record begins
  std::string Field;  // the field's name (code page bytes); "" for a fault of the whole line
  TCsvReason Reason = TCsvReason::Columns;
  std::string Args[2];  // UTF-8 texts for the reason's message
};

struct TCsvImportResult {
  static constexpr size_t ListedFailures = 20;
  std::vector<TCsvFailure> Failures;        // the first ListedFailures failing lines, by line
  int64_t FailureCount = 0;                 // all failing lines
  std::vector<std::string> SkippedColumns;  // header cells that name no field (UTF-8)
  int64_t Records = 0;                      // records added (0 when any line failed)
  bool Header = false;
  char Delimiter = ',';
};

// Called now and then with the bytes read so far and the whole; false cancels. Once the whole
// file is read it goes on being called (done == total) while the last steps run on another
// thread; a false there cancels until the commit begins, and is not heeded after.
using TCsvProgress = std::function<bool(uint64_t done, uint64_t total)>;
struct TCsvHooks {
  // Called on the calling thread once the commit has begun (with a progress only): a cancel is
  // heeded no more, every record is added.
  std::function<void()> Committing;
  // The delimiter to read with; 0: the one the first line holds most often.
  char Delimiter = 0;
  // Bytes a thread reads at a time (0: the program's own size); small in tests, so that the
  // records are cut apart for the threads everywhere.
  size_t PartBytes = 0;
};

// Checks the whole text first; when every line passes (values by the table's rules, unique
// indexes that are built keep their keys) appends all records after the last in stored order
// and makes the first of them current; otherwise adds nothing and lists the failures. Does not
// write the file. A cancel adds nothing and throws TAbort; the table's own failures pass on.
// With a progress the table is changed on another thread during the last steps: nothing else
// may read it meanwhile, and its AfterScroll handler runs there.
TCsvImportResult ImportCsv(TTable& table, std::string_view text, const TCsvProgress& progress = {},
                           const TCsvHooks& hooks = {});
// The same for a file, read in pieces (never held whole); a file that cannot be read throws
// TIoError (TNotAFileError for a pipe or a device, which is never waited on) and adds nothing.
TCsvImportResult ImportCsvFile(TTable& table, const std::string& path,
                               const TCsvProgress& progress = {}, const TCsvHooks& hooks = {});

// The most cells a line of the file may have: one per field and as many more as a spreadsheet
// has columns (16,384), for a header's columns that are skipped. A longer line is no table.
size_t CsvCellLimit(size_t fieldCount);

// The first field whose name the data file cannot hold ("" when every one can), by the table's
// own rules for a new field: records imported into such a table could never be written.
std::string UnwritableFieldName(const TTable& table);

// The delimiter found in the first line of the text (after a byte order mark).
char CsvDelimiter(std::string_view text);

// The fields ("F" and the bytes) and line ends ("CR", "LF") that the reader takes from CSV text
// (no byte order mark) handed over in pieces of the given size, and "FAULT" where a quote is
// out of place: with the reader's own path for plain lines, or with the parser library alone.
// The two must agree on any text; for tests.
std::vector<std::string> CsvEvents(std::string_view text, char delimiter, bool ownPath, size_t piece);
