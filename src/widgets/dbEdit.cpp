#include "widgets/dbEdit.h"

#include <QApplication>
#include <QFocusEvent>
#include <QRegularExpressionValidator>

#include "app/globalUi.h"
#include "platform/formatSettings.h"
#include "table/memTable.h"
#include "widgets/dataSource.h"
#include "widgets/qtText.h"

namespace {

// Sets a flag for the length of a scope, also when the scope ends by an exception.
class TFlagScope {
public:
  explicit TFlagScope(bool& flag) : Flag(flag) { Flag = true; }
  ~TFlagScope() { Flag = false; }

private:
  bool& Flag;
};

}  // namespace

TDBEdit::TDBEdit(QWidget* parent) : QLineEdit(parent) {
  UseLetterValidator();
  connect(this, &QLineEdit::textEdited, this, &TDBEdit::OnTextEdited);
  Reload();
}

void TDBEdit::SetDataSource(TDataSource* source) {
  if (Source) disconnect(Source, nullptr, this, nullptr);
  Source = source;
  if (Source) {
    auto reload = [this] {
      if (!Writing) Reload();
    };
    connect(Source, &TDataSource::DataChange, this, reload);
    connect(Source, &TDataSource::Scrolled, this, reload);
    connect(Source, &TDataSource::StateChange, this, reload);
    // A value set by the program (another control) is shown, unless the user's own text for
    // this field is still waiting to be written.
    connect(Source, &TDataSource::RecordChange, this, [this] {
      if (!Writing && !HasPending) Reload();
    });
    connect(Source, &QObject::destroyed, this, [this] {
      Source = nullptr;
      Reload();
    });
  }
  Reload();
}

void TDBEdit::SetDataField(const std::string& fieldName) {
  FieldName = fieldName;
  Reload();
}

void TDBEdit::SetIntegerOnly(bool on) {
  IntegerOnly = on;
  delete validator();
  if (on)
    setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[+-]?[0-9]{0,10}")), this));
  else
    UseLetterValidator();
  ApplyLimits();
}

void TDBEdit::UseLetterValidator() {
  auto* letters = new TCodePageValidator(this);
  connect(letters, &TCodePageValidator::Refused, this, &TDBEdit::LetterRefused);
  setValidator(letters);
}

const TTextForm& TDBEdit::Form() const {
  TTable* table = Source ? Source->Table() : nullptr;
  return table ? table->TextForm() : TTextForm::CodePage();
}

int TDBEdit::Field() const {
  if (!Source || !Source->Table() || FieldName.empty()) return -1;
  return Source->Table()->FieldIndex(FieldName);
}

void TDBEdit::ApplyLimits() {
  const int f = Field();
  int size = 0;  // QLineEdit's own default length
  if (f >= 0) {
    const TFieldDef& def = Source->Table()->FieldDefs()[f];
    // The size counts letters (code page: a byte a letter).
    if (def.Type == TFieldType::String && def.Size > 0) size = def.Size;
  }
  if (IntegerOnly) {
    setMaxLength(size > 0 ? size : 32767);
    return;
  }
  SetTextFormLimits(this, Form(), size);
}

void TDBEdit::Reload() {
  HasPending = false;
  TTable* table = Source ? Source->Table() : nullptr;
  const int f = Field();
  const bool usable = table && table->Active() && f >= 0;
  setReadOnly(!usable);
  ApplyLimits();
  QString shown;
  // A value longer than the edit can hold (a foreign file's) is not converted whole.
  if (usable && table->RecNo() >= 0)
    shown = ShownValue(table->AsString(f));
  if (text() != shown) setText(shown);
}

QString TDBEdit::ShownValue(const std::string& bytes) const {
  const TTextForm& form = Form();
  const auto* letters = qobject_cast<const TCodePageValidator*>(validator());
  const size_t limit = static_cast<size_t>(letters && letters->Limit() > 0 ? letters->Limit() : maxLength());
  return CpToQ(std::string_view(bytes).substr(0, form.BytesOfLetters(bytes, limit)), form);
}

void TDBEdit::OnTextEdited(const QString& typed) {
  TTable* table = Source ? Source->Table() : nullptr;
  const int f = Field();
  if (!table || !table->Active() || f < 0) return;
  const int cursor = cursorPosition();
  const bool ok = Guarded([&] {
    TFlagScope writing(Writing);
    if (!IsEditing(table->State())) table->Edit();  // inserts on a table without records
    HasPending = true;
    const std::string bytes = QToCp(typed, table->TextForm());
    int32_t value = 0;
    if (!IntegerOnly || bytes.empty() || TextToInteger(bytes, value)) {
      table->SetString(f, bytes);
      HasPending = false;
    }
  });
  if (!ok) {
    // The table refused the edit: show what it holds.
    Reload();
    return;
  }
  if (text() != typed) {
    setText(typed);
    setCursorPosition(cursor);
  }
}

void TDBEdit::UpdateRecord() {
  if (!HasPending) return;
  TTable* table = Source ? Source->Table() : nullptr;
  const int f = Field();
  if (!table || f < 0) return;
  TFlagScope writing(Writing);
  table->SetString(f, QToCp(text(), table->TextForm()));  // throws the table's text when it cannot take it
  HasPending = false;
}

void TDBEdit::focusOutEvent(QFocusEvent* event) {
  // Only a move to another control writes the text. A message box or a menu taking the focus,
  // or the window's frame taking a click before it hands the focus back, leaves it pending.
  const Qt::FocusReason reason = event->reason();
  const QWidget* next = QApplication::focusWidget();
  const bool toAnotherControl = reason != Qt::ActiveWindowFocusReason &&
                                reason != Qt::PopupFocusReason &&
                                !(next && next->isAncestorOf(this));
  if (HasPending && toAnotherControl) Guarded([this] { UpdateRecord(); });
  QLineEdit::focusOutEvent(event);
}
