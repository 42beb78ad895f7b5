#include "widgets/qtText.h"

#include <QApplication>

#include "platform/codePage.h"

QString CpToQ(std::string_view bytes) {
  return QString::fromStdString(AnsiCodePage().ToUtf8(bytes));
}

std::string QToCp(const QString& text) { return AnsiCodePage().FromUtf8(text.toStdString()); }

QString Filled(const QString& text, const QStringList& args) {
  QString out;
  int next = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('%') && i + 1 < text.size() && text[i + 1] == QLatin1Char('s')) {
      out += next < args.size() ? args[next++] : QString();
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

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
