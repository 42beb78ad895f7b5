#pragma once
// Sorting files: ProgramDir() + "sortings/" + the data file's name. A data packet with the
// fields Name (String 30), Type (Integer: bit 0 unique, bit 1 descending), Fields (String 300,
// ";Title;Year;") and Order (Integer, required, unique within the file).
//
// These are the sorting-file rules the sortings editor and the data editor's sorting menu share;
// they need no widget. Table failures pass through as the table's TError.
#include <cstdint>
#include <string>
#include <vector>

#include "table/memTable.h"

// The four fields of a sorting file, in file order, and their sizes.
inline constexpr const char* SortingNameField = "Name";
inline constexpr const char* SortingTypeField = "Type";
inline constexpr const char* SortingFieldsField = "Fields";
inline constexpr const char* SortingOrderField = "Order";
inline constexpr int32_t SortingNameSize = 30;
inline constexpr int32_t SortingFieldsSize = 300;
// The index the sortings editor keeps its table under: ascending and unique on Order.
inline constexpr const char* SortingOrderIndex = "x";

// ProgramDir() + "sortings/" + the file name of the data file's path.
std::string SortingFilePathFor(const std::string& dataFilePath);
// ProgramDir() + "data/" + the file name of the sorting file's path.
std::string DataFilePathFor(const std::string& sortingFilePath);

// A row as an index definition: a Fields text of exactly ";" defines none.
bool SortingRowDefinesIndex(const std::string& fieldsText);
// The index field list: the Fields text without its first and last character ("Title;Year").
std::string SortingIndexFields(const std::string& fieldsText);
// Options from Type: unique when bit 0 is set, descending when bit 1 is set.
TIndexOptions SortingIndexOptions(int32_t type);
// The Type value the editor stores for the two flags (0 to 3; other bits are dropped).
int32_t SortingTypeOf(bool unique, bool descending);

// Makes the table's field definitions exactly the four sorting fields (Order required), creates
// it empty in the text form of its data file (DataFilePathFor: a Unicode data file has a
// Unicode sorting file, so that its field names keep every letter; the code page when there
// is none), writes it to path as a data packet and closes it. True when all of this succeeded;
// on any failure false, nothing reported, and the table is left closed.
bool CreateSortingFile(TTable& table, const std::string& path);
// The same in the given form.
bool CreateSortingFile(TTable& table, const std::string& path, const TTextForm& form);

// Opens the table (bound to the sorting file) for editing: index "x" on Order, ascending and
// unique, made current; the file loaded; change logging off. Throws the table's TError when the
// file cannot be read, or a TError when one of the four fields is missing or has another type
// or (String) another size; the table is then closed.
void OpenSortingFileForEditing(TTable& table);

// The Fields text of the selected names in key order: ";" then each name followed by ";".
// Not cut: the caller checks FieldsTextFits first.
std::string FieldsTextOf(const std::vector<std::string>& names);
// Whether the Fields text of these names fits in the Fields field (300 letters of the sorting
// file's form: bytes in the code page).
bool FieldsTextFits(const std::vector<std::string>& names,
                    const TTextForm& form = TTextForm::CodePage());
// A data file field that a Fields text can name: one whose name holds no ";".
bool CanBeSortingField(const std::string& fieldName);

struct TFieldsReading {
  std::vector<std::string> Selected;   // names found, in key order, as written in the text
  std::vector<std::string> Available;  // the remaining data file fields, in structure order
  std::vector<std::string> NotFound;   // every name that is no field (one entry per occurrence)
};
// Reads a stored Fields text against the data file's field names (structure order): names are
// matched without regard to letter case (a Unicode table's by its letters); a field whose name
// holds ";" is never available. A
// text without its trailing ";" loses its last name (it reads as an empty, unknown name).
TFieldsReading ReadFieldsText(const std::string& fieldsText,
                              const std::vector<std::string>& fieldNames);

// The data file's field names in structure order, read through a table of its own that is
// freed without writing. Throws the table's TError when the file cannot be loaded.
// form, when given, receives the data file's text form.
std::vector<std::string> DataFileFieldNames(const std::string& dataFilePath, const TTextForm** form = nullptr);

// The number proposed for a new sorting: the highest Order in the sorting file as stored on
// disk, plus one; 1 for a file without rows. Throws the table's TError when the file cannot be
// read, and a TError when the highest Order leaves no higher number.
int32_t SortingNumber(const std::string& sortingFilePath);

// "sorting" + number, cut to the Name field's 30 letters (prefix in the sorting file's form).
std::string DefaultSortingName(const std::string& prefix, int32_t number,
                               const TTextForm& form = TTextForm::CodePage());

// Writes the editor's panel into the current row of a table opened for editing: puts the row
// into editing (on a table without rows this starts a new row); an empty Order gets the sorting
// number and an empty Name the default name (the number is read from the file only when one of
// them is needed); Type from the two flags; Fields from the selected names. Throws what the
// table or the file throws; the row keeps whatever was set before the failure.
void StoreSortingRow(TTable& table, const std::string& defaultNamePrefix, bool unique,
                     bool descending, const std::vector<std::string>& selected);
