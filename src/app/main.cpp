// Program entry: the application, then Localization, Konfig and the main window; the message
// loop; then Konfig and Localization are freed before the remaining windows go.
#include "shell/Main.h"

#include <QApplication>
#include <QDirIterator>
#include <QIcon>

#include "app/globalUi.h"
#include "app/uKonfig.h"
#include "app/version.h"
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

// The program's icon in every size built into the executable (made from its SVG at build time).
QIcon ProgramIcon() {
  QIcon icon;
  QDirIterator it(QStringLiteral(":/icons"), {QStringLiteral("*.png")}, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) icon.addFile(it.next());
  return icon;
}

}  // namespace

int main(int argc, char* argv[]) {
  TApplication app(argc, argv);
  // "lumeno" names the program to the desktop: the window class and the desktop entry's name,
  // so that its windows belong to its menu entry. The title shown stays "Lumeno".
  QApplication::setApplicationName(QStringLiteral("lumeno"));
  QApplication::setApplicationVersion(QStringLiteral(LUMENO_VERSION));
  QGuiApplication::setDesktopFileName(QStringLiteral("lumeno"));
  QApplication::setWindowIcon(ProgramIcon());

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
