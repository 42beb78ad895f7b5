#pragma once
// The data packet's writer pieces: the fixed texts, attribute names, escapes, FIELD elements
// and number texts from which the table makes its file byte for byte (the form is the
// reader's too, see packetReader.h). Nothing here touches a file.
#include <string>
#include <string_view>

#include "table/memTable.h"

inline constexpr std::string_view PacketDeclaration = "<?xml version=\"1.0\" standalone=\"yes\"?>  ";
// A Unicode table's declaration: the same two blanks follow, and its text is UTF-8.
inline constexpr std::string_view PacketUnicodeDeclaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>  ";
inline std::string_view PacketDeclarationOf(bool unicode) {
  return unicode ? PacketUnicodeDeclaration : PacketDeclaration;
}
inline constexpr std::string_view PacketMetaStart = "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>";
inline constexpr std::string_view PacketMetaEnd = "</FIELDS><PARAMS/></METADATA><ROWDATA>";
inline constexpr std::string_view PacketEnd = "</ROWDATA></DATAPACKET>";

// True when the field's attribute name differs from its name, so that FIELD carries
// "fieldname" (code page: the name holds one of the nine characters the attribute name replaces).
bool NeedsFieldName(std::string_view name, bool unicode = false);
// The ROW attribute name of a field: the nine characters (space ! # $ % ( ) * ?) become "_". In
// a Unicode table (UTF-8 name) so does every letter that may not stand in an XML name there.
std::string AttrNameOf(std::string_view name, bool unicode = false);
// True when every byte of the text can stand in an attribute name of the file.
bool IsValidAttrName(std::string_view attrName);
// Appends the value with the nine escapes (< > & ' " CR LF TAB backslash).
void AppendEscaped(std::string& out, std::string_view value);
// The same into a raw buffer that has room for 6 bytes per input byte and 8 more; returns the
// new end.
char* WriteEscaped(char* out, std::string_view value);
// Appends one FIELD element of the definition (unicode: of a Unicode table).
void AppendFieldElement(std::string& out, const TFieldDef& def, bool unicode = false);
// Writes a Float's file text (16 significant digits, as FloatToFileText) into out, which has
// room for 32 bytes; returns the new end.
char* WritePacketFloat(char* out, double value);
// The same with the given number of significant digits (at most 17) and decimal separator
// (FloatToText15 is 15 and the user's separator).
char* WriteGeneralFloat(char* out, double value, int digits, char separator);
// The writer's escape of a byte ("&lt;" for "<", ...); empty for a byte written as it is.
std::string_view WriterEscape(unsigned char c);

