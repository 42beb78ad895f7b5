// HTML and XML export of a generated table of 1,000,000 records (or LUMENO_BENCH_RECORDS), each against writing the same
// number of bytes raw (one prepared buffer, 1 MiB writes) to the same folder in the same run:
// one after the other, and interleaved iteration by iteration (the ratio to quote).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "benchData.h"
#include "dataeditor/exportWriter.h"
#include "platform/codePage.h"
#include "platform/formatSettings.h"
#include "table/memTable.h"

namespace {

const int Records = BenchRecords(1000000);
const std::string Dir = BenchDir("/tmp/lumeno-bench");

TTable& Table() {
  static TTable* t = [] {
    SetAnsiCodePage(1252);
    SetDecimalSeparator('.');
    auto* table = new TTable;
    table->LoadFromFile(GeneratedFile(Dir, Records));
    table->SetLogChanges(false);
    return table;
  }();
  return *t;
}

off_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

void Export(benchmark::State& state, const std::string& name) {
  TTable& t = Table();
  const std::string path = Dir + "/" + name;
  for (auto _ : state) ExportTable(t, path);
  state.SetBytesProcessed(state.iterations() * FileSize(path));
  state.counters["file_MB"] = static_cast<double>(FileSize(path)) / 1e6;
}

// Writes size bytes of a ready buffer in 1 MiB pieces, as the export does at best.
void RawWrite(benchmark::State& state, const std::string& name) {
  const std::string source = Dir + "/" + name;
  const off_t size = FileSize(source);
  if (size < 0) {
    state.SkipWithError("run the export first");
    return;
  }
  const std::string bytes(static_cast<size_t>(size), 'x');
  const std::string path = source + ".raw";
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    for (size_t done = 0; done < bytes.size();) {
      const size_t piece = std::min<size_t>(1 << 20, bytes.size() - done);
      const ssize_t n = ::write(fd, bytes.data() + done, piece);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
  }
  state.SetBytesProcessed(state.iterations() * size);
}

// The export and the raw write of its bytes back to back in each iteration, so that both see
// the same load of a shared machine; the counter is the ratio of the summed times.
void AgainstRawWrite(benchmark::State& state, const std::string& name) {
  TTable& t = Table();
  const std::string path = Dir + "/" + name;
  ExportTable(t, path);
  const std::string bytes(static_cast<size_t>(FileSize(path)), 'x');
  const std::string raw = path + ".raw";
  double rawSeconds = 0, exportSeconds = 0;
  for (auto _ : state) {
    const auto a = std::chrono::steady_clock::now();
    const int fd = ::open(raw.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::write(fd, bytes.data() + done, std::min<size_t>(1 << 20, bytes.size() - done));
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
    const auto b = std::chrono::steady_clock::now();
    ExportTable(t, path);
    const auto c = std::chrono::steady_clock::now();
    rawSeconds += std::chrono::duration<double>(b - a).count();
    exportSeconds += std::chrono::duration<double>(c - b).count();
    state.SetIterationTime(std::chrono::duration<double>(c - b).count());
  }
  state.counters["raw_ms"] = rawSeconds * 1000 / static_cast<double>(state.iterations());
  state.counters["ratio"] = exportSeconds / rawSeconds;
}

// The table's own packet text, which the XML export starts from.
void BM_XmlTextOnly(benchmark::State& state) {
  TTable& t = Table();
  for (auto _ : state) benchmark::DoNotOptimize(t.XmlText().size());
}

void BM_ExportHtml(benchmark::State& s) { Export(s, "export.html"); }
void BM_RawWriteHtmlBytes(benchmark::State& s) { RawWrite(s, "export.html"); }
void BM_ExportXml(benchmark::State& s) { Export(s, "export.xml"); }
void BM_RawWriteXmlBytes(benchmark::State& s) { RawWrite(s, "export.xml"); }
void BM_HtmlAgainstRawWrite(benchmark::State& s) { AgainstRawWrite(s, "export.html"); }
void BM_XmlAgainstRawWrite(benchmark::State& s) { AgainstRawWrite(s, "export.xml"); }

BENCHMARK(BM_ExportHtml)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RawWriteHtmlBytes)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ExportXml)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_XmlTextOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RawWriteXmlBytes)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_HtmlAgainstRawWrite)->Unit(benchmark::kMillisecond)->Iterations(6)->UseManualTime();
BENCHMARK(BM_XmlAgainstRawWrite)->Unit(benchmark::kMillisecond)->Iterations(6)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
