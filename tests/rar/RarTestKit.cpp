#include "tests/rar/RarTestKit.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace rartest {

int Run(const std::string& folder, const std::string& command) {
  std::string line = "cd '" + folder + "' && " + command + " >/dev/null 2>&1";
  int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string RandomBytes(std::uint32_t seed, std::size_t size) {
  std::mt19937 gen(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(gen());
  return bytes;
}

std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Lexical: a link must be listed under its own name, not its target's.
    std::string rel = entry.path().lexically_relative(folder).string();
    std::string& kind = tree[rel];
    if (entry.is_symlink()) {
      kind = "l:";
      kind += fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      kind = "d";
    } else {
      kind = "f:";
      kind += ReadFile(entry.path().string());
    }
  }
  return tree;
}

namespace {

std::uint32_t Crc32(const unsigned char* data, std::size_t size) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

std::uint64_t ReadVInt(const std::string& bytes, std::size_t& pos) {
  std::uint64_t value = 0;
  for (int shift = 0; pos < bytes.size(); shift += 7) {
    auto b = static_cast<unsigned char>(bytes[pos++]);
    value |= std::uint64_t{b & 0x7Fu} << shift;
    if (!(b & 0x80)) break;
  }
  return value;
}

}  // namespace

void PatchStoredName(const std::string& archive, const std::string& from, const std::string& to) {
  if (from.size() != to.size() || from.size() > 127) throw std::invalid_argument("names of one length");
  std::string bytes = ReadFile(archive);
  // The name is stored as its length followed by its bytes.
  const std::string needle = std::string(1, static_cast<char>(from.size())) + from;
  std::size_t pos = 8;  // after the signature
  bool patched = false;
  while (pos + 4 < bytes.size()) {
    std::size_t sizeAt = pos + 4;
    std::size_t p = sizeAt;
    std::uint64_t headerSize = ReadVInt(bytes, p);
    std::size_t headerStart = p, headerEnd = p + headerSize;
    ReadVInt(bytes, p);  // type
    std::uint64_t flags = ReadVInt(bytes, p);
    if (flags & 0x0001) ReadVInt(bytes, p);
    std::uint64_t dataSize = (flags & 0x0002) ? ReadVInt(bytes, p) : 0;
    std::size_t at = bytes.find(needle, headerStart);
    if (at != std::string::npos && at + needle.size() <= headerEnd) {
      bytes.replace(at + 1, to.size(), to);
      std::uint32_t crc = Crc32(reinterpret_cast<const unsigned char*>(bytes.data()) + sizeAt, headerEnd - sizeAt);
      for (int i = 0; i < 4; ++i) bytes[pos + i] = static_cast<char>(crc >> (8 * i));
      patched = true;
    }
    pos = headerEnd + dataSize;
  }
  if (!patched) throw std::runtime_error("stored name not found: " + from);
  WriteFile(archive, bytes);
}

void Recorder::Attach(installer::TRAR& rar) {
  rar.OnComment = [this](vcl::TObject*, const installer::TComment& c) {
    sink("comment " + std::string(c.text) + " " + std::to_string(c.length));
  };
  rar.OnExtracting = [this](vcl::TObject*, installer::RARHeaderData h) {
    sink("extracting " + std::string(h.FileName));
  };
  rar.OnExtract = [this](vcl::TObject*, installer::RARHeaderData h, bool ok) {
    sink("extract " + std::string(h.FileName) + (ok ? " 1" : " 0"));
  };
  rar.OnReqPassword = [this](vcl::TObject*, installer::RARHeaderData h, std::string& pw) {
    sink("reqpw " + std::string(h.FileName) + " '" + pw + "'");
    if (pw.empty()) pw = password;
  };
  rar.OnProcessData = [this](vcl::TObject*, unsigned char*, int size, std::int64_t position) {
    sink("data " + std::to_string(size) + " " + std::to_string(position));
    return dataResult;
  };
  rar.OnVolumeChange = [this](vcl::TObject*, char* name, int mode) {
    sink("volume " + std::string(name) + " " + std::to_string(mode));
    return volumeResult;
  };
  rar.OnError = [this](vcl::TObject*, int code) { sink("error " + std::to_string(code)); };
}

}  // namespace rartest
