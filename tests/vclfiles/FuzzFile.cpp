#include "FuzzFile.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kvtest {

const std::string& FuzzFolder() {
  // Never destroyed, so that the clean-up at exit still finds the name.
  static const std::string* folder = [] {
    // Memory when it can, so that the fuzzer's many small writes stay off the disk.
    std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = base + "/kv-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder for the fuzz files");
    return new std::string(pattern);
  }();
  static const bool cleanUp = [] {
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(*folder, ignored);
    });
    return true;
  }();
  (void)cleanUp;
  return *folder;
}

std::string WriteFuzzFile(const std::string& name, const std::uint8_t* data, std::size_t size) {
  return WriteFuzzFile(name, std::string(reinterpret_cast<const char*>(data), size));
}

std::string WriteFuzzFile(const std::string& name, const std::string& bytes) {
  const std::string fileName = FuzzFolder() + "/" + name;
  std::filesystem::create_directories(std::filesystem::path(fileName).parent_path());
  std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + fileName);
  return fileName;
}

std::string ReadFuzzFile(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace kvtest
