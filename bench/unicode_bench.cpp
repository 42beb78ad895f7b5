// A Unicode table against the same table in the code page, in pairs taken side by side: the
// open of its file, the first write of a table that no file holds (every record's text made)
// and the save of one changed record to the bound file. The records are the generated set
// (words by default), every tenth title beginning with an accented letter, so that the text
// is mostly ASCII as a user's is.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>

#include "benchData.h"
#include "platform/codePage.h"
#include "platform/collation.h"
#include "platform/formatSettings.h"
#include "platform/safeFile.h"
#include "table/memTable.h"

namespace {

const std::string Dir = BenchDir("/tmp/lumeno_unicode_bench");
const std::string CodePageDecl = "<?xml version=\"1.0\" standalone=\"yes\"?>  ";
const std::string UnicodeDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>  ";

void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  SetAnsiCodePage(1252);
  SetDecimalSeparator('.');
  TCollation::SetDefaultLocale("en_US");
}

// The generated packet with "\xE9" (é) at the start of every tenth title: the code page's.
std::string CodePagePacket(int records) {
  const std::string plain = GeneratedPacket(records);
  std::string out;
  out.reserve(plain.size() + static_cast<size_t>(records) / 10 + 16);
  const std::string mark = " Title=\"";
  size_t at = 0, seen = 0;
  for (size_t hit; (hit = plain.find(mark, at)) != std::string::npos; at = hit + mark.size()) {
    out.append(plain, at, hit + mark.size() - at);
    if (seen++ % 10 == 0) out += '\xE9';
  }
  out.append(plain, at, std::string::npos);
  return out;
}

// The same records as a Unicode table's packet.
std::string UnicodePacket(const std::string& codePage) {
  return UnicodeDecl + AnsiCodePage().ToUtf8(std::string_view(codePage).substr(CodePageDecl.size()));
}

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// range(1): 0 the open, 1 the first write, 2 the save of one changed record. Each iteration
// measures both forms, in turn first; the pair's ratio is Unicode against the code page.
void BM_UnicodeAgainstCodePage(benchmark::State& state) {
  Setup();
  const int records = static_cast<int>(state.range(0));
  const int what = static_cast<int>(state.range(1));
  const std::string cpBytes = CodePagePacket(records);
  const std::string uBytes = UnicodePacket(cpBytes);
  const std::string cpPath = Dir + "/cp_" + std::to_string(records) + ".xml";
  const std::string uPath = Dir + "/u_" + std::to_string(records) + ".xml";
  std::filesystem::create_directories(Dir);
  ReplaceFile(cpPath, cpBytes);
  ReplaceFile(uPath, uBytes);
  TTable cpBound, uBound;
  for (auto [t, path] : {std::pair{&cpBound, cpPath}, std::pair{&uBound, uPath}}) {
    t->SetFileName(path);
    t->Open();
    t->SetLogChanges(false);
  }
  if (!uBound.TextForm().IsUnicode() || cpBound.TextForm().IsUnicode()) state.SkipWithError("forms wrong");
  std::mt19937 rng(3);
  std::vector<double> pairs;
  double cpTotal = 0, uTotal = 0;
  int turn = 0;
  auto measure = [&](bool unicode) {
    TTable& bound = unicode ? uBound : cpBound;
    const std::string& path = unicode ? uPath : cpPath;
    const auto start = std::chrono::steady_clock::now();
    if (what == 0) {
      TTable t;
      t.SetFileName(path);
      t.Open();
      return Seconds(start);
    }
    if (what == 1) {
      TTable t;
      t.LoadFromPacket(unicode ? uBytes : cpBytes);
      const auto written = std::chrono::steady_clock::now();
      t.SaveToFile(Dir + "/first_write.xml");
      return Seconds(written);
    }
    bound.MoveTo(static_cast<int>(rng() % static_cast<unsigned>(bound.RecordCount())));
    const auto edit = std::chrono::steady_clock::now();
    bound.Edit();
    bound.SetString(2, unicode ? "\xC3\xA9t\xC3\xA9 " + std::to_string(rng() % 1000) : "\xE9t\xE9 " + std::to_string(rng() % 1000));
    bound.Post();
    bound.SaveToFile();
    return Seconds(edit);
  };
  for (auto _ : state) {
    const bool unicodeFirst = (turn++ % 2) == 0;
    const double first = measure(unicodeFirst);
    const double second = measure(!unicodeFirst);
    const double u = unicodeFirst ? first : second, cp = unicodeFirst ? second : first;
    uTotal += u;
    cpTotal += cp;
    pairs.push_back(u / cp);
    state.SetIterationTime(u);
  }
  state.counters["codepage_ms"] = cpTotal * 1000 / static_cast<double>(state.iterations());
  state.counters["unicode_ms"] = uTotal * 1000 / static_cast<double>(state.iterations());
  ReportPairRatios(state, pairs);
}

}  // namespace

int main(int argc, char** argv) {
  const int records = BenchRecords(1000000);
  auto* b = benchmark::RegisterBenchmark("BM_UnicodeAgainstCodePage", BM_UnicodeAgainstCodePage)
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->Iterations(11);
  for (const int64_t what : {0, 1, 2}) b->Args({records, what});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
