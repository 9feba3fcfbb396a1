// The three programs as a keyboard user and a screen reader meet them: keys pressed on a private
// X server under a window manager, the focus, names, texts and values read back over the
// accessibility bus (AT-SPI) as an assistive tool reads them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Process.h"
#include "tests/support/ProgramEnvironment.h"
#include "tests/support/WebEngineSanitizer.h"
#include "tests/support/accessibility.h"
#include "tests/support/httpserver.h"
#include "tests/support/windowmanager.h"
#include "tests/support/xserver.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kvtest::Process;
using kvtest::ReadAll;
using kvtest::Response;
using kvtest::WaitFor;

struct Program {
  std::string Name;
  std::string Binary;
  std::string Caption;
  std::vector<std::string> Env = {};
};

Program Updater() { return {"sigupdate", SIGUPDATE_BINARY, " Kelvoran Trojan Signature LiveUpdater"}; }
Program Installer() { return {"install", INSTALL_BINARY, " Choose Destination Directory .."}; }
Program HelpViewer() {
  return {"webguide", WEBGUIDE_BINARY, " Dastrell Networks : Kelvoran : Online Help System",
          {std::string("ASAN_OPTIONS=") + kvtest::kWebEngineAsanOptions}};
}

// A desktop of the test's own: X server, window manager, session and accessibility bus, the
// update server, and the folders a program keeps its things in.
class AccessibilityTest : public ::testing::Test {
protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("kv-a11y-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    for (const char* d : {"program", "home", "wm", "bus", "session", "registry", "start"}) fs::create_directories(root / d);
    fs::permissions(root / "session", fs::perms::owner_all, fs::perm_options::replace);
    ASSERT_FALSE(x.Display().empty()) << x.Error();
    wm = std::make_unique<kvtest::WindowManager>(x, root / "wm");
    ASSERT_TRUE(wm->Ready()) << ReadAll(root / "wm" / "openbox.log");
    bus = std::make_unique<kvtest::AccessibilityBus>(root / "bus");
    ASSERT_FALSE(bus->Address().empty()) << bus->Error();
    server.Route("/lupdate/sitenews.rtf", Response::Text("{\\rtf1\\ansi Kelvoran news}"));
    server.Route("/dov/index.html", Response::Text("<html><body><p>Kelvoran help</p></body></html>"));
  }
  void TearDown() override {
    program.reset();
    bus.reset();
    wm.reset();
    fs::remove_all(root);
  }

  void Start(const Program& p) {
    // A copy, not a link: a program finds its folder from its own executable.
    const fs::path exe = root / "program" / p.Name;
    fs::copy_file(p.Binary, exe, fs::copy_options::overwrite_existing);
    kvtest::ProgramEnvironment env(x.Display());
    env.Home(root / "home")
        .Accessible(bus->Address())
        .UpdateHost(server.HostPort())
        .SessionDir(root / "session")
        .RegistryRoot(root / "registry")
        .WebEngine(root);
    std::vector<std::string> all = env;
    all.insert(all.end(), p.Env.begin(), p.Env.end());
    // The desktop's opener of web addresses, first on PATH: one that only notes them.
    fs::create_directories(root / "browser");
    std::ofstream(root / "browser" / "xdg-open") << "#!/bin/sh\necho \"$@\" >> '" << Opened().string() << "'\n";
    fs::permissions(root / "browser" / "xdg-open", fs::perms::owner_all);
    all.push_back("PATH=" + (root / "browser").string() + ":" + std::getenv("PATH"));
    program = std::make_unique<Process>(std::vector<std::string>{exe.string()}, all, Log().string(), false,
                                        (root / (p.Name == "install" ? "start" : "program")).string());
    ASSERT_TRUE(program->Started());
  }
  fs::path Log() const { return root / "program.log"; }
  fs::path Opened() const { return root / "opened.txt"; }

  // The window of the program with this caption, once it is shown; empty when none comes.
  std::string Window(const std::string& caption, std::chrono::milliseconds limit = 30s) {
    std::string id;
    WaitFor(
        [&] {
          for (const auto& w : x.Windows(program->Pid()))
            if (w.Name == caption) id = w.Id;
          return !id.empty();
        },
        limit);
    return id;
  }
  bool Shown(const std::string& id) {
    for (const auto& w : x.Windows(program->Pid()))
      if (w.Id == id) return true;
    return false;
  }
  void Keys(const std::string& keys) { x.Run("xdotool key --clearmodifiers " + keys); }
  void Activate(const std::string& window) { x.Run("xdotool windowactivate --sync " + window); }

  // The focused control as "role|name", once it is expected (or the last one seen).
  std::string FocusBecomes(const std::string& expected) {
    std::string seen;
    WaitFor(
        [&] {
          seen = bus->Probe(x, "focus", program->Pid());
          while (!seen.empty() && seen.back() == '\n') seen.pop_back();
          return expected.ends_with('*') ? seen.starts_with(expected.substr(0, expected.size() - 1))
                                         : seen == expected;
        },
        5s);
    return seen;
  }
  std::string Tree() { return bus->Probe(x, "tree", program->Pid()); }
  // The probe's line of the object with this role and name, without its indent; empty when none.
  std::string Line(const std::string& tree, const std::string& roleAndName) {
    std::istringstream in(tree);
    for (std::string line; std::getline(in, line);) {
      line.erase(0, line.find_first_not_of(' '));
      if (line.compare(0, roleAndName.size() + 1, roleAndName + "|") == 0) return line;
    }
    return {};
  }
  // A field of a probe line: 2 description, 3 text, 4 value, 5 states.
  static std::string Field(const std::string& line, int index) {
    std::istringstream in(line);
    std::string field;
    for (int i = 0; i <= index && std::getline(in, field, '|'); ++i) {
    }
    return field;
  }

  fs::path root;
  kvtest::XServer x;
  std::unique_ptr<kvtest::WindowManager> wm;
  std::unique_ptr<kvtest::AccessibilityBus> bus;
  kvtest::HttpServer server;
  std::unique_ptr<Process> program;
};

// One key and the control that has the focus after it.
struct Step {
  std::string Key;  // empty: the focus as the window opens
  std::string Focus;
};

struct TabOrderCase {
  std::string Name;
  Program Which;
  std::vector<std::string> Answers;  // keys for the boxes before the window, one box each
  std::vector<Step> Steps;
};

void PrintTo(const TabOrderCase& c, std::ostream* os) { *os << c.Name; }

std::vector<TabOrderCase> TabOrders() {
  return {
      {"sigupdate",
       Updater(),
       {},
       {
           {"", "page tab|SITE NEWS"},
           {"Tab", "text|Site news"},
           {"Tab", "push button|CONTINUE >>"},
           {"Tab", "page tab|SITE NEWS"},
           {"shift+Tab", "push button|CONTINUE >>"},
           {"shift+Tab", "text|Site news"},
           // The control that had the focus went with its page: the new page's first one has it.
           {"ctrl+Tab", "push button|CHECK FOR UPDATES"},
           {"Tab", "text|Signature update activity"},
           {"Tab", "page tab|SIGNATURE UPDATER"},
           {"ctrl+Tab", "page tab|KELVORAN PROGRAM UPDATER"},
           {"Tab", "push button|CHECK FOR UPDATES"},
           {"Tab", "text|Program update activity"},
           {"Tab", "page tab|KELVORAN PROGRAM UPDATER"},
           {"ctrl+shift+Tab", "page tab|SIGNATURE UPDATER"},
           {"Right", "page tab|KELVORAN PROGRAM UPDATER"},
       }},
      {"install",
       Installer(),
       {"Return"},
       {
           // A combo box is named by its item (the drive) here; what it is for is its description.
           {"", "combo box|*"},
           {"Tab", "list|Folders"},
           {"Tab", "push button|INSTALL"},
           {"Tab", "combo box|*"},
           {"shift+Tab", "push button|INSTALL"},
           {"shift+Tab", "list|Folders"},
       }},
      {"webguide",
       HelpViewer(),
       {},
       {
           {"", "push button|WWW"},
           // Inside the help pages Tab goes through the page's links; this page has none.
           {"Tab", "document web|Help pages"},
           {"Tab", "push button|WWW"},
           {"shift+Tab", "document web|Help pages"},
           {"shift+Tab", "push button|WWW"},
       }},
  };
}

class TabOrderTest : public AccessibilityTest, public ::testing::WithParamInterface<TabOrderCase> {};

TEST_P(TabOrderTest, TabAndShiftTabReachEveryControlInOrder) {
  const TabOrderCase& c = GetParam();
  Start(c.Which);
  for (const std::string& keys : c.Answers) {
    ASSERT_FALSE(Window("Confirm").empty()) << ReadAll(Log());
    Keys(keys);
  }
  const std::string main = Window(c.Which.Caption);
  ASSERT_FALSE(main.empty()) << ReadAll(Log());
  Activate(main);
  for (const Step& s : c.Steps) {
    if (!s.Key.empty()) Keys(s.Key);
    const std::string focus = FocusBecomes(s.Focus);
    ASSERT_TRUE(s.Focus.ends_with('*') ? focus.starts_with(s.Focus.substr(0, s.Focus.size() - 1)) : focus == s.Focus)
        << "focus on " << focus << ", not on " << s.Focus << " after " << (s.Key.empty() ? "opening" : s.Key) << "\n" << Tree();
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, TabOrderTest, ::testing::ValuesIn(TabOrders()),
                         [](const auto& info) { return info.param.Name; });

}  // namespace
