/*
 * Checks how the two text forms count, cut, convert and upper-case: Unicode goes by code points,
 * the code page by single bytes.
 */
#include <gtest/gtest.h>

#include "platform/codePage.h"
#include "platform/textForm.h"

TEST(TextForm, UnicodeCountsAndCutsByLetter) {
  const TTextForm& u = TTextForm::Unicode();
  const std::string text = "a\xC4\x8C\xE6\x9D\xB1\xF0\x9F\x98\x80z";  // a Č 東 😀 z
  EXPECT_EQ(u.Letters(text), 5u);
  // Letters of 1, 2, 3, 4 and 1 bytes end at 1, 3, 6, 10 and 11; asking for 9 stops at 11.
  struct {
    size_t Letters, Bytes;
  } cases[] = {{0, 0}, {1, 1}, {2, 3}, {3, 6}, {4, 10}, {5, 11}, {9, 11}};
  for (const auto& c : cases) EXPECT_EQ(u.BytesOfLetters(text, c.Letters), c.Bytes) << c.Letters;
  EXPECT_EQ(u.ToUtf8(text), text);
  EXPECT_TRUE(u.Holds(U'\U0001F600'));
  EXPECT_FALSE(u.Holds(0xD800));
}

TEST(TextForm, CodePageIsByteForByte) {
  SetAnsiCodePage(1250);
  const TTextForm& cp = TTextForm::CodePage();
  // Split because the hex escape would take in the following a.
  const std::string bytes = "\xC8" "apek";  // Čapek in 1250
  EXPECT_EQ(cp.Letters(bytes), 5u);
  EXPECT_EQ(cp.BytesOfLetters(bytes, 3), 3u);
  EXPECT_EQ(cp.ToUtf8(bytes), "\xC4\x8C" "apek");
  // 東 has no byte in 1250, so its three bytes become one question mark.
  EXPECT_EQ(cp.FromUtf8("\xC4\x8C" "apek \xE6\x9D\xB1"), "\xC8" "apek ?");
  EXPECT_TRUE(cp.Holds(U'Č'));
  EXPECT_FALSE(cp.Holds(U'東'));
  EXPECT_EQ(cp.UpperCase("\xE8" "apek"), "\xC8" "APEK");
}

TEST(TextForm, UnicodeUpperCaseAndMalformedText) {
  const TTextForm& u = TTextForm::Unicode();
  EXPECT_EQ(u.UpperCase("abc"), "ABC");
  EXPECT_EQ(u.UpperCase("\xC4\x8D" "apek \xCF\x89"), "\xC4\x8C" "APEK \xCE\xA9");  // čapek ω
  EXPECT_EQ(u.FromUtf8("a\xC3(b\xFF"), "a\xEF\xBF\xBD(b\xEF\xBF\xBD");
  // A cut-off three-byte letter gives one U+FFFD per byte left, not one for the whole.
  EXPECT_EQ(WellFormedUtf8("\xE6\x9D"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}
