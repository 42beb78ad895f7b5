// A Unicode (UTF-8) table against the same table in the code page: the build of a String
// index and quick search (a nearest-key move for each typed prefix) over 1,000,000 records of
// mostly ASCII text (the generated titles, one record in eight with an accented letter). Each
// iteration times both, one right after the other (in turns which goes first); the ratio is
// the median of the pairs' ratios, Unicode over code page, with the lower quartile beside it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "benchData.h"
#include "platform/codePage.h"
#include "platform/collation.h"
#include "platform/formatSettings.h"
#include "platform/textForm.h"
#include "table/memTable.h"

namespace {

using TClock = std::chrono::steady_clock;
double Seconds(TClock::time_point since) { return std::chrono::duration<double>(TClock::now() - since).count(); }

struct TFixture {
  std::unique_ptr<TTable> CodePage, Unicode;
  std::vector<std::string> Probes;  // code page bytes: prefixes of titles, as typed letter by letter

  TFixture() {
    SetAnsiCodePage(1252);
    SetDecimalSeparator('.');
    TCollation::SetDefaultLocale("en_US");
    const int records = BenchRecords(1000000);
    TTable source;
    source.LoadFromFile(GeneratedFile(BenchDir("/tmp/lumeno_unicode_bench"), records));
    const int title = source.FieldIndex("Title"), code = source.FieldIndex("Code");
    std::vector<std::string> titles, codes;
    for (int r = 0; r < source.RecordCount(); ++r) {
      std::string t = source.TextAt(r, title);
      const size_t e = t.find('e');
      if (r % 8 == 0 && e != std::string::npos) t[e] = '\xE9';  // é
      titles.push_back(std::move(t));
      codes.push_back(source.TextAt(r, code));
    }
    CodePage = Make(TTextForm::CodePage(), titles, codes);
    std::vector<std::string> utf8;
    for (const std::string& t : titles) utf8.push_back(AnsiCodePage().ToUtf8(t));
    Unicode = Make(TTextForm::Unicode(), utf8, codes);
    std::mt19937 rng(5);
    for (int i = 0; i < 400; ++i) {
      const std::string& t = titles[rng() % titles.size()];
      for (size_t n = 1; n <= std::min<size_t>(t.size(), 6); ++n) Probes.push_back(t.substr(0, n));
    }
  }

  static std::unique_ptr<TTable> Make(const TTextForm& form, const std::vector<std::string>& titles,
                                      const std::vector<std::string>& codes) {
    auto t = std::make_unique<TTable>();
    t->SetTextForm(form);
    t->AddFieldDef("Id", TFieldType::Integer);
    t->AddFieldDef("Code", TFieldType::String, 13);
    t->AddFieldDef("Title", TFieldType::String, 60);
    t->CreateDataSet();
    t->SetLogChanges(false);
    t->BeginAppend();
    std::vector<TValueView> values(3);
    for (size_t r = 0; r < titles.size(); ++r) {
      values[0] = {false, static_cast<int32_t>(r), 0, {}};
      values[1] = {false, 0, 0, codes[r]};
      values[2] = {false, 0, 0, titles[r]};
      t->AppendViews(values);
    }
    t->CommitAppend();
    return t;
  }
};

TFixture& Fixture() {
  static TFixture f;
  return f;
}

int Serial = 0;

void Report(benchmark::State& state, double cp, double u, const std::vector<double>& pairs) {
  const double n = static_cast<double>(state.iterations());
  state.counters["codepage_ms"] = cp * 1000 / n;
  state.counters["unicode_ms"] = u * 1000 / n;
  ReportPairRatios(state, pairs);
}

// range(0): 0 the Title (mostly words), 1 the 13-digit Code.
void BM_UnicodeIndexBuild(benchmark::State& state) {
  TFixture& f = Fixture();
  const char* field = state.range(0) == 0 ? "Title" : "Code";
  double cp = 0, u = 0;
  std::vector<double> pairs;
  int turn = 0;
  for (auto _ : state) {
    const std::string name = "i" + std::to_string(++Serial);
    double times[2] = {};
    for (int k = 0; k < 2; ++k) {
      const int which = (k + turn) % 2;  // 0 code page, 1 Unicode
      TTable& t = which == 0 ? *f.CodePage : *f.Unicode;
      t.AddIndexDef(name, field, {});
      const auto start = TClock::now();
      t.SetIndexName(name);
      times[which] = Seconds(start);
      t.SetIndexName("");
    }
    ++turn;
    cp += times[0];
    u += times[1];
    pairs.push_back(times[1] / times[0]);
    state.SetIterationTime(times[1]);
  }
  Report(state, cp, u, pairs);
}

// Every probe's nearest-key move on the Title index, in both tables; they must land alike.
void BM_UnicodeQuickSearch(benchmark::State& state) {
  TFixture& f = Fixture();
  for (TTable* t : {f.CodePage.get(), f.Unicode.get()}) {
    t->AddIndexDef("quick", "Title", {});
    t->SetIndexName("quick");
  }
  std::vector<std::string> utf8;
  for (const std::string& p : f.Probes) utf8.push_back(AnsiCodePage().ToUtf8(p));
  std::vector<int> landed(f.Probes.size());
  double cp = 0, u = 0;
  std::vector<double> pairs;
  int turn = 0;
  for (auto _ : state) {
    double times[2] = {};
    for (int k = 0; k < 2; ++k) {
      const int which = (k + turn) % 2;
      TTable& t = which == 0 ? *f.CodePage : *f.Unicode;
      const std::vector<std::string>& probes = which == 0 ? f.Probes : utf8;
      const auto start = TClock::now();
      for (size_t i = 0; i < probes.size(); ++i) {
        t.FindNearest(probes[i]);
        if (which == 0) landed[i] = t.RecNo();
        else if (landed[i] != t.RecNo()) state.SkipWithError("quick search landed elsewhere");
      }
      times[which] = Seconds(start);
    }
    ++turn;
    cp += times[0];
    u += times[1];
    pairs.push_back(times[1] / times[0]);
    state.SetIterationTime(times[1]);
  }
  state.counters["probes"] = static_cast<double>(f.Probes.size());
  Report(state, cp, u, pairs);
  for (TTable* t : {f.CodePage.get(), f.Unicode.get()}) t->SetIndexName("");
}

}  // namespace

BENCHMARK(BM_UnicodeIndexBuild)->Arg(0)->Arg(1)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnicodeQuickSearch)->UseManualTime()->Iterations(21)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
