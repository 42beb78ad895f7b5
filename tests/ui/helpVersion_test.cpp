// The help window names the program's version (set once, in the build) at its tool bar's end,
// and leaves the heading and the paragraph as they were.
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>
#include <memory>

#include "app/version.h"
#include "shell/Main.h"
#include "shell/help.h"
#include "testSupport.h"

class THelpVersionTest : public QObject {
  Q_OBJECT
 private slots:
  void versionAtTheEndOfTheToolBar() {
    TProgramFolder folder;
    TRecorder recorder;
    TMainF main;
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    main.Help1()->trigger();
    auto* help = qobject_cast<THelpF*>(
        main.MdiArea()->subWindowList(QMdiArea::CreationOrder).last()->widget());
    QVERIFY(help);
    auto* version = help->ToolBar1->findChild<QLabel*>(QStringLiteral("VersionLabel"));
    QVERIFY(version);
    QCOMPARE(version->text(), QStringLiteral("Lumeno " LUMENO_VERSION));
    QVERIFY(QString(LUMENO_VERSION).contains(QRegularExpression(QStringLiteral("^\\d+\\.\\d+"))));
    QVERIFY(version->isVisible());
    // Whole, right of the Close button, inside the window.
    const QRect button = help->ToolButton7->geometry();
    QVERIFY(version->geometry().left() > button.right());
    QVERIFY(version->geometry().right() < help->ToolBar1->width());
    QVERIFY(version->width() >= version->sizeHint().width());
    QVERIFY(help->Label1->text().endsWith(" and tell me. :-)"));
  }
};

QTEST_MAIN(THelpVersionTest)
#include "helpVersion_test.moc"
