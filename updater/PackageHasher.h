#pragma once
// The package's SHA-256, taken on a thread of its own while the download goes on, so that a
// large package costs the time of its transfer, not of its transfer and its hash one after the
// other; a resumed one hashes its kept part meanwhile too.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "suite/Digest.h"

namespace updater {

class TPackageHasher {
public:
  TPackageHasher();
  ~TPackageHasher();
  TPackageHasher(const TPackageHasher&) = delete;
  TPackageHasher& operator=(const TPackageHasher&) = delete;

  // Hashes the first count bytes of the file fd first (it reads them with its own offsets),
  // before anything Update() gives. Only before the first Update().
  void Prefix(int fd, std::int64_t count);
  // The next bytes, in order.
  void Update(const void* data, std::size_t size);
  // The digest of all bytes given; nullopt when the kept part could not be read whole. The
  // hasher then starts over, empty.
  std::optional<vcl::TSha256Digest> Final();

private:
  void Run();

  std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<std::vector<char>> FBlocks;
  std::size_t FQueued = 0;
  int FPrefixFd = -1;
  std::int64_t FPrefix = 0;
  bool FFinish = false;
  bool FIdle = true;
  bool FFailed = false;
  std::atomic<bool> FAbort{false};  // a download given up does not wait for its kept part's hash
  vcl::TSha256 FHash;
  std::thread FThread;
};

}  // namespace updater
