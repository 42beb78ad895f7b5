/*
 * Creates, checks, reads and fills sorting files, small tables in which each row describes one
 * sorting of a data file. The field list SortingFields serves both CreateSortingFile, which builds
 * an empty file from it, and OpenSortingFileForEditing, which refuses a file that does not match
 * it. A row keeps its sort fields as one text with semicolons around each name: FieldsTextOf
 * writes it, ReadFieldsText compares it with the fields of the data file, and SortingIndexFields
 * turns it into an index field list. StoreSortingRow puts a whole row together and takes a missing
 * number from SortingNumber.
 */
#include "sortings/sortingFile.h"

#include <limits>

#include "app/global.h"
#include "platform/codePage.h"
#include "platform/errors.h"
#include "platform/safeFile.h"
#include "table/dataPacket.h"

namespace {

struct TSortingFieldSpec {
  const char* Name;
  TFieldType Type;
  int32_t Size;
  bool Required;
};

// A change of a name, type or string size here makes files stored earlier fail the check in
// OpenSortingFileForEditing.
constexpr TSortingFieldSpec SortingFields[] = {
    {SortingNameField, TFieldType::String, SortingNameSize, false},
    {SortingTypeField, TFieldType::Integer, 0, false},
    {SortingFieldsField, TFieldType::String, SortingFieldsSize, false},
    {SortingOrderField, TFieldType::Integer, 0, true},
};

// Field names compared as the table compares them (a Unicode table's by its letters).
bool SameFieldName(const std::string& a, const std::string& b) { return SameName(a, b); }

// Turns a missing field into an error that names it, so that -1 is never used as a field index.
int FieldOrThrow(const TTable& table, const char* name) {
  const int i = table.FieldIndex(name);
  if (i < 0) throw TError(std::string("Field '") + name + "' not found");
  return i;
}

}  // namespace

std::string SortingFilePathFor(const std::string& dataFilePath) {
  return ProgramDir() + "sortings/" + ExtractFileName(dataFilePath);
}

std::string DataFilePathFor(const std::string& sortingFilePath) {
  return ProgramDir() + "data/" + ExtractFileName(sortingFilePath);
}

// A lone ";" is what FieldsTextOf gives for an empty list of fields.
bool SortingRowDefinesIndex(const std::string& fieldsText) { return fieldsText != ";"; }

// Drops the first and last character: ";NAME;YEAR;" becomes "NAME;YEAR". The size test also keeps
// the unsigned size minus 2 from wrapping round.
std::string SortingIndexFields(const std::string& fieldsText) {
  if (fieldsText.size() < 2) return "";
  return fieldsText.substr(1, fieldsText.size() - 2);
}

// Bit 1 means unique and bit 2 descending, so 3 is both; other bits are ignored. SortingTypeOf is
// the reverse and yields 0 to 3.
TIndexOptions SortingIndexOptions(int32_t type) {
  TIndexOptions options;
  options.Unique = (type & 1) != 0;
  options.Descending = (type & 2) != 0;
  return options;
}

int32_t SortingTypeOf(bool unique, bool descending) {
  return (unique ? 1 : 0) + (descending ? 2 : 0);
}

bool CreateSortingFile(TTable& table, const std::string& path) {
  // The sorting file takes the text form of its data file, whose field names it will store.
  return CreateSortingFile(table, path, PacketFileTextForm(DataFilePathFor(path)));
}

// Whatever the table held before is closed and its field definitions are dropped. On success the
// table is left closed, with an empty file written; a failure is reported only by the result,
// without its message.
bool CreateSortingFile(TTable& table, const std::string& path, const TTextForm& form) {
  try {
    if (table.Active()) table.Close();
    table.ClearFieldDefs();
    table.SetTextForm(form);
    for (const TSortingFieldSpec& f : SortingFields)
      table.AddFieldDef(f.Name, f.Type, f.Size, f.Required);
    table.CreateDataSet();
    table.SetLogChanges(false);
    table.SaveToFile(path);
    table.Close();
    return true;
  } catch (const std::exception&) {
    try {
      table.Close();
    } catch (const std::exception&) {
      // A table that was never filled has nothing to write; closing cannot lose anything.
    }
    return false;
  }
}

// The table must already know its file. The index is unselected before the definitions are
// cleared, and the new one is set up before Open. Being unique on the order field, it keeps two
// rows from sharing a number.
void OpenSortingFileForEditing(TTable& table) {
  table.SetIndexName("");
  table.ClearIndexDefs();
  TIndexOptions unique;
  unique.Unique = true;
  table.AddIndexDef(SortingOrderIndex, SortingOrderField, unique);
  table.SetIndexName(SortingOrderIndex);
  table.Open();
  table.SetLogChanges(false);
  for (const TSortingFieldSpec& f : SortingFields) {
    const int i = table.FieldIndex(f.Name);
    // Strings must also match in size; for integers the type is enough.
    const bool fits = i >= 0 && table.FieldDefs()[i].Type == f.Type &&
                      (f.Type != TFieldType::String || table.FieldDefs()[i].Size == f.Size);
    if (!fits) {
      table.Close();  // nothing was changed, so nothing is written
      throw TError(std::string("Sorting file field '") + f.Name + "' is missing or of another type");
    }
  }
}

// NAME and YEAR give ";NAME;YEAR;", and no names give ";".
std::string FieldsTextOf(const std::vector<std::string>& names) {
  std::string text = ";";
  for (const std::string& name : names) {
    text += name;
    text += ';';
  }
  return text;
}

bool FieldsTextFits(const std::vector<std::string>& names, const TTextForm& form) {
  // Starts at 1 for the leading semicolon, then adds each name and its own semicolon: NAME and
  // YEAR take 1 + 5 + 5 = 11. Letters are counted, not bytes, so a UTF-8 name is not charged for
  // its extra bytes.
  size_t length = 1;
  for (const std::string& name : names) length += form.Letters(name) + 1;
  return length <= static_cast<size_t>(SortingFieldsSize);
}

bool CanBeSortingField(const std::string& fieldName) {
  return fieldName.find(';') == std::string::npos;
}

// With the fields NAME and YEAR, the text ";NAME;OLD;" gives NAME as selected, YEAR as available
// and OLD as not found. Selected keeps the order of the text, which is the order of sorting.
TFieldsReading ReadFieldsText(const std::string& fieldsText,
                              const std::vector<std::string>& fieldNames) {
  TFieldsReading r;
  for (const std::string& name : fieldNames)
    if (CanBeSortingField(name)) r.Available.push_back(name);

  std::string text = fieldsText;
  if (!text.empty() && text[0] == ';') text.erase(0, 1);
  while (text.size() > 1) {
    const size_t sep = text.find(';');
    // A rest without a closing semicolon is not read as a name; an empty name is looked up in its
    // place and the loop ends.
    const std::string name = sep == std::string::npos ? std::string() : text.substr(0, sep);
    bool found = false;
    for (const std::string& field : fieldNames)
      if (SameFieldName(field, name)) {
        found = true;
        break;
      }
    if (found) {
      // Kept in the spelling of the text, which may differ from that of the table.
      r.Selected.push_back(name);
      for (auto it = r.Available.begin(); it != r.Available.end(); ++it)
        if (SameFieldName(*it, name)) {
          r.Available.erase(it);
          break;
        }
    } else {
      r.NotFound.push_back(name);
    }
    if (sep != std::string::npos && sep + 1 < text.size())
      text.erase(0, sep + 1);
    else
      text.clear();
  }
  return r;
}

std::vector<std::string> DataFileFieldNames(const std::string& dataFilePath, const TTextForm** form) {
  TTable pomcds;
  pomcds.LoadFromFile(dataFilePath);
  // The caller may pass null when it needs only the names.
  if (form != nullptr) *form = &pomcds.TextForm();
  std::vector<std::string> names;
  for (const TFieldDef& f : pomcds.FieldDefs()) names.push_back(f.Name);
  pomcds.Close();  // not bound to a file: closing writes nothing
  return names;
}

int32_t SortingNumber(const std::string& sortingFilePath) {
  // A table of its own on the file as stored, so the row being edited does not count and rows
  // written meanwhile by another window do. It is not bound, so closing it writes nothing.
  TTable pomcds;
  pomcds.LoadFromFile(sortingFilePath);
  pomcds.SetLogChanges(false);
  const int orderField = FieldOrThrow(pomcds, SortingOrderField);
  // The highest Order; 0 when no row has one.
  bool any = false;
  // Wider than the field, so the limit can be tested before adding 1. Orders 1, 2 and 5 give 6,
  // and a file without rows gives 1.
  int64_t highest = 0;
  for (pomcds.First(); !pomcds.Eof(); pomcds.Next())
    if (!pomcds.IsNull(orderField) && (!any || pomcds.AsInteger(orderField) > highest)) {
      highest = pomcds.AsInteger(orderField);
      any = true;
    }
  pomcds.Close();
  if (highest >= std::numeric_limits<int32_t>::max())
    throw TError("No sorting number is left above " + std::to_string(highest));
  return static_cast<int32_t>(highest + 1);
}

std::string DefaultSortingName(const std::string& prefix, int32_t number, const TTextForm& form) {
  std::string name = prefix + std::to_string(number);
  // Cuts at a letter boundary, so no UTF-8 sequence is split. The cut is at the end, so a long
  // prefix costs digits of the number.
  name.resize(form.BytesOfLetters(name, SortingNameSize));
  return name;
}

// Fills the current row but does not post it; that is left to the caller. The length of the field
// list is not checked here, FieldsTextFits answers that beforehand.
void StoreSortingRow(TTable& table, const std::string& defaultNamePrefix, bool unique,
                     bool descending, const std::vector<std::string>& selected) {
  // The table's own failure first (a closed table says so).
  if (!IsEditing(table.State())) table.Edit();  // inserts on a table without rows
  const int nameField = FieldOrThrow(table, SortingNameField);
  const int typeField = FieldOrThrow(table, SortingTypeField);
  const int fieldsField = FieldOrThrow(table, SortingFieldsField);
  const int orderField = FieldOrThrow(table, SortingOrderField);

  const bool needOrder = table.IsNull(orderField);
  const bool needName = table.AsString(nameField).empty();
  // The file is read only when something is missing. A row with Order 3 but no name keeps its 3,
  // while its default name uses the next free number, 6 if the highest stored is 5.
  if (needOrder || needName) {
    const int32_t number = SortingNumber(table.FileName());
    if (needOrder) table.SetInteger(orderField, number);
    if (needName) table.SetString(nameField, DefaultSortingName(defaultNamePrefix, number, table.TextForm()));
  }
  table.SetInteger(typeField, SortingTypeOf(unique, descending));
  table.SetString(fieldsField, FieldsTextOf(selected));
}
