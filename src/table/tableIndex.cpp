// Index keys and builds: keys that compare with memcmp, look-ups by key in a built index,
// the build of an index from its definition, and the walk that finds a row in the order in force.
#include "table/tableImpl.h"

#include "platform/sideBySide.h"

#include <algorithm>
#include <cstring>
#include <exception>

void TTable::TImpl::AppendFieldKey(const TBuiltIndex& ix, const char* b, size_t k, std::string& out) const {
  const int f = ix.FieldNos[k];
  if (BNull(b, f)) {
    out += '\0';
    return;
  }
  out += '\1';
  const uint32_t slot = Layout.Slot[static_cast<size_t>(f)];
  switch (ix.Types[k]) {
    case TFieldType::Integer:
    case TFieldType::Date:     // yyyymmdd orders as the days do
    case TFieldType::Boolean:  // no (0) before yes (1)
      PutBigEndian(out, IntKeyBits(BInt(b, slot)), 4);
      break;
    case TFieldType::Float: PutBigEndian(out, FloatKeyBits(BFloat(b, slot)), 8); break;
    default: TCollation::Default().AppendSortKey(BStr(b, slot), *Form, out); break;
  }
}

// A fieldCount below the index's own makes a key of the leading fields, which serves as a probe
// for LowerBoundProbe. It must not exceed FieldNos.size().
void TTable::TImpl::AppendKey(const TBuiltIndex& ix, const char* b, std::string& out, size_t fieldCount) const {
  for (size_t k = 0; k < fieldCount; ++k) AppendFieldKey(ix, b, k, out);
}

namespace {

constexpr size_t KeyCacheSize = 8192;  // entries per index, a power of two

// One field's piece of a record's key against the key bytes from at: <0, 0 or >0, and the
// piece's length in fieldLen.
int ComparePiece(std::string_view piece, std::string_view key, size_t at, size_t& fieldLen) {
  fieldLen = piece.size();
  // The min keeps substr from throwing when at lies past the key's end; the rest is then empty and
  // the piece counts as greater.
  const std::string_view rest = key.substr(std::min(at, key.size()));
  const int c = CompareKeys(piece, rest.substr(0, std::min(rest.size(), piece.size())));
  if (c != 0) return c;
  return rest.size() < piece.size() ? 1 : 0;
}

void PutBigEndianAt(char* out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) {
    out[i] = static_cast<char>(v & 0xFF);
    v >>= 8;
  }
}

}  // namespace

int TTable::TImpl::CompareRecord(const TBuiltIndex& ix, const char* b, uint32_t id, std::string_view key,
                                 size_t fieldCount, std::string& scratch) const {
  size_t at = 0;
  for (size_t k = 0; k < fieldCount; ++k) {
    const int f = ix.FieldNos[k];
    char fixed[9];
    std::string_view piece;
    if (BNull(b, f)) {
      fixed[0] = '\0';
      piece = std::string_view(fixed, 1);
    } else {
      const uint32_t slot = Layout.Slot[static_cast<size_t>(f)];
      fixed[0] = '\1';
      switch (ix.Types[k]) {
        case TFieldType::Integer:
        case TFieldType::Date:
        case TFieldType::Boolean:
          PutBigEndianAt(fixed + 1, IntKeyBits(BInt(b, slot)), 4);
          piece = std::string_view(fixed, 5);
          break;
        case TFieldType::Float:
          PutBigEndianAt(fixed + 1, FloatKeyBits(BFloat(b, slot)), 8);
          piece = std::string_view(fixed, 9);
          break;
        default: {
          // The leading 1 tells a value from an empty one; a non-empty key byte there is 1.
          if (at >= key.size()) return 1;
          if (key[at] != '\1') return static_cast<unsigned char>(key[at]) < 1 ? 1 : -1;
          std::string_view sortKey;
          if (id != UINT32_MAX) {
            if (ix.KeyCache.empty()) ix.KeyCache.resize(KeyCacheSize);
            TBuiltIndex::TCachedKey& e = ix.KeyCache[((id * 16 + k) * 0x9E3779B1u >> 19) & (KeyCacheSize - 1)];
            if (e.Block != b || e.Id != id || e.Field != k) {
              e.Key.clear();
              TCollation::Default().AppendSortKey(BStr(b, slot), *Form, e.Key);
              e.Block = b;
              e.Id = id;
              e.Field = static_cast<uint32_t>(k);
            }
            sortKey = e.Key;
          } else {
            scratch.clear();
            TCollation::Default().AppendSortKey(BStr(b, slot), *Form, scratch);
            sortKey = scratch;
          }
          size_t len = 0;
          const int c = ComparePiece(sortKey, key, at + 1, len);
          if (c != 0) return c;
          at += 1 + len;
          continue;
        }
      }
    }
    size_t len = 0;
    const int c = ComparePiece(piece, key, at, len);
    if (c != 0) return c;
    at += len;
  }
  return at < key.size() ? -1 : 0;
}

std::string TTable::TImpl::KeyOf(const TBuiltIndex& ix, const char* b) const {
  std::string key;
  AppendKey(ix, b, key, ix.FieldNos.size());
  return key;
}

int TTable::TImpl::AgainstCommon(const TBuiltIndex& ix, std::string_view probe, uint64_t& tag,
                                 uint64_t& mask) const {
  // A probe shorter than Common that matches it gives 0 with tag and mask both 0. Every record
  // then counts as equal, which is right, as all their keys begin with the probe.
  const size_t n = std::min(probe.size(), ix.Common.size());
  const int c = std::memcmp(probe.data(), ix.Common.data(), n);
  tag = KeyTag(probe, ix.Common.size());
  mask = KeyTagMask(probe, ix.Common.size());
  return c;
}

// The caller finds pos, normally with LowerBound; neither order nor uniqueness is checked here.
// Example: with Common 01 80 00 00 (Integers 5 and 7), putting 300, key 01 80 00 01 2C, cuts
// Common to 01 80 00. The tag of 5 changes from 05 00... to 00 05..., and 300 gets 01 2C....
void TTable::TImpl::PutEntry(TBuiltIndex& ix, size_t pos, uint32_t id, std::string_view key) {
  if (ix.Ids.empty()) {
    // A lone key is wholly common and its tag is 0. This also replaces what Common held before the
    // index became empty.
    ix.Common.assign(key);
  } else {
    size_t same = 0;
    const size_t n = std::min(key.size(), ix.Common.size());
    while (same < n && key[same] == ix.Common[same]) ++same;
    if (same < ix.Common.size()) {
      // The common bytes from same on move into the front of every tag.
      const std::string_view freed = std::string_view(ix.Common).substr(same);
      ix.Ids.ShiftTags(freed.size(), KeyTag(freed, 0));
      ix.Common.resize(same);
    }
  }
  // The tag must be taken after Common is shortened, or it would skip more bytes than the other
  // tags do.
  ix.Ids.Insert(pos, id, KeyTag(key, ix.Common.size()));
}

size_t TTable::TImpl::LowerBound(const TBuiltIndex& ix, std::string_view key, uint32_t id) const {
  std::string scratch;
  uint64_t probeTag = 0, mask = 0;
  // A key that differs from the common bytes comes before or after every record.
  if (const int c = AgainstCommon(ix, key, probeTag, mask); c != 0) return (c > 0) != ix.Descending ? ix.Ids.size() : 0;
  const bool whole = InTag(ix, key);
  return ix.Ids.LowerBound([&](uint32_t at, uint64_t tag) {
    tag &= mask;
    int c = tag != probeTag ? (tag < probeTag ? -1 : 1)
            : whole         ? 0
                            : CompareRecord(ix, Recs[at], at, key, ix.FieldNos.size(), scratch);
    if (ix.Descending) c = -c;
    // Equal keys stand by ascending id in descending indexes too, so the id test comes after the
    // sign is turned. Build orders ties the same way, and the search depends on that.
    return c != 0 ? c < 0 : at < id;
  });
}

size_t TTable::TImpl::LowerBoundProbe(const TBuiltIndex& ix, std::string_view probe, size_t fieldCount) const {
  std::string scratch;
  // A record's tag is its whole key's: it tells only where the probe's bytes are compared.
  uint64_t probeTag = 0, mask = 0;
  // Example: Common 01 80 00 00 and a probe for 300, 01 80 00 01 2C, give c > 0: the probe follows
  // every key, so the answer is the end of an ascending index and 0 in a descending one.
  if (const int c = AgainstCommon(ix, probe, probeTag, mask); c != 0)
    return (c > 0) != ix.Descending ? ix.Ids.size() : 0;
  const bool whole = InTag(ix, probe);
  return ix.Ids.LowerBound([&](uint32_t at, uint64_t tag) {
    // With no common bytes, a probe of one Integer has five bytes and the mask keeps the tag's top
    // 40 bits, so the bytes of a record's second field do not count.
    tag &= mask;
    int c = tag != probeTag ? (tag < probeTag ? -1 : 1)
            : whole         ? 0
                            : CompareRecord(ix, Recs[at], at, probe, fieldCount, scratch);
    if (ix.Descending) c = -c;
    // No id takes part, so among records that match the probe the first one is found.
    return c < 0;
  });
}

bool TTable::TImpl::KeyAt(const TBuiltIndex& ix, size_t p, std::string_view key) const {
  // A lower bound may be the index's size, when every key comes before the one sought.
  if (p >= ix.Ids.size()) return false;
  const uint32_t at = ix.Ids[p];
  std::string scratch;
  return CompareRecord(ix, Recs[at], at, key, ix.FieldNos.size(), scratch) == 0;
}

int TTable::TImpl::RowOfId(uint32_t id) const {
  if (Filtering) return static_cast<int>(Shown.PositionOf(id));
  if (InForce) return static_cast<int>(PositionIn(*InForce, id));
  return static_cast<int>(Stored.PositionOf(id));
}

TBuiltIndex* TTable::TImpl::FindBuilt(std::string_view name) const {
  // The pointer stays good while Built grows, since each index is an object of its own; it ends
  // when its entry is removed from Built.
  for (const auto& b : Built)
    if (SameName(b->Name, name)) return b.get();
  return nullptr;
}

// Makes an index without records; Build fills it. The definition is copied, so later changes to
// IndexDefs do not reach it. If several definitions match the name, the last one counts.
std::unique_ptr<TBuiltIndex> TTable::TImpl::Prepare(const std::string& name) const {
  const TIndexDef* def = nullptr;
  for (const TIndexDef& d : IndexDefs)
    if (SameName(d.Name, name)) def = &d;
  if (def == nullptr) throw TError("Index " + Quoted(name) + " not found");
  auto ix = std::make_unique<TBuiltIndex>();
  ix->Name = name;
  ix->Def = *def;
  ix->Unique = def->Options.Unique;
  ix->Descending = def->Options.Descending;
  const std::string& list = def->Fields;
  // Without fields every key is empty and all records tie, which leaves them in id order.
  if (!list.empty()) {
    size_t start = 0;
    // At most 16 fields are taken and later names are not read. CompareRecord's cache relies on
    // this: id * 16 + k keeps the fields of one record apart.
    while (ix->FieldNos.size() < 16) {
      const size_t semi = list.find(';', start);
      const std::string fieldName = list.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
      const int f = Owner.FieldIndex(fieldName);
      if (f < 0) throw TError("Field " + Quoted(fieldName) + " not found");
      ix->FieldNos.push_back(f);
      ix->Types.push_back(Fields[static_cast<size_t>(f)].Type);
      if (semi == std::string::npos) break;
      start = semi + 1;
    }
  }
  return ix;
}

namespace {

// One record's key in a build: eight of its bytes (from the depth being sorted), where the key
// stands and the record's id.
struct TKeyEntry {
  uint64_t Chunk;
  uint32_t Pos;
  uint32_t Id;
};

// Sorts keys (memcmp order, equal keys by record id) eight bytes at a time: the entries by the
// chunk at one depth, then each run of equal chunks by the next eight bytes, and so on; a key
// that ends within its chunk goes before the longer ones of its run. Each key byte is read once
// or twice instead of at every comparison, and the runs after the first chunk sort on threads.
struct TKeySorter {
  const char* Keys;
  const std::vector<size_t>& Offs;

  size_t Len(const TKeyEntry& e) const { return Offs[e.Pos + 1] - Offs[e.Pos]; }
  uint64_t Chunk(const TKeyEntry& e, size_t depth) const {
    const size_t len = Len(e);
    const char* k = Keys + Offs[e.Pos] + depth;
    if (len >= depth + 8) {
      uint64_t v;
      std::memcpy(&v, k, 8);
      return __builtin_bswap64(v);
    }
    uint64_t v = 0;
    for (size_t j = 0; j < 8; ++j) v = (v << 8) | (depth + j < len ? static_cast<unsigned char>(k[j]) : 0);
    return v;
  }

  // By chunk alone: a radix sort on the bytes in which the chunks differ, or std::sort when few.
  static void ByChunk(TKeyEntry* a, size_t n, std::vector<TKeyEntry>& work) {
    if (n < 2048) {
      std::sort(a, a + n, [](const TKeyEntry& x, const TKeyEntry& y) { return x.Chunk < y.Chunk; });
      return;
    }
    uint64_t differ = 0;
    for (size_t i = 1; i < n; ++i) differ |= a[i].Chunk ^ a[0].Chunk;
    if (work.size() < n) work.resize(n);
    TKeyEntry* from = a;
    TKeyEntry* to = work.data();
    for (int shift = 0; shift < 64; shift += 8) {
      if (((differ >> shift) & 0xFF) == 0) continue;
      size_t count[257] = {};
      for (size_t i = 0; i < n; ++i) ++count[((from[i].Chunk >> shift) & 0xFF) + 1];
      for (int d = 1; d <= 256; ++d) count[d] += count[d - 1];
      for (size_t i = 0; i < n; ++i) to[count[(from[i].Chunk >> shift) & 0xFF]++] = from[i];
      std::swap(from, to);
    }
    if (from != a) std::copy(from, from + n, a);
  }

  // The entries whose chunks at depth are sorted: each run of equal chunks put in order.
  void Runs(TKeyEntry* a, size_t n, size_t depth, std::vector<TKeyEntry>& work) const {
    for (size_t i = 0; i < n;) {
      size_t j = i + 1;
      while (j < n && a[j].Chunk == a[i].Chunk) ++j;
      if (j - i > 1) Tie(a + i, j - i, depth, work);
      i = j;
    }
  }

  // Entries alike in their first depth + 8 bytes: those that end there first, by length and
  // id (equal lengths mean equal keys), then the longer ones by their next chunk.
  void Tie(TKeyEntry* a, size_t n, size_t depth, std::vector<TKeyEntry>& work) const {
    TKeyEntry* longer = std::partition(a, a + n, [&](const TKeyEntry& e) { return Len(e) <= depth + 8; });
    std::sort(a, longer, [&](const TKeyEntry& x, const TKeyEntry& y) {
      const size_t lx = Len(x), ly = Len(y);
      return lx != ly ? lx < ly : x.Id < y.Id;
    });
    const size_t rest = static_cast<size_t>(a + n - longer);
    if (rest < 2) return;
    for (TKeyEntry* e = longer; e != a + n; ++e) e->Chunk = Chunk(*e, depth + 8);
    ByChunk(longer, rest, work);
    Runs(longer, rest, depth + 8, work);
  }

  void SortAll(std::vector<TKeyEntry>& entries, size_t threads) const {
    const size_t n = entries.size();
    for (TKeyEntry& e : entries) e.Chunk = Chunk(e, 0);
    std::vector<TKeyEntry> work;
    ByChunk(entries.data(), n, work);
    std::vector<TKeyEntry>().swap(work);
    // Each thread takes whole runs from its share of the entries on.
    std::vector<size_t> from(threads + 1, n);
    for (size_t p = 0; p < threads; ++p) {
      size_t b = n * p / threads;
      while (b > 0 && b < n && entries[b].Chunk == entries[b - 1].Chunk) ++b;
      from[p] = b;
    }
    for (size_t p = threads; p-- > 0;) from[p] = std::min(from[p], from[p + 1]);
    if (const std::exception_ptr failure = RunSideBySide(threads, [&](size_t p) {
          std::vector<TKeyEntry> own;
          Runs(entries.data() + from[p], from[p + 1] - from[p], 0, own);
        }))
      std::rethrow_exception(failure);
  }
};

// The bytes that every key of a sorted index begins with: those its first and last share.
void SetCommon(TBuiltIndex& ix, std::string_view first, std::string_view last) {
  // In sorted order whatever the two ends share, all keys between them share too; this holds in
  // descending order as well.
  size_t same = 0;
  while (same < first.size() && same < last.size() && first[same] == last[same]) ++same;
  ix.Common.assign(first.substr(0, same));
}
}  // namespace

void TTable::TImpl::Build(TBuiltIndex& ix) const {
  const size_t n = Stored.size();
  ix.Ids.Clear();
  ix.Common.clear();
  // One Integer field: the key and the record id packed into one number. Ids are taken in
  // ascending order and a stable radix sort on the 33 key bits keeps them so among equal
  // keys, which is the order the other indexes give ties.
  if (ix.FieldNos.size() == 1 && HeldAsInt32(ix.Types[0]) && Recs.size() < (1u << 31)) {
    const int f = ix.FieldNos[0];
    const uint32_t slot = Layout.Slot[static_cast<size_t>(f)];
    std::vector<uint64_t> keys(n), work(n);
    size_t k = 0;
    for (uint32_t id = 0; id < Recs.size(); ++id) {
      const char* b = Recs[id];
      if (b == nullptr) continue;
      uint64_t key = BNull(b, f) ? 0 : (1ull << 32) | IntKeyBits(BInt(b, slot));
      if (ix.Descending) key = ~key & 0x1FFFFFFFFull;
      keys[k++] = (key << 31) | id;
    }
    for (int shift = 31; shift < 64; shift += 11) {
      size_t count[2049] = {};
      for (const uint64_t v : keys) ++count[((v >> shift) & 2047) + 1];
      for (int i = 1; i <= 2048; ++i) count[i] += count[i - 1];
      for (const uint64_t v : keys) work[count[(v >> shift) & 2047]++] = v;
      keys.swap(work);
    }
    for (size_t i = 1; i < n && ix.Unique; ++i)
      if ((keys[i] >> 31) == (keys[i - 1] >> 31)) throw TKeyViolation(ix.Name);
    // The key's bytes: 0 for an empty value, else 1 and the four value bytes.
    auto keyBytes = [&](size_t i, char* out) {
      uint64_t key = keys[i] >> 31;
      if (ix.Descending) key = ~key & 0x1FFFFFFFFull;
      if (key == 0) {
        out[0] = '\0';
        return std::string_view(out, 1);
      }
      out[0] = '\1';
      PutBigEndianAt(out + 1, key & 0xFFFFFFFF, 4);
      return std::string_view(out, 5);
    };
    char first[5], last[5], one[5];
    if (n > 0) SetCommon(ix, keyBytes(0, first), keyBytes(n - 1, last));
    std::vector<uint32_t> ids(n);
    std::vector<uint64_t> tags(n);
    for (size_t i = 0; i < n; ++i) {
      ids[i] = static_cast<uint32_t>(keys[i] & 0x7FFFFFFF);
      tags[i] = KeyTag(keyBytes(i, one), ix.Common.size());
    }
    ix.Ids.Assign(ids, tags);
    return;
  }
  // Keys made once per record, then sorted eight bytes at a time (TKeySorter). A large table
  // makes them on a few threads, each for one stretch of the records (the collation is safe
  // to share), and sorts the runs of equal first bytes on them too.
  std::string keys;
  std::vector<size_t> offs(n + 1);
  const std::vector<uint32_t> stored = Stored.ToVector();
  const size_t threads = n < 65536 ? 1 : SideBySideParts();
  std::vector<std::string> parts(threads);
  if (threads > 1) TCollation::Default().SortKey("", *Form);  // its tables are made before the threads start
  if (const std::exception_ptr failure = RunSideBySide(threads, [&](size_t part) {
        const size_t from = n * part / threads, to = n * (part + 1) / threads;
        for (size_t i = from; i < to; ++i) {
          offs[i] = parts[part].size();
          AppendKey(ix, Recs[stored[i]], parts[part], ix.FieldNos.size());
        }
      }))
    std::rethrow_exception(failure);
  size_t total = 0;
  for (const std::string& part : parts) total += part.size();
  keys.reserve(total);
  for (size_t part = 0; part < threads; ++part) {
    const size_t from = n * part / threads, to = n * (part + 1) / threads;
    for (size_t i = from; i < to; ++i) offs[i] += keys.size();
    keys += parts[part];
    std::string().swap(parts[part]);
  }
  offs[n] = keys.size();
  std::vector<TKeyEntry> entries(n);
  for (size_t i = 0; i < n; ++i) entries[i] = {0, static_cast<uint32_t>(i), stored[i]};
  const char* kb = keys.data();
  TKeySorter sorter{kb, offs};
  sorter.SortAll(entries, threads);
  auto keyAt = [&](const TKeyEntry& e) { return std::string_view(kb + offs[e.Pos], offs[e.Pos + 1] - offs[e.Pos]); };
  if (ix.Unique)
    for (size_t i = 1; i < n; ++i)
      if (CompareKeys(keyAt(entries[i - 1]), keyAt(entries[i])) == 0) throw TKeyViolation(ix.Name);
  if (ix.Descending) {
    // The keys from the last down, equal keys still by their record ids.
    std::reverse(entries.begin(), entries.end());
    for (size_t i = 0; i < n;) {
      size_t j = i + 1;
      while (j < n && CompareKeys(keyAt(entries[i]), keyAt(entries[j])) == 0) ++j;
      std::reverse(entries.begin() + static_cast<std::ptrdiff_t>(i), entries.begin() + static_cast<std::ptrdiff_t>(j));
      i = j;
    }
  }
  if (n > 0) SetCommon(ix, keyAt(entries.front()), keyAt(entries.back()));
  std::vector<uint32_t> ids(n);
  std::vector<uint64_t> tags(n);
  for (size_t i = 0; i < n; ++i) {
    ids[i] = entries[i].Id;
    tags[i] = KeyTag(keyAt(entries[i]), ix.Common.size());
  }
  std::vector<TKeyEntry>().swap(entries);
  ix.Ids.Assign(ids, tags);
}

// The index joins Built only when complete, so an unknown name, a missing field or a key violation
// leaves Built as it was. It does not look for one already built under the name, nor put the new
// one in force.
TBuiltIndex* TTable::TImpl::BuildNamed(const std::string& name) {
  std::unique_ptr<TBuiltIndex> ix = Prepare(name);
  Build(*ix);
  Built.push_back(std::move(ix));
  return Built.back().get();
}

int TTable::FindRowFrom(int row, const std::function<bool(const TRowView&)>& match) const {
  d->CheckActive();
  const TIdSequence& rows = d->Rows();
  const size_t n = rows.size();
  size_t at = static_cast<size_t>(std::max(row, 0));
  if (at >= n) return -1;
  constexpr size_t Run = TTable::TImpl::FetchRun;
  uint32_t ids[Run];
  TRowView view;
  view.Slot = d->Layout.Slot.data();
  auto it = rows.IteratorAt(at);
  while (at < n) {
    const size_t count = std::min(Run, n - at);
    for (size_t k = 0; k < count; ++k, ++it) ids[k] = *it;
    d->FetchRecords(ids, count);
    for (size_t k = 0; k < count; ++k) {
      view.Block = d->Recs[ids[k]];
      if (match(view)) return static_cast<int>(at + k);
    }
    at += count;
  }
  return -1;
}
