#include "dataeditor/searchMatch.h"

#include <memory>

#include "platform/textForm.h"
#include "table/fieldText.h"
#include "platform/formatSettings.h"

namespace {

// The locale's upper-casing of every byte of the code page, so that folding a byte is one
// lookup. The code page upper-cases byte for byte; a table that did not would be left unused.
// UTF-8 folds byte for byte only in ASCII: a value with other letters is upper-cased whole.
struct TUpperTable {
  const TTextForm& Form;
  unsigned char Map[256];
  bool ByteForByte = true;

  explicit TUpperTable(const TTextForm& form) : Form(form) {
    std::string all(form.IsUnicode() ? 128 : 256, '\0');
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<char>(i);
    const std::string upper = form.UpperCase(all);
    ByteForByte = !form.IsUnicode() && upper.size() == all.size();
    for (int i = 0; i < 256; ++i)
      Map[i] = (ByteForByte || (form.IsUnicode() && i < 128)) ? static_cast<unsigned char>(upper[static_cast<size_t>(i)])
                                                             : static_cast<unsigned char>(i);
  }
};

bool IsAscii(std::string_view s) {
  for (const char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// The upper-cased criterion text found anywhere in a value, comparing upper-cased bytes as it
// goes (Horspool's skip table over upper-cased bytes): no copy of the value is made.
class TFoldedSearch {
public:
  TFoldedSearch(const TUpperTable& upper, std::string upperText)
      : Upper(upper), Needle(std::move(upperText)) {
    const size_t m = Needle.size();
    for (size_t& s : Skip) s = m;
    for (size_t j = 0; j + 1 < m; ++j) Skip[static_cast<unsigned char>(Needle[j])] = m - 1 - j;
  }

  bool In(std::string_view value) const {
    if (!Upper.ByteForByte && !(Upper.Form.IsUnicode() && IsAscii(value)))
      return Upper.Form.UpperCase(value).find(Needle) != std::string::npos;
    const size_t m = Needle.size(), n = value.size();
    if (m == 0) return true;
    if (m > n) return false;
    const unsigned char* h = reinterpret_cast<const unsigned char*>(value.data());
    const unsigned char* p = reinterpret_cast<const unsigned char*>(Needle.data());
    const unsigned char last = p[m - 1];
    for (size_t i = 0; i + m <= n;) {
      const unsigned char c = Upper.Map[h[i + m - 1]];
      if (c == last) {
        size_t j = 0;
        while (j + 1 < m && Upper.Map[h[i + j]] == p[j]) ++j;
        if (j + 1 >= m) return true;
      }
      i += Skip[c];
    }
    return false;
  }

private:
  const TUpperTable& Upper;
  std::string Needle;
  size_t Skip[256];
};

// One criterion with text, prepared once before the walk.
struct TPrepared {
  int Field = -1;
  TFieldType Type = TFieldType::Other;
  std::unique_ptr<TFoldedSearch> Text;  // String
  int32_t Integer = 0;
  double Float = 0;
};

// Prepares the criteria; false when one of them can match no record (not a number, a field
// missing from the table). Criteria without text and of other field types are left out.
bool Prepare(const TTable& table, const TUpperTable& upper,
             const std::vector<TCriterion>& criteria, std::vector<TPrepared>& prepared) {
  for (const TCriterion& c : criteria) {
    if (c.Text.empty()) continue;
    TPrepared p;
    p.Field = table.FieldIndex(c.FieldName);
    if (p.Field < 0) return false;
    p.Type = table.FieldDefs()[p.Field].Type;
    switch (p.Type) {
      case TFieldType::String:
        p.Text = std::make_unique<TFoldedSearch>(upper, upper.Form.UpperCase(c.Text));
        break;
      case TFieldType::Integer:
        if (!TextToInteger(c.Text, p.Integer)) return false;
        break;
      case TFieldType::Float:
        if (!TextToFloat(c.Text, DecimalSeparator(), p.Float)) return false;
        break;
      case TFieldType::Date:
        if (!TextToDate(c.Text, p.Integer)) return false;
        break;
      case TFieldType::Boolean: {
        bool yes = false;
        if (!TextToBoolean(c.Text, yes)) return false;
        p.Integer = yes;
        break;
      }
      case TFieldType::Other:
        continue;
    }
    prepared.push_back(std::move(p));
  }
  return true;
}

// The record read in place: a value is never copied.
bool Matches(const TRowView& row, const std::vector<TPrepared>& prepared) {
  for (const TPrepared& p : prepared) {
    switch (p.Type) {
      case TFieldType::String:
        if (!p.Text->In(row.Text(p.Field))) return false;
        break;
      case TFieldType::Integer:  // an empty value reads as 0
        if (row.Integer(p.Field) != p.Integer) return false;
        break;
      case TFieldType::Float:
        if (row.Float(p.Field) != p.Float) return false;
        break;
      case TFieldType::Date:
        if (row.IsNull(p.Field) || row.Date(p.Field) != p.Integer) return false;
        break;
      case TFieldType::Boolean:  // an empty box shows as no
        if (row.Integer(p.Field) != p.Integer) return false;
        break;
      case TFieldType::Other:
        break;
    }
  }
  return true;
}

}  // namespace

bool FindMatchInTable(TTable& table, const std::vector<TCriterion>& criteria, bool fromFirst) {
  const TBookmark start = table.GetBookmark();
  const TUpperTable upper(table.TextForm());
  std::vector<TPrepared> prepared;
  const bool comparable = Prepare(table, upper, criteria, prepared);

  // The first move also ends an edit in progress; a refused post passes on from here.
  if (fromFirst)
    table.First();
  else
    table.Next();

  if (comparable && !table.Eof()) {
    // The rows from here on, read ahead of the match in the order in force.
    const int from = table.RecNo();
    const int row = table.FindRowFrom(from, [&](const TRowView& r) { return Matches(r, prepared); });
    if (row >= 0) {
      if (row != from) table.MoveTo(row);
      return true;
    }
    // Where a walk record by record ends: on the last record, past its end.
    table.Last();
    table.Next();
  }

  if (start.Valid()) {
    try {
      table.GotoBookmark(start);
    } catch (const TError&) {
      // The record is gone (an insertion the first move cancelled): stay where the walk ended.
    }
  }
  return false;
}
