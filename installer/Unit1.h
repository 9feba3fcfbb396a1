#pragma once
// The installer's window: the start question, the choice of the destination folder, the
// install run with its progress and boxes, and the program group.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "installer/FastShellLink.h"
#include "installer/InstallRun.h"
#include "installer/RARArc.h"
#include "platform/vcl/Buttons.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/FileCtrl.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/StdCtrls.h"

namespace installer {

using vcl::TObject;

class TForm1 : public vcl::TForm {
public:
  explicit TForm1(vcl::TComponent* AOwner);
  ~TForm1() override;

  vcl::TPanel* Panel1;
  vcl::TDriveComboBox* Drive1;
  vcl::TDirectoryListBox* Directory1;
  vcl::TLabel* Label1;
  vcl::TSpeedButton* SpeedButton1;
  TRAR* RAR1;
  vcl::TPopupMenu* pmCDir;
  vcl::TMenuItem* CreateDirectory1;
  vcl::TPanel* Panel2;
  vcl::TLabel* Label2;
  vcl::TProgressBar* ProgressBar1;
  vcl::TTimer* Timer1;
  TFastShellLink* ProgMan;

  void FormShow(TObject* Sender);
  void FormCloseQuery(TObject* Sender, bool& CanClose);
  void Directory1Change(TObject* Sender);
  void Drive1Change(TObject* Sender);
  void CreateDirectory1Click(TObject* Sender);
  void SpeedButton1Click(TObject* Sender);
  void RAR1Extracting(TObject* Sender, RARHeaderData eFile);
  int RAR1ProcessData(TObject* Sender, unsigned char* Addr, int BlockSize, std::int64_t Position);
  void RAR1Error(TObject* Sender, int Error);
  void RAR1Extract(TObject* Sender, RARHeaderData eFile, bool Result);
  void Timer1Timer(TObject* Sender);
  void OpSuccess(bool Success);

  bool Installing() const { return FInstalling; }
  const std::string& InstallDir() const { return FInstallDir; }

private:
  // The run's reports, as the progress panel shows them.
  class TWindowReport : public TInstallReport {
  public:
    explicit TWindowReport(TForm1& form) : FForm(form) {}
    void Started(std::uint64_t total) override;
    void Status(const std::string& text) override;
    void FileStarted(const std::string& name, std::uint64_t size) override;
    void FileProgress(std::uint64_t done) override;
    void Failed(const std::string& text) override;
    void Idle() override;

  private:
    TForm1& FForm;
  };

  void StartInstall();
  void CreateProgramGroup();

  bool FInstalling = false;
  std::string FInstallDir;
  bool FShown = false;
  std::unique_ptr<TWindowReport> FReport;
  std::unique_ptr<TInstallRun> FRun;
  // This run's files, its marker last, are in the chosen folder: only this ends the install.
  bool FPlaced = false;
  // The bar counts in units of 2^FProgressShift bytes, so that files of 2 GiB and more fit.
  int FProgressShift = 0;
  // When the extraction's events may next let the window handle its messages.
  std::chrono::steady_clock::time_point FNextMessages{};
};

extern TForm1* Form1;

}  // namespace installer
