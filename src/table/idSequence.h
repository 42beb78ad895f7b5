#pragma once
// A sequence of record ids with every change and look-up in logarithmic time: the stored order
// and each built index of a table. It is a tree whose leaves hold runs of ids and whose inner
// nodes know how many ids lie below each child, so that the id at a position, an insert or an
// erase at a position, and (when the sequence tracks positions) the position of an id each
// walk one path from the root. Ids are below 2^31; the sequence does not check that an id is
// held only once. Each id may carry a tag, a number the owner chooses (an index keeps its key's
// first bytes there): tags stand next to their ids in the leaves, and inner nodes hold each
// child's first id and tag, so a descent by LowerBound reads one array per level and no
// record, except where tags are equal.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class TIdSequence {
public:
  // trackPositions: keep, per id, the leaf that holds it, so that PositionOf works.
  // tagged: keep each id's tag (else every tag reads 0 and costs nothing).
  explicit TIdSequence(bool trackPositions = false, bool tagged = false);
  ~TIdSequence();
  TIdSequence(const TIdSequence&) = delete;
  TIdSequence& operator=(const TIdSequence&) = delete;

  size_t size() const { return Count; }
  bool empty() const { return Count == 0; }
  uint32_t operator[](size_t pos) const {  // pos < size()
    if (pos - CachedStart < CachedCount) return CachedIds[pos - CachedStart];
    return At(pos);
  }
  // tags: one per id, or empty (every tag 0).
  void Assign(const std::vector<uint32_t>& ids, const std::vector<uint64_t>& tags = {});
  void AssignRange(uint32_t count);  // 0, 1, ..., count - 1
  void Clear();
  void Insert(size_t pos, uint32_t id, uint64_t tag = 0);  // pos <= size()
  void Erase(size_t pos);                // pos < size()
  void PushBack(uint32_t id) { Insert(size(), id); }
  // The position of an id; size() when it is not held. Needs trackPositions.
  size_t PositionOf(uint32_t id) const;
  // The first position whose id does not come before the probe (before(id, tag) is true for
  // a leading run of the sequence and false after it). One descent from the root: each inner
  // node's children are told apart by their first ids and tags, kept in the node, so the probe
  // sees about log2(size()) ids and no position is looked up.
  template <typename Before>
  size_t LowerBound(Before before) const {
    return LowerBoundBy(&before, [](const void* probe, uint32_t id, uint64_t tag) {
      return (*static_cast<const Before*>(probe))(id, tag);
    });
  }
  std::vector<uint32_t> ToVector() const;
  // Every tag becomes high | tag >> (8 * bytes) (just high from 8 bytes on): for an owner whose
  // tags begin later in a longer number, when they are to begin bytes earlier.
  void ShiftTags(size_t bytes, uint64_t high);

  // In order, from the first id.
  class TIterator {
  public:
    uint32_t operator*() const;
    TIterator& operator++();
    bool operator!=(const TIterator& o) const { return Leaf != o.Leaf || At != o.At; }

  private:
    friend class TIdSequence;
    const void* Leaf = nullptr;
    size_t At = 0;
  };
  TIterator begin() const;
  TIterator end() const { return TIterator(); }
  // At a position (end() when pos >= size()); reads only, so walks may start side by side.
  TIterator IteratorAt(size_t pos) const;

private:
  struct TNode;
  uint32_t At(size_t pos) const;
  size_t LowerBoundBy(const void* probe, bool (*before)(const void*, uint32_t, uint64_t)) const;
  void Forget() const {
    CachedLeaf = nullptr;
    CachedIds = nullptr;
    CachedCount = 0;
    CachedStart = 0;
  }
  TNode* LeafFor(size_t& pos) const;
  // After node's first id changed: its parent's note of it, and up while it is a first child.
  static void FirstChanged(TNode* node);
  void SplitIfFull(TNode* node);
  void Remember(TNode* leaf, size_t from);
  // The leaf last looked up and its first position: walks and repeated look-ups of one row
  // need no descent. Any change forgets it.
  mutable const TNode* CachedLeaf = nullptr;
  mutable const uint32_t* CachedIds = nullptr;
  mutable size_t CachedStart = 0, CachedCount = 0;
  size_t Count = 0;
  std::unique_ptr<TNode> Root;
  bool Track;
  bool Tagged;
  // By id, when tracking, the leaf that holds it: in pages that are added as ids grow, so that
  // a new id never copies the whole map (which at ten million ids would take a frame).
  static constexpr unsigned PageBits = 16;
  std::vector<std::unique_ptr<TNode*[]>> LeafPages;
  TNode*& LeafOf(uint32_t id) {
    const size_t page = id >> PageBits;
    if (page >= LeafPages.size()) LeafPages.resize(page + 1);
    if (!LeafPages[page]) LeafPages[page] = std::make_unique<TNode*[]>(size_t(1) << PageBits);
    return LeafPages[page][id & ((1u << PageBits) - 1)];
  }
  const TNode* LeafOf(uint32_t id) const {
    const size_t page = id >> PageBits;
    if (page >= LeafPages.size() || !LeafPages[page]) return nullptr;
    return LeafPages[page][id & ((1u << PageBits) - 1)];
  }
};
