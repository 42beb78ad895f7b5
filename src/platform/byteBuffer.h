#pragma once
// The bytes of a file or a packet in one block: made without zeroing (a read fills them at
// once), or taken over from a string without a copy. A zero byte always follows the bytes.
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>
#include <vector>
#include <cstdint>

class TByteBuffer {
public:
  TByteBuffer() = default;
  // Takes the string's own storage.
  explicit TByteBuffer(std::string text) : Text(std::move(text)) {}
  TByteBuffer(TByteBuffer&&) noexcept = default;
  TByteBuffer& operator=(TByteBuffer&&) noexcept = default;

  // size bytes whose contents are not set (the zero after them is).
  static TByteBuffer Unset(size_t size) {
    TByteBuffer b;
    b.Block.reset(new char[size + 1]);
    b.Block[size] = 0;
    b.Size = size;
    return b;
  }

  char* data() { return Block ? Block.get() : Text.data(); }
  const char* data() const { return Block ? Block.get() : Text.data(); }
  size_t size() const { return Block ? Size : Text.size(); }
  bool empty() const { return size() == 0; }
  std::string_view View() const { return std::string_view(data(), size()); }
  // Keeps the first size bytes (size <= size()); the storage is not given back.
  void Cut(size_t size) {
    if (Block) {
      Size = size;
      Block[size] = 0;
    } else {
      Text.resize(size);
    }
  }
  // Keeps the bytes and makes room for size in all (a larger block, the bytes copied).
  void Grow(size_t size) {
    if (size <= this->size()) return;
    TByteBuffer grown = Unset(size);
    std::memcpy(grown.data(), data(), this->size());
    *this = std::move(grown);
  }
  // Gives the storage back.
  void Release() { *this = TByteBuffer(); }
  // Gives the whole pages outside the given stretches (in order of their place, within the
  // bytes) back to the system: the bytes there are lost (they read as zeros), the rest stays
  // where it is. For a block that holds only those stretches from now on.
  void GiveBackAllBut(const std::vector<std::pair<const char*, const char*>>& keep) {
    if (!Block) return;
    const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t begin = reinterpret_cast<uintptr_t>(Block.get());
    const uintptr_t end = begin + Size;
    uintptr_t from = begin;  // the start of the next stretch not kept
    auto giveBack = [&](uintptr_t a, uintptr_t b) {
      a = (a + page - 1) & ~(page - 1);
      b &= ~(page - 1);
      if (b > a) ::madvise(reinterpret_cast<void*>(a), b - a, MADV_DONTNEED);
    };
    for (const auto& [first, last] : keep) {
      const uintptr_t a = reinterpret_cast<uintptr_t>(first), b = reinterpret_cast<uintptr_t>(last);
      if (a < from || b < a || b > end) return;  // not in order: nothing more is given back
      giveBack(from, a);
      from = b;
    }
    giveBack(from, end);
  }

private:
  std::unique_ptr<char[]> Block;  // when set, the bytes are here, else in Text
  size_t Size = 0;
  std::string Text;
};
