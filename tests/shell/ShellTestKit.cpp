#include "tests/shell/ShellTestKit.h"

#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace kvtest {

namespace fs = std::filesystem;

std::vector<std::string> Tree(const std::string& folder) {
  std::vector<std::string> entries;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error))
    entries.push_back(fs::relative(it->path(), folder).string());
  std::sort(entries.begin(), entries.end());
  return entries;
}

TRunResult RunProgram(const std::vector<std::string>& argv) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(pipeFds[1], 1);
    ::dup2(pipeFds[1], 2);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  TRunResult result;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) result.Output.append(buffer, n);
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::map<std::string, std::string> LnkInfo(const std::string& fileName) {
  TRunResult r = RunProgram({"lnkinfo", fileName});
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  std::map<std::string, std::string> fields;
  // "\tLocal path\t\t\t: /opt/kelvoran/Kelvoran"
  static const std::regex field(R"(^\s*(\S.*?)\s+: (.*)$)");
  std::istringstream lines(r.Output);
  std::smatch m;
  for (std::string line; std::getline(lines, line);)
    if (std::regex_match(line, m, field)) fields[m[1]] = m[2];
  return fields;
}

void TShellHome::SetUp() {
  FRoot.emplace("kvshell");
  FEnvironment.emplace();
  for (const char* d : {"home", "data", "config", "registry", "cwd"}) fs::create_directories(Path(d));
  FEnvironment->Set("HOME", Home());
  FEnvironment->Set("XDG_DATA_HOME", Path("data"));
  FEnvironment->Set("XDG_CONFIG_HOME", Path("config"));
  FEnvironment->Set("KELVORAN_REGISTRY_ROOT", Path("registry"));
  FOldCwd = fs::current_path().string();
  fs::current_path(Cwd());
}

void TShellHome::TearDown() {
  fs::current_path(FOldCwd);
  FEnvironment.reset();
  FRoot.reset();
}

void TShellHome::SetShellFolderValue(const std::string& name, const std::string& regData) {
  std::string file = Path("registry/HKEY_CURRENT_USER.reg");
  std::string text = ReadBytes(file);
  if (text.empty())
    text =
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders]\n";
  WriteBytes(file, text + "\"" + name + "\"=" + regData + "\n");
}

std::string TShellHome::WriteRecorder(const std::string& fileName) const {
  WriteBytes(fileName,
             "#!/bin/sh\n"
             "{ printf '0=%s\\n' \"$0\"; for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done;"
             " printf 'pwd=%s\\n' \"$(pwd)\"; } > '" +
                 ArgvLog() + "'\n");
  fs::permissions(fileName, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  return fileName;
}

}  // namespace kvtest
