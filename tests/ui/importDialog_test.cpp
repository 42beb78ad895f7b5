// The import dialog as the user meets it: the Import button, the choices shown and changed, the
// preview with its marked lines, the records that land in the data file, and the choices
// remembered for the table.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>
#include <QtTest>
#include <memory>

#include "dataEdDriver.h"
#include "dataeditor/importReport.h"
#include "localization/uLocalization.h"
#include "platform/codePage.h"
#include "platform/formatSettings.h"
#include "platform/iniFile.h"

namespace {

// Code (String 10, unique sorting), Name (String 20), Qty (Integer), Price (Float).
const std::string Fields =
    "<FIELD attrname=\"Code\" fieldtype=\"string\" WIDTH=\"10\"/>"
    "<FIELD attrname=\"Name\" fieldtype=\"string\" WIDTH=\"20\"/>"
    "<FIELD attrname=\"Qty\" fieldtype=\"i4\"/>"
    "<FIELD attrname=\"Price\" fieldtype=\"r8\"/>";
// Its key A1 is the one the tests import again to meet a taken key.
const std::string OneRow = "<ROW Code=\"A1\" Name=\"Old\" Qty=\"1\" Price=\"2.5\"/>";
// Makes Code a unique key. Without this sorting a second A1 would be an ordinary new record and no
// line would count as taken.
const std::string UniqueCodeSorting =
    SortingPacket("<ROW Name=\"Codes\" Type=\"1\" Fields=\";Code;\" Order=\"1\"/>");

// A Czech spreadsheet's list: cp1250, ";", decimal commas with digit groups, a header that
// names no field of the table, in another order.
const std::string CzechSheet =
    "N\xE1zev;K\xF3" "d;Cena;Mno\x9Estv\xED\r\n"
    "\x8Elu\x9Dou\xE8k\xFD k\xF9\xF2;B2;1.234,5;3\r\n"
    "\xC8" "aj;C3;12,25;10\r\n";

// The records of the data file: "Code|Name|Qty|Price" in stored order ("-" for empty).
QStringList Records(const std::string& path) {
  // Loads the file into a table of its own, so the result is what was saved, independent of the
  // editor's table. An empty field becomes "-" to keep it apart from an empty text.
  TTable t;
  t.LoadFromFile(path);
  QStringList rows;
  for (t.First(); !t.Eof(); t.Next()) {
    QStringList row;
    for (int f = 0; f < t.FieldCount(); ++f)
      row << (t.IsNull(f) ? QStringLiteral("-") : QString::fromStdString(AnsiCodePage().ToUtf8(t.AsString(f))));
    rows << row.join('|');
  }
  return rows;
}

// setCurrentIndex() does not emit activated(), which Qt sends for a user's choice, so it is
// emitted here by hand. In a column box entry 0 is no field; Code, Name, Qty and Price are entries
// 1 to 4.
void Choose(QComboBox* box, int index) {
  box->setCurrentIndex(index);
  emit box->activated(index);
}

}  // namespace

// Tests run the whole import through the Import button: the recorder answers the file question
// with a prepared file, hands the modal dialog to the test's function, and the import then writes
// the data file. Checks made inside that function return from it alone when they fail, so values
// are also collected there and compared after the import.
class ImportDialogTest : public QObject {
  Q_OBJECT
private slots:
  void init() {
    Folder = std::make_unique<TProgramFolder>();
    Recorder = std::make_unique<TRecorder>();
    // The Czech sheet's bytes are cp1250, and the dialog is expected to offer this code page for
    // them. It must be set before the editor and the dialog are used.
    SetAnsiCodePage(1250);
    Folder->Write("data/t.xml", Packet(Fields, OneRow));
    Folder->Write("sortings/t.xml", UniqueCodeSorting);
  }
  void cleanup() {
    Recorder.reset();
    Folder.reset();
    // Code page and decimal separator are not part of the folder or the recorder, so they would
    // carry over to the next test if they were not set here.
    SetAnsiCodePage(1252);
    SetDecimalSeparator('.');
  }

  void TheGuessIsShownAndColumnsAreMappedByHand();
  void ThePreviewMarksTheLinesThatWouldFail();
  void TakenKeysAreSkippedOrReplacedAsChosen();
  void CancelWritesNothing();
  void TheChoicesAreRememberedForTheTable();
  void TheColumnsAreChosenWithTheKeyboard();
  void Screenshots();

private:
  QString Csv(const std::string& name, const std::string& bytes) {
    Folder->Write("export/" + name, bytes);
    return QString::fromStdString(Folder->Path("export/" + name));
  }
  // Clicks Import with the file, drives the dialog with drive and answers it with Import.
  void Import(TDataEdDriver& ed, const std::string& bytes, const std::function<void(TImportDialogF&)>& drive,
              QString* report = nullptr) {
    Recorder->FileAnswers << Csv("in.csv", bytes);
    // Called for each modal dialog, the import dialog and the report after it, hence the casts. It
    // refers to this call's arguments and so serves just the dialogs opened before Import()
    // returns.
    Recorder->OnModal = [&](QDialog& d) {
      if (auto* dialog = qobject_cast<TImportDialogF*>(&d)) {
        drive(*dialog);
        dialog->ImportButton()->click();
        // The result set by the click is passed on, so a disabled Import button does not count as
        // accepted.
        return dialog->result();
      }
      if (auto* r = qobject_cast<TImportReportF*>(&d); r && report) *report = r->Summary();
      // The cast to int gives both returns the same type, which a lambda without a stated return
      // type needs.
      return int(QDialog::Accepted);
    };
    QTest::mouseClick(ed.Button(14), Qt::LeftButton);
    ed.Settle();
  }
  std::unique_ptr<TProgramFolder> Folder;
  std::unique_ptr<TRecorder> Recorder;
};

void ImportDialogTest::TheGuessIsShownAndColumnsAreMappedByHand() {
  TDataEdDriver ed(*Folder);
  QStringList shown;
  Import(ed, CzechSheet, [&](TImportDialogF& d) {
    QCOMPARE(d.DelimiterBox()->currentIndex(), 1);                // ;
    QCOMPARE(d.EncodingBox()->currentData().toInt(), 1250);       // the code page
    // "1.234,5" holds both signs; the comma is the decimal one and the point groups the digits.
    QCOMPARE(d.DecimalBox()->currentData().toInt(), int(','));
    QVERIFY(d.HeaderBox()->isChecked());                           // names over numbers
    QCOMPARE(d.ColumnCount(), 4);
    // In structure order at first: the name column would go to Code and be too long.
    QCOMPARE(d.ColumnBox(0)->currentText(), QString("Code"));
    // The name has 13 characters and Code takes 10, so the first record is marked while the
    // columns are in structure order.
    QVERIFY(d.Note(1).contains("Code"));
    Choose(d.ColumnBox(0), 2);  // Name, which the second column has too: Import waits
    QVERIFY(!d.ImportButton()->isEnabled());
    QCOMPARE(d.Summary()->text(), QString("Two columns go to the field \"Name\": choose another field or "
                                          "(skip) for one of them."));
    Choose(d.ColumnBox(1), 1);  // Code
    QVERIFY(d.ImportButton()->isEnabled());
    Choose(d.ColumnBox(2), 4);  // Price
    Choose(d.ColumnBox(3), 3);  // Qty
    for (int c = 0; c < 4; ++c) shown << d.ColumnBox(c)->currentText();
    // Preview rows are one ahead of Note(): the file's first line is preview row 1 but Note(0).
    // Row 2 here and Note(1) below are the same record.
    QCOMPARE(d.Preview()->item(2, 0)->text(), QString::fromUtf8("Žluťoučký kůň"));
    QCOMPARE(d.Preview()->item(2, 2)->text(), QString("1234.5"));  // as the field will hold it
    QCOMPARE(d.Preview()->item(1, 2)->text(), QString("Cena"));
    QCOMPARE(d.Note(1), QString());
    QCOMPARE(d.Summary()->text(), QString("Records shown: 2; none of them fails."));
  });
  QCOMPARE(shown, QStringList({"Name", "Code", "Price", "Qty"}));
  QVERIFY2(Recorder->Errors.isEmpty(), qPrintable(Recorder->Errors.join("|")));
  // Values land by field, not by column: "3" from the last column is stored as Qty, before the
  // price.
  QCOMPARE(Records(Folder->Path("data/t.xml")),
           QStringList({"A1|Old|1|2.5", QString::fromUtf8("B2|Žluťoučký kůň|3|1234.5"),
                        QString::fromUtf8("C3|Čaj|10|12.25")}));
}

void ImportDialogTest::ThePreviewMarksTheLinesThatWouldFail() {
  TDataEdDriver ed(*Folder);
  const std::string before = Folder->Read("data/t.xml");
  QString report;
  QStringList notes;
  bool red = false;
  // Three lines fail, each in its own way: "x" as a quantity, the taken key A1, and a missing
  // column. D4 is good and shows that one good line is not imported by itself.
  Import(ed, "Code,Name,Qty,Price\nB2,Tea,x,1\nA1,New,2,1\nC3,Jam,3\nD4,Oil,4,1\n", [&](TImportDialogF& d) {
    QCOMPARE(d.DelimiterBox()->currentIndex(), 0);
    QCOMPARE(d.EncodingBox()->currentData().toInt(), int(CsvUtf8));
    for (int row = 0; row < 5; ++row) notes << d.Note(row);
    // The first cell is red although the fault is in Qty: the marking is not limited to the faulty
    // value.
    red = d.Preview()->item(2, 0)->background().color() == QColor(255, 205, 205);
    QCOMPARE(d.Preview()->verticalHeaderItem(3)->text(), QString("3"));
    QCOMPARE(d.Summary()->text(), QString("Records shown: 4; that would fail: 3, in red. Nothing is "
                                          "imported while a line of the file fails."));
    // Taking "x" away is not the dialog's: turning the header off marks the first line too.
    d.HeaderBox()->setChecked(false);
    // Read as a record, the header has valid texts for Code and Name, so Qty is the first field to
    // fail.
    QVERIFY(d.Note(0).startsWith("Qty: "));
    // Turned on again before Import is clicked; otherwise the report would count 4 failing lines
    // instead of 3.
    d.HeaderBox()->setChecked(true);
  }, &report);
  QCOMPARE(notes, QStringList({"header", "Qty: \"x\" is not a valid integer value",
                               "the key is in the unique sorting \"1 - Codes\" already", "3 columns instead of 4",
                               QString()}));
  QVERIFY(red);
  QCOMPARE(report, QString("Nothing was imported. Lines that cannot be imported: 3."));
  QCOMPARE(Folder->Read("data/t.xml"), before);
}

void ImportDialogTest::TakenKeysAreSkippedOrReplacedAsChosen() {
  TDataEdDriver ed(*Folder);
  QString report, note;
  Import(ed, "Code;Qty\nA1;5\nB2;6\n", [&](TImportDialogF& d) {
    // Entry 1 leaves out lines whose key is taken, entry 2 replaces the stored record. Unlike the
    // column boxes, this one needs no activated() signal.
    d.TakenKeyBox()->setCurrentIndex(1);
    note = d.Note(1);
  }, &report);
  QCOMPARE(note, QString("left out: the key is taken"));
  QCOMPARE(report, QString("Records imported: 1. Records left out because their key was taken: 1."));
  QCOMPARE(Records(Folder->Path("data/t.xml")), QStringList({"A1|Old|1|2.5", "B2|-|6|-"}));
  Import(ed, "Code;Qty\nA1;5\nC3;7\n", [&](TImportDialogF& d) {
    QCOMPARE(d.TakenKeyBox()->currentIndex(), 1);  // remembered for the table
    d.TakenKeyBox()->setCurrentIndex(2);
    note = d.Note(1);
  }, &report);
  QCOMPARE(note, QString("replaces the stored record"));
  // Replacing takes the whole record: Name and Price are not in the file, so A1 loses "Old" and
  // 2.5 and does not keep them.
  QCOMPARE(Records(Folder->Path("data/t.xml")), QStringList({"A1|-|5|-", "B2|-|6|-", "C3|-|7|-"}));
  // One undo takes back the whole second import, both the replaced A1 and the added C3, and leaves
  // B2 from the first.
  ed.Key(Qt::Key_Z, Qt::ControlModifier);
  QCOMPARE(Records(Folder->Path("data/t.xml")), QStringList({"A1|Old|1|2.5", "B2|-|6|-"}));
}

void ImportDialogTest::CancelWritesNothing() {
  TDataEdDriver ed(*Folder);
  const std::string before = Folder->Read("data/t.xml");
  Recorder->FileAnswers << Csv("in.csv", "Code\nB2\n");
  Recorder->OnModal = [](QDialog& d) {
    // Cancel is found as the last push button among the dialog's children, so a button created
    // after it would be clicked instead.
    if (auto* dialog = qobject_cast<TImportDialogF*>(&d)) dialog->findChildren<QPushButton*>().last()->click();
    return d.result();
  };
  QTest::mouseClick(ed.Button(14), Qt::LeftButton);
  ed.Settle();
  // One modal window means that no report follows a cancelled import.
  QCOMPARE(Recorder->ModalCount, 1);
  QVERIFY(Recorder->Errors.isEmpty());
  QCOMPARE(Folder->Read("data/t.xml"), before);
  // The choices are not stored on Cancel either, so the settings have no section for the table.
  QCOMPARE(Folder->Read("cfg/varkel.ini").find("Import"), std::string::npos);
}

void ImportDialogTest::TheChoicesAreRememberedForTheTable() {
  TDataEdDriver ed(*Folder);
  Import(ed, CzechSheet, [&](TImportDialogF& d) {
    d.DelimiterBox()->setCurrentIndex(1);
    Choose(d.ColumnBox(0), 2);
    Choose(d.ColumnBox(1), 1);
    Choose(d.ColumnBox(2), 4);
    Choose(d.ColumnBox(3), 3);
  });
  QCOMPARE(ed->Table().RecordCount(), 3);
  const TIniFile ini(Folder->Path("cfg/varkel.ini"));
  // Stored are field numbers from 0 in the order of the file's columns, one less than the entries
  // chosen: 2, 1, 4, 3 become 1,0,3,2.
  QCOMPARE(ini.ReadString("Import t.xml", "columns", ""), std::string("1,0,3,2"));
  QCOMPARE(ini.ReadInteger("Import t.xml", "encoding", 0), 1250);
  // Frees the keys B2 and C3 again; with them still stored, the second import of the same sheet
  // would fail on the unique sorting.
  ed.Key(Qt::Key_Z, Qt::ControlModifier);
  // The same kind of file again: the columns as chosen last time. Another file: guessed.
  QStringList shown;
  Import(ed, CzechSheet, [&](TImportDialogF& d) {
    for (int c = 0; c < d.ColumnCount(); ++c) shown << d.ColumnBox(c)->currentText();
  });
  QCOMPARE(shown, QStringList({"Name", "Code", "Price", "Qty"}));
  QCOMPARE(ed->Table().RecordCount(), 3);
  shown.clear();
  // The remembered four columns do not apply to this header. Its names match fields, so the second
  // column goes to Qty and not to Name, as structure order would have it. The literal is split
  // because the digit 1 would otherwise be read as part of the hex escape.
  Import(ed, "Code;Qty\n\xC8" "1;5\n", [&](TImportDialogF& d) {
    for (int c = 0; c < d.ColumnCount(); ++c) shown << d.ColumnBox(c)->currentText();
    QCOMPARE(d.EncodingBox()->currentData().toInt(), 1250);
  });
  QCOMPARE(shown, QStringList({"Code", "Qty"}));
}

// Tab goes from the choices through the column boxes; Home and Down choose a field.
void ImportDialogTest::TheColumnsAreChosenWithTheKeyboard() {
  TDataEdDriver ed(*Folder);
  QStringList shown;
  Import(ed, CzechSheet, [&](TImportDialogF& d) {
    d.show();
    // Focus and Tab need an active window, so the dialog is shown and activated before any key is
    // sent.
    QApplication::setActiveWindow(&d);
    QVERIFY(QTest::qWaitForWindowActive(&d));
    QCOMPARE(QApplication::focusWidget(), d.DelimiterBox());
    const auto key = [](Qt::Key k) { QTest::keyClick(QApplication::focusWidget(), k); };
    // Five Tabs lead from the first choice to the first column box; a control added between them
    // changes this number.
    for (int i = 0; i < 5; ++i) key(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), d.ColumnBox(0));
    const int fields[] = {2, 1, 4, 3};
    for (const int f : fields) {
      // Home goes to entry 0 whatever was guessed, so f presses of Down end on entry f: for the
      // first column two of them reach Name.
      key(Qt::Key_Home);
      for (int i = 0; i < f; ++i) key(Qt::Key_Down);
      key(Qt::Key_Tab);
    }
    // A disabled button cannot take the focus, so this also shows that no field is chosen twice
    // any more.
    QCOMPARE(QApplication::focusWidget(), d.ImportButton());
    for (int c = 0; c < 4; ++c) shown << d.ColumnBox(c)->currentText();
  });
  QCOMPARE(shown, QStringList({"Name", "Code", "Price", "Qty"}));
  QCOMPARE(ed->Table().RecordCount(), 3);
}

// With LUMENO_SCREENSHOTS set: the dialog over the Czech list in en, cs and de.
void ImportDialogTest::Screenshots() {
  const QByteArray dir = qgetenv("LUMENO_SCREENSHOTS");
  if (dir.isEmpty()) QSKIP("LUMENO_SCREENSHOTS not set");
  const QString out = QString::fromUtf8(dir);
  TDataEdDriver ed(*Folder);
  // The added lines fail on purpose, so the pictures show marked records: "x" is no price, and the
  // key A1 is taken.
  const std::string sheet = CzechSheet + "Med;D4;x;2\r\n" + "Sir;A1;3,5;1\r\n";
  for (const char* code : {"en", "cs", "de"}) {
    const std::string lng = std::string(LUMENO_TEST_DATA "/../../dist/languages/") + code + ".lng";
    QFile file(QString::fromStdString(lng));
    QVERIFY(file.open(QIODevice::ReadOnly));
    Folder->Write(std::string("languages/") + code + ".lng", file.readAll().toStdString());
    Localization->SetLanguage(code);
    const QString suffix = std::string(code) == "en" ? QString() : QStringLiteral("-") + code;
    // Built directly on the editor's table, without the Import button, so no file question has to
    // be answered and nothing is imported.
    TImportDialogF dialog(nullptr, ed->Table(), sheet, "cenik.csv", "t.xml");
    Choose(dialog.ColumnBox(0), 2);
    Choose(dialog.ColumnBox(1), 1);
    Choose(dialog.ColumnBox(2), 4);
    Choose(dialog.ColumnBox(3), 3);
    dialog.show();
    ed.Settle();
    QVERIFY(dialog.grab().save(out + "/importDialog" + suffix + ".png"));
  }
  Localization->SetLanguage("en");
}

QTEST_MAIN(ImportDialogTest)
#include "importDialog_test.moc"
