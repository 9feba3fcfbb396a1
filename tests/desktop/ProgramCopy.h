#pragma once
// A built program copied into a program folder of the test's own, beside an empty home, registry
// and session folder, so that a test sees whatever the program touches.
//
//   struct TProgram { const char* Name; const char* Binary; };
//   class CommandLine : public kvtest::ProgramCopy<TProgram> { ... };

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/TempFolder.h"

namespace kvtest {

// P has the program's file name (Name) and where the build put it (Binary).
template <class P>
class ProgramCopy : public ::testing::TestWithParam<P> {
protected:
  void SetUp() override {
    for (const char* d : {"program", "home", "registry", "session"}) std::filesystem::create_directories(dir / d);
    std::filesystem::permissions(dir / "session", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    std::filesystem::copy_file(this->GetParam().Binary, dir / "program" / this->GetParam().Name);
  }

  // The copy, in dir/program.
  std::string Program() const { return (dir / "program" / this->GetParam().Name).string(); }

  TempFolder folder{"kv-program"};
  const std::filesystem::path dir{folder.Path()};
};

}  // namespace kvtest
