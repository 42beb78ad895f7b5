/*
 * Checks FindMatchInTable by the record the table is left on as well as by the returned flag. The
 * tests fill a fresh TTable through Fill, place it on a start record, edit it or put an index in
 * force where needed, then run the search and read Name to see where the walk ended. When nothing
 * matches, a table in Browse must be back on its start record. Code page and decimal separator are
 * settings outside the table that matching depends on, so the fixture sets both first.
 */
#include "dataeditor/searchMatch.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/codePage.h"
#include "platform/formatSettings.h"
#include "rowTable.h"

namespace {

// The row numbers serve as StartRow. "ab" occurs in rows 0, 2 and 3 when letter case is ignored,
// which tells a first match from a next one, and 12 is a prefix of 123, which tells equality from
// a prefix match.
const std::vector<TRow> Sample = {
    {"Abc", 123, 1.5},             // 0
    {"xyz", std::nullopt, std::nullopt},  // 1: empty numbers
    {"CAB", 12, 2.25},             // 2
    {"ab", 7, -0.5},               // 3
    {"caf\xE9", 5, 3},             // 4: "café" in code page 1252
};

class SearchMatchTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetAnsiCodePage(1252);
    SetDecimalSeparator('.');
  }
  // The separator outlives the fixture object, so a test that switched to ',' must not pass it on
  // to later tests in the process.
  void TearDown() override { SetDecimalSeparator('.'); }
};

// With FromFirst the search begins at the first record whatever StartRow is; StartRow then matters
// as the place a failed search must return to. Without it the search begins after StartRow.
struct TCase {
  const char* What;
  std::vector<TCriterion> Criteria;
  bool FromFirst;
  int StartRow;
  const char* Found;  // Name of the record the table ends on when found; nullptr: not found
};

TEST_F(SearchMatchTest, CasesOnTheStoredOrder) {
  const TCase cases[] = {
      {"empty criteria match the first", {}, true, 2, "Abc"},
      {"box with empty text is skipped", {{"Qty", ""}}, true, 3, "Abc"},
      {"String anywhere, any letter case", {{"Name", "ab"}}, true, 4, "Abc"},
      {"next one after Abc is CAB", {{"Name", "ab"}}, false, 0, "CAB"},
      {"bytes above 127 upper-cased by the code page", {{"Name", "CAF\xC9"}}, true, 0, "caf\xE9"},
      {"text is not trimmed", {{"Name", " ab"}}, true, 0, nullptr},
      {"Integer equality, not a prefix", {{"Qty", "12"}}, true, 0, "CAB"},
      {"Integer text that is no number matches nothing", {{"Qty", "1x"}}, true, 2, nullptr},
      {"0 matches an empty Integer", {{"Qty", "0"}}, true, 0, "xyz"},
      {"0 matches an empty Float", {{"Price", "0"}}, true, 0, "xyz"},
      {"Float equality", {{"Price", "2.25"}}, true, 0, "CAB"},
      {"negative Float", {{"Price", "-0.5"}}, true, 0, "ab"},
      {"Float text that is no number", {{"Price", "a"}}, true, 1, nullptr},
      {"two criteria must both match", {{"Name", "ab"}, {"Qty", "12"}}, true, 0, "CAB"},
      {"two criteria, none has both", {{"Name", "xyz"}, {"Qty", "12"}}, true, 3, nullptr},
      {"one uncomparable criterion spoils the rest", {{"Name", "ab"}, {"Qty", "x"}}, true, 1,
       nullptr},
      {"field missing from the table", {{"Colour", "red"}}, true, 1, nullptr},
      {"field name in another letter case", {{"nAmE", "XY"}}, true, 0, "xyz"},
      {"next from the last record", {}, false, 4, nullptr},
      {"no next match returns to the start", {{"Name", "Abc"}}, false, 0, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TTable t;
    Fill(t, Sample);
    t.MoveTo(c.StartRow);
    const std::string startName = t.AsString(0);
    const bool found = FindMatchInTable(t, c.Criteria, c.FromFirst);
    EXPECT_EQ(found, c.Found != nullptr);
    EXPECT_EQ(t.AsString(0), c.Found ? c.Found : startName);
    // A walk without a match runs to the end, so returning to the start record must also clear
    // Eof.
    EXPECT_FALSE(t.Eof());
  }
}

TEST_F(SearchMatchTest, FloatUsesTheUsersSeparator) {
  SetDecimalSeparator(',');
  TTable t;
  Fill(t, Sample);
  EXPECT_TRUE(FindMatchInTable(t, {{"Price", "2,25"}}, true));
  EXPECT_EQ(t.AsString(0), "CAB");
  // Moves off CAB, so that staying on Abc proves the failed search restored its start.
  t.First();
  EXPECT_FALSE(FindMatchInTable(t, {{"Price", "2.25"}}, true));
  EXPECT_EQ(t.AsString(0), "Abc");
}

TEST_F(SearchMatchTest, WalkFollowsTheIndexInForce) {
  TTable t;
  Fill(t, Sample);
  t.AddIndexDef("ByQty", "Qty", TIndexOptions{false, true});  // 123, 12, 7, 5, empty
  t.SetIndexName("ByQty");
  t.First();
  ASSERT_EQ(t.AsString(0), "Abc");
  // "ab" matches Abc, CAB and ab: in this order CAB comes after Abc, then ab.
  EXPECT_TRUE(FindMatchInTable(t, {{"Name", "ab"}}, false));
  EXPECT_EQ(t.AsString(0), "CAB");
  EXPECT_TRUE(FindMatchInTable(t, {{"Name", "ab"}}, false));
  EXPECT_EQ(t.AsString(0), "ab");
  // Only the café and xyz rows follow ab in this order, and the search does not wrap round to Abc.
  EXPECT_FALSE(FindMatchInTable(t, {{"Name", "ab"}}, false));
  EXPECT_EQ(t.AsString(0), "ab");
  // From the first in this order, the empty Qty comes last.
  EXPECT_TRUE(FindMatchInTable(t, {{"Price", "3"}}, true));
  EXPECT_EQ(t.AsString(0), "caf\xE9");
}

TEST_F(SearchMatchTest, EmptyTableFindsNothing) {
  TTable t;
  Fill(t, {});
  // Empty criteria match any record, but here there is none to match.
  EXPECT_FALSE(FindMatchInTable(t, {}, true));
  EXPECT_FALSE(FindMatchInTable(t, {{"Name", "a"}}, false));
  EXPECT_EQ(t.RecordCount(), 0);
}

TEST_F(SearchMatchTest, TheFirstMovePostsAChangedRecord) {
  TTable t;
  Fill(t, Sample);
  t.MoveTo(1);
  t.Edit();
  t.SetString(0, "found me");
  EXPECT_TRUE(FindMatchInTable(t, {{"Name", "FOUND"}}, true));
  EXPECT_EQ(t.State(), TTableState::Browse);
  EXPECT_EQ(t.AsString(0), "found me");
  EXPECT_EQ(t.RecordCount(), 5);
}

TEST_F(SearchMatchTest, ARefusedPostPassesOnAndTheRecordStaysInEditing) {
  TTable t;
  Fill(t, Sample, /*nameRequired=*/true);
  t.MoveTo(2);
  t.Edit();
  t.SetNull(0);
  // With empty criteria the first record would match, so only the refused post can stop this
  // search.
  EXPECT_THROW(FindMatchInTable(t, {}, true), TError);
  EXPECT_TRUE(IsEditing(t.State()));
  EXPECT_EQ(t.RecNo(), 2);
}

TEST_F(SearchMatchTest, AnUnpostedInsertIsDroppedAndTheWalkEndsOnARealRecord) {
  TTable t;
  Fill(t, Sample);
  t.MoveTo(2);
  t.Insert();  // unchanged: the first move cancels it
  EXPECT_FALSE(FindMatchInTable(t, {{"Name", "nowhere"}}, true));
  EXPECT_EQ(t.State(), TTableState::Browse);
  EXPECT_EQ(t.RecordCount(), 5);
  EXPECT_GE(t.RecNo(), 0);
}

}  // namespace
