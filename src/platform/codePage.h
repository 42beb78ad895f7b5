#pragma once
// The ANSI code page: the single-byte character set of every file the program keeps. Chosen
// once at start-up from the language of the user's locale (cs, pl, hu, sk, sl, hr, ro -> 1250;
// ru, uk, bg, sr -> 1251; el 1253; tr 1254; he 1255; ar 1256; lt, lv, et 1257; vi 1258; every
// other -> 1252). Conversion tables (256 entries, built with iconv) are made once.
//
// A byte that the code page leaves unassigned (0x81 in 1252) has no letter, yet files hold such
// bytes and no edit, export or import may lose them. Wherever text leaves the code page for
// Unicode such a byte b stands for the private-use code point U+EF00 + b (a box on the screen),
// and that code point comes back as b: each byte has its own code point, so what passes through
// a widget or a UTF-8 file unchanged comes back as the same bytes. The private-use code point of
// a byte that has a letter stands for no byte.
#include <string>
#include <string_view>

class TCodePage {
public:
  explicit TCodePage(int number);  // 1250..1258; throws TError for another number
  int Number() const { return CodePageNumber; }

  static constexpr char32_t UnassignedBase = 0xEF00;  // + the byte

  // Bytes of the code page -> UTF-8 (an unassigned byte as its private-use code point).
  std::string ToUtf8(std::string_view bytes) const;
  // UTF-8 -> bytes of the code page (an unassigned byte's code point gives the byte). A
  // character missing from the code page becomes the default character "?"; a malformed
  // sequence becomes a space.
  std::string FromUtf8(std::string_view utf8) const;
  // The letter of one byte (0xFFFD when unassigned: the byte is no letter).
  char32_t ToUnicode(unsigned char byte) const { return ToUni[byte]; }
  // The code point that stands for one byte in Unicode text: its letter, or for an unassigned
  // byte its private-use code point.
  char32_t TextCodePoint(unsigned char byte) const {
    return ToUni[byte] != 0xFFFD ? ToUni[byte] : UnassignedBase + byte;
  }
  // The byte for a code point (a letter, or an unassigned byte's code point); -1 when none.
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

// The letter of each byte of a single-byte encoding that iconv knows by that name ("CP1250",
// "ISO-8859-2"): 0xFFFD where the encoding leaves the byte unassigned. Throws TError when iconv
// lacks it.
void SingleByteLetters(const std::string& iconvName, char32_t (&letters)[256]);

// True when the bytes are well-formed UTF-8.
bool IsWellFormedUtf8(std::string_view bytes);
// The UTF-8 form of a code point (at most U+10FFFF): written at out (room for 4), its length
// returned; or appended to out.
int EncodeUtf8(char32_t cp, char* out);
void AppendUtf8(char32_t cp, std::string& out);
