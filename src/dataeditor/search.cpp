#include "dataeditor/search.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

#include "app/globalUi.h"
#include "dataeditor/searchMatch.h"
#include "widgets/accessKeys.h"
#include "widgets/dialogs.h"
#include "widgets/qtText.h"

std::string FirstShowDone;

namespace {

constexpr int DesignWidth = 300;
constexpr int DesignHeight = 250;
constexpr int MaxWidth = 800;
constexpr int MaxHeight = 600;
constexpr int LabelCut = 160;
// The rows keep their places in the window (box tops at 30, 60, ...); the tool bar above them
// is this high, and the rows' scrolling area starts below it.
constexpr int ToolBarHeight = 26;

QToolButton* MakeButton(QToolBar* bar) {
  auto* b = new QToolButton(bar);
  b->setToolButtonStyle(Qt::ToolButtonTextOnly);
  b->setAutoRaise(true);
  b->setFixedHeight(21);
  b->setFocusPolicy(Qt::NoFocus);  // Tab goes from box to box only
  bar->addWidget(b);
  return b;
}

}  // namespace

TSearchF::TSearchF(QWidget* owner, TTable* table) : QDialog(owner), TMyForm(this), Table(table) {
  setObjectName(QStringLiteral("SearchF"));
  setWindowTitle(QStringLiteral("Search"));
  resize(DesignWidth, DesignHeight);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  ToolBar1 = new QToolBar(this);
  ToolBar1->setFixedHeight(ToolBarHeight);
  ToolBar1->setMovable(false);
  ToolBar1->setFloatable(false);
  ToolBar1->setFocusPolicy(Qt::NoFocus);
  ToolButton1 = MakeButton(ToolBar1);
  ToolButton2 = MakeButton(ToolBar1);
  ToolButton3 = MakeButton(ToolBar1);
  // The buttons act at once on their letters, so keys typed right after go where expected.
  new TAccessKeys(this, {ToolButton1, ToolButton2, ToolButton3});
  ToolButton1->setText(QStringLiteral("&Search"));
  ToolButton2->setText(QStringLiteral("&New search"));
  ToolButton3->setText(QStringLiteral("&Close"));
  connect(ToolButton1, &QToolButton::clicked, this, [this] { ToolButton1Click(); });
  connect(ToolButton2, &QToolButton::clicked, this, [this] { ToolButton2Click(); });
  connect(ToolButton3, &QToolButton::clicked, this, [this] { ToolButton3Click(); });
  layout->addWidget(ToolBar1);

  ScrollBox = new QScrollArea(this);
  ScrollBox->setFrameShape(QFrame::NoFrame);
  ScrollBox->setFocusPolicy(Qt::NoFocus);
  ScrollBox->setWidgetResizable(false);
  ScrollBox->setMinimumSize(1, 1);  // the window's height rule, not the area's own minimum
  layout->addWidget(ScrollBox, 1);

  // The window's shortcut menu: its keys work while any control of the window has the focus.
  Hledat1 = new QAction(QStringLiteral("Hledat"), this);
  Hledat1->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
  Hledat1->setShortcutContext(Qt::WindowShortcut);
  connect(Hledat1, &QAction::triggered, this, [this] { ToolButton1Click(); });
  Zavt1 = new QAction(QStringLiteral("Zavřít"), this);
  Zavt1->setShortcut(QKeySequence(Qt::Key_Escape));
  Zavt1->setShortcutContext(Qt::WindowShortcut);
  connect(Zavt1, &QAction::triggered, this, [this] { Guarded([this] { reject(); }); });
  addAction(Hledat1);
  addAction(Zavt1);
  setContextMenuPolicy(Qt::ActionsContextMenu);

  BuildCriteria();
  Localize();  // FormCreate
}

void TSearchF::BuildCriteria() {
  auto* rows = new QWidget(ScrollBox);  // inherits the window's font
  const std::vector<TFieldDef> defs = Table ? Table->FieldDefs() : std::vector<TFieldDef>();
  const int n = static_cast<int>(defs.size());

  int boxColumn = 0;
  for (int i = 0; i < n; ++i) {
    auto* label = new QLabel(CpToQ(defs[i].Name, Table->TextForm()) + u':', rows);
    const QSize natural = label->sizeHint();
    const int width = std::min(natural.width(), LabelCut);
    label->setGeometry(10, i * 30 + 33 - ToolBarHeight, width, natural.height());
    boxColumn = std::max(boxColumn, 10 + width + 10);
    Labels.push_back(label);
  }

  const int letterW = fontMetrics().horizontalAdvance(QLatin1Char('W'));
  int windowWidth = DesignWidth;
  int rowsWidth = 0;
  for (int i = 0; i < n; ++i) {
    auto* box = new QLineEdit(rows);
    const TFieldDef& def = defs[i];
    // The values hold the letters of the table's form only; a String size counts letters.
    TCodePageValidator* letters = SetTextFormLimits(
        box, Table->TextForm(), def.Type == TFieldType::String && def.Size > 0 ? def.Size : 0);
    connect(letters, &TCodePageValidator::Refused, this, &TSearchF::LetterRefused);
    // A file may give any width up to 2^31 - 1; a box is never wider than the window, so the
    // size counts only up to the window's letters and the product cannot overflow.
    const int size = def.Type == TFieldType::String ? std::clamp(def.Size, 0, MaxWidth) : 0;
    int width = size != 0 ? (size + 1) * letterW : 100;
    if (boxColumn + width + 20 > MaxWidth) {
      width = MaxWidth - 20 - boxColumn;
      windowWidth = MaxWidth;
    } else {
      windowWidth = std::max(windowWidth, boxColumn + width + 20);
    }
    box->setGeometry(boxColumn, i * 30 + 30 - ToolBarHeight, width, box->sizeHint().height());
    rowsWidth = std::max(rowsWidth, boxColumn + width + 2);
    Boxes.push_back(box);
    BoxFields.push_back(def.Name);
  }

  rows->resize(rowsWidth, std::max(0, n * 30 + 30 - ToolBarHeight));
  ScrollBox->setWidget(rows);
  resize(windowWidth, std::min(n * 30 + 60, MaxHeight));
  layout()->activate();  // the rows' places hold from construction, not only once shown
}

void TSearchF::Localize() {
  setWindowTitle(Loc("Search", "WindowCaption", "Search"));
  ToolButton1->setText(Loc("Search", "Search", "&Search"));
  ToolButton2->setText(Loc("Search", "NewSearch", "&New search"));
  ToolButton3->setText(Loc("Search", "Close", "&Close"));
}

int TSearchF::CriterionCount() const { return static_cast<int>(Boxes.size()); }
QLineEdit* TSearchF::CriterionBox(int field) const { return Boxes.at(field); }
QLabel* TSearchF::CriterionLabel(int field) const { return Labels.at(field); }

bool TSearchF::FindMatch(bool fromFirst) {
  if (!Table) return false;
  std::vector<TCriterion> criteria;
  for (size_t i = 0; i < Boxes.size(); ++i)
    criteria.push_back({BoxFields[i], QToCp(Boxes[i]->text(), Table->TextForm())});

  bool found = false;
  {
    // The grid is held during the walk and told of the move once, where the walk ends: the
    // owner's after-scroll handler is collected instead of run for every record passed.
    struct THold {
      TTable& T;
      std::function<void()> AfterScroll;
      bool Moved = false;
      explicit THold(TTable& t) : T(t), AfterScroll(std::move(t.AfterScroll)) {
        T.AfterScroll = [this] { Moved = true; };
        T.DisableControls();
      }
      ~THold() {
        T.AfterScroll = std::move(AfterScroll);
        T.EnableControls();
        if (Moved && T.AfterScroll) Guarded(T.AfterScroll);
      }
    } hold(*Table);
    found = FindMatchInTable(*Table, criteria, fromFirst);
  }
  if (!found)
    ShowError(fromFirst ? Loc("Messages", "NRWF", "No records were found.")
                        : Loc("Messages", "NNRWF", "No next records were found."));
  return found;
}

void TSearchF::PlaceOnOwner() {
  QWidget* owner = parentWidget();
  if (!owner) return;
  // A modal window would centre itself on the frame; it belongs over its own data editor, and
  // whole on the screen.
  const QRect ownerRect(owner->mapToGlobal(QPoint(0, 0)), owner->size());
  const QRect screen = owner->screen()->availableGeometry();
  const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
  const QSize outer = size().grownBy(frame);
  const QPoint centred = ownerRect.center() - QPoint(outer.width() / 2, outer.height() / 2);
  const int x = std::clamp(centred.x(), screen.left(),
                           std::max(screen.left(), screen.right() + 1 - outer.width()));
  const int y = std::clamp(centred.y(), screen.top(),
                           std::max(screen.top(), screen.bottom() + 1 - outer.height()));
  move(x, y);
}

int TSearchF::ShowModalSearch() {
  PlaceOnOwner();
  setResult(0);
  const int result = Dialogs().ExecModal(*this);
  return result == mrYes || result == mrNo ? result : mrCancel;
}

void TSearchF::ToolButton1Click() {
  Guarded([this] { done(FindMatch(true) ? mrYes : mrNo); });
}

void TSearchF::ToolButton2Click() {
  Guarded([this] {
    for (QLineEdit* box : Boxes) box->clear();
    if (!Boxes.empty()) Boxes.front()->setFocus(Qt::OtherFocusReason);
  });
}

void TSearchF::ToolButton3Click() {
  Guarded([this] { reject(); });
}

void TSearchF::reject() { done(mrCancel); }

void TSearchF::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (event->spontaneous()) return;
  Guarded([this] {
    // The focus starts in the first box unless the window remembers another one.
    if (!focusWidget() && !Boxes.empty()) Boxes.front()->setFocus(Qt::OtherFocusReason);
    if (FirstShowDone.empty()) {
      QWidget* target = focusWidget() ? focusWidget() : this;
      QCoreApplication::postEvent(target,
                                  new QKeyEvent(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier));
      QCoreApplication::postEvent(target,
                                  new QKeyEvent(QEvent::KeyRelease, Qt::Key_Tab, Qt::NoModifier));
      FirstShowDone = "ne";
    }
  });
}
