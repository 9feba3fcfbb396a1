#include "updater/PackageHasher.h"

#include <unistd.h>

#include <algorithm>

namespace updater {

namespace {
// What may wait for the hash: the download is held back past it rather than fill the memory.
constexpr std::size_t kMaxQueued = std::size_t{64} << 20;
}  // namespace

TPackageHasher::TPackageHasher() : FThread([this] { Run(); }) {}

TPackageHasher::~TPackageHasher() {
  FAbort = true;
  {
    std::lock_guard<std::mutex> guard(FLock);
    FFinish = true;
  }
  FChanged.notify_all();
  FThread.join();
}

void TPackageHasher::Prefix(int fd, std::int64_t count) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FPrefixFd = fd;
    FPrefix = count;
    FIdle = false;
  }
  FChanged.notify_all();
}

void TPackageHasher::Update(const void* data, std::size_t size) {
  if (size == 0) return;
  std::unique_lock<std::mutex> guard(FLock);
  FChanged.wait(guard, [&] { return FQueued < kMaxQueued; });
  const char* bytes = static_cast<const char*>(data);
  FBlocks.emplace_back(bytes, bytes + size);
  FQueued += size;
  FIdle = false;
  guard.unlock();
  FChanged.notify_all();
}

std::optional<vcl::TSha256Digest> TPackageHasher::Final() {
  std::unique_lock<std::mutex> guard(FLock);
  FChanged.wait(guard, [&] { return FIdle && FBlocks.empty() && FPrefix == 0; });
  const bool failed = FFailed;
  FFailed = false;
  vcl::TSha256Digest digest = FHash.Final();
  if (failed) return std::nullopt;
  return digest;
}

void TPackageHasher::Run() {
  std::unique_lock<std::mutex> guard(FLock);
  for (;;) {
    FChanged.wait(guard, [&] { return FFinish || FPrefix > 0 || !FBlocks.empty(); });
    if (FPrefix > 0) {
      // The kept part, read with offsets of its own: the download's writes go on meanwhile.
      const int fd = FPrefixFd;
      const std::int64_t count = FPrefix;
      guard.unlock();
      std::vector<char> block(1 << 20);
      bool whole = true;
      for (std::int64_t at = 0; at < count && !FAbort;) {
        const ssize_t got = ::pread(fd, block.data(), std::min<std::int64_t>(count - at, block.size()), at);
        if (got <= 0) {
          whole = false;
          break;
        }
        FHash.Update(block.data(), static_cast<std::size_t>(got));
        at += got;
      }
      guard.lock();
      FFailed = FFailed || !whole;
      FPrefix = 0;
    } else if (!FBlocks.empty()) {
      std::vector<char> block = std::move(FBlocks.front());
      FBlocks.pop_front();
      FQueued -= block.size();
      guard.unlock();
      FChanged.notify_all();
      FHash.Update(block.data(), block.size());
      guard.lock();
    } else if (FFinish) {
      return;
    }
    if (FPrefix == 0 && FBlocks.empty()) FIdle = true;
    FChanged.notify_all();
  }
}

}  // namespace updater
