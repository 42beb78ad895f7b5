// HTML, XML and CSV export of a generated table of 1,000,000 records (or LUMENO_BENCH_RECORDS),
// in the stored order and with a sorting in force (Title, word text: a record's neighbours in
// the sorting lie anywhere in memory), each against its limit in the same run:
// - the HTML and XML export against a raw write of the same number of bytes (one prepared
//   buffer, 1 MiB writes) to the same folder;
// - the CSV export (a safe replace) against a raw safe write of its bytes (temporary file,
//   write, fsync, rename, folder fsync);
// - each form with the sorting in force against the same form in the stored order.
// Every pair is taken back to back in each iteration, and each pair's own ratio goes into the
// median and lower quartile (ReportPairRatios). Before each timed write a fresh buffer of the
// file's size is allocated and touched: the raw write writes from it, the export runs while
// it is held, so that both find the machine's memory alike.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "benchData.h"
#include "dataeditor/csvExport.h"
#include "dataeditor/exportWriter.h"
#include "platform/codePage.h"
#include "platform/formatSettings.h"
#include "table/memTable.h"

namespace {

const int Records = BenchRecords(1000000);
const std::string Dir = BenchDir("/tmp/lumeno-bench");
const char* const Sorting = "ByTitle";

TTable& Table() {
  static TTable* t = [] {
    SetAnsiCodePage(1252);
    SetDecimalSeparator('.');
    auto* table = new TTable;
    table->LoadFromFile(GeneratedFile(Dir, Records));
    table->SetLogChanges(false);
    table->AddIndexDef(Sorting, "Title", TIndexOptions{});
    table->SetIndexName(Sorting);  // built once, kept while the stored order is in force
    table->SetIndexName("");
    return table;
  }();
  return *t;
}

void InOrder(TTable& t, bool sorted) { t.SetIndexName(sorted ? Sorting : ""); }

off_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

enum TForm { Html, Xml, Csv };
const char* Name(int form) { return form == Html ? "export.html" : form == Xml ? "export.xml" : "export.csv"; }

void Export(TTable& t, int form, const std::string& path) {
  if (form == Csv)
    ExportCsv(t, path);
  else
    ExportTable(t, path);
}

// A buffer of size bytes, allocated now and touched.
std::unique_ptr<char[]> FreshTouched(size_t size) {
  std::unique_ptr<char[]> buffer(new char[size]);
  std::memset(buffer.get(), 'x', size);
  return buffer;
}

void RawWrite(const std::string& path, const char* bytes, size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, bytes + done, std::min<size_t>(1 << 20, size - done));
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// Arg 0: form; arg 1: 1 with the sorting in force. The export against the raw write of its
// bytes (a raw safe write for CSV, as the CSV export replaces its file safely).
void BM_AgainstRawWrite(benchmark::State& state) {
  TTable& t = Table();
  const int form = static_cast<int>(state.range(0));
  const bool sorted = state.range(1) != 0;
  InOrder(t, sorted);
  const std::string path = Dir + "/" + Name(form);
  Export(t, form, path);
  const size_t size = static_cast<size_t>(FileSize(path));
  std::vector<double> pairs;
  double rawSum = 0, exportSum = 0;
  for (auto _ : state) {
    double raw = 0;
    {
      const std::unique_ptr<char[]> bytes = FreshTouched(size);
      const auto a = std::chrono::steady_clock::now();
      if (form == Csv)
        RawSafeWrite(Dir, "raw.csv", std::string_view(bytes.get(), size));
      else
        RawWrite(path + ".raw", bytes.get(), size);
      raw = Seconds(a);
    }
    const std::unique_ptr<char[]> held = FreshTouched(size);
    const auto b = std::chrono::steady_clock::now();
    Export(t, form, path);
    const double exported = Seconds(b);
    rawSum += raw;
    exportSum += exported;
    pairs.push_back(exported / raw);
    state.SetIterationTime(exported);
  }
  InOrder(t, false);
  state.counters["raw_ms"] = rawSum * 1000 / static_cast<double>(state.iterations());
  state.counters["file_MB"] = static_cast<double>(size) / 1e6;
  ReportPairRatios(state, pairs);
}

// Arg 0: form. The export with the sorting in force against the same export in the stored
// order, taken in turn (the order of the two alternates from one iteration to the next).
void BM_SortedAgainstStored(benchmark::State& state) {
  TTable& t = Table();
  const int form = static_cast<int>(state.range(0));
  const std::string path = Dir + "/" + Name(form);
  Export(t, form, path);
  const size_t size = static_cast<size_t>(FileSize(path));
  std::vector<double> pairs;
  double storedSum = 0, sortedSum = 0;
  int k = 0;
  for (auto _ : state) {
    double seconds[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
      const bool sorted = (i + k) % 2 != 0;
      InOrder(t, sorted);
      const std::unique_ptr<char[]> held = FreshTouched(size);
      const auto a = std::chrono::steady_clock::now();
      Export(t, form, path);
      seconds[sorted] = Seconds(a);
    }
    ++k;
    storedSum += seconds[0];
    sortedSum += seconds[1];
    pairs.push_back(seconds[1] / seconds[0]);
    state.SetIterationTime(seconds[1]);
  }
  InOrder(t, false);
  state.counters["stored_ms"] = storedSum * 1000 / static_cast<double>(state.iterations());
  state.counters["sorted_ms"] = sortedSum * 1000 / static_cast<double>(state.iterations());
  ReportPairRatios(state, pairs);
}

BENCHMARK(BM_AgainstRawWrite)
    ->ArgsProduct({{Html, Xml, Csv}, {0, 1}})
    ->ArgNames({"form", "sorted"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7)
    ->UseManualTime();
BENCHMARK(BM_SortedAgainstStored)
    ->Arg(Html)
    ->Arg(Xml)
    ->Arg(Csv)
    ->ArgName("form")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7)
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
