#pragma once
// ShowError, the standard error box and the one boundary that keeps exceptions out of Qt.
#include <QString>
#include <exception>
#include <functional>

// A modal box titled "Error" with the error icon and the text (through Dialogs()).
void ShowError(const QString& text);
// The standard error box: title "Lumeno", the text, with a full stop appended when its last
// character's code is greater than ".".
void ShowStandardError(const QString& text);
// Runs program code at a slot or event handler boundary: TAbort ends it silently, every other
// exception is shown in the standard error box, and the program goes on. Returns false when
// the code ended by an exception.
bool Guarded(const std::function<void()>& code);
// The standard error box text for an exception (its what(), UTF-8 or code page as it stands).
QString ExceptionText(const std::exception& e);
