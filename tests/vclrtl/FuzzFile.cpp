#include "FuzzFile.h"

#include <cstdlib>
#include <filesystem>

#include "tests/support/TempFolder.h"

namespace kvtest {

namespace {

const TempFolder& Folder() {
  // On the heap, so that the clean-up at exit still finds it.
  static const TempFolder* folder = [] {
    // Memory when it can, so that the fuzzer's many small writes stay off the disk.
    return new TempFolder("kv-fuzz", std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
  }();
  static const bool cleanUp = [] {
    std::atexit([] { delete folder; });
    return true;
  }();
  (void)cleanUp;
  return *folder;
}

}  // namespace

const std::string& FuzzFolder() { return Folder().Path(); }

std::string WriteFuzzFile(const std::string& name, const std::uint8_t* data, std::size_t size) {
  return WriteFuzzFile(name, std::string(reinterpret_cast<const char*>(data), size));
}

std::string WriteFuzzFile(const std::string& name, const std::string& bytes) { return Folder().Write(name, bytes); }

std::string ReadFuzzFile(const std::string& fileName) { return ReadBytes(fileName); }

}  // namespace kvtest
