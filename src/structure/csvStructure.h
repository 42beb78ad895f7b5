#pragma once
// A new table from a CSV file: the file's header line proposes the fields, each typed by the
// values of its column (Yes/No, Integer, Float, Date, else a String as long as the longest
// value), and once the user has saved the structure the file's records go into it by column.
// The cells are read with the CSV import's own reader; the delimiter, UTF-8 or the code page,
// and a decimal comma are told from the file.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dataeditor/csvImport.h"
#include "table/memTable.h"

struct TCsvColumn {
  std::string Header;  // the header cell as the file holds it (UTF-8 or code page bytes)
  // The proposed field: its name is the header cell in the code page, trimmed, cut to 30
  // letters and made unique (" 2", " 3", ...); "" when no name can be made of it.
  TFieldDef Field;
};

struct TCsvStructure {
  std::vector<TCsvColumn> Columns;  // one per cell of the header line, in order
  char Delimiter = ',';
  bool Utf8 = true;      // the file is well-formed UTF-8 (else code page bytes)
  char Decimal = '.';    // "," when a Float column's values carry a decimal comma
  int64_t Records = 0;   // lines after the header
  bool Complete = true;  // false: a quote out of place stopped the reading at that line
};

// The structure the text proposes. A column with no value gets a String of defaultSize; an
// empty text proposes no column.
TCsvStructure GuessCsvStructure(std::string_view text, int32_t defaultSize);
// The same for a file, read in pieces (never held whole); a file that cannot be read throws
// TIoError (TNotAFileError for a pipe or a device).
TCsvStructure GuessCsvStructureFile(const std::string& path, int32_t defaultSize);

// Adds the records of the CSV file to the table: field f takes the file's column columnOf[f]
// (-1: none, the field stays empty), whatever its header says, read with the delimiter and the
// decimal separator of the guess. All or nothing, with the import's rules and report; a column
// no field takes is listed as skipped. A cancel adds nothing and throws TAbort.
TCsvImportResult ImportCsvColumns(TTable& table, const std::string& path,
                                  const TCsvStructure& guess, const std::vector<int>& columnOf,
                                  const TCsvProgress& progress = {}, const TCsvHooks& hooks = {});
