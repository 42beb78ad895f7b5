// The export writers, checked on the bytes of the file they leave.
#include "dataeditor/exportWriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>

#include "platform/codePage.h"
#include "platform/errors.h"
#include "platform/formatSettings.h"
#include "rowTable.h"
#include "table/packetWriter.h"

namespace fs = std::filesystem;

namespace {

// What an HTML export writes for Fill's three fields ahead of the first record. It stops short of
// the table's end tag, so a test adds its rows and "</table>\r\n", or compares with Header alone
// where the export broke off.
const std::string Header =
    "<table>\r\n<tr>\r\n<th>Name</th>\r\n<th>Qty</th>\r\n<th>Price</th>\r\n</tr>\r\n";

std::string HtmlRow(const std::string& name, const std::string& qty, const std::string& price) {
  return "<tr>\r\n<td>" + name + "</td>\r\n<td>" + qty + "</td>\r\n<td>" + price +
         "</td>\r\n</tr>\r\n";
}

// Gives each test a new directory and the same code page and decimal separator. These settings are
// global, not part of a table, so a separator changed in one test would reach the next if it were
// not set again. A test fills a table, lets ExportTable write under Path() and compares Read()
// with text built here.
class ExportWriterTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetAnsiCodePage(1252);
    SetDecimalSeparator('.');
    char pattern[] = "/tmp/lumeno-export-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Root = pattern;
  }
  void TearDown() override {
    SetDecimalSeparator('.');
    fs::remove_all(Root);
  }
  std::string Path(const std::string& name) const { return (Root / name).string(); }
  // Binary mode keeps each "\r\n" as it is on disk. A missing file gives "" as well, so tests that
  // expect an empty file also check that it exists.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path Root;
};

// Only what follows the last dot of the last path part counts, in either letter case:
// "/x/a.xml.txt" is no XML, the dot in "/x.html/a" belongs to a directory, and ".htm" is not taken
// for ".html".
TEST_F(ExportWriterTest, FormIsChosenByTheExtensionAlone) {
  const struct {
    const char* Name;
    TExportForm Form;
  } cases[] = {
      {"/x/a.html", TExportForm::Html}, {"/x/a.Html", TExportForm::Html},
      {"/x/a.HTML", TExportForm::Html}, {"/x/a.xml", TExportForm::Xml},
      {"/x/a.XmL", TExportForm::Xml},   {"/x/a.htm", TExportForm::None},
      {"/x/a.txt", TExportForm::None},  {"/x/a", TExportForm::None},
      {"/x.html/a", TExportForm::None}, {"/x/a.xml.txt", TExportForm::None},
      {"/x/a.txt.html", TExportForm::Html},
  };
  for (const auto& c : cases) EXPECT_EQ(ExportFormForName(c.Name), c.Form) << c.Name;
}

TEST_F(ExportWriterTest, EmptyTableGivesTheHeaderRowOnly) {
  TTable t;
  Fill(t, {});
  ExportTable(t, Path("empty.Html"));
  EXPECT_EQ(Read(Path("empty.Html")), Header + "</table>\r\n");
}

TEST_F(ExportWriterTest, HtmlValuesUnchangedNullsEmpty) {
  TTable t;
  // Markup goes into the cell raw, so "&amp;" stays as it is. 0.1 + 0.2 is 0.30000000000000004 as
  // a double and comes out as "0.3" because the text has fewer digits. A null of each field type
  // gives an empty cell, just as the empty Name in the last row does.
  Fill(t, {{"<b>&amp;</b> & <", -7, 0.1 + 0.2},
           {nullptr, std::nullopt, std::nullopt},
           {"caf\xE9", 0, 1e20},
           {"", 2147483647, -2.5}});
  ExportTable(t, Path("v.html"));
  EXPECT_EQ(Read(Path("v.html")), Header + HtmlRow("<b>&amp;</b> & <", "-7", "0.3") +
                                      HtmlRow("", "", "") + HtmlRow("caf\xE9", "0", "1e+20") +
                                      HtmlRow("", "2147483647", "-2.5") + "</table>\r\n");
}

TEST_F(ExportWriterTest, HtmlFloatUsesTheUsersSeparator) {
  SetDecimalSeparator(',');
  TTable t;
  Fill(t, {{"a", 1, 12.5}, {"b", 2, 3}});
  ExportTable(t, Path("sep.html"));
  EXPECT_EQ(Read(Path("sep.html")),
            Header + HtmlRow("a", "1", "12,5") + HtmlRow("b", "2", "3") + "</table>\r\n");
}

TEST_F(ExportWriterTest, XmlIsThePacketWithALineBreakAfterEveryTag) {
  TTable t;
  // Unlike in HTML, the '>' of "a>b" is escaped, so no line break lands inside the value. The null
  // Name and Price of the second record are left out of its ROW, not written as empty attributes.
  Fill(t, {{"a>b", 1, 12.5}, {nullptr, 2, std::nullopt}});
  ExportTable(t, Path("p.xml"));
  const std::string expected =
      "<?xml version=\"1.0\" standalone=\"yes\"?>\r\n"
      "  <DATAPACKET Version=\"2.0\">\r\n"
      "<METADATA>\r\n<FIELDS>\r\n"
      "<FIELD attrname=\"Name\" fieldtype=\"string\" WIDTH=\"20\"/>\r\n"
      "<FIELD attrname=\"Qty\" fieldtype=\"i4\"/>\r\n"
      "<FIELD attrname=\"Price\" fieldtype=\"r8\"/>\r\n"
      "</FIELDS>\r\n<PARAMS/>\r\n</METADATA>\r\n<ROWDATA>\r\n"
      "<ROW Name=\"a&gt;b\" Qty=\"1\" Price=\"12.5\"/>\r\n"
      "<ROW Qty=\"2\"/>\r\n"
      "</ROWDATA>\r\n</DATAPACKET>\r\n";
  EXPECT_EQ(Read(Path("p.xml")), expected);
}

TEST_F(ExportWriterTest, IndexOrdersHtmlRowsButNotTheXml) {
  TTable t;
  Fill(t, {{"b", 1, 1}, {"c", 2, 2}, {"a", 3, 3}});
  t.AddIndexDef("ByName", "Name", TIndexOptions{});
  t.SetIndexName("ByName");
  ExportTable(t, Path("i.html"));
  ExportTable(t, Path("i.xml"));
  EXPECT_EQ(Read(Path("i.html")), Header + HtmlRow("a", "3", "3") + HtmlRow("b", "1", "1") +
                                      HtmlRow("c", "2", "2") + "</table>\r\n");

  const std::string xml = Read(Path("i.xml"));
  const size_t b = xml.find("Name=\"b\""), c = xml.find("Name=\"c\""), a = xml.find("Name=\"a\"");
  // npos is the largest size_t, so a being found and b < c < a together prove that all three were
  // found.
  ASSERT_NE(a, std::string::npos);
  EXPECT_LT(b, c);
  EXPECT_LT(c, a);
  // Every line but the second begins with "<"; the second with the two blanks; the file ends
  // with the line break after the packet's end tag.
  std::istringstream lines(xml);
  std::string line;
  for (int n = 1; std::getline(lines, line); ++n) {
    // getline cuts at '\n' and leaves the '\r' as the last character. This fatal check comes first
    // because back() on an empty string is undefined.
    ASSERT_FALSE(line.empty()) << n;
    EXPECT_EQ(line.back(), '\r') << n;
    EXPECT_EQ(line.rfind(n == 2 ? "  <" : "<", 0), 0u) << n << ": " << line;
  }
  EXPECT_TRUE(xml.ends_with("</ROWDATA>\r\n</DATAPACKET>\r\n"));
}

// A table holding the file (as a data editor holds its data file) keeps a read lease on it;
// the export's open must wait for the lease to be given up, not fail.
TEST_F(ExportWriterTest, AFileAnotherTableHoldsIsWrittenOver) {
  TTable held;
  Fill(held, {{"a", 1, 0.5}});
  held.SaveToFile(Path("held.xml"));
  TTable reader;
  reader.SetFileName(Path("held.xml"));
  reader.Open();
  TTable t;
  Fill(t, {{"b", 2, 1.5}, {"c", 3, 2.5}});
  ExportTable(t, Path("held.xml"));
  TTable back;
  back.LoadFromFile(Path("held.xml"));
  EXPECT_EQ(back.RecordCount(), t.RecordCount());
  EXPECT_TRUE(reader.ChangedOnDisk());  // the holder knows its file changed
}

TEST_F(ExportWriterTest, OtherExtensionsLeaveAnEmptyFile) {
  TTable t;
  Fill(t, {{"a", 1, 1}});
  for (const char* name : {"o.htm", "o.txt", "o"}) {
    // The temporary stream closes at the end of the statement, so the old text is on disk before
    // the export runs. The empty file afterwards shows that it was truncated.
    std::ofstream(Path(name)) << "old contents";
    ExportTable(t, Path(name));
    EXPECT_TRUE(fs::exists(Path(name))) << name;
    EXPECT_EQ(Read(Path(name)), "") << name;
  }
  ExportTable(t, Path("new.htm"));
  EXPECT_TRUE(fs::exists(Path("new.htm")));
}

TEST_F(ExportWriterTest, AFileThatCannotBeCreatedThrowsAndCreatesNothing) {
  TTable t;
  Fill(t, {{"a", 1, 1}});
  // A plain file where a directory is needed: "plain/x.html" has to fail with the same text as a
  // path whose directory does not exist.
  std::ofstream(Path("plain")) << "x";
  fs::create_directory(Path("dir.html"));
  // Nobody reads the pipe: an export that opened it would wait for a reader for ever.
  ASSERT_EQ(::mkfifo(Path("pipe.html").c_str(), 0600), 0);
  const struct {
    std::string Name;
    const char* Text;
  } cases[] = {
      {Path("missing/x.html"), "Path not found"},
      {Path("plain/x.html"), "Path not found"},
      {Path("dir.html"), "File access denied"},
      {Path("pipe.html"), "File access denied"},
  };
  for (const auto& c : cases) {
    try {
      ExportTable(t, c.Name);
      ADD_FAILURE() << c.Name;
    } catch (const TIoError& e) {
      EXPECT_STREQ(e.what(), c.Text) << c.Name;
    }
  }
  EXPECT_FALSE(fs::exists(Path("missing")));
  EXPECT_TRUE(fs::is_directory(Path("dir.html")));
  EXPECT_TRUE(fs::is_fifo(Path("pipe.html")));
  EXPECT_EQ(Read(Path("plain")), "x");
}

TEST_F(ExportWriterTest, AFullDiskThrowsDiskFull) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TTable t;
  Fill(t, {{"a", 1, 1}});
  // /dev/full opens normally and fails each write for lack of space. The link gives it a name
  // ending in .html, which selects the HTML form.
  fs::create_symlink("/dev/full", Path("full.html"));
  try {
    ExportTable(t, Path("full.html"));
    ADD_FAILURE() << "no failure";
  } catch (const TIoError& e) {
    EXPECT_STREQ(e.what(), "Disk full");
  }
}

TEST_F(ExportWriterTest, ARefusedPostStopsAfterTheHeaderAndKeepsIt) {
  TTable t;
  Fill(t, {{"a", 1, 1}, {"b", 2, 2}}, /*nameRequired=*/true);
  // The record is left in editing with its required Name null. The export posts a pending edit
  // itself, and this post is refused.
  t.Edit();
  t.SetNull(0);
  EXPECT_THROW(ExportTable(t, Path("r.html")), TError);
  // The header was written before the post was tried, and the file is not removed on the error.
  EXPECT_EQ(Read(Path("r.html")), Header);
  EXPECT_TRUE(IsEditing(t.State()));

  std::ofstream(Path("r.xml")) << "old contents";
  EXPECT_THROW(ExportTable(t, Path("r.xml")), TError);
  EXPECT_TRUE(fs::exists(Path("r.xml")));
  // For XML no text goes out ahead of the post, but opening the file has already dropped the old
  // contents.
  EXPECT_EQ(Read(Path("r.xml")), "");
}

TEST_F(ExportWriterTest, AChangedRecordIsPostedAndExported) {
  TTable t;
  Fill(t, {{"a", 1, 1}});
  t.Edit();
  // Nothing is posted here: the export does it, as the Browse state afterwards shows.
  t.SetString(0, "changed");
  ExportTable(t, Path("c.html"));
  EXPECT_EQ(t.State(), TTableState::Browse);
  EXPECT_EQ(Read(Path("c.html")), Header + HtmlRow("changed", "1", "1") + "</table>\r\n");
}

TEST_F(ExportWriterTest, AClosedTable) {
  TTable t;
  Fill(t, {{"a", 1, 1}});
  t.Close();
  // A closed table is no error for the XML form, which leaves an empty file. The HTML form throws,
  // but only after it has written the opening tags.
  ExportTable(t, Path("closed.xml"));
  EXPECT_TRUE(fs::exists(Path("closed.xml")));
  EXPECT_EQ(Read(Path("closed.xml")), "");
  EXPECT_THROW(ExportTable(t, Path("closed.html")), TError);
  EXPECT_TRUE(Read(Path("closed.html")).starts_with("<table>\r\n<tr>\r\n"));
  EXPECT_FALSE(Read(Path("closed.html")).ends_with("</table>\r\n"));
}

TEST_F(ExportWriterTest, ALargeTableCrossesTheBufferWhole) {
  TTable t;
  std::vector<TRow> rows;
  // The names are complete before any row takes a c_str() from them: a growing vector moves its
  // strings, which could leave an earlier pointer dangling.
  std::vector<std::string> names;
  for (int i = 0; i < 30000; ++i) names.push_back("name " + std::to_string(i));
  for (int i = 0; i < 30000; ++i) rows.push_back({names[i].c_str(), i, i * 0.5});
  Fill(t, rows);
  ExportTable(t, Path("big.html"));
  std::string expected = Header;
  for (int i = 0; i < 30000; ++i)
    expected += HtmlRow(names[i], std::to_string(i), FloatToText15(i * 0.5, '.'));
  expected += "</table>\r\n";
  ASSERT_GT(expected.size(), size_t(1) << 20);  // more than the write buffer
  EXPECT_EQ(Read(Path("big.html")), expected);
}

// The progress bar of a long export hears how far both forms are, in records.
TEST_F(ExportWriterTest, ProgressCountsTheRecordsWritten) {
  TTable t;
  std::vector<TRow> rows(20000, TRow{"n", 1, 0.5});
  Fill(t, rows);
  for (const char* name : {"p.html", "p.xml"}) {
    std::vector<uint64_t> seen;
    ExportTable(t, Path(name), [&](uint64_t done, uint64_t total) {
      EXPECT_EQ(total, 20000u);
      seen.push_back(done);
    });
    // 20000 / 4096 is 4 with a rest of 3616, so the calls come at 4096, 8192, 12288 and 16384, and
    // none follows for the rest.
    ASSERT_EQ(seen.size(), 4u) << name;  // every 4096 records
    EXPECT_EQ(seen.front(), 4096u) << name;
    EXPECT_EQ(seen.back(), 16384u) << name;
  }
}

// A packet of records with every field type and random values: empty ones, texts with markup
// and the packet's escapes, Floats of every size.
std::string RandomPacket(int records, std::mt19937& rng) {
  const std::vector<TFieldDef> defs = {{"N", TFieldType::Integer},
                                       {"Text", TFieldType::String, 40},
                                       {"F", TFieldType::Float},
                                       {"When", TFieldType::Other, 0, false, false, false, false, "date"}};
  std::string p(PacketDeclaration);
  p += PacketMetaStart;
  for (const TFieldDef& d : defs) AppendFieldElement(p, d);
  p += PacketMetaEnd;
  const char pieces[] = "ab<>&\"'\r\n\t\\ \xE9z";
  for (int r = 0; r < records; ++r) {
    p += "<ROW";
    // A field left out of the ROW is null. The cast folds the generator's 32 unsigned bits into
    // the whole int32 range, negatives included: 4294967295 becomes -1.
    if (rng() % 8 != 0) p += " N=\"" + std::to_string(static_cast<int32_t>(rng())) + "\"";
    if (rng() % 8 != 0) {
      std::string text;
      // At most 39 characters, within the field's width of 40; with 0 the attribute is there but
      // empty. sizeof counts the literal's closing zero byte, which must not be picked.
      for (unsigned k = rng() % 40; k > 0; --k) text += pieces[rng() % (sizeof pieces - 1)];
      p += " Text=\"";
      AppendEscaped(p, text);
      p += "\"";
    }
    if (rng() % 8 != 0) {
      // The factor runs from -2e9 to about 2.29e9 and the exponent from -30 to 29, so tiny and
      // huge values of either sign can occur.
      const double f = (static_cast<double>(rng()) - 2e9) * std::pow(10.0, static_cast<int>(rng() % 60) - 30);
      char buf[32];
      p += " F=\"" + std::string(buf, WritePacketFloat(buf, f)) + "\"";
    }
    if (rng() % 2 != 0) p += " When=\"2024-0" + std::to_string(1 + rng() % 9) + "-01\"";
    p += "/>";
  }
  return p + std::string(PacketEnd);
}

// The HTML of a table as its values read one by one: the form the export must give.
std::string HtmlOfValues(TTable& t) {
  std::string html = "<table>\r\n<tr>\r\n";
  for (const TFieldDef& d : t.FieldDefs()) html += "<th>" + d.Name + "</th>\r\n";
  html += "</tr>\r\n";
  for (int r = 0; r < t.RecordCount(); ++r) {
    html += "<tr>\r\n";
    for (int f = 0; f < t.FieldCount(); ++f) html += "<td>" + t.TextAt(r, f) + "</td>\r\n";
    html += "</tr>\r\n";
  }
  return html + "</table>\r\n";
}

// The text of many records is made on several threads, stretch by stretch, in rounds that
// grow; the file is the same byte for byte as a one-thread export and as the values read one
// by one, at the sizes around the rounds' seams, in the stored order and in an index's order.
TEST_F(ExportWriterTest, AThreadedHtmlExportIsTheOneThreadExport) {
  SetDecimalSeparator(',');
  std::mt19937 rng(11);
  // 24577 is 8192 + 16384 + 1, 57344 is 8192 + 16384 + 32768, and 122881 is that sum plus 65536
  // and 1: counts that just fill doubling rounds or spill one record into the next.
  for (const int records : {0, 1, 8191, 8192, 8193, 24577, 57344, 122881}) {
    SCOPED_TRACE(records);
    TTable t;
    t.LoadFromPacket(RandomPacket(records, rng));
    // Not unique, since nulls and short texts can repeat, and descending, so the order differs
    // from the stored one.
    t.AddIndexDef("ByText", "Text;F", TIndexOptions{false, true});
    for (const char* index : {"", "ByText"}) {
      SCOPED_TRACE(index);
      t.SetIndexName(index);
      std::vector<uint64_t> seen;
      ExportTable(t, Path("many.html"), [&](uint64_t done, uint64_t) { seen.push_back(done); }, 4);
      ExportTable(t, Path("one.html"), {}, 1);
      const std::string many = Read(Path("many.html")), one = Read(Path("one.html"));
      EXPECT_TRUE(many == one);
      EXPECT_TRUE(one == HtmlOfValues(t));
      // Only whole steps of 4096 are reported: 8191 records give one call, 8192 give two and 0
      // none. With four threads the counts still arrive in rising order.
      ASSERT_EQ(seen.size(), static_cast<size_t>(records / 4096));
      for (size_t k = 0; k < seen.size(); ++k) EXPECT_EQ(seen[k], 4096 * (k + 1));
    }
  }
}

// A write that fails while the next records' text is being made stops the export with the
// file system's text; the makers are stopped too.
TEST_F(ExportWriterTest, ALargeExportOnAFullDiskThrowsDiskFull) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::mt19937 rng(3);
  TTable t;
  t.LoadFromPacket(RandomPacket(100000, rng));
  fs::create_symlink("/dev/full", Path("full.html"));
  for (const unsigned threads : {1u, 4u}) {
    try {
      ExportTable(t, Path("full.html"), {}, threads);
      ADD_FAILURE() << "no failure";
    } catch (const TIoError& e) {
      EXPECT_STREQ(e.what(), "Disk full");
    }
  }
}

}  // namespace
