/*
 * Supplies windows with their texts in the current language and takes them through closing, asking
 * the form first.
 */
#include "localization/uLocalizationForm.h"

#include <QCloseEvent>
#include <QMdiSubWindow>
#include <QWidget>

#include "app/globalUi.h"
#include "localization/uLocalization.h"

QString Loc(const char* section, const char* key, const char* def) {
  // Without a Localization object the default is shown.
  if (!Localization) return QString::fromUtf8(def);
  return QString::fromStdString(Localization->GetString(section, key, def));
}

QMdiSubWindow* TMyForm::SubWindow() const {
  // Null when the parent is missing or of another type; CloseForm then closes the widget itself.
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
  Guarded([&] { FormClose(); });
  event->accept();
}
