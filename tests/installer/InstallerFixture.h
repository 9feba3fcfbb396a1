#pragma once
// An installer window in a temporary program folder, started from a temporary folder, with
// scripted dialogs and its own registry and applications folder.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "installer/Unit1.h"
#include "platform/vcl/Forms.h"
#include "tests/installer/RecordedManifest.h"
#include "tests/rar/RarTestKit.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TempFolder.h"

namespace kvtest {

namespace fs = std::filesystem;

// The four files the program group points at, the icons of three of them, a folder tree below
// them, and files of sizes that need several data blocks and none.
inline std::map<std::string, std::string> ProductFiles() {
  const std::string png = "\x89PNG\r\n\x1a\n";
  return {{"Kelvoran", "#!/bin/sh\necho Kelvoran\n"},
          {"Kelvoran.png", png + "kelvoran"},
          {"sigupdate.png", png + "sigupdate"},
          {"webguide.png", png + "webguide"},
          {"sigupdate", rartest::RandomBytes(1, 300000)},
          {"webguide", rartest::RandomBytes(2, 5000)},
          {"kelvoranhelp.html", "<html><body>Kelvoran help</body></html>\n"},
          {"signatures/kvsig.dat", rartest::RandomBytes(3, 1 << 20)},
          {"signatures/empty.dat", ""}};
}

class InstallerTest : public ::testing::Test {
protected:
  void SetUp() override {
    before = fs::current_path();
    folder.emplace("kv-installer");
    root = folder->Path();
    for (const char* d : {"program", "start", "product", "data", "registry", "home"}) fs::create_directories(root / d);
    vars.emplace();
    vars->Set("HOME", (root / "home").string());
    vars->Set("XDG_DATA_HOME", (root / "data").string());
    vars->Set("XDG_CONFIG_HOME", (root / "home" / ".config").string());
    vars->Set("KELVORAN_REGISTRY_ROOT", (root / "registry").string());
    vcl::Application()->SetExeName((root / "program" / "install").string());
    vcl::Application()->SetTitle("Kelvoran Installation");
    for (const auto& [name, bytes] : ProductFiles()) rartest::WriteFile((root / "product" / name).string(), bytes);
    // The folder the installer is started in.
    fs::current_path(root / "start");
  }

  void TearDown() override {
    delete form;
    installer::TRAR::SetLibraryFolder(std::string());
    installer::TRAR::SetLibrarySystemSearch(true);
    vcl::Application()->SetExeName("");
    fs::current_path(before);
    vars.reset();
    folder.reset();
  }

  // Packs the product folder into kvsetup.dat beside the installer, as the release does.
  void PackArchive() {
    std::string command = std::string("'") + KV_MAKE_KVSETUP + "' '" + (root / "product").string() + "' '" +
                          (root / "program" / "kvsetup.dat").string() + "'";
    ASSERT_EQ(rartest::Run(root.string(), command), 0);
  }

  // The window as the program creates it; it asks its start question when shown.
  void Open(const std::string& startAnswer = "&Yes") {
    dialogs.Answer(startAnswer);
    form = new installer::TForm1(nullptr);
    form->AfterConstruction();
    form->Show();
  }

  // Presses INSTALL as the user does: the handler runs to its end, extraction included.
  void PressInstall() {
    vcl::Dispatch([&] { form->SpeedButton1->Click(); });
  }

  // Runs the message loop until pred holds or the time is up.
  template <class Pred>
  bool RunUntil(Pred pred, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return pred();
  }

  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const auto& box : dialogs.Shown()) texts.push_back(box.Text);
    return texts;
  }
  std::vector<std::string> Captions() const {
    std::vector<std::string> captions;
    for (const auto& box : dialogs.Shown()) captions.push_back(box.Caption);
    return captions;
  }

  fs::path Destination() const { return root / "start"; }
  fs::path GroupFolder() const { return root / "data" / "applications" / "D Networks" / "Kelvoran"; }
  // What the product folder holds, plus the marker the archive adds and the record of them.
  std::map<std::string, std::string> InstalledTree() const {
    auto tree = rartest::Snapshot((root / "product").string());
    tree["kvsetup.manifest"] = RecordedManifest(Destination(), tree);
    tree["kvsetup.end"] = "f:";
    return tree;
  }

  static constexpr const char* kStart = "Do you want to install Kelvoran 2.0?";
  static constexpr const char* kSuccess = "Installation was successful!  Create Kelvoran program group?";
  static constexpr const char* kGroupDone = "Program group created!  Click OK to exit back to windows..";
  static constexpr const char* kFailure = "Error!  Errors have occured during install!  Aborting..";

  fs::path before, root;
  std::optional<TempFolder> folder;
  std::optional<ScopedEnvironment> vars;
  ScriptedDialogs dialogs;
  installer::TForm1* form = nullptr;
};

}  // namespace kvtest
