/*
 * Builds the export window in code, with the widgets as the only store of what the user picks. The
 * constructor sets the buttons from the choices handed in, Confirmed runs the window, and Choices
 * reads the buttons back into a new value, so the choices passed in stay as they were.
 * CsvExportOptions needs no window: it turns such choices into what the exporter takes.
 */
#include "dataeditor/csvOptions.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "platform/codePage.h"
#include "platform/formatSettings.h"
#include "widgets/dialogs.h"
#include "widgets/qtText.h"

namespace {

const char* const Section = "CsvExportOptions";

// Two choices in a titled group; the first one chosen unless second.
QGroupBox* Pair(QWidget* owner, QVBoxLayout* into, const char* name, QRadioButton*& first,
                QRadioButton*& second, bool secondChosen) {
  // The box belongs to the owner and the buttons and group to the box, so Qt deletes them together
  // with the window.
  auto* box = new QGroupBox(owner);
  box->setObjectName(QString::fromLatin1(name));
  auto* layout = new QVBoxLayout(box);
  first = new QRadioButton(box);
  second = new QRadioButton(box);
  // A button group is exclusive by default: checking one button clears the other, so Choices need
  // ask only the second of each pair.
  auto* group = new QButtonGroup(box);
  group->addButton(first);
  group->addButton(second);
  layout->addWidget(first);
  layout->addWidget(second);
  (secondChosen ? second : first)->setChecked(true);
  into->addWidget(box);
  return box;
}

}  // namespace

TCsvOptionsF::TCsvOptionsF(QWidget* owner, const TKonfig::TCsvExport& choices)
    : QDialog(owner), TMyForm(this) {
  setObjectName(QStringLiteral("csvOptionsF"));
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  // Only ';' selects the second button; any other stored character, a tab for instance, shows as
  // the comma.
  GroupBox1 = Pair(this, layout, "GroupBox1", RadioButton1, RadioButton2, choices.Delimiter == ';');
  GroupBox2 = Pair(this, layout, "GroupBox2", RadioButton3, RadioButton4, choices.UserDecimal);
  GroupBox3 = Pair(this, layout, "GroupBox3", RadioButton5, RadioButton6, choices.CodePage);
  RadioButton1->setObjectName(QStringLiteral("RadioButton1"));
  RadioButton2->setObjectName(QStringLiteral("RadioButton2"));
  RadioButton3->setObjectName(QStringLiteral("RadioButton3"));
  RadioButton4->setObjectName(QStringLiteral("RadioButton4"));
  RadioButton5->setObjectName(QStringLiteral("RadioButton5"));
  RadioButton6->setObjectName(QStringLiteral("RadioButton6"));
  CheckBox1 = new QCheckBox(this);
  CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
  CheckBox1->setChecked(choices.Apostrophe);
  layout->addWidget(CheckBox1);
  layout->addStretch(1);
  Button1 = new QPushButton(this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setDefault(true);
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
  Button2 = new QPushButton(this);
  Button2->setObjectName(QStringLiteral("Button2"));
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(Button1);
  row->addWidget(Button2);
  layout->addLayout(row);
  // Comes last because it writes to the widgets made above, which have no texts until then.
  Localize();
}

// Sets texts alone and leaves the checks, so a repeated call keeps the user's picks. The English
// texts mark a different letter for each Alt shortcut.
void TCsvOptionsF::Localize() {
  setWindowTitle(Loc(Section, "WindowCaption", "CSV export"));
  GroupBox1->setTitle(Loc(Section, "Delimiter", "Delimiter"));
  RadioButton1->setText(Loc(Section, "Comma", "&Comma (,)"));
  RadioButton2->setText(Loc(Section, "Semicolon", "&Semicolon (;)"));
  GroupBox2->setTitle(Loc(Section, "DecimalSeparator", "Decimal separator"));
  RadioButton3->setText(Loc(Section, "Point", "&Point (.)"));
  RadioButton4->setText(Filled(Loc(Section, "UsersSeparator", "&Your regional settings' (%s)"),
                               {QString(QLatin1Char(DecimalSeparator()))}));
  GroupBox3->setTitle(Loc(Section, "Encoding", "Encoding"));
  RadioButton5->setText(Loc(Section, "Utf8", "&UTF-8 (with a byte order mark)"));
  RadioButton6->setText(Filled(Loc(Section, "CodePage", "Code pa&ge (windows-%s)"),
                               {QString::number(AnsiCodePage().Number())}));
  CheckBox1->setText(
      Loc(Section, "Apostrophe",
          "Spreadsheet-safe: an &apostrophe before a text beginning with =, +, - or @"));
  Button1->setText(Loc(Section, "Export", "&Export"));
  Button2->setText(Loc(Section, "Cancel", "Cancel"));
}

// Escape and closing the window count as a reject, just as Button2 does.
bool TCsvOptionsF::Confirmed() { return Dialogs().ExecModal(*this) == QDialog::Accepted; }

// The decimal separator is kept as a flag, not a character; CsvExportOptions looks the character
// up when it is called.
TKonfig::TCsvExport TCsvOptionsF::Choices() const {
  TKonfig::TCsvExport c;
  c.Delimiter = RadioButton2->isChecked() ? ';' : ',';
  c.UserDecimal = RadioButton4->isChecked();
  c.CodePage = RadioButton6->isChecked();
  c.Apostrophe = CheckBox1->isChecked();
  // Set however the window was closed, so the result means a decision only after Confirmed gave
  // true.
  c.Chosen = true;
  return c;
}

TCsvExportOptions CsvExportOptions(const TKonfig::TCsvExport& choices) {
  TCsvExportOptions o;
  // Falls back to the comma as the constructor does, so window and export agree on an unexpected
  // stored character.
  o.Delimiter = choices.Delimiter == ';' ? ';' : ',';
  o.Decimal = choices.UserDecimal ? DecimalSeparator() : '.';
  o.CodePage = choices.CodePage;
  o.Apostrophe = choices.Apostrophe;
  return o;
}
