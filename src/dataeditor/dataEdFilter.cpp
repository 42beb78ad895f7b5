/*
 * Turns the texts typed into the column boxes and the any-field box into one TRecordFilter and
 * sets it on the table. Any change of a text runs Apply, while changes of the grid's header or
 * scroll position only rebuild or move the boxes. BarShown gates the filtering, so a hidden bar
 * never filters. A filter that the table loses while the bar is shown is set again from the boxes,
 * which hold the only copy of the texts.
 */
#include "dataeditor/dataEdFilter.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/globalUi.h"
#include "dataeditor/filterMatch.h"
#include "localization/uLocalizationForm.h"
#include "widgets/accessKeys.h"
#include "widgets/captionToolBar.h"
#include "widgets/dataSource.h"
#include "widgets/dbGrid.h"
#include "widgets/progress.h"
#include "widgets/qtText.h"

namespace {

const char* const Section = "DataEditor";
const char* const MarkedStyle = "QLineEdit { background: #ffd7d7; }";

QString Hint() {
  return Loc(Section, "FilterHint",
             "Text: found anywhere. Numbers: =, <, <=, >, >= or a range a..b. = alone: the empty value.");
}

}  // namespace

// The column boxes are not made here but by MakeBoxes, when the bar is shown or the header's
// section count changes. The any-field box has no placeholder or tip until Localize runs.
TFilterBar::TFilterBar(QWidget* window, TTable& table, TDataSource* source, TDBGrid* grid, QToolBar* toolRow)
    : QWidget(grid->parentWidget()), Table(table), Grid(grid) {
  setObjectName(QStringLiteral("FilterBar"));
  auto* rows = new QVBoxLayout(this);
  rows->setContentsMargins(0, 2, 0, 1);
  rows->setSpacing(1);
  auto* first = new QHBoxLayout;
  first->setContentsMargins(2, 0, 0, 0);
  AnyBox = new QLineEdit(this);
  AnyBox->setObjectName(QStringLiteral("FilterAnyField"));
  AnyBox->setFixedWidth(260);
  AnyBox->setClearButtonEnabled(true);
  AnyBox->installEventFilter(this);
  first->addWidget(AnyBox);
  first->addStretch(1);
  rows->addLayout(first);
  // The strip lies in this row without a layout, so PlaceBoxes can set its geometry freely. Boxes
  // scrolled partly out of view are clipped at its edges.
  auto* stripRow = new QWidget(this);
  stripRow->setFixedHeight(AnyBox->sizeHint().height());
  Strip = new QWidget(stripRow);
  rows->addWidget(stripRow);
  connect(AnyBox, &QLineEdit::textChanged, this, [this] { Apply(); });
  if (auto* panel = qobject_cast<QBoxLayout*>(parentWidget()->layout())) panel->insertWidget(0, this);
  hide();

  FilterButton = AddFlatCaptionButton(toolRow, "ToolButtonFilter", "&Filter");
  FilterButton->setCheckable(true);
  // clicked comes from the user only, so the setChecked in SetShown does not call back into
  // SetShown.
  connect(FilterButton, &QToolButton::clicked, this, [this](bool on) { SetShown(on); });
  new TAccessKeys(window, {FilterButton});
  ToggleKey = new QAction(this);
  ToggleKey->setObjectName(QStringLiteral("FilterKey"));
  ToggleKey->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
  ToggleKey->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  connect(ToggleKey, &QAction::triggered, this, [this] { SetShown(!BarShown); });
  window->addAction(ToggleKey);

  QHeaderView* titles = Grid->horizontalHeader();
  connect(titles, &QHeaderView::sectionResized, this, [this] { PlaceBoxes(); });
  connect(titles, &QHeaderView::sectionMoved, this, [this] { PlaceBoxes(); });
  connect(titles, &QHeaderView::geometriesChanged, this, [this] { PlaceBoxes(); });
  connect(titles, &QHeaderView::sectionCountChanged, this, [this] { MakeBoxes(); });
  connect(Grid->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { PlaceBoxes(); });
  Grid->installEventFilter(this);
  connect(source, &TDataSource::DataChange, this, [this] { AfterDataChange(); });
}

TFilterBar::~TFilterBar() = default;

void TFilterBar::Localize() {
  FilterButton->setText(Loc(Section, "Filter", "&Filter"));
  AnyBox->setPlaceholderText(Loc(Section, "FilterAnyField", "Any field"));
  AnyBox->setToolTip(Hint());
  // A marked box keeps its tip, because Apply returns at once while the bar is hidden and would
  // not restore it.
  for (QLineEdit* box : Boxes)
    if (!BoxMarked(box)) box->setToolTip(Hint());
  Apply();  // the marks' tips in the new language
}

QLineEdit* TFilterBar::ColumnBox(int column) const {
  return column >= 0 && column < static_cast<int>(Boxes.size()) ? Boxes[static_cast<size_t>(column)] : nullptr;
}

// Reads the property that Apply sets; a box not yet applied has none and counts as unmarked.
bool TFilterBar::BoxMarked(QLineEdit* box) const { return box->property("marked").toBool(); }

// BarShown changes first because the other methods test it: PlaceBoxes and Apply need it when
// showing, and when hiding it keeps AfterDataChange from putting the cleared filter back.
void TFilterBar::SetShown(bool shown) {
  BarShown = shown;
  FilterButton->setChecked(shown);
  setVisible(shown);
  if (shown) {
    MakeBoxes();
    Apply();
    AnyBox->setFocus(Qt::ShortcutFocusReason);
    return;
  }
  Guarded([this] {
    if (Table.Filtered()) Table.ClearFilter();
  });
  Grid->setFocus(Qt::OtherFocusReason);
}

// Rebuilds only when the field names or their order differ, so the boxes otherwise keep focus and
// cursor. Going from columns A, B to B, C keeps B's text, drops A's and leaves C empty.
void TFilterBar::MakeBoxes() {
  std::vector<std::string> fields;
  for (int c = 0; c < Grid->ColumnCount(); ++c) fields.push_back(Grid->ColumnFieldName(c));
  if (fields != BoxFields) {
    std::vector<std::pair<std::string, QString>> texts;
    // Must run before BoxFields is overwritten, as the old names pair with the old boxes by index.
    for (size_t i = 0; i < Boxes.size(); ++i) texts.emplace_back(BoxFields[i], Boxes[i]->text());
    for (QLineEdit* box : Boxes) delete box;
    Boxes.clear();
    BoxFields = fields;
    for (const std::string& field : fields) {
      auto* box = new QLineEdit(Strip);
      box->setObjectName(QStringLiteral("Filter_") + CpToQ(field, Table.TextForm()));
      box->setToolTip(Hint());
      // The text is set before textChanged is connected, so restoring it does not start a filter
      // run for each box.
      for (const auto& [name, text] : texts)
        if (name == field) box->setText(text);
      box->installEventFilter(this);
      connect(box, &QLineEdit::textChanged, this, [this] { Apply(); });
      box->show();
      Boxes.push_back(box);
    }
  }
  PlaceBoxes();
}

void TFilterBar::PlaceBoxes() {
  if (!isVisible() && !BarShown) return;
  QWidget* view = Grid->viewport();
  // The viewport's origin in the bar's own coordinates: with the viewport at x 32 in the parent
  // and the bar at 2, the strip starts at 30.
  const QPoint at = view->mapTo(parentWidget(), QPoint(0, 0)) - pos();
  const int height = Strip->parentWidget()->height();
  Strip->setGeometry(at.x(), 0, view->width(), height);
  QHeaderView* titles = Grid->horizontalHeader();
  for (size_t c = 0; c < Boxes.size(); ++c) {
    const int column = static_cast<int>(c);
    // The section position already includes the scroll and moved columns: a column starting at
    // 120, scrolled by 50, puts its box at 70.
    Boxes[c]->setGeometry(titles->sectionViewportPosition(column), 0, titles->sectionSize(column), height);
  }
}

bool TFilterBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Grid) {
    // The filter sees the event before the grid handles it, so placing waits for the next pass of
    // the event loop.
    if (event->type() == QEvent::Resize || event->type() == QEvent::Show) QTimer::singleShot(0, this, [this] { PlaceBoxes(); });
    return false;
  }
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    Grid->setFocus(Qt::OtherFocusReason);
    return true;
  }
  return false;
}

void TFilterBar::AfterDataChange() {
  if (Applying || ReapplyPending || !BarShown || Table.Filtered() || !Table.Active()) return;
  // A reload (Refresh) drops the table's filter: the boxes' texts go on holding.
  ReapplyPending = true;
  // Several data changes in a row lead to one Apply. The conditions are tested again because the
  // bar may have been hidden in the meantime.
  QTimer::singleShot(0, this, [this] {
    ReapplyPending = false;
    if (BarShown && !Table.Filtered()) Apply();
  });
}

void TFilterBar::Apply() {
  if (Applying || !BarShown) return;
  // While this is set, a nested Apply or AfterDataChange returns at once; TDone clears it on each
  // way out, exceptions included.
  Applying = true;
  Guarded([this] {
    struct TDone {
      bool& Flag;
      ~TDone() { Flag = false; }
    } done{Applying};
    if (!Table.Active()) return;
    // Indexed by table field, not by box: a first box over field 3 fills texts[3]. Fields without
    // a box stay empty, and a box whose field the table lacks keeps -1.
    std::vector<std::string> texts(static_cast<size_t>(Table.FieldCount()));
    std::vector<int> boxField(Boxes.size(), -1);
    for (size_t i = 0; i < Boxes.size(); ++i) {
      boxField[i] = Table.FieldIndex(BoxFields[i]);
      if (boxField[i] >= 0) texts[static_cast<size_t>(boxField[i])] = QToCp(Boxes[i]->text(), Table.TextForm());
    }
    const TRecordFilter filter(Table, texts, QToCp(AnyBox->text(), Table.TextForm()));
    // Marks are set before the filtering, so they match the typed texts even when it is cancelled.
    for (size_t i = 0; i < Boxes.size(); ++i) {
      const bool marked = !filter.BoxValid(boxField[i]);
      Boxes[i]->setProperty("marked", marked);
      Boxes[i]->setStyleSheet(marked ? QString::fromLatin1(MarkedStyle) : QString());
      Boxes[i]->setToolTip(marked ? Loc(Section, "FilterNoRule", "No number or range: no record matches.") : Hint());
    }
    Grid->EndCellEdit();
    if (filter.Empty()) {
      if (Table.Filtered()) Table.ClearFilter();
      return;
    }
    TProgress progress(window(), Loc(Section, "Filtering", "Filtering records..."), true);
    try {
      Table.SetFilter([&](const TRowView& row) { return filter.Matches(row); },
                      [&](uint64_t at, uint64_t total) { return progress.Step(at, total); });
    } catch (const TAbort&) {
      // Cancelled: the rows stay as they were.
    }
  });
  Applying = false;
}
