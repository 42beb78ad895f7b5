#pragma once
// Generated tables for the benchmarks: 6 fields (Integer id, 13-byte and 60-byte Strings with
// bytes above 127 and characters that need escapes, Integer year, Float price, a 200-byte
// String that is often empty), written as a data file.
#include <cstddef>
#include <string>
#include <string_view>

// The data packet bytes of a generated table of n records (same bytes for the same n).
std::string GeneratedPacket(int records);
// Writes GeneratedPacket(records) to a file under dir (made once per run) and returns its path.
std::string GeneratedFile(const std::string& dir, int records);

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
