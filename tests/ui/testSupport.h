#pragma once
// What every window test needs: a program folder in a temporary directory, the program's
// globals, and a recorder in place of the modal boxes and file dialogs.
#include <QDialog>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <string>
#include <vector>

#include "widgets/dialogs.h"

// Collects the texts shown and answers the dialogs with prepared file names.
class TRecorder : public TDialogs {
public:
  TRecorder();   // installs itself
  ~TRecorder() override;  // restores the real dialogs

  QStringList Errors;          // ShowError texts, in order
  QStringList StandardErrors;  // standard error box texts, in order
  // Answers for the next file dialogs, first first; an empty string cancels. When no answer is
  // left the dialog is cancelled.
  QStringList FileAnswers;
  std::vector<TFileDialogSpec> FileDialogs;  // what each file dialog was asked with
  // Questions asked (their texts and buttons) and the answers for the next ones, first first
  // (a button's index); when none is left the last button (Cancel) is chosen.
  QStringList Questions;
  QList<QStringList> QuestionButtons;
  QList<int> Answers;
  // Runs for ExecModal: drive the dialog and return its result (default: Rejected).
  std::function<int(QDialog&)> OnModal;
  int ModalCount = 0;
  // Call after each message box so that a test can see all of them.
  void Clear();

  void ShowError(const QString& text) override;
  void ShowStandardError(const QString& text) override;
  int Ask(const QString& text, const QStringList& buttons) override;
  bool OpenFile(QWidget* parent, TFileDialogSpec& spec) override;
  bool SaveFile(QWidget* parent, TFileDialogSpec& spec) override;
  int ExecModal(QDialog& dialog) override;

private:
  bool Answer(TFileDialogSpec& spec);
};

// A fresh program folder (cfg, data, sortings, languages, export) that ProgramDir() points at,
// with Localization (language "en", no language file) and Konfig (DefaultStringLength 30) made
// anew, code page 1252 and "." as decimal separator.
class TProgramFolder {
public:
  TProgramFolder();
  ~TProgramFolder();
  std::string Dir() const;                    // ends with "/"
  std::string Path(const std::string& rel) const;  // Dir() + rel
  void Write(const std::string& rel, const std::string& bytes) const;
  std::string Read(const std::string& rel) const;  // "" when missing
  bool Exists(const std::string& rel) const;

private:
  QTemporaryDir Temp;
};

// A field list in the data packet form, for fixtures: e.g.
// Packet("<FIELD attrname=\"Id\" fieldtype=\"i4\"/>", "<ROW Id=\"1\"/>").
std::string Packet(const std::string& fields, const std::string& rows);
// A sorting file of the given ROWs (Name, Type, Fields, Order).
std::string SortingPacket(const std::string& rows);
