// Undo and redo in the data editor, driven as a user would: the keys and the two buttons, what
// the grid shows and what the data file holds after every step, an open cell editor keeping its
// own keys, a stored sorting, a unique sorting that refuses, a write that fails, Refresh.
#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QToolBar>
#include <QtTest>
#include <filesystem>
#include <memory>

#include "dataEdDriver.h"
#include "table/memTable.h"

namespace {

const std::string Fields =
    "<FIELD attrname=\"Name\" fieldtype=\"string\" WIDTH=\"10\"/>"
    "<FIELD attrname=\"Qty\" fieldtype=\"i4\"/>";
const std::string ThreeRows =
    "<ROW Name=\"A\" Qty=\"1\"/><ROW Name=\"B\" Qty=\"2\"/><ROW Name=\"C\" Qty=\"3\"/>";

// "1 - By Qty" (descending, in force when the window opens) and "2 - Names" (unique).
const std::string Sortings = SortingPacket(
    "<ROW Name=\"By Qty\" Type=\"2\" Fields=\";Qty;\" Order=\"1\"/>"
    "<ROW Name=\"Names\" Type=\"1\" Fields=\";Name;\" Order=\"2\"/>");

void SetReadOnly(const std::string& path, bool on) {
  namespace fs = std::filesystem;
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  on ? fs::perm_options::remove : fs::perm_options::add);
}

}  // namespace

class UndoTest : public QObject {
  Q_OBJECT
private slots:
  void init() {
    Folder = std::make_unique<TProgramFolder>();
    Recorder = std::make_unique<TRecorder>();
    Folder->Write("data/t.xml", Packet(Fields, ThreeRows));
  }
  void cleanup() {
    Recorder.reset();
    Folder.reset();
  }

  void ButtonsStandInTheSecondRowAndFollowTheHistory();
  void EveryChangeIsUndoneAndRedoneInTheFileAtOnce();
  void AnOpenCellEditorKeepsItsOwnKeys();
  void UnderAStoredSortingTheRecordComesBackToItsPlace();
  void AUniqueSortingThatRefusesChangesNothing();
  void AFailedWriteLeavesTableFileAndHistory();
  void RefreshDropsTheHistory();
  void TheGridShowsTheRecordThatChanged();

private:
  // The data file's records as "Name/Qty", in its stored order.
  QString File() const { return StoredRows(Folder->Path("data/t.xml")); }
  static QString Grid(const TDataEdDriver& ed) { return ShownRows(ed); }
  static bool CanUndo(const TDataEdDriver& ed) { return ed.Button(15)->isEnabled(); }
  static bool CanRedo(const TDataEdDriver& ed) { return ed.Button(16)->isEnabled(); }

  std::unique_ptr<TProgramFolder> Folder;
  std::unique_ptr<TRecorder> Recorder;
};

void UndoTest::ButtonsStandInTheSecondRowAndFollowTheHistory() {
  TDataEdDriver ed(*Folder);
  QCOMPARE(ed.Button(15)->text(), QString("&Undo"));
  QCOMPARE(ed.Button(16)->text(), QString("Redo"));
  // Export, Import, Convert to Unicode, Refresh | Undo, Redo | Close.
  auto* row = qobject_cast<QToolBar*>(ed.Button(15)->parentWidget());
  QVERIFY(row);
  QStringList order;
  for (QAction* a : row->actions())
    order << (a->isSeparator() ? QString("|") : row->widgetForAction(a)->objectName());
  QCOMPARE(order, QStringList({"ToolButton5", "ToolButton14", "ToolButton17", "ToolButton9", "|", "ToolButton15",
                               "ToolButton16", "|", "ToolButton7"}));
  QVERIFY(!CanUndo(ed) && !CanRedo(ed));

  ed.ClickCell(1, 0);
  ed.Type("X");
  QVERIFY(!CanUndo(ed));  // typed, not saved: nothing to undo yet
  ed.Key(Qt::Key_Return);
  QVERIFY(CanUndo(ed) && !CanRedo(ed));
  ed.Type("Y");  // while a record is being edited, both wait for the edit to end
  QVERIFY(!CanUndo(ed) && !CanRedo(ed));
  ed.Key(Qt::Key_Escape);
  ed.Key(Qt::Key_Escape);
  QCOMPARE(ed->Table().State(), TTableState::Browse);
  QVERIFY(CanUndo(ed) && !CanRedo(ed));

  QTest::mouseClick(ed.Button(15), Qt::LeftButton);
  QVERIFY(!CanUndo(ed) && CanRedo(ed));
  QCOMPARE(File(), QString("A/1 B/2 C/3"));
  QCOMPARE(ed.Focus(), ed.Grid());
  QTest::mouseClick(ed.Button(16), Qt::LeftButton);
  QVERIFY(CanUndo(ed) && !CanRedo(ed));
  QCOMPARE(File(), QString("A/1 X/2 C/3"));
  // The keys run the buttons, also when there is nothing to do.
  ed.Key(Qt::Key_Y, Qt::ControlModifier);
  QCOMPARE(File(), QString("A/1 X/2 C/3"));
  ed.Key(Qt::Key_Z, Qt::ControlModifier);
  ed.Key(Qt::Key_Z, Qt::ControlModifier);
  QCOMPARE(File(), QString("A/1 B/2 C/3"));
  QVERIFY(!CanUndo(ed) && CanRedo(ed));
  QVERIFY(Recorder->Errors.isEmpty() && Recorder->StandardErrors.isEmpty());
}

void UndoTest::EveryChangeIsUndoneAndRedoneInTheFileAtOnce() {
  TDataEdDriver ed(*Folder);
  // A new record before B, a change to C, B deleted with Shift+Del and A with Ctrl+Del.
  ed.ClickCell(1, 0);
  ed.Key(Qt::Key_N, Qt::ControlModifier);
  ed.Type("N");
  ed.Key(Qt::Key_Return);
  ed.ClickCell(3, 1);
  ed.Type("30");
  ed.Key(Qt::Key_Return);
  ed.ClickCell(2, 0);
  ed.Key(Qt::Key_Delete, Qt::ShiftModifier);
  ed.ClickCell(0, 0);
  ed.Key(Qt::Key_Delete, Qt::ControlModifier);
  QCOMPARE(File(), QString("N/ C/30"));
  QVERIFY(Recorder->Errors.isEmpty() && Recorder->StandardErrors.isEmpty());

  // Back step by step: the file after each, and the grid on the record that came back.
  const struct {
    const char* File;
    int Row;
  } back[] = {
      {"A/1 N/ C/30", 0}, {"A/1 N/ B/2 C/30", 2}, {"A/1 N/ B/2 C/3", 3}, {"A/1 B/2 C/3", 1}};
  for (const auto& step : back) {
    ed.Key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(File(), QString(step.File));
    QCOMPARE(Grid(ed), QString(step.File));
    QCOMPARE(ed.CurrentRow(), step.Row);
  }
  QVERIFY(!CanUndo(ed) && CanRedo(ed));

  // And forth again, with both redo keys in turn.
  const struct {
    const char* File;
    int Row;
  } forth[] = {{"A/1 N/ B/2 C/3", 1}, {"A/1 N/ B/2 C/30", 3}, {"A/1 N/ C/30", 2}, {"N/ C/30", 0}};
  bool ctrlY = true;
  for (const auto& step : forth) {
    if (ctrlY)
      ed.Key(Qt::Key_Y, Qt::ControlModifier);
    else
      ed.Key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    ctrlY = !ctrlY;
    QCOMPARE(File(), QString(step.File));
    QCOMPARE(ed.CurrentRow(), step.Row);
  }
  QVERIFY(CanUndo(ed) && !CanRedo(ed));
  QVERIFY(Recorder->Errors.isEmpty() && Recorder->StandardErrors.isEmpty());
  QVERIFY(ed->close());
  QCOMPARE(File(), QString("N/ C/30"));
}

void UndoTest::AnOpenCellEditorKeepsItsOwnKeys() {
  TDataEdDriver ed(*Folder);
  ed.ClickCell(0, 0);
  ed.Type("X");
  ed.Key(Qt::Key_Return);
  ed.Key(Qt::Key_Z, Qt::ControlModifier);
  QCOMPARE(File(), QString("A/1 B/2 C/3"));
  QVERIFY(!CanUndo(ed) && CanRedo(ed));

  // In an open cell editor every key is the editor's, the history stays as it is: opened with
  // F2 (the record is not being edited yet), then by typing.
  ed.ClickCell(2, 1);
  ed.Key(Qt::Key_F2);
  QVERIFY(ed.Grid()->CellEditor());
  QCOMPARE(ed->Table().State(), TTableState::Browse);
  for (const QKeyCombination key :
       {Qt::CTRL | Qt::Key_Z, Qt::CTRL | Qt::Key_Y, Qt::CTRL | Qt::SHIFT | Qt::Key_Z}) {
    ed.Key(key.key(), key.keyboardModifiers());
    QVERIFY(ed.Grid()->CellEditor());
    QCOMPARE(ed->History().RedoCount(), 1u);
  }
  ed.Key(Qt::Key_Escape);
  QVERIFY(!ed.Grid()->CellEditor());

  ed.Type("77");
  QLineEdit* editor = ed.Grid()->CellEditor();
  QVERIFY(editor);
  for (const QKeyCombination key :
       {Qt::CTRL | Qt::Key_Z, Qt::CTRL | Qt::Key_Y, Qt::CTRL | Qt::SHIFT | Qt::Key_Z}) {
    ed.Key(key.key(), key.keyboardModifiers());
    QCOMPARE(ed.Grid()->CellEditor(), editor);
    QCOMPARE(File(), QString("A/1 B/2 C/3"));
    QCOMPARE(ed->History().RedoCount(), 1u);
  }
  QCOMPARE(ed->Table().State(), TTableState::Edit);
  // Esc keeps its rules: the cell first, then the record.
  ed.Key(Qt::Key_Escape);
  QVERIFY(!ed.Grid()->CellEditor());
  QCOMPARE(ed->Table().State(), TTableState::Edit);
  ed.Key(Qt::Key_Y, Qt::ControlModifier);  // the record is still being edited: nothing
  QCOMPARE(ed->History().RedoCount(), 1u);
  QVERIFY(!CanRedo(ed));
  ed.Key(Qt::Key_Escape);
  QCOMPARE(ed->Table().State(), TTableState::Browse);
  ed.Key(Qt::Key_Y, Qt::ControlModifier);
  QCOMPARE(File(), QString("X/1 B/2 C/3"));
  QCOMPARE(Grid(ed), QString("X/1 B/2 C/3"));
  QVERIFY(Recorder->Errors.isEmpty() && Recorder->StandardErrors.isEmpty());
}

void UndoTest::UnderAStoredSortingTheRecordComesBackToItsPlace() {
  Folder->Write("sortings/t.xml", Sortings);
  TDataEdDriver ed(*Folder);
  QCOMPARE(Grid(ed), QString("C/3 B/2 A/1"));
  ed.ClickCell(1, 0);
  ed.Key(Qt::Key_Delete, Qt::ControlModifier);
  ed.Key(Qt::Key_N, Qt::ControlModifier);
  ed.Type("Z");
  ed.Key(Qt::Key_Right);
  ed.Type("9");
  ed.Key(Qt::Key_Return);
  QCOMPARE(Grid(ed), QString("Z/9 C/3 A/1"));
  QCOMPARE(File(), QString("A/1 C/3 Z/9"));
  ed.Key(Qt::Key_Z, Qt::ControlModifier);
  ed.Key(Qt::Key_Z, Qt::ControlModifier);
  QCOMPARE(Grid(ed), QString("C/3 B/2 A/1"));  // in the order in force
  QCOMPARE(File(), QString("A/1 B/2 C/3"));    // at its place in the stored order
  QCOMPARE(ed.CurrentRow(), 1);
  QCOMPARE(ed->Table().IndexName(), std::string("1 - By Qty"));
  QVERIFY(Recorder->Errors.isEmpty() && Recorder->StandardErrors.isEmpty());
}

void UndoTest::AUniqueSortingThatRefusesChangesNothing() {
  // Two records named A while no unique sorting is built; the second is deleted, then the
  // unique sorting on Name is chosen: undoing the delete would give the name twice.
  Folder->Write("sortings/t.xml", Sortings);
  Folder->Write("data/t.xml", Packet(Fields,
                                     "<ROW Name=\"A\" Qty=\"1\"/><ROW Name=\"B\" Qty=\"2\"/>"
                                     "<ROW Name=\"A\" Qty=\"3\"/>"));
  TDataEdDriver ed(*Folder);
  ed.ClickCell(0, 0);  // A/3, the highest Qty
  ed.Key(Qt::Key_Delete, Qt::ShiftModifier);
  QCOMPARE(File(), QString("A/1 B/2"));
  QAction* names = nullptr;
  for (QAction* a : ed->SortingMenu()->actions())
    if (TdataEdF::SortingItemCaption(a) == "2 - Names") names = a;
  QVERIFY(names);
  names->trigger();
  QCOMPARE(Grid(ed), QString("A/1 B/2"));
  const std::string before = Folder->Read("data/t.xml");

  ed.Key(Qt::Key_Z, Qt::ControlModifier);
  QCOMPARE(Recorder->StandardErrors, QStringList({"Key violation."}));
  QVERIFY(Recorder->Errors.isEmpty());
  QCOMPARE(Grid(ed), QString("A/1 B/2"));
  QCOMPARE(Folder->Read("data/t.xml"), before);
  QVERIFY(CanUndo(ed) && !CanRedo(ed));
  QCOMPARE(ed.Focus(), ed.Grid());
}

void UndoTest::AFailedWriteLeavesTableFileAndHistory() {
  TDataEdDriver ed(*Folder);
  ed.ClickCell(2, 0);
  ed.Key(Qt::Key_Delete, Qt::ControlModifier);  // C
  ed.ClickCell(0, 0);
  ed.Type("X");
  ed.Key(Qt::Key_Return);
  QCOMPARE(File(), QString("X/1 B/2"));
  const std::string before = Folder->Read("data/t.xml");

  SetReadOnly(Folder->Path("data/t.xml"), true);
  for (int attempt = 0; attempt < 2; ++attempt) {  // the edit, then again
    ed.ClickCell(1, 1);
    ed.Key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(Recorder->StandardErrors.size(), 1);
    QVERIFY2(Recorder->StandardErrors[0].endsWith("File access denied."),
             qPrintable(Recorder->StandardErrors[0]));
    QVERIFY(Recorder->Errors.isEmpty());
    Recorder->Clear();
    QCOMPARE(Grid(ed), QString("X/1 B/2"));
    QCOMPARE(ed.CurrentRow(), 1);
    QCOMPARE(Folder->Read("data/t.xml"), before);
    QVERIFY(CanUndo(ed) && !CanRedo(ed));
  }
  SetReadOnly(Folder->Path("data/t.xml"), false);
  ed.Key(Qt::Key_Z, Qt::ControlModifier);
  ed.Key(Qt::Key_Z, Qt::ControlModifier);
  QCOMPARE(File(), QString("A/1 B/2 C/3"));
  // A redo that cannot be written fails the same way.
  SetReadOnly(Folder->Path("data/t.xml"), true);
  ed.Key(Qt::Key_Y, Qt::ControlModifier);
  QCOMPARE(Recorder->StandardErrors.size(), 1);
  QCOMPARE(Grid(ed), QString("A/1 B/2 C/3"));
  QCOMPARE(ed->History().RedoCount(), 2u);
  SetReadOnly(Folder->Path("data/t.xml"), false);
  ed.Key(Qt::Key_Y, Qt::ControlModifier);
  QCOMPARE(File(), QString("A/1 B/2"));
}

void UndoTest::RefreshDropsTheHistory() {
  TDataEdDriver ed(*Folder);
  ed.ClickCell(0, 0);
  ed.Key(Qt::Key_Delete, Qt::ControlModifier);
  ed.Key(Qt::Key_Z, Qt::ControlModifier);
  ed.Key(Qt::Key_Delete, Qt::ControlModifier);
  QVERIFY(CanUndo(ed));
  QTest::mouseClick(ed.Button(9), Qt::LeftButton);
  QVERIFY(!CanUndo(ed) && !CanRedo(ed));
  QCOMPARE(ed->History().UndoCount() + ed->History().RedoCount(), 0u);
  ed.Key(Qt::Key_Z, Qt::ControlModifier);
  QCOMPARE(File(), QString("B/2 C/3"));
  QCOMPARE(Grid(ed), QString("B/2 C/3"));
}

void UndoTest::TheGridShowsTheRecordThatChanged() {
  std::string rows;
  for (int i = 0; i < 300; ++i) rows += "<ROW Name=\"R" + std::to_string(i) + "\" Qty=\"1\"/>";
  Folder->Write("data/t.xml", Packet(Fields, rows));
  TDataEdDriver ed(*Folder);
  ed.ClickCell(250, 0);
  ed.Key(Qt::Key_Delete, Qt::ControlModifier);
  ed.ClickCell(0, 0);  // far from it
  const auto shown = [&](int row) {
    const QModelIndex index = ed.Grid()->model()->index(row, 0);
    return ed.Grid()->viewport()->rect().contains(ed.Grid()->visualRect(index));
  };
  QVERIFY(!shown(250));
  ed.Key(Qt::Key_Z, Qt::ControlModifier);
  QCOMPARE(ed.CurrentRow(), 250);
  QCOMPARE(ed.Cell(250, 0), QString("R250"));
  QVERIFY(shown(250));
  ed.ClickCell(0, 0);
  ed.Key(Qt::Key_Y, Qt::ControlModifier);  // the record is gone again: the grid shows its place
  QCOMPARE(ed.CurrentRow(), 250);
  QCOMPARE(ed.Cell(250, 0), QString("R251"));
  QVERIFY(shown(250));
}

QTEST_MAIN(UndoTest)
#include "undo_test.moc"
