#include "platform/wininet/bytequeue.h"

#include <algorithm>
#include <cstring>

namespace wininet {

namespace {
constexpr size_t kFirstCapacity = size_t{16} * 1024;
}

void ByteQueue::Grow(size_t needed) {
  std::vector<char> bigger(std::max({needed, ring_.size() * 2, kFirstCapacity}));
  const size_t kept = Pop(bigger.data(), size_);
  ring_.swap(bigger);
  head_ = 0;
  size_ = kept;
}

void ByteQueue::Push(const char* data, size_t length) {
  if (length == 0) return;
  if (size_ + length > ring_.size()) Grow(size_ + length);
  const size_t tail = (head_ + size_) % ring_.size();
  const size_t first = std::min(length, ring_.size() - tail);
  std::memcpy(ring_.data() + tail, data, first);
  std::memcpy(ring_.data(), data + first, length - first);
  size_ += length;
}

size_t ByteQueue::Pop(char* out, size_t length) {
  const size_t n = std::min(length, size_);
  if (n == 0) return 0;
  const size_t first = std::min(n, ring_.size() - head_);
  std::memcpy(out, ring_.data() + head_, first);
  std::memcpy(out + first, ring_.data(), n - first);
  head_ = (head_ + n) % ring_.size();
  size_ -= n;
  if (size_ == 0) head_ = 0;
  return n;
}

void ByteQueue::Clear() {
  std::vector<char>().swap(ring_);
  head_ = 0;
  size_ = 0;
}

}  // namespace wininet
