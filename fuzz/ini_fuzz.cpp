// Feeds outside bytes to the INI rules. The input is split at zero bytes into: the content,
// then section, key and value of a write, then section and key of another entry. Besides
// crashes it checks what the rules promise: a written value reads back, and the write leaves
// every other entry's value as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codePage.h"
#include "platform/iniFile.h"

namespace {

bool HasAny(std::string_view text, std::string_view chars) {
  return text.find_first_of(chars) != std::string_view::npos;
}

bool Blank(char c) { return c == ' ' || c == '\t'; }

// Names match in any letter case of the code page (rule 2), not only ASCII's.
bool SameName(std::string_view a, std::string_view b) {
  const TCodePage& cp = AnsiCodePage();
  return a.size() == b.size() && cp.UpperCase(a) == cp.UpperCase(b);
}

// A name that the line syntax can hold: one line, not blank-padded, no brackets or "=".
bool UsableName(std::string_view name) {
  return !name.empty() && !HasAny(name, std::string_view("\r\n=[];\0", 7)) &&
         !Blank(name.front()) && !Blank(name.back());
}

// A value that reads back as written: one line, no blanks around it, no quotes around it.
bool UsableValue(std::string_view value) {
  if (HasAny(value, "\r\n") || value.size() > 2047) return false;
  if (!value.empty() && (Blank(value.front()) || Blank(value.back()))) return false;
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (parts.size() < 5) {
    const size_t zero = input.find('\0', start);
    if (zero == std::string_view::npos) break;
    parts.push_back(input.substr(start, zero - start));
    start = zero + 1;
  }
  parts.push_back(input.substr(start));
  while (parts.size() < 6) parts.push_back("k");
  const std::string_view content = parts[0], section = parts[1], key = parts[2],
                         value = parts[3], otherSection = parts[4], otherKey = parts[5];

  const std::string read = IniReadValue(content, section, key, "\x01");
  if (read != "\x01" && read.size() > 2047) std::abort();
  int32_t number;
  IniParseInteger(read, number);
  IniParseInteger(value, number);

  const std::string before = IniReadValue(content, otherSection, otherKey, "\x01");
  const std::string written = IniWriteValue(content, section, key, value);
  if (UsableName(section) && UsableName(key) && UsableValue(value)) {
    if (IniReadValue(written, section, key, "\x01") != value) std::abort();
    const bool sameEntry = SameName(section, otherSection) && SameName(key, otherKey);
    if (!sameEntry && IniReadValue(written, otherSection, otherKey, "\x01") != before)
      std::abort();
  }
  return 0;
}
