/*
 * Carries out an install or an uninstall from a command line and turns the outcome into an exit
 * status. RunCommandLine checks the options, makes the folder absolute and hands it to Install,
 * RemoveQuietly or RemoveAsking. Install drives a TInstallRun that reports back through a
 * TStoppableReport, which prints the progress and carries a signal's stop request into the run;
 * the program group is written only after the run has placed its files. Both removals go through
 * Uninstall and differ in how they ask and where they show the result.
 */
#include "installer/InstallCommand.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "installer/InstallRun.h"
#include "installer/ProgramGroup.h"
#include "installer/Uninstall.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/rtl/SysUtils.h"
#include "suite/TerminalProgress.h"

namespace installer {

// A null second field marks a switch without a value: RunCommandLine asks for those with IsSet
// alone and reads a Value only for target and uninstall.
const std::vector<vcl::TCommandLineOption> kCommandOptions = {
    {"target", "DIR", "install into the folder DIR without a window"},
    {"no-group", nullptr, "with --target: add no program group to the menu"},
    {"uninstall", "DIR", "remove the install in DIR as its record lists it"},
    {"ask", nullptr, "with --uninstall: ask in a window first, and show the outcome there"},
    {"quiet", nullptr, "print nothing but failures"},
};
const std::vector<const char*> kCommandUsages = {"--target DIR [--no-group] [--quiet]",
                                                 "--uninstall DIR [--ask | --quiet]"};

namespace {

// What the run does, a line each on standard output; on a terminal the files go by in a bar
// on standard error instead.
class TCommandReport : public TInstallReport {
public:
  explicit TCommandReport(bool quiet) : FQuiet(quiet) {}

  void Started(std::uint64_t total) override { FTotal = total; }
  void Status(const std::string& text) override { Say(text); }
  void FileStarted(const std::string& name, std::uint64_t size) override {
    // The size of the previous file joins the base only when the next one starts. With files of
    // 100 and 50 bytes FBefore is 0 during the first and 100 during the second, so 30 bytes into
    // the second FileProgress shows 130.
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
  // Only takes the bar off the terminal; Install prints the reason from FailureDetail once the run
  // has returned.
  void Failed(const std::string&) override { FBar.Clear(); }

  void Say(const std::string& text) {
    if (FQuiet) return;
    FBar.Clear();
    std::printf("%s\n", text.c_str());
    // Standard output is fully buffered when it goes to a pipe or a file; the flush lets a reader
    // there see each line as it happens.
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
  // With an error_code a failure does not throw; the name then goes on as the user gave it.
  std::error_code error;
  std::filesystem::path path = std::filesystem::absolute(dir, error);
  if (error) return dir;
  // Works on the text alone and keeps a trailing slash: /opt/x/../kv/ becomes /opt/kv/, and the
  // loop makes that /opt/kv. Its size test leaves the root folder as a single slash.
  std::string s = path.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// SIGTERM, SIGINT and SIGHUP while the files are unpacked cancel the run with its undo, as the
// window's close box does: the run reads this at its next block.
volatile std::sig_atomic_t gStopRequested = 0;
// A handler may do little more than set such a flag; TStoppableReport::Idle picks it up outside
// the handler.
extern "C" void RequestStop(int) { gStopRequested = 1; }

// Holds the three handlers for one scope: the constructor saves the earlier actions while it sets
// its own, and the destructor puts them back.
class TStopOnSignals {
public:
  TStopOnSignals() {
    struct sigaction sa {};
    sa.sa_handler = RequestStop;
    sigemptyset(&sa.sa_mask);
    // A read or write that the signal interrupts is restarted where the system allows it, so a
    // stop reaches the run through Idle and not as an I/O error.
    sa.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &sa, &FBefore[i]);
  }
  ~TStopOnSignals() {
    for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &FBefore[i], nullptr);
  }

private:
  static constexpr int kSignals[3] = {SIGTERM, SIGINT, SIGHUP};
  struct sigaction FBefore[3]{};
};

// The report that also passes a stop request on to the run.
class TStoppableReport : public TCommandReport {
public:
  using TCommandReport::TCommandReport;
  // Set after construction, because the run's own constructor needs the report first; while it is
  // null a stop request has no effect.
  TInstallRun* run = nullptr;
  void Idle() override {
    // The flag is not cleared, so Cancel is called again at every Idle after the signal.
    if (gStopRequested && run) run->Cancel();
  }
};

// Returns 0 only when the files are placed and, if a group is wanted, its result lists nothing
// missing or unrecorded. A failure with the group gives 1 but does not undo the placed files.
int Install(const std::string& dir, bool group, bool quiet) {
  auto rar = std::make_unique<TRAR>(nullptr);
  TStoppableReport report(quiet);
  TInstallRun run(*rar, report);
  run.Wire();
  report.run = &run;
  TInstallRun::TOutcome outcome;
  {
    // Lives just as long as Run: while the program group is written, a signal has its earlier
    // effect again.
    TStopOnSignals stop;
    outcome = run.Run(dir);
  }
  if (outcome != TInstallRun::ioPlaced) {
    if (!run.FailureDetail().empty()) std::fprintf(stderr, "install: %s\n", run.FailureDetail().c_str());
    return 1;
  }
  report.Say("Kelvoran 2.0 is installed in " + dir + ".");
  if (!group) return 0;
  auto link = std::make_unique<TFastShellLink>(nullptr);
  SetUpProgramGroupLink(*link);
  const TProgramGroupResult written = WriteProgramGroup(*link, dir);
  if (!written.Missing.empty() || !written.Unrecorded.empty()) return 1;
  if (!written.Files.empty())
    report.Say("The program group is in " + std::filesystem::path(written.Files[0]).parent_path().string() + ".");
  return 0;
}

// The line feed stands in front of each line, so the text can follow a heading that ends in a
// colon, and no lines give an empty string, which RemoveAsking takes as success.
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "\n" + line;
  return text;
}

// The plural is used for every number but one: "1 file and 0 folders".
std::string Summary(const std::string& dir, const TUninstallResult& result) {
  auto count = [](std::size_t n, const std::string& what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
  };
  return "Kelvoran 2.0 is removed from " + dir + ": " + count(result.Files, "file") + " and " +
         count(result.Folders, "folder") + ".";
}

// Refused entries and errors go to standard error even when quiet; only the kept entries and the
// summary are left out then. An uninstall that ran is not yet a success: the status comes from
// Complete.
int RemoveQuietly(const std::string& dir, bool quiet) {
  TUninstallResult result;
  TInstallFault fault;
  if (!Uninstall(dir, ProgramGroupFolder(), result, fault)) {
    std::fprintf(stderr, "install: %s\n", fault.Text().c_str());
    return 1;
  }
  for (const std::string& line : result.Refused) std::fprintf(stderr, "install: %s\n", line.c_str());
  for (const std::string& line : result.Errors) std::fprintf(stderr, "install: %s\n", line.c_str());
  if (!quiet) {
    for (const std::string& line : result.Kept) std::printf("Kept %s\n", line.c_str());
    std::printf("%s\n", Summary(dir, result).c_str());
  }
  return result.Complete() ? 0 : 1;
}

// From the menu's launcher: asked first, the outcome in a box, as a desktop user expects.
int RemoveAsking(int& argc, char** argv, const std::string& dir) {
  // Has to come before the first MessageDlg; the other commands never start the toolkit.
  vcl::StartApplication(argc, argv, "install");
  vcl::TApplication* app = vcl::Application();
  app->SetTitle("Kelvoran Installation");
  // Stays 0 when the user declines, as that is no failure.
  int status = 0;
  if (vcl::MessageDlg("Do you want to remove Kelvoran 2.0 from " + dir + "?", vcl::TMsgDlgType::mtConfirmation,
                      vcl::mbYes | vcl::mbNo) == vcl::mrYes) {
    TUninstallResult result;
    TInstallFault fault;
    const bool found = Uninstall(dir, ProgramGroupFolder(), result, fault);
    // A fault and a list of problems end up in the same form, each line led by a line feed, so
    // that one test for an empty string decides which box is shown.
    std::string problems = found ? Lines(result.Refused) + Lines(result.Errors) : "\n" + fault.Text();
    if (!problems.empty())
      std::fprintf(stderr, "install: Kelvoran 2.0 was not removed completely:%s\n", problems.c_str());
    // Kept entries are no problem: they are added to either box and leave the status alone.
    std::string kept = result.Kept.empty()
                           ? std::string()
                           : "\n\nThese were changed since the install and are kept:" + Lines(result.Kept);
    if (problems.empty()) {
      vcl::MessageDlg(Summary(dir, result) + kept, vcl::TMsgDlgType::mtInformation, vcl::mbOK);
    } else {
      vcl::MessageDlg("Error!  Kelvoran 2.0 was not removed completely from " + dir + ":" + problems + kept,
                      vcl::TMsgDlgType::mtError, vcl::mbOK);
      status = 1;
    }
  }
  delete app;
  return status;
}

}  // namespace

// UsageError ends the program, so each test can rely on those before it having passed.
int RunCommandLine(int& argc, char** argv, const vcl::TCommandLine& line, const vcl::TCommandLineHelp& help) {
  if (line.IsSet("uninstall")) {
    if (line.IsSet("target") || line.IsSet("no-group"))
      vcl::UsageError(help, "--uninstall goes with no other option than --ask or --quiet");
    if (line.IsSet("ask") && line.IsSet("quiet")) vcl::UsageError(help, "--ask shows its outcome: not with --quiet");
    const std::string dir = line.Value("uninstall");
    if (dir.empty()) vcl::UsageError(help, "--uninstall needs a folder");
    return line.IsSet("ask") ? RemoveAsking(argc, argv, Absolute(dir))
                             : RemoveQuietly(Absolute(dir), line.IsSet("quiet"));
  }
  if (line.IsSet("ask")) vcl::UsageError(help, "--ask goes with --uninstall");
  // Neither --uninstall nor --ask is set here, so without --target only --no-group and --quiet can
  // be left.
  if (!line.IsSet("target")) vcl::UsageError(help, "--no-group and --quiet go with --target or --uninstall");
  const std::string dir = line.Value("target");
  if (dir.empty()) vcl::UsageError(help, "--target needs a folder");
  return Install(Absolute(dir), !line.IsSet("no-group"), line.IsSet("quiet"));
}

}  // namespace installer
