// Unicode tables: UTF-8 text through write, read, edit and save; sizes in letters; field names of
// any letter; the packet for a standard XML parser; malformed UTF-8 refused.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "fileBytes.h"
#include "platform/codePage.h"
#include "platform/formatSettings.h"
#include "structure/restructure.h"
#include "table/memTable.h"

namespace fs = std::filesystem;

namespace {

const std::string UnicodeDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>  ";

std::string Utf8(char32_t cp) {
  std::string s;
  AppendUtf8(cp, s);
  return s;
}

// The scripts random text is drawn from: code point ranges, and whether each letter gets a
// combining mark after it.
struct TScript {
  const char* Name;
  char32_t From, To;
  bool Combining;
};
const TScript Scripts[] = {
    {"Latin with accents", 0x00C0, 0x017F, false},
    {"Greek", 0x0391, 0x03C9, false},
    {"Cyrillic", 0x0410, 0x044F, false},
    {"CJK", 0x4E00, 0x9FFF, false},
    {"emoji", 0x1F600, 0x1F64F, false},
    {"combining marks", 'a', 'z', true},
};

// Up to maxLetters letters (code points) of the script, with now and then a blank, an escaped
// character or a line break.
std::string RandomText(std::mt19937& rng, const TScript& script, size_t maxLetters) {
  static const char32_t extras[] = {' ', '<', '>', '&', '\'', '"', '\n', '\r', '\t', '\\'};
  std::uniform_int_distribution<uint32_t> letter(script.From, script.To);
  std::uniform_int_distribution<int> pick(0, 9);
  std::uniform_int_distribution<uint32_t> mark(0x0300, 0x036F);
  std::string text;
  size_t letters = 0;
  const size_t length = std::uniform_int_distribution<size_t>(1, maxLetters)(rng);
  while (letters < length) {
    if (pick(rng) == 0) {
      text += Utf8(extras[pick(rng)]);
      ++letters;
      continue;
    }
    text += Utf8(letter(rng));
    ++letters;
    if (script.Combining && letters < length) {
      text += Utf8(mark(rng));
      ++letters;
    }
  }
  return text;
}

class UnicodeTable : public ::testing::Test {
protected:
  void SetUp() override {
    SetAnsiCodePage(1252);
    SetDecimalSeparator('.');
    Dir = fs::temp_directory_path() /
          ("lumeno_unicode_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(Dir);
  }
  void TearDown() override { fs::remove_all(Dir); }
  std::string Path(const std::string& name) const { return (Dir / name).string(); }
  std::string Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
    return Path(name);
  }

  fs::path Dir;
};

// A Unicode table with an Id and the given String fields, empty and open.
void MakeUnicode(TTable& t, const std::vector<std::pair<std::string, int32_t>>& strings) {
  t.SetTextForm(TTextForm::Unicode());
  t.AddFieldDef("Id", TFieldType::Integer);
  for (const auto& [name, size] : strings) t.AddFieldDef(name, TFieldType::String, size);
  t.CreateDataSet();
  t.SetLogChanges(false);
}

void AddRow(TTable& t, int id, const std::vector<std::string>& texts) {
  t.Append();
  t.SetInteger(0, id);
  for (size_t i = 0; i < texts.size(); ++i) t.SetString(static_cast<int>(i + 1), texts[i]);
  t.Post();
}

TEST_F(UnicodeTable, RandomTextOfEveryScriptRoundTripsThroughWriteReadEditAndSave) {
  std::mt19937 rng(2024);
  for (const TScript& script : Scripts) {
    SCOPED_TRACE(script.Name);
    std::vector<std::vector<std::string>> rows;
    TTable t;
    MakeUnicode(t, {{"Text", 40}, {"Note", 12}});
    for (int r = 0; r < 200; ++r) {
      rows.push_back({RandomText(rng, script, 40), RandomText(rng, script, 12)});
      AddRow(t, r, rows.back());
    }
    const std::string path = Path("t.xml");
    t.SaveToFile(path);
    const std::string written = ReadAll(path);
    ASSERT_EQ(written.substr(0, UnicodeDecl.size()), UnicodeDecl);

    TTable back;
    back.SetFileName(path);
    back.Open();
    back.SetLogChanges(false);
    ASSERT_TRUE(back.TextForm().IsUnicode());
    ASSERT_EQ(back.RecordCount(), 200);
    int r = 0;
    for (back.First(); !back.Eof(); back.Next(), ++r) {
      EXPECT_EQ(back.AsString(1), rows[r][0]) << "row " << r;
      EXPECT_EQ(back.AsString(2), rows[r][1]) << "row " << r;
    }
    EXPECT_EQ(back.XmlText(), written);  // the records copied from the file read

    // Edited in the middle, saved to the bound file (the unchanged records copied from it):
    // the same bytes as a table made from the edited records.
    rows[100][0] = RandomText(rng, script, 40);
    back.MoveTo(100);
    back.Edit();
    back.SetString(1, rows[100][0]);
    back.Post();
    back.SaveToFile();
    TTable fresh;
    MakeUnicode(fresh, {{"Text", 40}, {"Note", 12}});
    for (int k = 0; k < 200; ++k) AddRow(fresh, k, rows[static_cast<size_t>(k)]);
    EXPECT_EQ(ReadAll(path), fresh.XmlText());
    back.Close();
  }
}

TEST_F(UnicodeTable, StringSizeCountsLettersAndCutsBetweenThem) {
  const std::string face = "\xF0\x9F\x98\x80";  // U+1F600, four bytes
  const struct {
    const char* Name;
    int32_t Size;
    std::string Given, Kept;
  } cases[] = {
      {"five letters of four bytes fit String(5)", 5, face + face + face + face + face,
       face + face + face + face + face},
      {"a sixth is cut", 5, face + face + face + face + face + face, face + face + face + face + face},
      {"never inside a letter", 2, "a" + face + "b", "a" + face},
      {"a combining mark is a letter of its own", 2, "e\xCC\x81x", "e\xCC\x81"},
      {"two-byte letters", 3, "\xC4\x8C" "apek", "\xC4\x8C" "ap"},
      {"malformed bytes mended, then counted", 3, "a\xFF" "bc", "a\xEF\xBF\xBD" "b"},
  };
  for (const auto& c : cases) {
    TTable t;
    MakeUnicode(t, {{"S", c.Size}});
    AddRow(t, 1, {c.Given});
    EXPECT_EQ(t.AsString(1), c.Kept) << c.Name;
  }
  // A code-page table still cuts bytes.
  TTable cp;
  cp.AddFieldDef("S", TFieldType::String, 5);
  cp.CreateDataSet();
  cp.Append();
  cp.SetString(0, face + face);
  cp.Post();
  EXPECT_EQ(cp.AsString(0), face + "\xF0");
}

TEST_F(UnicodeTable, WholeRecordCallsRefuseMalformedText) {
  TTable t;
  MakeUnicode(t, {{"S", 10}});
  TRecordValues values(2);
  values[0].Null = false;
  values[0].I = 1;
  values[1].Null = false;
  values[1].S = "a\xC3";
  EXPECT_THROW(t.InsertRecord(0, values), TError);
  t.BeginAppend();
  EXPECT_THROW(t.AppendValues(values), TError);
  t.CancelAppend();
  EXPECT_EQ(t.RecordCount(), 0);
  values[1].S = "\xC3\xA9";
  t.InsertRecord(0, values);
  EXPECT_EQ(t.RecordCount(), 1);
}

TEST_F(UnicodeTable, FieldNamesOfAnyLetterRoundTrip) {
  const struct {
    std::string Name;
    std::string AttrName;  // in the file
  } cases[] = {
      {"N\xC3\xA1zev", "N\xC3\xA1zev"},                                // Název: a name letter
      {"\xCE\xA9mega", "\xCE\xA9mega"},                                // Ωmega
      {"\xE6\x9D\xB1\xE4\xBA\xAC", "\xE6\x9D\xB1\xE4\xBA\xAC"},        // 東京
      {"Price (\xE2\x82\xAC)", "Price__\xE2\x82\xAC_"},                    // € may stand in a name
      {"Cena \xC3\x97 ks", "Cena___ks"},                                // × may not
      {"1st", "_st"},                                                  // a digit may not begin
      {"x\xC2\xB7y-z.1", "x\xC2\xB7y-z.1"},                            // · - . may follow
      {"\xF0\x9F\x98\x80 smile", "\xF0\x9F\x98\x80_smile"},               // an emoji may stand
      {"\xC2\xBFqu\xC3\xA9?", "_qu\xC3\xA9_"},                              // ¿ may not begin
      {"a=b", "a_b"},                                                  // refused in a code page
  };
  TTable t;
  t.SetTextForm(TTextForm::Unicode());
  for (const auto& c : cases) t.AddFieldDef(c.Name, TFieldType::String, 10);
  t.CreateDataSet();
  t.Append();
  for (int f = 0; f < t.FieldCount(); ++f) t.SetString(f, "v" + std::to_string(f));
  t.Post();
  const std::string path = Path("names.xml");
  t.SaveToFile(path);
  const std::string file = ReadAll(path);
  for (const auto& c : cases) {
    const std::string attr = "attrname=\"" + c.AttrName + "\"";
    EXPECT_NE(file.find(attr), std::string::npos) << c.Name;
    // fieldname whenever the attribute name is not the name
    EXPECT_EQ(file.find("fieldname=\"" + c.Name + "\"") != std::string::npos, c.AttrName != c.Name)
        << c.Name;
  }
  TTable back;
  back.LoadFromFile(path);
  ASSERT_EQ(back.FieldCount(), static_cast<int>(std::size(cases)));
  for (size_t f = 0; f < std::size(cases); ++f) {
    EXPECT_EQ(back.FieldDefs()[f].Name, cases[f].Name);
    EXPECT_EQ(back.AsString(static_cast<int>(f)), "v" + std::to_string(f));
  }
  EXPECT_EQ(back.XmlText(), file);
  // Any letter case: the Greek and the accented name are found as such.
  EXPECT_EQ(back.FieldIndex("\xCF\x89MEGA"), 1);    // ωMEGA
  EXPECT_EQ(back.FieldIndex("N\xC3\x81ZEV"), 0);    // NÁZEV
  // Letters that the code page would fold byte by byte into each other stay apart: Ú and Ê
  // differ only in a trail byte that 1252 takes for š and Š.
  TTable u;
  u.SetTextForm(TTextForm::Unicode());
  u.AddFieldDef("\xC3\x9A", TFieldType::Integer);
  EXPECT_NO_THROW(u.AddFieldDef("\xC3\x8A", TFieldType::Integer));
  EXPECT_THROW(u.AddFieldDef("\xC3\xBA", TFieldType::Integer), TError);  // ú is Ú
  EXPECT_THROW(u.AddFieldDef("bad\xC3", TFieldType::Integer), TError);
}

TEST_F(UnicodeTable, NamesKeepThirtyOneLetters) {
  std::string name;
  for (int i = 0; i < 40; ++i) name += "\xC4\x8D";  // č, two bytes each
  TTable t;
  t.SetTextForm(TTextForm::Unicode());
  t.AddFieldDef(name, TFieldType::Integer);
  EXPECT_EQ(t.FieldDefs()[0].Name, name.substr(0, 62));
  // The same from a file, and the names made unique by a suffix stay whole letters too.
  const std::string field = "<FIELD attrname=\"" + name + "\" fieldtype=\"i4\"/>";
  TTable r;
  r.LoadFromFile(Write("long.xml", UnicodeDecl + "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>" + field + field +
                                       "</FIELDS><PARAMS/></METADATA><ROWDATA></ROWDATA></DATAPACKET>"));
  ASSERT_EQ(r.FieldCount(), 2);
  EXPECT_EQ(r.FieldDefs()[0].Name, name.substr(0, 62));
  EXPECT_EQ(r.FieldDefs()[1].Name, name.substr(0, 58) + "_1");
}

// The packet of a Unicode table as a standard XML parser reads it: well-formed, and each ROW
// attribute holds the value the table holds.
TEST_F(UnicodeTable, PacketIsWellFormedXmlForAStandardParser) {
  std::mt19937 rng(7);
  TTable t;
  MakeUnicode(t, {{"Text", 30}, {"Price (\xE2\x82\xAC)", 10}, {"\xE6\x9D\xB1\xE4\xBA\xAC", 10}});
  std::vector<std::vector<std::string>> rows;
  int id = 0;
  for (const TScript& script : Scripts)
    for (int k = 0; k < 20; ++k) {
      rows.push_back({RandomText(rng, script, 30), RandomText(rng, script, 10), RandomText(rng, script, 10)});
      AddRow(t, id++, rows.back());
    }
  const std::string path = Path("parsed.xml");
  t.SaveToFile(path);
  const std::string text = ReadAll(path);
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed =
      doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_declaration, pugi::encoding_utf8);
  ASSERT_TRUE(parsed) << parsed.description() << " at " << parsed.offset;
  EXPECT_STREQ(doc.child("xml").attribute("encoding").value(), "UTF-8");
  const pugi::xml_node fields = doc.child("DATAPACKET").child("METADATA").child("FIELDS");
  std::vector<std::string> attrs;
  for (const pugi::xml_node f : fields.children("FIELD")) attrs.push_back(f.attribute("attrname").value());
  ASSERT_EQ(attrs.size(), 4u);
  size_t r = 0;
  for (const pugi::xml_node row : doc.child("DATAPACKET").child("ROWDATA").children("ROW")) {
    ASSERT_LT(r, rows.size());
    for (size_t f = 0; f < 3; ++f)
      EXPECT_EQ(row.attribute(attrs[f + 1].c_str()).value(), rows[r][f]) << "row " << r << " field " << f;
    ++r;
  }
  EXPECT_EQ(r, rows.size());

  // And for xmllint, where it is installed (scripts/install-deps.sh installs it).
  if (std::system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint is not installed";
  EXPECT_EQ(std::system(("xmllint --noout '" + path + "' 2>'" + Path("lint.txt") + "'").c_str()), 0)
      << ReadAll(Path("lint.txt"));
}

TEST_F(UnicodeTable, MalformedUtf8UnderOurDeclarationIsRefusedWithItsByte) {
  const std::string head = "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"S\" fieldtype=\"string\" "
                           "WIDTH=\"9\"/></FIELDS><PARAMS/></METADATA><ROWDATA><ROW S=\"ab";
  const std::string tail = "\"/></ROWDATA></DATAPACKET>";
  const size_t at = UnicodeDecl.size() + head.size();  // where the bad sequence begins
  const struct {
    const char* Name;
    std::string Prefix, Bad;
    size_t Byte;
  } cases[] = {
      {"a code page letter", "", "\xE9t\xE9", at},
      {"a sequence cut short", "", "\xC3", at},
      {"an overlong form", "", "\xC0\xAF", at},
      {"a surrogate", "", "\xED\xA0\x80", at},
      {"past Unicode", "", "\xF4\x90\x80\x80", at},
      {"after a well-formed letter", "", "\xC3\xA9\xFF", at + 2},
      {"after a byte order mark", "\xEF\xBB\xBF", "\xE9", at + 3},
  };
  for (const auto& c : cases) {
    TTable t;
    t.SetFileName(Write("bad.xml", c.Prefix + UnicodeDecl + head + c.Bad + tail));
    try {
      t.Open();
      ADD_FAILURE() << c.Name << ": read as " << t.AsString(0);
    } catch (const TError& e) {
      EXPECT_NE(std::string(e.what()).find("malformed UTF-8 at byte " + std::to_string(c.Byte) + " "),
                std::string::npos)
          << c.Name << ": " << e.what();
    }
    EXPECT_FALSE(t.Active()) << c.Name;
  }
  // Another declaration of UTF-8 over the same bytes: a code-page table, byte for byte.
  TTable other;
  other.LoadFromFile(Write("other.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + head + "\xE9" + tail));
  EXPECT_FALSE(other.TextForm().IsUnicode());
  EXPECT_EQ(other.AsString(0), "ab\xE9");
}

// A large file is checked in parts side by side: letters split at the parts' seams still count
// as whole, and a bad byte anywhere is still found.
TEST_F(UnicodeTable, ALargeFileIsJudgedWholeWhereverItsPartsMeet) {
  std::string letters;
  for (int i = 0; i < 4000000; ++i) letters += i % 2 ? "\xC3\xA9" : "\xE6\x9D\xB1\xF0\x9F\x98\x80";  // é 東😀
  const std::string head = UnicodeDecl + "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"S\" fieldtype=\"string\" "
                                         "WIDTH=\"9\"/></FIELDS></METADATA><!--";
  const std::string tail = "--><ROWDATA><ROW S=\"\xC3\xA9\"/></ROWDATA></DATAPACKET>";
  ASSERT_GT(letters.size(), size_t(16) << 20);
  TTable t;
  ASSERT_NO_THROW(t.LoadFromFile(Write("large.xml", head + letters + tail)));
  EXPECT_TRUE(t.TextForm().IsUnicode());
  EXPECT_EQ(t.AsString(0), "\xC3\xA9");
  // Each a lead byte made a lone trail byte (every nine bytes begin with the lead of 東).
  for (const size_t at : {letters.size() / 36 * 9, letters.size() / 18 * 9, letters.size() - 9}) {
    std::string bad = letters;
    ASSERT_EQ(bad[at], '\xE6');
    bad[at] = '\x80';
    TTable r;
    try {
      r.LoadFromFile(Write("large.xml", head + bad + tail));
      ADD_FAILURE() << "read with a bad byte at " << at;
    } catch (const TError& e) {
      EXPECT_NE(std::string(e.what()).find("malformed UTF-8 at byte "), std::string::npos) << e.what();
    }
  }
}

TEST_F(UnicodeTable, CharacterReferencesGiveTheirLettersInUtf8) {
  auto read = [&](const std::string& decl, const std::string& value) {
    TTable t;
    t.LoadFromFile(Write("refs.xml", decl +
                                         "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"S\" fieldtype=\"string\" "
                                         "WIDTH=\"20\"/></FIELDS></METADATA><ROWDATA><ROW S=\"" +
                                         value + "\"/></ROWDATA></DATAPACKET>"));
    return t.AsString(0);
  };
  EXPECT_EQ(read(UnicodeDecl, "&#233;&#x10C;&#x1F600;&#092;&#010;&lt;"),
            "\xC3\xA9\xC4\x8C\xF0\x9F\x98\x80\\\n<");
  EXPECT_EQ(read(UnicodeDecl, "&#xD800;|&#1114112;"), "\xEF\xBF\xBD|\xEF\xBF\xBD");
  // In a code-page table a reference is one byte, as before.
  EXPECT_EQ(read("", "&#233;&#x10C;&#x1F600;"), "\xE9??");
}

TEST_F(UnicodeTable, EveryWriterGivesTheUnicodePacket) {
  TTable t;
  MakeUnicode(t, {{"\xCE\xA9", 5}});
  AddRow(t, 1, {"\xE6\x9D\xB1"});
  AddRow(t, 2, {"x"});
  std::string pieces;
  t.XmlTextPieces([&](std::string_view p) { pieces += p; });
  EXPECT_EQ(pieces, t.XmlText());
  EXPECT_EQ(pieces.rfind(UnicodeDecl, 0), 0u);
  // The shown records of a filter, as their own packet.
  t.SetFilter([](const TRowView& row) { return row.Integer(0) == 1; });
  std::string shown;
  t.ShownXmlTextPieces([&](std::string_view p) { shown += p; });
  TTable back;
  back.LoadFromPacket(shown);
  EXPECT_TRUE(back.TextForm().IsUnicode());
  ASSERT_EQ(back.RecordCount(), 1);
  EXPECT_EQ(back.AsString(1), "\xE6\x9D\xB1");
}

TEST_F(UnicodeTable, CreateDataSetKeepsTheFormAndALoadTakesTheFile) {
  TTable t;
  MakeUnicode(t, {{"S", 5}});
  AddRow(t, 1, {"\xC4\x8C"});
  const std::string unicodePath = Path("u.xml");
  t.SaveToFile(unicodePath);
  t.Close();
  // A code-page file loaded into the same table makes it a code-page table.
  TTable cp;
  cp.AddFieldDef("S", TFieldType::String, 5);
  cp.CreateDataSet();
  const std::string cpPath = Path("c.xml");
  cp.SaveToFile(cpPath);
  EXPECT_EQ(ReadAll(cpPath).substr(0, 40), "<?xml version=\"1.0\" standalone=\"yes\"?>  ");
  t.LoadFromFile(cpPath);
  EXPECT_FALSE(t.TextForm().IsUnicode());
  t.LoadFromFile(unicodePath);
  EXPECT_TRUE(t.TextForm().IsUnicode());
  // A refused file leaves the form as it was.
  t.Close();
  t.SetTextForm(TTextForm::CodePage());
  EXPECT_THROW(t.LoadFromFile(Write("bad.xml", UnicodeDecl + "<DATAPACKET>\xFF")), TError);
  EXPECT_FALSE(t.TextForm().IsUnicode());
}

TEST_F(UnicodeTable, ChangedFieldsKeepTheFormAndCutBetweenLetters) {
  TTable old;
  MakeUnicode(old, {{"S", 6}});
  AddRow(old, 1, {"\xC4\x8C" "apek"});  // Čapek: five letters, six bytes
  std::vector<TNewField> fields(2);
  fields[0].Def.Name = "Id";
  fields[0].OldField = 0;
  fields[1].Def = {"\xC5\xA0" "\xC3\xAD\xC5\x99ka", TFieldType::String, 2};  // Šířka, of S cut to 2
  fields[1].OldField = 1;
  TTable out;
  const TRestructurePlan plan = RestructureTable(old, fields, out);
  EXPECT_TRUE(out.TextForm().IsUnicode());
  EXPECT_EQ(plan.ChangedCount, 1u);
  out.First();
  EXPECT_EQ(out.AsString(1), "\xC4\x8C" "a");
  fields[1].Def.Size = 5;  // five letters fit
  TTable again;
  EXPECT_EQ(RestructureTable(old, fields, again).ChangedCount, 0u);
  again.First();
  EXPECT_EQ(again.AsString(1), "\xC4\x8C" "apek");
}

}  // namespace
