// Quick search driven by key presses in the grid: the typed text in the title of the quick-search
// column and the nearest record of the sorting in force.
#include <QAction>
#include <QMenu>
#include <QtTest>
#include <memory>

#include "dataEdDriver.h"

namespace {

// "\xC9mile" is "Émile" in code page 1252.
const std::string Data = Packet(
    "<FIELD attrname=\"Name\" fieldtype=\"string\" WIDTH=\"20\"/>"
    "<FIELD attrname=\"Qty\" fieldtype=\"i4\"/>",
    "<ROW Name=\"Snow\" Qty=\"5\"/><ROW Name=\"Apple\" Qty=\"1\"/><ROW Name=\"Smith\" Qty=\"4\"/>"
    "<ROW Name=\"Zoo\" Qty=\"6\"/><ROW Name=\"Sauce\" Qty=\"3\"/><ROW Name=\"\xC9mile\" Qty=\"2\"/>");

QString CurrentName(const TDataEdDriver& ed) { return ed.Cell(ed.CurrentRow(), 0); }

void TypeText(const QString& text) {
  for (const QChar c : text)
    QTest::sendKeyEvent(QTest::Click, QApplication::focusWidget(), Qt::Key_unknown, QString(c),
                        Qt::NoModifier);
}

}  // namespace

class QuickSearchTest : public QObject {
  Q_OBJECT
private slots:
  void init() {
    Folder = std::make_unique<TProgramFolder>();
    Recorder = std::make_unique<TRecorder>();
    Folder->Write("data/t.xml", Data);
  }
  void cleanup() {
    Recorder.reset();
    Folder.reset();
  }

  void TypedTextMovesToTheNearestRecord();
  void TextTheIndexCannotTakeIsDropped();
  void AnyOtherMoveEndsTheText();
  void WithoutASortingTypingEdits();
  void ToggleAndSortingChangeEmptyTheText();
  void AnEditInProgressIsSavedFirst();
  void KeysTypedIntoAnOpenCellSearch();

private:
  std::unique_ptr<TProgramFolder> Folder;
  std::unique_ptr<TRecorder> Recorder;
};

void QuickSearchTest::TypedTextMovesToTheNearestRecord() {
  TDataEdDriver ed(*Folder);
  ed.ClickTitle(0);  // the default sorting on Name
  QVERIFY(ed.Button(10)->isEnabled());
  QTest::mouseClick(ed.Button(10), Qt::LeftButton);
  QVERIFY(ed.Button(10)->isChecked());
  ed.Grid()->setFocus();

  ed.Type("S");
  QCOMPARE(CurrentName(ed), QString("Sauce"));
  ed.Type("m");
  QCOMPARE(CurrentName(ed), QString("Smith"));
  QCOMPARE(ed.Titles(), QStringList({"Sm", "Qty"}));
  QCOMPARE(ed->QuickSearchText, QString("Sm"));
  QVERIFY(!ed.Grid()->CellEditor());
  QCOMPARE(ed->Table().State(), TTableState::Browse);

  ed.Key(Qt::Key_Backspace);
  QCOMPARE(ed.Titles(), QStringList({"S", "Qty"}));
  QCOMPARE(CurrentName(ed), QString("Sauce"));
  ed.Key(Qt::Key_Escape);
  QCOMPARE(ed.Titles(), QStringList({"Name", "Qty"}));
  QCOMPARE(ed->QuickSearchText, QString());
  QCOMPARE(CurrentName(ed), QString("Sauce"));

  // Characters above 127 reach the table through the code page.
  TypeText(QString::fromUtf8("É"));
  QCOMPARE(ed.Titles(), QStringList({QString::fromUtf8("É"), "Qty"}));
  QCOMPARE(CurrentName(ed), QString::fromUtf8("Émile"));
  QVERIFY(Recorder->Errors.isEmpty() && Recorder->StandardErrors.isEmpty());
}

void QuickSearchTest::TextTheIndexCannotTakeIsDropped() {
  TDataEdDriver ed(*Folder);
  ed.ClickTitle(1);  // Qty
  QTest::mouseClick(ed.Button(10), Qt::LeftButton);
  ed.ClickCell(2, 0);
  const QString before = CurrentName(ed);
  ed.Type("4");
  QCOMPARE(CurrentName(ed), QString("Smith"));
  QCOMPARE(ed.Titles(), QStringList({"Name", "4"}));
  ed.Type("x");  // "4x" is no number: the text goes, the record stays
  QCOMPARE(CurrentName(ed), QString("Smith"));
  QCOMPARE(ed->QuickSearchText, QString());
  QCOMPARE(ed.Titles(), QStringList({"Name", "Qty"}));
  ed.Type("x");
  QCOMPARE(CurrentName(ed), QString("Smith"));
  QCOMPARE(ed->QuickSearchText, QString());
  QVERIFY(Recorder->Errors.isEmpty() && Recorder->StandardErrors.isEmpty());
  (void)before;
}

void QuickSearchTest::AnyOtherMoveEndsTheText() {
  TDataEdDriver ed(*Folder);
  ed.ClickTitle(0);
  QTest::mouseClick(ed.Button(10), Qt::LeftButton);
  ed.Grid()->setFocus();
  for (Qt::Key key : {Qt::Key_Down, Qt::Key_Up}) {
    ed.Type("Sn");
    QCOMPARE(CurrentName(ed), QString("Snow"));
    const int row = ed.CurrentRow();
    ed.Key(key);
    QCOMPARE(ed.CurrentRow(), key == Qt::Key_Down ? row + 1 : row - 1);
    QCOMPARE(ed->QuickSearchText, QString());
    QCOMPARE(ed.Titles(), QStringList({"Name", "Qty"}));
  }
}

void QuickSearchTest::WithoutASortingTypingEdits() {
  TDataEdDriver ed(*Folder);
  QTest::mouseClick(ed.Button(10), Qt::LeftButton);  // disabled under "No sorting"
  QVERIFY(!ed.Button(10)->isEnabled());
  ed.ClickTitle(0);
  QTest::mouseClick(ed.Button(10), Qt::LeftButton);
  QVERIFY(ed.Button(10)->isChecked());
  ed->SortingMenu()->actions().at(0)->trigger();  // "No sorting": the toggle stays pressed
  QVERIFY(ed.Button(10)->isChecked());
  QVERIFY(!ed.Button(10)->isEnabled());
  QCOMPARE(ed->QuickSearchColumn, -1);
  ed.Grid()->setFocus();
  ed.Type("Q");
  QVERIFY(ed.Grid()->CellEditor());
  QCOMPARE(ed->Table().State(), TTableState::Edit);
  QCOMPARE(ed.Titles(), QStringList({"Name", "Qty"}));
}

void QuickSearchTest::ToggleAndSortingChangeEmptyTheText() {
  TDataEdDriver ed(*Folder);
  ed.ClickTitle(0);
  QTest::mouseClick(ed.Button(10), Qt::LeftButton);
  ed.Grid()->setFocus();
  ed.Type("Z");
  QCOMPARE(ed.Titles(), QStringList({"Z", "Qty"}));
  QTest::mouseClick(ed.Button(10), Qt::LeftButton);  // released
  QCOMPARE(ed.Titles(), QStringList({"Name", "Qty"}));
  QCOMPARE(CurrentName(ed), QString("Zoo"));
  ed.Type("A");  // typing edits again
  QVERIFY(ed.Grid()->CellEditor());
  ed.Key(Qt::Key_Escape);
  ed.Key(Qt::Key_Escape);
  QCOMPARE(ed->Table().State(), TTableState::Browse);

  QTest::mouseClick(ed.Button(10), Qt::LeftButton);
  ed.Grid()->setFocus();
  ed.Type("Sa");
  ed.ClickTitle(1);  // another sorting: the text goes
  QCOMPARE(ed.Titles(), QStringList({"Name", "Qty"}));
  QCOMPARE(ed->QuickSearchColumn, 1);
}

void QuickSearchTest::AnEditInProgressIsSavedFirst() {
  TDataEdDriver ed(*Folder);
  ed.ClickTitle(0);
  ed.ClickCell(0, 1);  // Apple
  ed.Type("9");
  ed.Key(Qt::Key_Tab);  // the cell's text goes into the record, the record stays in editing
  ed.Grid()->setFocus();
  QCOMPARE(ed->Table().State(), TTableState::Edit);
  QTest::mouseClick(ed.Button(10), Qt::LeftButton);
  ed.Grid()->setFocus();
  ed.Type("Z");
  QCOMPARE(CurrentName(ed), QString("Zoo"));
  QCOMPARE(ed->Table().State(), TTableState::Browse);
  QVERIFY(Folder->Read("data/t.xml").find("<ROW Name=\"Apple\" Qty=\"9\"/>") != std::string::npos);
}

void QuickSearchTest::KeysTypedIntoAnOpenCellSearch() {
  TDataEdDriver ed(*Folder);
  ed.ClickTitle(0);
  ed.ClickCell(0, 1);  // Apple
  ed.Type("9");
  QVERIFY(ed.Grid()->CellEditor());
  // Pressed while the cell is still open: the keys typed next search, they do not edit.
  QTest::mouseClick(ed.Button(10), Qt::LeftButton);
  ed.Type("Z");
  QCOMPARE(CurrentName(ed), QString("Zoo"));
  QCOMPARE(ed.Titles(), QStringList({"Z", "Qty"}));
  QVERIFY(!ed.Grid()->CellEditor());
  QCOMPARE(ed->Table().State(), TTableState::Browse);
  // What the cell held went into the record before the move, and so to the file.
  QVERIFY(Folder->Read("data/t.xml").find("<ROW Name=\"Apple\" Qty=\"9\"/>") != std::string::npos);

  // A key typed into a cell opened with F2 searches as well.
  ed.Key(Qt::Key_Escape);
  QCOMPARE(ed.Titles(), QStringList({"Name", "Qty"}));
  QTest::keyClick(ed.Grid(), Qt::Key_F2);
  QVERIFY(ed.Grid()->CellEditor());
  ed.Type("S");
  QCOMPARE(ed.Titles(), QStringList({"S", "Qty"}));
  ed.Key(Qt::Key_Escape);
  QCOMPARE(ed->QuickSearchText, QString());
  // Delete types no character, although X11 gives its key press the text DEL.
  ed.Grid()->setFocus();
  ed.Type("Sm");
  QTest::sendKeyEvent(QTest::Click, ed.Grid(), Qt::Key_Delete, QString(QChar(0x7f)),
                      Qt::NoModifier);
  QCOMPARE(ed->QuickSearchText, QString("Sm"));
  QVERIFY(Recorder->Errors.isEmpty() && Recorder->StandardErrors.isEmpty());
}

QTEST_MAIN(QuickSearchTest)
#include "quickSearch_test.moc"
