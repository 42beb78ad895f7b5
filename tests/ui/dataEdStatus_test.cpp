// The status line at the foot of the data editor, as the user sees it: the file, the record
// count, the sorting and the current column's figures after each kind of change, and why a save
// was refused, in the language in force.
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QtTest>
#include <memory>

#include "dataEdDriver.h"
#include "dataeditor/dataEdFilter.h"
#include "dataeditor/dataEdStatus.h"
#include "platform/formatSettings.h"
#include "localization/uLocalization.h"
#include "platform/safeFile.h"
#include "table/memTable.h"

namespace {

// Name (required), Qty and Price; "1 - By Qty" in force when the window opens, "2 - Names"
// unique.
const std::string Fields =
    "<FIELD attrname=\"Name\" fieldtype=\"string\" WIDTH=\"10\" required=\"true\"/>"
    "<FIELD attrname=\"Qty\" fieldtype=\"i4\"/>"
    "<FIELD attrname=\"Price\" fieldtype=\"r8\"/>";
// Qty 1, 2, (empty), 5; Price 1.5, (empty), 0.25, -3.
const std::string Rows =
    "<ROW Name=\"A\" Qty=\"1\" Price=\"1.5\"/><ROW Name=\"B\" Qty=\"2\"/>"
    "<ROW Name=\"C\" Price=\"0.25\"/><ROW Name=\"D\" Qty=\"5\" Price=\"-3\"/>";
const std::string Sortings = SortingPacket(
    "<ROW Name=\"By Qty\" Type=\"0\" Fields=\";Qty;\" Order=\"1\"/>"
    "<ROW Name=\"Names\" Type=\"1\" Fields=\";Name;\" Order=\"2\"/>");

}  // namespace

class DataEdStatusTest : public QObject {
  Q_OBJECT
private slots:
  void init() {
    Folder = std::make_unique<TProgramFolder>();
    Recorder = std::make_unique<TRecorder>();
    Folder->Write("data/t.xml", Packet(Fields, Rows));
    Folder->Write("sortings/t.xml", Sortings);
  }
  void cleanup() {
    SetDecimalSeparator('.');
    Localization->SetLanguage("en");
    Recorder.reset();
    Folder.reset();
  }

  void ShowsFileCountSortingAndTheCurrentColumn();
  void FiguresFollowPostDeleteUndoAndANewRecord();
  void ASortingAndAColumnChangeAreShown();
  void SaysWhyASaveWasRefused_data();
  void SaysWhyASaveWasRefused();
  void AMoveThatCannotPostSaysWhyAndASuccessClearsIt();
  void AFilterGivesTheFiguresOfTheShownRecords();
  void FollowsTheLanguage();
  void Screenshots();

private:
  static TDataEdStatus* Line(const TDataEdDriver& ed) { return ed->StatusLine(); }
  static QString Column(const TDataEdDriver& ed) {
    TDataEdDriver::Settle();
    return Line(ed)->ColumnText();
  }
  static void Choose(const TDataEdDriver& ed, const std::string& caption) {
    for (QAction* a : ed->SortingItems())
      if (TdataEdF::SortingItemCaption(a) == caption) a->trigger();
    TDataEdDriver::Settle();
  }
  void UseLanguage(const char* code) {
    const std::string lng = std::string(LUMENO_TEST_DATA "/../../dist/languages/") + code + ".lng";
    Folder->Write(std::string("languages/") + code + ".lng", ReadWholeFile(lng));
    Localization->SetLanguage(code);
  }

  std::unique_ptr<TProgramFolder> Folder;
  std::unique_ptr<TRecorder> Recorder;
};

void DataEdStatusTest::ShowsFileCountSortingAndTheCurrentColumn() {
  TDataEdDriver ed(*Folder);
  TDataEdStatus* line = Line(ed);
  QVERIFY(line && line->isVisible());
  // At the foot of the window, under the grid.
  QVERIFY(line->geometry().top() >= ed.Grid()->parentWidget()->geometry().bottom());
  QCOMPARE(line->FileText(), QString("t.xml"));
  QCOMPARE(line->RecordsText(), QString("4 of 4 records"));
  QCOMPARE(line->SortingText(), QString("Sorting: 1 - By Qty"));
  QCOMPARE(Column(ed), QString("Name: 4 non-empty"));
  ed.ClickCell(0, 1);
  QCOMPARE(Column(ed), QString("Qty: count 3, sum 8, average 2.66666666666667, min 1, max 5"));
  ed.ClickCell(0, 2);
  QCOMPARE(Column(ed), QString("Price: count 3, sum -1.25, average -0.416666666666667, min -3, max 1.5"));
  // The user's decimal separator, as the grid shows the values.
  SetDecimalSeparator(',');
  ed.ClickCell(1, 2);
  ed->Localize();
  QCOMPARE(Column(ed), QString("Price: count 3, sum -1,25, average -0,416666666666667, min -3, max 1,5"));
  QCOMPARE(ed.Cell(1, 2), QString("1,5"));
  QVERIFY(Recorder->Errors.isEmpty() && Recorder->StandardErrors.isEmpty());
}

void DataEdStatusTest::FiguresFollowPostDeleteUndoAndANewRecord() {
  TDataEdDriver ed(*Folder);
  Choose(ed, "No sorting");
  ed.ClickCell(2, 1);  // C, no Qty yet
  ed.Type("10");
  ed.Key(Qt::Key_Return);  // saves, then goes Left
  QCOMPARE(Column(ed), QString("Name: 4 non-empty"));
  ed.ClickCell(2, 1);
  QCOMPARE(Column(ed), QString("Qty: count 4, sum 18, average 4.5, min 1, max 10"));
  const int64_t walks = Line(ed)->Stats().Walks();
  // The maximum goes: found again.
  ed.Key(Qt::Key_Delete, Qt::ShiftModifier);
  QCOMPARE(Column(ed), QString("Qty: count 3, sum 8, average 2.66666666666667, min 1, max 5"));
  QCOMPARE(Line(ed)->RecordsText(), QString("3 of 3 records"));
  // Undo puts it back, without a walk: 10 is the new maximum.
  const int64_t afterDelete = Line(ed)->Stats().Walks();
  ed.Key(Qt::Key_Z, Qt::ControlModifier);
  QCOMPARE(Column(ed), QString("Qty: count 4, sum 18, average 4.5, min 1, max 10"));
  QCOMPARE(Line(ed)->RecordsText(), QString("4 of 4 records"));
  QCOMPARE(Line(ed)->Stats().Walks(), afterDelete);
  QVERIFY(afterDelete > walks);
  // A new record not saved yet is not counted; saved, it is.
  ed.ClickCell(0, 0);
  ed.Key(Qt::Key_N, Qt::ControlModifier);
  TDataEdDriver::Settle();
  QCOMPARE(Line(ed)->RecordsText(), QString("4 of 4 records"));
  ed.Type("E");
  ed.Key(Qt::Key_Return);
  QCOMPARE(Line(ed)->RecordsText(), QString("5 of 5 records"));
  ed.ClickCell(0, 1);
  ed.Type("-4");
  ed.Key(Qt::Key_Return);
  ed.ClickCell(0, 1);
  QCOMPARE(Column(ed), QString("Qty: count 5, sum 14, average 2.8, min -4, max 10"));
  QVERIFY(Recorder->Errors.isEmpty() && Recorder->StandardErrors.isEmpty());
}

void DataEdStatusTest::ASortingAndAColumnChangeAreShown() {
  TDataEdDriver ed(*Folder);
  Choose(ed, "2 - Names");
  QCOMPARE(Line(ed)->SortingText(), QString("Sorting: 2 - Names"));
  Choose(ed, "No sorting");
  QCOMPARE(Line(ed)->SortingText(), QString("Sorting: No sorting"));
  Choose(ed, "Price");
  QCOMPARE(Line(ed)->SortingText(), QString("Sorting: Price"));
  ed.ClickCell(0, 2);
  QCOMPARE(Column(ed), QString("Price: count 3, sum -1.25, average -0.416666666666667, min -3, max 1.5"));
  ed.Key(Qt::Key_Left);
  QCOMPARE(Column(ed), QString("Qty: count 3, sum 8, average 2.66666666666667, min 1, max 5"));
  ed.Key(Qt::Key_Left);
  QCOMPARE(Column(ed), QString("Name: 4 non-empty"));
}

void DataEdStatusTest::SaysWhyASaveWasRefused_data() {
  QTest::addColumn<int>("column");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("reason");
  QTest::newRow("letter-in-integer") << 1 << "x" << "Not saved: Qty: \"x\" is not a valid integer value.";
  QTest::newRow("bad-float") << 2 << "1.2.3" << "Not saved: Price: \"1.2.3\" is not a valid floating point value.";
  QTest::newRow("taken-key") << 0 << "B" << "Not saved: the value of Name is in the unique sorting \"2 - Names\" already.";
  QTest::newRow("required") << 0 << "" << "Not saved: Name needs a value.";
}

void DataEdStatusTest::SaysWhyASaveWasRefused() {
  QFETCH(int, column);
  QFETCH(QString, typed);
  QFETCH(QString, reason);
  TDataEdDriver ed(*Folder);
  Choose(ed, "No sorting");
  ed.ClickCell(0, column);  // A
  if (typed.isEmpty()) {
    ed.Key(Qt::Key_F2);  // the cell editor, its text removed
    QTest::keyClick(TDataEdDriver::Focus(), Qt::Key_A, Qt::ControlModifier);
    ed.Key(Qt::Key_Backspace);
  } else {
    ed.Type(typed);
  }
  ed.Button(2)->click();  // Save changes
  TDataEdDriver::Settle();
  QCOMPARE(Recorder->Errors, QStringList({"Record cannot be saved."}));
  QCOMPARE(Line(ed)->ReasonText(), reason);
  QCOMPARE(Line(ed)->ColumnText(), QString());
  // Cancel changes: the record is no longer refused.
  ed.Button(1)->click();
  TDataEdDriver::Settle();
  QCOMPARE(Line(ed)->ReasonText(), QString());
  QVERIFY(!Line(ed)->ColumnText().isEmpty());
}

void DataEdStatusTest::AMoveThatCannotPostSaysWhyAndASuccessClearsIt() {
  TDataEdDriver ed(*Folder);
  Choose(ed, "No sorting");
  ed.ClickCell(0, 0);
  ed.Type("B");       // the key of the second record, in the unique sorting
  ed.Key(Qt::Key_Down);  // leaving the record posts it: refused
  QCOMPARE(Line(ed)->ReasonText(),
           QString("Not saved: the value of Name is in the unique sorting \"2 - Names\" already."));
  QCOMPARE(ed.CurrentRow(), 0);
  // Another value, and the move succeeds: the reason goes.
  ed.Key(Qt::Key_F2);
  ed.Key(Qt::Key_Backspace);
  ed.Type("Z");
  ed.Key(Qt::Key_Down);
  QCOMPARE(Line(ed)->ReasonText(), QString());
  QCOMPARE(ed.CurrentRow(), 1);
  QCOMPARE(StoredRows(Folder->Path("data/t.xml")), QString("Z/1 B/2 C/ D/5"));
}

void DataEdStatusTest::AFilterGivesTheFiguresOfTheShownRecords() {
  TDataEdDriver ed(*Folder);
  ed.ClickCell(0, 1);
  QCOMPARE(Column(ed), QString("Qty: count 3, sum 8, average 2.66666666666667, min 1, max 5"));
  ed.Key(Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
  // Two records shown, then two others: the same count, other figures.
  ed->Filter()->ColumnBox(1)->setText("<3");
  TDataEdDriver::Settle();
  QCOMPARE(Line(ed)->RecordsText(), QString("2 of 4 records"));
  QCOMPARE(Column(ed), QString("Qty: count 2, sum 3, average 1.5, min 1, max 2"));
  ed->Filter()->ColumnBox(1)->setText(">1");
  TDataEdDriver::Settle();
  QCOMPARE(Line(ed)->RecordsText(), QString("2 of 4 records"));
  QCOMPARE(Column(ed), QString("Qty: count 2, sum 7, average 3.5, min 2, max 5"));
}

void DataEdStatusTest::FollowsTheLanguage() {
  TDataEdDriver ed(*Folder);
  ed.ClickCell(0, 1);
  UseLanguage("cs");
  ed->Localize();
  QCOMPARE(Line(ed)->RecordsText(), QString::fromUtf8("4 z 4 záznamů"));
  QCOMPARE(Line(ed)->SortingText(), QString::fromUtf8("Řazení: 1 - By Qty"));
  QCOMPARE(Line(ed)->ColumnText(),
           QString::fromUtf8("Qty: počet 3, součet 8, průměr 2.66666666666667, min. 1, max. 5"));
  ed.Type("x");
  ed.Button(2)->click();
  TDataEdDriver::Settle();
  QCOMPARE(Line(ed)->ReasonText(), QString::fromUtf8("Neuloženo: Qty: „x“ není platné celé číslo."));
  // The reason shown is told again in the language chosen next.
  UseLanguage("de");
  ed->Localize();
  QCOMPARE(Line(ed)->ReasonText(), QString::fromUtf8("Nicht gespeichert: Qty: „x“ ist keine gültige Ganzzahl."));
  QCOMPARE(Line(ed)->RecordsText(), QString::fromUtf8("4 von 4 Datensätzen"));
  ed.Button(1)->click();
  Choose(ed, "No sorting");
  QCOMPARE(Line(ed)->SortingText(), QString::fromUtf8("Sortierung: Keine Sortierung"));
}

// With LUMENO_SCREENSHOTS set: the editor with its status line (figures, and a refused save)
// in en, cs and de.
void DataEdStatusTest::Screenshots() {
  const QByteArray dir = qgetenv("LUMENO_SCREENSHOTS");
  if (dir.isEmpty()) QSKIP("LUMENO_SCREENSHOTS not set");
  const QString out = QString::fromUtf8(dir);
  for (const char* code : {"en", "cs", "de"}) {
    UseLanguage(code);
    const QString suffix = std::string(code) == "en" ? QString() : QStringLiteral("-") + code;
    TDataEdDriver ed(*Folder);
    ed->resize(788, 240);
    ed.ClickCell(1, 2);
    TDataEdDriver::Settle();
    QVERIFY(ed->grab().save(out + "/dataEdStatus" + suffix + ".png"));
    ed.ClickCell(1, 1);
    ed.Type("x");
    ed.Button(2)->click();
    TDataEdDriver::Settle();
    QVERIFY(ed->grab().save(out + "/dataEdStatusRefused" + suffix + ".png"));
    ed.Button(1)->click();
  }
}

QTEST_MAIN(DataEdStatusTest)
#include "dataEdStatus_test.moc"
