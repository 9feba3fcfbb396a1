// Fuzz target of the text-to-integer conversion: any text gives the value or the conversion error
// that a second, plain reading of the rules gives, never a crash or undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/vcl/rtl/SysUtils.h"

namespace {

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Blanks, then a signed decimal number that fits the signed 32-bit range, or a hexadecimal number
// after "$", "x", "X", "0x" or "0X" that fits 32 bits; nothing after the digits.
std::optional<std::int32_t> Reference(std::string_view text) {
  const std::size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return std::nullopt;
  text.remove_prefix(start);
  bool hex = false;
  if (text.substr(0, 2) == "0x" || text.substr(0, 2) == "0X") {
    hex = true;
    text.remove_prefix(2);
  } else if (text[0] == '$' || text[0] == 'x' || text[0] == 'X') {
    hex = true;
    text.remove_prefix(1);
  }
  bool negative = false;
  if (!hex && (text.substr(0, 1) == "+" || text.substr(0, 1) == "-")) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (!(hex ? IsHexDigit(c) : IsDigit(c))) return std::nullopt;
  while (text.size() > 1 && text[0] == '0') text.remove_prefix(1);
  if (text.size() > (hex ? 8u : 10u)) return std::nullopt;
  const std::int64_t magnitude = std::stoll(std::string(text), nullptr, hex ? 16 : 10);
  if (hex) return static_cast<std::int32_t>(static_cast<std::uint32_t>(magnitude));
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<std::int32_t> expected = Reference(text);

  std::int32_t value = 12345;
  const bool converted = vcl::TryStrToInt(text, value);
  Check(converted == expected.has_value());
  if (converted) Check(value == *expected);

  try {
    const std::int32_t thrown = vcl::StrToInt(text);
    Check(expected && thrown == *expected);
    // What IntToStr writes reads back as the same number.
    std::int32_t again = 0;
    Check(vcl::TryStrToInt(vcl::IntToStr(thrown), again) && again == thrown);
  } catch (const vcl::EConvertError& e) {
    Check(!expected);
    Check(e.Message() == "'" + text + "' is not a valid integer value");
  }
  return 0;
}
