#pragma once
// The drive box and the folder list of the VCL's FileCtrl unit. A "drive" here is a mounted
// volume, named by its mount point.

#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/Controls.h"

namespace vcl {

// The mounted volumes of the machine, read from the mount table without asking any of them.
// Each line shows a volume's mount point; its details (label, size) are asked by a helper process
// per volume, never on the window's thread, and added when they come within a time limit, so a mount that does not
// answer (a dead network or FUSE mount) shows as a volume without details and never holds the window up. It starts at
// the volume that holds the current folder and steers nothing by itself.
class TDriveComboBox : public TWinControl {
public:
  explicit TDriveComboBox(TComponent* AOwner);
  ~TDriveComboBox() override;

  // The mount point of the chosen volume.
  const std::string& Drive() const {
    Fill();
    return FDrive;
  }
  // Chooses the volume whose mount point this is; a name of no listed volume changes nothing.
  void SetDrive(const std::string& value);
  // The mount points shown, in list order.
  const std::vector<std::string>& Drives() const {
    Fill();
    return FDrives;
  }
  // Reads the mounted volumes again.
  void Refresh();
  // The details shown for the volume at this index: empty until (and unless) they come.
  std::string Details(int index) const;
  // How long a volume's details are waited for.
  static constexpr int kDetailsLimitMs = 3000;

  // The user or SetDrive chose another volume.
  TNotifyEvent OnChange;

private:
  void Choose(int index);
  // Reads the volumes the first time they are needed: asked for, or the box shown.
  void Fill() const;
  // The details cost a process per volume, not worth starting before a program's first question.
  mutable std::vector<std::string> FDrives;
  mutable std::string FDrive;
  mutable bool FFilled = false;
  // The current folder when the box was made: its volume is the one chosen first.
  std::string FStartFolder;
  mutable bool FFilling = false;
  struct TInbox;
  std::shared_ptr<TInbox> FInbox;
  void AskDetails();
  void ShowDetails();
};

// The current folder's path from the root down, then its subfolders. The folder it shows
// is the process's current folder: it opens at the folder the program was started in, and
// every folder it moves to becomes the current one.
class TDirectoryListBox : public TWinControl {
public:
  explicit TDirectoryListBox(TComponent* AOwner);
  ~TDirectoryListBox() override;

  // The folder shown, as a full path without a trailing delimiter (the root is "/").
  const std::string& Directory() const { return FDirectory; }
  // Makes the folder current and shows it; EInOutError when it cannot be entered.
  void SetDirectory(const std::string& value);
  int ItemHeight() const { return FItemHeight; }
  void SetItemHeight(int value);

  // The texts of the list's lines and the folders they stand for, in list order.
  int Count() const { return static_cast<int>(FEntries.size()); }
  std::string Items(int index) const { return FEntries.at(index).name; }
  std::string GetItemPath(int index) const { return FEntries.at(index).path; }
  // The line of the folder shown.
  int ItemIndex() const;
  // What a double click on a line does: opens its folder.
  void OpenItem(int index);
  // Reads the folder shown from the disk again.
  void Update();

  // The folder shown has changed.
  TNotifyEvent OnChange;

private:
  struct TEntry {
    std::string name;
    std::string path;
    int level;
    bool open;  // on the path to the folder shown, or that folder
  };
  void Fill();
  std::vector<TEntry> FEntries;
  std::string FDirectory;
  int FItemHeight = 16;
};

}  // namespace vcl
