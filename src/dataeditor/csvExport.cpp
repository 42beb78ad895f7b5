#include "dataeditor/csvExport.h"

#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/codePage.h"
#include "platform/textForm.h"
#include "table/fieldText.h"
#include "platform/safeFile.h"

namespace {

constexpr uint64_t ProgressEvery = 4096;  // records between two progress reports

// The text being made: grows without filling its new room first.
class TOut {
public:
  // Room for n more bytes; write into it, then Advance by what was written.
  char* Room(size_t n) {
    if (Capacity - Size < n) Grow(Size + n);
    return Data.get() + Size;
  }
  void Advance(char* end) { Size = static_cast<size_t>(end - Data.get()); }
  void Put(std::string_view text) {
    char* p = Room(text.size());
    std::memcpy(p, text.data(), text.size());
    Size += text.size();
  }
  size_t Length() const { return Size; }
  void Clear() { Size = 0; }
  std::string_view View() const { return {Data.get(), Size}; }

private:
  void Grow(size_t atLeast) {
    const size_t capacity = std::max(atLeast, Capacity * 2 + 4096);
    std::unique_ptr<char[]> bigger(new char[capacity]);
    if (Size > 0) std::memcpy(bigger.get(), Data.get(), Size);
    Data = std::move(bigger);
    Capacity = capacity;
  }
  std::unique_ptr<char[]> Data;
  size_t Size = 0, Capacity = 0;
};

// Writes a table's text as the export's encoding asks (code page text as UTF-8, unless the
// code page is chosen; a Unicode table's text as it is, or in the code page), quoted when it
// must be, with a leading apostrophe before a formula's start when asked.
class TCsvWriter {
public:
  TCsvWriter(const TCsvExportOptions& options, const TTextForm& form)
      : Delimiter(options.Delimiter), Apostrophe(options.Apostrophe),
        FromUnicode(options.CodePage && form.IsUnicode()), AsTheyStand(options.CodePage || form.IsUnicode()) {
    const TCodePage& cp = AnsiCodePage();
    const auto delimiter = static_cast<unsigned char>(options.Delimiter);
    for (int b = 0; b < 256; ++b) {
      const char byte = static_cast<char>(b);
      const std::string utf8 = AsTheyStand ? std::string(1, byte) : cp.ToUtf8(std::string_view(&byte, 1));
      Utf8Len[b] = static_cast<unsigned char>(utf8.size());
      std::memset(Utf8[b], 0, sizeof Utf8[b]);
      std::memcpy(Utf8[b], utf8.data(), utf8.size());
      Kind[b] = b == '"'                                   ? Special | Quote
                : b == delimiter || b == '\r' || b == '\n' ? Special
                : b >= 0x80 && !AsTheyStand                ? High
                                                           : 0;
    }
    // Inside quotes a quote is doubled; only a field with a quote is ever quoted with one.
    std::memcpy(Utf8['"'], "\"\"", 2);
    Utf8Len['"'] = 2;
  }

  // The room Text may use for bytes.
  static size_t Room(std::string_view bytes) { return bytes.size() * 3 + 3 + 8; }

  // Writes the field at p, which has Room(bytes) bytes, and returns its end.
  char* Text(char* p, std::string_view bytes, bool onlyField) const {
    std::string converted;
    if (FromUnicode) {
      converted = TTextForm::CodePage().FromUtf8(bytes);  // a letter the code page lacks as "?"
      bytes = converted;  // never longer than the UTF-8 it came from
    }
    const bool mark = Apostrophe && !bytes.empty() && FormulaStart(bytes.front());
    if (!bytes.empty() && !mark && Plain(bytes)) {
      std::memcpy(p, bytes.data(), bytes.size());  // the common case: plain ASCII
      return p + bytes.size();
    }
    unsigned char kinds = 0;
    for (const char c : bytes) kinds |= Kind[static_cast<unsigned char>(c)];
    const bool quote = (kinds & Special) || (bytes.empty() && onlyField);  // or the line would be blank and read as none
    if (!quote && kinds == 0) {
      if (mark) *p++ = '\'';
      std::memcpy(p, bytes.data(), bytes.size());  // plain ASCII, or text that goes as it stands
      return p + bytes.size();
    }
    // At most 3 bytes of UTF-8 (or a doubled quote) for each byte, the two quotes, the
    // apostrophe, and the room that a copy of 8 bytes at once may pass its end.
    if (quote) *p++ = '"';
    if (mark) *p++ = '\'';
    size_t i = 0;
    if (!(kinds & Quote)) {
      // Without a quote to double, ASCII goes as it stands: 8 bytes at a time up to each letter.
      for (uint64_t word; i + sizeof word <= bytes.size();) {
        std::memcpy(&word, bytes.data() + i, sizeof word);
        std::memcpy(p, &word, sizeof word);
        const uint64_t high = word & 0x8080808080808080u;
        if (high == 0) {
          p += sizeof word;
          i += sizeof word;
          continue;
        }
        const auto ascii = static_cast<size_t>(__builtin_ctzll(high) / 8);
        p += ascii;
        i += ascii;
        const auto b = static_cast<unsigned char>(bytes[i++]);
        std::memcpy(p, Utf8[b], 4);
        p += Utf8Len[b];
      }
    }
    for (; i < bytes.size(); ++i) {
      const auto b = static_cast<unsigned char>(bytes[i]);
      std::memcpy(p, Utf8[b], 4);
      p += Utf8Len[b];
    }
    if (quote) *p++ = '"';
    return p;
  }

  void Text(TOut& out, std::string_view bytes, bool onlyField) const {
    out.Advance(Text(out.Room(Room(bytes)), bytes, onlyField));
  }

private:
  // What a spreadsheet reads as the start of a formula.
  static bool FormulaStart(char c) { return c == '=' || c == '+' || c == '-' || c == '@'; }

  // True when no byte is a quote, the delimiter, a line break or (unless bytes go as they stand)
  // above 127: 16 or 8 bytes at a time, the last piece read from the end back (it may see bytes
  // already seen, never bytes past the end).
  bool Plain(std::string_view bytes) const {
    const char* b = bytes.data();
    const size_t n = bytes.size();
#if defined(__SSE2__)
    if (n >= 16) {
      const __m128i quote = _mm_set1_epi8('"'), comma = _mm_set1_epi8(Delimiter), cr = _mm_set1_epi8('\r'),
                    lf = _mm_set1_epi8('\n'), high = AsTheyStand ? _mm_setzero_si128() : _mm_set1_epi8(char(0x80));
      auto plain16 = [&](const char* at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, comma)),
                                             _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
        return _mm_movemask_epi8(_mm_or_si128(special, _mm_and_si128(v, high))) == 0;  // no special byte
      };
      for (size_t i = 0; i + 16 < n; i += 16)
        if (!plain16(b + i)) return false;
      return plain16(b + n - 16);
    }
#endif
    if (n >= 8) {
      const uint64_t highBits = AsTheyStand ? 0 : 0x8080808080808080u;
      const auto delimiter = static_cast<unsigned char>(Delimiter);
      auto plain8 = [highBits, delimiter](const char* at) {
        uint64_t x;
        std::memcpy(&x, at, sizeof x);
        constexpr uint64_t Ones = 0x0101010101010101u, High = 0x8080808080808080u;
        auto hasZero = [](uint64_t v) { return (v - Ones) & ~v & High; };
        return ((hasZero(x ^ (Ones * '"')) | hasZero(x ^ (Ones * delimiter)) | hasZero(x ^ (Ones * '\r')) |
                 hasZero(x ^ (Ones * '\n'))) | (x & highBits)) == 0;
      };
      for (size_t i = 0; i + 8 < n; i += 8)
        if (!plain8(b + i)) return false;
      return plain8(b + n - 8);
    }
    for (size_t i = 0; i < n; ++i) {
      const unsigned char c = static_cast<unsigned char>(b[i]);
      if (c == '"' || c == static_cast<unsigned char>(Delimiter) || c == '\r' || c == '\n' ||
          (c >= 0x80 && !AsTheyStand))
        return false;
    }
    return true;
  }
  const char Delimiter;
  const bool Apostrophe;
  const bool FromUnicode;  // a Unicode table's UTF-8 written in the code page
  const bool AsTheyStand;  // bytes go as they are: the code page chosen, or a Unicode table's text
  char Utf8[256][4];
  unsigned char Utf8Len[256];
  static constexpr unsigned char Special = 1, High = 2, Quote = 4;
  unsigned char Kind[256];
};

// A Float's text: the shortest form that reads back as the same value, as std::to_chars gives
// it. Most Floats of a table are whole hundredths (prices, amounts), and these are written
// here from their whole and hundredths parts: below 2^45 doubles lie closer than a hundredth,
// so no shorter text reads back as the same value, and the plain form is the one to_chars
// chooses unless its exponent form is shorter (a whole number with many zeros; left to it).
char* FloatText(char* p, double v) {
  constexpr double Below = 35184372088832.0;  // 2^45
  if (!(std::fabs(v) < Below) || v == 0) return std::to_chars(p, p + 32, v).ptr;
  const long long k = std::llround(v * 100);
  if (static_cast<double>(k) / 100 != v) return std::to_chars(p, p + 32, v).ptr;
  const unsigned long long a = k < 0 ? 0 - static_cast<unsigned long long>(k) : static_cast<unsigned long long>(k);
  const unsigned long long whole = a / 100, cents = a % 100;
  if (cents == 0) {
    int digits = 0, zeros = 0;
    for (unsigned long long w = whole; w > 0; w /= 10) ++digits;
    for (unsigned long long w = whole; w % 10 == 0; w /= 10) ++zeros;
    const int significant = digits - zeros;
    if (significant + (significant > 1) + 4 <= digits) return std::to_chars(p, p + 32, v).ptr;  // d.ddde+XX
  }
  if (k < 0) *p++ = '-';
  p = std::to_chars(p, p + 24, whole).ptr;
  if (cents != 0) {
    *p++ = '.';
    *p++ = static_cast<char>('0' + cents / 10);
    if (cents % 10 != 0) *p++ = static_cast<char>('0' + cents % 10);
  }
  return p;
}

// One record's line: every value's text is made here, for the export and the clipboard alike.
class TCsvRecord {
public:
  TCsvRecord(const std::vector<TFieldDef>& defs, const TCsvExportOptions& options, const TTextForm& form)
      : Writer(options, form), Defs(defs), Fields(static_cast<int>(defs.size())), Delim(options.Delimiter),
        Decimal(options.Decimal) {}

  // The most bytes Write may use for the row.
  size_t Room(const TRowView& row) const {
    size_t room = 2 + static_cast<size_t>(Fields) * (NumberRoom + 3);  // line break, delimiters, numbers
    for (int f = 0; f < Fields; ++f)
      if (IsText(Defs[static_cast<size_t>(f)].Type)) room += TCsvWriter::Room(row.Text(f));
    return room;
  }

  // Writes the row's line at p (Room(row) bytes) and returns its end.
  char* Write(char* p, const TRowView& row) const {
    for (int f = 0; f < Fields; ++f) {
      if (f > 0) *p++ = Delim;
      if (row.IsNull(f)) {
        if (Fields == 1) p = Put(p, "\"\"");
        continue;
      }
      switch (Defs[static_cast<size_t>(f)].Type) {
        case TFieldType::Integer: p = std::to_chars(p, p + NumberRoom, row.Integer(f)).ptr; break;
        case TFieldType::Float: p = Float(p, row.Float(f)); break;
        // Readable by any program whatever the user's settings: ISO dates, true/false.
        case TFieldType::Date: p = Put(p, DateToIso(row.Date(f))); break;
        case TFieldType::Boolean: p = Put(p, BooleanText(row.Boolean(f))); break;
        case TFieldType::String:
        case TFieldType::Other: p = Writer.Text(p, row.Text(f), Fields == 1); break;
      }
    }
    return Put(p, "\r\n");
  }

  const TCsvWriter& Texts() const { return Writer; }
  char Delimiter() const { return Delim; }

private:
  // A Float with the chosen decimal separator; quoted when that is the delimiter.
  char* Float(char* p, double v) const {
    if (Decimal == '.') return FloatText(p, v);
    char* const end = FloatText(p + 1, v);
    bool quote = false;
    for (char* c = p + 1; c < end; ++c)
      if (*c == '.') {
        *c = Decimal;
        quote = Decimal == Delim;
      }
    if (!quote) {
      std::memmove(p, p + 1, static_cast<size_t>(end - p - 1));
      return end - 1;
    }
    *p = '"';
    *end = '"';
    return end + 1;
  }
  static constexpr size_t NumberRoom = 32;  // a number, an ISO date, true or false
  static bool IsText(TFieldType t) { return t == TFieldType::String || t == TFieldType::Other; }
  static char* Put(char* p, std::string_view text) {
    std::memcpy(p, text.data(), text.size());
    return p + text.size();
  }
  const TCsvWriter Writer;
  const std::vector<TFieldDef>& Defs;
  const int Fields;
  const char Delim, Decimal;
};

void WriteHeader(TOut& out, const TCsvRecord& record, const std::vector<TFieldDef>& defs, bool bom) {
  const char delimiter = record.Delimiter();
  if (bom) out.Put("\xEF\xBB\xBF");
  for (size_t f = 0; f < defs.size(); ++f) {
    if (f > 0) out.Put(std::string_view(&delimiter, 1));
    record.Texts().Text(out, defs[f].Name, defs.size() == 1);
  }
  out.Put("\r\n");
}

// The CSV text of every shown record in the order in force, given to put in pieces in order:
// the header, then each stretch of lines as it was made. The lines are made in rounds on a few
// threads (TTable::ForEachRowText) and come here in order.
void Write(TTable& table, const TCsvExportProgress& progress, const std::function<void(std::string_view)>& put,
           const TCsvExportOptions& options) {
  const std::vector<TFieldDef> defs = table.FieldDefs();
  const TCsvRecord record(defs, options, table.TextForm());
  TOut header;
  WriteHeader(header, record, defs, !options.CodePage);
  put(header.View());

  table.First();  // ends an edit in progress; a refused post stops the export here
  const uint64_t total = static_cast<uint64_t>(table.Filtered() ? table.RowCount() : table.RecordCount());
  uint64_t done = 0;
  table.ForEachRowText(
      [&record](const TRowView& row, TRowText& text) { text.Took(record.Write(text.Room(record.Room(row)), row)); },
      [&](const TRowText& text) {
        // The stretch whole (a large piece goes to the file where it stands), then the progress
        // reports it has passed.
        put(text.Text());
        const uint64_t before = done;
        done += text.RecordLengths().size();
        if (!progress) return;
        for (uint64_t at = (before / ProgressEvery + 1) * ProgressEvery; at <= done; at += ProgressEvery)
          if (!progress(at, total)) throw TAbort();
      });
}

// The same lines for the posted records at the given rows of the order in force (ascending),
// with no byte order mark, on the calling thread.
void WriteRows(TOut& out, TTable& table, const std::vector<int>& rows) {
  const std::vector<TFieldDef> defs = table.FieldDefs();
  const TCsvRecord record(defs, TCsvExportOptions{}, table.TextForm());
  WriteHeader(out, record, defs, false);
  int at = -1;      // the row of the walk
  size_t next = 0;  // the next of rows
  table.ForEachRow([&](const TRowView& row) {
    ++at;
    if (next >= rows.size()) return false;
    if (rows[next] != at) return true;
    ++next;
    out.Advance(record.Write(out.Room(record.Room(row)), row));
    return true;
  });
}

}  // namespace

bool IsCsvName(const std::string& fileName) {
  std::string ext = ExtractFileExt(fileName);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == ".csv";
}

std::string CsvText(TTable& table, const TCsvExportProgress& progress, const TCsvExportOptions& options) {
  std::string text;
  Write(table, progress, [&text](std::string_view piece) { text.append(piece); }, options);
  return text;
}

std::string CsvRowsText(TTable& table, const std::vector<int>& rows) {
  TOut out;
  WriteRows(out, table, rows);
  return std::string(out.View());
}

void ExportCsv(TTable& table, const std::string& fileName, const TCsvExportProgress& progress,
               const TCsvExportOptions& options) {
  // Written in pieces as it is made: the text is never held whole.
  const int fd = ReplaceFileGathered(fileName, [&](TGatherOut& file) {
    Write(table, progress, [&file](std::string_view piece) { file.Put(piece.data(), piece.size()); }, options);
  });
  ::close(fd);
}
