#pragma once
// The import report: why a CSV file was not imported (the first failing lines with line number,
// field and reason, and the count of all), or which of its columns were skipped. Shown modally.
#include <QDialog>

#include "dataeditor/csvImport.h"
#include "localization/uLocalizationForm.h"
#include "platform/errors.h"

class QLabel;
class QPushButton;
class QTreeWidget;

// Why a CSV file cannot be read, in the user's language: a pipe or a device (never waited on),
// or any other failure of the read.
QString CsvReadFailureText(const TIoError& error);

class TImportReportF : public QDialog, public TMyForm {
  Q_OBJECT
public:
  // form: the table's, in which the failures name their fields.
  TImportReportF(QWidget* owner, TCsvImportResult result, const TTextForm& form);
  void Localize() override;
  // Shows the window modally (through Dialogs()).
  void ShowModalReport();

  // What the user reads, for tests.
  QString Summary() const;
  QTreeWidget* Lines() const { return ListView1; }
  QPushButton* CloseButton() const { return Button1; }
  // The reason of one failure in the current language.
  static QString ReasonText(const TCsvFailure& failure);

private:
  TCsvImportResult Result;
  const TTextForm& Form;
  QLabel* Label1 = nullptr;
  QTreeWidget* ListView1 = nullptr;
  QPushButton* Button1 = nullptr;
};
