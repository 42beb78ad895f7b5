// Program entry: the application, then Localization, Konfig and the main window; the message
// loop; then Konfig and Localization are freed before the remaining windows go.
#include "shell/Main.h"

#include <QApplication>

#include "app/globalUi.h"
#include "app/uKonfig.h"
#include "localization/uLocalization.h"

namespace {

// The last guard: an exception that escaped every handler is shown in the standard error box
// here instead of unwinding through Qt, and the program goes on.
class TApplication : public QApplication {
 public:
  using QApplication::QApplication;

  bool notify(QObject* receiver, QEvent* event) override {
    bool handled = false;
    Guarded([&] { handled = QApplication::notify(receiver, event); });
    return handled;
  }
};

}  // namespace

int main(int argc, char* argv[]) {
  TApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Lumeno"));

  Localization = new TLocalization();
  Konfig = new TKonfig();
  auto* mainWindow = new TMainF();  // its creation handler loads the configuration
  mainWindow->show();
  const int result = QApplication::exec();

  delete Konfig;
  Konfig = nullptr;
  delete Localization;
  Localization = nullptr;
  delete mainWindow;
  return result;
}
