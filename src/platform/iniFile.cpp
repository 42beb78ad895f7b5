#include "platform/iniFile.h"

#include <cerrno>
#include <limits>
#include <sys/stat.h>

#include "platform/codePage.h"
#include "platform/errors.h"
#include "platform/safeFile.h"

namespace {

constexpr size_t MaxValueLength = 2047;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Names match in any letter case of the code page ("[\xC4]" is "[\xE4]" under 1252), as field
// names of a data packet do.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a == b) return true;
  const TCodePage& cp = AnsiCodePage();
  return cp.UpperCase(a) == cp.UpperCase(b);
}

// One line of the content, without its line end.
struct TLine {
  size_t Begin;    // offset of the first byte
  size_t End;      // offset after the last byte of the text (before CR LF or LF)
  size_t Next;     // offset of the next line
};

// Walks the lines; a UTF-8 byte order mark at the start is not part of the first line.
class TLines {
public:
  explicit TLines(std::string_view content) : Content(content) {
    if (Content.substr(0, 3) == "\xEF\xBB\xBF") Pos = 3;
  }
  bool Next(TLine& line) {
    if (Pos >= Content.size()) return false;
    const size_t lf = Content.find('\n', Pos);
    line.Begin = Pos;
    line.Next = lf == std::string_view::npos ? Content.size() : lf + 1;
    line.End = lf == std::string_view::npos ? Content.size() : lf;
    if (line.End > line.Begin && Content[line.End - 1] == '\r') --line.End;
    Pos = line.Next;
    return true;
  }
  std::string_view Text(const TLine& line) const {
    return Content.substr(line.Begin, line.End - line.Begin);
  }

private:
  std::string_view Content;
  size_t Pos = 0;
};

// A section line "[name]": sets the name (blanks around it dropped).
bool SectionName(std::string_view text, std::string_view& name) {
  text = Trimmed(text);
  if (text.empty() || text.front() != '[') return false;
  text.remove_prefix(1);
  const size_t close = text.find(']');
  name = Trimmed(close == std::string_view::npos ? text : text.substr(0, close));
  return true;
}

// A key line "key=value" (not a comment): sets the key and the raw value.
bool KeyLine(std::string_view text, std::string_view& key, std::string_view& value) {
  const std::string_view trimmed = Trimmed(text);
  if (trimmed.empty() || trimmed.front() == ';') return false;
  const size_t eq = text.find('=');
  if (eq == std::string_view::npos) return false;
  key = Trimmed(text.substr(0, eq));
  value = text.substr(eq + 1);
  return true;
}

bool HexDigit(char c, uint32_t& digit) {
  if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
  else if (c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
  else if (c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
  else return false;
  return true;
}

std::string LineEndOf(std::string_view content) {
  const size_t lf = content.find('\n');
  return lf != std::string_view::npos && lf > 0 && content[lf - 1] == '\r' ? "\r\n" : "\n";
}

}  // namespace

std::string IniReadValue(std::string_view content, std::string_view section,
                         std::string_view key, std::string_view def) {
  TLines lines(content);
  TLine line;
  bool inSection = false;
  while (lines.Next(line)) {
    const std::string_view text = lines.Text(line);
    std::string_view name, value;
    if (SectionName(text, name)) {
      // The first section of that name is the one read, as for a key.
      if (inSection) break;
      inSection = SameName(name, section);
    } else if (inSection && KeyLine(text, name, value) && SameName(name, key)) {
      value = Trimmed(value);
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
          value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      return std::string(value.substr(0, MaxValueLength));
    }
  }
  return std::string(def);
}

bool IniParseInteger(std::string_view text, int32_t& result) {
  if (text.empty()) return false;
  const bool hex0x = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  if (hex0x || text[0] == '$') {
    const std::string_view digits = text.substr(hex0x ? 2 : 1);
    if (digits.empty()) return false;
    // Up to 32 bits; a value past 0x7FFFFFFF reads as the integer of the same bits.
    uint64_t value = 0;
    for (const char c : digits) {
      uint32_t d;
      if (!HexDigit(c, d)) return false;
      value = value * 16 + d;
      if (value > 0xFFFFFFFFu) return false;
    }
    result = static_cast<int32_t>(static_cast<uint32_t>(value));
    return true;
  }
  size_t i = 0;
  bool negative = false;
  if (text[0] == '-' || text[0] == '+') {
    negative = text[0] == '-';
    ++i;
  }
  if (i == text.size()) return false;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
    if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) return false;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) return false;
  result = static_cast<int32_t>(value);
  return true;
}

namespace {

// Ends a last line that has no line end. A lone CR there already ends it for the reader, so
// it only needs its LF: another CR would become part of that line's value.
void EndLastLine(std::string& out, const std::string& eol) {
  if (out.empty() || out.back() == '\n') return;
  out += out.back() == '\r' ? std::string("\n") : eol;
}

}  // namespace

std::string IniWriteValue(std::string_view content, std::string_view section,
                          std::string_view key, std::string_view value) {
  const std::string eol = LineEndOf(content);
  TLines lines(content);
  TLine line;
  bool inSection = false;
  bool sectionFound = false;
  size_t insertAt = 0;  // after the section line or the section's last key line
  while (lines.Next(line)) {
    const std::string_view text = lines.Text(line);
    std::string_view name, raw;
    if (SectionName(text, name)) {
      if (inSection) break;
      inSection = SameName(name, section);
      if (inSection) {
        sectionFound = true;
        insertAt = line.Next;
      }
    } else if (inSection && KeyLine(text, name, raw)) {
      if (SameName(name, key)) {
        // Replace the value where it stands; the key keeps its own spelling.
        const size_t valueBegin = static_cast<size_t>(raw.data() - content.data());
        std::string out;
        out.reserve(content.size() + value.size());
        out.append(content.substr(0, valueBegin));
        out.append(value);
        out.append(content.substr(line.End));
        return out;
      }
      insertAt = line.Next;
    }
  }

  std::string out;
  out.reserve(content.size() + section.size() + key.size() + value.size() + 8);
  if (sectionFound) {
    out.append(content.substr(0, insertAt));
    // The section's last line may be the file's last line, without a line end.
    EndLastLine(out, eol);
    out.append(key).append("=").append(value).append(eol);
    out.append(content.substr(insertAt));
    return out;
  }
  out.append(content);
  if (out != "\xEF\xBB\xBF") EndLastLine(out, eol);
  out.append("[").append(section).append("]").append(eol);
  out.append(key).append("=").append(value).append(eol);
  return out;
}

TIniFile::TIniFile(std::string path) : Path(std::move(path)) {}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view def) const {
  std::string content;
  try {
    content = ReadWholeFile(Path);
  } catch (const TError&) {
    return std::string(def);  // a file that cannot be read is treated as missing
  }
  return IniReadValue(content, section, key, def);
}

int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key,
                              int32_t def) const {
  int32_t result;
  return IniParseInteger(ReadString(section, key, ""), result) ? result : def;
}

void TIniFile::WriteString(std::string_view section, std::string_view key,
                           std::string_view value) {
  try {
    std::string content;
    struct stat st {};
    if (::stat(Path.c_str(), &st) == 0) content = ReadWholeFile(Path);
    ReplaceFile(Path, IniWriteValue(content, section, key, value));
  } catch (const TError&) {
    throw TError("Unable to write to " + Path);
  }
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
  WriteString(section, key, std::to_string(value));
}
