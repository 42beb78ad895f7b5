// The help window: its texts, its layout and sizes in the frame, closing it.
#include "shell/help.h"

#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>
#include <memory>

#include "localization/uLocalization.h"
#include "shell/Main.h"
#include "testSupport.h"

// Opens the help window in a real main frame and checks its texts, layout, scrolling, language
// change and closing. Each test gets a fresh program folder, recorder and frame from init, and
// reaches the window through OpenHelp, which triggers the Help command. A test that needs other
// texts writes a language file into the folder, either before the window opens or followed by a
// Localize call that makes the open window take them.
class THelpTest : public QObject {
  Q_OBJECT
 private slots:
  void init() {
    Folder = std::make_unique<TProgramFolder>();
    Recorder = std::make_unique<TRecorder>();
    Main = std::make_unique<TMainF>();
    Main->show();
    QVERIFY(QTest::qWaitForWindowExposed(Main.get()));
  }
  // The frame goes first, while the recorder and the folder it was built on still exist: the
  // reverse of init.
  void cleanup() {
    Main.reset();
    Recorder.reset();
    Folder.reset();
  }

  void englishTexts() {
    THelpF* help = OpenHelp();
    QCOMPARE(help->windowTitle(), QStringLiteral("Help"));
    QCOMPARE(help->SubWindow()->windowTitle(), QStringLiteral("Help"));
    QCOMPARE(help->ToolButton7->text(), QStringLiteral("&Close"));
    QCOMPARE(help->Label2->text(), QStringLiteral("Varkel (Pemberk -- Quorvex)"));
    const QString text = help->Label1->text();
    QVERIFY(text.startsWith(" Usage: first use Structure editor for adding fields to table"));
    QVERIFY(
        text.contains("You can search, export and edit what you want. If you like this program, "
                      "visit my site at http"));
    QVERIFY(text.endsWith(" and tell me. :-)"));
  }

  void layoutAndSizes() {
    THelpF* help = OpenHelp();
    QMdiSubWindow* sub = help->SubWindow();
    QCOMPARE(sub->size(), QSize(600, 211));
    // The heading runs across the full width under the tool bar, the paragraph fills the rest.
    QCOMPARE(help->ToolBar1->geometry().top(), 0);
    QCOMPARE(help->Label2->height(), 24);
    QCOMPARE(help->Label2->width(), help->width());
    // QRect::bottom() is the last row inside the rectangle, so + 1 gives the first row below it: a
    // bar of height 30 at top 0 has bottom 29, and the heading must start at 30.
    QCOMPARE(help->Label2->y(), help->ToolBar1->geometry().bottom() + 1);
    QCOMPARE(help->Label2->alignment(), Qt::AlignCenter);
    // pixelSize() is -1 for a font set in points, so this also requires a size given in pixels.
    QCOMPARE(help->Label2->font().pixelSize(), 21);
    QCOMPARE(help->Label2->font().family(), QStringLiteral("Arial"));
    QCOMPARE(help->ScrollBox1->y(), help->Label2->geometry().bottom() + 1);
    QCOMPARE(help->ScrollBox1->geometry().bottom(), help->height() - 1);
    QCOMPARE(help->ScrollBox1->width(), help->width());
    QCOMPARE(help->Label1->size(), help->ScrollBox1->viewport()->size());  // the text fits
    QCOMPARE(help->Label1->alignment(), Qt::AlignCenter);
    QVERIFY(help->Label1->wordWrap());
    QCOMPARE(help->ToolButton7->toolButtonStyle(), Qt::ToolButtonTextOnly);

    // It can be made smaller down to 600 x 90, not less, and larger without limit.
    sub->resize(300, 40);
    QCOMPARE(sub->size(), QSize(600, 90));
    sub->resize(700, 400);
    QCOMPARE(sub->size(), QSize(700, 400));
    QCOMPARE(help->ScrollBox1->geometry().bottom(), help->height() - 1);
  }

  // A key with an empty value clears the heading, while a missing key gives the English text. The
  // empty label must keep its height: if it collapsed, the paragraph would grow into the free
  // space and its geometry would differ.
  void emptyHeadingKeepsTheParagraphInPlace() {
    THelpF* help = OpenHelp();
    const QRect paragraph = help->Label1->geometry();
    Folder->Write("languages/en.lng", "[Help]\r\nHelpHeader=\r\nHelpText=Short.\r\n");
    help->Localize();
    QCOMPARE(help->Label2->text(), QString());
    QCOMPARE(help->Label1->text(), QStringLiteral("Short."));
    QCOMPARE(help->Label1->geometry(), paragraph);
  }

  void longTextWrapsInsideTheLabel() {
    std::string longText;
    for (int i = 0; i < 60; ++i) longText += "many words ";
    Folder->Write("languages/en.lng", "[Help]\r\nHelpText=" + longText + "\r\n");
    THelpF* help = OpenHelp();
    QMdiSubWindow* sub = help->SubWindow();
    QCOMPARE(sub->size(), QSize(600, 211));  // the text does not grow the window
    const QFontMetrics fm(help->Label1->font());
    // The height 100000 is just ample room for the wrapping. A wrapped height of 32 at a line
    // spacing of 16 counts as 2 lines and passes; 16 counts as 1 and fails.
    const int lines = fm.boundingRect(QRect(0, 0, help->Label1->width(), 100000), Qt::TextWordWrap,
                                      help->Label1->text())
                          .height() /
                      fm.lineSpacing();
    QVERIFY2(lines > 1, qPrintable(QString::number(lines)));
  }

  // Qt Test runs the test of the same name once per row; the column names and types must match its
  // QFETCH calls. The rows overflow the area in two ways, by a low window and by a long text.
  void theParagraphScrollsInsideItsAreaNeverOverTheHeading_data() {
    QTest::addColumn<int>("repeat");  // of a long sentence; 0: the English text
    QTest::addColumn<QSize>("size");
    QTest::newRow("the least size") << 0 << QSize(600, 90);
    QTest::newRow("a long text") << 40 << QSize(600, 211);
  }
  void theParagraphScrollsInsideItsAreaNeverOverTheHeading() {
    QFETCH(int, repeat);
    QFETCH(QSize, size);
    std::string text;
    for (int i = 0; i < repeat; ++i) text += "A sentence that a translation made rather long. ";
    // The file has to exist before OpenHelp, because the window takes its texts while it opens.
    if (repeat > 0) Folder->Write("languages/en.lng", "[Help]\r\nHelpText=" + text + "End.\r\n");
    THelpF* help = OpenHelp();
    help->SubWindow()->resize(size);
    QApplication::processEvents();
    QLabel* p = help->Label1;
    // Every line is laid out: the paragraph is as high as its wrapped text.
    const QRect needed = p->fontMetrics().boundingRect(
        QRect(0, 0, p->contentsRect().width(), 1000000), Qt::TextWordWrap | Qt::AlignCenter,
        p->text());
    QVERIFY2(p->height() >= needed.height(),
             qPrintable(QString("%1 < %2").arg(p->height()).arg(needed.height())));
    // What shows of it starts below the heading; the rest is reached by scrolling.
    const QRect shown = p->visibleRegion().boundingRect().translated(p->mapTo(help, QPoint(0, 0)));
    // An empty rectangle could satisfy the bounds below without anything being seen, so this comes
    // first.
    QVERIFY(!shown.isEmpty());
    QVERIFY(shown.top() > help->Label2->geometry().bottom());
    QVERIFY(shown.bottom() < help->height());
    QWidget* ancestor = p->parentWidget();
    QAbstractScrollArea* area = nullptr;
    // The assignment inside the condition keeps the nearest scroll area among the ancestors.
    // Without one the loop ends at the top with area null, and the next check fails.
    while (ancestor && !(area = qobject_cast<QAbstractScrollArea*>(ancestor)))
      ancestor = ancestor->parentWidget();
    QVERIFY(area);
    QVERIFY(area->verticalScrollBar()->maximum() > 0);
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    QApplication::processEvents();
    const QRect end = p->visibleRegion().boundingRect();
    QCOMPARE(end.bottom(), p->height() - 1);  // the last line can be brought into view
    // Pictures are saved on request, one per data row, with the text scrolled back to its start.
    // The folder must exist already, or save() returns false and the test fails.
    if (const QByteArray dir = qgetenv("LUMENO_SCREENSHOT_DIR"); !dir.isEmpty()) {
      area->verticalScrollBar()->setValue(0);
      QVERIFY(help->SubWindow()->grab().save(
          QString::fromLocal8Bit(dir) + QString("/help-%1.png").arg(QTest::currentDataTag())));
    }
  }

  void twoWindowsBothTakeTheNewLanguage() {
    THelpF* first = OpenHelp();
    THelpF* second = OpenHelp();
    QVERIFY(first != second);
    // Section and key names are in lower case here, so the lookup must ignore case. The literal is
    // split after \xDF because the "e" that follows would be read as another hex digit.
    Folder->Write("languages/de.lng",
                  "[help]\r\nwindowcaption=Hilfe\r\nclose=&Schlie\xDF"
                  "en\r\nhelpheader=Kopf\r\n");
    Localization->SetLanguage("de");
    Main->Localize();
    for (THelpF* help : {first, second}) {
      QCOMPARE(help->SubWindow()->windowTitle(), QStringLiteral("Hilfe"));
      QCOMPARE(help->ToolButton7->text(), QStringLiteral("&Schlie\u00DFen"));
      QCOMPARE(help->Label2->text(), QStringLiteral("Kopf"));
      QVERIFY(help->Label1->text().startsWith(" Usage:"));  // not in the file: English
    }
  }

  void closeButtonFreesTheWindow() {
    THelpF* help = OpenHelp();
    QPointer<QMdiSubWindow> sub(help->SubWindow());
    QTest::mouseClick(help->ToolButton7, Qt::LeftButton);
    QVERIFY(!Main->MdiArea()->subWindowList().contains(sub));
    // Closing takes the window off the list at once but frees it by a deferred deletion, which has
    // to be delivered before the QPointer turns null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(sub.isNull());
  }

 private:
  // The newest window is the last in creation order, whichever one is active. The result stays
  // valid until its sub-window is closed and freed.
  THelpF* OpenHelp() {
    Main->Help1()->trigger();
    auto* help = qobject_cast<THelpF*>(
        Main->MdiArea()->subWindowList(QMdiArea::CreationOrder).last()->widget());
    Q_ASSERT(help);
    return help;
  }
  std::unique_ptr<TProgramFolder> Folder;
  std::unique_ptr<TRecorder> Recorder;
  std::unique_ptr<TMainF> Main;
};

QTEST_MAIN(THelpTest)
#include "help_test.moc"
