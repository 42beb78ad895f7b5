// The data editor driven as a user would: typing into cells, the buttons and their keys, the
// grid's own keys, refresh and closing; what the grid shows and what the data file holds.
#include <QAction>
#include <QClipboard>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QToolTip>
#include <QtTest>
#include <filesystem>
#include <memory>

#include "app/uKonfig.h"
#include "dataeditor/search.h"
#include "dataEdDriver.h"
#include "localization/uLocalization.h"
#include "shell/Main.h"
#include "widgets/dbEdit.h"
#include "widgets/qtText.h"
#include "widgets/tableModel.h"

namespace {

// Column 0 is Name and column 1 is Qty, the numbering used by Cell() and Column() in the tests.
// The string holds ten characters and Qty only integers; the cutting and refusal tests below
// depend on both.
const std::string Fields =
    "<FIELD attrname=\"Name\" fieldtype=\"string\" WIDTH=\"10\"/>"
    "<FIELD attrname=\"Qty\" fieldtype=\"i4\"/>";
// Written by init() and later compared byte for byte through Packet(Fields, ThreeRows), so a
// change in attribute order or spacing here breaks the tests which check that the file was left
// alone.
const std::string ThreeRows =
    "<ROW Name=\"A\" Qty=\"1\"/><ROW Name=\"B\" Qty=\"2\"/><ROW Name=\"C\" Qty=\"3\"/>";

// A unique sorting on Name: a second "B" is refused.
const std::string UniqueNameSorting = SortingPacket(
    "<ROW Name=\"Names\" Type=\"1\" Fields=\";Name;\" Order=\"1\"/>");

// permissions() without options replaces the whole set, so the write bits go for the owner, the
// group and others alike.
void MakeReadOnly(const std::string& path) {
  std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::group_read |
                                         std::filesystem::perms::others_read);
}

// Shows each ShowError text in a real modal box, as the program does, and closes it as the user
// would: with Enter, or with a click on OK.
class TBoxRecorder : public TRecorder {
public:
  // Read when the timer fires inside ShowError, so it has to be set before the key that provokes
  // the error. False closes the box with Enter, true with a click.
  bool ByMouse = false;
  // The text is recorded first, so Errors can be checked as with the plain recorder. The call then
  // blocks in exec() until the queued lambda has closed the box, which makes the program go
  // through a real loss and return of focus.
  void ShowError(const QString& text) override {
    TRecorder::ShowError(text);
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    // Queued before exec(), because nothing after exec() runs until the box is closed. The timer
    // fires in the box's own event loop, and the captures by reference hold since ShowError cannot
    // return before that loop ends. With the box as context, the lambda is dropped if the box goes
    // first.
    QTimer::singleShot(0, &box, [&] {
      QApplication::setActiveWindow(&box);
      // A box that does not become active gives only a warning: the key or click must still be
      // sent, or exec() would wait for ever.
      if (!QTest::qWaitForWindowActive(&box)) qWarning("error box not active");
      if (ByMouse)
        QTest::mouseClick(box.button(QMessageBox::Ok), Qt::LeftButton);
      else
        QTest::keyClick(&box, Qt::Key_Return);
    });
    box.exec();
  }
};

}  // namespace

class DataEdTest : public QObject {
  Q_OBJECT
private slots:
  // QtTest calls this before each test function, and again for each data row, so a change saved by
  // one run cannot be seen by the next. Tests that need other data overwrite data/t.xml before
  // they create the driver.
  void init() {
    Folder = std::make_unique<TProgramFolder>();
    Recorder = std::make_unique<TRecorder>();
    Folder->Write("data/t.xml", Packet(Fields, ThreeRows));
  }
  // Runs even when a failed QCOMPARE has returned early from the test, which is why the teardown
  // is not left to the test bodies. The order is the reverse of init().
  void cleanup() {
    Recorder.reset();
    Folder.reset();
  }

  void OpensWithTheFileInTheGrid();
  void TypedValueIsSaved_data();
  void TypedValueIsSaved();
  void LeavingAnEditedRowSavesIt();
  void RefusedPostKeepsTheRowInEditingSilently();
  void RefusedValueKeepsTheCellEditor();
  void TypingIntoAnEmptyTableInserts();
  void EscCancelsTheCellThenTheRecord();
  void GridKeysInsertDeleteAndAppend();
  void StringIsCutToTheFieldSize();
  void CellTextGoesThroughTheCodePage();
  void DataAwareEditRefusesWhatTheCodePageLacks();
  void BytesWithoutALetterSurviveEdits();
  void DataAwareEditKeepsBytesWithoutALetter();
  void TheLargestFloatAsShownIsTakenBack();
  void HugeWidthFromAFileGivesAColumnThatFits();
  void HugeValueIsShownAsFarAsACellCan();
  void LongFloatIsShownWhole();
  void InsertedRecordSurvivesLosingTheFocus();
  void NewRecordAndCancelChanges();
  void DeleteRecord();
  void EnterWhileBrowsingShowsRcbsAndMovesLeft();
  void EnterMovesLeftAfterTheRealErrorBox();
  void CtrlEWhileEditingExportsTheSavedRecord();
  void ExportFailureShowsTheFileError();
  void ExportDroppingAnUntouchedNewRecordEndsOnTheLast_data();
  void ExportDroppingAnUntouchedNewRecordEndsOnTheLast();
  void SearchAndSearchNextStates();
  void ClosingWhileEditingIsRefused();
  void CloseAfterAWrittenChangeKeepsAnotherWindowsFile();
  void RefreshDropsTheEditAndShowsTheFile();
  void MissingDataFileGivesOneMessageAndCloses();
  void ReadOnlyFileAfterOpening();
  void LanguageChangeRelabelsTheButtons();
  void MainWindowOpensTheEditorMaximized();
  void ButtonLettersComeBeforeTheFrameMenu();

private:
  // Holds the data, sortings, export and languages files of one run. Drivers take it by reference,
  // so it has to outlive them; they are locals of the test and are gone before cleanup().
  std::unique_ptr<TProgramFolder> Folder;
  // Collects what the program would show, with Errors and StandardErrors kept apart, and supplies
  // the replies: FileAnswers for file dialogs and OnModal for modal windows.
  std::unique_ptr<TRecorder> Recorder;
};

void DataEdTest::OpensWithTheFileInTheGrid() {
  TDataEdDriver ed(*Folder);
  QCOMPARE(ed.Titles(), QStringList({"Name", "Qty"}));
  QCOMPARE(ed.Column(0), QStringList({"A", "B", "C"}));
  QCOMPARE(ed.Column(1), QStringList({"1", "2", "3"}));
  QCOMPARE(ed->windowTitle(), QString());
  QCOMPARE(ed.Focus(), ed.Grid());
  QCOMPARE(ed.CurrentRow(), 0);
  // The mark in the row indicator follows the table's state: browse here, edit once a cell is
  // typed into, insert for a new record.
  QCOMPARE(ed.Grid()->RowIndicator(0), TTableModel::BrowseMark);
  // Save and Export are opposites: Save is enabled only during an edit, Export only while
  // browsing. TypedValueIsSaved checks the same two buttons the other way round.
  QVERIFY(!ed.Button(2)->isEnabled());   // Save changes
  QVERIFY(ed.Button(5)->isEnabled());    // Export
  QVERIFY(!ed.Button(13)->isEnabled());  // Search next
  QCOMPARE(ed.Button(1)->text(), QString("&New record"));
  QVERIFY(ed.Button(10)->isCheckable());
  QCOMPARE(ed.Button(8)->popupMode(), QToolButton::MenuButtonPopup);
  QCOMPARE(ed.Button(13)->width(), 82);
  QVERIFY(Recorder->Errors.isEmpty() && Recorder->StandardErrors.isEmpty());
  // The shortcut menu shows the seven visible items; the hidden three still live on the grid.
  QStringList shown;
  for (QAction* a : ed->ShortcutMenu()->actions()) shown << a->text();
  QCOMPARE(shown, QStringList({"Nový záznam", "Smazat záznam", "Hledat", "Uložit", "Export",
                               "Zpět", "Znovu"}));
  QVERIFY(ed.Grid()->actions().contains(ed->ShortcutItem("Uloit21")));
  QVERIFY(ed.Grid()->actions().contains(ed->ShortcutItem("Hledat21")));
  // This item is looked up among the actions of the editor window, not of the grid as the two
  // before it.
  QVERIFY(ed->actions().contains(ed->ShortcutItem("Znovu21")));
}

// Each row runs TypedValueIsSaved once with a fresh folder, so the three ways of saving start from
// the same file and must end with the same one.
void DataEdTest::TypedValueIsSaved_data() {
  QTest::addColumn<QString>("how");
  QTest::newRow("button") << "button";
  QTest::newRow("ctrl+s") << "ctrl+s";
  QTest::newRow("enter") << "enter";
}

void DataEdTest::TypedValueIsSaved() {
  QFETCH(QString, how);
  TDataEdDriver ed(*Folder);
  // Cells are given as row, column, both from 0: this is the Qty of record B, whose value 2 is
  // replaced by what is typed.
  ed.ClickCell(1, 1);
  ed.Type("42");
  QVERIFY(ed.Grid()->CellEditor());
  QCOMPARE(ed->Table().State(), TTableState::Edit);
  QCOMPARE(ed.Grid()->RowIndicator(1), TTableModel::EditMark);
  QVERIFY(ed.Button(2)->isEnabled());
  QVERIFY(!ed.Button(5)->isEnabled());
  QCOMPARE(ed.Button(1)->text(), QString("C&ancel changes"));

  // Just one of the three conditions holds in a run, since the row's value is "button", "ctrl+s"
  // or "enter".
  if (how == "button") QTest::mouseClick(ed.Button(2), Qt::LeftButton);
  if (how == "ctrl+s") ed.Key(Qt::Key_S, Qt::ControlModifier);
  if (how == "enter") ed.Key(Qt::Key_Return);
  ed.Settle();

  QVERIFY2(Recorder->Errors.isEmpty(), qPrintable(Recorder->Errors.join("|")));
  QCOMPARE(ed->Table().State(), TTableState::Browse);
  QVERIFY(!ed.Grid()->CellEditor());
  QCOMPARE(ed.Cell(1, 1), QString("42"));
  // The whole row is searched for, so the test also proves that Name was kept and that the value
  // landed in the right record.
  QVERIFY(Folder->Read("data/t.xml").find("<ROW Name=\"B\" Qty=\"42\"/>") != std::string::npos);
  QCOMPARE(ed.Button(1)->text(), QString("&New record"));
  // Enter saves and then moves one column to the left.
  QCOMPARE(ed.CurrentColumn(), how == "enter" ? 0 : 1);
  QCOMPARE(ed.CurrentRow(), 1);
}

void DataEdTest::LeavingAnEditedRowSavesIt() {
  TDataEdDriver ed(*Folder);
  ed.ClickCell(0, 0);
  ed.Type("Zed");
  // No save command is given: moving to another row is what posts the record. The checks below
  // therefore find Browse and the new name in the file at once.
  ed.Key(Qt::Key_Down);
  QCOMPARE(ed->Table().State(), TTableState::Browse);
  QCOMPARE(ed.CurrentRow(), 1);
  QCOMPARE(ed.Column(0), QStringList({"Zed", "B", "C"}));
  QVERIFY(Folder->Read("data/t.xml").find("<ROW Name=\"Zed\" Qty=\"1\"/>") != std::string::npos);

  // A click on another row saves too.
  ed.Type("Y");
  // After Down the current cell was row 1, column 0, so "Y" replaced "B" and the row keeps its Qty
  // of 2. The click must both post that row and arrive at the clicked cell.
  ed.ClickCell(2, 1);
  QCOMPARE(ed.CurrentRow(), 2);
  QCOMPARE(ed.CurrentColumn(), 1);
  QVERIFY(Folder->Read("data/t.xml").find("<ROW Name=\"Y\" Qty=\"2\"/>") != std::string::npos);
  QVERIFY(Recorder->Errors.isEmpty() && Recorder->StandardErrors.isEmpty());
}

void DataEdTest::RefusedPostKeepsTheRowInEditingSilently() {
  // Has to be on disk before the driver opens the table. With Name unique, changing "A" to "B"
  // then collides with the second record.
  Folder->Write("sortings/t.xml", UniqueNameSorting);
  TDataEdDriver ed(*Folder);
  const std::string before = Folder->Read("data/t.xml");
  ed.ClickCell(0, 0);
  ed.Type("B");
  ed.Key(Qt::Key_Down);
  // A second attempt to leave, by mouse this time. Neither it nor the key before may move the
  // current row, since the refused record would otherwise lose its edit or be left half done.
  ed.ClickCell(2, 0);
  QVERIFY(Recorder->Errors.isEmpty() && Recorder->StandardErrors.isEmpty());
  QCOMPARE(ed->Table().State(), TTableState::Edit);
  QCOMPARE(ed.CurrentRow(), 0);
  QCOMPARE(Folder->Read("data/t.xml"), before);
  // Save reports it; the record stays in editing.
  ed.Key(Qt::Key_S, Qt::ControlModifier);
  QCOMPARE(Recorder->Errors, QStringList({"Record cannot be saved."}));
  QCOMPARE(ed->Table().State(), TTableState::Edit);
  QCOMPARE(Folder->Read("data/t.xml"), before);
}

void DataEdTest::RefusedValueKeepsTheCellEditor() {
  TDataEdDriver ed(*Folder);
  ed.ClickCell(0, 1);
  ed.Type("x");
  // The cursor stands behind the "x" after typing, where Left would only move within the text.
  // Home brings it to the start, so the next Left leaves the cell and forces the write.
  ed.Key(Qt::Key_Home);
  ed.Key(Qt::Key_Left);  // at the start of the text: on to the cell before, which writes it
  QCOMPARE(Recorder->StandardErrors, QStringList({"'x' is not a valid integer value."}));
  QVERIFY(ed.Grid()->CellEditor());
  QCOMPARE(ed.Grid()->CellEditor()->text(), QString("x"));
  QCOMPARE(ed.CurrentColumn(), 1);
  // Down tries to write the same text again and is refused again, hence two messages in the list,
  // with row and editor unchanged.
  ed.Key(Qt::Key_Down);
  QCOMPARE(Recorder->StandardErrors.size(), 2);
  QCOMPARE(ed.CurrentRow(), 0);
  QVERIFY(ed.Grid()->CellEditor());
  // Save changes reports its own message and keeps the text to be corrected.
  Recorder->Clear();
  // Goes through the Save path, whose message lands in Errors, whereas the refusals by the grid
  // landed in StandardErrors.
  QTest::mouseClick(ed.Button(2), Qt::LeftButton);
  QCOMPARE(Recorder->Errors, QStringList({"Record cannot be saved."}));
  QVERIFY(ed.Grid()->CellEditor());
  // Without the selection the 7 would be added to the text still in the editor, giving "x7" or
  // "7x", and be refused as well.
  ed.Grid()->CellEditor()->selectAll();
  ed.Type("7");
  ed.Key(Qt::Key_Return);
  QCOMPARE(ed->Table().State(), TTableState::Browse);
  QVERIFY(Folder->Read("data/t.xml").find("<ROW Name=\"A\" Qty=\"7\"/>") != std::string::npos);
}

void DataEdTest::TypingIntoAnEmptyTableInserts() {
  Folder->Write("data/t.xml", Packet(Fields, ""));
  TDataEdDriver ed(*Folder);
  QCOMPARE(ed.Rows(), 0);
  // With no record to edit, the first letter has to create one and also be the first letter of its
  // value. The "ew" typed next must add to it, not replace it, to give "New".
  ed.Type("N");
  QCOMPARE(ed->Table().State(), TTableState::Insert);
  QCOMPARE(ed.Rows(), 1);
  QCOMPARE(ed.Grid()->RowIndicator(0), TTableModel::InsertMark);
  QVERIFY(ed.Grid()->CellEditor());
  ed.Type("ew");
  ed.Key(Qt::Key_Return);
  // Qty was never entered, so the saved row has no Qty attribute at all, rather than an empty one
  // or a zero.
  QCOMPARE(Folder->Read("data/t.xml"), Packet(Fields, "<ROW Name=\"New\"/>"));
}

void DataEdTest::EscCancelsTheCellThenTheRecord() {
  TDataEdDriver ed(*Folder);
  ed.ClickCell(1, 0);
  ed.Type("Qu");
  ed.Key(Qt::Key_Left);  // in the editor: the cursor moves, the text stays
  ed.Key(Qt::Key_Escape);  // the cell's text goes, the record is still being edited
  QVERIFY(!ed.Grid()->CellEditor());
  // The cell shows the record's own value again, because "Qu" had not yet been written into the
  // record when Esc closed the editor.
  QCOMPARE(ed.Cell(1, 0), QString("B"));
  ed.ClickCell(1, 0);
  ed.Type("W");
  ed.Key(Qt::Key_Right);  // at the end of the text: written, and on to the next cell
  QCOMPARE(ed.CurrentColumn(), 1);
  QCOMPARE(ed.Cell(1, 0), QString("W"));
  ed.Type("9");
  ed.Key(Qt::Key_Tab);  // written into the record; Tab leaves the cell, not to the next cell
  QCOMPARE(ed.CurrentColumn(), 1);
  QCOMPARE(ed.Cell(1, 1), QString("9"));
  QCOMPARE(ed->Table().State(), TTableState::Edit);
  // Gives the keys back to the grid after Tab, so that the next Esc reaches it and is taken as
  // cancelling the record.
  ed.Grid()->setFocus();
  ed.Key(Qt::Key_Escape);  // the record's edit goes
  QCOMPARE(ed->Table().State(), TTableState::Browse);
  QCOMPARE(ed.Cell(1, 1), QString("2"));
  // Values were written into the record twice but never posted, so the file must still equal what
  // init() wrote, byte for byte.
  QCOMPARE(Folder->Read("data/t.xml"), Packet(Fields, ThreeRows));
}

void DataEdTest::GridKeysInsertDeleteAndAppend() {
  TDataEdDriver ed(*Folder);
  ed.ClickCell(1, 0);
  ed.Key(Qt::Key_Insert);  // a new record before the current one
  QCOMPARE(ed->Table().State(), TTableState::Insert);
  QCOMPARE(ed.Rows(), 4);
  QCOMPARE(ed.CurrentRow(), 1);
  QCOMPARE(ed.Cell(1, 0), QString());
  QCOMPARE(ed.Column(0), QStringList({"A", "", "B", "C"}));
  ed.Key(Qt::Key_Down);  // an untouched new record is dropped by moving away
  QCOMPARE(ed.Rows(), 3);
  QCOMPARE(ed.Column(0), QStringList({"A", "B", "C"}));
  // The insertion had pushed B from row 1 to row 2. Down goes to B, and when the empty row above
  // disappears B is row 1 again and still current.
  QCOMPARE(ed.Cell(ed.CurrentRow(), 0), QString("B"));

  ed.Key(Qt::Key_Delete, Qt::ControlModifier);  // no question asked
  QVERIFY(Recorder->Errors.isEmpty());
  QCOMPARE(ed.Column(0), QStringList({"A", "C"}));
  QCOMPARE(Folder->Read("data/t.xml"),
           Packet(Fields, "<ROW Name=\"A\" Qty=\"1\"/><ROW Name=\"C\" Qty=\"3\"/>"));

  // After the deletion only A and C are left, so row 1 is the last row and the next Down has
  // nowhere to go but past the end.
  ed.ClickCell(1, 0);
  ed.Key(Qt::Key_Down);  // down past the last row appends a record
  QCOMPARE(ed->Table().State(), TTableState::Insert);
  QCOMPARE(ed.Rows(), 3);
  QCOMPARE(ed.CurrentRow(), 2);
  // The new record is untouched, so this Down must not pile up another one: the count stays 3.
  ed.Key(Qt::Key_Down);  // only one empty new record
  QCOMPARE(ed.Rows(), 3);
  ed.Type("D");
  ed.Key(Qt::Key_Down);  // posted, and the next one appended
  // Three rows, one of them D, plus the new empty one make 4, with the new one current at index 3.
  QCOMPARE(ed.Rows(), 4);
  QCOMPARE(ed.CurrentRow(), 3);
  QVERIFY(Folder->Read("data/t.xml").find("<ROW Name=\"D\"/>") != std::string::npos);
  // Leaving the untouched fourth record upwards drops it, which takes the count back to 3 and the
  // table back to browsing.
  ed.Key(Qt::Key_Up);
  QCOMPARE(ed.Rows(), 3);
  QCOMPARE(ed->Table().State(), TTableState::Browse);
  QVERIFY(Recorder->Errors.isEmpty() && Recorder->StandardErrors.isEmpty());
}

void DataEdTest::StringIsCutToTheFieldSize() {
  TDataEdDriver ed(*Folder);
  ed.ClickCell(0, 0);
  // Fifteen letters for a field of WIDTH 10: "abcdefghij" is kept and "klmno" is lost, in the grid
  // as well as in the file.
  ed.Type("abcdefghijklmno");
  ed.Key(Qt::Key_S, Qt::ControlModifier);
  QCOMPARE(ed.Cell(0, 0), QString("abcdefghij"));
  QVERIFY(Folder->Read("data/t.xml").find("Name=\"abcdefghij\" ") != std::string::npos);
}

void DataEdTest::CellTextGoesThroughTheCodePage() {
  Folder->Write("data/t.xml", Packet(Fields, "<ROW Name=\"Zo\xEB\" Qty=\"1\"/>"));
  TDataEdDriver ed(*Folder);
  QCOMPARE(ed.Cell(0, 0), QString::fromUtf8("Zoë"));
  // Sends the text itself with an unknown key code, as these letters are not plain ASCII keys.
  // Focus() is asked anew for each letter, so once the cell editor has opened the following
  // letters go to it and not to the grid.
  auto typeChars = [&](const QString& text) {
    for (const QChar c : text)
      QTest::sendKeyEvent(QTest::Click, ed.Focus(), Qt::Key_unknown, QString(c), Qt::NoModifier);
  };
  // A letter that code page 1252 cannot hold starts no edit.
  ed.ClickCell(0, 0);
  typeChars(QString::fromUtf8("Ж"));
  QVERIFY(ed.Grid()->CellEditor());
  // Attached only after the first refused letter, so the count starts at 0 here. The validator
  // belongs to the open cell editor, which must therefore stay open while the beeps are counted.
  QSignalSpy beeps(qobject_cast<const TCodePageValidator*>(ed.Grid()->CellEditor()->validator()),
                   &TCodePageValidator::Refused);
  QCOMPARE(ed->Table().State(), TTableState::Browse);
  QCOMPARE(ed.Grid()->CellEditor()->text(), QString::fromUtf8("Zoë"));
  // Typed: each such letter is refused with a beep, the others are taken.
  ed.Grid()->CellEditor()->selectAll();
  // Refused are the Greek capital and the two letters behind it, three beeps in all. The spaces on
  // both sides of them are taken, which is why the result has two spaces in a row.
  typeChars(QString::fromUtf8("Åsa Ωмř ok"));
  QCOMPARE(beeps.count(), 3);
  QCOMPARE(ed.Grid()->CellEditor()->text(), QString::fromUtf8("Åsa  ok"));
  // Pasted: a text holding one is refused whole.
  QGuiApplication::clipboard()->setText(QString::fromUtf8("€ Ω"));
  // The euro sign and the space alone would fit the code page; the one letter that does not stops
  // the whole paste. It costs a single beep, so the count goes from 3 to 4.
  ed.Key(Qt::Key_V, Qt::ControlModifier);
  QCOMPARE(beeps.count(), 4);
  QCOMPARE(ed.Grid()->CellEditor()->text(), QString::fromUtf8("Åsa  ok"));
  QGuiApplication::clipboard()->setText(QString::fromUtf8("€!"));
  ed.Key(Qt::Key_V, Qt::ControlModifier);
  QCOMPARE(beeps.count(), 4);
  ed.Key(Qt::Key_Return);
  // What was shown is what is stored.
  QCOMPARE(Folder->Read("data/t.xml"),
           Packet(Fields, "<ROW Name=\"\xC5sa  ok\x80!\" Qty=\"1\"/>"));
  // Read back through the same code page: Å is stored as byte C5 and the euro sign as byte 80, and
  // both must come back as the letters that were typed or pasted.
  QCOMPARE(ed.Cell(0, 0), QString::fromUtf8("Åsa  ok€!"));
}

void DataEdTest::DataAwareEditRefusesWhatTheCodePageLacks() {
  TDataEdDriver ed(*Folder);
  TDBEdit edit;
  edit.SetDataSource(ed->DataSource());
  edit.SetDataField("Name");
  edit.show();
  QApplication::setActiveWindow(&edit);
  QVERIFY(QTest::qWaitForWindowActive(&edit));
  edit.setFocus();
  // Puts the cursor behind "A" with nothing selected, so an accepted letter is appended and does
  // not replace the value.
  edit.end(false);
  for (const QChar c : QString::fromUtf8("Ωé"))
    QTest::sendKeyEvent(QTest::Click, &edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
  QCOMPARE(edit.text(), QString::fromUtf8("Aé"));
  // The letter is in the record as soon as it is typed, before any post, and as the single byte E9
  // of the code page, not as two bytes of UTF-8.
  QCOMPARE(ed->Table().AsString(0), std::string("A\xE9"));
  // Ends the edit begun by typing, because the editor refuses to close while a record is being
  // edited.
  ed->Table().Cancel();
}

// 0x81 and 0x9D have no letter in code page 1252: each shows as a box of its own and comes
// back from any edit that leaves it alone as the same byte.
void DataEdTest::BytesWithoutALetterSurviveEdits() {
  Folder->Write("data/t.xml", Packet(Fields, "<ROW Name=\"a\x81\x9D" "b\" Qty=\"1\"/><ROW Name=\"B\" Qty=\"2\"/>"));
  TDataEdDriver ed(*Folder);
  const QChar box81(0xEF81), box9D(0xEF9D);  // private use: U+EF00 + the byte
  auto row = [&](int n) {
    TTable t;
    t.LoadFromFile(Folder->Path("data/t.xml"));
    t.First();
    for (int i = 0; i < n; ++i) t.Next();
    return t.AsString(0);
  };
  // Typed at the end.
  ed.ClickCell(0, 0);
  ed.Key(Qt::Key_F2);
  ed.Key(Qt::Key_End);
  ed.Type("z");
  ed.Key(Qt::Key_Return);
  QCOMPARE(row(0), std::string("a\x81\x9D" "bz"));
  QCOMPARE(ed.Cell(0, 0), QString("a") + box81 + box9D + "bz");
  // The first of the two deleted: the other one stays, whichever it is.
  ed.ClickCell(0, 0);
  ed.Key(Qt::Key_F2);
  ed.Key(Qt::Key_Home);
  ed.Key(Qt::Key_Right);
  ed.Key(Qt::Key_Delete);
  ed.Key(Qt::Key_Return);
  QCOMPARE(row(0), std::string("a\x9D" "bz"));
  QCOMPARE(ed.Cell(0, 0), QString("a") + box9D + "bz");
  // Copied from one cell's editor and pasted into another's.
  ed.ClickCell(0, 0);
  ed.Key(Qt::Key_F2);
  ed.Key(Qt::Key_A, Qt::ControlModifier);
  ed.Key(Qt::Key_C, Qt::ControlModifier);
  ed.Key(Qt::Key_Escape);
  ed.ClickCell(1, 0);
  ed.Key(Qt::Key_F2);
  ed.Key(Qt::Key_A, Qt::ControlModifier);
  ed.Key(Qt::Key_V, Qt::ControlModifier);
  ed.Key(Qt::Key_Return);
  QCOMPARE(row(1), std::string("a\x9D" "bz"));
  // Another field of the record edited.
  ed.ClickCell(0, 1);
  ed.Type("7");
  ed.Key(Qt::Key_Return);
  QCOMPARE(Folder->Read("data/t.xml"),
           Packet(Fields, "<ROW Name=\"a\x9D" "bz\" Qty=\"7\"/><ROW Name=\"a\x9D" "bz\" Qty=\"2\"/>"));

  // U+FFFD is no byte of the file, nor is the box of a byte that has a letter (0x80 is "€"):
  // typed or pasted, they are refused.
  ed.ClickCell(0, 0);
  ed.Key(Qt::Key_F2);
  QLineEdit* editor = ed.Grid()->CellEditor();
  QVERIFY(editor);
  QSignalSpy beeps(qobject_cast<const TCodePageValidator*>(editor->validator()),
                   &TCodePageValidator::Refused);
  ed.Key(Qt::Key_End);
  for (const QChar c : {QChar(0xFFFD), QChar(0xEF80)})
    QTest::sendKeyEvent(QTest::Click, editor, Qt::Key_unknown, QString(c), Qt::NoModifier);
  QGuiApplication::clipboard()->setText(QString("x") + QChar(0xFFFD));
  ed.Key(Qt::Key_V, Qt::ControlModifier);
  QCOMPARE(beeps.count(), 3);
  QCOMPARE(editor->text(), QString("a") + box9D + "bz");
  ed.Key(Qt::Key_Escape);
  QVERIFY(Recorder->Errors.isEmpty() && Recorder->StandardErrors.isEmpty());
}

void DataEdTest::DataAwareEditKeepsBytesWithoutALetter() {
  Folder->Write("data/t.xml", Packet(Fields, "<ROW Name=\"\x81" "A\x8D\" Qty=\"1\"/>"));
  TDataEdDriver ed(*Folder);
  TDBEdit edit;
  edit.SetDataSource(ed->DataSource());
  edit.SetDataField("Name");
  edit.show();
  QApplication::setActiveWindow(&edit);
  QVERIFY(QTest::qWaitForWindowActive(&edit));
  edit.setFocus();
  edit.end(false);
  for (const QChar c : QString::fromUtf8("é"))
    QTest::sendKeyEvent(QTest::Click, &edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
  edit.home(false);
  QTest::keyClick(&edit, Qt::Key_Delete);
  QCOMPARE(ed->Table().AsString(0), std::string("A\x8D\xE9"));
  ed->Table().Post();
  QCOMPARE(Folder->Read("data/t.xml"), Packet(Fields, "<ROW Name=\"A\x8D\xE9\" Qty=\"1\"/>"));
}

// What the grid shows for the largest Floats is taken back as those values; a real overflow is
// still refused.
void DataEdTest::TheLargestFloatAsShownIsTakenBack() {
  const std::string floatFields = "<FIELD attrname=\"F\" fieldtype=\"r8\"/>";
  Folder->Write("data/t.xml", Packet(floatFields, "<ROW F=\"1\"/><ROW F=\"2\"/><ROW F=\"3\"/>"));
  TDataEdDriver ed(*Folder);
  const char* typed[] = {"1.79769313486232e+308", "-1.79769313486232e+308", "1.797693134862316e+308"};
  for (int r = 0; r < 3; ++r) {
    ed.ClickCell(r, 0);
    ed.Type(typed[r]);
    ed.Key(Qt::Key_Return);
    QVERIFY2(Recorder->Errors.isEmpty() && Recorder->StandardErrors.isEmpty(),
             qPrintable(Recorder->Errors.join("|") + Recorder->StandardErrors.join("|")));
  }
  QCOMPARE(ed.Column(0), QStringList({"1.79769313486232e+308", "-1.79769313486232e+308",
                                      "1.79769313486232e+308"}));
  QCOMPARE(Folder->Read("data/t.xml"),
           Packet(floatFields, "<ROW F=\"1.797693134862316e+308\"/><ROW F=\"-1.797693134862316e+308\"/>"
                               "<ROW F=\"1.797693134862316e+308\"/>"));
  const std::string saved = Folder->Read("data/t.xml");
  ed.ClickCell(0, 0);
  ed.Type("1e309");
  ed.Key(Qt::Key_Return);
  QCOMPARE(Recorder->Errors, QStringList({"Record cannot be saved."}));
  QVERIFY(ed.Grid()->CellEditor());
  QCOMPARE(ed.Grid()->CellEditor()->text(), QString("1e309"));
  QCOMPARE(Folder->Read("data/t.xml"), saved);
  ed.Key(Qt::Key_Escape);
  ed.Key(Qt::Key_Escape);
  QCOMPARE(ed->Table().State(), TTableState::Browse);
  QCOMPARE(ed.Cell(0, 0), QString("1.79769313486232e+308"));
}

void DataEdTest::HugeWidthFromAFileGivesAColumnThatFits() {
  Folder->Write("data/t.xml",
                Packet("<FIELD attrname=\"Big\" fieldtype=\"string\" WIDTH=\"300000000\"/>"
                       "<FIELD attrname=\"Max\" fieldtype=\"string\" WIDTH=\"2147483647\"/>",
                       "<ROW Big=\"x\" Max=\"y\"/>"));
  TDataEdDriver ed(*Folder);
  const int digit = ed.Grid()->fontMetrics().horizontalAdvance(QLatin1Char('0'));
  // Both widths from the file are held to 40 digits plus 8 pixels: with a digit 7 pixels wide that
  // is 288. The second is the largest 32-bit signed number, so multiplying it by the digit width
  // unchecked would overflow an int.
  for (int c = 0; c < 2; ++c) QCOMPARE(ed.Grid()->columnWidth(c), 40 * digit + 8);
  ed.Grid()->SetColumnWidthChars(1, 2000000000);
  // A width set directly has a higher limit, 2000 characters: 14008 pixels with a digit of 7.
  QCOMPARE(ed.Grid()->columnWidth(1), 2000 * digit + 8);
  ed.ClickCell(0, 1);
  ed.Type("z");
  ed.Key(Qt::Key_Return);
  QCOMPARE(ed.Cell(0, 1), QString("z"));
  QVERIFY(Recorder->Errors.isEmpty() && Recorder->StandardErrors.isEmpty());
}

// The tool tip the grid shows over a cell ("" when none).
QString ToolTipAt(const TDataEdDriver& ed, int row, int column) {
  // The last tip goes at once (hiding it through QToolTip takes a while).
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QLatin1String("qtooltip_label")) w->hide();
  // The event goes to the viewport, since item views handle tool tips there and visualRect() gives
  // viewport coordinates. The old label has to be hidden first, or a tip from the last call would
  // still count as visible below.
  QWidget* port = ed.Grid()->viewport();
  const QPoint at = ed.Grid()->visualRect(ed.Grid()->model()->index(row, column)).center();
  QHelpEvent help(QEvent::ToolTip, at, port->mapToGlobal(at));
  // sendEvent() returns only after the event has been handled, so the tip can be read straight
  // away without waiting.
  QApplication::sendEvent(port, &help);
  return QToolTip::isVisible() ? QToolTip::text() : QString();
}

void DataEdTest::LongFloatIsShownWhole() {
  Folder->Write("data/t.xml",
                Packet("<FIELD attrname=\"F\" fieldtype=\"r8\"/>"
                       "<FIELD attrname=\"S\" fieldtype=\"string\" WIDTH=\"10\"/>",
                       "<ROW F=\"1.797693134862316e+308\" S=\"short\"/>"
                       "<ROW F=\"-2.225073858507201e-308\"/><ROW F=\"-0.000123456789012345\"/>"));
  TDataEdDriver ed(*Folder);
  // Values are shown with up to 15 significant digits: 1.797693134862316 becomes 1.79769313486232,
  // and 2.225073858507201 becomes 2.2250738585072 because the last zero is dropped. The third
  // value has exactly 15 digits and stays as it is.
  const QStringList shown = {"1.79769313486232e+308", "-2.2250738585072e-308",
                             "-0.000123456789012345"};
  QCOMPARE(ed.Column(0), shown);
  // The column is wide enough for each of them: nothing is cut, no tool tip is needed.
  const QFontMetrics fm = ed.Grid()->fontMetrics();
  // The space an item view leaves beside the text on either side. The check below takes it off
  // twice, with one more pixel for the grid line.
  const int margin = ed.Grid()->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1;
  for (int r = 0; r < 3; ++r) {
    QVERIFY2(fm.horizontalAdvance(shown[r]) <= ed.Grid()->columnWidth(0) - 1 - 2 * margin,
             qPrintable(shown[r]));
    QCOMPARE(ToolTipAt(ed, r, 0), QString());
  }
  // Narrowed by the user: where the value is cut the tool tip shows it whole.
  ed.Grid()->setColumnWidth(0, 40);
  ed.Grid()->setColumnWidth(1, 30);
  QCOMPARE(ToolTipAt(ed, 0, 0), shown[0]);
  QCOMPARE(ToolTipAt(ed, 1, 0), shown[1]);
  QCOMPARE(ToolTipAt(ed, 0, 1), QString("short"));
  // Wide enough again for "short", so the tip must vanish: it depends on whether the text is cut
  // now, not on whether it once was.
  ed.Grid()->setColumnWidth(1, 200);
  QCOMPARE(ToolTipAt(ed, 0, 1), QString());
  QCOMPARE(ToolTipAt(ed, 1, 1), QString());  // empty
}

void DataEdTest::HugeValueIsShownAsFarAsACellCan() {
  // A foreign file may hold a value far longer than its field's WIDTH.
  std::string value(16 << 20, 'w');
  // Replaces six characters with six, so the value keeps its 16,777,216 characters while its
  // beginning becomes recognisable in the checks.
  value.replace(0, 6, "Start ");
  Folder->Write("data/t.xml",
                Packet("<FIELD attrname=\"Text\" fieldtype=\"string\" WIDTH=\"10\"/>"
                       "<FIELD attrname=\"Qty\" fieldtype=\"i4\"/>",
                       "<ROW Text=\"" + value + "\" Qty=\"1\"/><ROW Text=\"b\" Qty=\"2\"/>"));
  value = std::string();
  TDataEdDriver ed(*Folder);
  // grab() draws the grid into a picture at once, so the painting code really runs on the long
  // value.
  QVERIFY(!ed.Grid()->grab().isNull());  // painted
  // The grid, its tool tip and the data-aware edit take only what they can show.
  const QString shown = ed.Cell(0, 0);
  QVERIFY(shown.startsWith("Start www"));
  // The ellipsis character marks a text that was cut for display.
  QVERIFY(shown.endsWith(QChar(0x2026)));
  QVERIFY2(shown.size() <= 10000, qPrintable(QString::number(shown.size())));
  const QString tip = ToolTipAt(ed, 0, 0);
  QVERIFY(tip.startsWith("Start www"));
  QVERIFY2(tip.size() <= 3000, qPrintable(QString::number(tip.size())));
  TDBEdit edit;
  edit.SetDataSource(ed->DataSource());
  edit.SetDataField("Text");
  // Ten characters as WIDTH says: "Start " is six of them and four w's follow.
  QCOMPARE(edit.text(), QString("Start wwww"));
  // The cell editor holds what the field can take.
  ed.ClickCell(0, 0);
  // F2 opens the editor without typing anything. The text in it is already cut to the field, yet
  // no edit may begin from that alone, so the table is still in Browse after Esc.
  ed.Key(Qt::Key_F2);
  QVERIFY(ed.Grid()->CellEditor());
  QCOMPARE(ed.Grid()->CellEditor()->text(), QString("Start wwww"));
  ed.Key(Qt::Key_Escape);
  QCOMPARE(ed->Table().State(), TTableState::Browse);
  QVERIFY(Recorder->Errors.isEmpty() && Recorder->StandardErrors.isEmpty());
}

void DataEdTest::InsertedRecordSurvivesLosingTheFocus() {
  TDataEdDriver ed(*Folder);
  QTest::mouseClick(ed.Button(1), Qt::LeftButton);  // New record
  ed.Type("New");
  // A second top-level window, which takes the focus away from the editor as another program's
  // window would. The half-typed record must be neither posted nor cancelled by that.
  QLineEdit other;
  other.show();
  QApplication::setActiveWindow(&other);
  QVERIFY(QTest::qWaitForWindowActive(&other));
  other.setFocus();
  ed.Settle();
  QCOMPARE(ed->Table().State(), TTableState::Insert);
  QApplication::setActiveWindow(ed.Ed);
  QVERIFY(QTest::qWaitForWindowActive(ed.Ed));
  ed.Grid()->setFocus();
  ed.Key(Qt::Key_S, Qt::ControlModifier);
  QVERIFY(Recorder->Errors.isEmpty());
  // The insertion was made with the first record current, so the new one stands before A.
  QCOMPARE(ed.Column(0), QStringList({"New", "A", "B", "C"}));
}

void DataEdTest::NewRecordAndCancelChanges() {
  TDataEdDriver ed(*Folder);
  ed.ClickCell(2, 0);
  // Ctrl+N does what button 1 does at the moment: a new record while browsing, cancel during an
  // edit or insertion. The caption changes with it.
  ed.Key(Qt::Key_N, Qt::ControlModifier);  // New record before the current one
  QCOMPARE(ed->Table().State(), TTableState::Insert);
  QCOMPARE(ed.Column(0), QStringList({"A", "B", "", "C"}));
  QCOMPARE(ed.Button(1)->text(), QString("C&ancel changes"));
  ed.Key(Qt::Key_N, Qt::ControlModifier);  // while editing: cancel
  QCOMPARE(ed->Table().State(), TTableState::Browse);
  QCOMPARE(ed.Column(0), QStringList({"A", "B", "C"}));
  QCOMPARE(ed.Button(1)->text(), QString("&New record"));

  ed.ClickCell(0, 0);
  ed.Type("X");
  QTest::mouseClick(ed.Button(1), Qt::LeftButton);  // Cancel changes: the old value is back
  QCOMPARE(ed.Column(0), QStringList({"A", "B", "C"}));
  QVERIFY(!ed.Grid()->CellEditor());
  QCOMPARE(ed.Focus(), ed.Grid());
  // Neither the cancelled insertion nor the cancelled edit may have reached the file.
  QCOMPARE(Folder->Read("data/t.xml"), Packet(Fields, ThreeRows));
  QVERIFY(Recorder->Errors.isEmpty());
}

void DataEdTest::DeleteRecord() {
  {
    TDataEdDriver ed(*Folder);
    ed.ClickCell(1, 0);
    ed.Key(Qt::Key_Delete, Qt::ShiftModifier);
    QCOMPARE(ed.Column(0), QStringList({"A", "C"}));
    QCOMPARE(Folder->Read("data/t.xml"),
             Packet(Fields, "<ROW Name=\"A\" Qty=\"1\"/><ROW Name=\"C\" Qty=\"3\"/>"));
    // During an insertion: the new record goes, nothing else, no message.
    QTest::mouseClick(ed.Button(1), Qt::LeftButton);
    ed.Type("N");
    // Delete acts here on a record that is not in the file yet, so it amounts to cancelling the
    // insertion.
    QTest::mouseClick(ed.Button(3), Qt::LeftButton);
    QCOMPARE(ed->Table().State(), TTableState::Browse);
    QCOMPARE(ed.Column(0), QStringList({"A", "C"}));
    // An edited record is deleted with its changes.
    ed.ClickCell(0, 0);
    ed.Type("Q");
    ed.Key(Qt::Key_Delete, Qt::ShiftModifier);
    QCOMPARE(ed.Column(0), QStringList({"C"}));
    QVERIFY(Recorder->Errors.isEmpty());
  }
  // The block above has ended, so the first editor is gone before its file is replaced and the
  // second one opens the empty table.
  Folder->Write("data/t.xml", Packet(Fields, ""));
  TDataEdDriver empty(*Folder);
  QTest::mouseClick(empty.Button(3), Qt::LeftButton);
  QCOMPARE(Recorder->Errors, QStringList({"Record cannot be deleted."}));
}

void DataEdTest::EnterWhileBrowsingShowsRcbsAndMovesLeft() {
  TDataEdDriver ed(*Folder);
  ed.ClickCell(1, 1);
  ed.Key(Qt::Key_Return);
  // Nothing is being edited, so the save that Enter attempts fails with its message. The move to
  // the left happens all the same.
  QCOMPARE(Recorder->Errors, QStringList({"Record cannot be saved."}));
  QCOMPARE(ed.CurrentColumn(), 0);
  QCOMPARE(ed.CurrentRow(), 1);
  // The keypad's Enter behaves like Return: it attempts the save again, hence the second message,
  // but there is no column left of 0.
  ed.Key(Qt::Key_Enter);  // the first column stays
  QCOMPARE(ed.CurrentColumn(), 0);
  QCOMPARE(Recorder->Errors.size(), 2);
}

void DataEdTest::EnterMovesLeftAfterTheRealErrorBox() {
  // The plain recorder goes before the one with real boxes is made, so the two do not exist
  // together. cleanup() then resets an empty pointer, which does nothing.
  Recorder.reset();
  auto boxes = std::make_unique<TBoxRecorder>();
  // Nothing is saved in either round, so the second editor opens the same file as the first.
  for (const bool byMouse : {false, true}) {
    boxes->ByMouse = byMouse;
    boxes->Clear();
    TDataEdDriver ed(*Folder);
    ed.ClickCell(1, 1);
    ed.Key(Qt::Key_Return);
    ed.Settle();
    QCOMPARE(boxes->Errors, QStringList({"Record cannot be saved."}));
    QCOMPARE(ed.CurrentColumn(), 0);
    QCOMPARE(ed.CurrentRow(), 1);
  }
}

void DataEdTest::CtrlEWhileEditingExportsTheSavedRecord() {
  TDataEdDriver ed(*Folder);
  ed.ClickCell(2, 0);
  ed.Type("Zed");
  // The button is disabled during an edit, but its key still works and posts the record first, so
  // the export contains the new value.
  QVERIFY(!ed.Button(5)->isEnabled());
  // The reply must be waiting before the key is sent, as the file dialog is answered while the key
  // is being handled.
  Recorder->FileAnswers << QString::fromStdString(Folder->Path("export/out.html"));
  ed.Key(Qt::Key_E, Qt::ControlModifier);
  QCOMPARE(Recorder->FileDialogs.size(), size_t(1));
  // A reference into the list of dialogs: it is used only before the second export adds an entry,
  // which may move the first.
  const TFileDialogSpec& asked = Recorder->FileDialogs[0];
  QCOMPARE(asked.Title, QString("Export data..."));
  QCOMPARE(asked.Filter, QString("HTML Files (*.html);;XML Files (*.xml);;CSV (*.csv)"));
  QCOMPARE(asked.FilterIndex, 0);
  QCOMPARE(asked.DefaultExt, QString("html"));
  QCOMPARE(asked.InitialDir, QString::fromStdString(Folder->Path("export")));
  QVERIFY(asked.OverwritePrompt);
  QVERIFY(Recorder->Errors.isEmpty() && Recorder->StandardErrors.isEmpty());
  QCOMPARE(ed->Table().State(), TTableState::Browse);
  QVERIFY(Folder->Read("data/t.xml").find("<ROW Name=\"Zed\" Qty=\"3\"/>") != std::string::npos);
  const std::string html = Folder->Read("export/out.html");
  QVERIFY(html.find("<td>Zed</td>\r\n") != std::string::npos);
  QCOMPARE(ed.CurrentRow(), 2);  // the record it was on
  QCOMPARE(ed.Focus(), ed.Grid());

  // The dialog offers the last name and filter again.
  Recorder->FileAnswers << QString();
  QTest::mouseClick(ed.Button(5), Qt::LeftButton);
  QCOMPARE(Recorder->FileDialogs.back().FileName,
           QString::fromStdString(Folder->Path("export/out.html")));
}

void DataEdTest::ExportFailureShowsTheFileError() {
  TDataEdDriver ed(*Folder);
  ed.ClickCell(1, 0);
  // The folder "missing" is never created, so the file cannot be opened for writing. The reason
  // arrives in StandardErrors, and the current row and the rows shown must be as before.
  Recorder->FileAnswers << QString::fromStdString(Folder->Path("missing/out.html"));
  QTest::mouseClick(ed.Button(5), Qt::LeftButton);
  QCOMPARE(Recorder->StandardErrors, QStringList({"Path not found."}));
  QVERIFY(Recorder->Errors.isEmpty());
  QCOMPARE(ed.CurrentRow(), 1);
  QCOMPARE(ed.Rows(), 3);
}

void DataEdTest::ExportDroppingAnUntouchedNewRecordEndsOnTheLast_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<bool>("descending");  // a sorting in force: the last of its order
  QTest::addColumn<int>("endRow");
  // The HTML form walks the records and ends on the last; the XML form moves to none, so the
  // table stays on the record the new one stood before.
  QTest::newRow("html") << "out.html" << false << 2;
  QTest::newRow("html, descending") << "out.Html" << true << 2;
  QTest::newRow("xml") << "out.xml" << false << 1;
  QTest::newRow("xml, descending") << "out.XML" << true << 1;
}

void DataEdTest::ExportDroppingAnUntouchedNewRecordEndsOnTheLast() {
  QFETCH(QString, file);
  QFETCH(bool, descending);
  QFETCH(int, endRow);
  if (descending)
    Folder->Write("sortings/t.xml",
                  SortingPacket("<ROW Name=\"Down\" Type=\"2\" Fields=\";Qty;\" Order=\"1\"/>"));
  TDataEdDriver ed(*Folder);
  QCOMPARE(ed.Column(0), descending ? QStringList({"C", "B", "A"}) : QStringList({"A", "B", "C"}));
  ed.ClickCell(1, 0);
  ed.Key(Qt::Key_N, Qt::ControlModifier);  // a new record, nothing typed: no bookmark
  QCOMPARE(ed->Table().State(), TTableState::Insert);
  Recorder->FileAnswers << QString::fromStdString(Folder->Path("export/" + file.toStdString()));
  ed.Key(Qt::Key_E, Qt::ControlModifier);
  QVERIFY(Recorder->Errors.isEmpty() && Recorder->StandardErrors.isEmpty());
  QCOMPARE(ed->Table().State(), TTableState::Browse);
  QCOMPARE(ed.Rows(), 3);
  QCOMPARE(ed.CurrentRow(), endRow);
  QCOMPARE(ed->Table().RecNo(), endRow);
  QCOMPARE(ed.Cell(endRow, 0), endRow == 1 ? QString("B") : descending ? QString("A") : QString("C"));
  QVERIFY(Folder->Read("export/" + file.toStdString()).find("C") != std::string::npos);
}

void DataEdTest::SearchAndSearchNextStates() {
  TDataEdDriver ed(*Folder);
  int answer = TSearchF::mrCancel;
  QDialog* shown = nullptr;
  // The lambda reads answer by reference at the time a modal window opens, so assigning to answer
  // later on changes the reply to the next one.
  Recorder->OnModal = [&](QDialog& d) {
    shown = &d;
    return answer;
  };
  ed.Key(Qt::Key_F3);
  QCOMPARE(Recorder->ModalCount, 1);
  QCOMPARE(shown, static_cast<QDialog*>(ed->SearchWindow));
  QVERIFY(!ed.Button(13)->isEnabled());  // closed without searching: unchanged
  // The reply decides about Search next: mrYes enables it, mrNo disables it, mrCancel leaves it as
  // it was. F3, Ctrl+F and button 11 open the same search window.
  answer = TSearchF::mrYes;
  ed.Key(Qt::Key_F, Qt::ControlModifier);
  QCOMPARE(Recorder->ModalCount, 2);
  QVERIFY(ed.Button(13)->isEnabled());
  answer = TSearchF::mrCancel;
  QTest::mouseClick(ed.Button(11), Qt::LeftButton);
  QVERIFY(ed.Button(13)->isEnabled());
  // Search next with empty criteria walks one record on until there is none.
  ed.ClickCell(1, 0);
  QTest::mouseClick(ed.Button(13), Qt::LeftButton);
  QCOMPARE(ed.CurrentRow(), 2);
  QVERIFY(ed.Button(13)->isEnabled());
  QTest::mouseClick(ed.Button(13), Qt::LeftButton);
  QCOMPARE(Recorder->Errors, QStringList({"No next records were found."}));
  QCOMPARE(ed.CurrentRow(), 2);
  QVERIFY(!ed.Button(13)->isEnabled());
  // Refresh leaves the state alone and makes a new search window with empty criteria.
  answer = TSearchF::mrYes;
  QTest::mouseClick(ed.Button(11), Qt::LeftButton);
  ed->SearchWindow->CriterionBox(0)->setText("B");
  // A QPointer becomes null when its object is deleted, which is how the test sees that Refresh
  // has freed the old window.
  QPointer<TSearchF> before = ed->SearchWindow;
  QTest::mouseClick(ed.Button(9), Qt::LeftButton);
  QVERIFY(ed.Button(13)->isEnabled());
  QVERIFY(!before);  // freed
  QVERIFY(ed->SearchWindow);
  QCOMPARE(ed->SearchWindow->CriterionBox(0)->text(), QString());
  answer = TSearchF::mrNo;
  QTest::mouseClick(ed.Button(11), Qt::LeftButton);
  QVERIFY(!ed.Button(13)->isEnabled());
}

void DataEdTest::ClosingWhileEditingIsRefused() {
  // The first round saves 5 to the file. The second opens that file, types 5 again and cancels, so
  // the check after the loop finds the value of the first round.
  for (const char* end : {"save", "cancel"}) {
    Recorder->Clear();
    TDataEdDriver ed(*Folder);
    ed.ClickCell(0, 1);
    ed.Type("5");
    QVERIFY(!ed->close());
    QCOMPARE(Recorder->Errors, QStringList({"Data is being edited, save or cancel changes."}));
    QVERIFY(ed->isVisible());
    // Either button ends the edit, and only then does Close succeed.
    QTest::mouseClick(ed.Button(QByteArray(end) == "save" ? 2 : 1), Qt::LeftButton);
    QTest::mouseClick(ed.Button(7), Qt::LeftButton);  // Close
    ed.Settle();
    QVERIFY2(!ed.Ed, end);  // closed and freed
  }
  QVERIFY(Folder->Read("data/t.xml").find("<ROW Name=\"A\" Qty=\"5\"/>") != std::string::npos);
}

void DataEdTest::CloseAfterAWrittenChangeKeepsAnotherWindowsFile() {
  const std::string path = Folder->Path("data/t.xml");
  {
    TDataEdDriver ed(*Folder);
    ed.ClickCell(0, 1);
    ed.Type("5");
    ed.Key(Qt::Key_Return);
    QVERIFY(Folder->Read("data/t.xml").find("<ROW Name=\"A\" Qty=\"5\"/>") != std::string::npos);
    // Someone else's copy lands in between: this editor's change is written already, so its
    // close must not bring back its own older copy over the other one.
    Folder->Write("data/t.xml", Packet(Fields, ""));
    ed->close();
    ed.Settle();
    QVERIFY(!ed.Ed);
  }
  QCOMPARE(Folder->Read("data/t.xml"), Packet(Fields, ""));
  // Without a change the file is not touched.
  const auto before = std::filesystem::last_write_time(path);
  Folder->Write("data/t.xml", Packet(Fields, ThreeRows));
  // Taken after the last write by the test itself, so any later time could only come from the
  // editor that is opened and closed without a change.
  const auto written = std::filesystem::last_write_time(path);
  {
    TDataEdDriver ed(*Folder);
    ed->close();
  }
  QCOMPARE(std::filesystem::last_write_time(path), written);
  (void)before;
}

void DataEdTest::RefreshDropsTheEditAndShowsTheFile() {
  TDataEdDriver ed(*Folder);
  ed.ClickCell(1, 0);
  ed.Type("Lost");
  // The file gets a fourth row behind the open editor's back while "Lost" is still only in the
  // cell editor. Refresh must show the former and never write the latter.
  Folder->Write("data/t.xml", Packet(Fields, ThreeRows + "<ROW Name=\"D\" Qty=\"4\"/>"));
  QTest::mouseClick(ed.Button(9), Qt::LeftButton);
  QCOMPARE(ed->Table().State(), TTableState::Browse);
  QVERIFY(!ed.Grid()->CellEditor());
  QCOMPARE(ed.Column(0), QStringList({"A", "B", "C", "D"}));
  QCOMPARE(ed.CurrentRow(), 1);  // the record it was on
  QVERIFY(Folder->Read("data/t.xml").find("Lost") == std::string::npos);
  QVERIFY(Recorder->Errors.isEmpty() && Recorder->StandardErrors.isEmpty());

  // A file that cannot be read again: the grid is empty, nothing is reported, it still closes.
  std::filesystem::remove(Folder->Path("data/t.xml"));
  QTest::mouseClick(ed.Button(9), Qt::LeftButton);
  QCOMPARE(ed.Rows(), 0);
  QVERIFY(Recorder->Errors.isEmpty() && Recorder->StandardErrors.isEmpty());
  // The export then stops with the closed table's own text.
  Recorder->FileAnswers << QString::fromStdString(Folder->Path("export/closed.html"));
  QTest::mouseClick(ed.Button(5), Qt::LeftButton);
  QCOMPARE(Recorder->StandardErrors.size(), 1);
  QCOMPARE(ed.Focus(), ed.Grid());
  // close() returns true although the table is closed and the export has just failed: nothing is
  // being edited, so nothing holds the window back.
  QVERIFY(ed->close());
}

void DataEdTest::MissingDataFileGivesOneMessageAndCloses() {
  // Well-formed XML with the wrong root element, so it is the content and not the parsing that
  // makes the opening fail. Both causes give the same message.
  Folder->Write("data/bad.xml", "<?xml version=\"1.0\"?><NOTAPACKET/>");
  for (const char* name : {"missing.xml", "bad.xml"}) {
    Recorder->Clear();
    TDataEdDriver ed(*Folder, name);
    ed.Settle();
    QCOMPARE(Recorder->Errors, QStringList({"Data file cannot be opened."}));
    QVERIFY(Recorder->StandardErrors.isEmpty());
    QVERIFY2(!ed.Ed, name);
  }
  // A failed opening must neither create the missing file nor rewrite the one it could not use.
  QVERIFY(!Folder->Exists("data/missing.xml"));
  QCOMPARE(Folder->Read("data/bad.xml"), std::string("<?xml version=\"1.0\"?><NOTAPACKET/>"));
}

void DataEdTest::ReadOnlyFileAfterOpening() {
  TDataEdDriver ed(*Folder);
  const std::string before = Folder->Read("data/t.xml");
  // Done after the driver has opened the table, so that opening succeeds and only the later writes
  // fail.
  MakeReadOnly(Folder->Path("data/t.xml"));
  ed.ClickCell(1, 0);
  ed.Type("New");
  QTest::mouseClick(ed.Button(2), Qt::LeftButton);
  QCOMPARE(Recorder->Errors, QStringList({"Record cannot be saved."}));
  QCOMPARE(ed.Column(0), QStringList({"A", "New", "C"}));  // the record stays in the table
  QCOMPARE(Folder->Read("data/t.xml"), before);
  // A post started by the grid shows the file's own failure.
  Recorder->Clear();
  ed.ClickCell(0, 0);
  ed.Type("Z");
  ed.Key(Qt::Key_Down);
  QCOMPARE(Recorder->StandardErrors.size(), 1);
  // Only the end of the message is compared, because other text may stand before the reason.
  QVERIFY2(Recorder->StandardErrors[0].endsWith("File access denied."),
           qPrintable(Recorder->StandardErrors[0]));
  QCOMPARE(ed.Column(0), QStringList({"Z", "New", "C"}));
  // Delete record reports RCBD; the record is gone from the table only.
  Recorder->Clear();
  ed.Key(Qt::Key_Delete, Qt::ShiftModifier);
  QCOMPARE(Recorder->Errors, QStringList({"Record cannot be deleted."}));
  QCOMPARE(Folder->Read("data/t.xml"), before);
}

void DataEdTest::LanguageChangeRelabelsTheButtons() {
  Folder->Write("languages/xx.lng",
                "[DataEditor]\nNewRecord=&Neu\nCancelChanges=&Verwerfen\nSaveChanges=&Sichern\n"
                "Close=S&chliessen\n");
  TDataEdDriver ed(*Folder);
  Localization->SetLanguage("xx");
  // The buttons of a window that is already open get their new texts here, after the language has
  // been switched.
  ed->Localize();
  QCOMPARE(ed.Button(1)->text(), QString("&Neu"));
  QCOMPARE(ed.Button(2)->text(), QString("&Sichern"));
  QCOMPARE(ed.Button(7)->text(), QString("S&chliessen"));
  QCOMPARE(ed.Button(3)->text(), QString("&Delete record"));  // no text in the file: the default
  QCOMPARE(ed->windowTitle(), QString());
  ed.ClickCell(0, 0);
  ed.Type("q");
  // The caption set on a change of state comes from the new language too, not only the captions
  // set by Localize().
  QCOMPARE(ed.Button(1)->text(), QString("&Verwerfen"));
}

void DataEdTest::MainWindowOpensTheEditorMaximized() {
  // The main window opens this file by itself at start-up, so it has to exist before the window is
  // created.
  Folder->Write("data/ean.xml", Packet(Fields, ThreeRows));
  {
    TMainF main;
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    TDataEdDriver::Settle();
    const QList<QMdiSubWindow*> subs = main.MdiArea()->subWindowList();
    QCOMPARE(subs.size(), 1);
    auto* ed = qobject_cast<TdataEdF*>(subs[0]->widget());
    QVERIFY(ed);
    QVERIFY(subs[0]->isMaximized());
    QCOMPARE(ed->Table().FileName(), Folder->Path("data/ean.xml"));
    QCOMPARE(ed->Grid()->model()->rowCount(), 3);
    QVERIFY(Recorder->Errors.isEmpty());
  }
  // Without the start-up file: one message and no window left.
  std::filesystem::remove(Folder->Path("data/ean.xml"));
  // The first main window went with its block, so this one starts afresh after the file has been
  // removed.
  TMainF main;
  main.show();
  QVERIFY(QTest::qWaitForWindowExposed(&main));
  TDataEdDriver::Settle();
  QCOMPARE(Recorder->Errors, QStringList({"Data file cannot be opened."}));
  QCOMPARE(main.MdiArea()->subWindowList().size(), 0);
}

void DataEdTest::ButtonLettersComeBeforeTheFrameMenu() {
  Folder->Write("data/ean.xml", Packet(Fields, ThreeRows));
  TMainF main;
  main.show();
  // Qt delivers shortcuts only within the active window, so the Alt keys below need this and the
  // wait that follows.
  QApplication::setActiveWindow(&main);
  QVERIFY(QTest::qWaitForWindowActive(&main));
  TDataEdDriver::Settle();
  auto* ed = qobject_cast<TdataEdF*>(main.MdiArea()->subWindowList().at(0)->widget());
  ed->Grid()->setFocus();
  // Alt+N is the editor's alone; Alt+Q is also the frame's Quit.
  QTest::keyClick(ed->Grid(), Qt::Key_N, Qt::AltModifier);
  TDataEdDriver::Settle();
  QCOMPARE(ed->Table().State(), TTableState::Insert);
  // Sent to whatever holds the focus after the insertion, which need not be the grid itself.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::AltModifier);  // C&ancel changes
  TDataEdDriver::Settle();
  QCOMPARE(ed->Table().State(), TTableState::Browse);
  ed->Grid()->TitleClick(0);  // a sorting: Quick search becomes available
  QVERIFY(ed->Button(10)->isEnabled());
  QTest::keyClick(ed->Grid(), Qt::Key_Q, Qt::AltModifier);
  TDataEdDriver::Settle();
  // The checked button proves that the editor received Alt+Q, and the visible main window that
  // Quit did not run.
  QVERIFY(ed->Button(10)->isChecked());
  QVERIFY(main.isVisible());
}

// Supplies main() with a QApplication, which the widgets need. The .moc file is included below
// because a class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(DataEdTest)
#include "dataEd_test.moc"
