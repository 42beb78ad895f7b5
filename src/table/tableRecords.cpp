// The records and their bytes: blocks made from values and back, posting a record into the
// stored order and every built index, erasing one, releasing all.
#include "table/tableImpl.h"

#include "platform/codePage.h"

// Packs a record's values into one contiguous block and keeps the id list, the stored order and
// the built indexes in step as records come and go. A record's id is its position in Recs: an
// update swaps the pointer under the same id, and an erase leaves null there, so later ids never
// shift. DoPost checks and encodes the edit buffer, then PutRecord places the block. Index
// searches read keys through Recs, so places are sought before a pointer changes.
std::string TTable::TImpl::Text(const TFieldValue& v, int f) const {
  if (v.Null) return "";
  switch (Fields[static_cast<size_t>(f)].Type) {
    case TFieldType::Integer: return std::to_string(v.I);
    case TFieldType::Float: return FloatToText15(v.F, DecimalSeparator());
    case TFieldType::Date: return DateToText(v.I);
    case TFieldType::Boolean: return std::string(BooleanText(v.I != 0));
    default: return std::string(v.S);
  }
}

namespace {

// Must agree with the default case of the switch in EncodeAt: a type written there but not counted
// here would write its text past the block's end.
bool IsText(TFieldType t) { return t == TFieldType::String || t == TFieldType::Other; }

// The block of one record's values (TRecordValue or TValueView) at out's end.
template <typename V>
void EncodeAt(const std::vector<TFieldDef>& fields, const TLayout& layout, const std::vector<V>& values,
              std::string& out) {
  size_t var = 0;
  for (size_t f = 0; f < fields.size(); ++f)
    if (!values[f].Null && IsText(fields[f].Type)) var += values[f].S.size();
  const size_t start = out.size();
  // The zero fill leaves the null bits clear and the slots of null fields zero. The block's
  // address is taken only afterwards, since growing out may move its bytes.
  out.resize(start + layout.Fixed + var, '\0');
  char* b = out.data() + start;
  Store32(b, static_cast<uint32_t>(layout.Fixed + var));
  // Text offsets count from the block's start, so a block can be copied elsewhere unchanged. With
  // Fixed 20 and the texts "ab" and "cde", the offsets are 20 and 22 and the block is 25 bytes
  // long.
  uint32_t at = layout.Fixed;
  for (size_t f = 0; f < fields.size(); ++f) {
    const uint32_t slot = layout.Slot[f];
    const V& v = values[f];
    if (v.Null) {
      // The null bits start at byte 4, after the length: field 10 sets bit 2 of byte 5.
      b[4 + f / 8] = static_cast<char>(b[4 + f / 8] | (1 << (f % 8)));
      continue;
    }
    switch (fields[f].Type) {
      case TFieldType::Integer:
      case TFieldType::Date: std::memcpy(b + slot, &v.I, 4); break;
      case TFieldType::Boolean: {
        // Whatever its nonzero value, a yes is stored as 1, so that every yes gives the same index
        // key.
        const int32_t one = v.I != 0;
        std::memcpy(b + slot, &one, 4);
        break;
      }
      case TFieldType::Float: std::memcpy(b + slot, &v.F, 8); break;
      default:
        Store32(b + slot, at);
        Store32(b + slot + 4, static_cast<uint32_t>(v.S.size()));
        std::memcpy(b + at, v.S.data(), v.S.size());
        at += static_cast<uint32_t>(v.S.size());
        break;
    }
  }
}

}  // namespace

std::string TTable::TImpl::Encode(const std::vector<TValue>& values) const {
  std::string block;
  EncodeAt(Fields, Layout, values, block);
  return block;
}

void TTable::TImpl::EncodeViews(const std::vector<TValueView>& values, std::string& out) const {
  EncodeAt(Fields, Layout, values, out);
}

std::vector<TValue> TTable::TImpl::Decode(const char* b) const {
  std::vector<TValue> values(Fields.size());
  for (size_t f = 0; f < Fields.size(); ++f) {
    const TFieldValue v = FromBlock(b, static_cast<int>(f));
    values[f].Null = v.Null;
    values[f].I = v.I;
    values[f].F = v.F;
    values[f].S = std::string(v.S);
  }
  return values;
}

const char* TTable::TImpl::Keep(const std::string& block) {
  char* p = Arena.Alloc(block.size());
  std::memcpy(p, block.data(), block.size());
  return p;
}

void TTable::TImpl::CheckRequired(const std::vector<TValue>& values) const {
  for (size_t f = 0; f < Fields.size(); ++f)
    if (Fields[f].Required && values[f].Null)
      throw TRequiredError("Field " + Quoted(Fields[f].Name) + " must have a value", static_cast<int>(f));
}

// Works in two passes: the first finds each index's new place and checks uniqueness without
// changing anything, so a violation in a later index leaves the earlier ones as they were. For a
// new record id must equal Recs.size(), as its block is pushed at the end; storedAt counts only
// then.
void TTable::TImpl::PutRecord(const std::string& block, uint32_t id, bool inserting, size_t storedAt) {
  struct TMove {
    TBuiltIndex* Ix;
    size_t From, To;  // From is npos for a new record
    std::string Key;
  };
  std::vector<TMove> moves;
  for (const auto& owned : Built) {
    TBuiltIndex& ix = *owned;
    std::string key = KeyOf(ix, block.data());
    std::string oldKey;
    if (!inserting) {
      oldKey = KeyOf(ix, Recs[id]);
      if (oldKey == key) continue;
    }
    TMove m{&ix, std::string::npos, LowerBound(ix, key, id), std::move(key)};
    // Records of equal keys stand together, ordered by id: one of them, if any, stands next to
    // the new place. The record's own entry holds its old key, which differs.
    if (ix.Unique) {
      // With id 3 being posted, an equal key of id 7 stands at To and one of id 1 at To - 1. When
      // To is 0, To - 1 wraps to the largest size_t and fails the range test.
      for (const size_t p : {m.To, m.To - 1})
        if (p < ix.Ids.size() && ix.Ids[p] != id && KeyAt(ix, p, m.Key)) throw TKeyViolation(ix.Name);
    }
    if (!inserting) m.From = PositionIn(ix, id);
    moves.push_back(std::move(m));
  }

  // Nothing fails from here on.
  const char* kept = Keep(block);
  Watched(inserting ? nullptr : Recs[id], kept);
  Unimaged(id);
  if (inserting) {
    Recs.push_back(kept);
    const size_t at = std::min(storedAt, Stored.size());
    Stored.Insert(at, id);
  } else {
    Recs[id] = kept;
  }
  for (const TMove& m : moves) {
    // The tag changes with the key, so the entry is put again also where it stays.
    if (m.From != std::string::npos) m.Ix->Ids.Erase(m.From);
    // To was found while the old entry still stood. From 2 and To 5 give 4 once entry 2 is gone;
    // From 5 and To 2 stay at 2.
    PutEntry(*m.Ix, m.From != std::string::npos && m.To > m.From ? m.To - 1 : m.To, id, m.Key);
  }
  if (Filtering) ShowRecord(id);
  ++ChangeCount;
}

// The edit state is cleared only after PutRecord returns, so a missing required value or a key
// violation leaves EditBuf and State as they were.
void TTable::TImpl::DoPost() {
  CheckRequired(EditBuf);
  const std::string block = Encode(EditBuf);
  const bool inserting = State == TTableState::Insert;
  const uint32_t id = inserting ? static_cast<uint32_t>(Recs.size()) : EditId;
  size_t at = Stored.size();
  if (inserting && !InsertAtEnd && InForce == nullptr) {
    // If the filter shows ids 4 and 9, an insert at row 1 goes directly before id 9 in Stored, and
    // one at row 2 goes to the end.
    const size_t row = static_cast<size_t>(std::max(InsertRow, 0));
    // Under a filter the new record goes before the shown one it was inserted before.
    at = !Filtering ? std::min(row, Stored.size()) : row < Shown.size() ? Stored.PositionOf(Shown[row]) : Stored.size();
  }
  PutRecord(block, id, inserting, at);
  EditBuf.clear();
  ModifiedFlag = false;
  State = TTableState::Browse;
  // Looked up afresh, because a changed key may have moved the record in the order in force.
  Cur = RowOfId(id);
}

// The pointer is nulled last, since the watchers and the index searches still need the record's
// block.
void TTable::TImpl::EraseRecord(uint32_t id) {
  Watched(Recs[id], nullptr);
  for (const auto& ix : Built) {
    const size_t p = PositionIn(*ix, id);
    if (p < ix->Ids.size()) ix->Ids.Erase(p);
  }
  if (Filtering) HideRecord(id);
  Touch(id);
  Stored.Erase(Stored.PositionOf(id));
  Recs[id] = nullptr;
  ++ChangeCount;
}

// An erased record's id stays null in Recs and is not given to the next insert, so its bookmark
// fails here instead of reaching another record.
uint32_t TTable::TImpl::PostedId(const TBookmark& b) const {
  CheckActive();
  if (!b.Valid() || b.Id >= static_cast<int64_t>(Recs.size()) || Recs[static_cast<size_t>(b.Id)] == nullptr)
    throw TError("Record not found");
  return static_cast<uint32_t>(b.Id);
}

void TTable::TImpl::CheckValueCount(const TRecordValues& values) const {
  // Checked first, as the loop below reads one value for each field.
  if (values.size() != Fields.size())
    throw TError("A record needs " + std::to_string(Fields.size()) + " values, not " + std::to_string(values.size()));
  for (size_t f = 0; f < Fields.size(); ++f) {
    CheckDateValue(f, values[f].Null, values[f].I);
    CheckTextValue(f, values[f].Null, values[f].S);
  }
}

void TTable::TImpl::CheckTextValue(size_t f, bool null, std::string_view text) const {
  if (null || !Form->IsUnicode()) return;
  const TFieldType t = Fields[f].Type;
  if ((t == TFieldType::String || t == TFieldType::Other) && !IsWellFormedUtf8(text))
    throw TError("The value of field " + Quoted(Fields[f].Name) + " is not well-formed UTF-8");
}

void TTable::TImpl::CheckDateValue(size_t f, bool null, int32_t value) const {
  // A date the file could not hold would make the file unreadable.
  if (!null && Fields[f].Type == TFieldType::Date && !IsValidDate(value))
    throw TError(Quoted(std::to_string(value)) + " is not a valid date (field " + Quoted(Fields[f].Name) + ")");
}

void TTable::TImpl::DropEdit() {
  if (!Editing()) return;
  const bool inserting = State == TTableState::Insert;
  State = TTableState::Browse;
  EditBuf.clear();
  ModifiedFlag = false;
  // An abandoned insert at row 5 of 5 records lands on row 4; with no records Cur becomes -1.
  if (inserting) Cur = std::min(InsertRow, RecordCount() - 1);
}

void TTable::TImpl::Release() {
  // Watchers are told first, while the blocks still stand.
  for (TRecordWatch* w : Watches) w->RecordsReleased();
  Recs.clear();
  Recs.shrink_to_fit();
  DropFilter();
  Stored.Clear();
  Arena.Clear();
  FileBytes.Release();
  DropImage();
  ForgetBound();
  Built.clear();
  InForce = nullptr;
  EditBuf.clear();
  Cur = -1;
  EofFlag = BofFlag = true;
  ModifiedFlag = false;
  ChangeCount = 0;
  DropBatch();
  Active = false;
  State = TTableState::Inactive;
}

void TTable::TImpl::KeepRoomForNewRecords() {
  // Half the room left is enough: reserving copies the list, which is what is avoided.
  const size_t room = Recs.size() / 8 + 1024;
  // With 80000 records room is 11024, so the list grows once fewer than 5512 places are free.
  if (Recs.capacity() - Recs.size() < room / 2) Recs.reserve(Recs.size() + room);
}
