#include "installer/FastShellLink.h"

#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>

#include "platform/shell/DesktopEntry.h"
#include "platform/shell/ShellLink.h"
#include "platform/vcl/rtl/Registry.h"

namespace installer {

namespace {

constexpr const char* ShellFoldersKey = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

const char* ValueName(TFastShellFolder folder) {
  switch (folder) {
    case sfDesktop:
      return "Desktop";
    case sfStartMenu:
      return "Start Menu";
    case sfProgramsMenu:
      return "Programs";
    case sfStartup:
      return "Startup";
    case sfMyDocuments:
      return "Personal";
    case sfMyPictures:
      return "My Pictures";
    case sfSendTo:
      return "SendTo";
    case sfTemplates:
      return "Templates";
    case sfPrintHood:
      return "PrintHood";
    case sfRecent:
      return "Recent";
    case sfFavorites:
      return "Favorites";
  }
  return "";
}

int ShowCommand(TRunAs runAs) {
  switch (runAs) {
    case raMinimized:
      return shell::SW_SHOWMINNOACTIVE;
    case raMaximized:
      return shell::SW_SHOWMAXIMIZED;
    case raNormal:
      break;
  }
  return shell::SW_SHOWNORMAL;
}

// The path as it resolves now, without a trailing delimiter.
std::string Resolved(const std::string& path) {
  std::error_code error;
  std::string s = std::filesystem::weakly_canonical(path, error).lexically_normal().string();
  if (error) s = std::filesystem::path(path).lexically_normal().string();
  while (s.size() > 1 && s.back() == vcl::PathDelim) s.pop_back();
  return s;
}

bool Below(const std::string& f, const std::string& a) {
  return f == a || (f.size() > a.size() && f.compare(0, a.size(), a) == 0 && f[a.size()] == vcl::PathDelim);
}

std::string Lexical(const std::string& path) {
  std::string s = std::filesystem::path(path).lexically_normal().string();
  while (s.size() > 1 && s.back() == vcl::PathDelim) s.pop_back();
  return s;
}

// The desktop's menus read launchers from the applications folder and the folders below it.
bool InApplicationsFolder(const std::string& folder) {
  std::string applications = vcl::XdgShellFolder("Programs");
  if (applications.empty()) return false;
  return Below(Resolved(folder), Resolved(applications));
}

// Named below the applications folder, wherever it resolves to.
bool NamedInApplicationsFolder(const std::string& folder) {
  std::string applications = vcl::XdgShellFolder("Programs");
  return !applications.empty() && Below(Lexical(folder), Lexical(applications));
}

}  // namespace

void TCreateIn::SetSubfolder(const std::string& value) {
  std::string v = value;
  std::replace(v.begin(), v.end(), '\\', vcl::PathDelim);
  if (v == FSubfolder) return;
  if (v.size() == 1 && v[0] == vcl::PathDelim) v.clear();
  if (!v.empty() && v.back() != vcl::PathDelim) v += vcl::PathDelim;
  FSubfolder = v;
}

void TCreateIn::Assign(const vcl::TPersistent& source) {
  auto* other = dynamic_cast<const TCreateIn*>(&source);
  if (!other) return vcl::TPersistent::Assign(source);
  FCreatePath = other->FCreatePath;
  FShellFolder = other->FShellFolder;
  FSubfolder = other->FSubfolder;
}

TFastShellLink::TFastShellLink(vcl::TComponent* AOwner) : vcl::TComponent(AOwner), FCreateIn(new TCreateIn) {}

TFastShellLink::~TFastShellLink() = default;

std::string TFastShellLink::FolderPath() const {
  std::string special;
  vcl::TRegistry reg;
  reg.SetRootKey(vcl::HKEY_CURRENT_USER);
  try {
    if (reg.OpenKey(ShellFoldersKey, true)) special = reg.ReadString(ValueName(FCreateIn->ShellFolder()));
  } catch (const std::exception&) {
    special.clear();
  }
  reg.CloseKey();
  if (special.empty() || special[0] != vcl::PathDelim) return {};
  return special + FCreateIn->Subfolder();
}

std::string TFastShellLink::LinkFileIn(std::string folder) const {
  if (folder.empty()) return {};
  if (folder.back() != vcl::PathDelim) folder += vcl::PathDelim;
  return folder + FLinkName + ".lnk";
}

std::string TFastShellLink::LinkFileName() const { return LinkFileIn(FolderPath()); }

std::vector<std::string> TFastShellLink::LinkFiles() const {
  std::string folder = FolderPath();
  std::string file = LinkFileIn(folder);
  if (file.empty()) return {FLinkName + ".lnk"};
  std::vector<std::string> files{file};
  if (!FLinkName.empty() && !FLinkTarget.empty() && (InApplicationsFolder(folder) || NamedInApplicationsFolder(folder)))
    files.push_back(file.substr(0, file.size() - 4) + ".desktop");
  return files;
}

void TFastShellLink::CreateLink() {
  FFaults.clear();
  std::string folder = FolderPath();
  if (folder.empty()) {
    FFaults.push_back({FLinkName + ".lnk",
                       std::string("the special folder \"") + ValueName(FCreateIn->ShellFolder()) + "\" has no path"});
    return;
  }

  // Every level, the special folder's own included: a fresh account may have no desktop
  // folder yet. Failures show as a link not written, with the reason the folder was not made.
  int folderError = 0;
  std::string unmade;
  auto make = [&](const std::string& path) {
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST && !folderError) {
      folderError = errno;
      unmade = path;
    }
  };
  if (FCreateIn->CreatePath()) {
    for (std::size_t at = folder.find(vcl::PathDelim); at != std::string::npos;
         at = folder.find(vcl::PathDelim, at + 1))
      if (at > 0) make(folder.substr(0, at));
    make(folder);
  }
  auto reason = [&](int error) {
    if (error == ENOENT && folderError)
      return "the folder " + unmade + " cannot be created: " + std::strerror(folderError);
    return std::string(std::strerror(error));
  };

  shell::TShellLink link;
  link.SetArguments(FParamString);
  link.SetPath(FLinkTarget);
  link.SetWorkingDirectory(FWorkingDirectory);
  link.SetShowCmd(ShowCommand(FRunAs));
  const std::string fileName = LinkFileIn(folder);
  if (!link.Save(fileName)) FFaults.push_back({fileName, reason(errno)});

  if (FLinkName.empty() || FLinkTarget.empty()) return;
  const std::string launcherFile = fileName.substr(0, fileName.size() - 4) + ".desktop";
  if (!InApplicationsFolder(folder)) {
    if (NamedInApplicationsFolder(folder))
      FFaults.push_back({launcherFile, "the folder leads to " + Resolved(folder) +
                                           ", outside the applications folder, where the menus do not look"});
    return;
  }
  shell::TDesktopEntry launcher;
  launcher.SetName(FLinkName);
  launcher.SetExec(shell::LaunchCommand(FLinkTarget, FParamString));
  launcher.SetPath(FWorkingDirectory);
  // The menu hides the entry while its program is not there, as when the product folder is gone.
  launcher.SetTryExec(shell::LaunchProgram(FLinkTarget));
  launcher.SetComment(FLauncher.Comment);
  launcher.SetIcon(FLauncher.Icon);
  launcher.SetCategories(FLauncher.Categories);
  launcher.SetStartupWMClass(FLauncher.StartupWMClass);
  if (!launcher.Holdable())
    FFaults.push_back({launcherFile, "the path " + FLinkTarget + " is not UTF-8 text, which a launcher cannot hold"});
  else if (!launcher.Save(launcherFile))
    FFaults.push_back({launcherFile, reason(errno)});
}

}  // namespace installer
