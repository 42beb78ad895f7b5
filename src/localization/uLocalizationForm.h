#pragma once
// TMyForm: the base of every window of the program. Each window overrides Localize, which sets
// all of its texts from Localization; a window calls it once when it is created and again
// whenever the language changes (the main window passes it on to its children).
#include <QString>
#include <string>

class QCloseEvent;
class QMdiSubWindow;
class QWidget;

// GetString of the current language as Qt text.
QString Loc(const char* section, const char* key, const char* def);

// The toolkit's own texts (its file dialogs, standard buttons) in the language of the code:
// the toolkit's catalogue "qtbase_<code>" from its translations folder. When there is none
// for the code, they are English. Choosing the code in force again reads nothing.
void ApplyToolkitLanguage(const std::string& code);

class TMyForm {
public:
  explicit TMyForm(QWidget* self) : Self(self) {}
  virtual ~TMyForm() = default;
  virtual void Localize() = 0;
  // Creation handler; the host runs it once the window is built and shown (it may close the
  // window).
  virtual void FormCreate() {}
  // May the window close? A refusal shows the window's own message and returns false.
  virtual bool FormCloseQuery() { return true; }
  // The window's close handling (release its tables); the window is freed afterwards.
  virtual void FormClose() {}

  QWidget* FormWidget() const { return Self; }
  // The MDI sub-window that holds the form, or nullptr when it stands alone (tests).
  QMdiSubWindow* SubWindow() const;
  // Closes the sub-window that holds the form (or the form itself): runs the close protocol.
  void CloseForm();
  // For a window's closeEvent: FormCloseQuery, then FormClose and accept, or ignore.
  void HandleCloseEvent(QCloseEvent* event);

private:
  QWidget* Self;
};
