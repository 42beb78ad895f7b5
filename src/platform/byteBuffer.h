#pragma once
// The bytes of a file or a packet in one block: made without zeroing (a read fills them at
// once), or taken over from a string without a copy. A zero byte always follows the bytes.
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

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

private:
  std::unique_ptr<char[]> Block;  // when set, the bytes are here, else in Text
  size_t Size = 0;
  std::string Text;
};
