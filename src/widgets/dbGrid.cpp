#include "widgets/dbGrid.h"

#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStyleOptionHeader>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <algorithm>
#include <map>

#include "app/globalUi.h"
#include "table/memTable.h"
#include "widgets/dataSource.h"
#include "widgets/qtText.h"
#include "widgets/tableModel.h"

namespace {

// Sets a flag for the length of a scope, also when the scope ends by an exception.
class TFlagScope {
public:
  explicit TFlagScope(bool& flag) : Flag(flag), Before(flag) { Flag = true; }
  ~TFlagScope() { Flag = Before; }

private:
  bool& Flag;
  bool Before;
};

// The character a key press types, as the key-press hook sees it: Esc is 27, Backspace 8.
QChar KeyChar(const QKeyEvent* event) {
  const Qt::KeyboardModifiers mods = event->modifiers();
  if (mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return QChar();
  if (event->key() == Qt::Key_Escape) return QChar(27);
  if (event->key() == Qt::Key_Backspace) return QChar(8);
  const QString text = event->text();
  // Delete types nothing, although some platforms give it the text DEL.
  if (text.isEmpty() || text.front().unicode() == 127) return QChar();
  return text.front();
}

bool IsTypedText(const QKeyEvent* event) {
  const QChar c = KeyChar(event);
  return !c.isNull() && c.unicode() >= 32 && c.unicode() != 127;
}

// The in-place cell editor. The grid's own command keys (its actions' shortcuts, such as
// Shift+Del) stay commands while the editor has the focus.
class TCellEditor : public QLineEdit {
public:
  TCellEditor(QWidget* parent, QWidget* grid) : QLineEdit(parent), Grid(grid) {}
  bool Loaded = false;

protected:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::ShortcutOverride && Grid) {
      auto* ke = static_cast<QKeyEvent*>(e);
      const QKeySequence pressed(ke->keyCombination());
      for (const QAction* action : Grid->actions())
        for (const QKeySequence& s : action->shortcuts())
          if (s == pressed) {
            e->ignore();
            return true;
          }
    }
    return QLineEdit::event(e);
  }

  // Left at the start of the text and Right at its end go on to the neighbouring cell.
  void keyPressEvent(QKeyEvent* e) override {
    const bool plain = (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && !hasSelectedText() &&
        ((e->key() == Qt::Key_Left && cursorPosition() == 0) ||
         (e->key() == Qt::Key_Right && cursorPosition() == text().size()))) {
      e->ignore();
      return;
    }
    QLineEdit::keyPressEvent(e);
  }

private:
  QPointer<QWidget> Grid;
};

// The record indicator column: a triangle on the current row while browsing, "I" while it is
// edited, "*" while it is a new record.
class TIndicatorHeader : public QHeaderView {
public:
  explicit TIndicatorHeader(QWidget* parent) : QHeaderView(Qt::Vertical, parent) {}
  static constexpr int Width = 14;
  std::function<bool(int row)> Marked;
  std::function<void(int row, Qt::KeyboardModifiers mods)> Pressed;
  // A fixed width: the header never measures its sections' texts (a million of them).
  QSize sizeHint() const override { return QSize(Width, defaultSectionSize()); }

protected:
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override {
    if (!rect.isValid()) return;
    QStyleOptionHeader opt;
    initStyleOption(&opt);
    opt.rect = rect;
    opt.section = logicalIndex;
    opt.text.clear();
    style()->drawControl(QStyle::CE_HeaderSection, &opt, painter, this);
    const bool marked = Marked && Marked(logicalIndex);
    if (marked) painter->fillRect(rect.adjusted(1, 1, -1, -1), palette().color(QPalette::Highlight));
    const QString mark = model() ? model()->headerData(logicalIndex, Qt::Vertical).toString()
                                 : QString();
    if (mark.isEmpty()) return;
    painter->save();
    const QColor ink = palette().color(marked ? QPalette::HighlightedText : QPalette::ButtonText);
    if (mark == TTableModel::BrowseMark) {
      painter->setRenderHint(QPainter::Antialiasing);
      const int h = std::min(rect.height() - 6, 9);
      const QPointF c = QRectF(rect).center();
      QPainterPath path;
      path.moveTo(c.x() - h / 2.0 + 1, c.y() - h / 2.0);
      path.lineTo(c.x() + h / 2.0, c.y());
      path.lineTo(c.x() - h / 2.0 + 1, c.y() + h / 2.0);
      path.closeSubpath();
      painter->fillPath(path, ink);
    } else {
      painter->setPen(ink);
      painter->drawText(rect, Qt::AlignCenter, mark);
    }
    painter->restore();
  }

  void mousePressEvent(QMouseEvent* event) override {
    const int row = logicalIndexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && row >= 0 && Pressed) {
      Pressed(row, event->modifiers());
      event->accept();
      return;
    }
    QHeaderView::mousePressEvent(event);
  }
};

}  // namespace

// The view's current cell changes only when the table could move to its record.
class TGridSelectionModel : public QItemSelectionModel {
public:
  TGridSelectionModel(QAbstractItemModel* model, TDBGrid* grid)
      : QItemSelectionModel(model, grid), Grid(grid) {}

  void setCurrentIndex(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) override {
    QModelIndex target = index;
    if (!Grid->BeforeCurrentChange(index, target)) return;
    QItemSelectionModel::setCurrentIndex(target, command);
  }

private:
  TDBGrid* Grid;
};

// Opens the cell editor on the cell's text and lets the grid write it into the record. Losing
// the focus keeps the text waiting in the editor; Tab leaves the grid.
class TGridDelegate : public QStyledItemDelegate {
public:
  explicit TGridDelegate(TDBGrid* grid) : QStyledItemDelegate(grid), Grid(grid) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                        const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    auto* e = static_cast<TCellEditor*>(editor);
    if (e->Loaded) return;  // the record's own notifications never overwrite what is typed
    e->setText(index.data(Qt::EditRole).toString());
    e->Loaded = true;
  }
  void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override;
  // A Yes/No's check box: a left click on the box toggles it (the grid writes the record);
  // a double click on it does nothing more. Space is the grid's own key.
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
    if (!(index.flags() & Qt::ItemIsUserCheckable))
      return QStyledItemDelegate::editorEvent(event, model, option, index);
    if (event->type() != QEvent::MouseButtonRelease && event->type() != QEvent::MouseButtonDblClick)
      return false;
    auto* me = static_cast<QMouseEvent*>(event);
    if (me->button() != Qt::LeftButton) return false;
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    const QRect box = style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, widget);
    if (!box.contains(me->position().toPoint())) return false;
    if (event->type() == QEvent::MouseButtonRelease) Grid->ToggleCheck(index);
    return true;
  }
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    if (Grid->RowMarked && Grid->RowMarked(index.row())) option->state |= QStyle::State_Selected;
  }
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                            const QModelIndex&) const override {
    editor->setGeometry(option.rect);
  }

  // A value cut at the cell's edge (a long Float's exponent, a long text) is shown whole in a
  // tool tip, as far as a tool tip can hold it.
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override {
    if (event->type() != QEvent::ToolTip || !view || !index.isValid())
      return QStyledItemDelegate::helpEvent(event, view, option, index);
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    QStyle* style = view->style();
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    const int room =
        style->subElementRect(QStyle::SE_ItemViewItemText, &opt, view).width() - 2 * margin;
    if (opt.text.isEmpty() || opt.fontMetrics.horizontalAdvance(opt.text) <= room) {
      QToolTip::hideText();
      event->ignore();
      return true;
    }
    QToolTip::showText(event->globalPos(), ToolTipText(opt.text), view->viewport(), option.rect);
    return true;
  }

  static QString ToolTipText(QString text) {
    constexpr int MaxChars = 1000, LineChars = 80;
    if (text.size() > MaxChars) text = text.left(MaxChars) + QChar(0x2026);
    for (qsizetype at = LineChars; at < text.size(); at += LineChars + 1)
      text.insert(at, QLatin1Char('\n'));
    return text;
  }

protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::FocusOut) return false;
    if (event->type() == QEvent::KeyPress) {
      auto* ke = static_cast<QKeyEvent*>(event);
      if (ke->key() == Qt::Key_Tab || ke->key() == Qt::Key_Backtab) {
        const bool forward =
            ke->key() == Qt::Key_Tab && !(ke->modifiers() & Qt::ShiftModifier);
        Grid->LeaveEditorByTab(forward);
        return true;
      }
      // The owner's key-press hook sees what is typed into the cell too (quick search).
      if (Grid->OfferKeyPress(ke)) return true;
    }
    return QStyledItemDelegate::eventFilter(object, event);
  }

private:
  TDBGrid* Grid;
};

struct TDBGrid::TPrivate {
  TDataSource* Source = nullptr;
  TTableModel* Model = nullptr;
  TGridDelegate* Delegate = nullptr;
  QPointer<TCellEditor> Editor;
  QPersistentModelIndex EditorIndex;
  bool EditorModified = false;
  bool WriteFailed = false;
  bool Syncing = false;  // the grid follows the table: no move back to it
  bool Moving = false;   // the grid moves the table itself
  bool ReadOnly = false;
  bool RowSelect = false;
  int Column = 0;
  std::map<std::string, int> Widths;  // pixels, by field: what the user or the owner chose
  bool ApplyingWidths = false;
};

QWidget* TGridDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                     const QModelIndex& index) const {
  auto* e = new TCellEditor(parent, Grid);
  e->setFrame(false);
  TTable* t = Grid->Table();
  const int f = Grid->d->Model->ColumnFieldIndex(index.column());
  const TTextForm& form = t ? t->TextForm() : TTextForm::CodePage();
  const TFieldDef* def = t && f >= 0 ? &t->FieldDefs()[f] : nullptr;
  // A String field's size counts letters (code page: a byte a letter).
  TCodePageValidator* letters = SetTextFormLimits(
      e, form, def && def->Type == TFieldType::String && def->Size > 0 ? def->Size : 0,
      e->maxLength());
  QObject::connect(letters, &TCodePageValidator::Refused, Grid, &TDBGrid::LetterRefused);
  if (def) {
    if (def->Type == TFieldType::Integer || def->Type == TFieldType::Float)
      e->setAlignment(Qt::AlignRight);
  }
  Grid->d->Editor = e;
  Grid->d->EditorIndex = index;
  Grid->d->EditorModified = false;
  QObject::connect(e, &QLineEdit::textEdited, Grid, [g = Grid] { g->EditorTextEdited(); });
  return e;
}

void TGridDelegate::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex&) const {
  if (editor != Grid->d->Editor) return;
  Grid->d->WriteFailed = !Guarded([this] { Grid->WriteEditor(); });
}

TDBGrid::TDBGrid(QWidget* parent) : QTableView(parent), d(new TPrivate) {
  d->Model = new TTableModel(this);
  setModel(d->Model);
  QItemSelectionModel* standard = selectionModel();
  setSelectionModel(new TGridSelectionModel(d->Model, this));
  delete standard;
  d->Delegate = new TGridDelegate(this);
  setItemDelegate(d->Delegate);

  auto* indicator = new TIndicatorHeader(this);
  setVerticalHeader(indicator);
  indicator->setSectionResizeMode(QHeaderView::Fixed);
  indicator->setDefaultSectionSize(fontMetrics().height() + 5);
  indicator->setMinimumSectionSize(fontMetrics().height() + 5);
  indicator->setFixedWidth(TIndicatorHeader::Width);
  indicator->setSectionsClickable(false);
  indicator->Marked = [this](int row) { return RowMarked && RowMarked(row); };
  indicator->Pressed = [this](int row, Qt::KeyboardModifiers mods) {
    setFocus(Qt::MouseFocusReason);
    if (OnRowPress) Guarded([&] { OnRowPress(row, mods, true); });
  };
  indicator->setHighlightSections(false);

  QHeaderView* titles = horizontalHeader();
  titles->setSectionResizeMode(QHeaderView::Interactive);
  titles->setSectionsClickable(true);
  titles->setHighlightSections(false);
  titles->setSortIndicatorShown(false);
  titles->setStretchLastSection(false);
  titles->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  titles->setMinimumSectionSize(8);

  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setEditTriggers(QAbstractItemView::DoubleClicked |
                  QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
  setTabKeyNavigation(false);  // Tab leaves the grid
  setShowGrid(true);
  setWordWrap(false);
  setCornerButtonEnabled(false);
  setFocusPolicy(Qt::StrongFocus);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);

  // The current cell stays marked when the grid does not have the focus.
  QPalette pal = palette();
  pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
  pal.setColor(QPalette::Inactive, QPalette::HighlightedText,
               pal.color(QPalette::Active, QPalette::HighlightedText));
  setPalette(pal);

  connect(titles, &QHeaderView::sectionClicked, this, [this](int column) {
    Guarded([&] { emit TitleClick(column); });
  });
  connect(titles, &QHeaderView::sectionResized, this, [this](int column, int, int size) {
    if (d->ApplyingWidths || column < 0 || column >= d->Model->ColumnCount()) return;
    d->Widths[d->Model->ColumnFieldName(column)] = size;
  });
  connect(d->Model, &QAbstractItemModel::modelReset, this, [this] { ApplyColumnWidths(); });
  // The view drops its editors when the rows go; the grid lets go of its own first.
  connect(d->Model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { CancelCellEdit(); });
  connect(d->Model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
          [this](const QModelIndex&, int first, int last) {
            if (d->Editor && d->EditorIndex.row() >= first && d->EditorIndex.row() <= last)
              CancelCellEdit();
          });
  connect(d->Model, &TTableModel::ColumnsRebuilt, this, [this] { ApplyColumnWidths(); });
}

TDBGrid::~TDBGrid() {
  if (d->Source) disconnect(d->Source, nullptr, this, nullptr);
  delete d;
}

TTable* TDBGrid::Table() const { return d->Model->Table(); }
TTableModel* TDBGrid::TableModel() const { return d->Model; }
TDataSource* TDBGrid::DataSource() const { return d->Source; }
QLineEdit* TDBGrid::CellEditor() const { return d->Editor; }
QString TDBGrid::RowIndicator(int row) const { return d->Model->Indicator(row); }

void TDBGrid::SetDataSource(TDataSource* source) {
  if (d->Source) disconnect(d->Source, nullptr, this, nullptr);
  CancelCellEdit();
  d->Source = source;
  d->Model->SetTable(source ? source->Table() : nullptr);
  if (!source) return;
  // Each notification only brings the view in line with the table; nothing here may throw
  // back into the table's operation.
  // While the model follows the table, the view's own moves of its current cell (off a
  // removed row, say) are the view's business and never move the table.
  auto guard = [this](auto&& code) {
    try {
      TFlagScope syncing(d->Syncing);
      code();
    } catch (...) {
    }
  };
  connect(source, &TDataSource::DataChange, this, [this, guard] {
    guard([this] {
      d->Model->TableChanged();
      SyncCurrent();
    });
  });
  connect(source, &TDataSource::RecordChange, this, [this, guard] {
    guard([this] {
      d->Model->SyncRows();
      d->Model->CurrentRecordChanged();
    });
  });
  connect(source, &TDataSource::Scrolled, this, [this, guard] {
    guard([this] {
      d->Model->SyncRows();
      d->Model->StateOrPositionChanged();
      SyncCurrent();
    });
  });
  connect(source, &TDataSource::StateChange, this, [this, guard] {
    guard([this] {
      TTable* t = Table();
      // A record that is no longer being edited takes no more text from the cell editor.
      if (d->Editor && (!t || !t->Active() || !IsEditing(t->State()))) CancelCellEdit();
      d->Model->SyncRows();
      d->Model->StateOrPositionChanged();
      SyncCurrent();
    });
  });
  connect(source, &QObject::destroyed, this, [this] {
    d->Source = nullptr;
    CancelCellEdit();
    d->Model->SetTable(nullptr);
  });
  SyncCurrent();
}

void TDBGrid::SetColumnFields(const std::vector<std::string>& fieldNames) {
  CancelCellEdit();
  d->Model->SetColumnFields(fieldNames);
  SyncCurrent();
}

int TDBGrid::ColumnCount() const { return d->Model->ColumnCount(); }

std::string TDBGrid::ColumnFieldName(int column) const {
  if (column < 0 || column >= ColumnCount()) return std::string();
  return d->Model->ColumnFieldName(column);
}

QString TDBGrid::ColumnTitle(int column) const {
  if (column < 0 || column >= ColumnCount()) return QString();
  return d->Model->ColumnTitle(column);
}

void TDBGrid::SetColumnTitle(int column, const QString& title) {
  d->Model->SetColumnTitle(column, title);
}

QColor TDBGrid::ColumnTitleColor(int column) const {
  if (column < 0 || column >= ColumnCount()) return QColor();
  const QColor c = d->Model->ColumnTitleColor(column);
  return c.isValid() ? c : palette().color(QPalette::WindowText);
}

void TDBGrid::SetColumnTitleColor(int column, const QColor& color) {
  d->Model->SetColumnTitleColor(column, color);
  horizontalHeader()->viewport()->update();
}

void TDBGrid::SetColumnWidthChars(int column, int chars) {
  if (column < 0 || column >= ColumnCount()) return;
  // No screen shows more than this many digits in a row; the product stays far from overflow.
  constexpr int MaxChars = 2000;
  chars = std::clamp(chars, 0, MaxChars);
  const int width = chars * fontMetrics().horizontalAdvance(QLatin1Char('0')) + 8;
  d->Widths[d->Model->ColumnFieldName(column)] = width;
  TFlagScope applying(d->ApplyingWidths);
  horizontalHeader()->resizeSection(column, width);
}

void TDBGrid::ApplyColumnWidths() {
  TFlagScope applying(d->ApplyingWidths);
  const QFontMetrics cells = fontMetrics();
  QHeaderView* titles = horizontalHeader();
  const QFontMetrics heads = titles->fontMetrics();
  const int digit = cells.horizontalAdvance(QLatin1Char('0'));
  // A header that paints after each resize finds every column's place anew each time: with
  // many columns that is a walk over all of them per column. It paints once at the end.
  const bool painting = titles->updatesEnabled();
  titles->setUpdatesEnabled(false);
  struct TPaintAgain {
    QHeaderView* Titles;
    bool On;
    ~TPaintAgain() {
      Titles->setUpdatesEnabled(On);
      Titles->viewport()->update();
    }
  } paintAgain{titles, painting};
  for (int c = 0; c < ColumnCount(); ++c) {
    auto chosen = d->Widths.find(d->Model->ColumnFieldName(c));
    int width;
    if (chosen != d->Widths.end()) {
      width = chosen->second;
    } else {
      width = std::max(d->Model->DefaultWidthChars(c) * digit + 8,
                       heads.horizontalAdvance(d->Model->ColumnTitle(c)) + 12);
    }
    horizontalHeader()->resizeSection(c, width);
  }
}

int TDBGrid::CurrentColumn() const {
  const QModelIndex current = currentIndex();
  return current.isValid() ? current.column() : d->Column;
}

void TDBGrid::SetCurrentColumn(int column) {
  if (column < 0 || column >= ColumnCount()) return;
  d->Column = column;
  const QModelIndex current = currentIndex();
  if (current.isValid())
    selectionModel()->setCurrentIndex(d->Model->index(current.row(), column),
                                      QItemSelectionModel::NoUpdate);
}

void TDBGrid::SetReadOnly(bool readOnly) {
  d->ReadOnly = readOnly;
  d->Model->SetReadOnly(readOnly);
  if (readOnly) CancelCellEdit();
  setEditTriggers(readOnly ? QAbstractItemView::NoEditTriggers
                           : QAbstractItemView::DoubleClicked |
                                 QAbstractItemView::EditKeyPressed |
                                 QAbstractItemView::AnyKeyPressed);
}

void TDBGrid::SetRowSelect(bool rowSelect) {
  d->RowSelect = rowSelect;
  setSelectionBehavior(rowSelect ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
  SelectCurrent();
}

void TDBGrid::SelectCurrent() {
  const QModelIndex current = currentIndex();
  if (!current.isValid()) {
    selectionModel()->clearSelection();
    return;
  }
  QItemSelectionModel::SelectionFlags flags = QItemSelectionModel::ClearAndSelect;
  if (d->RowSelect) flags |= QItemSelectionModel::Rows;
  selectionModel()->select(current, flags);
}

void TDBGrid::SyncCurrent() {
  TTable* t = Table();
  if (d->Moving || !t || !t->Active() || t->ControlsDisabled()) return;
  const int row = t->RecNo();
  if (row < 0 || row >= d->Model->rowCount() || ColumnCount() == 0) return;
  const int column = std::clamp(CurrentColumn(), 0, ColumnCount() - 1);
  const QModelIndex target = d->Model->index(row, column);
  if (currentIndex() != target) {
    TFlagScope syncing(d->Syncing);
    selectionModel()->setCurrentIndex(target, QItemSelectionModel::NoUpdate);
  }
  SelectCurrent();
  scrollTo(target, QAbstractItemView::EnsureVisible);
}

bool TDBGrid::BeforeCurrentChange(const QModelIndex& index, QModelIndex& target) {
  target = index;
  TTable* t = Table();
  if (d->Syncing || !index.isValid() || !t || !t->Active()) return true;
  const bool rowChange = index.row() != t->RecNo();
  const bool moved = Guarded([&] {
    if (d->Editor) EndCellEdit();  // a refused value keeps the editor, and the cell
    if (!rowChange) return;
    TFlagScope moving(d->Moving);
    t->MoveTo(index.row());  // posts an edited record; a refused post keeps it current
  });
  if (!moved) {
    // The table stays where it is; make sure the view shows that.
    QMetaObject::invokeMethod(this, [this] { SyncCurrent(); }, Qt::QueuedConnection);
    return false;
  }
  // A posted record may have taken another place in the order in force.
  const int row = t->RecNo();
  if (row >= 0 && row < d->Model->rowCount()) target = d->Model->index(row, index.column());
  return true;
}

void TDBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  // The table moved on its own (search, sorting, refresh): what the editor held is not for the
  // record now current.
  if (d->Syncing && d->Editor && current.row() != previous.row()) CancelCellEdit();
  QTableView::currentChanged(current, previous);
  if (current.isValid()) d->Column = current.column();
  SelectCurrent();
  if (current.column() != previous.column()) emit CurrentColumnChanged(current.column());
}

void TDBGrid::setSelection(const QRect&, QItemSelectionModel::SelectionFlags) {
  SelectCurrent();  // the selection is always the current cell (or row)
}

void TDBGrid::keyboardSearch(const QString&) {}  // typing edits, it never jumps

void TDBGrid::focusInEvent(QFocusEvent* event) {
  SyncCurrent();
  QTableView::focusInEvent(event);
  if (d->Editor && d->Editor->isVisible()) d->Editor->setFocus(Qt::OtherFocusReason);
}

bool TDBGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
  if (d->ReadOnly) return false;
  TTable* t = Table();
  if (!t || !t->Active() || !index.isValid()) return false;
  if (trigger != QAbstractItemView::NoEditTriggers && index.row() != t->RecNo())
    return false;  // only the current record is edited
  return QTableView::edit(index, trigger, event);
}

void TDBGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
  if (d->WriteFailed && editor == d->Editor) {
    d->WriteFailed = false;  // the field refused the text: go on editing it
    editor->setFocus(Qt::OtherFocusReason);
    return;
  }
  if (editor == d->Editor) {
    d->Editor = nullptr;
    d->EditorModified = false;
  }
  if (hint == QAbstractItemDelegate::EditNextItem || hint == QAbstractItemDelegate::EditPreviousItem)
    hint = QAbstractItemDelegate::NoHint;
  QTableView::closeEditor(editor, hint);
}

void TDBGrid::EditorTextEdited() {
  d->EditorModified = true;
  TTable* t = Table();
  if (!t || IsEditing(t->State())) return;
  // The first change of the text puts the record into editing.
  if (!Guarded([t] { t->Edit(); })) CancelCellEdit();
}

void TDBGrid::WriteEditor() {
  TTable* t = Table();
  if (!d->Editor || !t) return;
  const int f = d->Model->ColumnFieldIndex(d->EditorIndex.column());
  if (f < 0) return;
  if (!IsEditing(t->State())) t->Edit();
  try {
    t->SetString(f, QToCp(d->Editor->text(), t->TextForm()));
  } catch (const TError& e) {
    if (OnWriteRefused) OnWriteRefused(e);
    throw;
  }
  d->EditorModified = false;
}

void TDBGrid::EndCellEdit() {
  if (!d->Editor) return;
  if (d->EditorModified) WriteEditor();
  QWidget* editor = d->Editor;
  d->Editor = nullptr;
  d->EditorModified = false;
  QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void TDBGrid::CancelCellEdit() {
  if (!d->Editor) return;
  QWidget* editor = d->Editor;
  d->Editor = nullptr;
  d->EditorModified = false;
  d->WriteFailed = false;
  QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void TDBGrid::LeaveEditorByTab(bool forward) {
  if (Guarded([this] { EndCellEdit(); })) focusNextPrevChild(forward);
}

void TDBGrid::AppendAtEnd() {
  TTable* t = Table();
  Guarded([&] {
    EndCellEdit();
    // A new record that holds nothing yet stays the one new record.
    if (t->State() == TTableState::Insert && !t->Modified() && t->RecNo() == t->RowCount() - 1)
      return;
    t->CheckBrowseMode();  // posts an edited record; a refused post keeps it
    t->Append();
  });
}

bool TDBGrid::TypedIntoEmptyTable(QKeyEvent* event) {
  TTable* t = Table();
  if (d->ReadOnly || !t || !t->Active() || d->Model->rowCount() > 0 || ColumnCount() == 0 ||
      !IsTypedText(event))
    return false;
  // Typing into an empty table starts its first record.
  if (!Guarded([t] { t->Edit(); })) return true;
  SyncCurrent();
  if (currentIndex().isValid()) edit(currentIndex(), QAbstractItemView::AnyKeyPressed, event);
  return true;
}

bool TDBGrid::OfferKeyPress(QKeyEvent* event) {
  const QChar typed = KeyChar(event);
  if (typed.isNull() || !OnKeyPress) return false;
  bool consumed = false;
  Guarded([&] { consumed = OnKeyPress(typed); });
  // A letter beyond the first plane is two of Qt's characters: the second half follows the
  // first to a hook that took it.
  const QString text = event->text();
  if (consumed && typed.isHighSurrogate() && text.size() >= 2 && text[1].isLowSurrogate())
    Guarded([&] { OnKeyPress(text[1]); });
  if (consumed) event->accept();
  return consumed;
}

void TDBGrid::RepaintMarks() {
  viewport()->update();
  verticalHeader()->viewport()->update();
}

int TDBGrid::PageRows() const {
  const int row = std::max(1, verticalHeader()->defaultSectionSize());
  return std::max(1, viewport()->height() / row);
}

void TDBGrid::mousePressEvent(QMouseEvent* event) {
  const QModelIndex at = indexAt(event->position().toPoint());
  if (event->button() == Qt::LeftButton && at.isValid() && OnRowPress) {
    bool consumed = false;
    Guarded([&] { consumed = OnRowPress(at.row(), event->modifiers(), false); });
    if (consumed) {
      setFocus(Qt::MouseFocusReason);
      event->accept();
      return;
    }
  }
  QTableView::mousePressEvent(event);
}

void TDBGrid::ToggleCheck(const QModelIndex& index) {
  TTable* t = Table();
  const int f = d->Model->ColumnFieldIndex(index.column());
  if (d->ReadOnly || !t || !t->Active() || f < 0 || t->FieldDefs()[f].Type != TFieldType::Boolean) return;
  if (index.row() != t->RecNo()) return;  // only the current record is changed
  Guarded([&] {
    EndCellEdit();
    if (!IsEditing(t->State())) t->Edit();
    // An empty box shows unticked: toggling it ticks it.
    t->SetInteger(f, t->IsNull(f) || t->AsInteger(f) == 0 ? 1 : 0);
  });
}

void TDBGrid::keyPressEvent(QKeyEvent* event) {
  const QModelIndex current = currentIndex();
  if (event->key() == Qt::Key_Space && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
      current.isValid() && (current.flags() & Qt::ItemIsUserCheckable)) {
    ToggleCheck(current);  // Space toggles a Yes/No, whatever else typing does
    event->accept();
    return;
  }
  if (OfferKeyPress(event)) return;
  if (OnKey) {
    bool consumed = false;
    Guarded([&] { consumed = OnKey(event); });
    if (consumed) {
      event->accept();
      return;
    }
  }
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  if (mods & (Qt::AltModifier | Qt::MetaModifier)) {
    event->ignore();  // the window's button accelerators
    return;
  }
  TTable* t = Table();
  const bool active = t && t->Active();
  const bool editable = active && !d->ReadOnly;
  switch (event->key()) {
    case Qt::Key_Escape:
      if (mods == Qt::NoModifier && active && IsEditing(t->State())) {
        Guarded([&] {
          CancelCellEdit();
          t->Cancel();
        });
        event->accept();
        return;
      }
      break;
    case Qt::Key_Insert:
      if (mods == Qt::NoModifier && editable) {
        Guarded([&] {
          EndCellEdit();
          t->CheckBrowseMode();
          t->Insert();
        });
        event->accept();
        return;
      }
      break;
    case Qt::Key_Delete:
      if (mods == Qt::ControlModifier && editable) {
        // The grid's own delete asks nothing; on an empty table there is nothing to delete.
        if (t->RowCount() > 0)
          Guarded([&] {
            CancelCellEdit();
            t->Delete();
          });
        event->accept();
        return;
      }
      break;
    case Qt::Key_Down:
      if (mods == Qt::NoModifier && editable &&
          (d->Model->rowCount() == 0 || t->RecNo() == d->Model->rowCount() - 1)) {
        AppendAtEnd();  // down past the last row appends a record
        event->accept();
        return;
      }
      break;
    default:
      if (TypedIntoEmptyTable(event)) {
        event->accept();
        return;
      }
      break;
  }
  QTableView::keyPressEvent(event);
}
