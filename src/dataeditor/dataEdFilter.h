#pragma once
// The data editor's filter bar: one box above each grid column (following the columns' widths
// and the horizontal scroll) and one box that matches any field, between the tool bar and the
// grid. The tool button "&Filter" and Ctrl+Shift+F show and hide it (Ctrl+F is Search);
// showing puts the focus in the any-field box, Escape in a box returns to the grid. Every
// change of a box's text filters the table at once by the rules of filterMatch.h, so that the
// grid, search, quick search, undo and the exports see only the matching records; a box whose
// text reads as no rule of its field's type is shown marked and lets nothing through. Hiding
// the bar shows every record again; the boxes keep their texts for the next time it shows.
// Work that lasts (millions of records) shows the progress window with Cancel; a cancelled
// filter leaves the rows as they were.
#include <QPointer>
#include <QString>
#include <QWidget>
#include <string>
#include <vector>

#include "table/memTable.h"

class QAction;
class QLineEdit;
class QToolBar;
class QToolButton;
class TDataSource;
class TDBGrid;

class TFilterBar : public QWidget {
  Q_OBJECT
public:
  // Puts the bar (hidden) above the grid in its parent's layout, its button at the end of
  // toolRow, and its key on window.
  TFilterBar(QWidget* window, TTable& table, TDataSource* source, TDBGrid* grid, QToolBar* toolRow);
  ~TFilterBar() override;

  void Localize();
  void SetShown(bool shown);  // as the button does
  bool Shown() const { return BarShown; }

  // For tests and screenshots.
  QToolButton* Button() const { return FilterButton; }
  QAction* KeyItem() const { return ToggleKey; }
  QLineEdit* AnyFieldBox() const { return AnyBox; }
  QLineEdit* ColumnBox(int column) const;  // the box above a grid column; nullptr for none
  bool BoxMarked(QLineEdit* box) const;    // its text reads as no rule of its field's type

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void Apply();          // the boxes' texts to the table
  void MakeBoxes();      // one per grid column, keeping the texts by field name
  void PlaceBoxes();     // over the columns as they stand now
  void AfterDataChange();  // a reload drops the table's filter: put it back

  TTable& Table;
  TDBGrid* Grid;
  QToolButton* FilterButton = nullptr;
  QAction* ToggleKey = nullptr;
  QLineEdit* AnyBox = nullptr;
  QWidget* Strip = nullptr;  // holds the column boxes, over the grid's viewport
  std::vector<QLineEdit*> Boxes;
  std::vector<std::string> BoxFields;  // each box's field name (code page bytes)
  bool BarShown = false;
  bool Applying = false;
  bool ReapplyPending = false;
};
