#pragma once
// Export of a table as CSV for spreadsheets: UTF-8 with a byte order mark, a header line of the
// field names, then one line per record in the order of the index in force; "," between
// fields, CR LF after every line, quotes only around a field that holds a quote, the delimiter,
// a line break, or that is the only, empty, field of its line; numbers with "." and Floats in
// the shortest form that reads back as the same value. A code page table's byte that has no
// letter goes as its own private-use code point (see codePage.h), which the import takes back;
// a Unicode table's text goes as it is. The options below change the delimiter, the decimal
// separator, the encoding and the form of a text that a spreadsheet would take for a formula;
// their defaults give the form above.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "table/memTable.h"

struct TCsvExportOptions {
  char Delimiter = ',';       // "," or ";"
  char Decimal = '.';         // the decimal separator of Float values; a Float cell holding
                              // the delimiter is quoted
  bool CodePage = false;      // the code page's bytes with no byte order mark, in place of UTF-8
  // A text cell (a String value or a field name) beginning with "=", "+", "-" or "@" gets a
  // leading apostrophe, so that a spreadsheet shows it as text and never runs it as a formula.
  bool Apostrophe = false;
};

// True when the name's extension is ".csv" (any letter case).
bool IsCsvName(const std::string& fileName);

// Called now and then with the records written so far and all; false cancels.
using TCsvExportProgress = std::function<bool(uint64_t done, uint64_t total)>;

// The CSV text of the whole table (moves the table to its first record, which ends an edit in
// progress; a refused post passes on). A cancel throws TAbort.
std::string CsvText(TTable& table, const TCsvExportProgress& progress = {},
                    const TCsvExportOptions& options = {});

// The same form for the posted records at the given rows of the order in force (ascending)
// only, with no byte order mark (the clipboard's CSV). Does not move the table; ends an edit
// in progress first (a refused post passes on).
std::string CsvRowsText(TTable& table, const std::vector<int>& rows);

// Writes CsvText to the file through the safe replace, in pieces as it is made (never held
// whole): on a cancel (TAbort) or a failure (TIoError) the file and its folder stay as they
// were. The current record is not restored.
void ExportCsv(TTable& table, const std::string& fileName, const TCsvExportProgress& progress = {},
               const TCsvExportOptions& options = {});
