#include "installer/InstallCommand.h"

#include <cstdio>
#include <filesystem>
#include <memory>

#include "installer/InstallRun.h"
#include "installer/ProgramGroup.h"
#include "platform/vcl/rtl/SysUtils.h"
#include "suite/TerminalProgress.h"

namespace installer {

const std::vector<vcl::TCommandLineOption> kCommandOptions = {
    {"target", "DIR", "install into the folder DIR without a window"},
    {"no-group", nullptr, "with --target: add no program group to the menu"},
    {"quiet", nullptr, "print nothing but failures"},
};
const std::vector<const char*> kCommandUsages = {"--target DIR [--no-group] [--quiet]"};

namespace {

// What the run does, a line each on standard output; on a terminal the files go by in a bar
// on standard error instead.
class TCommandReport : public TInstallReport {
public:
  explicit TCommandReport(bool quiet) : FQuiet(quiet) {}

  void Started(std::uint64_t total) override { FTotal = total; }
  void Status(const std::string& text) override { Say(text); }
  void FileStarted(const std::string& name, std::uint64_t size) override {
    FBefore += FSize;
    FSize = size;
    FName = name;
    if (FQuiet) return;
    if (FBar.On())
      FBar.Show(FName, FBefore, FTotal);
    else
      Say(FileLine(name));
  }
  void FileProgress(std::uint64_t done) override {
    if (!FQuiet) FBar.Show(FName, FBefore + done, FTotal);
  }
  void Failed(const std::string&) override { FBar.Clear(); }

  void Say(const std::string& text) {
    if (FQuiet) return;
    FBar.Clear();
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
  }

private:
  bool FQuiet;
  vcl::TTerminalProgress FBar;
  std::uint64_t FTotal = 0, FBefore = 0, FSize = 0;
  std::string FName;
};

// The folder as the user named it, made absolute: the shortcuts point at it from anywhere.
std::string Absolute(const std::string& dir) {
  std::error_code error;
  std::filesystem::path path = std::filesystem::absolute(dir, error);
  if (error) return dir;
  std::string s = path.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

int Install(const std::string& dir, bool group, bool quiet) {
  auto rar = std::make_unique<TRAR>(nullptr);
  TCommandReport report(quiet);
  TInstallRun run(*rar, report);
  run.Wire();
  if (run.Run(dir) != TInstallRun::ioPlaced) {
    if (!run.FailureDetail().empty()) std::fprintf(stderr, "install: %s\n", run.FailureDetail().c_str());
    return 1;
  }
  report.Say("Kelvoran 2.0 is installed in " + dir + ".");
  if (!group) return 0;
  auto link = std::make_unique<TFastShellLink>(nullptr);
  SetUpProgramGroupLink(*link);
  const TProgramGroupResult written = WriteProgramGroup(*link, dir);
  if (!written.Missing.empty()) return 1;
  if (!written.Files.empty())
    report.Say("The program group is in " + std::filesystem::path(written.Files[0]).parent_path().string() + ".");
  return 0;
}

}  // namespace

int RunCommandLine(const vcl::TCommandLine& line, const vcl::TCommandLineHelp& help) {
  if (!line.IsSet("target")) vcl::UsageError(help, "--no-group and --quiet go with --target");
  const std::string dir = line.Value("target");
  if (dir.empty()) vcl::UsageError(help, "--target needs a folder");
  return Install(Absolute(dir), !line.IsSet("no-group"), line.IsSet("quiet"));
}

}  // namespace installer
