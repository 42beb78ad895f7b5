// Whole records put back, changed and taken out (undo), a batch appended all or nothing
// (import), and a load given up part way.
#include <gtest/gtest.h>

#include "platform/codePage.h"
#include "platform/sideBySide.h"
#include "platform/formatSettings.h"
#include "rowTable.h"
#include "table/memTable.h"

namespace {

// Stored order ("bac"), name order ("abc") and descending quantity order ("cba") all differ, so an
// expected string of names shows which order was read. Both indexes are built before a test
// starts, and ByName, which is unique, is left in force.
class TableRecords : public ::testing::Test {
protected:
  void SetUp() override {
    SetAnsiCodePage(1252);
    SetDecimalSeparator('.');
    Fill(T, {{"b", 2, 0.1}, {"a", 1, 1.0 / 3}, {"c", 3, {}}});
    T.AddIndexDef("ByName", "Name", TIndexOptions{true, false});
    T.AddIndexDef("ByQty", "Qty", TIndexOptions{false, true});
    // Selecting an index is what builds it. ByQty is selected just for that, so the tests can
    // later check that changes made under ByName reached it too.
    T.SetIndexName("ByQty");
    T.SetIndexName("ByName");
  }
  // The Name column in the order in force, and in the stored order.
  std::string Names() {
    std::string s;
    for (int r = 0; r < T.RowCount(); ++r) s += T.IsNullAt(r, 0) ? "-" : T.TextAt(r, 0);
    return s;
  }
  // Drops to no index and then puts the old one back. A change of index keeps the current record,
  // so tests can call this before checking which record is current.
  std::string StoredNames() {
    const std::string index = T.IndexName();
    T.SetIndexName("");
    const std::string s = Names();
    T.SetIndexName(index);
    return s;
  }
  // The third value stays as constructed. The size must equal the field count, since InsertRecord
  // refuses a list of two.
  static TRecordValues Values(const char* name, int32_t qty) {
    TRecordValues v(3);
    v[0].Null = false;
    v[0].S = name;
    v[1].Null = false;
    v[1].I = qty;
    return v;
  }
  // The row counts in the order in force, so At(0) under ByName is "a" although it is stored
  // second. The record also becomes current.
  TBookmark At(int row) {
    T.MoveTo(row);
    return T.GetBookmark();
  }
  TTable T;
};

TEST_F(TableRecords, ARemovedRecordComesBackWithItsExactValuesAtItsStoredPlace) {
  const TBookmark a = At(0);  // "a", stored second
  const TRecordValues before = T.RecordValues(a);
  const int place = T.StoredIndex(a);
  EXPECT_EQ(place, 1);
  T.RemoveRecord(a);
  EXPECT_EQ(T.StoredIndex(a), -1);
  EXPECT_THROW(T.RecordValues(a), TError);
  EXPECT_EQ(StoredNames(), "bc");
  // The place must be read before the removal, because StoredIndex gives -1 afterwards.
  const TBookmark back = T.InsertRecord(place, before);
  EXPECT_EQ(StoredNames(), "bac");
  EXPECT_EQ(Names(), "abc");
  EXPECT_EQ(T.AsString(0), "a");  // it is current
  EXPECT_EQ(T.GetBookmark().Id, back.Id);
  EXPECT_EQ(T.AsFloat(2), 1.0 / 3);  // not rounded through text
  T.SetIndexName("ByQty");
  EXPECT_EQ(Names(), "cba");  // every built index holds it again
  EXPECT_EQ(T.RecordCount(), 3);
}

TEST_F(TableRecords, ReplaceKeepsTheStoredPlaceAndAUniqueIndexRefusesATakenKey) {
  const TBookmark b = At(1);
  // The key goes from "b" to "z": the record keeps stored place 0 but moves from row 1 to row 2 by
  // name, and stays current.
  T.ReplaceRecord(b, Values("z", 9));
  EXPECT_EQ(StoredNames(), "zac");
  EXPECT_EQ(Names(), "acz");
  EXPECT_EQ(T.RecNo(), 2);
  EXPECT_TRUE(T.ChangedSinceWrite());

  // Taken keys: nothing changes, whichever function is refused.
  EXPECT_THROW(T.ReplaceRecord(b, Values("a", 5)), TError);
  EXPECT_THROW(T.InsertRecord(0, Values("c", 5)), TError);
  EXPECT_THROW(T.InsertRecord(0, TRecordValues(2)), TError);  // wrong value count
  EXPECT_EQ(StoredNames(), "zac");
  EXPECT_EQ(T.RecordCount(), 3);
  // ByQty is checked as well, since a refusal by ByName must leave no trace in the other built
  // index: 9, 3, 1 gives "zca".
  T.SetIndexName("ByQty");
  EXPECT_EQ(Names(), "zca");
}

TEST_F(TableRecords, EveryStoredPlaceFromFirstToPastTheEnd) {
  // Places outside the table are clamped: -5 acts as 0, and 99 as 3, which is after the last
  // record.
  for (const auto& [place, expected] : std::vector<std::pair<int, std::string>>{
           {-5, "xbac"}, {0, "xbac"}, {2, "baxc"}, {3, "bacx"}, {99, "bacx"}}) {
    const TBookmark x = T.InsertRecord(place, Values("x", 7));
    EXPECT_EQ(StoredNames(), expected) << place;
    // Restores "bac" for the next case, and frees the key "x", which the unique ByName would
    // otherwise refuse.
    T.RemoveRecord(x);
  }
}

TEST_F(TableRecords, ABatchWithATakenKeyAddsNothingAndNamesEveryFailingRecord) {
  T.BeginAppend();
  T.AppendValues(Values("d", 4));
  T.AppendValues(Values("a", 5));   // in the table already
  T.AppendValues(Values("e", 6));
  T.AppendValues(Values("d", 7));   // an earlier record of the batch has it
  EXPECT_EQ(T.PendingCount(), 4u);
  // Record numbers count from 0 within the batch. The first "d" (0) is not reported, only the
  // later one (3) that repeats it.
  const std::vector<TAppendFailure> failures = T.AppendFailures();
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].Record, 1u);
  EXPECT_EQ(failures[0].IndexName, "ByName");
  EXPECT_EQ(failures[1].Record, 3u);
  EXPECT_THROW(T.CommitAppend(), TError);
  EXPECT_EQ(T.RecordCount(), 3);
  EXPECT_EQ(StoredNames(), "bac");
  T.CancelAppend();
  EXPECT_THROW(T.AppendValues(Values("f", 1)), TError);  // no batch in progress
}

TEST_F(TableRecords, ABatchThatPassesGoesAfterTheLastRecordInOneChange) {
  T.BeginAppend();
  T.AppendValues(Values("e", 5));
  T.AppendValues(Values("d", 4));
  EXPECT_TRUE(T.AppendFailures().empty());
  T.CommitAppend();
  EXPECT_EQ(StoredNames(), "baced");
  EXPECT_EQ(Names(), "abcde");
  EXPECT_EQ(T.AsString(0), "e");  // the first record added is current
  T.SetIndexName("ByQty");
  EXPECT_EQ(Names(), "edcba");
  EXPECT_EQ(T.RecordCount(), 5);
}

// Values given in place land as values given as strings; a walk reads them in the order in
// force, stops on request and leaves the current record.
TEST_F(TableRecords, ABatchOfValuesInPlaceAndAWalkOverTheRows) {
  T.BeginAppend();
  T.ReserveAppend(2, 1000);
  const std::string name = "e";
  std::vector<TValueView> v(3);
  v[0].Null = false;
  v[0].S = name;
  v[2].Null = false;
  v[2].F = 2.5;
  T.AppendViews(v);
  // The same views are refilled for the second record. The first still lands as "e", so its text
  // was taken during the AppendViews call.
  v[0].S = "d";
  v[1].Null = false;
  v[1].I = -4;
  // F still holds 2.5 here, but the null flag decides: the walk below shows "-" for this price.
  v[2].Null = true;
  T.AppendViews(v);
  EXPECT_THROW(T.AppendViews(std::vector<TValueView>(2)), TError);  // a value short
  EXPECT_EQ(T.PendingCount(), 2u);
  T.CommitAppend();
  EXPECT_EQ(Names(), "abcde");
  EXPECT_EQ(T.AsString(0), "e");

  T.MoveTo(1);
  std::string seen;
  T.ForEachRow([&](const TRowView& row) {
    seen += std::string(row.Text(0)) + ":" + (row.IsNull(1) ? "-" : std::to_string(row.Integer(1))) + ":" +
            (row.IsNull(2) ? "-" : std::to_string(row.Float(2))) + " ";
    // Returning false ends the walk after the row just handled, so "d" is in the result and "e" is
    // not.
    return row.Text(0) != "d";
  });
  EXPECT_EQ(seen, "a:1:0.333333 b:2:0.100000 c:3:- d:-4:- ");
  EXPECT_EQ(T.RecNo(), 1);
  T.SetIndexName("");
  seen.clear();
  T.ForEachRow([&](const TRowView& row) {
    seen += row.Text(0);
    return true;
  });
  EXPECT_EQ(seen, "baced");
}

// Parts of a batch filled side by side go in as they are taken, in that order; what a part
// made and the batch did not take is not added; the records outlive their parts, and the
// unique index still refuses a key taken across parts.
TEST_F(TableRecords, ABatchFilledInPartsOnThreadsGoesInTheOrderTheyAreTaken) {
  const auto fill = [&](const std::vector<std::vector<std::string>>& names) {
    for (size_t k = 0; k < names.size(); ++k) T.AppendPart(k);  // made on this thread
    const std::exception_ptr failure = RunSideBySide(names.size(), [&](size_t k) {
      std::vector<TValueView> v(3);
      v[0].Null = false;
      for (const std::string& name : names[k]) {
        v[0].S = name;
        T.AppendPart(k).AppendViews(v);
      }
    });
    ASSERT_EQ(failure, nullptr);
  };
  T.BeginAppend();
  fill({{"k", "l"}, {"m"}, {"n", "o", "p"}});
  EXPECT_EQ(T.AppendPart(2).Count(), 3u);
  T.TakeAppendPart(0);
  T.TakeAppendPart(1);
  T.TakeAppendPart(2);
  EXPECT_EQ(T.AppendPart(2).Count(), 0u) << "taken";
  fill({{"q"}, {"r"}, {"never"}});  // a second round; part 2's record is never taken
  T.TakeAppendPart(0);
  T.TakeAppendPart(1);
  EXPECT_EQ(T.PendingCount(), 8u);
  EXPECT_TRUE(T.AppendFailures().empty());
  T.CommitAppend();
  T.BeginAppend();  // the parts are gone
  T.CancelAppend();
  EXPECT_EQ(StoredNames(), "backlmnopqr");
  EXPECT_EQ(Names(), "abcklmnopqr");

  T.BeginAppend();
  fill({{"s"}, {"k"}});
  T.TakeAppendPart(0);
  T.TakeAppendPart(1);
  const std::vector<TAppendFailure> failures = T.AppendFailures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].Record, 1u);
  EXPECT_THROW(T.CommitAppend(), TError);
  T.CancelAppend();
  EXPECT_EQ(StoredNames(), "backlmnopqr");
}

TEST(TableLoad, AProgressHandlerSeesTheBytesAndMayGiveUpTheLoad) {
  SetAnsiCodePage(1252);
  TTable source;
  source.AddFieldDef("N", TFieldType::Integer);
  source.CreateDataSet();
  source.BeginAppend();
  TRecordValues v(1);
  v[0].Null = false;
  // Enough records for the load to report progress more than once, which the size check on the
  // collected calls needs.
  for (int i = 0; i < 200000; ++i) {
    v[0].I = i;
    source.AppendValues(v);
  }
  source.CommitAppend();
  const std::string packet = source.XmlText();

  TTable t;
  std::vector<uint64_t> seen;
  t.OnLoadProgress = [&](uint64_t done, uint64_t total) {
    EXPECT_EQ(total, packet.size());
    seen.push_back(done);
    return true;
  };
  t.LoadFromPacket(packet);
  EXPECT_EQ(t.RecordCount(), 200000);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_LT(seen.front(), seen.back());
  EXPECT_LE(seen.back(), packet.size());

  TTable cancelled;
  // Refusing at the first report makes the load throw TAbort and leaves the table closed and
  // empty, not holding the records read so far.
  cancelled.OnLoadProgress = [](uint64_t, uint64_t) { return false; };
  EXPECT_THROW(cancelled.LoadFromPacket(packet), TAbort);
  EXPECT_FALSE(cancelled.Active());
  EXPECT_EQ(cancelled.RecordCount(), 0);
}

}  // namespace
