// The .deb as a Debian user gets it: built by CPack from this build, checked by the tools the
// distribution checks packages with, unpacked into a scratch root, and its programs started from
// there as a user who cannot write their program folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QImage>
#include <QString>

#include "platform/winshoe/IPWatch.h"
#include "tests/support/Process.h"
#include "tests/support/ProgramEnvironment.h"
#include "tests/support/ReadOnlyFolder.h"
#include "tests/support/TempFolder.h"
#include "tests/support/httpserver.h"
#include "tests/support/xserver.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using kvtest::Process;
using kvtest::ReadAll;
using kvtest::WaitFor;

// What a command prints, its errors too, and its exit status.
std::pair<int, std::string> Shell(const std::string& command) {
  // popen hands the text to the shell, so callers can use quotes, && and pipes. A command that
  // cannot be started gives status -1 and a message as its output, so a caller that prints the
  // output still shows a reason.
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return {-1, "cannot run " + command};
  std::array<char, 4096> buf;
  // Each read appends exactly n bytes, so the buffer needs no terminator and zero bytes in the
  // output are kept. The loop ends when the command closes its end of the pipe, and pclose then
  // collects the status.
  for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0;) out.append(buf.data(), n);
  const int status = ::pclose(pipe);
  // A command ended by a signal has no exit status and gives -1, which no check for 0 accepts.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Single quotes keep spaces, $ and ; from the shell. The path itself must hold no single quote, as
// that would end the quoting early.
std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

// Whether the picture is made of block x block squares of one colour each.
bool AllBlocksOneColour(const QImage& image, int block) {
  // Each pixel is compared with the top left pixel of its own block: with block 4, pixel (6, 9) is
  // held against (4, 8). Blocks cut off by the right or bottom edge are compared the same way. An
  // image without pixels gives true, so callers must rule out a null image first.
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) != image.pixel(x - x % block, y - y % block)) return false;
  return true;
}

// The width and height a PNG file's header gives.
std::pair<int, int> PngSize(const fs::path& file) {
  const std::string bytes = ReadAll(file);
  // Width and height end at byte 24: 8 bytes of signature, 4 of chunk length, 4 of chunk type,
  // then 4 for each number. The name PNG starts at byte 1, after a byte that is not text. A file
  // that fails here gives 0 x 0, which equals no icon size asked for.
  if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
  // PNG numbers are big endian: the bytes 0, 0, 0, 128 give 128. The cast to unsigned char comes
  // first because a plain char of 128 or more may be negative and would spoil the other bits.
  auto at = [&](std::size_t i) {
    return (static_cast<unsigned char>(bytes[i]) << 24) | (static_cast<unsigned char>(bytes[i + 1]) << 16) |
           (static_cast<unsigned char>(bytes[i + 2]) << 8) | static_cast<unsigned char>(bytes[i + 3]);
  };
  return {static_cast<int>(at(16)), static_cast<int>(at(20))};
}

// A key of a desktop entry's main group.
std::string DesktopKey(const fs::path& file, const std::string& key) {
  // The first line that begins with the key and "=" wins; group headers are not followed. That
  // suffices because the main group comes first in a desktop entry. A translated key such as
  // Name[de]= does not match Name, and a key that is not there gives an empty string.
  std::istringstream in(ReadAll(file));
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
  return {};
}

// Building and unpacking are slow, so they happen once and all tests share the result through the
// static members. Tests read the unpacked tree through Root() and put what they write in folders
// of their own under dir, whose names must not clash between tests.
class DebianPackage : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    temp = new kvtest::TempFolder("kv-deb");
    dir = new fs::path(temp->Path());
    // ctest builds it once for all these tests (the fixture kv_deb); run alone, a test builds it.
    const fs::path out = KV_DEB_DIR;
    // Whatever is already in the folder counts as the built package, so a test run alone packs
    // again only when the folder is missing or empty.
    if (!fs::is_directory(out) || fs::is_empty(out)) {
      fs::create_directories(out);
      // Both formats come from one run, since the archive test looks for the .tar.gz next to the
      // .deb. The generator list is quoted because a bare ; would end the shell command.
      auto [status, log] =
          Shell("cd " + Quote(out) +
                " && '" CPACK_COMMAND "' --config '" KV_BUILD_DIR "/CPackConfig.cmake' -G 'DEB;TGZ' -B " + Quote(out));
      if (status != 0) *built = log;
    }
    // Directory order is unspecified and the last match is kept, so the folder should hold a
    // single .deb.
    for (auto& e : fs::directory_iterator(out))
      if (e.path().extension() == ".deb") *deb = e.path();
    // Nothing is asserted here: an empty path is the sign of failure, and SetUp reports it for
    // each test.
    if (deb->empty()) return;
    auto [x, xlog] = Shell("dpkg-deb -x " + Quote(*deb) + " " + Quote(*dir / "root"));
    if (x != 0) *built += xlog;
  }
  static void TearDownTestSuite() {
    delete dir;
    delete temp;
  }
  // A fatal failure in SetUp keeps the test body from running, so tests may take the package path
  // as set. The message is the packing log.
  void SetUp() override { ASSERT_FALSE(deb->empty()) << *built; }

  static fs::path Root() { return *dir / "root"; }
  static std::string Field(const std::string& name) {
    auto [status, value] = Shell("dpkg-deb -f " + Quote(*deb) + " " + name);
    // The newline after the value is cut: in "kelvoran-suite\n" the last other character is at 13,
    // so 14 characters are kept. Output of newlines alone finds npos, and npos + 1 wraps to 0,
    // which gives an empty string.
    return status == 0 ? value.substr(0, value.find_last_not_of('\n') + 1) : std::string();
  }

  // Both pointers are null outside the time between SetUpTestSuite and TearDownTestSuite, so
  // Root() may be called only from within a test, not from a static initialiser.
  static inline kvtest::TempFolder* temp = nullptr;
  static inline fs::path* dir = nullptr;
  static inline std::unique_ptr<fs::path> deb = std::make_unique<fs::path>();
  static inline std::unique_ptr<std::string> built = std::make_unique<std::string>();
};

TEST_F(DebianPackage, LintianFindsNoErrorsOrWarnings) {
  // --no-cfg keeps a user's own lintian settings from changing the result. --display-info adds the
  // I: lines to the log for the reader; they do not fail the test.
  auto [status, out] = Shell("lintian --no-cfg --fail-on error,warning --display-info " + Quote(*deb));
  EXPECT_EQ(status, 0) << out;
  std::istringstream lines(out);
  // Each error or warning becomes a failure of its own, so one run names them all.
  for (std::string line; std::getline(lines, line);)
    EXPECT_FALSE(line.starts_with("E:") || line.starts_with("W:")) << line;
}

TEST_F(DebianPackage, HoldsTheMenuProgramsAndNotTheInstaller) {
  const fs::path programs = Root() / "usr/libexec/kelvoran";
  EXPECT_TRUE(fs::exists(programs / "sigupdate"));
  EXPECT_FALSE(fs::exists(programs / "install")) << "without kvsetup.dat the installer has nothing to install";
  EXPECT_FALSE(fs::exists(Root() / "usr/lib/kelvoran")) << "the programs are not libraries";
#ifdef KV_HAS_WEBGUIDE
  for (const char* page : {"index.html", "contents.html"})
    EXPECT_TRUE(fs::is_regular_file(Root() / "usr/share/kelvoran/help" / page)) << "the help to read offline: " << page;
#endif
  EXPECT_EQ(Field("Package"), "kelvoran-suite");
  EXPECT_EQ(Field("Version"), KELVORAN_VERSION "-1");
  EXPECT_NE(Field("Recommends").find("xdg-utils"), std::string::npos);
  EXPECT_NE(Field("Recommends").find("qt6-wayland"), std::string::npos);
  // An empty Depends field would pass this check as well; the two libraries looked for next make
  // sure the field was really read.
  EXPECT_EQ(Field("Depends").find("libunrar"), std::string::npos) << "only the installer opens the UnRAR library";
  // Libraries opened at run time are not among those the programs are linked to, so a dependency
  // list worked out from the linking alone would lack them. The search is for part of a name, so
  // libssl3t64 also satisfies libssl3.
  for (const char* opened : {"libcurl4", "libssl3"})
    EXPECT_NE(Field("Depends").find(opened), std::string::npos)
        << "the programs open its library at run time: " << opened;
  for (const char* doc : {"copyright", "changelog.Debian.gz"})
    EXPECT_TRUE(fs::is_regular_file(Root() / "usr/share/doc/kelvoran-suite" / doc)) << doc;
  EXPECT_TRUE(ReadAll(Root() / "usr/share/doc/kelvoran-suite/copyright")
                  .starts_with("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"));
}

// The archive beside it holds the same files below one folder that works as a prefix.
TEST_F(DebianPackage, TheArchiveUnpacksIntoOneFolder) {
  fs::path archive;
  // The whole ending is compared because extension() of a .tar.gz name is just .gz.
  for (auto& e : fs::directory_iterator(deb->parent_path()))
    if (e.path().string().ends_with(".tar.gz")) archive = e.path();
  ASSERT_FALSE(archive.empty());
  auto [status, listing] = Shell("tar tzf " + Quote(archive));
  ASSERT_EQ(status, 0) << listing;
  // The name is matched up to the hyphen after the version; what follows it in the folder name is
  // left open.
  const std::string top = "kelvoran-suite-" KELVORAN_VERSION "-";
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) EXPECT_TRUE(line.starts_with(top)) << line;
  // The slash before and the newline after pin the match to a whole file name: "/install\n" would
  // not be found in a line that ends in /install.txt.
  EXPECT_NE(listing.find("/libexec/kelvoran/sigupdate\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("/bin/kelvoran-liveupdate\n"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("/install\n"), std::string::npos) << listing;
}

// Program is the file in the program folder and the name the program gives itself in its usage
// line. Launcher is the name on the PATH, which the desktop entry, the icons and the manual page
// share. Metainfo is the file name without its ending.
struct TMenuProgram {
  const char* Program;
  const char* Launcher;
  const char* Metainfo;
};
// A new menu program needs a row here to be covered by both the menu test and the hardening test.
const TMenuProgram kMenu[] = {
    {"sigupdate", "kelvoran-liveupdate", "example.dastrell.kelvoran.LiveUpdater"},
#ifdef KV_HAS_WEBGUIDE
    {"webguide", "kelvoran-help", "example.dastrell.kelvoran.Help"},
#endif
};

TEST_F(DebianPackage, EveryMenuProgramHasItsNameLauncherIconsDataAndManualPage) {
  for (const auto& m : kMenu) {
    SCOPED_TRACE(m.Launcher);
    const fs::path share = Root() / "usr/share";
    const fs::path desktop = share / "applications" / (std::string(m.Launcher) + ".desktop");
    auto [valid, validation] = Shell("desktop-file-validate " + Quote(desktop));
    EXPECT_EQ(valid, 0) << validation;
    // The validator can print warnings and still end with 0, so its output must be empty too.
    EXPECT_EQ(validation, "");
    EXPECT_EQ(DesktopKey(desktop, "Exec"), m.Launcher);
    EXPECT_EQ(DesktopKey(desktop, "Icon"), m.Launcher);
    const fs::path metainfo = share / "metainfo" / (std::string(m.Metainfo) + ".metainfo.xml");
    auto [ok, appstream] = Shell("appstreamcli validate --no-net " + Quote(metainfo));
    EXPECT_EQ(ok, 0) << appstream;

    // On the PATH, and answering there as the program does.
    auto [helped, help] = Shell(Quote(Root() / "usr/bin" / m.Launcher) + " --help");
    EXPECT_EQ(helped, 0) << help;
    EXPECT_TRUE(help.starts_with(std::string("Usage: ") + m.Program + " ")) << help;

    // The window icon's own pictures where it has the size; the larger sizes are drawn at theirs,
    // not its 32 pixels enlarged: a 4 x 4 block of one colour for each of them.
    for (int size : {16, 32, 48, 128}) {
      const fs::path icon = share / "icons/hicolor" / (std::to_string(size) + "x" + std::to_string(size)) / "apps" /
                            (std::string(m.Launcher) + ".png");
      EXPECT_EQ(PngSize(icon), std::make_pair(size, size)) << icon;
    }
    const QImage large(
        QString::fromStdString((share / "icons/hicolor/128x128/apps" / (std::string(m.Launcher) + ".png")).string()));
    // This has to stop the test: a null image has no pixels, and AllBlocksOneColour would call it
    // enlarged.
    ASSERT_FALSE(large.isNull());
    EXPECT_FALSE(AllBlocksOneColour(large, 4)) << "the 128 px icon is the 32 px one enlarged";
    const std::string svg = ReadAll(share / "icons/hicolor/scalable/apps" / (std::string(m.Launcher) + ".svg"));
    EXPECT_NE(svg.find("<svg "), std::string::npos);
    EXPECT_NE(svg.find("<path "), std::string::npos) << "drawn in shapes";
    EXPECT_EQ(svg.find("height=\"1\""), std::string::npos) << "drawn in pixels";

    // The manual page is the command's: found, headed and synopsised by the name on the PATH,
    // with where its files are and what to read next. The programs' own names are not commands.
    const std::string upper = [&] {
      // The page header carries the name in capitals, so kelvoran-liveupdate is looked for as
      // KELVORAN-LIVEUPDATE. toupper is undefined for negative values other than EOF, hence the
      // cast.
      std::string u;
      for (char c : std::string(m.Launcher)) u += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return u;
    }();
    auto [read, man] = Shell("zcat " + Quote(share / "man/man1" / (std::string(m.Launcher) + ".1.gz")));
    EXPECT_EQ(read, 0) << man;
    EXPECT_NE(man.find(".TH " + upper + " \"1\""), std::string::npos) << man.substr(0, 300);
    EXPECT_NE(man.find(".SH SYNOPSIS\n.B " + std::string(m.Launcher) + "\n"), std::string::npos) << man;
    // Manual page source writes a literal hyphen as \-, so --version appears there as \-\-version.
    EXPECT_NE(man.find("\\-\\-version"), std::string::npos) << "the options come from --help";
    for (const char* section :
         {".SH FILES", ".SH \"SEE ALSO\"", "kelvoran/registry/HKEY_CURRENT_USER.reg", ".local/state/kelvoran/"})
      EXPECT_NE(man.find(section), std::string::npos) << section << "\n" << man;
    EXPECT_FALSE(fs::exists(share / "man/man1" / (std::string(m.Program) + ".1.gz")));
    auto [formatted, page] = Shell("zcat " + Quote(share / "man/man1" / (std::string(m.Launcher) + ".1.gz")) +
                                   " | LC_ALL=C.UTF-8 MANWIDTH=80 man -l --warnings -E UTF-8 - > /dev/null");
    EXPECT_EQ(formatted, 0) << page;
    EXPECT_EQ(page, "") << "the page formats without a warning";
  }
}

TEST_F(DebianPackage, TheProgramsAreHardenedAndStripped) {
#ifdef KV_UNHARDENED_BUILD
  GTEST_SKIP() << "a sanitizer build instruments the programs instead; a released package is a plain build's";
#endif
  for (const auto& m : kMenu) {
    const fs::path program = Root() / "usr/libexec/kelvoran" / m.Program;
    auto [s1, dynamic] = Shell("readelf -d " + Quote(program));
    // Together with the GNU_RELRO segment looked for next, immediate binding lets the loader make
    // the table of function addresses read-only before the program runs.
    EXPECT_NE(dynamic.find("BIND_NOW"), std::string::npos) << m.Program << ": no immediate binding";
    auto [s2, headers] = Shell("readelf -lW " + Quote(program));
    EXPECT_NE(headers.find("GNU_RELRO"), std::string::npos) << m.Program << ": no read-only relocations";
    auto [s3, sections] = Shell("readelf -SW " + Quote(program));
    // Stripping removes .symtab but leaves the dynamic symbols the loader needs, so the symbol
    // checks below still work on a stripped program. The spaces around each name make it match a
    // whole section name.
    EXPECT_EQ(sections.find(" .symtab "), std::string::npos) << m.Program << " is not stripped";
    EXPECT_EQ(sections.find(" .debug_info "), std::string::npos) << m.Program << " is not stripped";
    EXPECT_EQ(sections.find(" .comment "), std::string::npos) << m.Program << " keeps the compiler's notes";
    auto [s4, symbols] = Shell("readelf --dyn-syms -W " + Quote(program));
    EXPECT_NE(symbols.find("__stack_chk_fail"), std::string::npos) << m.Program << ": no stack protector";
    EXPECT_NE(symbols.find("_chk@"), std::string::npos) << m.Program << ": no fortified calls";
  }
}

// The package's LiveUpdater started from the menu's name by a user who cannot write
// /usr/libexec/kelvoran: the news comes, and the working files go again at the close.
TEST_F(DebianPackage, TheInstalledLiveUpdaterWorksForAUserWhoCannotWriteItsFolder) {
  const std::string ip = winshoe::TWinshoeIPWatch::ChooseAddress(winshoe::TWinshoeIPWatch::SystemAddresses());
  if (ip.empty() || ip == "127.0.0.1")
    GTEST_SKIP() << "this machine has no network interface up besides loopback, so the LiveUpdater "
                    "rightly stays offline";
  kvtest::XServer x;
  if (x.Display().empty()) GTEST_SKIP() << "no X server: " << x.Error();
  // Declared before the updater, as are the X server and the HTTP server, so that all three
  // outlive the process that uses them: locals are destroyed in reverse order.
  kvtest::ReadOnlyFolder programs(Root() / "usr/libexec/kelvoran");
  if (!programs.Usable()) GTEST_SKIP() << programs.Why();
  const fs::path home = *dir / "home";
  for (const char* d : {"home", "session", "registry"}) fs::create_directories(*dir / d);
  fs::permissions(*dir / "session", fs::perms::owner_all, fs::perm_options::replace);
  kvtest::HttpServer server;
  // The route is set before the program starts, so its first request already finds the news.
  server.Route("/lupdate/sitenews.rtf", kvtest::Response::Text("{\\rtf1 Packaged news}"));
  const std::vector<std::string> env = kvtest::ProgramEnvironment(x.Display())
                                           .Home(home)
                                           .UpdateHost(server.HostPort())
                                           .SessionDir(*dir / "session")
                                           .RegistryRoot(*dir / "registry");
  Process updater(programs.Wrap({(Root() / "usr/bin/kelvoran-liveupdate").string()}), env,
                  (*dir / "updater.txt").string(), false, home.string());
  ASSERT_TRUE(updater.Started());
  const fs::path state = home / ".local/state/kelvoran";
  // Comparing the whole text, not just looking for the file, means a half-written file keeps the
  // wait going.
  ASSERT_TRUE(WaitFor([&] { return ReadAll(state / "sitenews.rtf") == "{\\rtf1 Packaged news}"; }, 20s))
      << ReadAll(*dir / "updater.txt");

  // The menu knows the window by its class, as the X server reports it.
  std::string window;
  // The window appears some time after the process starts, so its id is polled for. Only windows
  // of this process are looked at, which leaves out any other program on the display.
  ASSERT_TRUE(WaitFor(
      [&] {
        for (auto& w : x.Windows(updater.Pid()))
          if (w.Name.find("LiveUpdater") != std::string::npos) window = w.Id;
        return !window.empty();
      },
      10s))
      << x.Scene("sigupdate") << ReadAll(*dir / "updater.txt");
  const std::string wmClass = x.Run("xprop -id " + window + " WM_CLASS");
  const std::string startup =
      DesktopKey(Root() / "usr/share/applications/kelvoran-liveupdate.desktop", "StartupWMClass");
  // xprop prints the instance name and then the class, as in WM_CLASS(STRING) = "a", "B". The
  // leading comma picks the second one, which is what StartupWMClass is compared with here.
  EXPECT_NE(wmClass.find(", \"" + startup + "\""), std::string::npos) << wmClass << " vs " << startup;

  std::this_thread::sleep_for(200ms);
  updater.Signal(SIGTERM);
  // Status 0 after SIGTERM means the program caught the signal and closed by itself; a process
  // killed by the signal would have no exit status of its own.
  EXPECT_EQ(updater.Wait(15s), 0) << ReadAll(*dir / "updater.txt");
  EXPECT_FALSE(fs::exists(state / "sitenews.rtf"));
  // The close removes the downloaded news but must leave this file in the user's state folder.
  EXPECT_TRUE(fs::exists(state / "iphist.dat"));
  // The news must not have gone to the program folder either, where earlier checks on the state
  // folder would not see it.
  EXPECT_FALSE(fs::exists(Root() / "usr/libexec/kelvoran/sitenews.rtf"));
}

#ifdef KV_HAS_WEBGUIDE
TEST_F(DebianPackage, TheInstalledHelpViewerCarriesTheClassItsLauncherNames) {
  kvtest::XServer x;
  if (x.Display().empty()) GTEST_SKIP() << "no X server: " << x.Error();
  kvtest::HttpServer server;
  // The viewer gets its start page from this local server, so the test needs no outside network.
  server.Route("/dov/index.html", kvtest::Response::Text("<html><body>Help</body></html>", "text/html"));
  const fs::path home = *dir / "help-home";
  fs::create_directories(home);
  // A session of its own: a help viewer already running in the session would take over.
  fs::create_directories(*dir / "help-session");
  fs::permissions(*dir / "help-session", fs::perms::owner_all, fs::perm_options::replace);
  const std::vector<std::string> env = kvtest::ProgramEnvironment(x.Display())
                                           .Home(home)
                                           .RuntimeDir(*dir / "help-session")
                                           .UpdateHost(server.HostPort())
                                           .WebEngine(*dir);
  Process help({(Root() / "usr/bin/kelvoran-help").string()}, env, (*dir / "help.txt").string());
  std::string window;
  ASSERT_TRUE(WaitFor(
      [&] {
        // The title is matched in part, and an empty id keeps the wait going until such a window
        // of this process exists.
        for (auto& w : x.Windows(help.Pid()))
          if (w.Name.find("Online Help System") != std::string::npos) window = w.Id;
        return !window.empty();
      },
      30s))
      << ReadAll(*dir / "help.txt");
  const std::string wmClass = x.Run("xprop -id " + window + " WM_CLASS");
  const std::string startup = DesktopKey(Root() / "usr/share/applications/kelvoran-help.desktop", "StartupWMClass");
  // Were the desktop entry without StartupWMClass, the text searched for would be an empty pair of
  // quotes, which a window with a class name does not show.
  EXPECT_NE(wmClass.find(", \"" + startup + "\""), std::string::npos) << wmClass << " vs " << startup;
  help.Signal(SIGTERM);
  EXPECT_EQ(help.Wait(20s), 0) << ReadAll(*dir / "help.txt");
}
#endif

}  // namespace
