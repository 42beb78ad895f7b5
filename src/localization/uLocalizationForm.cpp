/*
 * Fetches window texts as Qt strings, swaps the toolkit's translator when the language changes,
 * and decides whether a window closes. CloseForm merely requests the close; the query and the
 * release of resources happen in HandleCloseEvent, once the window's closeEvent passes its event
 * there.
 */
#include "localization/uLocalizationForm.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QMdiSubWindow>
#include <QTranslator>
#include <QWidget>

#include "app/globalUi.h"
#include "localization/uLocalization.h"

QString Loc(const char* section, const char* key, const char* def) {
  if (!Localization) return QString::fromUtf8(def);
  return QString::fromStdString(Localization->GetString(section, key, def));
}

void ApplyToolkitLanguage(const std::string& code) {
  static QTranslator* loaded = nullptr;
  static std::string loadedFor;
  static bool tried = false;
  // A failed load is remembered too: a code without a catalogue is not searched for again until
  // another code is chosen.
  if (tried && code == loadedFor) return;
  tried = true;
  loadedFor = code;
  // Dropped before the new load, so a failure leaves English, not the previous language.
  if (loaded) {
    QCoreApplication::removeTranslator(loaded);
    delete loaded;
    loaded = nullptr;
  }
  if (code.empty()) return;
  auto* translator = new QTranslator();
  // The name as it stands: a code such as "pt_BR" falls back to "qtbase_pt".
  if (translator->load(QStringLiteral("qtbase_") + QString::fromStdString(code),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
      QCoreApplication::installTranslator(translator)) {
    loaded = translator;
  } else {
    delete translator;
  }
}

QMdiSubWindow* TMyForm::SubWindow() const {
  // Null for a missing parent or one of another type.
  return qobject_cast<QMdiSubWindow*>(Self->parentWidget());
}

void TMyForm::CloseForm() {
  if (QMdiSubWindow* sub = SubWindow())
    sub->close();
  else
    Self->close();
}

void TMyForm::HandleCloseEvent(QCloseEvent* event) {
  // A close query that fails abandons the close: the window stays open.
  bool mayClose = false;
  Guarded([&] { mayClose = FormCloseQuery(); });
  if (!mayClose) {
    event->ignore();
    return;
  }
  // FormClose cannot veto: accept follows once Guarded returns.
  Guarded([&] { FormClose(); });
  event->accept();
}
