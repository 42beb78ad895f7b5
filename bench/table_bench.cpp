// The table against its physical limits and peers, on generated tables of 100,000 and
// 1,000,000 records: open against a raw read and pugixml, write against a raw write with the
// same flush and rename, index builds against std::sort, one post with three built indexes,
// and the memory of an open table against the file's size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <memory>
#include <pugixml.hpp>
#include <random>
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

const std::string Dir = "/tmp/lumeno_table_bench";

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

// The same table, opened once per size and kept for the benchmarks that need it.
TTable& OpenTable(int records) {
  static std::unique_ptr<TTable> tables[2];
  auto& t = tables[records >= 1000000 ? 1 : 0];
  if (!t || t->RecordCount() != records) {
    t = std::make_unique<TTable>();
    t->LoadFromFile(File(records));
  }
  return *t;
}

// ---------------- open ----------------

void BM_RawRead(benchmark::State& state) {
  Setup();
  const std::string path = File(static_cast<int>(state.range(0)));
  const size_t size = FileSize(path);
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    std::unique_ptr<char[]> buf(new char[size]);
    size_t got = 0;
    while (got < size) {
      const ssize_t n = ::read(fd, buf.get() + got, size - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    ::close(fd);
    // Touch what was read, as a reader must.
    benchmark::DoNotOptimize(buf[got / 2]);
  }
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

// ---------------- write ----------------

void BM_RawWriteFsyncRename(benchmark::State& state) {
  Setup();
  TTable& t = OpenTable(static_cast<int>(state.range(0)));
  const std::string bytes = t.XmlText();
  const std::string target = Dir + "/raw_target.xml";
  for (auto _ : state) {
    std::string temp = Dir + "/.raw_target.xml.XXXXXX";
    const int fd = ::mkstemp(temp.data());
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
    ::rename(temp.c_str(), target.c_str());
    const int dirFd = ::open(Dir.c_str(), O_RDONLY | O_DIRECTORY);
    ::fsync(dirFd);
    ::close(dirFd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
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
  t.LoadFromFile(File(static_cast<int>(state.range(0))));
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
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  t.Close();
  t.LoadFromFile(File(static_cast<int>(state.range(0))));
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

BENCHMARK(BM_SaveOneRecord)->Arg(100000)->Arg(1000000)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoundTripCheck)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableMemory)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawRead)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PugixmlLoadAndWalk)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableOpen)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawWriteFsyncRename)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableSave)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TablePacketText)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortStrcmp)->ArgsProduct({{100000, 1000000}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StringIndexBuild)->ArgsProduct({{100000, 1000000}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortIntegers)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntegerIndexBuild)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostWithThreeIndexes)->Arg(100000)->Arg(1000000)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
