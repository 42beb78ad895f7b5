#include "table/memTable.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/collation.h"
#include "platform/formatSettings.h"
#include "platform/safeFile.h"
#include "table/dataPacket.h"
#include "table/idSequence.h"

namespace {

const char* const ClosedText = "Cannot perform this operation on a closed dataset";
const char* const OpenText = "Cannot perform this operation on an open dataset";
const char* const EmptyText = "Cannot perform this operation on an empty dataset";
const char* const NotEditingText = "Dataset not in edit or insert mode";

inline uint32_t Load32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Store32(char* p, uint32_t v) { std::memcpy(p, &v, 4); }

// A record is one block: [uint32 size][null bits][one slot per field][String bytes].
// Slots: Integer int32, Float double, String and Other (uint32 offset in the block, uint32
// length). Values are read in place; a changed record gets a new block.
struct TLayout {
  std::vector<uint32_t> Slot;
  uint32_t Fixed = 4;
  void Build(const std::vector<TFieldDef>& fields) {
    Slot.clear();
    uint32_t at = 4 + static_cast<uint32_t>((fields.size() + 7) / 8);
    for (const TFieldDef& f : fields) {
      Slot.push_back(at);
      at += f.Type == TFieldType::Integer ? 4 : 8;
    }
    Fixed = at;
  }
};

inline bool BNull(const char* b, int f) {
  return (static_cast<unsigned char>(b[4 + f / 8]) >> (f % 8)) & 1;
}
inline int32_t BInt(const char* b, uint32_t slot) {
  int32_t v;
  std::memcpy(&v, b + slot, 4);
  return v;
}
inline double BFloat(const char* b, uint32_t slot) {
  double v;
  std::memcpy(&v, b + slot, 8);
  return v;
}
inline std::string_view BStr(const char* b, uint32_t slot) {
  return std::string_view(b + Load32(b + slot), Load32(b + slot + 4));
}

// Bump allocation in chunks that grow with the table: no per-value heap objects, no copying
// while a file loads, and a small table stays small.
class TArena {
public:
  TArena() = default;
  TArena(const TArena&) = delete;
  TArena& operator=(const TArena&) = delete;

  char* Alloc(size_t n) {
    if (n > Left) NewChunk(n);
    char* r = Cur;
    Cur += n;
    Left -= n;
    return r;
  }
  // Gives back the unused end of the last allocation.
  void Shrink(char* last, size_t used) {
    char* end = last + used;
    Left += static_cast<size_t>(Cur - end);
    Cur = end;
  }
  void Clear() {
    Chunks.clear();
    Cur = nullptr;
    Left = 0;
    Reserved = 0;
  }
  size_t Bytes() const { return Reserved; }

private:
  void NewChunk(size_t n) {
    const size_t size = std::max(n, std::clamp<size_t>(Reserved, size_t(64) << 10, size_t(16) << 20));
    Chunks.emplace_back(new char[size]);
    Cur = Chunks.back().get();
    Left = size;
    Reserved += size;
  }

  std::vector<std::unique_ptr<char[]>> Chunks;
  char* Cur = nullptr;
  size_t Left = 0;
  size_t Reserved = 0;
};

// One value of the record being edited.
using TValue = TRecordValue;

// A value read from a block or from the edit buffer.
struct TFieldValue {
  bool Null = true;
  int32_t I = 0;
  double F = 0;
  std::string_view S;
};

void PutBigEndian(std::string& out, uint64_t v, int bytes) {
  char buf[8];
  for (int i = bytes - 1; i >= 0; --i) {
    buf[i] = static_cast<char>(v & 0xFF);
    v >>= 8;
  }
  out.append(buf, static_cast<size_t>(bytes));
}

uint32_t IntKeyBits(int32_t v) { return static_cast<uint32_t>(v) ^ 0x80000000u; }
uint64_t FloatKeyBits(double v) {
  if (v == 0) v = 0;  // -0 and 0 are one key
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  return (bits >> 63) ? ~bits : bits | (1ull << 63);
}

// Index keys: per field a 0 byte for an empty value, else 1 and the value: Integer and Float
// as big-endian bits that order numerically, String as the collation's sort key (which ends
// in its only zero byte). No key is a prefix of another, so keys compare with memcmp.
int CompareKeys(std::string_view a, std::string_view b) {
  const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

struct TBuiltIndex {
  std::string Name;
  TIndexDef Def;
  std::vector<int> FieldNos;
  std::vector<TFieldType> Types;
  bool Unique = false;
  bool Descending = false;
  TIdSequence Ids{true};  // record ids in index order
};

std::string Quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

// A number text that read well is the writer's when it has its form: an optional "-", then
// digits without a leading zero (or the single "0").
bool IsWrittenInteger(std::string_view text) {
  size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
  if (i >= text.size() || (text[i] == '0' && (i > 0 || text.size() > 1))) return false;
  for (; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

inline bool SameBytes(std::string_view text, const char* begin, const char* end) {
  if (text.size() != static_cast<size_t>(end - begin)) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] != begin[i]) return false;
  return true;
}

}  // namespace

struct TTable::TImpl {
  TTable& Owner;
  explicit TImpl(TTable& owner) : Owner(owner) {}

  std::string FileName;
  std::vector<TFieldDef> Fields;
  // Folded names and attribute names of Fields, for the duplicate checks of AddFieldDef;
  // made again when Fields was replaced as a whole.
  std::unordered_set<std::string> NameKeys, AttrKeys;
  size_t KeyedFields = SIZE_MAX;
  void KeyFields() {
    if (KeyedFields == Fields.size()) return;
    NameKeys.clear();
    AttrKeys.clear();
    for (const TFieldDef& f : Fields) {
      NameKeys.insert(NameKey(f.Name));
      AttrKeys.insert(NameKey(AttrNameOf(f.Name)));
    }
    KeyedFields = Fields.size();
  }
  std::vector<TIndexDef> IndexDefs;
  std::string IndexName;
  bool Active = false;
  TTableState State = TTableState::Inactive;
  int64_t ChangeCount = 0;

  TLayout Layout;
  std::string FileBytes;  // the bytes read on open: they hold the loaded records' blocks

  // The image: a file whose bytes hold, for many records, exactly the ROW text that the writer
  // would make of them (the file loaded, or the last one written). A save copies those stretches
  // from it and makes text only for the other records. Per record id: where its ROW text
  // stands in the image, or NoImage.
  static constexpr uint32_t NoImage = UINT32_MAX;
  int ImageFd = -1;
  struct stat ImageStat {};
  std::vector<uint64_t> ImageOff;
  std::vector<uint32_t> ImageLen;
  // Marks a record as having no text in the image (new or changed values).
  void Unimaged(uint32_t id) {
    if (ImageLen.size() <= id) {
      ImageLen.resize(id + 1, NoImage);
      ImageOff.resize(id + 1, 0);
    }
    ImageLen[id] = NoImage;
  }
  void DropImage() {
    if (ImageFd >= 0) CloseLater(ImageFd);
    ImageFd = -1;
    std::vector<uint64_t>().swap(ImageOff);
    std::vector<uint32_t>().swap(ImageLen);
  }
  // The image counts only while its file is as it was (another program may rewrite it in place).
  bool ImageUsable() {
    if (ImageFd < 0) return false;
    struct stat now {};
    if (::fstat(ImageFd, &now) == 0 && now.st_size == ImageStat.st_size && now.st_ino == ImageStat.st_ino &&
        now.st_mtim.tv_sec == ImageStat.st_mtim.tv_sec && now.st_mtim.tv_nsec == ImageStat.st_mtim.tv_nsec)
      return true;
    DropImage();
    return false;
  }
  void SetImage(int fd) {
    if (ImageFd >= 0 && ImageFd != fd) CloseLater(ImageFd);
    ImageFd = fd;
    if (::fstat(fd, &ImageStat) != 0) DropImage();
  }
  TArena Arena;
  std::vector<const char*> Recs;  // by record id; nullptr once deleted
  TIdSequence Stored{true};  // ids in stored order
  std::vector<std::unique_ptr<TBuiltIndex>> Built;
  TBuiltIndex* InForce = nullptr;

  int Cur = -1;  // current row in the order in force (the inserted row while inserting)
  bool EofFlag = true, BofFlag = true;

  std::vector<TValue> EditBuf;
  uint32_t EditId = 0;
  int InsertRow = 0;
  bool InsertAtEnd = false;
  bool ModifiedFlag = false;

  std::vector<TTableLink*> Links;
  int DisableCount = 0;

  // ---------- helpers ----------
  const TIdSequence& Rows() const { return InForce ? InForce->Ids : Stored; }
  int RecordCount() const { return static_cast<int>(Stored.size()); }
  bool Editing() const { return IsEditing(State); }

  void CheckActive() const {
    if (!Active) throw TError(ClosedText);
  }
  void CheckInactive() const {
    if (Active) throw TError(OpenText);
  }
  void CheckField(int field) const {
    if (field < 0 || field >= static_cast<int>(Fields.size()))
      throw TError("Field index " + std::to_string(field) + " out of range");
  }

  void Notify(void (TTableLink::*what)()) {
    if (what != &TTableLink::StateChanged && DisableCount > 0) return;
    const std::vector<TTableLink*> links = Links;
    for (TTableLink* l : links)
      if (std::find(Links.begin(), Links.end(), l) != Links.end()) (l->*what)();
  }
  void Scrolled() {
    Notify(&TTableLink::DataSetScrolled);
    if (Owner.AfterScroll) Owner.AfterScroll();
  }

  TFieldValue FromBlock(const char* b, int f) const {
    TFieldValue v;
    if (b == nullptr || BNull(b, f)) return v;
    v.Null = false;
    const uint32_t slot = Layout.Slot[static_cast<size_t>(f)];
    switch (Fields[static_cast<size_t>(f)].Type) {
      case TFieldType::Integer: v.I = BInt(b, slot); break;
      case TFieldType::Float: v.F = BFloat(b, slot); break;
      default: v.S = BStr(b, slot); break;
    }
    return v;
  }
  TFieldValue FromBuffer(int f) const {
    const TValue& e = EditBuf[static_cast<size_t>(f)];
    TFieldValue v;
    v.Null = e.Null;
    v.I = e.I;
    v.F = e.F;
    v.S = e.S;
    return v;
  }

  // The value shown at a row (the edit buffer at the row being edited or inserted).
  TFieldValue ValueAt(int row, int f) const {
    CheckActive();
    CheckField(f);
    if (State == TTableState::Insert) {
      if (row == InsertRow) return FromBuffer(f);
      if (row > InsertRow) --row;
    } else if (Editing() && row == Cur) {
      return FromBuffer(f);
    }
    const auto& rows = Rows();
    if (row < 0 || row >= static_cast<int>(rows.size())) return TFieldValue();
    return FromBlock(Recs[rows[static_cast<size_t>(row)]], f);
  }
  TFieldValue Current(int f) const { return ValueAt(Cur, f); }

  std::string Text(const TFieldValue& v, int f) const {
    if (v.Null) return "";
    switch (Fields[static_cast<size_t>(f)].Type) {
      case TFieldType::Integer: return std::to_string(v.I);
      case TFieldType::Float: return FloatToText15(v.F, DecimalSeparator());
      default: return std::string(v.S);
    }
  }

  int CurrentId() const {
    if (!Active || State == TTableState::Insert) return -1;
    if (State == TTableState::Edit) return static_cast<int>(EditId);
    const auto& rows = Rows();
    if (Cur < 0 || Cur >= static_cast<int>(rows.size())) return -1;
    return static_cast<int>(rows[static_cast<size_t>(Cur)]);
  }

  // ---------- blocks ----------
  std::string Encode(const std::vector<TValue>& values) const {
    size_t var = 0;
    for (size_t f = 0; f < Fields.size(); ++f)
      if (!values[f].Null && (Fields[f].Type == TFieldType::String || Fields[f].Type == TFieldType::Other))
        var += values[f].S.size();
    std::string block(Layout.Fixed + var, '\0');
    char* b = block.data();
    Store32(b, static_cast<uint32_t>(block.size()));
    uint32_t at = Layout.Fixed;
    for (size_t f = 0; f < Fields.size(); ++f) {
      const uint32_t slot = Layout.Slot[f];
      const TValue& v = values[f];
      if (v.Null) {
        b[4 + f / 8] = static_cast<char>(b[4 + f / 8] | (1 << (f % 8)));
        continue;
      }
      switch (Fields[f].Type) {
        case TFieldType::Integer: std::memcpy(b + slot, &v.I, 4); break;
        case TFieldType::Float: std::memcpy(b + slot, &v.F, 8); break;
        default:
          Store32(b + slot, at);
          Store32(b + slot + 4, static_cast<uint32_t>(v.S.size()));
          std::memcpy(b + at, v.S.data(), v.S.size());
          at += static_cast<uint32_t>(v.S.size());
          break;
      }
    }
    return block;
  }

  std::vector<TValue> Decode(const char* b) const {
    std::vector<TValue> values(Fields.size());
    for (size_t f = 0; f < Fields.size(); ++f) {
      const TFieldValue v = FromBlock(b, static_cast<int>(f));
      values[f].Null = v.Null;
      values[f].I = v.I;
      values[f].F = v.F;
      values[f].S = std::string(v.S);
    }
    return values;
  }

  const char* Keep(const std::string& block) {
    char* p = Arena.Alloc(block.size());
    std::memcpy(p, block.data(), block.size());
    return p;
  }

  // ---------- keys ----------
  void AppendFieldKey(const TBuiltIndex& ix, const char* b, size_t k, std::string& out) const {
    const int f = ix.FieldNos[k];
    if (BNull(b, f)) {
      out += '\0';
      return;
    }
    out += '\1';
    const uint32_t slot = Layout.Slot[static_cast<size_t>(f)];
    switch (ix.Types[k]) {
      case TFieldType::Integer: PutBigEndian(out, IntKeyBits(BInt(b, slot)), 4); break;
      case TFieldType::Float: PutBigEndian(out, FloatKeyBits(BFloat(b, slot)), 8); break;
      default: TCollation::Default().AppendSortKey(BStr(b, slot), out); break;
    }
  }
  void AppendKey(const TBuiltIndex& ix, const char* b, std::string& out, size_t fieldCount) const {
    for (size_t k = 0; k < fieldCount; ++k) AppendFieldKey(ix, b, k, out);
  }
  // The record's key against a key (of as many fields), field by field: a later field's key
  // is made only when the earlier ones are equal. Each field's key ends where it can be told
  // from any other, so the pieces line up.
  int CompareWithKey(const TBuiltIndex& ix, const char* b, std::string_view key, size_t fieldCount,
                     std::string& scratch) const {
    size_t at = 0;
    for (size_t k = 0; k < fieldCount; ++k) {
      scratch.clear();
      AppendFieldKey(ix, b, k, scratch);
      const std::string_view rest = key.substr(std::min(at, key.size()));
      const int c = CompareKeys(scratch, rest.substr(0, std::min(rest.size(), scratch.size())));
      if (c != 0) return c;
      if (rest.size() < scratch.size()) return 1;
      at += scratch.size();
    }
    return at < key.size() ? -1 : 0;
  }
  std::string KeyOf(const TBuiltIndex& ix, const char* b) const {
    std::string key;
    AppendKey(ix, b, key, ix.FieldNos.size());
    return key;
  }

  // First position whose (key, id) is not before the given one.
  size_t LowerBound(const TBuiltIndex& ix, std::string_view key, uint32_t id) const {
    std::string scratch;
    return ix.Ids.LowerBound([&](uint32_t at) {
      int c = CompareWithKey(ix, Recs[at], key, ix.FieldNos.size(), scratch);
      if (ix.Descending) c = -c;
      return c != 0 ? c < 0 : at < id;
    });
  }
  // First position whose key (its first fields, as many as the probe holds) is not before
  // the probe.
  size_t LowerBoundProbe(const TBuiltIndex& ix, std::string_view probe, size_t fieldCount) const {
    std::string scratch;
    return ix.Ids.LowerBound([&](uint32_t at) {
      int c = CompareWithKey(ix, Recs[at], probe, fieldCount, scratch);
      if (ix.Descending) c = -c;
      return c < 0;
    });
  }

  size_t PositionIn(const TBuiltIndex& ix, uint32_t id) const { return ix.Ids.PositionOf(id); }

  int RowOfId(uint32_t id) const {
    if (InForce) return static_cast<int>(PositionIn(*InForce, id));
    return static_cast<int>(Stored.PositionOf(id));
  }

  // ---------- index building ----------
  TBuiltIndex* FindBuilt(std::string_view name) const {
    for (const auto& b : Built)
      if (SameName(b->Name, name)) return b.get();
    return nullptr;
  }

  std::unique_ptr<TBuiltIndex> Prepare(const std::string& name) const {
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
    if (!list.empty()) {
      size_t start = 0;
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

  void Build(TBuiltIndex& ix) const {
    const size_t n = Stored.size();
    ix.Ids.Clear();
    // One Integer field: the key and the record id packed into one number. Ids are taken in
    // ascending order and a stable radix sort on the 33 key bits keeps them so among equal
    // keys, which is the order the other indexes give ties.
    if (ix.FieldNos.size() == 1 && ix.Types[0] == TFieldType::Integer && Recs.size() < (1u << 31)) {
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
        if ((keys[i] >> 31) == (keys[i - 1] >> 31)) throw TError("Key violation");
      std::vector<uint32_t> ids(n);
      for (size_t i = 0; i < n; ++i) ids[i] = static_cast<uint32_t>(keys[i] & 0x7FFFFFFF);
      ix.Ids.Assign(ids);
      return;
    }
    // Keys made once per record, sorted by their first eight bytes and then the rest.
    std::string keys;
    std::vector<size_t> offs(n + 1);
    const std::vector<uint32_t> stored = Stored.ToVector();
    for (size_t i = 0; i < n; ++i) {
      offs[i] = keys.size();
      AppendKey(ix, Recs[stored[i]], keys, ix.FieldNos.size());
    }
    offs[n] = keys.size();
    struct TEntry {
      uint64_t Prefix;
      uint32_t Pos;
      uint32_t Id;
    };
    std::vector<TEntry> entries(n);
    for (size_t i = 0; i < n; ++i) {
      const size_t len = offs[i + 1] - offs[i];
      uint64_t prefix = 0;
      for (size_t j = 0; j < 8; ++j)
        prefix = (prefix << 8) | (j < len ? static_cast<unsigned char>(keys[offs[i] + j]) : 0);
      entries[i] = {prefix, static_cast<uint32_t>(i), stored[i]};
    }
    const char* kb = keys.data();
    auto keyCompare = [&](const TEntry& a, const TEntry& b) {
      if (a.Prefix != b.Prefix) return a.Prefix < b.Prefix ? -1 : 1;
      const size_t la = offs[a.Pos + 1] - offs[a.Pos], lb = offs[b.Pos + 1] - offs[b.Pos];
      if (la <= 8 || lb <= 8) return la < lb ? -1 : la > lb ? 1 : 0;
      return CompareKeys(std::string_view(kb + offs[a.Pos] + 8, la - 8),
                         std::string_view(kb + offs[b.Pos] + 8, lb - 8));
    };
    const bool desc = ix.Descending;
    std::sort(entries.begin(), entries.end(), [&](const TEntry& a, const TEntry& b) {
      int c = keyCompare(a, b);
      if (desc) c = -c;
      if (c != 0) return c < 0;
      return a.Id < b.Id;
    });
    if (ix.Unique)
      for (size_t i = 1; i < n; ++i)
        if (keyCompare(entries[i - 1], entries[i]) == 0) throw TError("Key violation");
    std::vector<uint32_t> ids(n);
    for (size_t i = 0; i < n; ++i) ids[i] = entries[i].Id;
    ix.Ids.Assign(ids);
  }

  TBuiltIndex* BuildNamed(const std::string& name) {
    std::unique_ptr<TBuiltIndex> ix = Prepare(name);
    Build(*ix);
    Built.push_back(std::move(ix));
    return Built.back().get();
  }

  // ---------- posting ----------
  void CheckRequired(const std::vector<TValue>& values) const {
    for (size_t f = 0; f < Fields.size(); ++f)
      if (Fields[f].Required && values[f].Null)
        throw TError("Field " + Quoted(Fields[f].Name) + " must have a value");
  }

  // Puts a block as record id: a new record (at storedAt in the stored order) or new values
  // of a posted one, keeping every built index in order. Throws "Key violation" before
  // anything changes.
  void PutRecord(const std::string& block, uint32_t id, bool inserting, size_t storedAt) {
    struct TMove {
      TBuiltIndex* Ix;
      size_t From, To;  // From is npos for a new record
    };
    std::vector<TMove> moves;
    for (const auto& owned : Built) {
      TBuiltIndex& ix = *owned;
      const std::string key = KeyOf(ix, block.data());
      std::string oldKey;
      if (!inserting) {
        oldKey = KeyOf(ix, Recs[id]);
        if (oldKey == key) continue;
      }
      if (ix.Unique) {
        const size_t p = LowerBoundProbe(ix, key, ix.FieldNos.size());
        if (p < ix.Ids.size() && ix.Ids[p] != id && KeyOf(ix, Recs[ix.Ids[p]]) == key)
          throw TError("Key violation");
      }
      TMove m{&ix, std::string::npos, LowerBound(ix, key, id)};
      if (!inserting) m.From = PositionIn(ix, id);
      moves.push_back(m);
    }

    // Nothing fails from here on.
    const char* kept = Keep(block);
    Unimaged(id);
    if (inserting) {
      Recs.push_back(kept);
      const size_t at = std::min(storedAt, Stored.size());
      Stored.Insert(at, id);
    } else {
      Recs[id] = kept;
    }
    for (const TMove& m : moves) {
      TIdSequence& ids = m.Ix->Ids;
      if (m.From == std::string::npos) {
        ids.Insert(m.To, id);
      } else if (m.To > m.From + 1) {
        ids.Erase(m.From);
        ids.Insert(m.To - 1, id);
      } else if (m.To < m.From) {
        ids.Erase(m.From);
        ids.Insert(m.To, id);
      }
    }
    ++ChangeCount;
  }

  void DoPost() {
    CheckRequired(EditBuf);
    const std::string block = Encode(EditBuf);
    const bool inserting = State == TTableState::Insert;
    const uint32_t id = inserting ? static_cast<uint32_t>(Recs.size()) : EditId;
    size_t at = Stored.size();
    if (inserting && !InsertAtEnd && InForce == nullptr)
      at = std::min(static_cast<size_t>(std::max(InsertRow, 0)), Stored.size());
    PutRecord(block, id, inserting, at);
    EditBuf.clear();
    ModifiedFlag = false;
    State = TTableState::Browse;
    Cur = RowOfId(id);
  }

  // Takes a posted record out of the stored order and every built index.
  void EraseRecord(uint32_t id) {
    for (const auto& ix : Built) {
      const size_t p = PositionIn(*ix, id);
      if (p < ix->Ids.size()) ix->Ids.Erase(p);
    }
    Stored.Erase(Stored.PositionOf(id));
    Recs[id] = nullptr;
    ++ChangeCount;
  }

  uint32_t PostedId(const TBookmark& b) const {
    CheckActive();
    if (!b.Valid() || b.Id >= static_cast<int64_t>(Recs.size()) || Recs[static_cast<size_t>(b.Id)] == nullptr)
      throw TError("Record not found");
    return static_cast<uint32_t>(b.Id);
  }
  void CheckValueCount(const TRecordValues& values) const {
    if (values.size() != Fields.size())
      throw TError("A record needs " + std::to_string(Fields.size()) + " values, not " + std::to_string(values.size()));
  }

  // ---------- batch append ----------
  bool Appending = false;
  std::string PendingBytes;           // the batch's blocks, one after the other
  std::vector<size_t> PendingOffsets;  // where each begins

  // Drops an edit in progress without posting; no notification.
  void DropEdit() {
    if (!Editing()) return;
    const bool inserting = State == TTableState::Insert;
    State = TTableState::Browse;
    EditBuf.clear();
    ModifiedFlag = false;
    if (inserting) Cur = std::min(InsertRow, RecordCount() - 1);
  }

  // ---------- file ----------
  void Release() {
    Recs.clear();
    Recs.shrink_to_fit();
    Stored.Clear();
    Arena.Clear();
    std::string().swap(FileBytes);
    DropImage();
    Built.clear();
    InForce = nullptr;
    EditBuf.clear();
    Cur = -1;
    EofFlag = BofFlag = true;
    ModifiedFlag = false;
    ChangeCount = 0;
    Appending = false;
    std::string().swap(PendingBytes);
    std::vector<size_t>().swap(PendingOffsets);
    Active = false;
    State = TTableState::Inactive;
  }

  class TLoader : public TPacketSink {
  public:
    explicit TLoader(TImpl& t) : T(t) {}
    void Fields(std::vector<TPacketField>&& fields) override {
      T.Fields.clear();
      T.KeyedFields = SIZE_MAX;
      for (TPacketField& f : fields) T.Fields.push_back(std::move(f.Def));
      T.Layout.Build(T.Fields);
    }
    void Buffer(char* begin, bool converted) override {
      Begin = begin;
      Write = begin;
      Converted = converted;
    }
    void Row(const TPacketValue* values, int64_t rowNumber, const char* rowStart,
             const char* rowEnd, bool plain) override {
      Written = plain && !Converted;
      T.Recs.push_back(Make(values, rowNumber, nullptr, rowStart));

      T.ImageOff.push_back(static_cast<uint64_t>(rowStart - Begin));
      T.ImageLen.push_back(Written && rowEnd - rowStart < NoImage ? static_cast<uint32_t>(rowEnd - rowStart) : NoImage);
      if ((rowNumber & 0xFFFF) == 0 && T.Owner.OnLoadProgress &&
          !T.Owner.OnLoadProgress(static_cast<uint64_t>(rowStart - Begin), T.FileBytes.size()))
        throw TAbort();
    }
    void RowUpdate(const TPacketValue* values, int64_t rowNumber, const char* rowStart) override {
      T.Recs.back() = Make(values, rowNumber, T.Recs.back(), rowStart);
      T.ImageLen.back() = NoImage;
    }

  private:
    [[noreturn]] void Bad(std::string_view text, const char* what, size_t f, int64_t row) {
      throw TError("File structure unrecognized: " + Quoted(text) + " is not a valid " + what +
                   " value (field " + Quoted(T.Fields[f].Name) + ", row " + std::to_string(row) + ")");
    }
    // The text of a number value; escapes are rare there.
    std::string_view NumberText(const TPacketValue& v) {
      if (!v.Escaped) return v.Raw();
      Number = Unescaped(v.Raw());
      return Number;
    }
    // A block from the values of one ROW; with base, absent values come from base. Text is
    // unescaped straight into the block, which is then cut to what it holds. The block goes
    // into the file's own bytes behind the ROW when it fits there (it nearly always does, as a
    // block is shorter than its text), else into the arena.
    const char* Make(const TPacketValue* values, int64_t row, const char* base, const char* rowStart) {
      const std::vector<TFieldDef>& fields = T.Fields;
      const std::vector<uint32_t>& slots = T.Layout.Slot;
      const size_t n = fields.size();
      size_t var = 0;
      for (size_t f = 0; f < n; ++f) {
        if (fields[f].Type != TFieldType::String && fields[f].Type != TFieldType::Other) continue;
        if (values[f].Data != nullptr) var += values[f].Size;
        else if (base != nullptr && !BNull(base, static_cast<int>(f))) var += BStr(base, slots[f]).size();
      }
      const size_t bound = T.Layout.Fixed + var;
      char* const limit = Begin + (rowStart - Begin);
      const bool inPlace = Write != nullptr && static_cast<size_t>(limit - Write) >= bound;
      char* b = inPlace ? Write : T.Arena.Alloc(bound);
      // Only the null bits need clearing: the slot of an empty value is never read.
      for (size_t i = 4; i < 4 + (n + 7) / 8; ++i) b[i] = 0;
      uint32_t at = T.Layout.Fixed;
      for (size_t f = 0; f < n; ++f) {
        const uint32_t slot = slots[f];
        const TPacketValue& value = values[f];
        bool isNull = value.Data == nullptr;
        switch (fields[f].Type) {
          case TFieldType::Integer:
          case TFieldType::Float:
            if (isNull) {
              if (base != nullptr && !BNull(base, static_cast<int>(f))) {
                std::memcpy(b + slot, base + slot, fields[f].Type == TFieldType::Integer ? 4 : 8);
                continue;
              }
            } else if (fields[f].Type == TFieldType::Integer) {
              int32_t v = 0;
              const std::string_view text = NumberText(value);
              if (ReadPacketInteger(text, v, isNull)) std::memcpy(b + slot, &v, 4);
              else if (!isNull) Bad(text, "integer", f, row);
              if (Written) Written = !isNull && !value.Escaped && IsWrittenInteger(text);
            } else {
              double v = 0;
              const std::string_view text = NumberText(value);
              if (ReadPacketFloat(text, v, isNull)) std::memcpy(b + slot, &v, 8);
              else if (!isNull) Bad(text, "floating point", f, row);
              if (Written) {
                char digits[32];
                const char* e = WritePacketFloat(digits, v);
                Written = !isNull && !value.Escaped && SameBytes(text, digits, e);
              }
            }
            break;
          default: {
            std::string_view kept;
            if (isNull && base != nullptr && !BNull(base, static_cast<int>(f))) {
              kept = BStr(base, slot);
              isNull = false;
            }
            if (isNull) break;
            if (value.Data != nullptr && value.Bare) Written = false;
            size_t len;
            if (value.Data == nullptr) {
              std::memcpy(b + at, kept.data(), kept.size());
              len = kept.size();
            } else if (value.Escaped) {
              bool own = false;
              len = UnescapeTo(b + at, value.Raw(), Written ? &own : nullptr);
              Written = Written && own;
            } else {
              std::memcpy(b + at, value.Data, value.Size);
              len = value.Size;
            }
            Store32(b + slot, at);
            Store32(b + slot + 4, static_cast<uint32_t>(len));
            at += static_cast<uint32_t>(len);
            break;
          }
        }
        if (isNull) b[4 + f / 8] = static_cast<char>(b[4 + f / 8] | (1 << (f % 8)));
      }
      Store32(b, at);
      if (inPlace) Write = b + at;
      else T.Arena.Shrink(b, at);
      return b;
    }
    std::string Number;
    char* Begin = nullptr;
    char* Write = nullptr;
    bool Converted = false;
    bool Written = false;  // the ROW being read is the writer's text of its values
    TImpl& T;
  };

  void Load(const std::string& path) {
    if (!FileExists(path)) throw TError("File " + Quoted(path) + " not found");
    std::string bytes;
    const int fd = ReadWholeFileKept(path, bytes);
    try {
      LoadBytes(std::move(bytes), " in file " + Quoted(path));
    } catch (...) {
      ::close(fd);
      throw;
    }
    SetImage(fd);
  }

  void LoadBytes(std::string bytes, const std::string& where) {
    const std::vector<TFieldDef> before = Fields;
    try {
      FileBytes = std::move(bytes);
      TLoader loader(*this);
      try {
        ReadDataPacket(FileBytes, loader);
        Stored.AssignRange(static_cast<uint32_t>(Recs.size()));
      } catch (const TError& e) {
        throw TError(std::string(e.what()) + where);
      }
      Active = true;
      State = TTableState::Browse;
      ChangeCount = 0;
      if (!IndexName.empty()) InForce = BuildNamed(IndexName);
    } catch (...) {
      Release();
      Fields = before;
      KeyedFields = SIZE_MAX;
      Layout.Build(Fields);
      throw;
    }
    Cur = RecordCount() > 0 ? 0 : -1;
    BofFlag = true;
    EofFlag = RecordCount() == 0;
    Notify(&TTableLink::StateChanged);
    Notify(&TTableLink::DataSetChanged);
    if (Owner.AfterScroll) Owner.AfterScroll();
  }

  // Checks that every field can be written as a ROW attribute; throws before anything is made.
  std::vector<std::string> AttrPieces() const {
    std::vector<std::string> pieces;
    std::unordered_map<std::string_view, size_t> seen;
    pieces.reserve(Fields.size());
    seen.reserve(Fields.size());
    for (size_t f = 0; f < Fields.size(); ++f) {
      const std::string attr = AttrNameOf(Fields[f].Name);
      if (!IsValidAttrName(attr)) throw TError("Field name " + Quoted(Fields[f].Name) + " is invalid");
      pieces.push_back(" " + attr + "=\"");
      const auto [at, fresh] = seen.emplace(pieces.back(), f);
      if (!fresh)
        throw TError("Fields " + Quoted(Fields[at->second].Name) + " and " + Quoted(Fields[f].Name) +
                     " have the same name in the file");
    }
    return pieces;
  }

  // The whole table as a data packet, into out. With an image, records whose text it holds are
  // copied from it in stretches as long as they run on; the others get their text made here.
  // When placed is given, it receives each record's place in what was written.
  void WritePacket(TGatherOut& out, std::vector<uint64_t>* placed) {
    const std::vector<std::string> pieces = AttrPieces();
    std::string head;
    head += PacketDeclaration;
    head += PacketMetaStart;
    for (const TFieldDef& f : Fields) AppendFieldElement(head, f);
    head += PacketMetaEnd;
    out.Put(head.data(), head.size());
    const bool image = ImageUsable();
    if (placed != nullptr) placed->assign(Recs.size(), 0);
    // Made text gathers in a chunk that goes out whole; copied stretches wait until they end.
    std::vector<char> chunk(size_t(1) << 20);
    size_t used = 0;
    uint64_t runFrom = 0, runSize = 0;
    auto flushRun = [&] {
      if (runSize > 0) out.Copy(ImageFd, runFrom, runSize);
      runSize = 0;
    };
    auto flushChunk = [&] {
      if (used > 0) out.Put(chunk.data(), used);
      used = 0;
    };
    uint64_t at = head.size();
    const size_t n = Fields.size();
    for (const uint32_t id : Stored) {
      if (placed != nullptr) (*placed)[id] = at;
      if (image && id < ImageLen.size() && ImageLen[id] != NoImage) {
        flushChunk();
        if (runSize > 0 && runFrom + runSize == ImageOff[id]) {
          runSize += ImageLen[id];
        } else {
          flushRun();
          runFrom = ImageOff[id];
          runSize = ImageLen[id];
        }
        at += ImageLen[id];
        continue;
      }
      flushRun();
      const char* b = Recs[id];
      size_t bound = 6 + 8;  // "<ROW/>" and the escaper's last wide store
      for (size_t f = 0; f < n; ++f) {
        if (BNull(b, static_cast<int>(f))) continue;
        bound += pieces[f].size() + 1;
        const TFieldType t = Fields[f].Type;
        bound += t == TFieldType::Integer ? 11 : t == TFieldType::Float ? 32 : 6 * BStr(b, Layout.Slot[f]).size();
      }
      if (chunk.size() - used < bound) {
        flushChunk();
        if (chunk.size() < bound) chunk.resize(bound);
      }
      char* const start = chunk.data() + used;
      char* p = start;
      std::memcpy(p, "<ROW", 4);
      p += 4;
      for (size_t f = 0; f < n; ++f) {
        if (BNull(b, static_cast<int>(f))) continue;
        std::memcpy(p, pieces[f].data(), pieces[f].size());
        p += pieces[f].size();
        const uint32_t slot = Layout.Slot[f];
        switch (Fields[f].Type) {
          case TFieldType::Integer: p = std::to_chars(p, p + 11, BInt(b, slot)).ptr; break;
          case TFieldType::Float: p = WritePacketFloat(p, BFloat(b, slot)); break;
          default: p = WriteEscaped(p, BStr(b, slot)); break;
        }
        *p++ = '"';
      }
      *p++ = '/';
      *p++ = '>';
      const size_t len = static_cast<size_t>(p - start);
      used += len;
      at += len;
      if (placed != nullptr) Made.emplace_back(id, len);
    }
    flushRun();
    flushChunk();
    out.Put(PacketEnd.data(), PacketEnd.size());
  }
  std::vector<std::pair<uint32_t, size_t>> Made;  // records whose text the last write made

  // Replaces the file with the packet; the new file becomes the image.
  void WriteTo(const std::string& path) {
    std::vector<uint64_t> placed;
    Made.clear();
    const int fd = ReplaceFileGathered(path, [&](TGatherOut& out) { WritePacket(out, &placed); });
    ImageOff.resize(Recs.size());
    ImageLen.resize(Recs.size(), NoImage);
    for (const uint32_t id : Stored) ImageOff[id] = placed[id];
    for (const auto& [id, len] : Made) ImageLen[id] = len < NoImage ? static_cast<uint32_t>(len) : NoImage;
    std::vector<std::pair<uint32_t, size_t>>().swap(Made);
    SetImage(fd);
  }

  // The packet as text in memory.
  std::string PacketText() {
    class TStringOut : public TGatherOut {
    public:
      std::string Text;
      void Put(const char* data, size_t size) override { Text.append(data, size); }
      void Copy(int fd, uint64_t offset, uint64_t size) override {
        const size_t at = Text.size();
        Text.resize(at + size);
        size_t done = 0;
        while (done < size) {
          const ssize_t n = ::pread(fd, Text.data() + at + done, size - done, static_cast<off_t>(offset + done));
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) throw TIoError(IoErrorText(n < 0 ? errno : EIO));
          done += static_cast<size_t>(n);
        }
      }
      uint64_t Written() const override { return Text.size(); }
    } out;
    // Room for the whole, guessed from the file the table last read or wrote.
    if (ImageFd >= 0) out.Text.reserve(static_cast<size_t>(ImageStat.st_size) + 4096);
    WritePacket(out, nullptr);
    return std::move(out.Text);
  }
};

// =====================================================================================

TTable::TTable() : d(std::make_unique<TImpl>(*this)) {}

TTable::~TTable() {
  try {
    Close();
  } catch (...) {
    // The last successful write is what stays on disk.
  }
  d->Release();
}

void TTable::SetFileName(const std::string& path) { d->FileName = path; }
const std::string& TTable::FileName() const { return d->FileName; }

void TTable::Open() {
  if (d->Active) return;
  if (d->FileName.empty()) throw TError("No file is bound to the table");
  d->Load(d->FileName);
}

void TTable::LoadFromFile(const std::string& path) {
  Close();
  d->Load(path);
}

void TTable::LoadFromPacket(std::string bytes) {
  Close();
  d->LoadBytes(std::move(bytes), "");
}

void TTable::CreateDataSet() {
  d->CheckInactive();
  if (d->Fields.empty()) throw TError("Cannot create a table without field definitions");
  d->Layout.Build(d->Fields);
  d->Active = true;
  d->State = TTableState::Browse;
  d->ChangeCount = 0;
  if (!d->IndexName.empty()) {
    try {
      d->InForce = d->BuildNamed(d->IndexName);
    } catch (...) {
      d->Release();
      throw;
    }
  }
  d->Cur = -1;
  d->BofFlag = d->EofFlag = true;
  d->Notify(&TTableLink::StateChanged);
  d->Notify(&TTableLink::DataSetChanged);
  if (AfterScroll) AfterScroll();
}

void TTable::SetLogChanges(bool) {}

void TTable::SaveToFile(const std::string& path) {
  CheckBrowseMode();
  if (!d->Active) return;
  const std::string& target = path.empty() ? d->FileName : path;
  if (target.empty()) throw TError("No file is bound to the table");
  d->WriteTo(target);
  if (target == d->FileName) d->ChangeCount = 0;
}

void TTable::XmlTextPieces(const std::function<void(std::string_view)>& piece) {
  CheckBrowseMode();
  if (!d->Active) return;
  class TPieceOut : public TGatherOut {
  public:
    explicit TPieceOut(const std::function<void(std::string_view)>& piece) : Piece(piece) {}
    void Put(const char* data, size_t size) override {
      Total += size;
      Piece(std::string_view(data, size));
    }
    void Copy(int fd, uint64_t offset, uint64_t size) override {
      if (Buffer.empty()) Buffer.resize(size_t(1) << 20);
      while (size > 0) {
        const ssize_t n = ::pread(fd, Buffer.data(), std::min<uint64_t>(size, Buffer.size()), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw TIoError(IoErrorText(n < 0 ? errno : EIO));
        Put(Buffer.data(), static_cast<size_t>(n));
        offset += static_cast<uint64_t>(n);
        size -= static_cast<uint64_t>(n);
      }
    }
    uint64_t Written() const override { return Total; }

  private:
    const std::function<void(std::string_view)>& Piece;
    std::vector<char> Buffer;
    uint64_t Total = 0;
  } out(piece);
  d->WritePacket(out, nullptr);
}

std::string TTable::XmlText() {
  CheckBrowseMode();
  if (!d->Active) return "";
  return d->PacketText();
}

void TTable::Close() {
  if (!d->Active) return;
  const bool wasEditing = d->Editing();
  d->DropEdit();
  if (wasEditing) d->Notify(&TTableLink::StateChanged);
  // A failed write keeps the table open with its records, so nothing is lost yet. A table
  // already written since its last change writes nothing: another window may have written
  // the file since, and its records must not be lost.
  if (!d->FileName.empty() && d->ChangeCount != 0) d->WriteTo(d->FileName);
  d->Release();
  d->Notify(&TTableLink::StateChanged);
  d->Notify(&TTableLink::DataSetChanged);
}

bool TTable::Active() const { return d->Active; }

// --- field definitions ---

void TTable::AddFieldDef(const std::string& name, TFieldType type, int32_t size, bool required) {
  TFieldDef def;
  def.Name = name;
  def.Type = type;
  def.Size = size;
  def.Required = required;
  AddFieldDef(def);
}

void TTable::AddFieldDef(const TFieldDef& given) {
  d->CheckInactive();
  TFieldDef def = given;
  if (def.Name.size() > 31) def.Name.resize(31);
  if (def.Name.empty()) throw TError("Field name is missing");
  if (def.Type == TFieldType::String && def.Size < 0)
    throw TError("Invalid size " + std::to_string(def.Size) + " of field " + Quoted(def.Name));
  if (def.Type == TFieldType::Other && def.TypeName.empty())
    throw TError("Field " + Quoted(def.Name) + " has no type");
  if (def.Type == TFieldType::Integer || def.Type == TFieldType::Float) def.Size = 0;
  if (def.Type == TFieldType::Other && def.Size < 0) def.Size = 0;
  const std::string attr = AttrNameOf(def.Name);
  if (!IsValidAttrName(attr)) throw TError("Field name " + Quoted(def.Name) + " is invalid");
  d->KeyFields();
  std::string nameKey = NameKey(def.Name), attrKey = NameKey(attr);
  if (d->NameKeys.count(nameKey) != 0) throw TError("Duplicate field name " + Quoted(def.Name));
  if (d->AttrKeys.count(attrKey) != 0) {
    std::string other;
    for (const TFieldDef& f : d->Fields)
      if (SameName(AttrNameOf(f.Name), attr)) other = f.Name;
    throw TError("Field name " + Quoted(def.Name) + " is written like the field " + Quoted(other) + " in the file");
  }
  d->NameKeys.insert(std::move(nameKey));
  d->AttrKeys.insert(std::move(attrKey));
  d->Fields.push_back(std::move(def));
  d->KeyedFields = d->Fields.size();  // the record layout is made when the table opens
}

void TTable::ClearFieldDefs() {
  d->CheckInactive();
  d->Fields.clear();
  d->KeyedFields = SIZE_MAX;
  d->Layout.Build(d->Fields);
}

const std::vector<TFieldDef>& TTable::FieldDefs() const { return d->Fields; }
int TTable::FieldCount() const { return static_cast<int>(d->Fields.size()); }

int TTable::FieldIndex(std::string_view name) const {
  for (size_t f = 0; f < d->Fields.size(); ++f)
    if (SameName(d->Fields[f].Name, name)) return static_cast<int>(f);
  return -1;
}

// --- index definitions ---

void TTable::AddIndexDef(const std::string& name, const std::string& fields, TIndexOptions options) {
  if (FindIndexDef(name) != nullptr) throw TError("Duplicate index name " + Quoted(name));
  d->IndexDefs.push_back(TIndexDef{name, fields, options});
}

void TTable::ClearIndexDefs() { d->IndexDefs.clear(); }

const TIndexDef* TTable::FindIndexDef(std::string_view name) const {
  for (const TIndexDef& def : d->IndexDefs)
    if (SameName(def.Name, name)) return &def;
  return nullptr;
}

void TTable::SetIndexName(const std::string& name) {
  if (name.size() > 31) throw TError("Index name " + Quoted(name) + " is too long");
  if (!d->Active) {
    d->IndexName = name;
    return;
  }
  CheckBrowseMode();
  if (SameName(name, d->IndexName)) return;
  TBuiltIndex* target = nullptr;
  if (!name.empty()) {
    target = d->FindBuilt(name);
    if (target == nullptr) target = d->BuildNamed(name);
  }
  const int id = d->CurrentId();
  d->InForce = target;
  d->IndexName = name;
  d->Cur = id >= 0 ? d->RowOfId(static_cast<uint32_t>(id)) : (d->RecordCount() > 0 ? 0 : -1);
  d->EofFlag = d->BofFlag = d->RecordCount() == 0;
  d->Notify(&TTableLink::DataSetChanged);
  if (AfterScroll) AfterScroll();
}

const std::string& TTable::IndexName() const { return d->IndexName; }

// --- records and navigation ---

int TTable::RecordCount() const { return d->Active ? d->RecordCount() : 0; }

int TTable::RowCount() const {
  if (!d->Active) return 0;
  return d->RecordCount() + (d->State == TTableState::Insert ? 1 : 0);
}

int TTable::RecNo() const { return d->Active ? d->Cur : -1; }

bool TTable::Eof() const {
  if (!d->Active || RowCount() == 0) return true;
  return d->EofFlag;
}

bool TTable::Bof() const {
  if (!d->Active || RowCount() == 0) return true;
  return d->BofFlag;
}

void TTable::First() {
  d->CheckActive();
  CheckBrowseMode();
  d->Cur = d->RecordCount() > 0 ? 0 : -1;
  d->BofFlag = true;
  d->EofFlag = d->RecordCount() == 0;
  d->Scrolled();
}

void TTable::Next() {
  d->CheckActive();
  CheckBrowseMode();
  const int n = d->RecordCount();
  if (n == 0) {
    d->Cur = -1;
    d->EofFlag = d->BofFlag = true;
  } else if (d->Cur + 1 < n) {
    ++d->Cur;
    d->EofFlag = d->BofFlag = false;
  } else {
    d->Cur = n - 1;
    d->EofFlag = true;
    d->BofFlag = false;
  }
  d->Scrolled();
}

void TTable::Prior() {
  d->CheckActive();
  CheckBrowseMode();
  const int n = d->RecordCount();
  if (n == 0) {
    d->Cur = -1;
    d->EofFlag = d->BofFlag = true;
  } else if (d->Cur > 0) {
    d->Cur = std::min(d->Cur - 1, n - 1);
    d->EofFlag = d->BofFlag = false;
  } else {
    d->Cur = 0;
    d->BofFlag = true;
    d->EofFlag = false;
  }
  d->Scrolled();
}

void TTable::Last() {
  d->CheckActive();
  CheckBrowseMode();
  const int n = d->RecordCount();
  d->Cur = n - 1;
  d->BofFlag = n == 0;
  d->EofFlag = n == 0;
  d->Scrolled();
}

void TTable::MoveTo(int row) {
  d->CheckActive();
  if (d->Editing()) {
    if (row == d->Cur) return;
    int r = row;
    if (d->State == TTableState::Insert && r > d->InsertRow) --r;
    const auto& rows = d->Rows();
    int target = -1;
    if (!rows.empty()) target = static_cast<int>(rows[static_cast<size_t>(std::clamp(r, 0, static_cast<int>(rows.size()) - 1))]);
    CheckBrowseMode();
    d->Cur = target >= 0 ? d->RowOfId(static_cast<uint32_t>(target)) : (d->RecordCount() > 0 ? 0 : -1);
  } else {
    d->Cur = d->RecordCount() > 0 ? std::clamp(row, 0, d->RecordCount() - 1) : -1;
  }
  d->EofFlag = d->BofFlag = d->RecordCount() == 0;
  d->Scrolled();
}

TBookmark TTable::GetBookmark() const {
  TBookmark b;
  b.Id = d->CurrentId();
  return b;
}

void TTable::GotoBookmark(const TBookmark& b) {
  d->CheckActive();
  CheckBrowseMode();
  if (!b.Valid() || b.Id >= static_cast<int64_t>(d->Recs.size()) || d->Recs[static_cast<size_t>(b.Id)] == nullptr)
    throw TError("Record not found");
  d->Cur = d->RowOfId(static_cast<uint32_t>(b.Id));
  d->EofFlag = d->BofFlag = false;
  d->Scrolled();
}

void TTable::FindNearest(std::string_view text) {
  d->CheckActive();
  CheckBrowseMode();
  if (d->InForce == nullptr) throw TError("No index is in force");
  const TBuiltIndex& ix = *d->InForce;
  std::string probe;
  size_t fieldCount = 0;
  if (!ix.FieldNos.empty()) {
    fieldCount = 1;
    if (text.empty()) {
      probe += '\0';
    } else {
      probe += '\1';
      switch (ix.Types[0]) {
        case TFieldType::Integer: {
          int32_t v = 0;
          if (!TextToInteger(text, v)) throw TError(Quoted(text) + " is not a valid integer value");
          PutBigEndian(probe, IntKeyBits(v), 4);
          break;
        }
        case TFieldType::Float: {
          double v = 0;
          if (!TextToFloat(text, DecimalSeparator(), v))
            throw TError(Quoted(text) + " is not a valid floating point value");
          PutBigEndian(probe, FloatKeyBits(v), 8);
          break;
        }
        default: TCollation::Default().AppendSortKey(text, probe); break;
      }
    }
  }
  const int n = d->RecordCount();
  const size_t p = d->LowerBoundProbe(ix, probe, fieldCount);
  d->Cur = n == 0 ? -1 : std::min(static_cast<int>(p), n - 1);
  d->EofFlag = d->BofFlag = n == 0;
  d->Scrolled();
}

// --- editing ---

TTableState TTable::State() const { return d->State; }

void TTable::Insert() {
  d->CheckActive();
  CheckBrowseMode();
  BeginInsert(d->Cur >= 0 ? d->Cur : 0, false);
}

void TTable::Append() {
  d->CheckActive();
  CheckBrowseMode();
  BeginInsert(d->RecordCount(), true);
}

void TTable::BeginInsert(int row, bool atEnd) {
  d->InsertRow = row;
  d->InsertAtEnd = atEnd;
  d->EditBuf.assign(d->Fields.size(), TValue());
  d->ModifiedFlag = false;
  d->State = TTableState::Insert;
  d->Cur = d->InsertRow;
  d->EofFlag = d->BofFlag = false;
  d->Notify(&TTableLink::StateChanged);
  d->Notify(&TTableLink::DataSetChanged);
  if (AfterScroll) AfterScroll();
}

void TTable::Edit() {
  d->CheckActive();
  if (d->Editing()) return;
  if (d->RecordCount() == 0) {
    Insert();
    return;
  }
  const int id = d->CurrentId();
  if (id < 0) throw TError(EmptyText);
  d->EditId = static_cast<uint32_t>(id);
  d->EditBuf = d->Decode(d->Recs[static_cast<size_t>(id)]);
  d->ModifiedFlag = false;
  d->State = TTableState::Edit;
  d->Notify(&TTableLink::StateChanged);
}

void TTable::Post() {
  d->CheckActive();
  if (!d->Editing()) throw TError(NotEditingText);
  const int rowBefore = d->Cur;
  try {
    d->DoPost();
  } catch (const TError& e) {
    if (OnPostError) OnPostError(e);
    throw;
  }
  d->EofFlag = d->BofFlag = false;
  d->Notify(&TTableLink::StateChanged);
  d->Notify(&TTableLink::DataSetChanged);
  if (d->Cur != rowBefore && AfterScroll) AfterScroll();
  if (AfterPost) AfterPost();
}

void TTable::Cancel() {
  if (!d->Active || !d->Editing()) return;
  d->DropEdit();
  d->Notify(&TTableLink::StateChanged);
  d->Notify(&TTableLink::DataSetChanged);
}

void TTable::Delete() {
  d->CheckActive();
  if (d->State == TTableState::Insert) {
    Cancel();
    return;
  }
  if (d->RecordCount() == 0) throw TError(EmptyText);
  const bool wasEditing = d->Editing();
  d->DropEdit();
  const int id = d->CurrentId();
  if (id < 0) throw TError(EmptyText);
  d->EraseRecord(static_cast<uint32_t>(id));
  d->Cur = std::min(d->Cur, d->RecordCount() - 1);
  d->EofFlag = d->BofFlag = d->RecordCount() == 0;
  if (wasEditing) d->Notify(&TTableLink::StateChanged);
  d->Notify(&TTableLink::DataSetChanged);
  if (AfterDelete) AfterDelete();
  if (AfterScroll) AfterScroll();
}

void TTable::CheckBrowseMode() {
  if (!d->Active || !d->Editing()) return;
  if (d->ModifiedFlag) Post();
  else Cancel();
}

bool TTable::Modified() const { return d->Editing() && d->ModifiedFlag; }

// --- values ---

bool TTable::IsNull(int field) const { return d->Current(field).Null; }

std::string TTable::AsString(int field) const { return d->Text(d->Current(field), field); }

void TTable::AppendText(int field, std::string& out) const {
  const TFieldValue v = d->Current(field);
  if (v.Null) return;
  char buf[40];
  switch (d->Fields[static_cast<size_t>(field)].Type) {
    case TFieldType::Integer: out.append(buf, std::to_chars(buf, buf + sizeof buf, v.I).ptr); break;
    case TFieldType::Float: out.append(buf, WriteGeneralFloat(buf, v.F, 15, DecimalSeparator())); break;
    default: out.append(v.S); break;
  }
}

int32_t TTable::AsInteger(int field) const {
  const TFieldValue v = d->Current(field);
  if (v.Null) return 0;
  switch (d->Fields[static_cast<size_t>(field)].Type) {
    case TFieldType::Integer: return v.I;
    case TFieldType::Float: {
      const double r = std::round(v.F);
      if (!(r >= INT32_MIN && r <= INT32_MAX))
        throw TError(Quoted(FloatToText15(v.F, DecimalSeparator())) + " is not a valid integer value");
      return static_cast<int32_t>(r);
    }
    default: {
      int32_t i = 0;
      if (!TextToInteger(v.S, i)) throw TError(Quoted(v.S) + " is not a valid integer value");
      return i;
    }
  }
}

double TTable::AsFloat(int field) const {
  const TFieldValue v = d->Current(field);
  if (v.Null) return 0;
  switch (d->Fields[static_cast<size_t>(field)].Type) {
    case TFieldType::Integer: return v.I;
    case TFieldType::Float: return v.F;
    default: {
      double f = 0;
      if (!TextToFloat(v.S, DecimalSeparator(), f))
        throw TError(Quoted(v.S) + " is not a valid floating point value");
      return f;
    }
  }
}

namespace {
void CheckSettable(bool active, bool editing) {
  if (!active) throw TError(ClosedText);
  if (!editing) throw TError(NotEditingText);
}
}  // namespace

void TTable::SetString(int field, std::string_view text) {
  CheckSettable(d->Active, d->Editing());
  d->CheckField(field);
  TValue& v = d->EditBuf[static_cast<size_t>(field)];
  const TFieldDef& def = d->Fields[static_cast<size_t>(field)];
  if (text.empty()) {
    v = TValue();
  } else {
    switch (def.Type) {
      case TFieldType::Integer: {
        int32_t i = 0;
        if (!TextToInteger(text, i)) throw TError(Quoted(text) + " is not a valid integer value");
        v = TValue();
        v.Null = false;
        v.I = i;
        break;
      }
      case TFieldType::Float: {
        double f = 0;
        if (!TextToFloat(text, DecimalSeparator(), f))
          throw TError(Quoted(text) + " is not a valid floating point value");
        v = TValue();
        v.Null = false;
        v.F = f;
        break;
      }
      case TFieldType::String:
        v.Null = false;
        v.S.assign(text.substr(0, static_cast<size_t>(std::max(def.Size, 0))));
        break;
      case TFieldType::Other:
        v.Null = false;
        v.S.assign(text);
        break;
    }
  }
  d->ModifiedFlag = true;
  d->Notify(&TTableLink::RecordChanged);
}

void TTable::SetInteger(int field, int32_t value) {
  CheckSettable(d->Active, d->Editing());
  d->CheckField(field);
  const TFieldType t = d->Fields[static_cast<size_t>(field)].Type;
  if (t == TFieldType::String || t == TFieldType::Other) {
    SetString(field, std::to_string(value));
    return;
  }
  TValue& v = d->EditBuf[static_cast<size_t>(field)];
  v = TValue();
  v.Null = false;
  if (t == TFieldType::Integer) v.I = value;
  else v.F = value;
  d->ModifiedFlag = true;
  d->Notify(&TTableLink::RecordChanged);
}

void TTable::SetFloat(int field, double value) {
  CheckSettable(d->Active, d->Editing());
  d->CheckField(field);
  const TFieldType t = d->Fields[static_cast<size_t>(field)].Type;
  if (t == TFieldType::String || t == TFieldType::Other) {
    SetString(field, FloatToText15(value, DecimalSeparator()));
    return;
  }
  TValue& v = d->EditBuf[static_cast<size_t>(field)];
  if (t == TFieldType::Integer) {
    const double r = std::round(value);
    if (!(r >= INT32_MIN && r <= INT32_MAX))
      throw TError(Quoted(FloatToText15(value, DecimalSeparator())) + " is not a valid integer value");
    v = TValue();
    v.Null = false;
    v.I = static_cast<int32_t>(r);
  } else {
    v = TValue();
    v.Null = false;
    v.F = value;
  }
  d->ModifiedFlag = true;
  d->Notify(&TTableLink::RecordChanged);
}

void TTable::SetNull(int field) {
  CheckSettable(d->Active, d->Editing());
  d->CheckField(field);
  d->EditBuf[static_cast<size_t>(field)] = TValue();
  d->ModifiedFlag = true;
  d->Notify(&TTableLink::RecordChanged);
}

bool TTable::IsNullAt(int row, int field) const { return d->ValueAt(row, field).Null; }

std::string TTable::TextAt(int row, int field) const { return d->Text(d->ValueAt(row, field), field); }

// --- controls ---

void TTable::AddLink(TTableLink* link) {
  if (link != nullptr && std::find(d->Links.begin(), d->Links.end(), link) == d->Links.end())
    d->Links.push_back(link);
}

void TTable::RemoveLink(TTableLink* link) {
  d->Links.erase(std::remove(d->Links.begin(), d->Links.end(), link), d->Links.end());
}

void TTable::DisableControls() { ++d->DisableCount; }

void TTable::EnableControls() {
  if (d->DisableCount == 0) return;
  if (--d->DisableCount == 0) d->Notify(&TTableLink::DataSetChanged);
}

bool TTable::ControlsDisabled() const { return d->DisableCount > 0; }

// --- whole records ---

TRecordValues TTable::RecordValues(const TBookmark& b) const {
  return d->Decode(d->Recs[d->PostedId(b)]);
}

int TTable::StoredIndex(const TBookmark& b) const {
  if (!d->Active || !b.Valid() || b.Id >= static_cast<int64_t>(d->Recs.size()) ||
      d->Recs[static_cast<size_t>(b.Id)] == nullptr)
    return -1;
  return static_cast<int>(d->Stored.PositionOf(static_cast<uint32_t>(b.Id)));
}

TBookmark TTable::InsertRecord(int storedIndex, const TRecordValues& values) {
  d->CheckActive();
  CheckBrowseMode();
  d->CheckValueCount(values);
  d->CheckRequired(values);
  const uint32_t id = static_cast<uint32_t>(d->Recs.size());
  d->PutRecord(d->Encode(values), id, true, static_cast<size_t>(std::max(storedIndex, 0)));
  d->Cur = d->RowOfId(id);
  d->EofFlag = d->BofFlag = false;
  d->Notify(&TTableLink::DataSetChanged);
  d->Scrolled();
  TBookmark b;
  b.Id = id;
  return b;
}

void TTable::ReplaceRecord(const TBookmark& b, const TRecordValues& values) {
  d->CheckActive();
  CheckBrowseMode();
  const uint32_t id = d->PostedId(b);
  d->CheckValueCount(values);
  d->CheckRequired(values);
  d->PutRecord(d->Encode(values), id, false, 0);
  d->Cur = d->RowOfId(id);
  d->EofFlag = d->BofFlag = false;
  d->Notify(&TTableLink::DataSetChanged);
  d->Scrolled();
}

void TTable::RemoveRecord(const TBookmark& b) {
  d->CheckActive();
  CheckBrowseMode();
  const uint32_t id = d->PostedId(b);
  d->EraseRecord(id);
  d->Cur = std::min(d->Cur, d->RecordCount() - 1);
  d->EofFlag = d->BofFlag = d->RecordCount() == 0;
  d->Notify(&TTableLink::DataSetChanged);
  d->Scrolled();
}

void TTable::BeginAppend() {
  d->CheckActive();
  CheckBrowseMode();
  d->PendingBytes.clear();
  d->PendingOffsets.clear();
  d->Appending = true;
}

void TTable::AppendValues(const TRecordValues& values) {
  if (!d->Appending) throw TError("No append is in progress");
  d->CheckValueCount(values);
  d->CheckRequired(values);
  d->PendingOffsets.push_back(d->PendingBytes.size());
  d->PendingBytes += d->Encode(values);
}

size_t TTable::PendingCount() const { return d->PendingOffsets.size(); }

std::vector<TAppendFailure> TTable::AppendFailures() const {
  std::vector<TAppendFailure> failures;
  if (!d->Appending) return failures;
  const size_t n = d->PendingOffsets.size();
  std::vector<bool> failed(n);
  for (const auto& owned : d->Built) {
    const TBuiltIndex& ix = *owned;
    if (!ix.Unique) continue;
    std::vector<std::string> keys(n);
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) {
      keys[i] = d->KeyOf(ix, d->PendingBytes.data() + d->PendingOffsets[i]);
      order[i] = i;
    }
    // Among the batch, the first of equal keys passes and the later ones fail.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
    for (size_t k = 0; k < n; ++k) {
      const size_t i = order[k];
      bool taken = k > 0 && keys[order[k - 1]] == keys[i];
      if (!taken) {
        const size_t p = d->LowerBoundProbe(ix, keys[i], ix.FieldNos.size());
        taken = p < ix.Ids.size() && d->KeyOf(ix, d->Recs[ix.Ids[p]]) == keys[i];
      }
      if (taken && !failed[i]) {
        failed[i] = true;
        failures.push_back({i, ix.Name});
      }
    }
  }
  std::sort(failures.begin(), failures.end(),
            [](const TAppendFailure& a, const TAppendFailure& b) { return a.Record < b.Record; });
  return failures;
}

void TTable::CommitAppend() {
  if (!d->Appending) throw TError("No append is in progress");
  if (!AppendFailures().empty()) throw TError("Key violation");
  const size_t n = d->PendingOffsets.size();
  if (n > 0) {
    const uint32_t first = static_cast<uint32_t>(d->Recs.size());
    char* kept = d->Arena.Alloc(d->PendingBytes.size());
    std::memcpy(kept, d->PendingBytes.data(), d->PendingBytes.size());
    d->Recs.reserve(d->Recs.size() + n);
    for (size_t i = 0; i < n; ++i) {
      d->Recs.push_back(kept + d->PendingOffsets[i]);
      d->Unimaged(static_cast<uint32_t>(d->Recs.size() - 1));
      d->Stored.PushBack(first + static_cast<uint32_t>(i));
    }
    // Built afresh: one sort costs less than a million single insertions.
    for (const auto& ix : d->Built) d->Build(*ix);
    ++d->ChangeCount;
    d->Cur = d->RowOfId(first);
    d->EofFlag = d->BofFlag = false;
  }
  CancelAppend();
  d->Notify(&TTableLink::DataSetChanged);
  if (n > 0) d->Scrolled();
}

void TTable::CancelAppend() {
  d->Appending = false;
  std::string().swap(d->PendingBytes);
  std::vector<size_t>().swap(d->PendingOffsets);
}

bool TTable::ChangedSinceWrite() const { return d->Active && d->ChangeCount != 0; }
