#pragma once
// The search window: one criterion box per field of the data editor's table; shown modally.
#include <QDialog>
#include <vector>

#include "localization/uLocalizationForm.h"
#include "table/memTable.h"

class QLabel;
class QLineEdit;
class QToolButton;

class TSearchF : public QDialog, public TMyForm {
  Q_OBJECT
public:
  // The modal results the data editor reads.
  static constexpr int mrCancel = 2, mrYes = 6, mrNo = 7;

  TSearchF(QWidget* owner, TTable* table);
  void Localize() override;
  // Walks from the first record (or the next one) to the first record matching every box with
  // text; on no match returns to the record it was on and shows NRWF or NNRWF.
  bool FindMatch(bool fromFirst);
  // Shows the window modally (through Dialogs()) and returns mrYes, mrNo or mrCancel.
  int ShowModalSearch();

  // For tests and the data editor.
  int CriterionCount() const;
  QLineEdit* CriterionBox(int field) const;
  QLabel* CriterionLabel(int field) const;

private:
  TTable* Table;
};
