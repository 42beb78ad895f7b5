#include "structure/csvStructure.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>

#include "platform/codePage.h"
#include "platform/errors.h"
#include "platform/formatSettings.h"
#include "platform/safeFile.h"
#include "platform/textForm.h"
#include "table/dataPacket.h"
#include "table/fieldText.h"

namespace {

const std::string_view Bom = "\xEF\xBB\xBF";
constexpr size_t PieceSize = size_t(4) << 20;  // bytes read before the cells are taken
constexpr size_t NameLetters = 30;             // what the name box takes

std::string_view Trimmed(std::string_view s) {
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Digits, with a decimal separator and an exponent when sep is given; no leading zero before
// another digit (such a text is a code, whose zeros a number would lose), and in range. Whole
// numbers beyond an Integer are codes too (bar codes, account numbers).
bool IsNumber(std::string_view s, char sep, bool& hasSep) {
  hasSep = false;
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  const size_t intStart = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  const size_t intDigits = i - intStart;
  if (intDigits == 0 || (intDigits > 1 && s[intStart] == '0')) return false;
  bool exponent = false;
  if (sep != 0 && i < s.size() && s[i] == sep) {
    hasSep = true;
    const size_t from = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == from) return false;
  }
  if (sep != 0 && i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    exponent = true;
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    const size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == from) return false;
  }
  if (i != s.size()) return false;
  int32_t whole = 0;
  if (!hasSep && !exponent) return TextToInteger(s, whole);
  double value = 0;
  return TextToFloat(s, sep, value);
}

// What the values of one column have shown so far.
struct TColumnStats {
  int64_t Values = 0;  // cells that are not blank
  bool Integer = true, PointFloat = true, CommaFloat = true, Date = true, Boolean = true;
  bool BooleanWord = false;  // a yes/no word, not only 0 and 1
  bool SawPoint = false, SawComma = false;
  size_t MaxBytes = 0, MaxLetters = 0;  // of the cell as the import stores a String

  void Take(std::string_view cell) {
    MaxBytes = std::max(MaxBytes, cell.size());
    size_t letters = 0;
    for (const char c : cell) letters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    MaxLetters = std::max(MaxLetters, letters);
    const std::string_view v = Trimmed(cell);
    if (v.empty()) return;  // no value of any type but String
    ++Values;
    bool sep = false;
    if (Integer && !IsNumber(v, 0, sep)) Integer = false;
    if (PointFloat) {
      PointFloat = IsNumber(v, '.', sep);
      SawPoint = SawPoint || sep;
    }
    if (CommaFloat) {
      CommaFloat = IsNumber(v, ',', sep);
      SawComma = SawComma || sep;
    }
    int32_t day = 0;
    if (Date && !TextToDate(v, day)) Date = false;
    bool yes = false;
    if (Boolean && !TextToBoolean(v, yes)) Boolean = false;
    if (Boolean && v != "0" && v != "1") BooleanWord = true;
  }
};

class TGuesser {
 public:
  explicit TGuesser(int32_t defaultSize) : DefaultSize(defaultSize) {}

  // A piece of the text that ends where a line ends outside quotes (or at the end).
  void Feed(std::string_view piece) {
    if (Stopped) return;
    if (First) {
      First = false;
      Result.Delimiter = CsvDelimiter(piece);
      if (piece.substr(0, Bom.size()) == Bom) piece.remove_prefix(Bom.size());
    }
    if (Result.Utf8 && !IsWellFormedUtf8(piece)) Result.Utf8 = false;
    for (const std::string& event : CsvEvents(piece, Result.Delimiter, true, PieceSize)) {
      if (event == "FAULT") {
        Result.Complete = false;
        Stopped = true;
        return;
      }
      if (!event.empty() && event[0] == 'F') {
        Cells.emplace_back(std::string_view(event).substr(1));
      } else {
        EndRow();  // CR, LF, or the end of the text
      }
    }
    EndRow();
  }

  TCsvStructure Finish() {
    TTable names;  // refuses a name as a new table would
    for (size_t c = 0; c < Header.size(); ++c) {
      TCsvColumn column;
      column.Header = Header[c];
      column.Field = Proposed(Stats[c]);
      column.Field.Name = FieldName(names, Header[c]);
      Result.Columns.push_back(std::move(column));
    }
    return Result;
  }

 private:
  void EndRow() {
    if (Cells.empty()) return;  // a blank line, or the LF of a CR LF
    if (!HeaderTaken) {
      HeaderTaken = true;
      Header = std::move(Cells);
      Stats.resize(Header.size());
    } else {
      ++Result.Records;
      for (size_t c = 0; c < Cells.size() && c < Header.size(); ++c) Stats[c].Take(Cells[c]);
    }
    Cells.clear();
  }

  TFieldDef Proposed(const TColumnStats& s) {
    TFieldDef def;
    if (s.Values == 0) {
      def.Type = TFieldType::String;
      def.Size = DefaultSize;
    } else if (s.Boolean && s.BooleanWord) {
      def.Type = TFieldType::Boolean;
    } else if (s.Integer) {
      def.Type = TFieldType::Integer;
    } else if (s.PointFloat) {
      def.Type = TFieldType::Float;
    } else if (s.CommaFloat) {
      def.Type = TFieldType::Float;
      Result.Decimal = ',';
    } else if (s.Date) {
      def.Type = TFieldType::Date;
    } else {
      def.Type = TFieldType::String;
      // Each letter of UTF-8 text becomes one byte of the code page.
      def.Size = static_cast<int32_t>(std::max<size_t>(1, Result.Utf8 ? s.MaxLetters : s.MaxBytes));
    }
    return def;
  }

  // The header cell as a field name no earlier one has taken.
  std::string FieldName(TTable& names, const std::string& header) const {
    std::string name = Result.Utf8 ? TTextForm::CodePage().FromUtf8(header) : header;
    size_t first = 0, last = name.size();
    while (first < last && static_cast<unsigned char>(name[first]) <= ' ') ++first;
    while (last > first && static_cast<unsigned char>(name[last - 1]) <= ' ') --last;
    name = name.substr(first, std::min(last - first, NameLetters));
    if (name.empty()) return {};
    for (int n = 1; n < 100; ++n) {
      const std::string suffix = n == 1 ? "" : " " + std::to_string(n);
      const std::string candidate = name.substr(0, NameLetters - suffix.size()) + suffix;
      try {
        names.AddFieldDef(candidate, TFieldType::Integer);
        return candidate;
      } catch (const TError&) {
      }
    }
    return {};
  }

  const int32_t DefaultSize;
  TCsvStructure Result;
  bool First = true, Stopped = false, HeaderTaken = false;
  std::vector<std::string> Cells, Header;
  std::vector<TColumnStats> Stats;
};

// Cuts the bytes read so far after the last line end outside quotes, for TGuesser::Feed.
class TPieces {
 public:
  explicit TPieces(TGuesser& guesser) : Guesser(guesser) {}
  void Add(std::string_view bytes) {
    Pending.append(bytes);
    size_t cut = 0;
    for (; Scanned < Pending.size(); ++Scanned) {
      const char c = Pending[Scanned];
      if (c == '"')
        Quoted = !Quoted;  // a doubled quote toggles twice
      else if (c == '\n' && !Quoted)
        cut = Scanned + 1;
    }
    if (cut == 0) return;
    Guesser.Feed(std::string_view(Pending).substr(0, cut));
    Pending.erase(0, cut);
    Scanned = Pending.size();
  }
  void End() {
    if (!Pending.empty()) Guesser.Feed(Pending);
  }

 private:
  TGuesser& Guesser;
  std::string Pending;
  size_t Scanned = 0;
  bool Quoted = false;
};

}  // namespace

TCsvStructure GuessCsvStructure(std::string_view text, int32_t defaultSize) {
  TGuesser guesser(defaultSize);
  TPieces pieces(guesser);
  pieces.Add(text);
  pieces.End();
  return guesser.Finish();
}

TCsvStructure GuessCsvStructureFile(const std::string& path, int32_t defaultSize) {
  const int fd = OpenFileForReading(path);  // a pipe or a device is refused without waiting
  struct TClose {
    int Fd;
    ~TClose() { ::close(Fd); }
  } closer{fd};
  TGuesser guesser(defaultSize);
  TPieces pieces(guesser);
  const auto buffer = std::make_unique<char[]>(PieceSize);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.get(), PieceSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw TIoError(IoErrorText(errno));
    }
    if (n == 0) break;
    pieces.Add(std::string_view(buffer.get(), static_cast<size_t>(n)));
  }
  pieces.End();
  return guesser.Finish();
}

TCsvImportResult ImportCsvColumns(TTable& table, const std::string& path,
                                  const TCsvStructure& guess, const std::vector<int>& columnOf,
                                  const TCsvProgress& progress, const TCsvHooks& hooks) {
  const std::vector<TFieldDef>& defs = table.FieldDefs();
  const size_t columns = guess.Columns.size();
  std::vector<int> fieldOfColumn(columns, -1);
  for (size_t f = 0; f < columnOf.size() && f < defs.size(); ++f)
    if (columnOf[f] >= 0 && static_cast<size_t>(columnOf[f]) < columns &&
        fieldOfColumn[columnOf[f]] < 0)
      fieldOfColumn[static_cast<size_t>(columnOf[f])] = static_cast<int>(f);

  // The import's column mapping takes each column to its field whatever the header says, with
  // the delimiter and decimal separator the guess found.
  TCsvHooks withChoices = hooks;
  withChoices.Delimiter = guess.Delimiter;
  withChoices.Choices.Delimiter = guess.Delimiter;
  withChoices.Choices.Decimal = guess.Decimal;
  withChoices.Choices.Header = TCsvHeader::Yes;
  withChoices.Choices.Columns = fieldOfColumn;
  TCsvImportResult result = ImportCsvFile(table, path, progress, withChoices);
  return result;
}
