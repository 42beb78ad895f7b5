#include "table/packetReader.h"

#include <cfloat>
#include <charconv>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/codePage.h"
#include "platform/formatSettings.h"
#include "table/packetWriter.h"

bool ReadPacketInteger(std::string_view text, int32_t& value, bool& isNull) {
  size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) >= 1 &&
         static_cast<unsigned char>(text[i]) <= 32)
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i >= text.size() || text[i] < '0' || text[i] > '9') {
    isNull = true;
    return false;
  }
  isNull = false;
  int64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
    if (v > 2147483648LL) return false;
  }
  if (negative) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return false;
  value = static_cast<int32_t>(v);
  return true;
}

bool ReadPacketFloat(std::string_view text, double& value, bool& isNull) {
  auto blank = [](char c) { return static_cast<unsigned char>(c) >= 1 && static_cast<unsigned char>(c) <= 32; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  isNull = text.empty();
  if (isNull) return false;
  if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
  const char* const end = text.data() + text.size();
  const auto res = std::from_chars(text.data(), end, value, std::chars_format::general);
  if (res.ptr != end) return false;
  if (res.ec == std::errc()) return true;
  // The largest values written with sixteen digits, or shown with fifteen, round up past the
  // range: such a text is the largest double again, or the file the table wrote could not be
  // opened any more. A number truly beyond the range stays refused, and so does an underflow.
  const bool negative = text[0] == '-';
  if (res.ec == std::errc::result_out_of_range &&
      ReadsAsLargestDouble(text.substr(negative ? 1 : 0))) {
    value = negative ? -DBL_MAX : DBL_MAX;
    return true;
  }
  return false;
}

namespace {

// A character reference gives one byte: its value when below 256, else the code page's
// character for that code point (the default character when it has none).
char ReferenceByte(uint32_t code) {
  if (code < 256) return static_cast<char>(code);
  const int b = code <= 0x10FFFF ? AnsiCodePage().FromUnicode(static_cast<char32_t>(code)) : -1;
  return b >= 0 ? static_cast<char>(b) : '?';
}

// A Unicode table's reference: the code point's UTF-8 at o (U+FFFD for a surrogate or a
// number past Unicode); returns the new end. Never longer than the reference's own text.
char* PutReferenceUtf8(char* o, uint32_t code) {
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
  return o + EncodeUtf8(code, o);
}

// The reference or entity at p ("&..."), or 0 bytes consumed when "&" is literal. code is the
// code point it stands for.
size_t Reference(const char* p, const char* end, uint32_t& code) {
  const size_t left = static_cast<size_t>(end - p);
  if (left < 4) return 0;
  switch (p[1]) {
    case 'l':
      if (p[2] == 't' && p[3] == ';') { code = '<'; return 4; }
      return 0;
    case 'g':
      if (p[2] == 't' && p[3] == ';') { code = '>'; return 4; }
      return 0;
    case 'a':
      if (left >= 5 && p[2] == 'm' && p[3] == 'p' && p[4] == ';') { code = '&'; return 5; }
      if (left >= 6 && p[2] == 'p' && p[3] == 'o' && p[4] == 's' && p[5] == ';') { code = '\''; return 6; }
      return 0;
    case 'q':
      if (left >= 6 && p[2] == 'u' && p[3] == 'o' && p[4] == 't' && p[5] == ';') { code = '"'; return 6; }
      return 0;
    case '#': break;
    default: return 0;
  }
  const bool hex = left > 2 && p[2] == 'x';
  size_t i = hex ? 3 : 2;
  const size_t first = i;
  code = 0;
  for (; i < left; ++i) {
    const char ch = p[i];
    uint32_t digit;
    if (ch >= '0' && ch <= '9') digit = static_cast<uint32_t>(ch - '0');
    else if (hex && ch >= 'a' && ch <= 'f') digit = static_cast<uint32_t>(ch - 'a' + 10);
    else if (hex && ch >= 'A' && ch <= 'F') digit = static_cast<uint32_t>(ch - 'A' + 10);
    else break;
    code = code * (hex ? 16 : 10) + digit;
    if (code > 0x10FFFF) code = 0x110000;  // stays out of range
  }
  if (i == first || i >= left || p[i] != ';') return 0;
  return i + 1;
}

}  // namespace

size_t UnescapeTo(char* out, std::string_view raw, bool* written, bool unicode) {
  const char* p = raw.data();
  const char* end = p + raw.size();
  char* o = out;
  bool plain = true;  // only the writer's own references
  // The reference at p stood for code in n bytes: the writer's own text for it?
  auto own = [](const char* at, size_t n, uint32_t code) {
    if (code >= 128) return false;
    const std::string_view e = WriterEscape(static_cast<unsigned char>(code));
    return !e.empty() && e == std::string_view(at, n);
  };
  // The "&" at p: its reference resolved at o, or the "&" as it is.
  auto reference = [&] {
    uint32_t code = 0;
    const size_t n = Reference(p, end, code);
    if (n == 0) {
      plain = false;
      *o++ = '&';
      ++p;
      return;
    }
    // The named references are the writer's own; of the numbered, four are.
    if (p[1] == '#') {
      if (unicode) {
        plain = plain && own(p, n, code);
        o = PutReferenceUtf8(o, code);
      } else {
        const char c = ReferenceByte(code);
        plain = plain && own(p, n, static_cast<unsigned char>(c));
        *o++ = c;
      }
    } else {
      *o++ = static_cast<char>(code);
    }
    p += n;
  };
#if defined(__SSE2__)
  // Sixteen bytes at a time. A store may run past what is kept, but never past out plus
  // raw.size(): the output is never ahead of the input.
  const __m128i amp = _mm_set1_epi8('&');
  while (end - p >= 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, amp)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), chunk);
    if (mask == 0) {
      o += 16;
      p += 16;
      continue;
    }
    const unsigned k = static_cast<unsigned>(__builtin_ctz(mask));
    o += k;
    p += k;
    reference();
  }
#endif
  while (p < end) {
    const char* amp = static_cast<const char*>(std::memchr(p, '&', static_cast<size_t>(end - p)));
    if (amp == nullptr) amp = end;
    std::memcpy(o, p, static_cast<size_t>(amp - p));
    o += amp - p;
    p = amp;
    if (p == end) break;
    reference();
  }
  if (written != nullptr) *written = plain;
  return static_cast<size_t>(o - out);
}

std::string Unescaped(std::string_view raw, bool unicode) {
  std::string out(raw.size(), '\0');
  out.resize(UnescapeTo(out.data(), raw, nullptr, unicode));
  return out;
}

