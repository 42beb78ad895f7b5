// The table's editing operations: insert, edit, post, cancel, delete, the values of the
// current record and of any row, bound controls, whole records and the batch append.
#include "table/tableImpl.h"

#include "platform/codePage.h"

// --- editing ---

TTableState TTable::State() const { return d->State; }

// The new row takes the current row's place, or row 0 when there is none. Cur is read after
// CheckBrowseMode, as a post there can move it.
void TTable::Insert() {
  d->CheckActive();
  CheckBrowseMode();
  BeginInsert(d->Cur >= 0 ? d->Cur : 0, false);
}

void TTable::Append() {
  d->CheckActive();
  CheckBrowseMode();
  BeginInsert(d->RecordCount(), true);
}

// No record is made yet: the new row lives only in EditBuf, all null, and is counted in at
// InsertRow until it is posted or dropped. BookmarkAt and RowOf shift the rows behind it to allow
// for that.
void TTable::BeginInsert(int row, bool atEnd) {
  d->InsertRow = row;
  d->InsertAtEnd = atEnd;
  d->EditBuf.assign(d->Fields.size(), TValue());
  d->ModifiedFlag = false;
  d->State = TTableState::Insert;
  d->Cur = d->InsertRow;
  d->EofFlag = d->BofFlag = false;
  d->Notify(&TTableLink::StateChanged);
  d->Notify(&TTableLink::DataSetChanged);
  if (AfterScroll) AfterScroll();
}

// Works on a decoded copy in EditBuf, so the stored block stays as it was until Post. An empty
// table has nothing to edit and starts an insert instead.
void TTable::Edit() {
  d->CheckActive();
  // A second call must not decode again, as that would overwrite values already set.
  if (d->Editing()) return;
  if (d->RecordCount() == 0) {
    Insert();
    return;
  }
  const int id = d->CurrentId();
  if (id < 0) throw TError(EmptyText);
  d->EditId = static_cast<uint32_t>(id);
  d->EditBuf = d->Decode(d->Recs[static_cast<size_t>(id)]);
  d->ModifiedFlag = false;
  d->State = TTableState::Edit;
  d->Notify(&TTableLink::StateChanged);
}

void TTable::Post() {
  d->CheckActive();
  if (!d->Editing()) throw TError(NotEditingText);
  // Runs while the edit is still open, so the handler can still set fields, or throw to stop the
  // post.
  if (BeforePost) BeforePost();
  // Posting can move the record, for instance under an index; AfterScroll is called only if the
  // row number changed.
  const int rowBefore = d->Cur;
  try {
    d->DoPost();
  } catch (const TError& e) {
    if (OnPostError) OnPostError(e);
    // The handler only gets to see the error. The caller receives it too, and the notifications
    // and AfterPost below are skipped.
    throw;
  }
  d->EofFlag = d->BofFlag = false;
  d->Notify(&TTableLink::StateChanged);
  d->Notify(&TTableLink::DataSetChanged);
  if (d->Cur != rowBefore && AfterScroll) AfterScroll();
  if (AfterPost) AfterPost();
}

void TTable::Cancel() {
  if (!d->Active || !d->Editing()) return;
  d->DropEdit();
  d->Notify(&TTableLink::StateChanged);
  d->Notify(&TTableLink::DataSetChanged);
}

void TTable::Delete() {
  d->CheckActive();
  // The new row was never stored, so dropping it is enough; neither BeforeDelete nor AfterDelete
  // is called.
  if (d->State == TTableState::Insert) {
    Cancel();
    return;
  }
  if (d->RecordCount() == 0) throw TError(EmptyText);
  if (BeforeDelete) BeforeDelete();
  // Read before DropEdit ends the edit, to know later whether the links must hear of a state
  // change.
  const bool wasEditing = d->Editing();
  d->DropEdit();
  const int id = d->CurrentId();
  if (id < 0) throw TError(EmptyText);
  d->EraseRecord(static_cast<uint32_t>(id));
  // The row number stays, so the next record moves into it. Deleting the last of 5 gives min(4, 3)
  // = 3; deleting the only one gives -1.
  d->Cur = std::min(d->Cur, d->RecordCount() - 1);
  d->EofFlag = d->BofFlag = d->RecordCount() == 0;
  if (wasEditing) d->Notify(&TTableLink::StateChanged);
  d->Notify(&TTableLink::DataSetChanged);
  if (AfterDelete) AfterDelete();
  if (AfterScroll) AfterScroll();
}

// Settles an open edit before another operation: a changed record is posted, an untouched one
// cancelled, so an insert nobody filled in disappears. Post can throw, and then the caller's
// operation does not start.
void TTable::CheckBrowseMode() {
  if (!d->Active || !d->Editing()) return;
  if (d->ModifiedFlag) Post();
  else Cancel();
}

bool TTable::Modified() const { return d->Editing() && d->ModifiedFlag; }

// --- values ---

bool TTable::IsNull(int field) const { return d->Current(field).Null; }

std::string TTable::AsString(int field) const { return d->Text(d->Current(field), field); }

// Adds to out without clearing it; a null adds nothing, so it looks the same as an empty text.
void TTable::AppendText(int field, std::string& out) const {
  const TFieldValue v = d->Current(field);
  if (v.Null) return;
  // An Integer needs at most 11 characters, and WriteGeneralFloat asks for room for 32.
  char buf[40];
  switch (d->Fields[static_cast<size_t>(field)].Type) {
    case TFieldType::Integer: out.append(buf, std::to_chars(buf, buf + sizeof buf, v.I).ptr); break;
    case TFieldType::Float: out.append(buf, WriteGeneralFloat(buf, v.F, 15, DecimalSeparator())); break;
    case TFieldType::Date: out += DateToText(v.I); break;
    case TFieldType::Boolean: out += BooleanText(v.I != 0); break;
    default: out.append(v.S); break;
  }
}

// A null reads as 0, so ask IsNull where the difference matters. Text fields are parsed and throw
// when they hold no integer.
int32_t TTable::AsInteger(int field) const {
  const TFieldValue v = d->Current(field);
  if (v.Null) return 0;
  switch (d->Fields[static_cast<size_t>(field)].Type) {
    case TFieldType::Integer:
    case TFieldType::Date:
    case TFieldType::Boolean: return v.I;
    case TFieldType::Float: {
      // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
      const double r = std::round(v.F);
      // Written as a negated range test so that NaN, for which both comparisons are false, is
      // refused before the cast.
      if (!(r >= INT32_MIN && r <= INT32_MAX))
        throw TError(Quoted(FloatToText15(v.F, DecimalSeparator())) + " is not a valid integer value");
      return static_cast<int32_t>(r);
    }
    default: {
      int32_t i = 0;
      if (!TextToInteger(v.S, i)) throw TError(Quoted(v.S) + " is not a valid integer value");
      return i;
    }
  }
}

double TTable::AsFloat(int field) const {
  const TFieldValue v = d->Current(field);
  if (v.Null) return 0;
  switch (d->Fields[static_cast<size_t>(field)].Type) {
    case TFieldType::Integer:
    case TFieldType::Date:
    case TFieldType::Boolean: return v.I;
    case TFieldType::Float: return v.F;
    default: {
      double f = 0;
      if (!TextToFloat(v.S, DecimalSeparator(), f))
        throw TError(Quoted(v.S) + " is not a valid floating point value");
      return f;
    }
  }
}

namespace {
// The closed table is tested first, so its caller gets that message and not the one about editing.
void CheckSettable(bool active, bool editing) {
  if (!active) throw TError(ClosedText);
  if (!editing) throw TError(NotEditingText);
}
}  // namespace

// Parses the text by the field's type. A text that does not parse throws before v is touched, so
// the old value and the modified flag stay; the error carries the field and the raw text for the
// caller to show.
void TTable::SetString(int field, std::string_view text) {
  CheckSettable(d->Active, d->Editing());
  d->CheckField(field);
  TValue& v = d->EditBuf[static_cast<size_t>(field)];
  const TFieldDef& def = d->Fields[static_cast<size_t>(field)];
  // An empty text means null for every type, String included.
  if (text.empty()) {
    v = TValue();
  } else {
    switch (def.Type) {
      case TFieldType::Integer: {
        int32_t i = 0;
        if (!TextToInteger(text, i))
          throw TBadValueError(Quoted(text) + " is not a valid integer value", field, std::string(text));
        // Resetting first clears what the old value left; Null must be set after it, as a fresh
        // TValue is null.
        v = TValue();
        v.Null = false;
        v.I = i;
        break;
      }
      case TFieldType::Float: {
        double f = 0;
        if (!TextToFloat(text, DecimalSeparator(), f))
          throw TBadValueError(Quoted(text) + " is not a valid floating point value", field,
                               std::string(text));
        v = TValue();
        v.Null = false;
        v.F = f;
        break;
      }
      case TFieldType::Date: {
        int32_t date = 0;
        if (!TextToDate(text, date))
          throw TBadValueError(Quoted(text) + " is not a valid date", field, std::string(text));
        v = TValue();
        v.Null = false;
        v.I = date;
        break;
      }
      case TFieldType::Boolean: {
        bool yes = false;
        if (!TextToBoolean(text, yes))
          throw TBadValueError(Quoted(text) + " is not a valid boolean value", field, std::string(text));
        v = TValue();
        v.Null = false;
        v.I = yes;
        break;
      }
      case TFieldType::String:
      case TFieldType::Other: {
        // A Unicode table keeps its text well-formed (its file could not be read again else)
        // and cuts it between letters.
        std::string fixed;
        // The text now views the repaired copy, which is why fixed is declared outside this
        // statement: it must live until the assign below.
        if (d->Form->IsUnicode() && !IsWellFormedUtf8(text)) text = fixed = WellFormedUtf8(text);
        v.Null = false;
        // Only String is cut to its size; Other is kept whole. Size counts letters, and
        // BytesOfLetters turns that into bytes. The max keeps a negative size from becoming a huge
        // count in the cast.
        if (def.Type == TFieldType::String)
          v.S.assign(text.substr(0, d->Form->BytesOfLetters(text, static_cast<size_t>(std::max(def.Size, 0)))));
        else
          v.S.assign(text);
        break;
      }
    }
  }
  // Set before the links are told, so one that asks Modified during the call gets true.
  d->ModifiedFlag = true;
  d->Notify(&TTableLink::RecordChanged);
}

// Text fields go through SetString, which applies the size limit and does the notifying. In a
// Boolean any value but 0 is stored as 1.
void TTable::SetInteger(int field, int32_t value) {
  CheckSettable(d->Active, d->Editing());
  d->CheckField(field);
  const TFieldType t = d->Fields[static_cast<size_t>(field)].Type;
  if (t == TFieldType::String || t == TFieldType::Other) {
    SetString(field, std::to_string(value));
    return;
  }
  // A number does not pass through TextToDate, so its range is checked here, before the old value
  // is replaced.
  if (t == TFieldType::Date && !IsValidDate(value))
    throw TBadValueError(Quoted(std::to_string(value)) + " is not a valid date", field, std::to_string(value));
  TValue& v = d->EditBuf[static_cast<size_t>(field)];
  v = TValue();
  v.Null = false;
  if (t == TFieldType::Integer || t == TFieldType::Date) v.I = value;
  else if (t == TFieldType::Boolean) v.I = value != 0;
  else v.F = value;
  d->ModifiedFlag = true;
  d->Notify(&TTableLink::RecordChanged);
}

// A Float keeps the value unrounded; the whole-number types round first. For a Boolean this means
// 0.4 becomes false and 0.5 true.
void TTable::SetFloat(int field, double value) {
  CheckSettable(d->Active, d->Editing());
  d->CheckField(field);
  const TFieldType t = d->Fields[static_cast<size_t>(field)].Type;
  if (t == TFieldType::String || t == TFieldType::Other) {
    SetString(field, FloatToText15(value, DecimalSeparator()));
    return;
  }
  if (t == TFieldType::Date || t == TFieldType::Boolean) {
    const double r = std::round(value);
    // NaN fails this test as well, so the cast below only sees values that fit.
    if (!(r >= INT32_MIN && r <= INT32_MAX))
      throw TError(Quoted(FloatToText15(value, DecimalSeparator())) + " is not a valid integer value");
    SetInteger(field, static_cast<int32_t>(r));
    return;
  }
  TValue& v = d->EditBuf[static_cast<size_t>(field)];
  if (t == TFieldType::Integer) {
    const double r = std::round(value);
    // Thrown before v is reset, so a refused value leaves the old one in place.
    if (!(r >= INT32_MIN && r <= INT32_MAX))
      throw TError(Quoted(FloatToText15(value, DecimalSeparator())) + " is not a valid integer value");
    v = TValue();
    v.Null = false;
    v.I = static_cast<int32_t>(r);
  } else {
    v = TValue();
    v.Null = false;
    v.F = value;
  }
  d->ModifiedFlag = true;
  d->Notify(&TTableLink::RecordChanged);
}

// Accepts any field, also one marked Required: that rule is not checked here.
void TTable::SetNull(int field) {
  CheckSettable(d->Active, d->Editing());
  d->CheckField(field);
  d->EditBuf[static_cast<size_t>(field)] = TValue();
  d->ModifiedFlag = true;
  d->Notify(&TTableLink::RecordChanged);
}

bool TTable::IsNullAt(int row, int field) const { return d->ValueAt(row, field).Null; }

std::string TTable::TextAt(int row, int field) const { return d->Text(d->ValueAt(row, field), field); }

// --- controls ---

void TTable::AddWatch(TRecordWatch* watch) {
  // Null and repeated pointers are ignored, so one RemoveWatch is enough. Only the pointer is
  // kept: the watch must be removed before it is destroyed.
  if (watch != nullptr && std::find(d->Watches.begin(), d->Watches.end(), watch) == d->Watches.end())
    d->Watches.push_back(watch);
}

void TTable::RemoveWatch(TRecordWatch* watch) {
  d->Watches.erase(std::remove(d->Watches.begin(), d->Watches.end(), watch), d->Watches.end());
}

void TTable::AddLink(TTableLink* link) {
  // The same rules as for a watch: no null, no duplicates, and the link must be removed before it
  // goes away.
  if (link != nullptr && std::find(d->Links.begin(), d->Links.end(), link) == d->Links.end())
    d->Links.push_back(link);
}

void TTable::RemoveLink(TTableLink* link) {
  d->Links.erase(std::remove(d->Links.begin(), d->Links.end(), link), d->Links.end());
}

void TTable::DisableControls() { ++d->DisableCount; }

// Calls nest: after two DisableControls only the second EnableControls brings the count to 0 and
// sends one DataSetChanged. A surplus call does nothing, so the count cannot go below 0.
void TTable::EnableControls() {
  if (d->DisableCount == 0) return;
  if (--d->DisableCount == 0) d->Notify(&TTableLink::DataSetChanged);
}

bool TTable::ControlsDisabled() const { return d->DisableCount > 0; }

// --- whole records ---

TRecordValues TTable::RecordValues(const TBookmark& b) const {
  // Decoded from the stored block, so values set in an open edit are not in it.
  return d->Decode(d->Recs[d->PostedId(b)]);
}

// The position in stored order, whatever index or filter is in force. Gives -1 for a closed table,
// an invalid bookmark or an erased record, whose place in Recs is null.
int TTable::StoredIndex(const TBookmark& b) const {
  if (!d->Active || !b.Valid() || b.Id >= static_cast<int64_t>(d->Recs.size()) ||
      d->Recs[static_cast<size_t>(b.Id)] == nullptr)
    return -1;
  return static_cast<int>(d->Stored.PositionOf(static_cast<uint32_t>(b.Id)));
}

// Gives an empty bookmark for a row out of range and for the row being inserted, which has no id
// yet.
TBookmark TTable::BookmarkAt(int row) const {
  TBookmark b;
  if (!d->Active || row < 0) return b;
  if (d->State == TTableState::Insert) {
    if (row == d->InsertRow) return b;
    // Rows behind the inserted one stand one lower in the list: with InsertRow 2, row 3 is
    // rows[2].
    if (row > d->InsertRow) --row;
  }
  const auto& rows = d->Rows();
  if (row < static_cast<int>(rows.size())) b.Id = rows[static_cast<size_t>(row)];
  return b;
}

int TTable::RowOf(const TBookmark& b) const {
  // Used as the validity test, so the id can be looked up below.
  if (StoredIndex(b) < 0) return -1;
  int row = d->RowOfId(static_cast<uint32_t>(b.Id));
  // The reverse of BookmarkAt: with InsertRow 2, the record at list place 2 is shown in row 3.
  if (d->State == TTableState::Insert && row >= d->InsertRow) ++row;
  return row;
}

TBookmark TTable::StoredBookmark(int storedIndex) const {
  TBookmark b;
  if (d->Active && storedIndex >= 0 && storedIndex < static_cast<int>(d->Stored.size()))
    b.Id = d->Stored[static_cast<size_t>(storedIndex)];
  return b;
}

// Checks the values before anything is stored, so a refused record changes nothing but an edit
// settled by CheckBrowseMode. A negative storedIndex counts as 0.
TBookmark TTable::InsertRecord(int storedIndex, const TRecordValues& values) {
  d->CheckActive();
  CheckBrowseMode();
  d->CheckValueCount(values);
  d->CheckRequired(values);
  // An id is the record's index in Recs, so the next one is its size. It is taken after
  // CheckBrowseMode, as a post there may add a record itself.
  const uint32_t id = static_cast<uint32_t>(d->Recs.size());
  d->PutRecord(d->Encode(values), id, true, static_cast<size_t>(std::max(storedIndex, 0)));
  d->Cur = d->RowOfId(id);
  d->EofFlag = d->BofFlag = false;
  d->Notify(&TTableLink::DataSetChanged);
  d->Scrolled();
  TBookmark b;
  b.Id = id;
  return b;
}

// The record keeps its id, so bookmarks to it stay valid though its row may change; Cur is looked
// up again for that reason.
void TTable::ReplaceRecord(const TBookmark& b, const TRecordValues& values) {
  d->CheckActive();
  CheckBrowseMode();
  const uint32_t id = d->PostedId(b);
  d->CheckValueCount(values);
  d->CheckRequired(values);
  d->PutRecord(d->Encode(values), id, false, 0);
  d->Cur = d->RowOfId(id);
  d->EofFlag = d->BofFlag = false;
  d->Notify(&TTableLink::DataSetChanged);
  d->Scrolled();
}

// Unlike Delete, this takes any record by bookmark and does not itself call BeforeDelete or
// AfterDelete.
void TTable::RemoveRecord(const TBookmark& b) {
  d->CheckActive();
  CheckBrowseMode();
  const uint32_t id = d->PostedId(b);
  d->EraseRecord(id);
  d->Cur = std::min(d->Cur, d->RecordCount() - 1);
  d->EofFlag = d->BofFlag = d->RecordCount() == 0;
  d->Notify(&TTableLink::DataSetChanged);
  d->Scrolled();
}

// Settles an open edit and throws away a batch that was begun but not committed.
void TTable::BeginAppend() {
  d->CheckActive();
  CheckBrowseMode();
  d->DropBatch();
  // SIZE_MAX stands for "not checked": no batch has that many records, so CommitAppend will not
  // skip its check.
  d->CheckedPending = SIZE_MAX;
  d->Appending = true;
}

void TTable::AppendValues(const TRecordValues& values) {
  if (!d->Appending) throw TError("No append is in progress");
  d->CheckValueCount(values);
  d->CheckRequired(values);
  d->Pending.Keep(d->Encode(values));
}

// Records still in a part are not counted until TakeAppendPart.
size_t TTable::PendingCount() const { return d->Pending.Recs.size(); }

// For each unique index it sorts the batch by key and compares neighbours, then looks each
// remaining key up among the stored records. A record is listed once, with the first index it
// breaks. A clean result is remembered so that CommitAppend need not repeat the work.
std::vector<TAppendFailure> TTable::AppendFailures() const {
  std::vector<TAppendFailure> failures;
  if (!d->Appending) return failures;
  const size_t n = d->Pending.Recs.size();
  std::vector<bool> failed(n);
  for (const auto& owned : d->Built) {
    const TBuiltIndex& ix = *owned;
    if (!ix.Unique) continue;
    std::vector<std::string> keys(n);
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) {
      keys[i] = d->KeyOf(ix, d->Pending.Recs[i]);
      order[i] = i;
    }
    // Among the batch, the first of equal keys passes and the later ones fail.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
    for (size_t k = 0; k < n; ++k) {
      const size_t i = order[k];
      // Equal keys are neighbours now. Keys B, A, B sort as records 1, 0, 2, so record 2 finds its
      // key taken by record 0.
      bool taken = k > 0 && keys[order[k - 1]] == keys[i];
      if (!taken) {
        const size_t p = d->LowerBoundProbe(ix, keys[i], ix.FieldNos.size());
        // The probe gives the first place whose key is not less, which may hold a greater key or
        // lie past the end; hence both tests.
        taken = p < ix.Ids.size() && d->KeyOf(ix, d->Recs[ix.Ids[p]]) == keys[i];
      }
      if (taken && !failed[i]) {
        failed[i] = true;
        failures.push_back({i, ix.Name});
      }
    }
  }
  std::sort(failures.begin(), failures.end(),
            [](const TAppendFailure& a, const TAppendFailure& b) { return a.Record < b.Record; });
  // Count, number of indexes and change count together identify what was checked; if one differs
  // at the commit, the check runs again.
  if (failures.empty()) {
    d->CheckedPending = n;
    d->CheckedBuilt = d->Built.size();
    d->CheckedChanges = d->ChangeCount;
  }
  return failures;
}

// Everything that can refuse the batch comes before the first change to the table, so a key
// violation leaves the batch open and the stored records untouched.
void TTable::CommitAppend() {
  if (!d->Appending) throw TError("No append is in progress");
  const bool checked = d->CheckedPending == d->Pending.Recs.size() &&
                       d->CheckedBuilt == d->Built.size() && d->CheckedChanges == d->ChangeCount;
  if (!checked && !AppendFailures().empty()) throw TError("Key violation");
  // Kept in a variable, as the swap below empties the pending list.
  const size_t n = d->Pending.Recs.size();
  if (n > 0) {
    const uint32_t first = static_cast<uint32_t>(d->Recs.size());
    // The blocks stay where the batch made them: the table takes their memory.
    d->Arena.Adopt(d->Pending.Arena);
    // The pointers taken from the parts lead into these arenas, so they must be adopted before
    // CancelAppend drops the parts.
    for (const auto& part : d->PendingParts) d->Arena.Adopt(part->Blocks->Arena);
    if (d->Recs.empty())
      d->Recs.swap(d->Pending.Recs);  // an empty table takes the batch's list as it is
    else
      d->Recs.insert(d->Recs.end(), d->Pending.Recs.begin(), d->Pending.Recs.end());
    d->KeepRoomForNewRecords();  // as after a load
    for (size_t i = 0; i < n; ++i) {
      d->Watched(nullptr, d->Recs[first + i]);
      d->Unimaged(first + static_cast<uint32_t>(i));
    }
    // With 1000 stored, 100 new ids are pushed one by one (100 < 125), while 200 make the list
    // afresh. Fewer than 64 are always pushed.
    if (n < 64 || n < d->Stored.size() / 8) {
      for (size_t i = 0; i < n; ++i) d->Stored.PushBack(first + static_cast<uint32_t>(i));
    } else {  // made afresh: a large batch costs less so than an insert per record
      std::vector<uint32_t> ids = d->Stored.ToVector();
      ids.reserve(ids.size() + n);
      for (size_t i = 0; i < n; ++i) ids.push_back(first + static_cast<uint32_t>(i));
      d->Stored.Assign(ids);
    }
    // Built afresh: one sort costs less than a million single insertions.
    for (const auto& ix : d->Built) d->Build(*ix);
    if (d->Filtering) {  // the new records are shown
      std::vector<uint32_t> added(n);
      for (size_t i = 0; i < n; ++i) added[i] = first + static_cast<uint32_t>(i);
      d->ReorderShown(added);
    }
    // The whole batch counts as one change.
    ++d->ChangeCount;
    d->Cur = d->RowOfId(first);
    d->EofFlag = d->BofFlag = false;
  }
  // Ends the batch before the links are told, so a handler finds no append in progress. An empty
  // batch still sends DataSetChanged but does not scroll.
  CancelAppend();
  d->Notify(&TTableLink::DataSetChanged);
  if (n > 0) d->Scrolled();
}

// May be called with no batch open; it then only clears what is already empty.
void TTable::CancelAppend() {
  d->CheckedPending = SIZE_MAX;
  d->DropBatch();
}

// The count returns to 0 on a load, on a save to the bound file and through ForgetChanges; a save
// to another path leaves it.
bool TTable::ChangedSinceWrite() const { return d->Active && d->ChangeCount != 0; }
// Compares the bound file with what was known of it when last read or written; the table's own
// edits play no part.
bool TTable::ChangedOnDisk() const { return d->Active && d->BoundChanged(); }
void TTable::ForgetChanges() { d->ChangeCount = 0; }

