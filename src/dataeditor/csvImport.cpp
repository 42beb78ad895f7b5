#include "dataeditor/csvImport.h"

#include <csv.h>

#include <algorithm>
#include <exception>
#include <new>

#include "platform/codePage.h"
#include "platform/formatSettings.h"

namespace {

const std::string_view Bom = "\xEF\xBB\xBF";
constexpr size_t Chunk = 256 * 1024;  // bytes parsed between two progress reports
constexpr size_t ShownCellText = 40;  // bytes of a bad cell that the report quotes

// Spaces are part of a field (RFC 4180); the parser would otherwise drop them around values.
int NoSpace(unsigned char) { return 0; }

bool IsBlank(std::string_view s) {
  return s.find_first_not_of(" \t") == std::string_view::npos;
}

std::string_view Trimmed(std::string_view s) {
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Line breaks inside a quoted field: LF, CR LF and a lone CR each count once.
int64_t BreaksIn(std::string_view s) {
  int64_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\n') ++n;
    if (s[i] == '\r' && (i + 1 == s.size() || s[i + 1] != '\n')) ++n;
  }
  return n;
}

class TCsvReader {
public:
  TCsvReader(TTable& table, bool utf8, TCsvImportResult& result)
      : Table(table), Defs(table.FieldDefs()), Utf8(utf8), Result(result),
        CodePage(AnsiCodePage()), Separator(DecimalSeparator()), Values(Defs.size()) {}

  // --- the parser's callbacks (they must not throw: the parser is C) ---
  static void OnField(void* s, size_t len, void* self) {
    static_cast<TCsvReader*>(self)->Field(std::string_view(static_cast<const char*>(s), len));
  }
  static void OnRecordEnd(int c, void* self) { static_cast<TCsvReader*>(self)->RecordEnd(c); }

  void Field(std::string_view s) {
    if (!InRecord) {
      InRecord = true;
      RecordLine = Breaks + 1;
      Count = 0;
    }
    AfterCr = false;
    Breaks += BreaksIn(s);
    if (Count == Cells.size()) Cells.emplace_back();
    Cells[Count++].assign(s);
  }

  void RecordEnd(int c) {
    if (c == CSV_CR) {
      ++Breaks;
      AfterCr = true;
    } else if (c == CSV_LF) {
      if (!AfterCr || InRecord) ++Breaks;
      AfterCr = false;
    }
    if (!InRecord) return;  // a blank line
    InRecord = false;
    if (Failed) return;
    try {
      Record();
    } catch (...) {
      Failed = std::current_exception();
    }
  }

  // The line a fault of the parser belongs to: the record it was reading.
  int64_t CurrentLine() const { return InRecord ? RecordLine : Breaks + 1; }
  void Fail(int64_t line, const std::string& field, TCsvReason reason, std::string a = {},
            std::string b = {}) {
    ++ValueFailures;
    if (Listed.size() < TCsvImportResult::ListedFailures)
      Listed.push_back({line, field, reason, {std::move(a), std::move(b)}});
  }

  std::exception_ptr Failed;
  std::vector<TCsvFailure> Listed;  // value faults, by line
  int64_t ValueFailures = 0;
  std::vector<int64_t> BatchLines;  // the line of each record appended to the batch

private:
  void Record() {
    if (!Decided) {
      Decided = true;
      if (TakeHeader()) return;
    }
    if (Count != Expected) {
      Fail(RecordLine, {}, TCsvReason::Columns, std::to_string(Count), std::to_string(Expected));
      return;
    }
    for (TRecordValue& v : Values) {
      v.Null = true;
      v.S.clear();
    }
    for (size_t c = 0; c < Count; ++c) {
      const int f = Map[c];
      if (f >= 0 && !Convert(Cells[c], static_cast<size_t>(f))) return;
    }
    for (size_t f = 0; f < Defs.size(); ++f)
      if (Defs[f].Required && Values[f].Null) {
        Fail(RecordLine, Defs[f].Name, TCsvReason::Required);
        return;
      }
    Table.AppendValues(Values);
    BatchLines.push_back(RecordLine);
  }

  // The first line is a header when one of its cells names a field.
  bool TakeHeader() {
    std::vector<int> byName(Count, -1);
    bool any = false;
    std::string name, letter;
    for (size_t c = 0; c < Count; ++c) {
      if (ToCodePage(Cells[c], name, letter)) byName[c] = Table.FieldIndex(Trimmed(name));
      any = any || byName[c] >= 0;
    }
    if (!any) {
      Expected = Defs.size();
      Map.resize(Expected);
      for (size_t f = 0; f < Expected; ++f) Map[f] = static_cast<int>(f);
      return false;
    }
    Result.Header = true;
    Expected = Count;
    Map = byName;
    std::vector<bool> taken(Defs.size(), false);
    for (size_t c = 0; c < Count; ++c) {
      if (Map[c] < 0) {
        Result.SkippedColumns.push_back(ShownText(Cells[c], std::string::npos));
      } else if (taken[static_cast<size_t>(Map[c])]) {
        Fail(RecordLine, Defs[static_cast<size_t>(Map[c])].Name, TCsvReason::DuplicateColumn,
             ShownText(Cells[c], std::string::npos));
        Map[c] = -1;
      } else {
        taken[static_cast<size_t>(Map[c])] = true;
      }
    }
    return true;
  }

  // One cell into Values[f] by the field's type; false (and the line failed) when it cannot be.
  bool Convert(const std::string& cell, size_t f) {
    const TFieldDef& def = Defs[f];
    TRecordValue& v = Values[f];
    switch (def.Type) {
      case TFieldType::Integer:
        if (IsBlank(cell)) return true;
        if (!TextToInteger(cell, v.I)) {
          Fail(RecordLine, def.Name, TCsvReason::Integer, ShownText(cell, ShownCellText));
          return false;
        }
        v.Null = false;
        return true;
      case TFieldType::Float:
        if (IsBlank(cell)) return true;
        // The user's decimal separator, and "." as spreadsheets and this program's export write.
        if (!TextToFloat(cell, Separator, v.F) && (Separator == '.' || !TextToFloat(cell, '.', v.F))) {
          Fail(RecordLine, def.Name, TCsvReason::Float, ShownText(cell, ShownCellText));
          return false;
        }
        v.Null = false;
        return true;
      case TFieldType::String:
      case TFieldType::Other:
        if (cell.empty()) return true;
        if (!ToCodePage(cell, v.S, Letter)) {
          Fail(RecordLine, def.Name, TCsvReason::Letter, Letter);
          return false;
        }
        if (def.Type == TFieldType::String && v.S.size() > static_cast<size_t>(std::max(def.Size, 0))) {
          Fail(RecordLine, def.Name, TCsvReason::TooLong, std::to_string(def.Size));
          return false;
        }
        v.Null = false;
        return true;
    }
    return true;
  }

  // The cell's text in the code page; false with the first letter it lacks (UTF-8) in letter.
  bool ToCodePage(std::string_view cell, std::string& out, std::string& letter) const {
    if (!Utf8) {
      out.assign(cell);
      return true;
    }
    out.clear();
    out.reserve(cell.size());
    for (size_t i = 0; i < cell.size();) {
      const auto c = static_cast<unsigned char>(cell[i]);
      if (c < 0x80) {
        out += static_cast<char>(c);
        ++i;
        continue;
      }
      // The whole text is well-formed UTF-8, so the sequence is complete.
      const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      char32_t cp = c & (0x7F >> length);
      for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(cell[i + k]) & 0x3F);
      const int byte = CodePage.FromUnicode(cp);
      if (byte < 0) {
        letter.assign(cell.substr(i, length));
        return false;
      }
      out += static_cast<char>(byte);
      i += length;
    }
    return true;
  }

  // A cell as the report shows it (UTF-8), cut to at most limit bytes of the file.
  std::string ShownText(std::string_view cell, size_t limit) const {
    if (cell.size() > limit) {
      size_t cut = limit;
      while (Utf8 && cut > 0 && (static_cast<unsigned char>(cell[cut]) & 0xC0) == 0x80) --cut;
      return std::string(Utf8 ? cell.substr(0, cut) : std::string_view(CodePage.ToUtf8(cell.substr(0, cut)))) + "...";
    }
    return Utf8 ? std::string(cell) : CodePage.ToUtf8(cell);
  }

  TTable& Table;
  const std::vector<TFieldDef> Defs;
  const bool Utf8;
  TCsvImportResult& Result;
  const TCodePage& CodePage;
  const char Separator;

  std::vector<std::string> Cells;  // the current record's cells; Count of them are in use
  size_t Count = 0;
  bool InRecord = false;
  bool AfterCr = false;   // the last thing read was a CR that ended a line
  int64_t Breaks = 0;     // line breaks read so far
  int64_t RecordLine = 0;
  bool Decided = false;   // header or not
  size_t Expected = 0;    // columns every record must have
  std::vector<int> Map;   // column -> field (-1: skipped)
  TRecordValues Values;
  std::string Letter;
};

// Frees the parser in every case.
struct TParser {
  csv_parser P{};
  explicit TParser(char delimiter) {
    if (csv_init(&P, CSV_STRICT | CSV_STRICT_FINI | CSV_REPALL_NL) != 0) throw std::bad_alloc();
    csv_set_delim(&P, static_cast<unsigned char>(delimiter));
    csv_set_space_func(&P, NoSpace);
    csv_set_blk_size(&P, 4096);
  }
  ~TParser() { csv_free(&P); }
};

}  // namespace

char CsvDelimiter(std::string_view text) {
  if (text.substr(0, Bom.size()) == Bom) text.remove_prefix(Bom.size());
  size_t commas = 0, semicolons = 0, tabs = 0;
  bool quoted = false;
  for (const char c : text) {
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == '\r' || c == '\n') break;
    commas += c == ',';
    semicolons += c == ';';
    tabs += c == '\t';
  }
  if (semicolons > commas && semicolons >= tabs) return ';';
  if (tabs > commas && tabs > semicolons) return '\t';
  return ',';
}

TCsvImportResult ImportCsv(TTable& table, std::string_view text, const TCsvProgress& progress) {
  TCsvImportResult result;
  result.Delimiter = CsvDelimiter(text);
  const uint64_t total = text.size();
  if (text.substr(0, Bom.size()) == Bom) text.remove_prefix(Bom.size());
  const bool utf8 = IsWellFormedUtf8(text);

  table.BeginAppend();  // ends an edit in progress
  try {
    TCsvReader reader(table, utf8, result);
    TParser parser(result.Delimiter);
    bool quotesFault = false;
    for (size_t at = 0; at < text.size() && !reader.Failed && !quotesFault;) {
      const size_t n = std::min(Chunk, text.size() - at);
      if (csv_parse(&parser.P, text.data() + at, n, TCsvReader::OnField, TCsvReader::OnRecordEnd,
                    &reader) != n) {
        if (csv_error(&parser.P) != CSV_EPARSE) throw std::bad_alloc();
        quotesFault = true;
      }
      at += n;
      if (progress && !progress(total - text.size() + at, total)) throw TAbort();
    }
    if (!quotesFault && !reader.Failed &&
        csv_fini(&parser.P, TCsvReader::OnField, TCsvReader::OnRecordEnd, &reader) != 0)
      quotesFault = true;
    if (reader.Failed) std::rethrow_exception(reader.Failed);
    // An unterminated quote also shows as a fault of csv_fini's own state.
    if (!quotesFault && csv_error(&parser.P) == CSV_EPARSE) quotesFault = true;
    if (quotesFault) reader.Fail(reader.CurrentLine(), {}, TCsvReason::Quotes);

    // Keys that a unique sorting holds already, or that an earlier line of the file holds.
    std::vector<TCsvFailure> duplicates;
    size_t lastRecord = SIZE_MAX;
    for (const TAppendFailure& f : table.AppendFailures()) {
      if (f.Record == lastRecord) continue;  // one entry per line
      lastRecord = f.Record;
      duplicates.push_back({reader.BatchLines[f.Record], {}, TCsvReason::DuplicateKey,
                            {AnsiCodePage().ToUtf8(f.IndexName), {}}});
    }
    std::stable_sort(duplicates.begin(), duplicates.end(),
                     [](const TCsvFailure& a, const TCsvFailure& b) { return a.Line < b.Line; });
    duplicates.erase(std::unique(duplicates.begin(), duplicates.end(),
                                 [](const TCsvFailure& a, const TCsvFailure& b) { return a.Line == b.Line; }),
                     duplicates.end());
    result.FailureCount = reader.ValueFailures + static_cast<int64_t>(duplicates.size());
    std::merge(reader.Listed.begin(), reader.Listed.end(), duplicates.begin(), duplicates.end(),
               std::back_inserter(result.Failures),
               [](const TCsvFailure& a, const TCsvFailure& b) { return a.Line < b.Line; });
    if (result.Failures.size() > TCsvImportResult::ListedFailures)
      result.Failures.resize(TCsvImportResult::ListedFailures);

    if (result.FailureCount > 0) {
      table.CancelAppend();
      return result;
    }
    result.Records = static_cast<int64_t>(table.PendingCount());
    if (result.Records > 0)
      table.CommitAppend();
    else
      table.CancelAppend();
  } catch (...) {
    table.CancelAppend();
    throw;
  }
  return result;
}
