#include "widgets/qtText.h"

#include <QApplication>
#include <QLineEdit>

#include "platform/codePage.h"

QString CpToQ(std::string_view bytes, const TTextForm& form) {
  if (form.IsUnicode()) return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  return QString::fromStdString(AnsiCodePage().ToUtf8(bytes));
}

std::string QToCp(const QString& text, const TTextForm& form) {
  return form.FromUtf8(text.toStdString());
}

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

namespace {

// The length in Qt's characters of the letter that ends at end (a surrogate pair is one).
qsizetype LetterBefore(const QString& text, qsizetype end) {
  return end >= 2 && text[end - 1].isLowSurrogate() && text[end - 2].isHighSurrogate() ? 2 : 1;
}

}  // namespace

QValidator::State TCodePageValidator::validate(QString& input, int& pos) const {
  if (!Form->IsUnicode()) {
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
  // Half a letter is no letter: it comes only from the line edit's own cut of a paste at its
  // maximum length, and goes.
  qsizetype letters = 0;
  for (qsizetype i = 0; i < input.size();) {
    if (input[i].isHighSurrogate() && i + 1 < input.size() && input[i + 1].isLowSurrogate()) {
      i += 2;
    } else if (input[i].isSurrogate()) {
      input.remove(i, 1);
      if (pos > i) --pos;
      continue;
    } else {
      ++i;
    }
    ++letters;
  }
  if (LetterLimit <= 0 || letters <= LetterLimit) return Acceptable;
  // The letters beyond the limit go from the end of what was typed, which ends at the cursor.
  qsizetype end = std::clamp<qsizetype>(pos, 0, input.size());
  qsizetype start = end;
  for (qsizetype excess = letters - LetterLimit; excess > 0; --excess) {
    if (start == 0) return Invalid;
    start -= LetterBefore(input, start);
  }
  input.remove(start, end - start);
  pos = static_cast<int>(start);
  return Acceptable;
}

TCodePageValidator* SetTextFormLimits(QLineEdit* edit, const TTextForm& form, int size,
                                      int maxDefault) {
  auto* validator = qobject_cast<TCodePageValidator*>(const_cast<QValidator*>(edit->validator()));
  if (!validator) {
    validator = new TCodePageValidator(edit, form);
    edit->setValidator(validator);
  }
  validator->SetForm(form);
  if (form.IsUnicode()) {
    // Two of Qt's characters at most for each letter: the line edit never cuts first.
    const qint64 units = size > 0 ? 2 * static_cast<qint64>(size) : maxDefault;
    edit->setMaxLength(static_cast<int>(std::min<qint64>(units, std::max(maxDefault, 32767))));
    validator->SetLetterLimit(size > 0 ? size : 0);
  } else {
    edit->setMaxLength(size > 0 ? size : maxDefault);
    validator->SetLetterLimit(0);
  }
  return validator;
}
