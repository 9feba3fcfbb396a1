#include "tests/support/xserver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

extern char** environ;

namespace kvtest {

XServer::XServer(const std::string& screen) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    FError = "no pipe";
    return;
  }
  // Xvfb picks a free display itself and writes its number to the descriptor once it serves.
  // -noreset: by default the server resets whenever its last client leaves, and a program
  // that connects during a reset fails to open the display; the tests' own short-lived
  // xdotool and xprop clients leave all the time.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // -r: no auto-repeat. A test's xdotool presses and releases a key at once, but on a busy
  // machine the release may come later than the repeat delay, and one Tab would move twice.
  std::vector<std::string> args = {"Xvfb", "-displayfd", "3",       "-noreset", "-nolisten",
                                   "tcp",  "-r",         "-screen", "0",        screen + "x24"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawnp(&FPid, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) {
    FPid = -1;
    FError = "Xvfb could not be started (is the xvfb package installed?)";
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(ready[1]);
  std::string number;
  pollfd p{ready[0], POLLIN, 0};
  while (FPid > 0 && ::poll(&p, 1, 60000) > 0) {
    char c;
    if (::read(ready[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(ready[0]);
  if (!number.empty())
    FDisplay = ":" + number;
  else if (FError.empty())
    FError = "Xvfb gave no display number";
}

XServer::~XServer() {
  if (FPid <= 0) return;
  ::kill(FPid, SIGTERM);
  ::waitpid(FPid, nullptr, 0);
}

std::string XServer::Run(const std::string& command, bool withErrors) const {
  std::string out;
  FILE* pipe = ::popen(("DISPLAY=" + FDisplay + " " + command + (withErrors ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

namespace {

// The value of `xprop -notype -id W PROP`: PROP = "text", with \" and \\ escaped.
std::string QuotedValue(const std::string& line) {
  std::size_t open = line.find('"'), close = line.rfind('"');
  if (open == std::string::npos || close <= open) return {};
  std::string value;
  for (std::size_t i = open + 1; i < close; ++i) {
    if (line[i] == '\\' && i + 1 < close) ++i;
    value += line[i];
  }
  return value;
}

std::string WithoutNewline(std::string s) {
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

}  // namespace

std::vector<XWindow> XServer::Windows(pid_t pid) const {
  std::vector<XWindow> windows;
  if (FDisplay.empty()) return windows;
  std::istringstream ids(Run("xdotool search --all --onlyvisible --pid " + std::to_string(pid) + " --name ''"));
  std::string id;
  while (ids >> id) {
    XWindow w;
    w.Id = id;
    w.Name = WithoutNewline(Run("xdotool getwindowname " + id));
    w.IconName = QuotedValue(Run("xprop -notype -id " + id + " _NET_WM_ICON_NAME"));
    windows.push_back(w);
  }
  return windows;
}

std::string XServer::Scene(const std::string& windowClass) const {
  std::ostringstream out;
  out << Run("xprop -root _NET_CLIENT_LIST _NET_ACTIVE_WINDOW _NET_SUPPORTING_WM_CHECK");
  std::istringstream ids(Run("xdotool search --classname '^" + windowClass + "$'"));
  for (std::string id; ids >> id;)
    out << "window " << id << ": " << Run("xdotool getwindowname " + id)
        << Run("xwininfo -id " + id + " | grep -E 'Map State|geometry'")
        << Run("xprop -id " + id + " WM_STATE _NET_WM_STATE _NET_WM_WINDOW_TYPE");
  out << Run("xwininfo -root -tree");
  return out.str();
}

}  // namespace kvtest
