#include "table/packetWriter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/codePage.h"

namespace {

constexpr char32_t BadCodePoint = 0xFFFFFFFF;

// The code point at s[i] and the length of its sequence (BadCodePoint and 1 when malformed).
size_t NextCodePoint(std::string_view s, size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  size_t n = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
  if (b0 < 0xC2 || b0 > 0xF4 || i + n > s.size() || !IsWellFormedUtf8(s.substr(i, n))) {
    cp = BadCodePoint;
    return 1;
  }
  char32_t c = b0 & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
  for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  cp = c;
  return n;
}

// The letters that may begin an XML name, and those that may follow (XML 1.0, fifth edition).
bool IsXmlNameStart(char32_t c) {
  return c == ':' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') ||
         (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}
bool IsXmlNameChar(char32_t c) {
  return IsXmlNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

bool IsReplacedInAttrName(unsigned char c) {
  switch (c) {
    case ' ': case '!': case '#': case '$': case '%': case '(': case ')': case '*': case '?':
      return true;
    default:
      return false;
  }
}

// Escape text of each byte; nullptr for bytes written unchanged.
struct TEscapes {
  const char* Text[256] = {};
  uint8_t Length[256] = {};
  TEscapes() {
    Set('<', "&lt;");
    Set('>', "&gt;");
    Set('&', "&amp;");
    Set('\'', "&apos;");
    Set('"', "&quot;");
    Set('\r', "&#013;");
    Set('\n', "&#010;");
    Set('\t', "&#009;");
    Set('\\', "&#092;");
    // Must follow the last Set, since it copies what Text and Length hold at that moment.
    MakeWide();
  }
  // Per byte: up to 8 bytes to store and how many of them count, for a branch-free loop.
  uint64_t Wide[256];
  uint8_t WideLength[256];
  void Set(unsigned char c, const char* text) {
    Text[c] = text;
    Length[c] = static_cast<uint8_t>(std::strlen(text));
  }
  // The longest escapes have six bytes, so each fits the eight of Wide. Copying through bytes
  // keeps them in text order whatever the machine's byte order.
  void MakeWide() {
    for (int b = 0; b < 256; ++b) {
      char bytes[8] = {};
      if (Text[b] == nullptr) {
        bytes[0] = static_cast<char>(b);
        WideLength[b] = 1;
      } else {
        std::memcpy(bytes, Text[b], Length[b]);
        WideLength[b] = Length[b];
      }
      std::memcpy(&Wide[b], bytes, 8);
    }
  }
};
const TEscapes Escapes;

constexpr uint64_t PowersOfTen[20] = {1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull,
                                     10000000ull, 100000000ull, 1000000000ull, 10000000000ull,
                                     100000000000ull, 1000000000000ull, 10000000000000ull,
                                     100000000000000ull, 1000000000000000ull, 10000000000000000ull,
                                     100000000000000000ull, 1000000000000000000ull,
                                     10000000000000000000ull};

// The value (positive, finite) rounded to digits significant decimal digits, in exact integer
// arithmetic: the digits into mantissa and the decimal exponent of the first. Only for values
// from 10^-4 to below 10^15 (the numbers of a table, mostly), and not for an exact tie, which
// the caller's general conversion rounds; 0 then, else the number of digits left once trailing
// zeros are dropped.
int RoundedDigits(double value, int digits, char* mantissa, int& exponent) {
  if (!(value >= 1e-4 && value < 1e15) || digits < 1 || digits > 17) return 0;
  uint64_t raw;
  std::memcpy(&raw, &value, 8);
  const int binary = static_cast<int>(raw >> 52) - 1022;  // value = 0.1xxx (binary) * 2^binary
  const uint64_t bits = (raw & ((uint64_t(1) << 52) - 1)) | (uint64_t(1) << 52);  // 53 bits
  const int shift = 53 - binary;  // value = bits / 2^shift; from 4 (below 10^15) to 67
  // value * 10^scale must lie in [10^(digits-1), 10^digits): the guess from the binary
  // exponent (log10 2 = 0.30103), then corrected by the exact product.
  int e = ((binary - 1) * 78913) >> 18;
  for (int tries = 0; tries < 3; ++tries) {
    const int scale = digits - 1 - e;
    if (scale < 0 || scale > 19) return 0;
    const unsigned __int128 product = static_cast<unsigned __int128>(bits) * PowersOfTen[scale];
    const uint64_t whole = static_cast<uint64_t>(product >> shift);
    if (whole < PowersOfTen[digits - 1]) {
      --e;
      continue;
    }
    if (whole >= PowersOfTen[digits]) {
      ++e;
      continue;
    }
    const unsigned __int128 rest = product - (static_cast<unsigned __int128>(whole) << shift);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    if (rest == half) return 0;
    uint64_t rounded = whole + (rest > half ? 1 : 0);
    if (rounded == PowersOfTen[digits]) {  // 9.99... rounded up to the next power
      rounded = PowersOfTen[digits - 1];
      ++e;
    }
    // The trailing zeros go first (most numbers of a table have few digits), then the rest
    // two digits at a time.
    int count = digits;
    if (rounded % 100000000 == 0 && count > 8) {
      rounded /= 100000000;
      count -= 8;
    }
    if (rounded % 10000 == 0 && count > 4) {
      rounded /= 10000;
      count -= 4;
    }
    if (rounded % 100 == 0 && count > 2) {
      rounded /= 100;
      count -= 2;
    }
    if (rounded % 10 == 0 && count > 1) {
      rounded /= 10;
      count -= 1;
    }
    static constexpr char Pairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    int i = count;
    for (; i >= 2; i -= 2) {
      std::memcpy(mantissa + i - 2, Pairs + 2 * (rounded % 100), 2);
      rounded /= 100;
    }
    if (i == 1) mantissa[0] = static_cast<char>('0' + rounded);
    exponent = e;
    return count;
  }
  return 0;
}

}  // namespace

// The view points into a string literal, so it stays valid for the whole run.
std::string_view WriterEscape(unsigned char c) {
  return Escapes.Text[c] == nullptr ? std::string_view() : std::string_view(Escapes.Text[c], Escapes.Length[c]);
}

bool NeedsFieldName(std::string_view name, bool unicode) {
  if (unicode) return AttrNameOf(name, true) != name;
  for (unsigned char c : name)
    if (IsReplacedInAttrName(c)) return true;
  return false;
}

std::string AttrNameOf(std::string_view name, bool unicode) {
  if (!unicode) {
    std::string out(name);
    for (char& c : out)
      if (IsReplacedInAttrName(static_cast<unsigned char>(c))) c = '_';
    return out;
  }
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    char32_t cp = 0;
    const size_t n = NextCodePoint(name, i, cp);
    const bool ok = cp != BadCodePoint && !(cp < 0x80 && IsReplacedInAttrName(static_cast<unsigned char>(cp))) &&
                    (out.empty() ? IsXmlNameStart(cp) : IsXmlNameChar(cp));
    if (ok) out.append(name.substr(i, n));
    else out += '_';
    i += n;
  }
  return out;
}

bool IsValidAttrName(std::string_view attrName) {
  if (attrName.empty()) return false;
  for (unsigned char c : attrName)
    if (c <= 32 || c == '=' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '&' ||
        c == '/')
      return false;
  return true;
}

// Copies unescaped runs whole; runStart is the first byte not yet appended, and the last run is
// added after the loop.
void AppendEscaped(std::string& out, std::string_view value) {
  size_t runStart = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    if (Escapes.Text[c] == nullptr) continue;
    out.append(value.data() + runStart, i - runStart);
    out.append(Escapes.Text[c], Escapes.Length[c]);
    runStart = i + 1;
  }
  out.append(value.data() + runStart, value.size() - runStart);
}

char* WriteEscaped(char* out, std::string_view value) {
  const char* p = value.data();
  const char* end = p + value.size();
#if defined(__SSE2__)
  // Sixteen bytes at a time: stored as they are when none needs an escape, else byte by byte
  // without branches. The room of 6 bytes per input byte, plus 8, takes the wide stores.
  const __m128i lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'), amp = _mm_set1_epi8('&'),
                apos = _mm_set1_epi8('\''), quot = _mm_set1_epi8('"'), bs = _mm_set1_epi8('\\'),
                ctl = _mm_set1_epi8(13);  // tab, line feed and carriage return are at most 13
  while (end - p >= 16) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(c, lt), _mm_cmpeq_epi8(c, gt)),
                               _mm_or_si128(_mm_cmpeq_epi8(c, amp), _mm_cmpeq_epi8(c, apos)));
    hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(c, quot), _mm_cmpeq_epi8(c, bs)));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_min_epu8(c, ctl), c));
    // Stored whole, then kept up to the first byte that needs an escape, which follows.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), c);
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask == 0) {
      out += 16;
      p += 16;
      continue;
    }
    const unsigned k = static_cast<unsigned>(__builtin_ctz(mask));
    out += k;
    p += k;
    const unsigned char b = static_cast<unsigned char>(*p++);
    std::memcpy(out, &Escapes.Wide[b], 8);
    out += Escapes.WideLength[b];
  }
  // The last bytes the same way from a padded copy, when the room takes a whole store (6 bytes
  // per input byte and 8 more is 16 from two bytes on).
  const size_t left = static_cast<size_t>(end - p);
  if (left >= 2) {
    char tail[16];
    std::memset(tail, 'a', 16);
    std::memcpy(tail, p, left);
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tail));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(c, lt), _mm_cmpeq_epi8(c, gt)),
                               _mm_or_si128(_mm_cmpeq_epi8(c, amp), _mm_cmpeq_epi8(c, apos)));
    hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(c, quot), _mm_cmpeq_epi8(c, bs)));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_min_epu8(c, ctl), c));
    if (_mm_movemask_epi8(hit) == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), c);
      return out + left;
    }
  }
  while (p < end) {
    const unsigned char b = static_cast<unsigned char>(*p++);
    std::memcpy(out, &Escapes.Wide[b], 8);
    out += Escapes.WideLength[b];
  }
  return out;
#endif
  while (p < end) {
    const char* run = p;
    while (p < end && Escapes.Text[static_cast<unsigned char>(*p)] == nullptr) ++p;
    std::memcpy(out, run, static_cast<size_t>(p - run));
    out += p - run;
    if (p == end) break;
    const unsigned char c = static_cast<unsigned char>(*p++);
    std::memcpy(out, Escapes.Text[c], Escapes.Length[c]);
    out += Escapes.Length[c];
  }
  return out;
}

char* WritePacketFloat(char* out, double value) { return WriteGeneralFloat(out, value, 16, '.'); }

char* WriteGeneralFloat(char* out, double value, int digits, char separator) {
  // The general form, made in place (see FloatToFileText and FloatToText15).
  if (std::isnan(value)) return std::copy_n("NAN", 3, out);
  if (std::isinf(value)) return value < 0 ? std::copy_n("-INF", 4, out) : std::copy_n("INF", 3, out);
  if (value == 0) {
    *out = '0';
    return out + 1;
  }
  char mantissa[24];
  int exponent = 0;
  if (value < 0) *out++ = '-';
  int count = RoundedDigits(std::fabs(value), digits, mantissa, exponent);
  if (count == 0) {
    char buf[40];
    const char* end = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, digits - 1).ptr;
    // buf: d.ddd...e[+-]XX with digits - 1 digits after the point
    mantissa[0] = buf[0];
    std::memcpy(mantissa + 1, buf + 2, static_cast<size_t>(digits - 1));
    const char* e = buf + digits + 1;
    for (const char* q = e + 2; q < end; ++q) exponent = exponent * 10 + (*q - '0');
    if (e[1] == '-') exponent = -exponent;
    count = digits;
    while (count > 1 && mantissa[count - 1] == '0') --count;
  }
  if (exponent < -4 || exponent >= digits) {
    *out++ = mantissa[0];
    if (count > 1) {
      *out++ = separator;
      out = std::copy_n(mantissa + 1, count - 1, out);
    }
    *out++ = 'e';
    *out++ = exponent < 0 ? '-' : '+';
    const int absExp = exponent < 0 ? -exponent : exponent;
    if (absExp < 10) *out++ = '0';
    return std::to_chars(out, out + 4, absExp).ptr;
  }
  if (exponent < 0) {
    *out++ = '0';
    *out++ = separator;
    out = std::fill_n(out, -exponent - 1, '0');
    return std::copy_n(mantissa, count, out);
  }
  const int intDigits = exponent + 1;
  if (count <= intDigits) {
    out = std::copy_n(mantissa, count, out);
    return std::fill_n(out, intDigits - count, '0');
  }
  out = std::copy_n(mantissa, intDigits, out);
  *out++ = separator;
  return std::copy_n(mantissa + intDigits, count - intDigits, out);
}

void AppendFieldElement(std::string& out, const TFieldDef& def, bool unicode) {
  out += "<FIELD";
  const std::string attr = AttrNameOf(def.Name, unicode);
  if (unicode ? attr != def.Name : NeedsFieldName(def.Name)) {
    out += " fieldname=\"";
    AppendEscaped(out, def.Name);
    out += '"';
  }
  out += " attrname=\"";
  AppendEscaped(out, attr);
  out += "\" fieldtype=\"";
  switch (def.Type) {
    case TFieldType::Integer: out += "i4"; break;
    case TFieldType::Float: out += "r8"; break;
    case TFieldType::String: out += "string"; break;
    case TFieldType::Date:
      if (def.TypeName.empty()) out += "date";
      else AppendEscaped(out, def.TypeName);
      break;
    case TFieldType::Boolean:
      if (def.TypeName.empty()) out += "boolean";
      else AppendEscaped(out, def.TypeName);
      break;
    case TFieldType::Other: AppendEscaped(out, def.TypeName); break;
  }
  out += '"';
  if (def.ReadOnly) out += " readonly=\"true\"";
  if (def.Required) out += " required=\"true\"";
  if (def.Hidden) out += " hidden=\"true\"";
  if (def.LinkField) out += " linkfield=\"true\"";
  if (def.Type == TFieldType::String || (def.Type == TFieldType::Other && def.Size > 0)) {
    out += " WIDTH=\"";
    out += std::to_string(def.Size);
    out += '"';
  }
  out += "/>";
}

