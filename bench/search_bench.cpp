// Search over a generated table of 1,000,000 records (or LUMENO_BENCH_RECORDS) with a String
// criterion that only the last record satisfies, against a plain loop doing the same matching
// over the same values held in a vector: the ratio is what the table's walk costs on top. And
// the same walk with a sorting in force (Title, word text) against the walk in the stored
// order, each iteration a pair of the two over every record (a criterion no record matches).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "benchData.h"
#include "dataeditor/searchMatch.h"
#include "platform/codePage.h"
#include "table/memTable.h"

namespace {

const int Records = BenchRecords(1000000);
const std::string Dir = BenchDir("/tmp/lumeno-bench");
const char* const Needle = "zq-last-record-only";

struct TFixture {
  TTable Table;
  int Field = -1;            // the 60-byte String field
  std::vector<std::string> Values;  // the same values, in the same order
  TFixture() {
    SetAnsiCodePage(1252);
    Table.LoadFromFile(GeneratedFile(Dir, Records));
    Table.SetLogChanges(false);
    for (int i = 0; i < Table.FieldCount(); ++i)
      if (Table.FieldDefs()[i].Type == TFieldType::String && Table.FieldDefs()[i].Size == 60)
        Field = i;
    Table.Last();
    Table.Edit();
    Table.SetString(Field, std::string("Last ") + Needle + " Value");
    Table.Post();
    Values.reserve(Records);
    for (Table.First(); !Table.Eof(); Table.Next()) Values.push_back(Table.AsString(Field));
    Table.AddIndexDef("ByTitle", "Title", TIndexOptions{});
    Table.SetIndexName("ByTitle");  // built once, kept while the stored order is in force
    Table.SetIndexName("");
  }
};

TFixture& Fixture() {
  static TFixture f;
  return f;
}

void BM_Search(benchmark::State& state) {
  TFixture& f = Fixture();
  const std::vector<TCriterion> criteria = {{f.Table.FieldDefs()[f.Field].Name, "ZQ-LAST"}};
  for (auto _ : state) {
    f.Table.First();
    if (!FindMatchInTable(f.Table, criteria, true) || f.Table.RecNo() != Records - 1)
      state.SkipWithError("the search did not end on the last record");
  }
  state.SetItemsProcessed(state.iterations() * Records);
}

// The plain loop: each value of a vector upper-cased through a 256-byte table into a reused
// buffer, then memmem.
void BM_PlainLoop(benchmark::State& state) {
  TFixture& f = Fixture();
  unsigned char upper[256];
  std::string all(256, '\0');
  for (int i = 0; i < 256; ++i) all[i] = static_cast<char>(i);
  const std::string mapped = AnsiCodePage().UpperCase(all);
  for (int i = 0; i < 256; ++i) upper[i] = static_cast<unsigned char>(mapped[i]);
  const std::string text = AnsiCodePage().UpperCase("ZQ-LAST");
  std::string buffer;
  for (auto _ : state) {
    size_t found = f.Values.size();
    for (size_t r = 0; r < f.Values.size(); ++r) {
      const std::string& v = f.Values[r];
      buffer.resize(v.size());
      for (size_t i = 0; i < v.size(); ++i)
        buffer[i] = static_cast<char>(upper[static_cast<unsigned char>(v[i])]);
      if (memmem(buffer.data(), buffer.size(), text.data(), text.size())) {
        found = r;
        break;
      }
    }
    if (found != Records - 1) state.SkipWithError("the loop did not end on the last record");
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * Records);
}

// The table's walk alone: First/Next/Eof and the value read, no matching.
void BM_WalkOnly(benchmark::State& state) {
  TFixture& f = Fixture();
  for (auto _ : state) {
    size_t bytes = 0;
    for (f.Table.First(); !f.Table.Eof(); f.Table.Next()) bytes += f.Table.AsString(f.Field).size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * Records);
}

// Arg 0: criterion field's type (0 the 60-byte String, 1 the Integer Year). The search over
// every record with the sorting in force against the same search in the stored order, the
// order of the two alternating from one iteration to the next.
void BM_SortedAgainstStored(benchmark::State& state) {
  TFixture& f = Fixture();
  const std::vector<TCriterion> criteria = {
      state.range(0) == 0 ? TCriterion{f.Table.FieldDefs()[f.Field].Name, "ZQ-NONE"} : TCriterion{"Year", "1800"}};
  std::vector<double> pairs;
  double storedSum = 0, sortedSum = 0;
  int k = 0;
  for (auto _ : state) {
    double seconds[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
      const bool sorted = (i + k) % 2 != 0;
      f.Table.SetIndexName(sorted ? "ByTitle" : "");
      f.Table.First();
      const auto a = std::chrono::steady_clock::now();
      if (FindMatchInTable(f.Table, criteria, true)) state.SkipWithError("a record matched");
      seconds[sorted] = std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
    }
    ++k;
    storedSum += seconds[0];
    sortedSum += seconds[1];
    pairs.push_back(seconds[1] / seconds[0]);
    state.SetIterationTime(seconds[1]);
  }
  f.Table.SetIndexName("");
  state.counters["stored_ms"] = storedSum * 1000 / static_cast<double>(state.iterations());
  state.counters["sorted_ms"] = sortedSum * 1000 / static_cast<double>(state.iterations());
  ReportPairRatios(state, pairs);
}

BENCHMARK(BM_SortedAgainstStored)->Arg(0)->Arg(1)->ArgName("integer")->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
