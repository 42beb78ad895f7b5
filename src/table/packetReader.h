#pragma once
// The data packet's reader: takes bytes in memory (no file access) and hands the field
// definitions and rows to a sink, with the value rules of the file (references, numbers).
// A packet that breaks a rule is rejected with a TError that says what was wrong and at which
// byte. Skipped elements may nest to any depth: the nesting is kept on the heap.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byteBuffer.h"
#include "table/memTable.h"

struct TPacketField {
  TFieldDef Def;         // the name is already made unique and at most 31 bytes
  std::string AttrName;  // as in the file; ROW attributes are matched by it
};

// One ROW attribute's value as it stands between the quotes. Data is nullptr when the ROW has
// no attribute for the field; Escaped says whether it holds "&" (see UnescapeTo), Bare
// whether it holds a byte that the writer escapes ("<", a line break, ...).
struct TPacketValue {
  const char* Data = nullptr;
  uint32_t Size = 0;
  bool Escaped = false;
  bool Bare = false;  // holds a byte that the writer escapes (the text is not the writer's)
  std::string_view Raw() const { return std::string_view(Data, Size); }
};

// Receives what the reader finds, in file order. Values live until the call returns.
constexpr size_t PieceLookAhead = 256;

class TPacketSink {
public:
  virtual ~TPacketSink() = default;
  // The text being parsed, before anything else. Bytes before the start of the ROW being
  // reported are read no more, so the sink may overwrite them with what it keeps.
  // unicode: the packet is a Unicode table's (declared UTF-8 and well-formed), its text UTF-8.
  virtual void Buffer(char* begin, bool unicode) { (void)begin; (void)unicode; }
  virtual void Fields(std::vector<TPacketField>&& fields) = 0;
  // One current record; rowStart is where its ROW element begins and rowEnd where it ends.
  // rowNumber counts ROW elements from 1 (for messages). plain says that the element has the
  // writer's form around its values: one blank before each attribute, the fields' attribute
  // names as the file gives them in field order, double quotes, nothing else, ending in "/>"
  // (neither the values nor whether those names are the ones the writer gives the fields are
  // checked).
  virtual void Row(const TPacketValue* values, int64_t rowNumber, const char* rowStart,
                   const char* rowEnd, bool plain) = 0;
  // A modified version of the record before: its present values replace that record's.
  virtual void RowUpdate(const TPacketValue* values, int64_t rowNumber, const char* rowStart) = 0;

  // A large ROWDATA is read in pieces on a few threads, each piece into a sink of its own
  // (piece 0 on the calling thread), with the row numbers of the read in one piece. The pieces
  // go to their sinks only when it is known that the read in one piece meets the same rows
  // (else it is what happens); the read then fails with the first error that read would meet.
  // A piece sink may overwrite bytes of its own piece before the ROW being reported, except
  // the first PieceLookAhead bytes of any piece but the first (the piece before may look at
  // them). rows: the number of ROW elements in the piece, each of which gives at most one
  // Row. nullptr: this sink takes its rows in one piece.
  virtual std::unique_ptr<TPacketSink> PieceSink(size_t piece, size_t pieces, int64_t rows) {
    (void)piece;
    (void)pieces;
    (void)rows;
    return nullptr;
  }
  // Takes the rows of every piece, in order, as if Row had been called for each.
  virtual void JoinPieces(std::vector<std::unique_ptr<TPacketSink>>& pieces) { (void)pieces; }
};

// The number of pieces the rows are read in: 0 chooses by size and the machine (the default),
// any other count is used for every packet that has enough rows (tests compare the reads).
void SetPacketReadPieces(size_t pieces);

// Resolves the escapes and character references of an attribute value into out, which has
// room for raw.size() bytes (the text never grows); returns the length written. When written
// is given, it tells whether every reference in raw is the writer's own escape (bytes that
// the writer escapes but raw holds bare are TPacketValue::Bare). A character reference gives
// one byte (code page), or with unicode the code point's UTF-8 (U+FFFD for a surrogate).
size_t UnescapeTo(char* out, std::string_view raw, bool* written = nullptr, bool unicode = false);
// The same into a string.
std::string Unescaped(std::string_view raw, bool unicode = false);

// Parses a whole data packet in place: the sink may overwrite what has been read (see
// Buffer). A packet declared UTF-8 (a byte order mark or the declaration's encoding) whose
// bytes are well-formed UTF-8 is a Unicode table's and is read as it is; our own Unicode
// declaration over malformed UTF-8 is refused ("... malformed UTF-8 at byte N ..."); every
// other packet is read byte for byte as code page text. Throws TError "File structure
// unrecognized: ..." on the first broken rule; the sink may have received part of the packet
// by then. A large packet's rows are read on up to four threads (see PieceSink).
void ReadDataPacket(TByteBuffer& bytes, TPacketSink& sink);
// Whether ReadDataPacket would read the bytes as a Unicode table's (false also for bytes it
// refuses at their start).
bool IsUnicodePacket(std::string_view bytes);

// The Integer read rule of the file: blanks, an optional sign and decimal digits; text after
// the digits is ignored; a text without a digit before any other character reads as empty
// (false with isNull set). False with isNull clear when the number is out of range.
bool ReadPacketInteger(std::string_view text, int32_t& value, bool& isNull);
// Standard decimal or exponent notation with "."; blanks around allowed; "" reads as empty.
bool ReadPacketFloat(std::string_view text, double& value, bool& isNull);
