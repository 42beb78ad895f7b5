/*
 * Feeds a grid view straight from a table: cell texts, check marks and row marks are read from the
 * table at the moment the view asks. What the model holds itself is the column list and Rows, the
 * row count last announced to the view. SyncRows and TableChanged compare these with the table's
 * present state and announce the difference, as a one-row step or as a full reset. IndicatorRow
 * remembers where the mark was last drawn, so that a move repaints both the row left and the row
 * entered.
 */
#include "widgets/tableModel.h"

#include <QBrush>
#include <algorithm>
#include <unordered_map>

#include "table/fieldText.h"
#include "widgets/qtText.h"

const QString TTableModel::BrowseMark = QStringLiteral("\u25B6");
const QString TTableModel::EditMark = QStringLiteral("I");
const QString TTableModel::InsertMark = QStringLiteral("*");

TTableModel::TTableModel(QObject* parent) : QAbstractTableModel(parent) {}

// Clearing Columns first makes every column new, so titles and colours given for the former table
// are not carried over to fields of the same name. ChosenFields stays in force for the new table.
void TTableModel::SetTable(TTable* table) {
  beginResetModel();
  DataSet = table;
  Columns.clear();
  RebuildColumnsIfNeeded();
  Rows = TableRows();
  InsertRow = -1;
  IndicatorRow = -1;
  endResetModel();
  emit ColumnsRebuilt();
}

void TTableModel::SetColumnFields(const std::vector<std::string>& fieldNames) {
  ChosenFields = fieldNames;
  beginResetModel();
  RebuildColumnsIfNeeded();
  Rows = TableRows();
  endResetModel();
  emit ColumnsRebuilt();
}

int TTableModel::TableRows() const {
  if (!DataSet || !DataSet->Active()) return 0;
  return std::max(0, DataSet->RowCount());
}

// Returns true when the names or their order changed. Field indexes are looked up again even when
// nothing else differs, since a changed structure can move a field while its name stays. A chosen
// name the table lacks keeps its column, with index -1.
bool TTableModel::RebuildColumnsIfNeeded() {
  std::vector<std::string> names = ChosenFields;
  if (names.empty() && DataSet)
    for (const TFieldDef& def : DataSet->FieldDefs()) names.push_back(def.Name);

  bool same = names.size() == Columns.size();
  for (size_t i = 0; same && i < names.size(); ++i) same = names[i] == Columns[i].Field;
  if (same) {
    for (TColumn& c : Columns) c.FieldIndex = DataSet ? DataSet->FieldIndex(c.Field) : -1;
    return false;
  }
  // A column that stays keeps what its owner gave it (title, colour).
  std::unordered_map<std::string_view, size_t> oldColumn;
  // The map's keys are views into the Field strings of Columns, so Columns must stay untouched
  // until the loop below has finished.
  oldColumn.reserve(Columns.size());
  for (size_t i = 0; i < Columns.size(); ++i) oldColumn.emplace(Columns[i].Field, i);
  std::vector<TColumn> rebuilt;
  rebuilt.reserve(names.size());
  for (const std::string& name : names) {
    const auto old = oldColumn.find(name);
    TColumn c;
    if (old != oldColumn.end()) {
      // Copied, not moved: a field chosen twice finds the same old column twice, and moving would
      // also change the string behind the map's key.
      c = Columns[old->second];
    } else {
      c.Field = name;
      c.Title = CpToQ(name, DataSet ? DataSet->TextForm() : TTextForm::CodePage());
    }
    c.FieldIndex = DataSet ? DataSet->FieldIndex(name) : -1;
    rebuilt.push_back(std::move(c));
  }
  Columns = std::move(rebuilt);
  return true;
}

int TTableModel::ColumnFieldIndex(int column) const {
  if (column < 0 || column >= ColumnCount()) return -1;
  return Columns[column].FieldIndex;
}

void TTableModel::SetColumnTitle(int column, const QString& title) {
  if (column < 0 || column >= ColumnCount() || Columns[column].Title == title) return;
  Columns[column].Title = title;
  emit headerDataChanged(Qt::Horizontal, column, column);
}

void TTableModel::SetColumnTitleColor(int column, const QColor& color) {
  if (column < 0 || column >= ColumnCount()) return;
  Columns[column].TitleColor = color;
  emit headerDataChanged(Qt::Horizontal, column, column);
}

int TTableModel::DefaultWidthChars(int column) const {
  const int f = ColumnFieldIndex(column);
  if (f < 0 || !DataSet) return 10;
  const TFieldDef& def = DataSet->FieldDefs()[f];
  switch (def.Type) {
    case TFieldType::Integer:
      return 10;
    case TFieldType::Float:
      return 22;  // the widest shown text: "-1.79769313486232e+308"
    case TFieldType::Date:
      return 10;  // "31.12.2024"
    case TFieldType::Boolean:
      return 4;   // a check box
    case TFieldType::String:
      // Long texts would make a column wider than the window; the user widens it if he wants.
      return std::clamp(static_cast<int>(def.Size), 4, 40);
    case TFieldType::Other:
      break;
  }
  return 10;
}

QString TTableModel::Indicator(int row) const {
  if (!DataSet || !DataSet->Active() || row < 0 || row != DataSet->RecNo()) return QString();
  switch (DataSet->State()) {
    case TTableState::Edit:
    case TTableState::SetKey:
      return EditMark;
    case TTableState::Insert:
      return InsertMark;
    default:
      return BrowseMark;
  }
}

// Rows outside the announced count are skipped, because the view does not know them. The old row
// is announced too, otherwise its mark would stay on the screen beside the new one.
void TTableModel::UpdateIndicator() {
  const int now = DataSet && DataSet->Active() ? DataSet->RecNo() : -1;
  const int before = IndicatorRow;
  IndicatorRow = now;
  if (before >= 0 && before < Rows) emit headerDataChanged(Qt::Vertical, before, before);
  if (now >= 0 && now < Rows) emit headerDataChanged(Qt::Vertical, now, now);
}

// With 5 rows shown, an insert at the end gives n = 6 and RecNo 5: row 5 is announced and kept in
// InsertRow. Cancelling gives n = 5 and that row is removed; posting leaves n = 6 and only
// InsertRow is forgotten. In these cases Rows equals n at the end, so the result is false and the
// view keeps its layout.
bool TTableModel::SyncRows() {
  const int n = TableRows();
  const TTableState state = DataSet ? DataSet->State() : TTableState::Inactive;
  if (InsertRow >= 0 && state != TTableState::Insert) {
    // The inserted record was cancelled (its row goes) or posted (its row stays).
    if (n == Rows - 1 && InsertRow < Rows) {
      beginRemoveRows(QModelIndex(), InsertRow, InsertRow);
      Rows = n;
      endRemoveRows();
    }
    InsertRow = -1;
  }
  if (n == Rows + 1 && state == TTableState::Insert && InsertRow < 0) {
    const int row = std::clamp(DataSet->RecNo(), 0, Rows);
    beginInsertRows(QModelIndex(), row, row);
    Rows = n;
    endInsertRows();
    InsertRow = row;
  }
  if (n == Rows) return false;
  // Any other difference in the count cannot be tied to one known row, so everything is reset.
  beginResetModel();
  Rows = n;
  InsertRow = state == TTableState::Insert ? DataSet->RecNo() : -1;
  IndicatorRow = -1;
  endResetModel();
  return true;
}

bool TTableModel::TableChanged() {
  std::vector<TColumn> before = Columns;
  const bool rebuilt = RebuildColumnsIfNeeded();
  const int n = TableRows();
  if (rebuilt || n != Rows) {
    // Columns or rows differ: the view lays itself out anew.
    std::vector<TColumn> after = std::move(Columns);
    // The old columns are put back while the reset is announced, so that whoever reacts to its
    // start still sees columns and Rows that belong together.
    Columns = std::move(before);
    beginResetModel();
    Columns = std::move(after);
    Rows = n;
    const TTableState state = DataSet ? DataSet->State() : TTableState::Inactive;
    InsertRow = state == TTableState::Insert ? DataSet->RecNo() : -1;
    // The reset makes the view read all headers again; with no former row remembered,
    // UpdateIndicator announces the current one alone.
    IndicatorRow = -1;
    endResetModel();
    if (rebuilt) emit ColumnsRebuilt();
    UpdateIndicator();
    return true;
  }
  // Same shape: values or order changed; only the visible cells are read again.
  if (Rows > 0 && !Columns.empty())
    emit dataChanged(index(0, 0), index(Rows - 1, ColumnCount() - 1));
  UpdateIndicator();
  return false;
}

void TTableModel::CurrentRecordChanged() {
  const int row = DataSet && DataSet->Active() ? DataSet->RecNo() : -1;
  if (row >= 0 && row < Rows && !Columns.empty())
    emit dataChanged(index(row, 0), index(row, ColumnCount() - 1));
}

void TTableModel::StateOrPositionChanged() { UpdateIndicator(); }

QString TTableModel::ShownText(std::string_view bytes, const TTextForm& form) {
  // A letter takes at least one byte, so a value of no more than MaxShownChars bytes cannot exceed
  // the limit and needs no counting. A longer one still may fit: 10000 bytes of two-byte UTF-8
  // letters are 5000 letters and are shown whole, without the ellipsis.
  if (bytes.size() <= static_cast<size_t>(MaxShownChars)) return CpToQ(bytes, form);
  const size_t cut = form.BytesOfLetters(bytes, static_cast<size_t>(MaxShownChars));
  if (cut == bytes.size()) return CpToQ(bytes, form);
  return CpToQ(bytes.substr(0, cut), form) + QChar(0x2026);
}

// Cells have no children: for a valid parent the count must be 0, or the table would look like a
// tree.
int TTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : Rows; }

int TTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : ColumnCount();
}

// Rows may lag behind the table until the next notification, so the row is checked against the
// table's own count before a value is read. Exceptions end here as an empty value instead of
// passing into the view that asked.
QVariant TTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || !DataSet || !DataSet->Active()) return {};
  const int f = ColumnFieldIndex(index.column());
  if (f < 0) return {};
  const bool checkBox = DataSet->FieldDefs()[f].Type == TFieldType::Boolean;
  switch (role) {
    case Qt::CheckStateRole: {
      // A Yes/No shows a check box and no text; an empty one shows unticked, as no.
      if (!checkBox || index.row() >= DataSet->RowCount()) return {};
      try {
        const bool yes = !DataSet->IsNullAt(index.row(), f) && DataSet->TextAt(index.row(), f) == BooleanText(true);
        return yes ? Qt::Checked : Qt::Unchecked;
      } catch (...) {
        return {};
      }
    }
    case Qt::DisplayRole:
    case Qt::EditRole: {
      if (checkBox || index.row() >= DataSet->RowCount()) return {};
      try {
        const std::string text = DataSet->TextAt(index.row(), f);
        if (role == Qt::EditRole) {
          // The cell editor takes no more letters than the field's size.
          const TFieldDef& def = DataSet->FieldDefs()[f];
          const size_t limit = def.Type == TFieldType::String && def.Size > 0
                                   ? static_cast<size_t>(def.Size)
                                   : static_cast<size_t>(EditorMaxLength);
          const TTextForm& form = DataSet->TextForm();
          // The cut is made on the bytes, before the conversion, so a huge value is never turned
          // into Qt text whole. BytesOfLetters turns the limit in letters into a byte length that
          // suits the table's form.
          return CpToQ(std::string_view(text).substr(0, form.BytesOfLetters(text, limit)), form);
        }
        return ShownText(text, DataSet->TextForm());
      } catch (...) {
        return {};  // a row that went away meanwhile: the next notification repaints
      }
    }
    case Qt::TextAlignmentRole: {
      const TFieldType type = DataSet->FieldDefs()[f].Type;
      const bool number = type == TFieldType::Integer || type == TFieldType::Float;
      return QVariant::fromValue(Qt::Alignment((number ? Qt::AlignRight : Qt::AlignLeft) |
                                               Qt::AlignVCenter));
    }
    default:
      return {};
  }
}

QVariant TTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Vertical) {
    if (role == Qt::DisplayRole) return Indicator(section);
    return {};
  }
  if (section < 0 || section >= ColumnCount()) return {};
  if (role == Qt::DisplayRole) return Columns[section].Title;
  // Without a valid colour the role stays unanswered, which leaves the header its own colour.
  if (role == Qt::ForegroundRole && Columns[section].TitleColor.isValid())
    return QBrush(Columns[section].TitleColor);
  return {};
}

// A Boolean cell returns before ReadOnly is looked at: it is checkable in a read-only model as
// well and never gets the editable flag. A column whose field is missing can be selected but not
// edited.
Qt::ItemFlags TTableModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  const int field = ColumnFieldIndex(index.column());
  if (field >= 0 && DataSet && DataSet->Active() && DataSet->FieldDefs()[field].Type == TFieldType::Boolean) {
    f |= Qt::ItemIsUserCheckable;  // toggled by the grid (Space, a click), never typed into
    return f;
  }
  if (!ReadOnly && field >= 0) f |= Qt::ItemIsEditable;
  return f;
}
