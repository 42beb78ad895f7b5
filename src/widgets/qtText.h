#pragma once
// The widget boundary: code page bytes (what tables and files hold) to Qt text and back, and
// UTF-8 texts (the localization's) to Qt text.
#include <QString>
#include <QStringList>
#include <QValidator>
#include <string>
#include <string_view>

// Through AnsiCodePage(): a byte without a letter goes as its own private-use code point and
// comes back as the same byte, so an edit keeps every byte it does not change.
QString CpToQ(std::string_view bytes);
std::string QToCp(const QString& text);  // characters missing from the code page become "?"
// A language file's text with each "%s" replaced by the next argument, in order (a missing
// argument leaves nothing in its place).
QString Filled(const QString& text, const QStringList& args);
inline QString U8(const std::string& utf8) { return QString::fromStdString(utf8); }

// For edits whose text goes into a table: what is typed or pasted is refused, with the
// platform's beep, when it holds a letter that AnsiCodePage() cannot hold, so that the text
// shown is the text stored. The code point of a byte without a letter passes (it is that byte);
// U+FFFD is no letter of any code page and is refused.
class TCodePageValidator : public QValidator {
  Q_OBJECT
public:
  explicit TCodePageValidator(QObject* parent) : QValidator(parent) {}
  State validate(QString& input, int& pos) const override;

signals:
  void Refused();  // after the beep
};
