#include "widgets/dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>

namespace {

TDialogs RealDialogs;
TDialogs* Installed = nullptr;

QFileDialog* MakeFileDialog(QWidget* parent, const TFileDialogSpec& spec) {
  auto* dlg = new QFileDialog(parent, spec.Title, spec.InitialDir, spec.Filter);
  dlg->setOption(QFileDialog::DontUseNativeDialog, false);
  dlg->setDefaultSuffix(spec.DefaultExt);
  const QStringList filters = spec.Filter.split(QStringLiteral(";;"));
  if (spec.FilterIndex >= 0 && spec.FilterIndex < filters.size())
    dlg->selectNameFilter(filters.at(spec.FilterIndex));
  if (!spec.FileName.isEmpty()) dlg->selectFile(spec.FileName);
  // The extension added to a bare name follows the chosen filter where FilterDefaultExts names one.
  const QStringList exts = spec.FilterDefaultExts;
  const QString defaultExt = spec.DefaultExt;
  auto follow = [dlg, filters, exts, defaultExt](const QString& filter) {
    const qsizetype at = filters.indexOf(filter);
    const QString ext = at >= 0 && at < exts.size() ? exts.at(at) : QString();
    dlg->setDefaultSuffix(ext.isEmpty() ? defaultExt : ext);
  };
  follow(dlg->selectedNameFilter());
  QObject::connect(dlg, &QFileDialog::filterSelected, dlg, follow);
  return dlg;
}

bool RunFileDialog(QFileDialog* dlg, TFileDialogSpec& spec) {
  const bool chosen = dlg->exec() == QDialog::Accepted && !dlg->selectedFiles().isEmpty();
  if (chosen) {
    spec.FileName = dlg->selectedFiles().constFirst();
    const QStringList filters = spec.Filter.split(QStringLiteral(";;"));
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
  QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), text, QMessageBox::Ok,
                  QApplication::activeWindow());
  box.exec();
}

bool TDialogs::OpenFile(QWidget* parent, TFileDialogSpec& spec) {
  QFileDialog* dlg = MakeFileDialog(parent, spec);
  dlg->setAcceptMode(QFileDialog::AcceptOpen);
  dlg->setFileMode(spec.FileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  return RunFileDialog(dlg, spec);
}

bool TDialogs::SaveFile(QWidget* parent, TFileDialogSpec& spec) {
  QFileDialog* dlg = MakeFileDialog(parent, spec);
  dlg->setAcceptMode(QFileDialog::AcceptSave);
  dlg->setFileMode(QFileDialog::AnyFile);
  if (!spec.OverwritePrompt) dlg->setOption(QFileDialog::DontConfirmOverwrite, true);
  return RunFileDialog(dlg, spec);
}

int TDialogs::ExecModal(QDialog& dialog) { return dialog.exec(); }

TDialogs& Dialogs() { return Installed ? *Installed : RealDialogs; }
void SetDialogs(TDialogs* d) { Installed = d; }
