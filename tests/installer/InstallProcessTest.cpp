// The built install as a user runs it: a process on an X server of its own with a window
// manager, its boxes answered with key presses and mouse clicks, the window titles read back
// from the X server, the shortcuts read by lnkinfo and desktop-file-validate.
#include "tests/installer/InstallProcessFixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace kvtest;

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

// The close box, SIGTERM and SIGINT during the extraction each cancel the install with its undo,
// and the program ends: no box, nothing left in the folder.
TEST_F(InstallProcessTest, ClosingDuringTheExtractionCancelsItWithTheUndo) {
  std::string blocks = "1";
  for (int i = 1; i < 40; ++i) blocks += ",1";
  UseFakeLibrary(KV_FAKE_UNRAR_DIR, "file Kelvoran size=40 wait=100 blocks=" + blocks + " write=1");
  const struct {
    const char* name;
    int signal;  // 0: the close box
  } ways[] = {{"the close box", 0}, {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    Start();
    ASSERT_TRUE(Answer("Confirm", "y")) << ReadAll(Log());
    std::string main = MainWindow();
    PressInstall(main);
    std::this_thread::sleep_for(700ms);
    if (way.signal)
      program->Signal(way.signal);
    else
      Keys(main, "alt+F4");
    EXPECT_EQ(Exit(), 0) << ReadAll(Log());
    EXPECT_TRUE(WaitWindow("Error", 0ms).empty());
    EXPECT_NE(ReadAll(Log()).find("the install was cancelled"), std::string::npos) << ReadAll(Log());
    EXPECT_TRUE(fs::is_empty(root / "start")) << rartest::Snapshot((root / "start").string()).size();
  }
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

// Keys only, as a user without a mouse: Enter answers the default button, Escape answers no
// Yes/No box, the menu key opens the folder list's menu, Tab goes on to INSTALL, Space presses it.
TEST_F(InstallProcessTest, TheKeyboardAloneInstallsWithTheProgramGroup) {
  Start();
  std::string confirm = WaitWindow("Confirm");
  ASSERT_FALSE(confirm.empty()) << ReadAll(Log());
  Keys(confirm, "Escape");
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(Shown(confirm)) << "Escape answered the question";
  Keys(confirm, "Return");
  ASSERT_TRUE(WaitFor([&] { return !Shown(confirm); }, 10s)) << ReadAll(Log());
  const std::string main = MainWindow();
  ASSERT_FALSE(main.empty()) << Names();
  // To the folder list, its menu key, Create Directory; the new folder is the destination.
  Keys(main, "Tab Menu");
  std::this_thread::sleep_for(300ms);
  Keys(main, "c");
  std::string input = WaitWindow("Create Directory");
  ASSERT_FALSE(input.empty()) << Names() << ReadAll(Log());
  Keys(input, "k v Return");
  const fs::path destination = root / "start" / "kv";
  ASSERT_TRUE(WaitFor([&] { return fs::is_directory(destination) && !Shown(input); }, 10s)) << ReadAll(Log());
  Keys(main, "Tab space");
  std::string question = WaitWindow("Confirm", 30s, confirm);
  ASSERT_FALSE(question.empty()) << Names() << ReadAll(Log());
  Keys(question, "Escape");
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(Shown(question)) << "Escape answered the question";
  Keys(question, "Return");
  ASSERT_TRUE(Answer("Information", "Return")) << ReadAll(Log());
  EXPECT_EQ(Exit(), 0) << ReadAll(Log());
  for (const auto& [name, bytes] : Product()) EXPECT_EQ(ReadAll(destination / name), bytes) << name;
  for (const char* link : {"Kelvoran 2.0", "LiveUpdater", "Kelvoran Help", "Online Help"})
    EXPECT_TRUE(fs::exists(GroupFolder() / (std::string(link) + ".lnk"))) << link;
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

// The group's last launcher, started as the desktop's menu starts it, asks before it takes the
// install away: No leaves everything, Yes removes the files and the group and says so.
TEST_F(InstallProcessTest, TheUninstallLauncherAsksFirst) {
  Start();
  ASSERT_TRUE(Answer("Confirm", "y")) << ReadAll(Log());
  PressInstall(MainWindow());
  ASSERT_TRUE(Answer("Confirm", "y")) << ReadAll(Log());
  ASSERT_TRUE(Answer("Information", "Return")) << ReadAll(Log());
  ASSERT_EQ(Exit(), 0) << ReadAll(Log());
  const fs::path launcher = GroupFolder() / "Uninstall Kelvoran.desktop";
  ASSERT_TRUE(fs::exists(launcher));
  Output valid = Shell("desktop-file-validate " + Quote(launcher.string()));
  EXPECT_EQ(valid.status, 0) << valid.text;

  std::string vars;
  for (const std::string& v : env) vars += " " + Quote(v);
  // Its process is gio's child, not the test's: its boxes are found by their titles.
  auto box = [&](const std::string& title) {
    std::string id;
    WaitFor(
        [&] {
          std::istringstream ids(desktop->X("xdotool search --onlyvisible --name '^" + title + "$'").text);
          return static_cast<bool>(ids >> id);
        },
        20s);
    return id;
  };
  auto gone = [&](const std::string& id) {
    return WaitFor([&] { return desktop->X("xdotool getwindowname " + id).status != 0; }, 10s);
  };
  // Ended (or ended and not yet reaped): a box still up would keep it waiting.
  auto ended = [](const std::string& pid) {
    return WaitFor(
        [&] {
          std::string stat = ReadAll("/proc/" + pid + "/stat");
          const std::size_t close = stat.rfind(')');
          return stat.empty() || (close != std::string::npos && stat.compare(close, 3, ") Z") == 0);
        },
        20s);
  };
  for (const char* answer : {"n", "y"}) {
    SCOPED_TRACE(answer);
    Output launched = Shell("env" + vars + " gio launch " + Quote(launcher.string()) + " >/dev/null </dev/null");
    ASSERT_EQ(launched.status, 0) << launched.text;
    const std::string question = box("Confirm");
    ASSERT_FALSE(question.empty());
    std::string pid = desktop->X("xdotool getwindowpid " + question).text;
    pid.erase(pid.find_last_not_of("\n") + 1);
    ASSERT_FALSE(pid.empty());
    Keys(question, answer);
    ASSERT_TRUE(gone(question));
    if (std::string(answer) == "y") {
      const std::string outcome = box("Information");
      ASSERT_FALSE(outcome.empty());
      Keys(outcome, "Return");
    }
    EXPECT_TRUE(ended(pid)) << "no other box keeps it";
    if (std::string(answer) == "n") {
      EXPECT_EQ(ReadAll(root / "start" / "sigupdate"), Product()["sigupdate"]) << "No removes nothing";
      EXPECT_TRUE(fs::exists(launcher));
    }
  }
  EXPECT_TRUE(fs::is_empty(root / "start")) << rartest::Snapshot((root / "start").string()).size();
  EXPECT_FALSE(fs::exists(root / "data" / "applications" / "D Networks"));
}

}  // namespace
