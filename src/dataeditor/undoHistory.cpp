/*
 * Keeps an undo and a redo stack and moves a step between them each time it is applied. Recording
 * pushes a step and empties the redo stack; Undo and Redo choose an action from the step's kind
 * and pass it to Run, which changes the table, calls write and reverses the change if write
 * throws. Applying a step leaves in it what the opposite action needs, so one object serves both
 * directions. Steps name a record by its index in Records, so a new bookmark is stored once for
 * all of them.
 */
#include "dataeditor/undoHistory.h"

#include <utility>

namespace {

// Two nulls are equal and a null differs from any value, whatever I, F and S hold.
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

// Steps on one record share an entry. Entries are not removed before Clear, so the indexes held by
// steps stay valid.
size_t TUndoHistory::RecordOf(const TBookmark& b) {
  const auto found = RecordOfId.find(b.Id);
  if (found != RecordOfId.end()) return found->second;
  Records.push_back(b);
  RecordOfId.emplace(b.Id, Records.size() - 1);
  return Records.size() - 1;
}

void TUndoHistory::Push(TStep step) {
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

// Each action throws the table's failure before it changes anything.
void TUndoHistory::Apply(TStep& step, TAction action) {
  TBookmark& record = Records[step.Record];
  switch (action) {
    case TAction::Remove: {
      // The current row then stands where the record was, as after a delete.
      T.GotoBookmark(record);
      // Read before the removal, while the bookmark still names the record; the step is changed
      // only once the removal has succeeded.
      TRecordValues values = T.RecordValues(record);
      const int at = T.StoredIndex(record);
      T.RemoveRecord(record);
      RecordOfId.erase(record.Id);
      step.Values = std::move(values);
      step.StoredIndex = at;
      break;
    }
    case TAction::PutBack: {
      record = T.InsertRecord(step.StoredIndex, step.Values);
      // The new bookmark leads to the old entry, so later changes of this record join its earlier
      // steps.
      RecordOfId[record.Id] = step.Record;
      TRecordValues().swap(step.Values);  // the record holds them again
      break;
    }
    case TAction::Swap: {
      // For an edit from 5 to 7 the step holds 5; undo puts 5 in the table and 7 in the step, and
      // redo swaps them back.
      TRecordValues current = T.RecordValues(record);
      T.ReplaceRecord(record, step.Values);
      step.Values = std::move(current);
      break;
    }
  }
}

void TUndoHistory::Run(TStep& step, TAction action, const std::function<void()>& write) {
  const TBookmark current = T.GetBookmark();
  // A copy, because Apply may overwrite the entry with a new bookmark.
  const TBookmark before = Records[step.Record];
  Apply(step, action);
  try {
    write();
  } catch (...) {
    Apply(step, action == TAction::Remove    ? TAction::PutBack
                : action == TAction::PutBack ? TAction::Remove
                                             : TAction::Swap);
    // A record removed and put back has a new bookmark.
    const TBookmark back = current.Id == before.Id ? Records[step.Record] : current;
    // A failure to return is swallowed so that the one from write is passed on.
    try {
      if (back.Valid()) T.GotoBookmark(back);
    } catch (const TError&) {
    }
    throw;
  }
}

void TUndoHistory::Undo(const std::function<void()>& write) {
  if (Undos.empty() || IsEditing(T.State())) return;
  Run(Undos.back(), UndoAction(Undos.back().Kind), write);
  // Reached only when Run did not throw, so a failure leaves both stacks unchanged.
  Redos.push_back(std::move(Undos.back()));
  Undos.pop_back();
}

void TUndoHistory::Redo(const std::function<void()>& write) {
  if (Redos.empty() || IsEditing(T.State())) return;
  Run(Redos.back(), RedoAction(Redos.back().Kind), write);
  Undos.push_back(std::move(Redos.back()));
  Redos.pop_back();
}

void TUndoHistory::Clear() {
  std::vector<TStep>().swap(Undos);
  std::vector<TStep>().swap(Redos);
  std::vector<TBookmark>().swap(Records);
  std::unordered_map<int64_t, size_t>().swap(RecordOfId);
}
