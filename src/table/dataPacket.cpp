#include "table/dataPacket.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/codePage.h"

namespace {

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
    MakeWide();
  }
  // Per byte: up to 8 bytes to store and how many of them count, for a branch-free loop.
  uint64_t Wide[256];
  uint8_t WideLength[256];
  void Set(unsigned char c, const char* text) {
    Text[c] = text;
    Length[c] = static_cast<uint8_t>(std::strlen(text));
  }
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

}  // namespace

namespace {
// The code page's upper-casing as a table, made again when the code page changes.
const unsigned char* UpperTable() {
  static const TCodePage* madeFor = nullptr;
  static int madeNumber = 0;
  static unsigned char upper[256];
  const TCodePage& cp = AnsiCodePage();
  if (madeFor != &cp || madeNumber != cp.Number()) {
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
  if (a.size() != b.size()) return false;
  const unsigned char* upper = UpperTable();
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && upper[static_cast<unsigned char>(a[i])] != upper[static_cast<unsigned char>(b[i])])
      return false;
  return true;
}

bool NeedsFieldName(std::string_view name) {
  for (unsigned char c : name)
    if (IsReplacedInAttrName(c)) return true;
  return false;
}

std::string AttrNameOf(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (IsReplacedInAttrName(static_cast<unsigned char>(c))) c = '_';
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
  char buf[40];
  const char* end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, digits - 1).ptr;
  const char* p = buf;
  if (*p == '-') *out++ = *p++;
  // buf: d.ddd...e[+-]XX with digits - 1 digits after the point
  char mantissa[24];
  mantissa[0] = p[0];
  std::memcpy(mantissa + 1, p + 2, static_cast<size_t>(digits - 1));
  const char* e = p + digits + 1;
  int exponent = 0;
  for (const char* q = e + 2; q < end; ++q) exponent = exponent * 10 + (*q - '0');
  if (e[1] == '-') exponent = -exponent;
  int count = digits;
  while (count > 1 && mantissa[count - 1] == '0') --count;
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

bool IsWrittenEscaped(std::string_view raw) {
  const char* p = raw.data();
  const char* end = p + raw.size();
#if defined(__SSE2__)
  const __m128i lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'), amp = _mm_set1_epi8('&'),
                apos = _mm_set1_epi8('\''), quot = _mm_set1_epi8('"'), bs = _mm_set1_epi8('\\'),
                ctl = _mm_set1_epi8(13);
#endif
  while (p < end) {
#if defined(__SSE2__)
    // Sixteen bytes at a time while none of them needs an escape or starts one.
    while (end - p >= 16) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(c, lt), _mm_cmpeq_epi8(c, gt)),
                                 _mm_or_si128(_mm_cmpeq_epi8(c, amp), _mm_cmpeq_epi8(c, apos)));
      hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(c, quot), _mm_cmpeq_epi8(c, bs)));
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_min_epu8(c, ctl), c));
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
      if (mask == 0) {
        p += 16;
        continue;
      }
      p += __builtin_ctz(mask);
      break;
    }
    if (p >= end) break;
#endif
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c != '&') {
      if (Escapes.Text[c] != nullptr) return false;
      ++p;
      continue;
    }
    // One of the writer's own escapes, whole.
    const size_t left = static_cast<size_t>(end - p);
    auto is = [&](std::string_view e) { return left >= e.size() && std::memcmp(p, e.data(), e.size()) == 0; };
    std::string_view e;
    switch (left > 1 ? p[1] : 0) {
      case 'l': e = "&lt;"; break;
      case 'g': e = "&gt;"; break;
      case 'a': e = left > 2 && p[2] == 'm' ? "&amp;" : "&apos;"; break;
      case 'q': e = "&quot;"; break;
      case '#':
        e = left > 4 ? (p[3] == '1' ? (p[4] == '3' ? "&#013;" : "&#010;") : p[3] == '0' ? "&#009;" : "&#092;") : "";
        break;
      default: return false;
    }
    if (e.empty() || !is(e)) return false;
    p += e.size();
  }
  return true;
}

void AppendFieldElement(std::string& out, const TFieldDef& def) {
  out += "<FIELD";
  if (NeedsFieldName(def.Name)) {
    out += " fieldname=\"";
    AppendEscaped(out, def.Name);
    out += '"';
  }
  out += " attrname=\"";
  AppendEscaped(out, AttrNameOf(def.Name));
  out += "\" fieldtype=\"";
  switch (def.Type) {
    case TFieldType::Integer: out += "i4"; break;
    case TFieldType::Float: out += "r8"; break;
    case TFieldType::String: out += "string"; break;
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
  // Sixteen digits round the largest values up past the range ("1.797693134862316e+308"
  // stands for the largest double): such a text is that value again, or the file the table
  // wrote could not be opened any more. A number truly beyond the range stays refused.
  if constexpr (LDBL_MAX_EXP > DBL_MAX_EXP) {
    long double wide = 0;
    const auto again = std::from_chars(text.data(), end, wide, std::chars_format::general);
    if (again.ec == std::errc() && again.ptr == end && std::fabs(wide) > DBL_MAX &&
        std::fabs(wide) <= 1.797693134862316e308L) {
      value = wide < 0 ? -DBL_MAX : DBL_MAX;
      return true;
    }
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

// The reference or entity at p ("&..."), or 0 bytes consumed when "&" is literal.
size_t Reference(const char* p, const char* end, char& c) {
  const size_t left = static_cast<size_t>(end - p);
  if (left < 4) return 0;
  switch (p[1]) {
    case 'l':
      if (p[2] == 't' && p[3] == ';') { c = '<'; return 4; }
      return 0;
    case 'g':
      if (p[2] == 't' && p[3] == ';') { c = '>'; return 4; }
      return 0;
    case 'a':
      if (left >= 5 && p[2] == 'm' && p[3] == 'p' && p[4] == ';') { c = '&'; return 5; }
      if (left >= 6 && p[2] == 'p' && p[3] == 'o' && p[4] == 's' && p[5] == ';') { c = '\''; return 6; }
      return 0;
    case 'q':
      if (left >= 6 && p[2] == 'u' && p[3] == 'o' && p[4] == 't' && p[5] == ';') { c = '"'; return 6; }
      return 0;
    case '#': break;
    default: return 0;
  }
  const bool hex = left > 2 && p[2] == 'x';
  size_t i = hex ? 3 : 2;
  const size_t first = i;
  uint32_t code = 0;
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
  c = ReferenceByte(code);
  return i + 1;
}

}  // namespace

size_t UnescapeTo(char* out, std::string_view raw, bool* written) {
  const char* p = raw.data();
  const char* end = p + raw.size();
  char* o = out;
  bool plain = true;  // only the writer's own references
  // The reference at p gave c in n bytes: the writer's own text for c?
  auto own = [](const char* at, size_t n, char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (Escapes.Text[u] == nullptr || Escapes.Length[u] != n) return false;
    for (size_t i = 0; i < n; ++i)
      if (at[i] != Escapes.Text[u][i]) return false;
    return true;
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
    char c;
    const size_t n = Reference(p, end, c);
    // The named references are the writer's own; of the numbered, four are.
    plain = plain && n != 0 && (p[1] != '#' || own(p, n, c));
    *o++ = n == 0 ? '&' : c;
    p += n == 0 ? 1 : n;
  }
#endif
  while (p < end) {
    const char* amp = static_cast<const char*>(std::memchr(p, '&', static_cast<size_t>(end - p)));
    if (amp == nullptr) amp = end;
    std::memcpy(o, p, static_cast<size_t>(amp - p));
    o += amp - p;
    p = amp;
    if (p == end) break;
    char c;
    const size_t n = Reference(p, end, c);
    // The named references are the writer's own; of the numbered, four are.
    plain = plain && n != 0 && (p[1] != '#' || own(p, n, c));
    *o++ = n == 0 ? '&' : c;
    p += n == 0 ? 1 : n;
  }
  if (written != nullptr) *written = plain;
  return static_cast<size_t>(o - out);
}

std::string Unescaped(std::string_view raw) {
  std::string out(raw.size(), '\0');
  out.resize(UnescapeTo(out.data(), raw));
  return out;
}

namespace {

constexpr std::string_view KnownTypes[] = {
    "i1",   "i2",          "i4",    "i8",       "int",        "ui1",     "ui2",
    "ui4",  "ui8",         "uint",  "r8",       "r10",        "boolean", "date",
    "time", "dateTime",    "SQLdateTime", "fixed", "fixedFMT", "string", "string.uni",
    "bin.hex", "nested",   "struct", "IntArray", "UIntArray"};

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

inline bool IsBlank(char c) {
  return static_cast<unsigned char>(c) >= 1 && static_cast<unsigned char>(c) <= 32;
}

struct TAttr {
  std::string_view Name;
  std::string_view Raw;  // between the quotes, escapes not yet resolved
};

class TReader {
public:
  TReader(std::string_view text, size_t baseOffset, bool converted, TPacketSink& sink)
      : Begin(text.data()), P(text.data()), End(text.data() + text.size()),
        BaseOffset(baseOffset), Converted(converted), Sink(sink) {}

  void Document() {
    Misc();
    std::string_view tag;
    bool empty = false;
    if (!StartTag(tag, empty, nullptr)) Fail("the element DATAPACKET or METADATA is missing");
    // A copy: the sink may overwrite the bytes of this tag while the rows are read.
    const std::string name(tag);
    if (name == "DATAPACKET") {
      if (empty) Fail("DATAPACKET holds no METADATA");
      std::string_view child;
      bool childEmpty = false;
      Misc();
      if (!StartTag(child, childEmpty, nullptr) || child != "METADATA")
        Fail("the first element inside DATAPACKET must be METADATA");
      Metadata(childEmpty);
      Body();
      EndTag(name);
    } else if (name == "METADATA") {
      Metadata(empty);
      Body();  // siblings at the top level; ends at the end of the bytes
    } else {
      Fail("the element DATAPACKET or METADATA is missing");
    }
    Misc();
    if (P != End) Fail("unexpected text after the data packet");
  }

private:
  [[noreturn]] void Fail(const std::string& what) {
    std::string text = "File structure unrecognized: " + what + " at byte " +
                       std::to_string(BaseOffset + static_cast<size_t>(P - Begin));
    if (Converted) text += " of the text converted from UTF-8";
    throw TError(text);
  }

  bool StartsWith(std::string_view s) const {
    return static_cast<size_t>(End - P) >= s.size() && std::memcmp(P, s.data(), s.size()) == 0;
  }

  const char* Find(std::string_view s, const char* from) const {
    if (static_cast<size_t>(End - from) < s.size()) return nullptr;
    const char* last = End - s.size();
    for (const char* q = from; q <= last;) {
      const void* hit = std::memchr(q, s[0], static_cast<size_t>(last - q) + 1);
      if (hit == nullptr) return nullptr;
      q = static_cast<const char*>(hit);
      if (std::memcmp(q, s.data(), s.size()) == 0) return q;
      ++q;
    }
    return nullptr;
  }

  // Whitespace, processing instructions and comments between elements.
  void Misc() {
    for (;;) {
      while (P < End && IsBlank(*P)) ++P;
      if (StartsWith("<?")) {
        const char* q = Find("?>", P + 2);
        if (q == nullptr) Fail("a processing instruction is not closed");
        P = q + 2;
      } else if (StartsWith("<!")) {
        const char* q = Find("-->", P + 2);
        if (q == nullptr) Fail("a comment is not closed");
        P = q + 3;
      } else {
        return;
      }
    }
  }

  static bool IsNameEnd(char c) { return IsBlank(c) || c == '/' || c == '>' || c == 0; }

  // Reads an attribute's name, "=" and the opening quote at P; P is left on the value.
  // nameEnd, when given, is where a name known to the caller ends (it may hold "/" or ">").
  std::string_view AttrHead(char& quote, const char* nameEnd = nullptr) {
    const char* an = P;
    if (nameEnd != nullptr) P = nameEnd;
    while (P < End && !IsNameEnd(*P) && *P != '=') ++P;
    if (P == an) Fail("an attribute name is missing");
    const std::string_view attrName(an, static_cast<size_t>(P - an));
    while (P < End && IsBlank(*P)) ++P;
    if (P >= End || *P != '=') Fail("the attribute " + std::string(attrName) + " has no value");
    ++P;
    while (P < End && IsBlank(*P)) ++P;
    if (P >= End || (*P != '"' && *P != '\'')) Fail("an attribute value must be quoted");
    quote = *P++;
    return attrName;
  }

  // Reads "<name attrs>" or "<name attrs/>" at P (after Misc). False when P is not at a start
  // tag (end of bytes, an end tag, or text). Attributes go to attrs when given.
  bool StartTag(std::string_view& name, bool& empty, std::vector<TAttr>* attrs) {
    if (P >= End || *P != '<' || P + 1 >= End || P[1] == '/') return false;
    ++P;
    const char* n = P;
    while (P < End && !IsNameEnd(*P) && *P != '=') ++P;
    if (P == n) Fail("an element name is missing");
    name = std::string_view(n, static_cast<size_t>(P - n));
    if (attrs != nullptr) attrs->clear();
    for (;;) {
      while (P < End && IsBlank(*P)) ++P;
      if (P >= End) Fail("the start tag of " + std::string(name) + " is not closed");
      if (*P == '>') {
        ++P;
        empty = false;
        return true;
      }
      if (*P == '/') {
        if (P + 1 >= End || P[1] != '>') Fail("'/' must be followed by '>'");
        P += 2;
        empty = true;
        return true;
      }
      char quote;
      const std::string_view attrName = AttrHead(quote);
      const char* v = P;
      const void* close = std::memchr(P, quote, static_cast<size_t>(End - P));
      if (close == nullptr) Fail("an attribute value is not closed");
      P = static_cast<const char*>(close) + 1;
      if (attrs != nullptr)
        attrs->push_back({attrName, std::string_view(v, static_cast<size_t>(P - 1 - v))});
    }
  }

  void EndTag(std::string_view name) {
    Misc();
    if (!StartsWith("</")) {
      if (P < End && *P == '<') Fail("the end tag of " + std::string(name) + " is missing");
      if (P < End) Fail("text is not allowed inside " + std::string(name));
      Fail("the end tag of " + std::string(name) + " is missing");
    }
    P += 2;
    const char* n = P;
    while (P < End && !IsNameEnd(*P)) ++P;
    if (std::string_view(n, static_cast<size_t>(P - n)) != name)
      Fail("the end tag does not match the start tag " + std::string(name));
    while (P < End && IsBlank(*P)) ++P;
    if (P >= End || *P != '>') Fail("the end tag of " + std::string(name) + " is not closed");
    ++P;
  }

  // Skips the content and end tag of an element whose start tag was read. Nesting is kept
  // on the heap, so that any depth that fits in memory is read.
  void SkipContent(std::string_view name) {
    std::vector<std::string_view> open{name};
    while (!open.empty()) {
      Misc();
      std::string_view child;
      bool empty = false;
      if (StartTag(child, empty, nullptr)) {
        if (!empty) open.push_back(child);
        continue;
      }
      EndTag(open.back());
      open.pop_back();
    }
  }

  // Children of an element up to its end tag; child() handles each start tag.
  template <typename F>
  void Children(std::string_view name, F child) {
    for (;;) {
      Misc();
      std::string_view childName;
      bool empty = false;
      if (!StartTag(childName, empty, &Attrs)) break;
      child(childName, empty);
    }
    EndTag(name);
  }

  // After METADATA: ROWDATA and any other elements until the end tag or end of bytes.
  void Body() {
    for (;;) {
      Misc();
      std::string_view name;
      bool empty = false;
      if (!StartTag(name, empty, nullptr)) return;
      if (name == "ROWDATA") {
        if (!empty) RowData();
      } else if (!empty) {
        SkipContent(name);
      }
    }
  }

  void Metadata(bool empty) {
    if (empty) Fail("METADATA must begin with FIELDS");
    Misc();
    std::string_view name;
    bool fieldsEmpty = false;
    if (!StartTag(name, fieldsEmpty, nullptr) || name != "FIELDS")
      Fail("METADATA must begin with FIELDS");
    if (!fieldsEmpty)
      Children("FIELDS", [&](std::string_view child, bool childEmpty) {
        if (child == "FIELD") Field();
        if (!childEmpty) SkipContent(child);
      });
    FinishFields();
    Children("METADATA", [&](std::string_view child, bool childEmpty) {
      if (!childEmpty) SkipContent(child);
    });
  }

  static std::string AttrValue(std::string_view raw) { return Unescaped(raw); }

  void Field() {
    const TAttr* attrName = nullptr;
    const TAttr* fieldName = nullptr;
    const TAttr* fieldType = nullptr;
    const TAttr* width = nullptr;
    TPacketField f;
    for (const TAttr& a : Attrs) {
      if (a.Name == "attrname") attrName = &a;
      else if (a.Name == "fieldname") fieldName = &a;
      else if (a.Name == "fieldtype") fieldType = &a;
      else if (EqualNoCase(a.Name, "WIDTH")) width = &a;
      else if (a.Name == "readonly") f.Def.ReadOnly = EqualNoCase(AttrValue(a.Raw), "true");
      else if (a.Name == "required") f.Def.Required = EqualNoCase(AttrValue(a.Raw), "true");
      else if (a.Name == "hidden") f.Def.Hidden = EqualNoCase(AttrValue(a.Raw), "true");
      else if (a.Name == "linkfield") f.Def.LinkField = EqualNoCase(AttrValue(a.Raw), "true");
    }
    if (attrName == nullptr) Fail("a FIELD has no attrname");
    f.AttrName = AttrValue(attrName->Raw);
    if (f.AttrName.empty()) Fail("a FIELD has an empty attrname");
    if (fieldType == nullptr) Fail("the FIELD " + f.AttrName + " has no fieldtype");
    const std::string type = AttrValue(fieldType->Raw);
    bool known = false;
    for (std::string_view k : KnownTypes)
      if (EqualNoCase(type, k)) known = true;
    if (!known) Fail("the FIELD " + f.AttrName + " has the unknown fieldtype '" + type + "'");
    if (EqualNoCase(type, "i4")) {
      f.Def.Type = TFieldType::Integer;
    } else if (EqualNoCase(type, "r8")) {
      f.Def.Type = TFieldType::Float;
    } else if (EqualNoCase(type, "string")) {
      f.Def.Type = TFieldType::String;
    } else {
      f.Def.Type = TFieldType::Other;
      f.Def.TypeName = type;
    }
    if (width != nullptr && (f.Def.Type == TFieldType::String || f.Def.Type == TFieldType::Other)) {
      int32_t size = 0;
      bool isNull = false;
      if (!ReadPacketInteger(AttrValue(width->Raw), size, isNull) || size < 0)
        Fail("the FIELD " + f.AttrName + " has an invalid WIDTH");
      f.Def.Size = size;
    }
    f.Def.Name = fieldName != nullptr ? AttrValue(fieldName->Raw) : f.AttrName;
    if (f.Def.Name.empty()) Fail("the FIELD " + f.AttrName + " has an empty fieldname");
    if (f.Def.Name.size() > 31) f.Def.Name.resize(31);
    PacketFields.push_back(std::move(f));
  }

  void FinishFields() {
    // Names taken so far, folded; and per name the suffix to try next, since a name once
    // taken stays taken.
    std::unordered_set<std::string> taken;
    std::unordered_map<std::string, int> nextSuffix;
    taken.reserve(PacketFields.size());
    for (size_t i = 0; i < PacketFields.size(); ++i) {
      std::string& name = PacketFields[i].Def.Name;
      std::string key = NameKey(name);
      if (taken.insert(key).second) continue;
      int& n = nextSuffix[key];
      for (++n;; ++n) {
        const std::string suffix = "_" + std::to_string(n);
        std::string candidate = name.substr(0, 31 - std::min<size_t>(31, suffix.size())) + suffix;
        if (taken.insert(NameKey(candidate)).second) {
          name = std::move(candidate);
          break;
        }
      }
    }
    FieldCount = PacketFields.size();
    AttrNames.reserve(FieldCount);
    for (size_t i = 0; i < FieldCount; ++i) AttrNames.push_back(PacketFields[i].AttrName);
    for (size_t i = 0; i < FieldCount; ++i) {
      // The first field of an attribute name gets its values.
      const bool first = AttrIndex.emplace(AttrNames[i], static_cast<int>(i)).second;
      FirstOfAttr.push_back(first);
    }
    Values.assign(FieldCount, TPacketValue());
    Sink.Fields(std::move(PacketFields));
  }

  int MatchAttr(std::string_view name, size_t& next) {
    if (next < FieldCount && FirstOfAttr[next] && AttrNames[next] == name)
      return static_cast<int>(next++);
    auto it = AttrIndex.find(name);
    if (it == AttrIndex.end()) return -1;
    next = static_cast<size_t>(it->second) + 1;
    return it->second;
  }

  // Whether p starts with the pattern (which has at least 4 bytes: ' x="').
  static bool Starts(const char* p, const std::string& pat) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, pat.data(), 4);
    if (a != b) return false;
    return std::memcmp(p + 4, pat.data() + 4, pat.size() - 4) == 0;
  }

  // From P (just after the opening quote) to the closing quote; sets escaped when an "&"
  // comes before it. Returns the closing quote or nullptr.
  // bare: set when a byte comes before it that the writer would have escaped (< > ' " \\ and
  // the control bytes up to 13), so that the text is not the writer's.
  const char* ValueEnd(char quote, bool& escaped, bool& bare) const {
    const char* q = P;
#if defined(__SSE2__)
    const __m128i vq = _mm_set1_epi8(quote), va = _mm_set1_epi8('&'), lt = _mm_set1_epi8('<'),
                  gt = _mm_set1_epi8('>'), apos = _mm_set1_epi8('\''), quot = _mm_set1_epi8('"'),
                  bs = _mm_set1_epi8('\\'), ctl = _mm_set1_epi8(13);
    while (End - q >= 16) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      const unsigned hitQ = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, vq)));
      const unsigned hitA = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, va)));
      __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, lt), _mm_cmpeq_epi8(chunk, gt)),
                                 _mm_or_si128(_mm_cmpeq_epi8(chunk, apos), _mm_cmpeq_epi8(chunk, quot)));
      hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(chunk, bs), _mm_cmpeq_epi8(_mm_min_epu8(chunk, ctl), chunk)));
      const unsigned hitE = static_cast<unsigned>(_mm_movemask_epi8(hit));
      if (hitQ != 0) {
        const unsigned at = static_cast<unsigned>(__builtin_ctz(hitQ));
        const unsigned before = (1u << at) - 1;
        if (hitA & before) escaped = true;
        if (hitE & before) bare = true;
        return q + at;
      }
      if (hitA != 0) escaped = true;
      if (hitE != 0) bare = true;
      q += 16;
    }
#endif
    for (; q < End; ++q) {
      if (*q == quote) return q;
      if (*q == '&') escaped = true;
      const unsigned char c = static_cast<unsigned char>(*q);
      if (c == '<' || c == '>' || c == '\'' || c == '"' || c == '\\' || (c >= 1 && c <= 13)) bare = true;
    }
    return nullptr;
  }

  void RowData() {
    int64_t rowNumber = 0;
    bool lastWasOriginal = false;
    bool anyRow = false;
    // ' name="' of each field, for the usual case of attributes in field order.
    std::vector<std::string> patterns;
    for (size_t f = 0; f < FieldCount; ++f) patterns.push_back(" " + AttrNames[f] + "=\"");
    for (;;) {
      Misc();
      if (P >= End || *P != '<' || P + 1 >= End || P[1] == '/') break;
      const char* tagStart = P;
      if (!(End - P >= 5 && std::memcmp(P, "<ROW", 4) == 0 && (IsNameEnd(P[4]) || P[4] == '='))) {
        std::string_view other;
        bool empty = false;
        if (!StartTag(other, empty, nullptr)) Fail("an element name is missing");
        if (!empty) SkipContent(other);
        continue;
      }
      P = tagStart + 4;
      ++rowNumber;
      for (auto& v : Values) v = TPacketValue();
      int32_t rowState = 0;
      size_t next = 0;
      bool empty = false;
      bool plain = true;
      for (;;) {
        // The usual case: one blank and the next field's attribute.
        if (next < FieldCount && FirstOfAttr[next]) {
          const std::string& pat = patterns[next];
          if (static_cast<size_t>(End - P) > pat.size() && Starts(P, pat)) {
            P += pat.size();
            TPacketValue& value = Values[next];
            if (value.Data != nullptr) Fail("the attribute " + AttrNames[next] + " appears twice in a ROW");
            const char* close = ValueEnd('"', value.Escaped, value.Bare);
            if (close == nullptr) Fail("an attribute value is not closed");
            value.Data = P;
            value.Size = static_cast<uint32_t>(close - P);
            P = close + 1;
            ++next;
            continue;
          }
        }
        const char* blanks = P;
        while (P < End && IsBlank(*P)) ++P;
        if (P >= End) Fail("the start tag of ROW is not closed");
        if (*P == '/') {
          if (P + 1 >= End || P[1] != '>') Fail("'/' must be followed by '>'");
          if (P != blanks) plain = false;
          P += 2;
          empty = true;
          break;
        }
        plain = plain && P == blanks + 1 && *blanks == ' ';
        if (*P == '>') {
          ++P;
          plain = false;
          break;
        }
        // A field's attribute name may hold "/" or ">", which end other names.
        const char* nameEnd = P;
        while (nameEnd < End && !IsBlank(*nameEnd) && *nameEnd != '=') ++nameEnd;
        const std::string_view whole(P, static_cast<size_t>(nameEnd - P));
        const bool known = whole.find_first_of("/>") != std::string_view::npos && AttrIndex.count(whole) != 0;
        char quote;
        const char* headStart = P;
        const std::string_view attrName = AttrHead(quote, known ? nameEnd : nullptr);
        if (quote != '"' || static_cast<size_t>(P - headStart) != attrName.size() + 2) plain = false;
        bool escaped = false, bare = false;
        const char* close = ValueEnd(quote, escaped, bare);
        if (close == nullptr) Fail("an attribute value is not closed");
        const std::string_view raw(P, static_cast<size_t>(close - P));
        P = close + 1;
        const size_t before = next;
        const int field = MatchAttr(attrName, next);
        if (field < 0 || static_cast<size_t>(field) < before) plain = false;
        if (field < 0) {
          if (attrName == "RowState") {
            bool isNull = false;
            if (!ReadPacketInteger(AttrValue(raw), rowState, isNull)) rowState = 0;
          }
          continue;
        }
        TPacketValue& value = Values[static_cast<size_t>(field)];
        if (value.Data != nullptr)
          Fail("the attribute " + std::string(attrName) + " appears twice in a ROW");
        value.Data = raw.data();
        value.Size = static_cast<uint32_t>(raw.size());
        value.Escaped = escaped;
        value.Bare = bare;
      }
      if (!empty) SkipContent("ROW");
      plain = plain && empty && rowState == 0;
      // Change-log rows of other software: a deleted row is no current record; a modified
      // version right after its original replaces the original's values.
      if (rowState & 2) {
        lastWasOriginal = false;
        continue;
      }
      if ((rowState & 8) && lastWasOriginal && anyRow) {
        Sink.RowUpdate(Values.data(), rowNumber, tagStart);
        lastWasOriginal = false;
        continue;
      }
      Sink.Row(Values.data(), rowNumber, tagStart, P, plain);
      anyRow = true;
      lastWasOriginal = (rowState & 1) != 0;
    }
    EndTag("ROWDATA");
  }

  const char* Begin;
  const char* P;
  const char* End;
  size_t BaseOffset;
  bool Converted;
  TPacketSink& Sink;
  std::vector<TAttr> Attrs;
  std::vector<TPacketField> PacketFields;
  size_t FieldCount = 0;
  std::unordered_map<std::string_view, int> AttrIndex;
  std::vector<std::string> AttrNames;
  std::vector<char> FirstOfAttr;
  std::vector<TPacketValue> Values;
};

// The value of the declaration's "encoding" attribute ("" when none).
std::string DeclaredEncoding(std::string_view decl) {
  // decl is the text between "<?" and "?>".
  size_t i = 0;
  while (i < decl.size() && !IsBlank(decl[i])) ++i;
  if (!EqualNoCase(decl.substr(0, i), "xml")) return "";
  while (i < decl.size()) {
    while (i < decl.size() && IsBlank(decl[i])) ++i;
    const size_t n = i;
    while (i < decl.size() && !IsBlank(decl[i]) && decl[i] != '=') ++i;
    std::string_view name = decl.substr(n, i - n);
    while (i < decl.size() && IsBlank(decl[i])) ++i;
    if (i >= decl.size() || decl[i] != '=') return "";
    ++i;
    while (i < decl.size() && IsBlank(decl[i])) ++i;
    if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) return "";
    const char quote = decl[i++];
    const size_t v = i;
    while (i < decl.size() && decl[i] != quote) ++i;
    if (i >= decl.size()) return "";
    std::string_view value = decl.substr(v, i - v);
    ++i;
    if (EqualNoCase(name, "encoding")) return std::string(value);
  }
  return "";
}

}  // namespace

void ReadDataPacket(std::string& buffer, TPacketSink& sink) {
  std::string_view bytes = buffer;
  size_t pos = 0;
  const bool bom = bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
                   static_cast<unsigned char>(bytes[1]) == 0xBB &&
                   static_cast<unsigned char>(bytes[2]) == 0xBF;
  if (bom) pos = 3;
  while (pos < bytes.size() && IsBlank(bytes[pos])) ++pos;
  if (pos >= bytes.size() || bytes[pos] != '<')
    throw TError("File structure unrecognized: a data packet must begin with '<' (byte " +
                 std::to_string(pos) + ")");
  bool convert = bom;
  if (bytes.substr(pos, 2) == "<?") {
    const size_t close = bytes.find("?>", pos + 2);
    if (close == std::string_view::npos)
      throw TError("File structure unrecognized: the XML declaration is not closed at byte " +
                   std::to_string(pos));
    const std::string encoding = DeclaredEncoding(bytes.substr(pos + 2, close - pos - 2));
    if (!bom && EqualNoCase(encoding, "UTF-8") && IsWellFormedUtf8(bytes)) convert = true;
    pos = close + 2;
  }
  if (convert) {
    buffer = AnsiCodePage().FromUtf8(bytes.substr(pos));
    sink.Buffer(buffer.data(), true);
    TReader(buffer, 0, true, sink).Document();
  } else {
    sink.Buffer(buffer.data(), false);
    TReader(std::string_view(buffer).substr(pos), pos, false, sink).Document();
  }
}
