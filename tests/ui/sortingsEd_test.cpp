// The sortings editor driven as a user drives it: tool bar, lists, check boxes, the two edits
// and the grid, checked on what the window shows, the messages and the sorting file on disk.
#include "sortings/sortingsEd.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPointer>
#include <QToolButton>
#include <QtTest>
#include <memory>

#include "localization/uLocalization.h"
#include "platform/safeFile.h"
#include "shell/Main.h"
#include "testSupport.h"
#include "widgets/dbEdit.h"
#include "widgets/dbGrid.h"

namespace {

// The order Id, Title, Year, Price is what the expected lists rely on: the available list shows
// the unused fields in this structure order, so reordering or renaming a field here breaks the
// checks on ListBox2 throughout.
const std::string FilmFields =
    "<FIELD attrname=\"Id\" fieldtype=\"i4\"/>"
    "<FIELD attrname=\"Title\" fieldtype=\"string\" WIDTH=\"40\"/>"
    "<FIELD attrname=\"Year\" fieldtype=\"i4\"/>"
    "<FIELD attrname=\"Price\" fieldtype=\"r8\"/>";
// The same function builds the files put on disk and the text they are compared with afterwards.
// Whole-file comparisons are therefore exact, down to the attribute order Name, Type, Fields,
// Order inside each row.
std::string Sortings(const std::string& rows) { return SortingPacket(rows); }

// The two rows differ in every attribute, so a test can tell which one is shown. Type 1 checks
// only CheckBox1 and Type 2 only CheckBox2. Fields both starts and ends with a semicolon, and its
// order is the order of ListBox3, as ";Year;Title;" shows.
const std::string TwoSortings =
    "<ROW Name=\"by title\" Type=\"1\" Fields=\";Title;\" Order=\"1\"/>"
    "<ROW Name=\"newest first\" Type=\"2\" Fields=\";Year;Title;\" Order=\"2\"/>";

QStringList Texts(const QListWidget* list) {
  QStringList texts;
  for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
  return texts;
}

// An empty string stands for no selection, so a test can compare with QString() to state that
// nothing is selected.
QString SelectedText(const QListWidget* list) {
  const QList<QListWidgetItem*> s = list->selectedItems();
  return s.isEmpty() ? QString() : s.first()->text();
}

void Click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }

// Clicks an entry of a list as the user does.
void ClickEntry(QListWidget* list, const QString& text) {
  const QList<QListWidgetItem*> found = list->findItems(text, Qt::MatchExactly);
  // A failed check in a helper returns from the helper alone. The test is marked as failed but
  // runs on in the caller, so later failures may only be the result of this one.
  QVERIFY2(!found.isEmpty(), qPrintable(text));
  // The item's rectangle is in viewport coordinates, which is why the click goes to the viewport
  // and not to the list itself. The entry has to be scrolled into view for its centre to be hit.
  const QRect r = list->visualItemRect(found.first());
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
}

// The grid as the user reads it: "Order - Name" per row.
QStringList GridRows(TDBGrid* grid) {
  QStringList rows;
  QAbstractItemModel* m = grid->model();
  // Columns are found by their header text, so the result does not depend on their position. The
  // titles are the English ones, which means this helper cannot be used once another language is
  // shown.
  int orderCol = -1, nameCol = -1;
  for (int c = 0; c < m->columnCount(); ++c) {
    const QString title = m->headerData(c, Qt::Horizontal).toString();
    if (title == "Order") orderCol = c;
    if (title == "Name") nameCol = c;
  }
  // A grid without these columns gives one marker row in place of an empty list, so it cannot pass
  // for a grid without rows and the failure message tells what went wrong.
  if (orderCol < 0 || nameCol < 0) return {"<no Order/Name columns>"};
  for (int r = 0; r < m->rowCount(); ++r)
    rows << m->index(r, orderCol).data().toString() + " - " + m->index(r, nameCol).data().toString();
  return rows;
}

}  // namespace

// Each test writes its files, opens the editor with Open or OpenInFrame, acts on it with mouse and
// keys, and then compares the widgets, the recorded messages and the file. The members are shared
// through init and cleanup, which QtTest runs around each test and around each row of a
// data-driven one, so no test depends on another's files or window.
class TSortingsEdTest : public QObject {
  Q_OBJECT
 private slots:
  // The structure file has to be on disk before a window opens, because the available fields are
  // read from it. A test that needs other fields overwrites it before calling Open.
  void init() {
    Folder = std::make_unique<TProgramFolder>();
    Recorder = std::make_unique<TRecorder>();
    Folder->Write("data/films.xml", Packet(FilmFields, ""));
  }
  void cleanup() {
    // QtTest calls cleanup after a failed test too, so any state can be met here. W is empty when
    // the window has already closed itself, and a row left in editing is cancelled before the
    // window goes. The windows are destroyed before the recorder, and the folder goes last, so
    // both outlive whatever the windows do while closing.
    if (W) {
      if (IsEditing(W->Table().State())) W->Table().Cancel();
      delete W.data();
    }
    Main.reset();
    Recorder.reset();
    Folder.reset();
  }

  void opensWithTheFileNameAndTheButtonsForBrowsing() {
    Folder->Write("sortings/films.xml", Sortings(TwoSortings));
    Open();
    QCOMPARE(W->windowTitle(), QString("Sortings Editor (films.xml)"));
    // While browsing there is nothing to save, so Save is disabled and Delete enabled. Editing
    // turns both round and makes the first button a cancel button.
    QVERIFY(!W->ToolButton2->isEnabled());
    QVERIFY(W->ToolButton3->isEnabled());
    QCOMPARE(W->ToolButton1->text(), QString("&New sorting"));
    QCOMPARE(W->ToolButton2->text(), QString("&Save sorting"));
    QCOMPARE(W->ToolButton3->text(), QString("&Delete sorting"));
    QCOMPARE(W->ToolButton5->text(), QString("&Close"));
    QCOMPARE(W->GroupBox2->width(), 440);
    QCOMPARE(GridRows(W->DBGrid1), QStringList({"1 - by title", "2 - newest first"}));
    // The first sorting is shown.
    QCOMPARE(W->DBEdit1->text(), QString("by title"));
    QCOMPARE(W->DBEdit2->text(), QString("1"));
    QVERIFY(W->CheckBox1->isChecked());
    QVERIFY(!W->CheckBox2->isChecked());
    // The two lists split the structure between them: a field used by the sorting stands in
    // ListBox3 and is left out of ListBox2.
    QCOMPARE(Texts(W->ListBox3), QStringList({"Title"}));
    QCOMPARE(Texts(W->ListBox2), QStringList({"Id", "Year", "Price"}));
    QVERIFY(Recorder->Errors.isEmpty());
    QVERIFY(Recorder->StandardErrors.isEmpty());
  }

  // The walk starts at the grid and follows the focus chain, so each control in the expected list
  // must be the next one that takes focus by Tab after the one before it.
  void tabOrderFollowsTheForm() {
    Folder->Write("sortings/films.xml", Sortings(TwoSortings));
    Open();
    const QList<QWidget*> expected = {W->DBGrid1, W->DBEdit1,   W->DBEdit2,
                                      W->CheckBox1, W->CheckBox2, W->ListBox2,
                                      W->ListBox3, W->ToolButton1};
    QWidget* w = expected.first();
    for (int i = 1; i < expected.size(); ++i) {
      // The chain also holds labels, group boxes and other widgets that Tab does not stop at. They
      // are skipped by their focus policy, otherwise the comparison would fail on the first of
      // them.
      w = w->nextInFocusChain();
      while (w && !(w->focusPolicy() & Qt::TabFocus)) w = w->nextInFocusChain();
      QCOMPARE(w, expected[i]);
    }
  }

  void missingSortingFileIsCreatedAndTheFirstMoveStartsSorting1() {
    Open();
    // Opening alone writes the file, with a valid packet and no rows. The row started below
    // reaches the disk only with the click on Save.
    QCOMPARE(Folder->Read("sortings/films.xml"), Sortings(""));
    QCOMPARE(Texts(W->ListBox2), QStringList({"Id", "Title", "Year", "Price"}));
    QVERIFY(Texts(W->ListBox3).isEmpty());

    ClickEntry(W->ListBox2, "Title");
    Click(W->SpeedButton1);
    QCOMPARE(Texts(W->ListBox3), QStringList({"Title"}));
    QCOMPARE(Texts(W->ListBox2), QStringList({"Id", "Year", "Price"}));
    // The selection stays at the same index. Title was at index 1 of Id, Title, Year, Price, and
    // after it has left, index 1 holds Year.
    QCOMPARE(SelectedText(W->ListBox2), QString("Year"));  // the entry now at its place
    QCOMPARE(W->DBEdit2->text(), QString("1"));
    QCOMPARE(W->DBEdit1->text(), QString("sorting1"));
    QVERIFY(W->ToolButton2->isEnabled());
    // Delete is off while the row is in editing, and the first button now cancels.
    QVERIFY(!W->ToolButton3->isEnabled());
    QCOMPARE(W->ToolButton1->text(), QString("C&ancel sorting"));

    Click(W->ToolButton2);
    QVERIFY(Recorder->Errors.isEmpty());
    QCOMPARE(Folder->Read("sortings/films.xml"),
             Sortings("<ROW Name=\"sorting1\" Type=\"0\" Fields=\";Title;\" Order=\"1\"/>"));
    QCOMPARE(GridRows(W->DBGrid1), QStringList({"1 - sorting1"}));
    QCOMPARE(W->ToolButton1->text(), QString("&New sorting"));
  }

  void movingTheLastAvailableEntryLeavesTheOneBeforeSelected() {
    Folder->Write("sortings/films.xml", Sortings(""));
    Open();
    ClickEntry(W->ListBox2, "Price");
    Click(W->SpeedButton1);
    // Price was at index 3, the last one. After the move no index 3 is left, so the selection
    // falls back to index 2, which is Year.
    QCOMPARE(SelectedText(W->ListBox2), QString("Year"));
    // Keyboard: Enter in a list moves its selected entry as the small buttons do.
    W->ListBox2->setFocus();
    QTest::keyClick(W->ListBox2, Qt::Key_Return);
    // The chosen list keeps the order in which entries were moved, not the structure order: Price
    // came first, then Year.
    QCOMPARE(Texts(W->ListBox3), QStringList({"Price", "Year"}));
    QCOMPARE(SelectedText(W->ListBox2), QString("Title"));
  }

  void newThenCancelRestoresThePreviousSorting() {
    Folder->Write("sortings/films.xml", Sortings(TwoSortings));
    // The text is read back before the window opens, so the comparison at the end proves that
    // neither the new row nor its cancelling touched the file.
    const std::string before = Folder->Read("sortings/films.xml");
    Open();
    Click(W->ToolButton1);
    QVERIFY(Recorder->Errors.isEmpty());
    // With sortings 1 and 2 in the file the new row is offered number 3, and the same number goes
    // into its default name.
    QCOMPARE(W->DBEdit1->text(), QString("sorting3"));
    QCOMPARE(W->DBEdit2->text(), QString("3"));
    QVERIFY(Texts(W->ListBox3).isEmpty());
    QVERIFY(!W->CheckBox1->isChecked());
    // The cursor goes to the name so that the user can type at once. After the cancel below it
    // returns to the grid.
    QCOMPARE(W->focusWidget(), W->DBEdit1);
    QCOMPARE(W->ToolButton1->text(), QString("C&ancel sorting"));

    Click(W->ToolButton1);
    QCOMPARE(W->Table().State(), TTableState::Browse);
    QCOMPARE(GridRows(W->DBGrid1), QStringList({"1 - by title", "2 - newest first"}));
    QCOMPARE(W->DBEdit1->text(), QString("by title"));
    QVERIFY(W->CheckBox1->isChecked());
    QCOMPARE(Texts(W->ListBox3), QStringList({"Title"}));
    QCOMPARE(W->focusWidget(), W->DBGrid1);
    QCOMPARE(Folder->Read("sortings/films.xml"), before);
  }

  // The new row is offered Order 3, and the test overwrites it with 2, which "newest first"
  // already has. The refused save must lose nothing: the row stays in editing with the typed name
  // and the file is unchanged, so a corrected number can be saved straight away.
  void saveWithADuplicateOrderIsRefusedThenSucceeds() {
    Folder->Write("sortings/films.xml", Sortings(TwoSortings));
    Open();
    Click(W->ToolButton1);
    W->DBEdit1->selectAll();
    QTest::keyClicks(W->DBEdit1, "by year");
    W->DBEdit2->setFocus();
    W->DBEdit2->selectAll();
    QTest::keyClicks(W->DBEdit2, "2");
    Click(W->ToolButton2);
    QCOMPARE(Recorder->Errors, QStringList({"Sorting cannot be saved."}));
    QVERIFY(IsEditing(W->Table().State()));
    QVERIFY(W->ToolButton2->isEnabled());
    QCOMPARE(W->DBEdit1->text(), QString("by year"));
    QCOMPARE(Folder->Read("sortings/films.xml"), Sortings(TwoSortings));

    // The recorder collects messages until it is cleared. Without this, the check for no errors
    // after the second save would still find the first refusal.
    Recorder->Clear();
    W->DBEdit2->setFocus();
    W->DBEdit2->selectAll();
    QTest::keyClicks(W->DBEdit2, "15");
    Click(W->ToolButton2);
    QVERIFY(Recorder->Errors.isEmpty());
    QCOMPARE(W->Table().State(), TTableState::Browse);
    // The new row is appended after the existing ones. A sorting without fields is stored as a
    // single semicolon, and 15 is accepted although 3 to 14 are unused: the number must be unique,
    // not the next in line.
    QCOMPARE(Folder->Read("sortings/films.xml"),
             Sortings(TwoSortings + "<ROW Name=\"by year\" Type=\"0\" Fields=\";\" Order=\"15\"/>"));
    QCOMPARE(GridRows(W->DBGrid1),
             QStringList({"1 - by title", "2 - newest first", "15 - by year"}));
    QCOMPARE(W->focusWidget(), W->DBGrid1);
  }

  void emptyOrderIsRefused() {
    Folder->Write("sortings/films.xml", Sortings(TwoSortings));
    Open();
    // Clearing the edit is a change like any other, so the row goes into editing with no Order,
    // and the save is refused with the same message as for a duplicate.
    W->DBEdit2->setFocus();
    W->DBEdit2->selectAll();
    QTest::keyClick(W->DBEdit2, Qt::Key_Delete);
    QVERIFY(IsEditing(W->Table().State()));  // typing put the row into editing
    Click(W->ToolButton2);
    QCOMPARE(Recorder->Errors, QStringList({"Sorting cannot be saved."}));
    QVERIFY(IsEditing(W->Table().State()));
  }

  void deleteOnAnEmptyTableShowsSCBD() {
    Folder->Write("sortings/films.xml", Sortings(""));
    Open();
    // The message shows that Delete takes clicks on an empty table too, since a disabled button
    // would swallow the click and nothing would be recorded.
    Click(W->ToolButton3);
    QCOMPARE(Recorder->Errors, QStringList({"Sorting cannot be deleted."}));
    QCOMPARE(W->focusWidget(), W->DBGrid1);
  }

  // Deleting writes the file at once, with no Save needed. The row after the deleted one becomes
  // the current one, and it keeps its Order 2: the remaining rows are not renumbered.
  void deleteRewritesTheFileAndShowsTheNextSorting() {
    Folder->Write("sortings/films.xml", Sortings(TwoSortings));
    Open();
    Click(W->ToolButton3);
    QVERIFY(Recorder->Errors.isEmpty());
    QCOMPARE(Folder->Read("sortings/films.xml"),
             Sortings("<ROW Name=\"newest first\" Type=\"2\" Fields=\";Year;Title;\" Order=\"2\"/>"));
    QCOMPARE(GridRows(W->DBGrid1), QStringList({"2 - newest first"}));
    QCOMPARE(W->DBEdit1->text(), QString("newest first"));
    QVERIFY(W->CheckBox2->isChecked());
    QCOMPARE(Texts(W->ListBox3), QStringList({"Year", "Title"}));
  }

  // The lists change before the row is stored. When storing fails, the error is reported once, the
  // lists keep the move, and the step that would select the next entry, here Year, is not reached.
  void aMoveWhoseStoreFailsKeepsTheMoveAndSelectsNothing() {
    Folder->Write("sortings/films.xml", Sortings(""));
    Open();
    // The new row needs the sorting number, and the file to read it from is gone.
    QFile::remove(QString::fromStdString(Folder->Path("sortings/films.xml")));
    ClickEntry(W->ListBox2, "Title");
    Click(W->SpeedButton1);
    QCOMPARE(Recorder->StandardErrors.size(), 1);
    QCOMPARE(Texts(W->ListBox3), QStringList({"Title"}));
    QCOMPARE(Texts(W->ListBox2), QStringList({"Id", "Year", "Price"}));
    QCOMPARE(SelectedText(W->ListBox2), QString());
  }

  void moveAllWithNothingAvailableChangesNothing() {
    Folder->Write("sortings/films.xml",
                  Sortings("<ROW Name=\"all\" Type=\"0\" Fields=\";Id;Title;Year;Price;\" "
                           "Order=\"1\"/>"));
    Open();
    QVERIFY(Texts(W->ListBox2).isEmpty());
    // A move without anything to move must not store the row. If it did, the row would go into
    // editing and the user would be asked to save or cancel a change that was never made.
    Click(W->SpeedButton3);
    QCOMPARE(W->Table().State(), TTableState::Browse);
    QCOMPARE(Texts(W->ListBox3), QStringList({"Id", "Title", "Year", "Price"}));
    // ">" without a selection does nothing either.
    Click(W->SpeedButton1);
    QCOMPARE(W->Table().State(), TTableState::Browse);

    Click(W->SpeedButton4);  // "<<" moves them all back and stores
    QCOMPARE(Texts(W->ListBox2), QStringList({"Id", "Title", "Year", "Price"}));
    QVERIFY(IsEditing(W->Table().State()));
  }

  // Moving Title back gives Id, Year, Price, Title, where structure order would give Id, Title,
  // Year, Price. The list is rebuilt from the structure only when a sorting is shown, which
  // happens on cancelling and on moving to another row.
  void movedBackEntriesGoToTheEndUntilTheSortingIsShownAgain() {
    Folder->Write("sortings/films.xml", Sortings(TwoSortings));
    Open();
    ClickEntry(W->ListBox3, "Title");
    Click(W->SpeedButton2);
    QCOMPARE(Texts(W->ListBox2), QStringList({"Id", "Year", "Price", "Title"}));
    QVERIFY(Texts(W->ListBox3).isEmpty());
    Click(W->ToolButton1);  // cancel
    QCOMPARE(Texts(W->ListBox2), QStringList({"Id", "Year", "Price"}));
    // Away and back by the keyboard in the grid: structure order again.
    W->DBGrid1->setFocus();
    QTest::keyClick(W->DBGrid1, Qt::Key_Down);
    QCOMPARE(W->DBEdit1->text(), QString("newest first"));
    QTest::keyClick(W->DBGrid1, Qt::Key_Up);
    QCOMPARE(W->DBEdit1->text(), QString("by title"));
    // The same move and cancel once more, this time followed by leaving the row and coming back,
    // to see that no second Title remains in the available list.
    ClickEntry(W->ListBox3, "Title");
    Click(W->SpeedButton2);
    Click(W->ToolButton1);
    QTest::keyClick(W->DBGrid1, Qt::Key_Down);
    QTest::keyClick(W->DBGrid1, Qt::Key_Up);
    QCOMPARE(Texts(W->ListBox2), QStringList({"Id", "Year", "Price"}));
  }

  void checkBoxesStoreTheTypeAndTheFileOnlyOnSave() {
    Folder->Write("sortings/films.xml", Sortings(TwoSortings));
    Open();
    // The row has Type 1, so CheckBox1 is already checked. Checking CheckBox2 adds 2, and the
    // saved Type is 1 + 2 = 3.
    Click(W->CheckBox2);
    QVERIFY(IsEditing(W->Table().State()));
    QCOMPARE(Folder->Read("sortings/films.xml"), Sortings(TwoSortings));
    Click(W->ToolButton2);
    QCOMPARE(Folder->Read("sortings/films.xml"),
             Sortings("<ROW Name=\"by title\" Type=\"3\" Fields=\";Title;\" Order=\"1\"/>"
                      "<ROW Name=\"newest first\" Type=\"2\" Fields=\";Year;Title;\" "
                      "Order=\"2\"/>"));
    // Showing a sorting sets the boxes without putting the row into editing.
    QTest::keyClick(W->DBGrid1, Qt::Key_Down);
    QCOMPARE(W->Table().State(), TTableState::Browse);
    QVERIFY(!W->CheckBox1->isChecked());
    QVERIFY(W->CheckBox2->isChecked());
  }

  // Type 6 is 4 + 2: the part for CheckBox1 is not set and the part for CheckBox2 is. The stored
  // value is built from the two boxes alone, so any store of the row, here caused by moving a
  // field, turns 6 into 2.
  void typeSixShowsDescendingOnlyAndIsStoredAsTwo() {
    Folder->Write("sortings/films.xml",
                  Sortings("<ROW Name=\"odd\" Type=\"6\" Fields=\";Year;\" Order=\"1\"/>"));
    Open();
    QVERIFY(!W->CheckBox1->isChecked());
    QVERIFY(W->CheckBox2->isChecked());
    ClickEntry(W->ListBox2, "Title");
    Click(W->SpeedButton1);
    Click(W->ToolButton2);
    QCOMPARE(Folder->Read("sortings/films.xml"),
             Sortings("<ROW Name=\"odd\" Type=\"2\" Fields=\";Year;Title;\" Order=\"1\"/>"));
  }

  // Each vanished name gives a message of its own: of Gone, title and Lost, two are not in the
  // structure, hence two equal messages. Showing the row only reports them. The stored names
  // remain until the row is stored again, so coming back to the row repeats the messages.
  void vanishedFieldsShowSCNFEachTimeTheSortingIsShown() {
    Folder->Write("sortings/films.xml",
                  Sortings("<ROW Name=\"old\" Type=\"0\" Fields=\";Gone;title;Lost;\" Order=\"1\"/>"
                           "<ROW Name=\"other\" Type=\"0\" Fields=\";Year;\" Order=\"2\"/>"));
    Open();
    const QStringList twice = {"Sorting contains nonexisting fields.",
                               "Sorting contains nonexisting fields."};
    QCOMPARE(Recorder->Errors, twice);
    // The name that exists is matched in any case and listed as stored.
    QCOMPARE(Texts(W->ListBox3), QStringList({"title"}));
    // Title is missing here because the stored "title" counts as the same field. A comparison by
    // case would offer it a second time.
    QCOMPARE(Texts(W->ListBox2), QStringList({"Id", "Year", "Price"}));

    Recorder->Clear();
    W->DBGrid1->setFocus();
    QTest::keyClick(W->DBGrid1, Qt::Key_Down);
    QVERIFY(Recorder->Errors.isEmpty());
    QTest::keyClick(W->DBGrid1, Qt::Key_Up);
    QCOMPARE(Recorder->Errors, twice);

    // Storing the row again drops the vanished names.
    Recorder->Clear();
    // A change of the box is enough to have the whole panel stored. Fields is then built from
    // ListBox3, which holds only "title", and Type becomes 1.
    Click(W->CheckBox1);
    Click(W->ToolButton2);
    QVERIFY(Recorder->Errors.isEmpty());
    QVERIFY(Folder->Read("sortings/films.xml")
                .find("<ROW Name=\"old\" Type=\"1\" Fields=\";title;\" Order=\"1\"/>") !=
            std::string::npos);
  }

  // Leaving a changed row saves it without a click on Save, to the table and to the file alike,
  // before the next row is shown.
  void movingToAnotherRowSavesAChangedRowFirst() {
    Folder->Write("sortings/films.xml", Sortings(TwoSortings));
    Open();
    W->DBEdit1->setFocus();
    W->DBEdit1->selectAll();
    QTest::keyClicks(W->DBEdit1, "titles");
    QCOMPARE(GridRows(W->DBGrid1).first(), QString("1 - titles"));  // the grid follows typing
    W->DBGrid1->setFocus();
    QTest::keyClick(W->DBGrid1, Qt::Key_Down);
    QCOMPARE(W->Table().State(), TTableState::Browse);
    QCOMPARE(W->DBEdit1->text(), QString("newest first"));
    QCOMPARE(Folder->Read("sortings/films.xml"),
             Sortings("<ROW Name=\"titles\" Type=\"1\" Fields=\";Title;\" Order=\"1\"/>"
                      "<ROW Name=\"newest first\" Type=\"2\" Fields=\";Year;Title;\" "
                      "Order=\"2\"/>"));
  }

  // Order 2 is taken by "newest first", so the save that comes with leaving the row fails and the
  // move does not take place. The message arrives in the standard error box, unlike the one from
  // the Save button, which has the editor's own text.
  void aRefusedSaveOnMovingKeepsTheRowInEditing() {
    Folder->Write("sortings/films.xml", Sortings(TwoSortings));
    Open();
    W->DBEdit2->setFocus();
    W->DBEdit2->selectAll();
    QTest::keyClicks(W->DBEdit2, "2");
    W->DBGrid1->setFocus();
    QTest::keyClick(W->DBGrid1, Qt::Key_Down);
    QCOMPARE(Recorder->StandardErrors.size(), 1);  // the table's own text
    QVERIFY(Recorder->Errors.isEmpty());
    QVERIFY(IsEditing(W->Table().State()));
    // Record numbers count from 0, so this is still the first row.
    QCOMPARE(W->Table().RecNo(), 0);
    QCOMPARE(W->DBEdit1->text(), QString("by title"));
    QCOMPARE(Folder->Read("sortings/films.xml"), Sortings(TwoSortings));
  }

  void closingWhileEditingIsRefused() {
    Folder->Write("sortings/films.xml", Sortings(TwoSortings));
    Open();
    Click(W->CheckBox1);
    Click(W->ToolButton5);
    QCOMPARE(Recorder->Errors, QStringList({"Sorting is being edited, save or cancel changes."}));
    QVERIFY(W);
    QVERIFY(W->isVisible());
    QVERIFY(IsEditing(W->Table().State()));

    Click(W->ToolButton1);  // cancel, then close
    Click(W->ToolButton5);
    // The window may go only when the event loop runs, so the check is repeated while events are
    // processed. W becomes empty by itself once the window is destroyed.
    QTRY_VERIFY(!W);
    QCOMPARE(Folder->Read("sortings/films.xml"), Sortings(TwoSortings));
  }

  // A Unicode data file: its sorting file is made Unicode, its field names are shown with
  // their letters, and a stored sorting names them and is named in the language's words
  // (Czech "řazení", letters the code page 1252 lacks). With LUMENO_SCREENSHOTS set, the window
  // in en, cs and de.
  void aUnicodeDataFileHasAUnicodeSortingFile() {
    // The letters are given as UTF-8 bytes, so the test does not depend on the encoding the
    // compiler assumes for the source. The first name has one letter beyond ASCII, the second
    // consists of two such characters.
    const std::string nazev = "N\xC3\xA1zev", tokyo = "\xE6\x9D\xB1\xE4\xBA\xAC";
    const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>  ";
    const std::string fields = "<FIELD attrname=\"Id\" fieldtype=\"i4\"/><FIELD attrname=\"" + nazev +
                               "\" fieldtype=\"string\" WIDTH=\"40\"/><FIELD attrname=\"" + tokyo +
                               "\" fieldtype=\"string\" WIDTH=\"5\"/>";
    const std::string ascii = Packet(fields, "");
    // Packet puts its own declaration in front. Everything before the DATAPACKET element is cut
    // off and replaced by the one that names UTF-8.
    Folder->Write("data/kniha.xml", decl + ascii.substr(ascii.find("<DATAPACKET")));
    const QByteArray shots = qgetenv("LUMENO_SCREENSHOTS");
    for (const char* code : {"cs", "en", "de"}) {
      const std::string lng = std::string(LUMENO_TEST_DATA "/../../dist/languages/") + code + ".lng";
      Folder->Write(std::string("languages/") + code + ".lng", ReadWholeFile(lng));
      Localization->SetLanguage(code);
      // The file of the previous language is removed, so each turn starts with an empty table and
      // the default name ends in 1 again.
      QFile::remove(QString::fromStdString(Folder->Path("sortings/kniha.xml")));
      Open("kniha.xml");
      QCOMPARE(Texts(W->ListBox2), QStringList({"Id", QString::fromUtf8(nazev), QString::fromUtf8(tokyo)}));
      // The fields are picked in the reverse of their structure order, so the stored Fields value
      // shows that the user's order is kept.
      ClickEntry(W->ListBox2, QString::fromUtf8(tokyo));
      Click(W->SpeedButton1);
      ClickEntry(W->ListBox2, QString::fromUtf8(nazev));
      Click(W->SpeedButton1);
      Click(W->ToolButton2);
      QVERIFY(Recorder->Errors.isEmpty());
      QVERIFY(Recorder->StandardErrors.isEmpty());
      QCOMPARE(Texts(W->ListBox3), QStringList({QString::fromUtf8(tokyo), QString::fromUtf8(nazev)}));
      const std::string file = Folder->Read("sortings/kniha.xml");
      QCOMPARE(file.substr(0, decl.size()), decl);
      // The literals are split because a hex escape takes in as many hex digits as follow it:
      // without the split, the "a" after the second byte and the "1" after the last one would be
      // read as part of the escape.
      const std::string name = std::string(code) == "cs" ? "\xC5\x99" "azen\xC3\xAD" "1"
                               : std::string(code) == "de" ? "Sortierung1" : "sorting1";
      QVERIFY2(file.find("<ROW Name=\"" + name + "\" Type=\"0\" Fields=\";" + tokyo + ";" + nazev + ";\" Order=\"1\"/>") !=
                   std::string::npos,
               file.c_str());
      if (!shots.isEmpty())
        QVERIFY(W->grab().save(QString::fromUtf8(shots) + "/sortingsEdUnicode" +
                               (std::string(code) == "en" ? QString() : QStringLiteral("-") + code) + ".png"));
      // Open sets W to a new window, so the old one has to be destroyed first. Otherwise cleanup
      // would know only the last one.
      delete W.data();
    }
    Localization->SetLanguage("en");
  }

  void noSortingsFolderShowsSFCBCOnceAndCloses() {
    // The folder is removed after init has made it. The editor does not create it again: it
    // reports one error and closes.
    QDir(QString::fromStdString(Folder->Path("sortings"))).removeRecursively();
    Open();
    QCOMPARE(Recorder->Errors, QStringList({"Sorting file cannot be created."}));
    QVERIFY(Recorder->StandardErrors.isEmpty());
    QTRY_VERIFY(!W);
    QVERIFY(!Folder->Exists("sortings"));
  }

  // An existing file that cannot be read is not treated like an absent one. It is left as it is
  // and not replaced by an empty packet, so its content is not lost.
  void anUnreadableSortingFileShowsSFCBOAndCloses() {
    Folder->Write("sortings/films.xml", "not a packet");
    Open();
    QCOMPARE(Recorder->Errors, QStringList({"Sorting file cannot be opened."}));
    QTRY_VERIFY(!W);
    QCOMPARE(Folder->Read("sortings/films.xml"), std::string("not a packet"));
  }

  // QtTest finds this function by its name and runs the test below once for each row, with its own
  // init and cleanup.
  void anUnreadableDataFileLeavesTheWindowOpenWithEmptyLists_data() {
    QTest::addColumn<QString>("dataFile");     // "" when missing
    QTest::addColumn<bool>("sortingFile");      // present before the window opens
    QTest::newRow("missing data file") << QString() << true;
    QTest::newRow("garbage data file, new sorting file") << QString("garbage") << false;
  }
  void anUnreadableDataFileLeavesTheWindowOpenWithEmptyLists() {
    QFETCH(QString, dataFile);
    QFETCH(bool, sortingFile);
    // An empty QString in the row means that no data file is written at all, so the two rows cover
    // a file that is absent and one that cannot be read.
    if (!dataFile.isEmpty()) Folder->Write("data/other.xml", dataFile.toStdString());
    if (sortingFile) Folder->Write("sortings/other.xml", Sortings(TwoSortings));
    Open("other.xml");
    QCOMPARE(Recorder->StandardErrors.size(), 1);
    QVERIFY(Recorder->Errors.isEmpty());
    // Unlike a failure with the sorting file, this one does not close the window.
    QVERIFY(W && W->isVisible());
    QVERIFY(Texts(W->ListBox2).isEmpty());
    QVERIFY(!W->Table().Active());
    // The table was never opened: both buttons stay as designed.
    QVERIFY(W->ToolButton2->isEnabled());
    QVERIFY(W->ToolButton3->isEnabled());
    // Every later table operation fails with its own message; what the panel stores fails in
    // the standard error box.
    Click(W->ToolButton2);
    QCOMPARE(Recorder->Errors, QStringList({"Sorting cannot be saved."}));
    Recorder->Clear();
    Click(W->CheckBox1);
    QCOMPARE(Recorder->StandardErrors.size(), 1);
    QVERIFY(Recorder->Errors.isEmpty());
  }

  void aFailedRewriteIsReportedAndTheTableKeepsTheChange() {
    Folder->Write("sortings/films.xml", Sortings(TwoSortings));
    Open();
    // The file cannot be replaced: a folder now stands at its path.
    QFile::remove(QString::fromStdString(Folder->Path("sortings/films.xml")));
    QDir().mkpath(QString::fromStdString(Folder->Path("sortings/films.xml")));
    Click(W->CheckBox2);
    Click(W->ToolButton2);
    // Save works in two steps: the row is first posted to the table, then the file is rewritten.
    // Only the second step fails here, which is why the message appears although the table is back
    // to browsing. Deleting behaves the same way.
    QCOMPARE(Recorder->Errors, QStringList({"Sorting cannot be saved."}));
    QCOMPARE(W->Table().State(), TTableState::Browse);  // saved in the table all the same
    QCOMPARE(W->ToolButton1->text(), QString("&New sorting"));

    Recorder->Clear();
    Click(W->ToolButton3);
    QCOMPARE(Recorder->Errors, QStringList({"Sorting cannot be deleted."}));
    QCOMPARE(GridRows(W->DBGrid1), QStringList({"2 - newest first"}));
    QCOMPARE(W->DBEdit1->text(), QString("newest first"));

    // Once the file can be written again, the next save writes everything the table holds.
    QDir(QString::fromStdString(Folder->Path("sortings/films.xml"))).removeRecursively();
    Click(W->CheckBox1);
    Click(W->ToolButton2);
    // The delete that failed on disk is made good here as well: "by title" is gone from the file,
    // and "newest first" has Type 2 + 1 = 3 from the box checked just now.
    QCOMPARE(Folder->Read("sortings/films.xml"),
             Sortings("<ROW Name=\"newest first\" Type=\"3\" Fields=\";Year;Title;\" "
                      "Order=\"2\"/>"));
  }

  void selectedFieldsPast300CharactersAreRefused() {
    // 12 fields of 24 characters make 1 + 12 * 25 = 301 characters.
    std::string fields, names;
    for (int i = 0; i < 12; ++i) {
      const std::string name = std::string(23, 'f') + char('a' + i);
      fields += "<FIELD attrname=\"" + name + "\" fieldtype=\"i4\"/>";
    }
    Folder->Write("data/films.xml", Packet(fields, ""));
    Folder->Write("sortings/films.xml", Sortings(""));
    Open();
    // The move is refused as a whole. It does not take over the eleven fields that would fit, and
    // the row is not put into editing.
    Click(W->SpeedButton3);  // ">>" would make 301
    QCOMPARE(Recorder->StandardErrors.size(), 1);
    QVERIFY(Recorder->StandardErrors.first().contains("300"));
    QCOMPARE(W->ListBox2->count(), 12);
    QCOMPARE(W->Table().State(), TTableState::Browse);

    Recorder->Clear();
    ClickEntry(W->ListBox2, W->ListBox2->item(0)->text());
    // Eleven fields make 1 + 11 * 25 = 276 characters, which fits under the limit of 300. Index 0
    // stays selected after each move, so one click on the entry is enough for all of them.
    for (int i = 0; i < 11; ++i) Click(W->SpeedButton1);  // the next entry stays selected
    QVERIFY(Recorder->StandardErrors.isEmpty());
    Click(W->SpeedButton1);  // the twelfth is refused, nothing is cut
    QCOMPARE(Recorder->StandardErrors.size(), 1);
    QCOMPARE(W->ListBox3->count(), 11);
    QCOMPARE(W->ListBox2->count(), 1);
    Click(W->ToolButton2);
    const std::string file = Folder->Read("sortings/films.xml");
    QVERIFY(file.find("Fields=\";" + std::string(23, 'f') + "a;") != std::string::npos);
    // The names end in a to l, so the eleventh ends in k. The quote after its semicolon shows that
    // the value stops there and holds no part of the twelfth.
    QVERIFY(file.find(std::string(23, 'f') + "k;\"") != std::string::npos);
  }

  // The semicolon separates the names in Fields, so a field called "a;b" would be read back as two
  // fields, a and b. Such a field is left out of the list.
  void aFieldWithASemicolonIsNotOffered() {
    Folder->Write("data/films.xml", Packet("<FIELD attrname=\"Title\" fieldtype=\"string\" "
                                           "WIDTH=\"40\"/><FIELD attrname=\"a;b\" fieldtype=\"i4\"/>",
                                           ""));
    Open();
    QCOMPARE(Texts(W->ListBox2), QStringList({"Title"}));
  }

  void nameEditTakesAtMost30CharactersAndOrderOnlyDigits() {
    Folder->Write("sortings/films.xml", Sortings(TwoSortings));
    Open();
    W->DBEdit1->setFocus();
    W->DBEdit1->selectAll();
    // Of 35 typed characters the last five are not accepted. In the order edit below, the "x" is
    // dropped and the digits around it join to 42.
    QTest::keyClicks(W->DBEdit1, QString(35, 'n'));
    QCOMPARE(W->DBEdit1->text(), QString(30, 'n'));
    W->DBEdit2->setFocus();
    W->DBEdit2->selectAll();
    QTest::keyClicks(W->DBEdit2, "4x2");
    QCOMPARE(W->DBEdit2->text(), QString("42"));
    Click(W->ToolButton2);
    QVERIFY(Recorder->Errors.isEmpty());
    QVERIFY(Folder->Read("sortings/films.xml")
                .find("<ROW Name=\"" + std::string(30, 'n') +
                      "\" Type=\"1\" Fields=\";Title;\" Order=\"42\"/>") != std::string::npos);
  }

  // Typing begins an insert by itself, without the click on New. The default number and name come
  // with New or with the first storing of the panel, so Order is still empty here, while a field
  // move into an empty table gives 1 and "sorting1".
  void typingIntoAnEmptyTableStartsANewRowWithoutDefaults() {
    Folder->Write("sortings/films.xml", Sortings(""));
    Open();
    W->DBEdit1->setFocus();
    QTest::keyClicks(W->DBEdit1, "mine");
    QCOMPARE(W->Table().State(), TTableState::Insert);
    QCOMPARE(W->DBEdit1->text(), QString("mine"));
    QCOMPARE(W->DBEdit2->text(), QString());  // no Order until the panel is stored
  }

  void languageSwitchChangesEveryTextAndKeepsTheState() {
    Folder->Write("sortings/films.xml", Sortings(TwoSortings));
    // The file has only some of the texts. Save has none in it, so that button is expected to keep
    // its English text.
    Folder->Write("languages/xx.lng",
                  "[SortingsEditor]\nWindowCaption=Razeni\nNewSorting=&Nove\n"
                  "CancelSorting=&Zrusit\nUnique=jedinecne\nOrder=Poradi\n");
    Open();
    Click(W->CheckBox1);  // editing
    Localization->SetLanguage("xx");
    W->Localize();
    QCOMPARE(W->windowTitle(), QString("Razeni (films.xml)"));
    // The row is in editing, so the button must take the new word for cancel, not the one for a
    // new sorting. That one is seen after the cancel at the end.
    QCOMPARE(W->ToolButton1->text(), QString("&Zrusit"));
    QCOMPARE(W->CheckBox1->text(), QString("jedinecne"));
    QCOMPARE(W->DBGrid1->ColumnTitle(0), QString("Poradi"));
    QCOMPARE(W->ToolButton2->text(), QString("&Save sorting"));
    Click(W->ToolButton1);
    QCOMPARE(W->ToolButton1->text(), QString("&Nove"));
  }

  void theMenuOpensItAtItsDesignSizeAndMinimum() {
    // The sizes are those of the whole child window, frame and caption included.
    Folder->Write("data/ean.xml", Packet(FilmFields, ""));
    Folder->Write("sortings/films.xml", Sortings(TwoSortings));
    // This frame is local to the test and W stays empty, so cleanup has nothing to do with either
    // window: the editor goes with the frame or with its own close.
    TMainF main;
    main.show();
    QVERIFY(QTest::qWaitForWindowActive(&main));
    QAction* item = nullptr;
    // Menu texts can carry an ampersand for a shortcut key, so it is removed before the comparison
    // with the file name.
    for (QAction* a : main.SortingsEditor1()->actions())
      if (a->text().remove('&') == "films.xml") item = a;
    QVERIFY(item);
    item->trigger();
    TsortingsEdF* editor = nullptr;
    for (QMdiSubWindow* sub : main.MdiArea()->subWindowList())
      if (auto* e = qobject_cast<TsortingsEdF*>(sub->widget())) editor = e;
    QVERIFY(editor);
    QMdiSubWindow* sub = editor->SubWindow();
    QCOMPARE(sub->minimumSize(), QSize(640, 250));
    sub->showNormal();  // the data editor opened at start may have made the children maximized
    QCOMPARE(sub->size(), QSize(640, 442));
    sub->resize(640, 250);
    QCOMPARE(sub->size(), QSize(640, 250));
    sub->close();
  }

  void anOrderPast32BitsGivesOnlySCBS_data() {
    QTest::addColumn<bool>("byKey");
    QTest::newRow("mouse") << false;
    QTest::newRow("Alt+S") << true;
  }
  void anOrderPast32BitsGivesOnlySCBS() {
    QFETCH(bool, byKey);
    Folder->Write("sortings/films.xml", Sortings(TwoSortings));
    OpenInFrame();
    W->DBEdit2->setFocus();
    W->DBEdit2->selectAll();
    QTest::keyClicks(W->DBEdit2, "99999999999");
    // Eleven digits are typed and the edit takes ten. 9999999999 is still above 2147483647, the
    // largest signed 32-bit value, so the text is accepted by the edit but cannot be stored as the
    // row's Order.
    QCOMPARE(W->DBEdit2->text(), QString("9999999999"));
    if (byKey) {
      // Alt+S is the shortcut from the text "&Save sorting" and works without moving the focus by
      // mouse, so both ways to the button are covered.
      QTest::keyClick(W->DBEdit2, Qt::Key_S, Qt::AltModifier);
    } else {
      // Press and release are sent apart so that a message raised by the press alone, before the
      // button counts as clicked, would be noticed.
      QTest::mousePress(W->ToolButton2, Qt::LeftButton);
      QVERIFY(Recorder->StandardErrors.isEmpty());  // nothing is said before the click
      QTest::mouseRelease(W->ToolButton2, Qt::LeftButton);
    }
    QCOMPARE(Recorder->Errors, QStringList({"Sorting cannot be saved."}));
    QVERIFY(Recorder->StandardErrors.isEmpty());
    QVERIFY(IsEditing(W->Table().State()));
    QCOMPARE(W->DBEdit2->text(), QString("9999999999"));
    QCOMPARE(Folder->Read("sortings/films.xml"), Sortings(TwoSortings));
    // The box is not raised again: the cursor stays where the value can be corrected.
    QCOMPARE(W->focusWidget(), W->DBEdit2);
    QVERIFY(Recorder->StandardErrors.isEmpty());
  }

  // Three languages at two heights make six rows, named like "cs 250". The length of the texts and
  // the room for the controls both vary.
  void everyControlIsWholeDownToTheMinimumSize_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("height");
    // 287: two editors tiled in the frame at its design size.
    for (const char* language : {"en", "cs", "de"})
      for (int height : {250, 287})
        QTest::addRow("%s %d", language, height) << QString(language) << height;
  }
  void everyControlIsWholeDownToTheMinimumSize() {
    QFETCH(QString, language);
    QFETCH(int, height);
    const std::string code = language.toStdString();
    // The language file has to be in the program folder before SetLanguage asks for it.
    QFile::copy(QString(LUMENO_TEST_DATA "/../../dist/languages/%1.lng").arg(language),
                QString::fromStdString(Folder->Path("languages/" + code + ".lng")));
    Folder->Write("sortings/films.xml", Sortings(TwoSortings));
    OpenInFrame();
    Localization->SetLanguage(code);
    Main->Localize();
    // If the file were not found, the English texts would stay and the row would measure the wrong
    // language without notice. The text of the first button tells whether the new language has
    // arrived.
    QVERIFY(W->ToolButton1->text() != "&New sorting" || language == "en");  // the file is read
    QMdiSubWindow* sub = W->SubWindow();
    // A maximized child has the size of the area, so it is set back to normal before the resize.
    // Processing the events then lets the layout settle before anything is measured.
    sub->showNormal();
    sub->resize(640, height);
    QApplication::processEvents();
    if (const QByteArray dir = qgetenv("LUMENO_SCREENSHOT_DIR"); !dir.isEmpty())
      QVERIFY(sub->grab().save(QString::fromLocal8Bit(dir) +
                               QString("/sortingsEd-%1-%2.png").arg(language).arg(height)));
    // The two halves hold their titles whole and stay inside the window.
    for (QWidget* half : QList<QWidget*>{W->GroupBox3, W->GroupBox2}) {
      QVERIFY(half->width() >= half->minimumSizeHint().width());
      QVERIFY(W->rect().contains(half->geometry()));
    }
    const QList<QWidget*> whole = {W->ToolButton1, W->ToolButton2, W->ToolButton3, W->ToolButton5,
                                   W->Label1,      W->DBEdit1,     W->Label4,      W->DBEdit2,
                                   W->GroupBox1,   W->CheckBox1,   W->CheckBox2,   W->Label2,
                                   W->Label3,      W->SpeedButton1, W->SpeedButton2,
                                   W->SpeedButton3, W->SpeedButton4};
    for (QWidget* w : whole) {
      // The name is only for the failure message. A widget without an object name is reported by
      // its class.
      const QString name = w->objectName().isEmpty() ? w->metaObject()->className() : w->objectName();
      QVERIFY2(w->isVisible(), qPrintable(name));
      // Whole: as large as it asks to be (an edit's width is its own), and inside the window.
      const bool edit = qobject_cast<QLineEdit*>(w);
      QVERIFY2((edit || w->width() >= w->sizeHint().width()) && w->height() >= w->sizeHint().height(),
               qPrintable(name + QString(" %1x%2 < %3x%4").arg(w->width()).arg(w->height())
                                    .arg(w->sizeHint().width()).arg(w->sizeHint().height())));
      // Many of these controls sit inside group boxes, and their geometry is relative to their
      // parent. Mapping the corner to the window makes the comparison with the window's own
      // rectangle valid.
      const QRect r(w->mapTo(W, QPoint(0, 0)), w->size());
      QVERIFY2(W->rect().contains(r), qPrintable(name));
    }
    // The move buttons stand one under the other without overlapping.
    const QList<QWidget*> moves = {W->SpeedButton1, W->SpeedButton2, W->SpeedButton3, W->SpeedButton4};
    for (int i = 1; i < moves.size(); ++i)
      QVERIFY(moves[i]->geometry().top() > moves[i - 1]->geometry().bottom());
    // The lists shrink, but still show a line.
    for (QWidget* list : QList<QWidget*>{W->ListBox2, W->ListBox3, W->DBGrid1})
      QVERIFY(list->height() >= list->fontMetrics().height() * 2);
  }

  void screenshot() {
    Folder->Write("sortings/films.xml", Sortings(TwoSortings));
    Open();
    QTest::keyClick(W->DBGrid1, Qt::Key_Down);
    const QString out = qEnvironmentVariable("LUMENO_SCREENSHOT");
    // The offscreen cursor rests on the first tool button; a picture shows none hovered.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(W->ToolButton1, &leave);
    // Without the variable the test still opens the window and moves to the second row, but no
    // picture is written.
    if (!out.isEmpty()) QVERIFY(W->grab().save(out));
  }

 private:
  // The window is shown and active before FormCreate runs, since the tests rely on focus and key
  // presses, and a file error has to appear on a window that is already visible. FormCreate may
  // end with the window closing itself, so after Open a test has to allow for W becoming empty.
  void Open(const std::string& file = "films.xml") {
    W = new TsortingsEdF(Folder->Path("sortings/" + file));
    W->show();
    W->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(W));
    W->FormCreate();
  }

  // Opens the editor from the frame's menu, as the user does.
  void OpenInFrame(const std::string& file = "films.xml") {
    Folder->Write("data/ean.xml", Packet(FilmFields, ""));
    Main = std::make_unique<TMainF>();
    Main->show();
    QVERIFY(QTest::qWaitForWindowActive(Main.get()));
    for (QAction* a : Main->SortingsEditor1()->actions())
      if (a->text().remove('&') == QString::fromStdString(file)) a->trigger();
    for (QMdiSubWindow* sub : Main->MdiArea()->subWindowList())
      if (auto* e = qobject_cast<TsortingsEdF*>(sub->widget())) W = e;
    QVERIFY(W);
    Main->MdiArea()->setActiveSubWindow(W->SubWindow());
  }

  std::unique_ptr<TProgramFolder> Folder;
  std::unique_ptr<TRecorder> Recorder;
  // A guarded pointer, because the editor can destroy itself on closing: it then turns empty,
  // which the closing tests wait for and cleanup checks before deleting.
  QPointer<TsortingsEdF> W;
  std::unique_ptr<TMainF> Main;  // when opened from the frame
};

// The test class is declared in a source file and not in a header, so the code moc generates for
// it has to be included at the end, after the class.
QTEST_MAIN(TSortingsEdTest)
#include "sortingsEd_test.moc"
