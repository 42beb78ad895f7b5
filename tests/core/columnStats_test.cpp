// The figures of a column over the shown records: against values worked out by hand, with empty
// values, and kept right through every kind of change the table makes (post, delete, the whole
// record calls of undo, a batch append, a reload), each checked against a fresh walk.
#include <gtest/gtest.h>

#include "dataeditor/columnStats.h"
#include "rowTable.h"

namespace {

// Name, Qty, Price; two empty Qty, one empty Price, one empty and one missing Name.
const std::vector<TRow> Rows = {
    {"apple", 4, 1.5}, {nullptr, -2, 2.25}, {"pear", std::nullopt, 0.1},
    {"", 10, std::nullopt}, {"fig", std::nullopt, -7.0}, {"plum", 4, 0.2}};

void ExpectSame(const TColumnFigures& a, const TColumnFigures& b) {
  EXPECT_EQ(a.Rows, b.Rows);
  EXPECT_EQ(a.Count, b.Count);
  EXPECT_EQ(a.IntegerSum, b.IntegerSum);
  EXPECT_DOUBLE_EQ(a.Sum(), b.Sum());
  EXPECT_EQ(a.Min, b.Min);
  EXPECT_EQ(a.Max, b.Max);
}

// The figures a new walk finds now.
TColumnFigures Fresh(TTable& t, int field) {
  TColumnStats s(t);
  s.SetField(field);
  return s.Figures();
}

}  // namespace

TEST(ColumnStats, FiguresOfEachTypeLeaveEmptyValuesOut) {
  TTable t;
  Fill(t, Rows);
  TColumnStats s(t);
  s.SetField(1);  // Qty: 4, -2, 10, 4
  TColumnFigures q = s.Figures();
  EXPECT_EQ(q.Rows, 6);
  EXPECT_EQ(q.Count, 4);
  EXPECT_TRUE(q.Numeric);
  EXPECT_EQ(q.IntegerSum, 16);
  EXPECT_DOUBLE_EQ(q.Average(), 4.0);
  EXPECT_EQ(q.Min, -2);
  EXPECT_EQ(q.Max, 10);

  s.SetField(2);  // Price: 1.5, 2.25, 0.1, -7, 0.2
  TColumnFigures p = s.Figures();
  EXPECT_EQ(p.Count, 5);
  EXPECT_NEAR(p.Sum(), -2.95, 1e-12);
  EXPECT_NEAR(p.Average(), -0.59, 1e-12);
  EXPECT_EQ(p.Min, -7.0);
  EXPECT_EQ(p.Max, 2.25);

  s.SetField(0);  // Name: the empty text counts as no value
  TColumnFigures n = s.Figures();
  EXPECT_FALSE(n.Numeric);
  EXPECT_EQ(n.Count, 4);
  EXPECT_EQ(n.Rows, 6);
}

TEST(ColumnStats, NoRecordsAndAColumnWithNoValues) {
  TTable t;
  Fill(t, {{"a", std::nullopt, std::nullopt}, {"b", std::nullopt, std::nullopt}});
  TColumnStats s(t);
  s.SetField(1);
  EXPECT_EQ(s.Figures().Count, 0);
  EXPECT_EQ(s.Figures().Rows, 2);
  EXPECT_EQ(s.Figures().Average(), 0);
  TTable empty;
  Fill(empty, {});
  TColumnStats e(empty);
  e.SetField(2);
  EXPECT_EQ(e.Figures().Rows, 0);
  EXPECT_EQ(e.Figures().Count, 0);
}

TEST(ColumnStats, APostIsFollowedWithoutAWalk) {
  TTable t;
  Fill(t, Rows);
  TColumnStats s(t);
  s.SetField(1);
  s.Figures();
  const int64_t walks = s.Walks();
  t.MoveTo(3);  // Qty 10 -> 7: the only record with the maximum loses it
  t.Edit();
  t.SetInteger(1, 7);
  t.Post();
  EXPECT_EQ(s.Figures().IntegerSum, 13);
  EXPECT_EQ(s.Figures().Max, 7);  // found again by a walk: 4, -2, 7, 4
  ExpectSame(s.Figures(), Fresh(t, 1));
  // A new record, a new minimum, then a record with an empty value.
  const int64_t afterMax = s.Walks();
  t.Append();
  t.SetInteger(1, -5);
  t.Post();
  t.Append();
  t.SetString(0, "x");
  t.Post();
  EXPECT_EQ(s.Figures().Min, -5);
  EXPECT_EQ(s.Figures().Rows, 8);
  EXPECT_EQ(s.Walks(), afterMax);
  ExpectSame(s.Figures(), Fresh(t, 1));
  EXPECT_GT(afterMax, walks);
}

TEST(ColumnStats, AnExtremeHeldTwiceSurvivesOneRemoval) {
  TTable t;
  Fill(t, Rows);  // Qty 4, -2, 10, 4; one more 10 is appended
  TColumnStats s(t);
  s.SetField(1);
  t.Append();
  t.SetInteger(1, 10);
  t.Post();
  s.Figures();
  const int64_t walks = s.Walks();
  t.MoveTo(3);  // one of the two 10s
  ASSERT_EQ(t.AsInteger(1), 10);
  t.Delete();
  EXPECT_EQ(s.Figures().Max, 10);
  EXPECT_EQ(s.Walks(), walks);  // the other 10 still stands: no walk
  ExpectSame(s.Figures(), Fresh(t, 1));
}

TEST(ColumnStats, UndoCallsBatchAppendAndReloadKeepItRight) {
  TTable t;
  Fill(t, Rows);
  for (int field = 0; field < 3; ++field) {
    SCOPED_TRACE(field);
    TColumnStats s(t);
    s.SetField(field);
    s.Figures();
    t.First();
    const TBookmark b = t.GetBookmark();
    const TRecordValues was = t.RecordValues(b);
    TRecordValues changed = was;
    changed[0].Null = false;
    changed[0].S = "quince";
    changed[1].Null = true;
    changed[2].Null = false;
    changed[2].F = 99.5;
    t.ReplaceRecord(b, changed);
    ExpectSame(s.Figures(), Fresh(t, field));
    t.RemoveRecord(b);
    ExpectSame(s.Figures(), Fresh(t, field));
    const TBookmark back = t.InsertRecord(0, was);
    ExpectSame(s.Figures(), Fresh(t, field));

    t.BeginAppend();
    TRecordValues extra(3);
    extra[1].Null = false;
    extra[1].I = 1000;
    extra[2].Null = false;
    extra[2].F = -0.5;
    t.AppendValues(extra);
    t.AppendValues(TRecordValues(3));
    t.CommitAppend();
    ExpectSame(s.Figures(), Fresh(t, field));
    t.Last();
    t.RemoveRecord(t.GetBookmark());
    t.Last();
    t.RemoveRecord(t.GetBookmark());
    (void)back;
  }
}

TEST(ColumnStats, ARecordBeingEditedCountsAsPostedAndIsNotPosted) {
  TTable t;
  Fill(t, Rows);
  TColumnStats s(t);
  s.SetField(1);
  t.MoveTo(0);
  t.Edit();
  t.SetInteger(1, 500);
  s.Invalidate();  // a walk while the edit goes on
  EXPECT_EQ(s.Figures().IntegerSum, 16);
  EXPECT_EQ(t.State(), TTableState::Edit);
  t.Cancel();
  t.Insert();  // the unposted new row is not counted
  EXPECT_EQ(s.Figures().Rows, 6);
  t.Cancel();
}

TEST(ColumnStats, ManyFloatChangesLeaveTheSumAsAWalkFindsIt) {
  TTable t;
  Fill(t, {{"a", 1, 1e16}, {"b", 2, 1.0}});
  TColumnStats s(t);
  s.SetField(2);
  s.Figures();
  t.MoveTo(1);
  for (int i = 0; i < 1000; ++i) {
    t.Edit();
    t.SetFloat(2, 0.1 * (i % 7));
    t.Post();
  }
  EXPECT_EQ(s.Figures().Sum(), Fresh(t, 2).Sum());
}

TEST(ColumnStats, AReloadIsWalkedAgain) {
  TTable t;
  Fill(t, Rows);
  TColumnStats s(t);
  s.SetField(1);
  EXPECT_EQ(s.Figures().IntegerSum, 16);
  TTable other;
  Fill(other, {{"z", 3, 1.0}});
  t.LoadFromPacket(other.XmlText());
  EXPECT_EQ(s.Figures().IntegerSum, 3);
  EXPECT_EQ(s.Figures().Rows, 1);
}
