#include "widgets/qtText.h"

#include <QApplication>

#include "platform/codePage.h"

QString CpToQ(std::string_view bytes) {
  return QString::fromStdString(AnsiCodePage().ToUtf8(bytes));
}

std::string QToCp(const QString& text) { return AnsiCodePage().FromUtf8(text.toStdString()); }

QValidator::State TCodePageValidator::validate(QString& input, int&) const {
  const TCodePage& page = AnsiCodePage();
  for (const QChar c : input) {
    // No code page holds a letter beyond the first plane: a surrogate half is refused too.
    if (!c.isSurrogate() && page.FromUnicode(c.unicode()) >= 0) continue;
    QApplication::beep();
    emit const_cast<TCodePageValidator*>(this)->Refused();
    return Invalid;
  }
  return Acceptable;
}
