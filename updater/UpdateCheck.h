#pragma once
// The LiveUpdater's two checks without a window, which the window's buttons and the command line
// both run. A check is an object whose Run() takes these steps in order:
//
//   fetch     the descriptor from the update server into a working file (TUpdateFetch: the
//             servers of the list in turn, the one that answers serves the rest of the check)
//   verify    its statement, when update keys are set (SignedFile.h); refused, it is deleted unread
//             and its refusal is the check's one box
//   read      the descriptor: the new signatures' count, or the program's title, versions,
//             address and description
//   decide    whether anything is new
//   download  the upgrade package, checked against its own statement or its published checksum
//             (UpgradePackage.h); the program check only
//
// and tells what happens, as it happens, through a TCheckReport, the way a job tells its UI
// delegate: the window turns the reports into its status line, memo, labels, bars and boxes, the
// command line into lines on its outputs. Every text is made here, once. When Run() returns,
// Outcome() says what came of the check and OutcomeText() says it in a line. A step that fails
// reports its failure first and may then raise (the fetch's own error, a refused package); the
// outcome is then ocFailed, OutcomeText() is the exception's text, and the exception goes on
// to the caller (the window's default error box, the command line's last line).
//
// Every run, however it ends, appends its line to the log (UpdateLog.h): the check's Name(),
// the server that answered, the outcome and the statement the check went by, if any
// (SetStatement).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/vcl/rtl/Classes.h"
#include "platform/vcl/rtl/IniFiles.h"
#include "suite/ProxySettings.h"
#include "suite/UpdateServer.h"
#include "updater/UpdateFetch.h"
#include "updater/UpdaterFiles.h"

namespace updater {

inline constexpr const char* kNoConnection = "No internet connection detected!";
// The first line of every check's log when neither the build nor the settings give a key.
inline constexpr const char* kUnverified =
    "Downloads are not verified: this LiveUpdater has no update key built in and none is set (UpdateKey).";

// The machine's settings, read once when a run (the window, a command line) starts, and what
// cannot be used of them, each fault a text the user is shown at once.
struct TRunSettings {
  vcl::TUpdateServers Servers;
  vcl::TUpdateKeys Keys;
  vcl::TProxySettings Proxy;
  std::vector<std::string> Faults;
};
TRunSettings ReadRunSettings();

enum class TCheckMessage { cmInformation, cmError };
// The program's details as its descriptor gives them, in the order they are read.
enum class TUpgradeDetail { udTitle, udPublishedVersion, udUpgradeURL, udInstalledVersion, udDescription };
enum class TCheckOutcome {
  ocNone,      // not run yet
  ocFailed,    // the check could not be made; OutcomeText() says why
  ocUpToDate,  // nothing new
  ocNew,       // new signatures, or an upgrade package stored
};

class TCheckReport {
public:
  virtual ~TCheckReport() = default;
  // What the check does now, or what came of it (the window's status line).
  virtual void Status(const std::string& Text) = 0;
  // A line of the check's log (the page's memo), its time already in front.
  virtual void Line(const std::string& Text) = 0;
  // A message the user is to see before the check goes on (the window's box).
  virtual void Message(TCheckMessage Kind, const std::string& Text) = 0;
  // One of the program's details, as read or as the default that stands for a missing one.
  virtual void Detail(TUpgradeDetail /*Which*/, const std::string& /*Text*/) {}
  // A file's transfer is over: its progress goes back to empty.
  virtual void TransferEnded() {}
  // The check no longer needs the caller to wait: the window's buttons may be used again.
  // Said at the end of every run and also earlier, when a step has failed; more than once is
  // no harm.
  virtual void Ready() {}
  // A moment for the caller to show what was reported, before a step that may take long.
  virtual void Refresh() {}
  // The package's download starts after Ready(): the window, which answers during it, keeps
  // its buttons out of use until the next Ready(), so that no second check starts inside it.
  virtual void Downloading() {}
};

// A fetched descriptor as a check reads it: its bytes, the very ones whose statement was
// checked; none when it could not be fetched or was refused (Refused: the user has been told).
struct TDescriptor {
  std::optional<std::string> Bytes;
  bool Refused = false;
};

// What both checks share: the fetch, the keys, the report and the outcome.
class TUpdateCheck {
public:
  TUpdateCheck(TUpdateFetch& Fetch, const vcl::TUpdateKeys& Keys, TCheckReport& Report)
      : FFetch(Fetch), FKeys(Keys), FReport(Report) {}
  virtual ~TUpdateCheck() = default;
  TUpdateCheck(const TUpdateCheck&) = delete;
  TUpdateCheck& operator=(const TUpdateCheck&) = delete;

  // The steps, then the log's line.
  void Run();
  // "signatures" or "program", as the log and the command line name the check.
  virtual const char* Name() const = 0;
  TCheckOutcome Outcome() const { return FOutcome; }
  const std::string& OutcomeText() const { return FOutcomeText; }
  // The serial and publication time of the signed statement the last run went by; empty
  // when it went by none.
  const std::string& StatementSerial() const { return FStatementSerial; }
  const std::string& StatementPublished() const { return FStatementPublished; }

protected:
  // The check's own steps; a run starts failed until one of them decides otherwise. Without
  // any key, the run's log says first that nothing it downloads is verified.
  virtual void Steps() = 0;
  void Decide(TCheckOutcome outcome, const std::string& text);
  // Tells the user of a failure; the first one is the run's reason.
  void Fail(const std::string& text);
  // A working file created anew; when it cannot be, the caller is ready again before the error.
  std::unique_ptr<vcl::TFileStream> CreateWorkFile(const char* name);
  // The fetched descriptor's bytes, read once from its working file, when they may be read: no
  // key is set, or its statement holds. Otherwise it is deleted unread and the user told why.
  TDescriptor Trusted(const char* name);
  // The statement a step verified the check's files by.
  void SetStatement(const std::string& serial, const std::string& published);
  // "(12:00:00) :" and the text, as the pages' memos show a line.
  static std::string Stamped(const std::string& text);

  TUpdateFetch& FFetch;
  const vcl::TUpdateKeys& FKeys;
  TCheckReport& FReport;

private:
  void Log() const;
  TCheckOutcome FOutcome = TCheckOutcome::ocNone;
  std::string FOutcomeText;
  std::string FStatementSerial, FStatementPublished;
};

// The signature check: kvupd.cfg says "no upgrades" or counts the new signatures.
class TSignatureCheck : public TUpdateCheck {
public:
  using TUpdateCheck::TUpdateCheck;
  const char* Name() const override { return "signatures"; }
  // The count of the last descriptor that gave one.
  std::int32_t NewSignatureCount() const { return FNewSignatureCount; }

protected:
  void Steps() override;

private:
  void Read(const TDescriptor& descriptor);
  std::int32_t FNewSignatureCount = 0;
};

// The program check: kvupd.ini publishes a version; a newer one than the installed one is
// downloaded into the working folder (the program folder, or the state folder).
class TProgramCheck : public TUpdateCheck {
public:
  using TUpdateCheck::TUpdateCheck;
  const char* Name() const override { return "program"; }
  std::int32_t PublishedVersion() const { return FPublishedVersion; }
  std::int32_t InstalledVersion() const { return FInstalledVersion; }
  bool UpgradeAvailable() const { return FPublishedVersion > FInstalledVersion; }
  // Where the last run stored the package; empty when it stored none.
  const std::string& Package() const { return FPackage; }

protected:
  void Steps() override;

private:
  void Read(const TDescriptor& descriptor);
  void Download(const vcl::TIniFile& ini);
  std::int32_t FPublishedVersion = 0;
  std::int32_t FInstalledVersion = 0;
  std::string FPackage;
};

// Fetches path into file through a stream that stops past limit (said as limitText), so that a
// server sending on and on fails the fetch before it fills the disk.
void FetchAtMost(TUpdateFetch& fetch, const std::string& path, vcl::TStream& file, std::int64_t limit,
                 const char* limitText);

}  // namespace updater
