// The undo history on a table bound to a data file, recorded as the data editor records it:
// what the file on disk holds after every undo and redo, the records followed across a remove
// and put back, a stored sorting in force, a unique sorting that refuses, a write that fails.
#include "dataeditor/undoHistory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/codePage.h"
#include "platform/formatSettings.h"
#include "platform/safeFile.h"
#include "table/memTable.h"

namespace fs = std::filesystem;

namespace {

const std::string Head =
    "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
    "<FIELD attrname=\"Name\" fieldtype=\"string\" WIDTH=\"10\"/>"
    "<FIELD attrname=\"Qty\" fieldtype=\"i4\"/></FIELDS><PARAMS/></METADATA><ROWDATA>";
const std::string Tail = "</ROWDATA></DATAPACKET>";

class UndoHistory : public ::testing::Test {
protected:
  void SetUp() override {
    SetAnsiCodePage(1252);
    SetDecimalSeparator('.');
    char pattern[] = "/tmp/lumeno-undo-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Dir = pattern;
    Path = Dir + "/t.xml";
    Open("<ROW Name=\"A\" Qty=\"1\"/><ROW Name=\"B\" Qty=\"2\"/><ROW Name=\"C\" Qty=\"3\"/>");
  }
  void TearDown() override {
    T.Cancel();
    fs::permissions(Path, fs::perms::owner_all, fs::perm_options::add);
    T.Close();
    fs::remove_all(Dir);
  }
  void Open(const std::string& rows) {
    T.Close();
    ReplaceFile(Path, Head + rows + Tail);
    T.SetFileName(Path);
    T.Open();
    T.SetLogChanges(false);
    H.Clear();
  }

  // The records of a table as "Name/Qty" in its row order.
  static std::string Rows(TTable& t) {
    std::string s;
    for (int r = 0; r < t.RowCount(); ++r)
      s += (s.empty() ? "" : " ") + t.TextAt(r, 0) + "/" + t.TextAt(r, 1);
    return s;
  }
  // What the data file on disk holds, in its stored order.
  std::string File() const {
    TTable file;
    file.LoadFromFile(Path);
    return Rows(file);
  }
  std::string Current() const { return T.RecordCount() ? T.AsString(0) : ""; }

  // The changes as the window makes and records them, each written at once.
  // At a row (before its record), or after the last record.
  void Insert(int row, const char* name, int qty) {
    if (row < T.RecordCount()) {
      T.MoveTo(row);
      T.Insert();
    } else {
      T.Append();
    }
    T.SetString(0, name);
    T.SetInteger(1, qty);
    T.Post();
    H.RecordInsert(T.GetBookmark());
    T.SaveToFile();
  }
  void Edit(int row, const char* name) {
    T.MoveTo(row);
    const TBookmark b = T.GetBookmark();
    TRecordValues before = T.RecordValues(b);
    T.Edit();
    T.SetString(0, name);
    T.Post();
    H.RecordEdit(b, std::move(before));
    T.SaveToFile();
  }
  void Delete(int row) {
    T.MoveTo(row);
    const TBookmark b = T.GetBookmark();
    TRecordValues values = T.RecordValues(b);
    const int at = T.StoredIndex(b);
    T.Delete();
    H.RecordDelete(b, std::move(values), at);
    T.SaveToFile();
  }
  void Undo() {
    H.Undo([this] { T.SaveToFile(); });
  }
  void Redo() {
    H.Redo([this] { T.SaveToFile(); });
  }
  void ReadOnly(bool on) {
    fs::permissions(Path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    on ? fs::perm_options::remove : fs::perm_options::add);
  }

  std::string Dir, Path;
  TTable T;
  TUndoHistory H{T};
};

TEST_F(UndoHistory, UndoAndRedoOfInsertEditAndDeleteWriteTheFileAtEachStep) {
  Insert(1, "N", 9);  // before B
  Edit(2, "b");
  Delete(0);
  ASSERT_EQ(File(), "N/9 b/2 C/3");
  EXPECT_EQ(H.UndoCount(), 3u);
  EXPECT_FALSE(H.CanRedo());

  // Each step back, and the record it changed is the current one.
  const char* back[][2] = {
      {"A/1 N/9 b/2 C/3", "A"}, {"A/1 N/9 B/2 C/3", "B"}, {"A/1 B/2 C/3", "B"}};
  for (const auto& [file, current] : back) {
    Undo();
    EXPECT_EQ(File(), file);
    EXPECT_EQ(Rows(T), file);
    EXPECT_EQ(Current(), current) << file;
  }
  EXPECT_FALSE(H.CanUndo());
  EXPECT_EQ(H.RedoCount(), 3u);
  Undo();  // nothing left: nothing changes
  EXPECT_EQ(File(), "A/1 B/2 C/3");

  const char* forth[][2] = {
      {"A/1 N/9 B/2 C/3", "N"}, {"A/1 N/9 b/2 C/3", "b"}, {"N/9 b/2 C/3", "N"}};
  for (const auto& [file, current] : forth) {
    Redo();
    EXPECT_EQ(File(), file);
    EXPECT_EQ(Current(), current) << file;
  }
  EXPECT_FALSE(H.CanRedo());
  EXPECT_EQ(H.UndoCount(), 3u);

  // While a record is being edited, nothing is undone: the edit stays as it is.
  T.MoveTo(0);
  T.Edit();
  T.SetString(0, "typed");
  Undo();
  EXPECT_EQ(T.State(), TTableState::Edit);
  EXPECT_EQ(T.AsString(0), "typed");
  EXPECT_EQ(H.UndoCount(), 3u);
  T.Cancel();
  EXPECT_EQ(File(), "N/9 b/2 C/3");

  // A new change after an undo drops what could be redone.
  Undo();
  Edit(0, "x");
  EXPECT_FALSE(H.CanRedo());
  EXPECT_EQ(File(), "x/1 N/9 b/2 C/3");
}

TEST_F(UndoHistory, ARecordRemovedAndPutBackIsFollowedByEveryStepThatNamesIt) {
  // One record inserted, changed twice and deleted; then all undone and all redone twice over.
  Insert(3, "N", 9);
  Edit(3, "N2");
  Edit(3, "N3");
  Delete(3);
  for (int round = 0; round < 2; ++round) {
    for (const char* file :
         {"A/1 B/2 C/3 N3/9", "A/1 B/2 C/3 N2/9", "A/1 B/2 C/3 N/9", "A/1 B/2 C/3"}) {
      Undo();
      EXPECT_EQ(File(), file);
    }
    for (const char* file :
         {"A/1 B/2 C/3 N/9", "A/1 B/2 C/3 N2/9", "A/1 B/2 C/3 N3/9", "A/1 B/2 C/3"}) {
      Redo();
      EXPECT_EQ(File(), file);
    }
  }
  // A change that leaves every value as it was is nothing to undo.
  Edit(0, "A");
  EXPECT_EQ(H.UndoCount(), 4u);
}

TEST_F(UndoHistory, UnderAStoredSortingADeletedRecordComesBackAtItsStoredPlace) {
  T.AddIndexDef("Desc", "Qty", TIndexOptions{false, true});
  T.SetIndexName("Desc");
  ASSERT_EQ(Rows(T), "C/3 B/2 A/1");
  Delete(1);  // B, stored second
  Insert(0, "N", 5);
  ASSERT_EQ(Rows(T), "N/5 C/3 A/1");
  Undo();
  Undo();
  EXPECT_EQ(Rows(T), "C/3 B/2 A/1");  // the order in force
  EXPECT_EQ(File(), "A/1 B/2 C/3");   // the stored order, as it was
  EXPECT_EQ(Current(), "B");
  EXPECT_EQ(T.IndexName(), "Desc");
  Redo();
  EXPECT_EQ(File(), "A/1 C/3");
}

TEST_F(UndoHistory, AUniqueSortingThatRefusesTheKeyChangesNothing) {
  // Two records share a name while no unique sorting is built; one is deleted, then a unique
  // sorting on the name is put in force: the deleted record's name is taken.
  Open("<ROW Name=\"A\" Qty=\"1\"/><ROW Name=\"B\" Qty=\"2\"/><ROW Name=\"A\" Qty=\"3\"/>");
  Delete(2);
  T.AddIndexDef("Names", "Name", TIndexOptions{true, false});
  T.SetIndexName("Names");
  const auto mtime = fs::last_write_time(Path);
  bool written = false;
  try {
    H.Undo([&] { written = true; });
    ADD_FAILURE() << "the undo was not refused";
  } catch (const TError& e) {
    EXPECT_STREQ(e.what(), "Key violation");
  }
  EXPECT_FALSE(written);
  EXPECT_EQ(File(), "A/1 B/2");
  EXPECT_EQ(Rows(T), "A/1 B/2");
  EXPECT_EQ(fs::last_write_time(Path), mtime);
  EXPECT_TRUE(H.CanUndo());
  EXPECT_FALSE(H.CanRedo());
  // Later changes are still recorded and undone.
  Edit(0, "Z");
  EXPECT_EQ(File(), "Z/1 B/2");
  Undo();
  EXPECT_EQ(File(), "A/1 B/2");
}

TEST_F(UndoHistory, AFailedWriteLeavesTableFileAndHistoryAsTheyWere) {
  Insert(0, "N", 9);
  Edit(1, "a");
  Delete(3);  // C
  ASSERT_EQ(File(), "N/9 a/1 B/2");
  const std::string file = File();

  // Undo of the delete, of the edit (after the first goes through), of the insert: each fails
  // on the read-only file, then goes through once the file may be written again.
  const char* after[] = {"N/9 a/1 B/2 C/3", "N/9 A/1 B/2 C/3", "A/1 B/2 C/3"};
  std::string expected = file;
  for (const char* next : after) {
    T.MoveTo(1);
    const std::string current = Current();
    const size_t undos = H.UndoCount(), redos = H.RedoCount();
    ReadOnly(true);
    EXPECT_THROW(Undo(), TIoError);
    EXPECT_EQ(Rows(T), expected);
    EXPECT_EQ(File(), expected);
    EXPECT_EQ(Current(), current);
    EXPECT_EQ(H.UndoCount(), undos);
    EXPECT_EQ(H.RedoCount(), redos);
    ReadOnly(false);
    Undo();
    EXPECT_EQ(File(), next);
    expected = next;
  }

  // A redo that fails the same way, then goes through.
  ReadOnly(true);
  EXPECT_THROW(Redo(), TIoError);
  EXPECT_EQ(Rows(T), "A/1 B/2 C/3");
  EXPECT_EQ(H.RedoCount(), 3u);
  ReadOnly(false);
  Redo();
  Redo();
  Redo();
  EXPECT_EQ(File(), "N/9 a/1 B/2");
}

}  // namespace

// Several records deleted as one step (the data editor's delete of many, from the last stored
// place to the first) and several added as one (a paste at the end): each is undone and redone
// whole, with one write, at the records' own places; a step that fails half way takes back
// what it did.
TEST_F(UndoHistory, AGroupStepIsUndoneAndRedoneWholeAtTheRecordsPlaces) {
  Open("<ROW Name=\"A\" Qty=\"1\"/><ROW Name=\"B\" Qty=\"2\"/><ROW Name=\"C\" Qty=\"3\"/>"
       "<ROW Name=\"D\" Qty=\"4\"/><ROW Name=\"E\" Qty=\"5\"/>");
  std::vector<TUndoHistory::TRemoved> removed;
  for (const int at : {3, 1, 0}) {  // D, B, A
    T.MoveTo(at);
    const TBookmark b = T.GetBookmark();
    removed.push_back({b, T.RecordValues(b), T.StoredIndex(b)});
    T.RemoveRecord(b);
  }
  H.RecordDeletes(std::move(removed));
  T.SaveToFile();
  ASSERT_EQ(File(), "C/3 E/5");
  T.Append();
  T.SetString(0, "F");
  T.Post();
  const TBookmark f = T.GetBookmark();
  T.Append();
  T.SetString(0, "G");
  T.Post();
  H.RecordInserts({f, T.GetBookmark()});
  T.SaveToFile();
  ASSERT_EQ(File(), "C/3 E/5 F/ G/");
  EXPECT_EQ(H.UndoCount(), 2u);

  int writes = 0;
  const auto undo = [&] { H.Undo([&] { ++writes; T.SaveToFile(); }); };
  const auto redo = [&] { H.Redo([&] { ++writes; T.SaveToFile(); }); };
  undo();
  EXPECT_EQ(File(), "C/3 E/5");
  undo();
  EXPECT_EQ(File(), "A/1 B/2 C/3 D/4 E/5");
  EXPECT_EQ(Current(), "A");  // the first record put back
  EXPECT_EQ(writes, 2);
  redo();
  EXPECT_EQ(File(), "C/3 E/5");
  redo();
  EXPECT_EQ(File(), "C/3 E/5 F/ G/");
  EXPECT_EQ(Current(), "F");

  // A write that fails leaves the table as it was; a unique key that the second record of the
  // group can no longer have takes the first back too.
  ReadOnly(true);
  EXPECT_THROW(undo(), TIoError);
  EXPECT_EQ(Rows(T), "C/3 E/5 F/ G/");
  ReadOnly(false);
  undo();
  undo();
  ASSERT_EQ(File(), "A/1 B/2 C/3 D/4 E/5");
  redo();  // A, B and D deleted again
  T.MoveTo(0);
  T.Edit();
  T.SetString(0, "B");  // C becomes B
  T.Post();
  T.AddIndexDef("Names", "Name", TIndexOptions{true, false});
  T.SetIndexName("Names");
  EXPECT_THROW(undo(), TError);
  EXPECT_EQ(Rows(T), "B/3 E/5");
  EXPECT_TRUE(H.CanUndo());
}
