#pragma once
// A built program run by a test as a user starts it: its output goes to a file, its input
// comes from nothing or from lines the test writes, it is signalled and waited for with a
// deadline, and it is ended, with all it started, when the test ends.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace kvtest {

class Process {
public:
  // env comes before the test's own environment, so it wins. The program starts in folder,
  // or in the test's current folder when that is empty.
  Process(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& output,
          bool pipeInput = false, const std::string& folder = {}) {
    // Orphans of a program come to the test, which can then reap them when it ends the group;
    // left to an init that never reaps they would stay about as zombies.
    [[maybe_unused]] static const bool reaper = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    // Left out where env sets them: a shell in between would let the later entry win.
    for (char** e = environ; *e; ++e) {
      const std::string_view entry(*e);
      const std::string_view name = entry.substr(0, entry.find('=') + 1);
      bool set = false;
      for (auto& mine : env) set = set || std::string_view(mine).starts_with(name);
      if (!set) envp.push_back(*e);
    }
    envp.push_back(nullptr);
    int in[2] = {-1, -1};
    if (pipeInput && ::pipe2(in, O_CLOEXEC) != 0) return;
    // The child reports a failed start through this pipe, which an exec closes.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
      if (pipeInput) ::close(in[0]), ::close(in[1]);
      return;
    }
    const pid_t test = ::getpid();
    FPid = ::fork();
    if (FPid == 0) Exec(args.data(), envp.data(), pipeInput ? in[0] : -1, output.c_str(), folder, test, report[1]);
    ::close(report[1]);
    int error = 0;
    if (FPid > 0 && ::read(report[0], &error, sizeof error) == sizeof error) {
      ::waitpid(FPid, nullptr, 0);
      FPid = -1;
    }
    ::close(report[0]);
    if (pipeInput) {
      ::close(in[0]);
      FIn = in[1];
    }
  }
  // Ends what the test started and left: the program and everything in its process group,
  // children it forked and helpers they started included, first asked, then killed.
  ~Process() {
    if (FIn >= 0) ::close(FIn);
    if (FPid <= 0) return;
    ::kill(-FPid, SIGTERM);
    if (!GroupGone(std::chrono::seconds(3))) {
      ::kill(-FPid, SIGKILL);
      GroupGone(std::chrono::seconds(10));
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  bool Started() const { return FPid > 0; }
  pid_t Pid() const { return FPid; }
  void Signal(int sig) { ::kill(FPid, sig); }
  // A line on the program's standard input (only with pipeInput).
  void WriteLine(const std::string& line) {
    const std::string text = line + "\n";
    [[maybe_unused]] ssize_t n = ::write(FIn, text.data(), text.size());
  }
  // The exit status, 128 + the signal's number when a signal ended it, or -1 when it has not
  // ended within the wait.
  int Wait(std::chrono::milliseconds limit) {
    if (FDone) return FStatus;
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(FPid, &status, WNOHANG) == FPid) {
        FDone = true;
        FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return FStatus;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

private:
  // In the forked child: only calls that are safe between fork and exec in a threaded program.
  [[noreturn]] static void Exec(char** argv, char** envp, int input, const char* output, const std::string& folder,
                                pid_t test, int report) {
    // A group of its own, so that teardown reaches whatever the program starts; and gone
    // with the test when a runner's timeout or a Ctrl-C kills the test outright.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != test) ::_exit(127);
    const int in = input >= 0 ? input : ::open("/dev/null", O_RDONLY);
    const int out = ::open(output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0 ||
        (!folder.empty() && ::chdir(folder.c_str()) != 0))
      Fail(report);
    if (in > 2) ::close(in);
    if (out > 2) ::close(out);
    // The signals a program's own settings are about start as a desktop starts them, not as
    // the test runner may have left them.
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    for (int sig : {SIGTERM, SIGINT, SIGXFSZ, SIGPIPE}) ::sigaction(sig, &standard, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[0], argv, envp);
    Fail(report);
  }
  [[noreturn]] static void Fail(int report) {
    const int error = errno;
    [[maybe_unused]] ssize_t n = ::write(report, &error, sizeof error);
    ::_exit(127);
  }
  // Reaps the group's members as they end (orphans among them come to the test), until none
  // is left or the time is up.
  bool GroupGone(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      while (::waitpid(-FPid, nullptr, WNOHANG) > 0) FDone = true;
      if (::kill(-FPid, 0) != 0 && errno == ESRCH) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  pid_t FPid = -1;
  int FIn = -1;
  bool FDone = false;
  int FStatus = -1;
};

template <class Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

inline std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace kvtest
