#pragma once
// The data packet: the one-line XML form in which every table is stored. The writer's pieces
// produce it byte for byte; the reader takes bytes in memory (no file access) and hands the
// field definitions and rows to a sink. A packet that breaks a rule is rejected with a TError
// that says what was wrong and at which byte.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "table/memTable.h"

// Names of fields and indexes compared without regard to letter case (the code page's
// upper-casing).
bool SameName(std::string_view a, std::string_view b);
// The folded form of a name: two names are the same (as SameName) when their keys are equal.
std::string NameKey(std::string_view name);

// --- writing ---
inline constexpr std::string_view PacketDeclaration = "<?xml version=\"1.0\" standalone=\"yes\"?>  ";
inline constexpr std::string_view PacketMetaStart = "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>";
inline constexpr std::string_view PacketMetaEnd = "</FIELDS><PARAMS/></METADATA><ROWDATA>";
inline constexpr std::string_view PacketEnd = "</ROWDATA></DATAPACKET>";

// True when the name holds one of the nine characters that the attribute name replaces.
bool NeedsFieldName(std::string_view name);
// The ROW attribute name of a field: the nine characters (space ! # $ % ( ) * ?) become "_".
std::string AttrNameOf(std::string_view name);
// True when every byte of the text can stand in an attribute name of the file.
bool IsValidAttrName(std::string_view attrName);
// Appends the value with the nine escapes (< > & ' " CR LF TAB backslash).
void AppendEscaped(std::string& out, std::string_view value);
// The same into a raw buffer that has room for 6 bytes per input byte and 8 more; returns the
// new end.
char* WriteEscaped(char* out, std::string_view value);
// Appends one FIELD element of the definition.
void AppendFieldElement(std::string& out, const TFieldDef& def);
// Writes a Float's file text (16 significant digits, as FloatToFileText) into out, which has
// room for 32 bytes; returns the new end.
char* WritePacketFloat(char* out, double value);
// The same with the given number of significant digits (at most 17) and decimal separator
// (FloatToText15 is 15 and the user's separator).
char* WriteGeneralFloat(char* out, double value, int digits, char separator);
// True when the text between an attribute's quotes is exactly what the writer makes of its
// unescaped value (every byte that needs it escaped, with the writer's escape, and no other "&").
bool IsWrittenEscaped(std::string_view raw);

// --- reading ---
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
class TPacketSink {
public:
  virtual ~TPacketSink() = default;
  // The text being parsed, before anything else. Bytes before the start of the ROW being
  // reported are read no more, so the sink may overwrite them with what it keeps.
  // converted: the text is a conversion from UTF-8, so its bytes are not the file's.
  virtual void Buffer(char* begin, bool converted) { (void)begin; (void)converted; }
  virtual void Fields(std::vector<TPacketField>&& fields) = 0;
  // One current record; rowStart is where its ROW element begins and rowEnd where it ends.
  // rowNumber counts ROW elements from 1 (for messages). plain says that the element has the
  // writer's form around its values: one blank before each attribute, the fields' attribute
  // names in field order, double quotes, nothing else, ending in "/>" (the values themselves
  // are not checked).
  virtual void Row(const TPacketValue* values, int64_t rowNumber, const char* rowStart,
                   const char* rowEnd, bool plain) = 0;
  // A modified version of the record before: its present values replace that record's.
  virtual void RowUpdate(const TPacketValue* values, int64_t rowNumber, const char* rowStart) = 0;
};

// Resolves the escapes and character references of an attribute value into out, which has
// room for raw.size() bytes (the text never grows); returns the length written. When written
// is given, it tells whether every reference in raw is the writer's own escape (bytes that
// the writer escapes but raw holds bare are TPacketValue::Bare).
size_t UnescapeTo(char* out, std::string_view raw, bool* written = nullptr);
// The same into a string.
std::string Unescaped(std::string_view raw);

// Parses a whole data packet in place: bytes is replaced by its conversion when the packet is
// UTF-8, and the sink may overwrite what has been read (see Buffer). Throws TError "File
// structure unrecognized: ..." on the first broken rule; the sink may have received part of
// the packet by then.
void ReadDataPacket(std::string& bytes, TPacketSink& sink);

// The Integer read rule of the file: blanks, an optional sign and decimal digits; text after
// the digits is ignored; a text without a digit before any other character reads as empty
// (false with isNull set). False with isNull clear when the number is out of range.
bool ReadPacketInteger(std::string_view text, int32_t& value, bool& isNull);
// Standard decimal or exponent notation with "."; blanks around allowed; "" reads as empty.
bool ReadPacketFloat(std::string_view text, double& value, bool& isNull);
