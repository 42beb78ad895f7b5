// Unicode tables in the windows, driven as a user would: letters outside the code page typed and
// pasted into a Unicode table's grid, cells and search boxes (taken, a String size counted in
// letters) and into a code page table's (refused, and the status line says why once); the
// structure editor's "Unicode (UTF-8)" box, remembered in the configuration; Convert to Unicode
// against the data file.
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QtTest>
#include <memory>

#include "app/uKonfig.h"
#include "dataEdDriver.h"
#include "dataeditor/dataEdFilter.h"
#include "dataeditor/dataEdStatus.h"
#include "dataeditor/search.h"
#include "localization/uLocalization.h"
#include "platform/iniFile.h"
#include "platform/safeFile.h"
#include "structure/structureEd.h"
#include "structure/structureField.h"
#include "table/memTable.h"

namespace {

const std::string CodePageDeclaration = "<?xml version=\"1.0\" standalone=\"yes\"?>  ";
const std::string UnicodeDeclaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>  ";

// Name String(10), Short String(5).
const std::string Fields =
    "<FIELD attrname=\"Name\" fieldtype=\"string\" WIDTH=\"10\"/>"
    "<FIELD attrname=\"Short\" fieldtype=\"string\" WIDTH=\"5\"/>";

std::string UnicodePacket(const std::string& fields, const std::string& rows) {
  return UnicodeDeclaration + Packet(fields, rows).substr(CodePageDeclaration.size());
}

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// Each letter (a pair of Qt's characters beyond the first plane) as one key press with its
// text, to the control that has the focus then, as an input method delivers it.
void TypeLetters(const QString& text, QWidget* into = nullptr) {
  for (qsizetype i = 0; i < text.size();) {
    const qsizetype n = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    QTest::sendKeyEvent(QTest::Click, into ? into : QApplication::focusWidget(), Qt::Key_unknown,
                        text.mid(i, n), Qt::NoModifier);
    i += n;
  }
  TDataEdDriver::Settle();
}

void Paste(const QString& text) {
  QGuiApplication::clipboard()->setText(text);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_V, Qt::ControlModifier);
  TDataEdDriver::Settle();
}

QString EditorText(const TDataEdDriver& ed) {
  return ed.Grid()->CellEditor() ? ed.Grid()->CellEditor()->text() : QStringLiteral("(no editor)");
}

}  // namespace

class UnicodeTablesTest : public QObject {
  Q_OBJECT
private slots:
  void init() {
    Folder = std::make_unique<TProgramFolder>();
    Recorder = std::make_unique<TRecorder>();
  }
  void cleanup() {
    QCOMPARE(Recorder->StandardErrors, QStringList());  // no step ends in the standard error box
    Localization->SetLanguage("en");
    Recorder.reset();
    Folder.reset();
  }

  void AUnicodeTableTakesEveryLetterTypedAndPasted();
  void AStringSizeCountsLetters_data();
  void AStringSizeCountsLetters();
  void SearchBoxesAndQuickSearchTakeEveryLetter();
  void ACodePageTableRefusesALetterAndSaysWhyOnce();
  void TheStatusLineShowsTheKindOfTable();
  void TheStructureEditorBoxIsRememberedAndMakesUnicodeTables();
  void ConvertToUnicodeAsksKeepsABackupAndConvertsTheFile();
  void Screenshots();

private:
  void UseLanguage(const char* code) {
    const std::string lng = std::string(LUMENO_TEST_DATA "/../../dist/languages/") + code + ".lng";
    Folder->Write(std::string("languages/") + code + ".lng", ReadWholeFile(lng));
    Localization->SetLanguage(code);
  }
  // A data editor on a Unicode table of the data folder.
  std::unique_ptr<TDataEdDriver> OpenUnicode(const std::string& rows) {
    Folder->Write("data/u.xml", UnicodePacket(Fields, rows));
    auto ed = std::make_unique<TDataEdDriver>(*Folder, "u.xml");
    return ed;
  }

  std::unique_ptr<TProgramFolder> Folder;
  std::unique_ptr<TRecorder> Recorder;
};

void UnicodeTablesTest::AUnicodeTableTakesEveryLetterTypedAndPasted() {
  auto owner = OpenUnicode("<ROW Name=\"a\"/><ROW Name=\"b\"/><ROW Name=\"c\"/><ROW Name=\"d\"/>");
  TDataEdDriver& ed = *owner;
  QVERIFY(ed->Table().TextForm().IsUnicode());
  const QStringList names = {U("Čapek"), U("Müller"), U("Ωmega"), U("東京")};
  for (int row = 0; row < 4; ++row) {
    ed.ClickCell(row, 0);
    if (row % 2 == 0) {
      TypeLetters(names[row]);  // typing opens the cell editor with the letters
    } else {
      QTest::keyClick(ed.Grid(), Qt::Key_F2);  // an open editor takes the paste
      QTest::keyClick(ed.Grid()->CellEditor(), Qt::Key_A, Qt::ControlModifier);
      Paste(names[row]);
    }
    QCOMPARE(EditorText(ed), names[row]);
    TDataEdDriver::Key(Qt::Key_Return);  // saves
    QCOMPARE(ed.Cell(row, 0), names[row]);
  }
  QVERIFY(Recorder->Errors.isEmpty());
  QVERIFY(ed->StatusLine()->HintText().isEmpty());
  // The file holds the letters as UTF-8.
  const std::string file = Folder->Read("data/u.xml");
  for (const char* bytes : {"\xC4\x8C" "apek", "M\xC3\xBCller", "\xCE\xA9mega", "\xE6\x9D\xB1\xE4\xBA\xAC"})
    QVERIFY2(file.find(bytes) != std::string::npos, bytes);

  // Copied records are the letters as the grid shows them.
  ed.ClickCell(0, 0);
  QTest::keyClick(ed.Grid(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(ed.Grid(), Qt::Key_C, Qt::ControlModifier);
  QCOMPARE(QGuiApplication::clipboard()->text(),
           U("Name\tShort\nČapek\t\nMüller\t\nΩmega\t\n東京\t\n"));
}

void UnicodeTablesTest::AStringSizeCountsLetters_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("kept");
  QTest::addColumn<bool>("paste");
  QTest::newRow("CJK typed") << U("東京東京東京") << U("東京東京東") << false;
  QTest::newRow("4-byte letters typed") << U("😀😁😂🤣😃😄") << U("😀😁😂🤣😃") << false;
  QTest::newRow("4-byte letters pasted") << U("😀😁😂🤣😃😄😅") << U("😀😁😂🤣😃") << true;
  QTest::newRow("combining marks count as letters") << U("e\u0301e\u0301e") << U("e\u0301e\u0301e") << false;
}

// Short is String(5): five letters, whatever their bytes, and not a sixth.
void UnicodeTablesTest::AStringSizeCountsLetters() {
  QFETCH(QString, typed);
  QFETCH(QString, kept);
  QFETCH(bool, paste);
  auto owner = OpenUnicode("<ROW Name=\"a\"/>");
  TDataEdDriver& ed = *owner;
  ed.ClickCell(0, 1);
  if (paste) {
    QTest::keyClick(ed.Grid(), Qt::Key_F2);
    Paste(typed);
  } else {
    TypeLetters(typed);
  }
  QCOMPARE(EditorText(ed), kept);
}

void UnicodeTablesTest::SearchBoxesAndQuickSearchTakeEveryLetter() {
  auto owner = OpenUnicode(
      "<ROW Name=\"Anna\"/><ROW Name=\"\xCE\xA9mega\"/><ROW Name=\"\xE6\x9D\xB1\xE4\xBA\xAC\"/>");
  TDataEdDriver& ed = *owner;
  // The search box takes the letters, and the search finds the record by them.
  QLineEdit* box = ed->SearchWindow->CriterionBox(0);
  TypeLetters(U("東京"), box);
  QCOMPARE(box->text(), U("東京"));
  QVERIFY(ed->SearchWindow->FindMatch(true));
  QCOMPARE(QString::fromStdString(ed->Table().AsString(0)), U("東京"));
  QVERIFY(Recorder->Errors.isEmpty());

  // Quick search shows the letters typed in the title of the sorting's column.
  for (QAction* a : ed->SortingItems())
    if (TdataEdF::SortingItemCaption(a) == "Name") a->trigger();
  TDataEdDriver::Settle();
  QTest::mouseClick(ed.Button(10), Qt::LeftButton);
  ed.Grid()->setFocus();
  TypeLetters(U("Ωm"));
  QCOMPARE(ed->QuickSearchText, U("Ωm"));
  QCOMPARE(ed.Titles().first(), U("Ωm"));
  QVERIFY(ed->StatusLine()->HintText().isEmpty());
  // A letter beyond the first plane is one letter, also for Backspace.
  TypeLetters(U("😀"));
  QCOMPARE(ed.Titles().first(), U("Ωm😀"));
  QTest::keyClick(ed.Grid(), Qt::Key_Backspace);
  QCOMPARE(ed.Titles().first(), U("Ωm"));
  QTest::keyClick(ed.Grid(), Qt::Key_Escape);
  QTest::mouseClick(ed.Button(10), Qt::LeftButton);

  // The filter bar's boxes take them too.
  ed->Filter()->SetShown(true);
  TypeLetters(U("京"), ed->Filter()->ColumnBox(0));
  TDataEdDriver::Settle();
  QCOMPARE(ed.Column(0), QStringList({U("東京")}));
  ed->Filter()->ColumnBox(0)->clear();
  TypeLetters(U("Ωme"), ed->Filter()->AnyFieldBox());
  TDataEdDriver::Settle();
  QCOMPARE(ed.Column(0), QStringList({U("Ωmega")}));
}

// Under 1252: "Č" and "Ω" are not letters of the code page, "ü" is.
void UnicodeTablesTest::ACodePageTableRefusesALetterAndSaysWhyOnce() {
  Folder->Write("data/t.xml", Packet(Fields, "<ROW Name=\"a\"/><ROW Name=\"b\"/>"));
  TDataEdDriver ed(*Folder);
  QVERIFY(!ed->Table().TextForm().IsUnicode());
  ed.ClickCell(0, 0);
  TypeLetters(U("MüČ"));
  QCOMPARE(EditorText(ed), U("Mü"));
  const QString hint = ed->StatusLine()->HintText();
  QVERIFY2(hint.contains(QStringLiteral("code page (1252)")), qPrintable(hint));
  QVERIFY(hint.contains(QStringLiteral("Convert to Unicode")));
  QVERIFY(Recorder->Errors.isEmpty() && Recorder->Questions.isEmpty());  // no box in the way
  QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(ed.Grid()->CellEditor()));
  TypeLetters(U("ller"));
  QCOMPARE(EditorText(ed), U("Müller"));
  QCOMPARE(ed->StatusLine()->HintText(), hint);  // still there while the record is edited
  TDataEdDriver::Key(Qt::Key_Return);
  QCOMPARE(ed.Cell(0, 0), U("Müller"));
  QVERIFY(ed->StatusLine()->HintText().isEmpty());  // gone with the save

  // Once in the window's life: the next refusals only beep, in a cell, a search box, quick search.
  ed.ClickCell(1, 0);
  TypeLetters(U("Ω"));
  QCOMPARE(EditorText(ed), QStringLiteral("b"));  // the cell keeps its value
  QVERIFY(ed->StatusLine()->HintText().isEmpty());
  TDataEdDriver::Key(Qt::Key_Escape);
  QLineEdit* box = ed->SearchWindow->CriterionBox(0);
  TypeLetters(U("aΩ"), box);
  QCOMPARE(box->text(), U("a"));
  QVERIFY(ed->StatusLine()->HintText().isEmpty());
  QCOMPARE(Folder->Read("data/t.xml"), Packet(Fields, "<ROW Name=\"M\xFCller\"/><ROW Name=\"b\"/>"));
}

// A window on a code page table that has not told the hint yet tells it for a search box, and
// quick search refuses the letter as a cell does.
void UnicodeTablesTest::TheStatusLineShowsTheKindOfTable() {
  Folder->Write("data/t.xml", Packet(Fields, "<ROW Name=\"a\"/>"));
  {
    TDataEdDriver ed(*Folder);
    QCOMPARE(ed->StatusLine()->KindText(), QStringLiteral("Code page 1252"));
    QVERIFY(ed.Button(17)->isEnabled());
    for (QAction* a : ed->SortingItems())
      if (TdataEdF::SortingItemCaption(a) == "Name") a->trigger();
    TDataEdDriver::Settle();
    QTest::mouseClick(ed.Button(10), Qt::LeftButton);
    ed.Grid()->setFocus();
    TypeLetters(U("aΩ"));
    QCOMPARE(ed->QuickSearchText, U("a"));
    QVERIFY(ed->StatusLine()->HintText().contains(QStringLiteral("1252")));
  }
  {
    TDataEdDriver ed(*Folder);
    QLineEdit* box = ed->SearchWindow->CriterionBox(0);
    TypeLetters(U("Ω"), box);
    QVERIFY(box->text().isEmpty());
    QVERIFY(ed->StatusLine()->HintText().contains(QStringLiteral("1252")));
  }
  auto owner = OpenUnicode("<ROW Name=\"a\"/>");
  TDataEdDriver& ed = *owner;
  QCOMPARE(ed->StatusLine()->KindText(), QStringLiteral("Unicode (UTF-8)"));
  QVERIFY(!ed.Button(17)->isEnabled());  // nothing to convert
}

void UnicodeTablesTest::TheStructureEditorBoxIsRememberedAndMakesUnicodeTables() {
  auto editor = std::make_unique<TstructEdF>();
  editor->show();
  QVERIFY(QTest::qWaitForWindowActive(editor.get()));
  editor->FormCreate();
  QVERIFY(!editor->CheckBox1->isChecked());  // off until the user turns it on
  QCOMPARE(editor->CheckBox1->text(), QStringLiteral("&Unicode (UTF-8)"));

  // Off: the name box refuses a letter the code page lacks.
  QTest::mouseClick(editor->ToolButton1, Qt::LeftButton);
  TfieldF* frame = editor->Frames().last();
  frame->Edit1->setFocus();
  TypeLetters(U("Ωm"));
  QCOMPARE(frame->Edit1->text(), U("m"));

  // On: every letter, thirty of them, in every frame's name box.
  QTest::mouseClick(editor->CheckBox1, Qt::LeftButton);
  QVERIFY(Konfig->UnicodeTables);
  frame->Edit1->setFocus();
  QTest::keyClick(frame->Edit1, Qt::Key_Backspace);
  TypeLetters(U("Ωmega東京"));
  QCOMPARE(frame->Edit1->text(), U("Ωmega東京"));
  QTest::keyClick(frame->Edit1, Qt::Key_A, Qt::ControlModifier);
  TypeLetters(QString(31, QChar(0x6771)));
  QCOMPARE(frame->Edit1->text(), QString(30, QChar(0x6771)));
  QTest::keyClick(frame->Edit1, Qt::Key_A, Qt::ControlModifier);
  TypeLetters(U("Ωmega"));
  Recorder->FileAnswers << QString::fromStdString(Folder->Path("data/omega.xml"));
  QTest::mouseClick(editor->ToolButton5, Qt::LeftButton);
  QVERIFY(Recorder->Errors.isEmpty());
  const std::string saved = Folder->Read("data/omega.xml");
  QVERIFY2(saved.find("attrname=\"\xCE\xA9mega\"") != std::string::npos, saved.c_str());

  // Unticked again, the name is not saved with a "?" in place of its letter.
  QTest::mouseClick(editor->CheckBox1, Qt::LeftButton);
  QVERIFY(!Konfig->UnicodeTables);
  QTest::mouseClick(editor->ToolButton5, Qt::LeftButton);  // no field is left: no dialog
  QCOMPARE(Recorder->Errors, QStringList({U("Field \"Ωmega\" cannot be added."),
                                          QStringLiteral("Structure with these fields cannot be created.")}));
  QVERIFY(Recorder->FileDialogs.size() == 1);
  Recorder->Clear();
  QTest::mouseClick(editor->CheckBox1, Qt::LeftButton);

  // Remembered at exit, and a new editor starts with it.
  Konfig->Save();
  QCOMPARE(IniReadValue(Folder->Read("cfg/varkel.ini"), "StructureEditor", "unicodeTables", "?"),
           std::string("1"));
  Konfig->UnicodeTables = false;
  Konfig->Load();
  QVERIFY(Konfig->UnicodeTables);
  TstructEdF second;
  second.FormCreate();
  QVERIFY(second.CheckBox1->isChecked());

  // Opening a code page structure shows its kind, without changing what is remembered.
  Folder->Write("data/t.xml", Packet(Fields, ""));
  Recorder->FileAnswers << QString::fromStdString(Folder->Path("data/t.xml"));
  QTest::mouseClick(second.ToolButton4, Qt::LeftButton);
  QVERIFY(!second.CheckBox1->isChecked());
  QVERIFY(Konfig->UnicodeTables);

  QCOMPARE(saved.substr(0, UnicodeDeclaration.size()), UnicodeDeclaration);
  Recorder->FileAnswers << QString::fromStdString(Folder->Path("data/omega.xml"));
  QTest::mouseClick(second.ToolButton4, Qt::LeftButton);
  QVERIFY(second.CheckBox1->isChecked());
  QCOMPARE(second.Frames().last()->Edit1->text(), U("Ωmega"));
}

void UnicodeTablesTest::ConvertToUnicodeAsksKeepsABackupAndConvertsTheFile() {
  QVERIFY(QDir().mkpath(QString::fromStdString(Folder->Path("backup"))));
  // "Müller" and "Café" in 1252 (FC, E9), and a sorting named with a 1252 letter.
  const std::string before =
      Packet(Fields, "<ROW Name=\"M\xFCller\" Short=\"x\"/><ROW Name=\"Caf\xE9\"/>");
  const std::string sortings =
      SortingPacket("<ROW Name=\"Gr\xF6\xDF" "e\" Type=\"0\" Fields=\";Name;\" Order=\"1\"/>");
  Folder->Write("data/t.xml", before);
  Folder->Write("sortings/t.xml", sortings);
  TDataEdDriver ed(*Folder);
  ed.ClickCell(1, 0);

  // Cancel leaves everything as it was.
  Recorder->Answers << 1;
  QTest::mouseClick(ed.Button(17), Qt::LeftButton);
  QCOMPARE(Recorder->Questions.size(), 1);
  QVERIFY(Recorder->Questions[0].contains(QStringLiteral("t.xml")));
  QCOMPARE(Recorder->QuestionButtons[0], QStringList({"&Convert", "Cancel"}));
  QCOMPARE(Folder->Read("data/t.xml"), before);
  QVERIFY(QDir(QString::fromStdString(Folder->Path("backup"))).isEmpty());

  Recorder->Answers << 0;
  QTest::mouseClick(ed.Button(17), Qt::LeftButton);
  QVERIFY(Recorder->Errors.isEmpty());
  const std::string after = Folder->Read("data/t.xml");
  QCOMPARE(after, UnicodeDeclaration +
                      Packet(Fields, "<ROW Name=\"M\xC3\xBCller\" Short=\"x\"/><ROW Name=\"Caf\xC3\xA9\"/>")
                          .substr(CodePageDeclaration.size()));
  QCOMPARE(Folder->Read("sortings/t.xml"),
           UnicodeDeclaration +
               SortingPacket("<ROW Name=\"Gr\xC3\xB6\xC3\x9F" "e\" Type=\"0\" Fields=\";Name;\" Order=\"1\"/>")
                   .substr(CodePageDeclaration.size()));
  // The file as it was is in the backup folder, byte for byte.
  const QStringList backups = QDir(QString::fromStdString(Folder->Path("backup"))).entryList(QDir::Files);
  QCOMPARE(backups.size(), 1);
  QCOMPARE(Folder->Read("backup/" + backups[0].toStdString()), before);
  // Read again: the same records in the sorting in force, on the same record.
  QCOMPARE(ed.Column(0), QStringList({U("Café"), U("Müller")}));
  QCOMPARE(ed.CurrentRow(), 1);
  QCOMPARE(ed->CheckedSortingItem()->text(), U("1 - Größe"));
  QVERIFY(ed->Table().TextForm().IsUnicode());
  QCOMPARE(ed->StatusLine()->KindText(), QStringLiteral("Unicode (UTF-8)"));
  QVERIFY(!ed.Button(17)->isEnabled());
  ed.ClickCell(0, 1);
  TypeLetters(U("Ω東"));
  TDataEdDriver::Key(Qt::Key_Return);
  QCOMPARE(ed.Cell(0, 1), U("Ω東"));
  QVERIFY(Folder->Read("data/t.xml").find("Short=\"\xCE\xA9\xE6\x9D\xB1\"") != std::string::npos);
}

void UnicodeTablesTest::Screenshots() {
  const QByteArray dir = qgetenv("LUMENO_SCREENSHOTS");
  if (dir.isEmpty()) QSKIP("LUMENO_SCREENSHOTS not set");
  const QString out = QString::fromUtf8(dir);
  const QStringList names = {U("Čapek"), U("Müller"), U("Ωmega"), U("東京")};
  for (const char* code : {"en", "cs", "de"}) {
    UseLanguage(code);
    const QString suffix = std::string(code) == "en" ? QString() : QStringLiteral("-") + code;
    {
      Konfig->UnicodeTables = true;
      TstructEdF editor;
      editor.resize(600, 400);
      editor.show();
      editor.FormCreate();
      for (const QString& name : {U("Jméno"), U("Город"), U("東京")}) {
        QTest::mouseClick(editor.ToolButton1, Qt::LeftButton);
        editor.Frames().last()->Edit1->setText(name);
      }
      TDataEdDriver::Settle();
      QVERIFY(editor.grab().save(out + "/structureEdUnicode" + suffix + ".png"));
      Konfig->UnicodeTables = false;
    }
    {
      std::string rows;
      for (const QString& name : names) rows += "<ROW Name=\"" + name.toStdString() + "\" Short=\"x\"/>";
      auto owner = OpenUnicode(rows);
      TDataEdDriver& ed = *owner;
      ed->resize(788, 240);
      ed.ClickCell(3, 0);
      QVERIFY(ed->grab().save(out + "/dataEdUnicode" + suffix + ".png"));
    }
    {
      Folder->Write("data/t.xml", Packet(Fields, "<ROW Name=\"M\xFCller\"/><ROW Name=\"Caf\xE9\"/>"));
      TDataEdDriver ed(*Folder);
      ed->resize(788, 240);
      ed.ClickCell(0, 0);
      TypeLetters(U("MüllerČ"));
      QVERIFY(ed->grab().save(out + "/dataEdCodePageHint" + suffix + ".png"));
      TDataEdDriver::Key(Qt::Key_Escape);
      TDataEdDriver::Key(Qt::Key_Escape);
    }
  }
}

QTEST_MAIN(UnicodeTablesTest)
#include "unicodeTables_test.moc"
