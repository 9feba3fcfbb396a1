#pragma once
// A file of the fuzz process's own, in a private temporary folder that goes when the process ends.

#include <cstddef>
#include <cstdint>
#include <string>

namespace kvtest {

// The private folder, created on first use.
const std::string& FuzzFolder();
// Writes bytes as FuzzFolder()/name and returns the full name.
std::string WriteFuzzFile(const std::string& name, const std::uint8_t* data, std::size_t size);
std::string WriteFuzzFile(const std::string& name, const std::string& bytes);
std::string ReadFuzzFile(const std::string& fileName);

}  // namespace kvtest
