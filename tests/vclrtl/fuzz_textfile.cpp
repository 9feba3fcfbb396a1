// Fuzz target of the text-file reader as the LiveUpdater reads its signature descriptor: the lines
// that Readln and Eof give, and what the descriptor says, must be what the format's rules give when
// read straight from the bytes.
//
// The first input byte may move the rest of the input across the reader's block boundary (behind a
// run of filler characters in the first line), so that line ends and byte 26 land on both sides of it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "FuzzFile.h"
#include "platform/vcl/rtl/SysUtils.h"
#include "platform/vcl/rtl/TextFile.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// A line ends at CR, a LF directly after it belongs to the line end, byte 26 ends the file.
std::vector<std::string> ReferenceLines(std::string bytes) {
  bytes = bytes.substr(0, bytes.find('\x1A'));
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t cr = bytes.find('\r', pos);
    if (cr == std::string::npos) cr = bytes.size();
    lines.push_back(bytes.substr(pos, cr - pos));
    pos = cr + 1;
    if (pos < bytes.size() && bytes[pos] == '\n') ++pos;
  }
  return lines;
}

struct TDescriptor {
  bool UpToDate = false;
  std::optional<std::string> CountText;  // the text after "%cnt%" of the count line
};

bool IsCountLine(const std::string& line) { return line.compare(0, 5, "%cnt%") == 0; }

TDescriptor ReferenceDescriptor(const std::vector<std::string>& lines) {
  TDescriptor d;
  if (!lines.empty() && lines[0] == "no upgrades") {
    d.UpToDate = true;
    return d;
  }
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (IsCountLine(lines[i])) {
      d.CountText = lines[i].substr(5);
      break;
    }
  }
  return d;
}

// The LiveUpdater's reading loop over the text file.
TDescriptor ReadDescriptor(const std::string& fileName) {
  TDescriptor d;
  vcl::TTextFile text(fileName);
  text.Reset();
  std::string line;
  text.Readln(line);
  if (line == "no upgrades") {
    d.UpToDate = true;
    return d;
  }
  do {
    text.Readln(line);
    if (IsCountLine(line)) {
      d.CountText = line.substr(5);
      break;
    }
  } while (!text.Eof());
  return d;
}

std::vector<std::string> ReadLines(const std::string& fileName) {
  vcl::TTextFile text(fileName);
  text.Reset();
  std::vector<std::string> lines;
  while (!text.Eof()) {
    std::string line;
    text.Readln(line);
    lines.push_back(line);
  }
  // At the end Readln yields the empty text and Eof stays true.
  std::string past = "x";
  text.Readln(past);
  Check(past.empty() && text.Eof());
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    const std::size_t before = data[0] >> 1;  // input bytes that stay in the first block
    const std::size_t filler = vcl::TTextFile::BlockSize - std::min(before, bytes.size());
    bytes = std::string(filler, 'f') + bytes;
  }
  const std::string fileName = kvtest::WriteFuzzFile("kvupd.cfg", bytes);

  const std::vector<std::string> expected = ReferenceLines(bytes);
  Check(ReadLines(fileName) == expected);

  const TDescriptor want = ReferenceDescriptor(expected);
  const TDescriptor got = ReadDescriptor(fileName);
  Check(got.UpToDate == want.UpToDate && got.CountText == want.CountText);
  if (got.CountText) {
    std::int32_t count = 0;
    const bool number = vcl::TryStrToInt(*got.CountText, count);
    try {
      Check(vcl::StrToInt(*got.CountText) == count && number);
    } catch (const vcl::EConvertError& e) {
      Check(!number && e.Message() == "'" + *got.CountText + "' is not a valid integer value");
    }
  }
  return 0;
}
