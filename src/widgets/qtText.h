#pragma once
// The widget boundary: a table's String bytes (code page bytes or UTF-8, as the table's text
// form says) to Qt text and back, and UTF-8 texts (the localization's) to Qt text.
#include <QString>
#include <QStringList>
#include <QValidator>
#include <string>
#include <string_view>

#include "platform/textForm.h"

// Through the form: a code page byte without a letter goes as its own private-use code point
// and comes back as the same byte, so an edit keeps every byte it does not change; a Unicode
// table's bytes are UTF-8 already.
QString CpToQ(std::string_view bytes, const TTextForm& form);
// Code page: characters missing from it become "?"; Unicode: the text as UTF-8.
std::string QToCp(const QString& text, const TTextForm& form);
// The same through the code page, for texts that belong to no table (files of the program,
// messages of the platform).
inline QString CpToQ(std::string_view bytes) { return CpToQ(bytes, TTextForm::CodePage()); }
inline std::string QToCp(const QString& text) { return QToCp(text, TTextForm::CodePage()); }
// A language file's text with each "%s" replaced by the next argument, in order (a missing
// argument leaves nothing in its place).
QString Filled(const QString& text, const QStringList& args);
inline QString U8(const std::string& utf8) { return QString::fromStdString(utf8); }

// For edits whose text goes into a table: what is typed or pasted is refused, with the
// platform's beep, when it holds a letter that the table's form cannot hold, so that the text
// shown is the text stored. Code page: the code point of a byte without a letter passes (it is
// that byte); U+FFFD is no letter of any code page and is refused. Unicode: every letter
// passes; a lone surrogate half (only the line edit's own cut makes one) is dropped.
// A Unicode edit's size counts letters (a letter beyond the first plane is two of Qt's
// characters, so the line edit's own maximum length cannot count them): with a letter limit,
// the letters that would go beyond it are cut from the end of what was just typed or pasted,
// as the line edit cuts a code page text at its maximum length. SetForm and SetLetterLimit are
// for the owner; UseLetterLimit sets both the edit's maximum length and the limit.
class TCodePageValidator : public QValidator {
  Q_OBJECT
public:
  explicit TCodePageValidator(QObject* parent, const TTextForm& form = TTextForm::CodePage())
      : QValidator(parent), Form(&form) {}
  State validate(QString& input, int& pos) const override;

  void SetForm(const TTextForm& form) { Form = &form; }
  const TTextForm& TextForm() const { return *Form; }
  void SetLetterLimit(int letters) { LetterLimit = letters; }  // 0: none
  int Limit() const { return LetterLimit; }

signals:
  // A letter the code page lacks was refused (after the beep); never for a Unicode form.
  void Refused();

private:
  const TTextForm* Form;
  int LetterLimit = 0;
};

class QLineEdit;
// Puts a validator of the form on the edit, sized for a field of size letters (0: no limit
// beyond maxDefault): a code page edit by its maximum length, a Unicode one by the
// validator's letter limit. Returns the validator (owned by the edit).
TCodePageValidator* SetTextFormLimits(QLineEdit* edit, const TTextForm& form, int size,
                                      int maxDefault = 32767);
