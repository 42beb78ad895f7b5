// The build of a String index over many records: keys made on threads and sorted eight bytes
// at a time must give exactly the collation's order (equal texts by their place), for word
// text alike in long prefixes, empty values, a second field, descending and unique indexes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/codePage.h"
#include "platform/collation.h"
#include "platform/formatSettings.h"
#include "platform/textForm.h"
#include "table/memTable.h"
#include "platform/sideBySide.h"

namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

// Titles of a few words from a small list, so that many share their first words (and so
// their first 8, 16 and 24 key bytes), in both cases, with digits, punctuation and accents.
std::string RandomTitle(std::mt19937& rng, bool unicode) {
  static const char* const words[] = {"the", "The", "THE", "river", "River", "rivers", "night", "Night's",
                                      "a", "A", "of", "co-op", "coop", "10", "9", "2nd", "", " ",
                                      "\xC3\xA9" "clair", "eclair", "\xC3\x89" "clair", "na\xC3\xAFve", "naive",
                                      "stra\xC3\x9F" "e", "strasse", "M\xC3\xBCller", "Muller", "MULLER"};
  static const char* const beyond[] = {"\xCE\xA9mega", "\xCF\x89mega", "\xE6\x9D\xB1\xE4\xBA\xAC", "\xC4\x8C" "apek",
                                       "\xF0\x9F\x98\x80", "e\xCC\x81" "clair"};
  std::string s;
  const size_t n = rng() % 7;
  for (size_t i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += unicode && rng() % 8 == 0 ? beyond[rng() % std::size(beyond)] : words[rng() % std::size(words)];
  }
  return s;
}

class IndexBuild : public ::testing::Test {
protected:
  void SetUp() override {
    SetSideBySideParts(4);  // the paths of several parts, on a machine of two threads too
    SetAnsiCodePage(1252);
    SetDecimalSeparator('.');
    TCollation::SetDefaultLocale("en_US");
  }
  void TearDown() override { SetSideBySideParts(0); }
};

// Key order equals Compare's order, in either text form, for random word text: pairs alike in
// long prefixes, one the prefix of the other, equal ones, stray bytes.
TEST_F(IndexBuild, KeyOrderEqualsCompare) {
  for (const char* locale : {"en_US", "cs_CZ", "de_DE"}) {
    const TCollation coll(locale);
    for (const TTextForm* form : {&TTextForm::CodePage(), &TTextForm::Unicode()}) {
      std::mt19937 rng(21);
      int mismatches = 0;
      for (int i = 0; i < 20000; ++i) {
        const std::string a = form->FromUtf8(RandomTitle(rng, form->IsUnicode()));
        std::string b = form->FromUtf8(RandomTitle(rng, form->IsUnicode()));
        if (rng() % 3 == 0) b = a + b;
        if (rng() % 5 == 0) b = a;
        // Now and then bytes that are not well-formed UTF-8 (a Unicode table may be handed
        // them): keys and Compare take each bad sequence as U+FFFD alike.
        if (rng() % 10 == 0)
          for (size_t k = rng() % 4; k > 0; --k) b.insert(b.begin() + static_cast<std::ptrdiff_t>(rng() % (b.size() + 1)), static_cast<char>(0x80 + rng() % 128));
        const int byKeys = Sign(coll.SortKey(a, *form).compare(coll.SortKey(b, *form)));
        if (byKeys != coll.Compare(a, b, *form) && ++mismatches <= 3)
          ADD_FAILURE() << locale << ": \"" << form->ToUtf8(a) << "\" vs \"" << form->ToUtf8(b) << "\"";
      }
      EXPECT_EQ(mismatches, 0) << locale;
    }
  }
}

// Enough records that the keys are made on threads, the first chunks sorted by radix and the
// runs on threads; each index equals a sort of the records by Compare.
TEST_F(IndexBuild, ManyRecordsOrderAsCompare) {
  for (const TTextForm* form : {&TTextForm::CodePage(), &TTextForm::Unicode()}) {
    SCOPED_TRACE(form->IsUnicode() ? "unicode" : "code page");
    TTable t;
    t.SetTextForm(*form);
    t.AddFieldDef("Id", TFieldType::Integer);
    t.AddFieldDef("Title", TFieldType::String, 60);
    t.AddFieldDef("Year", TFieldType::Integer);
    t.CreateDataSet();
    t.SetLogChanges(false);
    struct TRec {
      int Id;
      bool Null;
      std::string Title;
      bool YearNull;
      int Year;
    };
    std::vector<TRec> recs;
    std::mt19937 rng(8);
    const int n = 90000;
    for (int id = 1; id <= n; ++id) {
      TRec r{id, rng() % 20 == 0, form->FromUtf8(RandomTitle(rng, form->IsUnicode())), rng() % 9 == 0,
             static_cast<int>(rng() % 5) - 2};
      t.Append();
      t.SetInteger(0, id);
      if (!r.Null) t.SetString(1, r.Title);
      if (!r.YearNull) t.SetInteger(2, r.Year);
      t.Post();
      if (!r.Null && t.IsNull(1)) r.Null = true;  // an empty text is stored as no value
      recs.push_back(r);
    }
    const TCollation& coll = TCollation::Default();
    const auto titleOrder = [&](const TRec& a, const TRec& b) {
      if (a.Null != b.Null) return a.Null ? -1 : 1;
      return a.Null ? 0 : coll.Compare(a.Title, b.Title, *form);
    };
    const auto yearOrder = [](const TRec& a, const TRec& b) {
      if (a.YearNull != b.YearNull) return a.YearNull ? -1 : 1;
      return a.YearNull ? 0 : (a.Year > b.Year) - (a.Year < b.Year);
    };
    const struct {
      const char* Name;
      const char* Fields;
      bool Descending;
    } indexes[] = {{"title", "Title", false}, {"down", "Title", true}, {"titleYear", "Title;Year", false},
                   {"yearTitle", "Year;Title", true}};
    for (const auto& ix : indexes) {
      SCOPED_TRACE(ix.Name);
      std::vector<TRec> want = recs;
      const bool yearFirst = std::string(ix.Fields) == "Year;Title";
      const bool withYear = std::string(ix.Fields) != "Title";
      std::sort(want.begin(), want.end(), [&](const TRec& a, const TRec& b) {
        int c = yearFirst ? yearOrder(a, b) : titleOrder(a, b);
        if (c == 0 && withYear) c = yearFirst ? titleOrder(a, b) : yearOrder(a, b);
        if (ix.Descending) c = -c;
        return c != 0 ? c < 0 : a.Id < b.Id;
      });
      t.AddIndexDef(ix.Name, ix.Fields, {false, ix.Descending});
      t.SetIndexName(ix.Name);
      int row = 0, wrong = 0;
      for (t.First(); !t.Eof(); t.Next(), ++row)
        if (t.AsInteger(0) != want[static_cast<size_t>(row)].Id && ++wrong <= 3)
          ADD_FAILURE() << "row " << row << ": id " << t.AsInteger(0) << ", want " << want[static_cast<size_t>(row)].Id;
      EXPECT_EQ(row, n);
      EXPECT_EQ(wrong, 0);
    }
    // A unique index over these records has duplicates to refuse; over Id;Title none.
    t.AddIndexDef("unique", "Title", {true, false});
    EXPECT_THROW(t.SetIndexName("unique"), TKeyViolation);
    t.AddIndexDef("uniqueIds", "Title;Id", {true, false});
    EXPECT_NO_THROW(t.SetIndexName("uniqueIds"));
  }
}

}  // namespace
