#include "structure/structureField.h"

#include <QButtonGroup>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/globalUi.h"
#include "app/uKonfig.h"
#include "widgets/qtText.h"
#include "localization/uLocalizationForm.h"

namespace {

const char* const Section = "StructureEditorField";

}  // namespace

// --- TRadioGroup ---

TRadioGroup::TRadioGroup(QWidget* parent) : QGroupBox(parent) {
  Group = new QButtonGroup(this);
  Group->setExclusive(true);
  Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(8, 2, 8, 2);
  Layout->setSpacing(0);
  connect(Group, &QButtonGroup::idToggled, this,
          [this](int id, bool checked) { ButtonToggled(id, checked); });
}

void TRadioGroup::SetItems(const QStringList& captions) {
  if (captions.size() == Count()) {
    for (int i = 0; i < Count(); ++i) Item(i)->setText(captions.at(i));
    return;
  }
  for (QRadioButton* b : Buttons) delete b;
  Buttons.clear();
  Index = -1;
  for (const QString& caption : captions) {
    auto* b = new QRadioButton(caption, this);
    b->setObjectName(QStringLiteral("rg1Item%1").arg(Count()));
    Group->addButton(b, Count());
    Layout->addWidget(b);
    b->show();  // at once, not when the layout gets round to it
    Buttons.push_back(b);
  }
}

void TRadioGroup::SetItemIndex(int index) {
  if (index < -1 || index >= Count()) index = -1;
  if (index == Index) return;
  Index = index;  // first, so that the toggles below are not taken for a user's click
  if (index < 0) {
    // An exclusive group cannot uncheck its checked button.
    Group->setExclusive(false);
    for (QRadioButton* b : Buttons) b->setChecked(false);
    Group->setExclusive(true);
  } else {
    Item(index)->setChecked(true);
  }
  emit Click();
}

void TRadioGroup::ButtonToggled(int id, bool checked) {
  if (!checked || id == Index) return;
  Index = id;
  emit Click();
}

// --- TfieldF ---

TfieldF::TfieldF(QWidget* parent) : QFrame(parent) {
  resize(DesignWidth, DesignHeight);
  setFixedHeight(DesignHeight);
  setMinimumWidth(DesignWidth);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

  rg1 = new TRadioGroup(this);
  rg1->setObjectName(QStringLiteral("rg1"));
  rg1->setGeometry(16, 8, 137, 105);

  Label1 = new QLabel(this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->move(168, 23);

  Edit1 = new QLineEdit(this);
  Edit1->setObjectName(QStringLiteral("Edit1"));
  Edit1->setGeometry(208, 18, 121, 21);
  SetNameForm(TTextForm::CodePage());  // the structure editor sets the form it saves in
  Label1->setBuddy(Edit1);

  Label2 = new QLabel(this);
  Label2->setObjectName(QStringLiteral("Label2"));
  Label2->move(168, 55);
  Label2->hide();

  Edit2 = new QLineEdit(this);
  Edit2->setObjectName(QStringLiteral("Edit2"));
  Edit2->setGeometry(208, 50, 121, 21);
  Edit2->hide();
  Label2->setBuddy(Edit2);

  Button1 = new QPushButton(this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(344, 32, 89, 25);
  Button1->setAutoDefault(false);

  connect(rg1, &TRadioGroup::Click, this, [this] { Guarded([this] { rg1Click(); }); });
  connect(Button1, &QPushButton::clicked, this, [this] { Guarded([this] { Button1Click(); }); });
}

void TfieldF::LocalizeFrame() {
  rg1->setTitle(QLatin1Char(' ') + Loc(Section, "DataType", "Data type") + QLatin1Char(' '));
  const bool isNew = rg1->Count() == 0;
  rg1->SetItems({Loc(Section, "Integer", "Integer"), Loc(Section, "Float", "Float"),
                 Loc(Section, "String", "String"), Loc(Section, "Date", "Date"),
                 Loc(Section, "Boolean", "Yes/No")});
  if (isNew) {
    // Tab goes through the frame as it reads: type, name, size, Remove Field. Shift+Tab from
    // the name reaches String, as before Date and Yes/No were added; the arrows go on to them.
    setTabOrder(rg1->Item(TypeBoolean), rg1->Item(TypeString));
    setTabOrder(rg1->Item(TypeString), Edit1);
    setTabOrder(Edit1, Edit2);
    setTabOrder(Edit2, Button1);
    rg1->SetItemIndex(TypeInteger);
  }
  Label1->setText(Loc(Section, "Name", "&Name:"));
  Label1->adjustSize();
  Label2->setText(Loc(Section, "Size", "&Size:"));
  Label2->adjustSize();
  Button1->setText(Loc(Section, "RemoveField", "R&emove Field"));
  ArrangeForTexts();
}

void TfieldF::ArrangeForTexts() {
  // The design places: label 168, boxes 208, button 344 (89 wide). A longer text moves what
  // stands right of it, never under it; the frame grows by as much.
  constexpr int labelLeft = 168, boxLeft = 208, boxWidth = 121, buttonGap = 15, buttonWidth = 89;
  constexpr int labelGap = 0;  // the label's own width already ends past its text
  const int labels = std::max(Label1->width(), Label2->width());
  const int left = std::max(boxLeft, labelLeft + labels + labelGap);
  Edit1->move(left, Edit1->y());
  Edit2->move(left, Edit2->y());
  const int buttonLeft = left + boxWidth + buttonGap;
  Button1->setGeometry(buttonLeft, Button1->y(),
                       std::max(buttonWidth, Button1->sizeHint().width()), Button1->height());
  setMinimumWidth(std::max(DesignWidth, Button1->geometry().right() + 1 + buttonGap));
}

void TfieldF::rg1Click() {
  if (rg1->ItemIndex() == TypeString) {
    if (Edit2->text().isEmpty()) Edit2->setText(QString::number(Konfig->DefaultStringLength));
    Edit2->show();
    Label2->show();
  } else {
    Edit2->hide();
    Edit2->clear();
    Label2->hide();
  }
}

void TfieldF::Button1Click() {
  // Out of the list, not freed: the editor's scroll box keeps owning the frame.
  if (QWidget* parent = parentWidget())
    if (QLayout* list = parent->layout()) list->removeWidget(this);
  hide();
}

void TfieldF::SetNameForm(const TTextForm& form, int letters) {
  SetTextFormLimits(Edit1, form, letters);
}
