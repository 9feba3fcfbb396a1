// Bytes received ahead of their reader, first in, first out.
#pragma once

#include <cstddef>
#include <vector>

namespace wininet {

// One ring of memory, reused for the whole transfer: each byte is copied once on the way in and
// once on the way out, and nothing is moved in between however the two sides interleave. The
// ring grows (in order) when a push does not fit; it never shrinks before Clear.
class ByteQueue {
public:
  size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }
  void Push(const char* data, size_t length);
  // Copies up to `length` of the oldest bytes into `out` and drops them; returns how many.
  size_t Pop(char* out, size_t length);
  // Drops every byte and gives the memory back.
  void Clear();

private:
  void Grow(size_t needed);
  std::vector<char> ring_;
  size_t head_ = 0;  // where the oldest byte lies
  size_t size_ = 0;
};

}  // namespace wininet
