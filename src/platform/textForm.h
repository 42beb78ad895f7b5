#pragma once
// How a table's String bytes are text: single bytes of the ANSI code page (every table the
// program made before Unicode tables, and still the default), or UTF-8 (a Unicode table, whose
// file declares encoding="UTF-8"). Everything that turns a table's bytes into Qt or UTF-8 text,
// or text back into a table's bytes, asks the table's form, never the code page directly.
#include <cstddef>
#include <string>
#include <string_view>

class TTextForm {
public:
  // The code page form follows AnsiCodePage() at each call (tests switch it).
  static const TTextForm& CodePage();
  static const TTextForm& Unicode();

  bool IsUnicode() const { return Utf8; }

  // The table's bytes as UTF-8 (a code page byte without a letter as its private-use code
  // point; Unicode bytes as they are).
  std::string ToUtf8(std::string_view bytes) const;
  // UTF-8 text as the table's bytes. Code page: a letter it lacks becomes "?", a malformed
  // sequence a space. Unicode: the text as it is, a malformed sequence as U+FFFD.
  std::string FromUtf8(std::string_view utf8) const;
  // Whether the form stores the letter (code page: it has it, or it is the private-use code
  // point of a byte without a letter; Unicode: any scalar value).
  bool Holds(char32_t cp) const;
  // Letters of the bytes: code page, one per byte; Unicode, one per code point.
  size_t Letters(std::string_view bytes) const;
  // The length in bytes of the first `letters` letters (all of them when there are fewer).
  size_t BytesOfLetters(std::string_view bytes, size_t letters) const;
  // The locale's upper-casing (search ignores letter case through it).
  std::string UpperCase(std::string_view bytes) const;

private:
  explicit TTextForm(bool utf8) : Utf8(utf8) {}
  bool Utf8;
};

// Malformed sequences of the text replaced by U+FFFD; well-formed text comes back as it is.
std::string WellFormedUtf8(std::string_view text);
