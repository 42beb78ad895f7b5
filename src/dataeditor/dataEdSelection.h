#pragma once
// The records selected in a data editor's grid. Shift+click and Shift+Up/Down/PgUp/PgDn select
// the records from the anchor (the record the selection started on) to the one clicked or moved
// to; Ctrl+click adds a record to the selection or takes it out; Ctrl+A selects every shown
// record. A plain click, a plain Up/Down/PgUp/PgDn, Ctrl+Home/End and Esc end the selection.
// The records are kept by record (bookmark), so they stay selected while the grid scrolls and
// when another sorting is put in force (they move with their records). Starting an edit or a
// new record ends the selection, and so does every change of the records that is not an edit
// (a delete, undo, redo, import, paste, Refresh: the window calls Clear), since a bookmark of a
// record that went may be given to another.
//
// While at most one record is selected the selection is the current record and nothing is
// painted; from two records (or after Ctrl+A) the selected rows are painted as selected and
// Ctrl+C copies them as records; the window's delete acts on them from two records (Many).
#include <QObject>
#include <cstdint>
#include <functional>
#include <vector>

#include "table/memTable.h"

class QKeyEvent;
class TDataSource;
class TDBGrid;

class TDataEdSelection : public QObject {
public:
  TDataEdSelection(TTable& table, TDBGrid* grid, TDataSource* source, QObject* parent);

  // The window's commands behind the keys: Ctrl+Del with many records selected (DeleteMany),
  // Ctrl+Del of one record before the grid deletes it (BeforeDelete), Ctrl+C with many
  // (CopyMany; with one the grid copies its current cell), Ctrl+V (Paste: false when the text
  // is not for it).
  std::function<void()> DeleteMany;
  std::function<void()> BeforeDelete;
  std::function<void()> CopyMany;
  std::function<bool()> Paste;

  int64_t Count() const { return Counted; }
  bool Many() const { return Counted >= 2; }
  // Many, or Ctrl+A of a table of one record: what is copied as records and painted.
  bool Shown() const { return Many() || (All && Counted >= 1); }
  bool IsMarked(const TBookmark& b) const;
  bool RowMarked(int row) const;  // painted: only while Shown()
  // The rows of the selected records in the order shown (Shown), or the current record's row
  // (none on an empty table or an unposted insert row).
  std::vector<int> Rows() const;
  void Clear();

  // What the mouse and the keys do (each may move the table, which ends an edit first and
  // throws the table's failure when the record cannot be posted).
  void SelectAll();
  void ToggleRow(int row);  // Ctrl+click
  void ExtendTo(int row);   // Shift+click, Shift+Up/Down/PgUp/PgDn

private:
  bool Press(int row, Qt::KeyboardModifiers mods, bool indicator);
  bool Key(QKeyEvent* event);
  void Mark(const TBookmark& b, bool on);
  void Changed();

  TTable& T;
  TDBGrid* Grid;
  std::vector<bool> Marks;  // by bookmark
  int64_t Counted = 0;
  TBookmark Anchor;
  bool All = false;  // Ctrl+A: every shown record, one as well
};
