#pragma once
// The list shown before the fields of a data file are changed: every value that would be lost
// or changed (record, field, old value, new value), the fields removed with the count of their
// values, and the sortings the change touches. Shown modally; the file is written only when the
// user chooses Change fields.
#include <QDialog>

#include "localization/uLocalizationForm.h"
#include "structure/restructure.h"

class QLabel;
class QPushButton;
class QTreeWidget;

class TRestructureReportF : public QDialog, public TMyForm {
  Q_OBJECT
public:
  // form: how the file's texts are held (its names and values are shown through it).
  TRestructureReportF(QWidget* owner, const TRestructurePlan& plan, int64_t records,
                      const TTextForm& form = TTextForm::CodePage());
  void Localize() override;
  // Shows the window modally (through Dialogs()); true when the user chose Change fields.
  bool Confirmed();

  // What the user reads, for tests.
  QString Summary() const;
  QTreeWidget* Values() const { return ListView1; }
  QTreeWidget* Sortings() const { return ListView2; }
  QPushButton* ChangeButton() const { return Button1; }
  QPushButton* CancelButton() const { return Button2; }

private:
  const TRestructurePlan& Plan;
  const TTextForm& Form;
  int64_t Records;
  QLabel* Label1 = nullptr;
  QTreeWidget* ListView1 = nullptr;
  QLabel* Label2 = nullptr;
  QTreeWidget* ListView2 = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* Button2 = nullptr;
};
