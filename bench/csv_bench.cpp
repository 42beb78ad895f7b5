// CSV import and export of a generated table of 1,000,000 records, each against its baseline in
// the same run: the import against the table's own open of the same records (data file), the
// export against a raw write of the same bytes (plain, and with the flush to disk that the safe
// replace does), and the peak memory of an import against the table's memory after an open.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "benchData.h"
#include "dataeditor/csvExport.h"
#include "dataeditor/csvImport.h"
#include "platform/codePage.h"
#include "platform/formatSettings.h"
#include "platform/safeFile.h"
#include "table/memTable.h"

namespace {

constexpr int Records = 1000000;
const std::string Dir = "/tmp/lumeno-bench-csv";

void Setup() {
  SetAnsiCodePage(1252);
  SetDecimalSeparator('.');
}

std::string DataFile() { return GeneratedFile(Dir, Records); }

// The CSV of the generated table, written once per run.
std::string CsvFile() {
  static const std::string path = [] {
    Setup();
    TTable t;
    t.LoadFromFile(DataFile());
    const std::string p = Dir + "/generated.csv";
    ExportCsv(t, p);
    return p;
  }();
  return path;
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

BENCHMARK(BM_OpenDataFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ImportCsv)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ImportCsvAndWrite)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ExportCsv)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RawWriteCsvBytes)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RawWriteCsvBytesFlushed)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ImportPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
