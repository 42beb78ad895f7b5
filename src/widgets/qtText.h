#pragma once
// The widget boundary: code page bytes (what tables and files hold) to Qt text and back, and
// UTF-8 texts (the localization's) to Qt text.
#include <QString>
#include <string>
#include <string_view>

QString CpToQ(std::string_view bytes);   // through AnsiCodePage()
std::string QToCp(const QString& text);  // characters missing from the code page become "?"
inline QString U8(const std::string& utf8) { return QString::fromStdString(utf8); }
