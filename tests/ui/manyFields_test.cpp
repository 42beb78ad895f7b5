// The data editor on a table of thousands of fields, some named alike but for letter case:
// every column shows its own field's title and values, and the sorting menu holds one entry
// per field, in submenus of a thousand, whose check mark and red titles follow the title clicks.
#include <QAction>
#include <QMenu>
#include <QtTest>
#include <memory>

#include "dataEdDriver.h"

namespace {

constexpr int FieldCount = 2500;

// "aa", "AA" and "Aa" (read as "AA_1" and "Aa_2"), then "f3", "F4", "f5", ...
std::string FieldName(int i) {
  if (i < 3) return i == 0 ? "aa" : i == 1 ? "AA" : "Aa";
  return (i % 2 ? "f" : "F") + std::to_string(i);
}
QString ShownName(int i) {
  if (i < 3) return i == 0 ? "aa" : i == 1 ? "AA_1" : "Aa_2";
  return QString::fromStdString(FieldName(i));
}

QString Checked(const TDataEdDriver& ed) {
  const QAction* a = ed->CheckedSortingItem();
  return a ? QString::fromStdString(TdataEdF::SortingItemCaption(a)) : QString("(none)");
}
int CheckedCount(const TDataEdDriver& ed) {
  int n = 0;
  for (const QAction* a : ed->SortingItems()) n += a->isChecked() ? 1 : 0;
  return n;
}
QList<int> RedColumns(const TDataEdDriver& ed) {
  QList<int> red;
  for (int c = 0; c < ed.Grid()->ColumnCount(); ++c)
    if (ed.Grid()->ColumnTitleColor(c) == QColor(Qt::red)) red << c;
  return red;
}

}  // namespace

class ManyFieldsTest : public QObject {
  Q_OBJECT
private slots:
  void init() {
    Folder = std::make_unique<TProgramFolder>();
    Recorder = std::make_unique<TRecorder>();
    std::string fields, row = "<ROW";
    for (int i = 0; i < FieldCount; ++i) {
      fields += "<FIELD attrname=\"" + FieldName(i) + "\" fieldtype=\"i4\"/>";
      if (i >= 3) row += " " + FieldName(i) + "=\"" + std::to_string(i) + "\"";
    }
    Folder->Write("data/t.xml", Packet(fields, row + "/>"));
  }
  void cleanup() {
    Recorder.reset();
    Folder.reset();
  }

  void EveryColumnShowsItsField();
  void EveryFieldHasItsEntryInSubmenus();
  void TitleClicksMoveTheOneCheckMark();

private:
  std::unique_ptr<TProgramFolder> Folder;
  std::unique_ptr<TRecorder> Recorder;
};

void ManyFieldsTest::EveryColumnShowsItsField() {
  TDataEdDriver ed(*Folder);
  QVERIFY(Recorder->Errors.isEmpty() && Recorder->StandardErrors.isEmpty());
  QCOMPARE(ed.Grid()->ColumnCount(), FieldCount);
  QStringList titles, expected, values, expectedValues;
  for (int c = 0; c < FieldCount; ++c) {
    titles << ed.Grid()->ColumnTitle(c);
    expected << ShownName(c);
    values << ed.Cell(0, c);
    expectedValues << (c < 3 ? QString() : QString::number(c));
  }
  QCOMPARE(titles, expected);
  QCOMPARE(values, expectedValues);
}

void ManyFieldsTest::EveryFieldHasItsEntryInSubmenus() {
  TDataEdDriver ed(*Folder);
  QStringList captions, expected{"No sorting"};
  for (const QAction* a : ed->SortingItems())
    captions << QString::fromStdString(TdataEdF::SortingItemCaption(a));
  for (int i = 0; i < FieldCount; ++i) expected << ShownName(i);
  QCOMPARE(captions, expected);

  // The menu itself: "No sorting", then a submenu per thousand fields.
  QStringList top;
  QList<int> sizes;
  for (const QAction* a : ed->SortingMenu()->actions()) {
    top << a->text();
    sizes << (a->menu() ? int(a->menu()->actions().size()) : 0);
  }
  const QString dash = QString::fromUtf8(" \u2013 ");
  QCOMPARE(top, QStringList({"No sorting", "aa" + dash + "f999", "F1000" + dash + "f1999",
                             "F2000" + dash + "f2499"}));
  QCOMPARE(sizes, QList<int>({0, 1000, 1000, 500}));
}

void ManyFieldsTest::TitleClicksMoveTheOneCheckMark() {
  TDataEdDriver ed(*Folder);
  QCOMPARE(Checked(ed), QString("No sorting"));
  // Names alike but for letter case each have an entry of their own.
  for (int column : {1, 0, 2, 2400, 1500}) {
    ed.Grid()->scrollTo(ed.Grid()->model()->index(0, column));
    ed.ClickTitle(column);
    QCOMPARE(Checked(ed), ShownName(column));
    QCOMPARE(CheckedCount(ed), 1);
    QCOMPARE(RedColumns(ed), QList<int>({column}));
    QCOMPARE(QString::fromStdString(ed->Table().IndexName()), ShownName(column));
  }
  QTest::mouseClick(ed.Button(9), Qt::LeftButton);  // Refresh finds the entry in its submenu
  QCOMPARE(Checked(ed), QString("F1500"));
  QCOMPARE(CheckedCount(ed), 1);
  ed->SortingItems().at(0)->trigger();
  QCOMPARE(Checked(ed), QString("No sorting"));
  QCOMPARE(CheckedCount(ed), 1);
  QVERIFY(RedColumns(ed).isEmpty());
  QVERIFY(Recorder->Errors.isEmpty() && Recorder->StandardErrors.isEmpty());
}

QTEST_MAIN(ManyFieldsTest)
#include "manyFields_test.moc"
