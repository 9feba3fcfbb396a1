#pragma once
// TFastShellLink writes one shortcut into one of the user's special shell folders, below a
// subfolder that it can create on the way.

#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/rtl/Classes.h"

namespace installer {

enum TFastShellFolder {
  sfDesktop,
  sfStartMenu,
  sfProgramsMenu,
  sfStartup,
  sfMyDocuments,
  sfMyPictures,
  sfSendTo,
  sfTemplates,
  sfPrintHood,
  sfRecent,
  sfFavorites
};

enum TRunAs { raNormal, raMinimized, raMaximized };

// A file of a link that CreateLink did not write, and why.
struct TLinkFault {
  std::string file;
  std::string reason;
};

// Where the link goes.
class TCreateIn : public vcl::TPersistent {
public:
  bool CreatePath() const { return FCreatePath; }
  void SetCreatePath(bool value) { FCreatePath = value; }
  TFastShellFolder ShellFolder() const { return FShellFolder; }
  void SetShellFolder(TFastShellFolder value) { FShellFolder = value; }
  // Taken below the special folder's path as it stands, so a subfolder begins with the
  // delimiter. "\" and "/" both separate; it is kept with PathDelim and ends with one.
  const std::string& Subfolder() const { return FSubfolder; }
  void SetSubfolder(const std::string& value);

  void Assign(const vcl::TPersistent& source) override;

private:
  bool FCreatePath = true;
  TFastShellFolder FShellFolder = sfDesktop;
  std::string FSubfolder;
};

class TFastShellLink : public vcl::TComponent {
public:
  explicit TFastShellLink(vcl::TComponent* AOwner);
  ~TFastShellLink() override;

  TCreateIn* CreateIn() const { return FCreateIn.get(); }
  const std::string& LinkName() const { return FLinkName; }
  void SetLinkName(const std::string& value) { FLinkName = value; }
  const std::string& LinkTarget() const { return FLinkTarget; }
  void SetLinkTarget(const std::string& value) { FLinkTarget = value; }
  const std::string& ParamString() const { return FParamString; }
  void SetParamString(const std::string& value) { FParamString = value; }
  const std::string& WorkingDirectory() const { return FWorkingDirectory; }
  void SetWorkingDirectory(const std::string& value) { FWorkingDirectory = value; }
  TRunAs RunAs() const { return FRunAs; }
  void SetRunAs(TRunAs value) { FRunAs = value; }

  // What the launcher beside the link tells the menu besides name and command (a .lnk has no
  // room for it): a comment, an icon file, the menu's categories and the window class of the
  // target. Empty parts are left out.
  struct TLauncher {
    std::string Comment;
    std::string Icon;
    std::vector<std::string> Categories;
    std::string StartupWMClass;
  };
  const TLauncher& Launcher() const { return FLauncher; }
  void SetLauncher(const TLauncher& value) { FLauncher = value; }

  // Writes the link, replacing one of the same name. Failures leave the link unwritten and
  // are not reported. Below the desktop's applications folder a launcher of the same name
  // (".desktop") goes beside it, so the desktop's menu shows the entry.
  void CreateLink();
  // The file CreateLink writes: the special folder's path, the subfolder, LinkName and ".lnk".
  // Empty when the special folder has no absolute path: a link is then never written, rather
  // than below the file system's root or the current folder.
  std::string LinkFileName() const;
  // Every file that makes up the link as CreateLink writes it: the link file, and the launcher
  // where the folder is in (or named below) the applications folder.
  std::vector<std::string> LinkFiles() const;
  // After CreateLink: each of its files that it did not write, with the reason.
  const std::vector<TLinkFault>& Faults() const { return FFaults; }

private:
  std::string FolderPath() const;
  std::string LinkFileIn(std::string folder) const;

  std::unique_ptr<TCreateIn> FCreateIn;
  std::string FLinkName = "My New ShellLink";
  std::string FLinkTarget;
  std::string FParamString;
  std::string FWorkingDirectory;
  TRunAs FRunAs = raNormal;
  std::vector<TLinkFault> FFaults;
  TLauncher FLauncher;
};

}  // namespace installer
