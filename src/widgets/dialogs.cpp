/*
 * Shows message boxes and file dialogs with Qt widgets, each call blocking until the user answers.
 * Opening and saving share one path: MakeFileDialog builds a dialog from the spec, the caller sets
 * its mode, and RunFileDialog executes it, writes the choice back into the same spec and deletes
 * the dialog. Callers get the implementation from Dialogs(), which falls back to a static default
 * when none is installed.
 */
#include "widgets/dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QAbstractButton>
#include <QPushButton>
#include <QMessageBox>
#include <QStringList>

namespace {

TDialogs RealDialogs;
TDialogs* Installed = nullptr;

// A file dialog that, when asked to, keeps itself open on a name whose folder does not exist
// (Qt's own dialog would accept it and leave the failure to the write).
class TFileDialog : public QFileDialog {
public:
  using QFileDialog::QFileDialog;
  bool PathMustExist = false;

protected:
  // Returning without the base call is what keeps the dialog open. Only the first selected name is
  // checked, and an existing directory goes straight to the base class.
  void accept() override {
    const QStringList files = selectedFiles();
    if (PathMustExist && !files.isEmpty()) {
      const QFileInfo chosen(files.constFirst());
      if (!chosen.isDir() && !chosen.absoluteDir().exists()) {
        QMessageBox::warning(this, windowTitle(),
                             QFileDialog::tr("%1\nFolder not found.\nPlease verify the correct "
                                             "folder name was given.")
                                 .arg(QDir::toNativeSeparators(chosen.absolutePath())));
        return;
      }
    }
    QFileDialog::accept();
  }
};

TFileDialog* MakeFileDialog(QWidget* parent, const TFileDialogSpec& spec) {
  auto* dlg = new TFileDialog(parent, spec.Title, spec.InitialDir, spec.Filter);
  dlg->PathMustExist = spec.PathMustExist;
  dlg->setOption(QFileDialog::DontUseNativeDialog, false);
  dlg->setDefaultSuffix(spec.DefaultExt);
  const QStringList filters = spec.Filter.split(QStringLiteral(";;"));
  // An index out of range leaves the dialog's own preselection.
  if (spec.FilterIndex >= 0 && spec.FilterIndex < filters.size())
    dlg->selectNameFilter(filters.at(spec.FilterIndex));
  if (!spec.FileName.isEmpty()) dlg->selectFile(spec.FileName);
  // The extension added to a bare name follows the chosen filter where FilterDefaultExts names one.
  const QStringList exts = spec.FilterDefaultExts;
  const QString defaultExt = spec.DefaultExt;
  // Captures copies because the connection below outlives this call. With two filters and one
  // entry in exts, choosing the second gives at = 1, which is past the list, so DefaultExt
  // applies.
  auto follow = [dlg, filters, exts, defaultExt](const QString& filter) {
    const qsizetype at = filters.indexOf(filter);
    const QString ext = at >= 0 && at < exts.size() ? exts.at(at) : QString();
    dlg->setDefaultSuffix(ext.isEmpty() ? defaultExt : ext);
  };
  // Run once by hand, since the signal only reports later changes of filter.
  follow(dlg->selectedNameFilter());
  QObject::connect(dlg, &QFileDialog::filterSelected, dlg, follow);
  return dlg;
}

// Takes ownership of dlg, so the results are read before the delete. On cancel the spec stays as
// it was.
bool RunFileDialog(TFileDialog* dlg, TFileDialogSpec& spec) {
  const bool chosen = dlg->exec() == QDialog::Accepted && !dlg->selectedFiles().isEmpty();
  if (chosen) {
    spec.FileName = dlg->selectedFiles().constFirst();
    const QStringList filters = spec.Filter.split(QStringLiteral(";;"));
    // indexOf gives -1 for a filter text not in the list; that becomes 0.
    spec.FilterIndex = std::max<int>(0, filters.indexOf(dlg->selectedNameFilter()));
  }
  delete dlg;
  return chosen;
}

}  // namespace

void TDialogs::ShowError(const QString& text) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Ok,
                  QApplication::activeWindow());
  box.exec();
}

void TDialogs::ShowStandardError(const QString& text) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Lumeno"), text, QMessageBox::Ok,
                  QApplication::activeWindow());
  box.exec();
}

int TDialogs::Ask(const QString& text, const QStringList& buttons) {
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Lumeno"), text, QMessageBox::NoButton,
                  QApplication::activeWindow());
  QList<QAbstractButton*> made;
  for (int i = 0; i < buttons.size(); ++i)
    made << box.addButton(buttons[i], i + 1 == buttons.size() ? QMessageBox::RejectRole
                                                              : QMessageBox::AcceptRole);
  if (!made.isEmpty()) box.setEscapeButton(made.last());
  box.exec();
  const int chosen = static_cast<int>(made.indexOf(box.clickedButton()));
  // A box closed without one of these buttons counts as the last caption: index 2 of three. An
  // empty list therefore gives -1.
  return chosen < 0 ? static_cast<int>(buttons.size()) - 1 : chosen;
}

bool TDialogs::OpenFile(QWidget* parent, TFileDialogSpec& spec) {
  TFileDialog* dlg = MakeFileDialog(parent, spec);
  dlg->setAcceptMode(QFileDialog::AcceptOpen);
  dlg->setFileMode(spec.FileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  return RunFileDialog(dlg, spec);
}

bool TDialogs::SaveFile(QWidget* parent, TFileDialogSpec& spec) {
  TFileDialog* dlg = MakeFileDialog(parent, spec);
  dlg->setAcceptMode(QFileDialog::AcceptSave);
  dlg->setFileMode(QFileDialog::AnyFile);
  // Qt asks before overwriting by default, so only the refusal needs an option.
  if (!spec.OverwritePrompt) dlg->setOption(QFileDialog::DontConfirmOverwrite, true);
  return RunFileDialog(dlg, spec);
}

int TDialogs::ExecModal(QDialog& dialog) { return dialog.exec(); }

TDialogs& Dialogs() { return Installed ? *Installed : RealDialogs; }
// The pointer is kept as is, so d must stay alive until another call replaces it.
void SetDialogs(TDialogs* d) { Installed = d; }
