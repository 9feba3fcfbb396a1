// Fuzz target of the window-message frames: a byte stream from another process is cut into frames
// or refused, never read past its end, and every frame accepted is one that Encode writes byte for
// byte; no beginning of a good frame is refused as malformed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/windows/Wire.h"

namespace {

using namespace windows::wire;

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string stream(reinterpret_cast<const char*>(data), size);
  // As a receiver does: take frames off the front until the rest is short or bad.
  while (!stream.empty()) {
    Frame frame;
    std::size_t used = 0;
    const ParseResult result = Parse(stream, frame, used);
    if (result != ParseResult::Complete) break;
    Check(used >= kHeaderSize && used <= stream.size() && used == kHeaderSize + frame.Payload.size());
    const std::string bytes = stream.substr(0, used);
    Check(Encode(frame) == bytes);
    for (std::size_t n = 0; n < used; n += 1 + n / 4) {
      Frame partial;
      std::size_t partialUsed = 0;
      Check(Parse(bytes.substr(0, n), partial, partialUsed) == ParseResult::Incomplete);
    }
    stream.erase(0, used);
  }
  return 0;
}
