#pragma once
// The text of chosen records for the clipboard, and what is taken back from it. The plain text
// is what spreadsheets paste into columns: UTF-8 (from the table's text form), a header line of the field names, then one
// line per record, a tab between fields and LF after every line; each value as the grid shows
// it, whole (the grid cuts a very long one), in quotes with doubled quotes inside when it holds
// a tab, a line break or a quote (as spreadsheets write such a value), and an empty value of a
// table with one field as "" (a blank line would be no record). The CSV form of the same
// records is CsvRowsText (csvExport.h).
#include <string>
#include <string_view>
#include <vector>

#include "table/memTable.h"

// The plain text of the posted records at the given rows of the order in force (ascending).
// Does not move the table; the table must be browsing (no unposted insert row).
std::string RecordsTabText(const TTable& table, const std::vector<int>& rows);

// Whether a pasted text is records rather than a single value: it holds a tab, or more than
// one line (a line break at its very end does not count).
bool IsRecordsText(std::string_view text);

// The delimiter the records of a pasted text are read with: a tab when the text holds one
// (what spreadsheets and the plain text above put on the clipboard), else 0, which lets the
// CSV import find it in the first line.
char PastedDelimiter(std::string_view text);
