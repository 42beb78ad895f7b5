#pragma once
// The data packet reader's scanner: walks the bytes of a packet (declaration and BOM already
// passed, see packetReader.cpp) through its elements and attributes, reads the FIELD
// definitions and the ROW elements and hands them to a TPacketSink (packetReader.h, which
// holds the reader's contract). It reads in place and never writes; every broken rule is a
// TError that says at which byte. The tokens are packetScanner.cpp, the rows packetRows.cpp,
// the read of a large ROWDATA in pieces on a few threads packetPieces.cpp.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "table/packetReader.h"

struct TAttr {
  std::string_view Name;
  std::string_view Raw;  // between the quotes, escapes not yet resolved
};

// Aligned to a cache line: the scanners of a read in pieces stand side by side, each written
// by its own thread.
class alignas(64) TPacketScanner {
public:
  // unicode: the text is UTF-8 (a Unicode table), which character references and the cut of
  // long names follow.
  TPacketScanner(std::string_view text, size_t baseOffset, bool unicode, TPacketSink& sink)
      : Begin(text.data()), P(text.data()), End(text.data() + text.size()),
        BaseOffset(baseOffset), Unicode(unicode), Sink(sink) {}
  // A reader of one piece of the rows, from `from`, with what the fields made of other.
  TPacketScanner(const TPacketScanner& other, TPacketSink& sink, const char* from)
      : Begin(other.Begin), P(from), End(other.End), BaseOffset(other.BaseOffset),
        Unicode(other.Unicode), Sink(sink), FieldCount(other.FieldCount),
        AttrIndex(other.AttrIndex), AttrNames(other.AttrNames), FirstOfAttr(other.FirstOfAttr),
        Values(other.Values) {}

  // Reads the whole packet from the start of the text, handing what it finds to the sink;
  // throws TError "File structure unrecognized: ..." on the first broken rule.
  void Document();

  // The blanks of the file: every byte from 1 to 32.
  static bool IsBlank(char c) {
    return static_cast<unsigned char>(c) >= 1 && static_cast<unsigned char>(c) <= 32;
  }
  // ASCII letters compared without regard to case, every other byte as it is.
  static bool EqualNoCase(std::string_view a, std::string_view b);

private:
  // Throws the reader's TError, saying where P stands.
  [[noreturn]] void Fail(const std::string& what);

  // --- the tokens: elements, attributes, comments (packetScanner.cpp) ---

  bool StartsWith(std::string_view s) const {
    return static_cast<size_t>(End - P) >= s.size() && std::memcmp(P, s.data(), s.size()) == 0;
  }

  // The first s at or after from, nullptr when none.
  const char* Find(std::string_view s, const char* from) const;

  // Whitespace, processing instructions and comments between elements.
  void Misc();

  static bool IsNameEnd(char c) { return IsBlank(c) || c == '/' || c == '>' || c == 0; }

  // Reads an attribute's name, "=" and the opening quote at P; P is left on the value.
  // nameEnd, when given, is where a name known to the caller ends (it may hold "/" or ">").
  std::string_view AttrHead(char& quote, const char* nameEnd = nullptr);

  // Reads "<name attrs>" or "<name attrs/>" at P (after Misc). False when P is not at a start
  // tag (end of bytes, an end tag, or text). Attributes go to attrs when given.
  bool StartTag(std::string_view& name, bool& empty, std::vector<TAttr>* attrs);

  // Reads the end tag of name at P (after Misc).
  void EndTag(std::string_view name);

  // Skips the content and end tag of an element whose start tag was read. Nesting is kept
  // on the heap, so that any depth that fits in memory is read.
  void SkipContent(std::string_view name);

  // Children of an element up to its end tag; child() handles each start tag.
  template <typename F>
  void Children(std::string_view name, F child);

  // After METADATA: ROWDATA and any other elements until the end tag or end of bytes.
  void Body();

  // METADATA, whose start tag was read: FIELDS first, anything else skipped.
  void Metadata(bool empty);

  std::string AttrValue(std::string_view raw) const { return Unescaped(raw, Unicode); }

  // The bytes of the first `letters` letters of a name (a Unicode table counts code points).
  size_t LettersCut(std::string_view name, size_t letters) const;

  // One FIELD element, whose attributes are in Attrs.
  void Field();

  // Makes the field names unique, notes each attribute name's field and hands the fields to
  // the sink.
  void FinishFields();

  // --- the rows (packetRows.cpp) ---

  // The field of a ROW attribute name (-1 when none); next is the field expected next.
  int MatchAttr(std::string_view name, size_t& next);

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
  const char* ValueEnd(char quote, bool& escaped, bool& bare) const;

  // The content and end tag of ROWDATA, whose start tag was read.
  void RowData();

  // Reads the rows from P in pieces on a few threads; false (having given the sink nothing)
  // when they are better read in one piece. Each piece but the last ends where the next
  // begins, at a "<ROW". A first pass only reads the rows, to learn whether each piece lands
  // on the next one's start (else that "<ROW" was no row's start, say inside a value or a
  // comment) and how many rows each holds; the second gives them to the pieces' sinks with the
  // row numbers of the read in one piece, and fails with the first piece's first error, as
  // that read would.
  bool RowsInPieces();  // packetPieces.cpp

  // Reads rows from P up to the end of the rows, or with stop up to the first row that begins
  // at or after stop; false when that is not exactly at stop. A piece after the first must not
  // depend on the rows before it: false on a RowState other than 0 there. Rows are numbered
  // after rowsBefore; RowsRead counts them.
  bool Rows(const char* stop, bool first, int64_t rowsBefore);

  int64_t RowsRead = 0;
  const char* Begin;
  const char* P;
  const char* End;
  size_t BaseOffset;
  bool Unicode;
  TPacketSink& Sink;
  std::vector<TAttr> Attrs;
  std::vector<TPacketField> PacketFields;
  size_t FieldCount = 0;
  std::unordered_map<std::string_view, int> AttrIndex;
  std::vector<std::string> AttrNames;
  std::vector<char> FirstOfAttr;
  std::vector<TPacketValue> Values;
};

// In the header: it runs before every row.
inline void TPacketScanner::Misc() {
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
