#include "installer/FastShellLink.h"

#include <sys/stat.h>
#include <algorithm>
#include <exception>
#include <filesystem>

#include "platform/shell/DesktopEntry.h"
#include "platform/shell/ShellLink.h"
#include "platform/vcl/Registry.h"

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

// The desktop's menus read launchers from the applications folder and the folders below it.
bool InApplicationsFolder(const std::string& folder) {
  std::string applications = vcl::XdgShellFolder("Programs");
  if (applications.empty()) return false;
  std::string f = Resolved(folder), a = Resolved(applications);
  return f == a || (f.size() > a.size() && f.compare(0, a.size(), a) == 0 && f[a.size()] == vcl::PathDelim);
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

void TFastShellLink::CreateLink() {
  std::string folder = FolderPath();
  if (folder.empty()) return;

  // Every level, the special folder's own included: a fresh account may have no desktop
  // folder yet. Failures show as a link not written.
  if (FCreateIn->CreatePath()) {
    for (std::size_t at = folder.find(vcl::PathDelim); at != std::string::npos;
         at = folder.find(vcl::PathDelim, at + 1))
      ::mkdir(folder.substr(0, at + 1).c_str(), 0777);
    ::mkdir(folder.c_str(), 0777);
  }

  shell::TShellLink link;
  link.SetArguments(FParamString);
  link.SetPath(FLinkTarget);
  link.SetWorkingDirectory(FWorkingDirectory);
  link.SetShowCmd(ShowCommand(FRunAs));
  const std::string fileName = LinkFileIn(folder);
  link.Save(fileName);

  if (FLinkName.empty() || FLinkTarget.empty() || !InApplicationsFolder(folder)) return;
  shell::TDesktopEntry launcher;
  launcher.SetName(FLinkName);
  launcher.SetExec(shell::LaunchCommand(FLinkTarget, FParamString));
  launcher.SetPath(FWorkingDirectory);
  launcher.Save(fileName.substr(0, fileName.size() - 4) + ".desktop");
}

}  // namespace installer
