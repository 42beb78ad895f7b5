/*
 * Builds the benchmarks' input table as XML text in memory, caches it on disk, and supplies plain
 * file reads and writes to compare against. One generator, seeded the same on each call, feeds the
 * rows in order, so a smaller table's rows are the first rows of a larger one. Adding, dropping or
 * reordering a draw changes the values that follow it. Two environment variables can replace the
 * callers' folder and record count.
 */
#include "benchData.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/formatSettings.h"

namespace {

// A fixed generator, so that every run and every benchmark sees the same bytes.
struct TRandom {
  // Must not be zero: shifts and xors of zero give zero for ever.
  uint64_t State;
  explicit TRandom(uint64_t seed) : State(seed) {}
  uint32_t Next() {
    State ^= State << 13;
    State ^= State >> 7;
    State ^= State << 17;
    return static_cast<uint32_t>(State >> 16);
  }
  uint32_t Below(uint32_t n) { return Next() % n; }
};

// Mostly letters and digits, with code page letters above 127 and characters that the file
// escapes.
const char Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789    "
    "\xE9\xE8\xE0\xF6\xFC\xC4\xD6\xDF\xE7\xF1"
    "&<>\"'\\";
// Leaves out the literal's closing NUL, which must not be drawn into a value.
constexpr uint32_t AlphabetSize = sizeof(Alphabet) - 1;

void Escaped(std::string& out, const std::string& value) {
  for (const char c : value) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&apos;"; break;
      case '"': out += "&quot;"; break;
      case '\\': out += "&#092;"; break;
      default: out += c; break;
    }
  }
}

// Length must be at least 1, because front and back are written. A text takes length + 2 draws, so
// 13 characters use 15.
std::string Text(TRandom& r, size_t length) {
  std::string s(length, ' ');
  for (char& c : s) c = Alphabet[r.Below(AlphabetSize)];
  // Values do not start or end with a blank, as typed text would not.
  s.front() = 'A' + static_cast<char>(r.Below(26));
  s.back() = 'a' + static_cast<char>(r.Below(26));
  return s;
}

}  // namespace

std::string GeneratedPacket(int records) {
  TRandom r(0x5eed1234abcdULL);
  std::string out;
  // A size estimate to avoid regrowth: 1,000 records reserve 191,024 bytes. A longer result still
  // fits, by reallocating.
  out.reserve(static_cast<size_t>(records) * 190 + 1024);
  out +=
      "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
      "<FIELD attrname=\"Id\" fieldtype=\"i4\"/>"
      "<FIELD attrname=\"Code\" fieldtype=\"string\" WIDTH=\"13\"/>"
      "<FIELD attrname=\"Title\" fieldtype=\"string\" WIDTH=\"60\"/>"
      "<FIELD attrname=\"Year\" fieldtype=\"i4\"/>"
      "<FIELD attrname=\"Price\" fieldtype=\"r8\"/>"
      "<FIELD attrname=\"Note\" fieldtype=\"string\" WIDTH=\"200\"/>"
      "</FIELDS><PARAMS/></METADATA><ROWDATA>";
  for (int i = 1; i <= records; ++i) {
    out += "<ROW Id=\"";
    out += std::to_string(i);
    out += "\" Code=\"";
    Escaped(out, Text(r, 13));
    out += "\" Title=\"";
    Escaped(out, Text(r, 60));
    out += "\" Year=\"";
    // Below(125) gives 0 to 124, so years run from 1900 to 2024.
    out += std::to_string(1900 + r.Below(125));
    out += "\" Price=\"";
    // Prices in cents, in the file's 16-digit form (so 8692.81 reads 8692.809999999999).
    out += FloatToFileText(r.Below(1000000) / 100.0);
    out += '"';
    // Three rows in four omit the attribute altogether rather than write it empty.
    if (r.Below(4) == 0) {  // the long note is mostly empty
      out += " Note=\"";
      Escaped(out, Text(r, 200));
      out += '"';
    }
    out += "/>";
  }
  out += "</ROWDATA></DATAPACKET>";
  return out;
}

std::string GeneratedFile(const std::string& dir, int records) {
  // Lives as long as the process, so a new run writes its file again.
  static std::map<std::pair<std::string, int>, std::string> made;
  const auto key = std::make_pair(dir, records);
  const auto it = made.find(key);
  if (it != made.end()) return it->second;
  ::mkdir(dir.c_str(), 0755);
  const std::string path = dir + "/generated_" + std::to_string(records) + ".xml";
  const std::string bytes = GeneratedPacket(records);
  // The temporary stream closes at the end of this statement, so the bytes are flushed before the
  // path is returned.
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  made.emplace(key, path);
  return path;
}

std::string BenchDir(const std::string& fallback) {
  const char* dir = std::getenv("LUMENO_BENCH_DIR");
  // A variable set to an empty string counts as unset.
  return dir && *dir ? std::string(dir) : fallback;
}

int BenchRecords(int fallback) {
  const char* env = std::getenv("LUMENO_BENCH_RECORDS");
  return env && *env ? std::atoi(env) : fallback;
}

char RawRead(const std::string& path, size_t size) {
  // The extra byte keeps the middle index valid when size is 0.
  std::unique_ptr<char[]> buf(new char[size + 1]);
  // The array starts uninitialised; this gives a defined result if reading stops before the
  // middle.
  buf[size / 2] = 0;
  const int fd = ::open(path.c_str(), O_RDONLY);
  // One read may deliver less than asked, so it continues from got until size, end of file or an
  // error.
  for (size_t got = 0; got < size;) {
    const ssize_t n = ::read(fd, buf.get() + got, size - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  return buf[size / 2];
}

void RawSafeWrite(const std::string& folder, const std::string& name, std::string_view bytes) {
  // mkstemp replaces the six X in place, so temp then holds the real name for the rename. Sharing
  // the folder keeps the rename within one file system.
  std::string temp = folder + "/." + name + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::fsync(fd);
  ::close(fd);
  ::rename(temp.c_str(), (folder + "/" + name).c_str());
  // The rename changes the folder's entries, which the file's own fsync does not cover.
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  ::fsync(dirFd);
  ::close(dirFd);
}
