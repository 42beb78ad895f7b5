#include "table/packetReader.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/codePage.h"
#include "platform/sideBySide.h"
#include "table/dataPacket.h"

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

std::atomic<size_t> ForcedPieces{0};

struct TAttr {
  std::string_view Name;
  std::string_view Raw;  // between the quotes, escapes not yet resolved
};

// Aligned to a cache line: the readers of a read in pieces stand side by side, each written
// by its own thread.
class alignas(64) TReader {
public:
  TReader(std::string_view text, size_t baseOffset, bool converted, TPacketSink& sink)
      : Begin(text.data()), P(text.data()), End(text.data() + text.size()),
        BaseOffset(baseOffset), Converted(converted), Sink(sink) {}
  // A reader of one piece of the rows, from `from`, with what the fields made of other.
  TReader(const TReader& other, TPacketSink& sink, const char* from)
      : Begin(other.Begin), P(from), End(other.End), BaseOffset(other.BaseOffset),
        Converted(other.Converted), Sink(sink), FieldCount(other.FieldCount),
        AttrIndex(other.AttrIndex), AttrNames(other.AttrNames), FirstOfAttr(other.FirstOfAttr),
        Values(other.Values) {}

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
    const char* const start = P;
    if (!RowsInPieces()) {
      P = start;
      Rows(nullptr, true, 0);
    }
    EndTag("ROWDATA");
  }

  // Reads the rows from P in pieces on a few threads; false (having given the sink nothing)
  // when they are better read in one piece. Each piece but the last ends where the next
  // begins, at a "<ROW". A first pass only reads the rows, to learn whether each piece lands
  // on the next one's start (else that "<ROW" was no row's start, say inside a value or a
  // comment) and how many rows each holds; the second gives them to the pieces' sinks with the
  // row numbers of the read in one piece, and fails with the first piece's first error, as
  // that read would.
  bool RowsInPieces() {
    const size_t forced = ForcedPieces.load();
    const size_t rest = static_cast<size_t>(End - P);
    size_t pieces = forced;
    if (pieces == 0)
      pieces = rest < (size_t(16) << 20) ? 1 : SideBySideParts();
    if (pieces < 2) return false;
    std::vector<const char*> starts{P};
    for (size_t k = 1; k < pieces; ++k) {
      const char* q = Find("<ROW", std::max(P + rest * k / pieces, starts.back() + 1));
      while (q != nullptr && !(End - q >= 5 && (IsNameEnd(q[4]) || q[4] == '='))) q = Find("<ROW", q + 1);
      if (q == nullptr) break;
      starts.push_back(q);
    }
    pieces = starts.size();
    if (pieces < 2) return false;
    auto stop = [&](size_t k) { return k + 1 < pieces ? starts[k + 1] : nullptr; };

    class TNoSink : public TPacketSink {
      void Fields(std::vector<TPacketField>&&) override {}
      void Row(const TPacketValue*, int64_t, const char*, const char*, bool) override {}
      void RowUpdate(const TPacketValue*, int64_t, const char*) override {}
    } none;
    std::vector<TReader> readers;
    readers.reserve(pieces);
    for (size_t k = 0; k < pieces; ++k) readers.emplace_back(*this, none, starts[k]);
    std::vector<char> whole(pieces, 0);
    std::vector<int64_t> firstRow(pieces, 0);
    if (RunSideBySide(pieces, [&](size_t k) { whole[k] = readers[k].Rows(stop(k), k == 0, 0); }))
      return false;
    for (size_t k = 0; k < pieces; ++k) {
      if (!whole[k]) return false;
      if (k + 1 < pieces) firstRow[k + 1] = firstRow[k] + readers[k].RowsRead;
    }

    std::vector<std::unique_ptr<TPacketSink>> sinks;
    for (size_t k = 0; k < pieces; ++k) {
      sinks.push_back(Sink.PieceSink(k, pieces));
      if (!sinks.back()) return false;
    }
    readers.clear();
    for (size_t k = 0; k < pieces; ++k) readers.emplace_back(*this, *sinks[k], starts[k]);
    const std::exception_ptr failure =
        RunSideBySide(pieces, [&](size_t k) { readers[k].Rows(stop(k), k == 0, firstRow[k]); });
    if (failure) std::rethrow_exception(failure);
    P = readers.back().P;
    Sink.JoinPieces(sinks);
    return true;
  }

  // Reads rows from P up to the end of the rows, or with stop up to the first row that begins
  // at or after stop; false when that is not exactly at stop. A piece after the first must not
  // depend on the rows before it: false on a RowState other than 0 there. Rows are numbered
  // after rowsBefore; RowsRead counts them.
  bool Rows(const char* stop, bool first, int64_t rowsBefore) {
    // Made here, so that a thread's values are not beside another's.
    std::vector<TPacketValue>(FieldCount).swap(Values);
    int64_t rowNumber = rowsBefore;
    bool lastWasOriginal = false;
    bool anyRow = false;
    // ' name="' of each field, for the usual case of attributes in field order.
    std::vector<std::string> patterns;
    for (size_t f = 0; f < FieldCount; ++f) patterns.push_back(" " + AttrNames[f] + "=\"");
    for (;;) {
      Misc();
      RowsRead = rowNumber - rowsBefore;
      if (stop != nullptr && P >= stop) return P == stop;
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
      if (rowState != 0 && !first) return false;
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
    return stop == nullptr;
  }

  int64_t RowsRead = 0;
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

void SetPacketReadPieces(size_t pieces) { ForcedPieces.store(pieces); }

void ReadDataPacket(TByteBuffer& buffer, TPacketSink& sink) {
  std::string_view bytes = buffer.View();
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
    buffer = TByteBuffer(AnsiCodePage().FromUtf8(bytes.substr(pos)));
    sink.Buffer(buffer.data(), true);
    TReader(buffer.View(), 0, true, sink).Document();
  } else {
    sink.Buffer(buffer.data(), false);
    TReader(buffer.View().substr(pos), pos, false, sink).Document();
  }
}
