#include "platform/windows/Wire.h"

#include <gtest/gtest.h>

#include <functional>

using namespace windows::wire;

namespace {

Frame Sample() {
  Frame f;
  f.Kind = FrameKind::Send;
  f.Msg = 0x004A;
  f.Hwnd = 0x1122334455667788ull;
  f.WParam = 0xC001;
  f.LParam = 0xFFFFFFFFFFFFFFFEull;
  f.Payload = std::string("\x03max\0\0", 6);
  return f;
}

void SetU32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

TEST(Wire, LayoutIsLittleEndianWithTheBlockAfterTheHeader) {
  const std::string bytes = Encode(Sample());
  ASSERT_EQ(bytes.size(), kHeaderSize + 6);
  EXPECT_EQ(bytes.substr(0, 4), "KVWM");
  EXPECT_EQ(bytes[4], 1);  // version
  EXPECT_EQ(bytes[5], 1);  // send
  EXPECT_EQ(bytes[8], 0x4A);
  EXPECT_EQ(bytes[12], 6);  // payload length
  EXPECT_EQ(static_cast<unsigned char>(bytes[16]), 0x88);
  EXPECT_EQ(static_cast<unsigned char>(bytes[23]), 0x11);
  EXPECT_EQ(static_cast<unsigned char>(bytes[24]), 0x01);
  EXPECT_EQ(static_cast<unsigned char>(bytes[25]), 0xC0);
  EXPECT_EQ(bytes.substr(40), std::string("\x03max\0\0", 6));
}

TEST(Wire, RoundTripAndTrailingBytesLeftAlone) {
  const Frame in = Sample();
  std::string bytes = Encode(in) + "next";
  Frame out;
  std::size_t used = 0;
  ASSERT_EQ(Parse(bytes, out, used), ParseResult::Complete);
  EXPECT_EQ(used, kHeaderSize + 6);
  EXPECT_EQ(out.Kind, in.Kind);
  EXPECT_EQ(out.Msg, in.Msg);
  EXPECT_EQ(out.Hwnd, in.Hwnd);
  EXPECT_EQ(out.WParam, in.WParam);
  EXPECT_EQ(out.LParam, in.LParam);
  EXPECT_EQ(out.Payload, in.Payload);
}

TEST(Wire, EveryShorterPrefixIsIncomplete) {
  const std::string bytes = Encode(Sample());
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    Frame out;
    std::size_t used = 0;
    EXPECT_EQ(Parse(bytes.substr(0, n), out, used), ParseResult::Incomplete) << n << " bytes";
  }
}

TEST(Wire, MalformedFramesAreRecognised) {
  struct Case {
    const char* what;
    std::function<void(std::string&)> spoil;
  };
  const Case cases[] = {
      {"wrong magic", [](std::string& s) { s[0] = 'X'; }},
      {"wrong magic seen in the first bytes", [](std::string& s) { s = "KX"; }},
      {"wrong version", [](std::string& s) { s[4] = 2; }},
      {"kind 0", [](std::string& s) { s[5] = 0; }},
      {"kind 4", [](std::string& s) { s[5] = 4; }},
      {"status on a send", [](std::string& s) { s[6] = 1; }},
      {"payload over the bound", [](std::string& s) { SetU32(s, 12, kMaxPayload + 1); }},
      {"payload on another message", [](std::string& s) { SetU32(s, 8, 0x0400); }},
      {"posted WM_COPYDATA", [](std::string& s) { s[5] = 2; }},
      {"answer with a payload", [](std::string& s) { s[5] = 3; }},
      {"answer with an unknown status",
       [](std::string& s) {
         s = s.substr(0, kHeaderSize);
         s[5] = 3;
         SetU32(s, 12, 0);
         s[6] = 9;
       }},
  };
  for (const Case& c : cases) {
    std::string bytes = Encode(Sample());
    c.spoil(bytes);
    Frame out;
    std::size_t used = 0;
    EXPECT_EQ(Parse(bytes, out, used), ParseResult::Malformed) << c.what;
  }
}

TEST(Wire, LargestBlockIsAccepted) {
  Frame f = Sample();
  f.Payload.assign(kMaxPayload, 'x');
  Frame out;
  std::size_t used = 0;
  EXPECT_EQ(Parse(Encode(f), out, used), ParseResult::Complete);
  EXPECT_EQ(out.Payload.size(), kMaxPayload);
}
