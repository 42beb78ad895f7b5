// The main frame: its menus from the program folders, language switching, the child windows
// and the close protocol with the configuration written at exit.
#include "shell/Main.h"

#include <QAction>
#include <QActionGroup>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QToolButton>
#include <QtTest>
#include <memory>
#include <stdexcept>

#include "app/uKonfig.h"
#include "dataeditor/dataEd.h"
#include "localization/uLocalization.h"
#include "platform/codePage.h"
#include "platform/folderList.h"
#include "platform/iniFile.h"
#include "shell/help.h"
#include "sortings/sortingsEd.h"
#include "structure/structureEd.h"
#include "testSupport.h"

namespace {

// A child that answers the close query as told and counts how often it was asked.
class TTestChild : public QWidget, public TMyForm {
 public:
  // The answer to the close query is fixed here, while the two throw flags are set by a test
  // afterwards, before the child is shown or closed. QWidget is the first base, so it is already
  // constructed when TMyForm receives the pointer.
  explicit TTestChild(bool mayClose, QWidget* parent = nullptr)
      : QWidget(parent), TMyForm(this), MayClose(mayClose) {}
  void Localize() override { ++Localized; }
  // The throw comes before Localize(), so a child that fails on creation keeps Localized at 0. A
  // child created normally has counted 1 before any language switch.
  void FormCreate() override {
    if (ThrowOnCreate) throw std::runtime_error("Child failed");
    Localize();
  }
  // The count goes up before the throw, so a query that fails is still counted as asked.
  bool FormCloseQuery() override {
    ++Asked;
    if (ThrowOnCloseQuery) throw std::runtime_error("Query failed");
    return MayClose;
  }
  void FormClose() override { ++Closed; }
  bool MayClose;
  bool ThrowOnCreate = false;
  bool ThrowOnCloseQuery = false;
  int Asked = 0, Closed = 0, Localized = 0;

 protected:
  // Handing the event to the form base is what lets the sub-window's own close box reach
  // FormCloseQuery() and FormClose(), and not only a close of the whole frame.
  void closeEvent(QCloseEvent* event) override { HandleCloseEvent(event); }
};

// Separators are left out, so the expected lists name only real entries. Positions in the result
// can therefore differ from positions in actions(), which counts separators too.
QStringList Texts(const QList<QAction*>& actions) {
  QStringList texts;
  for (const QAction* a : actions)
    if (!a->isSeparator()) texts << a->text();
  return texts;
}

QStringList Names(const std::vector<std::string>& names) {
  QStringList list;
  for (const std::string& n : names) list << QString::fromStdString(n);
  return list;
}

// Creation order makes subs[i] the i-th window opened, whichever window is active or on top. The
// tests index by this throughout.
QList<QMdiSubWindow*> Subs(const TMainF& main) {
  return main.MdiArea()->subWindowList(QMdiArea::CreationOrder);
}

// Shows the frame in a folder without data/ean.xml: the start-up editor reports that and
// closes, which leaves the frame empty.
void ShowWithoutStartUpEditor(TMainF& main) {
  main.show();
  QVERIFY(QTest::qWaitForWindowExposed(&main));
  // Closed windows are destroyed by a deferred delete, which waits for the event loop. No loop
  // runs here, so the pending deletes are carried out by hand before the list is checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QVERIFY(Subs(main).isEmpty());
}

}  // namespace

// QtTest runs each private slot as a test, with init() before and cleanup() after it, so every
// test starts with a new program folder and an empty recorder. The frame fills its menus and reads
// the configuration when it is constructed, so a test must write its files before it declares
// TMainF. The frame is a local of the test and is gone before cleanup() takes the folder away.
class TMainTest : public QObject {
  Q_OBJECT
 private slots:
  void init() {
    Folder = std::make_unique<TProgramFolder>();
    Recorder = std::make_unique<TRecorder>();
  }
  void cleanup() {
    // The two go in the reverse of the order in which init() made them.
    Recorder.reset();
    Folder.reset();
  }

  void menuBarAsTabled() {
    TMainF main;
    // The global pointer refers to the frame as soon as the constructor has finished, before
    // anything is shown.
    QCOMPARE(MainF, &main);
    QCOMPARE(main.windowTitle(), QStringLiteral("Lumeno"));
    QCOMPARE(main.size(), QSize(800, 600));
    QCOMPARE(Texts(main.menuBar()->actions()),
             QStringList({"&Open", "&Tools", "&Language", "&Window", "&Help", "&Quit"}));
    // Help and Quit are commands on the bar itself, not drop-downs.
    QVERIFY(main.Help1()->menu() == nullptr);
    QVERIFY(main.Quit1()->menu() == nullptr);
    QCOMPARE(Texts(main.Tools1()->actions()),
             QStringList({"&Structure Editor", "S&ortings Editor", "New table from &CSV..."}));
    // The second entry of Tools is itself a submenu, the one that lists the data files for the
    // sortings editor.
    QCOMPARE(main.Tools1()->actions().at(1)->menu(), main.SortingsEditor1());
    QCOMPARE(Texts(main.Window1()->actions()),
             QStringList({"&Cascade", "&Tile", "&Arrange Icons"}));
    // The search covers all actions below the frame, at any depth, so a shortcut given to an entry
    // of a submenu fails here as well.
    for (QAction* a : main.findChildren<QAction*>())
      QVERIFY2(a->shortcut().isEmpty(), qPrintable(a->text()));
  }

  void menusFilledFromTheFoldersInListingOrder() {
    for (const char* name : {"zeta.xml", "ean.xml", "films & more.xml", "a.xml"})
      Folder->Write(std::string("data/") + name, "x");
    Folder->Write("data/notes.txt", "x");
    for (const char* name : {"en.lng", "cs.lng", "de.lng"})
      Folder->Write(std::string("languages/") + name, "");
    Folder->Write("languages/readme.txt", "");
    TMainF main;

    // The expected order is taken from ListFolder, not from the order of writing or the alphabet.
    // The filter drops notes.txt, which leaves four of the five files.
    QStringList files = Names(ListFolder(Folder->Path("data"), "*.xml"));
    QCOMPARE(files.size(), 4);
    QStringList captions = files;
    captions.replaceInStrings("&", "&&");  // a file name shows its "&" as it is
    QCOMPARE(Texts(main.Open1()->actions()), captions);
    QCOMPARE(Texts(main.SortingsEditor1()->actions()), captions);

    QStringList codes = Names(ListFolder(Folder->Path("languages"), "*.lng"));
    // The menu shows bare language codes, so "en.lng" is expected as "en".
    codes.replaceInStrings(".lng", "");
    QCOMPARE(Texts(main.Language1()->actions()), codes);

    // A structure saved later shows in both lists at once.
    Folder->Write("data/new.xml", "x");
    // Writing the file does not change the menus by itself. This one call refills both lists,
    // which go from four entries to five.
    main.RefreshDataFileMenus();
    QCOMPARE(main.Open1()->actions().size(), 5);
    QCOMPARE(main.SortingsEditor1()->actions().size(), 5);
    QVERIFY(Texts(main.Open1()->actions()).contains("new.xml"));
  }

  void emptyOrMissingFoldersLeaveTheMenusEmpty() {
    // The data folder is removed altogether, while languages merely gets no files, so both cases
    // are met in one frame. Neither may produce a message.
    QDir(QString::fromStdString(Folder->Path("data"))).removeRecursively();
    TMainF main;
    QVERIFY(main.Open1()->actions().isEmpty());
    QVERIFY(main.SortingsEditor1()->actions().isEmpty());
    QVERIFY(main.Language1()->actions().isEmpty());
    QVERIFY(Recorder->Errors.isEmpty() && Recorder->StandardErrors.isEmpty());
  }

  void menuItemsOpenNewWindows() {
    const std::string packet =
        Packet("<FIELD attrname=\"Id\" fieldtype=\"i4\"/>", "<ROW Id=\"1\"/>");
    Folder->Write("data/films & more.xml", packet);
    TMainF main;
    QCOMPARE(Texts(main.Open1()->actions()), QStringList({"films && more.xml"}));
    // The same entry is triggered twice on purpose, as each choice must open a window of its own.
    // The six triggers here give the six windows checked below, in this order; the frame is not
    // shown, so no start-up editor is added to them.
    main.Open1()->actions().at(0)->trigger();
    main.Open1()->actions().at(0)->trigger();
    main.SortingsEditor1()->actions().at(0)->trigger();
    main.StructureEditor1()->trigger();
    main.Help1()->trigger();
    main.Help1()->trigger();
    QVERIFY2(Recorder->Errors.isEmpty(), qPrintable(Recorder->Errors.join("|")));
    const QList<QMdiSubWindow*> subs = Subs(main);
    QCOMPARE(subs.size(), 6);
    QVERIFY(qobject_cast<TdataEdF*>(subs[0]->widget()));
    QVERIFY(qobject_cast<TdataEdF*>(subs[1]->widget()));
    QVERIFY(subs[0]->widget() != subs[1]->widget());  // never reused
    // A data editor's caption is empty, also on the sub-window that frames it.
    QCOMPARE(subs[0]->windowTitle(), QString());
    QVERIFY(qobject_cast<TsortingsEdF*>(subs[2]->widget()));
    // The sortings editor got the sorting file of the chosen data file, "&" and all.
    QVERIFY2(subs[2]->windowTitle().contains("films & more.xml"),
             qPrintable(subs[2]->windowTitle()));
    // The test wrote only the data file, so the sorting file must have been made when the editor
    // opened. Its name has a single "&", although the menu caption has "&&".
    QVERIFY(Folder->Exists("sortings/films & more.xml"));
    QVERIFY(qobject_cast<TstructEdF*>(subs[3]->widget()));
    QVERIFY(qobject_cast<THelpF*>(subs[4]->widget()));
    QVERIFY(qobject_cast<THelpF*>(subs[5]->widget()));
    // With this attribute a closed window is also freed, which the tests that watch for deletion
    // depend on.
    for (QMdiSubWindow* sub : subs) QVERIFY(sub->testAttribute(Qt::WA_DeleteOnClose));
  }

  void firstShowOpensTheDataEditorOnce() {
    Folder->Write("data/ean.xml",
                  Packet("<FIELD attrname=\"EAN\" fieldtype=\"string\" WIDTH=\"13\"/>", ""));
    TMainF main;
    // Constructing the frame opens nothing; the editor comes with the first show.
    QVERIFY(Subs(main).isEmpty());
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    QCOMPARE(Subs(main).size(), 1);
    QVERIFY(qobject_cast<TdataEdF*>(Subs(main)[0]->widget()));
    // Hiding and showing sends the frame a second show event, which must not open a second editor.
    main.hide();
    main.show();
    QCOMPARE(Subs(main).size(), 1);
    QVERIFY(Recorder->Errors.isEmpty());
  }

  void dataEditorsOpenMaximizedWithTheFrameCaptionAlone() {
    Folder->Write("data/ean.xml",
                  Packet("<FIELD attrname=\"EAN\" fieldtype=\"string\" WIDTH=\"13\"/>", ""));
    TMainF main;
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    // The only data file is ean.xml, so entry 0 opens the file that the start-up editor already
    // shows.
    main.Open1()->actions().at(0)->trigger();  // a second one while the first is maximized
    const QList<QMdiSubWindow*> subs = Subs(main);
    QCOMPARE(subs.size(), 2);
    // The frame keeps only the active window maximized, as MDI frames do.
    QCOMPARE(main.MdiArea()->activeSubWindow(), subs[1]);
    QVERIFY(subs[1]->isMaximized());
    // A maximized child covers the viewport exactly, with no border or title bar of its own inside
    // the area.
    QCOMPARE(subs[1]->size(), main.MdiArea()->viewport()->size());
    // The editors' captions are empty, so the frame's caption stands alone.
    QCOMPARE(main.windowTitle(), QStringLiteral("Lumeno"));
  }

  void missingStartUpFileIsReportedAndTheFrameStaysUsable() {
    TMainF main;
    main.show();
    // The message is already there when show() returns, so no event loop is needed before this
    // check.
    QCOMPARE(Recorder->Errors, QStringList({"Data file cannot be opened."}));
    // The editor that failed to open its file has closed itself but is freed by a deferred delete,
    // so that is carried out before the list is expected to be empty.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(Subs(main).isEmpty());
    main.Help1()->trigger();
    QCOMPARE(Subs(main).size(), 1);
  }

  void languageCheckRespectsLetterCase() {
    Folder->Write("languages/EN.lng", "");
    Folder->Write("languages/cs.lng", "");
    // The configuration asks for "en" while the folder has "EN.lng". The codes are compared
    // exactly, so neither entry may be checked.
    Folder->Write("cfg/varkel.ini", "[General]\r\nlocalization=en\r\n");
    TMainF main;
    QCOMPARE(main.Language1()->actions().size(), 2);
    for (QAction* a : main.Language1()->actions()) {
      QVERIFY(a->isCheckable());
      QVERIFY2(!a->isChecked(), qPrintable(a->text()));
    }
    QVERIFY(main.LanguageGroup()->isExclusive());
  }

  void choosingALanguageRelocalizesEveryWindow() {
    Folder->Write("languages/en.lng", "");
    // The texts are bytes of code page 1250: \xF8 is the r with caron and \xED the i with acute,
    // so MenuOpen reads as the Czech title expected below. The literal is broken after \xEC
    // because a hex escape takes all hex digits that follow it, and the "d" and "a" of the word
    // would be read as part of the number.
    Folder->Write("languages/cs.lng",
                  "[MainWindow]\r\nWindowCaption=Lumeno CZ\r\nMenuOpen=&Otev\xF8\xEDt\r\n"
                  "[Help]\r\nWindowCaption=N\xE1pov\xEC"
                  "da\r\nClose=&Zav\xF8\xEDt\r\n");
    // The code page must be set before the Czech file is read, or its bytes above 127 would be
    // decoded as other letters.
    SetAnsiCodePage(1250);
    TMainF main;
    QAction* en = nullptr;
    QAction* cs = nullptr;
    // Whatever is not "cs" is taken for "en", which works because exactly two language files
    // exist.
    for (QAction* a : main.Language1()->actions()) (a->text() == "cs" ? cs : en) = a;
    QVERIFY(en && cs);
    // There is no configuration file in this test, so "en" is the language the frame starts with.
    QVERIFY(en->isChecked());
    main.Help1()->trigger();
    main.Help1()->trigger();
    auto* child = new TTestChild(true, &main);
    main.ShowChild(child);
    // This one comes from FormCreate(), which runs when the child is shown; the two switches below
    // add one each.
    QCOMPARE(child->Localized, 1);

    cs->trigger();
    QVERIFY(cs->isChecked() && !en->isChecked());
    QCOMPARE(Localization->GetLanguage(), std::string("cs"));
    QCOMPARE(main.windowTitle(), QStringLiteral("Lumeno CZ"));
    QCOMPARE(main.Open1()->title(), QStringLiteral("&Otev\u0159\u00EDt"));
    QCOMPARE(main.Tools1()->title(), QStringLiteral("&Tools"));  // not in the file
    const QList<QMdiSubWindow*> subs = Subs(main);
    for (int i : {0, 1}) {
      auto* help = qobject_cast<THelpF*>(subs[i]->widget());
      QCOMPARE(help->windowTitle(), QStringLiteral("N\u00E1pov\u011Bda"));
      QCOMPARE(subs[i]->windowTitle(), QStringLiteral("N\u00E1pov\u011Bda"));
      QCOMPARE(help->ToolButton7->text(), QStringLiteral("&Zav\u0159\u00EDt"));
    }
    QCOMPARE(child->Localized, 2);

    // Choosing the checked language again keeps it checked and reads the texts anew.
    Folder->Write("languages/cs.lng", "[Help]\r\nClose=&Konec\r\n");
    cs->trigger();
    QVERIFY(cs->isChecked());
    QCOMPARE(qobject_cast<THelpF*>(subs[0]->widget())->ToolButton7->text(),
             QStringLiteral("&Konec"));
    // The rewritten file has no [MainWindow] section, so the caption falls back to the built-in
    // text. "Lumeno CZ" from the earlier reading must not survive.
    QCOMPARE(main.windowTitle(), QStringLiteral("Lumeno"));
    QCOMPARE(child->Localized, 3);
  }

  // The toolkit's own dialogs follow the language chosen in the menu: a file dialog made after
  // the choice shows the toolkit's texts of that language, and one open then is retranslated.
  void toolkitDialogsFollowTheLanguage_data() {
    // Each row is one run of the test below, with its own init() and cleanup(). The order of the
    // texts must match the order in which dialogTexts collects them.
    QTest::addColumn<QString>("code");
    QTest::addColumn<QStringList>("texts");  // look in, file name, file type; Open, Cancel
    QTest::newRow("de") << "de" << QStringList({"Suchen in:", "Datei&name:", "Dateien des Typs:", "&\u00D6ffnen", "Abbrechen"});
    QTest::newRow("cs") << "cs" << QStringList({"Hledat v:", "N\u00E1zev &souboru:", "Soubory typu:", "&Otev\u0159\u00EDt", "Zru\u0161it"});
  }
  void toolkitDialogsFollowTheLanguage() {
    QFETCH(QString, code);
    QFETCH(QStringList, texts);
    for (const char* name : {"en.lng", "cs.lng", "de.lng", "xx.lng"}) Folder->Write(std::string("languages/") + name, "");
    TMainF main;
    QMap<QString, QAction*> item;
    for (QAction* a : main.Language1()->actions()) item[a->text()] = a;
    // The labels and the button box are found by the object names they have inside the toolkit's
    // own file dialog. A renamed or missing one would give a null pointer here.
    const auto dialogTexts = [](QFileDialog& d) {
      QStringList t;
      for (const char* label : {"lookInLabel", "fileNameLabel", "fileTypeLabel"})
        t << d.findChild<QLabel*>(label)->text();
      auto* buttons = d.findChild<QDialogButtonBox*>("buttonBox");
      t << buttons->button(QDialogButtonBox::Open)->text()
        << buttons->button(QDialogButtonBox::Cancel)->text();
      return t;
    };
    const QStringList english({"Look in:", "File &name:", "Files of type:", "&Open", "Cancel"});
    const auto dialog = [] {
      auto d = std::make_unique<QFileDialog>();
      // A native dialog has none of the inner widgets that dialogTexts looks up, and its texts
      // come from the system instead of the toolkit's translations.
      d->setOption(QFileDialog::DontUseNativeDialog, true);
      d->setAcceptMode(QFileDialog::AcceptOpen);
      return d;
    };
    QCOMPARE(dialogTexts(*dialog()), english);
    // This dialog is made while the language is still English and must be kept alive through every
    // switch below, up to the last comparison.
    auto open = dialog();  // open while the language changes
    item[code]->trigger();
    QCOMPARE(dialogTexts(*dialog()), texts);
    // The open one hears of the change as an event; the toolkit gives its button no letter then.
    const auto plain = [](QStringList t) { return t.replaceInStrings("&", ""); };
    // Widgets that already exist get the language change as a posted event, so it has to be
    // delivered before the open dialog is read. A dialog made after the switch needs no such step.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(plain(dialogTexts(*open)), plain(texts));
    // A language the toolkit has no texts for gives its English, not the last one's.
    item["xx"]->trigger();
    QCOMPARE(dialogTexts(*dialog()), english);
    // Going to the translated language and back to English shows that the earlier translation is
    // really taken away, not just covered by the next one.
    item[code]->trigger();
    item["en"]->trigger();
    QCOMPARE(dialogTexts(*dialog()), english);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(plain(dialogTexts(*open)), plain(english));
  }

  void aRefusingChildStopsTheClose() {
    TMainF main;
    main.Help1()->trigger();
    // The second child would refuse as well, so its count of 0 below shows that the round ended at
    // the first refusal and did not go on to collect all answers.
    auto* refuser = new TTestChild(false, &main);
    auto* second = new TTestChild(false, &main);
    auto* willing = new TTestChild(true, &main);
    main.ShowChild(refuser);
    main.ShowChild(second);
    main.ShowChild(willing);
    main.show();
    // The number is taken after show(), since the start-up editor has come and failed by then.
    // Comparing before and after needs no assumption about how many windows are listed.
    const int open = static_cast<int>(Subs(main).size());

    QVERIFY(!main.close());
    QCOMPARE(refuser->Asked, 1);
    QCOMPARE(second->Asked, 0);  // the asking stops at the first refusal
    QCOMPARE(willing->Asked, 0);
    QCOMPARE(refuser->Closed + second->Closed + willing->Closed, 0);
    QCOMPARE(static_cast<int>(Subs(main).size()), open);  // nothing closed
    QVERIFY(main.isVisible());
    QVERIFY(!Folder->Exists("cfg/varkel.ini"));  // nothing saved
  }

  void aFailingCloseQueryIsReportedAndKeepsEverythingOpen() {
    TMainF main;
    ShowWithoutStartUpEditor(main);
    // The child is otherwise willing to close, so only the exception can keep the frame open.
    auto* failing = new TTestChild(true, &main);
    failing->ThrowOnCloseQuery = true;
    main.ShowChild(failing);
    QPointer<TTestChild> watch(failing);

    QVERIFY(!main.close());
    // The exception text is "Query failed"; the full stop is added when it is reported.
    QCOMPARE(Recorder->StandardErrors, QStringList({"Query failed."}));
    QVERIFY(main.isVisible());
    QCOMPARE(failing->Closed, 0);
    QVERIFY(!Folder->Exists("cfg/varkel.ini"));

    // Its own close box fails the same way: the window stays.
    Recorder->Clear();
    QVERIFY(!Subs(main)[0]->close());
    QCOMPARE(Recorder->StandardErrors, QStringList({"Query failed."}));
    // Had the close gone through, the child would be freed here and the watching pointer would
    // turn null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!watch.isNull());
    QCOMPARE(Subs(main).size(), 1);
  }

  void quitClosesEveryChildAndWritesTheConfiguration() {
    // The file sets up three cases for the end: a value that must change, a key that is missing
    // and must be added, and a foreign section that must be left alone.
    Folder->Write("cfg/varkel.ini", "[General]\r\nlocalization=de\r\n[Other]\r\nkeep=1\r\n");
    TMainF main;
    main.show();
    main.Help1()->trigger();
    auto* child = new TTestChild(true, &main);
    main.ShowChild(child);
    QPointer<TTestChild> watch(child);
    // Only the current language changes, without the frame's menu and without a cs.lng. The
    // configuration must be written from this value at exit.
    Localization->SetLanguage("cs");  // as the Language menu would

    main.Quit1()->trigger();
    QVERIFY(!main.isVisible());
    QCOMPARE(child->Asked, 2);  // once in the round of asking, once when closed
    QCOMPARE(child->Closed, 1);
    QVERIFY(Subs(main).isEmpty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(watch.isNull());  // freed

    // The language went from "de" to "cs", the default string length of 30 was added although the
    // file had no such section, and [Other] still has its key.
    const std::string ini = Folder->Read("cfg/varkel.ini");
    QCOMPARE(IniReadValue(ini, "General", "localization", "?"), std::string("cs"));
    QCOMPARE(IniReadValue(ini, "StructureEditor", "defaultStringLength", "?"), std::string("30"));
    QCOMPARE(IniReadValue(ini, "Other", "keep", "?"), std::string("1"));
    QVERIFY(Recorder->StandardErrors.isEmpty());
  }

  void aFailedSaveIsReportedAndTheProgramStillEnds() {
    TMainF main;
    main.show();
    // The folder is removed only after the frame has started, so that starting succeeds and just
    // the write at exit fails.
    QDir(QString::fromStdString(Folder->Path("cfg"))).removeRecursively();
    // A failed save does not veto the close, unlike a failed close query.
    QVERIFY(main.close());
    QCOMPARE(Recorder->StandardErrors,
             QStringList({QString::fromStdString("Unable to write to " +
                                                 Folder->Path("cfg/varkel.ini") + ".")}));
  }

  void aFailingCreationHandlerIsReportedAndTheFrameGoesOn() {
    TMainF main;
    auto* child = new TTestChild(true, &main);
    child->ThrowOnCreate = true;
    main.ShowChild(child);
    QCOMPARE(Recorder->StandardErrors, QStringList({"Child failed."}));
    main.Help1()->trigger();
    // The child whose creation handler threw keeps its sub-window, so it is counted together with
    // the help window.
    QCOMPARE(Subs(main).size(), 2);
  }

  void windowMenuListsTheChildren() {
    TMainF main;
    ShowWithoutStartUpEditor(main);
    main.Help1()->trigger();
    auto* child = new TTestChild(true, &main);
    child->setWindowTitle("Films & series");
    main.ShowChild(child);
    // The window list is rebuilt on this signal. Emitting it by hand does the same as opening the
    // menu, without a popup that would wait for input.
    emit main.Window1()->aboutToShow();
    // These items are used only until the menu is filled again; after the next signal the list is
    // fetched anew.
    const auto& items = main.WindowListItems();
    QCOMPARE(items.size(), size_t(2));
    QCOMPARE(items[0]->text(), QStringLiteral("&1 Help"));
    // The digit after the first "&" is the mnemonic and follows the creation order. The "&" of the
    // title itself is doubled so that it shows as a character.
    QCOMPARE(items[1]->text(), QStringLiteral("&2 Films && series"));
    QVERIFY(items[1]->isChecked() && !items[0]->isChecked());  // the active one
    items[0]->trigger();
    QCOMPARE(main.MdiArea()->activeSubWindow(), Subs(main)[0]);
    // The list follows the windows each time the menu opens.
    Subs(main)[0]->close();
    // With the help window closed, the remaining child moves up from number 2 to number 1.
    emit main.Window1()->aboutToShow();
    QCOMPARE(main.WindowListItems().size(), size_t(1));
    QCOMPARE(Texts(main.Window1()->actions()),
             QStringList({"&Cascade", "&Tile", "&Arrange Icons", "&1 Films && series"}));
  }

  void tileStacksTheWindowsEachFullWidth() {
    TMainF main;
    ShowWithoutStartUpEditor(main);
    for (int i = 0; i < 4; ++i) main.ShowChild(new TTestChild(true, &main));
    const QList<QMdiSubWindow*> subs = Subs(main);
    QCOMPARE(subs.size(), 4);
    // The minimised window must take no tile, so three windows share the height that is left above
    // it.
    subs[3]->showMinimized();
    main.Tile();
    const QRect area = main.MdiArea()->viewport()->rect();
    int top = 0;
    for (int i = 0; i < 3; ++i) {
      const QRect g = subs[i]->geometry();
      QCOMPARE(g.left(), 0);
      QCOMPARE(g.width(), area.width());
      QCOMPARE(g.top(), top);
      // QRect::bottom() is the last row inside the rectangle, so the next tile starts one further.
      // A tile with top 0 and height 100 has bottom 99, and the next must start at 100, with
      // neither gap nor overlap.
      top = g.bottom() + 1;
    }
    // The minimised window keeps its place along the bottom, below the tiles.
    QVERIFY(subs[3]->isMinimized());
    QCOMPARE(subs[3]->geometry().bottom(), area.bottom());
    // After the third tile, top is the first free row. It must be exactly where the minimised
    // window begins, so no rows are lost when the height is divided by three.
    QCOMPARE(top, subs[3]->geometry().top());
  }

  void arrangeIconsPutsMinimisedWindowsInARowAlongTheBottom() {
    TMainF main;
    ShowWithoutStartUpEditor(main);
    for (int i = 0; i < 4; ++i) main.ShowChild(new TTestChild(true, &main));
    const QList<QMdiSubWindow*> subs = Subs(main);
    subs[1]->showMinimized();
    subs[3]->showMinimized();
    // The icons are put in the opposite order from left to right, window 3 at x 10 and window 1 at
    // x 300. The row below must still begin with window 1, so it follows the creation order and
    // not the positions.
    subs[1]->move(300, 20);  // icons dragged about
    subs[3]->move(10, 50);
    const QRect normal = subs[2]->geometry();
    main.ArrangeIcons();
    const QRect area = main.MdiArea()->viewport()->rect();
    QCOMPARE(subs[1]->geometry().left(), 0);
    QCOMPARE(subs[1]->geometry().bottom(), area.bottom());
    QCOMPARE(subs[3]->geometry().left(), subs[1]->geometry().right() + 1);
    QCOMPARE(subs[3]->geometry().bottom(), area.bottom());
    QCOMPARE(subs[2]->geometry(), normal);  // windows that are not minimised stay put
  }

  void newWindowsCascadeInsideTheFrameAndStartAgainAtTheTopLeft() {
    Folder->Write("data/films.xml", Packet("<FIELD attrname=\"Id\" fieldtype=\"i4\"/>", ""));
    TMainF main;
    ShowWithoutStartUpEditor(main);
    // Sortings editors, help windows and structure editors, each of its own size.
    for (int i = 0; i < 4; ++i) {
      // The only data file is films.xml, so entry 0 opens its sortings. Three windows in each of
      // four rounds give the twelve expected below.
      main.SortingsEditor1()->actions().at(0)->trigger();
      main.Help1()->trigger();
      main.StructureEditor1()->trigger();
    }
    const QList<QMdiSubWindow*> subs = Subs(main);
    QCOMPARE(subs.size(), 12);
    const QRect area = main.MdiArea()->viewport()->rect();
    QCOMPARE(subs[0]->pos(), QPoint(0, 0));
    // The step is measured from the first two windows instead of being written here as a number.
    // It only has to be positive and equal in both directions.
    const QPoint step = subs[1]->pos() - subs[0]->pos();
    QVERIFY(step.x() > 0 && step.x() == step.y());
    int restarts = 0;
    for (int i = 0; i < subs.size(); ++i) {
      QVERIFY2(area.contains(subs[i]->geometry()), qPrintable(QString::number(i)));
      if (i == 0) continue;
      // The position comes from the previous window but the size from the new one, so whether it
      // fits depends on the window's own size. With a step of 30, a previous window at (120, 120)
      // and a new one 300 high, the last row would be 449: in an area 400 high that does not fit,
      // and the window must start again at the top left.
      const QRect cascaded(subs[i - 1]->pos() + step, subs[i]->size());
      if (area.contains(cascaded)) {
        QCOMPARE(subs[i]->pos(), cascaded.topLeft());
      } else {
        QCOMPARE(subs[i]->pos(), QPoint(0, 0));
        ++restarts;
      }
    }
    // Without at least one restart the branch above would never have been tested.
    QVERIFY(restarts > 0);
  }

  void cascadeOffsetsEveryWindow() {
    TMainF main;
    ShowWithoutStartUpEditor(main);
    for (int i = 0; i < 3; ++i) main.Help1()->trigger();
    const QList<QMdiSubWindow*> subs = Subs(main);
    // All windows are first put on the same spot, so the offsets checked below can only come from
    // the command and not from the placing of new windows.
    for (QMdiSubWindow* sub : subs) sub->move(0, 0);
    main.Cascade1()->trigger();
    QCOMPARE(subs.size(), 3);
    QVERIFY(subs[0]->pos() != subs[1]->pos() && subs[1]->pos() != subs[2]->pos());
  }

 private:
  // Both are made anew in init() and are null outside a running test.
  std::unique_ptr<TProgramFolder> Folder;
  std::unique_ptr<TRecorder> Recorder;
};

// The macro supplies main() with a QApplication, which the widgets need. The .moc file is included
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TMainTest)
#include "main_test.moc"
