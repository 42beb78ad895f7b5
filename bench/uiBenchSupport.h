#pragma once
// What the window benches share: dialogs that never stop a run, a clock, and a turn of the
// event loop with the deletes it posted.
#include <QApplication>
#include <QString>
#include <chrono>

#include "widgets/dialogs.h"

// No modal box may stop a run: boxes are logged, file dialogs cancelled, questions answered
// with their last button (Cancel).
class TSilentDialogs : public TDialogs {
public:
  void ShowError(const QString& text) override { qWarning("error box: %s", qPrintable(text)); }
  void ShowStandardError(const QString& text) override {
    qWarning("standard error box: %s", qPrintable(text));
  }
  int Ask(const QString&, const QStringList& buttons) override { return static_cast<int>(buttons.size()) - 1; }
  bool OpenFile(QWidget*, TFileDialogSpec&) override { return false; }
  bool SaveFile(QWidget*, TFileDialogSpec&) override { return false; }
  int ExecModal(QDialog&) override { return 0; }
};

using TClock = std::chrono::steady_clock;
inline double Seconds(TClock::time_point since) {
  return std::chrono::duration<double>(TClock::now() - since).count();
}

inline void Settle() {
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
