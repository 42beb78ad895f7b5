#include "dataeditor/filterMatch.h"

#include <algorithm>
#include <unordered_map>
#include <cstring>
#include <optional>

#include "platform/codePage.h"
#include "platform/collation.h"
#include "platform/formatSettings.h"
#include "platform/textForm.h"
#include "table/fieldText.h"

namespace {

// Per byte of the code page, the first byte that the collation sorts as the same letter: the
// same primary weights (its sort key up to the first level's end, byte 01). A byte without
// primary weights (a control character) stands for itself only.
struct TLetterMap {
  const TTextForm& Form;
  unsigned char Map[256];
  explicit TLetterMap(const TTextForm& form) : Form(form) {
    for (int b = 0; b < 256; ++b) Map[b] = static_cast<unsigned char>(b);
    if (form.IsUnicode()) return;
    const TCollation& coll = TCollation::Default();
    std::string primaries[256];
    for (int b = 1; b < 256; ++b) {
      primaries[b] = Primary(coll, std::string(1, static_cast<char>(b)), form);
      if (primaries[b].empty()) continue;
      for (int c = 1; c < b; ++c)
        if (primaries[c] == primaries[b]) {
          Map[b] = Map[c];
          break;
        }
    }
  }
  static std::string Primary(const TCollation& coll, const std::string& letter, const TTextForm& form) {
    const std::string key = coll.SortKey(letter, form);
    return key.substr(0, key.find('\x01'));
  }
};

// One code point of UTF-8 at s[i] (a malformed sequence as U+FFFD, one byte long).
char32_t NextCodePoint(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  size_t n = 0;
  char32_t cp = 0, min = 0;
  if (b0 < 0x80) n = 1, cp = b0;
  else if (b0 >= 0xC2 && b0 <= 0xDF) n = 2, cp = b0 & 0x1F, min = 0x80;
  else if (b0 >= 0xE0 && b0 <= 0xEF) n = 3, cp = b0 & 0x0F, min = 0x800;
  else if (b0 >= 0xF0 && b0 <= 0xF4) n = 4, cp = b0 & 0x07, min = 0x10000;
  if (n == 0 || i + n > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = cp << 6 | (c & 0x3F);
  }
  if (n > 1 && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000))) {
    ++i;
    return 0xFFFD;
  }
  i += n;
  return cp;
}

std::string Utf8Of(char32_t cp) {
  std::string s;
  AppendUtf8(cp, s);
  return s;
}

// The box text found anywhere in a UTF-8 value, letter by letter by the same rule: each letter
// of the text gets a number by its primary weights, and a value's letter the number of the
// text's letter it sorts as, or none.
class TUnicodeLetterSearch {
public:
  explicit TUnicodeLetterSearch(std::string_view text) {
    for (size_t i = 0; i < text.size();) Needle.push_back(AddLetter(NextCodePoint(text, i)));
    for (char32_t c = 0; c < 128; ++c) Ascii[c] = IdOfPrimary(PrimaryOf(c), c);
  }

  bool In(std::string_view value) const {
    if (Needle.empty()) return true;
    thread_local std::vector<uint32_t> ids;
    ids.clear();
    for (size_t i = 0; i < value.size();) {
      const char32_t cp = NextCodePoint(value, i);
      ids.push_back(cp < 128 ? Ascii[cp] : IdOfPrimary(PrimaryOf(cp), cp));
    }
    return std::search(ids.begin(), ids.end(), Needle.begin(), Needle.end()) != ids.end();
  }

private:
  // The primary weights of one letter, looked up once per thread and collation.
  static const std::string& PrimaryOf(char32_t cp) {
    thread_local const TCollation* cacheOf = nullptr;
    thread_local std::unordered_map<char32_t, std::string> cache;
    const TCollation& coll = TCollation::Default();
    if (cacheOf != &coll) {
      cache.clear();
      cacheOf = &coll;
    }
    auto found = cache.find(cp);
    if (found == cache.end()) found = cache.emplace(cp, TLetterMap::Primary(coll, Utf8Of(cp), TTextForm::Unicode())).first;
    return found->second;
  }

  // A letter without primary weights stands for itself (the high bit and its code point); one
  // with them gets the number of the text's letter of the same weights (0: none).
  uint32_t IdOfPrimary(const std::string& primary, char32_t cp) const {
    if (primary.empty()) return 0x80000000u | static_cast<uint32_t>(cp);
    const auto at = std::find(Primaries.begin(), Primaries.end(), primary);
    return at != Primaries.end() ? static_cast<uint32_t>(at - Primaries.begin()) + 1 : 0;
  }
  uint32_t AddLetter(char32_t cp) {
    const std::string& primary = PrimaryOf(cp);
    if (const uint32_t id = IdOfPrimary(primary, cp); id != 0) return id;
    Primaries.push_back(primary);
    return static_cast<uint32_t>(Primaries.size());
  }

  std::vector<std::string> Primaries;  // of the text's letters, each once
  std::vector<uint32_t> Needle;
  uint32_t Ascii[128];
};

// The box text found anywhere in a value, comparing mapped bytes as it goes (Horspool's skip
// table over mapped bytes): no copy of the value is made. UTF-8 values take the search above.
class TLetterSearch {
public:
  TLetterSearch(const TLetterMap& letters, std::string_view text) : Letters(letters) {  // a copy
    if (letters.Form.IsUnicode()) {
      Unicode = std::make_unique<TUnicodeLetterSearch>(text);
      return;
    }
    for (const char c : text) Needle.push_back(static_cast<char>(letters.Map[static_cast<unsigned char>(c)]));
    const size_t m = Needle.size();
    for (size_t& s : Skip) s = m;
    for (size_t j = 0; j + 1 < m; ++j) Skip[static_cast<unsigned char>(Needle[j])] = m - 1 - j;
  }

  bool In(std::string_view value) const {
    if (Unicode) return Unicode->In(value);
    const size_t m = Needle.size(), n = value.size();
    if (m == 0) return true;
    if (m > n) return false;
    const unsigned char* h = reinterpret_cast<const unsigned char*>(value.data());
    const unsigned char* p = reinterpret_cast<const unsigned char*>(Needle.data());
    const unsigned char* map = Letters.Map;
    const unsigned char last = p[m - 1];
    for (size_t i = 0; i + m <= n;) {
      const unsigned char c = map[h[i + m - 1]];
      if (c == last) {
        size_t j = 0;
        while (j + 1 < m && map[h[i + j]] == p[j]) ++j;
        if (j + 1 >= m) return true;
      }
      i += Skip[c];
    }
    return false;
  }

private:
  TLetterMap Letters;
  std::unique_ptr<TUnicodeLetterSearch> Unicode;
  std::string Needle;
  size_t Skip[256];
};

enum class TOp { IsEmpty, Contains, Eq, Lt, Le, Gt, Ge, Range };

// "=" alone or two double quotes: the empty value.
bool MeansEmpty(std::string_view text) { return text == "=" || text == "\"\""; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A number box's rule; nullopt when the text reads as none.
struct TNumberRule {
  TOp Op = TOp::Eq;
  double A = 0, B = 0;
  bool HasA = true, HasB = true;  // a range's ends
};

bool ReadNumber(std::string_view text, TFieldType type, double& out) {
  if (type == TFieldType::Integer) {
    int32_t v = 0;
    if (!TextToInteger(text, v)) return false;
    out = v;
    return true;
  }
  if (type == TFieldType::Date) {
    int32_t v = 0;
    if (!TextToDate(text, v)) return false;
    out = v;  // yyyymmdd compares as the days do
    return true;
  }
  return TextToFloat(text, DecimalSeparator(), out);
}

std::optional<TNumberRule> ReadNumberRule(std::string_view text, TFieldType type) {
  TNumberRule r;
  const std::string_view t = Trim(text);
  if (MeansEmpty(t)) {
    r.Op = TOp::IsEmpty;
    return r;
  }
  struct TPrefix {
    const char* Text;
    TOp Op;
  };
  for (const TPrefix& p : {TPrefix{">=", TOp::Ge}, TPrefix{"<=", TOp::Le}, TPrefix{"=", TOp::Eq},
                           TPrefix{"<", TOp::Lt}, TPrefix{">", TOp::Gt}}) {
    const size_t n = std::strlen(p.Text);
    if (t.substr(0, n) == p.Text) {
      r.Op = p.Op;
      if (!ReadNumber(Trim(t.substr(n)), type, r.A)) return std::nullopt;
      return r;
    }
  }
  const size_t dots = t.find("..");
  if (dots != std::string_view::npos) {
    r.Op = TOp::Range;
    const std::string_view a = Trim(t.substr(0, dots)), b = Trim(t.substr(dots + 2));
    r.HasA = !a.empty();
    r.HasB = !b.empty();
    if ((!r.HasA && !r.HasB) || (r.HasA && !ReadNumber(a, type, r.A)) || (r.HasB && !ReadNumber(b, type, r.B)))
      return std::nullopt;
    return r;
  }
  if (!ReadNumber(t, type, r.A)) return std::nullopt;
  return r;
}

}  // namespace

// One test on one field.
struct TRecordFilter::TTest {
  virtual ~TTest() = default;
  virtual bool Passes(const TRowView& row) const = 0;
};

namespace {

class TTextTest : public TRecordFilter::TTest {
public:
  TTextTest(int field, const TLetterMap& letters, std::string_view text)
      : Field(field), Empty(MeansEmpty(text)) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    if (!Empty) Search = std::make_unique<TLetterSearch>(letters, text);
  }
  bool Passes(const TRowView& row) const override {
    if (Empty) return row.Text(Field).empty();
    return Search->In(row.Text(Field));
  }

private:
  int Field;
  bool Empty;
  std::unique_ptr<TLetterSearch> Search;
};

class TNumberTest : public TRecordFilter::TTest {
public:
  TNumberTest(int field, TFieldType type, const TNumberRule& rule) : Field(field), Type(type), Rule(rule) {}
  bool Passes(const TRowView& row) const override {
    if (row.IsNull(Field)) return Rule.Op == TOp::IsEmpty;
    const double v = HeldAsInt32(Type) ? row.Integer(Field) : row.Float(Field);
    switch (Rule.Op) {
      case TOp::IsEmpty: return false;
      case TOp::Eq: return v == Rule.A;
      case TOp::Lt: return v < Rule.A;
      case TOp::Le: return v <= Rule.A;
      case TOp::Gt: return v > Rule.A;
      case TOp::Ge: return v >= Rule.A;
      case TOp::Range: return (!Rule.HasA || v >= Rule.A) && (!Rule.HasB || v <= Rule.B);
      case TOp::Contains: return false;
    }
    return false;
  }

private:
  int Field;
  TFieldType Type;
  TNumberRule Rule;
};

// A Yes/No box: yes or no in any of the words TextToBoolean reads; an empty value shows as an
// unticked box and so passes for no.
class TBooleanTest : public TRecordFilter::TTest {
public:
  TBooleanTest(int field, std::optional<bool> yes) : Field(field), Yes(yes) {}
  bool Passes(const TRowView& row) const override {
    if (!Yes) return row.IsNull(Field);
    return row.Boolean(Field) == *Yes;
  }

private:
  int Field;
  std::optional<bool> Yes;  // none: the empty value
};

// Passes when one of its tests does.
class TAnyTest : public TRecordFilter::TTest {
public:
  std::vector<std::unique_ptr<TRecordFilter::TTest>> Tests;
  bool Passes(const TRowView& row) const override {
    for (const auto& t : Tests)
      if (t->Passes(row)) return true;
    return false;
  }
};

class TNothingTest : public TRecordFilter::TTest {
public:
  bool Passes(const TRowView&) const override { return false; }
};

// The test of one field for a box text; nullptr when the text reads as no rule of its type.
std::unique_ptr<TRecordFilter::TTest> TestFor(int field, TFieldType type, const TLetterMap& letters,
                                              const std::string& text) {
  if (type == TFieldType::Boolean) {
    const std::string_view t = Trim(text);
    if (MeansEmpty(t)) return std::make_unique<TBooleanTest>(field, std::nullopt);
    bool yes = false;
    if (!TextToBoolean(t, yes)) return nullptr;
    return std::make_unique<TBooleanTest>(field, yes);
  }
  if (type == TFieldType::Integer || type == TFieldType::Float || type == TFieldType::Date) {
    const std::optional<TNumberRule> rule = ReadNumberRule(text, type);
    if (!rule) return nullptr;
    return std::make_unique<TNumberTest>(field, type, *rule);
  }
  return std::make_unique<TTextTest>(field, letters, text);
}

}  // namespace

TRecordFilter::TRecordFilter(const TTable& table, const std::vector<std::string>& fieldTexts,
                             const std::string& anyText) {
  const std::vector<TFieldDef>& fields = table.FieldDefs();
  Valid.assign(fields.size(), true);
  const bool anyBox = std::any_of(fieldTexts.begin(), fieldTexts.end(), [](const std::string& t) { return !t.empty(); });
  if (!anyBox && anyText.empty()) return;
  const TLetterMap letters(table.TextForm());
  for (size_t f = 0; f < fields.size() && f < fieldTexts.size(); ++f) {
    if (fieldTexts[f].empty()) continue;
    std::unique_ptr<TTest> test = TestFor(static_cast<int>(f), fields[f].Type, letters, fieldTexts[f]);
    if (!test) {
      Valid[f] = false;
      test = std::make_unique<TNothingTest>();
    }
    Tests.push_back(std::move(test));
  }
  if (!anyText.empty()) {
    auto any = std::make_unique<TAnyTest>();
    for (size_t f = 0; f < fields.size(); ++f)
      if (std::unique_ptr<TTest> test = TestFor(static_cast<int>(f), fields[f].Type, letters, anyText))
        any->Tests.push_back(std::move(test));
    Tests.push_back(std::move(any));
  }
}

TRecordFilter::~TRecordFilter() = default;

bool TRecordFilter::Empty() const { return Tests.empty(); }

bool TRecordFilter::BoxValid(int field) const {
  return field < 0 || field >= static_cast<int>(Valid.size()) || Valid[static_cast<size_t>(field)];
}

bool TRecordFilter::Matches(const TRowView& row) const {
  for (const auto& t : Tests)
    if (!t->Passes(row)) return false;
  return true;
}
