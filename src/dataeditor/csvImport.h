#pragma once
// Import of CSV text (RFC 4180: quoted fields, doubled quotes, line breaks inside quotes, CR LF
// or LF lines, an optional UTF-8 byte order mark) into a table, all or nothing. Unless the
// choices say otherwise: the delimiter is the one of ",", ";" and tab that the first line holds
// most often; text that is valid UTF-8 is converted to the code page (the private-use code point
// of a byte without a letter, as the export writes it, to that byte), any other is taken as code
// page bytes; when a cell of the first line names a field (any letter case), the first line is a
// header and columns go to fields by name, otherwise the columns are the fields in structure
// order; a key that a unique sorting holds already fails the file.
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
  Encoding,         // the cell is not UTF-8 text (the file was said to be UTF-8)
  RepeatedKey,      // Args: the name of the unique sorting; an earlier line of the file has the key
};

// The text encodings a file may be read in, by their Windows numbers.
constexpr int CsvUtf8 = 65001;
constexpr int CsvLatin1 = 28591;  // ISO 8859-1
constexpr int CsvLatin2 = 28592;  // ISO 8859-2
// Whether the number names an encoding the import reads (UTF-8, 1250..1258, ISO 8859-1/-2).
bool IsCsvEncoding(int encoding);

enum class TCsvHeader : uint8_t { Guess, Yes, No };
// A record whose key a unique sorting holds already: the file fails (as a bad line does), the
// record is left out, or it takes the place of the stored record with that key.
enum class TCsvTakenKey : uint8_t { Fail, Skip, Replace };

// How a file is read: what the import dialog shows and the user may change. The defaults read
// every file as the import always did.
struct TCsvChoices {
  char Delimiter = 0;  // 0: the one of ",", ";" and tab that the first line holds most often
  int Encoding = 0;    // 0: UTF-8 when the whole file is, else the code page; or a CSV encoding
  // 0: the user's decimal separator and "."; '.' or ',': that one, with the other one, a
  // blank, a no-break space or "'" between groups of three digits (with ',' also a lone '.'
  // that groups nothing, as this program's export writes it).
  char Decimal = 0;
  TCsvHeader Header = TCsvHeader::Guess;  // Guess: a header when a cell names a field
  // Per column of the file, the field it goes to (-1: skipped); a field named twice takes the
  // first. Empty: by the header's names, or the fields in structure order without a header.
  std::vector<int> Columns;
  TCsvTakenKey TakenKey = TCsvTakenKey::Fail;
};

// Why one line of the file cannot be imported (the first fault of the line).
struct TCsvFailure {
  int64_t Line = 0;   // 1-based line of the file where the record begins
  std::string Field;  // the field's name (the table's bytes); "" for a fault of the whole line
  TCsvReason Reason = TCsvReason::Columns;
  std::string Args[2];  // UTF-8 texts for the reason's message
};

// A stored record that an imported one took the place of (TCsvTakenKey::Replace).
struct TCsvReplaced {
  TBookmark Record;
  TRecordValues Before;  // its values as they were
};

struct TCsvImportResult {
  static constexpr size_t ListedFailures = 20;
  std::vector<TCsvFailure> Failures;        // the first ListedFailures failing lines, by line
  int64_t FailureCount = 0;                 // all failing lines
  std::vector<std::string> SkippedColumns;  // header cells that name no field (UTF-8)
  int64_t Records = 0;                      // records added (0 when any line failed)
  std::vector<TCsvReplaced> Replaced;       // stored records given the file's values
  int64_t SkippedRecords = 0;               // records left out: their key was taken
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
  // The delimiter to read with; 0: the one the first line holds most often (the choices'
  // delimiter, when set, goes first).
  char Delimiter = 0;
  TCsvChoices Choices;
  // Bytes a thread reads at a time (0: the program's own size); small in tests, so that the
  // records are cut apart for the threads everywhere.
  size_t PartBytes = 0;
};

// Checks the whole text first; when every line passes (values by the table's rules, unique
// indexes that are built keep their keys, or the choices say what becomes of a taken key)
// appends all records after the last in stored order and makes the first of them current (the
// records replaced are changed in place); otherwise changes nothing and lists the failures.
// Does not write the file. A cancel adds nothing and throws TAbort; the table's own failures pass on.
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

// The first bytes of a file, at most limit (TIoError as ImportCsvFile).
std::string CsvFileHead(const std::string& path, size_t limit = 256 * 1024);

// The choices the import would make for a file that begins with head, each one set: the
// delimiter, UTF-8 when head is (else the code page), the decimal separator that the cells of
// Float fields use (else the user's), the header as today and the columns by its names (else in
// structure order), a taken key failing the file.
TCsvChoices GuessCsvChoices(const TTable& table, std::string_view head);
// The columns for the other choices: by the header's names when it has a field's name, else the
// fields in structure order (as many columns as the widest line of head; the rest skipped).
std::vector<int> GuessCsvColumns(const TTable& table, std::string_view head, const TCsvChoices& choices);

// The first lines of a file as the import with these choices reads them: for each record its
// cells (UTF-8, in the file's order) and, when the import would refuse it, why. Checks on the
// table as the import does (taken keys too) and leaves it as it was.
struct TCsvPreviewLine {
  int64_t Line = 0;                // where the record begins in the file, 1-based
  std::vector<std::string> Cells;  // UTF-8
  bool IsHeader = false;
  bool Fails = false;
  TCsvFailure Failure;             // the first fault, when it fails
  bool Skipped = false;            // left out: its key is taken (TCsvTakenKey::Skip)
  bool Replaces = false;           // takes the place of a stored record
};
struct TCsvPreview {
  std::vector<TCsvPreviewLine> Lines;
  size_t Columns = 0;  // the most cells of a line shown
  std::vector<TCsvFailure> Others;  // faults that belong to no line shown (a header's)
};
TCsvPreview CsvPreview(TTable& table, std::string_view head, const TCsvChoices& choices,
                       size_t records = 20);

// A number cell in the plain form ("-1234.5") by the decimal choice (see TCsvChoices::Decimal;
// 0 leaves the cell as it is); false when its digit groups are not well formed.
bool CsvPlainNumber(std::string_view cell, char decimal, std::string& plain);

// The fields ("F" and the bytes) and line ends ("CR", "LF") that the reader takes from CSV text
// (no byte order mark) handed over in pieces of the given size, and "FAULT" where a quote is
// out of place: with the reader's own path for plain lines, or with the parser library alone.
// The two must agree on any text; for tests.
std::vector<std::string> CsvEvents(std::string_view text, char delimiter, bool ownPath, size_t piece);
