#pragma once
// A helper program run by a test: its standard input and output are pipes, its lines are
// read while the test's own event loop keeps running (so the test's windows still get
// their messages).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/EventLoopWait.h"

extern char** environ;

namespace kvtest {

class ChildProcess {
public:
  explicit ChildProcess(std::vector<std::string> args) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), environ) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    FIn = in[1];
    FOut = out[0];
    ::fcntl(FOut, F_SETFL, O_NONBLOCK);
  }
  ~ChildProcess() {
    Kill(SIGKILL);
    Wait();
    if (FIn >= 0) ::close(FIn);
    if (FOut >= 0) ::close(FOut);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return FPid > 0; }
  pid_t Pid() const { return FPid; }

  void Write(const std::string& line) {
    const std::string text = line + "\n";
    [[maybe_unused]] const ssize_t n = ::write(FIn, text.data(), text.size());
  }

  // The first line not yet taken that starts with prefix; empty after timeoutMs.
  std::string WaitLine(const std::string& prefix, int timeoutMs = 10000) {
    std::string found;
    PumpUntil(
        [&] {
          Read();
          for (std::size_t i = FTaken; i < FLines.size(); ++i)
            if (FLines[i].rfind(prefix, 0) == 0) {
              found = FLines[i];
              FTaken = i + 1;
              return true;
            }
          return false;
        },
        timeoutMs);
    return found;
  }

  // Every line read so far.
  const std::vector<std::string>& Lines() {
    Read();
    return FLines;
  }

  void Kill(int sig) {
    if (FPid > 0 && !FReaped) ::kill(FPid, sig);
  }
  // Exit status as waitpid gives it; -1 when it does not end within timeoutMs.
  int Wait(int timeoutMs = 10000) {
    if (FPid <= 0) return -1;
    if (FReaped) return FStatus;
    PumpUntil(
        [&] {
          if (::waitpid(FPid, &FStatus, WNOHANG) == FPid) FReaped = true;
          return FReaped;
        },
        timeoutMs);
    return FReaped ? FStatus : -1;
  }

private:
  void Read() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(FOut, buffer, sizeof buffer);
      if (n <= 0) break;
      FPartial.append(buffer, static_cast<std::size_t>(n));
    }
    std::size_t eol;
    while ((eol = FPartial.find('\n')) != std::string::npos) {
      FLines.push_back(FPartial.substr(0, eol));
      FPartial.erase(0, eol + 1);
    }
  }

  pid_t FPid = -1;
  int FIn = -1, FOut = -1;
  int FStatus = 0;
  bool FReaped = false;
  std::string FPartial;
  std::vector<std::string> FLines;
  std::size_t FTaken = 0;
};

}  // namespace kvtest
