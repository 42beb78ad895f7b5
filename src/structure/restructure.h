#pragma once
// Changing the fields of a data file that holds records. Each field of the new structure takes
// the values of the old field it was loaded from (none for a field added), converted to its
// type; what a conversion cannot keep is empty afterwards. Before anything is written the caller
// is given every value that would be lost or changed and the sortings the change touches.
// Qt-free; table failures pass through as the table's TError.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "table/memTable.h"

// A field of the new structure and the number of the old field whose values it takes
// (-1: a field added, empty in every record). Fields are matched by this number, not by name,
// so a renamed field keeps its values and a new field that takes an old name does not.
struct TNewField {
  TFieldDef Def;
  int OldField = -1;
};

// What a conversion did to one value.
enum class TConversion {
  Kept,     // the same value, shown the same
  Changed,  // a value still, shown otherwise (a text cut, a number read from a text)
  Lost      // the new field cannot hold it: empty
};

// A value as the grid shows it: Integer decimal, Float at most 15 digits with the user's
// decimal separator, a date in the user's short form, a Yes/No "true" or "false", the bytes of a
// String; "" when null.
std::string ShownText(const TFieldDef& field, const TValueView& value);

// Converts one value of the field `from` to the field `to`: Integer to Float exactly; Float to
// Integer only when integral and in range; numbers, dates and Yes/No values to String as the
// grid shows them; a String to a number, a date or a Yes/No when its text reads as one (the
// user's decimal separator and short date form, ISO dates, the yes/no words); a String cut to
// the new size in letters of the table's form; anything else is lost. A null value stays null and is kept. out's string is reused.
TConversion ConvertValue(const TFieldDef& from, const TValueView& value, const TFieldDef& to,
                         TRecordValue& out,
                         const TTextForm& form = TTextForm::CodePage());

// One value that would be lost or changed.
struct TValueChange {
  int64_t Record = 0;    // 1-based, in the file's order of records
  std::string Field;     // the new field's name
  std::string OldText;   // as the grid shows it now
  std::string NewText;   // as it would show afterwards; "" when lost
  bool Lost = false;
};

// A field of the old structure that no new field takes, and how many values it held.
struct TRemovedField {
  std::string Name;
  int64_t Values = 0;
};

// A row of the sorting file.
struct TSortingRow {
  std::string Name;
  int32_t Type = 0;
  std::string Fields;  // ";Title;Year;"
  int32_t Order = 0;
};

// How the change touches a stored sorting.
struct TSortingChange {
  enum TKind {
    Renamed,     // a field of it renamed: the sorting file names the new name
    FieldGone,   // a field of it removed: the sorting no longer applies
    Duplicates   // unique, and two records would have the same key
  };
  TKind Kind = Renamed;
  TSortingRow Row;         // as stored now
  std::string NewFields;   // Renamed: the Fields text written instead
  std::string Field;       // FieldGone: the field removed (as the sorting names it)
};

struct TRestructurePlan {
  std::vector<TValueChange> Changes;  // the first MaxListed, in record then field order
  uint64_t ChangedCount = 0;          // every value changed
  uint64_t LostCount = 0;             // every value lost
  std::vector<TRemovedField> Removed;
  std::vector<TSortingChange> Sortings;
  // Whether the sorting file is to be written (a field renamed in one of its sortings).
  bool SortingsRewritten() const;
};

// Fills `out` (closed; its definitions are replaced) with the new fields and every record of
// `old` converted, in the stored order, and returns what is lost or changed (listing at most
// maxListed values). `old` must be open; its index in force is left as it was. Throws the
// table's TError for a field definition it refuses (a duplicate name, say) or a required field
// left empty.
TRestructurePlan RestructureTable(TTable& old, const std::vector<TNewField>& fields, TTable& out,
                                  size_t maxListed = 10000);

// The sortings the change touches: every sorting naming a renamed field (renamed in its
// Fields text), every one naming a removed field, and every unique one whose key the new
// records repeat where the old records did not. Names are matched without regard to letter case.
// `old` and `out` as RestructureTable left them; both are left in the stored order with no
// index definitions.
std::vector<TSortingChange> CheckSortings(const std::vector<TSortingRow>& rows, TTable& old,
                                          const std::vector<TNewField>& fields, TTable& out);

// The rows of a sorting file, in file order. Throws the table's TError when it cannot be read.
std::vector<TSortingRow> ReadSortingRows(const std::string& sortingFilePath);
// Rewrites the sorting file with the Fields texts of the Renamed changes (safely: a failure
// leaves it as it was and throws TIoError); the other rows stay as they are.
void WriteSortingRenames(const std::string& sortingFilePath,
                         const std::vector<TSortingChange>& changes);
