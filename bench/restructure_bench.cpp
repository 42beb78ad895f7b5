// Changing the fields of a table that holds records, as the structure editor does it (the file
// read, every record converted into a new table, the new table written over the file), against
// its limit: the table's open of the same file plus the first write of a table of the same
// records. Each iteration measures both back to back; the counters are the median and lower
// quartile of the pairs' ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "benchData.h"
#include "platform/codePage.h"
#include "platform/formatSettings.h"
#include "structure/restructure.h"
#include "table/memTable.h"

namespace {

double Seconds(const std::chrono::steady_clock::time_point& from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// Title renamed, Code cut from 13 to 10 letters, Year from Integer to Float, Price from Float to
// String, Note removed, a new String field added; Id kept.
std::vector<TNewField> NewFields(const TTable& old) {
  const std::vector<TFieldDef>& defs = old.FieldDefs();
  std::vector<TNewField> fields;
  auto keep = [&](int from, TFieldDef def) { fields.push_back({std::move(def), from}); };
  keep(0, defs[0]);
  TFieldDef code = defs[1];
  code.Size = 10;
  keep(1, code);
  TFieldDef title = defs[2];
  title.Name = "Name";
  keep(2, title);
  TFieldDef year = defs[3];
  year.Type = TFieldType::Float;
  keep(3, year);
  TFieldDef price = defs[4];
  price.Type = TFieldType::String;
  price.Size = 20;
  keep(4, price);
  TFieldDef lent;
  lent.Name = "Lent to";
  lent.Type = TFieldType::String;
  lent.Size = 30;
  keep(-1, lent);
  return fields;
}

void BM_RestructureAgainstLimit(benchmark::State& state) {
  SetAnsiCodePage(1252);
  SetDecimalSeparator('.');
  const int records = static_cast<int>(state.range(0));
  const std::string dir = BenchDir("/tmp/lumeno-restructure-bench");
  std::filesystem::create_directories(dir);
  const std::string source = GeneratedFile(dir, records);
  const std::string bytes = GeneratedPacket(records);
  const std::string path = dir + "/restructured.xml";
  const std::string limitPath = dir + "/limit.xml";
  std::vector<double> pairs;
  for (auto _ : state) {
    std::filesystem::copy_file(source, path, std::filesystem::copy_options::overwrite_existing);
    // The limit: the open of the file, and a first write of a table of its records.
    auto start = std::chrono::steady_clock::now();
    {
      TTable opened;
      opened.SetFileName(source);
      opened.Open();
    }
    {
      TTable fresh;
      fresh.LoadFromPacket(bytes);
      fresh.SaveToFile(limitPath);
    }
    const double limit = Seconds(start);
    // The change of fields.
    start = std::chrono::steady_clock::now();
    {
      TTable old;
      old.LoadFromFile(path);
      TTable out;
      const TRestructurePlan plan = RestructureTable(old, NewFields(old), out);
      benchmark::DoNotOptimize(plan.ChangedCount);
      out.SaveToFile(path);
    }
    const double op = Seconds(start);
    state.SetIterationTime(op);
    pairs.push_back(op / limit);
  }
  ReportPairRatios(state, pairs);
}

}  // namespace

BENCHMARK(BM_RestructureAgainstLimit)->Arg(100000)->Arg(1000000)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
