#include "platform/windows/Wire.h"

#include <cstring>

namespace windows::wire {

namespace {

constexpr std::uint32_t kCopyData = 0x004A;

void Put(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint64_t Get(const std::string& in, std::size_t at, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i)
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
  return value;
}

}  // namespace

std::string Encode(const Frame& frame) {
  std::string out;
  out.reserve(kHeaderSize + frame.Payload.size());
  out.append(kMagic, sizeof kMagic);
  Put(out, kVersion, 1);
  Put(out, static_cast<std::uint8_t>(frame.Kind), 1);
  Put(out, frame.Status, 2);
  Put(out, frame.Msg, 4);
  Put(out, frame.Payload.size(), 4);
  Put(out, frame.Hwnd, 8);
  Put(out, frame.WParam, 8);
  Put(out, frame.LParam, 8);
  out += frame.Payload;
  return out;
}

ParseResult Parse(const std::string& buffer, Frame& frame, std::size_t& used) {
  // Judge what is there as early as possible, so that garbage is dropped before it piles up.
  const std::size_t have = buffer.size();
  const std::size_t magicBytes = have < sizeof kMagic ? have : sizeof kMagic;
  if (std::memcmp(buffer.data(), kMagic, magicBytes) != 0) return ParseResult::Malformed;
  if (have > 4 && static_cast<std::uint8_t>(buffer[4]) != kVersion) return ParseResult::Malformed;
  if (have < kHeaderSize) return ParseResult::Incomplete;

  const auto kind = static_cast<std::uint8_t>(buffer[5]);
  if (kind < 1 || kind > 3) return ParseResult::Malformed;
  Frame f;
  f.Kind = static_cast<FrameKind>(kind);
  f.Status = static_cast<std::uint16_t>(Get(buffer, 6, 2));
  f.Msg = static_cast<std::uint32_t>(Get(buffer, 8, 4));
  const auto length = static_cast<std::uint32_t>(Get(buffer, 12, 4));
  f.Hwnd = Get(buffer, 16, 8);
  f.WParam = Get(buffer, 24, 8);
  f.LParam = Get(buffer, 32, 8);

  if (length > kMaxPayload) return ParseResult::Malformed;
  if (length != 0 && !(f.Kind == FrameKind::Send && f.Msg == kCopyData)) return ParseResult::Malformed;
  if (f.Kind != FrameKind::Answer && f.Status != 0) return ParseResult::Malformed;
  if (f.Kind == FrameKind::Answer && f.Status > kNoSuchWindow) return ParseResult::Malformed;
  if (f.Kind == FrameKind::Post && f.Msg == kCopyData) return ParseResult::Malformed;
  if (have < kHeaderSize + length) return ParseResult::Incomplete;

  f.Payload.assign(buffer, kHeaderSize, length);
  frame = std::move(f);
  used = kHeaderSize + length;
  return ParseResult::Complete;
}

}  // namespace windows::wire
