/*
 * Builds the benchmarks' test tables as XML data packets in memory, writes them to disk and
 * supplies the plain file reads, writes and ratio counters that timings are compared with. A
 * seeded generator feeds the text, title and number helpers, and a packet builder for each shape
 * joins their output after a common field head. The order of the random draws is part of the
 * result: one draw added, dropped or moved changes the bytes that follow. File paths are
 * remembered for the life of the process, so a table is built once for each folder, size and
 * shape.
 */
#include "benchData.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <tuple>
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
  // Must start nonzero: shifts and XORs of zero give zero, so the sequence would never leave it.
  uint64_t State;
  explicit TRandom(uint64_t seed) : State(seed) {}
  // One xorshift step; the result is bits 16 to 47 of the new state.
  uint32_t Next() {
    State ^= State << 13;
    State ^= State >> 7;
    State ^= State << 17;
    return static_cast<uint32_t>(State >> 16);
  }
  // Gives 0 to n - 1; n must not be 0, as it is the divisor.
  uint32_t Below(uint32_t n) { return Next() % n; }
};

// Mostly letters and digits, with code page letters above 127 and characters that the file
// escapes.
const char Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789    "
    "\xE9\xE8\xE0\xF6\xFC\xC4\xD6\xDF\xE7\xF1"
    "&<>\"'\\";
// Less one for the string's closing zero byte, which must not be drawn into a value.
constexpr uint32_t AlphabetSize = sizeof(Alphabet) - 1;

// Appends to out without clearing it. Bytes above 127 pass through unchanged, and one character
// can grow to six, so a 13-byte Code may take more than 13 bytes in the file.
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

// Needs a length of at least 1, since front and back are written without a check. Each call takes
// length + 2 draws.
std::string Text(TRandom& r, size_t length) {
  std::string s(length, ' ');
  for (char& c : s) c = Alphabet[r.Below(AlphabetSize)];
  // Values do not start or end with a blank, as typed text would not.
  s.front() = 'A' + static_cast<char>(r.Below(26));
  s.back() = 'a' + static_cast<char>(r.Below(26));
  return s;
}

// The start of a generated packet up to its first row: Id, Code, Title, Year and Price, and the
// wide set's Note.
void PutHead(std::string& out, bool note) {
  // The widths here go with the lengths the row builders use: 13 for Code, 60 for Title, 200 for
  // Note. Change them together.
  out +=
      "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
      "<FIELD attrname=\"Id\" fieldtype=\"i4\"/>"
      "<FIELD attrname=\"Code\" fieldtype=\"string\" WIDTH=\"13\"/>"
      "<FIELD attrname=\"Title\" fieldtype=\"string\" WIDTH=\"60\"/>"
      "<FIELD attrname=\"Year\" fieldtype=\"i4\"/>"
      "<FIELD attrname=\"Price\" fieldtype=\"r8\"/>";
  if (note) out += "<FIELD attrname=\"Note\" fieldtype=\"string\" WIDTH=\"200\"/>";
  out += "</FIELDS><PARAMS/></METADATA><ROWDATA>";
}

std::string WidePacket(int records) {
  TRandom r(0x5eed1234abcdULL);
  std::string out;
  // The cast comes before the multiplication because 12,000,000 * 190 would already overflow an
  // int. The figure is only an estimate; the string grows if rows need more.
  out.reserve(static_cast<size_t>(records) * 190 + 1024);
  PutHead(out, true);
  for (int i = 1; i <= records; ++i) {
    out += "<ROW Id=\"";
    out += std::to_string(i);
    out += "\" Code=\"";
    Escaped(out, Text(r, 13));
    out += "\" Title=\"";
    Escaped(out, Text(r, 60));
    out += "\" Year=\"";
    out += std::to_string(1900 + r.Below(125));
    out += "\" Price=\"";
    // Prices in cents, in the file's 16-digit form (so 8692.81 reads 8692.809999999999).
    out += FloatToFileText(r.Below(1000000) / 100.0);
    out += '"';
    // Three rows in four leave the attribute out altogether rather than write an empty one.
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

// Common English words of a film or book list, short and long.
const char* const Words[] = {
    "the", "of", "and", "a", "in", "to", "night", "day", "summer", "winter", "love", "war", "city", "river",
    "house", "garden", "secret", "story", "last", "first", "little", "great", "old", "new", "black", "white",
    "red", "blue", "golden", "silver", "king", "queen", "man", "woman", "children", "family", "journey",
    "return", "road", "island", "mountain", "forest", "sea", "ocean", "star", "stars", "moon", "sun", "light",
    "shadow", "shadows", "dark", "darkness", "fire", "ice", "stone", "glass", "heart", "mind", "life", "death",
    "time", "world", "home", "letter", "letters", "song", "dance", "music", "dream", "dreams", "empire",
    "kingdom", "fall", "rise", "game", "games", "hunter", "stranger", "strangers", "friend", "friends",
    "brother", "sister", "daughter", "son", "mother", "father", "wedding", "funeral", "murder", "mystery",
    "detective", "station", "train", "ship", "window", "door", "bridge", "tower", "castle", "village",
    "country", "street", "avenue", "square", "park", "school", "hotel", "kitchen", "library", "museum",
    "theatre", "picture", "portrait", "memory", "memories", "promise", "silence", "whisper", "storm", "rain",
    "snow", "wind", "autumn", "spring", "morning", "evening", "midnight", "yesterday", "tomorrow", "forever",
    "beautiful", "dangerous", "invisible", "impossible", "wonderful", "extraordinary", "adventures",
    "chronicles", "revolution", "expedition", "conversation", "encounter", "paradise", "wilderness",
    "horizon", "harbour", "lighthouse", "orchard", "meadow", "valley", "desert", "jungle", "frontier",
    "Paris", "London", "Berlin", "Prague", "Vienna", "Rome", "Venice", "Tokyo", "America", "Europe"};
constexpr uint32_t WordCount = sizeof(Words) / sizeof(Words[0]);

// Joins 2 to 6 words and cuts the result to the field's 60 bytes, so a long title can end inside a
// word.
std::string Title(TRandom& r) {
  const uint32_t n = 2 + r.Below(5);
  std::string s;
  for (uint32_t i = 0; i < n; ++i) {
    if (i) s += ' ';
    std::string w = Words[r.Below(WordCount)];
    // The first word is capitalised without a draw, as the || stops early; later words take one
    // draw each and are capitalised one time in three.
    if (i == 0 || r.Below(3) == 0) w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
    s += w;
  }
  return s.size() <= 60 ? s : s.substr(0, 60);
}

std::string WordsPacket(int records) {
  TRandom r(0x70ad5eed42ULL);
  std::string out;
  out.reserve(static_cast<size_t>(records) * 130 + 1024);
  PutHead(out, false);
  for (int i = 1; i <= records; ++i) {
    out += "<ROW Id=\"";
    out += std::to_string(i);
    out += "\" Code=\"";
    // A bar code: a country prefix and ten more digits.
    out += std::to_string(400 + r.Below(100));
    // Drawn digit by digit because a ten-digit number does not fit Below's 32 bits. With the
    // prefix, 400 to 499, this makes the 13 digits of Code.
    for (int k = 0; k < 10; ++k) out += static_cast<char>('0' + r.Below(10));
    out += "\" Title=\"";
    // Needs no escaping while the word list holds letters only.
    out += Title(r);
    out += "\" Year=\"";
    out += std::to_string(1900 + r.Below(125));
    out += "\" Price=\"";
    // 99 to 9998 cents, so prices run from 0.99 to 99.98.
    out += FloatToFileText((99 + r.Below(9900)) / 100.0);
    out += "\"/>";
  }
  out += "</ROWDATA></DATAPACKET>";
  return out;
}

}  // namespace

// Only the exact text "wide" selects the wide set; unset or any other value gives words.
TBenchShape BenchShape() {
  const char* env = std::getenv("LUMENO_BENCH_SHAPE");
  return env && std::string(env) == "wide" ? TBenchShape::Wide : TBenchShape::Words;
}

const char* BenchShapeName(TBenchShape shape) { return shape == TBenchShape::Wide ? "wide" : "words"; }

std::string GeneratedPacket(int records, TBenchShape shape) {
  return shape == TBenchShape::Wide ? WidePacket(records) : WordsPacket(records);
}

// A new process writes the file again even if one is there. Only the last level of dir is created,
// so its parent must exist.
std::string GeneratedFile(const std::string& dir, int records, TBenchShape shape) {
  static std::map<std::tuple<std::string, int, TBenchShape>, std::string> made;
  const auto key = std::make_tuple(dir, records, shape);
  const auto it = made.find(key);
  if (it != made.end()) return it->second;
  ::mkdir(dir.c_str(), 0755);
  const std::string path =
      dir + "/generated_" + BenchShapeName(shape) + "_" + std::to_string(records) + ".xml";
  const std::string bytes = GeneratedPacket(records, shape);
  // The stream is a temporary, closed at the end of this statement, so its buffer is written out
  // before the path is handed on.
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  made.emplace(key, path);
  return path;
}

// A variable set to empty text counts as unset.
std::string BenchDir(const std::string& fallback) {
  const char* dir = std::getenv("LUMENO_BENCH_DIR");
  return dir && *dir ? std::string(dir) : fallback;
}

// Text that does not begin with a number gives 0, not the fallback.
int BenchRecords(int fallback) {
  const char* env = std::getenv("LUMENO_BENCH_RECORDS");
  return env && *env ? std::atoi(env) : fallback;
}

// The extra byte keeps the middle index valid when size is 0.
char RawRead(const std::string& path, size_t size) {
  std::unique_ptr<char[]> buf(new char[size + 1]);
  // Gives the returned byte a defined value even if reading stops before the middle.
  buf[size / 2] = 0;
  const int fd = ::open(path.c_str(), O_RDONLY);
  // A read may deliver less than asked, so it goes on from where the last one ended.
  for (size_t got = 0; got < size;) {
    const ssize_t n = ::read(fd, buf.get() + got, size - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  return buf[size / 2];
}

// The temporary file lies in the target's own folder because rename cannot cross file systems.
// mkstemp puts the final name into temp in place, and the rename relies on that.
void RawSafeWrite(const std::string& folder, const std::string& name, std::string_view bytes) {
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
  // Syncing the file covers its contents; the new name is an entry in the folder, which needs a
  // sync of its own.
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  ::fsync(dirFd);
  ::close(dirFd);
}

// Takes a copy, so the sort leaves the caller's order alone. With 11 pairs the median is sorted
// element 5 and the quartile element 2; an even count takes the upper of the two middle values.
// Without pairs no counter is set.
void ReportPairRatios(benchmark::State& state, std::vector<double> pairs) {
  if (pairs.empty()) return;
  std::sort(pairs.begin(), pairs.end());
  state.counters["ratio_med"] = pairs[pairs.size() / 2];
  state.counters["ratio_q1"] = pairs[pairs.size() / 4];
}
