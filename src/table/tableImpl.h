#pragma once
// The table's inner parts, shared by its units: the record blocks (null bits, fixed slots,
// String bytes) in an arena or in the loaded file's own buffer; the image (a file whose bytes
// hold the writer's text of many records, copied from at a save); the built indexes (trees
// of record ids in key order, see idSequence.h). memTable.cpp and tableEdit.cpp hold the
// table's operations, tableRecords.cpp the records and posting, tableIndex.cpp the keys and
// index builds, tableFile.cpp reading and writing the packet. Not for use outside src/table.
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
#include "table/fieldText.h"
#include "table/idSequence.h"

namespace tablepart {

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
// Slots: Integer, Date and Boolean int32, Float double, String and Other (uint32 offset in the block, uint32
// length). Values are read in place; a changed record gets a new block.
struct TLayout {
  std::vector<uint32_t> Slot;
  uint32_t Fixed = 4;
  void Build(const std::vector<TFieldDef>& fields) {
    Slot.clear();
    uint32_t at = 4 + static_cast<uint32_t>((fields.size() + 7) / 8);
    for (const TFieldDef& f : fields) {
      Slot.push_back(at);
      at += HeldAsInt32(f.Type) ? 4 : 8;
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
  // Takes other's chunks (their blocks stay where they are); allocation goes on in this one's.
  void Adopt(TArena& other) {
    for (auto& c : other.Chunks) Chunks.push_back(std::move(c));
    Reserved += other.Reserved;
    other.Clear();
  }

private:
  void NewChunk(size_t n) {
    const size_t size = std::max(n, std::clamp<size_t>(Reserved, size_t(64) << 10, MaxChunk));
    Chunks.emplace_back(new char[size]);
    Cur = Chunks.back().get();
    Left = size;
    Reserved += size;
  }

public:
  // The largest piece made at a time (but for a larger allocation): an arena of which many
  // fill side by side keeps its unused ends small.
  size_t MaxChunk = size_t(16) << 20;

private:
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

inline void PutBigEndian(std::string& out, uint64_t v, int bytes) {
  char buf[8];
  for (int i = bytes - 1; i >= 0; --i) {
    buf[i] = static_cast<char>(v & 0xFF);
    v >>= 8;
  }
  out.append(buf, static_cast<size_t>(bytes));
}

inline uint32_t IntKeyBits(int32_t v) { return static_cast<uint32_t>(v) ^ 0x80000000u; }
inline uint64_t FloatKeyBits(double v) {
  if (v == 0) v = 0;  // -0 and 0 are one key
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  return (bits >> 63) ? ~bits : bits | (1ull << 63);
}

// Index keys: per field a 0 byte for an empty value, else 1 and the value: Integer and Float
// as big-endian bits that order numerically, String as the collation's sort key (which ends
// in its only zero byte). No key is a prefix of another, so keys compare with memcmp.
inline int CompareKeys(std::string_view a, std::string_view b) {
  const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Eight bytes of a key from skip on as a big-endian number (zero bytes past its end), and which
// of its bits hold key bytes: two keys with the same first skip bytes whose tags differ under
// both masks order as their tags.
inline uint64_t KeyTag(std::string_view key, size_t skip) {
  uint64_t tag = 0;
  for (size_t i = skip; i < skip + 8; ++i) tag = (tag << 8) | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0);
  return tag;
}
inline uint64_t KeyTagMask(std::string_view key, size_t skip) {
  const size_t n = key.size() > skip ? key.size() - skip : 0;
  return n >= 8 ? ~0ull : n == 0 ? 0 : ~0ull << (64 - 8 * n);
}

struct TBuiltIndex {
  std::string Name;
  TIndexDef Def;
  std::vector<int> FieldNos;
  std::vector<TFieldType> Types;
  bool Unique = false;
  bool Descending = false;
  // Record ids in index order, each tagged with the eight bytes of its key that follow Common
  // (KeyTag), which decide most comparisons of a look-up without reading the record.
  TIdSequence Ids{true, true};
  // Bytes that every key in the index begins with (an Integer's upper bytes, mostly): the tags
  // hold what follows, where keys differ. It only shortens, when a key that differs is put.
  std::string Common;
  // String field keys of records probed lately, for the probes whose tags are equal (keys
  // alike in many bytes, probed again and again). An entry counts while its record keeps its
  // block (blocks never change, and their memory is not reused while the table is open).
  struct TCachedKey {
    const char* Block = nullptr;
    uint32_t Id = 0;
    uint32_t Field = 0;
    std::string Key;
  };
  mutable std::vector<TCachedKey> KeyCache;
};

// Built by appending: g++ 12 warns falsely (-Wrestrict) on "'" + std::string at -O3.
inline std::string Quoted(std::string_view s) {
  std::string quoted;
  quoted.reserve(s.size() + 2);
  quoted += '\'';
  quoted += s;
  quoted += '\'';
  return quoted;
}

// A number text that read well is the writer's when it has its form: an optional "-", then
// digits without a leading zero (or the single "0").
inline bool IsWrittenInteger(std::string_view text) {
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

}  // namespace tablepart
using namespace tablepart;

// Blocks of a batch append, each where it was made: the commit adopts the arena, copying none.
struct TAppendBlocks {
  TArena Arena;
  std::vector<const char*> Recs;  // in the batch's order
  size_t Bytes = 0;
  std::string Scratch;  // the block being made
  void Keep(std::string_view block) {
    char* p = Arena.Alloc(block.size());
    std::memcpy(p, block.data(), block.size());
    Recs.push_back(p);
    Bytes += block.size();
  }
};


struct TTable::TImpl {
  TTable& Owner;
  explicit TImpl(TTable& owner) : Owner(owner) {}

  std::string FileName;
  std::vector<TFieldDef> Fields;
  const TTextForm* Form = &TTextForm::CodePage();
  // Folded names of Fields with their places (FieldIndex, the duplicate checks of
  // AddFieldDef) and folded attribute names; made again when Fields was replaced as a whole.
  std::unordered_map<std::string, int> NameKeys;
  std::unordered_set<std::string> AttrKeys;
  size_t KeyedFields = SIZE_MAX;
  void KeyFields() {
    if (KeyedFields == Fields.size()) return;
    NameKeys.clear();
    AttrKeys.clear();
    NameKeys.reserve(Fields.size());
    AttrKeys.reserve(Fields.size());
    for (size_t f = 0; f < Fields.size(); ++f) {
      NameKeys.emplace(NameKey(Fields[f].Name), static_cast<int>(f));
      AttrKeys.insert(NameKey(AttrNameOf(Fields[f].Name, Form->IsUnicode())));
    }
    KeyedFields = Fields.size();
  }
  std::vector<TIndexDef> IndexDefs;
  std::unordered_map<std::string, size_t> IndexDefKeys;  // folded names of IndexDefs, their places
  std::string IndexName;
  bool Active = false;
  TTableState State = TTableState::Inactive;
  int64_t ChangeCount = 0;

  TLayout Layout;
  TByteBuffer FileBytes;  // the bytes read on open: they hold the loaded records' blocks

  // The image: a file whose bytes hold, for many records, exactly the ROW text that the writer
  // would make of them (the file loaded, or the last one written). A save copies those stretches
  // from it and makes text only for the other records. Per record id: where its ROW text
  // stands in the image, or NoImage.
  static constexpr uint32_t NoImage = UINT32_MAX;
  int ImageFd = -1;
  struct stat ImageStat {};
  std::vector<uint64_t> ImageOff;
  std::vector<uint32_t> ImageLen;
  // Marks a record as having no text in the image (new or changed values). An id past the
  // lists' end (a record made since the image) has none already.
  void Unimaged(uint32_t id) {
    Touch(id);
    if (id < ImageLen.size()) ImageLen[id] = NoImage;
  }
  // While the image is in order (it holds the text of every stored record back to back, in
  // the stored order, and nothing between), a save needs only the records changed since:
  // the unchanged ones between two changes are one stretch of the image. Touched holds each
  // record changed, inserted or deleted since, with its place in the image before (an id may
  // come more than once: its first entry counts). Beyond MaxTouched changes the save makes
  // the text on threads and walks every record anyway, and the list is given up.
  struct TTouch {
    uint32_t Id;
    uint32_t Len;
    uint64_t Off;
  };
  static constexpr size_t MaxTouched = 4096;
  bool ImageInOrder = false;
  std::vector<TTouch> Touched;
  void Touch(uint32_t id) {
    if (!ImageInOrder) return;
    if (Touched.size() >= MaxTouched) {
      ImageInOrder = false;
      std::vector<TTouch>().swap(Touched);
      return;
    }
    const bool held = id < ImageLen.size();
    Touched.push_back({id, held ? ImageLen[id] : NoImage, held ? ImageOff[id] : 0});
  }
  // Whether the lists hold every record of the stored order (ids 0, 1, ... as loaded) back to
  // back: sets ImageInOrder after a load.
  void CheckImageInOrder();
  void DropImage();
  // The image counts only while its read lease holds: another program's open for writing (a
  // write in place, a cut) breaks it first. A file without a lease is never copied from.
  bool ImageUsable();
  void SetImage(int fd);
  // The bound file as this table last read or wrote it: a descriptor of it (sharing the image's
  // lease while the image is that file), whether it had a lease then, and its identity and
  // times. A write of the bound file is refused once it was replaced or opened for writing
  // since (another window's save, another program), so that no record saved there is lost.
  int BoundFd = -1;
  bool BoundLeased = false;
  struct stat BoundStat {};
  void KnowBound(int fd, bool leased);
  void ForgetBound();
  bool BoundChanged() const;
  void CheckBound() const;  // throws TChangedOnDisk when BoundChanged
  TArena Arena;
  std::vector<const char*> Recs;  // by record id; nullptr once deleted
  // Recs keeps room for an eighth more records after a load, so that the post of a new record
  // does not copy it whole (tens of MB at millions of records) within its frame.
  void KeepRoomForNewRecords();
  // Brings the records of count ids into the cache before a walk reads them one by one: in an
  // index's order they lie anywhere in memory, and a walk that reads each when it comes waits
  // for memory twice at every record. The Recs entries and the blocks' first lines are read in
  // one loop of independent loads (which the processor overlaps, where a prefetch that misses
  // the address cache would be dropped), the second lines then prefetched. count ids of about
  // 2 lines each should fit the core's cache: FetchRun at a time.
  static constexpr size_t FetchRun = 1024;
  void FetchRecords(const uint32_t* ids, size_t count) const {
    unsigned char touched = 0;
    for (size_t k = 0; k < count; ++k) {
      const char* b = Recs[ids[k]];
      touched |= static_cast<unsigned char>(b[0]);
      __builtin_prefetch(b + 64);  // most blocks reach into a second line
    }
    asm volatile("" : : "r"(touched));  // the loads are kept: their effect is what is wanted
  }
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
  std::vector<TRecordWatch*> Watches;
  // Tells the watches of a change of one record (blocks; nullptr for none).
  void Watched(const char* before, const char* after) const {
    if (Watches.empty()) return;
    TRowView was, is;
    was.Slot = is.Slot = Layout.Slot.data();
    was.Block = before;
    is.Block = after;
    for (TRecordWatch* w : Watches) w->RecordChanged(before ? &was : nullptr, after ? &is : nullptr);
  }
  int DisableCount = 0;

  // ---------- helpers ----------
  // The order in force over every posted record.
  const TIdSequence& Order() const { return InForce ? InForce->Ids : Stored; }
  // The rows: the order in force, or only the shown records of it under a filter.
  const TIdSequence& Rows() const { return Filtering ? Shown : Order(); }
  int RecordCount() const { return static_cast<int>(Rows().size()); }  // posted rows

  // ---------- the filter (tableFilter.cpp) ----------
  // While Filtering, the rows are the records of Shown, which keeps the order in force. A
  // record posted, put back or given new values is shown (at its place); a removed one goes.
  bool Filtering = false;
  TIdSequence Shown{true};
  uint64_t ShownVersion = 0;  // counts the times the shown records were chosen anew
  size_t OrderPosition(uint32_t id) const { return InForce ? PositionIn(*InForce, id) : Stored.PositionOf(id); }
  void ShowRecord(uint32_t id);  // (again) at its place in the order in force
  void HideRecord(uint32_t id);
  // Shown made again in the order in force, with extra ids as well (a batch just added).
  void ReorderShown(const std::vector<uint32_t>& extra = {});
  // Where a row of the order in force stands among the rows: the first shown at or after it.
  size_t RowOfOrderPosition(size_t p) const;
  void DropFilter() {
    if (Filtering) ++ShownVersion;
    Filtering = false;
    Shown.Clear();
  }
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
      case TFieldType::Integer:
      case TFieldType::Date:
      case TFieldType::Boolean: v.I = BInt(b, slot); break;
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

  std::string Text(const TFieldValue& v, int f) const;

  int CurrentId() const {
    if (!Active || State == TTableState::Insert) return -1;
    if (State == TTableState::Edit) return static_cast<int>(EditId);
    const auto& rows = Rows();
    if (Cur < 0 || Cur >= static_cast<int>(rows.size())) return -1;
    return static_cast<int>(rows[static_cast<size_t>(Cur)]);
  }

  // ---------- blocks ----------
  std::string Encode(const std::vector<TValue>& values) const;
  // The block of values given in place, at out's end.
  void EncodeViews(const std::vector<TValueView>& values, std::string& out) const;

  std::vector<TValue> Decode(const char* b) const;

  const char* Keep(const std::string& block);

  // ---------- keys ----------
  void AppendFieldKey(const TBuiltIndex& ix, const char* b, size_t k, std::string& out) const;
  void AppendKey(const TBuiltIndex& ix, const char* b, std::string& out, size_t fieldCount) const;
  // The key of record id (block b; UINT32_MAX: a block of no record) against a key of as many
  // fields, field by field straight from the block: a later field is looked at only when the
  // earlier ones are equal, Integer and Float pieces are made on the stack, and a record's
  // String keys are kept in the index's cache. Each field's key ends where it can be told
  // from any other, so the pieces line up.
  int CompareRecord(const TBuiltIndex& ix, const char* b, uint32_t id, std::string_view key, size_t fieldCount,
                    std::string& scratch) const;
  std::string KeyOf(const TBuiltIndex& ix, const char* b) const;

  // First position whose (key, id) is not before the given one.
  size_t LowerBound(const TBuiltIndex& ix, std::string_view key, uint32_t id) const;
  // Where a probe stands against the keys' common bytes: 0 when it begins with them (as far as
  // it goes), and then its tag and mask; else >0 when it comes after every key, <0 before.
  int AgainstCommon(const TBuiltIndex& ix, std::string_view probe, uint64_t& tag, uint64_t& mask) const;
  // Whether a probe that begins with the common bytes ends within its tag: then a record whose
  // tag equals it has its key (as many fields of it), since no field's key begins another's.
  static bool InTag(const TBuiltIndex& ix, std::string_view probe) { return probe.size() <= ix.Common.size() + 8; }
  // Puts id with key at position pos of the index (Common shortened first if the key needs).
  void PutEntry(TBuiltIndex& ix, size_t pos, uint32_t id, std::string_view key);
  // Whether the record at position p of the index has the given key (all its fields).
  bool KeyAt(const TBuiltIndex& ix, size_t p, std::string_view key) const;
  // First position whose key (its first fields, as many as the probe holds) is not before
  // the probe.
  size_t LowerBoundProbe(const TBuiltIndex& ix, std::string_view probe, size_t fieldCount) const;

  size_t PositionIn(const TBuiltIndex& ix, uint32_t id) const { return ix.Ids.PositionOf(id); }

  int RowOfId(uint32_t id) const;

  // ---------- index building ----------
  TBuiltIndex* FindBuilt(std::string_view name) const;

  std::unique_ptr<TBuiltIndex> Prepare(const std::string& name) const;

  void Build(TBuiltIndex& ix) const;

  TBuiltIndex* BuildNamed(const std::string& name);

  // ---------- posting ----------
  void CheckRequired(const std::vector<TValue>& values) const;

  // Puts a block as record id: a new record (at storedAt in the stored order) or new values
  // of a posted one, keeping every built index in order. Throws "Key violation" before
  // anything changes.
  void PutRecord(const std::string& block, uint32_t id, bool inserting, size_t storedAt);

  void DoPost();

  // Takes a posted record out of the stored order and every built index.
  void EraseRecord(uint32_t id);

  uint32_t PostedId(const TBookmark& b) const;
  void CheckValueCount(const TRecordValues& values) const;  // and that each Date is a day
  void CheckDateValue(size_t f, bool null, int32_t value) const;
  // A Unicode table's text must be well-formed UTF-8, or its file could not be read again.
  void CheckTextValue(size_t f, bool null, std::string_view text) const;

  // ---------- batch append ----------
  bool Appending = false;
  TAppendBlocks Pending;  // the batch's records, in order
  std::vector<std::unique_ptr<TAppendPart>> PendingParts;  // filled on threads, taken into Pending
  // Checks a record's values as an append does and keeps its block in blocks (Scratch aside,
  // reads only the table: parts may call it side by side).
  void AppendTo(TAppendBlocks& blocks, const std::vector<TValueView>& values) const;
  // Drops the batch and its parts, with their blocks.
  void DropBatch();
  // The batch size, the built indexes and the change count when AppendFailures last found
  // none: the commit right after it, with nothing changed between, need not check again.
  mutable size_t CheckedPending = SIZE_MAX;
  mutable size_t CheckedBuilt = 0;
  mutable int64_t CheckedChanges = 0;

  // Drops an edit in progress without posting; no notification.
  void DropEdit();

  // ---------- file ----------
  void Release();

  class TLoader;
  class TPieceLoader;

  void Load(const std::string& path);

  void LoadBytes(TByteBuffer bytes, const std::string& where);

  // Checks that every field can be written as a ROW attribute; throws before anything is made.
  std::vector<std::string> AttrPieces() const;

  // The whole table as a data packet, into out. With an image, records whose text it holds in
  // stretches of MinCopiedStretch bytes or more are copied from it, a stretch at a time; the
  // others get their text made here.
  // When placed is given, it receives per record id where its ROW text stands in what was
  // written and how long it is (NoImage for no record), the image's lists of the new file.
  char* MakeRow(const char* b, const std::vector<std::string>& pieces, char* p) const;
  size_t RowBound(const char* b, const std::vector<std::string>& pieces) const;
  struct TPlaces {
    std::vector<uint64_t> Off;
    std::vector<uint32_t> Len;
  };
  // Per record id, whether a write copies its text from the image: the records of stretches of
  // the image (in stored order, back to back) of MinCopiedStretch bytes or more; empty when none.
  static constexpr uint64_t MinCopiedStretch = 64 << 10;
  std::vector<bool> CopiedFromImage() const;
  // verifyCopies: the image's lease is checked once every copy is done (TImageLost when broken).
  void WritePacket(TGatherOut& out, TPlaces* placed, bool verifyCopies = true);
  std::string PacketHead() const;
  // The packet of a table whose image is in order, from the touched records alone: the
  // stretches of the image between them are copied, the touched records' text is made.
  // Records what moved where; the lists are changed only by ApplyMoved, once the file is in
  // place. Throws TImageLost as WritePacket does.
  struct TMoved {
    struct TStretch {
      uint64_t From, To;  // in the image
      int64_t By;         // where it went, against where it was
    };
    std::vector<TStretch> Stretches;  // in the order of the image
    std::vector<TTouch> Made;         // the new places of the records made
    std::vector<uint32_t> Gone;       // deleted ids that had text in the image
  };
  void WriteTouched(TGatherOut& out, const std::vector<std::string>& pieces, TMoved& moved);
  void ApplyMoved(const TMoved& moved);

  // Replaces the file with the packet; the new file becomes the image.
  void WriteTo(const std::string& path);

  // The packet as text in memory.
  std::string PacketText();
};
