// Change fields in the structure editor, driven as a user would: Open structure on a data file
// with records, the frames renamed, retyped, removed and added, Change fields, the list shown
// before the write answered by the recorder; then the records on disk, the sorting file and an
// open data editor.
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <cerrno>
#include <memory>

#include "dataeditor/dataEd.h"
#include "platform/safeFile.h"
#include "shell/Main.h"
#include "structure/restructure.h"
#include "structure/restructureReport.h"
#include "structure/structureEd.h"
#include "structure/structureField.h"
#include "table/memTable.h"
#include "localization/uLocalization.h"
#include "testSupport.h"

namespace {

// Year is a string here so that a change to Integer has something to lose: "1979" and "1985"
// convert, "c. 1995" does not.
const std::string Fields =
    "<FIELD attrname=\"Title\" fieldtype=\"string\" WIDTH=\"20\"/>"
    "<FIELD attrname=\"Year\" fieldtype=\"string\" WIDTH=\"6\"/>"
    "<FIELD attrname=\"Note\" fieldtype=\"string\" WIDTH=\"20\"/>";
// Note is set in the first record alone, so removing the field costs one value. Heat and Ran leave
// the attribute out, which reads as null.
const std::string Rows =
    "<ROW Title=\"Alien\" Year=\"1979\" Note=\"x\"/>"
    "<ROW Title=\"Heat\" Year=\"c. 1995\"/>"
    "<ROW Title=\"Ran\" Year=\"1985\"/>";

// The click lands 8 pixels from the left edge, on the button's mark. A radio button may be wider
// than its own text, and a click in the empty part at its right would not choose it.
void Choose(TfieldF* frame, int type) {
  QRadioButton* item = frame->rg1->Item(type);
  QTest::mouseClick(item, Qt::LeftButton, {}, QPoint(8, item->height() / 2));
}

// Works through key events, as typing does, so the box also sends the signals of a user's edit,
// which setText would not. Selecting all first makes Delete empty the box, whatever it held.
void Retype(QLineEdit* box, const QString& text) {
  box->setFocus();
  box->selectAll();
  QTest::keyClick(box, Qt::Key_Delete);
  QTest::keyClicks(box, text);
}

// Gives one text per top-level row with its cells joined by " | ", so that a single comparison
// covers the cells, their order and the number of rows.
QStringList Lines(QTreeWidget* list) {
  QStringList lines;
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    QStringList cells;
    for (int c = 0; c < list->columnCount(); ++c) cells << list->topLevelItem(i)->text(c);
    lines << cells.join(QStringLiteral(" | "));
  }
  return lines;
}

}  // namespace

// Each test starts with its own program folder, recorder and empty structure editor. Open loads a
// file into the frames, the test alters them with Choose and Retype, and ToolButton8 starts the
// change. The list that may follow is a modal dialog: Recorder->OnModal stands in for the user,
// and its return value decides whether the file is written.
class RestructureEdTest : public QObject {
  Q_OBJECT
 private slots:
  // The folder and the recorder must be in place before the editor is created. films.xml is
  // written here but not opened; tests that need it call Open.
  void init() {
    Folder = std::make_unique<TProgramFolder>();
    Recorder = std::make_unique<TRecorder>();
    Folder->Write("data/films.xml", Packet(Fields, Rows));
    Editor.reset(new TstructEdF());
    Editor->show();
    Editor->FormCreate();
  }
  // The fault hook is global, so it is taken out first: a test that stopped halfway would
  // otherwise pass its write failures on to the next one. The windows go before the recorder and
  // the folder they work with.
  void cleanup() {
    SetGatherFaultForTest(nullptr);
    QCOMPARE(Recorder->StandardErrors, QStringList());
    Editor.reset();
    Main.reset();
    Recorder.reset();
    Folder.reset();
  }

  // Goes through three states in turn: nothing opened, a file with fields but no records, and a
  // file with records. The last one also shows that the button comes back after being disabled.
  void EnabledOnlyForAFileWithRecords() {
    QVERIFY(!Editor->ToolButton8->isEnabled());
    Folder->Write("data/empty.xml", Packet(Fields, ""));
    Open(Folder->Path("data/empty.xml"));
    QVERIFY(!Editor->ToolButton8->isEnabled());
    Open(Folder->Path("data/films.xml"));
    QVERIFY(Editor->ToolButton8->isEnabled());
  }

  // Title renamed to Name, Year made an Integer (one text is no number), Note removed,
  // a new field added; the list shows it all and the file holds the records carried over.
  void ChangeKeepsTheRecordsAfterTheList() {
    // One sorting uses the field to be renamed, the other the field to be removed, so both
    // outcomes appear in the list.
    Folder->Write("sortings/films.xml",
                  SortingPacket("<ROW Name=\"by title\" Type=\"1\" Fields=\";Title;\" Order=\"1\"/>"
                                "<ROW Name=\"by note\" Type=\"0\" Fields=\";Note;\" Order=\"2\"/>"));
    QDir().mkpath(QString::fromStdString(Folder->Path("backup")));
    Open(Folder->Path("data/films.xml"));
    // A copy of the list taken before the removal. frames[2] is not touched after its Button1 is
    // clicked, and the added frame is fetched from the editor again.
    QList<TfieldF*> frames = Editor->Frames();
    QCOMPARE(frames.size(), 3);
    Retype(frames[0]->Edit1, QStringLiteral("Name"));
    Choose(frames[1], TfieldF::TypeInteger);
    QTest::mouseClick(frames[2]->Button1, Qt::LeftButton);
    QTest::mouseClick(Editor->ToolButton1, Qt::LeftButton);
    Retype(Editor->Frames().last()->Edit1, QStringLiteral("Lent to"));
    Choose(Editor->Frames().last(), TfieldF::TypeString);

    // The texts are copied out while the dialog is open and compared after the click. The handler
    // stays installed for the second change below and overwrites them then.
    QStringList shown, sortings;
    QString summary;
    Recorder->OnModal = [&](QDialog& d) {
      auto& report = dynamic_cast<TRestructureReportF&>(d);
      shown = Lines(report.Values());
      sortings = Lines(report.Sortings());
      summary = report.Summary();
      return int(QDialog::Accepted);
    };
    QTest::mouseClick(Editor->ToolButton8, Qt::LeftButton);
    QCOMPARE(Recorder->Errors, QStringList());
    QCOMPARE(Recorder->ModalCount, 1);
    // The removed field is summed up in one line for all records. Year is listed by record,
    // counted from 1: Heat is the second, and the two years that convert are not mentioned.
    QCOMPARE(shown, (QStringList{QStringLiteral("all | Note | 1 values | (field removed)"),
                                 QStringLiteral("2 | Year | c. 1995 | (lost)")}));
    QCOMPARE(sortings, (QStringList{QStringLiteral("1 - by title | its fields become Name"),
                                    QStringLiteral("2 - by note | no longer applies: the field \"Note\" is removed")}));
    // The one lost value is "c. 1995". The Note that went with its field is not counted here,
    // though the list shows it.
    QVERIFY(summary.contains(QStringLiteral("Records carried over: 3.")));
    QVERIFY(summary.contains(QStringLiteral("Values lost: 1. Values changed: 0.")));

    // A fresh table reads the file, so the checks rest on what was written and not on what the
    // editor holds. In the records below an empty middle part is the lost year, and "-" marks the
    // null of the added field.
    TTable back;
    back.LoadFromFile(Folder->Path("data/films.xml"));
    QCOMPARE(back.FieldCount(), 3);
    QCOMPARE(back.FieldDefs()[0].Name, std::string("Name"));
    QCOMPARE(back.FieldDefs()[1].Type, TFieldType::Integer);
    QCOMPARE(back.FieldDefs()[2].Name, std::string("Lent to"));
    QStringList records;
    for (back.First(); !back.Eof(); back.Next())
      records << QString::fromStdString(back.AsString(0) + "/" + back.AsString(1) + "/" +
                                        (back.IsNull(2) ? "-" : back.AsString(2)));
    QCOMPARE(records, (QStringList{"Alien/1979/-", "Heat//-", "Ran/1985/-"}));
    // The sorting on the renamed field follows it to Name. The one on Note stays in the file
    // unchanged, although the list said it no longer applies.
    QVERIFY(Folder->Read("sortings/films.xml").find("Fields=\";Name;\"") != std::string::npos);
    QVERIFY(Folder->Read("sortings/films.xml").find("Fields=\";Note;\"") != std::string::npos);
    QCOMPARE(QDir(QString::fromStdString(Folder->Path("backup"))).entryList(QDir::Files).size(), 1);

    // The frames stand for the new fields now: a second change renames again.
    Retype(Editor->Frames()[0]->Edit1, QStringLiteral("Film"));
    QTest::mouseClick(Editor->ToolButton8, Qt::LeftButton);
    // Until this click, shown held the two lines of the first change. Being empty now means the
    // list was shown again and had no value to report, since a rename loses none.
    QCOMPARE(shown, QStringList());
    back.LoadFromFile(Folder->Path("data/films.xml"));
    back.First();
    QCOMPARE(back.FieldDefs()[0].Name, std::string("Film"));
    QCOMPARE(back.AsString(0), std::string("Alien"));
  }

  // As an Integer, Title would lose all three texts, so a write despite the refusal would show in
  // the comparison of the file's contents.
  void RefusingTheListWritesNothing() {
    const std::string before = Folder->Read("data/films.xml");
    Open(Folder->Path("data/films.xml"));
    Choose(Editor->Frames()[0], TfieldF::TypeInteger);
    QTest::mouseClick(Editor->ToolButton8, Qt::LeftButton);  // the recorder rejects
    QCOMPARE(Recorder->ModalCount, 1);
    QCOMPARE(Folder->Read("data/films.xml"), before);
  }

  // Each round makes one later call fail with EIO: the first in round 1, the second in round 2 and
  // so on, until a round meets no fault and the change succeeds. failAt > 1 proves that at least
  // one fault was reported, and the limit of 50 ends the loop if the errors do not stop. The
  // frames keep the chosen type, so the button is simply pressed again.
  void AFailureAtEveryWriteLeavesTheOldFileWhole() {
    const std::string before = Folder->Read("data/films.xml");
    Open(Folder->Path("data/films.xml"));
    Choose(Editor->Frames()[1], TfieldF::TypeInteger);
    Recorder->OnModal = [](QDialog&) { return int(QDialog::Accepted); };
    for (int failAt = 1;; ++failAt) {
      SetGatherFaultForTest([failAt](int call) { return call == failAt ? EIO : 0; });
      Recorder->Errors.clear();
      QTest::mouseClick(Editor->ToolButton8, Qt::LeftButton);
      if (Recorder->Errors.isEmpty()) {
        QVERIFY(failAt > 1);
        break;
      }
      QCOMPARE(Recorder->Errors, QStringList{QStringLiteral("Fields cannot be changed.")});
      QCOMPARE(Folder->Read("data/films.xml"), before);
      QVERIFY(failAt < 50);
    }
    SetGatherFaultForTest(nullptr);
    QVERIFY(Folder->Read("data/films.xml") != before);
  }

  // An open data editor on the file is read again, on the record it showed, and can write.
  void AnOpenDataEditorIsRefreshedOnItsRecord() {
    // Records count from 0 here, so MoveTo(2) stands on Ran. A refresh that went back to the first
    // record would show Alien instead.
    Main = std::make_unique<TMainF>();
    auto* ed = new TdataEdF(Folder->Path("data/films.xml"));
    Main->ShowChild(ed);
    ed->Table().MoveTo(2);
    Open(Folder->Path("data/films.xml"));
    Retype(Editor->Frames()[0]->Edit1, QStringLiteral("Name"));
    Recorder->OnModal = [](QDialog&) { return int(QDialog::Accepted); };
    QTest::mouseClick(Editor->ToolButton8, Qt::LeftButton);
    QCOMPARE(Recorder->Errors, QStringList());
    TTable& t = ed->Table();
    QCOMPARE(t.FieldDefs()[0].Name, std::string("Name"));
    QCOMPARE(t.RecNo(), 2);
    QCOMPARE(t.AsString(0), std::string("Ran"));
    // The table has taken in the new file as its own state and does not see the structure editor's
    // write as a change by someone else.
    QVERIFY(!t.ChangedOnDisk());
    // While it holds an unsaved edit the change is refused.
    t.Edit();
    t.SetString(0, "Ran!");
    Retype(Editor->Frames()[0]->Edit1, QStringLiteral("Film"));
    QTest::mouseClick(Editor->ToolButton8, Qt::LeftButton);
    QCOMPARE(Recorder->Errors.size(), 1);
    // Drops the pending "Ran!" so that the editor is not torn down in the middle of an edit.
    t.Cancel();
  }

  // With LUMENO_SCREENSHOTS set: the list window and the editor's tool bar in en, cs and de.
  void Screenshots() {
    const QByteArray dir = qgetenv("LUMENO_SCREENSHOTS");
    if (dir.isEmpty()) QSKIP("LUMENO_SCREENSHOTS not set");
    const QString out = QString::fromUtf8(dir);
    Folder->Write("sortings/films.xml",
                  SortingPacket("<ROW Name=\"by title\" Type=\"1\" Fields=\";Title;Year;\" Order=\"1\"/>"
                                "<ROW Name=\"by note\" Type=\"0\" Fields=\";Note;\" Order=\"2\"/>"));
    for (const char* code : {"en", "cs", "de"}) {
      // The language files come from the source tree and are copied into the test's program folder
      // before the language is set.
      const std::string lng = std::string(LUMENO_TEST_DATA "/../../dist/languages/") + code + ".lng";
      Folder->Write(std::string("languages/") + code + ".lng", ReadWholeFile(lng));
      Localization->SetLanguage(code);
      const QString suffix = std::string(code) == "en" ? QString() : QStringLiteral("-") + code;
      Editor->Localize();
      // The frames of the previous language are freed, so Open fills the editor anew under the
      // current one.
      Editor->FreeFramesForTest();
      Open(Folder->Path("data/films.xml"));
      QList<TfieldF*> frames = Editor->Frames();
      Retype(frames[0]->Edit1, QStringLiteral("Name"));
      Choose(frames[1], TfieldF::TypeInteger);
      Retype(frames[0]->Edit2, QStringLiteral("4"));
      QTest::mouseClick(frames[2]->Button1, Qt::LeftButton);
      // Rejecting leaves films.xml as it was, so the next language starts from the same fields and
      // records.
      Recorder->OnModal = [&](QDialog& d) {
        d.show();
        d.grab().save(out + "/restructureList" + suffix + ".png");
        return int(QDialog::Rejected);
      };
      QTest::mouseClick(Editor->ToolButton8, Qt::LeftButton);
      QVERIFY(Editor->grab().save(out + "/restructureEditor" + suffix + ".png"));
    }
  }

 private:
  // The answer must be queued before the click: the file dialog is asked for during the click, and
  // the recorder replies with this path.
  void Open(const std::string& path) {
    Recorder->FileAnswers << QString::fromStdString(path);
    QTest::mouseClick(Editor->ToolButton4, Qt::LeftButton);
  }
  std::unique_ptr<TProgramFolder> Folder;
  std::unique_ptr<TRecorder> Recorder;
  std::unique_ptr<TstructEdF> Editor;
  std::unique_ptr<TMainF> Main;
};

QTEST_MAIN(RestructureEdTest)
#include "restructureEd_test.moc"
