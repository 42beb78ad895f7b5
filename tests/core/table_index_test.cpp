// Index definitions, building, the index in force, unique keys and moves by key.
#include <gtest/gtest.h>

#include "platform/codePage.h"
#include "platform/collation.h"
#include "platform/formatSettings.h"
#include "table/memTable.h"

namespace {

class TableIndex : public ::testing::Test {
protected:
  void SetUp() override {
    SetAnsiCodePage(1252);
    SetDecimalSeparator('.');
    TCollation::SetDefaultLocale("en_US");
    T.AddFieldDef("Id", TFieldType::Integer);
    T.AddFieldDef("Title", TFieldType::String, 40);
    T.AddFieldDef("Price", TFieldType::Float);
    T.CreateDataSet();
    Add(3, "banana", 2.5);
    Add(1, "Apple", -1);
    Add(4, "", 10);  // empty title
    Add(2, "apple", 0.5);
    Add(5, "\xE9" "clair", 2.5);  // éclair sorts with e, not after z
    Add(6, "zebra", 1e10);
  }
  void Add(int id, const std::string& title, double price) {
    T.Append();
    T.SetInteger(0, id);
    if (!title.empty()) T.SetString(1, title);
    T.SetFloat(2, price);
    T.Post();
  }
  // Ids in the order in force.
  std::string Ids() {
    std::string s;
    for (T.First(); !T.Eof(); T.Next()) s += std::to_string(T.AsInteger(0));
    return s;
  }
  TTable T;
};

TEST_F(TableIndex, OrdersByTypeWithEmptyFirstAndDescendingReversed) {
  T.AddIndexDef("title", "Title", {});
  T.AddIndexDef("price", "Price", {});
  T.AddIndexDef("price-title", "Price;Title", {false, true});
  T.AddIndexDef("id", "Id", {true, true});
  EXPECT_EQ(Ids(), "314256");  // stored order
  T.SetIndexName("title");
  EXPECT_EQ(Ids(), "421356");  // empty first; apple < Apple (case counts); é with e
  T.SetIndexName("price");
  EXPECT_EQ(Ids(), "123546");  // numeric, ties in stored order
  T.SetIndexName("price-title");
  EXPECT_EQ(Ids(), "645321");
  T.SetIndexName("ID");  // names in any case
  EXPECT_EQ(Ids(), "654321");
  EXPECT_EQ(T.IndexName(), "ID");
  T.SetIndexName("");
  EXPECT_EQ(Ids(), "314256");
}

TEST_F(TableIndex, IntegerKeysWithTiesAndEmptyValues) {
  TTable t;
  t.AddFieldDef("Year", TFieldType::Integer);
  t.AddFieldDef("Tag", TFieldType::String, 5);
  t.CreateDataSet();
  const char* years[] = {"1999", "", "-5", "1999", "2147483647", "", "-2147483648", "0"};
  for (int i = 0; i < 8; ++i) {
    t.Append();
    t.SetString(0, years[i]);
    t.SetString(1, std::string(1, static_cast<char>('a' + i)));
    t.Post();
  }
  auto tags = [&] {
    std::string s;
    for (t.First(); !t.Eof(); t.Next()) s += t.AsString(1);
    return s;
  };
  t.AddIndexDef("up", "Year", {});
  t.AddIndexDef("down", "Year", {false, true});
  t.AddIndexDef("once", "Year", {true, false});
  t.SetIndexName("up");
  EXPECT_EQ(tags(), "bfgchade");  // empty first, ties in record order
  t.SetIndexName("down");
  EXPECT_EQ(tags(), "eadhcgbf");
  EXPECT_THROW(t.SetIndexName("once"), TError);
  // A record inserted among equal keys comes after the older ones.
  t.First();
  t.Insert();
  t.SetInteger(0, 1999);
  t.SetString(1, "z");
  t.Post();
  EXPECT_EQ(tags(), "eadzhcgbf");
}

TEST_F(TableIndex, IndexDefinitionRules) {
  T.AddIndexDef("a", "Id", {});
  try {
    T.AddIndexDef("A", "Title", {});
    FAIL();
  } catch (const TError& e) {
    EXPECT_STREQ(e.what(), "Duplicate index name 'A'");
  }
  EXPECT_EQ(T.FindIndexDef("A")->Fields, "Id");
  // At most 16 fields take part: a 17th name is not even looked up.
  T.AddIndexDef("many", "Id;Id;Id;Id;Id;Id;Id;Id;Id;Id;Id;Id;Id;Id;Id;Title;Nope", {});
  EXPECT_NO_THROW(T.SetIndexName("many"));
  EXPECT_EQ(Ids(), "123456");
}

TEST_F(TableIndex, SelectFailuresLeaveThePreviousIndex) {
  T.AddIndexDef("title", "Title", {});
  T.AddIndexDef("bad", "Title;Year", {});
  T.AddIndexDef("dup", "Price", {true, false});
  T.AddIndexDef(std::string(32, 'x'), "Id", {});
  T.SetIndexName("title");
  T.MoveTo(3);
  const int64_t current = T.GetBookmark().Id;
  const struct {
    std::string Name;
    std::string Text;
  } cases[] = {{"nothing", "Index 'nothing' not found"},
               {"bad", "Field 'Year' not found"},
               {"dup", "Key violation"},
               {std::string(32, 'x'), ""}};
  for (const auto& c : cases) {
    try {
      T.SetIndexName(c.Name);
      ADD_FAILURE() << c.Name;
    } catch (const TError& e) {
      if (!c.Text.empty()) {
        EXPECT_EQ(std::string(e.what()), c.Text);
      }
    }
    EXPECT_EQ(T.IndexName(), "title");
    EXPECT_EQ(T.GetBookmark().Id, current);
  }
  EXPECT_EQ(Ids(), "421356");
}

TEST_F(TableIndex, ABuiltUniqueIndexRefusesDuplicatesWhileAnotherOrNoneIsInForce) {
  T.AddIndexDef("id", "Id", {true, false});
  T.AddIndexDef("title", "Title", {});
  T.SetIndexName("id");
  for (const char* other : {"title", ""}) {
    T.SetIndexName(other);
    T.ClearIndexDefs();  // the built index stays
    T.Append();
    T.SetInteger(0, 4);
    std::string seen;
    T.OnPostError = [&](const TError& e) { seen = e.what(); };
    EXPECT_THROW(T.Post(), TError);
    EXPECT_EQ(seen, "Key violation");
    EXPECT_EQ(T.State(), TTableState::Insert);
    T.SetInteger(0, 40);
    T.Post();
    const TBookmark added = T.GetBookmark();
    T.OnPostError = nullptr;
    // An edit into a duplicate is refused as well.
    T.First();
    T.Edit();
    T.SetInteger(0, 40);
    EXPECT_THROW(T.Post(), TError);
    T.Cancel();
    T.GotoBookmark(added);
    T.Delete();  // 40 is gone again
    T.AddIndexDef("title", "Title", {});
  }
  EXPECT_EQ(T.RecordCount(), 6);
  // Selecting the built name uses the built index, though its definition is gone.
  T.ClearIndexDefs();
  T.AddIndexDef("id", "Title", {});
  T.SetIndexName("id");
  EXPECT_EQ(Ids(), "123456");
}

TEST_F(TableIndex, PostDeleteAndEditKeepEveryBuiltIndexInOrder) {
  T.AddIndexDef("title", "Title", {});
  T.AddIndexDef("price", "Price", {false, true});
  T.SetIndexName("price");
  T.SetIndexName("title");
  T.First();  // the empty title
  T.Edit();
  T.SetString(1, "mango");
  T.Post();
  EXPECT_EQ(T.AsInteger(0), 4);  // the current record follows its new place
  EXPECT_EQ(T.RecNo(), 4);
  Add(7, "avocado", 3);
  EXPECT_EQ(T.AsInteger(0), 7);
  EXPECT_EQ(Ids(), "2173546");
  T.SetIndexName("price");
  EXPECT_EQ(Ids(), "6473521");  // equal prices in stored order
  T.First();
  T.Delete();
  EXPECT_EQ(T.AsInteger(0), 4);
  T.SetIndexName("title");
  EXPECT_EQ(Ids(), "217354");
  T.SetIndexName("");
  EXPECT_EQ(Ids(), "314257");
}

TEST_F(TableIndex, NearestKeyMove) {
  T.AddIndexDef("title", "Title", {});
  T.AddIndexDef("id", "Id", {false, true});
  T.AddIndexDef("price", "Price", {});
  EXPECT_THROW(T.FindNearest("a"), TError);  // no index in force
  T.SetIndexName("title");
  const struct {
    const char* Text;
    int Id;
  } titles[] = {{"a", 2}, {"A", 2}, {"Apple", 1}, {"Apples", 3}, {"b", 3}, {"E", 5}, {"zz", 6}, {"", 4}};
  for (const auto& c : titles) {
    T.FindNearest(c.Text);
    EXPECT_EQ(T.AsInteger(0), c.Id) << c.Text;
  }
  T.SetIndexName("id");  // descending: at or after means at or below
  T.FindNearest("4");
  EXPECT_EQ(T.AsInteger(0), 4);
  T.FindNearest("100");
  EXPECT_EQ(T.AsInteger(0), 6);
  T.MoveTo(2);
  EXPECT_THROW(T.FindNearest("x1"), TError);
  EXPECT_EQ(T.AsInteger(0), 4);
  T.SetIndexName("price");
  T.FindNearest("2.4");
  EXPECT_EQ(T.AsInteger(0), 3);
  SetDecimalSeparator(',');
  T.FindNearest("0,6");
  EXPECT_EQ(T.AsInteger(0), 3);
  SetDecimalSeparator('.');
}

TEST_F(TableIndex, BookmarksSurviveChangesOfOrder) {
  T.AddIndexDef("title", "Title", {});
  T.MoveTo(4);  // éclair
  const TBookmark b = T.GetBookmark();
  ASSERT_TRUE(b.Valid());
  T.SetIndexName("title");
  EXPECT_EQ(T.AsInteger(0), 5);  // the current record is kept
  T.First();
  T.GotoBookmark(b);
  EXPECT_EQ(T.AsInteger(0), 5);
  EXPECT_EQ(T.RecNo(), 4);
  T.SetIndexName("");
  T.First();
  T.GotoBookmark(b);
  EXPECT_EQ(T.RecNo(), 4);
  T.Delete();
  EXPECT_THROW(T.GotoBookmark(b), TError);
  T.Append();
  EXPECT_FALSE(T.GetBookmark().Valid());
}

TEST_F(TableIndex, TheNamedIndexIsBuiltWhenTheTableOpens) {
  const std::string path = ::testing::TempDir() + "lumeno_index_open.xml";
  T.SaveToFile(path);
  TTable u;
  u.AddIndexDef("title", "Title", {});
  u.SetIndexName("title");
  u.SetFileName(path);
  u.Open();
  EXPECT_EQ(u.IndexName(), "title");
  u.First();
  EXPECT_EQ(u.AsInteger(0), 4);
  u.Close();
  // Equal prices (2.5 twice) cannot be opened under a unique index on them.
  u.AddIndexDef("price", "Price", {true, false});
  u.SetIndexName("price");
  EXPECT_THROW(u.Open(), TError);
  EXPECT_FALSE(u.Active());
  std::remove(path.c_str());
}

}  // namespace
