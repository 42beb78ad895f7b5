#pragma once
// Generated tables for the benchmarks, written as data files, in two shapes:
// - words (the default): records shaped like a user's list, about 100 bytes in the file: Integer
//   Id, a 13-digit Code, a Title of two to six English words (String 60), Integer Year, Float Price;
// - wide (LUMENO_BENCH_SHAPE=wide): about 225 bytes of random letters: Integer Id, 13-byte and
//   60-byte Strings with bytes above 127 and characters that need escapes, Integer Year, Float
//   Price, a 200-byte Note that is often empty.
// Both have the fields Id, Code, Title, Year and Price.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

enum class TBenchShape { Words, Wide };
// LUMENO_BENCH_SHAPE: "wide" for the second set, else words.
TBenchShape BenchShape();
const char* BenchShapeName(TBenchShape shape);

// The data packet bytes of a generated table of n records (same bytes for the same n and shape).
std::string GeneratedPacket(int records, TBenchShape shape = BenchShape());
// Writes GeneratedPacket(records, shape) to a file under dir (made once per run) and returns its path.
std::string GeneratedFile(const std::string& dir, int records, TBenchShape shape = BenchShape());

// The folder a bench keeps its files in: LUMENO_BENCH_DIR when set (so that benches run side
// by side do not write over each other's targets), else the given default.
std::string BenchDir(const std::string& fallback);

// The number of records a one-size bench uses: LUMENO_BENCH_RECORDS when set, else fallback.
int BenchRecords(int fallback);

// The limits that the table's open and saves are measured against, done as plainly as they
// can be. RawRead reads the file's size bytes into a fresh buffer and returns the byte in its
// middle, for the caller to use (a reader touches what it read). RawSafeWrite writes bytes by
// the safe replace's steps without its checks: a temporary file in folder, write, fsync,
// rename over folder/name, fsync of the folder.
char RawRead(const std::string& path, size_t size);
void RawSafeWrite(const std::string& folder, const std::string& name, std::string_view bytes);

// Puts the median and the lower quartile of the pairs' ratios (each a measure against its limit
// taken right beside it) into the counters "ratio_med" and "ratio_q1": on a shared machine a few
// slow runs of either side decide a ratio of sums, not these.
void ReportPairRatios(benchmark::State& state, std::vector<double> pairs);
