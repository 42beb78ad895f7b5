// The reader's entry: the byte order mark and declaration, the conversion of a UTF-8 packet,
// then the scanner (packetScanner.h) over the rest.
#include "table/packetReader.h"

#include "platform/codePage.h"
#include "table/packetScanner.h"

namespace {

// The value of the declaration's "encoding" attribute ("" when none).
std::string DeclaredEncoding(std::string_view decl) {
  // decl is the text between "<?" and "?>".
  size_t i = 0;
  while (i < decl.size() && !TPacketScanner::IsBlank(decl[i])) ++i;
  // The whole first word must match, so "<?xml-stylesheet ...?>" declares no encoding.
  if (!TPacketScanner::EqualNoCase(decl.substr(0, i), "xml")) return "";
  while (i < decl.size()) {
    while (i < decl.size() && TPacketScanner::IsBlank(decl[i])) ++i;
    const size_t n = i;
    while (i < decl.size() && !TPacketScanner::IsBlank(decl[i]) && decl[i] != '=') ++i;
    std::string_view name = decl.substr(n, i - n);
    while (i < decl.size() && TPacketScanner::IsBlank(decl[i])) ++i;
    // A word without "=" ends the search with no encoding, even if an encoding attribute follows
    // it.
    if (i >= decl.size() || decl[i] != '=') return "";
    ++i;
    while (i < decl.size() && TPacketScanner::IsBlank(decl[i])) ++i;
    if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) return "";
    const char quote = decl[i++];
    const size_t v = i;
    while (i < decl.size() && decl[i] != quote) ++i;
    if (i >= decl.size()) return "";
    std::string_view value = decl.substr(v, i - v);
    ++i;
    if (TPacketScanner::EqualNoCase(name, "encoding")) return std::string(value);
  }
  return "";
}

}  // namespace

void ReadDataPacket(TByteBuffer& buffer, TPacketSink& sink) {
  std::string_view bytes = buffer.View();
  size_t pos = 0;
  const bool bom = bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
                   static_cast<unsigned char>(bytes[1]) == 0xBB &&
                   static_cast<unsigned char>(bytes[2]) == 0xBF;
  if (bom) pos = 3;
  while (pos < bytes.size() && TPacketScanner::IsBlank(bytes[pos])) ++pos;
  if (pos >= bytes.size() || bytes[pos] != '<')
    throw TError("File structure unrecognized: a data packet must begin with '<' (byte " +
                 std::to_string(pos) + ")");
  // A byte order mark alone decides for conversion: the declaration is then still skipped, but its
  // encoding has no say.
  bool convert = bom;
  if (bytes.substr(pos, 2) == "<?") {
    const size_t close = bytes.find("?>", pos + 2);
    if (close == std::string_view::npos)
      throw TError("File structure unrecognized: the XML declaration is not closed at byte " +
                   std::to_string(pos));
    const std::string encoding = DeclaredEncoding(bytes.substr(pos + 2, close - pos - 2));
    // Without the mark, the declaration must name UTF-8 and the bytes of the whole packet must
    // bear it out. A packet that claims UTF-8 but is not well formed is parsed as it stands.
    if (!bom && TPacketScanner::EqualNoCase(encoding, "UTF-8") && IsWellFormedUtf8(bytes))
      convert = true;
    pos = close + 2;
  }
  if (convert) {
    // The argument is converted before the assignment replaces the memory that bytes looks into,
    // so bytes and pos must not be used after this line. The scanner takes a new view, and offsets
    // in messages count from 0 in the converted text.
    buffer = TByteBuffer(AnsiCodePage().FromUtf8(bytes.substr(pos)));
    sink.Buffer(buffer.data(), true);
    TPacketScanner(buffer.View(), 0, true, sink).Document();
  } else {
    sink.Buffer(buffer.data(), false);
    // The scanner starts behind the declaration, and pos as its base offset makes messages count
    // bytes from the start of the file. The sink was still given the start of the whole buffer.
    TPacketScanner(buffer.View().substr(pos), pos, false, sink).Document();
  }
}
