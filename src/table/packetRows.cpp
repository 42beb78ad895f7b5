// The rows of ROWDATA: each ROW element's values found in place, in the usual case of the
// writer's form with one pattern compare per attribute.
#include "table/packetScanner.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Returns the field's index, or -1 with next unchanged. A hit moves next behind the found field:
// with fields A, B, C and next 0, the attribute C gives 2 and leaves next at 3. FirstOfAttr keeps
// a later field with a repeated attribute name from taking the value.
int TPacketScanner::MatchAttr(std::string_view name, size_t& next) {
  if (next < FieldCount && FirstOfAttr[next] && AttrNames[next] == name)
    return static_cast<int>(next++);
  auto it = AttrIndex.find(name);
  if (it == AttrIndex.end()) return -1;
  next = static_cast<size_t>(it->second) + 1;
  return it->second;
}

// P must stand on the first byte of the value and is not moved; the result points at the closing
// quote, or is nullptr when there is none. The flags are only ever set, so the caller must pass
// them in as false.
const char* TPacketScanner::ValueEnd(char quote, bool& escaped, bool& bare) const {
  const char* q = P;
#if defined(__SSE2__)
  const __m128i vq = _mm_set1_epi8(quote), va = _mm_set1_epi8('&'), lt = _mm_set1_epi8('<'),
                gt = _mm_set1_epi8('>'), apos = _mm_set1_epi8('\''), quot = _mm_set1_epi8('"'),
                bs = _mm_set1_epi8('\\'), ctl = _mm_set1_epi8(13);
  // A full load needs 16 bytes before End; the loop below takes the shorter tail.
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
      // Only bytes in front of the quote belong to the value. A quote at position 5 gives the mask
      // 31, which keeps bits 0 to 4 and drops the quote itself and the text after it.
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

// Either way of reading leaves P at what ended the rows. Rows does not judge stray text or a
// missing end there; EndTag reports it.
void TPacketScanner::RowData() {
  const char* const start = P;
  if (!RowsInPieces()) {
    P = start;
    Rows(nullptr, true, 0);
  }
  EndTag("ROWDATA");
}

// Reads up to stop, the start of the next piece, or with nullptr up to whatever is no start tag.
// True with a stop means that P landed exactly on it. Row numbers continue from rowsBefore, and
// first is set for the piece that begins the ROWDATA.
bool TPacketScanner::Rows(const char* stop, bool first, int64_t rowsBefore) {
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
    // Set between elements, so it counts completed ROW elements, including deleted ones that never
    // reach the sink. RowsInPieces builds the row numbers from it.
    RowsRead = rowNumber - rowsBefore;
    // Being past stop means that the cut lay inside an element or a comment, so the pieces do not
    // fit together.
    if (stop != nullptr && P >= stop) return P == stop;
    if (P >= End || *P != '<' || P + 1 >= End || P[1] == '/') break;
    const char* tagStart = P;
    // RowsInPieces looks for its cuts with the same test, and the two must stay alike. "<ROWS" is
    // another element and is skipped with its content.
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
        // The size must be strictly greater, so at least one byte follows the opening quote.
        if (static_cast<size_t>(End - P) > pat.size() && Starts(P, pat)) {
          P += pat.size();
          TPacketValue& value = Values[next];
          // Possible even here after attributes out of order: with fields A and B, the attributes
          // B, A, B set next back to 1, and the second B matches the pattern again.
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
      // The writer's form has exactly one space here, so a tab, a line break or two spaces clear
      // plain.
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
      // Only a name that is some field's in full may run over "/" or ">"; AttrHead is then told
      // where it ends.
      const bool known = whole.find_first_of("/>") != std::string_view::npos && AttrIndex.count(whole) != 0;
      char quote;
      const char* headStart = P;
      const std::string_view attrName = AttrHead(quote, known ? nameEnd : nullptr);
      // The head is the name plus '="', so ID="..." takes 4 bytes. A blank around "=" makes it
      // longer and the row not plain.
      if (quote != '"' || static_cast<size_t>(P - headStart) != attrName.size() + 2) plain = false;
      bool escaped = false, bare = false;
      const char* close = ValueEnd(quote, escaped, bare);
      if (close == nullptr) Fail("an attribute value is not closed");
      const std::string_view raw(P, static_cast<size_t>(close - P));
      P = close + 1;
      const size_t before = next;
      const int field = MatchAttr(attrName, next);
      // A field before the expected one is out of order. Leaving fields out is still plain, since
      // the index then only moves forward.
      if (field < 0 || static_cast<size_t>(field) < before) plain = false;
      if (field < 0) {
        // Reached only when no field has this attribute name; a field called RowState gets the
        // value as data instead. An empty or out-of-range number counts as 0.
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
    // An update may belong to a record in the piece before, which this piece's sink does not have.
    // Any state in a later piece therefore gives up the read in pieces.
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
    // A row with state 1 followed by one with state 8 gives one Row and one RowUpdate. A state 8
    // row without such an original before it is reported as a row of its own.
    lastWasOriginal = (rowState & 1) != 0;
  }
  // The loop ended at something other than a start tag. With a stop still ahead, that means the
  // piece did not reach it.
  return stop == nullptr;
}
