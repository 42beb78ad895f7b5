#pragma once
// The CSV export's options, asked once the user has chosen a ".csv" file: the delimiter ("," or
// ";"), the decimal separator ("." or the user's), the encoding (UTF-8 with a byte order mark,
// or the code page) and the spreadsheet-safe form of texts that begin like a formula. Shown
// modally through Dialogs(); it starts from the last choices and hands back the new ones.
#include <QDialog>

#include "app/uKonfig.h"
#include "dataeditor/csvExport.h"
#include "localization/uLocalizationForm.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

class TCsvOptionsF : public QDialog, public TMyForm {
  Q_OBJECT
 public:
  TCsvOptionsF(QWidget* owner, const TKonfig::TCsvExport& choices);
  void Localize() override;
  // Shows the window modally; true when the user chose Export.
  bool Confirmed();
  // The choices the window shows (Chosen set).
  TKonfig::TCsvExport Choices() const;

  QGroupBox* GroupBox1 = nullptr;        // delimiter
  QRadioButton* RadioButton1 = nullptr;  // ","
  QRadioButton* RadioButton2 = nullptr;  // ";"
  QGroupBox* GroupBox2 = nullptr;        // decimal separator
  QRadioButton* RadioButton3 = nullptr;  // "."
  QRadioButton* RadioButton4 = nullptr;  // the user's
  QGroupBox* GroupBox3 = nullptr;        // encoding
  QRadioButton* RadioButton5 = nullptr;  // UTF-8
  QRadioButton* RadioButton6 = nullptr;  // the code page
  QCheckBox* CheckBox1 = nullptr;        // the apostrophe
  QPushButton* Button1 = nullptr;        // Export
  QPushButton* Button2 = nullptr;        // Cancel
};

// The export's options for the choices, the user's decimal separator filled in.
TCsvExportOptions CsvExportOptions(const TKonfig::TCsvExport& choices);
