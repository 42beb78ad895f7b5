// The reader's entry: the byte order mark and declaration, which tell the text's form, then the
// scanner (packetScanner.h) over the rest.
#include "table/packetReader.h"

#include <algorithm>
#include <vector>

#include "platform/codePage.h"
#include "platform/sideBySide.h"
#include "table/packetScanner.h"
#include "table/packetWriter.h"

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

// Where the first malformed UTF-8 sequence of the bytes begins (npos when none).
size_t FirstMalformedUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    const size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    if (b < 0xC2 || b > 0xF4 || i + n > bytes.size() || !IsWellFormedUtf8(bytes.substr(i, n))) return i;
    i += n;
  }
  return std::string_view::npos;
}

// IsWellFormedUtf8 of a large text in a few parts side by side (the check is bound by the
// memory's speed, and a file's open should not wait for it on one thread). Each part but the
// first begins at a byte that starts a letter, so that no letter is split; more than three
// trail bytes in a row are malformed however they are split.
bool WellFormedSideBySide(std::string_view bytes) {
  const size_t parts = bytes.size() < (size_t(16) << 20) ? 1 : SideBySideParts();
  if (parts < 2) return IsWellFormedUtf8(bytes);
  std::vector<size_t> starts{0};
  for (size_t k = 1; k < parts; ++k) {
    size_t at = bytes.size() * k / parts;
    for (int n = 0; n < 3 && at < bytes.size() && (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80; ++n) ++at;
    starts.push_back(std::max(at, starts.back()));
  }
  starts.push_back(bytes.size());
  std::vector<char> ok(parts, 0);
  const std::exception_ptr failure = RunSideBySide(parts, [&](size_t k) {
    ok[k] = IsWellFormedUtf8(bytes.substr(starts[k], starts[k + 1] - starts[k]));
  });
  if (failure) std::rethrow_exception(failure);
  for (const char good : ok)
    if (!good) return false;
  return true;
}

}  // namespace

namespace {

// Where the packet's elements begin (after a byte order mark, blanks and the declaration), and
// whether it is a Unicode table's; throws the reader's TError for what it refuses there.
size_t PacketStart(std::string_view bytes, bool& unicode) {
  size_t pos = 0;
  const bool bom = bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
                   static_cast<unsigned char>(bytes[1]) == 0xBB &&
                   static_cast<unsigned char>(bytes[2]) == 0xBF;
  if (bom) pos = 3;
  while (pos < bytes.size() && TPacketScanner::IsBlank(bytes[pos])) ++pos;
  if (pos >= bytes.size() || bytes[pos] != '<')
    throw TError("File structure unrecognized: a data packet must begin with '<' (byte " +
                 std::to_string(pos) + ")");
  // Declared UTF-8 (a byte order mark, or the declaration's encoding) and well-formed: a
  // Unicode table, its text read as it is. Our own Unicode declaration over malformed text is
  // refused, never read as the code page's letters; any other file is read byte for byte.
  bool utf8 = bom;
  bool ours = false;
  if (bytes.substr(pos, 2) == "<?") {
    const size_t close = bytes.find("?>", pos + 2);
    if (close == std::string_view::npos)
      throw TError("File structure unrecognized: the XML declaration is not closed at byte " +
                   std::to_string(pos));
    const std::string encoding = DeclaredEncoding(bytes.substr(pos + 2, close - pos - 2));
    if (TPacketScanner::EqualNoCase(encoding, "UTF-8")) utf8 = true;
    const std::string_view ownDecl = PacketUnicodeDeclaration.substr(0, PacketUnicodeDeclaration.size() - 2);
    ours = bytes.substr(pos, close + 2 - pos) == ownDecl;
    pos = close + 2;
  }
  unicode = false;
  if (utf8) {
    unicode = WellFormedSideBySide(bytes);
    if (!unicode && ours)
      throw TError("File structure unrecognized: malformed UTF-8 at byte " +
                   std::to_string(FirstMalformedUtf8(bytes)) + " of a file declared UTF-8");
  }
  return pos;
}

}  // namespace

bool IsUnicodePacket(std::string_view bytes) {
  bool unicode = false;
  try {
    PacketStart(bytes, unicode);
  } catch (const TError&) {
    return false;
  }
  return unicode;
}

void ReadDataPacket(TByteBuffer& buffer, TPacketSink& sink) {
  bool unicode = false;
  const size_t pos = PacketStart(buffer.View(), unicode);
  sink.Buffer(buffer.data(), unicode);
  TPacketScanner(buffer.View().substr(pos), pos, unicode, sink).Document();
}
