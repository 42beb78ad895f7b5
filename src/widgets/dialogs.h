#pragma once
// The seam for every modal box and dialog of the program: ShowError's box, the standard error
// box, the open and save file dialogs and the modal showing of the search window. The real Qt
// implementation is the default; tests install a recorder that collects the texts and answers
// the dialogs, so no test ever blocks on a modal window.
#include <QString>
#include <QStringList>

class QDialog;
class QWidget;

struct TFileDialogSpec {
  QString Title;
  QString Filter;          // Qt form: "HTML Files (*.html);;XML Files (*.xml)"
  int FilterIndex = 0;     // preselected filter; the dialog reports the chosen one back
  QString DefaultExt;      // added to a name typed without extension ("xml", "html")
  // Per filter, in filter order: the extension added instead of DefaultExt while that filter is
  // chosen ("" or missing: DefaultExt).
  QStringList FilterDefaultExts;
  QString InitialDir;
  QString FileName;        // proposed name; the chosen name on return
  bool OverwritePrompt = false;  // save: ask before replacing an existing file
  bool FileMustExist = false;    // open: only an existing file
  bool PathMustExist = false;    // save: only a name in an existing folder
};

class TDialogs {
public:
  virtual ~TDialogs() = default;
  // Title "Error", error icon, the text, one OK button.
  virtual void ShowError(const QString& text);
  // The standard error box: title = the application title ("Lumeno"), error icon, OK.
  virtual void ShowStandardError(const QString& text);
  // A question: title = the application title, warning icon, the text and one button per
  // caption (the last one answers Escape). The index of the button chosen.
  virtual int Ask(const QString& text, const QStringList& buttons);
  // true and spec.FileName set when the user chose a file; false when he cancelled.
  virtual bool OpenFile(QWidget* parent, TFileDialogSpec& spec);
  virtual bool SaveFile(QWidget* parent, TFileDialogSpec& spec);
  // Shows the dialog modally and returns its result code.
  virtual int ExecModal(QDialog& dialog);
};

// The installed implementation (the real one unless a test installed its own).
TDialogs& Dialogs();
// Installs d (not owned); nullptr restores the real one.
void SetDialogs(TDialogs* d);
