#pragma once
// The import dialog: how a CSV file will be read, shown before anything is written. The choices
// guessed from the file's head (or the ones last taken for this table, for a file of the same
// header) are shown and can be changed: delimiter, encoding, decimal separator, header, the
// field each column goes to, and what becomes of a record whose key is taken. The preview shows
// the first lines as they will be read and marks those that would fail, with why. Shown modally
// through Dialogs(); the choices are remembered per table in the configuration on Import.
#include <QDialog>
#include <string>
#include <vector>

#include "dataeditor/csvImport.h"
#include "localization/uLocalizationForm.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

class TImportDialogF : public QDialog, public TMyForm {
  Q_OBJECT
public:
  // table: the data editor's (checked on, left as it was); head: the file's first bytes;
  // fileName: shown; tableName: the data file's name, under which the choices are remembered.
  TImportDialogF(QWidget* owner, TTable& table, std::string head, const QString& fileName,
                 std::string tableName);
  void Localize() override;

  // The choices as they stand.
  TCsvChoices Choices() const;
  // Writes them into the configuration file under the table's name (a failure is not told:
  // the import does not depend on it).
  void Remember() const;

  // The controls, for tests.
  QComboBox* DelimiterBox() const { return ComboBox1; }
  QLineEdit* OtherDelimiter() const { return Edit1; }
  QComboBox* EncodingBox() const { return ComboBox2; }
  QComboBox* DecimalBox() const { return ComboBox3; }
  QCheckBox* HeaderBox() const { return CheckBox1; }
  QComboBox* TakenKeyBox() const { return ComboBox4; }
  QComboBox* ColumnBox(int column) const;  // the field of a column ("(skip)" first)
  int ColumnCount() const { return static_cast<int>(Columns.size()); }
  QTableWidget* Preview() const { return Grid1; }
  QLabel* Summary() const { return Label6; }
  QPushButton* ImportButton() const { return Button1; }
  // The preview's line (0-based row under the column boxes) as shown: the note column's text.
  QString Note(int row) const;

private:
  void FillEncodings();
  void ApplyChoices(const TCsvChoices& c);
  void ShapeChanged();   // delimiter, encoding or header: the columns again, then the preview
  void ColumnChosen(int column, int field);
  void Refresh();        // the preview again
  std::string SectionName() const;
  std::string Landing(const TCsvPreviewLine& line, size_t column, const TCsvChoices& c) const;

  TTable& Table;
  const std::string Head;
  const QString FileName;
  const std::string TableName;
  std::vector<int> Columns;  // the field of each column (-1: skipped)
  bool Filling = false;      // controls being set: their signals change nothing
  bool RebuildBoxes = false; // the column boxes are made anew at the next Refresh (language)

  QLabel* Label1 = nullptr;  // the file
  QLabel* Label2 = nullptr;  // delimiter
  QComboBox* ComboBox1 = nullptr;
  QLineEdit* Edit1 = nullptr;
  QLabel* Label3 = nullptr;  // encoding
  QComboBox* ComboBox2 = nullptr;
  QLabel* Label4 = nullptr;  // decimal separator
  QComboBox* ComboBox3 = nullptr;
  QCheckBox* CheckBox1 = nullptr;
  QLabel* Label5 = nullptr;  // taken key
  QComboBox* ComboBox4 = nullptr;
  QLabel* Label7 = nullptr;  // over the preview
  QTableWidget* Grid1 = nullptr;
  QLabel* Label6 = nullptr;  // summary
  QPushButton* Button1 = nullptr;  // Import
  QPushButton* Button2 = nullptr;  // Cancel
  TCsvPreview Shown;
};
