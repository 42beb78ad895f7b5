/*
 * Checks the conversion between single-byte Windows code pages and Unicode, and the sort keys
 * built for texts in those code pages. Bytes go to code points and UTF-8 and back, with fixed
 * results for characters a code page lacks and for malformed input. The collation tests compare
 * the order of keys with the collator's direct comparison. SetAnsiCodePage changes a setting
 * shared by the tests, so those that sort text choose a code page first and put 1252 back where
 * they used others.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/codePage.h"
#include "platform/collation.h"
#include "platform/errors.h"

namespace {

TEST(CodePage, CzechLettersIn1250) {
  const TCodePage cp(1250);
  const struct {
    const char* Utf8;
    const char* Bytes;
  } cases[] = {
      {"ř", "\xF8"}, {"Ř", "\xD8"}, {"č", "\xE8"}, {"Č", "\xC8"}, {"š", "\x9A"},
      {"ž", "\x9E"}, {"ů", "\xF9"}, {"€", "\x80"}, {"Žluťoučký kůň", "\x8Elu\x9Dou\xE8k\xFD k\xF9\xF2"},
  };
  for (const auto& c : cases) {
    // The letters are tested in both directions, since a wrong entry in one table need not show in
    // the other.
    EXPECT_EQ(cp.FromUtf8(c.Utf8), c.Bytes) << c.Utf8;
    EXPECT_EQ(cp.ToUtf8(c.Bytes), c.Utf8) << c.Utf8;
  }
}

TEST(CodePage, EveryAssignedByteRoundTripsInEveryCodePage) {
  for (int number = 1250; number <= 1258; ++number) {
    const TCodePage cp(number);
    int assigned = 0;
    // Starts at 1; the zero byte is left out of the round trips.
    for (int b = 1; b < 256; ++b) {
      const std::string byte(1, static_cast<char>(b));
      // U+FFFD from ToUnicode marks a byte to which the code page gives no letter. Those bytes
      // have tests of their own below.
      if (cp.ToUnicode(static_cast<unsigned char>(b)) == 0xFFFD) continue;
      ++assigned;
      EXPECT_EQ(cp.FromUtf8(cp.ToUtf8(byte)), byte) << number << " byte " << b;
    }
    // Without this, a code page that reported nearly all bytes as unassigned would skip the check
    // above and pass.
    EXPECT_GT(assigned, 200) << number;
    EXPECT_EQ(cp.ToUnicode('A'), U'A');
  }
}

// A byte without a letter is no letter (ToUnicode), yet in Unicode text it has a private-use
// code point of its own that comes back as that byte; U+FFFD is no byte at all.
TEST(CodePage, UnassignedByteHasACodePointOfItsOwn) {
  const TCodePage cp(1252);
  EXPECT_EQ(cp.ToUnicode(0x81), 0xFFFDu);
  // The code point is 0xEF00 plus the byte, so 0x81 gives U+EF81, in UTF-8 EE BE 81.
  EXPECT_EQ(cp.TextCodePoint(0x81), U'\uEF81');
  EXPECT_EQ(cp.ToUtf8("a\x81\x9D"), "a\xEE\xBE\x81\xEE\xBE\x9D");
  EXPECT_EQ(cp.FromUtf8("a\xEE\xBE\x81\xEE\xBE\x9D"), "a\x81\x9D");
  EXPECT_EQ(cp.FromUnicode(0xEF81), 0x81);
  // -1 means that no byte stands for the code point; FromUtf8 then puts "?" in its place.
  EXPECT_EQ(cp.FromUnicode(0xFFFD), -1);
  EXPECT_EQ(cp.FromUtf8("\xEF\xBF\xBD"), "?");
  // The code point of a byte that has a letter ("€", "A") is no byte.
  EXPECT_EQ(cp.FromUnicode(0xEF80), -1);
  // 0x41 is "A", which already has U+0041. If U+EF41 gave it too, two different Unicode texts
  // would become the same bytes.
  EXPECT_EQ(cp.FromUnicode(0xEF41), -1);
  EXPECT_EQ(cp.FromUtf8("\xEE\xBE\x80"), "?");
}

TEST(CodePage, EveryByteRoundTripsThroughUnicodeInEveryCodePage) {
  for (int number = 1250; number <= 1258; ++number) {
    const TCodePage cp(number);
    std::string all;
    std::vector<char32_t> points;
    for (int b = 1; b < 256; ++b) {
      all += static_cast<char>(b);
      points.push_back(cp.TextCodePoint(static_cast<unsigned char>(b)));
      EXPECT_NE(points.back(), 0xFFFDu) << number << " byte " << b;
      EXPECT_EQ(cp.FromUnicode(points.back()), b) << number << " byte " << b;
    }
    // The single bytes were checked in the loop; here they stand side by side in one string, so a
    // sequence that runs into its neighbour would show.
    EXPECT_EQ(cp.FromUtf8(cp.ToUtf8(all)), all) << number;
    std::sort(points.begin(), points.end());
    // After sorting, equal code points would stand next to each other; finding none proves that no
    // two bytes share one.
    EXPECT_EQ(std::adjacent_find(points.begin(), points.end()), points.end()) << number;
  }
}

// A whole character that the code page lacks gives one "?", malformed input gives blanks. A
// sequence cut short counts once, so E2 82 before "z" is one blank; bytes that can't begin a valid
// sequence together count singly, so the surrogate ED A0 80 is three.
TEST(CodePage, FromUtf8MissingAndMalformed) {
  const TCodePage cp(1252);
  const struct {
    const char* Name;
    std::string Utf8;
    std::string Bytes;
  } cases[] = {
      {"missing character", "a\xE6\x97\xA5z", "a?z"},          // a CJK ideograph
      {"missing outside the BMP", "\xF0\x9F\x98\x80", "?"},
      {"lone continuation byte", "a\x80z", "a z"},
      {"truncated at the end", "a\xC3", "a "},
      {"truncated three-byte sequence", "\xE2\x82z", " z"},
      {"overlong form", "\xC0\xAF", "  "},
      {"surrogate", "\xED\xA0\x80", "   "},
      {"invalid lead byte", "\xFF", " "},
      {"latin letters", "caf\xC3\xA9 \xE2\x82\xAC", "caf\xE9 \x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(cp.FromUtf8(c.Utf8), c.Bytes) << c.Name;
}

TEST(CodePage, UpperCaseThroughUnicode) {
  const TCodePage cp1250(1250), cp1252(1252), cp1251(1251);
  EXPECT_EQ(cp1250.UpperCase(cp1250.FromUtf8("žluťoučký kůň 1a")),
            cp1250.FromUtf8("ŽLUŤOUČKÝ KŮŇ 1A"));
  // In 1252 ÿ is 0xFF and Ÿ is 0x9F; taking off 0x20, as for é, would give 0xDF, which is ß. ß
  // itself stays, having no capital in the code page.
  EXPECT_EQ(cp1252.UpperCase(cp1252.FromUtf8("ÿ ß é")), cp1252.FromUtf8("Ÿ ß É"));
  EXPECT_EQ(cp1251.UpperCase(cp1251.FromUtf8("привет")), cp1251.FromUtf8("ПРИВЕТ"));
}

// 437 is a code page but not one of this family, and 1259 is the first number past its end.
TEST(CodePage, OnlyWindowsCodePages) {
  EXPECT_THROW(TCodePage(437), TError);
  EXPECT_THROW(TCodePage(1259), TError);
}

// The language alone decides: the country, the encoding and the part after "@" don't count, nor
// does letter case. ru_RU.KOI8-R therefore gives 1251, and a language without an entry, such as
// ja, gives 1252.
TEST(CodePage, ChosenFromLocaleLanguage) {
  const struct {
    const char* Locale;
    int CodePage;
  } cases[] = {
      {"cs_CZ.UTF-8", 1250}, {"pl_PL", 1250}, {"ro", 1250},     {"ru_RU.KOI8-R", 1251},
      {"uk_UA.UTF-8", 1251}, {"el_GR", 1253}, {"tr_TR", 1254},  {"he_IL", 1255},
      {"ar_EG", 1256},       {"lt_LT", 1257}, {"vi_VN", 1258},  {"en_US.UTF-8", 1252},
      {"de_DE@euro", 1252},  {"C", 1252},     {"POSIX", 1252},  {"", 1252},
      {"C.UTF-8", 1252},     {"ja_JP", 1252}, {"CS_CZ", 1250},
  };
  for (const auto& c : cases) EXPECT_EQ(CodePageForLocale(c.Locale), c.CodePage) << c.Locale;
}

TEST(CodePage, SetAnsiCodePageKeepsEarlierReferencesValid) {
  SetAnsiCodePage(1250);
  // The reference is held across the change and read afterwards, so a new choice must not
  // overwrite or free the earlier code page.
  const TCodePage& first = AnsiCodePage();
  SetAnsiCodePage(1252);
  EXPECT_EQ(AnsiCodePage().Number(), 1252);
  EXPECT_EQ(first.Number(), 1250);
  EXPECT_THROW(SetAnsiCodePage(850), TError);
  // A refused number leaves the code page chosen before it in force.
  EXPECT_EQ(AnsiCodePage().Number(), 1252);
}

TEST(Utf8, WellFormed) {
  EXPECT_TRUE(IsWellFormedUtf8(""));
  EXPECT_TRUE(IsWellFormedUtf8("plain ascii"));
  // One sequence each of two, three and four bytes.
  EXPECT_TRUE(IsWellFormedUtf8("\xC5\x99\xE2\x82\xAC\xF0\x9F\x98\x80"));
  EXPECT_FALSE(IsWellFormedUtf8("\xF8"));          // a 1250 byte, not UTF-8
  EXPECT_FALSE(IsWellFormedUtf8("a\xC5"));         // cut short
  EXPECT_FALSE(IsWellFormedUtf8("\xC0\x80"));      // overlong
  EXPECT_FALSE(IsWellFormedUtf8("\xED\xBF\xBF"));  // surrogate
  EXPECT_FALSE(IsWellFormedUtf8("\xF4\x90\x80\x80"));  // past U+10FFFF
}

// Sorting by keys gives the collator's order, and keys appended field after field still
// compare field by field.
TEST(Collation, KeysFollowLocaleOrder) {
  SetAnsiCodePage(1250);
  const TCodePage& cp = AnsiCodePage();
  const TCollation czech("cs_CZ");
  std::vector<std::string> words;
  // In Czech "ch" is a letter after "h", so chata follows hrad, and "č" comes after "c", so čaj
  // follows both forms of cesta. Byte order would give neither.
  for (const char* w : {"dům", "chata", "hrad", "čaj", "cesta", "Cesta", "zámek", "ňadra"})
    words.push_back(cp.FromUtf8(w));
  std::sort(words.begin(), words.end(), [&](const std::string& a, const std::string& b) {
    // Strings compare their bytes as unsigned, which is the order the keys are made for.
    return czech.SortKey(a) < czech.SortKey(b);
  });
  std::vector<std::string> shown;
  for (const auto& w : words) shown.push_back(cp.ToUtf8(w));
  const std::vector<std::string> expected = {"cesta", "Cesta", "čaj",  "dům",
                                             "hrad",  "chata", "ňadra", "zámek"};
  EXPECT_EQ(shown, expected);
  for (size_t i = 0; i + 1 < words.size(); ++i)
    EXPECT_LT(czech.Compare(words[i], words[i + 1]), 0) << shown[i];
  EXPECT_EQ(czech.Compare("abc", "abc"), 0);
  EXPECT_NE(czech.Compare("abc", "ABC"), 0);  // letter case counts

  // The records are ("ab", "z") and ("abc", "a"). The first field decides, since "ab" comes before
  // "abc"; keys that ran together without a boundary would compare like "abz" and "abca" and give
  // the opposite order.
  std::string ab, abc;
  czech.AppendSortKey("ab", ab);
  czech.AppendSortKey("z", ab);
  czech.AppendSortKey("abc", abc);
  czech.AppendSortKey("a", abc);
  EXPECT_LT(ab, abc);
  SetAnsiCodePage(1252);
}

TEST(Collation, EnglishCaseOrderAndLongText) {
  SetAnsiCodePage(1252);
  const TCollation english("en_US");
  EXPECT_LT(english.Compare("a", "A"), 0);
  EXPECT_LT(english.Compare("A", "b"), 0);
  // Long enough that a key buffer of modest fixed size would not hold it; the last letter must
  // still count, as the longer text below sorts after it.
  const std::string longText(5000, 'q');
  EXPECT_EQ(english.SortKey(longText), english.SortKey(longText));
  EXPECT_LT(english.SortKey(longText), english.SortKey(longText + "q"));
}

// Keys are built from per-byte tables where the locale allows it and through ICU's iterator
// for texts with contractions or marks; either way they must order exactly as the collator.
TEST(Collation, KeysOrderAsTheCollatorInManyLocales) {
  const struct {
    const char* Locale;
    int CodePage;
  } cases[] = {
      {"en_US", 1252}, {"de@collation=phonebook", 1252}, {"sv_SE", 1252}, {"da_DK", 1252},
      {"cs_CZ", 1250}, {"hu_HU", 1250}, {"pl_PL", 1250}, {"ru_RU", 1251}, {"el_GR", 1253},
      {"tr_TR", 1254}, {"he_IL", 1255}, {"ar_EG", 1256}, {"lt_LT", 1257}, {"vi_VN", 1258},
      {"fr_CA", 1252},
  };
  for (const auto& c : cases) {
    SetAnsiCodePage(c.CodePage);
    const TCodePage& cp = AnsiCodePage();
    const TCollation coll(c.Locale);
    // A fixed seed, set anew for each locale, so a failure repeats and doesn't depend on the
    // locales before it.
    std::mt19937 rng(7);
    std::string letters;
    for (int b = 1; b < 256; ++b)
      if (cp.ToUnicode(static_cast<unsigned char>(b)) != 0xFFFD) letters += static_cast<char>(b);
    const std::string plain = "aeiouchCHcsszdzsnylyAEhll ";  // runs and contractions
    const auto text = [&] {
      // Now and then longer than the compressed runs of common weights.
      std::string s(rng() % 12 == 0 ? 60 + rng() % 140 : rng() % 8, ' ');
      // Half of the texts are drawn mostly from the plain letters, with about one in ten from the
      // whole code page; the other half use the whole code page throughout.
      const bool mostlyPlain = rng() % 2 == 0;
      for (char& ch : s)
        ch = mostlyPlain && rng() % 10 ? plain[rng() % plain.size()] : letters[rng() % letters.size()];
      return s;
    };
    int mismatches = 0;
    for (int i = 0; i < 4000; ++i) {
      const std::string a = text();
      // Two independent texts mostly differ at the first letter. Equal texts, texts with one
      // letter changed and texts that continue the other make the later parts of the keys decide.
      std::string b = rng() % 3 == 0 ? a : text();
      if (!b.empty() && rng() % 2) b[rng() % b.size()] = letters[rng() % letters.size()];
      if (rng() % 4 == 0) b = a + b.substr(0, b.size() / 2);
      const int byKeys = coll.SortKey(a).compare(coll.SortKey(b));
      const int expected = coll.Compare(a, b);
      // The key comparison is brought down to -1, 0 or 1 to match Compare's result. Each mismatch
      // is counted, but only the first three of a locale are printed.
      if ((byKeys > 0) - (byKeys < 0) != expected && ++mismatches <= 3)
        ADD_FAILURE() << c.Locale << ": \"" << cp.ToUtf8(a) << "\" vs \"" << cp.ToUtf8(b) << "\"";
    }
    EXPECT_EQ(mismatches, 0) << c.Locale;
  }
  SetAnsiCodePage(1252);
}

}  // namespace
