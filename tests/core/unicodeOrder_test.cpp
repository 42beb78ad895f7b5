// Order, comparison and matching of a Unicode (UTF-8) table's text: ICU's order, the same
// order as a code page table of the same letters, quick search, unique keys, search and
// filter that ignore letter case beyond ASCII.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <unicode/ucol.h>
#include <unicode/ustring.h>
#include <vector>

#include "dataeditor/filterMatch.h"
#include "dataeditor/searchMatch.h"
#include "platform/codePage.h"
#include "platform/collation.h"
#include "platform/formatSettings.h"
#include "platform/textForm.h"
#include "table/memTable.h"

namespace {

// ICU itself, on UTF-16, as the judge of every order below.
class TIcuOracle {
public:
  explicit TIcuOracle(const char* locale) {
    UErrorCode status = U_ZERO_ERROR;
    Coll = ucol_open(locale, &status);
    EXPECT_TRUE(U_SUCCESS(status)) << locale;
    ucol_setStrength(Coll, UCOL_TERTIARY);
  }
  ~TIcuOracle() { ucol_close(Coll); }
  static std::u16string Utf16(const std::string& utf8) {
    std::u16string out(utf8.size() + 1, u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &length,
                         utf8.data(), static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
    out.resize(static_cast<size_t>(length));
    return out;
  }
  int Compare(const std::string& a, const std::string& b) const {
    const std::u16string ua = Utf16(a), ub = Utf16(b);
    const UCollationResult r = ucol_strcoll(Coll, reinterpret_cast<const UChar*>(ua.data()), static_cast<int32_t>(ua.size()),
                                            reinterpret_cast<const UChar*>(ub.data()), static_cast<int32_t>(ub.size()));
    return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
  }

private:
  UCollator* Coll = nullptr;
};

int Sign(int v) { return (v > 0) - (v < 0); }

std::string Utf8Of(char32_t cp) {
  std::string s;
  AppendUtf8(cp, s);
  return s;
}

// Random text from many scripts: mostly ASCII words, Latin with accents, Greek, Cyrillic, CJK,
// Hangul, Thai, emoji, combining marks, contractions of the locales ("ch", "cs", "ll").
std::string RandomText(std::mt19937& rng) {
  static const std::vector<std::string> pieces = [] {
    std::vector<std::string> p;
    for (const char* s : {"a", "e", "o", "ch", "Ch", "CH", "cs", "ll", "dz", "ss", " ", "-", "'", "1", "10", "2",
                          "A", "Z", "the ", "The ", "river", "River"})
      p.push_back(s);
    for (const char32_t cp : {0xE1u, 0xE4u, 0xC4u, 0xF6u, 0xFCu, 0xDCu, 0xDFu, 0x10Du, 0x10Cu, 0x159u, 0x158u,
                              0x16Fu, 0x17Eu, 0x3A9u, 0x3C9u, 0x3B1u, 0x416u, 0x436u, 0x451u, 0x6771u, 0x4EACu,
                              0xD55Cu, 0xE01u, 0xE40u, 0x301u, 0x308u, 0x1F600u, 0x20000u, 0xFFFDu, 0x130u, 0x131u,
                              0x1E9Eu, 0x2160u, 0xFF21u})
      p.push_back(Utf8Of(cp));
    return p;
  }();
  std::string s;
  const size_t n = rng() % 10 == 0 ? 20 + rng() % 40 : rng() % 7;
  for (size_t i = 0; i < n; ++i) s += pieces[rng() % pieces.size()];
  return s;
}

// Sort keys of UTF-8 text order exactly as ICU orders the text, and as Compare does, in
// locales with contractions, phonebook rules, their own script first and French accents.
TEST(UnicodeOrder, KeysOrderAsIcuInManyLocales) {
  for (const char* locale : {"en_US", "cs_CZ", "de_DE", "de@collation=phonebook", "sv_SE", "hu_HU", "ru_RU",
                             "ja_JP", "fr_CA", "th_TH"}) {
    const TCollation coll(locale);
    const TIcuOracle icu(locale);
    const TTextForm& u = TTextForm::Unicode();
    std::mt19937 rng(11);
    int mismatches = 0;
    for (int i = 0; i < 3000; ++i) {
      const std::string a = RandomText(rng);
      std::string b = rng() % 3 == 0 ? a : RandomText(rng);
      if (rng() % 4 == 0) b = a + b.substr(0, b.size() / 2);
      const int expected = icu.Compare(a, b);
      const int byKeys = Sign(coll.SortKey(a, u).compare(coll.SortKey(b, u)));
      const int byCompare = coll.Compare(a, b, u);
      if ((byKeys != expected || byCompare != expected) && ++mismatches <= 3)
        ADD_FAILURE() << locale << ": \"" << a << "\" vs \"" << b << "\" keys " << byKeys << " compare "
                      << byCompare << " icu " << expected;
    }
    EXPECT_EQ(mismatches, 0) << locale;
  }
}


// Words with diacritics, case pairs, digits, punctuation and the language's own letters; every
// one is in the locale's code page, so the same letters stand in both kinds of table.
struct TLocaleCase {
  const char* Locale;
  int CodePage;
  std::vector<std::string> Words;
  std::vector<std::string> Probes;  // quick-search texts
};

const std::vector<TLocaleCase>& LocaleCases() {
  static const std::vector<TLocaleCase> cases = {
      {"cs_CZ", 1250,
       {"čaj", "Čaj", "cesta", "Cesta", "chata", "Chata", "CHATA", "hrad", "dům", "Dům", "zámek", "Zámek", "řeka",
        "Řeka", "ruka", "žába", "Žába", "zebra", "ůl", "úl", "Ul", "10", "2", "1a", "-x", "x-", "a b", "ab", "a-b",
        "Čapek", "čapek", "capek", "ťava", "tava", "ňadra"},
       {"c", "č", "Č", "ch", "Ch", "h", "ř", "z", "ž", "1", "-", "ZZZ", "a ", "Čap"}},
      {"de_DE", 1252,
       {"Müller", "Mueller", "Muller", "MÜLLER", "müller", "Straße", "Strasse", "Äpfel", "Apfel", "apfel", "Öl",
        "öl", "Oel", "Zebra", "zebra", "ähnlich", "Ahnung", "10", "9", "1.5", "(x)", "x!", "", "Über", "uber"},
       {"M", "Mü", "mu", "Str", "ä", "Ö", "z", "1", "(", "Ü", "ß"}},
      {"en_US", 1252,
       {"apple", "Apple", "APPLE", "éclair", "eclair", "Eclair", "naïve", "naive", "résumé", "resume", "Resume",
        "co-op", "coop", "co op", "100", "20", "3", "O'Brien", "OBrien", "zebra", "Zoë", "zoe", "", "&", "#1"},
       {"a", "A", "é", "co", "co-", "r", "1", "2", "Z", "O'", "&"}},
  };
  return cases;
}

// A table of Id and Name in the given form, the words in order (null after every sixth).
void FillTable(TTable& t, const TTextForm& form, const std::vector<std::string>& words) {
  t.SetTextForm(form);
  t.AddFieldDef("Id", TFieldType::Integer);
  t.AddFieldDef("Name", TFieldType::String, 20);
  t.CreateDataSet();
  t.SetLogChanges(false);
  int id = 0;
  for (const std::string& w : words) {
    t.Append();
    t.SetInteger(0, ++id);
    t.SetString(1, form.FromUtf8(w));
    t.Post();
    if (id % 6 == 0) {
      t.Append();
      t.SetInteger(0, ++id);
      t.Post();  // an empty Name
    }
  }
}

// Ids in the order in force.
std::vector<int> Ids(TTable& t) {
  std::vector<int> ids;
  for (t.First(); !t.Eof(); t.Next()) ids.push_back(t.AsInteger(0));
  return ids;
}

class UnicodeTable : public ::testing::Test {
protected:
  void TearDown() override {
    SetAnsiCodePage(1252);
    TCollation::SetDefaultLocale("en_US");
  }
};

// Under cs, de and en a Unicode table orders its records as ICU orders their text (an empty
// value first, equal texts by their place), and as a code page table of the same letters
// does: after the build, after new and edited records, descending too; and quick search lands
// on the same record in both.
TEST_F(UnicodeTable, OrdersAsIcuAndAsTheCodePageTable) {
  for (const TLocaleCase& c : LocaleCases()) {
    SCOPED_TRACE(c.Locale);
    SetAnsiCodePage(c.CodePage);
    TCollation::SetDefaultLocale(c.Locale);
    const TIcuOracle icu(c.Locale);
    TTable u, cp;
    FillTable(u, TTextForm::Unicode(), c.Words);
    FillTable(cp, TTextForm::CodePage(), c.Words);
    for (TTable* t : {&u, &cp}) {
      t->AddIndexDef("name", "Name", {});
      t->AddIndexDef("down", "Name", {false, true});
    }
    const auto expected = [&](TTable& t, bool descending) {
      struct TRec {
        int Id;
        bool Null;
        std::string Text;
      };
      std::vector<TRec> recs;
      t.SetIndexName("");
      for (t.First(); !t.Eof(); t.Next()) recs.push_back({t.AsInteger(0), t.IsNull(1), t.TextForm().ToUtf8(t.AsString(1))});
      std::sort(recs.begin(), recs.end(), [&](const TRec& a, const TRec& b) {
        int k = a.Null != b.Null ? (a.Null ? -1 : 1) : a.Null ? 0 : icu.Compare(a.Text, b.Text);
        if (descending) k = -k;
        return k != 0 ? k < 0 : a.Id < b.Id;
      });
      std::vector<int> ids;
      for (const TRec& r : recs) ids.push_back(r.Id);
      return ids;
    };
    std::mt19937 rng(3);
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      for (const char* ix : {"name", "down"}) {
        const bool down = std::string(ix) == "down";
        const std::vector<int> want = expected(u, down);
        u.SetIndexName(ix);
        cp.SetIndexName(ix);
        EXPECT_EQ(Ids(u), want) << ix;
        EXPECT_EQ(Ids(cp), want) << ix;
      }
      u.SetIndexName("name");
      cp.SetIndexName("name");
      for (const std::string& probe : c.Probes) {
        u.FindNearest(TTextForm::Unicode().FromUtf8(probe));
        cp.FindNearest(TTextForm::CodePage().FromUtf8(probe));
        EXPECT_EQ(u.AsInteger(0), cp.AsInteger(0)) << "quick search " << probe;
        EXPECT_EQ(u.RecNo(), cp.RecNo()) << "quick search " << probe;
      }
      // New and edited records go through the built indexes' own comparisons.
      for (int k = 0; k < 8; ++k) {
        const std::string w = c.Words[rng() % c.Words.size()] + (k % 2 ? c.Words[rng() % c.Words.size()] : "");
        const int row = static_cast<int>(rng() % static_cast<unsigned>(u.RecordCount()));
        const bool append = k % 3 == 0;
        for (TTable* t : {&u, &cp}) {
          t->SetIndexName("");
          if (append) {
            t->Append();
            t->SetInteger(0, 1000 + round * 10 + k);
          } else {
            t->MoveTo(row);
            t->Edit();
          }
          t->SetString(1, t->TextForm().FromUtf8(w));
          t->Post();
        }
      }
    }
  }
}

// Quick search in a Unicode table lands on the first record at or after the typed text in
// ICU's order, also for text that no record holds and for letters beyond the code pages.
TEST_F(UnicodeTable, QuickSearchLandsWhereIcuSays) {
  TCollation::SetDefaultLocale("cs_CZ");
  const TIcuOracle icu("cs_CZ");
  const std::vector<std::string> words = {"Čapek", "Müller", "Ωmega", "東京", "chata", "hrad", "cesta", "ωmega", "Zoë"};
  TTable t;
  FillTable(t, TTextForm::Unicode(), words);
  t.AddIndexDef("name", "Name", {});
  t.SetIndexName("name");
  std::vector<std::pair<std::string, int>> rows;  // text, id in index order
  for (t.First(); !t.Eof(); t.Next())
    if (!t.IsNull(1)) rows.emplace_back(t.AsString(1), t.AsInteger(0));
  for (const char* probe : {"C", "Č", "ch", "h", "i", "M", "Ω", "ω", "東", "z", "\xF0\x9F\x98\x80"}) {
    int want = -1;
    for (const auto& [text, id] : rows)
      if (icu.Compare(text, probe) >= 0) {
        want = id;
        break;
      }
    t.FindNearest(probe);
    if (want < 0) EXPECT_EQ(t.RecNo(), t.RecordCount() - 1) << probe;  // past the last: on the last
    else EXPECT_EQ(t.AsInteger(0), want) << probe;
  }
}

// A unique index of a Unicode table refuses a second record with the same letters, built or
// posted, and takes one that differs only in letter case or accent.
TEST_F(UnicodeTable, UniqueIndexRefusesADuplicate) {
  TCollation::SetDefaultLocale("cs_CZ");
  TTable t;
  FillTable(t, TTextForm::Unicode(), {"Čapek", "čapek", "Capek", "Ωmega", "東京"});
  t.AddIndexDef("unique", "Name", {true, false});
  t.SetIndexName("unique");
  for (const char* again : {"Čapek", "東京", "Ωmega"}) {
    t.Append();
    t.SetInteger(0, 99);
    t.SetString(1, again);
    EXPECT_THROW(t.Post(), TKeyViolation) << again;
    t.Cancel();
  }
  t.Append();
  t.SetInteger(0, 100);
  t.SetString(1, "ωmega");
  EXPECT_NO_THROW(t.Post());
  TTable twice;
  FillTable(twice, TTextForm::Unicode(), {"Müller", "Zoë", "Müller"});
  twice.AddIndexDef("unique", "Name", {true, false});
  EXPECT_THROW(twice.SetIndexName("unique"), TKeyViolation);
}

// Search ignores letter case beyond ASCII in a Unicode table; the filter goes by the letters
// the locale's collation sorts as one, as in a code page table.
TEST_F(UnicodeTable, SearchAndFilterIgnoreCaseOfEveryLetter) {
  TCollation::SetDefaultLocale("de_DE");
  TTable t;
  FillTable(t, TTextForm::Unicode(), {"Čapek", "Müller", "Ωmega", "plain", "東京", "Strasse"});
  const struct {
    const char* Text;
    int Found;  // the Id of the record found, 0 for none
  } searches[] = {{"čapek", 1}, {"ČAPEK", 1}, {"MÜLLER", 2}, {"üll", 2}, {"ωmega", 3}, {"ΩMEGA", 3},
                  {"PLAIN", 4}, {"京", 5}, {"capek", 0}, {"muller", 0}, {"straße", 6}};  // ß upper-cases as SS
  for (const auto& s : searches) {
    const bool found = FindMatchInTable(t, {{"Name", s.Text}}, true);
    EXPECT_EQ(found ? t.AsInteger(0) : 0, s.Found) << s.Text;
  }
  const auto filtered = [&](const std::string& text) {
    const TRecordFilter filter(t, {"", text}, "");
    std::string ids;
    t.ForEachRow([&](const TRowView& row) {
      if (filter.Matches(row)) ids += std::to_string(row.Integer(0));
      return true;
    });
    return ids;
  };
  EXPECT_EQ(filtered("mull"), "2");    // ü sorts as u in German
  EXPECT_EQ(filtered("MÜLLER"), "2");
  EXPECT_EQ(filtered("ωMEGA"), "3");
  EXPECT_EQ(filtered("čap"), "1");
  EXPECT_EQ(filtered("cap"), "1");     // and č as c
  EXPECT_EQ(filtered("京"), "5");
  EXPECT_EQ(filtered("A"), "1346");
}

}  // namespace
