#pragma once
// The data editor's undo history: the changes posted in one window since it opened (or since
// its last Refresh), undone and redone on the table as whole records: an inserted record is
// removed, a deleted one is put back at its place in the stored order, an edited one gets its
// other values; a step of several records (a delete of many, a paste) is undone and redone
// whole. Each undo and redo is written at once by the caller's write. The history holds
// only the values of changed records that are not in the table (an undone insert, a deleted
// record, an edit's other values), never a copy of the table, and no limit on its length. It
// follows the records' bookmarks, which change when a record is removed and put back.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "table/memTable.h"

class TUndoHistory {
public:
  explicit TUndoHistory(TTable& table) : T(table) {}

  // Recording, right after the table made the change; each drops what could be redone.
  // A posted new record.
  void RecordInsert(const TBookmark& record);
  // A posted change of a record; before holds its values as they were. A change that left every
  // value as it was is not recorded.
  void RecordEdit(const TBookmark& record, TRecordValues before);
  // A deleted record: its bookmark, values and place in the stored order before the delete.
  void RecordDelete(const TBookmark& record, TRecordValues values, int storedIndex);
  // Several records deleted as one step, in the order they were removed, each with its place
  // in the stored order at its removal (remove from the last place to the first and each place
  // is the one it had before the delete). Undo puts them back in the other order.
  struct TRemoved {
    TBookmark Record;
    TRecordValues Values;
    int StoredIndex = -1;
  };
  void RecordDeletes(std::vector<TRemoved> records);
  // Several records added as one step (a paste), in the order they were added.
  void RecordInserts(const std::vector<TBookmark>& records);
  // An import as one step: the records it changed in place, each with its values before, and
  // the records it added, in the order they were added. Undo takes the added ones away and
  // gives the changed ones their values back.
  struct TChanged {
    TBookmark Record;
    TRecordValues Before;
  };
  void RecordImport(std::vector<TChanged> changed, const std::vector<TBookmark>& added);

  bool CanUndo() const { return !Undos.empty(); }
  bool CanRedo() const { return !Redos.empty(); }
  size_t UndoCount() const { return Undos.size(); }
  size_t RedoCount() const { return Redos.size(); }

  // Undoes the last change (Redo: redoes the last undone one) on the table, then calls write.
  // The table's failure (a built unique index refusing the key: "Key violation") is thrown
  // before anything changes (a step of several records takes back what it did first). The
  // table's controls are held during a step of several records and told once at its end. When write throws, the table is put back as it was, the record
  // that was current is current again, the history stays as it was and the failure passes on.
  // Does nothing when there is nothing to undo (redo), and while a record is being edited (an
  // edit must be saved or cancelled first: ending it here would record a change mid-undo).
  void Undo(const std::function<void()>& write);
  void Redo(const std::function<void()>& write);

  // Forgets every change (after a reload, when the window closes).
  void Clear();

private:
  enum class TKind : uint8_t { Insert, Edit, Delete, Group };
  enum class TAction : uint8_t { Remove, PutBack, Swap };
  struct TStep {
    TKind Kind = TKind::Insert;
    size_t Record = 0;     // index into Records
    int StoredIndex = -1;  // where a removed record goes back in the stored order
    TRecordValues Values;  // a removed record's values, or an edit's values not in the table
    std::vector<TStep> Parts;  // a group's steps, in the order they were made
  };

  static TAction UndoAction(TKind kind);
  static TAction RedoAction(TKind kind);
  size_t RecordOf(const TBookmark& b);
  void Push(TStep step);
  void Apply(TStep& step, TAction action);
  void Act(TStep& step, bool undo);  // a group's parts all, or none
  void Run(TStep& step, bool undo, const std::function<void()>& write);

  TTable& T;
  std::vector<TStep> Undos;
  std::vector<TStep> Redos;
  // Every record the steps name, by its bookmark now; a removed record keeps its last one until
  // it is put back. RecordOfId finds the entry of a record in the table.
  std::vector<TBookmark> Records;
  std::unordered_map<int64_t, size_t> RecordOfId;
};
