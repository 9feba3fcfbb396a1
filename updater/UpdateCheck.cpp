#include "updater/UpdateCheck.h"

#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>

#include "platform/vcl/rtl/IniFiles.h"
#include "platform/vcl/rtl/Registry.h"
#include "platform/vcl/rtl/SysUtils.h"
#include "platform/vcl/rtl/TextFile.h"
#include "suite/UpdateSerials.h"
#include "updater/BusyServers.h"
#include "updater/PartialDownload.h"
#include "updater/SignedFile.h"
#include "updater/UpdateLog.h"
#include "updater/UpgradePackage.h"

namespace updater {

using namespace vcl;

namespace {

constexpr const char* kProductKey = "\\SOFTWARE\\D Networks\\Kelvoran";
constexpr const char* kSection = "UGINFO";
constexpr std::int64_t kSignatureDescriptorLimit = 1 << 20;

}  // namespace

// The server decides how much it sends. A working file stops as soon as it passes what the
// program would read of it anyway, before it fills the disk; that is a failed fetch.
void FetchAtMost(TUpdateFetch& fetch, const std::string& path, TStream& file, std::int64_t limit,
                 const char* limitText) {
  TCappedStream bounded(
      file, limit,
      Format("The file %s from the update server is larger than %s; its download was stopped", path, limitText));
  fetch.Get(path, bounded);
}

TRunSettings ReadRunSettings() {
  TRunSettings settings;
  const std::string machineFault = MachineSettingsFault();
  settings.Servers = UpdateServers();
  settings.Keys = UpdateKeys();
  settings.Proxy = ProxySettings();
  for (const std::string& fault : {machineFault, settings.Servers.Error, settings.Keys.Error, settings.Proxy.Error})
    if (!fault.empty()) settings.Faults.push_back(fault);
  return settings;
}

// ---- what both checks share

void TUpdateCheck::Run() {
  FOutcome = TCheckOutcome::ocFailed;
  FOutcomeText.clear();
  FStatementSerial.clear();
  FStatementPublished.clear();
  if (!FKeys.Required) FReport.Line(Stamped(kUnverified));
  try {
    Steps();
  } catch (const std::exception& e) {
    // The exception says more than the box a step showed before it.
    FOutcome = TCheckOutcome::ocFailed;
    FOutcomeText = e.what();
    Log();
    throw;
  }
  Log();
}

void TUpdateCheck::Log() const {
  TLogEntry entry;
  entry.Time = std::time(nullptr);
  entry.Check = Name();
  entry.Result = FOutcome == TCheckOutcome::ocNew        ? "new"
                 : FOutcome == TCheckOutcome::ocUpToDate ? "up-to-date"
                                                         : "failed";
  entry.Server = FFetch.Answered();
  entry.Serial = FStatementSerial;
  entry.Published = FStatementPublished;
  entry.Text = FOutcomeText;
  AppendToLog(entry);
}

void TUpdateCheck::SetStatement(const std::string& serial, const std::string& published) {
  FStatementSerial = serial;
  FStatementPublished = published;
}

void TUpdateCheck::Decide(TCheckOutcome outcome, const std::string& text) {
  FOutcome = outcome;
  FOutcomeText = text;
}

void TUpdateCheck::Fail(const std::string& text) {
  FOutcome = TCheckOutcome::ocFailed;
  if (FOutcomeText.empty()) FOutcomeText = text;
  FReport.Message(TCheckMessage::cmError, text);
}

std::unique_ptr<TFileStream> TUpdateCheck::CreateWorkFile(const char* name) {
  try {
    return std::make_unique<TFileStream>(WorkFile(name), fmCreate);
  } catch (...) {
    FReport.Ready();
    throw;
  }
}

TDescriptor TUpdateCheck::Trusted(const char* name) {
  TDescriptor descriptor;
  std::string file = WorkFile(name);
  // Read once, whole (the fetch stopped it at 1 MiB): what is checked below is what is read.
  {
    std::ifstream in(file, std::ios::binary);
    if (!in) return descriptor;
    descriptor.Bytes = std::string(std::istreambuf_iterator<char>(in), {});
    if (in.bad()) {
      descriptor.Bytes.reset();
      return descriptor;
    }
  }
  if (!FKeys.Required) return descriptor;
  TStatementCheck check = VerifyDescriptor(FFetch, std::string("/lupdate/") + name, name, *descriptor.Bytes, FKeys);
  FReport.TransferEnded();  // the statement's fetch moved it
  if (check.Statement) {
    SetStatement(std::to_string(check.Statement->Serial), StatementTime(check.Statement->Published));
    return descriptor;
  }
  DeleteFile(file);
  descriptor.Bytes.reset();
  descriptor.Refused = true;
  Fail(check.Refusal);
  return descriptor;
}

std::string TUpdateCheck::Stamped(const std::string& text) { return "(" + TimeToStr() + ") :" + text; }

// ---- signature check

void TSignatureCheck::Steps() {
  std::unique_ptr<TFileStream> file = CreateWorkFile(kSignatureDescriptor);
  FReport.Status("Logging into Signature server ..");
  bool fetched = false;
  // Fetched or not, the descriptor is then read, or its failure told.
  TFinally read([&] {
    file.reset();
    FReport.TransferEnded();
    Read(fetched ? Trusted(kSignatureDescriptor) : TDescriptor{});
  });
  FFetch.Begin();
  FetchAtMost(FFetch, "/lupdate/kvupd.cfg", *file, kSignatureDescriptorLimit, "1 MiB");
  fetched = true;
}

void TSignatureCheck::Read(const TDescriptor& descriptor) {
  std::string prefix = Stamped("");
  // A refused descriptor has had its one box.
  if (!descriptor.Bytes) {
    if (!descriptor.Refused) Fail("The LiveUpdater had an error! - The update file could not be downloaded!");
    FReport.Ready();
    return;
  }
  TTextFile text;
  text.AssignBytes(WorkFile(kSignatureDescriptor), *descriptor.Bytes);
  TFinally done([&] {
    text.Close();
    FReport.Ready();
  });
  text.Reset();
  std::string line;
  text.Readln(line);
  if (line == "no upgrades") {
    std::string upToDate = prefix + "Your Kelvoran signature files are up to date!";
    Decide(TCheckOutcome::ocUpToDate, "Signature files up to date");
    FReport.Line(upToDate);
    FReport.Message(TCheckMessage::cmInformation, upToDate);
    FReport.Status(OutcomeText());
    return;
  }
  do {
    text.Readln(line);
    if (CopyRange(line, 1, 5) == "%cnt%") {
      FNewSignatureCount = StrToInt(CopyRange(line, 6, static_cast<std::int32_t>(line.size())));
      break;
    }
  } while (!text.Eof());
  std::string imported = IntToStr(FNewSignatureCount) + " new signatures imported!";
  Decide(FNewSignatureCount > 0 ? TCheckOutcome::ocNew : TCheckOutcome::ocUpToDate, imported);
  FReport.Status(imported);
  FReport.Line(prefix + imported);
}

// ---- program upgrade check

void TProgramCheck::Steps() {
  FPackage.clear();
  FReport.Line(Stamped("Getting file information .."));
  FReport.Status("Getting file information ..");
  FReport.Refresh();
  std::unique_ptr<TFileStream> file = CreateWorkFile(kUpgradeDescriptor);
  bool fetched = false;
  // Fetched or not, the descriptor is then read, or its failure told.
  TFinally read([&] {
    FReport.TransferEnded();
    file.reset();
    Read(fetched ? Trusted(kUpgradeDescriptor) : TDescriptor{});
  });
  FFetch.Begin();
  FetchAtMost(FFetch, "/lupdate/kvupd.ini", *file, TIniFile::MaxFileSize, "1 MiB");
  fetched = true;
}

void TProgramCheck::Read(const TDescriptor& descriptor) {
  // A refused descriptor has had its one box.
  if (!descriptor.Bytes) {
    FReport.Ready();
    if (!descriptor.Refused) Fail("An error occured in the LiveUpdate process! Try the LiveUpdater again..");
    return;
  }
  FReport.Line(Stamped("Reading file information .."));
  FReport.Status("Reading file information ..");
  FReport.Refresh();

  std::unique_ptr<TIniFile> read;
  {
    TFinally notBusy([&] { FReport.Ready(); });
    read = std::make_unique<TIniFile>(WorkFile(kUpgradeDescriptor), *descriptor.Bytes);
    const TIniFile& ini = *read;
    FReport.Detail(TUpgradeDetail::udTitle, ini.ReadString(kSection, "Title", "Title not found!"));
    FReport.Detail(TUpgradeDetail::udPublishedVersion,
                   ini.ReadString(kSection, "CurVer", "Current Version not found!"));
    FPublishedVersion = StrToInt(ini.ReadString(kSection, "CurVer", "0"));
    FReport.Detail(TUpgradeDetail::udUpgradeURL, ini.ReadString(kSection, "UpgradeURL", "Upgrade URL not found!"));

    TRegistry registry;
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    {
      TFinally closeKey([&] { registry.CloseKey(); });
      // A settings file that cannot be read whole gives nothing, the version neither (its box
      // said so at start).
      if (MachineSettingsFault().empty() && registry.OpenKeyReadOnly(kProductKey) && registry.ValueExists("Version")) {
        std::string version = registry.ReadString("Version");
        FReport.Detail(TUpgradeDetail::udInstalledVersion, version);
        FInstalledVersion = StrToInt(version);
      } else {
        FReport.Detail(TUpgradeDetail::udInstalledVersion, "No install detected!");
      }
    }

    FReport.Detail(TUpgradeDetail::udDescription,
                   ini.ReadString(kSection, "Desc", "DESCRIPTION / UPGRADES : No description found!"));
  }

  if (UpgradeAvailable()) {
    Download(*read);
  } else {
    Decide(TCheckOutcome::ocUpToDate, "Your installation is up to date");
    FReport.Message(TCheckMessage::cmInformation, "Your Kelvoran installation is up to date!");
    FReport.Line(Stamped(OutcomeText()));
    FReport.Status(OutcomeText());
  }
}

void TProgramCheck::Download(const TIniFile& ini) {
  const std::string url = ini.ReadString(kSection, "UpgradeURL", "ERROR");
  const std::string base = ini.ReadString(kSection, "Base", "ERROR");
  const std::string checksum = ini.ReadString(kSection, "SHA256", "");
  // The name and the address come from the server: neither may reach outside the working
  // folder or the web.
  if (!IsBareFileName(base))
    throw Exception(Format("The upgrade package name '%s' is not a plain file name; nothing was downloaded", base));
  if (IsSuiteFileName(base))
    throw Exception(
        Format("The upgrade package name '%s' is one of the LiveUpdater's own files; nothing was downloaded", base));
  if (!IsUpgradeAddress(url))
    throw Exception(Format("The upgrade address '%s' is not an http or https URL; nothing was downloaded", url));
  // A name the package cannot take is found before anything is fetched.
  const std::string target = WorkingFolder() + base;
  if (DirectoryExists(target)) throw EFCreateError(Format("Cannot create file %s", target));
  std::optional<TSha256Digest> expected;
  if (!checksum.empty()) {
    expected = ParseSha256Hex(checksum);
    if (!expected) throw Exception(kChecksumMismatch);
  }
  // With a key, the package's own statement gives its size and checksum; without one there,
  // the signed descriptor vouches for it through its checksum alone.
  std::optional<TUpdateStatement> statement;
  if (FKeys.Required) {
    std::optional<std::string> text = FetchPackageStatement(FFetch, url);
    FReport.TransferEnded();
    if (text) {
      TStatementCheck check = CheckStatement(text, base, FKeys, std::time(nullptr));
      if (!check.Statement) {
        FReport.Ready();
        Fail(check.Refusal);
        return;
      }
      statement = check.Statement;
      if (expected && *expected != statement->Sha256) throw Exception(kChecksumMismatch);
      expected = statement->Sha256;
    } else if (!expected) {
      FReport.Ready();
      Fail(kSignatureRefused);
      return;
    }
  }
  const std::int64_t signedSize = statement ? statement->Size : -1;

  // A server that asked for a pause is not asked for the package either.
  const std::string packageServer = ServerOf(url.find("://") != std::string::npos ? url : FFetch.Server());
  if (FFetch.Bundle().empty())
    if (const std::optional<std::time_t> until = BusyUntil(packageServer)) throw EServerBusy(BusyText(*until));

  // What the user is told was asked for; an object name goes to the server of this check.
  const std::string asked = url.find("://") != std::string::npos ? url
                            : url.starts_with("/")               ? FFetch.Server() + url
                                                                 : FFetch.Server() + "/" + url;

  // The package arrives beside its target in a file of its own and replaces it only when
  // complete, so a failed download neither truncates nor destroys an earlier copy. What came of
  // a download that broke off stays for the next check to go on from; a second LiveUpdater in
  // the same folder meanwhile downloads into a file of its own, never into this one's.
  const bool fromServer = FFetch.Bundle().empty();
  RemoveStalePartials(WorkingFolder(), base, std::time(nullptr));
  TPartialDownload resume(WorkingFolder(), base, asked, signedSize);
  std::unique_ptr<TPackageStream> file;
  bool resumable = false;
  try {
    std::unique_ptr<TFileStream> kept = fromServer ? resume.Open() : nullptr;
    resumable = kept != nullptr;
    file = std::make_unique<TPackageStream>(
        kept ? std::move(kept) : TFileStream::CreateUnique(WorkingFolder(), kDownloadPrefix, ".part"));
  } catch (const EFCreateError&) {
    throw EFCreateError(Format("Cannot create file %s", target));
  }
  const std::string partial = file->FileName();
  // Set when the transfer broke off: what arrived is worth going on from.
  bool brokeOff = false;

  FReport.Line(Stamped("Downloading File Upgrade .."));
  FReport.Status("Downloading File Upgrade ..");
  FReport.Refresh();

  http::TSimpleHTTP& http = FFetch.HTTP();
  bool fetched = false;
  // Kept or not, the download ends here: a package that was not kept leaves no partial file.
  TFinally done([&] {
    http.OnResponse = nullptr;
    http.OptionalHeaders().Clear();
    file.reset();
    if (fetched || !resumable) DeleteFile(partial);
    if (resumable) brokeOff && !fetched ? resume.Keep() : resume.Discard();
    if (fetched) FReport.Message(TCheckMessage::cmInformation, UpgradeNotice(base));
    FReport.Ready();
    FReport.TransferEnded();
    if (fetched) {
      FReport.Line(Stamped("Upgrade complete.."));
      FReport.Status("Upgrade complete..");
    }
  });
  FReport.Downloading();
  // A signed size ends the download one byte past it, however long the server sends.
  std::unique_ptr<TCappedStream> capped;
  if (statement)
    capped = std::make_unique<TCappedStream>(
        *file, signedSize,
        Format("The upgrade package from %s is larger than the %s its statement signs; its download was stopped "
               "and it was not kept",
               asked, SizeText(signedSize)));
  TStream& sink = capped ? static_cast<TStream&>(*capped) : *file;
  if (!FFetch.Bundle().empty()) {
    // The bundle holds the package where the server has it; its checksum vouches for it.
    FFetch.Get(url, sink);
  } else {
    http.OnResponse = [&](TObject*) {
      CheckBusyAnswer(http, packageServer);
      const std::int32_t status = http.HeaderInfo().StatusCode();
      // 206: the rest of the kept bytes; any other success: the whole package again.
      const bool resumed = resumable && status >= 200 && status <= 299 && resume.Answer(http, asked);
      CheckPackageAnswer(http, asked, ExtractFilePath(partial), signedSize, resumed ? resume.Offered() : 0);
      if (resumed) {
        FReport.Line(
            Stamped("Resuming the download at " + SizeText(resume.Offered()) + " of " + SizeText(resume.Total())));
        file->ResumeAt(resume.Offered());
      } else if (resume.Offered() > 0) {
        file->Restart();
      }
    };
    http.OptionalHeaders().Clear();
    for (const std::string& line : resume.RequestHeaders()) http.OptionalHeaders().Add(line);
    http.SetLowSpeedLimit(kPackageLowSpeedLimit);
    TFinally anySpeed([&] { http.SetLowSpeedLimit(0); });
    try {
      http.Get(url, sink);
    } catch (const http::EWinInetError&) {
      brokeOff = true;  // a read that failed: cut, timed out, cancelled by the close
      throw;
    } catch (const http::ESimpleHTTPError&) {
      brokeOff = true;  // no answer this time: what was kept before is still good
      throw;
    } catch (const EServerBusy&) {
      brokeOff = true;
      throw;
    }
    http.OnResponse = nullptr;
  }
  capped.reset();
  std::optional<TSha256Digest> digest = file->Digest();
  file.reset();
  // The statement's checksum is the expected one: equal digests are equal sizes too.
  if (expected && digest != expected) throw Exception(kChecksumMismatch);
  if (!RenameFile(partial, target)) throw EFCreateError(Format("Cannot create file %s", target));
  fetched = true;
  FPackage = target;
  if (statement) {
    AcceptSerial(base, statement->Serial);
    SetStatement(std::to_string(statement->Serial), StatementTime(statement->Published));
  }
  Decide(TCheckOutcome::ocNew, "The upgrade package was stored as " + target);
}

}  // namespace updater
