// CSV import and export of a generated table of 1,000,000 records, each against its baseline in
// the same run: the import against the table's own open of the same records (data file), the
// export against a raw write of the same bytes (plain, and with the flush to disk that the safe
// replace does), and the peak memory of an import against the table's memory after an open.
// BM_ImportAgainstOpen takes the sizes of LUMENO_BENCH_SIZES (default 1,000,000) and gives the
// median and lower quartile of interleaved pairs (an open, then an import of the same records).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "benchData.h"
#include "dataeditor/csvExport.h"
#include "dataeditor/csvImport.h"
#include "platform/codePage.h"
#include "platform/formatSettings.h"
#include "platform/safeFile.h"
#include "table/memTable.h"

namespace {

constexpr int Records = 1000000;
const std::string Dir = BenchDir("/tmp/lumeno-bench-csv");

void Setup() {
  SetAnsiCodePage(1252);
  SetDecimalSeparator('.');
}

std::string DataFile(int records = Records) { return GeneratedFile(Dir, records); }

// The CSV of the generated table of that many records, written once per run.
std::string CsvFile(int records = Records) {
  static std::map<int, std::string> made;
  const auto it = made.find(records);
  if (it != made.end()) return it->second;
  Setup();
  TTable t;
  t.LoadFromFile(DataFile(records));
  const std::string p = Dir + "/generated_" + BenchShapeName(BenchShape()) + "_" + std::to_string(records) + ".csv";
  ExportCsv(t, p);
  made.emplace(records, p);
  return p;
}

off_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// An empty table of the generated structure.
void DefineLike(TTable& t) {
  static const std::vector<TFieldDef> defs = [] {
    TTable source;
    source.LoadFromFile(GeneratedFile(Dir, 1));
    return source.FieldDefs();
  }();
  for (const TFieldDef& d : defs) t.AddFieldDef(d);
  t.CreateDataSet();
  t.SetLogChanges(false);
}

void BM_OpenDataFile(benchmark::State& state) {
  Setup();
  const std::string path = DataFile();
  for (auto _ : state) {
    TTable t;
    t.LoadFromFile(path);
    benchmark::DoNotOptimize(t.RecordCount());
  }
}

// Reading the file and importing it (checks, batch, commit); the data file is not written.
void BM_ImportCsv(benchmark::State& state) {
  Setup();
  const std::string path = CsvFile();
  for (auto _ : state) {
    TTable t;
    DefineLike(t);
    const TCsvImportResult r = ImportCsvFile(t, path);
    if (r.Records != Records) state.SkipWithError("not every record was imported");
  }
  state.counters["csv_MB"] = static_cast<double>(FileSize(path)) / 1e6;
}

// The same, then the data file written once, as the data editor does.
void BM_ImportCsvAndWrite(benchmark::State& state) {
  Setup();
  const std::string path = CsvFile();
  for (auto _ : state) {
    TTable t;
    DefineLike(t);
    ImportCsvFile(t, path);
    t.SaveToFile(Dir + "/imported.xml");
  }
}

// The import against the table's open of the same records (the data file), in pairs taken one
// right after the other, so that both see the same load of the machine.
void BM_ImportAgainstOpen(benchmark::State& state) {
  Setup();
  const int records = static_cast<int>(state.range(0));
  const std::string data = DataFile(records), csv = CsvFile(records);
  DefineLike(*std::make_unique<TTable>());  // the structure is read before the pairs
  using TClock = std::chrono::steady_clock;
  std::vector<double> pairs;
  double openSum = 0, importSum = 0;
  for (auto _ : state) {
    const auto a = TClock::now();
    {
      TTable t;
      t.LoadFromFile(data);
      benchmark::DoNotOptimize(t.RecordCount());
    }
    const auto b = TClock::now();
    {
      TTable t;
      DefineLike(t);
      const TCsvImportResult r = ImportCsvFile(t, csv);
      if (r.Records != records) state.SkipWithError("not every record was imported");
    }
    const auto c = TClock::now();
    const double open = std::chrono::duration<double>(b - a).count();
    const double import = std::chrono::duration<double>(c - b).count();
    openSum += open;
    importSum += import;
    pairs.push_back(import / open);
    state.SetIterationTime(import);
  }
  ReportPairRatios(state, pairs);
  state.counters["open_ms"] = openSum * 1e3 / static_cast<double>(pairs.size());
  state.counters["import_ms"] = importSum * 1e3 / static_cast<double>(pairs.size());
  state.counters["csv_MB"] = static_cast<double>(FileSize(csv)) / 1e6;
}

// The sizes BM_ImportAgainstOpen measures: LUMENO_BENCH_SIZES (comma separated), else 1,000,000.
std::vector<int64_t> Sizes() {
  std::vector<int64_t> sizes;
  const char* env = std::getenv("LUMENO_BENCH_SIZES");
  const std::string list = env != nullptr && *env ? env : "1000000";
  for (size_t at = 0; at < list.size();) {
    const size_t comma = list.find(',', at);
    sizes.push_back(std::stoll(list.substr(at, comma - at)));
    at = comma == std::string::npos ? list.size() : comma + 1;
  }
  return sizes;
}

TTable& Opened() {
  static TTable* t = [] {
    Setup();
    auto* table = new TTable;
    table->LoadFromFile(DataFile());
    table->SetLogChanges(false);
    return table;
  }();
  return *t;
}

void BM_ExportCsv(benchmark::State& state) {
  TTable& t = Opened();
  const std::string path = Dir + "/export.csv";
  for (auto _ : state) ExportCsv(t, path);
  state.counters["file_MB"] = static_cast<double>(FileSize(path)) / 1e6;
}

void RawWrite(benchmark::State& state, bool flush) {
  const off_t size = FileSize(Dir + "/export.csv");
  if (size < 0) {
    state.SkipWithError("run the export first");
    return;
  }
  const std::string bytes(static_cast<size_t>(size), 'x');
  const std::string path = Dir + "/export.csv.raw";
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::write(fd, bytes.data() + done, std::min<size_t>(1 << 20, bytes.size() - done));
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    if (flush) ::fsync(fd);
    ::close(fd);
  }
}
void BM_RawWriteCsvBytes(benchmark::State& s) { RawWrite(s, false); }
void BM_RawWriteCsvBytesFlushed(benchmark::State& s) { RawWrite(s, true); }

// The process's resident memory now and at its peak (kB), from /proc.
void Resident(long& now, long& peak) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) now = std::stol(line.substr(6));
    if (line.rfind("VmHWM:", 0) == 0) peak = std::stol(line.substr(6));
  }
}

// Runs work in a child and returns what it measured: resident memory after it and at its
// peak, both above the child's memory when it began (bytes).
void InChild(void (*work)(), long& after, long& peak) {
  int fds[2];
  if (::pipe(fds) != 0) return;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    long base = 0, basePeak = 0;
    // The peak so far is that of the parent; start it again from here.
    std::ofstream("/proc/self/clear_refs") << "5";
    Resident(base, basePeak);
    work();
    long now = 0, top = 0;
    Resident(now, top);
    long out[2] = {(now - base) * 1024, (top - base) * 1024};
    (void)!::write(fds[1], out, sizeof out);
    ::_exit(0);
  }
  ::close(fds[1]);
  long in[2] = {0, 0};
  (void)!::read(fds[0], in, sizeof in);
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  after = in[0];
  peak = in[1];
}

void OpenWork() {
  static TTable* keep = new TTable;  // stays: its memory is what is measured
  keep->LoadFromFile(DataFile());
}
void ImportWork() {
  static TTable* keep = new TTable;
  DefineLike(*keep);
  ImportCsvFile(*keep, CsvFile());
}

// Peak memory of an import (reading the file included) less the table's memory after an open
// of the same records, against the CSV file's size.
void BM_ImportPeakMemory(benchmark::State& state) {
  Setup();
  const double csv = static_cast<double>(FileSize(CsvFile()));
  DefineLike(*new TTable);  // the structure is read before the children start
  long openAfter = 0, openPeak = 0, importAfter = 0, importPeak = 0;
  for (auto _ : state) {
    InChild(OpenWork, openAfter, openPeak);
    InChild(ImportWork, importAfter, importPeak);
  }
  state.counters["table_after_open_MB"] = static_cast<double>(openAfter) / 1e6;
  state.counters["table_after_import_MB"] = static_cast<double>(importAfter) / 1e6;
  state.counters["import_peak_MB"] = static_cast<double>(importPeak) / 1e6;
  state.counters["csv_MB"] = csv / 1e6;
  state.counters["over_table_per_csv"] = static_cast<double>(importPeak - openAfter) / csv;
}

BENCHMARK(BM_ImportAgainstOpen)->Apply([](benchmark::internal::Benchmark* b) {
  for (const int64_t n : Sizes()) b->Arg(n);
})->Unit(benchmark::kMillisecond)->Iterations(11)->UseManualTime();
BENCHMARK(BM_OpenDataFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ImportCsv)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ImportCsvAndWrite)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ExportCsv)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RawWriteCsvBytes)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RawWriteCsvBytesFlushed)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ImportPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
