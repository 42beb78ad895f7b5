#include "dataeditor/csvImport.h"

#include <csv.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <cerrno>
#include <exception>
#include <memory>
#include <new>
#include <optional>

#include "platform/codePage.h"
#include "table/fieldText.h"
#include "platform/formatSettings.h"
#include "platform/safeFile.h"
#include "platform/sideBySide.h"

namespace {

const std::string_view Bom = "\xEF\xBB\xBF";
constexpr size_t Chunk = 1 << 20;  // bytes read at a time: the first round, the UTF-8 check
constexpr size_t PartBytes = 4 << 20;  // bytes each thread takes in a round after the first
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
        CodePage(AnsiCodePage()), Separator(DecimalSeparator()), CellLimit(CsvCellLimit(Defs.size())),
        Values(Defs.size()), TextAt(Defs.size()) {
    for (char32_t cp = 0; cp < 0x800; ++cp) TwoByte[cp] = static_cast<int16_t>(CodePage.FromUnicode(cp));
  }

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
      LineFailed = false;
      for (TValueView& v : Values) v.Null = true;
      Texts.clear();
    }
    AfterCr = false;
    if (Count == CellLimit) {
      // Counted on, no cell of it is kept: the reading stops when the parser hands back.
      if (!TooWide) Fail(RecordLine, {}, TCsvReason::Wide, std::to_string(CellLimit));
      TooWide = true;
      return;
    }
    if (!s.empty() && (std::memchr(s.data(), '\n', s.size()) || std::memchr(s.data(), '\r', s.size())))
      Breaks += BreaksIn(s);
    if (!Decided) {  // the first line: kept until it is known whether it is a header
      if (Count == Cells.size()) Cells.emplace_back();
      Cells[Count].assign(s.substr(0, CellKeep));
      Cut.resize(Cells.size());
      Cut[Count++] = s.size() > CellKeep;
      return;
    }
    const size_t c = Count++;
    if (!LineFailed && c < Expected && Map[c] >= 0) LineFailed = !Convert(s, static_cast<size_t>(Map[c]));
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
    if (Failed || TooWide) return;
    try {
      Record();
    } catch (...) {
      Failed = std::current_exception();
    }
  }

  // The line a fault of the parser belongs to: the record it was reading.
  int64_t CurrentLine() const { return InRecord ? RecordLine : Breaks + 1; }

  // A reader copied from one that stands between records starts a part of the file with the
  // same header and mapping: its lines count from the part's start, its records go to out.
  void StartPart(TAppendPart* out) {
    Out = out;
    Failed = nullptr;
    TooWide = false;
    Listed.clear();
    ValueFailures = 0;
    BatchLines.clear();
    InRecord = false;
    AfterCr = false;
    Breaks = 0;
  }
  int64_t LineBreaks() const { return Breaks; }  // read so far
  bool HeaderDecided() const { return Decided; }
  void Fail(int64_t line, const std::string& field, TCsvReason reason, std::string a = {},
            std::string b = {}) {
    ++ValueFailures;
    if (Listed.size() < TCsvImportResult::ListedFailures)
      Listed.push_back({line, field, reason, {std::move(a), std::move(b)}});
  }

  std::exception_ptr Failed;
  bool TooWide = false;  // a line has more cells than CellLimit; nothing after it is read
  std::vector<TCsvFailure> Listed;  // value faults, by line
  int64_t ValueFailures = 0;
  std::vector<int64_t> BatchLines;  // the line of each record appended to the batch

private:
  void Record() {
    if (!Decided) {
      Decided = true;
      if (TakeHeader()) return;
      for (size_t c = 0; c < Count && c < Expected && !LineFailed; ++c)
        if (Map[c] >= 0)
          LineFailed = !(Cut[c] ? RefuseCut(Cells[c], static_cast<size_t>(Map[c]))
                                : Convert(Cells[c], static_cast<size_t>(Map[c])));
    }
    // A wrong number of columns explains the values that do not fit, so it is named first.
    if (Count != Expected) {
      Fail(RecordLine, {}, TCsvReason::Columns, std::to_string(Count), std::to_string(Expected));
      return;
    }
    if (LineFailed) {
      Fail(RecordLine, Pending.Field, Pending.Reason, std::move(Pending.Args[0]));
      return;
    }
    for (size_t f = 0; f < Defs.size(); ++f) {
      if (Defs[f].Required && Values[f].Null) {
        Fail(RecordLine, Defs[f].Name, TCsvReason::Required);
        return;
      }
      if (!Values[f].Null && (Defs[f].Type == TFieldType::String || Defs[f].Type == TFieldType::Other))
        Values[f].S = std::string_view(Texts).substr(TextAt[f].first, TextAt[f].second);
    }
    Out->AppendViews(Values);
    BatchLines.push_back(RecordLine);
  }

  // The first line is a header when one of its cells names a field.
  bool TakeHeader() {
    std::vector<int> byName(Count, -1);
    bool any = false;
    std::string name, letter;
    for (size_t c = 0; c < Count; ++c) {
      name.clear();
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
    bool repeated = false;
    for (size_t c = 0; c < Count; ++c) {
      if (Map[c] < 0) {
        Result.SkippedColumns.push_back(ShownText(Cells[c], std::string::npos));
      } else if (taken[static_cast<size_t>(Map[c])]) {
        if (!repeated)  // one entry for the line, as for every other
          Fail(RecordLine, Defs[static_cast<size_t>(Map[c])].Name, TCsvReason::DuplicateColumn,
               ShownText(Cells[c], std::string::npos));
        repeated = true;
        Map[c] = -1;
      } else {
        taken[static_cast<size_t>(Map[c])] = true;
      }
    }
    return true;
  }

  // One cell into Values[f] by the field's type (text into Texts); false, with the fault in
  // Pending, when it cannot be.
  bool Convert(std::string_view cell, size_t f) {
    const TFieldDef& def = Defs[f];
    TValueView& v = Values[f];
    switch (def.Type) {
      case TFieldType::Integer:
        if (IsBlank(cell)) return true;
        if (!TextToInteger(cell, v.I)) {
          Hold(def, TCsvReason::Integer, ShownText(cell, ShownCellText));
          return false;
        }
        v.Null = false;
        return true;
      case TFieldType::Float:
        if (IsBlank(cell)) return true;
        // The user's decimal separator, and "." as spreadsheets and this program's export write.
        if (!PlainFloat(cell, v.F) && !TextToFloat(cell, Separator, v.F) &&
            (Separator == '.' || !TextToFloat(cell, '.', v.F))) {
          Hold(def, TCsvReason::Float, ShownText(cell, ShownCellText));
          return false;
        }
        v.Null = false;
        return true;
      case TFieldType::Date:
        if (IsBlank(cell)) return true;
        if (!TextToDate(cell, v.I)) {
          Hold(def, TCsvReason::Date, ShownText(cell, ShownCellText));
          return false;
        }
        v.Null = false;
        return true;
      case TFieldType::Boolean: {
        if (IsBlank(cell)) return true;
        bool yes = false;
        if (!TextToBoolean(cell, yes)) {
          Hold(def, TCsvReason::Boolean, ShownText(cell, ShownCellText));
          return false;
        }
        v.I = yes;
        v.Null = false;
        return true;
      }
      case TFieldType::String:
      case TFieldType::Other:
        if (cell.empty()) return true;
        TextAt[f].first = Texts.size();
        if (!ToCodePage(cell, Texts, Letter)) {
          Hold(def, TCsvReason::Letter, Letter);
          return false;
        }
        TextAt[f].second = Texts.size() - TextAt[f].first;
        if (def.Type == TFieldType::String && TextAt[f].second > static_cast<size_t>(std::max(def.Size, 0))) {
          Hold(def, TCsvReason::TooLong, std::to_string(def.Size));
          return false;
        }
        v.Null = false;
        return true;
    }
    return true;
  }

  // A cell of the first line that was kept cut (longer than any field takes): always false.
  bool RefuseCut(std::string_view kept, size_t f) {
    const TFieldDef& def = Defs[f];
    if (def.Type == TFieldType::Integer)
      Hold(def, TCsvReason::Integer, ShownText(kept, ShownCellText));
    else if (def.Type == TFieldType::Float)
      Hold(def, TCsvReason::Float, ShownText(kept, ShownCellText));
    else if (def.Type == TFieldType::Date)
      Hold(def, TCsvReason::Date, ShownText(kept, ShownCellText));
    else if (def.Type == TFieldType::Boolean)
      Hold(def, TCsvReason::Boolean, ShownText(kept, ShownCellText));
    else
      Hold(def, TCsvReason::TooLong, std::to_string(def.Size));
    return false;
  }

  // How much of a cell of the first line is kept: more than the longest text any field takes
  // (three bytes of UTF-8 for each letter of the code page), all of it for a field of another type.
  static size_t KeptOfFirstLine(const std::vector<TFieldDef>& defs) {
    size_t keep = 4096;
    for (const TFieldDef& d : defs) {
      if (d.Type == TFieldType::Other) return std::string::npos;
      if (d.Type == TFieldType::String) keep = std::max(keep, 4 * static_cast<size_t>(std::max(d.Size, 0)) + 1);
    }
    return keep;
  }

  void Hold(const TFieldDef& def, TCsvReason reason, std::string arg) {
    Pending.Field = def.Name;
    Pending.Reason = reason;
    Pending.Args[0] = std::move(arg);
  }

  // The common form "-123.45" read at once; anything else goes to the table's own rules.
  static bool PlainFloat(std::string_view cell, double& value) {
    size_t i = cell.size() > 0 && cell[0] == '-' ? 1 : 0;
    bool digits = false, point = false;
    for (; i < cell.size(); ++i) {
      const char c = cell[i];
      if (c >= '0' && c <= '9') {
        digits = true;
      } else if (c == '.' && !point) {
        point = true;
      } else {
        return false;
      }
    }
    if (!digits) return false;
    const auto r = std::from_chars(cell.data(), cell.data() + cell.size(), value);
    return r.ec == std::errc() && r.ptr == cell.data() + cell.size();
  }

  // The cell's text in the code page at out's end; false with the first letter it lacks (UTF-8)
  // in letter.
  bool ToCodePage(std::string_view cell, std::string& out, std::string& letter) const {
    if (!Utf8) {
      // A byte that the code page leaves unassigned is no letter of it.
      for (const char c : cell)
        if (CodePage.ToUnicode(static_cast<unsigned char>(c)) == 0xFFFD) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(c));
          letter = hex;
          return false;
        }
      out.append(cell);
      return true;
    }
    for (size_t i = 0; i < cell.size();) {
      size_t run = i;
      uint64_t word;
      while (run + sizeof word <= cell.size() &&
             (std::memcpy(&word, cell.data() + run, sizeof word), (word & 0x8080808080808080u) == 0))
        run += sizeof word;
      while (run < cell.size() && static_cast<unsigned char>(cell[run]) < 0x80) ++run;
      out.append(cell.data() + i, run - i);
      if (run == cell.size()) break;
      i = run;
      const auto c = static_cast<unsigned char>(cell[i]);
      // The whole text is well-formed UTF-8, so the sequence is complete.
      const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      char32_t cp = c & (0x7F >> length);
      for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(cell[i + k]) & 0x3F);
      const int byte = cp < 0x800 ? TwoByte[cp] : CodePage.FromUnicode(cp);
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
  const size_t CellLimit;

  int16_t TwoByte[0x800];          // the code page byte of each code point below 0x800 (-1: none)
  std::vector<std::string> Cells;  // the first line's cells, until it is known what it is
  std::vector<bool> Cut;           // each one's longer than CellKeep, kept cut
  const size_t CellKeep = KeptOfFirstLine(Defs);
  size_t Count = 0;                // cells of the current record so far
  bool LineFailed = false;
  TCsvFailure Pending;             // the first fault of the current record
  bool InRecord = false;
  bool AfterCr = false;   // the last thing read was a CR that ended a line
  int64_t Breaks = 0;     // line breaks read so far
  int64_t RecordLine = 0;
  bool Decided = false;   // header or not
  size_t Expected = 0;    // columns every record must have
  std::vector<int> Map;   // column -> field (-1: skipped)
  std::vector<TValueView> Values;  // the current record's (String and Other set at its end)
  std::string Texts;               // the current record's String and Other values, one after the other
  std::vector<std::pair<size_t, size_t>> TextAt;  // per field: where its text stands in Texts
  std::string Letter;
  TAppendPart* Out = nullptr;  // where the records go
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

using TOnField = void (*)(void*, size_t, void*);
using TOnRecordEnd = void (*)(int, void*);

// The parser between lines: whether it stands at the start of a record, told by the line end
// that closed the last line handed to it (a break inside quotes closes nothing).
struct TParserLine {
  TParserLine(TOnField onField, TOnRecordEnd onRecordEnd, void* data)
      : OnField(onField), OnRecordEnd(onRecordEnd), Data(data) {}
  TOnField OnField;
  TOnRecordEnd OnRecordEnd;
  void* Data;
  bool AtStart = true;
  bool SawLf = false;
  std::string Unquoted;  // a quoted field with doubled quotes, as one
  static void Field(void* s, size_t len, void* self) {
    auto* me = static_cast<TParserLine*>(self);
    me->OnField(s, len, me->Data);
  }
  static void RecordEnd(int c, void* self) {
    auto* me = static_cast<TParserLine*>(self);
    me->SawLf = c == CSV_LF;
    me->OnRecordEnd(c, me->Data);
  }
};

// Splits the line [at, lf) (lf: its LF) from the start of a record as the parser would,
// giving its fields and line ends; returns where the parser must take over (a field that does
// not close on this line or breaks the rules, a CR inside), or lf + 1 when the line is done.
size_t SplitLine(TParserLine& line, const char* base, size_t at, size_t lf, char delimiter,
                 std::string& unquoted) {
  const auto field = [&](const char* s, size_t n) { line.OnField(const_cast<char*>(s), n, line.Data); };
  const auto lineEnd = [&](bool cr) {
    if (cr) line.OnRecordEnd(CSV_CR, line.Data);
    line.OnRecordEnd(CSV_LF, line.Data);
    return lf + 1;
  };
  if (at == lf) return lineEnd(false);  // a blank line
  for (size_t pos = at;;) {
    if (pos < lf && base[pos] == '"') {
      // Quoted: up to the quote that is not doubled, on this line.
      size_t k = pos + 1;
      const char* text = base + k;
      size_t length = 0;
      bool copied = false, closed = false;
      for (;;) {
        const auto* q = static_cast<const char*>(std::memchr(base + k, '"', lf - k));
        if (!q) break;
        const size_t quote = static_cast<size_t>(q - base);
        if (quote + 1 < lf && base[quote + 1] == '"') {
          if (!copied) unquoted.clear();
          copied = true;
          unquoted.append(base + k, quote + 1 - k);
          k = quote + 2;
          continue;
        }
        if (copied) unquoted.append(base + k, quote - k);
        else length = quote - k;
        k = quote + 1;
        closed = true;
        break;
      }
      if (!closed) return pos;
      if (copied) {
        text = unquoted.data();
        length = unquoted.size();
      }
      if (k == lf || (k + 1 == lf && base[k] == '\r')) {
        field(text, length);
        return lineEnd(k < lf);
      }
      if (base[k] != delimiter) return pos;
      field(text, length);
      pos = k + 1;
      continue;
    }
    // Unquoted: up to the delimiter, a CR or a quote, whichever comes first (fields are short:
    // one look at each byte costs less than a search for each of the three).
    size_t end = pos;
    while (end < lf && base[end] != delimiter && base[end] != '\r' && base[end] != '"') ++end;
    if (end < lf && base[end] == '"') return pos;
    const bool cr = end < lf && base[end] == '\r';
    const bool d = end < lf && !cr;
    const size_t fieldEnd = end, length = end - pos;
    if (cr) {
      // A CR ends the record (with this field, unless the record had not begun).
      if (length > 0 || pos > at) field(base + pos, length);
      const size_t after = pos + length + 1;
      if (after == lf) return lineEnd(true);
      line.OnRecordEnd(CSV_CR, line.Data);
      at = pos = after;
      continue;
    }
    field(base + pos, length);
    if (!d) return lineEnd(false);
    pos = fieldEnd + 1;
  }
}

// Parses a piece. Lines that begin a record are split here as far as they keep to the common
// forms (the parser copies every byte into a buffer of its own); the rest of such a line, the
// lines after an open quote and a piece's unfinished end go to the parser. False on a parse
// fault.
bool ParsePiece(TParser& parser, TParserLine& line, std::string_view piece, char delimiter, bool ownPath) {
  const char* const base = piece.data();
  size_t i = 0;
  while (i < piece.size()) {
    const auto* lf = static_cast<const char*>(std::memchr(base + i, '\n', piece.size() - i));
    const size_t next = lf ? static_cast<size_t>(lf - base) + 1 : piece.size();
    if (ownPath && lf && line.AtStart) {
      i = SplitLine(line, base, i, next - 1, delimiter, line.Unquoted);
      if (i == next) continue;
    }
    line.SawLf = false;
    if (csv_parse(&parser.P, base + i, next - i, TParserLine::Field, TParserLine::RecordEnd, &line) != next - i)
      return false;
    line.AtStart = lf && line.SawLf;
    i = next;
  }
  return true;
}

}  // namespace

std::vector<std::string> CsvEvents(std::string_view text, char delimiter, bool ownPath, size_t piece) {
  struct TRecorder {
    std::vector<std::string> Events;
    static void Field(void* s, size_t len, void* self) {
      std::string& event = static_cast<TRecorder*>(self)->Events.emplace_back(1, 'F');
      event.append(static_cast<const char*>(s), len);
    }
    static void End(int c, void* self) {
      static_cast<TRecorder*>(self)->Events.push_back(c == CSV_CR ? "CR" : c == CSV_LF ? "LF" : "END");
    }
  } recorder;
  TParser parser(delimiter);
  TParserLine line{TRecorder::Field, TRecorder::End, &recorder};
  for (size_t at = 0; at < text.size(); at += piece) {
    if (!ParsePiece(parser, line, text.substr(at, piece), delimiter, ownPath)) {
      recorder.Events.push_back("FAULT");
      return recorder.Events;
    }
  }
  if (csv_fini(&parser.P, TRecorder::Field, TRecorder::End, &recorder) != 0) recorder.Events.push_back("FAULT");
  return recorder.Events;
}

size_t CsvCellLimit(size_t fieldCount) { return fieldCount + 16384; }

std::string UnwritableFieldName(const TTable& table) {
  TTable probe;
  for (const TFieldDef& def : table.FieldDefs()) {
    try {
      probe.AddFieldDef(def);
    } catch (const TError&) {
      return def.Name;
    }
  }
  return {};
}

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

namespace {

// Where the bytes come from: Read fills up to capacity bytes (0 at the end), Rewind starts over.
class TCsvSource {
public:
  virtual ~TCsvSource() = default;
  virtual size_t Read(char* to, size_t capacity) = 0;
  virtual void Rewind() = 0;
  // Fills up to n bytes from offset, as far as the source goes; callable side by side.
  virtual size_t ReadAt(uint64_t offset, char* to, size_t n) = 0;
  virtual uint64_t Size() const = 0;
};

class TTextSource : public TCsvSource {
public:
  explicit TTextSource(std::string_view text) : Text(text) {}
  size_t Read(char* to, size_t capacity) override {
    const size_t n = std::min(capacity, Text.size() - At);
    std::memcpy(to, Text.data() + At, n);
    At += n;
    return n;
  }
  void Rewind() override { At = 0; }
  size_t ReadAt(uint64_t offset, char* to, size_t n) override {
    if (offset >= Text.size()) return 0;
    n = std::min<uint64_t>(n, Text.size() - offset);
    std::memcpy(to, Text.data() + offset, n);
    return n;
  }
  uint64_t Size() const override { return Text.size(); }

private:
  std::string_view Text;
  size_t At = 0;
};

// A file read in pieces, so that a large file is never held whole.
class TFileSource : public TCsvSource {
public:
  explicit TFileSource(const std::string& path) {
    Fd = OpenFileForReading(path);  // a pipe or a device is refused without waiting
    struct stat st {};
    if (::fstat(Fd, &st) != 0) {
      const int err = errno;
      ::close(Fd);
      throw TIoError(IoErrorText(err));
    }
    Bytes = static_cast<uint64_t>(st.st_size);
  }
  ~TFileSource() override { ::close(Fd); }
  size_t Read(char* to, size_t capacity) override {
    for (;;) {
      const ssize_t n = ::read(Fd, to, capacity);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) throw TIoError(IoErrorText(errno));
    }
  }
  void Rewind() override {
    if (::lseek(Fd, 0, SEEK_SET) != 0) throw TIoError(IoErrorText(errno));
  }
  size_t ReadAt(uint64_t offset, char* to, size_t n) override {
    size_t got = 0;
    while (got < n) {
      const ssize_t r = ::pread(Fd, to + got, n - got, static_cast<off_t>(offset + got));
      if (r == 0) break;
      if (r < 0) {
        if (errno == EINTR) continue;
        throw TIoError(IoErrorText(errno));
      }
      got += static_cast<size_t>(r);
    }
    return got;
  }
  uint64_t Size() const override { return Bytes; }

private:
  int Fd = -1;
  uint64_t Bytes = 0;
};

// Fills the buffer as far as the source goes; false at the end.
size_t ReadPiece(TCsvSource& source, char* to, size_t capacity) {
  size_t n = 0;
  while (n < capacity) {
    const size_t got = source.Read(to + n, capacity - n);
    if (got == 0) break;
    n += got;
  }
  return n;
}

// Whether the whole source is well-formed UTF-8 (after a byte order mark); also finds the
// delimiter in its first piece.
bool SourceIsUtf8(TCsvSource& source, char* buffer, char& delimiter) {
  size_t carried = 0;  // the start of a sequence that the last piece cut
  bool first = true;
  for (;;) {
    const size_t n = carried + ReadPiece(source, buffer + carried, Chunk - carried);
    std::string_view piece(buffer, n);
    if (first) {
      delimiter = CsvDelimiter(piece);
      if (piece.substr(0, Bom.size()) == Bom) piece.remove_prefix(Bom.size());
      first = false;
    }
    if (n == carried) return carried == 0;
    // Keep a sequence cut at the end of the piece for the next one.
    size_t cut = piece.size(), back = 0;
    while (back < 3 && cut > 0 && (static_cast<unsigned char>(piece[cut - 1]) & 0xC0) == 0x80) {
      --cut;
      ++back;
    }
    if (cut > 0 && static_cast<unsigned char>(piece[cut - 1]) >= 0xC0) {
      const auto lead = static_cast<unsigned char>(piece[cut - 1]);
      const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      cut = length > back + 1 ? cut - 1 : piece.size();
    } else {
      cut = piece.size();
    }
    if (!IsWellFormedUtf8(piece.substr(0, cut))) return false;
    carried = piece.size() - cut;
    std::memmove(buffer, piece.data() + cut, carried);
  }
}

// Where the records may be cut apart for threads: right after a line break outside quotes (a
// LF, or a CR that no LF follows). Every quote turns the state over (a doubled one twice),
// which holds for all text that the parser takes; after a quote out of place the parser stops,
// and no cut after it is used.
size_t QuotesIn(const char* p, size_t n) {
  return static_cast<size_t>(std::count(p, p + n, '"'));
}

bool BreaksLine(std::string_view text, size_t p) {
  return text[p] == '\n' || (text[p] == '\r' && p + 1 < text.size() && text[p + 1] != '\n');
}

// The first cut after from (quoted: whether from stands inside quotes); npos for none.
size_t RecordEndFrom(std::string_view text, size_t from, bool quoted) {
  for (size_t p = from; p < text.size(); ++p) {
    if (text[p] == '"') quoted = !quoted;
    else if (!quoted && BreaksLine(text, p)) return p + 1;
  }
  return std::string_view::npos;
}

// The last cut of text, which begins between records (quoted: whether its end stands inside
// quotes); 0 for none.
size_t LastRecordEnd(std::string_view text, bool quoted) {
  for (size_t p = text.size(); p-- > 0;) {  // quoted: the state at p + 1
    if (!quoted && BreaksLine(text, p)) return p + 1;
    if (text[p] == '"') quoted = !quoted;
  }
  return 0;
}

// The bounds of parts of whole records (text begins and ends between records): the first cut
// at or after each mark (with whether it stands inside quotes), from 0 to text's size.
std::vector<size_t> RecordCuts(std::string_view text, const std::vector<std::pair<size_t, bool>>& marks) {
  std::vector<size_t> bounds{0};
  for (const auto& [at, quoted] : marks) {
    if (at <= bounds.back() || at >= text.size()) continue;  // inside the part before
    const size_t cut = RecordEndFrom(text, at, quoted);
    if (cut >= text.size()) break;
    bounds.push_back(cut);
  }
  bounds.push_back(text.size());
  return bounds;
}

// Whether the reading ends in text that begins between records and holds no cut: at a quote
// out of place, or at a line of more than cellLimit cells.
bool ReadingEndsIn(std::string_view text, char delimiter, size_t cellLimit) {
  struct TCells {
    size_t Count = 0, Most = 0;
    static void Field(void*, size_t, void* self) {
      auto* me = static_cast<TCells*>(self);
      me->Most = std::max(me->Most, ++me->Count);
    }
    static void End(int, void* self) { static_cast<TCells*>(self)->Count = 0; }
  } cells;
  TParser parser(delimiter);
  TParserLine line{TCells::Field, TCells::End, &cells};
  return !ParsePiece(parser, line, text, delimiter, true) || cells.Most > cellLimit;
}

// Parses whole records of the file into the reader (the file's end too when last); true when a
// quote out of place stopped it there (the fault listed on its line).
bool ParsePart(TCsvReader& reader, std::string_view text, char delimiter, bool last) {
  TParser parser(delimiter);
  TParserLine line{TCsvReader::OnField, TCsvReader::OnRecordEnd, &reader};
  bool quotes = false;
  if (!ParsePiece(parser, line, text, delimiter, true)) {
    if (csv_error(&parser.P) != CSV_EPARSE) throw std::bad_alloc();
    quotes = true;
  }
  if (last && !quotes && !reader.Failed && !reader.TooWide &&
      csv_fini(&parser.P, TCsvReader::OnField, TCsvReader::OnRecordEnd, &reader) != 0)
    quotes = true;
  // Nothing after a line too wide is read, as after a quote out of place.
  if (quotes && !reader.Failed && !reader.TooWide) reader.Fail(reader.CurrentLine(), {}, TCsvReason::Quotes);
  return quotes;
}

TCsvImportResult ImportFrom(TTable& table, TCsvSource& source, const TCsvProgress& progress,
                            const TCsvHooks& hooks) {
  TCsvImportResult result;
  const auto buffer = std::make_unique<char[]>(Chunk);
  // "Unicode text" of some spreadsheets: its zero bytes would go into the values.
  const std::string_view start(buffer.get(), ReadPiece(source, buffer.get(), 2));
  if (start == "\xFF\xFE" || start == "\xFE\xFF") {
    result.Failures.push_back({1, {}, TCsvReason::Utf16, {}});
    result.FailureCount = 1;
    return result;
  }
  source.Rewind();
  const bool utf8 = SourceIsUtf8(source, buffer.get(), result.Delimiter);
  if (hooks.Delimiter != 0) result.Delimiter = hooks.Delimiter;
  source.Rewind();
  const uint64_t total = source.Size();

  table.BeginAppend();  // ends an edit in progress
  const int64_t recordsBefore = table.RecordCount();
  try {
    const size_t lanes = SideBySideParts();
    const size_t partBytes = hooks.PartBytes > 0 ? hooks.PartBytes : PartBytes;
    // The header and the mapping every part starts from, once the first record has decided.
    std::optional<TCsvReader> decided;
    decided.emplace(table, utf8, result);
    decided->StartPart(nullptr);
    // The parts' findings, put together in the order of the file.
    std::vector<TCsvFailure> listed;  // value faults, by line
    int64_t valueFailures = 0;
    // The lines of the batch's records, a list a part: from the batch's record FirstRecord on.
    struct TPartLines {
      size_t FirstRecord;
      int64_t LinesBefore;
      std::vector<int64_t> Lines;
    };
    std::vector<TPartLines> batchLines;
    const auto lineOf = [&](size_t record) {
      const auto it = std::prev(std::upper_bound(batchLines.begin(), batchLines.end(), record,
                                                 [](size_t r, const TPartLines& p) { return r < p.FirstRecord; }));
      return it->Lines[record - it->FirstRecord] + it->LinesBefore;
    };
    int64_t linesBefore = 0;          // line breaks before the round's text

    // A round reads on from what the last one left after its last whole record, cuts what
    // it holds of whole records into a part a thread, and parses the parts side by side; the
    // first round (until the first record has decided the header) is one part.
    size_t capacity = 0, carried = 0;
    std::unique_ptr<char[]> buffer;
    bool stopped = false, ended = false, bomSeen = false, reserved = false;
    uint64_t done = 0;
    while (!stopped && !ended) {
      const bool threads = decided->HeaderDecided();
      // The first round takes at least a byte order mark's bytes.
      const size_t want = std::max({threads ? lanes * partBytes : (hooks.PartBytes > 0 ? partBytes : Chunk),
                                    carried, Bom.size()});
      if (carried + want > capacity) {
        const size_t grown = carried + want;
        std::unique_ptr<char[]> bigger(new char[grown]);
        if (carried > 0) std::memcpy(bigger.get(), buffer.get(), carried);
        buffer = std::move(bigger);
        capacity = grown;
      }
      // Each lane reads its slice and counts the quotes in it, so that the state at each
      // slice's start is known without a pass over the whole round.
      const size_t slices = threads ? lanes : 1, slice = want / slices;
      std::vector<size_t> got(slices), quotes(slices);
      size_t carriedQuotes = 0;
      const auto read = [&](size_t k) {
        const size_t from = k * slice, length = k + 1 == slices ? want - from : slice;
        got[k] = source.ReadAt(done + from, buffer.get() + carried + from, length);
        quotes[k] = QuotesIn(buffer.get() + carried + from, got[k]);
        if (k == 0) carriedQuotes = QuotesIn(buffer.get(), carried);
      };
      if (slices == 1) {
        read(0);
      } else if (const std::exception_ptr failure = RunSideBySide(slices, read)) {
        std::rethrow_exception(failure);
      }
      // What was read back to back: up to the first slice the source ended in.
      size_t n = 0, quotesRead = carriedQuotes;
      std::vector<std::pair<size_t, bool>> marks;  // each slice's start and its quote state
      for (size_t k = 0; k < slices; ++k) {
        if (k > 0) marks.emplace_back(carried + n, (quotesRead & 1) != 0);
        n += got[k];
        quotesRead += quotes[k];
        const size_t length = k + 1 == slices ? want - k * slice : slice;
        if (got[k] < length) {
          ended = true;
          break;
        }
      }
      done += n;
      std::string_view text(buffer.get(), carried + n);
      size_t skipped = 0;
      if (!bomSeen) {
        bomSeen = true;
        if (text.substr(0, Bom.size()) == Bom) {
          skipped = Bom.size();
          text.remove_prefix(skipped);
          quotesRead = QuotesIn(text.data(), text.size());
        }
      }
      for (auto& mark : marks) mark.first -= skipped;
      size_t cut = ended ? text.size() : LastRecordEnd(text, (quotesRead & 1) != 0);
      bool last = ended;
      if (cut == 0 && !ended) {
        // No record ends in it: a long one, read on; or one that ends the reading there.
        if (!ReadingEndsIn(text, result.Delimiter, CsvCellLimit(table.FieldDefs().size()))) {
          std::memmove(buffer.get(), text.data(), text.size());
          carried = text.size();
          if (progress && !progress(std::min(done, total), total)) throw TAbort();
          continue;
        }
        cut = text.size();
        last = true;
      }
      const std::string_view whole = text.substr(0, cut);
      const std::vector<size_t> bounds = RecordCuts(whole, marks);
      const size_t count = bounds.size() - 1;
      std::vector<std::optional<TCsvReader>> readers(count);
      for (size_t k = 0; k < count; ++k) {
        readers[k].emplace(*decided);
        readers[k]->StartPart(&table.AppendPart(k));
      }
      std::vector<char> quoteFault(count, 0);
      const auto parse = [&](size_t k) {
        quoteFault[k] = ParsePart(*readers[k], whole.substr(bounds[k], bounds[k + 1] - bounds[k]),
                                  result.Delimiter, last && k + 1 == count);
      };
      if (count == 1) {
        parse(0);
      } else if (const std::exception_ptr failure = RunSideBySide(count, parse)) {
        std::rethrow_exception(failure);
      }
      // In the order of the file; a part that stopped the reading ends it, and what the
      // parts after it found (cut by a quote state that no longer holds) is not used.
      for (size_t k = 0; k < count && !stopped; ++k) {
        TCsvReader& r = *readers[k];
        if (r.Failed) std::rethrow_exception(r.Failed);
        for (TCsvFailure& f : r.Listed) {
          if (listed.size() == TCsvImportResult::ListedFailures) break;
          f.Line += linesBefore;
          listed.push_back(std::move(f));
        }
        valueFailures += r.ValueFailures;
        if (!r.BatchLines.empty()) batchLines.push_back({table.PendingCount(), linesBefore, std::move(r.BatchLines)});
        table.TakeAppendPart(k);
        linesBefore += r.LineBreaks();
        stopped = quoteFault[k] || r.TooWide;
      }
      if (!decided->HeaderDecided() && readers[0]->HeaderDecided()) {
        decided.emplace(*readers[0]);
        decided->StartPart(nullptr);
      }
      // Room for the whole batch, judged from the first round, so that it is not moved as it grows.
      if (!reserved && done < total && table.PendingCount() > 0) {
        reserved = true;
        const double scale = static_cast<double>(total) / static_cast<double>(done) * 1.125;
        table.ReserveAppend(static_cast<size_t>(static_cast<double>(table.PendingCount()) * scale),
                            static_cast<size_t>(static_cast<double>(table.PendingBytes()) * scale));
      }
      carried = text.size() - cut;
      std::memmove(buffer.get(), text.data() + cut, carried);
      if (progress && !progress(std::min(done, total), total)) throw TAbort();
    }

    // The last steps, the unique sortings' check and the commit (with the sortings built
    // again), take long on a large batch: with a progress they run beside it, so that it goes
    // on being called (with the whole file read). A cancel is heeded until the commit begins;
    // from then on the records are added whatever the progress answers.
    enum : int { Checking, CancelAsked, Committing };
    std::atomic<int> stage{Checking};
    std::vector<TAppendFailure> appendFailures;
    bool committed = false;
    const auto finish = [&] {
      appendFailures = table.AppendFailures();
      if (valueFailures > 0 || !appendFailures.empty() || table.PendingCount() == 0) return;
      int expected = Checking;
      if (!stage.compare_exchange_strong(expected, Committing)) return;
      table.CommitAppend();
      committed = true;
    };
    if (!progress) {
      finish();
    } else {
      bool told = false;
      const std::exception_ptr failure = RunBeside(finish, [&] {
        if (stage.load() == Committing && !told) {
          told = true;
          if (hooks.Committing) hooks.Committing();
        }
        if (!progress(total, total)) {
          int expected = Checking;
          stage.compare_exchange_strong(expected, CancelAsked);
        }
      });
      if (failure) std::rethrow_exception(failure);
      if (committed && !told && hooks.Committing) hooks.Committing();
    }
    if (stage.load() == CancelAsked) throw TAbort();

    // Keys that a unique sorting holds already, or that an earlier line of the file holds.
    std::vector<TCsvFailure> duplicates;
    size_t lastRecord = SIZE_MAX;
    for (const TAppendFailure& f : appendFailures) {
      if (f.Record == lastRecord) continue;  // one entry per line
      lastRecord = f.Record;
      duplicates.push_back({lineOf(f.Record), {}, TCsvReason::DuplicateKey,
                            {AnsiCodePage().ToUtf8(f.IndexName), {}}});
    }
    std::stable_sort(duplicates.begin(), duplicates.end(),
                     [](const TCsvFailure& a, const TCsvFailure& b) { return a.Line < b.Line; });
    duplicates.erase(std::unique(duplicates.begin(), duplicates.end(),
                                 [](const TCsvFailure& a, const TCsvFailure& b) { return a.Line == b.Line; }),
                     duplicates.end());
    result.FailureCount = valueFailures + static_cast<int64_t>(duplicates.size());
    std::merge(listed.begin(), listed.end(), duplicates.begin(), duplicates.end(),
               std::back_inserter(result.Failures),
               [](const TCsvFailure& a, const TCsvFailure& b) { return a.Line < b.Line; });
    if (result.Failures.size() > TCsvImportResult::ListedFailures)
      result.Failures.resize(TCsvImportResult::ListedFailures);

    if (!committed) {
      table.CancelAppend();
      return result;
    }
    result.Records = static_cast<int64_t>(table.RecordCount()) - recordsBefore;
  } catch (...) {
    table.CancelAppend();
    throw;
  }
  return result;
}

}  // namespace

TCsvImportResult ImportCsv(TTable& table, std::string_view text, const TCsvProgress& progress,
                           const TCsvHooks& hooks) {
  TTextSource source(text);
  return ImportFrom(table, source, progress, hooks);
}

TCsvImportResult ImportCsvFile(TTable& table, const std::string& path, const TCsvProgress& progress,
                               const TCsvHooks& hooks) {
  TFileSource source(path);
  return ImportFrom(table, source, progress, hooks);
}
