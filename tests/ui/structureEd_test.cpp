// The structure editor and its field frames, driven as a user would: tool bar clicks, radio
// choices, typed names and sizes, access keys, the file dialogs answered by the recorder; then
// what the frames show, the messages and the bytes on disk.
#include "structure/structureEd.h"

#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <memory>

#include "app/uKonfig.h"
#include "platform/safeFile.h"
#include "localization/uLocalization.h"
#include "shell/Main.h"
#include "structure/structureField.h"
#include "testSupport.h"

namespace {

// Compared word for word with Recorder->Errors, so the tests that use these texts have to run with
// English in force. This one is expected when a chosen file yields no fields, the next one when no
// field is left to save or the file cannot be written.
const QString FSU = QStringLiteral("File structure unrecognized.");
const QString SWTFCBC = QStringLiteral("Structure with these fields cannot be created.");
// The name stands in the message as the editor judged it, already trimmed: a box holding only
// blanks gives Field "" cannot be added.
QString FCBA(const QString& name) {
  return QStringLiteral("Field \"%1\" cannot be added.").arg(name);
}

// The name goes in as raw bytes with no escaping. A name with a blank needs a fieldname attribute
// besides attrname, so the tests that use one write that element out by hand.
std::string IntField(const std::string& name) {
  return "<FIELD attrname=\"" + name + "\" fieldtype=\"i4\"/>";
}
std::string FloatField(const std::string& name) {
  return "<FIELD attrname=\"" + name + "\" fieldtype=\"r8\"/>";
}
// Attribute order and the capitals of WIDTH matter, because the result is compared byte for byte
// with what the editor writes.
std::string StringField(const std::string& name, int width) {
  return "<FIELD attrname=\"" + name + "\" fieldtype=\"string\" WIDTH=\"" + std::to_string(width) +
         "\"/>";
}

// A radio button reacts to a click on its circle or caption, not on the empty rest of its row.
void Choose(TfieldF* frame, int type) {
  // The type is the index of the button: 0 Integer, 1 Float, 2 String. Clicking, instead of
  // setting the index, sends the choice through the same path as a user's, which also shows, fills
  // or clears the size box.
  QRadioButton* item = frame->rg1->Item(type);
  QTest::mouseClick(item, Qt::LeftButton, {}, QPoint(8, item->height() / 2));
}

// Selects all of a box's text and types over it ("" leaves it empty).
void TypeOver(QLineEdit* box, const QString& text) {
  // Key events are used and not setText, so that limits on typing apply. The Backspace is needed
  // for the empty case: keyClicks sends nothing for "", and the selected text would stay in the
  // box.
  box->setFocus();
  QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(box, Qt::Key_Backspace);
  QTest::keyClicks(box, text);
}

// Keeps the order of the menu, so a comparison with a list checks order and completeness as well
// as the names.
QStringList MenuTexts(QMenu* menu) {
  QStringList texts;
  for (QAction* a : menu->actions()) texts << a->text();
  return texts;
}

}  // namespace

class StructureEdTest : public QObject {
  Q_OBJECT
 private slots:
  // The folder and the recorder are there before the editor, which reads files and asks dialogs.
  // Waiting for the active window matters because hasFocus() is true only inside an active window,
  // and many tests check focus or send keys to the focused box.
  void init() {
    Folder = std::make_unique<TProgramFolder>();
    Recorder = std::make_unique<TRecorder>();
    Editor.reset(new TstructEdF());
    Editor->show();
    QVERIFY(QTest::qWaitForWindowActive(Editor.get()));
    Editor->FormCreate();
  }
  void cleanup() {
    // No step may end in the standard error box.
    QCOMPARE(Recorder->StandardErrors, QStringList());
    // Taken down from the user to the used: the editor goes while the main window, the recorder
    // and the folder still exist. For a test that never called MakeMain, resetting Main does
    // nothing.
    Editor.reset();
    Main.reset();
    Recorder.reset();
    Folder.reset();
  }

  void NewFrameShowsIntegerAndTheDesignedControls();
  void TheSizeBoxFollowsTheChosenType();
  void TheNameBoxRefusesA31stCharacter();
  void TheNameBoxRefusesLettersTheCodePageCannotHold();
  void EmptyNamesSaveAsTheFrameNames();
  void RemoveFieldKeepsTheCounterAndRemoveFieldsResetsIt();
  void StringSizesFallBackToTheConfiguredLength();
  void FieldsThatCannotBeAddedAreReportedOnceEach();
  void NoFieldLeftReportsBeforeTheDialog();
  void OpenStructureShowsOtherTypesAsInteger();
  void OpeningTheSameFileTwiceSavesTheFirstHalf();
  void DateAndYesNoAreSavedAndOpenedAgain();
  void AFileThatIsNoDataPacketAddsNothing();
  void DialogsAreAskedWithTheirTitlesAndFolder();
  void CancelledSaveWritesNothingAndRefreshesTheMenus();
  void TheSaveDialogTakesOnlyAnExistingFolder();
  void SavedFileIsByteExactAndListedAtOnce();
  void AFailedWriteLeavesTheOldFileAsItWas();
  void LanguageChangeKeepsWhatTheUserSet();
  void TheFrameLabelsTakeTheWidthOfTheirTexts_data();
  void TheFrameLabelsTakeTheWidthOfTheirTexts();
  void AccessKeysRunTheToolBarAndFocusTheBoxes();
  void TabGoesThroughEachFrameAndANewFrameIsInView();
  void ToolsMenuOpensANewEditorEachTimeAndCloseFreesIt();
  void ManyLoadedFieldsStayResponsive();

 private:
  // New frames go to the end of Frames(), so the last one is the one the click made. The result is
  // null only if the list is still empty after the click.
  TfieldF* Add() {
    QTest::mouseClick(Editor->ToolButton1, Qt::LeftButton);
    return Editor->Frames().isEmpty() ? nullptr : Editor->Frames().last();
  }
  // Save structure, the dialog answered with a file of the data folder ("" cancels).
  void Save(const std::string& name) {
    // The answer is queued before the click because the click runs the whole save, dialog
    // included, before it returns. Names are relative to the program folder, so "data/two.xml"
    // lands where the menus look.
    Recorder->FileAnswers << (name.empty() ? QString()
                                           : QString::fromStdString(Folder->Path(name)));
    QTest::mouseClick(Editor->ToolButton5, Qt::LeftButton);
  }
  void Open(const std::string& path) {
    // Takes a whole path, unlike Save, so a test can also name a missing file; an empty path
    // cancels.
    Recorder->FileAnswers << QString::fromStdString(path);
    QTest::mouseClick(Editor->ToolButton4, Qt::LeftButton);
  }
  // A main window that is not shown: its menus are what RefreshDataFileMenus builds.
  void MakeMain() {
    // The constructor itself has to set the global MainF, which the next check confirms. Tests
    // that skip this call save with no main window at all, so the editor's menu refresh must cope
    // with its absence.
    Main = std::make_unique<TMainF>();
    QCOMPARE(MainF, Main.get());
  }

  std::unique_ptr<TProgramFolder> Folder;
  std::unique_ptr<TRecorder> Recorder;
  std::unique_ptr<TMainF> Main;
  std::unique_ptr<TstructEdF> Editor;
};

void StructureEdTest::NewFrameShowsIntegerAndTheDesignedControls() {
  QCOMPARE(Editor->windowTitle(), QStringLiteral("Structure Editor"));
  QCOMPARE(Editor->ToolButton1->text(), QStringLiteral("&Add field"));
  QCOMPARE(Editor->ToolButton2->text(), QStringLiteral("Re&move fields"));
  QCOMPARE(Editor->ToolButton4->text(), QStringLiteral("&Open structure"));
  QCOMPARE(Editor->ToolButton5->text(), QStringLiteral("&Save structure"));
  QCOMPARE(Editor->ToolButton7->text(), QStringLiteral("&Close"));
  QCOMPARE(Editor->ToolButton3->width(), 8);
  QCOMPARE(Editor->ToolButton6->width(), 8);
  QCOMPARE(Editor->size(), QSize(600, 403));
  QVERIFY(Editor->Frames().isEmpty());

  TfieldF* f = Add();
  QVERIFY(f);
  QCOMPARE(f->objectName(), QStringLiteral("f0"));
  QCOMPARE(f->height(), 121);
  QVERIFY(f->width() >= 448);
  QCOMPARE(f->rg1->geometry(), QRect(16, 8, 137, 105));
  QCOMPARE(f->Edit1->geometry(), QRect(208, 18, 121, 21));
  QCOMPARE(f->Edit2->geometry(), QRect(208, 50, 121, 21));
  QCOMPARE(f->Button1->geometry(), QRect(344, 32, 89, 25));
  QCOMPARE(f->Label1->pos(), QPoint(168, 23));

  QCOMPARE(f->rg1->title(), QStringLiteral(" Data type "));
  QCOMPARE(f->rg1->Count(), 5);
  QCOMPARE(f->rg1->Item(0)->text(), QStringLiteral("Integer"));
  QCOMPARE(f->rg1->Item(1)->text(), QStringLiteral("Float"));
  QCOMPARE(f->rg1->Item(2)->text(), QStringLiteral("String"));
  QCOMPARE(f->rg1->Item(3)->text(), QStringLiteral("Date"));
  QCOMPARE(f->rg1->Item(4)->text(), QStringLiteral("Yes/No"));
  QCOMPARE(f->rg1->ItemIndex(), 0);
  QVERIFY(f->rg1->Item(0)->isChecked());
  QCOMPARE(f->Label1->text(), QStringLiteral("&Name:"));
  QCOMPARE(f->Label2->text(), QStringLiteral("&Size:"));
  QCOMPARE(f->Button1->text(), QStringLiteral("R&emove Field"));
  QVERIFY(f->Edit1->text().isEmpty());
  QVERIFY(!f->Edit2->isVisible());
  QVERIFY(!f->Label2->isVisible());
  QVERIFY(f->Edit1->hasFocus());
}

void StructureEdTest::TheSizeBoxFollowsTheChosenType() {
  TfieldF* f = Add();
  Choose(f, TfieldF::TypeString);
  QVERIFY(f->Edit2->isVisible());
  QVERIFY(f->Label2->isVisible());
  QCOMPARE(f->Edit2->text(), QStringLiteral("30"));

  TypeOver(f->Edit2, QStringLiteral("12"));
  Choose(f, TfieldF::TypeFloat);
  QVERIFY(!f->Edit2->isVisible());
  QVERIFY(!f->Label2->isVisible());
  // Leaving String empties the box, and coming back fills it from the configured length. Nothing
  // typed earlier is kept in between, which is why 30 returns below and not 12.
  QVERIFY(f->Edit2->text().isEmpty());
  Choose(f, TfieldF::TypeString);
  QCOMPARE(f->Edit2->text(), QStringLiteral("30"));  // the typed 12 is gone

  // Choosing the type already chosen changes nothing.
  TypeOver(f->Edit2, QStringLiteral("7"));
  Choose(f, TfieldF::TypeString);
  QCOMPARE(f->Edit2->text(), QStringLiteral("7"));

  // The arrow keys move the choice as clicks do.
  Choose(f, TfieldF::TypeInteger);
  // Arrow keys are handled by the radio button that has the focus, so the second key press further
  // down goes to Item(1), where the first one moved the choice.
  f->rg1->Item(0)->setFocus();
  QTest::keyClick(f->rg1->Item(0), Qt::Key_Down);
  QCOMPARE(f->rg1->ItemIndex(), int(TfieldF::TypeFloat));
  QTest::keyClick(f->rg1->Item(1), Qt::Key_Down);
  QCOMPARE(f->rg1->ItemIndex(), int(TfieldF::TypeString));
  QCOMPARE(f->Edit2->text(), QStringLiteral("30"));

  // A configured length of 0 or below is put in unchanged.
  for (int length : {0, -3}) {
    // Nothing is judged when the box is filled. A size of 0 or below is dealt with on saving,
    // where 0 becomes the configured length and a negative one is refused.
    Konfig->DefaultStringLength = length;
    TfieldF* g = Add();
    Choose(g, TfieldF::TypeString);
    QCOMPARE(g->Edit2->text(), QString::number(length));
  }
}

void StructureEdTest::TheNameBoxRefusesA31stCharacter() {
  TfieldF* f = Add();
  // The 31st key press is dropped and the first 30 characters stay. The limit is on typing only: a
  // longer name read from a file is shown and saved whole.
  QTest::keyClicks(f->Edit1, QString(31, QLatin1Char('x')));
  QCOMPARE(f->Edit1->text(), QString(30, QLatin1Char('x')));
  Save("data/long.xml");
  QVERIFY(Recorder->Errors.isEmpty());
  QCOMPARE(Folder->Read("data/long.xml"), Packet(IntField(std::string(30, 'x')), ""));
}

// Under 1252 a name holding a Greek letter would be saved with "?" in its place.
void StructureEdTest::TheNameBoxRefusesLettersTheCodePageCannotHold() {
  TfieldF* f = Add();
  // Each letter is sent as the text of its own key event with no real key code, so the box has to
  // judge by the text. The refused Ω must not stop the é that follows it.
  for (const QChar c : QString::fromUtf8("NΩé"))
    QTest::sendKeyEvent(QTest::Click, f->Edit1, Qt::Key_unknown, QString(c), Qt::NoModifier);
  QCOMPARE(f->Edit1->text(), QString::fromUtf8("Né"));
  Save("data/letters.xml");
  QVERIFY(Recorder->Errors.isEmpty());
  // In code page 1252 é is the single byte E9, so the file holds two bytes for this name and not
  // the three of UTF-8.
  QCOMPARE(Folder->Read("data/letters.xml"), Packet(IntField("N\xE9"), ""));
}

void StructureEdTest::EmptyNamesSaveAsTheFrameNames() {
  TfieldF* a = Add();
  TfieldF* b = Add();
  Choose(b, TfieldF::TypeFloat);
  Save("data/two.xml");
  QVERIFY(Recorder->Errors.isEmpty());
  // An empty box takes the frame's object name, and the save also writes that name back into the
  // box. From then on it counts as typed text, so b is still f1 in the second save.
  QCOMPARE(Folder->Read("data/two.xml"), Packet(IntField("f0") + FloatField("f1"), ""));
  QCOMPARE(a->Edit1->text(), QStringLiteral("f0"));
  QCOMPARE(b->Edit1->text(), QStringLiteral("f1"));

  // Trimmed in the file; the box keeps what was typed.
  TypeOver(a->Edit1, QStringLiteral("  Id "));
  Save("data/two.xml");
  QCOMPARE(Folder->Read("data/two.xml"), Packet(IntField("Id") + FloatField("f1"), ""));
  QCOMPARE(a->Edit1->text(), QStringLiteral("  Id "));
}

void StructureEdTest::RemoveFieldKeepsTheCounterAndRemoveFieldsResetsIt() {
  TfieldF* a = Add();
  QTest::keyClicks(a->Edit1, "a");
  TfieldF* b = Add();
  QTest::keyClicks(b->Edit1, "b");
  TfieldF* c = Add();
  QTest::keyClicks(c->Edit1, "c");

  // Removing hides the frame and takes it off Frames(), but neither deletes it nor lowers the
  // counter. Three frames have used f0 to f2, so the next one is f3 although only two are listed,
  // and a number is not used twice.
  QTest::mouseClick(a->Button1, Qt::LeftButton);
  QVERIFY(!a->isVisible());
  QCOMPARE(Editor->Frames(), (QList<TfieldF*>{b, c}));
  QCOMPARE(Editor->OwnedFrames().size(), 4 - 1);  // still owned

  TfieldF* d = Add();
  QCOMPARE(d->objectName(), QStringLiteral("f3"));
  QCOMPARE(Editor->Frames(), (QList<TfieldF*>{b, c, d}));
  // The layout moves the remaining frames while events are processed; before that b would still
  // report its old position below the removed frame.
  QApplication::processEvents();
  QCOMPARE(b->y(), 0);  // the frames below the removed one moved up
  QVERIFY(c->y() > b->y());
  QVERIFY(d->y() > c->y());

  Save("data/three.xml");
  QVERIFY(Recorder->Errors.isEmpty());
  // The removed "a" is absent, and the unnamed fourth frame saves as f3. The save leaves the
  // hidden frame owned: four were made and four are still there.
  QCOMPARE(Folder->Read("data/three.xml"),
           Packet(IntField("b") + IntField("c") + IntField("f3"), ""));
  QCOMPARE(Editor->OwnedFrames().size(), 4);

  // A QPointer turns null when its object is deleted, whereas the plain pointer a would dangle
  // after Remove fields. That is how the test can tell a freed frame from a merely hidden one.
  QPointer<TfieldF> removed(a);
  QTest::mouseClick(Editor->ToolButton2, Qt::LeftButton);
  QVERIFY(removed.isNull());  // the removed frame is freed too
  QVERIFY(Editor->OwnedFrames().isEmpty());
  QCOMPARE(Editor->FrameCounter, 0);
  QCOMPARE(Add()->objectName(), QStringLiteral("f0"));
}

void StructureEdTest::StringSizesFallBackToTheConfiguredLength() {
  // Set to 25 and not left at 30, so that a size taken from a built-in 30 instead of the
  // configuration would show up in the file.
  Konfig->DefaultStringLength = 25;
  // The first text of each pair is the field's name, the second the size typed. Zero, nothing and
  // letters all end as 25, 12 is kept, and -5 is refused with a message instead of falling back.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"zero", "0"}, {"empty", ""}, {"letters", "abc"}, {"given", "12"}, {"negative", "-5"}};
  for (const auto& [name, size] : cases) {
    TfieldF* f = Add();
    QTest::keyClicks(f->Edit1, name);
    Choose(f, TfieldF::TypeString);
    TypeOver(f->Edit2, QString::fromLatin1(size));
  }
  Save("data/sizes.xml");
  QCOMPARE(Recorder->Errors, QStringList{FCBA("negative")});
  QCOMPARE(Folder->Read("data/sizes.xml"),
           Packet(StringField("zero", 25) + StringField("empty", 25) + StringField("letters", 25) +
                      StringField("given", 12),
                  ""));
}

void StructureEdTest::FieldsThatCannotBeAddedAreReportedOnceEach() {
  // Blanks only, a duplicate in another case, a name whose file form collides with an earlier
  // one, and a byte that cannot stand in the file.
  for (const char* name : {"Name", "  ", "name", "a b", "a_b", "x<y", "Last"}) {
    TfieldF* f = Add();
    QTest::keyClicks(f->Edit1, name);
  }
  Save("data/bad.xml");
  // Messages come in frame order, one for each refused field. A refusal does not stop the fields
  // after it, so "Last" is still saved, and since some fields remain there is no closing message
  // that the structure cannot be created.
  QCOMPARE(Recorder->Errors, (QStringList{FCBA(""), FCBA("name"), FCBA("a_b"), FCBA("x<y")}));
  QCOMPARE(
      Folder->Read("data/bad.xml"),
      Packet(IntField("Name") + "<FIELD fieldname=\"a b\" attrname=\"a_b\" fieldtype=\"i4\"/>" +
                 IntField("Last"),
             ""));
}

void StructureEdTest::NoFieldLeftReportsBeforeTheDialog() {
  MakeMain();
  // An empty list, then a list whose only field fails.
  Save("data/none.xml");
  // An empty list gives just the closing message. With one failing field, below, its own message
  // comes first. In both cases the fields are checked before the user is asked for a file name.
  QCOMPARE(Recorder->Errors, QStringList{SWTFCBC});
  QVERIFY(Recorder->FileDialogs.empty());
  Recorder->Clear();

  TfieldF* f = Add();
  QTest::keyClicks(f->Edit1, " ");
  // Put on disk directly, after the main window and the first failed save, so its menu entry at
  // the end can only come from the refresh made by the second failed save.
  Folder->Write("data/meanwhile.xml", Packet(IntField("Id"), ""));
  Save("data/none.xml");
  QCOMPARE(Recorder->Errors, (QStringList{FCBA(""), SWTFCBC}));
  QVERIFY(Recorder->FileDialogs.empty());
  QVERIFY(!Folder->Exists("data/none.xml"));
  QCOMPARE(MenuTexts(Main->Open1()), QStringList{"meanwhile.xml"});  // refreshed all the same
}

void StructureEdTest::OpenStructureShowsOtherTypesAsInteger() {
  Folder->Write("data/foreign.xml",
                Packet("<FIELD attrname=\"Born\" fieldtype=\"time\"/>" + StringField("Title", 40) +
                           FloatField("Price") + IntField("Id" + std::string(29, 'd')) +
                           "<FIELD fieldname=\"Item no\" attrname=\"Item_no\" fieldtype=\"i4\"/>",
                       "<ROW Born=\"10:00:00\" Title=\"x\" Price=\"1\" Id=\"2\"/>"));
  TfieldF* before = Add();
  QTest::keyClicks(before->Edit1, "First");
  Open(Folder->Path("data/foreign.xml"));
  QVERIFY(Recorder->Errors.isEmpty());

  const QList<TfieldF*> frames = Editor->Frames();
  QCOMPARE(frames.size(), 6);  // added after the frame already there
  QCOMPARE(frames[0], before);
  // A name of 31 characters, longer than can be typed, is shown whole.
  const QStringList names = {"First", "Born", "Title", "Price", "Id" + QString(29, 'd'), "Item no"};
  const QList<int> types = {0, 0, 2, 1, 0, 0};
  for (int i = 0; i < frames.size(); ++i) {
    QCOMPARE(frames[i]->objectName(), QStringLiteral("f%1").arg(i));
    QCOMPARE(frames[i]->Edit1->text(), names[i]);
    QCOMPARE(frames[i]->rg1->ItemIndex(), types[i]);
  }
  QVERIFY(frames[2]->Edit2->isVisible());
  QCOMPARE(frames[2]->Edit2->text(), QStringLiteral("40"));
  QVERIFY(!frames[3]->Edit2->isVisible());
  QVERIFY(frames[3]->Edit2->text().isEmpty());
  QVERIFY(frames[5]->Edit1->hasFocus());  // the last loaded name box

  // Float to String proposes the configured length; a loaded Integer keeps its hidden 0,
  // which saves as the configured length.
  Choose(frames[3], TfieldF::TypeString);
  QCOMPARE(frames[3]->Edit2->text(), QStringLiteral("30"));
  Choose(frames[4], TfieldF::TypeString);
  QCOMPARE(frames[4]->Edit2->text(), QStringLiteral("0"));

  Save("data/copy.xml");
  QVERIFY(Recorder->Errors.isEmpty());
  QCOMPARE(Folder->Read("data/copy.xml"),
           Packet(IntField("First") + IntField("Born") + StringField("Title", 40) +
                      StringField("Price", 30) + StringField("Id" + std::string(29, 'd'), 30) +
                      "<FIELD fieldname=\"Item no\" attrname=\"Item_no\" fieldtype=\"i4\"/>",
                  ""));
  // Reading never changes the file.
  QVERIFY(Folder->Read("data/foreign.xml").find("<ROW Born") != std::string::npos);
}

// The two types after String: no size box, saved as "date" and "boolean", opened as they were.
// With LUMENO_SCREENSHOTS set, the frames are shot in en, cs and de.
void StructureEdTest::DateAndYesNoAreSavedAndOpenedAgain() {
  TfieldF* bought = Add();
  QTest::keyClicks(bought->Edit1, "Bought");
  Choose(bought, TfieldF::TypeString);
  Choose(bought, TfieldF::TypeDate);
  QVERIFY(!bought->Edit2->isVisible());
  QVERIFY(bought->Edit2->text().isEmpty());
  TfieldF* lent = Add();
  QTest::keyClicks(lent->Edit1, "Lent");
  Choose(lent, TfieldF::TypeBoolean);
  QCOMPARE(lent->rg1->ItemIndex(), int(TfieldF::TypeBoolean));
  QVERIFY(!lent->Edit2->isVisible());
  Save("data/items.xml");
  QVERIFY(Recorder->Errors.isEmpty());
  const std::string saved = Packet("<FIELD attrname=\"Bought\" fieldtype=\"date\"/><FIELD attrname=\"Lent\" fieldtype=\"boolean\"/>", "");
  QCOMPARE(Folder->Read("data/items.xml"), saved);

  QTest::mouseClick(Editor->ToolButton2, Qt::LeftButton);  // Remove fields
  Open(Folder->Path("data/items.xml"));
  const QList<TfieldF*> frames = Editor->Frames();
  QCOMPARE(frames.size(), 2);
  QCOMPARE(frames[0]->rg1->ItemIndex(), int(TfieldF::TypeDate));
  QCOMPARE(frames[1]->rg1->ItemIndex(), int(TfieldF::TypeBoolean));
  QVERIFY(!frames[0]->Edit2->isVisible());
  Save("data/again.xml");
  QCOMPARE(Folder->Read("data/again.xml"), saved);

  const QByteArray dir = qgetenv("LUMENO_SCREENSHOTS");
  if (dir.isEmpty()) return;
  for (const char* code : {"en", "cs", "de"}) {
    const std::string lng = std::string(LUMENO_TEST_DATA "/../../dist/languages/") + code + ".lng";
    Folder->Write(std::string("languages/") + code + ".lng", ReadWholeFile(lng));
    Localization->SetLanguage(code);
    Editor->Localize();
    QApplication::processEvents();
    QVERIFY(Editor->grab().save(QString::fromUtf8(dir) + "/dateBoolField" + (std::string(code) == "en" ? "" : std::string("-") + code).c_str() + ".png"));
  }
  Localization->SetLanguage("en");
}

void StructureEdTest::OpeningTheSameFileTwiceSavesTheFirstHalf() {
  const std::string packet = Packet(IntField("Id") + StringField("Title", 40), "");
  Folder->Write("data/films.xml", packet);
  Open(Folder->Path("data/films.xml"));
  Open(Folder->Path("data/films.xml"));
  // Loading adds two frames each time and does not look for duplicates; they come to light only on
  // saving. Frames 3 and 4 repeat the names of 1 and 2, so they are refused and the result equals
  // the original packet byte for byte.
  QCOMPARE(Editor->Frames().size(), 4);
  Save("data/twice.xml");
  QCOMPARE(Recorder->Errors, (QStringList{FCBA("Id"), FCBA("Title")}));
  QCOMPARE(Folder->Read("data/twice.xml"), packet);
}

void StructureEdTest::AFileThatIsNoDataPacketAddsNothing() {
  TfieldF* f = Add();
  Folder->Write("data/text.xml", "just some words");
  Folder->Write("data/nofields.xml", "<DATAPACKET><ROWDATA></ROWDATA></DATAPACKET>");
  // Three ways to fail with the same message: text that is no XML, a packet without fields, and a
  // file that does not exist. Clearing the recorder each time proves one message for each attempt.
  for (const std::string& path : {Folder->Path("data/text.xml"), Folder->Path("data/nofields.xml"),
                                  Folder->Path("data/missing.xml")}) {
    Open(path);
    QCOMPARE(Recorder->Errors, QStringList{FSU});
    Recorder->Clear();
  }
  QCOMPARE(Editor->Frames(), QList<TfieldF*>{f});
  // A failed open uses up no number, so the next frame would still be f1.
  QCOMPARE(Editor->FrameCounter, 1);
}

void StructureEdTest::DialogsAreAskedWithTheirTitlesAndFolder() {
  Open("");  // cancelled: nothing happens
  QVERIFY(Editor->Frames().isEmpty());
  // A save with no fields stops before its dialog, so one frame is needed for the second dialog to
  // be asked at all. Its empty name is no obstacle, as it becomes f0.
  Add();
  Save("");
  QCOMPARE(Recorder->FileDialogs.size(), size_t(2));
  const QString data = QString::fromStdString(Folder->Path("data"));
  const TFileDialogSpec& open = Recorder->FileDialogs[0];
  QCOMPARE(open.Title, QStringLiteral("Open structure..."));
  QCOMPARE(open.Filter, QStringLiteral("XML Files (*.xml)"));
  QCOMPARE(open.DefaultExt, QStringLiteral("xml"));
  QCOMPARE(open.InitialDir, data);
  QVERIFY(open.FileMustExist);
  const TFileDialogSpec& save = Recorder->FileDialogs[1];
  QCOMPARE(save.Title, QStringLiteral("Save structure..."));
  QCOMPARE(save.Filter, QStringLiteral("XML Files (*.xml)"));
  QCOMPARE(save.DefaultExt, QStringLiteral("xml"));
  QCOMPARE(save.InitialDir, data);
  QVERIFY(save.OverwritePrompt);
  QVERIFY(save.PathMustExist);
  QVERIFY(Recorder->Errors.isEmpty());
}

// The real save dialog, the rest recorded.
class TRealSaveDialog : public TRecorder {
public:
  // The spec is recorded before the call because SaveFile takes it by reference and may change it.
  // Naming TDialogs passes over the recorder's queued answers and brings up the real dialog, while
  // errors still go to the recorder.
  bool SaveFile(QWidget* parent, TFileDialogSpec& spec) override {
    FileDialogs.push_back(spec);
    return TDialogs::SaveFile(parent, spec);
  }
};

void StructureEdTest::TheSaveDialogTakesOnlyAnExistingFolder() {
  // Freed before the new one is made. A plain assignment would construct the second recorder while
  // the first still exists and run the first one's destructor last.
  Recorder.reset();
  Recorder = std::make_unique<TRealSaveDialog>();
  TfieldF* a = Add();
  QTest::keyClicks(a->Edit1, "A");

  // The user types a name in a folder that does not exist, then one in the dialog's folder.
  QStringList seen;
  // 0 waits for the file dialog, 1 for the message box, 2 for the file dialog to be back, 3 is
  // done. Each tick of the timer takes at most one step, and a tick that finds some other window,
  // or none, changes nothing.
  int step = 0;
  QTimer user;
  // The click on Save structure does not return while the dialog is open, so the typing has to
  // come from a timer that runs in the dialog's own event loop.
  QObject::connect(&user, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    auto* box = qobject_cast<QMessageBox*>(modal);
    auto typeName = [&](const char* name) {
      // fileNameEdit is the name Qt gives the input line of its own widget dialog; a native
      // platform dialog would have no such child.
      auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      QVERIFY(edit);
      edit->setText(QString::fromLatin1(name));
      // Pressed once this look is over: a box it opens must see the next look.
      QMetaObject::invokeMethod(edit, [edit] { QTest::keyClick(edit, Qt::Key_Return); },
                                Qt::QueuedConnection);
    };
    if (step == 0 && dialog) {
      step = 1;
      typeName("nofolder/x");
    } else if (step == 1 && box) {
      seen << box->text();
      // Pictures are taken only when this environment variable names a folder; otherwise the test
      // leaves nothing behind.
      if (const QByteArray dir = qgetenv("LUMENO_SCREENSHOT_DIR"); !dir.isEmpty())
        box->grab().save(QString::fromLocal8Bit(dir) + "/saveDialogNoFolder.png");
      // The step moves on before the box is closed, so the next look is already waiting for the
      // file dialog that should still be open underneath.
      step = 2;
      box->accept();
    } else if (step == 2 && dialog) {
      seen << QStringLiteral("still open");
      step = 3;
      typeName("x");
    }
  });
  user.start(20);
  QTest::mouseClick(Editor->ToolButton5, Qt::LeftButton);
  user.stop();

  QCOMPARE(Recorder->Errors, QStringList());
  // Two entries prove that the box appeared and that the dialog outlived it; a dialog that closed
  // on the bad name would leave only one.
  QCOMPARE(seen.size(), 2);
  QVERIFY2(seen[0].contains(QStringLiteral("nofolder")), qPrintable(seen[0]));
  QCOMPARE(seen[1], QStringLiteral("still open"));
  QVERIFY(!Folder->Exists("data/nofolder"));
  // The user typed just "x": the dialog's start folder and the default extension make it
  // data/x.xml.
  QCOMPARE(Folder->Read("data/x.xml"), Packet(IntField("A"), ""));
}

void StructureEdTest::CancelledSaveWritesNothingAndRefreshesTheMenus() {
  MakeMain();
  QVERIFY(MenuTexts(Main->Open1()).isEmpty());
  // Without a field the save would end in an error before the dialog, and it would not be the
  // cancelling that is tested.
  Add();
  Folder->Write("data/later.xml", Packet(IntField("Id"), ""));  // behind the menu's back
  Save("");
  QVERIFY(Recorder->Errors.isEmpty());
  QCOMPARE(Recorder->StandardErrors, QStringList());
  QCOMPARE(Recorder->FileDialogs.size(), size_t(1));
  // The data folder holds only the file put there by hand, so the cancelled save left neither a
  // result nor a visible temporary file.
  QCOMPARE(QDir(QString::fromStdString(Folder->Path("data"))).entryList(QDir::Files),
           QStringList{"later.xml"});
  QCOMPARE(MenuTexts(Main->Open1()), QStringList{"later.xml"});
}

void StructureEdTest::SavedFileIsByteExactAndListedAtOnce() {
  MakeMain();
  TfieldF* id = Add();
  QTest::keyClicks(id->Edit1, "Id");
  TfieldF* title = Add();
  QTest::keyClicks(title->Edit1, "Title");
  Choose(title, TfieldF::TypeString);
  TypeOver(title->Edit2, QStringLiteral("40"));
  TfieldF* price = Add();
  QTest::keyClicks(price->Edit1, "Price");
  Choose(price, TfieldF::TypeFloat);
  if (const QByteArray dir = qgetenv("LUMENO_SCREENSHOT_DIR"); !dir.isEmpty()) {
    QEvent leave(QEvent::Leave);  // the last click left the pointer over Add field
    QApplication::sendEvent(Editor->ToolButton1, &leave);
    QApplication::processEvents();  // the tool bar takes its captions' widths
    QVERIFY(Editor->grab().save(QString::fromLocal8Bit(dir) + "/structureEd.png"));
  }

  Save("data/films.xml");
  QVERIFY(Recorder->Errors.isEmpty());
  // Spelled out in full where other tests use Packet, so that a mistake shared by the helper and
  // the editor cannot go unnoticed. The two blanks after the XML declaration and the missing line
  // breaks are part of the format.
  QCOMPARE(Folder->Read("data/films.xml"),
           std::string("<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\">"
                       "<METADATA><FIELDS><FIELD attrname=\"Id\" fieldtype=\"i4\"/><FIELD "
                       "attrname=\"Title\" fieldtype=\"string\" WIDTH=\"40\"/><FIELD "
                       "attrname=\"Price\" fieldtype=\"r8\"/></FIELDS><PARAMS/></METADATA>"
                       "<ROWDATA></ROWDATA></DATAPACKET>"));
  QCOMPARE(MenuTexts(Main->Open1()), QStringList{"films.xml"});
  QCOMPARE(MenuTexts(Main->SortingsEditor1()), QStringList{"films.xml"});
  QVERIFY(!Folder->Exists("sortings/films.xml"));  // the sortings editor makes that one

  // Saved outside the data folder: written, not listed.
  Save("export/elsewhere.xml");
  // The export folder has to exist already: saving into a folder that is missing fails, as the
  // test of failed writes shows.
  QVERIFY(Folder->Exists("export/elsewhere.xml"));
  QCOMPARE(MenuTexts(Main->Open1()), QStringList{"films.xml"});
}

void StructureEdTest::AFailedWriteLeavesTheOldFileAsItWas() {
  TfieldF* f = Add();
  QTest::keyClicks(f->Edit1, "Id");
  const std::string old = Packet(StringField("Name", 10), "<ROW Name=\"kept\"/>");
  Folder->Write("data/locked.xml", old);
  // Read-only for everyone, so the write fails while Read below still works. This needs a user
  // whom the mode bits bind; root would be let through.
  QCOMPARE(::chmod(Folder->Path("data/locked.xml").c_str(), 0444), 0);
  Save("data/locked.xml");
  QCOMPARE(Recorder->Errors, QStringList{SWTFCBC});
  QCOMPARE(Folder->Read("data/locked.xml"), old);
  Recorder->Clear();

  // The recorder hands back the path without the check a real dialog makes, so the failure happens
  // in the write itself. The missing folder is not created.
  Save("nofolder/new.xml");
  QCOMPARE(Recorder->Errors, QStringList{SWTFCBC});
  QVERIFY(!Folder->Exists("nofolder/new.xml"));

  // Saving over a writable file replaces it: records gone, the new structure in place.
  QCOMPARE(::chmod(Folder->Path("data/locked.xml").c_str(), 0644), 0);
  Recorder->Clear();
  Save("data/locked.xml");
  QVERIFY(Recorder->Errors.isEmpty());
  QCOMPARE(Folder->Read("data/locked.xml"), Packet(IntField("Id"), ""));
}

void StructureEdTest::TheFrameLabelsTakeTheWidthOfTheirTexts_data() {
  QTest::addColumn<QString>("language");
  QTest::addColumn<QByteArray>("file");  // "": the file that ships
  QTest::newRow("en") << "en" << QByteArray();
  QTest::newRow("cs") << "cs" << QByteArray();
  QTest::newRow("de") << "de" << QByteArray();
  // Texts longer than usual under a code of their own, to show that the layout follows the
  // captions and is not merely wide enough for the languages that ship.
  QTest::newRow("long") << "xx"
                        << QByteArray("[StructureEditorField]\nName=&Name of the field:\n"
                                      "Size=&Size in characters:\nRemoveField=R&emove this field\n");
}

void StructureEdTest::TheFrameLabelsTakeTheWidthOfTheirTexts() {
  QFETCH(QString, language);
  QFETCH(QByteArray, file);
  const std::string code = language.toStdString();
  // The shipped file is copied into the test's program folder, where the language is looked up.
  // For all rows but English, the caption check further down would expose a copy that failed,
  // since &Name: would remain.
  if (file.isEmpty())
    QFile::copy(QString(LUMENO_TEST_DATA "/../../dist/languages/%1.lng").arg(language),
                QString::fromStdString(Folder->Path("languages/" + code + ".lng")));
  else
    Folder->Write("languages/" + code + ".lng", file.toStdString());
  Localization->SetLanguage(code);
  Editor->Localize();
  TfieldF* f = Add();
  Choose(f, TfieldF::TypeString);
  // Lets the layout settle before positions and widths are read.
  QApplication::processEvents();
  QVERIFY(language == "en" || f->Label1->text() != "&Name:");  // the file is read
  for (QLabel* label : {f->Label1, f->Label2}) {
    // sizeHint() is the room the text needs in the current font, so a smaller width would cut it
    // off. The boxes have to move right by as much as the wider of the two labels asks, and both
    // keep the same left edge.
    QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
    // No box covers it.
    QVERIFY2(label->geometry().right() < f->Edit1->x(), qPrintable(label->text()));
  }
  QCOMPARE(f->Edit2->x(), f->Edit1->x());
  QVERIFY(f->Button1->width() >= f->Button1->sizeHint().width());
  QVERIFY(f->Button1->x() > f->Edit1->geometry().right());
  QVERIFY(f->Button1->geometry().right() < f->width());
  if (const QByteArray dir = qgetenv("LUMENO_SCREENSHOT_DIR"); !dir.isEmpty())
    QVERIFY(f->grab().save(QString::fromLocal8Bit(dir) + "/fieldFrame-" + language + ".png"));
}

void StructureEdTest::LanguageChangeKeepsWhatTheUserSet() {
  TfieldF* kept = Add();
  QTest::keyClicks(kept->Edit1, "Title");
  Choose(kept, TfieldF::TypeString);
  TypeOver(kept->Edit2, QStringLiteral("12"));
  TfieldF* removed = Add();
  QTest::mouseClick(removed->Button1, Qt::LeftButton);

  // Leaves out some keys on purpose: a text that is missing stays English. The carriage returns
  // before the line ends must not become part of the captions.
  Folder->Write("languages/cs.lng",
                "\xEF\xBB\xBF"  // UTF-8, as the shipped language files are
                "[StructureEditor]\r\nWindowCaption=Editor struktury\r\n"
                "AddField=&Přidat pole\r\n[StructureEditorField]\r\n"
                "DataType=Datový typ\r\nString=Řetězec\r\n"
                "RemoveField=Odstranit pol&e\r\n");
  Localization->SetLanguage("cs");
  Editor->Localize();

  QCOMPARE(Editor->windowTitle(), QStringLiteral("Editor struktury"));
  QCOMPARE(Editor->ToolButton1->text(), QStringLiteral("&Přidat pole"));
  QCOMPARE(Editor->ToolButton5->text(), QStringLiteral("&Save structure"));  // not in the file
  // The blanks around the title are added by the frame; the language file holds the bare words.
  QCOMPARE(kept->rg1->title(), QStringLiteral(" Datový typ "));
  QCOMPARE(kept->rg1->Item(2)->text(), QStringLiteral("Řetězec"));
  QCOMPARE(kept->Button1->text(), QStringLiteral("Odstranit pol&e"));
  QCOMPARE(kept->rg1->ItemIndex(), int(TfieldF::TypeString));
  // Renaming the buttons must not count as choosing a type, because that would put the configured
  // 30 over the typed 12 or hide the box.
  QCOMPARE(kept->Edit2->text(), QStringLiteral("12"));
  QVERIFY(kept->Edit2->isVisible());
  QCOMPARE(kept->Edit1->text(), QStringLiteral("Title"));
  // Localize reaches the frames in Frames() only. A removed one is still owned but keeps the
  // language it had, which does not show as it is hidden.
  QCOMPARE(removed->Button1->text(), QStringLiteral("R&emove Field"));  // out of the list

  TfieldF* fresh = Add();
  QCOMPARE(fresh->rg1->Item(2)->text(), QStringLiteral("Řetězec"));
  QCOMPARE(fresh->rg1->ItemIndex(), int(TfieldF::TypeInteger));
}

void StructureEdTest::AccessKeysRunTheToolBarAndFocusTheBoxes() {
  QTest::keyClick(Editor.get(), Qt::Key_A, Qt::AltModifier);
  QCOMPARE(Editor->Frames().size(), 1);
  TfieldF* f = Editor->Frames().last();
  QCOMPARE(QApplication::focusWidget(), f->Edit1);
  QTest::keyClicks(QApplication::focusWidget(), "Id");
  QCOMPARE(f->Edit1->text(), QStringLiteral("Id"));

  Choose(f, TfieldF::TypeString);
  // The N belongs to the name label, which passes the focus on to its box; the focus has just been
  // on a radio button.
  QTest::keyClick(Editor.get(), Qt::Key_N, Qt::AltModifier);
  QCOMPARE(QApplication::focusWidget(), f->Edit1);
  f->Edit2->setFocus();
  // Alt+S is Save structure's, also while a size label shows the same letter; the size box
  // does not receive the letter.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::AltModifier);
  // No answer is queued for these dialogs. The test looks only at which dialog each key asks for,
  // and at the end that no error came of it.
  QCOMPARE(Recorder->FileDialogs.size(), size_t(1));
  QCOMPARE(Recorder->FileDialogs[0].Title, QStringLiteral("Save structure..."));
  QCOMPARE(f->Edit2->text(), QStringLiteral("30"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_O, Qt::AltModifier);
  QCOMPARE(Recorder->FileDialogs.size(), size_t(2));
  QCOMPARE(Recorder->FileDialogs[1].Title, QStringLiteral("Open structure..."));

  // Alt+E on the only frame removes it; Alt+M frees all.
  f->Edit1->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_E, Qt::AltModifier);
  QTRY_VERIFY(Editor->Frames().isEmpty());  // a button's access key clicks it animated
  // The frame removed by Alt+E is off the list but still owned, so it takes Remove fields to free
  // it and set the counter back to 0.
  QTest::keyClick(Editor.get(), Qt::Key_M, Qt::AltModifier);
  QVERIFY(Editor->OwnedFrames().isEmpty());
  QCOMPARE(Editor->FrameCounter, 0);
  QVERIFY(Recorder->Errors.isEmpty());
}

void StructureEdTest::TabGoesThroughEachFrameAndANewFrameIsInView() {
  TfieldF* a = Add();
  Choose(a, TfieldF::TypeString);
  TfieldF* b = Add();
  a->Edit1->setFocus();
  // Starts after a's name box. Tab enters a radio group at its checked button, so b's three
  // choices take one stop, Item(0). A String frame has one more stop than an Integer frame, its
  // size box.
  const QList<QWidget*> expected = {a->Edit2, a->Button1, b->rg1->Item(0), b->Edit1,
                                    b->Button1};  // b's size box is hidden
  for (QWidget* next : expected) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), next);
  }

  // Eight frames of 89 pixels make 712, more than the window's 403, so the last one can be seen
  // only if adding it scrolls the list.
  for (int i = 0; i < 6; ++i) Add();
  TfieldF* last = Editor->Frames().last();
  QWidget* viewport = Editor->ScrollBox1->viewport();
  QVERIFY(Editor->ScrollBox1->verticalScrollBar()->maximum() > 0);
  // The frame's rectangle in the viewport's coordinates; contains() then demands that the whole
  // frame is visible, not just its name box.
  const QRect shown(last->mapTo(viewport, QPoint(0, 0)), last->size());
  QVERIFY2(viewport->rect().contains(shown), "the new frame is scrolled into view");
  QCOMPARE(QApplication::focusWidget(), last->Edit1);
}

void StructureEdTest::ToolsMenuOpensANewEditorEachTimeAndCloseFreesIt() {
  // The editor from init stands on its own outside any main window; it goes first, so that only
  // editors opened from the menu take part.
  Editor.reset();
  Folder->Write("data/ean.xml", Packet(StringField("EAN", 13), ""));
  MakeMain();
  Main->show();
  QVERIFY(QTest::qWaitForWindowActive(Main.get()));
  // Counts what the main window opened by itself at start. Two editors are added and one is
  // closed, so before + 1 must remain at the end.
  const int before = static_cast<int>(Main->MdiArea()->subWindowList().size());

  Main->StructureEditor1()->trigger();
  Main->StructureEditor1()->trigger();
  QList<TstructEdF*> editors;
  // Creation order makes editors[1] the one opened second, whatever the stacking order is.
  for (QMdiSubWindow* sub : Main->MdiArea()->subWindowList(QMdiArea::CreationOrder))
    if (auto* e = qobject_cast<TstructEdF*>(sub->widget())) editors << e;
  QCOMPARE(editors.size(), 2);
  QVERIFY(editors[0] != editors[1]);
  QMdiSubWindow* sub = editors[1]->SubWindow();
  QCOMPARE(sub->windowTitle(), QStringLiteral("Structure Editor"));
  QCOMPARE(sub->minimumSize(), QSize(600, 90));
  sub->showNormal();  // the data editor opened at start may have made the children maximized
  QCOMPARE(sub->size(), QSize(600, 403));

  // Inside the main window Alt+O is still Open structure, not the Open menu.
  Main->MdiArea()->setActiveSubWindow(sub);
  QTest::mouseClick(editors[1]->ToolButton1, Qt::LeftButton);
  TfieldF* frame = editors[1]->Frames().last();
  QCOMPARE(QApplication::focusWidget(), frame->Edit1);
  Recorder->FileDialogs.clear();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_O, Qt::AltModifier);
  QCOMPARE(Recorder->FileDialogs.size(), size_t(1));
  QCOMPARE(Recorder->FileDialogs[0].Title, QStringLiteral("Open structure..."));
  // An open popup would mean that the main window's menu took the Alt+O instead of the editor.
  QVERIFY(!QApplication::activePopupWidget());

  QPointer<TstructEdF> closed(editors[1]);
  QPointer<TfieldF> closedFrame(frame);
  QTest::mouseClick(editors[1]->ToolButton7, Qt::LeftButton);
  // The frame is gone as soon as the click returns, while the editor may be deleted a little later
  // by the event loop, hence the waiting check for it.
  QVERIFY(closedFrame.isNull());  // freed as the window closes
  QTRY_VERIFY(closed.isNull());
  QCOMPARE(static_cast<int>(Main->MdiArea()->subWindowList().size()), before + 1);
  QVERIFY(Recorder->StandardErrors.isEmpty());
}

void StructureEdTest::ManyLoadedFieldsStayResponsive() {
  std::string fields;
  for (int i = 0; i < 1000; ++i) fields += StringField("Field" + std::to_string(i), 10);
  Folder->Write("data/wide.xml", Packet(fields, ""));
  // Baseline: the same number of bare frames, made and localized in a plain widget.
  QElapsedTimer timer;
  timer.start();
  {
    // The widget owns the frames, so the end of this block deletes them and the baseline includes
    // that time too.
    QWidget plain;
    for (int i = 0; i < 1000; ++i) (new TfieldF(&plain))->LocalizeFrame();
  }
  // At least 1, so that the ratio printed below never divides by zero on a fast machine.
  const qint64 baselineMs = std::max<qint64>(1, timer.elapsed());
  timer.restart();
  Open(Folder->Path("data/wide.xml"));
  const qint64 openMs = timer.elapsed();
  QCOMPARE(Editor->Frames().size(), 1000);
  // The last loaded frame is in view, at the bottom of the scroll range.
  QScrollBar* bar = Editor->ScrollBox1->verticalScrollBar();
  QCOMPARE(bar->value(), bar->maximum());
  QVERIFY(bar->maximum() > 0);
  timer.restart();
  Save("data/wide2.xml");
  QCOMPARE(Folder->Read("data/wide2.xml"), Packet(fields, ""));
  // The ratio is for the reader of the log only; the test fails on the fixed limit of ten seconds
  // for opening. The save time includes reading the file back and comparing it.
  qInfo("1000 fields: open %lld ms (%.2fx the %lld ms of 1000 bare frames), save %lld ms", openMs,
        double(openMs) / double(baselineMs), baselineMs, timer.elapsed());
  QVERIFY(openMs < 10000);
}

// Makes the main function with a QApplication and runs the slots. The moc file is included after
// it because the class with Q_OBJECT is defined in this source and not in a header.
QTEST_MAIN(StructureEdTest)
#include "structureEd_test.moc"
