#pragma once
// TDataEdStatus: the status line at the foot of a data editor. It shows the data file's name,
// "N of M records" (N the records the grid shows, its unposted new record left out; M all the
// records), the sorting in force, and the figures of the grid's current column over the shown
// records: for Integer and Float the count, sum, average, minimum and maximum of the values,
// for a String the count of non-empty values; numbers as the grid shows them. The figures are
// found once (TColumnStats) and kept up to date on every change of a record; a change of the
// sorting, of the current column or a reload finds them again. The line is brought up to date
// once per turn of the event loop after the changes that need it, never while the table's
// controls are held (a walk, an import).
// After a save that the table refused it says why (the field and the reason, in the language in
// force) until the next change or move that succeeds.
// It shows the table's kind: a Unicode (UTF-8) table or one of the code page. When a letter is
// refused because a code page table cannot hold it, it says so and how to convert the table,
// once in the window's life, in place of the figures until the record moves or its editing ends:
// no box is put in the way of typing.
#include <QPointer>
#include <QWidget>
#include <exception>

#include "dataeditor/columnStats.h"

class QLabel;
class TDataSource;
class TDBGrid;

class TDataEdStatus : public QWidget {
  Q_OBJECT
public:
  // Appends itself to the editor's layout; follows the data source's table and the grid's
  // current column. The table must outlive it.
  TDataEdStatus(QWidget* editor, TDataSource* source, TDBGrid* grid);
  ~TDataEdStatus() override;

  void Localize();  // every text again, in the language in force
  // A save refused with this failure: its reason is shown. A silent abort keeps a reason told
  // already (the table's failure reached OnPostError first); an unknown failure says only that
  // the record was not saved.
  void Refused(std::exception_ptr failure);
  void Refused(const std::exception& failure);
  // A letter the code page lacks was refused (grid, edits, search boxes, quick search).
  void LetterRefused();

  // What the line shows, piece by piece (the reason: "" when none is shown).
  QString FileText() const;
  QString RecordsText() const;
  QString SortingText() const;
  QString ColumnText() const;
  QString ReasonText() const;
  QString KindText() const;
  QString HintText() const;  // "" when the hint is not shown
  const TColumnStats& Stats() const { return Figures; }

private:
  void Schedule();    // an update at the next turn of the event loop
  void UpdateNow();   // every text from the table as it stands
  void ClearReason();
  void ClearHint();
  void GiveHintRoom(bool on);
  QString Hint() const;
  QString ReasonFor(const std::exception& failure) const;
  QString FiguresText();

  TTable& T;
  QPointer<TDBGrid> Grid;  // the window may free it first
  TColumnStats Figures;
  QLabel* FileLabel = nullptr;
  QLabel* RecordsLabel = nullptr;
  QLabel* SortingLabel = nullptr;
  QLabel* ColumnLabel = nullptr;
  QLabel* ReasonLabel = nullptr;
  QLabel* KindLabel = nullptr;
  QLabel* HintLabel = nullptr;
  QWidget* CountSeparator = nullptr;
  QWidget* SortingSeparator = nullptr;
  bool HintTold = false;  // once per window
  std::exception_ptr Reason;  // the refusal shown, or none
  std::string ShownIndex;     // the sorting the figures were found under
  uint64_t ShownChoice = 0;   // the table's choice of shown records they were found for
  bool Pending = false;
};
