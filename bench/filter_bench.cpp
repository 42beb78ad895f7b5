// The filter over a generated table (1,000,000 and 10,000,000 records, or LUMENO_BENCH_SIZES)
// against a plain loop over the same field values in stored order, interleaved iteration by
// iteration: a text found anywhere in the 60-byte Title (the letters folded through a 256-byte
// table of the collation's letters, as the filter folds them) and a range on the Integer Year. The filter runs with a
// String sorting in force, as a user filters a sorted grid: it matches every record and makes
// the shown rows in that order. Counters: each side's time per run, the ratio of the summed
// times, and the median and lower quartile of the pairs' own ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "benchData.h"
#include "dataeditor/filterMatch.h"
#include "platform/codePage.h"
#include "platform/collation.h"
#include "platform/formatSettings.h"
#include "table/memTable.h"

namespace {

using TClock = std::chrono::steady_clock;
double Seconds(TClock::time_point since) { return std::chrono::duration<double>(TClock::now() - since).count(); }

TTable& Table(int records) {
  static std::map<int, std::unique_ptr<TTable>> tables;
  auto& t = tables[records];
  if (!t) {
    SetAnsiCodePage(1252);
    SetDecimalSeparator('.');
    TCollation::SetDefaultLocale("en_US");
    t = std::make_unique<TTable>();
    t->LoadFromFile(GeneratedFile(BenchDir("/tmp/lumeno_table_bench"), records));
    t->SetLogChanges(false);
    t->AddIndexDef("ByCode", "Code", {});
    t->SetIndexName("ByCode");
  }
  return *t;
}

// range(1): 0 the Title text, 1 the Year range.
void BM_FilterAgainstPlainLoop(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  const bool text = state.range(1) == 0;
  TTable& t = Table(records);
  const int title = t.FieldIndex("Title"), year = t.FieldIndex("Year");
  std::vector<std::string> boxes(static_cast<size_t>(t.FieldCount()));
  boxes[static_cast<size_t>(text ? title : year)] = text ? "ab" : "1950..1960";
  const TRecordFilter filter(t, boxes, "");

  // The plain loop's fold: each byte to the first byte of its letter (the same primary
  // weights), one lookup per byte, into a reused buffer, then memmem.
  unsigned char upper[256];
  std::vector<std::string> primaries(256);
  for (int b = 0; b < 256; ++b) {
    upper[b] = static_cast<unsigned char>(b);
    if (b == 0) continue;
    const std::string key = TCollation::Default().SortKey(std::string(1, static_cast<char>(b)));
    primaries[b] = key.substr(0, key.find('\x01'));
    for (int c = 1; c < b && !primaries[b].empty(); ++c)
      if (primaries[c] == primaries[b]) {
        upper[b] = upper[c];
        break;
      }
  }
  const std::string needle = {static_cast<char>(upper['a']), static_cast<char>(upper['b'])};
  std::string buffer;
  t.ClearFilter();
  const std::string inForce = t.IndexName();

  double plain = 0, filtered = 0;
  std::vector<double> pairs;
  size_t plainCount = 0;
  for (auto _ : state) {
    t.ClearFilter();
    t.SetIndexName("");  // the stored order
    auto a = TClock::now();
    size_t count = 0;
    t.ForEachRow([&](const TRowView& row) {
      if (text) {
        const std::string_view v = row.Text(title);
        buffer.resize(v.size());
        for (size_t i = 0; i < v.size(); ++i) buffer[i] = static_cast<char>(upper[static_cast<unsigned char>(v[i])]);
        count += memmem(buffer.data(), buffer.size(), needle.data(), needle.size()) != nullptr;
      } else {
        const int32_t y = row.Integer(year);
        count += !row.IsNull(year) && y >= 1950 && y <= 1960;
      }
      return true;
    });
    const double p = Seconds(a);
    plainCount = count;
    t.SetIndexName(inForce);
    a = TClock::now();
    t.SetFilter([&](const TRowView& row) { return filter.Matches(row); });
    const double f = Seconds(a);
    if (static_cast<size_t>(t.RowCount()) != plainCount) state.SkipWithError("the filter and the loop disagree");
    plain += p;
    filtered += f;
    pairs.push_back(f / p);
    state.SetIterationTime(f);
  }
  t.ClearFilter();
  const double n = static_cast<double>(state.iterations());
  state.counters["shown"] = static_cast<double>(plainCount);
  state.counters["plain_ms"] = plain * 1000 / n;
  state.counters["filter_ms"] = filtered * 1000 / n;
  state.counters["ratio"] = filtered / plain;
  ReportPairRatios(state, pairs);
}

std::vector<int> Sizes() {
  std::vector<int> sizes;
  const char* env = std::getenv("LUMENO_BENCH_SIZES");
  std::stringstream list(env ? env : "1000000,10000000");
  for (std::string item; std::getline(list, item, ',');) sizes.push_back(std::stoi(item));
  return sizes;
}

const bool Registered = [] {
  for (const int size : Sizes())
    for (const int what : {0, 1})
      benchmark::RegisterBenchmark("BM_FilterAgainstPlainLoop", BM_FilterAgainstPlainLoop)
          ->Args({size, what})
          ->Iterations(size > 2000000 ? 5 : 11)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
