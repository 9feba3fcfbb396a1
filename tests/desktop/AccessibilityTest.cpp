// The three programs as a keyboard user and a screen reader meet them: keys pressed on a private
// X server under a window manager, the focus, names, texts and values read back over the
// accessibility bus (AT-SPI) as an assistive tool reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Process.h"
#include "tests/support/ProgramEnvironment.h"
#include "tests/support/TempFolder.h"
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
  // A control's "role|name" and the text it shows once the window has settled (the LiveUpdater's
  // buttons are off until the site news is in, and a Tab skips them); empty when it settles at once.
  std::string SettledControl = {};
  std::string SettledText = {};
  int SettledField = 3;          // the probe's field that shows it: 3 the text, 1 the name
  std::string SettledAlso = {};  // a control ("role|name") that is there too once it has settled
};

Program Updater() {
  return {.Name = "sigupdate",
          .Binary = SIGUPDATE_BINARY,
          .Caption = " Kelvoran Trojan Signature LiveUpdater",
          .SettledControl = "text|Site news",
          .SettledText = "Kelvoran news"};
}
Program Installer() { return {"install", INSTALL_BINARY, " Choose Destination Directory .."}; }
Program HelpViewer() {
  // The help is in once its document is named: keys pressed before would meet a page still loading.
  return {.Name = "webguide",
          .Binary = WEBGUIDE_BINARY,
          .Caption = " Dastrell Networks : Kelvoran : Online Help System",
          .Env = {std::string("ASAN_OPTIONS=") + kvtest::kWebEngineAsanOptions},
          .SettledControl = "document web|Help pages",
          .SettledText = "Help pages",
          .SettledField = 1,
          .SettledAlso = "link|See also"};
}

// A desktop of the test's own: X server, window manager, session and accessibility bus, the
// update server, and the folders a program keeps its things in.
class AccessibilityTest : public ::testing::Test {
public:
  void SetUp() override {
    for (const char* d : {"program", "home", "wm", "bus", "session", "registry", "start"})
      fs::create_directories(root / d);
    fs::permissions(root / "session", fs::perms::owner_all, fs::perm_options::replace);
    ASSERT_FALSE(x.Display().empty()) << x.Error();
    wm = std::make_unique<kvtest::WindowManager>(x, root / "wm");
    ASSERT_TRUE(wm->Ready()) << ReadAll(root / "wm" / "openbox.log");
    bus = std::make_unique<kvtest::AccessibilityBus>(root / "bus");
    ASSERT_FALSE(bus->Address().empty()) << bus->Error();
    server.Route("/lupdate/sitenews.rtf", Response::Text("{\\rtf1\\ansi Kelvoran news}"));
    // The help as it comes: a frameset of contents and topic, with a title only on the topic.
    server.Route("/dov/index.html",
                 Response::Text("<html><frameset cols='30%,*'><frame name='contents' src='contents.html'>"
                                "<frame name='topic' src='topic.html'></frameset></html>",
                                "text/html"));
    server.Route("/dov/contents.html",
                 Response::Text("<html><body><h2>Contents</h2><a href='topic.html' target='topic'>Scanning for "
                                "trojans</a></body></html>",
                                "text/html"));
    server.Route(
        "/dov/topic.html",
        Response::Text("<html><head><title>Scanning</title></head><body><h1>Scanning "
                       "for trojans</h1><p>Kelvoran help</p><a href='contents.html'>See also</a></body></html>",
                       "text/html"));
  }
  void TearDown() override {
    program.reset();
    bus.reset();
    wm.reset();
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
          return expected.ends_with('*') ? seen.starts_with(expected.substr(0, expected.size() - 1)) : seen == expected;
        },
        5s);
    return seen;
  }
  std::string Tree() { return bus->Probe(x, "tree", program->Pid()); }
  std::string Requests() const {
    std::string all = "requests:";
    for (const auto& r : server.Requests()) all += " " + r.path;
    return all;
  }
  // The probe's line of the object with this role and name, without its indent; empty when none.
  std::string Line(const std::string& tree, const std::string& roleAndName) {
    std::istringstream in(tree);
    for (std::string line; std::getline(in, line);) {
      line.erase(0, line.find_first_not_of(' '));
      if (roleAndName.ends_with('*') ? line.starts_with(roleAndName.substr(0, roleAndName.size() - 1))
                                     : line.compare(0, roleAndName.size() + 1, roleAndName + "|") == 0)
        return line;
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

  kvtest::TempFolder temp{"kv-a11y"};
  const fs::path root{temp.Path()};
  kvtest::XServer x{"1280x900"};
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
           // Into the help pages, at their first link, and out again. (How Tab goes on from frame
           // to frame is the engine's, and varies with its timing.)
           {"Tab", "link|Scanning for trojans"},
           {"shift+Tab", "push button|WWW"},
       }},
  };
}

// The probe's line of the control "role|name" once its field (3 text, 2 description) holds
// part; the last line seen otherwise.
std::string WaitForText(AccessibilityTest& t, const std::string& roleAndName, int field, const std::string& part);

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
  if (!c.Which.SettledText.empty()) {
    ASSERT_FALSE(WaitForText(*this, c.Which.SettledControl, c.Which.SettledField, c.Which.SettledText).empty())
        << ReadAll(Log()) << Tree();
    if (!c.Which.SettledAlso.empty()) {
      ASSERT_TRUE(WaitFor([&] { return !Line(Tree(), c.Which.SettledAlso).empty(); }, 20s)) << Tree();
    }
  }
  Activate(main);
  for (const Step& s : c.Steps) {
    if (!s.Key.empty()) Keys(s.Key);
    const std::string focus = FocusBecomes(s.Focus);
    ASSERT_TRUE(s.Focus.ends_with('*') ? focus.starts_with(s.Focus.substr(0, s.Focus.size() - 1)) : focus == s.Focus)
        << "focus on " << focus << ", not on " << s.Focus << " after " << (s.Key.empty() ? "opening" : s.Key) << "\n"
        << Tree();
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, TabOrderTest, ::testing::ValuesIn(TabOrders()),
                         [](const auto& info) { return info.param.Name; });

// What a screen reader must find of a control: its role and name, and where given its
// description (a combo box's purpose, a value label's text), text or value.
struct Named {
  std::string RoleAndName;
  std::string Description = "*";
  std::string Text = "*";
  std::string Value = "*";
};

struct NamesCase {
  std::string Name;
  Program Which;
  std::vector<std::string> Answers;
  std::string Ready;  // a control's "role|name" whose text shows that the window has settled
  std::vector<Named> Controls;
};

void PrintTo(const NamesCase& c, std::ostream* os) { *os << c.Name; }

std::vector<NamesCase> NameTables() {
  return {
      {"sigupdate",
       Updater(),
       {},
       "text|Site news",
       {
           {"page tab|SITE NEWS"},
           {"page tab|SIGNATURE UPDATER"},
           {"page tab|KELVORAN PROGRAM UPDATER"},
           {"text|Site news", "", "Kelvoran news"},
           {"progress bar|Site news download progress", "*", "*", "0"},
           {"push button|CONTINUE >>"},
           {"label|UPGRADE PROGRESS :"},
           {"progress bar|Signature download progress", "*", "*", "0"},
           {"push button|CHECK FOR UPDATES"},
           {"label|LOCAL INSTALLATION ACTIVITY :"},
           {"text|Signature update activity", "", ""},
           {"label|DASTRELL NETWORKS LIVEUPDATE SYSTEM"},
           {"label|TITLE :"},
           {"label|Upgrade title", ""},
           {"label|CURRENT VERSION :"},
           {"label|Published version", ""},
           {"label|LOCAL VERSION :"},
           {"label|Installed version", ""},
           {"label|UPGRADE URL :"},
           {"label|Upgrade URL", ""},
           {"label|DESCRIPTION \\ UPGRADES :"},
           {"text|Program update activity", "", ""},
           {"progress bar|Upgrade download progress", "*", "*", "0"},
           {"filler|Status"},
           // The window is a frame with its title, which a reader announces as it opens.
           {"frame| Kelvoran Trojan Signature LiveUpdater"},
       }},
      {"install",
       Installer(),
       {"Return"},
       "label|Destination folder",
       {
           {"combo box|*", "Drives"},
           {"list|Folders"},
           {"label|Destination folder", "*/start"},
           {"push button|INSTALL"},
           {"label|Checking components ..."},
           {"progress bar|File progress", "*", "*", "0"},
       }},
      {"webguide",
       HelpViewer(),
       {},
       // The document is named once the page is in.
       "document web|Help pages",
       {
           {"frame| Dastrell Networks : Kelvoran : Online Help System"},
           {"filler|Help pages"},
           // The frameset's document, named after the pane as it has no title; each frame's
           // links, headings and text.
           {"document web|Help pages"},
           {"heading|Contents"},
           {"link|Scanning for trojans"},
           {"heading|Scanning for trojans"},
           {"label|Kelvoran help"},
           {"push button|WWW"},
           {"filler|Status"},
       }},
  };
}

bool Matches(const std::string& pattern, const std::string& value) {
  if (pattern == "*") return true;
  if (pattern.starts_with('*')) return value.ends_with(pattern.substr(1));
  if (pattern.ends_with('*')) return value.starts_with(pattern.substr(0, pattern.size() - 1));
  return pattern == value;
}

class AccessibleNamesTest : public AccessibilityTest, public ::testing::WithParamInterface<NamesCase> {};

TEST_P(AccessibleNamesTest, EveryControlHasANameAndTellsItsTextOrValue) {
  const NamesCase& c = GetParam();
  Start(c.Which);
  for (const std::string& keys : c.Answers) {
    ASSERT_FALSE(Window("Confirm").empty()) << ReadAll(Log());
    Keys(keys);
  }
  ASSERT_FALSE(Window(c.Which.Caption).empty()) << ReadAll(Log());
  std::string tree;
  WaitFor(
      [&] {
        tree = Tree();
        const std::string ready = Line(tree, c.Ready);
        return !ready.empty() &&
               (c.Which.SettledText.empty() || Field(ready, c.Which.SettledField) == c.Which.SettledText);
      },
      20s);
  for (const Named& n : c.Controls) {
    SCOPED_TRACE(n.RoleAndName);
    std::string line;
    std::istringstream in(tree);
    for (std::string l; std::getline(in, l);) {
      l.erase(0, l.find_first_not_of(' '));
      const std::string roleAndName = l.substr(0, l.find('|', l.find('|') + 1));
      if (Matches(n.RoleAndName, roleAndName) && Matches(n.Description, Field(l, 2)) && Matches(n.Text, Field(l, 3)) &&
          Matches(n.Value, Field(l, 4)))
        line = l;
    }
    EXPECT_FALSE(line.empty()) << tree;
  }
  // The program's windows are those it shows: no window the toolkit keeps for drawing.
  std::istringstream top(tree);
  for (std::string l; std::getline(top, l);)
    if (l.starts_with("  frame|")) {
      EXPECT_EQ(Field(l, 1), c.Which.Caption) << tree;
    }
  // Nothing a user acts on or reads is left without a name; the status bar's panels are named
  // by the text they show (a panel that shows none is nothing to read), and a combo box's
  // drop-down list by the box.
  std::istringstream in(tree);
  std::vector<std::string> ancestors;  // "role|name" by depth
  for (std::string l; std::getline(in, l);) {
    const std::size_t depth = l.find_first_not_of(' ') / 2;
    l.erase(0, l.find_first_not_of(' '));
    ancestors.resize(depth);
    const std::string role = l.substr(0, l.find('|'));
    const bool inStatus = std::find(ancestors.begin(), ancestors.end(), "filler|Status") != ancestors.end();
    const bool inCombo = !ancestors.empty() && ancestors.back().starts_with("combo box|");
    ancestors.push_back(role + "|" + Field(l, 1));
    const bool control = role == "push button" || role == "text" || role == "progress bar" ||
                         (role == "list" && !inCombo) || role == "combo box" || role == "page tab" ||
                         (role == "label" && !inStatus);
    if (control) {
      EXPECT_FALSE(Field(l, 1).empty() && Field(l, 2).empty()) << "a " << role << " without a name:\n" << tree;
    }
  }
}

TEST_F(AccessibilityTest, TheKeyboardAloneRunsBothLiveUpdaterChecks) {
  server.Route("/lupdate/kvupd.cfg", Response::Text("kvsig 214\r\n%cnt%214\r\n"));
  server.Route("/lupdate/kvupd.ini", Response::Text("[UGINFO]\r\nTitle=Kelvoran 1.5\r\nCurVer=150\r\nUpgradeURL=" +
                                                    server.Url("/pkg/kv150.zip") + "\r\nDesc=Faster scans\r\n"));
  server.Route("/pkg/kv150.zip", Response::Text("PK package", "application/zip"));
  Start(Updater());
  const std::string main = Window(Updater().Caption);
  ASSERT_FALSE(main.empty()) << ReadAll(Log());
  // Keys pressed before the site news is in would run their check first, offline still.
  const Program updater = Updater();
  ASSERT_FALSE(WaitForText(*this, updater.SettledControl, 3, updater.SettledText).empty()) << ReadAll(Log());
  Activate(main);
  ASSERT_EQ(FocusBecomes("page tab|SITE NEWS"), "page tab|SITE NEWS");

  // SIGNATURE UPDATER: into the page, to its button, Space.
  Keys("ctrl+Tab");
  ASSERT_EQ(FocusBecomes("page tab|SIGNATURE UPDATER"), "page tab|SIGNATURE UPDATER") << Tree();
  Keys("Tab");
  ASSERT_EQ(FocusBecomes("push button|CHECK FOR UPDATES"), "push button|CHECK FOR UPDATES") << Tree();
  Keys("space");
  EXPECT_NE(Field(WaitForText(*this, "text|Signature update activity", 3, "214 new signatures imported!"), 3)
                .find("214 new signatures imported!"),
            std::string::npos)
      << ReadAll(Log()) << Tree() << Requests();

  // KELVORAN PROGRAM UPDATER: Ctrl+Tab from the button, Enter; the notice box answers Enter.
  Keys("ctrl+Tab");
  ASSERT_EQ(FocusBecomes("push button|CHECK FOR UPDATES"), "push button|CHECK FOR UPDATES") << Tree();
  Keys("Return");
  ASSERT_FALSE(Window("Information").empty()) << ReadAll(Log());
  Keys("Return");
  EXPECT_TRUE(WaitFor([&] { return Window("Information", 1ms).empty(); }, 10s)) << "the notice box stayed";
  EXPECT_FALSE(WaitForText(*this, "label|Published version", 2, "150").empty()) << Tree();
  EXPECT_NE(
      Field(WaitForText(*this, "text|Program update activity", 3, "Upgrade complete.."), 3).find("Upgrade complete.."),
      std::string::npos)
      << Tree();
}

TEST_F(AccessibilityTest, TheKeyboardAlonePressesWww) {
  const Program help = HelpViewer();
  Start(help);
  const std::string main = Window(help.Caption);
  ASSERT_FALSE(main.empty()) << ReadAll(Log());
  ASSERT_FALSE(WaitForText(*this, help.SettledControl, help.SettledField, help.SettledText).empty()) << Tree();
  ASSERT_TRUE(WaitFor([&] { return !Line(Tree(), help.SettledAlso).empty(); }, 20s)) << Tree();
  Activate(main);
  ASSERT_EQ(FocusBecomes("push button|WWW"), "push button|WWW") << Tree();
  Keys("Return");
  EXPECT_TRUE(WaitFor([&] { return ReadAll(Opened()).find("/kelvoran.html") != std::string::npos; }, 10s))
      << ReadAll(Log());
  // Tab to the help pages' link and back, then Space.
  Keys("Tab");
  ASSERT_EQ(FocusBecomes("link|Scanning for trojans"), "link|Scanning for trojans") << Tree();
  Keys("shift+Tab");
  ASSERT_EQ(FocusBecomes("push button|WWW"), "push button|WWW") << Tree();
  std::filesystem::remove(Opened());
  Keys("space");
  EXPECT_TRUE(WaitFor([&] { return ReadAll(Opened()).find("/kelvoran.html") != std::string::npos; }, 10s))
      << ReadAll(Log());
}

std::string WaitForText(AccessibilityTest& t, const std::string& roleAndName, int field, const std::string& part) {
  std::string line;
  WaitFor(
      [&] {
        line = t.Line(t.Tree(), roleAndName);
        return AccessibilityTest::Field(line, field).find(part) != std::string::npos;
      },
      20s);
  return line;
}

// The frame of a window as the window manager placed it: left, top, right, bottom (exclusive).
struct Frame {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
};

Frame FrameOf(const kvtest::XServer& x, const std::string& window) {
  // The X server's own account of where the window is on the root. (xdotool's position adds the
  // window's offset inside the frame a second time under a reparenting window manager.)
  std::istringstream info(x.Run("xwininfo -id " + window));
  std::map<std::string, int> v;
  for (std::string line; std::getline(info, line);)
    if (auto colon = line.find(':'); colon != std::string::npos) {
      const auto name = line.find_first_not_of(' ');
      v[line.substr(name, colon - name)] = std::atoi(line.c_str() + colon + 1);
    }
  // _NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom
  const std::string extents = x.Run("xprop -id " + window + " _NET_FRAME_EXTENTS");
  int l = 0, r = 0, t = 0, b = 0;
  if (auto eq = extents.find('='); eq != std::string::npos)
    std::sscanf(extents.c_str() + eq + 1, " %d, %d, %d, %d", &l, &r, &t, &b);
  const int left = v["Absolute upper-left X"], top = v["Absolute upper-left Y"];
  return {left - l, top - t, left + v["Width"] + r, top + v["Height"] + b};
}

// At scale 2 a one-pixel border is half a pixel to the program, which it cannot size exactly.
constexpr int kBorder = 2;

struct PlacementCase {
  std::string Name;
  Program Which;
  std::vector<std::string> Answers;
  bool Fits;           // the window at scale 2, frame included, is smaller than the screen (or made to fit)
  bool ByDpi = false;  // scaled by the X server's 192 dpi setting instead of QT_SCALE_FACTOR
};

void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.Name; }

class ScaledPlacementTest : public AccessibilityTest, public ::testing::WithParamInterface<PlacementCase> {};

// On a 1280 x 900 screen at scale 2 (640 x 450 to the program) the designed places would put
// part of each window off the screen: the window moves the least that brings it on. The help
// viewer is larger than that screen: it is made to fit it, its page area smaller.
TEST_P(ScaledPlacementTest, AtScaleTwoTheWindowLiesOnTheScreen) {
  PlacementCase c = GetParam();
  if (c.ByDpi)
    x.Run("sh -c \"echo 'Xft.dpi: 192' | xrdb -merge\"");
  else
    c.Which.Env.push_back("QT_SCALE_FACTOR=2");
  Start(c.Which);
  for (const std::string& keys : c.Answers) {
    ASSERT_FALSE(Window("Confirm").empty()) << ReadAll(Log());
    Keys(keys);
  }
  const std::string main = Window(c.Which.Caption);
  ASSERT_FALSE(main.empty()) << ReadAll(Log());
  Frame f;
  // The window manager frames the window, then the program sees the frame and moves it.
  WaitFor(
      [&] {
        f = FrameOf(x, main);
        return f.Left >= 0 && f.Top >= 0 && (!c.Fits || (f.Right <= 1280 && f.Bottom <= 900));
      },
      10s);
  const std::string where = x.Run("xwininfo -id " + main) + x.Run("xprop -id " + main + " _NET_FRAME_EXTENTS");
  // Scaled as a whole: twice the designed client area, within the frame's borders; the help
  // viewer as wide as the screen.
  const int designed = c.Which.Name == "sigupdate" ? 394 : c.Which.Name == "install" ? 368 : 640;
  EXPECT_NEAR(f.Right - f.Left, 2 * designed, kBorder) << where;
  // The title bar, with the window's menu and close box, is on the screen.
  EXPECT_GE(f.Left, 0) << where;
  EXPECT_GE(f.Top, 0) << where;
  EXPECT_LE(f.Right, 1280) << where;
  EXPECT_LE(f.Bottom, 900) << where;
  if (c.Which.Name == "webguide") {
    // What was off the screen is on it now: the close box, WWW at the status line's right end,
    // and the page above it, all inside the window.
    std::string tree;
    EXPECT_TRUE(WaitFor(
        [&] {
          tree = Tree();
          return Field(Line(tree, "push button|WWW"), 5).find("showing") != std::string::npos;
        },
        10s))
        << tree;
    const std::string geometry = x.Run("xwininfo -id " + main);
    EXPECT_NE(geometry.find("Map State: IsViewable"), std::string::npos) << geometry;
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, ScaledPlacementTest,
                         ::testing::Values(PlacementCase{"sigupdate", Updater(), {}, true},
                                           PlacementCase{"install", Installer(), {"Return"}, true},
                                           PlacementCase{"webguide", HelpViewer(), {}, true},
                                           PlacementCase{"sigupdate_192dpi", Updater(), {}, true, true}),
                         [](const auto& info) { return info.param.Name; });

INSTANTIATE_TEST_SUITE_P(Programs, AccessibleNamesTest, ::testing::ValuesIn(NameTables()),
                         [](const auto& info) { return info.param.Name; });

}  // namespace
