#pragma once
// Sorting files: ProgramDir() + "sortings/" + the data file's name. A data packet with the
// fields Name (String 30), Type (Integer: bit 0 unique, bit 1 descending), Fields (String 300,
// ";Title;Year;") and Order (Integer, required, unique within the file).
#include <string>

#include "table/memTable.h"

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
