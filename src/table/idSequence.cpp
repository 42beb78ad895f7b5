/*
 * Keeps a sequence of ids in a balanced tree, so that reading, inserting and erasing at a position
 * and finding an id's position need no walk through all ids. Leaves hold the ids and are chained
 * for iteration; inner nodes hold a count, a first id and a first tag for each child, which must
 * change together with the child. Insert and Erase adjust the counts on the way down and then
 * repair the structure upwards, by splitting full nodes or removing empty ones. At also keeps the
 * last leaf it used in cache fields, which the changing methods drop first through Forget.
 */
#include "table/idSequence.h"

#include <algorithm>

namespace {
constexpr size_t LeafMax = 512;   // ids in a leaf before it splits
constexpr size_t InnerMax = 64;   // children of an inner node before it splits
// Half of LeafMax, so a freshly assigned leaf takes 256 more ids before it splits.
constexpr size_t LeafFill = 256;  // ids per leaf when a whole sequence is assigned
constexpr size_t InnerFill = 32;
}  // namespace

struct TIdSequence::TNode {
  TNode* Parent = nullptr;
  // Must equal the index in Parent->Kids, because PositionOf, FirstChanged and the split and erase
  // steps rely on it; Renumber restores it after a shift.
  size_t Slot = 0;  // where it stands among its parent's children
  size_t Count = 0;  // ids below
  bool IsLeaf = true;
  std::vector<uint32_t> Ids;                 // a leaf's ids
  std::vector<uint64_t> Tags;                // and their tags, when the sequence keeps them
  std::vector<std::unique_ptr<TNode>> Kids;  // an inner node's children
  // KidCount, KidFirst and KidTag run parallel to Kids: an insertion or removal in one must be
  // made in all four at the same index.
  std::vector<size_t> KidCount;              // and their Counts, read without visiting them
  std::vector<uint32_t> KidFirst;            // their first ids
  std::vector<uint64_t> KidTag;              // and those ids' tags
  TNode* Prev = nullptr;                     // neighbouring leaves
  TNode* Next = nullptr;
  // Of a node that holds ids.
  uint32_t FirstId() const { return IsLeaf ? Ids.front() : KidFirst.front(); }
  uint64_t FirstTag() const {
    if (!IsLeaf) return KidTag.front();
    // A leaf without tags answers 0, and the parents then store 0 as well.
    return Tags.empty() ? 0 : Tags.front();
  }
  // The kid must already hold its ids, since its count and first id are copied here. Slot is taken
  // before the push, and the move comes last because it empties kid. Counts of nodes above this
  // one are left to the caller.
  void AddKid(std::unique_ptr<TNode> kid) {
    kid->Parent = this;
    kid->Slot = Kids.size();
    Count += kid->Count;
    KidCount.push_back(kid->Count);
    KidFirst.push_back(kid->FirstId());
    KidTag.push_back(kid->FirstTag());
    Kids.push_back(std::move(kid));
  }
};

namespace {
// After children were put in or taken out from a place on.
template <typename Kids>
void Renumber(Kids& kids, size_t from) {
  for (size_t i = from; i < kids.size(); ++i) kids[i]->Slot = i;
}

// Where id stands in a leaf's ids: sixteen at a time without a branch per id, which the
// compiler turns into vector compares.
size_t Find(const std::vector<uint32_t>& ids, uint32_t id) {
  const uint32_t* p = ids.data();
  const size_t n = ids.size();
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    // Only tells whether the block has a hit; the loop after it finds the place. For an id at
    // index 37, the blocks at 0 and 16 pass, the one at 32 stops, and the last loop walks from 32
    // to 37. An absent id gives ids.size().
    unsigned hit = 0;
    for (size_t j = 0; j < 16; ++j) hit |= static_cast<unsigned>(p[i + j] == id);
    if (hit != 0) break;
  }
  while (i < n && p[i] != id) ++i;
  return i;
}
}  // namespace

// Root is an empty leaf from the start, never null, so descents need no check.
TIdSequence::TIdSequence(bool trackPositions, bool tagged)
    : Root(std::make_unique<TNode>()), Track(trackPositions), Tagged(tagged) {}

// Carries a node's new first id and tag up to its ancestors.
void TIdSequence::FirstChanged(TNode* node) {
  for (TNode* parent = node->Parent; parent != nullptr && node->Count > 0; node = parent, parent = parent->Parent) {
    const size_t at = node->Slot;
    parent->KidFirst[at] = node->FirstId();
    parent->KidTag[at] = node->FirstTag();
    // Past slot 0 the parent's own first id is another child's, so nothing higher changes.
    if (at != 0) return;
  }
}
// Defined here because destroying Root needs the complete TNode, which only this file has.
TIdSequence::~TIdSequence() = default;


// Turns pos from a place in the sequence into a place in the returned leaf. With child counts 256,
// 256 and 232, position 600 becomes 344, then 88 in the third child. The last child is taken
// without a test, so a pos equal to the size ends one past its ids.
TIdSequence::TNode* TIdSequence::LeafFor(size_t& pos) const {
  TNode* node = Root.get();
  while (!node->IsLeaf) {
    const size_t last = node->Kids.size() - 1;
    size_t i = 0;
    for (; i < last && pos >= node->KidCount[i]; ++i) pos -= node->KidCount[i];
    node = node->Kids[i].get();
  }
  return node;
}

// pos must be below size(). The call is const but moves the cache to the leaf it read from.
uint32_t TIdSequence::At(size_t pos) const {
  const TNode* leaf = nullptr;
  size_t start = 0;
  // The next leaf, as a walk reaches it; else a descent.
  if (CachedLeaf != nullptr && CachedLeaf->Next != nullptr) {
    // With a cached leaf that starts at 256 and holds 256 ids, the next one starts at 512, so
    // position 512 is read there without a descent.
    const size_t nextStart = CachedStart + CachedLeaf->Ids.size();
    if (pos >= nextStart && pos - nextStart < CachedLeaf->Next->Ids.size()) {
      leaf = CachedLeaf->Next;
      start = nextStart;
    }
  }
  if (leaf == nullptr) {
    size_t at = pos;
    leaf = LeafFor(at);
    // LeafFor has reduced at to the offset in the leaf; the difference is the leaf's first
    // position.
    start = pos - at;
  }
  CachedLeaf = leaf;
  CachedIds = leaf->Ids.data();
  CachedStart = start;
  CachedCount = leaf->Ids.size();
  return leaf->Ids[pos - start];
}

void TIdSequence::Remember(TNode* leaf, size_t from) {
  if (!Track) return;
  for (size_t i = from; i < leaf->Ids.size(); ++i) {
    const uint32_t id = leaf->Ids[i];
    // One leaf is noted per id, so tracking expects each id once in the sequence.
    LeafOf(id) = leaf;
  }
}

void TIdSequence::Clear() {
  Forget();
  Count = 0;
  Root = std::make_unique<TNode>();
  // The pages point to leaves that went with the old root.
  LeafPages.clear();
}

// Builds the tree from the bottom up, with all leaves at the same depth. When tags are given there
// must be one for each id; a tagged sequence without them gets zeros.
void TIdSequence::Assign(const std::vector<uint32_t>& ids, const std::vector<uint64_t>& tags) {
  Clear();
  if (ids.empty()) return;
  const bool withTags = Tagged && !tags.empty();
  std::vector<std::unique_ptr<TNode>> level;
  TNode* prev = nullptr;
  for (size_t at = 0; at < ids.size(); at += LeafFill) {
    auto leaf = std::make_unique<TNode>();
    const size_t n = std::min(LeafFill, ids.size() - at);
    leaf->Ids.assign(ids.begin() + static_cast<std::ptrdiff_t>(at), ids.begin() + static_cast<std::ptrdiff_t>(at + n));
    if (withTags)
      leaf->Tags.assign(tags.begin() + static_cast<std::ptrdiff_t>(at), tags.begin() + static_cast<std::ptrdiff_t>(at + n));
    else if (Tagged)
      leaf->Tags.assign(n, 0);
    leaf->Count = n;
    leaf->Prev = prev;
    if (prev != nullptr) prev->Next = leaf.get();
    prev = leaf.get();
    Remember(leaf.get(), 0);
    level.push_back(std::move(leaf));
  }
  // Each round groups up to 32 nodes under a new parent until one is left. 10000 ids make 40
  // leaves, then 2 inner nodes, then the root.
  while (level.size() > 1) {
    std::vector<std::unique_ptr<TNode>> up;
    for (size_t at = 0; at < level.size(); at += InnerFill) {
      auto inner = std::make_unique<TNode>();
      inner->IsLeaf = false;
      for (size_t i = at; i < std::min(level.size(), at + InnerFill); ++i) inner->AddKid(std::move(level[i]));
      up.push_back(std::move(inner));
    }
    level.swap(up);
  }
  Root = std::move(level.front());
  Count = ids.size();
}

void TIdSequence::AssignRange(uint32_t count) {
  std::vector<uint32_t> ids(count);
  for (uint32_t i = 0; i < count; ++i) ids[i] = i;
  Assign(ids);
}

void TIdSequence::Insert(size_t pos, uint32_t id, uint64_t tag) {
  Forget();
  ++Count;
  TNode* node = Root.get();
  while (!node->IsLeaf) {
    ++node->Count;
    const size_t last = node->Kids.size() - 1;
    size_t i = 0;
    // Unlike in LeafFor, a pos equal to the child's count stays in that child, as an append at its
    // end. So pos can be 0 only in the first child, when the id goes to the very front.
    for (; i < last && pos > node->KidCount[i]; ++i) pos -= node->KidCount[i];
    ++node->KidCount[i];
    if (pos == 0) {  // the new id comes first in that child
      node->KidFirst[i] = id;
      node->KidTag[i] = Tagged ? tag : 0;
    }
    node = node->Kids[i].get();
  }
  ++node->Count;
  node->Ids.insert(node->Ids.begin() + static_cast<std::ptrdiff_t>(pos), id);
  if (Tagged) node->Tags.insert(node->Tags.begin() + static_cast<std::ptrdiff_t>(pos), tag);
  if (Track) {
    LeafOf(id) = node;
  }
  // Comes last, as a split moves ids to another leaf and has to note that for the tracked ones.
  SplitIfFull(node);
}

// Moves the upper half into a new right neighbour: 513 ids become 256 and 257. The parent gains a
// child by this and may have to split in turn, up to the root.
void TIdSequence::SplitIfFull(TNode* node) {
  const bool full = node->IsLeaf ? node->Ids.size() > LeafMax : node->Kids.size() > InnerMax;
  if (!full) return;
  auto right = std::make_unique<TNode>();
  right->IsLeaf = node->IsLeaf;
  if (node->IsLeaf) {
    const size_t half = node->Ids.size() / 2;
    right->Ids.assign(node->Ids.begin() + static_cast<std::ptrdiff_t>(half), node->Ids.end());
    node->Ids.resize(half);
    if (Tagged) {
      right->Tags.assign(node->Tags.begin() + static_cast<std::ptrdiff_t>(half), node->Tags.end());
      node->Tags.resize(half);
    }
    right->Count = right->Ids.size();
    right->Next = node->Next;
    if (right->Next != nullptr) right->Next->Prev = right.get();
    node->Next = right.get();
    right->Prev = node;
    Remember(right.get(), 0);
  } else {
    const size_t half = node->Kids.size() / 2;
    // AddKid also gives the moved children their new parent and slots; the entries left behind are
    // cut off below.
    for (size_t i = half; i < node->Kids.size(); ++i) right->AddKid(std::move(node->Kids[i]));
    node->Kids.resize(half);
    node->KidCount.resize(half);
    node->KidFirst.resize(half);
    node->KidTag.resize(half);
  }
  // Must precede the parent's update, which copies both counts. The parent's own count stays, as
  // no id was added or lost.
  node->Count -= right->Count;
  TNode* parent = node->Parent;
  if (parent == nullptr) {
    // A new root above the two halves.
    auto root = std::make_unique<TNode>();
    root->IsLeaf = false;
    root->AddKid(std::move(Root));
    root->AddKid(std::move(right));
    Root = std::move(root);
    return;
  }
  right->Parent = parent;
  const size_t at = node->Slot;
  parent->KidCount[at] = node->Count;
  parent->KidCount.insert(parent->KidCount.begin() + static_cast<std::ptrdiff_t>(at + 1), right->Count);
  parent->KidFirst.insert(parent->KidFirst.begin() + static_cast<std::ptrdiff_t>(at + 1), right->FirstId());
  parent->KidTag.insert(parent->KidTag.begin() + static_cast<std::ptrdiff_t>(at + 1), right->FirstTag());
  parent->Kids.insert(parent->Kids.begin() + static_cast<std::ptrdiff_t>(at + 1), std::move(right));
  // Gives right its slot too, and moves up those of the children after it.
  Renumber(parent->Kids, at + 1);
  SplitIfFull(parent);
}

void TIdSequence::Erase(size_t pos) {
  Forget();
  --Count;
  TNode* node = Root.get();
  while (!node->IsLeaf) {
    --node->Count;
    const size_t last = node->Kids.size() - 1;
    size_t i = 0;
    for (; i < last && pos >= node->KidCount[i]; ++i) pos -= node->KidCount[i];
    --node->KidCount[i];
    node = node->Kids[i].get();
  }
  --node->Count;
  // Must be done while the id can still be read from the leaf.
  if (Track) LeafOf(node->Ids[pos]) = nullptr;
  node->Ids.erase(node->Ids.begin() + static_cast<std::ptrdiff_t>(pos));
  if (Tagged) node->Tags.erase(node->Tags.begin() + static_cast<std::ptrdiff_t>(pos));
  // pos is now the place in the leaf; 0 means that the first id noted in the parent is out of
  // date.
  bool firstGone = pos == 0;
  // An emptied node leaves its parent; a root with one child gives way to it.
  while (node->Count == 0 && node->Parent != nullptr) {
    TNode* parent = node->Parent;
    if (node->IsLeaf) {
      // Taken out of the chain before the parent's erase below destroys the leaf.
      if (node->Prev != nullptr) node->Prev->Next = node->Next;
      if (node->Next != nullptr) node->Next->Prev = node->Prev;
    }
    const size_t at = node->Slot;
    parent->Kids.erase(parent->Kids.begin() + static_cast<std::ptrdiff_t>(at));
    Renumber(parent->Kids, at);
    parent->KidCount.erase(parent->KidCount.begin() + static_cast<std::ptrdiff_t>(at));
    parent->KidFirst.erase(parent->KidFirst.begin() + static_cast<std::ptrdiff_t>(at));
    parent->KidTag.erase(parent->KidTag.begin() + static_cast<std::ptrdiff_t>(at));
    // The question is now asked of the parent: its first id changed only if its first child was
    // removed.
    firstGone = at == 0;
    node = parent;
  }
  if (firstGone) FirstChanged(node);
  while (!Root->IsLeaf && Root->Kids.size() == 1) {
    std::unique_ptr<TNode> kid = std::move(Root->Kids.front());
    // A null Parent marks the root, where the upward loops stop.
    kid->Parent = nullptr;
    Root = std::move(kid);
  }
  if (!Root->IsLeaf && Root->Kids.empty()) Root = std::make_unique<TNode>();
}

// Gives the first position whose id does not come before the probe, or size() if there is none.
// The before function must answer true for a front part of the sequence and false for the rest, as
// both searches halve on it.
size_t TIdSequence::LowerBoundBy(const void* probe, bool (*before)(const void*, uint32_t, uint64_t)) const {
  const TNode* node = Root.get();
  size_t pos = 0;
  // Below the root, the first child's first id is the node's own, which came before the probe.
  size_t lo = 0;
  while (!node->IsLeaf) {
    const auto& kids = node->Kids;
    const uint32_t* firsts = node->KidFirst.data();
    const uint64_t* tags = node->KidTag.data();
    size_t hi = kids.size();
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (before(probe, firsts[mid], tags[mid])) lo = mid + 1;
      else hi = mid;
    }
    if (lo == 0) return pos;  // only at the root: every id comes after the probe
    // The answer lies in the last child whose first id comes before the probe, or at its end.
    for (size_t i = 0; i + 1 < lo; ++i) pos += node->KidCount[i];
    // If three children start before the probe, the counts of the first two were added and the
    // search goes on in the third.
    node = kids[lo - 1].get();
    lo = 1;
  }
  const uint32_t* ids = node->Ids.data();
  const uint64_t* tags = Tagged ? node->Tags.data() : nullptr;
  size_t hi = node->Ids.size();
  // A leaf with one id skips the search; an empty root leaf gives 0.
  if (lo > hi) lo = hi;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (before(probe, ids[mid], tags != nullptr ? tags[mid] : 0)) lo = mid + 1;
    else hi = mid;
  }
  return pos + lo;
}

size_t TIdSequence::PositionOf(uint32_t id) const {
  const TNode* node = Track ? LeafOf(id) : nullptr;
  // size() stands for "not found", and is also the answer when positions are not tracked.
  if (node == nullptr) return size();
  size_t pos = Find(node->Ids, id);
  for (const TNode* parent = node->Parent; parent != nullptr; node = parent, parent = parent->Parent) {
    const size_t* counts = parent->KidCount.data();
    // Adds the ids of the siblings to the left, level by level up to the root.
    for (size_t i = 0; i < node->Slot; ++i) pos += counts[i];
  }
  return pos;
}

void TIdSequence::ShiftTags(size_t bytes, uint64_t high) {
  if (!Tagged || bytes == 0) return;
  // Drops the low bytes and puts high on top: with 2 bytes and high 0xABCD000000000000,
  // 0x1122334455667788 becomes 0xABCD112233445566. From 8 bytes on nothing of the tag remains, and
  // shifting by 64 bits would be undefined.
  auto shift = [&](uint64_t& tag) { tag = bytes >= 8 ? high : high | tag >> (8 * bytes); };
  std::vector<TNode*> todo{Root.get()};
  while (!todo.empty()) {
    TNode* node = todo.back();
    todo.pop_back();
    for (uint64_t& tag : node->Tags) shift(tag);
    // The copies in the parents get the same change, so they still equal the first tags of their
    // children.
    for (uint64_t& tag : node->KidTag) shift(tag);
    for (const auto& kid : node->Kids) todo.push_back(kid.get());
  }
}

std::vector<uint32_t> TIdSequence::ToVector() const {
  std::vector<uint32_t> out;
  out.reserve(size());
  for (const uint32_t id : *this) out.push_back(id);
  return out;
}

TIdSequence::TIterator TIdSequence::begin() const {
  if (size() == 0) return TIterator();
  const TNode* node = Root.get();
  while (!node->IsLeaf) node = node->Kids.front().get();
  TIterator it;
  it.Leaf = node;
  return it;
}

TIdSequence::TIterator TIdSequence::IteratorAt(size_t pos) const {
  if (pos >= size()) return TIterator();
  TIterator it;
  // LeafFor changes pos to the offset in the leaf, so At must be set after it.
  it.Leaf = LeafFor(pos);
  it.At = pos;
  return it;
}

uint32_t TIdSequence::TIterator::operator*() const { return static_cast<const TNode*>(Leaf)->Ids[At]; }

TIdSequence::TIterator& TIdSequence::TIterator::operator++() {
  const TNode* leaf = static_cast<const TNode*>(Leaf);
  // After the last leaf, Leaf becomes null with At at 0.
  if (++At >= leaf->Ids.size()) {
    At = 0;
    leaf = leaf->Next;
    // Emptied leaves have left the chain, so the next one holds ids.
    Leaf = leaf;
  }
  return *this;
}
