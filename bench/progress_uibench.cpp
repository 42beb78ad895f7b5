// Opening a generated data file of 1,000,000 records with the data editor's progress bar (it
// shows after half a second and is repainted from the load, offscreen) against the same open
// with no progress at all, in the same run.
#include <benchmark/benchmark.h>

#include <QApplication>

#include "benchData.h"
#include "platform/codePage.h"
#include "platform/formatSettings.h"
#include "table/memTable.h"
#include "widgets/progress.h"

namespace {

constexpr int Records = 1000000;
const std::string Dir = "/tmp/lumeno-bench-progress";

void BM_OpenWithoutProgress(benchmark::State& state) {
  const std::string path = GeneratedFile(Dir, Records);
  for (auto _ : state) {
    TTable t;
    t.LoadFromFile(path);
    benchmark::DoNotOptimize(t.RecordCount());
  }
}

void BM_OpenWithProgressBar(benchmark::State& state) {
  const std::string path = GeneratedFile(Dir, Records);
  int shown = 0;
  for (auto _ : state) {
    TTable t;
    TProgress progress(nullptr, QStringLiteral("Opening the data file..."), false);
    t.OnLoadProgress = [&progress](uint64_t done, uint64_t total) {
      progress.Step(done, total);
      return true;
    };
    t.LoadFromFile(path);
    shown += progress.Window() != nullptr;
  }
  state.counters["bar_shown"] = shown / static_cast<double>(state.iterations());
}

// Alternating, so that a drift of the shared machine touches both alike.
BENCHMARK(BM_OpenWithoutProgress)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_OpenWithProgressBar)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_OpenWithoutProgress)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_OpenWithProgressBar)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  SetAnsiCodePage(1252);
  SetDecimalSeparator('.');
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
