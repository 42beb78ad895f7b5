#include "dataeditor/csvExport.h"

#include <unistd.h>

#include <charconv>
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
  void Reserve(size_t n) {
    if (n > Capacity) Grow(n);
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

// Writes the table's text as UTF-8, quoted when it must be: code page bytes converted, a
// Unicode table's bytes as they are.
class TCsvWriter {
public:
  TCsvWriter(const TCsvExportOptions& options, const TTextForm& form)
      : Apostrophe(options.Apostrophe), FromUnicode(options.CodePage && form.IsUnicode()) {
    // Bytes go as they stand in the code page form, and in a Unicode table's UTF-8.
    const bool asTheyStand = options.CodePage || form.IsUnicode();
    const TCodePage& cp = AnsiCodePage();
    const auto delimiter = static_cast<unsigned char>(options.Delimiter);
    for (int b = 0; b < 256; ++b) {
      const char byte = static_cast<char>(b);
      const std::string utf8 = asTheyStand ? std::string(1, byte) : cp.ToUtf8(std::string_view(&byte, 1));
      Utf8Len[b] = static_cast<unsigned char>(utf8.size());
      std::memset(Utf8[b], 0, sizeof Utf8[b]);
      std::memcpy(Utf8[b], utf8.data(), utf8.size());
      Kind[b] = b == '"'                                 ? Special | Quote
                : b == delimiter || b == '\r' || b == '\n' ? Special
                : b >= 0x80 && !asTheyStand              ? High
                                                         : 0;
    }
    // Inside quotes a quote is doubled; only a field with a quote is ever quoted with one.
    std::memcpy(Utf8['"'], "\"\"", 2);
    Utf8Len['"'] = 2;
  }

  void Text(TOut& out, std::string_view bytes, bool onlyField) const {
    std::string converted;
    if (FromUnicode) {
      converted = TTextForm::CodePage().FromUtf8(bytes);  // a letter the code page lacks as "?"
      bytes = converted;
    }
    unsigned char kinds = 0;
    for (const char c : bytes) kinds |= Kind[static_cast<unsigned char>(c)];
    const bool quote = (kinds & Special) || (bytes.empty() && onlyField);  // or the line would be blank and read as none
    const bool mark = Apostrophe && !bytes.empty() && FormulaStart(bytes.front());
    if (!quote && kinds == 0) {
      if (mark) out.Put("'");
      out.Put(bytes);  // the common case: plain ASCII, or a Unicode table's text
      return;
    }
    // At most 3 bytes of UTF-8 (or a doubled quote) for each byte, the two quotes, the
    // apostrophe, and the room that a copy of 8 bytes at once may pass its end.
    char* p = out.Room(bytes.size() * 3 + 3 + 8);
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
    out.Advance(p);
  }

private:
  // What a spreadsheet reads as the start of a formula.
  static bool FormulaStart(char c) { return c == '=' || c == '+' || c == '-' || c == '@'; }

  const bool Apostrophe;
  const bool FromUnicode;  // a Unicode table's UTF-8 written in the code page
  char Utf8[256][4];
  unsigned char Utf8Len[256];
  static constexpr unsigned char Special = 1, High = 2, Quote = 4;
  unsigned char Kind[256];
};

template <typename T>
void Number(TOut& out, T value) {
  char* p = out.Room(32);
  out.Advance(std::to_chars(p, p + 32, value).ptr);  // a double: the shortest exact form
}

// A Float with another decimal separator; quoted when it holds the delimiter.
void Float(TOut& out, double value, const TCsvExportOptions& options) {
  if (options.Decimal == '.') {
    Number(out, value);
    return;
  }
  char* const start = out.Room(34);
  char* const end = std::to_chars(start + 1, start + 33, value).ptr;
  bool quote = false;
  for (char* p = start + 1; p < end; ++p)
    if (*p == '.') {
      *p = options.Decimal;
      quote = options.Decimal == options.Delimiter;
    }
  if (!quote) {
    std::memmove(start, start + 1, static_cast<size_t>(end - start - 1));
    out.Advance(end - 1);
    return;
  }
  *start = '"';
  *end = '"';
  out.Advance(end + 1);
}

// The CSV text into out; flush, when given, takes out's text whenever it holds a piece large
// enough, and the rest at the end.
// rows, when given, chooses the records (their rows, ascending) and leaves out the byte order
// mark and the move to the first record.
void Write(TOut& out, TTable& table, const TCsvExportProgress& progress,
           const std::function<void(TOut&)>& flush, const std::vector<int>* rows = nullptr,
           const TCsvExportOptions& options = {}) {
  constexpr size_t FlushAt = size_t(1) << 20;
  const TCsvWriter writer(options, table.TextForm());
  const std::string_view delimiter(&options.Delimiter, 1);
  const std::vector<TFieldDef> defs = table.FieldDefs();
  const int fields = static_cast<int>(defs.size());
  if (!rows && !options.CodePage) out.Put("\xEF\xBB\xBF");
  for (int f = 0; f < fields; ++f) {
    if (f > 0) out.Put(delimiter);
    writer.Text(out, defs[f].Name, fields == 1);
  }
  out.Put("\r\n");

  if (!rows) table.First();  // ends an edit in progress; a refused post stops the export here
  const uint64_t total = static_cast<uint64_t>(
      rows ? rows->size() : table.Filtered() ? table.RowCount() : table.RecordCount());
  uint64_t done = 0;
  int at = -1;      // the row of the walk
  size_t next = 0;  // the next of rows
  table.ForEachRow([&](const TRowView& row) {
    if (rows) {
      ++at;
      if (next >= rows->size()) return false;
      if ((*rows)[next] != at) return true;
      ++next;
    }
    for (int f = 0; f < fields; ++f) {
      if (f > 0) out.Put(delimiter);
      if (row.IsNull(f)) {
        if (fields == 1) out.Put("\"\"");
        continue;
      }
      switch (defs[f].Type) {
        case TFieldType::Integer: Number(out, row.Integer(f)); break;
        case TFieldType::Float: Float(out, row.Float(f), options); break;
        // Readable by any program whatever the user's settings: ISO dates, true/false.
        case TFieldType::Date: out.Put(DateToIso(row.Date(f))); break;
        case TFieldType::Boolean: out.Put(BooleanText(row.Boolean(f))); break;
        case TFieldType::String:
        case TFieldType::Other: writer.Text(out, row.Text(f), fields == 1); break;
      }
    }
    out.Put("\r\n");
    ++done;
    if (flush) {
      if (out.Length() >= FlushAt) flush(out);
    } else if (done == ProgressEvery && total > done) {
      // Room for the rest, judged from the first records, so that the text is not moved as it grows.
      out.Reserve(out.Length() + (out.Length() / done + out.Length() / done / 8) * (total - done));
    }
    if (done % ProgressEvery == 0 && progress && !progress(done, total)) throw TAbort();
    return true;
  });
  if (flush) flush(out);
}

}  // namespace

bool IsCsvName(const std::string& fileName) {
  std::string ext = ExtractFileExt(fileName);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == ".csv";
}

std::string CsvText(TTable& table, const TCsvExportProgress& progress, const TCsvExportOptions& options) {
  TOut out;
  Write(out, table, progress, {}, nullptr, options);
  return std::string(out.View());
}

std::string CsvRowsText(TTable& table, const std::vector<int>& rows) {
  TOut out;
  Write(out, table, {}, {}, &rows);
  return std::string(out.View());
}

void ExportCsv(TTable& table, const std::string& fileName, const TCsvExportProgress& progress,
               const TCsvExportOptions& options) {
  // Written in pieces as it is made: the text is never held whole.
  const int fd = ReplaceFileGathered(fileName, [&](TGatherOut& file) {
    TOut out;
    Write(out, table, progress, [&file](TOut& text) {
      file.Put(text.View().data(), text.Length());
      text.Clear();
    }, nullptr, options);
  });
  ::close(fd);
}
