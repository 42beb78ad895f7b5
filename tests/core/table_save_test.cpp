// Saves that copy unchanged records from the file last read or written: every file is byte for
// byte what a full write of the same table gives, and a save that fails at any step leaves the
// old file whole.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/codePage.h"
#include "platform/errors.h"
#include "platform/formatSettings.h"
#include "platform/safeFile.h"
#include "table/memTable.h"
#include "table/packetReader.h"
#include "fileBytes.h"
#include "platform/sideBySide.h"

namespace fs = std::filesystem;

namespace {

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// What a full write of the file's records gives: a table that holds the file only in memory
// makes every record's text anew.
std::string FullWrite(const std::string& bytes) {
  TTable t;
  t.LoadFromPacket(bytes);
  return t.XmlText();
}

class TableSave : public testing::Test {
protected:
  void SetUp() override {
    SetSideBySideParts(4);  // the paths of several parts, on a machine of two threads too
    SetAnsiCodePage(1252);
    SetDecimalSeparator('.');
    char pattern[] = "/tmp/lumeno-save-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Dir = pattern;
    Path = Dir + "/items.xml";
  }
  void TearDown() override {
    SetSideBySideParts(0);
    SetGatherFaultForTest(nullptr);
    fs::remove_all(Dir);
  }
  size_t EntryCount() const {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(Dir)) n += e.is_regular_file() ? 1 : 0;
    return n;
  }
  std::string Dir, Path;
};

// Random values, some of them needing escapes or the exponent form.
struct TEditor {
  std::mt19937 Rng{7};
  std::string Text() {
    static const char alphabet[] = "abcXYZ 09&<>\"'\\\t\n\r\xE9";
    std::string s(Rng() % 12, 'a');
    for (char& c : s) c = alphabet[Rng() % (sizeof alphabet - 1)];
    return s;
  }
  void Fill(TTable& t) {
    if (Rng() % 5) t.SetString(0, Text().substr(0, 20));
    if (Rng() % 5) t.SetInteger(1, static_cast<int32_t>(Rng() % 2000000001u) - 1000000000);
    if (Rng() % 5) {
      const double values[] = {0.1, 3, 1e20, 2.5e-5, -0.25, 1.0 / 3, 8692.81, 1e-300};
      t.SetFloat(2, values[Rng() % 8] * (1 + Rng() % 1000));
    }
  }
  // One insert, edit or delete at a random row.
  void Step(TTable& t) {
    const int n = t.RowCount();  // the shown records, under a filter
    const unsigned what = Rng() % 3;
    if (n > 0) t.MoveTo(static_cast<int>(Rng() % static_cast<unsigned>(n)));
    if (what == 0 || n == 0) {
      if (Rng() % 2) t.Insert();
      else t.Append();
      Fill(t);
      t.Post();
    } else if (what == 1) {
      t.Edit();
      Fill(t);
      t.Post();
    } else {
      t.Delete();
    }
  }
};

TEST_F(TableSave, EverySaveEqualsAFullWriteThroughRandomEdits) {
  // Opened from a file in the writer's form, from one in a foreign form (blanks, single
  // quotes, references, a number with a leading zero, a change-log row) and from one with
  // other attribute names.
  const std::string head =
      "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
      "<FIELD attrname=\"Name\" fieldtype=\"string\" WIDTH=\"20\"/><FIELD attrname=\"Qty\" fieldtype=\"i4\"/>"
      "<FIELD attrname=\"Price\" fieldtype=\"r8\"/></FIELDS><PARAMS/></METADATA><ROWDATA>";
  const std::string sources[] = {
      head + "<ROW Name=\"a &amp; b\" Qty=\"1\" Price=\"0.1\"/><ROW Qty=\"-2\"/><ROW/><ROW Name=\"\"/>"
             "</ROWDATA></DATAPACKET>",
      head + "<ROW  Name=\"x\" Qty=\"007\"/><ROW Name='y' Price=\"1.50\"/><ROW Name=\"&#65;\"/>"
             "<ROW Name=\"tab\tin\" Qty=\"3\"></ROW><ROW Qty=\"4\" Name=\"late\"/>"
             "<ROW Name=\"gone\" RowState=\"2\"/><ROW Name=\"ok\" Qty=\"5\" Price=\"1e+20\"/>"
             "</ROWDATA></DATAPACKET>",
      // The same field names under attribute names that the writer does not give them.
      "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
      "<FIELD fieldname=\"Name\" attrname=\"n\" fieldtype=\"string\" WIDTH=\"20\"/>"
      "<FIELD fieldname=\"Qty\" attrname=\"QTY\" fieldtype=\"i4\"/><FIELD attrname=\"Price\" fieldtype=\"r8\"/>"
      "</FIELDS><PARAMS/></METADATA><ROWDATA><ROW n=\"a\" QTY=\"1\" Price=\"0.1\"/><ROW QTY=\"2\"/>"
      "<ROW Price=\"3\"/><ROW n=\"d\"/></ROWDATA></DATAPACKET>"};
  for (const std::string& source : sources) {
    WriteAll(Path, source);
    TTable t;
    t.AddIndexDef("name", "Name", {});
    t.AddIndexDef("qty", "Qty;Name", {false, true});
    t.AddIndexDef("price", "Price", {});
    t.SetFileName(Path);
    t.Open();
    t.SetLogChanges(false);
    t.SetIndexName("price");
    t.SetIndexName("qty");
    t.AfterPost = [&t] { t.SaveToFile(); };
    t.AfterDelete = [&t] { t.SaveToFile(); };
    TEditor editor;
    for (int step = 0; step < 300; ++step) {
      if (step % 50 == 0) t.SetIndexName(step % 100 ? "name" : "");
      editor.Step(t);
      const std::string file = ReadAll(Path);
      ASSERT_EQ(file, FullWrite(file)) << "step " << step;
      ASSERT_EQ(t.XmlText(), file) << "step " << step;
    }
    // Whole-record changes and a batch append are saved the same way.
    const TBookmark b = t.GetBookmark();
    TRecordValues values = t.RecordValues(b);
    values[0].Null = false;
    values[0].S = "<replaced>";
    t.ReplaceRecord(b, values);
    t.BeginAppend();
    t.AppendValues(values);
    t.CommitAppend();
    t.SaveToFile();
    const std::string file = ReadAll(Path);
    EXPECT_EQ(file, FullWrite(file));
    EXPECT_NE(file.find("Name=\"&lt;replaced&gt;\""), std::string::npos);
  }
}

// Several changes between saves: records edited more than once, edited and then deleted,
// inserted and deleted again, deleted side by side, whole records replaced, and once more
// changes than a save takes one by one (a batch append, then edits all over). Every save,
// also one to another file and back, is byte for byte a full write.
TEST_F(TableSave, SavesAfterManyChangesEqualAFullWrite) {
  std::string source =
      "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
      "<FIELD attrname=\"Name\" fieldtype=\"string\" WIDTH=\"20\"/><FIELD attrname=\"Qty\" fieldtype=\"i4\"/>"
      "<FIELD attrname=\"Price\" fieldtype=\"r8\"/></FIELDS><PARAMS/></METADATA><ROWDATA>";
  for (int i = 0; i < 400; ++i) source += "<ROW Name=\"n" + std::to_string(i) + "\" Qty=\"" + std::to_string(i) + "\"/>";
  source += "</ROWDATA></DATAPACKET>";
  WriteAll(Path, source);
  TTable t;
  t.AddIndexDef("qty", "Qty;Name", {false, true});
  t.SetFileName(Path);
  t.Open();
  t.SetLogChanges(false);
  TEditor editor;
  auto check = [&](const std::string& path, int round) {
    const std::string file = ReadAll(path);
    ASSERT_EQ(file, FullWrite(file)) << "round " << round;
    ASSERT_EQ(t.XmlText(), file) << "round " << round;
  };
  for (int round = 0; round < 120; ++round) {
    if (round == 30) t.SetIndexName("qty");
    if (round == 60) t.SetIndexName("");
    const int steps = 1 + static_cast<int>(editor.Rng() % 8);
    for (int i = 0; i < steps; ++i) {
      const unsigned what = editor.Rng() % 4;
      if (what < 3 || t.RecordCount() < 2) {
        editor.Step(t);
        continue;
      }
      // Two records side by side go, or one is put back at a random place.
      t.MoveTo(static_cast<int>(editor.Rng() % static_cast<unsigned>(t.RecordCount() - 1)));
      const TBookmark b = t.GetBookmark();
      TRecordValues values = t.RecordValues(b);
      if (editor.Rng() % 2) {
        t.RemoveRecord(b);
        t.Delete();
      } else {
        const TBookmark put = t.InsertRecord(static_cast<int>(editor.Rng() % static_cast<unsigned>(t.RecordCount() + 1)), values);
        values[0].Null = false;
        values[0].S = "again";
        t.ReplaceRecord(put, values);
        if (editor.Rng() % 2) t.RemoveRecord(put);
      }
    }
    if (round == 50) {
      // More changes than are taken one by one.
      TRecordValues values = t.RecordValues(t.GetBookmark());
      t.BeginAppend();
      for (int i = 0; i < 5000; ++i) {
        values[1].Null = false;
        values[1].I = i;
        t.AppendValues(values);
      }
      t.CommitAppend();
    }
    if (round == 52) {
      for (int row = 0; row < t.RecordCount(); row += 1) {
        t.MoveTo(row);
        t.Edit();
        t.SetString(0, "all " + std::to_string(row % 97));
        t.Post();
      }
    }
    if (round == 80) {
      const std::string other = Dir + "/copy.xml";
      t.SaveToFile(other);
      check(other, round);
      editor.Step(t);
    }
    t.SaveToFile(Path);
    check(Path, round);
  }
  // Read again, everything is where the table had it.
  TTable back;
  back.LoadFromFile(Path);
  EXPECT_EQ(back.XmlText(), t.XmlText());
}

// A save of several changes (an edit, a delete, a record edited and then deleted, an insert)
// that fails at any write call leaves the old file, and the next save is right.
TEST_F(TableSave, FaultAtEveryWriteCallOfSeveralChangesLeavesTheOldFile) {
  std::string source =
      "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
      "<FIELD attrname=\"Name\" fieldtype=\"string\" WIDTH=\"200\"/></FIELDS><PARAMS/></METADATA><ROWDATA>";
  for (int i = 0; i < 60000; ++i) source += "<ROW Name=\"record " + std::to_string(i) + " with some text\"/>";
  source += "</ROWDATA></DATAPACKET>";
  WriteAll(Path, source);
  TTable t;
  t.SetFileName(Path);
  t.Open();
  t.MoveTo(30000);
  t.Edit();
  t.SetString(0, "changed");
  t.Post();
  t.MoveTo(10000);
  t.Delete();
  t.MoveTo(20000);
  t.Edit();
  t.SetString(0, "changed, then gone");
  t.Post();
  t.Delete();
  t.MoveTo(50000);
  t.Insert();
  t.SetString(0, "new");
  t.Post();
  for (int failAt = 1;; ++failAt) {
    SetGatherFaultForTest([&](int call) { return call == failAt ? EIO : 0; });
    try {
      t.SaveToFile();
    } catch (const TIoError&) {
      EXPECT_EQ(ReadAll(Path), source) << "fault at call " << failAt;
      EXPECT_EQ(EntryCount(), 1u) << "fault at call " << failAt;
      continue;
    }
    EXPECT_GT(failAt, 5);
    break;
  }
  SetGatherFaultForTest(nullptr);
  const std::string file = ReadAll(Path);
  EXPECT_EQ(file, FullWrite(file));
  EXPECT_EQ(t.XmlText(), file);
  EXPECT_EQ(file.find("record 10000 "), std::string::npos);
  EXPECT_EQ(file.find("record 20001 "), std::string::npos);  // row 20000 after the delete
  EXPECT_NE(file.find("<ROW Name=\"record 29999 with some text\"/><ROW Name=\"changed\"/><ROW Name=\"record 30001 "),
            std::string::npos);
  EXPECT_NE(file.find("<ROW Name=\"new\"/><ROW Name=\"record 50002 "), std::string::npos);
  // The next save of one change copies from the file just written.
  t.MoveTo(0);
  t.Edit();
  t.SetString(0, "first");
  t.Post();
  t.SaveToFile();
  const std::string again = ReadAll(Path);
  EXPECT_EQ(again, FullWrite(again));
  EXPECT_EQ(again.size(), file.size() - std::string("record 0 with some text").size() + 5);
}

// Under a filter the rows are the shown records, and a new record goes in before the shown one
// it was inserted at: the saves still write every record, each equal to a full write.
TEST_F(TableSave, SavesUnderAFilterEqualAFullWrite) {
  TTable t;
  t.AddFieldDef("Name", TFieldType::String, 20);
  t.AddFieldDef("Qty", TFieldType::Integer);
  t.AddFieldDef("Price", TFieldType::Float);
  t.CreateDataSet();
  TEditor editor;
  for (int i = 0; i < 200; ++i) editor.Step(t);
  t.SaveToFile(Path);
  t.Close();
  t.SetFileName(Path);
  t.AddIndexDef("qty", "Qty;Name", {false, true});
  t.Open();
  t.AfterPost = [&t] { t.SaveToFile(); };
  t.AfterDelete = [&t] { t.SaveToFile(); };
  for (int step = 0; step < 200; ++step) {
    if (step % 40 == 0) t.SetFilter([](const TRowView& row) { return row.Integer(1) % 3 != 0; });
    if (step % 40 == 20) t.SetIndexName(t.IndexName().empty() ? "qty" : "");
    if (step % 80 == 70) t.ClearFilter();
    editor.Step(t);
    const std::string file = ReadAll(Path);
    ASSERT_EQ(file, FullWrite(file)) << "step " << step;
    TTable back;
    back.LoadFromFile(Path);
    ASSERT_EQ(back.RecordCount(), t.RecordCount()) << "step " << step;
  }
}

TEST_F(TableSave, SaveAsElsewhereAndBackStaysExact) {
  TTable t;
  t.AddFieldDef("Name", TFieldType::String, 20);
  t.AddFieldDef("Qty", TFieldType::Integer);
  t.AddFieldDef("Price", TFieldType::Float);
  t.CreateDataSet();
  TEditor editor;
  for (int i = 0; i < 50; ++i) editor.Step(t);
  const std::string other = Dir + "/copy.xml";
  t.SaveToFile(other);
  for (int i = 0; i < 20; ++i) editor.Step(t);
  t.SaveToFile(Path);
  EXPECT_EQ(ReadAll(Path), FullWrite(ReadAll(Path)));
  EXPECT_EQ(ReadAll(other), FullWrite(ReadAll(other)));
}

TEST_F(TableSave, FileChangedInPlaceByAnotherProgramIsNotCopiedFrom) {
  TTable t;
  t.AddFieldDef("Name", TFieldType::String, 20);
  t.CreateDataSet();
  for (const char* name : {"one", "two", "three"}) {
    t.Append();
    t.SetString(0, name);
    t.Post();
  }
  t.SaveToFile(Path);
  // Rewritten in place, same inode, different bytes and length.
  { std::ofstream(Path, std::ios::binary | std::ios::trunc) << "garbage that is not a packet"; }
  t.First();
  t.Edit();
  t.SetString(0, "uno");
  t.Post();
  t.SaveToFile(Path);
  const std::string file = ReadAll(Path);
  EXPECT_EQ(file, FullWrite(file));
  EXPECT_NE(file.find("<ROW Name=\"two\"/><ROW Name=\"three\"/>"), std::string::npos);
}

TEST_F(TableSave, FaultAtEveryWriteCallLeavesTheOldFile) {
  std::string source =
      "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
      "<FIELD attrname=\"Name\" fieldtype=\"string\" WIDTH=\"200\"/></FIELDS><PARAMS/></METADATA><ROWDATA>";
  // Big enough for several writes of the gathered file.
  for (int i = 0; i < 60000; ++i) source += "<ROW Name=\"record " + std::to_string(i) + " with some text\"/>";
  source += "</ROWDATA></DATAPACKET>";
  WriteAll(Path, source);
  TTable t;
  t.SetFileName(Path);
  t.Open();
  t.MoveTo(30000);
  t.Edit();
  t.SetString(0, "changed");
  t.CheckBrowseMode();
  int calls = 0;
  for (int failAt = 1;; ++failAt) {
    calls = 0;
    SetGatherFaultForTest([&](int call) {
      calls = call;
      return call == failAt ? EIO : 0;
    });
    try {
      t.SaveToFile();
    } catch (const TIoError&) {
      EXPECT_EQ(ReadAll(Path), source) << "fault at call " << failAt;
      EXPECT_EQ(EntryCount(), 1u) << "fault at call " << failAt;  // no temporary file left
      continue;
    }
    EXPECT_GT(failAt, 3);  // the copy before, the record, the copy after, the flush
    break;
  }
  SetGatherFaultForTest(nullptr);
  const std::string file = ReadAll(Path);
  EXPECT_EQ(file, FullWrite(file));
  EXPECT_NE(file.find("<ROW Name=\"changed\"/>"), std::string::npos);
  EXPECT_EQ(file.size(), source.size() - std::string("record 30000 with some text").size() + 7);
}

// Every value of every record as the user sees it, "(empty)" for none.
std::vector<std::string> Cells(TTable& t) {
  std::vector<std::string> cells;
  for (int row = 0; row < t.RecordCount(); ++row)
    for (int f = 0; f < t.FieldCount(); ++f)
      cells.push_back(t.IsNullAt(row, f) ? "(empty)" : t.TextAt(row, f));
  return cells;
}

// Rows that hold their values under attribute names the writer does not give those fields, or
// in another form than the writer's, are not copied as they stand: right after the open the
// XML text, the export's pieces and a Save As are a full write of the table read, and after an
// edit of another record the saved file is a full write of the edited table, which reads back
// with every value.
TEST_F(TableSave, RowsNotExactlyInTheWritersFormAreMadeAnew) {
  struct TCase {
    const char* What;
    const char* Fields;
    const char* Rows;  // repeated, so that a read in pieces has rows for each piece
  };
  const char* const nameQty =
      "<FIELD attrname=\"Name\" fieldtype=\"string\" WIDTH=\"20\"/><FIELD attrname=\"Qty\" fieldtype=\"i4\"/>";
  const TCase cases[] = {
      {"names a and A: the second is A_1 in the table",
       "<FIELD attrname=\"a\" fieldtype=\"string\" WIDTH=\"9\"/><FIELD attrname=\"A\" fieldtype=\"string\" WIDTH=\"9\"/>",
       "<ROW a=\"x\" A=\"y\"/><ROW A=\"only\"/><ROW a=\"z\"/>"},
      {"an attrname other than the fieldname",
       "<FIELD fieldname=\"Item no\" attrname=\"ITEM_NO\" fieldtype=\"i4\"/><FIELD attrname=\"Title\" fieldtype=\"string\" WIDTH=\"9\"/>",
       "<ROW ITEM_NO=\"1\" Title=\"t\"/><ROW ITEM_NO=\"2\"/><ROW Title=\"u\"/>"},
      {"an attrname longer than a field name",
       "<FIELD attrname=\"Name\" fieldtype=\"string\" WIDTH=\"9\"/>"
       "<FIELD attrname=\"a_field_name_longer_than_the_table_keeps\" fieldtype=\"r8\"/>",
       "<ROW Name=\"n\" a_field_name_longer_than_the_table_keeps=\"1.5\"/><ROW a_field_name_longer_than_the_table_keeps=\"2\"/>"},
      {"an attrname holding a byte the writer replaces",
       "<FIELD attrname=\"cost$\" fieldtype=\"i4\"/><FIELD attrname=\"Name\" fieldtype=\"string\" WIDTH=\"9\"/>",
       "<ROW cost$=\"3\" Name=\"c\"/><ROW cost$=\"4\"/>"},
      {"two fields of one attrname",
       "<FIELD attrname=\"x\" fieldtype=\"string\" WIDTH=\"9\"/><FIELD attrname=\"x\" fieldtype=\"string\" WIDTH=\"9\"/>",
       "<ROW x=\"first\"/><ROW/>"},
      {"attributes in another order", nameQty, "<ROW Qty=\"1\" Name=\"late\"/><ROW Name=\"n\" Qty=\"2\"/>"},
      {"foreign attributes", nameQty,
       "<ROW Name=\"n\" Note=\"dropped\"/><ROW Qty=\"2\" RowState=\"0\"/><ROW Extra=\"e\" Name=\"m\"/>"},
      {"single quotes", nameQty, "<ROW Name='q' Qty='1'/><ROW Name=\"n\" Qty='2'/>"},
      {"other blanks", nameQty,
       "<ROW  Name=\"a\"/><ROW Name=\"b\" /><ROW Name = \"c\"/><ROW\tName=\"d\"/><ROW Name=\"e\"\n/>"
       "<ROW Name=\"f\"Qty=\"1\"/><ROW Name=\"g\"  Qty=\"2\"/>"},
      {"content in the ROW", nameQty, "<ROW Name=\"a\"></ROW><ROW Name=\"b\"><!-- note --></ROW>"},
  };
  const std::string head =
      "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA><FIELDS>";
  const std::string copy = Dir + "/copy.xml";
  for (const size_t pieces : {size_t(1), size_t(3)}) {
    SetPacketReadPieces(pieces);
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.What) + ", read in " + std::to_string(pieces));
      std::string source = head + c.Fields + "</FIELDS><PARAMS/></METADATA><ROWDATA><ROW/>";
      for (int i = 0; i < 4; ++i) source += c.Rows;
      source += "</ROWDATA></DATAPACKET>";
      TTable memory;
      memory.LoadFromPacket(source);
      const std::string asRead = memory.XmlText();
      auto open = [&](TTable& t) {
        WriteAll(Path, source);
        t.SetFileName(Path);
        t.Open();
      };
      {
        TTable t;
        open(t);
        EXPECT_EQ(t.XmlText(), asRead);
        std::string exported;
        t.XmlTextPieces([&](std::string_view piece) { exported += piece; });
        EXPECT_EQ(exported, asRead);
      }
      {
        TTable t;
        open(t);
        t.SaveToFile(copy);
        EXPECT_EQ(ReadAll(copy), asRead);
      }
      auto edit = [](TTable& t) {
        t.First();
        t.Edit();
        t.SetString(0, "7");
        t.Post();
      };
      edit(memory);
      {
        TTable t;
        open(t);
        edit(t);
        t.SaveToFile();
        EXPECT_EQ(ReadAll(Path), memory.XmlText());
      }
      TTable again;
      again.LoadFromFile(Path);
      EXPECT_EQ(Cells(again), Cells(memory));
    }
  }
  SetPacketReadPieces(0);
}

}  // namespace

namespace {

// A table whose records have no file yet is written with its text made on several threads in
// rounds; the file is the records in stored order, whatever was inserted where.
// 150,000 records in memory only, and one more inserted at 70,000 (in the second round).
void MakeLargeTable(TTable& t) {
  t.AddFieldDef("N", TFieldType::Integer);
  t.AddFieldDef("S", TFieldType::String, 10);
  t.CreateDataSet();
  t.BeginAppend();
  TRecordValues values(2);
  for (int i = 0; i < 150000; ++i) {
    values[0].Null = false;
    values[0].I = i;
    values[1].Null = i % 3 == 0;
    values[1].S = i % 7 == 0 ? "<&>" : "s";
    t.AppendValues(values);
  }
  t.CommitAppend();
  t.InsertRecord(70000, values);
}

TEST_F(TableSave, ALargeFirstWriteIsTheRecordsInOrder) {
  TTable t;
  MakeLargeTable(t);
  std::string expected =
      "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
      "<FIELD attrname=\"N\" fieldtype=\"i4\"/><FIELD attrname=\"S\" fieldtype=\"string\" WIDTH=\"10\"/>"
      "</FIELDS><PARAMS/></METADATA><ROWDATA>";
  auto row = [](int i) {
    std::string r = "<ROW N=\"" + std::to_string(i) + "\"";
    if (i % 3 != 0) r += i % 7 == 0 ? " S=\"&lt;&amp;&gt;\"" : " S=\"s\"";
    return r + "/>";
  };
  for (int i = 0; i < 150000; ++i) {
    if (i == 70000) expected += row(149999);
    expected += row(i);
  }
  expected += "</ROWDATA></DATAPACKET>";
  t.SaveToFile(Path);
  EXPECT_EQ(ReadAll(Path), expected);
  // Saved again with one record changed: the rest is copied from the file just written.
  t.MoveTo(5);
  t.Edit();
  t.SetNull(1);
  t.Post();
  t.SaveToFile(Path);
  const std::string changed = ReadAll(Path);
  EXPECT_EQ(changed, FullWrite(changed));
  EXPECT_NE(changed.find("<ROW N=\"4\" S=\"s\"/><ROW N=\"5\"/><ROW N=\"6\"/>"), std::string::npos);
}

// A first write that fails at any write call, while the next round's text is being made,
// leaves the file it was to replace whole and no temporary file.
TEST_F(TableSave, ALargeFirstWriteFailingAtAnyCallLeavesTheOldFile) {
  WriteAll(Path, "old bytes");
  TTable t;
  MakeLargeTable(t);
  const std::string full = t.XmlText();
  for (int failAt = 1;; ++failAt) {
    SetGatherFaultForTest([&](int call) { return call == failAt ? ENOSPC : 0; });
    try {
      t.SaveToFile(Path);
    } catch (const TIoError&) {
      EXPECT_EQ(ReadAll(Path), "old bytes") << "fault at call " << failAt;
      EXPECT_EQ(EntryCount(), 1u) << "fault at call " << failAt;
      continue;
    }
    EXPECT_GT(failAt, 2);
    break;
  }
  SetGatherFaultForTest(nullptr);
  EXPECT_EQ(ReadAll(Path), full);
}

}  // namespace

namespace {

// A file another program wrote: one row in ten holds its Price in another form than the
// writer's ("1.50"), and one long stretch in the middle is all in the writer's form.
std::string ForeignFile() {
  std::string source =
      "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
      "<FIELD attrname=\"Name\" fieldtype=\"string\" WIDTH=\"20\"/><FIELD attrname=\"Qty\" fieldtype=\"i4\"/>"
      "<FIELD attrname=\"Price\" fieldtype=\"r8\"/></FIELDS><PARAMS/></METADATA><ROWDATA>";
  for (int i = 0; i < 30000; ++i) {
    const bool foreign = i % 10 == 0 && (i < 10000 || i >= 14000);
    source += "<ROW Name=\"n" + std::to_string(i) + "\" Qty=\"" + std::to_string(i) + "\" Price=\"" +
              (foreign ? "1.50" : "0.25") + "\"/>";
  }
  return source + "</ROWDATA></DATAPACKET>";
}

// The first save of such a file after one edit: the short stretches between the foreign rows
// are made anew with them, the long one is copied; the file goes out in a few large writes,
// is byte for byte a full write, and a fault at any of its calls leaves the old file whole.
TEST_F(TableSave, AForeignFilesFirstSaveCopiesOnlyLongStretches) {
  const std::string source = ForeignFile();
  WriteAll(Path, source);
  for (const size_t pieces : {size_t(1), size_t(3)}) {
    SCOPED_TRACE("read in " + std::to_string(pieces));
    SetPacketReadPieces(pieces);
    TTable t;
    t.SetFileName(Path);
    t.Open();
    t.MoveTo(20000);
    t.Edit();
    t.SetString(0, "edited");
    t.Post();
    int calls = 0;
    for (int failAt = 1;; ++failAt) {
      SetGatherFaultForTest([&](int call) {
        calls = call;
        return call == failAt ? EIO : 0;
      });
      try {
        t.SaveToFile();
      } catch (const TIoError&) {
        ASSERT_EQ(ReadAll(Path), source) << "fault at call " << failAt;
        ASSERT_EQ(EntryCount(), 1u) << "fault at call " << failAt;
        continue;
      }
      break;
    }
    SetGatherFaultForTest(nullptr);
    // About 2,600 short stretches: copied one by one they were two calls each.
    EXPECT_LT(calls, 12);
    const std::string file = ReadAll(Path);
    EXPECT_EQ(file, FullWrite(file));
    EXPECT_NE(file.find("<ROW Name=\"n19999\" Qty=\"19999\" Price=\"0.25\"/><ROW Name=\"edited\" Qty=\"20000\" Price=\"1.5\"/>"),
              std::string::npos);
    EXPECT_NE(file.find("<ROW Name=\"n14000\" Qty=\"14000\" Price=\"1.5\"/>"), std::string::npos);
    // The next save copies from the file just written, which is all in the writer's form.
    t.MoveTo(5);
    t.Edit();
    t.SetString(0, "again");
    t.Post();
    t.SaveToFile();
    const std::string again = ReadAll(Path);
    EXPECT_EQ(again, FullWrite(again));
    WriteAll(Path, source);
  }
  SetPacketReadPieces(0);
}

// An open keeps the records' blocks in the text it read and gives the pages of the rest back
// (bench/table_bench measures how much memory that saves): every value still reads as in the
// file, read in one piece or in several, and so does the file saved after an edit.
TEST_F(TableSave, AnOpenGivesBackTheTextItNoLongerNeeds) {
  std::string source =
      "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
      "<FIELD attrname=\"Id\" fieldtype=\"i4\"/><FIELD attrname=\"Title\" fieldtype=\"string\" WIDTH=\"60\"/>"
      "<FIELD attrname=\"Price\" fieldtype=\"r8\"/></FIELDS><PARAMS/></METADATA><ROWDATA>";
  auto title = [](int i) { return "A title of record number " + std::to_string(i) + " &amp; more"; };
  const int count = 300000;
  for (int i = 0; i < count; ++i)
    source += "<ROW Id=\"" + std::to_string(i) + "\" Title=\"" + title(i) + "\" Price=\"" + std::to_string(i % 1000) + ".25\"/>";
  source += "</ROWDATA></DATAPACKET>";
  WriteAll(Path, source);
  for (const size_t pieces : {size_t(1), size_t(4)}) {
    SCOPED_TRACE("read in " + std::to_string(pieces));
    SetPacketReadPieces(pieces);
    auto t = std::make_unique<TTable>();
    t->LoadFromFile(Path);
    ASSERT_EQ(t->RecordCount(), count);
    for (int row = 0; row < count; row += 1) {
      ASSERT_EQ(t->TextAt(row, 0), std::to_string(row));
      ASSERT_EQ(t->TextAt(row, 1), "A title of record number " + std::to_string(row) + " & more");
      ASSERT_EQ(t->TextAt(row, 2), std::to_string(row % 1000) + ".25");
    }
    t->SetFileName(Path);
    t->MoveTo(count - 1);
    t->Edit();
    t->SetString(1, "last");
    t->Post();
    t->SaveToFile();
    const std::string file = ReadAll(Path);
    EXPECT_EQ(file, FullWrite(file));
    EXPECT_EQ(file.size(), source.size() - title(count - 1).size() + 4);
    WriteAll(Path, source);
  }
  SetPacketReadPieces(0);
}

}  // namespace
