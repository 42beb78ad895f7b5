// Date and Yes/No fields in the data editor's grid, as the user sees and types them: a date in
// the short date form of his settings (ISO always read too), a Yes/No as a check box that
// Space and a click toggle; each change reaches the data file.
#include <QStyle>
#include <QtTest>
#include <memory>

#include "dataEdDriver.h"
#include "dataeditor/dataEdStatus.h"
#include "localization/uLocalization.h"
#include "platform/safeFile.h"
#include "table/fieldText.h"

namespace {

const std::string Fields =
    "<FIELD attrname=\"Title\" fieldtype=\"string\" WIDTH=\"20\"/>"
    "<FIELD attrname=\"Bought\" fieldtype=\"date\"/>"
    "<FIELD attrname=\"Lent\" fieldtype=\"boolean\"/>";
const std::string Rows =
    "<ROW Title=\"Alien\" Bought=\"20231224\" Lent=\"TRUE\"/>"
    "<ROW Title=\"Brazil\" Bought=\"20190305\"/>"
    "<ROW Title=\"Casablanca\" Lent=\"FALSE\"/>";

}  // namespace

class DateBoolGridTest : public QObject {
  Q_OBJECT
private slots:
  void init() {
    Folder = std::make_unique<TProgramFolder>();
    Recorder = std::make_unique<TRecorder>();
    Folder->Write("data/t.xml", Packet(Fields, Rows));
    SetShortDateForm("mm/dd/yyyy");
  }
  void cleanup() {
    SetShortDateForm("mm/dd/yyyy");
    Localization->SetLanguage("en");
    QCOMPARE(Recorder->StandardErrors, QStringList());
    Recorder.reset();
    Folder.reset();
  }

  void ADateIsShownAndTypedInTheUsersForm_data();
  void ADateIsShownAndTypedInTheUsersForm();
  void ATextThatIsNoDateIsRefusedWithItsReason();
  void SpaceAndAClickToggleTheCheckBox();
  void ATitleClickSortsByDate();
  void Screenshots();

private:
  void UseLanguage(const char* code) {
    const std::string lng = std::string(LUMENO_TEST_DATA "/../../dist/languages/") + code + ".lng";
    Folder->Write(std::string("languages/") + code + ".lng", ReadWholeFile(lng));
    Localization->SetLanguage(code);
  }
  static Qt::CheckState Check(const TDataEdDriver& ed, int row) {
    return ed.Grid()->model()->index(row, 2).data(Qt::CheckStateRole).value<Qt::CheckState>();
  }
  // A click on the check box of a cell (the left of the cell, where the box is drawn).
  static void ClickBox(const TDataEdDriver& ed, int row) {
    const QRect cell = ed.Grid()->visualRect(ed.Grid()->model()->index(row, 2));
    const int w = ed.Grid()->style()->pixelMetric(QStyle::PM_IndicatorWidth);
    const int margin = ed.Grid()->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1;
    QTest::mouseClick(ed.Grid()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(cell.left() + margin + w / 2, cell.center().y()));
    TDataEdDriver::Settle();
  }
  std::string File() const { return Folder->Read("data/t.xml"); }

  std::unique_ptr<TProgramFolder> Folder;
  std::unique_ptr<TRecorder> Recorder;
};

void DateBoolGridTest::ADateIsShownAndTypedInTheUsersForm_data() {
  QTest::addColumn<QString>("language");
  QTest::addColumn<QString>("form");
  QTest::addColumn<QString>("shown");  // 2023-12-24 as the grid shows it
  QTest::addColumn<QString>("typed");
  QTest::newRow("en") << "en" << "mm/dd/yyyy" << "12/24/2023" << "5/1/2024";
  QTest::newRow("cs") << "cs" << "d.m.yyyy" << "24.12.2023" << "1.5.2024";
  QTest::newRow("de") << "de" << "dd.mm.yyyy" << "24.12.2023" << "01.05.2024";
  QTest::newRow("de-iso") << "de" << "dd.mm.yyyy" << "24.12.2023" << "2024-05-01";
}

void DateBoolGridTest::ADateIsShownAndTypedInTheUsersForm() {
  QFETCH(QString, language);
  QFETCH(QString, form);
  QFETCH(QString, shown);
  QFETCH(QString, typed);
  UseLanguage(language.toLatin1().constData());
  QVERIFY(SetShortDateForm(form.toStdString()));
  TDataEdDriver ed(*Folder);
  QCOMPARE(ed.Cell(0, 1), shown);
  QCOMPARE(ed.Cell(2, 1), QString());
  ed.ClickCell(2, 1);
  TDataEdDriver::Type(typed);
  TDataEdDriver::Key(Qt::Key_Return);
  TDataEdDriver::Key(Qt::Key_Up);  // posts and writes the record
  QVERIFY(Recorder->Errors.isEmpty());
  QVERIFY2(File().find("<ROW Title=\"Casablanca\" Bought=\"20240501\" Lent=\"FALSE\"/>") != std::string::npos,
           File().c_str());
  QCOMPARE(ed.Cell(2, 1), QString::fromStdString(DateToText(20240501)));
}

void DateBoolGridTest::ATextThatIsNoDateIsRefusedWithItsReason() {
  UseLanguage("de");
  QVERIFY(SetShortDateForm("dd.mm.yyyy"));
  TDataEdDriver ed(*Folder);
  const std::string before = File();
  ed.ClickCell(2, 1);
  TDataEdDriver::Type("31.02.2024");
  ed.Button(2)->click();  // Save changes
  TDataEdDriver::Settle();
  QCOMPARE(Recorder->Errors.size(), 1);
  Recorder->Errors.clear();
  QCOMPARE(ed->StatusLine()->ReasonText(),
           QString::fromUtf8("Nicht gespeichert: Bought: „31.02.2024“ ist kein gültiges Datum."));
  QCOMPARE(File(), before);
  ed.Button(1)->click();  // Cancel changes
  TDataEdDriver::Settle();
}

void DateBoolGridTest::SpaceAndAClickToggleTheCheckBox() {
  TDataEdDriver ed(*Folder);
  QCOMPARE(Check(ed, 0), Qt::Checked);
  QCOMPARE(Check(ed, 1), Qt::Unchecked);  // empty: shown unticked
  QCOMPARE(Check(ed, 2), Qt::Unchecked);
  QCOMPARE(ed.Cell(0, 2), QString());  // a box, no text

  ed.ClickCell(1, 2);  // the middle of the cell: the current cell, no toggle
  QCOMPARE(Check(ed, 1), Qt::Unchecked);
  TDataEdDriver::Key(Qt::Key_Space);
  QCOMPARE(Check(ed, 1), Qt::Checked);
  TDataEdDriver::Key(Qt::Key_Down);  // posts and writes the record
  QVERIFY2(File().find("<ROW Title=\"Brazil\" Bought=\"20190305\" Lent=\"TRUE\"/>") != std::string::npos,
           File().c_str());

  ClickBox(ed, 0);  // another record: it becomes current and its box toggles
  QCOMPARE(ed.CurrentRow(), 0);
  QCOMPARE(Check(ed, 0), Qt::Unchecked);
  TDataEdDriver::Key(Qt::Key_Down);
  QVERIFY2(File().find("<ROW Title=\"Alien\" Bought=\"20231224\" Lent=\"FALSE\"/>") != std::string::npos,
           File().c_str());
  TDataEdDriver::Key(Qt::Key_Space);  // FALSE to TRUE on Brazil's row... and back
  TDataEdDriver::Key(Qt::Key_Space);
  TDataEdDriver::Key(Qt::Key_Up);
  QVERIFY(File().find("<ROW Title=\"Brazil\" Bought=\"20190305\" Lent=\"TRUE\"/>") != std::string::npos);
  QVERIFY(Recorder->Errors.isEmpty());
}

void DateBoolGridTest::ATitleClickSortsByDate() {
  TDataEdDriver ed(*Folder);
  ed.ClickTitle(1);  // the field's default sorting
  QCOMPARE(ed.Column(0), QStringList({"Casablanca", "Brazil", "Alien"}));  // empty first
}

// With LUMENO_SCREENSHOTS set: the grid in en, cs and de.
void DateBoolGridTest::Screenshots() {
  const QByteArray dir = qgetenv("LUMENO_SCREENSHOTS");
  if (dir.isEmpty()) QSKIP("LUMENO_SCREENSHOTS not set");
  const struct {
    const char* Code;
    const char* Form;
  } languages[] = {{"en", "mm/dd/yyyy"}, {"cs", "d.m.yyyy"}, {"de", "dd.mm.yyyy"}};
  for (const auto& l : languages) {
    UseLanguage(l.Code);
    QVERIFY(SetShortDateForm(l.Form));
    TDataEdDriver ed(*Folder);
    ed->resize(560, 260);
    ed.ClickCell(1, 1);
    TDataEdDriver::Settle();
    QVERIFY(ed->grab().save(QString::fromUtf8(dir) + "/dateBoolGrid" + (std::string(l.Code) == "en" ? "" : std::string("-") + l.Code).c_str() + ".png"));
  }
}

QTEST_MAIN(DateBoolGridTest)
#include "dateBoolGrid_test.moc"
