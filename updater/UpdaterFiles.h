#pragma once
// The LiveUpdater's files: where its working files and the upgrade package go, the names the
// server may give a package, and the texts that name them.

#include <cstdint>
#include <string>

#include "platform/vcl/rtl/Classes.h"

namespace updater {

inline constexpr const char* kSiteNews = "sitenews.rtf";
inline constexpr const char* kSignatureDescriptor = "kvupd.cfg";
inline constexpr const char* kUpgradeDescriptor = "kvupd.ini";
// A package's download file begins so; lower case, as IsSuiteFileName compares.
inline constexpr const char* kDownloadPrefix = ".kvdownload-";

using vcl::ProgramFolder;
// Where the working files and the upgrade package go: the program folder, or the user's state
// folder when the program folder takes no new files.
std::string WorkingFolder();
// A working file's path in the working folder.
std::string WorkFile(const char* name);
// The working files a check leaves, which the LiveUpdater removes when it ends.
void DeleteWorkFiles();

// The characters of Text at the 1-based positions First to Last.
std::string CopyRange(const std::string& Text, std::int32_t First, std::int32_t Last);
// The upgrade package's file name as the server gives it, when it is a plain name in the
// working folder; refused otherwise so that nothing is written elsewhere.
bool IsBareFileName(const std::string& name);
// The suite's programs, libraries and working files: a package stored under one of these
// names would replace the program or a file it deletes at close.
bool IsSuiteFileName(const std::string& name);
// The upgrade package's address as the server gives it: an object name on the update server
// (no "://") or an http or https URL; any other scheme is refused.
bool IsUpgradeAddress(const std::string& url);
// What the user is told once the package named base is stored.
std::string UpgradeNotice(const std::string& base);

}  // namespace updater
