#include "table/dataPacket.h"

#include "platform/codePage.h"
#include "platform/safeFile.h"
#include "platform/textForm.h"

namespace {
// The code page's upper-casing as a table, made again when the code page changes.
const unsigned char* UpperTable() {
  static const TCodePage* madeFor = nullptr;
  static int madeNumber = 0;
  static unsigned char upper[256];
  const TCodePage& cp = AnsiCodePage();
  if (madeFor != &cp || madeNumber != cp.Number()) {
    std::string all(256, '\0');
    for (int i = 0; i < 256; ++i) all[static_cast<size_t>(i)] = static_cast<char>(i);
    const std::string up = cp.UpperCase(all);
    for (int i = 0; i < 256; ++i) upper[i] = static_cast<unsigned char>(up[static_cast<size_t>(i)]);
    madeFor = &cp;
    madeNumber = cp.Number();
  }
  return upper;
}
// A name with letters beyond ASCII in well-formed UTF-8 is a Unicode table's: folded by its
// letters, as byte by byte the code page's upper-casing would take a lead or trail byte for a
// letter of its own (in 1252 "\xC3\x9A" would fold as "\xC3\x8A").
bool IsUtf8Name(std::string_view name) {
  bool high = false;
  for (const char c : name) high = high || static_cast<unsigned char>(c) >= 0x80;
  return high && IsWellFormedUtf8(name);
}
}  // namespace

std::string NameKey(std::string_view name) {
  if (IsUtf8Name(name)) return TTextForm::Unicode().UpperCase(name);
  const unsigned char* upper = UpperTable();
  std::string key(name);
  for (char& c : key) c = static_cast<char>(upper[static_cast<unsigned char>(c)]);
  return key;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a == b) return true;
  if (IsUtf8Name(a) || IsUtf8Name(b)) return NameKey(a) == NameKey(b);
  if (a.size() != b.size()) return false;
  const unsigned char* upper = UpperTable();
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && upper[static_cast<unsigned char>(a[i])] != upper[static_cast<unsigned char>(b[i])])
      return false;
  return true;
}


const TTextForm& PacketFileTextForm(const std::string& path) {
  std::string bytes;
  try {
    bytes = ReadWholeFile(path);
  } catch (const TError&) {
    return TTextForm::CodePage();
  }
  return IsUnicodePacket(bytes) ? TTextForm::Unicode() : TTextForm::CodePage();
}
