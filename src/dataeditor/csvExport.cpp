#include "dataeditor/csvExport.h"

#include <unistd.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/codePage.h"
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

// Writes code page text as UTF-8, quoted when it must be.
class TCsvWriter {
public:
  TCsvWriter() {
    const TCodePage& cp = AnsiCodePage();
    for (int b = 0; b < 256; ++b) {
      const char byte = static_cast<char>(b);
      const std::string utf8 = cp.ToUtf8(std::string_view(&byte, 1));
      Utf8Len[b] = static_cast<unsigned char>(utf8.size());
      std::memset(Utf8[b], 0, sizeof Utf8[b]);
      std::memcpy(Utf8[b], utf8.data(), utf8.size());
      Kind[b] = b == '"' ? Special | Quote : b == ',' || b == '\r' || b == '\n' ? Special : b >= 0x80 ? High : 0;
    }
    // Inside quotes a quote is doubled; only a field with a quote is ever quoted with one.
    std::memcpy(Utf8['"'], "\"\"", 2);
    Utf8Len['"'] = 2;
  }

  // The room Text may use for bytes.
  static size_t Room(std::string_view bytes) { return bytes.size() * 3 + 2 + 8; }

  // Writes the field at p, which has Room(bytes) bytes, and returns its end.
  char* Text(char* p, std::string_view bytes, bool onlyField) const {
    unsigned char kinds = 0;
    for (const char c : bytes) kinds |= Kind[static_cast<unsigned char>(c)];
    const bool quote = (kinds & Special) || (bytes.empty() && onlyField);  // or the line would be blank and read as none
    if (!quote && kinds == 0) {
      std::memcpy(p, bytes.data(), bytes.size());  // the common case: plain ASCII
      return p + bytes.size();
    }
    // At most 3 bytes of UTF-8 (or a doubled quote) for each byte, the two quotes, and the
    // room that a copy of 8 bytes at once may pass its end.
    if (quote) *p++ = '"';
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
  char Utf8[256][4];
  unsigned char Utf8Len[256];
  static constexpr unsigned char Special = 1, High = 2, Quote = 4;
  unsigned char Kind[256];
};

// One record's line: every value's text is made here, for the export and the clipboard alike.
class TCsvRecord {
public:
  explicit TCsvRecord(const std::vector<TFieldDef>& defs) : Defs(defs), Fields(static_cast<int>(defs.size())) {}

  // The most bytes Write may use for the row.
  size_t Room(const TRowView& row) const {
    size_t room = 2 + static_cast<size_t>(Fields) * (NumberRoom + 1);  // line break, delimiters, numbers
    for (int f = 0; f < Fields; ++f)
      if (IsText(Defs[static_cast<size_t>(f)].Type)) room += TCsvWriter::Room(row.Text(f));
    return room;
  }

  // Writes the row's line at p (Room(row) bytes) and returns its end.
  char* Write(char* p, const TRowView& row) const {
    for (int f = 0; f < Fields; ++f) {
      if (f > 0) *p++ = ',';
      if (row.IsNull(f)) {
        if (Fields == 1) p = Put(p, "\"\"");
        continue;
      }
      switch (Defs[static_cast<size_t>(f)].Type) {
        case TFieldType::Integer: p = std::to_chars(p, p + NumberRoom, row.Integer(f)).ptr; break;
        case TFieldType::Float: p = std::to_chars(p, p + NumberRoom, row.Float(f)).ptr; break;  // the shortest exact form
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

private:
  static constexpr size_t NumberRoom = 32;  // a number, an ISO date, true or false
  static bool IsText(TFieldType t) { return t == TFieldType::String || t == TFieldType::Other; }
  static char* Put(char* p, std::string_view text) {
    std::memcpy(p, text.data(), text.size());
    return p + text.size();
  }
  const TCsvWriter Writer;
  const std::vector<TFieldDef>& Defs;
  const int Fields;
};

void WriteHeader(TOut& out, const TCsvRecord& record, const std::vector<TFieldDef>& defs, bool bom) {
  if (bom) out.Put("\xEF\xBB\xBF");
  for (size_t f = 0; f < defs.size(); ++f) {
    if (f > 0) out.Put(",");
    record.Texts().Text(out, defs[f].Name, defs.size() == 1);
  }
  out.Put("\r\n");
}

// The CSV text of every shown record in the order in force into out; flush, when given,
// takes out's text whenever it holds a piece large enough, and the rest at the end. The lines
// are made in rounds on a few threads (TTable::ForEachRowText) and come here in order.
void Write(TOut& out, TTable& table, const TCsvExportProgress& progress, const std::function<void(TOut&)>& flush) {
  constexpr size_t FlushAt = size_t(1) << 20;
  const std::vector<TFieldDef> defs = table.FieldDefs();
  const TCsvRecord record(defs);
  WriteHeader(out, record, defs, true);

  table.First();  // ends an edit in progress; a refused post stops the export here
  const uint64_t total = static_cast<uint64_t>(table.Filtered() ? table.RowCount() : table.RecordCount());
  uint64_t done = 0;
  bool reserved = false;
  table.ForEachRowText(
      [&record](const TRowView& row, TRowText& text) { text.Took(record.Write(text.Room(record.Room(row)), row)); },
      [&](const TRowText& text) {
        // In pieces of the records between two progress reports, so that a cancel comes soon.
        const char* at = text.Text().data();
        size_t size = 0;
        for (const size_t length : text.RecordLengths()) {
          size += length;
          if (++done % ProgressEvery != 0) continue;
          out.Put({at, size});
          at += size;
          size = 0;
          if (flush && out.Length() >= FlushAt) flush(out);
          if (progress && !progress(done, total)) throw TAbort();
        }
        out.Put({at, size});
        if (flush) {
          if (out.Length() >= FlushAt) flush(out);
        } else if (!reserved && done > 0 && total > done) {
          reserved = true;
          // Room for the rest, judged from the records so far, so that the text is not moved as it grows.
          out.Reserve(out.Length() + (out.Length() / done + out.Length() / done / 8) * (total - done));
        }
      });
  if (flush) flush(out);
}

// The same lines for the posted records at the given rows of the order in force (ascending),
// with no byte order mark, on the calling thread.
void WriteRows(TOut& out, TTable& table, const std::vector<int>& rows) {
  const std::vector<TFieldDef> defs = table.FieldDefs();
  const TCsvRecord record(defs);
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

std::string CsvText(TTable& table, const TCsvExportProgress& progress) {
  TOut out;
  Write(out, table, progress, {});
  return std::string(out.View());
}

std::string CsvRowsText(TTable& table, const std::vector<int>& rows) {
  TOut out;
  WriteRows(out, table, rows);
  return std::string(out.View());
}

void ExportCsv(TTable& table, const std::string& fileName, const TCsvExportProgress& progress) {
  // Written in pieces as it is made: the text is never held whole.
  const int fd = ReplaceFileGathered(fileName, [&](TGatherOut& file) {
    TOut out;
    Write(out, table, progress, [&file](TOut& text) {
      file.Put(text.View().data(), text.Length());
      text.Clear();
    });
  });
  ::close(fd);
}
