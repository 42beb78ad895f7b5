/*
 * Opens, closes and defines an in-memory table and moves its current row; the state itself lives
 * in the TImpl behind d. Field definitions are checked and keyed while the table is closed, and
 * CreateDataSet turns them into a record layout and builds the named index. From then on the moves
 * work on Cur, a row in the order in force, together with two flags for running past either end.
 * Whatever may reorder the rows first takes the current record's id and looks its row up again
 * afterwards. Moves end a running edit before they read the record count, because a post can
 * change it.
 */
#include "table/memTable.h"

#include "table/tableImpl.h"

#include "platform/codePage.h"


TTable::TTable() : d(std::make_unique<TImpl>(*this)) {}

// A destructor must not throw, so a failed write in Close is swallowed here. Close then leaves
// before its own Release, which is why Release is called again below; after a successful Close it
// runs a second time, so it has to bear that.
TTable::~TTable() {
  try {
    Close();
  } catch (...) {
    // The last successful write is what stays on disk.
  }
  d->Release();
}

void TTable::SetFileName(const std::string& path) {
  if (path != d->FileName) d->ForgetBound();
  d->FileName = path;
}
const std::string& TTable::FileName() const { return d->FileName; }

void TTable::CreateDataSet() {
  d->CheckInactive();
  if (d->Fields.empty()) throw TError("Cannot create a table without field definitions");
  d->Layout.Build(d->Fields);
  d->Active = true;
  d->State = TTableState::Browse;
  // With a count of 0, Close writes no file, so a table created and closed without a change leaves
  // the bound file alone.
  d->ChangeCount = 0;
  if (!d->IndexName.empty()) {
    // The table is already marked active here, so a failed index build has to be undone with
    // Release before the failure passes on.
    try {
      d->InForce = d->BuildNamed(d->IndexName);
    } catch (...) {
      d->Release();
      throw;
    }
  }
  d->Cur = -1;
  d->BofFlag = d->EofFlag = true;
  d->Notify(&TTableLink::StateChanged);
  d->Notify(&TTableLink::DataSetChanged);
  if (AfterScroll) AfterScroll();
}

void TTable::SetLogChanges(bool) {}

void TTable::Close() {
  if (!d->Active) return;
  // Read before DropEdit ends the edit. Links hear that the edit is over even when the write below
  // throws and the table stays open.
  const bool wasEditing = d->Editing();
  d->DropEdit();
  if (wasEditing) d->Notify(&TTableLink::StateChanged);
  // A failed write keeps the table open with its records, so nothing is lost yet. A table
  // already written since its last change writes nothing: another window may have written
  // the file since, and its records must not be lost.
  if (!d->FileName.empty() && d->ChangeCount != 0) d->WriteTo(d->FileName);
  d->Release();
  d->Notify(&TTableLink::StateChanged);
  d->Notify(&TTableLink::DataSetChanged);
}

bool TTable::Active() const { return d->Active; }

// --- field definitions ---

void TTable::AddFieldDef(const std::string& name, TFieldType type, int32_t size, bool required) {
  TFieldDef def;
  def.Name = name;
  def.Type = type;
  def.Size = size;
  def.Required = required;
  AddFieldDef(def);
}

void TTable::AddFieldDef(const TFieldDef& given) {
  d->CheckInactive();
  TFieldDef def = given;
  const bool unicode = d->Form->IsUnicode();
  if (unicode && !IsWellFormedUtf8(def.Name)) throw TError("Field name " + Quoted(def.Name) + " is invalid");
  // Cut before the checks that follow, so two names that differ only after their 31st letter count
  // as duplicates. The form gives the byte length, as a letter may take several bytes.
  def.Name.resize(d->Form->BytesOfLetters(def.Name, 31));
  if (def.Name.empty()) throw TError("Field name is missing");
  if (def.Type == TFieldType::String && def.Size < 0)
    throw TError("Invalid size " + std::to_string(def.Size) + " of field " + Quoted(def.Name));
  if (def.Type == TFieldType::Other && def.TypeName.empty())
    throw TError("Field " + Quoted(def.Name) + " has no type");
  if (def.Type != TFieldType::String && def.Type != TFieldType::Other) def.Size = 0;
  if (def.Type == TFieldType::Other && def.Size < 0) def.Size = 0;
  const std::string attr = AttrNameOf(def.Name, unicode);
  if (!IsValidAttrName(attr)) throw TError("Field name " + Quoted(def.Name) + " is invalid");
  // Brings the two key sets in line with Fields before they are asked for duplicates; they may be
  // stale after SetTextForm.
  d->KeyFields();
  std::string nameKey = NameKey(def.Name), attrKey = NameKey(attr);
  if (d->NameKeys.count(nameKey) != 0) throw TError("Duplicate field name " + Quoted(def.Name));
  if (d->AttrKeys.count(attrKey) != 0) {
    std::string other;
    // Walks the fields only to name the other one in the message; the key set has already found
    // the clash.
    for (const TFieldDef& f : d->Fields)
      if (SameName(AttrNameOf(f.Name, unicode), attr)) other = f.Name;
    throw TError("Field name " + Quoted(def.Name) + " is written like the field " + Quoted(other) + " in the file");
  }
  // The number is taken before push_back, so it is the place the field is about to get: with two
  // fields present, the new one is 2.
  d->NameKeys.emplace(std::move(nameKey), static_cast<int>(d->Fields.size()));
  d->AttrKeys.insert(std::move(attrKey));
  d->Fields.push_back(std::move(def));
  d->KeyedFields = d->Fields.size();  // the record layout is made when the table opens
}

void TTable::ClearFieldDefs() {
  d->CheckInactive();
  d->Fields.clear();
  // No field count equals SIZE_MAX, so the keys count as stale until they are made again.
  d->KeyedFields = SIZE_MAX;
  d->KeyFields();
  d->Layout.Build(d->Fields);
}

const std::vector<TFieldDef>& TTable::FieldDefs() const { return d->Fields; }
const TTextForm& TTable::TextForm() const { return *d->Form; }
void TTable::SetTextForm(const TTextForm& form) {
  d->CheckInactive();
  // Only the address is kept, so the form must outlive its use by the table.
  d->Form = &form;
  d->KeyedFields = SIZE_MAX;  // attribute names follow the form
}
int TTable::FieldCount() const { return static_cast<int>(d->Fields.size()); }

int TTable::FieldIndex(std::string_view name) const {
  // The map is used only while it covers exactly the present fields; otherwise the names are
  // compared one by one.
  if (d->KeyedFields == d->Fields.size()) {
    const auto found = d->NameKeys.find(NameKey(name));
    return found == d->NameKeys.end() ? -1 : found->second;
  }
  for (size_t f = 0; f < d->Fields.size(); ++f)
    if (SameName(d->Fields[f].Name, name)) return static_cast<int>(f);
  return -1;
}

// --- index definitions ---

void TTable::AddIndexDef(const std::string& name, const std::string& fields, TIndexOptions options) {
  // The key goes in first, with the place the definition will take, so a duplicate throws before
  // IndexDefs changes.
  if (!d->IndexDefKeys.emplace(NameKey(name), d->IndexDefs.size()).second)
    throw TError("Duplicate index name " + Quoted(name));
  d->IndexDefs.push_back(TIndexDef{name, fields, options});
}

void TTable::ClearIndexDefs() {
  d->IndexDefs.clear();
  d->IndexDefKeys.clear();
}

// The result points into the IndexDefs vector: adding or clearing definitions may leave it
// dangling.
const TIndexDef* TTable::FindIndexDef(std::string_view name) const {
  const auto found = d->IndexDefKeys.find(NameKey(name));
  return found == d->IndexDefKeys.end() ? nullptr : &d->IndexDefs[found->second];
}

// On a closed table the name is only noted, and a missing definition shows up when the index is
// built. On an open one the index is found or built before anything is switched, so a throw keeps
// the old order.
void TTable::SetIndexName(const std::string& name) {
  if (name.size() > 31) throw TError("Index name " + Quoted(name) + " is too long");
  if (!d->Active) {
    d->IndexName = name;
    return;
  }
  CheckBrowseMode();
  if (SameName(name, d->IndexName)) return;
  TBuiltIndex* target = nullptr;
  if (!name.empty()) {
    target = d->FindBuilt(name);
    if (target == nullptr) target = d->BuildNamed(name);
  }
  const int id = d->CurrentId();
  d->InForce = target;
  d->IndexName = name;
  // The shown rows must follow the new order before RowOfId looks the current record up in them.
  if (d->Filtering) d->ReorderShown();
  d->Cur = id >= 0 ? d->RowOfId(static_cast<uint32_t>(id)) : (d->RecordCount() > 0 ? 0 : -1);
  d->EofFlag = d->BofFlag = d->RecordCount() == 0;
  d->Notify(&TTableLink::DataSetChanged);
  if (AfterScroll) AfterScroll();
}

const std::string& TTable::IndexName() const { return d->IndexName; }

// --- records and navigation ---

int TTable::RecordCount() const { return d->Active ? static_cast<int>(d->Stored.size()) : 0; }

int TTable::RowCount() const {
  if (!d->Active) return 0;
  return d->RecordCount() + (d->State == TTableState::Insert ? 1 : 0);
}

int TTable::RecNo() const { return d->Active ? d->Cur : -1; }

bool TTable::Eof() const {
  if (!d->Active || RowCount() == 0) return true;
  return d->EofFlag;
}

bool TTable::Bof() const {
  if (!d->Active || RowCount() == 0) return true;
  return d->BofFlag;
}

void TTable::First() {
  d->CheckActive();
  CheckBrowseMode();
  d->Cur = d->RecordCount() > 0 ? 0 : -1;
  d->BofFlag = true;
  d->EofFlag = d->RecordCount() == 0;
  d->Scrolled();
}

// Trying to pass the last record sets Eof, not reaching it. With 3 records, Next from row 1 gives
// row 2 with Eof false, and one more Next stays on row 2 with Eof true, so a loop until Eof visits
// the last record too.
void TTable::Next() {
  d->CheckActive();
  CheckBrowseMode();
  const int n = d->RecordCount();
  if (n == 0) {
    d->Cur = -1;
    d->EofFlag = d->BofFlag = true;
  } else if (d->Cur + 1 < n) {
    ++d->Cur;
    d->EofFlag = d->BofFlag = false;
  } else {
    d->Cur = n - 1;
    d->EofFlag = true;
    d->BofFlag = false;
  }
  d->Scrolled();
}

void TTable::Prior() {
  d->CheckActive();
  CheckBrowseMode();
  const int n = d->RecordCount();
  if (n == 0) {
    d->Cur = -1;
    d->EofFlag = d->BofFlag = true;
  } else if (d->Cur > 0) {
    // The upper bound brings a row beyond the end back: from row 5 with 3 records left, Prior
    // gives row 2.
    d->Cur = std::min(d->Cur - 1, n - 1);
    d->EofFlag = d->BofFlag = false;
  } else {
    d->Cur = 0;
    d->BofFlag = true;
    d->EofFlag = false;
  }
  d->Scrolled();
}

void TTable::Last() {
  d->CheckActive();
  CheckBrowseMode();
  const int n = d->RecordCount();
  d->Cur = n - 1;
  d->BofFlag = n == 0;
  // On a table with records Eof stays false here; it takes a further Next to set it.
  d->EofFlag = n == 0;
  d->Scrolled();
}

// During an edit the wanted row is turned into a record id first, since ending the edit may add or
// reorder rows. With an insert at row 2, row 5 shows posted row 4; if the insert is cancelled,
// that record is found at row 4, and if it is posted ahead of it, at row 5. Moving to the current
// row leaves the edit running.
void TTable::MoveTo(int row) {
  d->CheckActive();
  if (d->Editing()) {
    if (row == d->Cur) return;
    int r = row;
    if (d->State == TTableState::Insert && r > d->InsertRow) --r;
    const auto& rows = d->Rows();
    int target = -1;
    if (!rows.empty()) target = static_cast<int>(rows[static_cast<size_t>(std::clamp(r, 0, static_cast<int>(rows.size()) - 1))]);
    CheckBrowseMode();
    d->Cur = target >= 0 ? d->RowOfId(static_cast<uint32_t>(target)) : (d->RecordCount() > 0 ? 0 : -1);
  } else {
    d->Cur = d->RecordCount() > 0 ? std::clamp(row, 0, d->RecordCount() - 1) : -1;
  }
  d->EofFlag = d->BofFlag = d->RecordCount() == 0;
  d->Scrolled();
}

TBookmark TTable::GetBookmark() const {
  TBookmark b;
  b.Id = d->CurrentId();
  return b;
}

void TTable::GotoBookmark(const TBookmark& b) {
  d->CheckActive();
  CheckBrowseMode();
  // Ids index Recs, and a null entry is a record that is gone, so an old bookmark is refused
  // rather than followed.
  if (!b.Valid() || b.Id >= static_cast<int64_t>(d->Recs.size()) || d->Recs[static_cast<size_t>(b.Id)] == nullptr)
    throw TError("Record not found");
  const int row = d->RowOfId(static_cast<uint32_t>(b.Id));
  if (row >= d->RecordCount()) throw TError("Record not found");  // not shown under the filter
  d->Cur = row;
  d->EofFlag = d->BofFlag = false;
  d->Scrolled();
}

// Builds a sort key for the index's first field and takes the first row at or after it. The key is
// a marker byte, 0 for null and 1 for a value, and then the value's bytes, highest first, so that
// comparing bytes compares values. Empty text therefore looks for null. Text that cannot be
// converted throws before the row moves, though the edit has ended by then.
void TTable::FindNearest(std::string_view text) {
  d->CheckActive();
  CheckBrowseMode();
  if (d->InForce == nullptr) throw TError("No index is in force");
  const TBuiltIndex& ix = *d->InForce;
  std::string probe;
  size_t fieldCount = 0;
  if (!ix.FieldNos.empty()) {
    fieldCount = 1;
    if (text.empty()) {
      probe += '\0';
    } else {
      probe += '\1';
      switch (ix.Types[0]) {
        case TFieldType::Integer: {
          int32_t v = 0;
          if (!TextToInteger(text, v)) throw TError(Quoted(text) + " is not a valid integer value");
          PutBigEndian(probe, IntKeyBits(v), 4);
          break;
        }
        case TFieldType::Date: {
          int32_t v = 0;
          if (!TextToDate(text, v)) throw TError(Quoted(text) + " is not a valid date");
          PutBigEndian(probe, IntKeyBits(v), 4);
          break;
        }
        case TFieldType::Boolean: {
          bool v = false;
          if (!TextToBoolean(text, v)) throw TError(Quoted(text) + " is not a valid boolean value");
          PutBigEndian(probe, IntKeyBits(v ? 1 : 0), 4);
          break;
        }
        case TFieldType::Float: {
          double v = 0;
          if (!TextToFloat(text, DecimalSeparator(), v))
            throw TError(Quoted(text) + " is not a valid floating point value");
          PutBigEndian(probe, FloatKeyBits(v), 8);
          break;
        }
        default: TCollation::Default().AppendSortKey(text, *d->Form, probe); break;
      }
    }
  }
  const int n = d->RecordCount();
  const size_t p = d->RowOfOrderPosition(d->LowerBoundProbe(ix, probe, fieldCount));
  // A probe beyond every key gives a position past the end, which becomes the last row: 5 of 5
  // rows gives row 4.
  d->Cur = n == 0 ? -1 : std::min(static_cast<int>(p), n - 1);
  d->EofFlag = d->BofFlag = n == 0;
  d->Scrolled();
}

