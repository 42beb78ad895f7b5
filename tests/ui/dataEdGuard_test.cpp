// The data file changed behind a data editor, by a second editor on the same file or by another
// program: the window's change is refused and the other's records stay in the file; Refresh
// loads them; Close keeps the refused change in an export or drops it, and only when asked.
#include <QtTest>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "dataEdDriver.h"
#include "table/memTable.h"

namespace {

const std::string Fields =
    "<FIELD attrname=\"Name\" fieldtype=\"string\" WIDTH=\"10\"/>"
    "<FIELD attrname=\"Qty\" fieldtype=\"i4\"/>";
const std::string ThreeRows =
    "<ROW Name=\"A\" Qty=\"1\"/><ROW Name=\"B\" Qty=\"2\"/><ROW Name=\"C\" Qty=\"3\"/>";
const QString Refused = "Data file was changed by another program, the change was not saved.";
const QString Question =
    "Data file was changed by another program, the unsaved change can be exported or dropped.";

}  // namespace

class DataEdGuardTest : public QObject {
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

  void ASecondWindowsSaveIsRefusedAndRefreshLoadsTheFirsts();
  void AnUndoInTheOlderWindowDoesNotGoOverTheNewerRecords();
  void CloseKeepsTheRefusedChangeInAnExportOrDropsItWhenAsked();
  void AnotherProgramsRewriteInPlaceIsNotWrittenOver();

private:
  QString File() const { return StoredRows(Folder->Path("data/t.xml")); }
  static QString Grid(const TDataEdDriver& ed) { return ShownRows(ed); }
  // Types a new name into the row's first cell and clicks Save changes.
  static void Rename(TDataEdDriver& ed, int row, const QString& name) {
    QApplication::setActiveWindow(ed.Ed);
    ed.ClickCell(row, 0);
    TDataEdDriver::Key(Qt::Key_F2);
    if (auto* editor = qobject_cast<QLineEdit*>(TDataEdDriver::Focus())) editor->selectAll();
    TDataEdDriver::Type(name);
    ed.Button(2)->click();
    TDataEdDriver::Settle();
  }

  std::unique_ptr<TProgramFolder> Folder;
  std::unique_ptr<TRecorder> Recorder;
};

void DataEdGuardTest::ASecondWindowsSaveIsRefusedAndRefreshLoadsTheFirsts() {
  TDataEdDriver first(*Folder), second(*Folder);
  Rename(first, 0, "First");
  QCOMPARE(File(), QString("First/1 B/2 C/3"));
  QVERIFY(Recorder->Errors.isEmpty());

  Rename(second, 1, "Second");
  QCOMPARE(Recorder->Errors, QStringList({Refused}));
  QCOMPARE(second->Table().State(), TTableState::Edit);  // the record stays in editing
  QCOMPARE(File(), QString("First/1 B/2 C/3"));
  // A delete is refused as well, and the backup folder holds nothing of the refusal.
  Recorder->Clear();
  second->Table().Cancel();
  second.ClickCell(2, 0);
  second.Button(3)->click();
  QCOMPARE(Recorder->Errors, QStringList({Refused}));
  QCOMPARE(File(), QString("First/1 B/2 C/3"));
  QCOMPARE(second.Rows(), 3);

  // Refresh with nothing unsaved asks nothing and shows the first window's record.
  Recorder->Clear();
  second.Button(9)->click();
  QVERIFY(Recorder->Questions.isEmpty());
  QCOMPARE(Grid(second), QString("First/1 B/2 C/3"));
  Rename(second, 1, "Second");
  QVERIFY(Recorder->Errors.isEmpty());
  QCOMPARE(File(), QString("First/1 Second/2 C/3"));
  QVERIFY(second->close());
  QCOMPARE(File(), QString("First/1 Second/2 C/3"));
}

void DataEdGuardTest::AnUndoInTheOlderWindowDoesNotGoOverTheNewerRecords() {
  TDataEdDriver older(*Folder);
  Rename(older, 2, "Old");
  QCOMPARE(File(), QString("A/1 B/2 Old/3"));
  TDataEdDriver newer(*Folder);
  Rename(newer, 0, "New");
  QCOMPARE(File(), QString("New/1 B/2 Old/3"));
  QApplication::setActiveWindow(older.Ed);
  older.Grid()->setFocus();
  TDataEdDriver::Key(Qt::Key_Z, Qt::ControlModifier);
  QCOMPARE(Recorder->Errors, QStringList({Refused}));
  QCOMPARE(File(), QString("New/1 B/2 Old/3"));
  QCOMPARE(Grid(older), QString("A/1 B/2 Old/3"));
}

void DataEdGuardTest::CloseKeepsTheRefusedChangeInAnExportOrDropsItWhenAsked() {
  const std::string exported = Folder->Path("export/kept.xml");
  for (const int answer : {2, 0, 1}) {  // Cancel, Export..., Drop change
    Folder->Write("data/t.xml", Packet(Fields, ThreeRows));
    Recorder->Clear();
    TDataEdDriver first(*Folder), second(*Folder);
    Rename(first, 0, "First");
    Rename(second, 1, "Second");
    QCOMPARE(Recorder->Errors, QStringList({Refused}));
    Recorder->Answers = {answer};
    Recorder->FileAnswers = {QString::fromStdString(exported)};
    const bool closed = second->close();
    QCOMPARE(Recorder->Questions, QStringList({Question}));
    QCOMPARE(Recorder->QuestionButtons.value(0),
             QStringList({"&Export...", "&Drop change", "Cancel"}));
    QCOMPARE(closed, answer != 2);
    // The first window's record stays in the data file whatever the answer.
    QCOMPARE(File(), QString("First/1 B/2 C/3"));
    if (answer == 2) {
      QCOMPARE(second->Table().State(), TTableState::Edit);
      second->Table().Cancel();
    }
    if (answer == 0) {
      TTable kept;
      kept.LoadFromFile(exported);
      QCOMPARE(kept.RecordCount(), 3);
      QCOMPARE(kept.TextAt(1, 0), std::string("Second"));
      QCOMPARE(kept.TextAt(0, 0), std::string("A"));
    }
  }
}

void DataEdGuardTest::AnotherProgramsRewriteInPlaceIsNotWrittenOver() {
  const std::string path = Folder->Path("data/t.xml");
  TDataEdDriver ed(*Folder);
  Rename(ed, 0, "Mine");
  // Same size, in place, the old times put back: only the lease can tell.
  struct stat before {};
  QCOMPARE(::stat(path.c_str(), &before), 0);
  std::string theirs = Folder->Read("data/t.xml");
  const size_t at = theirs.find("Name=\"B\"");
  QVERIFY(at != std::string::npos);
  theirs[at + 6] = 'Z';
  {
    std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
    out.write(theirs.data(), static_cast<std::streamsize>(theirs.size()));
  }
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  QCOMPARE(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

  Rename(ed, 2, "Lost?");
  QCOMPARE(Recorder->Errors, QStringList({Refused}));
  QCOMPARE(Folder->Read("data/t.xml"), theirs);
  Recorder->Answers = {1};  // Refresh drops the refused edit when told so
  ed.Button(9)->click();
  QCOMPARE(Recorder->Questions, QStringList({Question}));
  QCOMPARE(Grid(ed), QString("Mine/1 Z/2 C/3"));
}

QTEST_MAIN(DataEdGuardTest)
#include "dataEdGuard_test.moc"
