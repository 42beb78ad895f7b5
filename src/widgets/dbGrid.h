#pragma once
// The data grid: a view of a table through its data source, one column per field (or per chosen
// field), with a record-indicator column, titles, in-place editing and the table's current
// record as the grid's current row. No per-record objects: a million records open at once.
// The cell editor refuses, with a beep, a letter that the table's text form cannot hold (any
// letter passes in a Unicode table).
#include <QColor>
#include <QTableView>
#include <functional>
#include <string>
#include <vector>

class QLineEdit;
class TError;
class TDataSource;
class TTable;
class TTableModel;

class TDBGrid : public QTableView {
  Q_OBJECT
public:
  explicit TDBGrid(QWidget* parent = nullptr);
  ~TDBGrid() override;

  void SetDataSource(TDataSource* source);
  TDataSource* DataSource() const;
  // Columns shown: the named fields in this order; an empty list shows every field in
  // structure order (the default, rebuilt when the table's fields change).
  void SetColumnFields(const std::vector<std::string>& fieldNames);

  int ColumnCount() const;
  std::string ColumnFieldName(int column) const;  // the table's bytes
  QString ColumnTitle(int column) const;
  void SetColumnTitle(int column, const QString& title);
  // The title's colour; the window-text colour unless one was set.
  QColor ColumnTitleColor(int column) const;
  void SetColumnTitleColor(int column, const QColor& color);
  void SetColumnWidthChars(int column, int chars);  // chars is clamped to what a screen shows
  int CurrentColumn() const;  // selected column (field column index, 0-based)
  void SetCurrentColumn(int column);

  // No editing in the grid (sortings editor); whole-row selection.
  void SetReadOnly(bool readOnly);
  void SetRowSelect(bool rowSelect);
  // Ends the in-place cell editor, writing its text into the record. A text the field refuses
  // throws the table's failure and the editor stays open with it.
  void EndCellEdit();
  // Closes the in-place cell editor without writing (the record is no longer being edited).
  void CancelCellEdit();
  // Toggles the Yes/No at a cell of the current record (putting it into editing); the record
  // is posted as a typed value is, when the current record moves.
  void ToggleCheck(const QModelIndex& index);
  // The open in-place cell editor, or nullptr.
  QLineEdit* CellEditor() const;
  TTableModel* TableModel() const;
  // The record indicator shown for a row: "▶" browse, "I" edit, "*" insert, "" elsewhere.
  QString RowIndicator(int row) const;

  // Rows the owner marks as selected records: painted as selected, their indicator too
  // (unset: none). Call RepaintMarks after the marks changed.
  std::function<bool(int row)> RowMarked;
  void RepaintMarks();
  // A left mouse press on a row, on a cell or on the record indicator, before the grid handles
  // it: return true to consume it.
  std::function<bool(int row, Qt::KeyboardModifiers mods, bool indicator)> OnRowPress;
  // A key press that reaches the grid itself (none typed into an open cell editor), before the
  // grid handles it: return true to consume it.
  std::function<bool(QKeyEvent* event)> OnKey;
  int PageRows() const;  // the rows a page key moves by

  // Key-press hook for typed characters (before the grid or its open cell editor handles
  // them): return true to consume the key. Esc arrives as 27 and Backspace as 8; a letter beyond
  // the first plane as its two halves, the second only when the first was consumed.
  std::function<bool(QChar key)> OnKeyPress;
  // Told when the field refuses the cell editor's text, before the failure passes on.
  std::function<void(const TError&)> OnWriteRefused;

signals:
  void TitleClick(int column);
  void CurrentColumnChanged(int column);
  // The cell editor refused a letter that the table's code page lacks.
  void LetterRefused();

protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
  void keyboardSearch(const QString& search) override;

private:
  friend class TGridSelectionModel;
  friend class TGridDelegate;
  TTable* Table() const;
  // The view asks to make another cell current: the table moves first (posting an edit); a
  // refusal keeps the current cell. target is the cell to make current.
  bool BeforeCurrentChange(const QModelIndex& index, QModelIndex& target);
  void SyncCurrent();        // the current cell follows the table's current record
  void ApplyColumnWidths();  // default widths for new columns
  void EditorTextEdited();
  void WriteEditor();        // throws the table's failure
  void LeaveEditorByTab(bool forward);
  void AppendAtEnd();
  bool TypedIntoEmptyTable(QKeyEvent* event);
  void SelectCurrent();
  bool OfferKeyPress(QKeyEvent* event);  // true when OnKeyPress consumed the key

  struct TPrivate;
  TPrivate* d;
};
