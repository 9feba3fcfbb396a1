#pragma once
// Frames that carry window messages between the processes of a session.
// Layout and rules: docs/window-messages.md.

#include <cstddef>
#include <cstdint>
#include <string>

namespace windows::wire {

constexpr char kMagic[4] = {'K', 'V', 'W', 'M'};
constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kHeaderSize = 40;
// A data block larger than this is refused by the sender and dropped by the receiver.
constexpr std::uint32_t kMaxPayload = 1u << 20;

enum class FrameKind : std::uint8_t { Send = 1, Post = 2, Answer = 3 };

// Answer status.
constexpr std::uint16_t kHandled = 0;
constexpr std::uint16_t kNoSuchWindow = 1;

struct Frame {
  FrameKind Kind = FrameKind::Send;
  std::uint16_t Status = 0;
  std::uint32_t Msg = 0;
  std::uint64_t Hwnd = 0;
  std::uint64_t WParam = 0;
  std::uint64_t LParam = 0;  // the result in an answer
  std::string Payload;       // only the block of a sent WM_COPYDATA
};

std::string Encode(const Frame& frame);

enum class ParseResult { Incomplete, Malformed, Complete };

// Looks at the start of buffer. On Complete, frame holds the first frame and used its size.
ParseResult Parse(const std::string& buffer, Frame& frame, std::size_t& used);

}  // namespace windows::wire
