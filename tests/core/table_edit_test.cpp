// Field definitions, the editing states, values as the user sees them, and the notifications
// the windows follow.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/codePage.h"
#include "platform/formatSettings.h"
#include "table/memTable.h"

namespace {

// Code page and decimal separator are set outside any one table, so the fixture fixes both before
// each test. The expected texts depend on them: names are folded by the letters of code page 1252,
// and floats are read and shown with the separator.
class TableEdit : public ::testing::Test {
protected:
  void SetUp() override {
    SetAnsiCodePage(1252);
    SetDecimalSeparator('.');
  }
  // A test that ends early while the separator is a comma must not hand it on to tests run later
  // in the same process.
  void TearDown() override { SetDecimalSeparator('.'); }
  // Only Id gets a value, 1 to count; Title and Price stay empty. The cursor is left on the row
  // posted last, so tests that need another row move there first.
  void Films(TTable& t, int count) {
    t.AddFieldDef("Id", TFieldType::Integer);
    t.AddFieldDef("Title", TFieldType::String, 5);
    t.AddFieldDef("Price", TFieldType::Float);
    t.CreateDataSet();
    for (int i = 1; i <= count; ++i) {
      t.Append();
      t.SetInteger(0, i);
      t.Post();
    }
  }
  // Rows are read by number, without moving the cursor, because a move would post or drop an
  // insert in progress. That row is counted by RowCount and so appears too, with "-" for an empty
  // value: "1,9,2,3,-" while a row is being appended.
  std::string Column(TTable& t, int field) {
    std::string s;
    for (int r = 0; r < t.RowCount(); ++r) s += (r ? "," : "") + (t.IsNullAt(r, field) ? "-" : t.TextAt(r, field));
    return s;
  }
};

TEST_F(TableEdit, FieldDefinitionRules) {
  TTable t;
  t.AddFieldDef("Name", TFieldType::String, 30);
  const struct {
    std::string Name;
    TFieldType Type;
    int32_t Size;
    // With nullptr only the refusal is checked, not its wording.
    const char* Text;
  } refused[] = {
      {"name", TFieldType::Integer, 0, "Duplicate field name 'name'"},
      {"", TFieldType::Integer, 0, "Field name is missing"},
      {"Size", TFieldType::String, -1, "Invalid size -1 of field 'Size'"},
      {"a=b", TFieldType::Integer, 0, "Field name 'a=b' is invalid"},
      {"a\"b", TFieldType::Integer, 0, nullptr},
      {"a<b", TFieldType::Integer, 0, nullptr},
      {"a/b", TFieldType::Integer, 0, nullptr},
      {"a&b", TFieldType::Integer, 0, nullptr},
      {"a\tb", TFieldType::Integer, 0, nullptr},
  };
  for (const auto& c : refused) {
    try {
      t.AddFieldDef(c.Name, c.Type, c.Size);
      // Adds a failure without leaving the loop, so the remaining names are still tried.
      ADD_FAILURE() << c.Name;
    } catch (const TError& e) {
      if (c.Text != nullptr) {
        EXPECT_STREQ(e.what(), c.Text);
      }
    }
  }
  // Letter case of the code page counts as the same name (É and é in 1252).
  t.AddFieldDef("\xC9t\xE9", TFieldType::Integer);
  EXPECT_THROW(t.AddFieldDef("\xE9t\xE9", TFieldType::Integer), TError);
  EXPECT_EQ(t.FieldIndex("\xE9T\xC9"), 1);
  // Two names that the file would write alike.
  t.AddFieldDef("a b", TFieldType::Integer);
  // The space is written as an underscore, so "a b" becomes "a_b", which "A_B" equals once letter
  // case is folded.
  EXPECT_THROW(t.AddFieldDef("A_B", TFieldType::Integer), TError);
  EXPECT_THROW(t.AddFieldDef("a(b", TFieldType::Integer), TError);
  // Names are kept to 31 bytes; sizes of other types are 0.
  t.AddFieldDef(std::string(40, 'x'), TFieldType::Float, 9);
  // Name, the accented name, "a b" and the cut one: no refused definition left a field behind.
  ASSERT_EQ(t.FieldCount(), 4);
  EXPECT_EQ(t.FieldDefs()[3].Name, std::string(31, 'x'));
  EXPECT_EQ(t.FieldDefs()[3].Size, 0);
  EXPECT_EQ(t.FieldIndex("NAME"), 0);
  EXPECT_EQ(t.FieldIndex("nope"), -1);
  t.CreateDataSet();
  EXPECT_THROW(t.AddFieldDef("Later", TFieldType::Integer), TError);
}

// Names are found by their folded form wherever the fields came from: a file (whose names
// that differ only in letter case the reader renames), added definitions, and definitions
// cleared and made again.
TEST_F(TableEdit, FieldIndexAfterLoadAddAndClear) {
  TTable t;
  t.LoadFromPacket(
      "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
      "<FIELD attrname=\"aa\" fieldtype=\"i4\"/><FIELD attrname=\"AA\" fieldtype=\"i4\"/>"
      "<FIELD attrname=\"Aa\" fieldtype=\"i4\"/><FIELD attrname=\"\xE9t\xE9\" fieldtype=\"i4\"/>"
      "</FIELDS><PARAMS/></METADATA><ROWDATA/></DATAPACKET>");
  ASSERT_EQ(t.FieldCount(), 4);
  EXPECT_EQ(t.FieldDefs()[1].Name, "AA_1");
  EXPECT_EQ(t.FieldDefs()[2].Name, "Aa_2");
  // The lookup folds case, so "AA" finds field 0, the one that kept its name, and the renamed
  // fields answer only to their new names. A name no field has, and an empty one, give -1.
  const std::vector<std::pair<std::string, int>> found = {
      {"aa", 0}, {"AA", 0}, {"aA_1", 1}, {"AA_2", 2}, {"\xC9T\xC9", 3}, {"AA_3", -1}, {"", -1}};
  for (const auto& [name, index] : found) EXPECT_EQ(t.FieldIndex(name), index) << name;
  // Definitions can't be added while the table is open, so it is closed before they are made
  // again.
  t.Close();
  t.ClearFieldDefs();
  EXPECT_EQ(t.FieldIndex("aa"), -1);
  t.AddFieldDef("Zz", TFieldType::Integer);
  t.AddFieldDef("aa", TFieldType::Integer);
  // In the loaded file "aa" was field 0; finding it at 1 shows that nothing of the earlier lookup
  // survived the clear.
  EXPECT_EQ(t.FieldIndex("AA"), 1);
  EXPECT_EQ(t.FieldIndex("zZ"), 0);
  EXPECT_THROW(t.AddFieldDef("ZZ", TFieldType::Integer), TError);
  // Index definitions: cleared, a name is free again.
  t.AddIndexDef("x", "Zz", {});
  EXPECT_THROW(t.AddIndexDef("X", "aa", {}), TError);
  t.ClearIndexDefs();
  EXPECT_EQ(t.FindIndexDef("x"), nullptr);
  t.AddIndexDef("X", "aa", {});
  ASSERT_NE(t.FindIndexDef("x"), nullptr);
  // The field tells the new definition from the cleared one, which was on "Zz".
  EXPECT_EQ(t.FindIndexDef("x")->Fields, "aa");
}

TEST_F(TableEdit, InsertedRowIsShownAtItsPlaceAndLandsThere) {
  TTable t;
  Films(t, 3);
  t.MoveTo(1);
  t.Insert();
  EXPECT_EQ(t.State(), TTableState::Insert);
  // RecordCount leaves out the row being inserted until it is posted, while RowCount includes it:
  // 3 against 4.
  EXPECT_EQ(t.RecordCount(), 3);
  EXPECT_EQ(t.RowCount(), 4);
  EXPECT_EQ(t.RecNo(), 1);
  t.SetString(0, "9");
  EXPECT_EQ(Column(t, 0), "1,9,2,3");
  t.Post();
  EXPECT_EQ(Column(t, 0), "1,9,2,3");
  EXPECT_EQ(t.AsInteger(0), 9);
  t.Append();
  EXPECT_EQ(t.RecNo(), 4);
  EXPECT_EQ(Column(t, 0), "1,9,2,3,-");
  t.Cancel();
  EXPECT_EQ(t.RowCount(), 4);
  // Cancelling the append leaves the cursor on the last row, Id 3, and not on the row with Id 9
  // where it stood before.
  EXPECT_EQ(t.AsInteger(0), 3);
  // An unchanged insert is dropped when the record moves; a changed one is posted.
  t.Insert();
  t.First();
  EXPECT_EQ(t.RecordCount(), 4);
  t.Insert();
  t.SetInteger(0, 7);
  t.Last();
  EXPECT_EQ(Column(t, 0), "7,1,9,2,3");
  // Delete while inserting cancels the insert.
  t.Insert();
  t.Delete();
  EXPECT_EQ(t.RecordCount(), 5);
  EXPECT_EQ(t.State(), TTableState::Browse);
}

TEST_F(TableEdit, EditPostCancelAndDelete) {
  TTable t;
  Films(t, 2);
  // Post and the setters need a table in Edit or Insert state; in Browse state they throw.
  EXPECT_THROW(t.Post(), TError);
  EXPECT_THROW(t.SetString(1, "x"), TError);
  t.First();
  t.Edit();
  EXPECT_FALSE(t.Modified());
  t.SetString(1, "Too long title");
  EXPECT_TRUE(t.Modified());
  EXPECT_EQ(t.AsString(1), "Too l");  // cut to the size
  // The row being edited shows its pending value before Post, already cut to 5 bytes.
  EXPECT_EQ(t.TextAt(0, 1), "Too l");
  t.Cancel();
  EXPECT_TRUE(t.IsNull(1));
  t.Edit();
  try {
    t.SetString(0, "1x");
    FAIL();
  } catch (const TError& e) {
    EXPECT_STREQ(e.what(), "'1x' is not a valid integer value");
  }
  try {
    t.SetString(2, "abc");
    FAIL();
  } catch (const TError& e) {
    EXPECT_STREQ(e.what(), "'abc' is not a valid floating point value");
  }
  SetDecimalSeparator(',');
  t.SetString(2, "2,5");
  EXPECT_EQ(t.AsString(2), "2,5");
  EXPECT_DOUBLE_EQ(t.AsFloat(2), 2.5);
  SetDecimalSeparator('.');
  // Empty text makes the field null, and AsInteger then gives 0, so only IsNull tells an empty
  // value from a stored 0.
  t.SetString(0, "");
  EXPECT_TRUE(t.IsNull(0));
  EXPECT_EQ(t.AsInteger(0), 0);
  t.Post();
  EXPECT_TRUE(t.IsNull(0));
  t.Delete();
  t.Delete();
  EXPECT_EQ(t.RecordCount(), 0);
  EXPECT_TRUE(t.Eof());
  try {
    t.Delete();
    FAIL();
  } catch (const TError& e) {
    EXPECT_STREQ(e.what(), "Cannot perform this operation on an empty dataset");
  }
  t.Edit();  // on an empty table this inserts
  EXPECT_EQ(t.State(), TTableState::Insert);
}

TEST_F(TableEdit, RequiredFieldAndPostErrorHandler) {
  TTable t;
  t.AddFieldDef("Order", TFieldType::Integer, 0, true);
  t.CreateDataSet();
  t.Append();
  std::string seen;
  // The handler is told of the error first, and Post still throws it. A handler that throws
  // itself, as the TAbort one below does, puts its own exception in its place. Either way the
  // table stays in Insert state, so the value can be supplied and Post called again.
  t.OnPostError = [&](const TError& e) { seen = e.what(); };
  EXPECT_THROW(t.Post(), TError);
  EXPECT_EQ(seen, "Field 'Order' must have a value");
  EXPECT_EQ(t.State(), TTableState::Insert);
  t.OnPostError = [](const TError&) { throw TAbort(); };
  EXPECT_THROW(t.Post(), TAbort);
  EXPECT_EQ(t.State(), TTableState::Insert);
  t.SetInteger(0, 1);
  t.Post();
  EXPECT_EQ(t.RecordCount(), 1);
}

TEST_F(TableEdit, NavigationEnds) {
  TTable t;
  Films(t, 3);
  std::string ids;
  for (t.First(); !t.Eof(); t.Next()) ids += t.AsString(0);
  EXPECT_EQ(ids, "123");
  // Eof is set by a Next that finds no further row, not by reaching the last one, so the loop
  // visits all three and the cursor stays on row 2. Bof works likewise: from row 2, two Priors
  // reach row 0 and the third sets it.
  EXPECT_EQ(t.RecNo(), 2);
  t.Last();
  EXPECT_FALSE(t.Eof());
  t.Prior();
  t.Prior();
  EXPECT_FALSE(t.Bof());
  t.Prior();
  EXPECT_TRUE(t.Bof());
  EXPECT_EQ(t.AsInteger(0), 1);
  // A row number past the end is brought back to the last row.
  t.MoveTo(99);
  EXPECT_EQ(t.RecNo(), 2);
  TTable closed;
  EXPECT_THROW(closed.First(), TError);
  EXPECT_EQ(closed.RecordCount(), 0);
}

struct TCounts : TTableLink {
  int Changed = 0, Record = 0, Scrolled = 0, State = 0;
  void DataSetChanged() override { ++Changed; }
  void RecordChanged() override { ++Record; }
  void DataSetScrolled() override { ++Scrolled; }
  void StateChanged() override { ++State; }
};

TEST_F(TableEdit, NotificationsAndHeldControls) {
  TTable t;
  Films(t, 3);
  TCounts c;
  t.AddLink(&c);
  int scrolls = 0, posts = 0, deletes = 0;
  t.AfterScroll = [&] { ++scrolls; };
  t.AfterPost = [&] { ++posts; };
  t.AfterDelete = [&] { ++deletes; };
  t.First();
  t.Next();
  EXPECT_EQ(scrolls, 2);
  EXPECT_EQ(c.Scrolled, 2);
  t.Edit();
  EXPECT_EQ(c.State, 1);
  t.SetString(1, "x");
  EXPECT_EQ(c.Record, 1);
  t.Post();
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(c.State, 2);
  t.Delete();
  EXPECT_EQ(deletes, 1);
  // Deleting the row counts as a scroll as well, after the two from First and Next.
  EXPECT_EQ(scrolls, 3);

  // Held controls get nothing but state changes, then one DataSetChanged.
  c = TCounts();
  // Holds are counted: two calls to DisableControls need two to EnableControls, and only the last
  // one sends the single DataSetChanged.
  t.DisableControls();
  t.DisableControls();
  for (t.First(); !t.Eof(); t.Next()) {
  }
  t.Edit();
  t.SetString(1, "y");
  t.Post();
  EXPECT_EQ(c.Scrolled + c.Changed + c.Record, 0);
  EXPECT_EQ(c.State, 2);
  t.EnableControls();
  EXPECT_TRUE(t.ControlsDisabled());
  EXPECT_EQ(c.Changed, 0);
  t.EnableControls();
  EXPECT_FALSE(t.ControlsDisabled());
  EXPECT_EQ(c.Changed, 1);
  t.RemoveLink(&c);
  t.First();
  EXPECT_EQ(c.Scrolled, 0);
}

TEST_F(TableEdit, AFailingAfterPostKeepsTheChange) {
  TTable t;
  Films(t, 1);
  t.AfterPost = [] { throw TIoError("Disk full"); };
  t.Edit();
  t.SetInteger(0, 5);
  // AfterPost runs once the record is stored and the state is Browse again. Its exception reaches
  // the caller of Post but undoes nothing: Id stays 5, and calling Post again would be refused.
  EXPECT_THROW(t.Post(), TIoError);
  EXPECT_EQ(t.State(), TTableState::Browse);
  EXPECT_EQ(t.AsInteger(0), 5);
}

}  // namespace
