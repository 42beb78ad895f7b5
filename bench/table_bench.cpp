// The table against its physical limits and peers, on generated tables (LUMENO_BENCH_SIZES):
// open against a raw read and pugixml, saves (one record, Save As, a first write, the first
// save of a file another program wrote) against a raw write with the same flush and rename, in
// pairs, index builds against std::sort, one post with three built indexes, the memory of an
// open table against the file's size, and what a journal of the changed record would cost.
// LUMENO_BENCH_PAIRS prints each pair's two times.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/wait.h>
#include <malloc.h>
#include <memory>
#include <pugixml.hpp>
#include <random>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "benchData.h"
#include "platform/codePage.h"
#include "platform/collation.h"
#include "platform/formatSettings.h"
#include "platform/safeFile.h"
#include "table/memTable.h"

namespace {

const std::string Dir = BenchDir("/tmp/lumeno_table_bench");

std::string File(int records) { return GeneratedFile(Dir, records); }

size_t FileSize(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return static_cast<size_t>(st.st_size);
}

void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  SetAnsiCodePage(1252);
  SetDecimalSeparator('.');
  TCollation::SetDefaultLocale("en_US");
}

// The same table, opened once per size and kept for the benchmarks that need it (one at a
// time, so that the large ones do not add up).
TTable& OpenTable(int records) {
  static std::unique_ptr<TTable> table;
  static int size = -1;
  if (!table || size != records || table->RecordCount() != records) {
    table.reset();
    table = std::make_unique<TTable>();
    table->LoadFromFile(File(records));
    size = records;
  }
  return *table;
}

// The sizes measured: LUMENO_BENCH_SIZES (comma separated), else 1,000,000 and 4,000,000.
std::vector<int64_t> Sizes() {
  std::vector<int64_t> sizes;
  const char* env = std::getenv("LUMENO_BENCH_SIZES");
  std::string list = env != nullptr ? env : "1000000,4000000";
  for (size_t at = 0; at < list.size();) {
    const size_t comma = list.find(',', at);
    sizes.push_back(std::stoll(list.substr(at, comma - at)));
    at = comma == std::string::npos ? list.size() : comma + 1;
  }
  return sizes;
}

// Peak resident memory since the last reset, and the reset (Linux: clear_refs 5).
size_t PeakRss() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}
size_t Rss() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}
void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// ---------------- open ----------------

void BM_RawRead(benchmark::State& state) {
  Setup();
  const std::string path = File(static_cast<int>(state.range(0)));
  const size_t size = FileSize(path);
  for (auto _ : state) benchmark::DoNotOptimize(RawRead(path, size));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_PugixmlLoadAndWalk(benchmark::State& state) {
  Setup();
  const std::string path = File(static_cast<int>(state.range(0)));
  const size_t size = FileSize(path);
  for (auto _ : state) {
    pugi::xml_document doc;
    const pugi::xml_parse_result res = doc.load_file(path.c_str());
    if (!res) state.SkipWithError("pugixml could not parse");
    size_t total = 0;
    for (pugi::xml_node row : doc.child("DATAPACKET").child("ROWDATA").children("ROW"))
      for (pugi::xml_attribute a : row.attributes()) total += std::strlen(a.value()) + std::strlen(a.name());
    benchmark::DoNotOptimize(total);
    state.PauseTiming();
    doc.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_TableOpen(benchmark::State& state) {
  Setup();
  const std::string path = File(static_cast<int>(state.range(0)));
  const size_t size = FileSize(path);
  for (auto _ : state) {
    auto t = std::make_unique<TTable>();
    t->SetFileName(path);
    t->Open();
    benchmark::DoNotOptimize(t->RecordCount());
    state.PauseTiming();
    t.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// Heap bytes in use by the open table, against the file's size.
void BM_TableMemory(benchmark::State& state) {
  Setup();
  const std::string path = File(static_cast<int>(state.range(0)));
  double ratio = 0, indexRatio = 0;
  for (auto _ : state) {
    malloc_trim(0);
    const size_t before = mallinfo2().uordblks + mallinfo2().hblkhd;
    auto t = std::make_unique<TTable>();
    t->LoadFromFile(path);
    const size_t open = mallinfo2().uordblks + mallinfo2().hblkhd;
    t->AddIndexDef("code", "Code", {});
    t->SetIndexName("code");
    const size_t indexed = mallinfo2().uordblks + mallinfo2().hblkhd;
    ratio = static_cast<double>(open - before) / static_cast<double>(FileSize(path));
    indexRatio = static_cast<double>(indexed - open) / static_cast<double>(FileSize(path));
  }
  state.counters["table_per_file_byte"] = ratio;
  state.counters["index_per_file_byte"] = indexRatio;
}

// Resident memory of a process that opens the table, edits one record and saves it (the
// data editor's save), against the file's size: after the open, and at the peak of the save.
void BM_MemoryOpenAndSave(benchmark::State& state) {
  Setup();
  const int records = static_cast<int>(state.range(0));
  const std::string path = File(records);
  const std::string bound = Dir + "/memory_bound.xml";
  ReplaceFile(bound, ReadWholeFile(path));
  const double fileSize = static_cast<double>(FileSize(bound));
  double open = 0, peak = 0;
  for (auto _ : state) {
    int pipeFd[2];
    if (::pipe(pipeFd) != 0) state.SkipWithError("no pipe");
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipeFd[0]);
      malloc_trim(0);
      const size_t before = Rss();
      TTable t;
      t.SetFileName(bound);
      t.Open();
      const size_t opened = Rss();
      ResetPeakRss();
      t.MoveTo(t.RecordCount() / 2);
      t.Edit();
      t.SetString(t.FieldIndex("Code"), "M");
      t.Post();
      t.SaveToFile();
      const size_t peakRss = PeakRss();
      double out[2] = {static_cast<double>(opened - before), static_cast<double>(peakRss - before)};
      if (::write(pipeFd[1], out, sizeof out) != sizeof out) _exit(1);
      _exit(0);
    }
    ::close(pipeFd[1]);
    double in[2] = {0, 0};
    if (::read(pipeFd[0], in, sizeof in) != sizeof in) state.SkipWithError("child failed");
    ::close(pipeFd[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    open = in[0] / fileSize;
    peak = in[1] / fileSize;
  }
  state.counters["open_per_file_byte"] = open;
  state.counters["save_peak_per_file_byte"] = peak;
}

// ---------------- write ----------------

void BM_RawWriteFsyncRename(benchmark::State& state) {
  Setup();
  TTable& t = OpenTable(static_cast<int>(state.range(0)));
  const std::string bytes = t.XmlText();
  for (auto _ : state) RawSafeWrite(Dir, "raw_target.xml", bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// The first write of a table that has no file yet (all its records' text made here).
void BM_TableSaveFresh(benchmark::State& state) {
  Setup();
  TTable& source = OpenTable(static_cast<int>(state.range(0)));
  TTable t;
  t.LoadFromPacket(source.XmlText());
  const std::string target = Dir + "/fresh_target.xml";
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = std::make_unique<TTable>();
    copy->LoadFromPacket(t.XmlText());
    state.ResumeTiming();
    copy->SaveToFile(target);
    state.PauseTiming();
    copy.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileSize(target)));
}

void BM_TableSave(benchmark::State& state) {
  Setup();
  TTable& t = OpenTable(static_cast<int>(state.range(0)));
  const std::string target = Dir + "/table_target.xml";
  for (auto _ : state) t.SaveToFile(target);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileSize(target)));
}

// The packet text alone, without the file: where the writer's time goes.
void BM_TablePacketText(benchmark::State& state) {
  Setup();
  TTable& t = OpenTable(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(t.XmlText().size());
}

// ---------------- index builds ----------------

std::vector<std::string> Column(TTable& t, int field) {
  std::vector<std::string> values;
  values.reserve(static_cast<size_t>(t.RecordCount()));
  for (int r = 0; r < t.RecordCount(); ++r) values.push_back(t.TextAt(r, field));
  return values;
}

// range(1): 0 the 13-byte Code, 1 the 60-byte Title.
const char* StringField(benchmark::State& state) { return state.range(1) == 0 ? "Code" : "Title"; }

void BM_SortStrcmp(benchmark::State& state) {
  Setup();
  TTable& t = OpenTable(static_cast<int>(state.range(0)));
  const std::vector<std::string> values = Column(t, t.FieldIndex(StringField(state)));
  std::vector<const char*> ptrs(values.size());
  for (auto _ : state) {
    state.PauseTiming();
    for (size_t i = 0; i < values.size(); ++i) ptrs[i] = values[i].c_str();
    state.ResumeTiming();
    std::sort(ptrs.begin(), ptrs.end(), [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
    benchmark::DoNotOptimize(ptrs.data());
  }
}

int IndexSerial = 0;

void BuildIndex(benchmark::State& state, const char* field) {
  Setup();
  TTable& t = OpenTable(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const std::string name = "b" + std::to_string(++IndexSerial);
    t.AddIndexDef(name, field, {});
    t.SetIndexName(name);
    state.PauseTiming();
    t.SetIndexName("");
    state.ResumeTiming();
  }
  // Built indexes stay until close: free them for the next benchmark.
  t.Close();
}

void BM_StringIndexBuild(benchmark::State& state) { BuildIndex(state, StringField(state)); }

void BM_SortIntegers(benchmark::State& state) {
  Setup();
  TTable& t = OpenTable(static_cast<int>(state.range(0)));
  const int year = t.FieldIndex("Year");
  std::vector<int32_t> values(static_cast<size_t>(t.RecordCount()));
  std::vector<int32_t> work;
  for (int r = 0; r < t.RecordCount(); ++r) values[static_cast<size_t>(r)] = std::stoi(t.TextAt(r, year));
  for (auto _ : state) {
    state.PauseTiming();
    work = values;
    state.ResumeTiming();
    std::sort(work.begin(), work.end());
    benchmark::DoNotOptimize(work.data());
  }
}

void BM_IntegerIndexBuild(benchmark::State& state) { BuildIndex(state, "Year"); }

// ---------------- post ----------------

void BM_PostWithThreeIndexes(benchmark::State& state) {
  Setup();
  TTable& t = OpenTable(static_cast<int>(state.range(0)));
  t.ClearIndexDefs();
  t.AddIndexDef("p_code", "Code", {});
  t.AddIndexDef("p_year", "Year;Title", {});
  t.AddIndexDef("p_price", "Price", {false, true});
  t.SetIndexName("p_year");
  t.SetIndexName("p_price");
  t.SetIndexName("p_code");
  std::mt19937 rng(42);
  const int code = t.FieldIndex("Code"), year = t.FieldIndex("Year"), price = t.FieldIndex("Price");
  std::vector<double> postTimes;
  for (auto _ : state) {
    t.MoveTo(static_cast<int>(rng() % static_cast<unsigned>(t.RecordCount())));
    t.Edit();
    std::string c = "K" + std::to_string(rng() % 100000000);
    t.SetString(code, c);
    t.SetInteger(year, 1900 + static_cast<int>(rng() % 125));
    t.SetFloat(price, (rng() % 1000000) / 100.0);
    const auto start = std::chrono::steady_clock::now();
    t.Post();
    const auto end = std::chrono::steady_clock::now();
    postTimes.push_back(std::chrono::duration<double>(end - start).count());
    state.SetIterationTime(postTimes.back());
  }
  std::sort(postTimes.begin(), postTimes.end());
  state.counters["p99_ms"] = postTimes.empty() ? 0 : postTimes[postTimes.size() * 99 / 100] * 1000;
  t.Close();
}

// One edited record saved as the data editor saves it: Post, and its AfterPost writes the bound
// file (a copy of the generated one). Time from Post to the file renamed into place.
void BM_SaveOneRecord(benchmark::State& state) {
  Setup();
  const int records = static_cast<int>(state.range(0));
  File(records);  // makes the folder
  const std::string bound = Dir + "/bound_" + std::to_string(records) + ".xml";
  {
    const std::string bytes = GeneratedPacket(records);
    ReplaceFile(bound, bytes);
  }
  TTable t;
  t.SetFileName(bound);
  t.Open();
  t.AfterPost = [&t] { t.SaveToFile(); };
  std::mt19937 rng(7);
  const int code = t.FieldIndex("Code");
  for (auto _ : state) {
    t.MoveTo(static_cast<int>(rng() % static_cast<unsigned>(t.RecordCount())));
    t.Edit();
    t.SetString(code, "S" + std::to_string(rng() % 1000000));
    const auto start = std::chrono::steady_clock::now();
    t.Post();
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}

// One record deleted as the data editor deletes it: Delete and its AfterDelete write.
void BM_DeleteOneRecord(benchmark::State& state) {
  Setup();
  const int records = static_cast<int>(state.range(0));
  File(records);
  const std::string bound = Dir + "/bound_" + std::to_string(records) + ".xml";
  ReplaceFile(bound, GeneratedPacket(records));
  TTable t;
  t.SetFileName(bound);
  t.Open();
  t.AfterDelete = [&t] { t.SaveToFile(); };
  std::mt19937 rng(9);
  for (auto _ : state) {
    t.MoveTo(static_cast<int>(rng() % static_cast<unsigned>(t.RecordCount())));
    const auto start = std::chrono::steady_clock::now();
    t.Delete();
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}

// Close with nothing changed since the last write (Quit in the data editor), against a close
// after a change that must be written.
void BM_CloseUnchanged(benchmark::State& state) {
  Setup();
  const int records = static_cast<int>(state.range(0));
  File(records);
  const std::string bound = Dir + "/bound_" + std::to_string(records) + ".xml";
  ReplaceFile(bound, GeneratedPacket(records));
  for (auto _ : state) {
    state.PauseTiming();
    auto t = std::make_unique<TTable>();
    t->SetFileName(bound);
    t->Open();
    t->Edit();
    t->SetString(1, "X");
    t->Post();
    t->SaveToFile();  // the editor's write after the post
    state.ResumeTiming();
    t->Close();
    state.PauseTiming();
    t.reset();
    state.ResumeTiming();
  }
}

// Insert and delete with three built indexes: one record appended, then deleted again.
void BM_InsertDeleteWithThreeIndexes(benchmark::State& state) {
  Setup();
  TTable& t = OpenTable(static_cast<int>(state.range(0)));
  t.ClearIndexDefs();
  t.AddIndexDef("i_code", "Code", {});
  t.AddIndexDef("i_year", "Year;Title", {});
  t.AddIndexDef("i_price", "Price", {false, true});
  t.SetIndexName("i_year");
  t.SetIndexName("i_price");
  t.SetIndexName("i_code");
  std::mt19937 rng(43);
  const int code = t.FieldIndex("Code"), year = t.FieldIndex("Year"), price = t.FieldIndex("Price");
  std::vector<double> times;
  for (auto _ : state) {
    t.Append();
    t.SetString(code, "N" + std::to_string(rng() % 100000000));
    t.SetInteger(year, 1900 + static_cast<int>(rng() % 125));
    t.SetFloat(price, (rng() % 1000000) / 100.0);
    const auto a = std::chrono::steady_clock::now();
    t.Post();
    const auto b = std::chrono::steady_clock::now();
    t.Delete();
    const auto c = std::chrono::steady_clock::now();
    times.push_back(std::chrono::duration<double>(b - a).count());
    times.push_back(std::chrono::duration<double>(c - b).count());
    state.SetIterationTime(std::chrono::duration<double>(c - a).count() / 2);
  }
  std::sort(times.begin(), times.end());
  state.counters["p99_ms"] = times.empty() ? 0 : times[times.size() * 99 / 100] * 1000;
  t.Close();
}

// ---------------- interleaved against their limits ----------------
// Each iteration measures the limit and the operation back to back, so that both see the
// same state of a shared, noisy machine; the counters are the ratio of the summed times, and
// the median and lower quartile of the pairs' own ratios.

// Fresh memory of the given size touched page by page and given back, right before a timed
// write: the pages the kernel then hands out to the page cache are ones the host has already
// backed, so that neither side of a pair meets the virtual machine's slow first touch alone.
void TouchFreshMemory(size_t bytes) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return;
  volatile char* c = static_cast<char*>(p);
  for (size_t at = 0; at < bytes; at += 4096) c[at] = 1;
  ::munmap(p, bytes);
}

// A file as another program writes the generated records: every Price with two decimals
// ("12.50", "7.00"), so that about one row in ten differs from the writer's text of it.
std::string ForeignPacket(const std::string& packet) {
  std::string out;
  out.reserve(packet.size() + packet.size() / 50);
  const std::string key = " Price=\"";
  size_t at = 0;
  for (size_t p = packet.find(key); p != std::string::npos; p = packet.find(key, at)) {
    const size_t from = p + key.size(), to = packet.find('"', from);
    out.append(packet, at, from - at);
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", std::strtod(packet.substr(from, to - from).c_str(), nullptr));
    out += text;
    at = to;
  }
  out.append(packet, at, std::string::npos);
  return out;
}

double RawSafeWriteSeconds(const std::string& bytes) {
  TouchFreshMemory(bytes.size());
  const auto start = std::chrono::steady_clock::now();
  RawSafeWrite(Dir, "raw_target.xml", bytes);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// range(1): 0 a post of one changed record, 1 a delete, 2 Save As to another file (each
// written by the table as the data editor writes it), 3 the open against a raw read, 4 the
// first write of a table that no file holds (loaded from the packet's text: every record's
// text made), 5 the first post and write of a file that another program wrote (ForeignPacket,
// opened afresh before each pair).
void BM_AgainstLimit(benchmark::State& state) {
  Setup();
  const int records = static_cast<int>(state.range(0));
  const int what = static_cast<int>(state.range(1));
  File(records);
  const std::string bound = Dir + "/limit_" + std::to_string(records) + ".xml";
  const std::string foreign = what == 5 ? ForeignPacket(GeneratedPacket(records)) : std::string();
  ReplaceFile(bound, what == 5 ? foreign : GeneratedPacket(records));
  // The limit writes what the operation writes: for a foreign file, the writer's text of it.
  const std::string bytes = what == 5 ? [&] {
    TTable m;
    m.LoadFromPacket(foreign);
    return m.XmlText();
  }() : ReadWholeFile(bound);
  auto t = std::make_unique<TTable>();
  auto open = [&] {
    t = std::make_unique<TTable>();
    t->SetFileName(bound);
    t->Open();
    t->AfterPost = [&t] { t->SaveToFile(); };
    t->AfterDelete = [&t] { t->SaveToFile(); };
  };
  open();
  std::mt19937 rng(5);
  double limit = 0, op = 0;
  std::vector<double> pairs;
  double limitBefore = 0, opBefore = 0;
  auto pair = [&] {
    pairs.push_back((op - opBefore) / (limit - limitBefore));
    if (std::getenv("LUMENO_BENCH_PAIRS")) std::fprintf(stderr, "pair %.1f %.1f ms\n", (limit - limitBefore) * 1000, (op - opBefore) * 1000);
    limitBefore = limit;
    opBefore = op;
  };
  for (auto _ : state) {
    if (limit > 0) pair();  // the pair of the iteration before
    if (what == 3) {
      const auto a = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(RawRead(bound, bytes.size()));
      const auto b = std::chrono::steady_clock::now();
      auto opened = std::make_unique<TTable>();
      opened->SetFileName(bound);
      opened->Open();
      const auto c = std::chrono::steady_clock::now();
      limit += std::chrono::duration<double>(b - a).count();
      op += std::chrono::duration<double>(c - b).count();
      state.SetIterationTime(std::chrono::duration<double>(c - b).count());
      continue;
    }
    if (what == 5 && limit > 0) {
      t.reset();
      ReplaceFile(bound, foreign);
      open();
    }
    limit += RawSafeWriteSeconds(bytes);
    if (what == 4) {
      auto fresh = std::make_unique<TTable>();
      fresh->LoadFromPacket(bytes);  // no file holds its records' text
      TouchFreshMemory(bytes.size());
      const auto start = std::chrono::steady_clock::now();
      fresh->SaveToFile(Dir + "/first_write.xml");
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      op += seconds;
      state.SetIterationTime(seconds);
      continue;
    }
    t->MoveTo(static_cast<int>(rng() % static_cast<unsigned>(t->RecordCount())));
    TouchFreshMemory(bytes.size());
    const auto start = std::chrono::steady_clock::now();
    if (what == 0 || what == 5) {
      t->Edit();
      t->SetString(1, "S" + std::to_string(rng() % 1000000));
      t->Post();
    } else if (what == 1) {
      t->Delete();
    } else {
      t->SaveToFile(Dir + "/saved_as.xml");
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    op += seconds;
    state.SetIterationTime(seconds);
  }
  pair();
  state.counters["limit_ms"] = limit * 1000 / static_cast<double>(state.iterations());
  state.counters["ratio"] = op / limit;
  ReportPairRatios(state, pairs);
}

// What an update of only the changed record would cost against the program's post, which
// writes the whole file: in each iteration, back to back, (0) the post of one edited record
// and its safe write of the bound file, (1) the record's new ROW text with a small header
// appended to a journal file beside it and flushed (fdatasync), (2) the same text written in
// place over the record's old text in a copy of the file and flushed (only possible where the
// lengths agree; measured as the cost of the write itself). Nothing of this is in the program.
void BM_JournalSketch(benchmark::State& state) {
  Setup();
  const int records = static_cast<int>(state.range(0));
  File(records);
  const std::string bound = Dir + "/journal_bound_" + std::to_string(records) + ".xml";
  const std::string inPlace = Dir + "/journal_inplace_" + std::to_string(records) + ".xml";
  const std::string bytes = GeneratedPacket(records);
  ReplaceFile(bound, bytes);
  ReplaceFile(inPlace, bytes);
  TTable t;
  t.SetFileName(bound);
  t.Open();
  t.AfterPost = [&t] { t.SaveToFile(); };
  const int journal = ::open((Dir + "/journal.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
  const int place = ::open(inPlace.c_str(), O_WRONLY);
  std::mt19937 rng(3);
  std::vector<double> post, logged, placed;
  auto seconds = [](std::chrono::steady_clock::time_point a) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
  };
  for (auto _ : state) {
    const int row = static_cast<int>(rng() % static_cast<unsigned>(t.RecordCount()));
    t.MoveTo(row);
    const std::string code = std::to_string(4000000000000ULL + rng() % 999999999999ULL);
    TouchFreshMemory(bytes.size());
    auto a = std::chrono::steady_clock::now();
    t.Edit();
    t.SetString(1, code);
    t.Post();
    post.push_back(seconds(a));
    // The changed record's text, as a journal entry would carry it: its stored place, its
    // length and the ROW text (a record of these files is about 100 bytes).
    const std::string text = "<ROW Id=\"" + t.TextAt(row, 0) + "\" Code=\"" + code + "\" Title=\"" +
                             t.TextAt(row, 2) + "\"/>";
    char head[32];
    const int headSize = std::snprintf(head, sizeof head, "%d %zu ", row, text.size());
    a = std::chrono::steady_clock::now();
    const std::string entry = std::string(head, static_cast<size_t>(headSize)) + text + "\n";
    if (::write(journal, entry.data(), entry.size()) != static_cast<ssize_t>(entry.size())) state.SkipWithError("journal");
    ::fdatasync(journal);
    logged.push_back(seconds(a));
    a = std::chrono::steady_clock::now();
    const off_t at = static_cast<off_t>(bytes.size() / 2 + static_cast<size_t>(rng() % 1000000));
    if (::pwrite(place, text.data(), text.size(), at % static_cast<off_t>(bytes.size() - text.size())) < 0)
      state.SkipWithError("in place");
    ::fdatasync(place);
    placed.push_back(seconds(a));
  }
  ::close(journal);
  ::close(place);
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2] * 1000;
  };
  state.counters["post_and_write_ms"] = median(post);
  state.counters["journal_append_ms"] = median(logged);
  state.counters["in_place_ms"] = median(placed);
}

// Same bytes out as in: the writer reproduces the generated file exactly.
void BM_RoundTripCheck(benchmark::State& state) {
  Setup();
  for (auto _ : state) {
    TTable t;
    t.LoadFromFile(File(100000));
    if (t.XmlText() != GeneratedPacket(100000)) state.SkipWithError("round trip differs");
  }
}

}  // namespace

int main(int argc, char** argv) {
  using benchmark::kMillisecond;
  const std::vector<int64_t> sizes = Sizes();
  auto each = [&](const char* name, void (*fn)(benchmark::State&)) {
    auto* b = benchmark::RegisterBenchmark(name, fn)->Unit(kMillisecond);
    for (const int64_t n : sizes) b->Arg(n);
    return b;
  };
  auto* limits = benchmark::RegisterBenchmark("BM_AgainstLimit", BM_AgainstLimit)->Unit(kMillisecond)->UseManualTime()->Iterations(11);
  for (const int64_t n : sizes)
    for (const int64_t what : {0, 1, 2, 3, 4, 5}) limits->Args({n, what});
  each("BM_JournalSketch", BM_JournalSketch)->Iterations(11);
  benchmark::RegisterBenchmark("BM_RoundTripCheck", BM_RoundTripCheck)->Iterations(1)->Unit(kMillisecond);
  each("BM_TableMemory", BM_TableMemory)->Iterations(1);
  each("BM_MemoryOpenAndSave", BM_MemoryOpenAndSave)->Iterations(1);
  // Each measure right after its baseline, so that both see the same load of the machine.
  each("BM_RawRead", BM_RawRead);
  each("BM_TableOpen", BM_TableOpen)->Iterations(3);
  each("BM_RawWriteFsyncRename", BM_RawWriteFsyncRename)->Iterations(5);
  each("BM_SaveOneRecord", BM_SaveOneRecord)->UseManualTime()->Iterations(5);
  each("BM_RawWriteFsyncRename", BM_RawWriteFsyncRename)->Iterations(5);
  each("BM_DeleteOneRecord", BM_DeleteOneRecord)->UseManualTime()->Iterations(5);
  each("BM_RawWriteFsyncRename", BM_RawWriteFsyncRename)->Iterations(5);
  each("BM_TableSave", BM_TableSave)->Iterations(5);
  each("BM_RawWriteFsyncRename", BM_RawWriteFsyncRename)->Iterations(5);
  each("BM_TableSaveFresh", BM_TableSaveFresh)->Iterations(3);
  each("BM_CloseUnchanged", BM_CloseUnchanged)->Iterations(3);
  each("BM_TablePacketText", BM_TablePacketText)->Iterations(3);
  auto* sortStr = benchmark::RegisterBenchmark("BM_SortStrcmp", BM_SortStrcmp)->Unit(kMillisecond)->Iterations(3);
  auto* buildStr = benchmark::RegisterBenchmark("BM_StringIndexBuild", BM_StringIndexBuild)->Unit(kMillisecond)->Iterations(3);
  for (const int64_t n : sizes)
    for (const int64_t f : {0, 1}) {
      sortStr->Args({n, f});
      buildStr->Args({n, f});
    }
  each("BM_SortIntegers", BM_SortIntegers)->Iterations(3);
  each("BM_IntegerIndexBuild", BM_IntegerIndexBuild)->Iterations(3);
  each("BM_PostWithThreeIndexes", BM_PostWithThreeIndexes)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);
  each("BM_InsertDeleteWithThreeIndexes", BM_InsertDeleteWithThreeIndexes)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
