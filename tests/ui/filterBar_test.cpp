// The filter bar driven as a user drives it: its button and key, typing into its boxes, and
// editing, deleting, undoing, refreshing and exporting under a filter, against the grid and
// the data file.
#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QtTest>
#include <memory>

#include "dataEdDriver.h"
#include "dataeditor/dataEdFilter.h"
#include "dataeditor/search.h"
#include "localization/uLocalization.h"
#include "platform/safeFile.h"

namespace {

// Each test opens a data editor on a fresh folder holding six records, types into the filter bar's
// boxes and compares two lists written the same way, "Name/Qty": the rows the grid shows and the
// rows stored in the data file. A filter narrows the first list and must leave the second alone,
// so edits are checked against both. The records are stored unsorted by either field and the last
// one has no name, which makes wrong order, wrong position and empty values visible in the
// compared text.
const std::string Data = Packet(
    "<FIELD attrname=\"Name\" fieldtype=\"string\" WIDTH=\"20\"/>"
    "<FIELD attrname=\"Qty\" fieldtype=\"i4\"/>",
    "<ROW Name=\"Snow\" Qty=\"5\"/><ROW Name=\"Apple\" Qty=\"1\"/><ROW Name=\"Smith\" Qty=\"4\"/>"
    "<ROW Name=\"Zoo\" Qty=\"6\"/><ROW Name=\"Sauce\" Qty=\"3\"/><ROW Qty=\"2\"/>");

// Keys go in at the cursor and the old text stays, so a second call extends the first: "s" and
// then "m" filters by "sm". Clear the box first to start a new text.
void TypeInto(QLineEdit* box, const QString& text) {
  box->setFocus();
  QTest::keyClicks(box, text);
  TDataEdDriver::Settle();
}

}  // namespace

// The editor is a local of each test, so it is gone before cleanup() takes away the recorder and
// the folder it worked with, also when a failed check returns early.
class FilterBarTest : public QObject {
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

  void ButtonAndKeyShowAndHideTheBar();
  void TypingFiltersTheGridAsTheUserTypes();
  void BoxesFollowTheColumns();
  void EditsDeleteUndoUnderAFilterReachTheFile();
  void RefreshKeepsTheFilterAndExportWritesTheShown();
  void SelectAllCopyAndDeleteTakeTheShownRecords();
  void Screenshots();

private:
  // Reads the file from disk, so it shows what was written and not what the editor holds in
  // memory.
  QString File() const { return StoredRows(Folder->Path("data/t.xml")); }
  std::unique_ptr<TProgramFolder> Folder;
  std::unique_ptr<TRecorder> Recorder;
};

void FilterBarTest::ButtonAndKeyShowAndHideTheBar() {
  TDataEdDriver ed(*Folder);
  TFilterBar* bar = ed->Filter();
  QCOMPARE(bar->Button()->text(), QString("&Filter"));
  QVERIFY(!bar->isVisible());
  QTest::mouseClick(bar->Button(), Qt::LeftButton);
  QVERIFY(bar->isVisible() && bar->Button()->isChecked());
  QCOMPARE(ed.Focus(), bar->AnyFieldBox());
  // Escape gives the focus back to the grid but leaves the bar open; the next Ctrl+Shift+F
  // therefore hides it.
  ed.Key(Qt::Key_Escape);
  QCOMPARE(ed.Focus(), ed.Grid());
  ed.Key(Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
  QVERIFY(!bar->isVisible() && !bar->Button()->isChecked());
  QCOMPARE(ed.Focus(), ed.Grid());
  // Alt+F comes from the "&" in the caption checked above, so it holds for the English text;
  // another caption may carry another letter.
  ed.Key(Qt::Key_F, Qt::AltModifier);  // the button's letter
  QVERIFY(bar->isVisible());
  QCOMPARE(ed.Focus(), bar->AnyFieldBox());
  ed.Key(Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);  // from inside a box too
  QVERIFY(!bar->isVisible());
  // Ctrl+F is still Search.
  ed.Key(Qt::Key_F, Qt::ControlModifier);
  QCOMPARE(Recorder->ModalCount, 1);  // the search window, answered by the recorder
  QVERIFY(!bar->isVisible());
  QVERIFY(Recorder->Errors.isEmpty());
}

void FilterBarTest::TypingFiltersTheGridAsTheUserTypes() {
  TDataEdDriver ed(*Folder);
  ed.ClickTitle(0);  // sorted by Name
  TFilterBar* bar = ed->Filter();
  ed.Key(Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
  // Case does not count: "s" finds the three names with a capital S.
  TypeInto(bar->AnyFieldBox(), "s");
  QCOMPARE(ShownRows(ed), QString("Sauce/3 Smith/4 Snow/5"));
  TypeInto(bar->AnyFieldBox(), "m");
  QCOMPARE(ShownRows(ed), QString("Smith/4"));
  bar->AnyFieldBox()->clear();
  ed.Settle();
  QCOMPARE(ed.Rows(), 6);
  // The comparison is strict: Sauce with 3 is left out, Smith with 4 stays.
  TypeInto(bar->ColumnBox(1), ">3");
  QCOMPARE(ShownRows(ed), QString("Smith/4 Snow/5 Zoo/6"));
  // A plain text matches anywhere in the field, not just at its start: "o" keeps Snow and Zoo and
  // drops Smith.
  TypeInto(bar->ColumnBox(0), "o");  // AND
  QCOMPARE(ShownRows(ed), QString("Snow/5 Zoo/6"));
  QVERIFY(!bar->BoxMarked(bar->ColumnBox(1)));
  // A condition that cannot be read marks its box and shows no records, but raises no error
  // message, since the user may still be typing.
  TypeInto(bar->ColumnBox(1), "x");  // ">3x": no number
  QVERIFY(bar->BoxMarked(bar->ColumnBox(1)));
  QCOMPARE(ed.Rows(), 0);
  QVERIFY(Recorder->Errors.isEmpty());
  // "=" alone asks for an empty field. No record lacks both values, so the two boxes together show
  // nothing; with the Qty box cleared, the nameless record with 2 remains.
  bar->ColumnBox(1)->setText("=");
  bar->ColumnBox(0)->setText("=");  // the record without a name
  ed.Settle();
  QCOMPARE(ShownRows(ed), QString(""));
  bar->ColumnBox(1)->clear();
  ed.Settle();
  QCOMPARE(ShownRows(ed), QString("/2"));
  // Search walks only the shown records; hiding the bar shows them all again.
  bar->ColumnBox(0)->setText("a");
  ed.Settle();
  QCOMPARE(ShownRows(ed), QString("Apple/1 Sauce/3"));
  // Hiding the bar switches the filter off but keeps the texts, so showing it again filters at
  // once without any typing.
  ed.Key(Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
  QCOMPARE(ed.Rows(), 6);
  ed.Key(Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);  // back with its texts
  QCOMPARE(ShownRows(ed), QString("Apple/1 Sauce/3"));
  QCOMPARE(bar->ColumnBox(0)->text(), QString("a"));
}

void FilterBarTest::BoxesFollowTheColumns() {
  TDataEdDriver ed(*Folder);
  TFilterBar* bar = ed->Filter();
  QTest::mouseClick(bar->Button(), Qt::LeftButton);
  QHeaderView* titles = ed.Grid()->horizontalHeader();
  // A failed QCOMPARE in here leaves just the lambda, so the test is marked failed but its later
  // steps still run.
  auto check = [&] {
    ed.Settle();
    for (int c = 0; c < 2; ++c) {
      QLineEdit* box = bar->ColumnBox(c);
      // Box and title have different parents, so both positions are mapped to the editor before
      // they are compared.
      const QPoint boxAt = box->mapTo(ed.Ed, QPoint(0, 0));
      const QPoint titleAt = titles->viewport()->mapTo(ed.Ed, QPoint(titles->sectionViewportPosition(c), 0));
      QCOMPARE(boxAt.x(), titleAt.x());
      QCOMPARE(box->width(), titles->sectionSize(c));
    }
  };
  check();
  titles->resizeSection(0, 300);
  check();
  ed->resize(400, 300);
  // A 700 pixel column in a 400 pixel editor makes sure there is something to scroll; otherwise
  // the last check would repeat the unscrolled case.
  titles->resizeSection(0, 700);
  ed.Settle();
  QVERIFY(ed.Grid()->horizontalScrollBar()->maximum() > 0);
  ed.Grid()->horizontalScrollBar()->setValue(200);
  check();
}

void FilterBarTest::SelectAllCopyAndDeleteTakeTheShownRecords() {
  TDataEdDriver ed(*Folder);
  TFilterBar* bar = ed->Filter();
  QTest::mouseClick(bar->Button(), Qt::LeftButton);
  TypeInto(bar->ColumnBox(0), "S");
  QCOMPARE(ShownRows(ed), QString("Snow/5 Smith/4 Sauce/3"));
  ed.Grid()->setFocus();
  ed.Key(Qt::Key_A, Qt::ControlModifier);
  ed.Key(Qt::Key_C, Qt::ControlModifier);
  QCOMPARE(QGuiApplication::clipboard()->text(), QString("Name\tQty\nSnow\t5\nSmith\t4\nSauce\t3\n"));
  // The answer must be queued before the delete button is clicked, because the question comes up
  // during the click.
  Recorder->Answers = {0};
  ed.Key(Qt::Key_A, Qt::ControlModifier);
  ed.Button(3)->click();
  // The question counts 3, not 6: Ctrl+A selects the shown records and leaves the filtered ones
  // out.
  QCOMPARE(Recorder->Questions, QStringList({"Delete the 3 selected records?"}));
  QCOMPARE(ShownRows(ed), QString());
  QCOMPARE(File(), QString("Apple/1 Zoo/6 /2"));
  // One undo brings back all three, each to its old place among the records the filter hides, and
  // the filter still applies afterwards.
  ed.Key(Qt::Key_Z, Qt::ControlModifier);
  QCOMPARE(File(), QString("Snow/5 Apple/1 Smith/4 Zoo/6 Sauce/3 /2"));
  QCOMPARE(ShownRows(ed), QString("Snow/5 Smith/4 Sauce/3"));
}

void FilterBarTest::EditsDeleteUndoUnderAFilterReachTheFile() {
  TDataEdDriver ed(*Folder);
  TFilterBar* bar = ed->Filter();
  QTest::mouseClick(bar->Button(), Qt::LeftButton);
  TypeInto(bar->ColumnBox(0), "S");
  QCOMPARE(ShownRows(ed), QString("Snow/5 Smith/4 Sauce/3"));
  // Smith edited out of the filter stays shown.
  ed.ClickCell(1, 0);
  ed.Type("K");
  ed.Key(Qt::Key_Return);
  QCOMPARE(ShownRows(ed), QString("Snow/5 K/4 Sauce/3"));
  QCOMPARE(File(), QString("Snow/5 Apple/1 K/4 Zoo/6 Sauce/3 /2"));
  // A new record is shown, before the one it was inserted at.
  ed.ClickCell(2, 0);
  // The new record goes in before Sauce in the file too, hence after the hidden Zoo. Its name "Q"
  // does not match "S", yet it stays shown like the edited record.
  ed.Key(Qt::Key_N, Qt::ControlModifier);
  ed.Type("Q");
  ed.Key(Qt::Key_Return);
  QCOMPARE(ShownRows(ed), QString("Snow/5 K/4 Q/ Sauce/3"));
  QCOMPARE(File(), QString("Snow/5 Apple/1 K/4 Zoo/6 Q/ Sauce/3 /2"));
  // A deleted one goes; undo puts it back where it was.
  ed.ClickCell(0, 0);
  ed.Key(Qt::Key_Delete, Qt::ShiftModifier);
  QCOMPARE(ShownRows(ed), QString("K/4 Q/ Sauce/3"));
  QCOMPARE(File(), QString("Apple/1 K/4 Zoo/6 Q/ Sauce/3 /2"));
  ed.Key(Qt::Key_Z, Qt::ControlModifier);
  QCOMPARE(ShownRows(ed), QString("Snow/5 K/4 Q/ Sauce/3"));
  QCOMPARE(File(), QString("Snow/5 Apple/1 K/4 Zoo/6 Q/ Sauce/3 /2"));
  // Undo runs backwards through the changes: the deletion is already undone, then comes the
  // insertion together with its typed name as one step, then the edit of Smith.
  ed.Key(Qt::Key_Z, Qt::ControlModifier);  // the new record
  ed.Key(Qt::Key_Z, Qt::ControlModifier);  // Smith back
  QCOMPARE(ShownRows(ed), QString("Snow/5 Smith/4 Sauce/3"));
  QCOMPARE(File(), QString("Snow/5 Apple/1 Smith/4 Zoo/6 Sauce/3 /2"));
  QVERIFY(Recorder->Errors.isEmpty() && Recorder->StandardErrors.isEmpty());
}

void FilterBarTest::RefreshKeepsTheFilterAndExportWritesTheShown() {
  TDataEdDriver ed(*Folder);
  TFilterBar* bar = ed->Filter();
  QTest::mouseClick(bar->Button(), Qt::LeftButton);
  // Both ends of a range belong to it: 2, 3 and 4 are shown. The nameless record counts by its
  // quantity.
  TypeInto(bar->ColumnBox(1), "2..4");
  QCOMPARE(ShownRows(ed), QString("Smith/4 Sauce/3 /2"));
  QTest::mouseClick(ed.Button(9), Qt::LeftButton);  // Refresh
  ed.Settle();
  QCOMPARE(ShownRows(ed), QString("Smith/4 Sauce/3 /2"));
  // The export must hold the three shown records while the data file keeps all six.
  const std::string out = Folder->Path("export/out.xml");
  Recorder->FileAnswers = {QString::fromStdString(out)};
  QTest::mouseClick(ed.Button(5), Qt::LeftButton);
  ed.Settle();
  QCOMPARE(StoredRows(out), QString("Smith/4 Sauce/3 /2"));
  QCOMPARE(File(), QString("Snow/5 Apple/1 Smith/4 Zoo/6 Sauce/3 /2"));
  QVERIFY(Recorder->Errors.isEmpty() && Recorder->StandardErrors.isEmpty());
}

// With LUMENO_SCREENSHOTS set: the bar with a text, a range and a marked box in en, cs and de.
void FilterBarTest::Screenshots() {
  const QByteArray dir = qgetenv("LUMENO_SCREENSHOTS");
  if (dir.isEmpty()) QSKIP("LUMENO_SCREENSHOTS not set");
  const QString out = QString::fromUtf8(dir);
  for (const char* code : {"en", "cs", "de"}) {
    const std::string lng = std::string(LUMENO_TEST_DATA "/../../dist/languages/") + code + ".lng";
    Folder->Write(std::string("languages/") + code + ".lng", ReadWholeFile(lng));
    // The language is set before the editor is created, so that its captions are made in that
    // language.
    Localization->SetLanguage(code);
    const QString suffix = std::string(code) == "en" ? QString() : QStringLiteral("-") + code;
    TDataEdDriver ed(*Folder);
    ed->resize(820, 330);
    TFilterBar* bar = ed->Filter();
    QTest::mouseClick(bar->Button(), Qt::LeftButton);
    TypeInto(bar->ColumnBox(0), "s");
    TypeInto(bar->ColumnBox(1), "3..5");
    ed.Settle();
    QVERIFY(ed->grab().save(out + "/dataEdFilter" + suffix + ".png"));
    // Added to the range this gives "3..5x", which cannot be read and marks the box. The typing in
    // the other box, cleared again, moves the focus away from the marked one.
    TypeInto(bar->ColumnBox(1), "x");
    TypeInto(bar->AnyFieldBox(), "o");
    bar->AnyFieldBox()->clear();
    ed.Settle();
    QVERIFY(ed->grab().save(out + "/dataEdFilterMarked" + suffix + ".png"));
  }
}

QTEST_MAIN(FilterBarTest)
#include "filterBar_test.moc"
