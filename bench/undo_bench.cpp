// Undo and backups on a generated table of 1,000,000 records bound to a data file, as the data
// editor runs them. An undo (of an edit, a delete, an insert) against a post, on the table alone
// and written at once; the first save with a backup (keep 10, so older ones
// are pruned) against a save without one, and the backup's copy alone against a raw safe write
// of the same bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>

#include "benchData.h"
#include "dataeditor/undoHistory.h"
#include "platform/backupFile.h"
#include "platform/codePage.h"
#include "platform/collation.h"
#include "platform/formatSettings.h"
#include "platform/safeFile.h"
#include "table/memTable.h"

namespace fs = std::filesystem;

namespace {

const std::string Dir = "/tmp/lumeno_undo_bench";
const int Records = 1000000;

std::string WorkFile() { return Dir + "/data/t.xml"; }
std::string BackupDir() { return Dir + "/backup"; }

// The table bound to its own copy of the generated file, opened once for the whole run.
struct TBound {
  TTable T;
  TUndoHistory H{T};
  std::mt19937 Rng{42};
  int Year = -1;
};

TBound& Bound() {
  static std::unique_ptr<TBound> bound;
  if (!bound) {
    SetAnsiCodePage(1252);
    SetDecimalSeparator('.');
    TCollation::SetDefaultLocale("en_US");
    fs::create_directories(Dir + "/data");
    fs::create_directories(BackupDir());
    fs::copy_file(GeneratedFile(Dir, Records), WorkFile(), fs::copy_options::overwrite_existing);
    bound = std::make_unique<TBound>();
    bound->T.SetFileName(WorkFile());
    bound->T.Open();
    bound->T.SetLogChanges(false);
    bound->Year = bound->T.FieldIndex("Year");
  }
  return *bound;
}

int RandomRow(TBound& b) {
  return static_cast<int>(b.Rng() % static_cast<unsigned>(b.T.RecordCount()));
}

// An edit of one record's year, posted and recorded as the data editor records it.
void PostEdit(TBound& b) {
  b.T.MoveTo(RandomRow(b));
  const TBookmark mark = b.T.GetBookmark();
  TRecordValues before = b.T.RecordValues(mark);
  b.T.Edit();
  b.T.SetInteger(b.Year, 1000 + static_cast<int>(b.Rng() % 1000));
  b.T.Post();
  b.H.RecordEdit(mark, std::move(before));
}

void DeleteOne(TBound& b) {
  b.T.MoveTo(RandomRow(b));
  const TBookmark mark = b.T.GetBookmark();
  TRecordValues values = b.T.RecordValues(mark);
  const int at = b.T.StoredIndex(mark);
  b.T.Delete();
  b.H.RecordDelete(mark, std::move(values), at);
}

void InsertOne(TBound& b) {
  b.T.MoveTo(RandomRow(b));
  b.T.Insert();
  b.T.SetInteger(b.Year, 2024);
  b.T.Post();
  b.H.RecordInsert(b.T.GetBookmark());
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The table alone, nothing written: a post of an edit as the data editor records it.
void BM_Post(benchmark::State& state) {
  TBound& b = Bound();
  for (auto _ : state) {
    b.T.MoveTo(RandomRow(b));
    const TBookmark mark = b.T.GetBookmark();
    const auto start = std::chrono::steady_clock::now();
    TRecordValues before = b.T.RecordValues(mark);
    b.T.Edit();
    b.T.SetInteger(b.Year, 1000 + static_cast<int>(b.Rng() % 1000));
    b.T.Post();
    b.H.RecordEdit(mark, std::move(before));
    state.SetIterationTime(Seconds(start));
  }
  b.H.Clear();
}

// The table alone: an undo of a change of the kind state.range(0), 0 edit, 1 delete, 2 insert.
void BM_Undo(benchmark::State& state) {
  TBound& b = Bound();
  const auto change = state.range(0) == 0 ? PostEdit : state.range(0) == 1 ? DeleteOne : InsertOne;
  for (auto _ : state) {
    change(b);
    const auto start = std::chrono::steady_clock::now();
    b.H.Undo([] {});
    state.SetIterationTime(Seconds(start));
  }
  if (b.T.RecordCount() != Records) state.SkipWithError("the undos did not restore the table");
  b.H.Clear();
}

// Written at once, as the data editor does: in each iteration a post of an edit, then an undo
// of a change of the kind state.range(0) (0 edit, 1 delete, 2 insert), so that both meet the
// same state of the disk. The counters are the average times; the iteration time is both.
void BM_PostThenUndoWritten(benchmark::State& state) {
  TBound& b = Bound();
  const auto change = state.range(0) == 0 ? PostEdit : state.range(0) == 1 ? DeleteOne : InsertOne;
  double post = 0, undo = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    PostEdit(b);
    b.T.SaveToFile();
    post += Seconds(start);
    change(b);
    start = std::chrono::steady_clock::now();
    b.H.Undo([&] { b.T.SaveToFile(); });
    undo += Seconds(start);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["post_ms"] = post / n * 1000;
  state.counters["undo_ms"] = undo / n * 1000;
  state.counters["undo_per_post"] = undo / post;
  b.H.Clear();
}

// A save as a window's first write, without and with a backup kept first (keep 10, so from the
// eleventh on the oldest is removed too), in turn in each iteration.
void BM_FirstSave(benchmark::State& state) {
  TBound& b = Bound();
  double plain = 0, backedUp = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    b.T.SaveToFile();
    plain += Seconds(start);
    start = std::chrono::steady_clock::now();
    KeepBackup(WorkFile(), BackupDir(), 10);
    b.T.SaveToFile();
    backedUp += Seconds(start);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["save_ms"] = plain / n * 1000;
  state.counters["backup_and_save_ms"] = backedUp / n * 1000;
  state.counters["ratio"] = backedUp / plain;
}

void BM_BackupCopy(benchmark::State& state) {
  Bound();
  for (auto _ : state) KeepBackup(WorkFile(), BackupDir(), 10);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(WorkFile())));
}

// The same bytes through the platform's safe replace: temporary file, write, fsync, rename.
void BM_RawSafeWrite(benchmark::State& state) {
  Bound();
  const std::string bytes = ReadWholeFile(WorkFile());
  for (auto _ : state) ReplaceFile(Dir + "/raw.xml", bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_Cleanup(benchmark::State& state) {
  for (auto _ : state) fs::remove_all(Dir);
}

}  // namespace

BENCHMARK(BM_Post)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Undo)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Iterations(300)->Unit(
    benchmark::kMicrosecond);
BENCHMARK(BM_PostThenUndoWritten)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawSafeWrite)->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BackupCopy)->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstSave)->Iterations(12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cleanup)->Iterations(1);

BENCHMARK_MAIN();
