#pragma once
// Progress of long work that runs on the user-interface thread: nothing shows for the first
// half second, so short work stays quiet; after that a window with a bar of the part done (and
// Cancel when the work can stop) is kept painted each time the work reports a step. While it
// shows, the other windows take no input.
#include <QElapsedTimer>
#include <QString>
#include <cstdint>
#include <functional>

class QProgressDialog;
class QWidget;

class TProgress {
public:
  TProgress(QWidget* parent, const QString& text, bool canCancel);
  ~TProgress();  // closes the window
  TProgress(const TProgress&) = delete;
  TProgress& operator=(const TProgress&) = delete;

  // done of total so far; false once the user has cancelled. Costs a clock read while nothing
  // shows and between two repaints.
  bool Step(uint64_t done, uint64_t total);
  // From now on the work cannot stop: Cancel is shown disabled and the text becomes text.
  void EndCancel(const QString& text);
  // The window once it shows, else nullptr (tests and screenshots).
  QProgressDialog* Window() const { return Dialog; }

  // How long work runs before the window shows (500 ms); tests set it.
  static void SetDelay(int milliseconds);
  // Runs each time the shown window is repainted (tests press Cancel here).
  static std::function<void(TProgress&)> OnRepaint;

private:
  QWidget* Parent;
  QString Text;
  bool CanCancel;
  bool CancelEnded = false;
  bool Cancelled = false;
  QElapsedTimer Clock;
  qint64 LastPaint = 0;
  QProgressDialog* Dialog = nullptr;
};
