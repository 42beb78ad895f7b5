// The order structures of the table: the id sequence against a plain vector, and the table's
// built indexes against a sort of the same records, after every step of random edits.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>

#include "platform/codePage.h"
#include "platform/collation.h"
#include "platform/formatSettings.h"
#include "table/idSequence.h"
#include "table/memTable.h"

namespace {

void ExpectSame(const TIdSequence& seq, const std::vector<uint32_t>& model, int step) {
  ASSERT_EQ(seq.size(), model.size()) << "step " << step;
  ASSERT_EQ(seq.ToVector(), model) << "step " << step;
  // Positions and ids at positions, sampled (every one for small sizes).
  const size_t stride = std::max<size_t>(1, model.size() / 64);
  for (size_t i = 0; i < model.size(); i += stride) {
    ASSERT_EQ(seq[i], model[i]) << "step " << step << " position " << i;
    ASSERT_EQ(seq.PositionOf(model[i]), i) << "step " << step << " id " << model[i];
  }
}

uint64_t TagOf(uint32_t id) { return (uint64_t{id} * 0x9E3779B97F4A7C15ull) | 1; }

// Every descent meets each id with its own tag, in the leaves and in the inner nodes' notes of
// their children's first ids, and finds every boundary.
void ExpectDescents(const TIdSequence& seq, int step) {
  const size_t n = seq.size();
  for (const size_t k : {size_t(0), size_t(1), n / 3, n / 2, n > 0 ? n - 1 : 0, n}) {
    bool tagsRight = true;
    const size_t got = seq.LowerBound([&](uint32_t id, uint64_t tag) {
      tagsRight = tagsRight && tag == TagOf(id);
      return seq.PositionOf(id) < k;
    });
    ASSERT_EQ(got, std::min(k, n)) << "step " << step;
    ASSERT_TRUE(tagsRight) << "step " << step << " bound " << k;
  }
}

TEST(IdSequence, RandomInsertsAndErasesMatchAVector) {
  std::mt19937 rng(3);
  TIdSequence seq(true, true);
  std::vector<uint32_t> model;
  uint32_t nextId = 0;
  // Grows past several levels of splits, then shrinks to nothing, twice.
  for (int round = 0; round < 2; ++round) {
    for (int step = 0; step < 40000; ++step) {
      const bool insert = step < 30000 ? rng() % 4 != 0 : rng() % 4 == 0;
      if (insert || model.empty()) {
        const size_t pos = rng() % (model.size() + 1);
        // Runs at the ends and in one place, as appends and inserts at the cursor make them.
        const size_t at = rng() % 3 == 0 ? model.size() : rng() % 3 == 0 ? model.size() / 2 : pos;
        seq.Insert(at, nextId, TagOf(nextId));
        model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), nextId++);
      } else {
        const size_t pos = rng() % model.size();
        seq.Erase(pos);
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(pos));
      }
      if (step % 997 == 0) ExpectSame(seq, model, step);
      if (step % 97 == 0) ExpectDescents(seq, step);
    }
    while (!model.empty()) {
      const size_t pos = rng() % model.size();
      seq.Erase(pos);
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(pos));
    }
    ExpectSame(seq, model, -1);
    EXPECT_EQ(seq.PositionOf(0), 0u);  // gone ids are not found
  }
  std::vector<uint32_t> ids(100000);
  std::vector<uint64_t> tags(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    ids[i] = static_cast<uint32_t>((i * 7919) % ids.size());
    tags[i] = TagOf(ids[i]);
  }
  seq.Assign(ids, tags);
  ExpectSame(seq, ids, -2);
  ExpectDescents(seq, -2);
  // The descent by first ids finds every boundary: at the ends, inside leaves and at their seams.
  for (const size_t k : {size_t(0), size_t(1), size_t(255), size_t(256), size_t(257), size_t(500), size_t(8191),
                         size_t(8192), size_t(99999), size_t(100000)})
    EXPECT_EQ(seq.LowerBound([&](uint32_t id, uint64_t) { return seq.PositionOf(id) < k; }), k);
  // Erasing the first ids of leaves and of whole subtrees keeps the notes of first ids right.
  for (int i = 0; i < 3000; ++i) {
    const size_t at = i % 2 ? 0 : (seq.size() / 256) * 256;
    seq.Erase(std::min(at, seq.size() - 1));
    if (i % 100 == 0) ExpectDescents(seq, -3);
  }
}

// Every built index lists the records in key order after every insert, edit and delete, and
// each row's position agrees with a sort of the records by that key.
TEST(TableOrder, BuiltIndexesEqualASortAfterEveryStep) {
  SetAnsiCodePage(1252);
  SetDecimalSeparator('.');
  TTable t;
  t.AddFieldDef("Qty", TFieldType::Integer);
  t.AddFieldDef("Price", TFieldType::Float);
  t.AddFieldDef("Serial", TFieldType::Integer);  // unique, so every key is one row
  t.AddFieldDef("Name", TFieldType::String, 8);
  t.CreateDataSet();
  t.AddIndexDef("qty", "Qty;Serial", {});
  t.AddIndexDef("price", "Price;Serial", {false, true});
  t.AddIndexDef("serial", "Serial", {true, false});
  t.AddIndexDef("name", "Name;Serial", {false, true});
  for (const char* ix : {"qty", "price", "serial", "name", ""}) t.SetIndexName(ix);
  // Names that the collation orders apart from their bytes: case, accents, prefixes.
  const char* const names[] = {"a", "A", "ab", "Ab", "\xE1", "\xC1b", "b", "ba", "B", "z"};
  std::mt19937 rng(11);
  int serial = 0;
  for (int step = 0; step < 1500; ++step) {
    const int n = t.RecordCount();
    const unsigned what = rng() % 4;
    if (n > 0) t.MoveTo(static_cast<int>(rng() % static_cast<unsigned>(n)));
    if (what < 2 || n == 0) {
      what == 0 ? t.Insert() : t.Append();
      t.SetInteger(2, ++serial);
    } else if (what == 2) {
      t.Edit();
    } else {
      t.Delete();
      continue;
    }
    if (rng() % 6) t.SetInteger(0, static_cast<int32_t>(rng() % 20));
    else t.SetNull(0);
    t.SetFloat(1, static_cast<double>(rng() % 50) / 4);
    if (rng() % 8) t.SetString(3, names[rng() % 10]);
    else t.SetNull(3);
    t.Post();
    if (step % 50 != 0) continue;
    // The records as (Qty, Price, Serial, Name), sorted as each index orders them.
    std::vector<std::tuple<bool, int, double, int, bool, std::string>> records;
    t.SetIndexName("");
    for (int r = 0; r < t.RecordCount(); ++r) {
      t.MoveTo(r);
      records.emplace_back(!t.IsNull(0), t.AsInteger(0), t.AsFloat(1), t.AsInteger(2), !t.IsNull(3), t.AsString(3));
    }
    const TCollation& collation = TCollation::Default();
    for (const char* ix : {"qty", "price", "serial", "name"}) {
      auto expected = records;
      const std::string name = ix;
      std::sort(expected.begin(), expected.end(), [&](const auto& a, const auto& b) {
        if (name == "qty") return std::tie(std::get<0>(a), std::get<1>(a), std::get<3>(a)) <
                                  std::tie(std::get<0>(b), std::get<1>(b), std::get<3>(b));
        if (name == "price") return std::tie(std::get<2>(b), std::get<3>(b)) < std::tie(std::get<2>(a), std::get<3>(a));
        if (name == "name") {  // descending: an empty name last
          if (std::get<4>(a) != std::get<4>(b)) return std::get<4>(a);
          const int c = std::get<4>(a) ? collation.Compare(std::get<5>(a), std::get<5>(b)) : 0;
          return c != 0 ? c > 0 : std::get<3>(a) > std::get<3>(b);
        }
        return std::get<3>(a) < std::get<3>(b);
      });
      t.SetIndexName(ix);
      for (int r = 0; r < t.RecordCount(); ++r) {
        ASSERT_EQ(t.TextAt(r, 2), std::to_string(std::get<3>(expected[static_cast<size_t>(r)])))
            << "index " << ix << " row " << r << " step " << step;
      }
      // A bookmark's record comes back at its sorted position.
      const int r = static_cast<int>(rng() % static_cast<unsigned>(std::max(1, t.RecordCount())));
      if (t.RecordCount() == 0) continue;
      t.MoveTo(r);
      const TBookmark b = t.GetBookmark();
      t.First();
      t.GotoBookmark(b);
      EXPECT_EQ(t.RecNo(), r);
    }
    t.SetIndexName(step % 100 ? "qty" : "");
  }
}

}  // namespace

namespace {

// One record of the test below, as the grid shows it.
struct TRow {
  bool HasN = false, HasF = false, HasS = false;
  int N = 0;
  double F = 0;
  std::string S;
  int Serial = 0;
};

// Field by field as an index orders them: an empty value first, numbers by value (-0 is 0),
// texts by the collation.
int CompareField(const TRow& a, const TRow& b, char field) {
  switch (field) {
    case 'n':
      if (a.HasN != b.HasN) return a.HasN ? 1 : -1;
      return a.N < b.N ? -1 : a.N > b.N;
    case 'f':
      if (a.HasF != b.HasF) return a.HasF ? 1 : -1;
      return a.F < b.F ? -1 : a.F > b.F;
    case 's':
      if (a.HasS != b.HasS) return a.HasS ? 1 : -1;
      return a.HasS ? TCollation::Default().Compare(a.S, b.S) : 0;
    default: return a.Serial < b.Serial ? -1 : a.Serial > b.Serial;
  }
}

}  // namespace

// Keys that agree in many leading bytes (Integers close together, texts alike in their first
// ten characters), so that an index tells them apart only further on; then values that widen
// the range (negative, extreme, empty, -0) so that the bytes all keys share grow fewer while
// the index is built. After every step each index equals a sort, and the nearest key search
// lands where the sort says.
TEST(TableOrder, KeysAlikeInTheirFirstBytesAndARangeThatWidens) {
  SetAnsiCodePage(1252);
  SetDecimalSeparator('.');
  TCollation::SetDefaultLocale("en_US");
  TTable t;
  t.AddFieldDef("N", TFieldType::Integer);
  t.AddFieldDef("F", TFieldType::Float);
  t.AddFieldDef("S", TFieldType::String, 20);
  t.AddFieldDef("Serial", TFieldType::Integer);
  t.CreateDataSet();
  const struct {
    const char* Name;
    const char* Fields;
    TIndexOptions Options;
    const char* Order;  // the fields compared, in turn
  } indexes[] = {
      {"n", "N;Serial", {}, "nx"},
      {"ns", "N;S;Serial", {false, true}, "nsx"},
      {"s", "S;Serial", {}, "sx"},
      {"f", "F;Serial", {false, true}, "fx"},
      {"serial", "Serial", {true, false}, "x"},
  };
  std::mt19937 rng(5);
  int serial = 0;
  const char* const alike[] = {"Abcdefghij1", "Abcdefghij2", "Abcdefghij10", "Abcdefghij", "Abcdefghij1x"};
  const char* const wide[] = {"abcdefghij1", "\xC1"
                                             "bcdefghij",
                              "Abcdefghi", "A", "zz", "Abcdefghij\xE9"};
  const int32_t wideN[] = {-5, 0, 999, 1 << 30, INT32_MIN, INT32_MAX};
  const double wideF[] = {-0.0, 0.0, -1e300, 1e-300, 1.5, -2.25};
  auto fill = [&](bool widen) {
    const unsigned r = rng() % 10;
    if (widen && r == 0) t.SetNull(0);
    else t.SetInteger(0, widen && r < 4 ? wideN[rng() % 6] : 1000 + static_cast<int>(rng() % 3));
    if (widen && rng() % 8 == 0) t.SetNull(1);
    else t.SetFloat(1, widen && rng() % 3 == 0 ? wideF[rng() % 6] : 1000.25 + (rng() % 3) / 1024.0);
    const unsigned s = rng() % 10;
    if (widen && s == 0) t.SetString(2, "");  // an empty text is an empty value
    else t.SetString(2, widen && s < 4 ? wide[rng() % 6] : alike[rng() % 5]);
  };
  for (int i = 0; i < 40; ++i) {
    t.Append();
    t.SetInteger(3, ++serial);
    fill(false);
    t.Post();
  }
  for (const auto& ix : indexes) {
    t.AddIndexDef(ix.Name, ix.Fields, ix.Options);
    t.SetIndexName(ix.Name);  // built over the narrow values
  }
  for (int step = 0; step < 700; ++step) {
    const bool widen = step >= 100;
    const int n = t.RecordCount();
    if (n > 0) t.MoveTo(static_cast<int>(rng() % static_cast<unsigned>(n)));
    const unsigned what = rng() % 4;
    if (what == 3 && n > 10) {
      t.Delete();
    } else {
      if (what == 2 && n > 0) {
        t.Edit();
      } else {
        t.Append();
        t.SetInteger(3, ++serial);
      }
      fill(widen);
      t.Post();
    }
    if (step % 50 == 49) {  // a unique index refuses a duplicate and keeps its order
      t.Append();
      t.SetInteger(3, serial);
      EXPECT_THROW(t.Post(), TError);
      t.Cancel();
    }
    std::vector<TRow> rows;
    t.SetIndexName("");
    for (int r = 0; r < t.RecordCount(); ++r) {
      TRow row;
      row.HasN = !t.IsNullAt(r, 0);
      row.HasF = !t.IsNullAt(r, 1);
      row.HasS = !t.IsNullAt(r, 2);
      t.MoveTo(r);
      row.N = t.AsInteger(0);
      row.F = t.AsFloat(1);
      row.S = t.AsString(2);
      row.Serial = t.AsInteger(3);
      rows.push_back(row);
    }
    for (const auto& ix : indexes) {
      auto expected = rows;
      const bool descending = ix.Options.Descending;
      std::sort(expected.begin(), expected.end(), [&](const TRow& a, const TRow& b) {
        for (const char* f = ix.Order; *f != 0; ++f)
          if (const int c = CompareField(a, b, *f); c != 0) return descending ? c > 0 : c < 0;
        return false;
      });
      t.SetIndexName(ix.Name);
      ASSERT_EQ(t.RecordCount(), static_cast<int>(expected.size()));
      for (int r = 0; r < t.RecordCount(); ++r)
        ASSERT_EQ(t.TextAt(r, 3), std::to_string(expected[static_cast<size_t>(r)].Serial))
            << "index " << ix.Name << " row " << r << " step " << step;
    }
    // The nearest key by the first field: the first row at or after it.
    t.SetIndexName("n");
    for (const int32_t probe : {INT32_MIN, -6, 1000, 1001, 1003, 2000000000}) {
      TRow p;
      p.HasN = true;
      p.N = probe;
      auto firstField = [&](int r) {
        TRow row;
        row.HasN = !t.IsNullAt(r, 0);
        row.N = row.HasN ? std::stoi(t.TextAt(r, 0)) : 0;
        return row;
      };
      int want = 0;
      while (want < t.RecordCount() && CompareField(firstField(want), p, 'n') < 0) ++want;
      t.FindNearest(std::to_string(probe));
      EXPECT_EQ(t.RecNo(), std::min(want, t.RecordCount() - 1)) << "probe " << probe << " step " << step;
    }
    t.SetIndexName("s");
    for (const char* probe : {"A", "Abcdefghij1", "Abcdefghij11", "abcdefghij1", "zzz"}) {
      TRow p;
      p.HasS = true;
      p.S = probe;
      int want = 0;
      while (want < t.RecordCount()) {
        TRow row;
        row.HasS = !t.IsNullAt(want, 2);
        row.S = t.TextAt(want, 2);
        if (CompareField(row, p, 's') >= 0) break;
        ++want;
      }
      t.FindNearest(probe);
      EXPECT_EQ(t.RecNo(), std::min(want, t.RecordCount() - 1)) << "probe " << probe << " step " << step;
    }
  }
}
