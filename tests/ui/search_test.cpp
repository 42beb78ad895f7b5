// The search window, driven as a user would: typed criteria, Enter, Esc, the buttons.
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <limits>
#include <memory>
#include <optional>

#include "dataeditor/dataEd.h"
#include "dataeditor/search.h"
#include "../core/rowTable.h"
#include "shell/Main.h"
#include "testSupport.h"

namespace {

// "ab" occurs in Abc, CAB and ab when case is ignored, but not in xyz, whose other two fields are
// null. The counts 123 and 12 tell a match on the number from a match on its first digits.
const std::vector<TRow> Sample = {
    {"Abc", 123, 1.5}, {"xyz", std::nullopt, std::nullopt}, {"CAB", 12, 2.25}, {"ab", 7, 3}};

// Counts what a bound grid would be told.
struct TCountingLink : TTableLink {
  // The two notices are counted apart, because a search may refresh the grid but must not scroll
  // it record by record.
  int Changed = 0, Scrolled = 0;
  void DataSetChanged() override { ++Changed; }
  void DataSetScrolled() override { ++Scrolled; }
};

// The boxes and labels sit inside a scroll area, so their own pos() would be relative to an inner
// widget and not to the window.
QPoint InWindow(QWidget* w) { return w->mapTo(w->window(), QPoint(0, 0)); }

// Keyboard focus needs an active window, so tests that type or read focusWidget show the dialog
// this way. A failed QVERIFY in here marks the test as failed but returns from this helper alone;
// the caller goes on.
void ShowActive(QDialog& d) {
  d.show();
  QApplication::setActiveWindow(&d);  // offscreen does not activate a window shown again
  QVERIFY(QTest::qWaitForWindowActive(&d));
}

}  // namespace

// Each test builds a table and a TSearchF over it. The table is declared first, so it outlives the
// window that points to it. ShowModalSearch does not block: it ends in Recorder->OnModal, where
// the test plays the user and returns the dialog's result. FindMatch is also called directly, with
// true for a new search and false for the next match.
class SearchTest : public QObject {
  Q_OBJECT
private slots:
  // FirstShowDone is global and outlives a single test. Left empty, it would make the first window
  // shown move its focus to the second box, and the outcome would depend on the order of the
  // tests.
  void init() {
    Folder = std::make_unique<TProgramFolder>();
    Recorder = std::make_unique<TRecorder>();
    FirstShowDone = "ne";  // only the first-show test looks at the very first showing
  }
  void cleanup() {
    Recorder.reset();
    Folder.reset();
  }

  void LabelsAndBoxesFollowTheFields();
  void HugeWidthsFromAFileStayOnTheScreen();
  void NarrowTableKeepsTheDesignWidth();
  void ManyFieldsScrollWithinSixHundred();
  void EnterSearchesAndClosesWithYesOrNo();
  void TheLargestFloatsAreFoundByTheirShownText();
  void EscCloseAndCloseBoxGiveCancel();
  void NewSearchEmptiesTheBoxes();
  void FindMatchHoldsTheGridAndReportsOnce();
  void ARefusedPostLeavesTheWindowOpen();
  void LocalizeReadsTheLanguageFile();
  void FirstShowingMovesTheFocusOncePerRun();
  void EachWindowIsCentredOnItsOwnEditor();

private:
  std::unique_ptr<TProgramFolder> Folder;
  std::unique_ptr<TRecorder> Recorder;
};

// Rows are 30 pixels high: box i starts at i * 30 + 30 and its label 3 pixels lower. The boxes
// share one left edge, 10 pixels right of the widest label. A String box is one W wider than its
// size, so 13 gives 14 * w, and a number gets 100.
void SearchTest::LabelsAndBoxesFollowTheFields() {
  // The sample table, a label too long for its column, an Integer, a String of size 0 and a
  // String too wide for the window.
  TTable t;
  t.AddFieldDef("EAN", TFieldType::String, 13);
  t.AddFieldDef("Name", TFieldType::String, 40);
  t.AddFieldDef("Price", TFieldType::Float);
  t.CreateDataSet();
  {
    TSearchF f(nullptr, &t);
    QCOMPARE(f.CriterionCount(), 3);
    QCOMPARE(f.width(), std::max(300, 10 + f.CriterionLabel(1)->sizeHint().width() + 10 +
                                          41 * f.fontMetrics().horizontalAdvance(u'W') + 20));
    // Three rows of 30 and 60 for the rest make 150.
    QCOMPARE(f.height(), 3 * 30 + 60);
    ShowActive(f);  // the places as the user sees them
    const int w = f.fontMetrics().horizontalAdvance(QLatin1Char('W'));
    int labelRight = 0;
    for (int i = 0; i < 3; ++i) {
      QLabel* l = f.CriterionLabel(i);
      QCOMPARE(InWindow(l), QPoint(10, i * 30 + 33));
      QCOMPARE(l->width(), l->sizeHint().width());
      labelRight = std::max(labelRight, 10 + l->width());
    }
    QCOMPARE(f.CriterionLabel(1)->text(), QStringLiteral("Name:"));
    const int left = labelRight + 10;
    const int widths[] = {14 * w, 41 * w, 100};
    for (int i = 0; i < 3; ++i) {
      QLineEdit* box = f.CriterionBox(i);
      QCOMPARE(InWindow(box), QPoint(left, i * 30 + 30));
      QCOMPARE(box->width(), widths[i]);
      QVERIFY(box->text().isEmpty());
    }
    // A String's size also limits what can be typed. The Float box keeps Qt's default limit, read
    // here from a fresh QLineEdit.
    QCOMPARE(f.CriterionBox(0)->maxLength(), 13);
    QCOMPARE(f.CriterionBox(1)->maxLength(), 40);
    QCOMPARE(f.CriterionBox(2)->maxLength(), QLineEdit().maxLength());
    QCOMPARE(f.width(), std::max(300, left + 41 * w + 20));
    if (const QByteArray dir = qgetenv("LUMENO_SCREENSHOTS"); !dir.isEmpty()) {
      f.CriterionBox(1)->setText(QStringLiteral("choc"));
      QVERIFY(f.grab().save(QString::fromUtf8(dir) + QStringLiteral("/search.png")));
    }
  }

  TTable wide;
  wide.AddFieldDef("A field name far too long for it", TFieldType::String, 5);
  wide.AddFieldDef("Count", TFieldType::Integer);
  wide.AddFieldDef("Note", TFieldType::String, 0);
  wide.AddFieldDef("Text", TFieldType::String, 400);
  wide.AddFieldDef("Code", TFieldType::String, 2);
  wide.CreateDataSet();
  // The limits at work: the first label would need more than 160 pixels and is cut to 160, which
  // puts the boxes at 10 + 160 + 10 = 180. The 400 wide Text would need 401 * w, so the window
  // stops at 800 and that box at 780 - 180 = 600. The String of size 0 gets 100, like a number.
  TSearchF f(nullptr, &wide);
  QCOMPARE(f.width(), 800);
  QCOMPARE(f.height(), 5 * 30 + 60);
  ShowActive(f);
  const int w = f.fontMetrics().horizontalAdvance(QLatin1Char('W'));
  QVERIFY(f.CriterionLabel(0)->sizeHint().width() > 160);
  QCOMPARE(f.CriterionLabel(0)->width(), 160);
  QCOMPARE(InWindow(f.CriterionBox(0)).x(), 180);
  const int widths[] = {6 * w, 100, 100, 780 - 180, 3 * w};
  for (int i = 0; i < 5; ++i) QCOMPARE(f.CriterionBox(i)->width(), widths[i]);
  // The box is narrower than its text may be, but still takes all 400 characters.
  QCOMPARE(f.CriterionBox(3)->maxLength(), 400);
  for (int i = 0; i < 5; ++i) QCOMPARE(InWindow(f.CriterionBox(i)).y(), i * 30 + 30);
}

// Size plus one, times the width of a W, does not fit an int for such fields: 2147483647 + 1
// already overflows. A wrapped product would give a negative or tiny box, so each box is checked
// to be over 100 wide and to end at 780.
void SearchTest::HugeWidthsFromAFileStayOnTheScreen() {
  // Widths no screen can show, up to the largest a file can carry.
  TTable t;
  t.LoadFromPacket(Packet("<FIELD attrname=\"Big\" fieldtype=\"string\" WIDTH=\"300000000\"/>"
                          "<FIELD attrname=\"Max\" fieldtype=\"string\" WIDTH=\"2147483647\"/>",
                          "<ROW Big=\"x\"/>"));
  TSearchF f(nullptr, &t);
  QCOMPARE(f.width(), 800);
  ShowActive(f);
  for (int i = 0; i < 2; ++i) {
    QLineEdit* box = f.CriterionBox(i);
    QCOMPARE(box->width(), 780 - InWindow(box).x());
    QVERIFY(box->width() > 100);
  }
  // The cap is for the drawn width; the limit on typing remains the field's own size.
  QCOMPARE(f.CriterionBox(0)->maxLength(), 300000000);
}

// One number box and its short label need less than 300 pixels, so the minimum width holds. The
// height still follows the rows: 30 + 60 = 90, and 60 with no fields at all.
void SearchTest::NarrowTableKeepsTheDesignWidth() {
  TTable t;
  t.AddFieldDef("N", TFieldType::Integer);
  t.CreateDataSet();
  TSearchF f(nullptr, &t);
  QCOMPARE(f.width(), 300);
  QCOMPARE(f.height(), 90);

  TTable none;  // a table with no fields: no rows, the box column would be 0
  TSearchF empty(nullptr, &none);
  QCOMPARE(empty.CriterionCount(), 0);
  QCOMPARE(empty.width(), 300);
  QCOMPARE(empty.height(), 60);
}

// 25 rows would need 25 * 30 + 60 = 810 pixels, so the height stops at 600 and the rows scroll.
void SearchTest::ManyFieldsScrollWithinSixHundred() {
  TTable t;
  for (int i = 0; i < 25; ++i) t.AddFieldDef("F" + std::to_string(i), TFieldType::Integer);
  t.CreateDataSet();
  TSearchF f(nullptr, &t);
  QCOMPARE(f.height(), 600);
  ShowActive(f);
  QLineEdit* last = f.CriterionBox(24);
  QScrollBar* bar = f.RowsArea()->verticalScrollBar();
  QVERIFY(bar->maximum() > 0);
  QCOMPARE(bar->value(), 0);
  // The last box starts out below the visible part. After the tabbing the check uses height() - 1,
  // the box's lowest pixel row, which must be inside.
  QVERIFY(!f.RowsArea()->viewport()->rect().contains(
      last->mapTo(f.RowsArea()->viewport(), QPoint(0, last->height()))));
  // The boxes follow each other in Tab order; the focused row scrolls into view.
  f.CriterionBox(0)->setFocus();
  // Each Tab goes to the widget that has the focus at that moment, so 24 of them lead from box 0
  // to box 24 only if no other widget comes in between.
  for (int i = 0; i < 24; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), last);
  QVERIFY(bar->value() > 0);
  QVERIFY(f.RowsArea()->viewport()->rect().contains(
      last->mapTo(f.RowsArea()->viewport(), QPoint(0, last->height() - 1))));
}

// The cases share one window and one table and depend on their order, as each leaves its text and
// its record to the next.
void SearchTest::EnterSearchesAndClosesWithYesOrNo() {
  TTable t;
  Fill(t, Sample);
  TSearchF f(nullptr, &t);
  struct TCase {
    int Box;
    QString Text;
    int Result;
    std::string EndsOn;
  };
  // "ab" stops at Abc. With "ab" still in box 0, 12 skips Abc, whose count is 123, and stops at
  // CAB. Then "x" replaces the 12, nothing can match, and the table remains on CAB.
  const TCase cases[] = {
      {0, QStringLiteral("ab"), TSearchF::mrYes, "Abc"},
      {1, QStringLiteral("12"), TSearchF::mrYes, "CAB"},  // ab and 12: CAB only
      {1, QStringLiteral("x"), TSearchF::mrNo, "CAB"},    // not a number: stays
  };
  for (const TCase& c : cases) {
    Recorder->Clear();
    // The handler types into the real box and presses Return. The result it hands back is the one
    // the window set by closing itself.
    Recorder->OnModal = [&](QDialog& d) {
      ShowActive(d);
      QLineEdit* box = f.CriterionBox(c.Box);
      box->setFocus();
      box->selectAll();
      QTest::keyClicks(box, c.Text);
      QTest::keyClick(box, Qt::Key_Return);
      return d.result();
    };
    QCOMPARE(f.ShowModalSearch(), c.Result);
    QVERIFY(!f.isVisible());
    QCOMPARE(t.AsString(0), c.EndsOn);
    QCOMPARE(Recorder->Errors, c.Result == TSearchF::mrNo
                                   ? QStringList{QStringLiteral("No records were found.")}
                                   : QStringList{});
  }
  // The boxes keep what was typed, for Search next and for refining the search.
  QCOMPARE(f.CriterionBox(0)->text(), QStringLiteral("ab"));
  QCOMPARE(f.CriterionBox(1)->text(), QStringLiteral("x"));

  // Keypad Enter searches as well, from any box.
  Recorder->OnModal = [&](QDialog& d) {
    // Qt reports the keypad key as Key_Enter, not Key_Return, so it needs its own check. Box 1 is
    // emptied, because its "x" would let nothing match.
    ShowActive(d);
    f.CriterionBox(1)->clear();
    f.CriterionBox(2)->setFocus();
    QTest::keyClick(f.CriterionBox(2), Qt::Key_Enter, Qt::KeypadModifier);
    return d.result();
  };
  // Starting from the last record shows that a search begins at the top of the table: it ends on
  // Abc, the first match.
  t.Last();
  QCOMPARE(f.ShowModalSearch(), TSearchF::mrYes);
  QCOMPARE(t.AsString(0), "Abc");

  // Search next goes on from the next record; on the last one it reports NNRWF and stays.
  QVERIFY(f.FindMatch(false));
  // xyz lies between Abc and CAB and is passed over.
  QCOMPARE(t.AsString(0), "CAB");
  QVERIFY(f.FindMatch(false));
  QCOMPARE(t.AsString(0), "ab");
  Recorder->Clear();
  QVERIFY(!f.FindMatch(false));
  QCOMPARE(t.AsString(0), "ab");
  QCOMPARE(Recorder->Errors, QStringList{QStringLiteral("No next records were found.")});
}

// The text the grid shows for the largest Floats, or the file's, finds them; an overflow is no
// number and finds nothing.
void SearchTest::TheLargestFloatsAreFoundByTheirShownText() {
  // The largest double is about 1.7976931348623157e+308. Rounded to 15 or 16 digits it goes up, to
  // ...232 or ...2316, and both are beyond the range of a double. Read plainly they would
  // overflow, yet they must find the record, while 1e309 must not.
  TTable t;
  const double max = std::numeric_limits<double>::max();
  Fill(t, {{"small", 1, 1.5}, {"max", 2, max}, {"min", 3, -max}});
  TSearchF f(nullptr, &t);
  const struct {
    QString Text;
    int Result;
    std::string EndsOn;
  } cases[] = {
      {QStringLiteral("1.79769313486232e+308"), TSearchF::mrYes, "max"},
      {QStringLiteral("-1.79769313486232e+308"), TSearchF::mrYes, "min"},
      {QStringLiteral("1.797693134862316e+308"), TSearchF::mrYes, "max"},
      {QStringLiteral("1e309"), TSearchF::mrNo, "small"},  // stays where it began
  };
  for (const auto& c : cases) {
    // Each case starts on "small", so a search that finds nothing is seen to stay there.
    t.First();
    Recorder->Clear();
    Recorder->OnModal = [&](QDialog& d) {
      ShowActive(d);
      QLineEdit* box = f.CriterionBox(2);
      box->setFocus();
      box->selectAll();
      QTest::keyClicks(box, c.Text);
      QTest::keyClick(box, Qt::Key_Return);
      return d.result();
    };
    QCOMPARE(f.ShowModalSearch(), c.Result);
    QCOMPARE(t.AsString(0), c.EndsOn);
  }
}

// Whatever way the window is left without a search, the caller gets mrCancel. In the last way
// nothing is pressed and the dialog's result is still 0, which must count as a cancel too.
void SearchTest::EscCloseAndCloseBoxGiveCancel() {
  TTable t;
  Fill(t, Sample);
  // A search for "ab" from the top would end on record 0, so standing on record 2 afterwards
  // proves that none ran.
  t.MoveTo(2);
  TSearchF f(nullptr, &t);
  const std::function<void(TSearchF&)> ways[] = {
      [](TSearchF& d) { QTest::keyClick(d.CriterionBox(1), Qt::Key_Escape); },
      [](TSearchF& d) { QTest::mouseClick(d.CloseButton(), Qt::LeftButton); },
      [](TSearchF& d) { d.close(); },
      [](TSearchF&) {},  // the modal run ended without any result
  };
  for (const auto& way : ways) {
    Recorder->OnModal = [&](QDialog& d) {
      ShowActive(d);
      f.CriterionBox(0)->setText(QStringLiteral("ab"));
      f.CriterionBox(1)->setFocus();
      way(f);
      return d.result();
    };
    QCOMPARE(f.ShowModalSearch(), TSearchF::mrCancel);
    QCOMPARE(t.RecNo(), 2);  // nothing was searched
    QVERIFY(Recorder->Errors.isEmpty());
    // The last way leaves the window open; hiding it gives the next round and the checks below a
    // closed one.
    f.hide();
  }
  // Closing keeps the box texts.
  QCOMPARE(f.CriterionBox(0)->text(), QStringLiteral("ab"));
}

// The button empties the boxes and puts the focus in the first one, but the window stays open: a
// result of 0 means it was not closed with an answer.
void SearchTest::NewSearchEmptiesTheBoxes() {
  TTable t;
  Fill(t, Sample);
  TSearchF f(nullptr, &t);
  ShowActive(f);
  for (int i = 0; i < 3; ++i) f.CriterionBox(i)->setText(QStringLiteral("1"));
  f.CriterionBox(2)->setFocus();
  QTest::mouseClick(f.NewSearchButton(), Qt::LeftButton);
  for (int i = 0; i < 3; ++i) QVERIFY(f.CriterionBox(i)->text().isEmpty());
  QCOMPARE(QApplication::focusWidget(), f.CriterionBox(0));
  QVERIFY(f.isVisible());
  QCOMPARE(f.result(), 0);

  // Its accelerator works from a box, at once: what is typed next goes into the first box.
  f.CriterionBox(1)->setText(QStringLiteral("2"));
  // No events are processed between this key and the typing that follows, so the focus must have
  // moved by the time keyClick returns.
  QTest::keyClick(f.CriterionBox(1), Qt::Key_N, Qt::AltModifier);
  QVERIFY(f.CriterionBox(1)->text().isEmpty());
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("ab"));
  QCOMPARE(f.CriterionBox(0)->text(), QStringLiteral("ab"));
  // A letter that no value can hold is refused (it would search for "?").
  QTest::sendKeyEvent(QTest::Click, f.CriterionBox(0), Qt::Key_unknown, QString::fromUtf8("Ω"),
                      Qt::NoModifier);
  QCOMPARE(f.CriterionBox(0)->text(), QStringLiteral("ab"));
}

// "b" and "7" together fit only ab, the fourth record. Abc and CAB contain the letter but hold 123
// and 12.
void SearchTest::FindMatchHoldsTheGridAndReportsOnce() {
  TTable t;
  Fill(t, Sample);
  TCountingLink link;
  t.AddLink(&link);
  int afterScroll = 0;
  t.AfterScroll = [&] { ++afterScroll; };
  TSearchF f(nullptr, &t);
  f.CriterionBox(0)->setText(QStringLiteral("b"));
  f.CriterionBox(1)->setText(QStringLiteral("7"));
  // Attaching the link and building the window may already have sent notices; the counts start
  // from here.
  link.Changed = link.Scrolled = 0;
  QVERIFY(f.FindMatch(true));
  QCOMPARE(t.AsString(0), "ab");
  // A search that left the controls disabled would freeze the grid for good.
  QVERIFY(!t.ControlsDisabled());
  QCOMPARE(link.Scrolled, 0);  // the walk passed three records unseen
  QVERIFY(link.Changed >= 1);
  QCOMPARE(afterScroll, 1);    // the owner hears of the move once
  QVERIFY(t.AfterScroll);      // and keeps its handler
  // The link is declared after the table and destroyed before it, so it must be detached here or
  // the table would keep a pointer to a dead object.
  t.RemoveLink(&link);
}

// Searching leaves the current record, so the open edit has to be posted first. The Name is
// required and null, so the post is refused: no search takes place, the record stays in editing,
// and the user can correct it.
void SearchTest::ARefusedPostLeavesTheWindowOpen() {
  TTable t;
  Fill(t, Sample, /*nameRequired=*/true);
  t.MoveTo(1);
  t.Edit();
  t.SetNull(0);
  TSearchF f(nullptr, &t);
  // The handler returns -1 if the window is still visible after Return, and hides it itself. A
  // window that had closed would pass on its own result and fail the comparison below.
  Recorder->OnModal = [&](QDialog& d) {
    ShowActive(d);
    QTest::keyClick(f.CriterionBox(0), Qt::Key_Return);
    const bool stillOpen = d.isVisible();
    const int result = d.result();
    d.hide();
    return stillOpen ? -1 : result;
  };
  QCOMPARE(f.ShowModalSearch(), TSearchF::mrCancel);  // -1: the window stayed open
  QVERIFY(IsEditing(t.State()));
  QCOMPARE(t.RecNo(), 1);
  QVERIFY(!t.ControlsDisabled());
  QCOMPARE(Recorder->StandardErrors.size(), 1);  // the table's own text, not a search message
  QVERIFY(Recorder->Errors.isEmpty());
}

// First the English texts, with no language file written by the test, then the same window after
// Localize has read one. The file puts Czech words under the English name, so a text that was not
// replaced is noticed.
void SearchTest::LocalizeReadsTheLanguageFile() {
  TTable t;
  Fill(t, Sample);
  TSearchF f(nullptr, &t);
  QCOMPARE(f.windowTitle(), QStringLiteral("Search"));
  QCOMPARE(f.SearchButton()->text(), QStringLiteral("&Search"));
  QCOMPARE(f.NewSearchButton()->text(), QStringLiteral("&New search"));
  QCOMPARE(f.CloseButton()->text(), QStringLiteral("&Close"));

  Folder->Write("languages/en.lng",
                "\xEF\xBB\xBF[Search]\r\nWindowCaption=Hled\xC3\xA1n\xC3\xAD\r\nSearch=&Hledat\r\n"
                "NewSearch=&Nov\xC3\xA9 hled\xC3\xA1n\xC3\xAD\r\nClose=&Zav\xC5\x99\xC3\xAD"
                "t\r\n[Messages]\r\nNRWF=Nic nenalezeno.\r\n");
  f.Localize();
  QCOMPARE(f.windowTitle(), QStringLiteral("Hledání"));
  QCOMPARE(f.SearchButton()->text(), QStringLiteral("&Hledat"));
  QCOMPARE(f.NewSearchButton()->text(), QStringLiteral("&Nové hledání"));
  QCOMPARE(f.CloseButton()->text(), QStringLiteral("&Zavřít"));
  QCOMPARE(f.CriterionLabel(0)->text(), QStringLiteral("Name:"));  // field names stay
  f.CriterionBox(0)->setText(QStringLiteral("nowhere"));
  // The message comes from the file as well, from its [Messages] section.
  QVERIFY(!f.FindMatch(true));
  QCOMPARE(Recorder->Errors, QStringList{QStringLiteral("Nic nenalezeno.")});
}

// With FirstShowDone empty, the first window shown moves its focus to the second box and sets the
// mark to "ne". The move may come after the showing, hence QTRY_COMPARE, which waits for it.
void SearchTest::FirstShowingMovesTheFocusOncePerRun() {
  FirstShowDone.clear();  // as at program start
  TTable t;
  Fill(t, Sample);
  TSearchF first(nullptr, &t);
  ShowActive(first);
  QTRY_COMPARE(QApplication::focusWidget(), first.CriterionBox(1));
  QCOMPARE(FirstShowDone, std::string("ne"));
  first.hide();

  // Later showings, of this window or another, leave the focus where it is.
  first.CriterionBox(0)->setFocus();
  ShowActive(first);
  // That something does not happen cannot be waited for, so a late focus move gets 50 ms to show
  // itself.
  QTest::qWait(50);
  QCOMPARE(QApplication::focusWidget(), first.CriterionBox(0));
  first.hide();

  TSearchF second(nullptr, &t);
  ShowActive(second);
  QTest::qWait(50);
  QCOMPARE(QApplication::focusWidget(), second.CriterionBox(0));
}

// Two editors on the same file are tiled side by side, and the search window of each must open
// over its own editor and not over the main window.
void SearchTest::EachWindowIsCentredOnItsOwnEditor() {
  Folder->Write("data/ean.xml",
                Packet("<FIELD attrname=\"EAN\" fieldtype=\"string\" WIDTH=\"13\"/>", ""));
  TMainF main;
  main.resize(900, 700);
  main.show();
  QVERIFY(QTest::qWaitForWindowExposed(&main));
  QCoreApplication::processEvents();
  main.Open1()->actions().at(0)->trigger();  // ean.xml a second time
  QCoreApplication::processEvents();
  main.Tile();
  QCoreApplication::processEvents();
  const QList<QMdiSubWindow*> subs = main.MdiArea()->subWindowList();
  QCOMPARE(subs.size(), 2);

  const QRect screen = main.screen()->availableGeometry();
  QList<QPoint> centres;
  for (QMdiSubWindow* sub : subs) {
    auto* ed = qobject_cast<TdataEdF*>(sub->widget());
    QRect shownAt;
    // The position is read while the dialog is visible, because it gets its place on being shown.
    Recorder->OnModal = [&](QDialog& d) {
      d.show();  // as a modal showing places it
      shownAt = d.frameGeometry();
      d.hide();
      return int(TSearchF::mrCancel);
    };
    QTest::mouseClick(ed->Button(11), Qt::LeftButton);
    QVERIFY(shownAt.isValid());
    // The dialog is a window of its own with screen coordinates, so the editor's corner is
    // converted to them as well.
    const QRect owner(ed->mapToGlobal(QPoint(0, 0)), ed->size());
    QVERIFY2(screen.contains(shownAt), qPrintable(QString("%1,%2 %3x%4").arg(shownAt.x())
                  .arg(shownAt.y()).arg(shownAt.width()).arg(shownAt.height())));
    // Centred on the editor, unless the screen's edge is in the way.
    const QPoint want(std::clamp(owner.center().x(), screen.left() + shownAt.width() / 2,
                                 screen.right() - shownAt.width() / 2),
                      std::clamp(owner.center().y(), screen.top() + shownAt.height() / 2,
                                 screen.bottom() - shownAt.height() / 2));
    // Halving odd sizes rounds, so a distance of up to 2 pixels, both directions added, counts as
    // centred.
    QVERIFY2((shownAt.center() - want).manhattanLength() <= 2,
             qPrintable(QString("at %1,%2, editor centre %3,%4").arg(shownAt.center().x())
                            .arg(shownAt.center().y()).arg(owner.center().x())
                            .arg(owner.center().y())));
    centres << shownAt.center();
  }
  // Centring on the main window or the screen would give the same point twice.
  QVERIFY(centres[0] != centres[1]);
}

QTEST_MAIN(SearchTest)
#include "search_test.moc"
