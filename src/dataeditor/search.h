#pragma once
// The search window: one criterion box per field of the data editor's table; shown modally.
#include <QDialog>
#include <string>
#include <vector>

#include "localization/uLocalizationForm.h"
#include "table/memTable.h"

class QAction;
class QLabel;
class QLineEdit;
class QScrollArea;
class QToolBar;
class QToolButton;

// Shared by every search window of the run: empty until a search window is first shown, then
// "ne". Only that first showing moves the focus on with a Tab key press.
extern std::string FirstShowDone;

class TSearchF : public QDialog, public TMyForm {
  Q_OBJECT
public:
  // The modal results the data editor reads.
  static constexpr int mrCancel = 2, mrYes = 6, mrNo = 7;

  TSearchF(QWidget* owner, TTable* table);
  void Localize() override;
  // Walks from the first record (or the next one) to the first record matching every box with
  // text; on no match returns to the record it was on and shows NRWF or NNRWF. The boxes keep
  // their texts, so Search next and a refined search use them. A refused post of an edit that
  // the first move ends passes on.
  bool FindMatch(bool fromFirst);
  // Shows the window modally (through Dialogs()), centred on its data editor and kept inside
  // the screen, and returns mrYes, mrNo or mrCancel.
  int ShowModalSearch();

  // For tests and the data editor.
  int CriterionCount() const;
  QLineEdit* CriterionBox(int field) const;
  QLabel* CriterionLabel(int field) const;
  QToolButton* SearchButton() const { return ToolButton1; }
  QToolButton* NewSearchButton() const { return ToolButton2; }
  QToolButton* CloseButton() const { return ToolButton3; }
  QScrollArea* RowsArea() const { return ScrollBox; }

  void reject() override;  // Esc, Close and the close box: mrCancel

signals:
  void LetterRefused();  // a box refused a letter that the table's code page lacks

protected:
  void showEvent(QShowEvent* event) override;  // FormShow

private:
  void ToolButton1Click();  // Search
  void ToolButton2Click();  // New search
  void ToolButton3Click();  // Close
  void BuildCriteria();
  void PlaceOnOwner();

  TTable* Table;
  QToolBar* ToolBar1 = nullptr;
  QToolButton* ToolButton1 = nullptr;
  QToolButton* ToolButton2 = nullptr;
  QToolButton* ToolButton3 = nullptr;
  QAction* Hledat1 = nullptr;  // Enter: Search
  QAction* Zavt1 = nullptr;    // Esc: Close
  QScrollArea* ScrollBox = nullptr;
  std::vector<QLabel*> Labels;
  std::vector<QLineEdit*> Boxes;
  std::vector<std::string> BoxFields;  // the field each box is bound to (the table's bytes)
};
