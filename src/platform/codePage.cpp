#include "platform/codePage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <memory>
#include <unicode/uchar.h>

#include "platform/errors.h"

namespace {


// Decodes one UTF-8 sequence at text[i]. Returns its length and sets cp, or returns the length
// of the malformed part to skip (at least 1) and sets cp to -1. Overlong forms, surrogates and
// code points above U+10FFFF are malformed; the malformed part is the longest prefix that
// could have begun a valid sequence, so the byte that broke it starts the next one.
size_t DecodeUtf8(std::string_view text, size_t i, int32_t& cp) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  cp = -1;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  }
  int need;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  int32_t value;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    value = lead & 0x0F;
    // The narrowed second byte does all the range checks: E0 below A0 and F0 below 90 would be
    // overlong, ED above 9F a surrogate, F4 above 8F beyond U+10FFFF. The finished value needs no
    // test.
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    value = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    // A stray continuation byte, C0, C1 or F5 and above cannot begin a sequence, so it is skipped
    // alone.
    return 1;
  }
  size_t k = i + 1;
  for (int n = 0; n < need; ++n, ++k) {
    if (k >= text.size()) return k - i;
    const unsigned char c = byte(k);
    // The offending byte is not counted: E2 82 41 returns 2, and 41 is then decoded as a letter of
    // its own.
    if (n == 0 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) return k - i;
    value = (value << 6) | (c & 0x3F);
  }
  cp = value;
  return k - i;
}

// Code point of one byte through iconv; 0xFFFD when the code page leaves it unassigned.
char32_t ConvertByte(iconv_t cd, unsigned char byte) {
  char in[1] = {static_cast<char>(byte)};
  char32_t out[4] = {};
  char* inPtr = in;
  size_t inLeft = 1;
  char* outPtr = reinterpret_cast<char*>(out);
  size_t outLeft = sizeof out;
  // The descriptor serves all 256 bytes in turn; this reset drops any state the previous byte
  // left, such as a held-back letter or a failed conversion.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) return 0xFFFD;
  // Code pages that combine letters with accents hold a letter back until the end.
  iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
  // Exactly one code point must come out, counting what the flush released; none or several count
  // as unassigned.
  const size_t produced = (sizeof out - outLeft) / sizeof(char32_t);
  return produced == 1 ? out[0] : 0xFFFD;
}

std::unique_ptr<TCodePage> Pages[9];  // 1250..1258; kept for the run so references stay valid
const TCodePage* Current = nullptr;

const TCodePage& PageFor(int number) {
  if (number < 1250 || number > 1258) throw TError("Unsupported code page " + std::to_string(number));
  auto& page = Pages[number - 1250];
  if (!page) page = std::make_unique<TCodePage>(number);
  return *page;
}

}  // namespace

TCodePage::TCodePage(int number) : CodePageNumber(number) {
  if (number < 1250 || number > 1258) throw TError("Unsupported code page " + std::to_string(number));
  const std::string name = "CP" + std::to_string(number);
  SingleByteLetters(name, ToUni);

  for (int b = 0; b < 256; ++b) {
    // No code page maps a letter to the private-use code points; if one did, its unassigned
    // bytes could not be told from that letter.
    if (ToUni[b] >= UnassignedBase && ToUni[b] <= UnassignedBase + 0xFF)
      throw TError("Code page " + name + " maps a byte into the private use area");
    const char32_t cp = TextCodePoint(static_cast<unsigned char>(b));
    Utf8Len[b] = static_cast<unsigned char>(EncodeUtf8(cp, Utf8[b]));
  }

  int order[256];
  for (int b = 0; b < 256; ++b) order[b] = b;
  // Stable: when two bytes stand for one character, the lower byte is the way back.
  std::stable_sort(order, order + 256, [this](int a, int b) { return ToUni[a] < ToUni[b]; });
  SortedCount = 0;
  for (int k = 0; k < 256; ++k) {
    const int b = order[k];
    if (ToUni[b] == 0xFFFD) continue;
    if (SortedCount > 0 && SortedCp[SortedCount - 1] == ToUni[b]) continue;
    SortedCp[SortedCount] = ToUni[b];
    SortedByte[SortedCount] = static_cast<unsigned char>(b);
    ++SortedCount;
  }

  for (int b = 0; b < 256; ++b) {
    Upper[b] = static_cast<unsigned char>(b);
    if (ToUni[b] == 0xFFFD) continue;
    const char32_t up = static_cast<char32_t>(u_toupper(static_cast<UChar32>(ToUni[b])));
    if (up == ToUni[b]) continue;
    const int back = FromUnicode(up);
    if (back >= 0) Upper[b] = static_cast<unsigned char>(back);
  }
}

int TCodePage::FromUnicode(char32_t cp) const {
  if (cp < 0x80 && ToUni[cp] == cp) return static_cast<int>(cp);
  if (cp >= UnassignedBase && cp <= UnassignedBase + 0xFF) {
    const unsigned char b = static_cast<unsigned char>(cp - UnassignedBase);
    return ToUni[b] == 0xFFFD ? b : -1;
  }
  const char32_t* end = SortedCp + SortedCount;
  const char32_t* it = std::lower_bound(SortedCp, end, cp);
  if (it == end || *it != cp) return -1;
  return SortedByte[it - SortedCp];
}

std::string TCodePage::ToUtf8(std::string_view bytes) const {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80)
      out += c;
    else
      out.append(Utf8[b], Utf8Len[b]);
  }
  return out;
}

std::string TCodePage::FromUtf8(std::string_view utf8) const {
  std::string out;
  // Each sequence, valid or not, takes at least one byte and yields exactly one, so the output
  // never outgrows this.
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    int32_t cp;
    // The length is at least 1 even for malformed input, so the loop always advances. E2 82 41
    // becomes one space and "A".
    i += DecodeUtf8(utf8, i, cp);
    if (cp < 0) {
      out += ' ';
      continue;
    }
    const int back = FromUnicode(static_cast<char32_t>(cp));
    out += back >= 0 ? static_cast<char>(back) : '?';
  }
  return out;
}

std::string TCodePage::UpperCase(std::string_view bytes) const {
  std::string out(bytes.size(), '\0');
  for (size_t i = 0; i < bytes.size(); ++i)
    out[i] = static_cast<char>(Upper[static_cast<unsigned char>(bytes[i])]);
  return out;
}

int CodePageForLocale(std::string_view localeName) {
  // "cs_CZ.UTF-8" is cut at 2 to "cs"; without a separator the whole name is taken as the
  // language.
  const size_t cut = localeName.find_first_of("_.@");
  std::string language(localeName.substr(0, cut));
  for (char& c : language)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  static const struct {
    const char* Language;
    int CodePage;
  } table[] = {
      {"cs", 1250}, {"pl", 1250}, {"hu", 1250}, {"sk", 1250}, {"sl", 1250}, {"hr", 1250},
      {"ro", 1250}, {"ru", 1251}, {"uk", 1251}, {"bg", 1251}, {"sr", 1251}, {"el", 1253},
      {"tr", 1254}, {"he", 1255}, {"ar", 1256}, {"lt", 1257}, {"lv", 1257}, {"et", 1257},
      {"vi", 1258},
  };
  for (const auto& entry : table)
    if (language == entry.Language) return entry.CodePage;
  return 1252;
}

const TCodePage& AnsiCodePage() {
  if (Current == nullptr) {
    const char* name = nullptr;
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* value = std::getenv(var);
      // A variable that is set but empty is passed over, and the first one with a value decides
      // alone.
      if (value != nullptr && value[0] != 0) {
        name = value;
        break;
      }
    }
    Current = &PageFor(CodePageForLocale(name != nullptr ? name : ""));
  }
  return *Current;
}

// PageFor throws before the assignment, so an unsupported number leaves the current page in place.
// References to the earlier page stay valid.
void SetAnsiCodePage(int number) { Current = &PageFor(number); }

// Writes no terminator and returns the length, so out needs room for four bytes. U+010D gives 0xC0
// | 4 and 0x80 | 0x0D, the bytes C4 8D.
int EncodeUtf8(char32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

void AppendUtf8(char32_t cp, std::string& out) {
  char bytes[4];
  out.append(bytes, static_cast<size_t>(EncodeUtf8(cp, bytes)));
}

void SingleByteLetters(const std::string& iconvName, char32_t (&letters)[256]) {
  iconv_t cd = iconv_open("UTF-32LE", iconvName.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) throw TError("Code page " + iconvName + " is not available");
  for (int b = 0; b < 256; ++b) letters[b] = ConvertByte(cd, static_cast<unsigned char>(b));
  iconv_close(cd);
}

bool IsWellFormedUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    // Runs of ASCII (most of any text) eight bytes at a time.
    uint64_t word;
    // The mask tests the top bit of eight bytes at once; memcpy allows reading at any alignment.
    while (i + sizeof word <= bytes.size() &&
           (std::memcpy(&word, bytes.data() + i, sizeof word), (word & 0x8080808080808080u) == 0))
      i += sizeof word;
    if (i == bytes.size()) break;
    const auto lead = static_cast<unsigned char>(bytes[i]);
    // Reached by ASCII bytes ahead of a non-ASCII one in the same word, and by a tail shorter than
    // eight bytes.
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // Two bytes (the letters of the Latin scripts) without the general decoder.
    if (lead >= 0xC2 && lead <= 0xDF && i + 1 < bytes.size() &&
        (static_cast<unsigned char>(bytes[i + 1]) & 0xC0) == 0x80) {
      i += 2;
      continue;
    }
    int32_t cp;
    i += DecodeUtf8(bytes, i, cp);
    if (cp < 0) return false;
  }
  return true;
}
