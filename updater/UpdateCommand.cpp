#include "updater/UpdateCommand.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "http/simphttp.h"
#include "platform/vcl/rtl/Classes.h"
#include "platform/vcl/rtl/SysUtils.h"
#include "platform/wininet/wininet.h"
#include "platform/winshoe/IPWatch.h"
#include "updater/IPC.h"
#include "updater/TransferProgress.h"
#include "updater/UpdateCheck.h"
#include "updater/UpdateLog.h"

namespace updater {

namespace {

constexpr const char* kBundleNeedsKey = "an offline bundle is used only with signed updates";

// What the checks report, as lines: the steps on standard output (none with --quiet), the
// transfers' progress on standard error.
class TConsoleReport : public TCheckReport {
public:
  TConsoleReport(bool quiet, TTransferProgress& progress) : FQuiet(quiet), FProgress(progress) {}
  void Status(const std::string& Text) override { Step(Text); }
  // The memo's lines repeat the status line's steps.
  void Line(const std::string&) override {}
  void Message(TCheckMessage Kind, const std::string& Text) override {
    // An error box is a step of the failure; what came of the check ends it in its last line.
    if (Kind == TCheckMessage::cmError) Step(Text);
  }
  void TransferEnded() override { FProgress.Finish(); }
  // The last step printed, so that a check's last line does not say it again.
  const std::string& LastStep() const { return FLast; }

private:
  void Step(const std::string& text) {
    if (FQuiet || text == FLast) return;
    FProgress.Finish();
    FLast = text;
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
  }
  bool FQuiet;
  TTransferProgress& FProgress;
  std::string FLast;
};

// SIGTERM (a stopped service) and SIGINT (Ctrl+C) end a transfer at once; the check then cleans
// up as after any failed download and the program ends with its reason.
int gCancelPipe[2] = {-1, -1};
volatile std::sig_atomic_t gCancelled = 0;

void OnSignal(int) {
  gCancelled = 1;
  char c = 1;
  [[maybe_unused]] ssize_t n = ::write(gCancelPipe[1], &c, 1);
}

void CancelOnSignals() {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, gCancelPipe) != 0) return;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  wininet::SetCancelHook(gCancelPipe[0], [] { return gCancelled != 0; });
}

std::string LastSegment(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  return path.substr(path.find_last_of('/') + 1);
}

void Failure(const std::string& text) {
  std::fprintf(stderr, "sigupdate: %s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace

const std::vector<vcl::TCommandLineOption>& CommandOptions() {
  static const std::vector<vcl::TCommandLineOption> options = {
      {"check", nullptr, "run the signature check, then the program check, with no window"},
      {"signatures", nullptr, "run the signature check only"},
      {"program", nullptr, "run the program check only"},
      {"quiet", nullptr, "print nothing but failures"},
      {"from", "DIR", "read the server's files from the offline bundle DIR"},
      {"status", nullptr, "print when each check last succeeded, from the log"},
  };
  return options;
}

const std::vector<const char*>& CommandUsages() {
  static const std::vector<const char*> usages = {"--check|--signatures|--program [--quiet] [--from DIR]", "--status"};
  return usages;
}

int RunCommand(const vcl::TCommandLine& given, const vcl::TCommandLineHelp& help) {
  if (given.IsSet("status")) {
    for (const auto& o : CommandOptions())
      if (o.Name != std::string("status") && given.IsSet(o.Name))
        vcl::UsageError(help, "--status goes with no other option");
    std::fputs(StatusText(ReadLog(), std::time(nullptr)).c_str(), stdout);
    return std::fflush(stdout) == 0 ? kExitNothingNew : kExitFailure;
  }
  const bool signatures = given.IsSet("check") || given.IsSet("signatures");
  const bool program = given.IsSet("check") || given.IsSet("program");
  if (!signatures && !program) vcl::UsageError(help, "--quiet and --from go with --check, --signatures or --program");
  const bool quiet = given.IsSet("quiet");
  std::string bundle = given.Value("from");
  if (given.IsSet("from") && bundle.empty()) vcl::UsageError(help, "--from needs the bundle's folder");

  CancelOnSignals();
  // The agent the update server sees is the window's.
  vcl::SetApplicationTitle(kUpdaterTitle);
  // The settings as the window reads them when it starts, and their faults said as it does.
  TRunSettings settings = ReadRunSettings();
  const vcl::TUpdateKeys& keys = settings.Keys;
  for (const std::string& fault : settings.Faults) Failure(fault);

  if (given.IsSet("from")) {
    // Only a signature ties a folder's files to the vendor: anyone can write a USB stick.
    if (!keys.Required) {
      Failure(kBundleNeedsKey);
      return kExitFailure;
    }
    while (bundle.size() > 1 && bundle.back() == '/') bundle.pop_back();
    struct stat st {};
    if (::stat(bundle.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      Failure("the offline bundle " + bundle + " is not a folder");
      return kExitFailure;
    }
    // The log and the messages name the stick's folder wherever the command was given.
    if (char* real = ::realpath(bundle.c_str(), nullptr)) {
      bundle = real;
      std::free(real);
    }
  } else {
    winshoe::TWinshoeIPWatch watch(nullptr);
    watch.CheckNow();
    if (!watch.IsOnline()) {
      Failure(kNoConnection);
      return kExitFailure;
    }
  }

  // The memo's warning, which the steps' lines do not carry.
  if (!keys.Required && !quiet) std::printf("%s\n", kUnverified);
  TTransferProgress progress(stderr);
  TConsoleReport report(quiet, progress);
  http::TSimpleHTTP http(nullptr);
  UseUpdaterSettings(http);
  UseProxySettings(http, settings.Proxy);
  if (!quiet)
    http.OnTransferProgress = [&](vcl::TObject*, http::THTTPProgressInfo p) {
      progress.Update(LastSegment(http.URL()), p.BytesRead, p.TotalSize);
    };
  TUpdateFetch fetch(http, [&](const std::string& text) { report.Status(text); });
  fetch.SetServers(settings.Servers);
  fetch.SetBundle(bundle);

  TSignatureCheck signatureCheck(fetch, keys, report);
  TProgramCheck programCheck(fetch, keys, report);
  std::vector<TUpdateCheck*> checks;
  if (signatures) checks.push_back(&signatureCheck);
  if (program) checks.push_back(&programCheck);
  bool failed = false, fetchedNew = false;
  for (TUpdateCheck* check : checks) {
    if (gCancelled) break;
    try {
      check->Run();
    } catch (const std::exception&) {
      // Its text is the outcome's.
    }
    progress.Finish();
    if (check->Outcome() == TCheckOutcome::ocFailed) {
      failed = true;
      Failure(std::string("the ") + (check == &signatureCheck ? "signature" : "program") +
              " check failed: " + check->OutcomeText());
    } else {
      fetchedNew = fetchedNew || check->Outcome() == TCheckOutcome::ocNew;
      if (!quiet && check->OutcomeText() != report.LastStep()) std::printf("%s\n", check->OutcomeText().c_str());
    }
  }
  if (gCancelled && !failed) {
    failed = true;
    Failure("stopped by a signal before the checks were done");
  }

  // The end of a run is the window's close: its working files go, and the product's main
  // program, when it runs, hears of it.
  DeleteWorkFiles();
  TIPCClient client(nullptr);
  SendCloseNotice(client);
  std::fflush(stdout);
  return failed ? kExitFailure : fetchedNew ? kExitSomethingNew : kExitNothingNew;
}

}  // namespace updater
