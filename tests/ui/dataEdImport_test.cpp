// The data editor's CSV import and export as the user meets them: the Import button and its file
// dialog, the report window, the file on disk, and the progress bar with Cancel.
#include <QDir>
#include <QFileDialog>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>
#include <filesystem>
#include <sys/stat.h>
#include <memory>

#include "dataEdDriver.h"
#include "dataeditor/importReport.h"
#include "platform/codePage.h"
#include "localization/uLocalization.h"
#include "platform/formatSettings.h"
#include "platform/safeFile.h"
#include "widgets/progress.h"

namespace {

// The widths and types matter below: Name takes at most 10 characters, so generated names such as
// "r299999" (7) fit, Qty refuses "x", and Price, which no starting row sets, shows how an empty
// value is written.
const std::string Fields =
    "<FIELD attrname=\"Name\" fieldtype=\"string\" WIDTH=\"10\"/>"
    "<FIELD attrname=\"Qty\" fieldtype=\"i4\"/>"
    "<FIELD attrname=\"Price\" fieldtype=\"r8\"/>";
// B and D leave gaps on purpose: under the sorting by name an imported A lands above them, C
// between them and E below.
const std::string TwoRows = "<ROW Name=\"B\" Qty=\"2\"/><ROW Name=\"D\" Qty=\"4\"/>";
const std::string UniqueNameSorting = SortingPacket(
    "<ROW Name=\"Names\" Type=\"1\" Fields=\";Name;\" Order=\"1\"/>");

// Names only, sorted because directory_iterator gives no fixed order and two listings are compared
// with ==. A leftover or temporary file shows up as an extra name; a changed content does not, so
// callers read the files that matter as well.
std::vector<std::string> FolderListing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

class DataEdImportTest : public QObject {
  Q_OBJECT
private slots:
  void init() {
    Folder = std::make_unique<TProgramFolder>();
    Recorder = std::make_unique<TRecorder>();
    Folder->Write("data/t.xml", Packet(Fields, TwoRows));
    Folder->Write("sortings/t.xml", UniqueNameSorting);
    Recorder->OnModal = ImportingWith();  // the import dialog's choices as guessed
  }
  void cleanup() {
    TProgress::SetDelay(500);
    TProgress::OnRepaint = nullptr;
    Recorder.reset();
    Folder.reset();
  }

  void ImportsASpreadsheetFileAndShowsTheFirstRecord();
  void FailingLinesAddNothingAndAreListed();
  void SkippedColumnsAreReportedAfterTheImport();
  void AFileWithoutRecordsSaysSo();
  void ADataFileThatCannotBeWrittenKeepsNoImportedRecord();
  void CancelledImportLeavesTheDataFile();
  void APipeOrADeviceIsRefusedAtOnce();
  void AFieldNameTheFileCannotHoldIsSaidBeforeReading();
  void TheWindowIsPaintedToTheEndAndALateCancelAddsAll();
  void AnImportIsOneUndoStepAndKeepsTheOlderHistory();
  void UndoOfAnImportPutsReplacedRecordsBack();
  void CsvExportAndCancelledExport();
  void AnExportImportedAgainGivesTheSameRecords();
  void OpeningShowsProgressWithoutCancel();
  void ABareNameTakesTheChosenFiltersExtension();
  void TheReportNamesFieldsInTheTablesLetters();
  void Screenshots();

private:
  // The bytes are written as given, so each test decides on the byte order mark, separator,
  // quoting and line ends itself. Returns the full path, ready to be queued as a file answer.
  QString Csv(const std::string& name, const std::string& bytes) {
    Folder->Write("export/" + name, bytes);
    return QString::fromStdString(Folder->Path("export/" + name));
  }
  std::unique_ptr<TProgramFolder> Folder;
  std::unique_ptr<TRecorder> Recorder;
};

// The failures name a field as the table holds its name: code page bytes, or a Unicode
// table's UTF-8.
void DataEdImportTest::TheReportNamesFieldsInTheTablesLetters() {
  const int before = AnsiCodePage().Number();
  SetAnsiCodePage(1250);
  TCsvImportResult result;
  result.FailureCount = 1;
  result.Failures.push_back({2, "N\xC3\xA1zev \xE6\x9D\xB1", TCsvReason::TooLong, {"5", ""}});
  TImportReportF unicode(nullptr, result, TTextForm::Unicode());
  QCOMPARE(unicode.Lines()->topLevelItem(0)->text(1), QStringLiteral("Název 東"));
  result.Failures[0].Field = "N\xE1zev";
  TImportReportF codePage(nullptr, result, TTextForm::CodePage());
  const QString shown = codePage.Lines()->topLevelItem(0)->text(1);
  SetAnsiCodePage(before);
  QCOMPARE(shown, QStringLiteral("Název"));
}

// An import is one undo step: Ctrl+Z right after it takes its records away (and the older
// changes stay to be undone after it), written at once; Ctrl+Y brings them back. The import's
// write is the window's first: the file as it was is kept in backup/.
void DataEdImportTest::AnImportIsOneUndoStepAndKeepsTheOlderHistory() {
  std::filesystem::create_directories(Folder->Path("backup"));
  const std::string before = Folder->Read("data/t.xml");
  TDataEdDriver ed(*Folder);
  Recorder->FileAnswers << Csv("in.csv", "Name,Qty\r\nC,3\r\n");
  QTest::mouseClick(ed.Button(14), Qt::LeftButton);
  ed.Settle();
  QVERIFY(Recorder->Errors.isEmpty() && Recorder->StandardErrors.isEmpty());
  QCOMPARE(ed->Table().RecordCount(), 3);
  const std::vector<std::string> backups = FolderListing(Folder->Path("backup"));
  QCOMPARE(backups.size(), size_t(1));
  QCOMPARE(Folder->Read("backup/" + backups[0]), before);

  ed.ClickCell(0, 1);
  ed.Type("7");
  ed.Key(Qt::Key_Return);
  const QString edited = StoredRows(Folder->Path("data/t.xml"));
  QCOMPARE(edited, QString("B/7 D/4 C/3"));
  Recorder->FileAnswers << Csv("more.csv", "Name,Qty\r\nE,5\r\nA,6\r\n");
  QTest::mouseClick(ed.Button(14), Qt::LeftButton);
  ed.Settle();
  QCOMPARE(StoredRows(Folder->Path("data/t.xml")), QString("B/7 D/4 C/3 E/5 A/6"));
  QVERIFY(ed.Button(15)->isEnabled());
  ed.Key(Qt::Key_Z, Qt::ControlModifier);
  QCOMPARE(StoredRows(Folder->Path("data/t.xml")), edited);
  QCOMPARE(ShownRows(ed), QString("B/7 C/3 D/4"));  // the unique sorting in force
  ed.Key(Qt::Key_Y, Qt::ControlModifier);
  QCOMPARE(StoredRows(Folder->Path("data/t.xml")), QString("B/7 D/4 C/3 E/5 A/6"));
  ed.Key(Qt::Key_Z, Qt::ControlModifier);
  ed.Key(Qt::Key_Z, Qt::ControlModifier);  // the edit before the import
  QCOMPARE(StoredRows(Folder->Path("data/t.xml")), QString("B/2 D/4 C/3"));
  QVERIFY(Recorder->Errors.isEmpty() && Recorder->StandardErrors.isEmpty());
}

// Records that took a stored record's place get their values back on Ctrl+Z, in their place.
void DataEdImportTest::UndoOfAnImportPutsReplacedRecordsBack() {
  TDataEdDriver ed(*Folder);
  Recorder->FileAnswers << Csv("in.csv", "Name;Qty;Price\r\nD;40;1,5\r\nF;6;\r\n");
  QString report;
  Recorder->OnModal = [&](QDialog& d) {
    if (auto* dialog = qobject_cast<TImportDialogF*>(&d)) {
      dialog->TakenKeyBox()->setCurrentIndex(2);  // replace the stored record
      dialog->ImportButton()->click();
      return dialog->result();
    }
    if (auto* r = qobject_cast<TImportReportF*>(&d)) report = r->Summary();
    return int(QDialog::Accepted);
  };
  QTest::mouseClick(ed.Button(14), Qt::LeftButton);
  ed.Settle();
  QCOMPARE(report, QString("Records imported: 1. Stored records replaced: 1."));
  QCOMPARE(StoredRows(Folder->Path("data/t.xml")), QString("B/2 D/40 F/6"));
  ed.Key(Qt::Key_Z, Qt::ControlModifier);
  QCOMPARE(StoredRows(Folder->Path("data/t.xml")), QString("B/2 D/4"));
  TTable file;
  file.LoadFromFile(Folder->Path("data/t.xml"));
  QVERIFY(file.IsNullAt(1, 2));  // D's Price is empty again
}

void DataEdImportTest::ImportsASpreadsheetFileAndShowsTheFirstRecord() {
  TDataEdDriver ed(*Folder);
  QVERIFY(ed.Button(14)->isEnabled());
  QCOMPARE(ed.Button(14)->text(), QString("&Import"));
  Recorder->FileAnswers << Csv("in.csv", "\xEF\xBB\xBFname;price;qty\r\nC;1,5;3\r\n\"A\r\nz\";;1\r\n");
  SetDecimalSeparator(',');
  QTest::mouseClick(ed.Button(14), Qt::LeftButton);
  SetDecimalSeparator('.');
  ed.Settle();
  QCOMPARE(Recorder->FileDialogs.size(), size_t(1));
  const TFileDialogSpec& asked = Recorder->FileDialogs[0];
  QCOMPARE(asked.InitialDir, QString::fromStdString(Folder->Path("export")));
  QCOMPARE(asked.Filter, QString("CSV Files (*.csv *.txt)"));
  QVERIFY(asked.FileMustExist);
  QVERIFY(Recorder->Errors.isEmpty() && Recorder->StandardErrors.isEmpty());
  QCOMPARE(Recorder->ModalCount, 1);  // the import dialog only: nothing to report

  // The unique sorting is in force: A, B, C, D; the grid is on the first imported record.
  QCOMPARE(ed.Column(0), QStringList({"A\r\nz", "B", "C", "D"}));
  QCOMPARE(ed.Cell(ed.CurrentRow(), 0), QString("C"));
  QCOMPARE(ed.Cell(ed.CurrentRow(), 2), QString("1.5"));
  const std::string file = Folder->Read("data/t.xml");
  QVERIFY(file.find("<ROW Name=\"B\" Qty=\"2\"/><ROW Name=\"D\" Qty=\"4\"/><ROW Name=\"C\" Qty=\"3\" "
                    "Price=\"1.5\"/><ROW Name=\"A&#013;&#010;z\" Qty=\"1\"/>") != std::string::npos);
}

void DataEdImportTest::FailingLinesAddNothingAndAreListed() {
  TDataEdDriver ed(*Folder);
  std::string text = "Name,Qty\n";
  for (int i = 0; i < 30; ++i) text += "n" + std::to_string(i) + ",x\n";
  text += "B,1\n";
  Recorder->FileAnswers << Csv("bad.csv", text);
  const std::string before = Folder->Read("data/t.xml");
  QStringList summary;
  QList<QStringList> lines;
  Recorder->OnModal = ImportingWith([&](QDialog& d) {
    auto* report = qobject_cast<TImportReportF*>(&d);
    if (!report) return int(QDialog::Rejected);
    summary << report->windowTitle() << report->Summary();
    for (int i = 0; i < report->Lines()->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* item = report->Lines()->topLevelItem(i);
      lines << QStringList{item->text(0), item->text(1), item->text(2)};
    }
    return int(QDialog::Accepted);
  });
  QTest::mouseClick(ed.Button(14), Qt::LeftButton);
  QCOMPARE(Recorder->ModalCount, 2);
  QCOMPARE(summary, QStringList({"Import",
                                 "Nothing was imported. Lines that cannot be imported: 31. The "
                                 "first 20 are listed."}));
  QCOMPARE(lines.size(), 20);
  QCOMPARE(lines[0], QStringList({"2", "Qty", "\"x\" is not a valid integer value"}));
  QCOMPARE(lines[19][0], QString("21"));
  QCOMPARE(ed.Rows(), 2);
  QCOMPARE(Folder->Read("data/t.xml"), before);
  QVERIFY(Recorder->Errors.isEmpty());
}

void DataEdImportTest::SkippedColumnsAreReportedAfterTheImport() {
  TDataEdDriver ed(*Folder);
  Recorder->FileAnswers << Csv("in.txt", "Name\tColour\tQty\nE\tred\t5\n");
  QString summary;
  bool linesShown = true;
  Recorder->OnModal = ImportingWith([&](QDialog& d) {
    if (auto* report = qobject_cast<TImportReportF*>(&d)) {
      summary = report->Summary();
      linesShown = report->Lines()->isVisibleTo(report);
    }
    return int(QDialog::Accepted);
  });
  QTest::mouseClick(ed.Button(14), Qt::LeftButton);
  QCOMPARE(summary, QString("Records imported: 1. Columns that the table does not have were "
                            "skipped: \"Colour\"."));
  QVERIFY(!linesShown);
  QCOMPARE(ed.Column(0), QStringList({"B", "D", "E"}));
}

// Two clicks use the two queued answers: first a file with only a heading line, then a path where
// no file was written. Each gives its own message, and neither adds a row.
void DataEdImportTest::AFileWithoutRecordsSaysSo() {
  TDataEdDriver ed(*Folder);
  Recorder->FileAnswers << Csv("empty.csv", "\xEF\xBB\xBFName,Qty\r\n")
                        << QString::fromStdString(Folder->Path("export/missing.csv"));
  QTest::mouseClick(ed.Button(14), Qt::LeftButton);
  QTest::mouseClick(ed.Button(14), Qt::LeftButton);
  QCOMPARE(Recorder->Errors, QStringList({"The file holds no records.", "File cannot be read."}));
  QCOMPARE(ed.Rows(), 2);
}

void DataEdImportTest::ADataFileThatCannotBeWrittenKeepsNoImportedRecord() {
  TDataEdDriver ed(*Folder);
  Recorder->FileAnswers << Csv("in.csv", "Name\nA\nZ\n");
  // Removed only after the editor has loaded its table, so the import itself succeeds in memory
  // and fails at the write. The grid must then be back to B and D.
  std::filesystem::remove_all(Folder->Path("data"));  // the safe replace cannot write there
  QTest::mouseClick(ed.Button(14), Qt::LeftButton);
  QCOMPARE(Recorder->Errors, QStringList({"Data file cannot be written."}));
  QCOMPARE(ed.Column(0), QStringList({"B", "D"}));
  QVERIFY(!Folder->Exists("data/t.xml"));
}

void DataEdImportTest::CancelledImportLeavesTheDataFile() {
  TDataEdDriver ed(*Folder);
  std::string text = "Name,Qty\n";
  for (int i = 0; i < 300000; ++i) text += "r" + std::to_string(i) + "," + std::to_string(i) + "\n";
  Recorder->FileAnswers << Csv("big.csv", text);
  const std::string before = Folder->Read("data/t.xml");
  QCoreApplication::setApplicationName(QStringLiteral("lumeno"));  // as the program names itself
  TProgress::SetDelay(0);
  int repaints = 0;
  QString label, title;
  TProgress::OnRepaint = [&](TProgress& p) {
    label = p.Window()->labelText();
    title = p.Window()->windowTitle();
    if (++repaints == 2) p.Window()->findChild<QPushButton*>()->click();
    else QTest::qSleep(60);  // past the time between two repaints, however fast the import
  };
  QTest::mouseClick(ed.Button(14), Qt::LeftButton);
  QCOMPARE(label, QString("Importing records..."));
  QCOMPARE(title, QString("Lumeno"));  // as every other window, whatever the program's name
  QCOMPARE(repaints, 2);
  QVERIFY(Recorder->Errors.isEmpty() && Recorder->StandardErrors.isEmpty());
  QCOMPARE(Recorder->ModalCount, 1);
  QCOMPARE(ed.Rows(), 2);
  QCOMPARE(Folder->Read("data/t.xml"), before);
  QVERIFY(!ed->findChild<QProgressDialog*>());  // the bar is gone
  ed->close();  // closing writes nothing either
  QCOMPARE(Folder->Read("data/t.xml"), before);
}

// A named pipe with no writer and a link to a device (only read) are refused at once.
void DataEdImportTest::APipeOrADeviceIsRefusedAtOnce() {
  TDataEdDriver ed(*Folder);
  const std::string before = Folder->Read("data/t.xml");
  const std::string pipe = Folder->Path("export/pipe.csv");
  std::filesystem::create_directories(Folder->Path("export"));
  QCOMPARE(::mkfifo(pipe.c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", Folder->Path("export/zero.csv"));
  Recorder->FileAnswers << QString::fromStdString(pipe)
                        << QString::fromStdString(Folder->Path("export/zero.csv"));
  QTest::mouseClick(ed.Button(14), Qt::LeftButton);
  QTest::mouseClick(ed.Button(14), Qt::LeftButton);
  const QString text = "This is a pipe or a device, not a file; it cannot be imported.";
  QCOMPARE(Recorder->Errors, QStringList({text, text}));
  QVERIFY(Recorder->StandardErrors.isEmpty());
  QCOMPARE(ed.Rows(), 2);
  QCOMPARE(Folder->Read("data/t.xml"), before);
}

// A table whose field name the data file cannot hold takes no import: the message says why, in
// the language's words, before a file is even asked for.
void DataEdImportTest::AFieldNameTheFileCannotHoldIsSaidBeforeReading() {
  Folder->Write("data/odd.xml", Packet("<FIELD attrname=\"Name\" fieldtype=\"string\" WIDTH=\"10\"/>"
                                       "<FIELD attrname=\"a&lt;b\" fieldtype=\"i4\"/>",
                                       "<ROW Name=\"B\"/>"));
  const std::string before = Folder->Read("data/odd.xml");
  TDataEdDriver ed(*Folder, "odd.xml");
  Recorder->FileAnswers << Csv("in.csv", "Name\nA\n");
  QTest::mouseClick(ed.Button(14), Qt::LeftButton);
  QCOMPARE(Recorder->Errors, QStringList({"The field name \"a<b\" cannot be stored in the data file, "
                                          "so no record can be imported."}));
  QVERIFY(Recorder->StandardErrors.isEmpty());
  QVERIFY(Recorder->FileDialogs.empty());
  QCOMPARE(ed.Rows(), 1);
  QCOMPARE(Folder->Read("data/odd.xml"), before);
}

// After the whole file is read, the key check, the commit and the write still repaint the bar;
// from the commit on Cancel is disabled and a cancel adds every record, in the grid and on disk.
void DataEdImportTest::TheWindowIsPaintedToTheEndAndALateCancelAddsAll() {
  TDataEdDriver ed(*Folder);
  std::string text = "Name,Qty\n";
  const int records = 300000;
  for (int i = 0; i < records; ++i) text += "r" + std::to_string(i) + "," + std::to_string(i) + "\n";
  Recorder->FileAnswers << Csv("big.csv", text);
  TProgress::SetDelay(0);
  int readRepaints = 0, lastRepaints = 0;
  bool cancelEnabledLate = true;
  TProgress::OnRepaint = [&](TProgress& p) {
    QTest::qSleep(60);  // past the time between two repaints, however fast the import
    if (p.Window()->labelText() != QString("Writing the data file...")) {
      ++readRepaints;
      return;
    }
    ++lastRepaints;
    auto* cancel = p.Window()->findChild<QPushButton*>();
    cancelEnabledLate = cancelEnabledLate && cancel && cancel->isEnabled();
    if (cancel) cancel->click();
    p.Window()->cancel();  // as Escape does
  };
  QTest::mouseClick(ed.Button(14), Qt::LeftButton);
  QVERIFY(readRepaints >= 1);
  QVERIFY(lastRepaints >= 1);
  QVERIFY(!cancelEnabledLate);
  QVERIFY(Recorder->Errors.isEmpty() && Recorder->StandardErrors.isEmpty());
  QCOMPARE(ed.Rows(), 2 + records);
  const std::string file = Folder->Read("data/t.xml");
  QVERIFY(file.find("<ROW Name=\"r299999\" Qty=\"299999\"/>") != std::string::npos);
  QVERIFY(!ed->findChild<QProgressDialog*>());
}

void DataEdImportTest::CsvExportAndCancelledExport() {
  TDataEdDriver ed(*Folder);
  Recorder->OnModal = ImportingWith([](QDialog& d) { return d.objectName() == "csvOptionsF" ? QDialog::Accepted : QDialog::Rejected; });
  Folder->Write("export/old.csv", "old");
  Recorder->FileAnswers << QString::fromStdString(Folder->Path("export/out.csv"));
  QTest::keyClick(ed.Grid(), Qt::Key_E, Qt::ControlModifier);
  QCOMPARE(Folder->Read("export/out.csv"), std::string("\xEF\xBB\xBFName,Qty,Price\r\nB,2,\r\nD,4,\r\n"));

  // A large table, cancelled as soon as the bar shows: the folder is as it was.
  TTable& t = ed->Table();
  t.BeginAppend();
  for (int i = 0; i < 200000; ++i) {
    TRecordValues v(3);
    v[0].Null = false;
    v[0].S = "n" + std::to_string(i);
    t.AppendValues(v);
  }
  t.CommitAppend();
  TProgress::SetDelay(0);
  int repaints = 0;
  TProgress::OnRepaint = [&](TProgress& p) {
    ++repaints;
    p.Window()->findChild<QPushButton*>()->click();
  };
  const auto listing = FolderListing(Folder->Path("export"));
  Recorder->FileAnswers << QString::fromStdString(Folder->Path("export/old.csv"))
                        << QString::fromStdString(Folder->Path("export/new.csv"));
  QTest::mouseClick(ed.Button(5), Qt::LeftButton);
  ed.Settle();
  QTest::mouseClick(ed.Button(5), Qt::LeftButton);
  QCOMPARE(repaints, 2);
  QVERIFY(Recorder->Errors.isEmpty() && Recorder->StandardErrors.isEmpty());
  QCOMPARE(FolderListing(Folder->Path("export")), listing);
  QCOMPARE(Folder->Read("export/old.csv"), std::string("old"));

  // HTML is written as it goes: its bar has no Cancel, and the file is whole.
  bool cancelButton = true;
  repaints = 0;
  TProgress::OnRepaint = [&](TProgress& p) {
    ++repaints;
    cancelButton = p.Window()->findChild<QPushButton*>() != nullptr;
  };
  Recorder->FileAnswers << QString::fromStdString(Folder->Path("export/out.html"));
  QTest::mouseClick(ed.Button(5), Qt::LeftButton);
  QVERIFY(repaints >= 1);
  QVERIFY(!cancelButton);
  const std::string html = Folder->Read("export/out.html");
  QVERIFY(html.size() > 200000 * 30);
  QCOMPARE(html.substr(html.size() - 10), std::string("</table>\r\n"));
}

// Values holding bytes without a letter (0x81, 0x9D in 1252) go to CSV and come back byte for
// byte: the records imported are those exported.
void DataEdImportTest::AnExportImportedAgainGivesTheSameRecords() {
  const std::string rows = "<ROW Name=\"x\x81\" Qty=\"1\"/><ROW Name=\"\x9D\xE9,\" Price=\"1.5\"/>";
  Folder->Write("data/u.xml", Packet(Fields, rows));
  TDataEdDriver ed(*Folder, "u.xml");
  Recorder->OnModal = ImportingWith([](QDialog& d) { return d.objectName() == "csvOptionsF" ? QDialog::Accepted : QDialog::Rejected; });
  Recorder->FileAnswers << QString::fromStdString(Folder->Path("export/u.csv"));
  QTest::keyClick(ed.Grid(), Qt::Key_E, Qt::ControlModifier);
  QCOMPARE(Folder->Read("export/u.csv"),
           std::string("\xEF\xBB\xBFName,Qty,Price\r\nx\xEE\xBE\x81,1,\r\n\"\xEE\xBE\x9D\xC3\xA9,\",,1.5\r\n"));
  Recorder->FileAnswers << QString::fromStdString(Folder->Path("export/u.csv"));
  QTest::mouseClick(ed.Button(14), Qt::LeftButton);
  ed.Settle();
  QVERIFY2(Recorder->Errors.isEmpty() && Recorder->StandardErrors.isEmpty(),
           qPrintable(Recorder->Errors.join("|") + Recorder->StandardErrors.join("|")));
  QCOMPARE(Recorder->ModalCount, 2);  // the export's options and the import dialog; no report: every line was taken
  QCOMPARE(Folder->Read("data/u.xml"), Packet(Fields, rows + rows));
}

void DataEdImportTest::OpeningShowsProgressWithoutCancel() {
  std::string rows;
  for (int i = 0; i < 100000; ++i) rows += "<ROW Name=\"n" + std::to_string(i) + "\"/>";
  Folder->Write("data/big.xml", Packet(Fields, rows));
  TProgress::SetDelay(0);
  int repaints = 0;
  bool cancelButton = true;
  QString label;
  // Must be installed before the driver is created, since the driver's constructor already opens
  // the file. cancelButton starts as true, so only a repaint of a bar without the button can clear
  // it.
  TProgress::OnRepaint = [&](TProgress& p) {
    ++repaints;
    label = p.Window()->labelText();
    cancelButton = p.Window()->findChild<QPushButton*>() != nullptr;
  };
  TDataEdDriver ed(*Folder, "big.xml");
  QVERIFY(repaints >= 1);
  QCOMPARE(label, QString("Opening the data file..."));
  QVERIFY(!cancelButton);
  QCOMPARE(ed.Rows(), 100000);

  // Refresh reads the file again under the bar, while the grid is painted from the load.
  ed.ClickCell(5, 0);
  repaints = 0;
  QTest::mouseClick(ed.Button(9), Qt::LeftButton);
  QVERIFY(repaints >= 1);
  QCOMPARE(ed.Rows(), 100000);
  QCOMPARE(ed.Cell(ed.CurrentRow(), 0), QString("n5"));

  // Short work shows nothing.
  TProgress::SetDelay(500);
  repaints = 0;
  TDataEdDriver small(*Folder);
  QCOMPARE(repaints, 0);
}

// The real save dialog: a name typed without an extension gets ".csv" while the CSV filter is
// chosen, and ".html" (the dialog's default) under either other filter.
void DataEdImportTest::ABareNameTakesTheChosenFiltersExtension() {
  TDataEdDriver ed(*Folder);
  for (const int filter : {2, 1, 0}) {
    TFileDialogSpec spec = ed->ExportDialog();
    // SaveFile does not return while its modal dialog is open, so the dialog has to be driven from
    // a timer that fires inside its event loop.
    QTimer driver;  // drives the dialog once it shows
    driver.setInterval(20);
    QObject::connect(&driver, &QTimer::timeout, [&driver, filter] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      // Not open yet: the timer keeps running and looks again 20 ms later.
      if (!dialog || !dialog->isVisible()) return;
      driver.stop();
      auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
      auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      // Rejecting makes SaveFile return false and the test fail, where simply returning would
      // leave the dialog open for good, as the timer has already stopped.
      if (!types || !name) return dialog->reject();
      // Steps from whichever filter is chosen to the wanted one, up or down: from 0 to 2 takes two
      // Down keys. Keys are used because setCurrentIndex does not emit the activated signal that a
      // user's choice does.
      for (int i = types->currentIndex(); i < filter; ++i) QTest::keyClick(types, Qt::Key_Down);
      for (int i = types->currentIndex(); i > filter; --i) QTest::keyClick(types, Qt::Key_Up);
      name->setText(QStringLiteral("films"));
      // Called by name because QFileDialog declares accept as protected.
      QMetaObject::invokeMethod(dialog, "accept");  // as the Save button does
    });
    driver.start();
    TDialogs real;
    QVERIFY(real.SaveFile(nullptr, spec));
    QCOMPARE(QFileInfo(spec.FileName).fileName(), QString(filter == 2 ? "films.csv" : "films.html"));
    // The index counts from 0, like the combo box: 2 is the CSV filter.
    QCOMPARE(spec.FilterIndex, filter);
  }
}

// With LUMENO_SCREENSHOTS set: the report window, the progress bar and the export dialog in
// en, cs and de.
void DataEdImportTest::Screenshots() {
  const QByteArray dir = qgetenv("LUMENO_SCREENSHOTS");
  if (dir.isEmpty()) QSKIP("LUMENO_SCREENSHOTS not set");
  const QString out = QString::fromUtf8(dir);
  for (const char* code : {"en", "cs", "de"}) {
    const std::string lng = std::string(LUMENO_TEST_DATA "/../../dist/languages/") + code + ".lng";
    Folder->Write(std::string("languages/") + code + ".lng", ReadWholeFile(lng));
    Localization->SetLanguage(code);
    const QString suffix = std::string(code) == "en" ? QString() : QStringLiteral("-") + code;

    TCsvImportResult result;
    result.FailureCount = 23;
    const TCsvFailure samples[] = {
        {2, "Qty", TCsvReason::Integer, {"x1", ""}},
        {3, "Price", TCsvReason::Float, {"1.2.3", ""}},
        {5, "", TCsvReason::Columns, {"2", "3"}},
        {8, "Name", TCsvReason::TooLong, {"10", ""}},
        {9, "Name", TCsvReason::Letter, {"\xC5\x99", ""}},
        {12, "", TCsvReason::DuplicateKey, {"1 - Names", ""}},
        {14, "", TCsvReason::Quotes, {"", ""}},
    };
    for (const TCsvFailure& f : samples) result.Failures.push_back(f);
    result.SkippedColumns = {"Colour"};
    TImportReportF report(nullptr, result, TTextForm::CodePage());
    report.show();
    QVERIFY(report.grab().save(out + "/importReport" + suffix + ".png"));

    TDataEdDriver ed(*Folder);
    ed->resize(788, 300);
    TProgress::SetDelay(0);
    TProgress progress(ed.Ed, Loc("Progress", "Importing", "Importing records..."), true);
    progress.Step(37, 100);
    QVERIFY(progress.Window()->grab().save(out + "/progress" + suffix + ".png"));
    progress.EndCancel(Loc("Progress", "Writing", "Writing the data file..."));
    progress.Step(90, 100);
    QVERIFY(progress.Window()->grab().save(out + "/progressWriting" + suffix + ".png"));
    TProgress opening(ed.Ed, Loc("Progress", "Opening", "Opening the data file..."), false);
    opening.Step(80, 100);
    QVERIFY(opening.Window()->grab().save(out + "/progressOpen" + suffix + ".png"));
    QVERIFY(ed->grab().save(out + "/dataEdImport" + suffix + ".png"));

    QFileDialog dialog(nullptr, ed->ExportDialog().Title, ed->ExportDialog().InitialDir,
                       ed->ExportDialog().Filter);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.selectNameFilter(dialog.nameFilters().last());
    dialog.show();
    ed.Settle();
    QVERIFY(dialog.grab().save(out + "/exportDialog" + suffix + ".png"));
  }
  Localization->SetLanguage("en");
}

QTEST_MAIN(DataEdImportTest)
#include "dataEdImport_test.moc"
