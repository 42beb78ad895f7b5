// Exports and the search on many records in every order a user can put in force (the stored
// order, a sorting, a filter under a sorting, a record being edited when they start): the CSV
// and HTML files are byte for byte the text of the same records read one by one in that order,
// and Search with Search next finds the records that match, one by one, in that order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "dataeditor/csvExport.h"
#include "dataeditor/exportWriter.h"
#include "dataeditor/searchMatch.h"
#include "platform/codePage.h"
#include "platform/errors.h"
#include "platform/formatSettings.h"
#include "platform/sideBySide.h"

namespace fs = std::filesystem;

namespace {

// Records of Qty (Integer), Name (String 40) and Price (Float): texts with the bytes the CSV
// quotes or converts, of every length around 8 and 16; Floats mostly whole hundredths (also
// large, negative and whole numbers with many zeros), some of any bits; empty values.
void FillRandom(TTable& t, int records, std::mt19937& rng) {
  t.AddFieldDef("Qty", TFieldType::Integer);
  t.AddFieldDef("Name", TFieldType::String, 40);
  t.AddFieldDef("Price", TFieldType::Float);
  t.CreateDataSet();
  t.SetLogChanges(false);
  const char pieces[] = "abcdefgh ,\"\r\n<>&\xE9\x81z";
  t.BeginAppend();
  for (int r = 0; r < records; ++r) {
    TRecordValues v(3);
    if (rng() % 8 != 0) {
      v[0].Null = false;
      v[0].I = rng() % 4 == 0 ? static_cast<int32_t>(rng()) : static_cast<int32_t>(rng() % 50);
    }
    if (rng() % 8 != 0) {
      v[1].Null = false;
      const bool plain = rng() % 2 == 0;  // letters only: the writer's fast path
      for (unsigned k = rng() % 41; k > 0; --k) v[1].S += plain ? static_cast<char>('a' + rng() % 26) : pieces[rng() % (sizeof pieces - 1)];
      if (v[1].S.empty()) v[1].Null = true;
    }
    if (rng() % 8 != 0) {
      v[2].Null = false;
      switch (rng() % 5) {
        case 0: v[2].F = static_cast<double>(static_cast<int64_t>(rng() % 100000) - 50000) / 100; break;
        case 1: v[2].F = static_cast<double>((uint64_t{rng()} << 20) ^ rng()) / 100; break;  // up to about 2^52 hundredths
        case 2: v[2].F = std::pow(10.0, static_cast<int>(rng() % 20)) * static_cast<double>(rng() % 4); break;
        case 3: v[2].F = static_cast<double>(rng() % 1000) / 1000; break;
        default: {
          const uint64_t bits = (uint64_t{rng()} << 32) | rng();
          std::memcpy(&v[2].F, &bits, sizeof bits);
          if (!std::isfinite(v[2].F)) v[2].F = -0.0;
        }
      }
    }
    t.AppendValues(v);
  }
  t.CommitAppend();
  t.First();
}

// The CSV text of one value as the form asks, made here without the writer.
std::string CsvField(const std::string& bytes) {
  const bool quote = bytes.find_first_of("\",\r\n") != std::string::npos;
  std::string utf8;
  for (const char c : AnsiCodePage().ToUtf8(bytes)) utf8 += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quote ? "\"" + utf8 + "\"" : utf8;
}

// The CSV of the shown records in the order in force, read one by one.
std::string CsvOfValues(TTable& t) {
  std::string csv = "\xEF\xBB\xBFQty,Name,Price\r\n";
  for (int r = 0; r < t.RowCount(); ++r) {
    t.MoveTo(r);
    if (!t.IsNull(0)) csv += std::to_string(t.AsInteger(0));
    csv += ',';
    if (!t.IsNull(1)) csv += CsvField(t.AsString(1));
    csv += ',';
    if (!t.IsNull(2)) {
      char buf[40];
      csv.append(buf, std::to_chars(buf, buf + sizeof buf, t.AsFloat(2)).ptr);
    }
    csv += "\r\n";
  }
  return csv;
}

std::string HtmlOfValues(TTable& t) {
  std::string html = "<table>\r\n<tr>\r\n<th>Qty</th>\r\n<th>Name</th>\r\n<th>Price</th>\r\n</tr>\r\n";
  for (int r = 0; r < t.RowCount(); ++r) {
    html += "<tr>\r\n";
    for (int f = 0; f < 3; ++f) html += "<td>" + t.TextAt(r, f) + "</td>\r\n";
    html += "</tr>\r\n";
  }
  return html + "</table>\r\n";
}

// The orders of a table, each put in force on the table in turn.
struct TOrder {
  const char* What;
  const char* Index;  // "" for the stored order
  bool Filter;        // only the records of an odd Qty
  bool Editing;       // a changed record not yet saved when the walk starts
};
const TOrder Orders[] = {
    {"stored order", "", false, false},
    {"by name, descending", "ByName", false, false},
    {"by price", "ByPrice", false, false},
    {"filter under a sorting", "ByName", true, false},
    {"a record being edited under a sorting", "ByPrice", false, true},
    {"a record being edited under a filter", "", true, true},
};

void PutInForce(TTable& t, const TOrder& order, std::mt19937& rng) {
  t.ClearFilter();
  t.SetIndexName(order.Index);
  if (order.Filter) t.SetFilter([](const TRowView& row) { return !row.IsNull(0) && row.Integer(0) % 2 != 0; });
  if (order.Editing && t.RowCount() > 0) {
    t.MoveTo(static_cast<int>(rng() % static_cast<unsigned>(t.RowCount())));
    t.Edit();
    t.SetString(1, "edited, \"zq\" " + std::to_string(rng() % 1000));
    t.SetFloat(2, 0.5 + static_cast<double>(rng() % 100));
  }
}

class OrderedWalksTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetSideBySideParts(4);  // the paths of several parts, on a machine of two threads too
    SetAnsiCodePage(1252);
    SetDecimalSeparator(',');
    char pattern[] = "/tmp/lumeno-walks-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Root = pattern;
  }
  void TearDown() override {
    SetSideBySideParts(0);
    SetDecimalSeparator('.');
    fs::remove_all(Root);
  }
  std::string Path(const std::string& name) const { return (Root / name).string(); }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path Root;
};

// At the sizes around the seams of the rounds in which the lines are made on threads (8,192
// records, then rounds that double up to 65,536) and of the runs in which the records are read
// ahead (1,024).
TEST_F(OrderedWalksTest, CsvAndHtmlExportsAreTheRecordsReadOneByOneInTheOrderInForce) {
  std::mt19937 rng(25);
  for (const int records : {0, 1, 1025, 8193, 24577, 57345, 122881}) {
    TTable t;
    FillRandom(t, records, rng);
    t.AddIndexDef("ByName", "Name", TIndexOptions{false, true});
    t.AddIndexDef("ByPrice", "Price;Qty", TIndexOptions{});
    for (const TOrder& order : Orders) {
      SCOPED_TRACE(std::to_string(records) + " records, " + order.What);
      PutInForce(t, order, rng);
      std::vector<uint64_t> seen;
      ExportCsv(t, Path("out.csv"), [&](uint64_t done, uint64_t total) {
        EXPECT_EQ(total, static_cast<uint64_t>(t.RowCount()));
        seen.push_back(done);
        return true;
      });
      EXPECT_EQ(t.State(), TTableState::Browse);  // the edit was saved first
      const std::string expected = CsvOfValues(t);
      EXPECT_TRUE(Read(Path("out.csv")) == expected);
      ASSERT_EQ(seen.size(), static_cast<size_t>(t.RowCount() / 4096));
      for (size_t k = 0; k < seen.size(); ++k) EXPECT_EQ(seen[k], 4096 * (k + 1));
      EXPECT_TRUE(CsvText(t) == expected);

      PutInForce(t, order, rng);
      ExportTable(t, Path("out.html"));
      EXPECT_TRUE(Read(Path("out.html")) == HtmlOfValues(t));
    }
  }
}

// A cancel from the progress stops the CSV export at once, whichever order is in force, and
// leaves no file.
TEST_F(OrderedWalksTest, ACancelledCsvExportInASortingWritesNothing) {
  std::mt19937 rng(7);
  TTable t;
  FillRandom(t, 60000, rng);
  t.AddIndexDef("ByName", "Name", TIndexOptions{});
  t.SetIndexName("ByName");
  uint64_t last = 0;
  EXPECT_THROW(ExportCsv(t, Path("cancelled.csv"),
                         [&](uint64_t done, uint64_t) {
                           last = done;
                           return done < 3 * 4096;
                         }),
               TAbort);
  EXPECT_EQ(last, 3u * 4096);
  EXPECT_FALSE(fs::exists(Path("cancelled.csv")));
}

// Search from the first record, then Search next until nothing is found: the rows of the
// records that match, in the order in force, each found once; after the last the table is
// back on the last one found.
TEST_F(OrderedWalksTest, SearchAndSearchNextFindTheMatchesOneByOneInTheOrderInForce) {
  std::mt19937 rng(52);
  TTable t;
  FillRandom(t, 30000, rng);
  // A few records far apart (more than a run of records read ahead) hold the searched text.
  for (int k = 0; k < 12; ++k) {
    t.MoveTo(static_cast<int>(rng() % 30000));
    t.Edit();
    t.SetString(1, "x" + std::string(k % 2 ? "ZQ" : "zq") + std::to_string(k));
    t.Post();
  }
  t.AddIndexDef("ByName", "Name", TIndexOptions{false, true});
  t.AddIndexDef("ByPrice", "Price;Qty", TIndexOptions{});
  struct TSearch {
    std::vector<TCriterion> Criteria;
    std::function<bool(TTable&)> Matches;  // on the current record
  };
  const TSearch searches[] = {
      {{{"Name", "zq"}}, [](TTable& x) { return AnsiCodePage().UpperCase(x.AsString(1)).find("ZQ") != std::string::npos; }},
      {{{"Qty", "7"}, {"Name", "A"}},
       [](TTable& x) { return x.AsInteger(0) == 7 && AnsiCodePage().UpperCase(x.AsString(1)).find('A') != std::string::npos; }},
      {{{"Qty", "0"}}, [](TTable& x) { return x.AsInteger(0) == 0; }},  // also every empty Qty (none under the filter)
  };
  for (const TOrder& order : Orders) {
    for (size_t s = 0; s < std::size(searches); ++s) {
      SCOPED_TRACE(std::string(order.What) + ", search " + std::to_string(s));
      PutInForce(t, order, rng);
      std::vector<int> found;
      for (bool first = true; FindMatchInTable(t, searches[s].Criteria, first); first = false) {
        found.push_back(t.RecNo());
        if (found.size() > 5000) break;
      }
      if (!found.empty()) EXPECT_EQ(t.RecNo(), found.back());
      std::vector<int> expected;
      for (int r = 0; r < t.RowCount(); ++r) {
        t.MoveTo(r);
        if (searches[s].Matches(t)) expected.push_back(r);
      }
      EXPECT_EQ(found, expected);
    }
  }
  // A search that no record matches walks every row and returns to the record it started on.
  t.SetIndexName("ByName");
  t.MoveTo(123);
  const std::string name = t.AsString(1);
  EXPECT_FALSE(FindMatchInTable(t, {{"Name", "no such text"}}, true));
  EXPECT_EQ(t.RecNo(), 123);
  EXPECT_EQ(t.AsString(1), name);
}

}  // namespace
