// What a test leaves behind of the programs it started: nothing, not even the children a
// program forked and left running, whether or not they heed a request to end.
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"

namespace kvtest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool Alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

TEST(ProcessTest, TeardownEndsTheChildrenAProgramLeftRunning) {
  // The child deaf to SIGTERM sleeps on; the program either has ended or hangs as deaf.
  const char* child = "(trap '' TERM; exec sleep 1000) & echo $! > \"$1\"";
  const struct {
    const char* Name;
    std::string Script;
    bool Ends;
  } cases[] = {
      {"the program ended", child, true},
      {"the program hangs", std::string("trap '' TERM; ") + child + "; while :; do sleep 1; done", false},
  };
  const TempFolder temp("kv-process");
  const fs::path dir = temp.Path();
  for (const auto& c : cases) {
    const fs::path pidFile = dir / "child.pid";
    fs::remove(pidFile);
    pid_t pid = 0;
    {
      Process program({"/bin/sh", "-c", c.Script, "sh", pidFile.string()}, {}, (dir / "out.txt").string());
      ASSERT_TRUE(program.Started()) << c.Name;
      ASSERT_TRUE(WaitFor([&] { return (pid = std::atoi(ReadAll(pidFile).c_str())) > 0; }, 10s)) << c.Name;
      if (c.Ends) {
        ASSERT_EQ(program.Wait(10s), 0) << c.Name << ReadAll(dir / "out.txt");
      }
      ASSERT_TRUE(Alive(pid)) << c.Name << ": the child is there before teardown";
    }
    EXPECT_TRUE(WaitFor([&] { return !Alive(pid); }, 20s)) << c.Name << ": child " << pid << " outlived the test";
    if (Alive(pid)) ::kill(pid, SIGKILL);
  }
}

// A test killed outright (a runner's timeout, a Ctrl-C) runs no teardown: its programs must
// still go with it.
TEST(ProcessTest, AProgramGoesWithATestThatIsKilled) {
  // The program's orphan comes here to be reaped, so that a zombie does not look alive.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const TempFolder temp("kv-process-killed");
  const fs::path dir = temp.Path();
  const fs::path pidFile = dir / "program.pid";
  const pid_t test = ::fork();
  ASSERT_GE(test, 0);
  if (test == 0) {
    Process program({"/bin/sh", "-c", "echo $$ > \"$1\"; exec sleep 1000", "sh", pidFile.string()}, {},
                    (dir / "out.txt").string());
    WaitFor([&] { return !ReadAll(pidFile).empty(); }, 10s);
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(test, &status, 0), test);
  ASSERT_TRUE(WIFSIGNALED(status));
  const pid_t pid = std::atoi(ReadAll(pidFile).c_str());
  ASSERT_GT(pid, 0) << ReadAll(dir / "out.txt");
  EXPECT_TRUE(WaitFor(
      [&] {
        ::waitpid(pid, nullptr, WNOHANG);
        return !Alive(pid);
      },
      10s))
      << "program " << pid << " outlived the test that started it";
  if (Alive(pid)) ::kill(pid, SIGKILL);
}

TEST(ProcessTest, AProgramThatCannotBeStartedIsNotStarted) {
  const TempFolder temp("kv-process-none");
  Process none({"/nonexistent/program"}, {}, temp.File("out.txt"));
  EXPECT_FALSE(none.Started());
}

}  // namespace
}  // namespace kvtest
