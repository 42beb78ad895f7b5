/*
 * Shows a progress window for a long job, but only once the job has outlasted a delay. The job
 * calls Step repeatedly, and Step creates the window when due, limits how often it repaints and
 * processes events so that a click on Cancel gets through. A false return tells the job to stop.
 */
#include "widgets/progress.h"

#include <QApplication>
#include <QPushButton>
#include <QProgressDialog>

#include "localization/uLocalizationForm.h"

namespace {

int Delay = 500;
constexpr qint64 RepaintEvery = 50;  // ms between two repaints of the shown window
constexpr int Steps = 1000;

}  // namespace

std::function<void(TProgress&)> TProgress::OnRepaint;

void TProgress::SetDelay(int milliseconds) { Delay = milliseconds; }

TProgress::TProgress(QWidget* parent, const QString& text, bool canCancel)
    : Parent(parent), Text(text), CanCancel(canCancel) {
  Clock.start();
}

TProgress::~TProgress() { delete Dialog; }

bool TProgress::Step(uint64_t done, uint64_t total) {
  if (Cancelled) return false;
  const qint64 now = Clock.elapsed();
  if (!Dialog) {
    if (now < Delay) return true;
    Dialog = new QProgressDialog(Parent);
    Dialog->setObjectName(QStringLiteral("ProgressWindow"));
    // The application title, as the frame and the standard error box show it (the
    // application's name is the desktop's lower-case one).
    Dialog->setWindowTitle(QStringLiteral("Lumeno"));
    Dialog->setLabelText(Text);
    Dialog->setWindowModality(Qt::ApplicationModal);
    Dialog->setAutoClose(false);
    Dialog->setAutoReset(false);
    Dialog->setMinimumDuration(0);
    Dialog->setRange(0, Steps);
    Dialog->setMinimumWidth(360);
    if (CanCancel)
      Dialog->setCancelButtonText(Loc("Progress", "Cancel", "Cancel"));
    else
      Dialog->setCancelButton(nullptr);
    QObject::connect(Dialog, &QProgressDialog::canceled, [this] { Cancelled = CanCancel && !CancelEnded; });
    // EndCancel may have come before the window existed; repeating it disables the new button.
    if (CancelEnded) EndCancel(Text);
    Dialog->show();
    // Backdated by one interval so that the check below passes and the new window paints at once.
    LastPaint = now - RepaintEvery;
  }
  if (now - LastPaint < RepaintEvery) return true;
  LastPaint = now;
  // A zero total counts as complete. Scaling keeps 64-bit counts within int: 1 of 4 gives 250.
  const double part = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
  Dialog->setValue(static_cast<int>(part * Steps));
  QCoreApplication::processEvents();  // paints, and takes a click on Cancel
  if (OnRepaint) OnRepaint(*this);
  return !Cancelled;
}

void TProgress::EndCancel(const QString& text) {
  CancelEnded = true;
  Text = text;
  if (!Dialog) return;
  Dialog->setLabelText(text);
  if (auto* button = Dialog->findChild<QPushButton*>()) button->setEnabled(false);
}
