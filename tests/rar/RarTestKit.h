#pragma once
// Helpers of the RAR tests: archives built with rar, snapshots of folder trees, and an event
// recorder for TRAR. Their temporary folders are kvtest::TempFolder.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "installer/RARArc.h"
#include "tests/support/TempFolder.h"

namespace rartest {

// Runs a shell command in a folder; its exit status.
int Run(const std::string& folder, const std::string& command);
void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
// Bytes that compress poorly, the same for the same seed.
std::string RandomBytes(std::uint32_t seed, std::size_t size);

// Everything below a folder, by relative path: "f:" and the bytes for a file, "d" for a
// folder, "l:" and the target for a symbolic link.
std::map<std::string, std::string> Snapshot(const std::string& folder);

// Renames one stored name of a RAR 5 archive to another of the same length, keeping the
// header's checksum right: builds names that rar itself refuses to store.
void PatchStoredName(const std::string& archive, const std::string& from, const std::string& to);

// Hooks every event of a TRAR and writes one line per event to the sink:
// "comment TEXT", "extracting NAME", "reqpw NAME IN", "data SIZE POSITION",
// "volume NAME MODE", "extract NAME 1|0", "error CODE".
struct Recorder {
  std::function<void(const std::string&)> sink;
  std::string password;  // what OnReqPassword leaves when the text it gets is empty
  int dataResult = 1;
  int volumeResult = 1;
  void Attach(installer::TRAR& rar);
};

}  // namespace rartest
