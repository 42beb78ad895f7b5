// The records selected in the grid (TDataEdSelection) and the data editor's delete: of one
// record as it always was, of many after one question, as one write and one undo step.
#include "dataeditor/dataEdSelection.h"

#include <QKeyEvent>
#include <algorithm>

#include "app/globalUi.h"
#include "dataeditor/dataEd.h"
#include "widgets/dataSource.h"
#include "widgets/dbGrid.h"

namespace {

QString Message(const char* key, const char* def) { return Loc("Messages", key, def); }

}  // namespace

TDataEdSelection::TDataEdSelection(TTable& table, TDBGrid* grid, TDataSource* source, QObject* parent)
    : QObject(parent), T(table), Grid(grid) {
  Grid->RowMarked = [this](int row) { return RowMarked(row); };
  Grid->OnRowPress = [this](int row, Qt::KeyboardModifiers mods, bool indicator) {
    return Press(row, mods, indicator);
  };
  Grid->OnKey = [this](QKeyEvent* event) { return Key(event); };
  // An edit or a new record is one record's business.
  connect(source, &TDataSource::StateChange, this, [this] {
    if (IsEditing(T.State()) && Counted > 0) Clear();
  });
}

bool TDataEdSelection::IsMarked(const TBookmark& b) const {
  return b.Valid() && static_cast<size_t>(b.Id) < Marks.size() && Marks[static_cast<size_t>(b.Id)];
}

bool TDataEdSelection::RowMarked(int row) const { return Shown() && IsMarked(T.BookmarkAt(row)); }

void TDataEdSelection::Mark(const TBookmark& b, bool on) {
  if (!b.Valid()) return;
  const auto id = static_cast<size_t>(b.Id);
  if (id >= Marks.size()) {
    if (!on) return;
    Marks.resize(std::max(id + 1, Marks.size() * 2));
  }
  if (Marks[id] == on) return;
  Marks[id] = on;
  Counted += on ? 1 : -1;
}

void TDataEdSelection::Changed() { Grid->RepaintMarks(); }

void TDataEdSelection::Clear() {
  const bool painted = Shown();
  std::vector<bool>().swap(Marks);
  Counted = 0;
  All = false;
  Anchor = {};
  if (painted) Changed();
}

std::vector<int> TDataEdSelection::Rows() const {
  std::vector<int> rows;
  if (!T.Active()) return rows;
  if (!Shown()) {
    if (T.GetBookmark().Valid()) rows.push_back(T.RecNo());
    return rows;
  }
  rows.reserve(static_cast<size_t>(Counted));
  const int n = T.RowCount();
  for (int r = 0; r < n && rows.size() < static_cast<size_t>(Counted); ++r)
    if (IsMarked(T.BookmarkAt(r))) rows.push_back(r);
  return rows;
}

void TDataEdSelection::SelectAll() {
  if (!T.Active()) return;
  Grid->EndCellEdit();
  T.CheckBrowseMode();  // a record being edited is posted first
  Clear();
  const int n = T.RowCount();
  for (int r = 0; r < n; ++r) Mark(T.BookmarkAt(r), true);
  All = true;
  Anchor = T.GetBookmark();
  Changed();
}

void TDataEdSelection::ToggleRow(int row) {
  if (!T.Active() || row < 0 || row >= T.RowCount()) return;
  const TBookmark before = T.GetBookmark();
  const bool none = Counted == 0;
  const TBookmark target = T.BookmarkAt(row);
  T.MoveTo(row);  // posts an edited record first
  All = false;
  // The record current before is the first of a selection that starts here.
  if (none && before.Valid() && T.StoredIndex(before) >= 0) Mark(before, true);
  const TBookmark now = target.Valid() && T.StoredIndex(target) >= 0 ? target : T.GetBookmark();
  Mark(now, !IsMarked(now));
  Anchor = now;
  Changed();
}

void TDataEdSelection::ExtendTo(int row) {
  if (!T.Active() || T.RowCount() == 0) return;
  row = std::clamp(row, 0, T.RowCount() - 1);
  TBookmark anchor = Anchor.Valid() && T.StoredIndex(Anchor) >= 0 ? Anchor : T.GetBookmark();
  const TBookmark target = T.BookmarkAt(row);
  T.MoveTo(row);  // posts an edited record first: rows may have moved
  if (!anchor.Valid() || T.StoredIndex(anchor) < 0) anchor = T.GetBookmark();
  const int to = target.Valid() && T.StoredIndex(target) >= 0 ? T.RowOf(target) : T.RecNo();
  const int from = anchor.Valid() ? T.RowOf(anchor) : to;
  std::vector<bool>().swap(Marks);
  Counted = 0;
  All = false;
  for (int r = std::min(from, to); r <= std::max(from, to); ++r) Mark(T.BookmarkAt(r), true);
  Anchor = anchor;
  Changed();
}

bool TDataEdSelection::Press(int row, Qt::KeyboardModifiers mods, bool indicator) {
  mods &= Qt::ShiftModifier | Qt::ControlModifier;
  if (mods == Qt::ShiftModifier) {
    ExtendTo(row);
    return true;
  }
  if (mods == Qt::ControlModifier) {
    ToggleRow(row);
    return true;
  }
  Clear();
  if (!indicator) return false;  // the grid makes the cell current
  if (T.Active() && row >= 0 && row < T.RowCount()) T.MoveTo(row);
  Anchor = T.GetBookmark();
  return true;
}

bool TDataEdSelection::Key(QKeyEvent* event) {
  if (Grid->CellEditor()) return false;  // its own keys
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  const int key = event->key();
  const bool move = key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp ||
                    key == Qt::Key_PageDown;
  if (mods == Qt::ShiftModifier && move) {
    if (!T.Active() || T.RowCount() == 0) return true;
    const int step = key == Qt::Key_Up ? -1 : key == Qt::Key_Down ? 1
                   : key == Qt::Key_PageUp ? -Grid->PageRows() : Grid->PageRows();
    ExtendTo(T.RecNo() + step);
    return true;
  }
  if (mods == Qt::ControlModifier) {
    switch (key) {
      case Qt::Key_A:
        SelectAll();
        return true;
      case Qt::Key_C:
        if (!Shown() || !CopyMany) return false;  // one record: the grid copies its cell
        CopyMany();
        return true;
      case Qt::Key_V:
        return Paste && Paste();
      case Qt::Key_Delete:
        if (Many() && DeleteMany) {
          DeleteMany();
          return true;
        }
        Clear();
        if (BeforeDelete) BeforeDelete();
        return false;  // the grid deletes the current record
      case Qt::Key_Home:
      case Qt::Key_End:
        Clear();
        return false;
      default:
        return false;
    }
  }
  if (mods == Qt::NoModifier && (move || (key == Qt::Key_Escape && Shown() && !IsEditing(T.State())))) {
    const bool consumed = key == Qt::Key_Escape;
    Clear();
    return consumed;
  }
  return false;
}

// --- the window's delete ---

void TdataEdF::AttachSelection() {
  Selection = new TDataEdSelection(cds, DBGrid1, DataSource1, this);
  Selection->DeleteMany = [this] { DeleteSelected(); };
  Selection->BeforeDelete = [this] { RememberDeletedRecord(); };
  Selection->CopyMany = [this] { CopyRecords(); };
  Selection->Paste = [this] { return PasteRecords(); };
}

void TdataEdF::ToolButton3Click() {
  if (Selection->Many()) {
    DeleteSelected();
    return;
  }
  Selection->Clear();
  try {
    DBGrid1->CancelCellEdit();
    RememberDeletedRecord();
    cds.Delete();  // while inserting, this drops the new record
  } catch (const TRefused&) {
  } catch (...) {
    ShowError(Message("RCBD", "Record cannot be deleted."));
  }
  DBGrid1->setFocus(Qt::OtherFocusReason);
}

void TdataEdF::DeleteSelected() {
  struct TFocus {
    TDBGrid* Grid;
    ~TFocus() { Grid->setFocus(Qt::OtherFocusReason); }
  } focus{DBGrid1};
  DBGrid1->CancelCellEdit();
  if (!cds.Active() || IsEditing(cds.State())) return;
  if (ShowIfChanged()) return;  // refused as a delete of one is
  const std::vector<int> rows = Selection->Rows();
  if (rows.empty()) return;
  QString text = Loc("DataEditor", "DeleteSelectedQuestion", "Delete the %s selected records?");
  if (const qsizetype at = text.indexOf(QStringLiteral("%s")); at >= 0)
    text.replace(at, 2, QString::number(rows.size()));
  if (Dialogs().Ask(text, {Loc("DataEditor", "DeleteSelected", "&Delete"),
                           Loc("DataEditor", "KeepSelected", "Cancel")}) != 0)
    return;

  std::vector<TUndoHistory::TRemoved> removed;
  removed.reserve(rows.size());
  for (const int row : rows) {
    const TBookmark b = cds.BookmarkAt(row);
    removed.push_back({b, cds.RecordValues(b), cds.StoredIndex(b)});
  }
  // From the last place in the stored order to the first: each keeps the place it had.
  std::sort(removed.begin(), removed.end(),
            [](const TUndoHistory::TRemoved& a, const TUndoHistory::TRemoved& b) {
              return a.StoredIndex > b.StoredIndex;
            });
  const TBookmark current = cds.GetBookmark();
  size_t done = 0;
  try {
    cds.DisableControls();
    struct TEnable {
      TTable& T;
      ~TEnable() { T.EnableControls(); }
    } enable{cds};
    try {
      for (; done < removed.size(); ++done) cds.RemoveRecord(removed[done].Record);
      WriteDataFile();  // once, for all of them
    } catch (...) {
      // All or nothing: the records go back to their places, the file was not written.
      TBookmark currentBack = current;
      while (done > 0) {
        --done;
        const TBookmark back = cds.InsertRecord(removed[done].StoredIndex, removed[done].Values);
        if (removed[done].Record.Id == current.Id) currentBack = back;
      }
      if (currentBack.Valid()) cds.GotoBookmark(currentBack);
      throw;
    }
  } catch (const TRefused&) {
    return;
  } catch (...) {
    ShowError(Message("RCBD", "Record cannot be deleted."));
    return;
  }
  UndoHistory.RecordDeletes(std::move(removed));
  Selection->Clear();
  // The record after the first one deleted (in the order shown) is current.
  if (cds.RowCount() > 0) cds.MoveTo(std::min(rows.front(), cds.RowCount() - 1));
  UpdateUndoButtons();
}
