#pragma once
// A data-aware edit: a line edit bound to one field of a table through a data source. It shows
// the current record's value; typing puts the table into editing (on a table without records
// this starts a new one) and writes the text into the field at once, so the grid and the file
// see what was typed. A text that the field cannot take yet (an Integer edit holding only "-")
// stays in the edit and is written when the focus moves to another control of the window or the
// owner calls UpdateRecord before posting; then the table's own failure is raised. A letter the
// table's text form cannot hold (a code page table's) is refused as it is typed or pasted,
// with a beep; a Unicode table's String size counts letters.
#include <QLineEdit>
#include <string>

class TDataSource;
class TTextForm;

class TDBEdit : public QLineEdit {
  Q_OBJECT
public:
  explicit TDBEdit(QWidget* parent = nullptr);

  void SetDataSource(TDataSource* source);
  TDataSource* DataSource() const { return Source; }
  // The bound field (the table's bytes); its String size becomes the edit's maximum length.
  void SetDataField(const std::string& fieldName);
  const std::string& DataField() const { return FieldName; }
  // Accept only an optionally signed decimal integer.
  void SetIntegerOnly(bool on);

  // True while the edit holds text that is not yet in the field.
  bool Pending() const { return HasPending; }
  // Writes pending text into the field (the table must be editing). Throws the table's failure;
  // the text then stays in the edit.
  void UpdateRecord();

signals:
  void LetterRefused();  // a letter the table's code page lacks was refused

protected:
  void focusOutEvent(QFocusEvent* event) override;

private:
  int Field() const;  // -1 when unbound or the table lacks the field
  void Reload();      // show the current record's value
  void ApplyLimits();
  void UseLetterValidator();
  const TTextForm& Form() const;  // the bound table's, or the code page
  QString ShownValue(const std::string& bytes) const;  // at most the edit's letters
  void OnTextEdited(const QString& text);

  TDataSource* Source = nullptr;
  std::string FieldName;
  bool IntegerOnly = false;
  bool HasPending = false;
  bool Writing = false;  // our own write: the notifications it causes must not reload the text
};
