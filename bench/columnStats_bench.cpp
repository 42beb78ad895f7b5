// The status line's column figures on a generated table of 1,000,000 records: the first walk
// (stored order, and under a sorting by a String field, whose rows stand far apart in memory),
// and the update after a post against the post alone, in interleaved pairs (the figures' own
// cost is the difference; median and lower quartile over the pairs).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include "benchData.h"
#include "dataeditor/columnStats.h"
#include "platform/codePage.h"
#include "platform/collation.h"
#include "platform/formatSettings.h"
#include "table/memTable.h"

namespace {

const int Records = 1000000;

struct TLoaded {
  TTable T;
  int Price = -1, Year = -1;
  std::mt19937 Rng{7};
};

TLoaded& Loaded() {
  static std::unique_ptr<TLoaded> loaded;
  if (!loaded) {
    SetAnsiCodePage(1252);
    SetDecimalSeparator('.');
    TCollation::SetDefaultLocale("en_US");
    loaded = std::make_unique<TLoaded>();
    loaded->T.LoadFromPacket(GeneratedPacket(Records));
    loaded->T.SetLogChanges(false);
    loaded->Price = loaded->T.FieldIndex("Price");
    loaded->Year = loaded->T.FieldIndex("Year");
    const std::string name = loaded->T.FieldDefs()[1].Name;
    loaded->T.AddIndexDef("ByName", name, TIndexOptions{});
  }
  return *loaded;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// arg 0: stored order; 1: sorted by the 13-byte String field.
void BM_FirstWalk(benchmark::State& state) {
  TLoaded& l = Loaded();
  l.T.SetIndexName(state.range(0) ? "ByName" : "");
  TColumnStats stats(l.T);
  stats.SetField(l.Price);
  for (auto _ : state) {
    stats.Invalidate();
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(stats.Figures().Sum());
    state.SetIterationTime(Seconds(start));
  }
  l.T.SetIndexName("");
}

void PostPrice(TLoaded& l) {
  l.T.MoveTo(static_cast<int>(l.Rng() % Records));
  l.T.Edit();
  l.T.SetFloat(l.Price, static_cast<double>(l.Rng() % 100000) / 100);
  l.T.Post();
}

// Pairs of posts: one with no figures watching, one with the figures watching and read after
// it (as the status line reads them). Reports the figures' part: pair difference.
void BM_PostThenFigures(benchmark::State& state) {
  TLoaded& l = Loaded();
  l.T.SetIndexName(state.range(0) ? "ByName" : "");
  std::vector<double> plain, watched;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    PostPrice(l);
    plain.push_back(Seconds(start));
    TColumnStats stats(l.T);
    stats.SetField(l.Price);
    stats.Figures();  // the first walk, not measured here
    start = std::chrono::steady_clock::now();
    PostPrice(l);
    benchmark::DoNotOptimize(stats.Figures().Sum());
    const double t = Seconds(start);
    watched.push_back(t);
    state.SetIterationTime(t);
  }
  std::vector<double> diff(plain.size());
  for (size_t i = 0; i < plain.size(); ++i) diff[i] = watched[i] - plain[i];
  auto quantile = [](std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
  };
  state.counters["post_us_median"] = quantile(plain, 0.5) * 1e6;
  state.counters["with_figures_us_median"] = quantile(watched, 0.5) * 1e6;
  state.counters["with_figures_us_q1"] = quantile(watched, 0.25) * 1e6;
  state.counters["figures_us_median"] = quantile(diff, 0.5) * 1e6;
  state.counters["figures_us_q1"] = quantile(diff, 0.25) * 1e6;
  l.T.SetIndexName("");
}

}  // namespace

BENCHMARK(BM_FirstWalk)->Arg(0)->Arg(1)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostThenFigures)->Arg(0)->Arg(1)->UseManualTime()->Iterations(30)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
