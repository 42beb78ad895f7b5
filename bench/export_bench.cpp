// HTML and XML export of a generated table of 1,000,000 records, each against writing the same
// number of bytes raw (one prepared buffer, 1 MiB writes) to the same folder in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "benchData.h"
#include "dataeditor/exportWriter.h"
#include "platform/codePage.h"
#include "platform/formatSettings.h"
#include "table/memTable.h"

namespace {

constexpr int Records = 1000000;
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

// The table's own packet text, which the XML export starts from.
void BM_XmlTextOnly(benchmark::State& state) {
  TTable& t = Table();
  for (auto _ : state) benchmark::DoNotOptimize(t.XmlText().size());
}

void BM_ExportHtml(benchmark::State& s) { Export(s, "export.html"); }
void BM_RawWriteHtmlBytes(benchmark::State& s) { RawWrite(s, "export.html"); }
void BM_ExportXml(benchmark::State& s) { Export(s, "export.xml"); }
void BM_RawWriteXmlBytes(benchmark::State& s) { RawWrite(s, "export.xml"); }

BENCHMARK(BM_ExportHtml)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RawWriteHtmlBytes)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ExportXml)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_XmlTextOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RawWriteXmlBytes)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
