// Search over a generated table of 1,000,000 records with a String criterion that only the last
// record satisfies, against a plain loop doing the same matching over the same values held in a
// vector. The ratio is what the table's walk (First/Next/Eof and the value reads) costs on top.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "benchData.h"
#include "dataeditor/searchMatch.h"
#include "platform/codePage.h"
#include "table/memTable.h"

namespace {

constexpr int Records = 1000000;
const char* const Needle = "zq-last-record-only";

struct TFixture {
  TTable Table;
  int Field = -1;            // the 60-byte String field
  std::vector<std::string> Values;  // the same values, in the same order
  TFixture() {
    SetAnsiCodePage(1252);
    Table.LoadFromFile(GeneratedFile("/tmp/lumeno-bench", Records));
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

BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
