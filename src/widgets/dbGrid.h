#pragma once
// The data grid: a view of a table through its data source, one column per field (or per chosen
// field), with a record-indicator column, titles, in-place editing and the table's current
// record as the grid's current row. No per-record objects: a million records open at once.
#include <QColor>
#include <QTableView>
#include <functional>
#include <string>
#include <vector>

class TDataSource;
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
  std::string ColumnFieldName(int column) const;  // code page bytes
  QString ColumnTitle(int column) const;
  void SetColumnTitle(int column, const QString& title);
  QColor ColumnTitleColor(int column) const;
  void SetColumnTitleColor(int column, const QColor& color);
  void SetColumnWidthChars(int column, int chars);
  int CurrentColumn() const;  // selected column (field column index, 0-based)
  void SetCurrentColumn(int column);

  // No editing in the grid (sortings editor); whole-row selection.
  void SetReadOnly(bool readOnly);
  void SetRowSelect(bool rowSelect);
  // Ends the in-place cell editor, writing its text into the record.
  void EndCellEdit();

  // Key-press hook for typed characters (before the grid handles them): return true to
  // consume the key.
  std::function<bool(QChar key)> OnKeyPress;

signals:
  void TitleClick(int column);

private:
  struct TPrivate;
  TPrivate* d;
};
