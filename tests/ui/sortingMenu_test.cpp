// The data editor's sorting menu: stored sortings from the sorting file, default sortings, title
// clicks; the order of the grid's rows, the red titles and the quick-search column they leave.
#include <QAction>
#include <QMenu>
#include <QtTest>
#include <memory>

#include "dataEdDriver.h"
#include "localization/uLocalization.h"

namespace {

// Title is column 0 and Year column 1; the tests below address cells, titles and red flags by
// these numbers.
const std::string Fields =
    "<FIELD attrname=\"Title\" fieldtype=\"string\" WIDTH=\"20\"/>"
    "<FIELD attrname=\"Year\" fieldtype=\"i4\"/>";
// Each record covers a case: the second has no Title, the fourth no Year, two share the year 2001,
// and the capital "C" must sort after "a" and "b", so the order ignores case. In the file they
// stand as b, empty, a, C, which is neither ascending nor descending, so a sorting that is not
// applied shows up.
const std::string Rows =
    "<ROW Title=\"b\" Year=\"2001\"/><ROW Year=\"1999\"/><ROW Title=\"a\" Year=\"2001\"/>"
    "<ROW Title=\"C\"/>";

// One row of the sorting file. Bit 1 of Type makes the sorting unique and bit 2 descending, so 3
// is both. Fields has a ";" before, between and after the names. Order is the number in front of
// the menu caption, as in "2 - Year then title".
struct TSorting {
  std::string Name;
  int Type;
  std::string Fields;
  int Order;
};

// Values go into the XML attributes as they are, so a caller has to write "&" as an entity itself.
// Rows keep the order of the vector, which matters because the first usable one is in force at
// opening.
std::string SortingFile(const std::vector<TSorting>& rows) {
  std::string data;
  for (const TSorting& s : rows)
    data += "<ROW Name=\"" + s.Name + "\" Type=\"" + std::to_string(s.Type) + "\" Fields=\"" +
            s.Fields + "\" Order=\"" + std::to_string(s.Order) + "\"/>";
  return SortingPacket(data);
}

// Goes through SortingItemCaption because the text of an action has its "&" doubled.
QStringList Captions(const TDataEdDriver& ed) {
  QStringList c;
  for (const QAction* a : ed->SortingMenu()->actions())
    c << QString::fromStdString(TdataEdF::SortingItemCaption(a));
  return c;
}

// With no checked entry it returns "(none)", so a comparison fails with a readable text instead of
// following a null pointer.
QString Checked(const TDataEdDriver& ed) {
  const QAction* a = ed->CheckedSortingItem();
  return a ? QString::fromStdString(TdataEdF::SortingItemCaption(a)) : QString("(none)");
}

// Counts the check marks on the actions themselves, since Checked names one entry and would not
// reveal a second mark.
int CheckedCount(const TDataEdDriver& ed) {
  int n = 0;
  for (const QAction* a : ed->SortingMenu()->actions()) n += a->isChecked() ? 1 : 0;
  return n;
}

// The first entry with the caption wins. It returns null when there is none, so a test that
// triggers the result at once must name a caption that is in the menu.
QAction* Item(const TDataEdDriver& ed, const QString& caption) {
  for (QAction* a : ed->SortingMenu()->actions())
    if (QString::fromStdString(TdataEdF::SortingItemCaption(a)) == caption) return a;
  return nullptr;
}

// Which titles are red.
QList<bool> Red(const TDataEdDriver& ed) {
  QList<bool> red;
  for (int c = 0; c < ed.Grid()->ColumnCount(); ++c) {
    const QColor color = ed.Grid()->ColumnTitleColor(c);
    if (color != QColor(Qt::red) && color != ed.Grid()->palette().color(QPalette::WindowText))
      qWarning("title %d has another colour", c);
    red << (color == QColor(Qt::red));
  }
  return red;
}

}  // namespace

// Qt Test calls init and cleanup around each test and each data row, so every run has its own
// folder. A test writes its sorting file first and opens the editor after that, because the menu
// is filled at opening; later changes to the file need a Refresh, which is button 9.
class SortingMenuTest : public QObject {
  Q_OBJECT
private slots:
  void init() {
    Folder = std::make_unique<TProgramFolder>();
    // Made before a test opens its editor, because errors raised during opening are read from it
    // too.
    Recorder = std::make_unique<TRecorder>();
    Folder->Write("data/t.xml", Packet(Fields, Rows));
  }
  void cleanup() {
    Recorder.reset();
    Folder.reset();
  }

  void WithoutASortingFile();
  void FirstStoredSortingWithFieldsIsInForce();
  void TitleClickAppliesTheDefaultSorting();
  // Qt Test calls the slot ending in _data first, then runs the test of the same name once for
  // each row it added.
  void RowsFollowEachOrder_data();
  void RowsFollowEachOrder();
  void TooLongCaptionEndsTheStoredSortings();
  void UniqueSortingRefusesADuplicateUnderAnyOrder();
  void RefreshKeepsTheCheckedEntry();
  void RefreshAfterUndoKeepsEntryAndRecord_data();
  void RefreshAfterUndoKeepsEntryAndRecord();
  void CaptionsAreShownAsBuilt();
  void ButtonAndArrowShowTheMenu();
  void DefaultSortingThatCannotBeBuiltFailsAtOpening();
  void NoSortingShowsTheLanguagesLetters();

private:
  std::unique_ptr<TProgramFolder> Folder;
  std::unique_ptr<TRecorder> Recorder;
};

// The menu then holds "No sorting" and one default entry per field, in field order. With no
// sorting in force there is no quick-search column (-1) and button 10 is disabled.
void SortingMenuTest::WithoutASortingFile() {
  TDataEdDriver ed(*Folder);
  QCOMPARE(Captions(ed), QStringList({"No sorting", "Title", "Year"}));
  QCOMPARE(Checked(ed), QString("No sorting"));
  QCOMPARE(CheckedCount(ed), 1);
  QCOMPARE(Red(ed), QList<bool>({false, false}));
  QVERIFY(!ed.Button(10)->isEnabled());
  QCOMPARE(ed->QuickSearchColumn, -1);
  QCOMPARE(ed.Column(0), QStringList({"b", "", "a", "C"}));  // the file's order
  QCOMPARE(ed.CurrentRow(), 0);
  QVERIFY(Recorder->Errors.isEmpty() && Recorder->StandardErrors.isEmpty());
}

void SortingMenuTest::FirstStoredSortingWithFieldsIsInForce() {
  // "Nothing" lists no field, so it gets no menu entry and the second row becomes the sorting in
  // force.
  Folder->Write("sortings/t.xml", SortingFile({{"Nothing", 0, ";", 1},
                                               {"Year then title", 0, ";Year;Title;", 2},
                                               {"Titles", 0, ";Title;", 3}}));
  TDataEdDriver ed(*Folder);
  QCOMPARE(Captions(ed),
           QStringList({"No sorting", "2 - Year then title", "3 - Titles", "Title", "Year"}));
  QCOMPARE(Checked(ed), QString("2 - Year then title"));
  QCOMPARE(Red(ed), QList<bool>({true, true}));
  // Quick search works on the leftmost of the two columns, not on the sorting's first field.
  QCOMPARE(ed->QuickSearchColumn, 0);
  QVERIFY(ed.Button(10)->isEnabled());
  // An empty Year comes first (C), then 1999 (the record without a Title); the two records of 2001
  // are ordered by the second field, a before b.
  QCOMPARE(ed.Column(1), QStringList({"", "1999", "2001", "2001"}));
  QCOMPARE(ed.Column(0), QStringList({"C", "", "a", "b"}));
  QCOMPARE(ed.CurrentRow(), 0);
}

void SortingMenuTest::TitleClickAppliesTheDefaultSorting() {
  Folder->Write("sortings/t.xml", SortingFile({{"Titles", 0, ";Title;", 1}}));
  TDataEdDriver ed(*Folder);
  QCOMPARE(Checked(ed), QString("1 - Titles"));
  // Under "1 - Titles" the rows are empty, a, b, C, so row 2 is b. The later check looks for its
  // Title, not its row number, as the new sorting may move it.
  ed.ClickCell(2, 0);  // "b"
  ed.ClickTitle(1);
  QCOMPARE(Checked(ed), QString("Year"));
  QCOMPARE(CheckedCount(ed), 1);
  QCOMPARE(Red(ed), QList<bool>({false, true}));
  QCOMPARE(ed->QuickSearchColumn, 1);
  QCOMPARE(ed.Column(1), QStringList({"", "1999", "2001", "2001"}));
  QCOMPARE(ed.Cell(ed.CurrentRow(), 0), QString("b"));  // the same record stays current
  // A title replaced by a quick-search text applies nothing unless an entry has that caption.
  ed.Grid()->SetColumnTitle(0, "Ti");
  ed.ClickTitle(0);
  QCOMPARE(Checked(ed), QString("Year"));
}

void SortingMenuTest::RowsFollowEachOrder_data() {
  QTest::addColumn<int>("type");
  QTest::addColumn<QStringList>("titles");
  QTest::newRow("ascending, empty first") << 0 << QStringList({"", "a", "b", "C"});
  QTest::newRow("descending") << 2 << QStringList({"C", "b", "a", ""});
  // The titles in the fixture are all different, so a unique sorting can be built over them.
  QTest::newRow("unique and descending") << 3 << QStringList({"C", "b", "a", ""});
}

void SortingMenuTest::RowsFollowEachOrder() {
  QFETCH(int, type);
  QFETCH(QStringList, titles);
  Folder->Write("sortings/t.xml", SortingFile({{"Titles", type, ";Title;", 1}}));
  TDataEdDriver ed(*Folder);
  QCOMPARE(Checked(ed), QString("1 - Titles"));
  QCOMPARE(ed.Column(0), titles);
  // The table keeps the sorting as an index named by the full menu caption, number included.
  const TIndexDef* def = ed->Table().FindIndexDef("1 - Titles");
  QVERIFY(def);
  QCOMPARE(def->Options.Unique, (type & 1) != 0);
  QCOMPARE(def->Options.Descending, (type & 2) != 0);
  // No sorting gives the file's order back.
  Item(ed, "No sorting")->trigger();
  QCOMPARE(ed.Column(0), QStringList({"b", "", "a", "C"}));
  QCOMPARE(Red(ed), QList<bool>({false, false}));
}

void SortingMenuTest::TooLongCaptionEndsTheStoredSortings() {
  // With "5 - " in front the caption has 32 characters, which is too long for an index. The entry
  // is still listed, but the stored rows after it are dropped, so "Later" is missing. Opening
  // reports nothing; the error comes when the entry is chosen.
  const std::string longName(28, 'L');
  Folder->Write("sortings/t.xml",
                SortingFile({{longName, 0, ";Year;", 5}, {"Later", 0, ";Title;", 6}}));
  TDataEdDriver ed(*Folder);
  const QString caption = QString::fromStdString("5 - " + longName);
  QCOMPARE(Captions(ed), QStringList({"No sorting", caption, "Title", "Year"}));
  QCOMPARE(Checked(ed), QString("No sorting"));
  QVERIFY(Recorder->Errors.isEmpty() && Recorder->StandardErrors.isEmpty());
  Item(ed, caption)->trigger();
  QCOMPARE(Recorder->Errors, QStringList({"Sorting error."}));
  QCOMPARE(Checked(ed), QString("No sorting"));  // the check mark stays where it was
  QCOMPARE(CheckedCount(ed), 1);
  QCOMPARE(ed.Column(0), QStringList({"b", "", "a", "C"}));
}

void SortingMenuTest::UniqueSortingRefusesADuplicateUnderAnyOrder() {
  Folder->Write("sortings/t.xml", SortingFile({{"Unique titles", 1, ";Title;", 1}}));
  TDataEdDriver ed(*Folder);
  const std::string before = Folder->Read("data/t.xml");
  // The unique sorting is not in force in either pass, yet it still refuses a second "a".
  for (const char* entry : {"No sorting", "Year"}) {
    // Drops the error of the previous pass, as the check below expects exactly one.
    Recorder->Clear();
    Item(ed, entry)->trigger();
    QCOMPARE(Checked(ed), QString(entry));
    // The row of "b" differs between the two entries, so it is looked up each time.
    const int row = ed.Column(0).indexOf("b");
    ed.ClickCell(row, 0);
    ed.Type("a");
    ed.Key(Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(Recorder->Errors, QStringList({"Record cannot be saved."}));
    QCOMPARE(ed->Table().State(), TTableState::Edit);
    // The refused save leaves the record in Edit, where Ctrl+N cancels; with no edit open the same
    // keys begin a new record, as in the "insert" step further down.
    ed.Key(Qt::Key_N, Qt::ControlModifier);  // cancel
    QCOMPARE(Folder->Read("data/t.xml"), before);
  }
}

void SortingMenuTest::RefreshKeepsTheCheckedEntry() {
  Folder->Write("sortings/t.xml", SortingFile({{"Titles", 0, ";Title;", 1}}));
  TDataEdDriver ed(*Folder);
  ed.ClickTitle(1);
  QCOMPARE(Checked(ed), QString("Year"));
  ed.ClickCell(3, 0);
  const QString current = ed.Cell(3, 0);
  QTest::mouseClick(ed.Button(9), Qt::LeftButton);
  QCOMPARE(Checked(ed), QString("Year"));
  QCOMPARE(CheckedCount(ed), 1);
  QCOMPARE(Red(ed), QList<bool>({false, true}));
  QCOMPARE(ed.Column(1), QStringList({"", "1999", "2001", "2001"}));
  QCOMPARE(ed.Cell(ed.CurrentRow(), 0), current);
  // Without a remembered entry the first stored sorting is in force again.
  Item(ed, "No sorting")->trigger();
  Folder->Write("sortings/t.xml", SortingFile({{"Years", 0, ";Year;", 1}}));
  // Refresh reads the sorting file again, so "1 - Years" replaces "1 - Titles". "No sorting" stays
  // checked, although opening the editor would have put the stored sorting in force.
  QTest::mouseClick(ed.Button(9), Qt::LeftButton);
  QCOMPARE(Captions(ed), QStringList({"No sorting", "1 - Years", "Title", "Year"}));
  QCOMPARE(Checked(ed), QString("No sorting"));
}

void SortingMenuTest::RefreshAfterUndoKeepsEntryAndRecord_data() {
  // Each puts a record in a new place of the table's memory, or leaves a gap there.
  QTest::addColumn<QString>("steps");
  QTest::addColumn<QString>("current");  // the Title of the record clicked before Refresh
  QTest::newRow("delete, undo") << "delete:a undo" << "a";
  QTest::newRow("delete, undo, redo, undo") << "delete:a undo redo undo" << "a";
  // In file order b is the first record and C the last, so the gap lies ahead of the record that
  // must stay current.
  QTest::newRow("delete, the last record") << "delete:b" << "C";
  QTest::newRow("delete, a record that moves up") << "delete:b" << "a";
  QTest::newRow("new record, undo, redo") << "insert undo redo" << "new";
}

void SortingMenuTest::RefreshAfterUndoKeepsEntryAndRecord() {
  QFETCH(QString, steps);
  QFETCH(QString, current);
  Folder->Write("sortings/t.xml",
                SortingFile({{"T", 0, ";Title;", 1}, {"Y", 2, ";Year;", 2}}));
  TDataEdDriver ed(*Folder);
  QCOMPARE(Checked(ed), QString("1 - T"));
  for (const QString& step : steps.split(' ')) {
    if (step.startsWith("delete:")) {
      // Skips the seven characters of "delete:" to get the Title.
      ed.ClickCell(ed.Column(0).indexOf(step.mid(7)), 0);
      ed.Key(Qt::Key_Delete, Qt::ControlModifier);
    } else if (step == "insert") {
      ed.ClickCell(0, 0);
      ed.Key(Qt::Key_N, Qt::ControlModifier);
      ed.Type("new");
      ed.Key(Qt::Key_Return);
    } else {
      // Any word other than "undo" is taken as redo.
      ed.Key(step == "undo" ? Qt::Key_Z : Qt::Key_Y, Qt::ControlModifier);
    }
  }
  QVERIFY(Recorder->Errors.isEmpty() && Recorder->StandardErrors.isEmpty());
  // Not the sorting in force at opening, so a Refresh that fell back to the first stored one would
  // show "1 - T".
  Item(ed, "2 - Y")->trigger();
  const int row = ed.Column(0).indexOf(current);
  QVERIFY(row >= 0);
  ed.ClickCell(row, 1);
  QCOMPARE(ed.Cell(ed.CurrentRow(), 0), current);
  // Only the years are compared after Refresh; the order of titles within the same year is left
  // open.
  const QStringList years = ed.Column(1);

  QTest::mouseClick(ed.Button(9), Qt::LeftButton);
  QCOMPARE(Checked(ed), QString("2 - Y"));
  QCOMPARE(CheckedCount(ed), 1);
  QCOMPARE(Red(ed), QList<bool>({false, true}));
  QCOMPARE(ed.Column(1), years);
  QCOMPARE(ed.Cell(ed.CurrentRow(), 0), current);
  QVERIFY(Recorder->Errors.isEmpty() && Recorder->StandardErrors.isEmpty());
}

void SortingMenuTest::CaptionsAreShownAsBuilt() {
  // Reading the XML turns each entity into a plain "&". The caption and the index name keep it
  // single, and only the text of the action doubles it.
  Folder->Write("sortings/t.xml", SortingFile({{"R&amp;D &amp; more", 0, ";Title;", 1}}));
  TDataEdDriver ed(*Folder);
  QAction* item = Item(ed, "1 - R&D & more");
  QVERIFY(item);
  QCOMPARE(item->text(), QString("1 - R&&D && more"));  // shown as "&", no accelerator letter
  QCOMPARE(ed->Table().IndexName(), std::string("1 - R&D & more"));
  QCOMPARE(Red(ed), QList<bool>({true, false}));
}

void SortingMenuTest::ButtonAndArrowShowTheMenu() {
  TDataEdDriver ed(*Folder);
  QCOMPARE(ed.Button(8)->menu(), ed->SortingMenu());  // the arrow shows it below the button
  // The point near the left edge hits the button itself and not its arrow. The click returns while
  // the menu is still open, which is why its visibility can be checked next.
  QTest::mouseClick(ed.Button(8), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  QVERIFY(ed->SortingMenu()->isVisible());
  ed->SortingMenu()->hide();
}

// The failure goes to StandardErrors, not Errors. The entry "a;b" is already in the menu when its
// index fails, and the default entries stop there, so Year gets none.
void SortingMenuTest::DefaultSortingThatCannotBeBuiltFailsAtOpening() {
  // A ";" in a field name splits the field list: that field's default sorting cannot be built.
  Folder->Write("data/t.xml",
                Packet("<FIELD attrname=\"Title\" fieldtype=\"string\" WIDTH=\"20\"/>"
                       "<FIELD attrname=\"a;b\" fieldtype=\"i4\"/>"
                       "<FIELD attrname=\"Year\" fieldtype=\"i4\"/>",
                       "<ROW Title=\"x\"/>"));
  TDataEdDriver ed(*Folder);
  QCOMPARE(Recorder->StandardErrors.size(), 1);
  QVERIFY(Recorder->Errors.isEmpty());
  QCOMPARE(Captions(ed), QStringList({"No sorting", "Title", "a;b"}));
  QVERIFY(ed->isVisible());  // the window stays open with its records
  QCOMPARE(ed.Column(0), QStringList({"x"}));
}

// The language file has to be written before SetLanguage. Its string literal is split after the
// bytes of "ř" because a hex escape takes in every hex digit that follows, and the "a" of "azen"
// is one.
void SortingMenuTest::NoSortingShowsTheLanguagesLetters() {
  // Under code page 1252 the language's "ř" has no byte; the entry still shows it.
  Folder->Write("languages/cs.lng", "\xEF\xBB\xBF[DataEditor]\nNoSorting=Bez \xC5\x99" "azen\xC3\xAD\n");
  Localization->SetLanguage("cs");
  TDataEdDriver ed(*Folder);
  const QString caption = QString::fromUtf8("Bez řazení");
  QAction* first = ed->SortingMenu()->actions().at(0);
  QCOMPARE(first->text(), caption);
  QVERIFY(first->isChecked());
  // Refresh finds it again and keeps the check mark on it.
  ed.ClickTitle(1);
  QCOMPARE(Checked(ed), QString("Year"));
  // Goes back from Year to "No sorting", so Refresh has to find again an entry that was chosen by
  // hand.
  first->trigger();
  QTest::mouseClick(ed.Button(9), Qt::LeftButton);
  // Fetched from the menu again, since Refresh refills it and the earlier pointer may no longer be
  // valid.
  QCOMPARE(ed->SortingMenu()->actions().at(0)->text(), caption);
  QVERIFY(ed->SortingMenu()->actions().at(0)->isChecked());
  QCOMPARE(CheckedCount(ed), 1);
  QVERIFY(Recorder->Errors.isEmpty() && Recorder->StandardErrors.isEmpty());
}

// The class with Q_OBJECT is defined in this source file, so the generated moc code is included
// below, after the class.
QTEST_MAIN(SortingMenuTest)
#include "sortingMenu_test.moc"
