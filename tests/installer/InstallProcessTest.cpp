// The built install as a user runs it: a process on an X server of its own with a window
// manager, its boxes answered with key presses and mouse clicks, the window titles read back
// from the X server, the shortcuts read by lnkinfo and desktop-file-validate.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "tests/rar/RarTestKit.h"
#include "tests/support/Process.h"
#include "tests/support/ProgramEnvironment.h"
#include "tests/support/windowmanager.h"
#include "tests/support/xserver.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kvtest::Process;
using kvtest::ReadAll;
using kvtest::WaitFor;

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// A shell command's output and status.
struct Output {
  int status;
  std::string text;
};
Output Shell(const std::string& command) {
  Output out{-1, {}};
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.text.append(buf, n);
  int status = ::pclose(p);
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// A private X server with openbox on it: the close box, focus and activation as on a desktop.
class Desktop {
public:
  explicit Desktop(const fs::path& folder) {
    if (FServer.Display().empty()) return;
    FManager = std::make_unique<kvtest::WindowManager>(FServer, folder);
  }
  bool Ready() const { return FManager && FManager->Ready(); }
  std::string Error() const { return FServer.Error(); }
  const std::string& Display() const { return FServer.Display(); }
  const kvtest::XServer& Server() const { return FServer; }
  // A command against this display.
  Output X(const std::string& command) const { return Shell("DISPLAY=" + FServer.Display() + " " + command); }

private:
  kvtest::XServer FServer;
  std::unique_ptr<kvtest::WindowManager> FManager;
};

class InstallProcessTest : public ::testing::Test {
protected:
  void SetUp() override {
    root = fs::canonical(fs::temp_directory_path()) / ("kv-install-" + std::to_string(::getpid()) + "-" +
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    for (const char* d : {"program", "start", "product", "data", "registry", "home", "desktop", "runtime"})
      fs::create_directories(root / d);
    fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    desktop = std::make_unique<Desktop>(root / "desktop");
    ASSERT_TRUE(desktop->Ready()) << desktop->Error() << ReadAll(root / "desktop" / "openbox.log");
    // A copy, not a link: the program finds its folder from its own executable.
    fs::copy_file(INSTALL_BINARY, root / "program" / "install");
    for (const auto& [name, bytes] : Product()) rartest::WriteFile((root / "product" / name).string(), bytes);
    Output packed = Shell(Quote(KV_MAKE_KVSETUP) + " " + Quote((root / "product").string()) + " " +
                          Quote((root / "program" / "kvsetup.dat").string()));
    ASSERT_EQ(packed.status, 0) << packed.text;
    env = kvtest::ProgramEnvironment(desktop->Display())
              .Home(root / "home")
              .RuntimeDir(root / "runtime")
              .RegistryRoot(root / "registry")
              .Set("XDG_DATA_HOME", (root / "data").string());
  }
  void TearDown() override {
    program.reset();
    desktop.reset();
    fs::remove_all(root);
  }

  static std::map<std::string, std::string> Product() {
    return {{"Kelvoran", "#!/bin/sh\necho Kelvoran\n"},
            {"sigupdate", rartest::RandomBytes(1, 200000)},
            {"webguide", rartest::RandomBytes(2, 3000)},
            {"kelvoranhelp.html", "<html><body>Kelvoran help</body></html>\n"},
            {"signatures/kvsig.dat", rartest::RandomBytes(3, 100000)}};
  }

  // Started as from a file manager in the folder "start".
  void Start() {
    program = std::make_unique<Process>(std::vector<std::string>{(root / "program" / "install").string()}, env,
                                        Log().string(), false, (root / "start").string());
    ASSERT_TRUE(program->Started());
  }
  fs::path Log() const { return root / "install.log"; }

  // The program's visible window named exactly title (and not except); empty when none comes.
  std::string WaitWindow(const std::string& title, std::chrono::milliseconds limit = 20s,
                         const std::string& except = {}) {
    std::string id;
    WaitFor(
        [&] {
          for (const auto& w : desktop->Server().Windows(program->Pid()))
            if (w.Name == title && w.Id != except) {
              id = w.Id;
              return true;
            }
          return false;
        },
        limit);
    return id;
  }
  std::string Names() {
    std::string names;
    for (const auto& w : desktop->Server().Windows(program->Pid())) names += " [" + w.Name + "]";
    return names;
  }
  bool Shown(const std::string& id) {
    for (const auto& w : desktop->Server().Windows(program->Pid()))
      if (w.Id == id) return true;
    return false;
  }
  // Gives the window the keyboard, then presses the keys.
  void Keys(const std::string& window, const std::string& keys) {
    ASSERT_FALSE(window.empty());
    Output o = desktop->X("xdotool windowactivate --sync " + window + " key --clearmodifiers " + keys);
    ASSERT_EQ(o.status, 0) << o.text;
  }
  // Answers the box with this title by keys and waits until it has gone; false when no such
  // box came or it stayed.
  bool Answer(const std::string& title, const std::string& keys) {
    std::string id = WaitWindow(title);
    if (id.empty()) return false;
    Keys(id, keys);
    return WaitFor([&] { return !Shown(id); }, 10s);
  }
  void Click(const std::string& window, int x, int y, int button = 1) {
    ASSERT_FALSE(window.empty());
    Output o = desktop->X("xdotool windowactivate --sync " + window + " mousemove --window " + window + " " +
                          std::to_string(x) + " " + std::to_string(y) + " click " + std::to_string(button));
    ASSERT_EQ(o.status, 0) << o.text;
  }
  std::string MainWindow() { return WaitWindow(" Choose Destination Directory .."); }
  // INSTALL, in the window's client area: the panel at 8,8 and the button at 240,248 in it.
  void PressInstall(const std::string& window) { Click(window, 8 + 240 + 52, 8 + 248 + 8); }
  int Exit() { return program->Wait(20s); }

  // A stand-in library in the program folder, found there before the system's.
  void UseFakeLibrary(const char* folder, const std::string& script) {
    fs::copy_file(std::string(folder) + "/libunrar.so", root / "program" / "libunrar.so");
    std::ofstream(root / "script.txt") << script;
    env.push_back("KV_FAKE_UNRAR_SCRIPT=" + (root / "script.txt").string());
  }

  fs::path GroupFolder() const { return root / "data" / "applications" / "D Networks" / "Kelvoran"; }

  fs::path root;
  std::unique_ptr<Desktop> desktop;
  std::vector<std::string> env;
  std::unique_ptr<Process> program;
};

TEST_F(InstallProcessTest, NoAtTheStartEndsTheProgram) {
  Start();
  // The question comes as the window is about to be shown, before it is.
  std::string question = WaitWindow("Confirm");
  ASSERT_FALSE(question.empty()) << Names() << ReadAll(Log());
  EXPECT_TRUE(WaitWindow(" Choose Destination Directory ..", 0ms).empty()) << Names();
  Keys(question, "n");
  EXPECT_EQ(Exit(), 0) << ReadAll(Log());
  EXPECT_TRUE(fs::is_empty(root / "start"));
  EXPECT_FALSE(fs::exists(root / "data" / "applications"));
}

TEST_F(InstallProcessTest, WithoutTheArchiveNothingIsWritten) {
  fs::remove(root / "program" / "kvsetup.dat");
  Start();
  ASSERT_TRUE(Answer("Confirm", "y")) << ReadAll(Log());
  std::string main = MainWindow();
  ASSERT_FALSE(main.empty());
  PressInstall(main);
  ASSERT_TRUE(Answer("Error", "Return")) << ReadAll(Log());
  EXPECT_EQ(Exit(), 0) << ReadAll(Log());
  EXPECT_TRUE(fs::is_empty(root / "start"));
}

TEST_F(InstallProcessTest, WithoutTheLibraryTwoErrorBoxesThenTheEnd) {
  // A library that lacks one of the entry points is no library.
  UseFakeLibrary(KV_FAKE_UNRAR_NOPASS_DIR, "");
  Start();
  ASSERT_TRUE(Answer("Confirm", "y")) << ReadAll(Log());
  PressInstall(MainWindow());
  std::string first = WaitWindow("Error");
  ASSERT_FALSE(first.empty()) << Names() << ReadAll(Log());
  Keys(first, "Return");
  // The failure box comes second, as a window of its own.
  std::string second = WaitWindow("Error", 20s, first);
  ASSERT_FALSE(second.empty()) << Names() << ReadAll(Log());
  Keys(second, "Return");
  EXPECT_EQ(Exit(), 0) << ReadAll(Log());
  EXPECT_TRUE(fs::is_empty(root / "start"));
}

TEST_F(InstallProcessTest, ClosingIsRefusedWhileTheExtractionRuns) {
  std::string blocks = "1";
  for (int i = 1; i < 40; ++i) blocks += ",1";
  UseFakeLibrary(KV_FAKE_UNRAR_DIR, "file Kelvoran size=40 wait=100 blocks=" + blocks);
  Start();
  ASSERT_TRUE(Answer("Confirm", "y")) << ReadAll(Log());
  std::string main = MainWindow();
  PressInstall(main);
  std::this_thread::sleep_for(700ms);
  // The window manager's close (the close box), then the session's signals.
  Keys(main, "alt+F4");
  program->Signal(SIGTERM);
  std::this_thread::sleep_for(200ms);
  program->Signal(SIGINT);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(program->Wait(50ms), -1) << "still running";
  EXPECT_TRUE(Shown(main)) << "still shown";
  EXPECT_TRUE(WaitWindow("Error", 0ms).empty()) << "the extraction goes on";
  // The stand-in writes no marker: the install ends on its failure path.
  ASSERT_TRUE(Answer("Error", "Return")) << ReadAll(Log());
  EXPECT_EQ(Exit(), 0) << ReadAll(Log());
}

std::string LnkField(const std::string& info, const std::string& field) {
  std::istringstream lines(info);
  std::string line;
  while (std::getline(lines, line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    key.erase(0, key.find_first_not_of(" \t"));
    key.erase(key.find_last_not_of(" \t") + 1);
    if (key == field) {
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      return value;
    }
  }
  return {};
}

TEST_F(InstallProcessTest, YesWritesTheFourShortcutsIntoAFolderMadeFromThePopupMenu) {
  Start();
  ASSERT_TRUE(Answer("Confirm", "y")) << ReadAll(Log());
  std::string main = MainWindow();
  // The right button on the folder list, its one item, a name for the new folder.
  Click(main, 8 + 8 + 60, 8 + 32 + 80, 3);
  std::this_thread::sleep_for(300ms);
  desktop->X("xdotool key c");
  std::string input = WaitWindow("Create Directory");
  ASSERT_FALSE(input.empty()) << ReadAll(Log());
  Keys(input, "k v space t a r g e t Return");
  fs::path destination = root / "start" / "kv target";
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(fs::is_directory(destination)) << ReadAll(Log());
  PressInstall(main);
  ASSERT_TRUE(Answer("Confirm", "y")) << ReadAll(Log());
  ASSERT_TRUE(Answer("Information", "Return")) << ReadAll(Log());
  EXPECT_EQ(Exit(), 0) << ReadAll(Log());

  for (const auto& [name, bytes] : Product()) EXPECT_EQ(ReadAll(destination / name), bytes) << name;
  EXPECT_TRUE(fs::exists(destination / "kvsetup.end"));
  struct Link {
    const char* name;
    const char* target;
  };
  for (const Link& l : {Link{"Kelvoran 2.0", "Kelvoran"}, Link{"LiveUpdater", "sigupdate"},
                        Link{"Kelvoran Help", "kelvoranhelp.html"}, Link{"Online Help", "webguide"}}) {
    SCOPED_TRACE(l.name);
    fs::path lnk = GroupFolder() / (std::string(l.name) + ".lnk");
    Output info = Shell("lnkinfo " + Quote(lnk.string()));
    ASSERT_EQ(info.status, 0) << info.text;
    EXPECT_NE(info.text.find((destination / l.target).string()), std::string::npos) << info.text;
    EXPECT_EQ(LnkField(info.text, "Working directory"), "") << info.text;
    EXPECT_EQ(LnkField(info.text, "Command line arguments"), "") << info.text;
    fs::path launcher = GroupFolder() / (std::string(l.name) + ".desktop");
    Output valid = Shell("desktop-file-validate " + Quote(launcher.string()));
    EXPECT_EQ(valid.status, 0) << valid.text;
    EXPECT_EQ(valid.text, "") << valid.text;
  }
}

TEST_F(InstallProcessTest, NoToTheProgramGroupWritesNone) {
  Start();
  ASSERT_TRUE(Answer("Confirm", "y")) << ReadAll(Log());
  PressInstall(MainWindow());
  ASSERT_TRUE(Answer("Confirm", "n")) << ReadAll(Log());
  EXPECT_EQ(Exit(), 0) << ReadAll(Log());
  EXPECT_EQ(ReadAll(root / "start" / "sigupdate"), Product()["sigupdate"]);
  EXPECT_FALSE(fs::exists(root / "data" / "applications" / "D Networks"));
}

}  // namespace
