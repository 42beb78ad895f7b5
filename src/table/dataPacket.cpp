/*
 * Folds names through a 256-entry upper-case table built from the current code page, so that
 * SameName and NameKey agree on which names are equal.
 */
#include "table/dataPacket.h"

#include "platform/codePage.h"

namespace {
// The code page's upper-casing as a table, made again when the code page changes.
const unsigned char* UpperTable() {
  static const TCodePage* madeFor = nullptr;
  static int madeNumber = 0;
  static unsigned char upper[256];
  const TCodePage& cp = AnsiCodePage();
  if (madeFor != &cp || madeNumber != cp.Number()) {
    // All byte values go through UpperCase in one call, and the result is read back by index, so
    // it must keep one byte for each byte given.
    std::string all(256, '\0');
    for (int i = 0; i < 256; ++i) all[static_cast<size_t>(i)] = static_cast<char>(i);
    const std::string up = cp.UpperCase(all);
    for (int i = 0; i < 256; ++i) upper[i] = static_cast<unsigned char>(up[static_cast<size_t>(i)]);
    madeFor = &cp;
    madeNumber = cp.Number();
  }
  return upper;
}
}  // namespace

std::string NameKey(std::string_view name) {
  const unsigned char* upper = UpperTable();
  std::string key(name);
  for (char& c : key) c = static_cast<char>(upper[static_cast<unsigned char>(c)]);
  return key;
}

bool SameName(std::string_view a, std::string_view b) {
  // Folding never changes a length, so names of different sizes cannot match.
  if (a.size() != b.size()) return false;
  const unsigned char* upper = UpperTable();
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && upper[static_cast<unsigned char>(a[i])] != upper[static_cast<unsigned char>(b[i])])
      return false;
  return true;
}

