/*
 * Turns each change reported after the fact into a step on the undo stack, and moves steps between
 * that stack and the redo stack as they are reversed or repeated. Undo and Redo hand the top step
 * to Run, which applies it through Act and Apply, calls the caller's write and then picks the
 * current row. Steps name records by an index into a shared list of bookmarks, so a bookmark that
 * changes is corrected in one place for both stacks. Applying a step also rewrites its stored
 * values, which readies it for the opposite direction.
 */
#include "dataeditor/undoHistory.h"

#include <utility>

namespace {

// Null decides first: two nulls are equal whatever their other members hold, and a null never
// equals a value, not even 0 or empty text.
bool SameValue(const TRecordValue& a, const TRecordValue& b) {
  if (a.Null || b.Null) return a.Null == b.Null;
  return a.I == b.I && a.F == b.F && a.S == b.S;
}

bool SameValues(const TRecordValues& a, const TRecordValues& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!SameValue(a[i], b[i])) return false;
  return true;
}

}  // namespace

TUndoHistory::TAction TUndoHistory::UndoAction(TKind kind) {
  switch (kind) {
    case TKind::Insert:
      return TAction::Remove;
    case TKind::Delete:
      return TAction::PutBack;
    // Edit ends here; a group never does, because Act splits it into its parts first.
    default:
      return TAction::Swap;
  }
}

TUndoHistory::TAction TUndoHistory::RedoAction(TKind kind) {
  switch (kind) {
    case TKind::Insert:
      return TAction::PutBack;
    case TKind::Delete:
      return TAction::Remove;
    default:
      return TAction::Swap;
  }
}

// Gives a record known by its current bookmark its existing entry, so an insert and a later edit
// of it share one index. Entries are only appended until Clear, which keeps the indices held by
// steps valid.
size_t TUndoHistory::RecordOf(const TBookmark& b) {
  const auto found = RecordOfId.find(b.Id);
  if (found != RecordOfId.end()) return found->second;
  Records.push_back(b);
  RecordOfId.emplace(b.Id, Records.size() - 1);
  return Records.size() - 1;
}

void TUndoHistory::Push(TStep step) {
  // Undone steps fit only the table as it stood before this new change, so they cannot be redone
  // after it.
  Redos.clear();
  Undos.push_back(std::move(step));
}

void TUndoHistory::RecordInsert(const TBookmark& record) {
  TStep step;
  step.Kind = TKind::Insert;
  step.Record = RecordOf(record);
  Push(std::move(step));
}

void TUndoHistory::RecordEdit(const TBookmark& record, TRecordValues before) {
  if (SameValues(before, T.RecordValues(record))) return;
  TStep step;
  step.Kind = TKind::Edit;
  step.Record = RecordOf(record);
  step.Values = std::move(before);
  Push(std::move(step));
}

void TUndoHistory::RecordDelete(const TBookmark& record, TRecordValues values, int storedIndex) {
  TStep step;
  step.Kind = TKind::Delete;
  step.Record = RecordOf(record);
  step.StoredIndex = storedIndex;
  step.Values = std::move(values);
  RecordOfId.erase(record.Id);  // gone: a later record may be given its bookmark
  Push(std::move(step));
}

void TUndoHistory::RecordDeletes(std::vector<TRemoved> records) {
  TStep group;
  group.Kind = TKind::Group;
  group.Parts.reserve(records.size());
  for (TRemoved& r : records) {
    TStep step;
    step.Kind = TKind::Delete;
    step.Record = RecordOf(r.Record);
    step.StoredIndex = r.StoredIndex;
    step.Values = std::move(r.Values);
    // Erased only after RecordOf has used it: the step keeps its index, while a later record with
    // the same id gets an entry of its own.
    RecordOfId.erase(r.Record.Id);
    group.Parts.push_back(std::move(step));
  }
  if (!group.Parts.empty()) Push(std::move(group));
}

void TUndoHistory::RecordInserts(const std::vector<TBookmark>& records) {
  TStep group;
  group.Kind = TKind::Group;
  group.Parts.reserve(records.size());
  for (const TBookmark& b : records) {
    TStep step;
    step.Kind = TKind::Insert;
    step.Record = RecordOf(b);
    group.Parts.push_back(std::move(step));
  }
  if (!group.Parts.empty()) Push(std::move(group));
}

void TUndoHistory::RecordImport(std::vector<TChanged> changed, const std::vector<TBookmark>& added) {
  TStep group;
  group.Kind = TKind::Group;
  group.Parts.reserve(changed.size() + added.size());
  for (TChanged& c : changed) {
    if (SameValues(c.Before, T.RecordValues(c.Record))) continue;
    TStep step;
    step.Kind = TKind::Edit;
    step.Record = RecordOf(c.Record);
    step.Values = std::move(c.Before);
    group.Parts.push_back(std::move(step));
  }
  for (const TBookmark& b : added) {
    TStep step;
    step.Kind = TKind::Insert;
    step.Record = RecordOf(b);
    group.Parts.push_back(std::move(step));
  }
  if (!group.Parts.empty()) Push(std::move(group));
}

// Each action throws the table's failure before it changes anything.
void TUndoHistory::Apply(TStep& step, TAction action) {
  TBookmark& record = Records[step.Record];
  switch (action) {
    case TAction::Remove: {
      // The current row then stands where the record was, as after a delete.
      T.GotoBookmark(record);
      // Values and place must be read while the record still exists; the step takes them only once
      // the removal has succeeded.
      TRecordValues values = T.RecordValues(record);
      const int at = T.StoredIndex(record);
      T.RemoveRecord(record);
      RecordOfId.erase(record.Id);
      step.Values = std::move(values);
      step.StoredIndex = at;
      break;
    }
    case TAction::PutBack: {
      // Overwrites the shared entry with the new bookmark. After insert, edit and delete of one
      // record, undoing the delete thus lets the edit and insert steps find it again.
      record = T.InsertRecord(step.StoredIndex, step.Values);
      RecordOfId[record.Id] = step.Record;
      TRecordValues().swap(step.Values);  // the record holds them again
      break;
    }
    case TAction::Swap: {
      // Exchanging the two sets of values makes this action its own inverse, so undo and redo of
      // an edit are the same.
      TRecordValues current = T.RecordValues(record);
      T.ReplaceRecord(record, step.Values);
      step.Values = std::move(current);
      break;
    }
  }
}

void TUndoHistory::Act(TStep& step, bool undo) {
  if (step.Kind != TKind::Group) {
    Apply(step, undo ? UndoAction(step.Kind) : RedoAction(step.Kind));
    return;
  }
  // Undo takes the parts back from the last; a part that fails takes back those done.
  const size_t n = step.Parts.size();
  size_t done = 0;
  try {
    for (; done < n; ++done) Act(step.Parts[undo ? n - 1 - done : done], undo);
  } catch (...) {
    // With three parts, undo runs 2, 1, 0; if part 0 fails, done is 2 and the loop redoes part 1,
    // then part 2, the reverse of the order they were undone in.
    while (done > 0) {
      --done;
      Act(step.Parts[undo ? n - 1 - done : done], !undo);
    }
    throw;
  }
}

void TUndoHistory::Run(TStep& step, bool undo, const std::function<void()>& write) {
  const bool group = step.Kind == TKind::Group;
  // The grid follows a step of many records once, at its end.
  struct THeld {
    TTable& T;
    bool On;
    THeld(TTable& t, bool on) : T(t), On(on) {
      if (On) T.DisableControls();
    }
    ~THeld() {
      if (On) T.EnableControls();
    }
  } held(T, group);
  const TBookmark current = T.GetBookmark();
  // Copied before Act, which may overwrite the entry when it puts a record back.
  const TBookmark before = group ? TBookmark{} : Records[step.Record];
  Act(step, undo);
  try {
    write();
  } catch (...) {
    Act(step, !undo);  // the other way round puts the table back
    // A record removed and put back has a new bookmark.
    const TBookmark back = !group && current.Id == before.Id ? Records[step.Record] : current;
    try {
      if (back.Valid()) T.GotoBookmark(back);
    } catch (const TError&) {
    }
    throw;
  }
  if (group && !step.Parts.empty()) {
    // The first record of the step in the stored order is current, as after a single one.
    const TStep& first = step.Parts.front().Kind == TKind::Delete ? step.Parts.back() : step.Parts.front();
    try {
      // Holds when undoing a delete or redoing an insert or edit, cases where the record is in the
      // table afterwards.
      if (undo == (first.Kind == TKind::Delete)) T.GotoBookmark(Records[first.Record]);
    } catch (const TError&) {
    }
  }
}

void TUndoHistory::Undo(const std::function<void()>& write) {
  if (Undos.empty() || IsEditing(T.State())) return;
  // The step changes stacks only after Run returns, so a throw leaves both stacks as they were.
  Run(Undos.back(), true, write);
  Redos.push_back(std::move(Undos.back()));
  Undos.pop_back();
}

void TUndoHistory::Redo(const std::function<void()>& write) {
  if (Redos.empty() || IsEditing(T.State())) return;
  Run(Redos.back(), false, write);
  Undos.push_back(std::move(Redos.back()));
  Redos.pop_back();
}

void TUndoHistory::Clear() {
  // Swapping with an empty temporary releases the memory too, which clear() need not do.
  std::vector<TStep>().swap(Undos);
  std::vector<TStep>().swap(Redos);
  std::vector<TBookmark>().swap(Records);
  std::unordered_map<int64_t, size_t>().swap(RecordOfId);
}
