#pragma once
// The grid's model: a view of a table with no per-record objects. Rows are the table's rows in
// the order of the index in force (RowCount, TextAt); the vertical header carries the record
// indicator of the current row; columns are fields, each with its own title and title colour.
#include <QAbstractTableModel>
#include <QColor>
#include <QString>
#include <string>
#include <string_view>
#include <vector>

#include "table/memTable.h"

class TTableModel : public QAbstractTableModel {
  Q_OBJECT
public:
  // The record indicator texts of the vertical header.
  static const QString BrowseMark;  // "▶"
  static const QString EditMark;    // "I"
  static const QString InsertMark;  // "*"

  explicit TTableModel(QObject* parent = nullptr);

  void SetTable(TTable* table);  // nullptr shows nothing
  TTable* Table() const { return DataSet; }
  // The named fields in this order; empty: every field in structure order.
  void SetColumnFields(const std::vector<std::string>& fieldNames);
  void SetReadOnly(bool readOnly) { ReadOnly = readOnly; }
  bool IsReadOnly() const { return ReadOnly; }

  int ColumnCount() const { return static_cast<int>(Columns.size()); }
  const std::string& ColumnFieldName(int column) const { return Columns.at(column).Field; }
  int ColumnFieldIndex(int column) const;  // index in the table's fields; -1 when missing
  QString ColumnTitle(int column) const { return Columns.at(column).Title; }
  void SetColumnTitle(int column, const QString& title);
  QColor ColumnTitleColor(int column) const { return Columns.at(column).TitleColor; }
  void SetColumnTitleColor(int column, const QColor& color);
  // The default width of a column in characters, from its field.
  int DefaultWidthChars(int column) const;
  // A cell shows at most this many letters of a value (more than any screen holds in a row),
  // then "…": a value of hundreds of megabytes is never laid out whole. The cell editor takes
  // at most the field's size, or QLineEdit's own limit for a field without one.
  static constexpr int MaxShownChars = 8192;
  static constexpr int EditorMaxLength = 32767;
  static QString ShownText(std::string_view bytes, const TTextForm& form);
  // The record indicator of a row: BrowseMark, EditMark or InsertMark on the current row.
  QString Indicator(int row) const;

  // What the table reported (through its data source). Each returns true when the columns were
  // rebuilt or the rows were reset, so that the view lays itself out anew.
  bool TableChanged();
  void CurrentRecordChanged();
  void StateOrPositionChanged();
  // Brings the row count in line with the table (an inserted row appears or goes incrementally).
  bool SyncRows();

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
  void ColumnsRebuilt();

private:
  struct TColumn {
    std::string Field;  // the table's bytes
    int FieldIndex = -1;
    QString Title;
    QColor TitleColor;  // invalid: the header's own colour
  };
  bool RebuildColumnsIfNeeded();
  int TableRows() const;
  void UpdateIndicator();

  TTable* DataSet = nullptr;
  std::vector<std::string> ChosenFields;
  std::vector<TColumn> Columns;
  int Rows = 0;
  int InsertRow = -1;      // the row of an inserted record not yet posted
  int IndicatorRow = -1;   // the row whose indicator was last shown
  bool ReadOnly = false;
};
