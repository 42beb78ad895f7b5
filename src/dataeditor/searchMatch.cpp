#include "dataeditor/searchMatch.h"

#include <cstring>

#include "platform/codePage.h"
#include "platform/formatSettings.h"

namespace {

// One criterion with text, prepared once before the walk.
struct TPrepared {
  int Field = -1;
  TFieldType Type = TFieldType::Other;
  std::string Upper;  // String: the upper-cased text
  int32_t Integer = 0;
  double Float = 0;
};

// The locale's upper-casing of every byte, so that a value costs one lookup per byte.
struct TUpperTable {
  unsigned char Map[256];
  bool ByteForByte = true;  // false when the code page's upper-casing changes lengths

  TUpperTable() {
    std::string all(256, '\0');
    for (int i = 0; i < 256; ++i) all[i] = static_cast<char>(i);
    const std::string upper = AnsiCodePage().UpperCase(all);
    ByteForByte = upper.size() == all.size();
    for (int i = 0; i < 256; ++i)
      Map[i] = ByteForByte ? static_cast<unsigned char>(upper[i]) : static_cast<unsigned char>(i);
  }
};

// Prepares the criteria; false when one of them can match no record (not a number, a field
// missing from the table). Criteria without text and of other field types are left out.
bool Prepare(const TTable& table, const std::vector<TCriterion>& criteria,
             std::vector<TPrepared>& prepared) {
  for (const TCriterion& c : criteria) {
    if (c.Text.empty()) continue;
    TPrepared p;
    p.Field = table.FieldIndex(c.FieldName);
    if (p.Field < 0) return false;
    p.Type = table.FieldDefs()[p.Field].Type;
    switch (p.Type) {
      case TFieldType::String:
        p.Upper = AnsiCodePage().UpperCase(c.Text);
        break;
      case TFieldType::Integer:
        if (!TextToInteger(c.Text, p.Integer)) return false;
        break;
      case TFieldType::Float:
        if (!TextToFloat(c.Text, DecimalSeparator(), p.Float)) return false;
        break;
      case TFieldType::Other:
        continue;
    }
    prepared.push_back(std::move(p));
  }
  return true;
}

class TMatcher {
public:
  explicit TMatcher(std::vector<TPrepared> prepared) : Prepared(std::move(prepared)) {}

  bool Matches(const TTable& table) {
    for (const TPrepared& p : Prepared) {
      switch (p.Type) {
        case TFieldType::String:
          if (!Contains(table.AsString(p.Field), p.Upper)) return false;
          break;
        case TFieldType::Integer:  // an empty value reads as 0
          if (table.AsInteger(p.Field) != p.Integer) return false;
          break;
        case TFieldType::Float:
          if (table.AsFloat(p.Field) != p.Float) return false;
          break;
        case TFieldType::Other:
          break;
      }
    }
    return true;
  }

private:
  bool Contains(const std::string& value, const std::string& upperText) {
    if (upperText.size() > value.size()) return false;
    if (Upper.ByteForByte) {
      Buffer.resize(value.size());
      for (size_t i = 0; i < value.size(); ++i)
        Buffer[i] = static_cast<char>(Upper.Map[static_cast<unsigned char>(value[i])]);
    } else {
      Buffer = AnsiCodePage().UpperCase(value);
    }
    return memmem(Buffer.data(), Buffer.size(), upperText.data(), upperText.size()) != nullptr;
  }

  std::vector<TPrepared> Prepared;
  TUpperTable Upper;
  std::string Buffer;  // reused for every value
};

}  // namespace

bool FindMatchInTable(TTable& table, const std::vector<TCriterion>& criteria, bool fromFirst) {
  const TBookmark start = table.GetBookmark();
  std::vector<TPrepared> prepared;
  const bool comparable = Prepare(table, criteria, prepared);

  // The first move also ends an edit in progress; a refused post passes on from here.
  if (fromFirst)
    table.First();
  else
    table.Next();

  if (comparable) {
    TMatcher matcher(std::move(prepared));
    for (; !table.Eof(); table.Next())
      if (matcher.Matches(table)) return true;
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
