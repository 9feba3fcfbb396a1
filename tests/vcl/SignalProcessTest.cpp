// The session's signals against a window whose thread is stuck in some work.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A first SIGTERM waits for the window, which may still close cleanly; a second one that comes
// while the first has waited two seconds or more ends the program as the signal's default does.
TEST(SignalProcessTest, ASecondSignalEndsAProgramStuckPastTheFirst) {
  const kvtest::TempFolder temp("kv-stuck");
  const fs::path out = temp.File("out.txt");
  for (int sig : {SIGTERM, SIGINT}) {
    kvtest::Process program({KV_STUCK_WINDOW_BINARY}, {"QT_QPA_PLATFORM=offscreen"}, out.string());
    ASSERT_TRUE(program.Started());
    std::string said;
    for (int i = 0; i < 500 && said.find("busy") == std::string::npos; ++i) {
      std::this_thread::sleep_for(20ms);
      std::ifstream in(out);
      said.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_NE(said.find("busy"), std::string::npos);
    program.Signal(sig);
    EXPECT_EQ(program.Wait(2500ms), -1) << "a first signal leaves the stuck window its chance; " << sig;
    program.Signal(sig);
    EXPECT_EQ(program.Wait(20s), 128 + sig) << sig;
  }
}

}  // namespace
