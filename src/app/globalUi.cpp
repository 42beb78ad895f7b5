/*
 * Shows error texts through Dialogs(); Guarded turns whatever program code throws into such a box,
 * or silence for TAbort, and a false result.
 */
#include "app/globalUi.h"

#include "platform/errors.h"
#include "widgets/dialogs.h"
#include "widgets/qtText.h"

void ShowError(const QString& text) { Dialogs().ShowError(text); }

void ShowStandardError(const QString& text) {
  QString shown = text;
  // "Failed" becomes "Failed.", while "Failed!" stays as it is, since "!" (0x21) lies below "."
  // (0x2E).
  if (!shown.isEmpty() && shown.back().unicode() > u'.') shown += u'.';
  Dialogs().ShowStandardError(shown);
}

QString ExceptionText(const std::exception& e) {
  // Core texts are English, but a file name or field name inside may be code page bytes.
  const QByteArray raw(e.what());
  const QString utf8 = QString::fromUtf8(raw);
  // Invalid UTF-8 decodes to replacement characters, so finding one sends the raw bytes through
  // the code page instead.
  if (!utf8.contains(QChar::ReplacementCharacter)) return utf8;
  return CpToQ(std::string_view(raw.constData(), static_cast<size_t>(raw.size())));
}

bool Guarded(const std::function<void()>& code) {
  try {
    code();
    return true;
  } catch (const TAbort&) {
  } catch (const std::exception& e) {
    ShowStandardError(ExceptionText(e));
  } catch (...) {
    ShowStandardError(QStringLiteral("Unknown error"));
  }
  return false;
}
