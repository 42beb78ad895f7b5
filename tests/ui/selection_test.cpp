// Selecting many records in the data editor, deleting them and the clipboard, driven as a user
// would: clicks with Shift and Ctrl on cells and on the record indicator, the keys, the Delete
// button and Ctrl+Del; what the grid paints, what the clipboard holds, what the data file holds.
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QTreeWidget>
#include <QtTest>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "dataEdDriver.h"
#include "dataeditor/csvExport.h"
#include "dataeditor/dataEdSelection.h"
#include "dataeditor/importReport.h"
#include "localization/uLocalization.h"
#include "platform/safeFile.h"

namespace {

const std::string Fields =
    "<FIELD attrname=\"Name\" fieldtype=\"string\" WIDTH=\"20\"/>"
    "<FIELD attrname=\"Qty\" fieldtype=\"i4\"/>";
const std::string FiveRows =
    "<ROW Name=\"A\" Qty=\"1\"/><ROW Name=\"B\" Qty=\"2\"/><ROW Name=\"C\" Qty=\"3\"/>"
    "<ROW Name=\"D\" Qty=\"4\"/><ROW Name=\"E\" Qty=\"5\"/>";
const QString AllFive = "A/1 B/2 C/3 D/4 E/5";

const std::string ByQtyDown = SortingPacket("<ROW Name=\"By Qty\" Type=\"2\" Fields=\";Qty;\" Order=\"1\"/>");

QString Clip() { return QGuiApplication::clipboard()->text(); }
void SetClip(const QString& text) { QGuiApplication::clipboard()->setText(text); }

QAction* SortingItem(const TDataEdDriver& ed, const QString& caption) {
  for (QAction* a : ed->SortingItems())
    if (QString::fromStdString(TdataEdF::SortingItemCaption(a)) == caption) return a;
  return nullptr;
}

}  // namespace

class SelectionTest : public QObject {
  Q_OBJECT
private slots:
  void init() {
    Folder = std::make_unique<TProgramFolder>();
    Recorder = std::make_unique<TRecorder>();
    Folder->Write("data/t.xml", Packet(Fields, FiveRows));
  }
  void cleanup() {
    Recorder.reset();
    Folder.reset();
  }

  void EveryClickAndKeySelectsAndTheRowsArePainted();
  void ASortingKeepsTheSelectionAndCopyFollowsTheShownOrder();
  void ManyAreDeletedAfterOneQuestionAsOneUndoStep();
  void OneRecordIsDeletedAsAlwaysWithNoQuestion();
  void ADeleteOfManyIsRefusedWhenTheFileChangedBehindTheWindow();
  void ADeleteOfManyThatCannotBeWrittenDeletesNone();
  void CopyThenPasteIntoAnEmptyTableGivesTheSameRecords();
  void APasteWithABadLineAddsNothingAndShowsTheReport();
  void ASingleValueKeepsTodaysCopyAndPaste();
  void Screenshots();

private:
  QString File(const std::string& name = "t.xml") const { return StoredRows(Folder->Path("data/" + name)); }
  // The rows the grid paints as selected: the colour of the empty right part of a Name cell.
  static QList<int> Painted(const TDataEdDriver& ed) {
    QList<int> rows;
    const QImage image = ed.Grid()->viewport()->grab().toImage();
    const QColor highlight = ed.Grid()->palette().color(QPalette::Active, QPalette::Highlight);
    for (int r = 0; r < ed.Rows(); ++r) {
      const QRect cell = ed.Grid()->visualRect(ed.Grid()->model()->index(r, 0));
      const QPoint at(cell.right() - 4, cell.center().y());
      const qreal scale = image.devicePixelRatio();
      const QColor c = image.pixelColor(at * scale);  // the style shades it a little
      if (std::abs(c.red() - highlight.red()) + std::abs(c.green() - highlight.green()) +
              std::abs(c.blue() - highlight.blue()) < 24)
        rows << r;
    }
    return rows;
  }
  // The current row is painted as a selected cell too: what is marked beyond it.
  static QList<int> Marked(const TDataEdDriver& ed) {
    QList<int> rows;
    for (int r = 0; r < ed.Rows(); ++r)
      if (ed->Selected().RowMarked(r)) rows << r;
    return rows;
  }
  static void ClickIndicator(const TDataEdDriver& ed, int row, Qt::KeyboardModifiers mods) {
    QHeaderView* h = ed.Grid()->verticalHeader();
    QTest::mouseClick(h->viewport(), Qt::LeftButton, mods,
                      QPoint(h->width() / 2, h->sectionViewportPosition(row) + h->sectionSize(row) / 2));
    TDataEdDriver::Settle();
  }
  static void ClickCell(const TDataEdDriver& ed, int row, Qt::KeyboardModifiers mods) {
    const QModelIndex index = ed.Grid()->model()->index(row, 1);
    QTest::mouseClick(ed.Grid()->viewport(), Qt::LeftButton, mods, ed.Grid()->visualRect(index).center());
    TDataEdDriver::Settle();
  }

  std::unique_ptr<TProgramFolder> Folder;
  std::unique_ptr<TRecorder> Recorder;
};

void SelectionTest::EveryClickAndKeySelectsAndTheRowsArePainted() {
  TDataEdDriver ed(*Folder);
  ed.Grid()->resize(400, 300);
  ed.ClickCell(1, 0);
  QCOMPARE(Painted(ed), QList<int>({1}));  // the current cell alone, as always
  QCOMPARE(ed->Selected().Count(), 0);

  // Ctrl+click adds to the current record, on the indicator as on a cell; again takes it out.
  ClickIndicator(ed, 3, Qt::ControlModifier);
  QCOMPARE(Marked(ed), QList<int>({1, 3}));
  QCOMPARE(Painted(ed), QList<int>({1, 3}));
  QCOMPARE(ed.CurrentRow(), 3);
  ClickCell(ed, 4, Qt::ControlModifier);
  QCOMPARE(Marked(ed), QList<int>({1, 3, 4}));
  ClickCell(ed, 1, Qt::ControlModifier);
  QCOMPARE(Marked(ed), QList<int>({3, 4}));
  QCOMPARE(Painted(ed), QList<int>({1, 3, 4}));  // the current cell stays marked as always
  QCOMPARE(ed.CurrentRow(), 1);

  // Shift+click: from the anchor (the last Ctrl+clicked record) to the one clicked.
  ClickIndicator(ed, 0, Qt::ShiftModifier);
  QCOMPARE(Marked(ed), QList<int>({0, 1}));
  ClickCell(ed, 3, Qt::ShiftModifier);
  QCOMPARE(Marked(ed), QList<int>({1, 2, 3}));
  QCOMPARE(ed.CurrentRow(), 3);

  // Shift+Up/Down move the far end; past the last row nothing more.
  ed.Key(Qt::Key_Up, Qt::ShiftModifier);
  QCOMPARE(Marked(ed), QList<int>({1, 2}));
  ed.Key(Qt::Key_Down, Qt::ShiftModifier);
  ed.Key(Qt::Key_Down, Qt::ShiftModifier);
  ed.Key(Qt::Key_Down, Qt::ShiftModifier);
  ed.Key(Qt::Key_Down, Qt::ShiftModifier);
  QCOMPARE(Marked(ed), QList<int>({1, 2, 3, 4}));
  QCOMPARE(ed.CurrentRow(), 4);
  QCOMPARE(ed.Rows(), 5);  // Shift+Down on the last row appends nothing

  // A plain move ends the selection; Shift+PgUp and Shift+PgDn go a page.
  ed.Key(Qt::Key_Up);
  QCOMPARE(Marked(ed), QList<int>());
  QCOMPARE(Painted(ed), QList<int>({3}));
  ed.Key(Qt::Key_PageUp, Qt::ShiftModifier);
  QCOMPARE(Marked(ed), QList<int>({0, 1, 2, 3}));
  ed.Key(Qt::Key_PageDown, Qt::ShiftModifier);
  QCOMPARE(Marked(ed), QList<int>({3, 4}));

  // Ctrl+A: every record, the current one stays; a plain click ends it, and so does Esc.
  ed.Key(Qt::Key_A, Qt::ControlModifier);
  QCOMPARE(Marked(ed), QList<int>({0, 1, 2, 3, 4}));
  QCOMPARE(Painted(ed), QList<int>({0, 1, 2, 3, 4}));
  QCOMPARE(ed.CurrentRow(), 4);
  ed.ClickCell(2, 0);
  QCOMPARE(Marked(ed), QList<int>());
  QCOMPARE(ed.CurrentRow(), 2);
  ed.Key(Qt::Key_A, Qt::ControlModifier);
  ed.Key(Qt::Key_Escape);
  QCOMPARE(Marked(ed), QList<int>());
  // Refresh reads the records anew: what was selected is no longer known.
  ed.Key(Qt::Key_A, Qt::ControlModifier);
  ed.Button(9)->click();
  QCOMPARE(ed.Rows(), 5);
  QCOMPARE(Marked(ed), QList<int>());

  // An edit is one record's: typing into a cell ends the selection.
  ed.Key(Qt::Key_A, Qt::ControlModifier);
  ed.Type("Z");
  QCOMPARE(ed->Table().State(), TTableState::Edit);
  QCOMPARE(Marked(ed), QList<int>());
  ed.Key(Qt::Key_Escape);
  ed.Key(Qt::Key_Escape);
  QCOMPARE(File(), AllFive);
  QVERIFY(Recorder->Errors.isEmpty() && Recorder->Questions.isEmpty());
}

void SelectionTest::ASortingKeepsTheSelectionAndCopyFollowsTheShownOrder() {
  Folder->Write("sortings/t.xml", ByQtyDown);
  TDataEdDriver ed(*Folder);
  QCOMPARE(ShownRows(ed), QString("E/5 D/4 C/3 B/2 A/1"));
  ed.ClickCell(1, 0);
  ClickIndicator(ed, 3, Qt::ShiftModifier);
  ed.Key(Qt::Key_C, Qt::ControlModifier);
  QCOMPARE(Clip(), QString("Name\tQty\nD\t4\nC\t3\nB\t2\n"));
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  QVERIFY(data->hasFormat("text/csv"));
  QCOMPARE(QString::fromUtf8(data->data("text/csv")), QString("Name,Qty\r\nD,4\r\nC,3\r\nB,2\r\n"));

  // Under no sorting the same records are selected, where they stand now.
  SortingItem(ed, "No sorting")->trigger();
  TDataEdDriver::Settle();
  QCOMPARE(ShownRows(ed), AllFive);
  QCOMPARE(Marked(ed), QList<int>({1, 2, 3}));
  ed.Key(Qt::Key_C, Qt::ControlModifier);
  QCOMPARE(Clip(), QString("Name\tQty\nB\t2\nC\t3\nD\t4\n"));

  // Ctrl+A then Ctrl+C: the whole table as the CSV export writes it (without its byte order mark).
  ed.Key(Qt::Key_A, Qt::ControlModifier);
  ed.Key(Qt::Key_C, Qt::ControlModifier);
  QCOMPARE(Clip(), QString("Name\tQty\nA\t1\nB\t2\nC\t3\nD\t4\nE\t5\n"));
  QCOMPARE(QGuiApplication::clipboard()->mimeData()->data("text/csv").toStdString(),
           CsvText(ed->Table()).substr(3));
}

void SelectionTest::ManyAreDeletedAfterOneQuestionAsOneUndoStep() {
  Folder->Write("sortings/t.xml", ByQtyDown);
  TDataEdDriver ed(*Folder);
  // E and C, shown first and third; the file keeps its own order.
  ed.ClickCell(0, 0);
  ClickIndicator(ed, 2, Qt::ControlModifier);
  QCOMPARE(Marked(ed), QList<int>({0, 2}));

  // Answered No: nothing changes, the records stay selected.
  Recorder->Answers = {1};
  ed.Button(3)->click();
  QCOMPARE(Recorder->Questions, QStringList({"Delete the 2 selected records?"}));
  QCOMPARE(Recorder->QuestionButtons.at(0), QStringList({"&Delete", "Cancel"}));
  QCOMPARE(File(), AllFive);
  QCOMPARE(Marked(ed), QList<int>({0, 2}));

  // Yes: both go, in one write, as one undo step.
  Recorder->Clear();
  Recorder->Answers = {0};
  ed.Button(3)->click();
  QCOMPARE(Recorder->Questions.size(), 1);
  QCOMPARE(File(), QString("A/1 B/2 D/4"));
  QCOMPARE(ShownRows(ed), QString("D/4 B/2 A/1"));
  QCOMPARE(Marked(ed), QList<int>());
  QCOMPARE(ed->History().UndoCount(), size_t(1));
  QCOMPARE(Folder->Read("data/t.xml").empty(), false);

  // Ctrl+Z puts both back at their places in the file; Ctrl+Y deletes them again.
  ed.Key(Qt::Key_Z, Qt::ControlModifier);
  QCOMPARE(File(), AllFive);
  QCOMPARE(ShownRows(ed), QString("E/5 D/4 C/3 B/2 A/1"));
  ed.Key(Qt::Key_Y, Qt::ControlModifier);
  QCOMPARE(File(), QString("A/1 B/2 D/4"));
  ed.Key(Qt::Key_Z, Qt::ControlModifier);
  QCOMPARE(File(), AllFive);

  // Ctrl+Del with many selected asks the same; Shift+Del too.
  Recorder->Clear();
  Recorder->Answers = {0, 0};
  ed.ClickCell(1, 0);
  ClickCell(ed, 3, Qt::ShiftModifier);  // D, C, B
  ed.Key(Qt::Key_Delete, Qt::ControlModifier);
  QCOMPARE(Recorder->Questions, QStringList({"Delete the 3 selected records?"}));
  QCOMPARE(File(), QString("A/1 E/5"));
  ed.Key(Qt::Key_A, Qt::ControlModifier);
  ed.Key(Qt::Key_Delete, Qt::ShiftModifier);
  QCOMPARE(Recorder->Questions.size(), 2);
  QCOMPARE(File(), QString());
  ed.Key(Qt::Key_Z, Qt::ControlModifier);
  ed.Key(Qt::Key_Z, Qt::ControlModifier);
  QCOMPARE(File(), AllFive);
  QVERIFY(Recorder->Errors.isEmpty() && Recorder->StandardErrors.isEmpty());
}

void SelectionTest::OneRecordIsDeletedAsAlwaysWithNoQuestion() {
  TDataEdDriver ed(*Folder);
  ed.ClickCell(2, 0);
  ed.Button(3)->click();
  QCOMPARE(File(), QString("A/1 B/2 D/4 E/5"));
  // A selection that came down to one record is the current record.
  ClickIndicator(ed, 0, Qt::ControlModifier);  // the current one and A
  ClickIndicator(ed, 0, Qt::ControlModifier);  // A out again
  ed.Key(Qt::Key_Delete, Qt::ControlModifier);
  QCOMPARE(File(), QString("B/2 D/4 E/5"));
  ed.Key(Qt::Key_Z, Qt::ControlModifier);
  ed.Key(Qt::Key_Z, Qt::ControlModifier);
  QCOMPARE(File(), AllFive);
  // Ctrl+A of a table of one record, then Delete.
  Folder->Write("data/one.xml", Packet(Fields, "<ROW Name=\"A\" Qty=\"1\"/>"));
  TDataEdDriver one(*Folder, "one.xml");
  one.Key(Qt::Key_A, Qt::ControlModifier);
  one.Button(3)->click();
  QCOMPARE(File("one.xml"), QString());
  QVERIFY(Recorder->Questions.isEmpty());
  QVERIFY(Recorder->Errors.isEmpty());
}

void SelectionTest::ADeleteOfManyIsRefusedWhenTheFileChangedBehindTheWindow() {
  TDataEdDriver ed(*Folder);
  ed.Key(Qt::Key_A, Qt::ControlModifier);
  Folder->Write("data/t.xml", Packet(Fields, "<ROW Name=\"New\" Qty=\"9\"/>"));
  Recorder->Answers = {0};
  ed.Button(3)->click();
  QVERIFY(Recorder->Questions.isEmpty());
  QCOMPARE(Recorder->Errors,
           QStringList({"Data file was changed by another program, the change was not saved."}));
  QCOMPARE(File(), QString("New/9"));
  QCOMPARE(ed.Rows(), 5);
}

void SelectionTest::ADeleteOfManyThatCannotBeWrittenDeletesNone() {
  namespace fs = std::filesystem;
  TDataEdDriver ed(*Folder);
  ed.ClickCell(1, 0);
  ClickIndicator(ed, 3, Qt::ShiftModifier);
  const auto write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  fs::permissions(Folder->Path("data/t.xml"), write, fs::perm_options::remove);
  Recorder->Answers = {0};
  ed.Button(3)->click();
  fs::permissions(Folder->Path("data/t.xml"), write, fs::perm_options::add);
  QCOMPARE(Recorder->Errors, QStringList({"Record cannot be deleted."}));
  QCOMPARE(ShownRows(ed), AllFive);
  QCOMPARE(File(), AllFive);
  QCOMPARE(ed.CurrentRow(), 3);
  QVERIFY(!ed->History().CanUndo());
  QVERIFY(ed->close());
  QCOMPARE(File(), AllFive);
}

void SelectionTest::CopyThenPasteIntoAnEmptyTableGivesTheSameRecords() {
  // Values a spreadsheet must take whole: a tab, a quote, a line break, a comma, a letter
  // beyond ASCII, an empty value.
  Folder->Write("data/t.xml",
                Packet(Fields,
                       "<ROW Name=\"a&#9;tab\" Qty=\"1\"/><ROW Name=\"say &quot;hi&quot;\" Qty=\"-2\"/>"
                       "<ROW Name=\"two&#10;lines\"/><ROW Name=\"caf\xE9, bar\" Qty=\"4\"/><ROW Qty=\"5\"/>"));
  Folder->Write("data/e.xml", Packet(Fields, ""));
  const QString records = File();
  {
    TDataEdDriver ed(*Folder);
    ed.Key(Qt::Key_A, Qt::ControlModifier);
    ed.Key(Qt::Key_C, Qt::ControlModifier);
  }
  QCOMPARE(Clip(), QString::fromUtf8("Name\tQty\n\"a\ttab\"\t1\n\"say \"\"hi\"\"\"\t-2\n\"two\nlines\"\t\n"
                                     "caf\xC3\xA9, bar\t4\n\t5\n"));
  TDataEdDriver empty(*Folder, "e.xml");
  empty.Key(Qt::Key_V, Qt::ControlModifier);
  QCOMPARE(File("e.xml"), records);
  QCOMPARE(empty.Rows(), 5);
  QVERIFY(Recorder->Errors.isEmpty());
  QCOMPARE(Recorder->ModalCount, 0);
  // One undo step takes the paste back, one redo puts it in again.
  QCOMPARE(empty->History().UndoCount(), size_t(1));
  empty.Key(Qt::Key_Z, Qt::ControlModifier);
  QCOMPARE(File("e.xml"), QString());
  empty.Key(Qt::Key_Y, Qt::ControlModifier);
  QCOMPARE(File("e.xml"), records);

  // CSV text of several lines (no tab) is read as the import reads a file, header by name.
  SetClip("Qty,Name\r\n7,G\r\n8,H\r\n");
  empty.Key(Qt::Key_V, Qt::ControlModifier);
  QVERIFY(File("e.xml").endsWith("G/7 H/8"));
}

void SelectionTest::APasteWithABadLineAddsNothingAndShowsTheReport() {
  QString summary;
  QStringList lines;
  Recorder->OnModal = [&](QDialog& d) {
    if (auto* report = qobject_cast<TImportReportF*>(&d)) {
      summary = report->Summary();
      for (int i = 0; i < report->Lines()->topLevelItemCount(); ++i)
        lines << report->Lines()->topLevelItem(i)->text(0);
    }
    return int(QDialog::Accepted);
  };
  TDataEdDriver ed(*Folder);
  SetClip("Name\tQty\nX\t6\nY\tlots\nZ\t7\n");
  ed.Key(Qt::Key_V, Qt::ControlModifier);
  QCOMPARE(Recorder->ModalCount, 1);
  QVERIFY2(summary.contains("1"), qPrintable(summary));
  QCOMPARE(lines, QStringList({"3"}));
  QCOMPARE(File(), AllFive);
  QCOMPARE(ShownRows(ed), AllFive);
  QVERIFY(!ed->History().CanUndo());
}

void SelectionTest::ASingleValueKeepsTodaysCopyAndPaste() {
  TDataEdDriver ed(*Folder);
  ed.ClickCell(2, 0);
  ed.Key(Qt::Key_C, Qt::ControlModifier);
  QCOMPARE(Clip(), QString("C"));
  // A single value on the grid adds nothing; in an open cell editor it is pasted there.
  SetClip("Pasted");
  ed.Key(Qt::Key_V, Qt::ControlModifier);
  QCOMPARE(ed.Rows(), 5);
  ed.Type("x");
  QVERIFY(ed.Grid()->CellEditor());
  ed.Key(Qt::Key_V, Qt::ControlModifier);
  QCOMPARE(ed.Grid()->CellEditor()->text(), QString("xPasted"));
  // Records text in an open cell editor is the editor's too: no record is added.
  SetClip("Name\tQty\nQ\t1\n");
  ed.Key(Qt::Key_V, Qt::ControlModifier);
  ed.Key(Qt::Key_Escape);
  ed.Key(Qt::Key_Escape);
  QCOMPARE(File(), AllFive);
  QCOMPARE(Recorder->ModalCount, 0);
}

// With LUMENO_SCREENSHOTS set: a selection of records in the data editor and the question
// before they are deleted, in en, cs and de.
void SelectionTest::Screenshots() {
  const QByteArray dir = qgetenv("LUMENO_SCREENSHOTS");
  if (dir.isEmpty()) QSKIP("LUMENO_SCREENSHOTS not set");
  const QString out = QString::fromUtf8(dir);
  Folder->Write("sortings/t.xml", ByQtyDown);
  for (const char* code : {"en", "cs", "de"}) {
    const std::string lng = std::string(LUMENO_TEST_DATA "/../../dist/languages/") + code + ".lng";
    Folder->Write(std::string("languages/") + code + ".lng", ReadWholeFile(lng));
    Localization->SetLanguage(code);
    const QString suffix = std::string(code) == "en" ? QString() : QStringLiteral("-") + code;
    TDataEdDriver ed(*Folder);
    ed->Localize();
    ed->resize(788, 220);
    ed.ClickCell(1, 0);
    ClickIndicator(ed, 2, Qt::ShiftModifier);
    ClickIndicator(ed, 4, Qt::ControlModifier);
    QCOMPARE(Marked(ed), QList<int>({1, 2, 4}));
    QVERIFY(ed->grab().save(out + "/dataEd-selection" + suffix + ".png"));

    // The question as the delete asks it.
    QString text = Loc("DataEditor", "DeleteSelectedQuestion", "Delete the %s selected records?");
    text.replace(QStringLiteral("%s"), QStringLiteral("3"));
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Lumeno"), text);
    box.addButton(Loc("DataEditor", "DeleteSelected", "&Delete"), QMessageBox::AcceptRole);
    box.addButton(Loc("DataEditor", "KeepSelected", "Cancel"), QMessageBox::RejectRole);
    box.show();
    ed.Settle();
    QVERIFY(box.grab().save(out + "/selection-question" + suffix + ".png"));
  }
  Localization->SetLanguage("en");
}

QTEST_MAIN(SelectionTest)
#include "selection_test.moc"
