/*
 * Builds paths in the working folder, clears the check's files from it, and judges the names and
 * addresses given for an upgrade package. The tests look only at the string and touch no file.
 * IsBareFileName and IsSuiteFileName answer separate questions: "install" passes the first as a
 * plain name and is caught only by the second.
 */
#include "updater/UpdaterFiles.h"

#include <algorithm>
#include <cctype>

#include "platform/vcl/rtl/Classes.h"
#include "platform/vcl/rtl/SysUtils.h"
#include "platform/vcl/rtl/UrlScheme.h"
#include "platform/vcl/rtl/WorkingFolder.h"
#include "platform/winshoe/IPWatch.h"

namespace updater {

std::string WorkingFolder() { return vcl::WorkingFolderFor(ProgramFolder()); }

// The name is appended as it is, so the folder's path has to end with a separator.
std::string WorkFile(const char* name) { return WorkingFolder() + name; }

void DeleteWorkFiles() {
  for (const char* name : {kSignatureDescriptor, kSiteNews, kUpgradeDescriptor}) {
    std::string file = WorkFile(name);
    if (vcl::FileExists(file)) vcl::DeleteFile(file);
  }
}

std::string CopyRange(const std::string& Text, std::int32_t First, std::int32_t Last) {
  if (Last < First) return {};
  // Positions are clamped to the text: in "abcdef", 2 to 4 gives from 1 and to 4, hence "bcd". A
  // First below 1 counts as 1, and one past the end returns empty above substr, which would throw.
  std::int64_t from = std::max<std::int64_t>(First, 1) - 1;
  std::int64_t to = std::min<std::int64_t>(Last, static_cast<std::int64_t>(Text.size()));
  if (to <= from) return {};
  return Text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
}

// A NUL is refused because a system call would take the name as ending there.
bool IsBareFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

bool IsSuiteFileName(const std::string& name) {
  // Compared without regard to case: on a folder that ignores case they are the same files.
  const std::string lower = vcl::LowerCase(name);
  // Entries must be in lower case, since they are compared with the lowered name.
  for (const char* own : {"sigupdate", "install", "webguide", "kelvoran", kSiteNews, kSignatureDescriptor,
                          kUpgradeDescriptor, winshoe::TWinshoeIPWatch::HistoryName, "kvsetup.dat"})
    if (lower == own) return true;
  return lower.starts_with("libunrar.so") || lower.starts_with(kDownloadPrefix);
}

bool IsUpgradeAddress(const std::string& url) {
  // Without a scheme the HTTP client asks the update server for it, as it did for the descriptor.
  if (url.find("://") == std::string::npos) return true;
  const std::string scheme = vcl::UrlScheme(url);
  return scheme == "http" || scheme == "https";
}

std::string UpgradeNotice(const std::string& base) {
  return "The upgrade '" + base + "' has been downloaded to " + WorkingFolder() +
         "!  To install this upgrade, uninstall any "
         "previous installations of Kelvoran, decompress the ZIP file, and run KVINSTALL.EXE.\r\n"
         "Please close any running instances of Kelvoran and of the LiveUpdater before you install it.";
}

}  // namespace updater
