#include "platform/collation.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/ucoleitr.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>
#include <algorithm>
#include <vector>

#include "platform/codePage.h"
#include "platform/errors.h"
#include "platform/textForm.h"

// Sort keys. ICU's own ucol_getSortKey costs 15 to 30 ns per character, which makes an index
// build over a million records several times slower than sorting the raw bytes. Code page text
// has only 256 characters, so the collation elements of each byte are looked up once and a key
// is assembled from them: primary weights, then secondary, then tertiary (case), each level
// ended by byte 01 and the key by 00, with runs of the common secondary and tertiary weight
// compressed in an order-keeping way. The result orders exactly as ICU does. A text whose
// bytes may take part in a contraction of the locale ("ch" in Czech) or that holds combining
// marks is run through ICU's element iterator instead, so it gets the same kind of key. A
// collator with settings this scheme does not follow (French accents, upper case first,
// shifted punctuation, numeric ordering, case level) uses ICU's sort keys for every text.
// UTF-8 text (a Unicode table) takes the same scheme with a table per block of 256 code points
// of the BMP, made when text first needs it; ASCII text goes byte by byte as code page text
// does. Since both forms' keys order as ICU does, the same letters order alike in either.

namespace {

UCollator* Coll(void* p) { return static_cast<UCollator*>(p); }

constexpr uint32_t Common16 = 0x0500;  // ICU's common secondary and tertiary weight
constexpr int MaxElements = 8;         // collation elements kept per byte

struct TElement {
  uint32_t Primary;    // lead byte already mapped through the script order
  uint16_t Secondary;  // 0 when none
  uint16_t Tertiary;   // case bits removed; 0 when none
};

// One level's weights with runs of the common weight compressed. Codes for runs take the bytes
// [Base, Base + 2N): a run followed by a lower weight or the level's end gets Base + k - 1, a
// run followed by a higher weight gets Base + 2N - k, so shorter and longer runs compare as
// the plain weights would. Higher weights move up by Offset above all codes.
struct TLevelCodec {
  uint8_t Base = 0x05;
  uint8_t Offset = 0;
  int N = 0;

  void Run(uint8_t*& out, int k, bool higherFollows) const {
    if (higherFollows) {
      for (; k > N; k -= N) *out++ = static_cast<uint8_t>(Base + N);
      *out++ = static_cast<uint8_t>(Base + 2 * N - k);
    } else {
      for (; k > N; k -= N) *out++ = static_cast<uint8_t>(Base + N - 1);
      *out++ = static_cast<uint8_t>(Base + k - 1);
    }
  }
  void Weight(uint8_t*& out, uint16_t w) const {
    const auto high = static_cast<uint8_t>(w >> 8);
    *out++ = w > Common16 ? static_cast<uint8_t>(high + Offset) : high;
    if (w & 0xFF) *out++ = static_cast<uint8_t>(w & 0xFF);
  }
};

// Writes one level from a list of weights (zeros already left out).
class TLevelWriter {
public:
  TLevelWriter(const TLevelCodec& codec, uint8_t*& out) : Codec(codec), Out(out) {}
  void AddCommons(int count) { RunLength += count; }
  void Add(uint16_t w) {
    if (w == Common16) {
      ++RunLength;
      return;
    }
    if (RunLength > 0) {
      Codec.Run(Out, RunLength, w > Common16);
      RunLength = 0;
    }
    Codec.Weight(Out, w);
  }
  void Finish() {
    if (RunLength > 0) Codec.Run(Out, RunLength, false);
    RunLength = 0;
  }

private:
  const TLevelCodec& Codec;
  uint8_t*& Out;
  int RunLength = 0;
};

// The weights of 256 characters: the bytes of a code page, or one block of the BMP.
struct TCharTable {
  uint8_t PBytes[256][4 * MaxElements];
  uint8_t PLen[256];
  TElement Elements[256][MaxElements];
  uint8_t Count[256];
  // Per character and level: how many common weights it adds when all of its weights on that
  // level are common (the usual case for letters), or Mixed when it has others.
  static constexpr uint8_t Mixed = 0xFF;
  uint8_t SecCommons[256], TerCommons[256];
  bool NeedsIterator[256];  // combining mark, or no room in the tables
  int MaxBytesPerChar = 0;  // for all three levels together, on the fast path
};

// The tables of one code page under one collator.
struct TPageTable {
  bool UseIcuKeys = true;
  TCharTable Chars;
  uint8_t MaxBytesPerChar = 0;  // for all three levels together, on the fast path
  uint8_t PairBits[256][32];    // bit set: these two bytes side by side may begin a contraction
  bool StartsPair(unsigned char a, unsigned char b) const { return PairBits[a][b >> 3] >> (b & 7) & 1; }
  TLevelCodec Secondary, Tertiary;
};

// The tables of UTF-8 text under one collator: the BMP in blocks of 256 code points, each made
// at its first use; a text with a code point above the BMP takes the element iterator. The
// codecs are fixed once over every element of the BMP, so that keys of any text compare.
struct TUnicodeTable {
  bool UseIcuKeys = true;
  TLevelCodec Secondary, Tertiary;
  std::once_flag BlockOnce[256];
  std::unique_ptr<TCharTable> Blocks[256];
  // First code points of the locale's contractions, and the pairs that may begin one.
  std::vector<bool> StartsContraction = std::vector<bool>(0x10000);
  std::vector<uint64_t> Pairs;  // sorted, first << 32 | second
  uint8_t AsciiPairBits[128][16] = {};  // the same for two ASCII characters
  bool StartsPair(uint32_t a, uint32_t b) const {
    return a < 0x10000 && StartsContraction[a] &&
           std::binary_search(Pairs.begin(), Pairs.end(), static_cast<uint64_t>(a) << 32 | b);
  }
};

int PageIndex(int number) { return number - 1250; }

struct TKeyBuilder {
  UCollator* Collator;
  bool Supported = true;  // false: the collator's settings need ICU's keys
  int LeadMap[256];
  std::once_flag Once[9];
  std::unique_ptr<TPageTable> Pages[9];
  std::once_flag UnicodeOnce;
  std::unique_ptr<TUnicodeTable> Unicode;

  explicit TKeyBuilder(UCollator* coll);
  const TPageTable& Page(const TCodePage& page);
  void Build(const TCodePage& page, TPageTable& table);
  const TUnicodeTable& UnicodeTable();
  void BuildUnicode(TUnicodeTable& table);
  const TCharTable& Block(const TUnicodeTable& table, uint32_t block);
  // The elements of UTF-16 text through ICU's iterator; false when ICU fails.
  bool Elements(const UChar* text, int32_t length, std::vector<TElement>& out) const;
  // Fills one character's entry from its elements (the iterator's, of the character alone);
  // false when ICU fails.
  bool FillChar(TCharTable& t, int at, char32_t cp, std::vector<TElement>& elements) const;
  bool MapLeads();
};

// Turns the 32-bit halves that ucol_next returns back into whole elements.
void SplitElements(UCollationElements* it, std::vector<uint32_t>& halves, UErrorCode& status) {
  halves.clear();
  for (int32_t ce; (ce = ucol_next(it, &status)) != UCOL_NULLORDER && U_SUCCESS(status);)
    halves.push_back(static_cast<uint32_t>(ce));
}

}  // namespace

TKeyBuilder::TKeyBuilder(UCollator* coll) : Collator(coll) {
  UErrorCode status = U_ZERO_ERROR;
  if (ucol_getAttribute(coll, UCOL_FRENCH_COLLATION, &status) == UCOL_ON ||
      ucol_getAttribute(coll, UCOL_ALTERNATE_HANDLING, &status) == UCOL_SHIFTED ||
      ucol_getAttribute(coll, UCOL_CASE_FIRST, &status) != UCOL_OFF ||
      ucol_getAttribute(coll, UCOL_CASE_LEVEL, &status) == UCOL_ON ||
      ucol_getAttribute(coll, UCOL_NUMERIC_COLLATION, &status) == UCOL_ON ||
      ucol_getAttribute(coll, UCOL_STRENGTH, &status) != UCOL_TERTIARY || U_FAILURE(status))
    Supported = false;
  if (Supported) Supported = MapLeads();
}

// A locale that puts its own script first (Cyrillic in Russian) renumbers primary lead bytes
// in its keys; the element iterator does not. The renumbering is read off single characters.
bool TKeyBuilder::MapLeads() {
  for (int i = 0; i < 256; ++i) LeadMap[i] = i;
  UErrorCode status = U_ZERO_ERROR;
  if (ucol_getReorderCodes(Collator, nullptr, 0, &status) <= 0 &&
      status != U_BUFFER_OVERFLOW_ERROR)
    return true;
  for (int i = 0; i < 256; ++i) LeadMap[i] = -1;
  std::vector<uint32_t> halves;
  for (UChar32 cp = 1; cp < 0x10000; ++cp) {
    if (cp >= 0xD800 && cp < 0xE000) continue;
    const UChar ch = static_cast<UChar>(cp);
    status = U_ZERO_ERROR;
    UCollationElements* it = ucol_openElements(Collator, &ch, 1, &status);
    if (U_FAILURE(status)) return false;
    const int32_t ce = ucol_next(it, &status);
    ucol_closeElements(it);
    if (ce == UCOL_NULLORDER || (static_cast<uint32_t>(ce) >> 24) == 0) continue;
    uint8_t key[64];
    const int32_t n = ucol_getSortKey(Collator, &ch, 1, key, sizeof key);
    if (n < 2 || n > static_cast<int32_t>(sizeof key) || key[0] <= 1) continue;
    const int lead = static_cast<int>(static_cast<uint32_t>(ce) >> 24);
    if (LeadMap[lead] >= 0 && LeadMap[lead] != key[0]) return false;  // lead byte split
    LeadMap[lead] = key[0];
  }
  return true;
}

bool TKeyBuilder::Elements(const UChar* text, int32_t length,
                           std::vector<TElement>& out) const {
  thread_local std::vector<uint32_t> halves;
  UErrorCode status = U_ZERO_ERROR;
  UCollationElements* it = ucol_openElements(Collator, text, length, &status);
  if (U_FAILURE(status)) return false;
  SplitElements(it, halves, status);
  ucol_closeElements(it);
  if (U_FAILURE(status)) return false;
  out.clear();
  for (size_t i = 0; i < halves.size(); ++i) {
    const uint32_t first = halves[i];
    uint32_t second = 0;
    if (i + 1 < halves.size() && (halves[i + 1] & 0xC0) == 0xC0) second = halves[++i];
    uint32_t primary = (first & 0xFFFF0000u) | (second >> 16);
    if (primary != 0) {
      const int lead = LeadMap[primary >> 24];
      primary = (primary & 0x00FFFFFFu) | (static_cast<uint32_t>(lead < 0 ? primary >> 24 : lead) << 24);
    }
    const auto secondary = static_cast<uint16_t>((((first >> 8) & 0xFF) << 8) | ((second >> 8) & 0xFF));
    const auto tertiary = static_cast<uint16_t>((((first & 0xFF) << 8) | (second & 0x3F)) & 0x3F3F);
    if (primary == 0 && secondary == 0 && tertiary == 0) continue;
    out.push_back({primary, secondary, tertiary});
  }
  return true;
}

const TPageTable& TKeyBuilder::Page(const TCodePage& page) {
  const int index = PageIndex(page.Number());
  std::call_once(Once[index], [&] {
    auto table = std::make_unique<TPageTable>();
    if (Supported) Build(page, *table);
    Pages[index] = std::move(table);
  });
  return *Pages[index];
}

namespace {

// Whether a character's elements may change with the characters around it beyond what a
// contraction does: marks may reorder or join the letter before them.
bool IsMarkLike(char32_t cp) {
  return u_getCombiningClass(static_cast<UChar32>(cp)) != 0 ||
         u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_LEAD_CANONICAL_COMBINING_CLASS) != 0;
}

// The weights must leave room for the run codes; ICU's always do, this only makes sure. Gives
// the lowest lead bytes of the weights above common.
bool CheckWeights(const std::vector<TElement>& all, uint32_t& minHigherSec, uint32_t& minHigherTer) {
  for (const TElement& e : all) {
    for (int shift = 24; shift >= 0 && (e.Primary << (24 - shift)) != 0; shift -= 8)
      if (((e.Primary >> shift) & 0xFF) <= 1) return false;
    for (const uint16_t w : {e.Secondary, e.Tertiary}) {
      if (w == 0 || w == Common16) continue;
      if ((w >> 8) <= 1 || (w & 0xFF) == 1) return false;
      if (w < Common16 && (w >> 8) >= 0x05) return false;
    }
    if (e.Secondary > Common16) minHigherSec = std::min<uint32_t>(minHigherSec, e.Secondary >> 8);
    if (e.Tertiary > Common16) minHigherTer = std::min<uint32_t>(minHigherTer, e.Tertiary >> 8);
    if (e.Tertiary > 0x3FFF) return false;
  }
  return true;
}

bool SetCodecs(uint32_t minHigherSec, uint32_t minHigherTer, TLevelCodec& sec, TLevelCodec& ter) {
  sec.Offset = 0;
  sec.N = (static_cast<int>(minHigherSec) - sec.Base) / 2;
  ter.Offset = 0xC0;  // tertiary weights are six bits wide, so this always fits
  ter.N = (static_cast<int>(std::min<uint32_t>(minHigherTer, 0x3F)) + 0xC0 - ter.Base) / 2;
  return sec.N >= 4 && ter.N >= 4;
}

// The common counts of every character of the table; gives the most key bytes one adds.
int FinishChars(TCharTable& t) {
  int most = 0;
  for (int b = 0; b < 256; ++b) {
    most = std::max(most, t.PLen[b] + 3 * t.Count[b] * 2);
    int sec = 0, ter = 0;
    for (int i = 0; i < t.Count[b]; ++i) {
      const TElement& e = t.Elements[b][i];
      if (e.Secondary) sec = sec >= 0 && e.Secondary == Common16 ? sec + 1 : -1;
      if (e.Tertiary) ter = ter >= 0 && e.Tertiary == Common16 ? ter + 1 : -1;
    }
    t.SecCommons[b] = sec < 0 ? TCharTable::Mixed : static_cast<uint8_t>(sec);
    t.TerCommons[b] = ter < 0 ? TCharTable::Mixed : static_cast<uint8_t>(ter);
  }
  return most;
}

// The strings of the locale's contractions (and expansions) as UTF-16; false when ICU fails.
bool Contractions(UCollator* coll, std::vector<std::u16string>& out) {
  UErrorCode status = U_ZERO_ERROR;
  USet* contractions = uset_openEmpty();
  ucol_getContractionsAndExpansions(coll, contractions, nullptr, true, &status);
  if (U_FAILURE(status)) {
    uset_close(contractions);
    return false;
  }
  const int32_t items = uset_getItemCount(contractions);
  for (int32_t i = 0; i < items; ++i) {
    UChar32 from, to;
    UChar text[64];
    UErrorCode itemStatus = U_ZERO_ERROR;
    const int32_t length = uset_getItem(contractions, i, &from, &to, text, 64, &itemStatus);
    if (length <= 0 || U_FAILURE(itemStatus)) continue;
    out.emplace_back(reinterpret_cast<const char16_t*>(text), static_cast<size_t>(length));
  }
  uset_close(contractions);
  return true;
}

}  // namespace

bool TKeyBuilder::FillChar(TCharTable& t, int at, char32_t cp, std::vector<TElement>& elements) const {
  t.NeedsIterator[at] = IsMarkLike(cp);
  t.Count[at] = 0;
  t.PLen[at] = 0;
  UChar text[2];
  int32_t length = 0;
  if (cp < 0x10000) {
    text[length++] = static_cast<UChar>(cp);
  } else {
    text[length++] = static_cast<UChar>(0xD7C0 + (cp >> 10));
    text[length++] = static_cast<UChar>(0xDC00 | (cp & 0x3FF));
  }
  if (!Elements(text, length, elements)) return false;
  if (elements.size() > MaxElements) {
    t.NeedsIterator[at] = true;
    return true;
  }
  for (const TElement& e : elements) {
    t.Elements[at][t.Count[at]++] = e;
    for (int shift = 24; shift >= 0 && (e.Primary << (24 - shift)) != 0; shift -= 8)
      t.PBytes[at][t.PLen[at]++] = static_cast<uint8_t>(e.Primary >> shift);
  }
  return true;
}

void TKeyBuilder::Build(const TCodePage& page, TPageTable& t) {
  t.UseIcuKeys = true;
  std::memset(t.PairBits, 0, sizeof t.PairBits);
  std::memset(t.Chars.NeedsIterator, 0, sizeof t.Chars.NeedsIterator);

  // Every element the code page's text can produce: single bytes and contractions.
  std::vector<TElement> all, elements;
  std::vector<std::u16string> contractions;
  if (!Contractions(Collator, contractions)) return;
  for (const std::u16string& text : contractions) {
    bool inPage = true;
    for (const char16_t c : text)
      if (page.FromUnicode(c) < 0) inPage = false;
    // Contractions match characters side by side (marks in between take the iterator anyway),
    // so the first two characters of each mark the pairs that need ICU's iterator.
    const int first = page.FromUnicode(text[0]);
    const int second = text.size() > 1 ? page.FromUnicode(text[1]) : -1;
    if (first >= 0 && second >= 0) t.PairBits[first][second >> 3] |= static_cast<uint8_t>(1 << (second & 7));
    if (inPage && Elements(reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()), elements))
      all.insert(all.end(), elements.begin(), elements.end());
  }

  for (int b = 0; b < 256; ++b) {
    if (!FillChar(t.Chars, b, page.ToUnicode(static_cast<unsigned char>(b)), elements)) return;
    all.insert(all.end(), elements.begin(), elements.end());
  }

  uint32_t minHigherSec = 0x100, minHigherTer = 0x100;
  if (!CheckWeights(all, minHigherSec, minHigherTer)) return;
  if (!SetCodecs(minHigherSec, minHigherTer, t.Secondary, t.Tertiary)) return;
  t.MaxBytesPerChar = static_cast<uint8_t>(FinishChars(t.Chars));
  t.UseIcuKeys = false;
}

const TUnicodeTable& TKeyBuilder::UnicodeTable() {
  std::call_once(UnicodeOnce, [&] {
    auto table = std::make_unique<TUnicodeTable>();
    if (Supported) BuildUnicode(*table);
    Unicode = std::move(table);
  });
  return *Unicode;
}

// The codecs from the elements of every BMP character and contraction, and the contraction
// pairs; the blocks themselves are made as text needs them.
void TKeyBuilder::BuildUnicode(TUnicodeTable& t) {
  t.UseIcuKeys = true;
  std::vector<TElement> all, elements;
  std::vector<std::u16string> contractions;
  if (!Contractions(Collator, contractions)) return;
  for (const std::u16string& text : contractions) {
    // (A contraction beginning above the BMP needs no mark: such text takes the iterator.)
    if (text.size() > 1) {
      t.StartsContraction[text[0]] = true;
      t.Pairs.push_back(static_cast<uint64_t>(text[0]) << 32 | text[1]);
      if (text[0] < 0x80 && text[1] < 0x80) t.AsciiPairBits[text[0]][text[1] >> 3] |= static_cast<uint8_t>(1 << (text[1] & 7));
    }
    if (Elements(reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()), elements))
      all.insert(all.end(), elements.begin(), elements.end());
  }
  std::sort(t.Pairs.begin(), t.Pairs.end());
  uint32_t minHigherSec = 0x100, minHigherTer = 0x100;
  for (UChar32 cp = 0; cp < 0x10000; ++cp) {
    if (cp >= 0xD800 && cp < 0xE000) continue;
    const UChar ch = static_cast<UChar>(cp);
    if (!Elements(&ch, 1, elements)) return;
    if (!CheckWeights(elements, minHigherSec, minHigherTer)) return;
  }
  if (!CheckWeights(all, minHigherSec, minHigherTer)) return;
  if (!SetCodecs(minHigherSec, minHigherTer, t.Secondary, t.Tertiary)) return;
  t.UseIcuKeys = false;
}

const TCharTable& TKeyBuilder::Block(const TUnicodeTable& table, uint32_t block) {
  auto& t = const_cast<TUnicodeTable&>(table);
  std::call_once(t.BlockOnce[block], [&] {
    auto chars = std::make_unique<TCharTable>();
    std::vector<TElement> elements;
    for (int i = 0; i < 256; ++i) {
      const char32_t cp = block << 8 | static_cast<uint32_t>(i);
      if ((cp >= 0xD800 && cp < 0xE000) || !FillChar(*chars, i, cp, elements)) {
        chars->Count[i] = 0;
        chars->PLen[i] = 0;
        chars->NeedsIterator[i] = true;
      }
    }
    chars->MaxBytesPerChar = FinishChars(*chars);
    t.Blocks[block] = std::move(chars);
  });
  return *t.Blocks[block];
}

namespace {

// Code page text as UTF-16 in a buffer reused by every call of this thread, so an index build
// over many records allocates nothing per record. Every code page character is in the BMP.
const UChar* Decode(std::string_view bytes, const TCodePage& page, std::vector<UChar>& buffer) {
  if (buffer.size() < bytes.size() + 1) buffer.resize(bytes.size() + 64);
  UChar* out = buffer.data();
  for (size_t i = 0; i < bytes.size(); ++i)
    out[i] = static_cast<UChar>(page.ToUnicode(static_cast<unsigned char>(bytes[i])));
  return out;
}

void AppendIcuKey(UCollator* coll, const UChar* text, int32_t length, std::string& out) {
  const size_t start = out.size();
  size_t room = static_cast<size_t>(length) * 4 + 16;
  out.resize(start + room);
  int32_t needed = ucol_getSortKey(coll, text, length,
                                   reinterpret_cast<uint8_t*>(out.data() + start),
                                   static_cast<int32_t>(room));
  if (static_cast<size_t>(needed) > room) {
    room = static_cast<size_t>(needed);
    out.resize(start + room);
    needed = ucol_getSortKey(coll, text, length, reinterpret_cast<uint8_t*>(out.data() + start),
                             static_cast<int32_t>(room));
  }
  // ICU's terminating zero stays: no other byte of a key is zero.
  out.resize(start + static_cast<size_t>(needed));
}

// Key from a list of elements (the iterator's path).
void AppendElementKey(const TLevelCodec& sec, const TLevelCodec& ter, const std::vector<TElement>& elements,
                      std::string& out) {
  const size_t start = out.size();
  out.resize(start + elements.size() * 10 + 8);
  auto* base = reinterpret_cast<uint8_t*>(out.data() + start);
  uint8_t* p = base;
  for (const TElement& e : elements)
    for (int shift = 24; shift >= 0 && (e.Primary << (24 - shift)) != 0; shift -= 8)
      *p++ = static_cast<uint8_t>(e.Primary >> shift);
  *p++ = 0x01;
  TLevelWriter secondary(sec, p);
  for (const TElement& e : elements)
    if (e.Secondary) secondary.Add(e.Secondary);
  secondary.Finish();
  *p++ = 0x01;
  TLevelWriter tertiary(ter, p);
  for (const TElement& e : elements)
    if (e.Tertiary) tertiary.Add(e.Tertiary);
  tertiary.Finish();
  *p++ = 0x00;
  out.resize(start + static_cast<size_t>(p - base));
}

// Key straight from the character tables (the fast path). chars(i) gives the table and the
// place in it of the i-th character; room is at least the key's length plus 8.
template <class TChars>
void AppendTableKey(const TLevelCodec& sec, const TLevelCodec& ter, size_t count, const TChars& chars,
                    size_t room, std::string& out) {
  const size_t start = out.size();
  out.resize(start + room);
  auto* base = reinterpret_cast<uint8_t*>(out.data() + start);
  uint8_t* p = base;
  for (size_t i = 0; i < count; ++i) {
    const auto [t, b] = chars(i);
    // A fixed-size copy is faster than one of the exact length; the room allows the overrun.
    if (t->PLen[b] <= 8)
      std::memcpy(p, t->PBytes[b], 8);
    else
      std::memcpy(p, t->PBytes[b], t->PLen[b]);
    p += t->PLen[b];
  }
  *p++ = 0x01;
  TLevelWriter secondary(sec, p);
  for (size_t i = 0; i < count; ++i) {
    const auto [t, b] = chars(i);
    if (t->SecCommons[b] != TCharTable::Mixed) {
      secondary.AddCommons(t->SecCommons[b]);
      continue;
    }
    for (int k = 0; k < t->Count[b]; ++k)
      if (t->Elements[b][k].Secondary) secondary.Add(t->Elements[b][k].Secondary);
  }
  secondary.Finish();
  *p++ = 0x01;
  TLevelWriter tertiary(ter, p);
  for (size_t i = 0; i < count; ++i) {
    const auto [t, b] = chars(i);
    if (t->TerCommons[b] != TCharTable::Mixed) {
      tertiary.AddCommons(t->TerCommons[b]);
      continue;
    }
    for (int k = 0; k < t->Count[b]; ++k)
      if (t->Elements[b][k].Tertiary) tertiary.Add(t->Elements[b][k].Tertiary);
  }
  tertiary.Finish();
  *p++ = 0x00;
  out.resize(start + static_cast<size_t>(p - base));
}

struct TCharAt {
  const TCharTable* Table;
  uint8_t At;
};

// UTF-8 text as UTF-16 (a malformed sequence as U+FFFD), in a buffer of this thread.
const UChar* DecodeUtf8(std::string_view bytes, std::vector<UChar>& buffer, int32_t& length) {
  if (buffer.size() < bytes.size() + 1) buffer.resize(bytes.size() + 64);
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(buffer.data(), static_cast<int32_t>(buffer.size()), &length, bytes.data(),
                       static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) length = 0;
  return buffer.data();
}

std::string IcuLocaleFromEnvironment() {
  for (const char* var : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* value = std::getenv(var);
    if (value == nullptr || value[0] == 0) continue;
    std::string name(value);
    name = name.substr(0, name.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") return "en_US";
    return name;
  }
  return "en_US";
}

// Collators made for the default stay alive for the run: references handed out stay valid.
std::vector<std::unique_ptr<TCollation>>& DefaultCollations() {
  static std::vector<std::unique_ptr<TCollation>> all;
  return all;
}
const TCollation* CurrentDefault = nullptr;

}  // namespace

const TCollation& TCollation::Default() {
  if (CurrentDefault == nullptr) SetDefaultLocale(IcuLocaleFromEnvironment());
  return *CurrentDefault;
}

void TCollation::SetDefaultLocale(const std::string& icuLocale) {
  DefaultCollations().push_back(std::make_unique<TCollation>(icuLocale));
  CurrentDefault = DefaultCollations().back().get();
}

TCollation::TCollation(const std::string& icuLocale) : Collator(nullptr), Keys(nullptr) {
  UErrorCode status = U_ZERO_ERROR;
  UCollator* coll = ucol_open(icuLocale.c_str(), &status);
  if (U_FAILURE(status) || coll == nullptr)
    throw TError("No collation for the locale " + icuLocale);
  // Tertiary strength: letter case decides between texts that are otherwise equal.
  ucol_setStrength(coll, UCOL_TERTIARY);
  Collator = coll;
  Keys = new TKeyBuilder(coll);
}

TCollation::~TCollation() {
  delete static_cast<TKeyBuilder*>(Keys);
  ucol_close(Coll(Collator));
}

void TCollation::AppendSortKey(std::string_view cpBytes, std::string& out) const {
  const TCodePage& page = AnsiCodePage();
  auto* keys = static_cast<TKeyBuilder*>(Keys);
  const TPageTable& table = keys->Page(page);
  if (!table.UseIcuKeys) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(cpBytes.data());
    bool iterate = false;
    for (size_t i = 0; i < cpBytes.size(); ++i)
      iterate |= table.Chars.NeedsIterator[bytes[i]] | (i > 0 && table.StartsPair(bytes[i - 1], bytes[i]));
    if (!iterate) {
      const TCharTable* chars = &table.Chars;
      AppendTableKey(table.Secondary, table.Tertiary, cpBytes.size(),
                     [&](size_t i) { return TCharAt{chars, bytes[i]}; },
                     cpBytes.size() * table.MaxBytesPerChar + 8, out);
      return;
    }
  }
  thread_local std::vector<UChar> buffer;
  const UChar* text = Decode(cpBytes, page, buffer);
  const auto length = static_cast<int32_t>(cpBytes.size());
  if (!table.UseIcuKeys) {
    thread_local std::vector<TElement> elements;
    if (keys->Elements(text, length, elements)) {
      AppendElementKey(table.Secondary, table.Tertiary, elements, out);
      return;
    }
    // ICU could not iterate: an empty text's key keeps the result well-formed.
    AppendElementKey(table.Secondary, table.Tertiary, {}, out);
    return;
  }
  AppendIcuKey(Coll(Collator), text, length, out);
}

void TCollation::AppendSortKey(std::string_view bytes, const TTextForm& form, std::string& out) const {
  if (!form.IsUnicode()) {
    AppendSortKey(bytes, out);
    return;
  }
  auto* keys = static_cast<TKeyBuilder*>(Keys);
  const TUnicodeTable& table = keys->UnicodeTable();
  if (!table.UseIcuKeys) {
    const auto* u = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    const TCharTable* ascii = &keys->Block(table, 0);
    // ASCII text (the usual case) goes as code page text does: byte by byte through one table.
    uint64_t high = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, u + i, 8);
      high |= w;
    }
    for (; i < n; ++i) high |= u[i];
    if ((high & 0x8080808080808080ull) == 0) {
      bool iterate = false;
      for (size_t k = 0; k < n; ++k)
        iterate |= ascii->NeedsIterator[u[k]] | (k > 0 && (table.AsciiPairBits[u[k - 1]][u[k] >> 3] >> (u[k] & 7) & 1));
      if (!iterate) {
        AppendTableKey(table.Secondary, table.Tertiary, n, [&](size_t k) { return TCharAt{ascii, u[k]}; },
                       n * static_cast<size_t>(ascii->MaxBytesPerChar) + 8, out);
        return;
      }
    }
    thread_local std::vector<TCharAt> chars;
    if (chars.size() < n) chars.resize(n + 64);
    size_t count = 0, room = 16;
    bool iterate = false;
    uint32_t prev = 0xFFFFFFFF;
    for (size_t i = 0; i < n && !iterate;) {
      uint32_t cp = u[i];
      const TCharTable* block = ascii;
      if (cp < 0x80) {
        ++i;
        iterate = ascii->NeedsIterator[cp] ||
                  (prev < 0x80 ? (table.AsciiPairBits[prev][cp >> 3] >> (cp & 7) & 1) != 0 : table.StartsPair(prev, cp));
      } else {
        // Two- and three-byte sequences take the tables; a longer or malformed one the iterator.
        if (cp >= 0xC2 && cp <= 0xDF && i + 1 < n && (u[i + 1] & 0xC0) == 0x80) {
          cp = (cp & 0x1F) << 6 | (u[i + 1] & 0x3F);
          i += 2;
        } else if (cp >= 0xE0 && cp <= 0xEF && i + 2 < n && (u[i + 1] & 0xC0) == 0x80 && (u[i + 2] & 0xC0) == 0x80) {
          cp = (cp & 0x0F) << 12 | (u[i + 1] & 0x3F) << 6 | (u[i + 2] & 0x3F);
          i += 3;
          if (cp < 0x800 || (cp >= 0xD800 && cp < 0xE000)) iterate = true;
        } else {
          iterate = true;
        }
        if (iterate) break;
        block = &keys->Block(table, cp >> 8);
        iterate = block->NeedsIterator[cp & 0xFF] || table.StartsPair(prev, cp);
      }
      const auto at = static_cast<uint8_t>(cp & 0xFF);
      chars[count++] = {block, at};
      room += block->PLen[at] + 6u * block->Count[at];
      prev = cp;
    }
    if (!iterate) {
      const TCharAt* list = chars.data();
      AppendTableKey(table.Secondary, table.Tertiary, count, [list](size_t i) { return list[i]; }, room, out);
      return;
    }
  }
  thread_local std::vector<UChar> buffer;
  int32_t length = 0;
  const UChar* text = DecodeUtf8(bytes, buffer, length);
  if (!table.UseIcuKeys) {
    thread_local std::vector<TElement> elements;
    if (!keys->Elements(text, length, elements)) elements.clear();  // an empty text's key
    AppendElementKey(table.Secondary, table.Tertiary, elements, out);
    return;
  }
  AppendIcuKey(Coll(Collator), text, length, out);
}

std::string TCollation::SortKey(std::string_view cpBytes) const {
  std::string key;
  AppendSortKey(cpBytes, key);
  return key;
}

std::string TCollation::SortKey(std::string_view bytes, const TTextForm& form) const {
  std::string key;
  AppendSortKey(bytes, form, key);
  return key;
}

int TCollation::Compare(std::string_view a, std::string_view b) const {
  thread_local std::vector<UChar> bufferA, bufferB;
  const TCodePage& page = AnsiCodePage();
  const UChar* textA = Decode(a, page, bufferA);
  const UChar* textB = Decode(b, page, bufferB);
  const UCollationResult r = ucol_strcoll(Coll(Collator), textA, static_cast<int32_t>(a.size()),
                                          textB, static_cast<int32_t>(b.size()));
  return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

int TCollation::Compare(std::string_view a, std::string_view b, const TTextForm& form) const {
  if (!form.IsUnicode()) return Compare(a, b);
  thread_local std::vector<UChar> bufferA, bufferB;
  int32_t lengthA = 0, lengthB = 0;
  const UChar* textA = DecodeUtf8(a, bufferA, lengthA);
  const UChar* textB = DecodeUtf8(b, bufferB, lengthB);
  const UCollationResult r = ucol_strcoll(Coll(Collator), textA, lengthA, textB, lengthB);
  return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}
