#include "widgets/qtText.h"

#include "platform/codePage.h"

QString CpToQ(std::string_view bytes) {
  return QString::fromStdString(AnsiCodePage().ToUtf8(bytes));
}

std::string QToCp(const QString& text) { return AnsiCodePage().FromUtf8(text.toStdString()); }
