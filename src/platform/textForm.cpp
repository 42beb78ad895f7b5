/*
 * Converts text between UTF-8 and a stored form, and measures, cuts and upper-cases it in that
 * form. One flag picks the path: the code page form counts a byte as a letter and leaves
 * conversion and case to AnsiCodePage, while the Unicode form works on UTF-8 here, with ICU for
 * case beyond ASCII.
 */
#include "platform/textForm.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/codePage.h"

namespace {

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool IsAscii(std::string_view s) {
  for (const char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// One UTF-8 sequence at s[i]: its length, and cp (-1 when malformed: then the length is 1).
size_t Decode(std::string_view s, size_t i, int32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  size_t n;
  int32_t c, min;
  // C0 and C1 could only start overlong forms, and F5 upward lies past U+10FFFF. E2 82 AC gives n
  // = 3 and c = 2, then 0x82, then 0x20AC.
  if (b0 >= 0xC2 && b0 <= 0xDF) n = 2, c = b0 & 0x1F, min = 0x80;
  else if (b0 >= 0xE0 && b0 <= 0xEF) n = 3, c = b0 & 0x0F, min = 0x800;
  else if (b0 >= 0xF0 && b0 <= 0xF4) n = 4, c = b0 & 0x07, min = 0x10000;
  else {
    cp = -1;
    return 1;
  }
  if (i + n > s.size()) {
    cp = -1;
    return 1;
  }
  for (size_t k = 1; k < n; ++k) {
    if (!IsContinuation(s[i + k])) {
      cp = -1;
      return 1;
    }
    c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  }
  // Refuses overlong forms (E0 80 80 gives 0, below 0x800), values past U+10FFFF and surrogates.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    cp = -1;
    return 1;
  }
  cp = c;
  return n;
}

}  // namespace

std::string WellFormedUtf8(std::string_view text) {
  if (IsWellFormedUtf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size();) {
    int32_t cp;
    const size_t n = Decode(text, i, cp);
    // U+FFFD stands in for one malformed byte, so a cut-off E2 82 at the end becomes two of them.
    if (cp < 0) out += "\xEF\xBF\xBD";
    else out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

const TTextForm& TTextForm::CodePage() {
  static const TTextForm form(false);
  return form;
}

const TTextForm& TTextForm::Unicode() {
  static const TTextForm form(true);
  return form;
}

std::string TTextForm::ToUtf8(std::string_view bytes) const {
  // UTF-8 bytes pass through unchecked here; only FromUtf8 repairs them.
  return Utf8 ? std::string(bytes) : AnsiCodePage().ToUtf8(bytes);
}

std::string TTextForm::FromUtf8(std::string_view utf8) const {
  return Utf8 ? WellFormedUtf8(utf8) : AnsiCodePage().FromUtf8(utf8);
}

bool TTextForm::Holds(char32_t cp) const {
  if (Utf8) return cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
  return AnsiCodePage().FromUnicode(cp) >= 0;
}

size_t TTextForm::Letters(std::string_view bytes) const {
  if (!Utf8) return bytes.size();
  size_t n = 0;
  for (const char c : bytes) n += !IsContinuation(c);
  return n;
}

// Stops at the first byte of the letter after the last one wanted, so a sequence is never split:
// for "a€b", 2 letters give 4 bytes. Asking for more letters than there are gives the whole size.
size_t TTextForm::BytesOfLetters(std::string_view bytes, size_t letters) const {
  if (!Utf8) return letters < bytes.size() ? letters : bytes.size();
  size_t i = 0;
  for (size_t seen = 0; i < bytes.size(); ++i) {
    if (!IsContinuation(bytes[i]) && seen++ == letters) break;
  }
  return i;
}

std::string TTextForm::UpperCase(std::string_view bytes) const {
  if (!Utf8) return AnsiCodePage().UpperCase(bytes);
  if (IsAscii(bytes)) {
    std::string out(bytes);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
  }
  // u_strFromUTF8 fails on malformed input, so it is repaired first; the fallbacks below return
  // this repaired text.
  const std::string text = WellFormedUtf8(bytes);
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  // This first call only measures. It reports a buffer overflow, and ICU calls do nothing while
  // status holds an error, hence the reset.
  u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
  status = U_ZERO_ERROR;
  std::vector<UChar> wide(static_cast<size_t>(length) + 1);
  u_strFromUTF8(wide.data(), length + 1, &length, text.data(), static_cast<int32_t>(text.size()), &status);
  // Upper-casing can lengthen text, as "ß" becomes "SS"; one unit may become three.
  std::vector<UChar> upper(static_cast<size_t>(length) * 3 + 4);
  status = U_ZERO_ERROR;
  const int32_t upperLength =
      u_strToUpper(upper.data(), static_cast<int32_t>(upper.size()), wide.data(), length, "", &status);
  if (U_FAILURE(status)) return text;
  // A UTF-16 unit needs at most 3 bytes in UTF-8; a surrogate pair needs 4 for its two units.
  std::string out(static_cast<size_t>(upperLength) * 3 + 4, '\0');
  int32_t outLength = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &outLength, upper.data(), upperLength, &status);
  if (U_FAILURE(status)) return text;
  out.resize(static_cast<size_t>(outLength));
  return out;
}
