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
#include <unordered_map>
#include <optional>

#include "platform/codePage.h"
#include "platform/textForm.h"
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

std::string HexByte(unsigned char byte) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", byte);
  return hex;
}

// How the file's bytes are text: the code page's own bytes, UTF-8, or another single-byte
// encoding (each byte's letter through iconv), and how they become the table's text: the code
// page's bytes, or UTF-8 for a Unicode table, which takes every letter.
class TCsvDecoder {
public:
  // encoding: CsvUtf8, a code page or ISO 8859-1/-2; checked: false when the UTF-8 text may be
  // malformed (it was chosen, not found), so that each cell is checked.
  TCsvDecoder(int encoding, bool checked, const TTextForm& form)
      : CodePage(AnsiCodePage()), Unicode(form.IsUnicode()), Checked(checked) {
    if (encoding == CsvUtf8) {
      From = TFrom::Utf8;
      for (char32_t cp = 0; cp < 0x800; ++cp) TwoByte[cp] = static_cast<int16_t>(CodePage.FromUnicode(cp));
      return;
    }
    if (encoding == CodePage.Number() || !IsCsvEncoding(encoding)) return;
    From = TFrom::Foreign;
    const std::string name = encoding == CsvLatin1   ? "ISO-8859-1"
                             : encoding == CsvLatin2 ? "ISO-8859-2"
                                                     : "CP" + std::to_string(encoding);
    SingleByteLetters(name, Letters);
    for (int b = 0; b < 256; ++b)
      Bytes[b] = Letters[b] == 0xFFFD ? -1 : static_cast<int16_t>(CodePage.FromUnicode(Letters[b]));
  }

  bool IsUtf8() const { return From == TFrom::Utf8; }

  // The cell as the table's text at out's end; false with the first letter it lacks (UTF-8)
  // in letter, or with letter empty when the cell is not the UTF-8 it should be.
  bool ToCodePage(std::string_view cell, std::string& out, std::string& letter) const {
    if (Unicode) return ToUnicode(cell, out, letter);
    if (From == TFrom::CodePage) {
      // A byte that the code page leaves unassigned is no letter of it.
      for (const char c : cell)
        if (CodePage.ToUnicode(static_cast<unsigned char>(c)) == 0xFFFD) {
          letter = HexByte(static_cast<unsigned char>(c));
          return false;
        }
      out.append(cell);
      return true;
    }
    if (From == TFrom::Foreign) {
      for (const char c : cell) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
          out += c;
        } else if (Bytes[b] >= 0) {
          out += static_cast<char>(Bytes[b]);
        } else {
          letter.clear();
          if (Letters[b] == 0xFFFD) letter = HexByte(b);
          else AppendUtf8(Letters[b], letter);
          return false;
        }
      }
      return true;
    }
    if (!Checked && !IsWellFormedUtf8(cell)) {
      letter.clear();
      return false;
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
      // The cell is well-formed UTF-8, so the sequence is complete.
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

  // A cell as UTF-8 text, cut to at most limit bytes of the file ("..." after a cut).
  std::string ToUtf8(std::string_view cell, size_t limit = std::string::npos) const {
    const bool cut = cell.size() > limit;
    if (cut) {
      size_t at = limit;
      while (From == TFrom::Utf8 && at > 0 && (static_cast<unsigned char>(cell[at]) & 0xC0) == 0x80) --at;
      cell = cell.substr(0, at);
    }
    std::string text;
    if (From == TFrom::Foreign) {
      for (const char c : cell) {
        const auto b = static_cast<unsigned char>(c);
        AppendUtf8(b < 0x80 ? char32_t(b) : Letters[b] == 0xFFFD ? TCodePage::UnassignedBase + b : Letters[b], text);
      }
    } else if (From == TFrom::Utf8 && (Checked || IsWellFormedUtf8(cell))) {
      text.assign(cell);
    } else {
      text = CodePage.ToUtf8(cell);
    }
    if (cut) text += "...";
    return text;
  }

private:
  // For a Unicode table: a byte without a letter is refused, every letter is taken.
  bool ToUnicode(std::string_view cell, std::string& out, std::string& letter) const {
    if (From == TFrom::Utf8) {
      if (!Checked && !IsWellFormedUtf8(cell)) {
        letter.clear();
        return false;
      }
      out.append(cell);
      return true;
    }
    for (const char c : cell) {
      const auto b = static_cast<unsigned char>(c);
      const char32_t cp = b < 0x80 ? char32_t(b) : From == TFrom::Foreign ? Letters[b] : CodePage.ToUnicode(b);
      if (cp == 0xFFFD) {
        letter = HexByte(b);
        return false;
      }
      AppendUtf8(cp, out);
    }
    return true;
  }

  enum class TFrom : uint8_t { CodePage, Utf8, Foreign };
  const TCodePage& CodePage;
  const bool Unicode;
  TFrom From = TFrom::CodePage;
  bool Checked = true;
  int16_t TwoByte[0x800];   // UTF-8: the code page byte of each code point below 0x800 (-1: none)
  char32_t Letters[256];    // Foreign: each byte's letter (0xFFFD: none)
  int16_t Bytes[256];       // Foreign: the code page byte of each byte's letter (-1: none)
};

const char* const NoBreakSpaces[] = {"\xC2\xA0", "\xE2\x80\xAF", "\xA0"};  // UTF-8, narrow, single-byte

// The length of a digit group separator at the start of s for the decimal choice (0: none).
size_t GroupSeparatorAt(std::string_view s, char decimal) {
  if (s.empty()) return 0;
  if (s[0] == (decimal == ',' ? '.' : ',') || s[0] == ' ' || s[0] == '\'') return 1;
  for (const char* nb : NoBreakSpaces)
    if (s.substr(0, std::strlen(nb)) == nb) return std::strlen(nb);
  return 0;
}

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The digits of an integer part written in groups of three ("1.234.567"), or of plain digits.
bool GroupedDigits(std::string_view s, char decimal, std::string& digits) {
  std::string_view separator;
  size_t i = 0, group = 0, groups = 0;
  digits.clear();
  while (i < s.size()) {
    if (s[i] >= '0' && s[i] <= '9') {
      digits += s[i++];
      ++group;
      continue;
    }
    const size_t n = GroupSeparatorAt(s.substr(i), decimal);
    if (n == 0) return false;
    if (separator.empty()) separator = s.substr(i, n);
    else if (s.substr(i, n) != separator) return false;
    if (group == 0 || (groups == 0 ? group > 3 : group != 3)) return false;
    ++groups;
    group = 0;
    i += n;
  }
  return group > 0 && (groups == 0 || group == 3);
}

class TCsvReader {
public:
  TCsvReader(TTable& table, const TCsvDecoder& decoder, TCsvImportResult& result, const TCsvChoices& choices)
      : Table(table), Defs(table.FieldDefs()), Form(table.TextForm()), Decoder(decoder), Result(result), Choices(choices),
        Separator(DecimalSeparator()), CellLimit(CsvCellLimit(Defs.size())),
        Values(Defs.size()), TextAt(Defs.size()) {}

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
    Omitted.clear();
  }
  // After a part read on one thread (a run that leaves records out): the records counted and
  // left out go on from where it stopped, and what it kept of them is taken, lines counted
  // from the file's start.
  void CarryOn(TCsvReader& part, int64_t linesBefore) {
    Ordinal = part.Ordinal;
    OmitAt = part.OmitAt;
    for (TOmitted& kept : part.Omitted) {
      kept.Line += linesBefore;
      Omitted.push_back(std::move(kept));
    }
    part.Omitted.clear();
  }
  int64_t LineBreaks() const { return Breaks; }  // read so far
  bool HeaderDecided() const { return Decided; }
  void Fail(int64_t line, const std::string& field, TCsvReason reason, std::string a = {},
            std::string b = {}) {
    ++ValueFailures;
    if (Listed.size() < ListLimit)
      Listed.push_back({line, field, reason, {std::move(a), std::move(b)}});
  }

  std::exception_ptr Failed;
  bool TooWide = false;  // a line has more cells than CellLimit; nothing after it is read
  std::vector<TCsvFailure> Listed;  // value faults, by line
  int64_t ValueFailures = 0;
  std::vector<int64_t> BatchLines;  // the line of each record appended to the batch
  size_t ListLimit = TCsvImportResult::ListedFailures;
  // The records (by their place among the records read, 0-based, ascending) that are not
  // appended; with KeepOmitted their values and lines are kept in Omitted.
  std::vector<size_t> Omit;
  bool KeepOmitted = false;
  struct TOmitted {
    int64_t Line = 0;
    TRecordValues Values;
  };
  std::vector<TOmitted> Omitted;
  bool AllOmitted() const { return OmitAt == Omit.size(); }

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
    const size_t ordinal = Ordinal++;
    if (OmitAt < Omit.size() && Omit[OmitAt] == ordinal) {
      ++OmitAt;
      if (KeepOmitted) {
        TOmitted& kept = Omitted.emplace_back();
        kept.Line = RecordLine;
        kept.Values.resize(Values.size());
        for (size_t f = 0; f < Values.size(); ++f) {
          kept.Values[f].Null = Values[f].Null;
          kept.Values[f].I = Values[f].I;
          kept.Values[f].F = Values[f].F;
          kept.Values[f].S.assign(Values[f].S);
        }
      }
      return;
    }
    Out->AppendViews(Values);
    BatchLines.push_back(RecordLine);
  }

  // The first line is a header when the choices say so, or (guessed) when one of its cells
  // names a field. Columns go to the fields the choices give, else by the header's names, else
  // in structure order.
  bool TakeHeader() {
    std::vector<int> byName(Count, -1);
    bool any = false;
    std::string name, letter;
    for (size_t c = 0; c < Count; ++c) {
      name.clear();
      if (Decoder.ToCodePage(Cells[c], name, letter)) byName[c] = Table.FieldIndex(Trimmed(name));
      any = any || byName[c] >= 0;
    }
    const bool header = Choices.Header == TCsvHeader::Guess ? any : Choices.Header == TCsvHeader::Yes;
    if (!Choices.Columns.empty()) {
      Result.Header = header;
      Expected = Choices.Columns.size();
      Map = Choices.Columns;
      std::vector<bool> taken(Defs.size(), false);
      for (int& f : Map) {
        if (f < 0 || static_cast<size_t>(f) >= Defs.size() || taken[static_cast<size_t>(f)]) f = -1;
        else taken[static_cast<size_t>(f)] = true;
      }
      if (header)  // the header's columns that are left out, as when they go by name
        for (size_t c = 0; c < Count && c < Map.size(); ++c)
          if (Map[c] < 0 && !IsBlank(Cells[c])) Result.SkippedColumns.push_back(Decoder.ToUtf8(Cells[c]));
      return header;
    }
    if (!header) {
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
        Result.SkippedColumns.push_back(Decoder.ToUtf8(Cells[c]));
      } else if (taken[static_cast<size_t>(Map[c])]) {
        if (!repeated)  // one entry for the line, as for every other
          Fail(RecordLine, Defs[static_cast<size_t>(Map[c])].Name, TCsvReason::DuplicateColumn,
               Decoder.ToUtf8(Cells[c]));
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
        if (Choices.Decimal != 0 ? !CsvPlainNumber(cell, Choices.Decimal, Plain) || !TextToInteger(Plain, v.I)
                                 : !TextToInteger(cell, v.I)) {
          Hold(def, TCsvReason::Integer, ShownText(cell, ShownCellText));
          return false;
        }
        v.Null = false;
        return true;
      case TFieldType::Float:
        if (IsBlank(cell)) return true;
        // The user's decimal separator, and "." as spreadsheets and this program's export write;
        // or the one chosen, with digit groups.
        if (Choices.Decimal != 0 ? !(Choices.Decimal == '.' && PlainFloat(cell, v.F)) &&
                                       (!CsvPlainNumber(cell, Choices.Decimal, Plain) || !TextToFloat(Plain, '.', v.F))
                                 : !PlainFloat(cell, v.F) && !TextToFloat(cell, Separator, v.F) &&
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
        if (!Decoder.ToCodePage(cell, Texts, Letter)) {
          Texts.resize(TextAt[f].first);
          if (Letter.empty()) Hold(def, TCsvReason::Encoding, {});
          else Hold(def, TCsvReason::Letter, Letter);
          return false;
        }
        TextAt[f].second = Texts.size() - TextAt[f].first;
        if (def.Type == TFieldType::String && TextAt[f].second > static_cast<size_t>(std::max(def.Size, 0)) &&
            (!Form.IsUnicode() ||
             Form.Letters(std::string_view(Texts).substr(TextAt[f].first)) > static_cast<size_t>(std::max(def.Size, 0)))) {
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

  // A cell as the report shows it (UTF-8), cut to at most limit bytes of the file.
  std::string ShownText(std::string_view cell, size_t limit) const { return Decoder.ToUtf8(cell, limit); }

  TTable& Table;
  const std::vector<TFieldDef> Defs;
  const TTextForm& Form;
  const TCsvDecoder& Decoder;
  TCsvImportResult& Result;
  const TCsvChoices& Choices;
  const char Separator;
  const size_t CellLimit;

  size_t Ordinal = 0;              // records that reached the batch (or were omitted) so far
  size_t OmitAt = 0;               // the next of Omit
  std::string Plain;               // a number cell in the plain form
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

// What a run of the import does beyond the common: a check that changes nothing (the preview),
// with room for more listed faults, and what became of each taken key.
struct TRunInfo {
  bool CheckOnly = false;
  size_t ListLimit = TCsvImportResult::ListedFailures;
  std::vector<int64_t> SkippedLines, ReplacingLines;
};

// A record's key on the fields of an index, as bytes that are equal when the values are.
std::string KeyText(const TRecordValues& values, const std::vector<int>& fields) {
  std::string key;
  for (const int f : fields) {
    const TRecordValue& v = values[static_cast<size_t>(f)];
    key += v.Null ? '\0' : '\1';
    if (v.Null) continue;
    key.append(reinterpret_cast<const char*>(&v.I), sizeof v.I);
    const double zero = v.F == 0 ? 0.0 : v.F;  // -0 is 0
    key.append(reinterpret_cast<const char*>(&zero), sizeof zero);
    const auto n = static_cast<uint32_t>(v.S.size());
    key.append(reinterpret_cast<const char*>(&n), sizeof n);
    key += v.S;
  }
  return key;
}

std::vector<int> IndexFields(const TTable& table, const std::string& indexName) {
  std::vector<int> fields;
  const TIndexDef* def = table.FindIndexDef(indexName);
  if (!def) return fields;
  std::string_view rest = def->Fields;
  while (!rest.empty() && fields.size() < 16) {
    const size_t semi = rest.find(';');
    const std::string_view name = Trimmed(rest.substr(0, semi));
    if (!name.empty()) fields.push_back(table.FieldIndex(name));
    rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
  }
  if (std::find(fields.begin(), fields.end(), -1) != fields.end()) fields.clear();
  return fields;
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

// Reads the whole source into the reader (and so the table's batch) in rounds: after the first
// (until the first record has decided the header) each round's text is cut between records
// into a part a thread, each parsed by its own copy of the reader, and what the parts found is
// put together in the order of the file. With a progress a false answer throws TAbort.
void ReadAll(TTable& table, TCsvSource& source, TCsvReader& reader, char delimiter,
             const TCsvProgress& progress, size_t partBytesHook, bool& quotesFault) {
  const uint64_t total = source.Size();
  quotesFault = false;
  bool tooWide = false;
  // A run that leaves records out counts them in the order of the file: on one thread.
  const size_t lanes = reader.Omit.empty() ? SideBySideParts() : 1;
  const size_t partBytes = partBytesHook > 0 ? partBytesHook : PartBytes;
  // The header and the mapping every part starts from, once the first record has decided.
  std::optional<TCsvReader> decided;
  decided.emplace(reader);
  decided->StartPart(nullptr);
  // The parts' findings, put together in the order of the file.
  std::vector<TCsvFailure> listed;  // value faults, by line
  int64_t valueFailures = 0;
  std::vector<int64_t> batchLines;  // the line of each record of the batch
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
    const size_t want = std::max({threads ? lanes * partBytes : (partBytesHook > 0 ? partBytes : Chunk),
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
      if (!ReadingEndsIn(text, delimiter, CsvCellLimit(table.FieldDefs().size()))) {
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
                                delimiter, last && k + 1 == count);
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
        if (listed.size() == reader.ListLimit) break;
        f.Line += linesBefore;
        listed.push_back(std::move(f));
      }
      valueFailures += r.ValueFailures;
      for (const int64_t line : r.BatchLines) batchLines.push_back(line + linesBefore);
      table.TakeAppendPart(k);
      if (lanes == 1) decided->CarryOn(r, linesBefore);
      linesBefore += r.LineBreaks();
      quotesFault = quotesFault || quoteFault[k];
      tooWide = tooWide || r.TooWide;
      stopped = quoteFault[k] || r.TooWide;
    }
    if (!decided->HeaderDecided() && readers[0]->HeaderDecided()) {
      std::vector<TCsvReader::TOmitted> kept = std::move(decided->Omitted);
      decided.emplace(*readers[0]);
      decided->StartPart(nullptr);
      decided->Omitted = std::move(kept);
      if (lanes == 1) decided->CarryOn(*readers[0], 0);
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
  // What the parts found, in the order of the file; a one-thread run's records left out are
  // the decided reader's, taken with it.
  reader.CarryOn(*decided, 0);
  reader.Listed = std::move(listed);
  reader.ValueFailures = valueFailures;
  reader.BatchLines = std::move(batchLines);
  reader.TooWide = tooWide;
}

TCsvImportResult ImportFrom(TTable& table, TCsvSource& source, const TCsvProgress& progress,
                            const TCsvHooks& hooks, TRunInfo* info = nullptr) {
  TRunInfo plain;
  TRunInfo& run = info ? *info : plain;
  const TCsvChoices& choices = hooks.Choices;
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
  if (choices.Delimiter != 0) result.Delimiter = choices.Delimiter;
  const int encoding = choices.Encoding != 0 ? choices.Encoding : utf8 ? CsvUtf8 : AnsiCodePage().Number();
  const TCsvDecoder decoder(encoding, utf8, table.TextForm());
  source.Rewind();
  const uint64_t total = source.Size();

  table.BeginAppend();  // ends an edit in progress
  const int64_t recordsBefore = table.RecordCount();
  try {
    TCsvReader reader(table, decoder, result, choices);
    reader.ListLimit = run.ListLimit;
    bool quotesFault = false;
    ReadAll(table, source, reader, result.Delimiter, progress, hooks.PartBytes, quotesFault);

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
      if (reader.ValueFailures > 0 || !appendFailures.empty() || table.PendingCount() == 0 || run.CheckOnly)
        return;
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

    // Keys that a unique sorting holds already, or that an earlier line of the file holds:
    // left out or put in the stored records' places when the choices say so.
    std::vector<TCsvFailure> duplicates;
    const auto keyFault = [&](int64_t line, TCsvReason reason, const std::string& indexName) {
      duplicates.push_back({line, {}, reason, {table.TextForm().ToUtf8(indexName), {}}});
    };
    std::vector<std::pair<TBookmark, TRecordValues>> replacements;
    bool resolved = false;
    if (choices.TakenKey != TCsvTakenKey::Fail && !committed && reader.ValueFailures == 0 &&
        !appendFailures.empty()) {
      // The records again, without those refused.
      std::vector<size_t> omit;
      std::unordered_map<size_t, std::vector<std::string>> indexesOf;  // omitted record -> indexes
      for (const TAppendFailure& f : appendFailures) {
        if (omit.empty() || omit.back() != f.Record) omit.push_back(f.Record);
        indexesOf[f.Record].push_back(f.IndexName);
      }
      std::sort(omit.begin(), omit.end());
      omit.erase(std::unique(omit.begin(), omit.end()), omit.end());
      table.CancelAppend();
      source.Rewind();
      table.BeginAppend();
      TCsvImportResult again;
      TCsvReader second(table, decoder, again, choices);
      second.Omit = omit;
      second.KeepOmitted = choices.TakenKey == TCsvTakenKey::Replace;
      bool quotes2 = false;
      ReadAll(table, source, second, result.Delimiter, {}, hooks.PartBytes, quotes2);
      // The same records as the first time, or the file changed meanwhile: then it is not read.
      if (quotes2 || second.ValueFailures > 0 || second.TooWide || !second.AllOmitted() ||
          second.BatchLines.size() + omit.size() != reader.BatchLines.size())
        throw TIoError("The file changed while it was read");
      std::vector<TAppendFailure> left = table.AppendFailures();
      for (const TAppendFailure& f : left) keyFault(second.BatchLines[f.Record], TCsvReason::DuplicateKey, f.IndexName);
      if (choices.TakenKey == TCsvTakenKey::Skip) {
        for (size_t k = 0; k < omit.size(); ++k) run.SkippedLines.push_back(reader.BatchLines[omit[k]]);
      } else {
        // The stored record with the same key on every sorting that refused it; a key that no
        // stored record holds is one of an earlier line of the file.
        std::unordered_map<std::string, std::unordered_map<std::string, TBookmark>> owners;  // index -> key
        std::unordered_map<int64_t, size_t> targetUsed;
        for (size_t k = 0; k < omit.size(); ++k) {
          const TRecordValues& values = second.Omitted[k].Values;
          const int64_t line = second.Omitted[k].Line;
          TBookmark target;
          bool fault = false;
          for (const std::string& indexName : indexesOf[omit[k]]) {
            const std::vector<int> fields = IndexFields(table, indexName);
            auto found = owners.find(indexName);
            if (found == owners.end()) {
              found = owners.emplace(indexName, std::unordered_map<std::string, TBookmark>{}).first;
              if (!fields.empty())
                for (int i = 0; i < table.RecordCount(); ++i) {
                  const TBookmark b = table.StoredBookmark(i);
                  found->second.emplace(KeyText(table.RecordValues(b), fields), b);
                }
            }
            const auto owner = fields.empty() ? found->second.end() : found->second.find(KeyText(values, fields));
            if (owner == found->second.end()) {
              keyFault(line, TCsvReason::RepeatedKey, indexName);
              fault = true;
              break;
            }
            if (target.Valid() && owner->second.Id != target.Id) {
              keyFault(line, TCsvReason::DuplicateKey, indexName);
              fault = true;
              break;
            }
            target = owner->second;
          }
          if (fault) continue;
          if (!targetUsed.emplace(target.Id, k).second) {
            keyFault(line, TCsvReason::RepeatedKey, indexesOf[omit[k]].front());
            continue;
          }
          replacements.emplace_back(target, values);
          run.ReplacingLines.push_back(line);
        }
      }
      reader.BatchLines = std::move(second.BatchLines);
      appendFailures.clear();
      resolved = duplicates.empty();
      if (resolved && !run.CheckOnly) {
        // The stored records first (each refusal puts back those done), then the new ones.
        size_t done = 0;
        try {
          for (; done < replacements.size(); ++done) {
            TRecordValues before = table.RecordValues(replacements[done].first);
            table.ReplaceRecord(replacements[done].first, replacements[done].second);
            result.Replaced.push_back({replacements[done].first, std::move(before)});
          }
          if (table.PendingCount() > 0) {
            if (hooks.Committing) hooks.Committing();
            table.CommitAppend();
          } else {
            table.CancelAppend();
          }
          committed = true;
        } catch (const TError& e) {
          // A key of another sorting that the replaced record or a new one holds now.
          const auto* violation = dynamic_cast<const TKeyViolation*>(&e);
          keyFault(done < replacements.size() ? run.ReplacingLines[done] : run.ReplacingLines.front(),
                   TCsvReason::DuplicateKey, violation ? violation->IndexName : std::string());
          for (auto r = result.Replaced.rbegin(); r != result.Replaced.rend(); ++r) table.ReplaceRecord(r->Record, r->Before);
          result.Replaced.clear();
          resolved = false;
        }
      }
      result.SkippedRecords = resolved ? static_cast<int64_t>(run.SkippedLines.size()) : 0;
    }
    size_t lastRecord = SIZE_MAX;
    for (const TAppendFailure& f : appendFailures) {
      if (f.Record == lastRecord) continue;  // one entry per line
      lastRecord = f.Record;
      keyFault(reader.BatchLines[f.Record], TCsvReason::DuplicateKey, f.IndexName);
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
    if (result.Failures.size() > run.ListLimit) result.Failures.resize(run.ListLimit);

    if (!committed) {
      table.CancelAppend();
      return result;
    }
    result.Records = static_cast<int64_t>(table.RecordCount()) - recordsBefore;
    if (result.Records == 0 && !result.Replaced.empty()) table.GotoBookmark(result.Replaced.front().Record);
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

bool IsCsvEncoding(int encoding) {
  return encoding == CsvUtf8 || (encoding >= 1250 && encoding <= 1258) || encoding == CsvLatin1 ||
         encoding == CsvLatin2;
}

std::string CsvFileHead(const std::string& path, size_t limit) {
  TFileSource source(path);
  std::string head(limit, '\0');
  head.resize(ReadPiece(source, head.data(), limit));
  return head;
}

bool CsvPlainNumber(std::string_view cell, char decimal, std::string& plain) {
  plain.clear();
  if (decimal == 0) {
    plain.assign(cell);
    return true;
  }
  std::string_view s = Trimmed(cell);
  if (s.empty()) return false;
  if (s[0] == '-' || s[0] == '+') {
    if (s[0] == '-') plain += '-';
    s.remove_prefix(1);
  }
  std::string_view exponent;
  bool hasExponent = false;
  if (const size_t e = s.find_first_of("eE"); e != std::string_view::npos) {
    hasExponent = true;
    exponent = s.substr(e + 1);
    s = s.substr(0, e);
    std::string_view digits = exponent;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
    if (!AllDigits(digits)) return false;
  }
  const size_t point = s.find(decimal);
  std::string_view whole = s.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? std::string_view{} : s.substr(point + 1);
  if (point != std::string_view::npos && !fraction.empty() && !AllDigits(fraction)) return false;
  std::string digits;
  if (!whole.empty() && !GroupedDigits(whole, decimal, digits)) {
    // With the decimal comma, a lone "." that groups nothing is a decimal point ("3.25").
    const size_t dot = whole.find('.');
    if (decimal != ',' || point != std::string_view::npos || dot == std::string_view::npos ||
        !AllDigits(whole.substr(0, dot)) || !AllDigits(whole.substr(dot + 1)))
      return false;
    digits.assign(whole.substr(0, dot));
    fraction = whole.substr(dot + 1);
  }
  if (digits.empty() && fraction.empty()) return false;
  plain += digits.empty() ? "0" : digits;
  if (!fraction.empty()) (plain += '.') += fraction;
  if (hasExponent) (plain += 'e') += exponent;
  return true;
}

namespace {

// The records at the start of a text as the import splits them: each one's cells and line.
struct THeadRecord {
  int64_t Line = 0;
  std::vector<std::string> Cells;
};
std::vector<THeadRecord> HeadRecords(std::string_view text, char delimiter, size_t most) {
  if (text.substr(0, Bom.size()) == Bom) text.remove_prefix(Bom.size());
  std::vector<THeadRecord> records;
  int64_t breaks = 0;
  bool inRecord = false, afterCr = false;
  for (const std::string& e : CsvEvents(text, delimiter, false, text.size() + 1)) {
    if (e == "FAULT") break;
    if (e[0] == 'F') {
      if (!inRecord) {
        if (records.size() == most) break;
        inRecord = true;
        records.push_back({breaks + 1, {}});
      }
      afterCr = false;
      records.back().Cells.push_back(e.substr(1));
      breaks += BreaksIn(std::string_view(e).substr(1));
    } else if (e == "CR") {
      ++breaks;
      afterCr = true;
      inRecord = false;
    } else if (e == "LF") {
      if (!afterCr || inRecord) ++breaks;
      afterCr = false;
      inRecord = false;
    } else {
      inRecord = false;
    }
  }
  return records;
}

// The head cut after its last whole line when it is not the whole file.
std::string_view WholeLines(std::string_view head) {
  const size_t lf = head.rfind('\n');
  return lf == std::string_view::npos ? head : head.substr(0, lf + 1);
}

}  // namespace

std::vector<int> GuessCsvColumns(const TTable& table, std::string_view head, const TCsvChoices& choices) {
  const char delimiter = choices.Delimiter != 0 ? choices.Delimiter : CsvDelimiter(head);
  const int encoding = choices.Encoding != 0 ? choices.Encoding : AnsiCodePage().Number();
  const TCsvDecoder decoder(encoding, false, table.TextForm());
  const std::vector<THeadRecord> records = HeadRecords(WholeLines(head).empty() ? head : WholeLines(head), delimiter, 200);
  const size_t fields = table.FieldDefs().size();
  std::vector<int> columns;
  if (choices.Header != TCsvHeader::No && !records.empty()) {
    std::vector<bool> taken(fields, false);
    bool any = false;
    std::string name, letter;
    for (const std::string& cell : records[0].Cells) {
      name.clear();
      int f = decoder.ToCodePage(cell, name, letter) ? table.FieldIndex(Trimmed(name)) : -1;
      if (f >= 0 && taken[static_cast<size_t>(f)]) f = -1;
      if (f >= 0) taken[static_cast<size_t>(f)] = any = true;
      columns.push_back(f);
    }
    if (any) return columns;
    columns.clear();
  }
  size_t count = 0;
  for (const THeadRecord& r : records) count = std::max(count, r.Cells.size());
  if (count == 0) count = fields;
  for (size_t col = 0; col < count; ++col) columns.push_back(col < fields ? static_cast<int>(col) : -1);
  return columns;
}

TCsvChoices GuessCsvChoices(const TTable& table, std::string_view head) {
  TCsvChoices c;
  c.Delimiter = CsvDelimiter(head);
  const bool bom = head.substr(0, Bom.size()) == Bom;
  // A sequence cut at the end of the head is no fault of the text.
  std::string_view body = head;
  for (size_t back = 0; back < 3 && !body.empty() && static_cast<unsigned char>(body.back()) >= 0x80; ++back) {
    if (IsWellFormedUtf8(body)) break;
    body.remove_suffix(1);
  }
  c.Encoding = bom || IsWellFormedUtf8(body) ? CsvUtf8 : AnsiCodePage().Number();
  const TCsvDecoder decoder(c.Encoding, false, table.TextForm());
  const std::vector<THeadRecord> records = HeadRecords(WholeLines(head).size() ? WholeLines(head) : head, c.Delimiter, 200);
  const std::vector<TFieldDef>& defs = table.FieldDefs();
  std::vector<int> byName;
  bool any = false;
  if (!records.empty()) {
    std::string name, letter;
    for (const std::string& cell : records[0].Cells) {
      name.clear();
      byName.push_back(decoder.ToCodePage(cell, name, letter) ? table.FieldIndex(Trimmed(name)) : -1);
      any = any || byName.back() >= 0;
    }
  }
  size_t columns = 0;
  for (const THeadRecord& r : records) columns = std::max(columns, r.Cells.size());
  // Names of another language ("Menge" over numbers): a first line whose cell is no number where
  // the next line's cell of the same column is one, for a number field in structure order.
  bool named = false;
  if (!any && records.size() >= 2) {
    std::string plain;
    const auto number = [&](const std::string& cell) {
      return CsvPlainNumber(cell, ',', plain) || CsvPlainNumber(cell, '.', plain);
    };
    for (size_t col = 0; col < defs.size() && col < records[0].Cells.size() && col < records[1].Cells.size(); ++col) {
      const TFieldType type = defs[col].Type;
      if (type != TFieldType::Integer && type != TFieldType::Float) continue;
      if (!IsBlank(records[0].Cells[col]) && !number(records[0].Cells[col]) && number(records[1].Cells[col])) named = true;
    }
  }
  c.Header = any || named ? TCsvHeader::Yes : TCsvHeader::No;
  c.Columns = GuessCsvColumns(table, head, c);
  // The decimal separator that the Float columns' cells read with, or else the one that the
  // numbers of any column can be read with only.
  size_t commas = 0, points = 0;
  std::string plain;
  for (const bool floatsOnly : {true, false}) {
    if (commas + points > 0) break;
    for (size_t r = c.Header == TCsvHeader::Yes ? 1 : 0; r < records.size(); ++r)
      for (size_t col = 0; col < records[r].Cells.size() && col < c.Columns.size(); ++col) {
        const int f = c.Columns[col];
        if (floatsOnly && (f < 0 || defs[static_cast<size_t>(f)].Type != TFieldType::Float)) continue;
        const std::string& cell = records[r].Cells[col];
        if (cell.find_first_of(",.") == std::string::npos) continue;
        const bool comma = CsvPlainNumber(cell, ',', plain), point = CsvPlainNumber(cell, '.', plain);
        if (comma && !point) ++commas;
        else if (point && !comma) ++points;
        else if (floatsOnly && comma && cell.find(',') != std::string::npos) ++commas;
        else if (floatsOnly && point) ++points;
      }
  }
  const char user = DecimalSeparator() == ',' ? ',' : '.';
  c.Decimal = commas > points ? ',' : points > commas ? '.' : user;
  c.TakenKey = TCsvTakenKey::Fail;
  return c;
}

TCsvPreview CsvPreview(TTable& table, std::string_view head, const TCsvChoices& choices, size_t records) {
  TCsvPreview preview;
  const std::string_view start = head.substr(0, 2);
  if (start == "\xFF\xFE" || start == "\xFE\xFF") {
    preview.Others.push_back({1, {}, TCsvReason::Utf16, {}});
    return preview;
  }
  const char delimiter = choices.Delimiter != 0 ? choices.Delimiter : CsvDelimiter(head);
  const std::string_view lines = WholeLines(head).empty() ? head : WholeLines(head);
  std::vector<THeadRecord> shown =
      HeadRecords(lines, delimiter, records + (choices.Header != TCsvHeader::No ? 1 : 0));
  const int encoding = choices.Encoding != 0 ? choices.Encoding : IsWellFormedUtf8(lines) ? CsvUtf8 : AnsiCodePage().Number();
  const TCsvDecoder decoder(encoding, false, table.TextForm());

  // The check, on the lines shown only.
  std::string text(lines.substr(0, 0));
  {
    // Up to the end of the last record shown: the same split once more, by bytes.
    int64_t lastLine = shown.empty() ? 0 : shown.back().Line;
    for (const std::string& cell : shown.empty() ? std::vector<std::string>{} : shown.back().Cells)
      lastLine += BreaksIn(cell);
    size_t at = 0;
    for (int64_t line = 0; line < lastLine && at < lines.size(); ++line) {
      const size_t lf = lines.find('\n', at);
      at = lf == std::string_view::npos ? lines.size() : lf + 1;
    }
    text.assign(lines.substr(0, at));
  }
  TCsvHooks hooks;
  hooks.Choices = choices;
  hooks.Choices.Delimiter = delimiter;
  hooks.Choices.Encoding = encoding;
  TRunInfo info;
  info.CheckOnly = true;
  info.ListLimit = SIZE_MAX;
  TTextSource source(text);
  const TCsvImportResult checked = ImportFrom(table, source, {}, hooks, &info);

  for (const THeadRecord& r : shown) {
    TCsvPreviewLine& line = preview.Lines.emplace_back();
    line.Line = r.Line;
    line.IsHeader = checked.Header && &r == &shown.front();
    for (const std::string& cell : r.Cells) line.Cells.push_back(decoder.ToUtf8(cell));
    preview.Columns = std::max(preview.Columns, line.Cells.size());
    line.Skipped = std::find(info.SkippedLines.begin(), info.SkippedLines.end(), r.Line) != info.SkippedLines.end();
    line.Replaces = std::find(info.ReplacingLines.begin(), info.ReplacingLines.end(), r.Line) != info.ReplacingLines.end();
  }
  for (const TCsvFailure& f : checked.Failures) {
    auto at = std::find_if(preview.Lines.begin(), preview.Lines.end(),
                           [&](const TCsvPreviewLine& l) { return l.Line == f.Line; });
    if (at == preview.Lines.end()) {
      preview.Others.push_back(f);
    } else if (!at->Fails) {
      at->Fails = true;
      at->Failure = f;
    }
  }
  return preview;
}
