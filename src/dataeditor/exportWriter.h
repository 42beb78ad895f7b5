#pragma once
// Export of a table to a file the user names: an HTML table in the order of the index in force,
// or the table's data packet text with a line break after every ">". Under a filter both hold
// the shown records only (the packet in the stored order, as the data file orders them).
// The bytes are the table's: a Unicode table's HTML begins with the line
// <meta charset="UTF-8">, a code page table's has no such line.
#include <cstdint>
#include <functional>
#include <string>

#include "table/memTable.h"

enum class TExportForm { Html, Xml, None };

// The form chosen by the name's extension alone (".html" / ".xml" in any letter case).
TExportForm ExportFormForName(const std::string& fileName);

// Creates or empties the file, then writes the form of its name (nothing for another
// extension), CR LF after every line. Throws TIoError ("File access denied", "Disk full", ...)
// when the file cannot be created or written; what was written stays. Failures of the table
// (a refused post when the edit is ended, a closed table) pass on; the file is closed in every
// case. Does not hold controls or restore the current record: the window does. The HTML form
// leaves the table on its last record (in the order in force), the XML form where it was.
// progress, when given, hears now and then how many records are written of how many (on the
// calling thread). The HTML text is made on at most threads threads (0: as the table's walk
// chooses, see TTable::ForEachRowText); the file is the same whatever the number.
void ExportTable(TTable& table, const std::string& fileName,
                 const std::function<void(uint64_t done, uint64_t total)>& progress = {},
                 unsigned threads = 0);
