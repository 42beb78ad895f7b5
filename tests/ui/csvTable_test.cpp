// CSV for spreadsheets as the user meets it: the export's options window after a ".csv" name
// (the file's bytes, the choices remembered), and a new table from a CSV file in the structure
// editor and from the main window (the frames proposed, changed, saved, and the records on disk).
#include <QCheckBox>
#include <QGroupBox>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <memory>

#include "app/uKonfig.h"
#include "dataEdDriver.h"
#include "dataeditor/csvOptions.h"
#include "dataeditor/importReport.h"
#include "localization/uLocalization.h"
#include "platform/codePage.h"
#include "platform/formatSettings.h"
#include "platform/safeFile.h"
#include "shell/Main.h"
#include "structure/structureEd.h"
#include "structure/structureField.h"
#include "table/fieldText.h"

namespace {

const std::string Fields =
    "<FIELD attrname=\"Name\" fieldtype=\"string\" WIDTH=\"10\"/>"
    "<FIELD attrname=\"Price\" fieldtype=\"r8\"/>";
const std::string Rows = "<ROW Name=\"=A1\" Price=\"3.25\"/><ROW Name=\"Caf&#233;\" Price=\"-1\"/>";

const std::string CzechCsv =  // cp1250, ";", decimal commas, the user's dates
    "K\xF3"
    "d;N\xE1zev;Cena;Datum;Skladem\r\n"
    "1;\xC8"
    "aj;3,25;24.12.2023;ano\r\n"
    "2;K\xE1va zrnkov\xE1;12;1.2.2024;ne\r\n";

void TypeOver(QLineEdit* box, const QString& text) {
  box->setFocus();
  QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(box, Qt::Key_Backspace);
  QTest::keyClicks(box, text);
}

QString TypeOf(TfieldF* frame) { return frame->rg1->Item(frame->rg1->ItemIndex())->text(); }

}  // namespace

class CsvTableTest : public QObject {
  Q_OBJECT
 private slots:
  void init() {
    Folder = std::make_unique<TProgramFolder>();
    Recorder = std::make_unique<TRecorder>();
  }
  void cleanup() {
    QCOMPARE(Recorder->StandardErrors, QStringList());
    Editor.reset();
    Main.reset();
    Recorder.reset();
    Folder.reset();
    SetDecimalSeparator('.');
    SetShortDateForm("mm/dd/yyyy");
    SetAnsiCodePage(1252);
  }

  void ExportAsksTheOptionsAndRemembersThem();
  void NewFromCsvProposesTheFieldsAndSavesTheRecords();
  void AFailingLineIsReportedAndTheStructureSavedEmpty();
  void TheMainWindowsEntryOpensAnEditorWithTheFields();
  void Screenshots();

 private:
  void MakeEditor() {
    Editor.reset(new TstructEdF());
    Editor->show();
    QVERIFY(QTest::qWaitForWindowActive(Editor.get()));
    Editor->FormCreate();
  }
  QString Path(const std::string& rel) const { return QString::fromStdString(Folder->Path(rel)); }

  std::unique_ptr<TProgramFolder> Folder;
  std::unique_ptr<TRecorder> Recorder;
  std::unique_ptr<TMainF> Main;
  std::unique_ptr<TstructEdF> Editor;
};

void CsvTableTest::ExportAsksTheOptionsAndRemembersThem() {
  SetDecimalSeparator(',');
  Folder->Write("data/t.xml", Packet(Fields, Rows));
  TDataEdDriver ed(*Folder);
  QStringList shown;  // what the window started from, each time
  bool choose = true;
  Recorder->OnModal = [&](QDialog& d) {
    auto* options = qobject_cast<TCsvOptionsF*>(&d);
    if (!options) return int(QDialog::Rejected);
    shown << QStringLiteral("%1 %2 %3 %4")
                 .arg(options->RadioButton2->isChecked() ? ";" : ",")
                 .arg(options->RadioButton4->isChecked() ? "user" : ".")
                 .arg(options->RadioButton6->isChecked() ? "codepage" : "utf-8")
                 .arg(options->CheckBox1->isChecked() ? "'" : "-");
    if (!choose) {
      options->Button2->click();  // Cancel
      return d.result();
    }
    options->RadioButton2->click();
    options->RadioButton4->click();
    options->RadioButton6->click();
    options->CheckBox1->click();
    options->Button1->click();  // Export
    return d.result();
  };
  // The window shows the user's separator and the code page by number.
  TCsvOptionsF look(nullptr, {});
  QCOMPARE(look.RadioButton4->text(), QStringLiteral("&Your regional settings' (,)"));
  QCOMPARE(look.RadioButton6->text(), QStringLiteral("Code pa&ge (windows-1252)"));

  Recorder->FileAnswers << Path("export/out.csv");
  QTest::mouseClick(ed.Button(5), Qt::LeftButton);
  QCOMPARE(Folder->Read("export/out.csv"),
           std::string("Name;Price\r\n'=A1;3,25\r\nCaf\xE9;-1\r\n"));
  QCOMPARE(Konfig->CsvExport.Delimiter, ';');
  QVERIFY(Konfig->CsvExport.Chosen && Konfig->CsvExport.UserDecimal && Konfig->CsvExport.CodePage &&
          Konfig->CsvExport.Apostrophe);

  // The next export starts from those choices; Cancel there writes nothing.
  choose = false;
  Recorder->FileAnswers << Path("export/other.csv");
  QTest::keyClick(ed.Grid(), Qt::Key_E, Qt::ControlModifier);
  QCOMPARE(shown, QStringList({", . utf-8 -", "; user codepage '"}));
  QVERIFY(!Folder->Exists("export/other.csv"));
  QCOMPARE(TDataEdDriver::Focus(), static_cast<QWidget*>(ed.Grid()));

  // HTML asks nothing; the choices reach the file at exit.
  Recorder->FileAnswers << Path("export/out.html");
  QTest::mouseClick(ed.Button(5), Qt::LeftButton);
  QCOMPARE(Recorder->ModalCount, 2);
  QVERIFY(Folder->Exists("export/out.html"));
  Konfig->Save();
  const std::string ini = Folder->Read("cfg/varkel.ini");
  QVERIFY2(ini.find("[CsvExport]\ndelimiter=semicolon\ndecimalSeparator=user\nencoding="
                    "codepage\napostrophe=1\n") != std::string::npos,
           ini.c_str());
}

// Czech spreadsheet text (cp1250, ";", decimal commas, d.m.yyyy dates, ano/ne) through the new
// button: the frames show the proposal, the user renames one field and makes the code a
// String, saves, and the data file holds the records; a data editor opens on it.
void CsvTableTest::NewFromCsvProposesTheFieldsAndSavesTheRecords() {
  SetAnsiCodePage(1250);
  SetDecimalSeparator(',');
  SetShortDateForm("d.m.yyyy");
  Folder->Write("export/sklad.csv", CzechCsv);
  Main = std::make_unique<TMainF>();
  MakeEditor();
  QCOMPARE(Editor->ToolButton9->text(), QStringLiteral("New &from CSV"));
  Recorder->FileAnswers << Path("export/sklad.csv");
  QTest::mouseClick(Editor->ToolButton9, Qt::LeftButton);
  QCOMPARE(Recorder->FileDialogs.back().Title, QStringLiteral("New table from CSV..."));
  QCOMPARE(Recorder->FileDialogs.back().Filter, QStringLiteral("CSV Files (*.csv *.txt)"));
  QCOMPARE(Recorder->FileDialogs.back().InitialDir, Path("export"));
  QCOMPARE(Recorder->Errors, QStringList());

  const QList<TfieldF*> frames = Editor->Frames();
  QCOMPARE(frames.size(), 5);
  QStringList seen;
  for (TfieldF* f : frames)
    seen << f->Edit1->text() + ":" + TypeOf(f) +
                (f->Edit2->isVisibleTo(f) ? "(" + f->Edit2->text() + ")" : "");
  QCOMPARE(seen,
           QStringList({QString::fromUtf8("Kód:Integer"), QString::fromUtf8("Název:String(12)"),
                        "Cena:Float", "Datum:Date", "Skladem:Yes/No"}));

  // The user's changes before saving: the code as text, the name renamed and longer.
  frames[0]->rg1->Item(TfieldF::TypeString)->click();
  TypeOver(frames[0]->Edit2, "5");
  TypeOver(frames[1]->Edit1, "Zbozi");
  TypeOver(frames[1]->Edit2, "20");
  Recorder->FileAnswers << Path("data/sklad.xml");
  QTest::mouseClick(Editor->ToolButton5, Qt::LeftButton);
  QCOMPARE(Recorder->Errors, QStringList());
  QCOMPARE(Recorder->ModalCount, 0);  // nothing to report

  TTable t;
  t.LoadFromFile(Folder->Path("data/sklad.xml"));
  QCOMPARE(t.FieldDefs().size(), size_t(5));
  QCOMPARE(t.FieldDefs()[0].Type, TFieldType::String);
  QCOMPARE(t.FieldDefs()[1].Name, std::string("Zbozi"));
  QCOMPARE(t.FieldDefs()[1].Size, 20);
  QStringList rows;
  for (t.First(); !t.Eof(); t.Next()) {
    QStringList row;
    for (int f = 0; f < t.FieldCount(); ++f)
      row << QString::fromStdString(AnsiCodePage().ToUtf8(t.AsString(f)));
    rows << row.join("|");
  }
  QCOMPARE(rows, QStringList({QString::fromUtf8("1|Čaj|3,25|24.12.2023|true"),
                              QString::fromUtf8("2|Káva zrnková|12|1.2.2024|false")}));
  // The new table is shown with its records.
  QList<TdataEdF*> editors;
  for (QMdiSubWindow* sub : Main->MdiArea()->subWindowList())
    if (auto* e = qobject_cast<TdataEdF*>(sub->widget())) editors << e;
  QCOMPARE(editors.size(), 1);
  QCOMPARE(editors[0]->Table().RecordCount(), 2);
  QCOMPARE(editors[0]->Table().FileName(), Folder->Path("data/sklad.xml"));

  // Remove fields ends the link to the file: a structure saved after it has no records.
  QTest::mouseClick(Editor->ToolButton2, Qt::LeftButton);
  QTest::mouseClick(Editor->ToolButton1, Qt::LeftButton);
  Recorder->FileAnswers << Path("data/empty.xml");
  QTest::mouseClick(Editor->ToolButton5, Qt::LeftButton);
  TTable empty;
  empty.LoadFromFile(Folder->Path("data/empty.xml"));
  QCOMPARE(empty.RecordCount(), 0);
}

void CsvTableTest::AFailingLineIsReportedAndTheStructureSavedEmpty() {
  Folder->Write("export/in.csv", "Name,Qty\nabc,1\nlonger one,2\n");
  MakeEditor();
  Recorder->FileAnswers << Path("export/in.csv");
  QTest::mouseClick(Editor->ToolButton9, Qt::LeftButton);
  QCOMPARE(Editor->Frames()[0]->Edit2->text(), QStringLiteral("10"));
  TypeOver(Editor->Frames()[0]->Edit2, "5");  // too short for the second line
  QString report;
  Recorder->OnModal = [&](QDialog& d) {
    if (auto* r = qobject_cast<TImportReportF*>(&d)) report = r->windowTitle();
    return int(QDialog::Rejected);
  };
  Recorder->FileAnswers << Path("data/in.xml");
  QTest::mouseClick(Editor->ToolButton5, Qt::LeftButton);
  QCOMPARE(report, QStringLiteral("Import"));
  TTable t;
  t.LoadFromFile(Folder->Path("data/in.xml"));
  QCOMPARE(t.FieldCount(), 2);
  QCOMPARE(t.RecordCount(), 0);

  // Fixed in the frame and saved again: every record.
  TypeOver(Editor->Frames()[0]->Edit2, "10");
  Recorder->FileAnswers << Path("data/in.xml");
  QTest::mouseClick(Editor->ToolButton5, Qt::LeftButton);
  TTable again;
  again.LoadFromFile(Folder->Path("data/in.xml"));
  QCOMPARE(again.RecordCount(), 2);

  // A file with nothing in it proposes nothing, and says so.
  Folder->Write("export/empty.csv", "\xEF\xBB\xBF");
  Recorder->FileAnswers << Path("export/empty.csv");
  QTest::mouseClick(Editor->ToolButton9, Qt::LeftButton);
  QCOMPARE(Recorder->Errors, QStringList({"The file holds no field names."}));
  QCOMPARE(Editor->Frames().size(), 2);
}

void CsvTableTest::TheMainWindowsEntryOpensAnEditorWithTheFields() {
  Folder->Write("export/in.csv", "Title,Year\nAlien,1979\n");
  Main = std::make_unique<TMainF>();
  Main->show();
  QVERIFY(QTest::qWaitForWindowActive(Main.get()));
  auto editors = [this] {
    QList<TstructEdF*> list;
    for (QMdiSubWindow* sub : Main->MdiArea()->subWindowList())
      if (auto* e = qobject_cast<TstructEdF*>(sub->widget())) list << e;
    return list;
  };
  QCOMPARE(Main->NewFromCsv1()->text(), QStringLiteral("New table from &CSV..."));
  // Cancelled: no editor stays.
  Recorder->FileAnswers << QString();
  Main->NewFromCsv1()->trigger();
  QTRY_COMPARE(editors().size(), 0);
  Recorder->FileAnswers << Path("export/in.csv");
  Main->NewFromCsv1()->trigger();
  QCOMPARE(editors().size(), 1);
  QCOMPARE(editors()[0]->Frames().size(), 2);
  QCOMPARE(editors()[0]->Frames()[1]->Edit1->text(), QStringLiteral("Year"));
  QCOMPARE(TypeOf(editors()[0]->Frames()[1]), QStringLiteral("Integer"));
}

// With LUMENO_SCREENSHOTS set: the export's options window and the structure editor with the
// frames of a CSV file, in en, cs and de.
void CsvTableTest::Screenshots() {
  const QByteArray dir = qgetenv("LUMENO_SCREENSHOTS");
  if (dir.isEmpty()) QSKIP("LUMENO_SCREENSHOTS not set");
  const QString out = QString::fromUtf8(dir);
  Folder->Write("export/films.csv",
                "Title,Year,Rating,Bought,Lent\nAlien,1979,8.5,2023-12-24,yes\n");
  for (const char* code : {"en", "cs", "de"}) {
    const std::string lng = std::string(LUMENO_TEST_DATA "/../../dist/languages/") + code + ".lng";
    Folder->Write(std::string("languages/") + code + ".lng", ReadWholeFile(lng));
    Localization->SetLanguage(code);
    SetDecimalSeparator(std::string(code) == "en" ? '.' : ',');
    const QString suffix = std::string(code) == "en" ? QString() : QStringLiteral("-") + code;
    TKonfig::TCsvExport choices;
    choices.Delimiter = ';';
    choices.UserDecimal = true;
    TCsvOptionsF options(nullptr, choices);
    options.show();
    QVERIFY(QTest::qWaitForWindowExposed(&options));
    QVERIFY(options.grab().save(out + "/csvExportOptions" + suffix + ".png"));

    MakeEditor();
    Recorder->FileAnswers << Path("export/films.csv");
    QTest::mouseClick(Editor->ToolButton9, Qt::LeftButton);
    Editor->resize(600, 560);
    QTest::qWait(50);
    Editor->ScrollBox1->verticalScrollBar()->setValue(0);
    QVERIFY(Editor->grab().save(out + "/structureEdCsv" + suffix + ".png"));

    TMainF main;  // reads the configuration, which names no language
    Localization->SetLanguage(code);
    main.Localize();
    main.Tools1()->popup(QPoint(0, 0));
    QVERIFY(QTest::qWaitForWindowExposed(main.Tools1()));
    QVERIFY(main.Tools1()->grab().save(out + "/toolsMenuCsv" + suffix + ".png"));
    main.Tools1()->hide();
  }
  Localization->SetLanguage("en");
}

QTEST_MAIN(CsvTableTest)
#include "csvTable_test.moc"
