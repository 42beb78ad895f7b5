#pragma once
// The ANSI code page: the single-byte character set of every file the program keeps. Chosen
// once at start-up from the language of the user's locale (cs, pl, hu, sk, sl, hr, ro -> 1250;
// ru, uk, bg, sr -> 1251; el 1253; tr 1254; he 1255; ar 1256; lt, lv, et 1257; vi 1258; every
// other -> 1252). Conversion tables (256 entries, built with iconv) are made once.
#include <string>
#include <string_view>

class TCodePage {
public:
  explicit TCodePage(int number);  // 1250..1258; throws TError for another number
  int Number() const { return CodePageNumber; }

  // Bytes of the code page -> UTF-8 (an unassigned byte maps to U+FFFD).
  std::string ToUtf8(std::string_view bytes) const;
  // UTF-8 -> bytes of the code page. A character missing from the code page becomes the
  // default character "?"; a malformed sequence becomes a space.
  std::string FromUtf8(std::string_view utf8) const;
  // Unicode code point of one byte (0xFFFD when unassigned), and back (-1 when missing).
  char32_t ToUnicode(unsigned char byte) const { return ToUni[byte]; }
  int FromUnicode(char32_t cp) const;
  // The locale's upper-casing of code page text (ignores letter case for search).
  std::string UpperCase(std::string_view bytes) const;

private:
  int CodePageNumber;
  char32_t ToUni[256];
  unsigned char Upper[256];
  // Each byte's UTF-8 form, and the assigned code points sorted for the way back.
  char Utf8[256][4];
  unsigned char Utf8Len[256];
  char32_t SortedCp[256];
  unsigned char SortedByte[256];
  int SortedCount = 0;
};

// The code page number for a POSIX locale name such as "cs_CZ.UTF-8" (see above).
int CodePageForLocale(std::string_view localeName);

// The program's code page: chosen from LC_ALL / LC_CTYPE / LANG at first use; tests may set it.
const TCodePage& AnsiCodePage();
void SetAnsiCodePage(int number);

// True when the bytes are well-formed UTF-8.
bool IsWellFormedUtf8(std::string_view bytes);
