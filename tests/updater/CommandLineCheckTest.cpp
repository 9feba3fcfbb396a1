// sigupdate's checks from the command line, as a user or a timer runs them: the built program
// without a display, against the test server or an offline bundle made by the vendor's script.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/vcl/rtl/Registry.h"
#include "platform/winshoe/IPWatch.h"
#include "suite/UpdateServer.h"
#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"
#include "tests/support/httpserver.h"
#include "tests/updater/TrustKit.h"
#include "updater/UpdateCheck.h"
#include "updater/UpdateLog.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kvtest::Process;
using kvtest::ReadAll;
using kvtest::Response;

const std::string kPackage = std::string("PK\x03\x04", 4) + std::string(30000, 'k') + "end";

// Each test gets a temporary tree holding its own copy of the program, registry, state, session
// and home folders, plus a local server. A test usually publishes files, calls Run, then judges
// the exit status, the two output streams, the files left beside the program and the requests the
// server saw.
class CommandLineCheckTest : public ::testing::Test {
protected:
  struct TResult {
    int Status;
    std::string Out, Err;
  };

  // The session folder gets exactly the owner's permissions, whatever the umask left. The program
  // is copied into a folder of its own because the tests look there for the packages and working
  // files it writes.
  void SetUp() override {
    for (const char* d : {"kelvoran", "session", "registry", "state", "home"}) fs::create_directories(dir / d);
    fs::permissions(dir / "session", fs::perms::owner_all, fs::perm_options::replace);
    fs::copy_file(SIGUPDATE_BINARY, Program() / "sigupdate");
    // Set in the test process itself, so that SetRegistry writes to the same registry folder that
    // Run hands to the program.
    environment.Set("KELVORAN_REGISTRY_ROOT", (dir / "registry").string());
  }

  fs::path Program() const { return dir / "kelvoran"; }
  // True when the address the updater's own chooser picks is neither empty nor loopback. The tests
  // that expect requests to the server skip themselves otherwise, since the program would stay
  // offline and make none.
  static bool Online() {
    const std::string address = winshoe::TWinshoeIPWatch::ChooseAddress(winshoe::TWinshoeIPWatch::SystemAddresses());
    return !address.empty() && address != "127.0.0.1";
  }

  // The program as a shell runs it, with no display of any kind; standard error apart.
  TResult Run(const std::vector<std::string>& args) {
    // The shell receives the program as $0 and the arguments as "$@", so each argument arrives
    // whole, even with spaces in it. It only redirects standard error; exec then replaces it, and
    // the status waited for is the program's own.
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$KV_TEST_ERR\"",
                                     (Program() / "sigupdate").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::vector<std::string> env = {"DISPLAY=",
                                          "WAYLAND_DISPLAY=",
                                          "QT_QPA_PLATFORM=",
                                          "HOME=" + (dir / "home").string(),
                                          "XDG_STATE_HOME=" + (dir / "state").string(),
                                          "KELVORAN_SESSION_DIR=" + (dir / "session").string(),
                                          "KELVORAN_REGISTRY_ROOT=" + (dir / "registry").string(),
                                          "KELVORAN_UPDATE_HOST=" + server.HostPort(),
                                          "KV_TEST_ERR=" + (dir / "err.txt").string()};
    Process p(argv, env, (dir / "out.txt").string(), false, Program().string());
    // A braced list is evaluated from left to right, so Wait has returned before either file is
    // read. With the order of the members changed, the output could be read while the program
    // still writes it.
    TResult r{p.Wait(30s), ReadAll(dir / "out.txt"), ReadAll(dir / "err.txt")};
    // Removed so that a later run in the same test cannot be judged by this run's output.
    fs::remove(dir / "out.txt");
    fs::remove(dir / "err.txt");
    return r;
  }

  // Writes below the machine's root key and creates the key if needed. ASSERT_TRUE leaves only
  // this helper, so a failed open is recorded but the calling test goes on.
  void SetRegistry(const char* key, const std::string& name, const std::string& value) {
    vcl::TRegistry reg;
    reg.SetRootKey(vcl::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(key, true));
    reg.WriteString(name, value);
  }
  // Sets up the whole release: the signature descriptor, the program descriptor and the package.
  // cfg decides what the signature check finds and version what the program check finds; the
  // package bytes are the same each time.
  void Publish(const std::string& cfg, const std::string& version) {
    server.Route("/lupdate/kvupd.cfg", Response::Text(cfg));
    server.Route("/lupdate/kvupd.ini", Response::Text(Descriptor(version, "/pkg/kv150.zip")));
    server.Route("/pkg/kv150.zip", Response::Text(kPackage, "application/zip"));
  }
  // The checksum is computed from kPackage, so it matches whatever version or url is given. A
  // checksum failure therefore needs changed package bytes, as in the tampered bundle.
  static std::string Descriptor(const std::string& version, const std::string& url) {
    return "[UGINFO]\r\nTitle=Kelvoran 1.5\r\nCurVer=" + version + "\r\nUpgradeURL=" + url +
           "\r\nBase=kv150.zip\r\nSHA256=" + kvtest::Sha256Of(kPackage) + "\r\nDesc=Faster scans\r\n";
  }
  // Whether path was asked for since the request count was since.
  bool Requested(const std::string& path, std::size_t since = 0) const {
    // A copy, so the loop walks one fixed list. A count taken before a run is also the index of
    // the first request made after it.
    const auto requests = server.Requests();
    for (std::size_t i = since; i < requests.size(); ++i)
      if (requests[i].path == path) return true;
    return false;
  }
  // Drops one closing line break, then keeps what follows the last one left: "a\nb\n" gives "b".
  // With a single line find_last_of returns npos, and npos + 1 wraps to 0, so the whole text is
  // returned; empty text stays empty.
  static std::string LastLine(const std::string& text) {
    std::string t = text;
    if (!t.empty() && t.back() == '\n') t.pop_back();
    return t.substr(t.find_last_of('\n') + 1);
  }
  // The downloaded descriptors and news still lying beside the program; the tests expect an empty
  // list once a run has ended, whether it succeeded, failed or was stopped.
  std::vector<std::string> WorkingFiles() const {
    std::vector<std::string> left;
    for (const char* f : {"kvupd.cfg", "kvupd.ini", "sitenews.rtf"})
      if (fs::exists(Program() / f)) left.push_back(f);
    return left;
  }

  // The order of these two is needed: members are initialised as declared, and dir takes its path
  // from temp.
  kvtest::TempFolder temp{"kv-cli"};
  const fs::path dir{temp.Path()};
  kvtest::ScopedEnvironment environment;
  kvtest::HttpServer server;
};

TEST_F(CommandLineCheckTest, EachOutcomeHasItsExitStatusAndLastLine) {
  if (!Online()) GTEST_SKIP() << "no network interface up besides loopback: the checks rightly stay offline";
  // The installed version that the descriptors are compared with: CurVer 150 is an upgrade, 140 is
  // nothing new.
  SetRegistry("\\SOFTWARE\\D Networks\\Kelvoran", "Version", "140");
  // Status 0 means nothing new and 10 something new. One of the two checks is enough for 10: the
  // quiet case finds 3 signatures while its program version equals the installed one.
  struct {
    const char* what;
    std::vector<std::string> args;
    std::string cfg, version;
    int status;
    std::string lastOut;  // "" for none at all
    std::vector<std::string> fetched, notFetched;
  } cases[] = {
      {"nothing new",
       {"--check"},
       "no upgrades\r\n",
       "140",
       0,
       "Your installation is up to date",
       {"/lupdate/kvupd.cfg", "/lupdate/kvupd.ini"},
       {"/pkg/kv150.zip"}},
      {"new signatures",
       {"--signatures"},
       "sigs\r\n%cnt%12\r\n",
       "150",
       10,
       "12 new signatures imported!",
       {"/lupdate/kvupd.cfg"},
       {"/lupdate/kvupd.ini"}},
      {"an upgrade",
       {"--program"},
       "no upgrades\r\n",
       "150",
       10,
       "The upgrade package was stored as " + (Program() / "kv150.zip").string(),
       {"/pkg/kv150.zip"},
       {"/lupdate/kvupd.cfg"}},
      {"quiet", {"--check", "--quiet"}, "sigs\r\n%cnt%3\r\n", "140", 10, "", {"/lupdate/kvupd.ini"}, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Taken before the run, because the server is shared by all cases and an earlier case may have
    // asked for the same paths.
    const std::size_t since = server.RequestCount();
    fs::remove(Program() / "kv150.zip");
    Publish(c.cfg, c.version);
    TResult r = Run(c.args);
    EXPECT_EQ(r.Status, c.status) << r.Out << r.Err;
    if (c.lastOut.empty())
      EXPECT_EQ(r.Out, "");
    else
      EXPECT_EQ(LastLine(r.Out), c.lastOut) << r.Out;
    // Standard error carries no failure; without --quiet, the files' lines.
    EXPECT_EQ(r.Err.find("sigupdate:"), std::string::npos) << r.Err;
    for (auto& p : c.fetched) EXPECT_TRUE(Requested(p, since)) << p;
    for (auto& p : c.notFetched) EXPECT_FALSE(Requested(p, since)) << p;
    EXPECT_EQ(WorkingFiles(), std::vector<std::string>{}) << "removed at the end, as at the window's close";
  }
  // One line per step, then what came of the check; each file a line on standard error.
  Publish("sigs\r\n%cnt%12\r\n", "150");
  // The entire standard output is compared here, so an added, missing or reordered step line fails
  // the test. The package is absent beforehand: the last case removed it and had no upgrade to
  // fetch.
  TResult r = Run({"--check"});
  EXPECT_EQ(r.Out, std::string(updater::kUnverified) +
                       "\nLogging into Signature server ..\n12 new signatures imported!\nGetting file information ..\n"
                       "Reading file information ..\nDownloading File Upgrade ..\nUpgrade complete..\n"
                       "The upgrade package was stored as " +
                       (Program() / "kv150.zip").string() + "\n");
  // 30007 / 1024 rounds to 29.3. The match stops after "in " because the time taken differs from
  // run to run.
  EXPECT_NE(r.Err.find("kv150.zip: 29.3 KiB in "), std::string::npos) << r.Err;
  EXPECT_EQ(ReadAll(Program() / "kv150.zip"), kPackage);
}

TEST_F(CommandLineCheckTest, AFailureIsStatusOneWithItsReasonOnStandardError) {
  if (!Online()) GTEST_SKIP() << "no network interface up besides loopback: the checks rightly stay offline";
  Publish("no upgrades\r\n", "150");
  // Only the package is missing, so the signature check and the program descriptor both succeed
  // and the failure comes at the last step. A good signature check does not soften the result: the
  // status is still 1.
  server.Route("/pkg/kv150.zip", Response::Status(404));
  // The reason must reach standard error in both modes; --quiet silences standard output only.
  for (bool quiet : {false, true}) {
    std::vector<std::string> args{"--check"};
    if (quiet) args.push_back("--quiet");
    TResult r = Run(args);
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(LastLine(r.Err), "sigupdate: the program check failed: The server answered 404 Not Found for " +
                                   server.Url("/pkg/kv150.zip"))
        << r.Err;
    if (quiet) {
      EXPECT_EQ(r.Out, "");
    }
    if (!quiet) {
      EXPECT_NE(r.Out.find("Signature files up to date"), std::string::npos) << "the other check still ran";
    }
    EXPECT_FALSE(fs::exists(Program() / "kv150.zip"));
  }
  // A server that is not there.
  std::string gone;
  {
    // The server lives just long enough to be given a port. After the block nothing listens there,
    // so the connection fails quickly instead of running into a time-out.
    kvtest::HttpServer stopped;
    gone = stopped.HostPort();
  }
  // The dead address is assigned on the shell's command line for this one start, in place of the
  // fixture's server that Run would pass. Both output streams end up in one file here.
  std::vector<std::string> argv = {"/bin/sh", "-c", "KELVORAN_UPDATE_HOST=" + gone + " exec \"$0\" \"$@\"",
                                   (Program() / "sigupdate").string(), "--signatures"};
  Process p(argv, {"DISPLAY=", "QT_QPA_PLATFORM=", "XDG_STATE_HOME=" + (dir / "state").string()},
            (dir / "both.txt").string(), false, Program().string());
  EXPECT_EQ(p.Wait(30s), 1);
  EXPECT_NE(
      ReadAll(dir / "both.txt").find("sigupdate: the signature check failed: Unable to send request to 127.0.0.1"),
      std::string::npos)
      << ReadAll(dir / "both.txt");
}

TEST_F(CommandLineCheckTest, SigtermEndsADownloadAtOnceAndLeavesNoPartialFile) {
  if (!Online()) GTEST_SKIP() << "no network interface up besides loopback: the checks rightly stay offline";
  Publish("no upgrades\r\n", "150");
  Response stalled = Response::Text(kPackage, "application/zip");
  // The server sends 1000 of the 30007 bytes and then holds the connection for a minute, which
  // leaves the program in the middle of a download.
  stalled.stallAfter = 1000;
  stalled.stall = 60s;
  server.Route("/pkg/kv150.zip", stalled);
  // Lists the unfinished downloads by their name prefix. It serves twice: first to see that the
  // transfer has begun, then to see that nothing of it remains.
  auto partials = [&] {
    std::vector<std::string> found;
    for (auto& e : fs::directory_iterator(Program()))
      if (e.path().filename().string().starts_with(".kvdownload-")) found.push_back(e.path().string());
    return found;
  };
  // Started directly and not through Run, which returns only after the program has ended; the
  // signal has to be sent while it is still running.
  Process p({(Program() / "sigupdate").string(), "--program"},
            {"DISPLAY=", "QT_QPA_PLATFORM=", "XDG_STATE_HOME=" + (dir / "state").string(),
             "KELVORAN_UPDATE_HOST=" + server.HostPort(), "KELVORAN_REGISTRY_ROOT=" + (dir / "registry").string(),
             "KELVORAN_SESSION_DIR=" + (dir / "session").string()},
            (dir / "both.txt").string(), false, Program().string());
  ASSERT_TRUE(kvtest::WaitFor([&] { return !partials().empty(); }, 15s)) << ReadAll(dir / "both.txt");
  // The partial file appears as the transfer starts; this pause lets the signal meet a download
  // that is waiting for data.
  std::this_thread::sleep_for(300ms);
  p.Signal(SIGTERM);
  // The server stalls for a minute: an end within the wait is the transfer giving way.
  EXPECT_EQ(p.Wait(10s), 1) << ReadAll(dir / "both.txt");
  // A stopped run cleans up like a finished one: no partial file, no package under its final name,
  // no descriptors, and the interruption is reported as a failed program check.
  EXPECT_EQ(partials(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(Program() / "kv150.zip"));
  EXPECT_EQ(WorkingFiles(), std::vector<std::string>{});
  EXPECT_NE(ReadAll(dir / "both.txt").find("sigupdate: the program check failed: "), std::string::npos)
      << ReadAll(dir / "both.txt");
}

TEST_F(CommandLineCheckTest, UsageErrorsAreStatusTwo) {
  // In turn: two modes at once, an option with no check to apply to, a bundle with no check,
  // --from without its folder, and a stray argument.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--status", "--check"}, {"--quiet"}, {"--from", "/tmp"}, {"--check", "--from"}, {"--check", "x"}}) {
    TResult r = Run(args);
    EXPECT_EQ(r.Status, 2) << args[0];
    EXPECT_EQ(r.Out, "");
    EXPECT_TRUE(r.Err.starts_with("sigupdate: ")) << r.Err;
    EXPECT_NE(r.Err.find("try 'sigupdate --help'"), std::string::npos) << r.Err;
  }
  // Bad usage is refused before any check starts, so this test needs no network and no skip.
  EXPECT_EQ(server.RequestCount(), 0u);
}

// A vendor's published tree, signed with the vendor's scripts, and the bundle made of it.
class OfflineBundleTest : public CommandLineCheckTest {
protected:
  // The files must be complete before they are signed, since the statements cover their contents.
  // Each stream is a temporary that closes at the end of its statement, so the scripts find
  // everything written.
  void SetUp() override {
    CommandLineCheckTest::SetUp();
    const fs::path www = dir / "www";
    fs::create_directories(www / "lupdate");
    fs::create_directories(www / "pkg");
    std::ofstream(www / "lupdate/kvupd.cfg", std::ios::binary) << "sigs\r\n%cnt%12\r\n";
    // An address on the vendor's server: offline, the bundle's copy at the same path is used.
    std::ofstream(www / "lupdate/kvupd.ini", std::ios::binary)
        << Descriptor("150", "http://liveupdate.dastrell.example/pkg/kv150.zip");
    std::ofstream(www / "pkg/kv150.zip", std::ios::binary) << kPackage;
    publicKey = Script("make-update-key.sh '" + (dir / "vendor.pem").string() + "'");
    // pop_back on an empty string is undefined, so a script that printed nothing has to stop the
    // set-up here.
    ASSERT_FALSE(publicKey.empty());
    publicKey.pop_back();  // the line break
    // One release: the descriptors and the package under one serial.
    Script("sign-update.sh --serial 41 '" + (dir / "vendor.pem").string() + "' '" +
           (www / "lupdate/kvupd.cfg").string() + "' '" + (www / "lupdate/kvupd.ini").string() + "' '" +
           (www / "pkg/kv150.zip").string() + "'");
  }
  // A script of the project's; its standard output.
  std::string Script(const std::string& command, int expected = 0) {
    // Standard error goes into the same file, which lets the tests search the message of a script
    // that refuses. The status is checked with EXPECT because the ASSERT macros cannot be used in
    // a function that returns a value.
    const std::string out = (dir / "script.txt").string();
    int status = std::system((std::string(KV_SOURCE_DIR) + "/scripts/" + command + " > '" + out + "' 2>&1").c_str());
    EXPECT_EQ(WEXITSTATUS(status), expected) << command << ": " << ReadAll(out);
    return ReadAll(out);
  }
  std::string MakeBundle(int expected = 0) {
    return Script("make-offline-bundle.sh '" + (dir / "www").string() + "' '" + Bundle() + "'", expected);
  }
  // The parent folder is not made by the fixture, so the tests can remove it whole and also check
  // that a refused bundle leaves nothing in it.
  std::string Bundle() const { return (dir / "stick/kelvoran").string(); }
  // Not put in the registry by SetUp: a test that wants signed updates writes it itself, and
  // without that the machine counts as having no update key.
  std::string publicKey;
};

TEST_F(OfflineBundleTest, AGoodBundleUpdatesWithoutTheNetworkAndATamperedOrUnsignedOneIsRefused) {
  const std::string refused = "The update file's signature is missing or does not match; it was not used.";
  // The two checks fail separately. With a tampered signature descriptor the package is still
  // stored, yet the status is 1 and not 10, because a failure outweighs news. Without a key the
  // bundle is refused as a whole, with one line and no check named.
  struct {
    const char* what;
    bool key;
    std::function<void(const fs::path&)> spoil;  // done to the bundle
    int status;
    std::vector<std::string> errors;  // standard error's lines, in order
    bool packageKept;
  } cases[] = {
      {"good", true, [](const fs::path&) {}, 10, {}, true},
      {"a tampered descriptor",
       true,
       [](const fs::path& b) { std::ofstream(b / "lupdate/kvupd.cfg", std::ios::binary) << "sigs\r\n%cnt%99\r\n"; },
       1,
       {"sigupdate: the signature check failed: " + refused},
       true},
      {"a tampered package",
       true,
       [](const fs::path& b) {
         // One byte changed, the size kept: only the checksum can tell.
         std::fstream(b / "pkg/kv150.zip", std::ios::binary | std::ios::in | std::ios::out) << "X";
       },
       1,
       {"sigupdate: the program check failed: The upgrade package does not match its published checksum; it was "
        "not kept."},
       false},
      {"a signature taken away",
       true,
       [](const fs::path& b) { fs::remove(b / "lupdate/kvupd.ini.sig"); },
       1,
       {"sigupdate: the program check failed: " + refused},
       false},
      {"no update key on this machine",
       false,
       [](const fs::path&) {},
       1,
       {"sigupdate: an offline bundle is used only with signed updates"},
       false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The script refuses a folder that is not empty, so the previous case's bundle must go first.
    // The damage is then done to the fresh copy only, and the signed tree stays good for the next
    // case.
    fs::remove_all(dir / "stick");
    fs::remove(Program() / "kv150.zip");
    MakeBundle();
    c.spoil(Bundle());
    // The registry outlives a case, so a case without a key has to empty it; leaving the key
    // unwritten would keep the one from the case before.
    if (c.key)
      SetRegistry(vcl::kLiveUpdateKey, "UpdateKey", publicKey);
    else
      fs::remove_all(dir / "registry"), fs::create_directories(dir / "registry");
    TResult r = Run({"--check", "--quiet", "--from", Bundle()});
    EXPECT_EQ(r.Status, c.status) << r.Err;
    std::vector<std::string> errors;
    // Splits standard error into lines without an empty one at the end: "a\nb\n" gives "a" and
    // "b", and empty text gives no lines. If the last line has no break, end is npos and substr
    // stops at the end of the text.
    for (std::size_t at = 0; at < r.Err.size();) {
      std::size_t end = r.Err.find('\n', at);
      errors.push_back(r.Err.substr(at, end - at));
      at = end == std::string::npos ? r.Err.size() : end + 1;
    }
    EXPECT_EQ(errors, c.errors);
    EXPECT_EQ(fs::exists(Program() / "kv150.zip"), c.packageKept);
    if (c.packageKept) {
      EXPECT_EQ(ReadAll(Program() / "kv150.zip"), kPackage);
    }
    // Run still passes the test server's address, so a count of zero shows that --from takes the
    // place of the configured server.
    EXPECT_EQ(server.RequestCount(), 0u) << "no server is asked";
  }
}

TEST_F(OfflineBundleTest, TheVendorScriptCopiesOnlyASignedTreeIntoAFolderOfItsOwn) {
  std::string listed = MakeBundle();
  for (const char* f : {"lupdate/kvupd.cfg", "lupdate/kvupd.cfg.sig", "lupdate/kvupd.ini", "lupdate/kvupd.ini.sig",
                        "pkg/kv150.zip", "pkg/kv150.zip.sig"}) {
    EXPECT_EQ(ReadAll(fs::path(Bundle()) / f), ReadAll(dir / "www" / f)) << f;
    // The line break is part of the search; without it "kvupd.cfg" would also be found in the line
    // for "kvupd.cfg.sig".
    EXPECT_NE(listed.find(Bundle() + "/" + f + "\n"), std::string::npos) << listed;
  }
  EXPECT_NE(MakeBundle(1).find("is not empty"), std::string::npos) << "a bundle is never written over";
  // The old bundle is removed first, or the script would refuse because of the full folder and the
  // missing signature would not be tested.
  fs::remove_all(dir / "stick");
  fs::remove(dir / "www/lupdate/kvupd.cfg.sig");
  EXPECT_NE(MakeBundle(1).find("kvupd.cfg is not signed"), std::string::npos);
  EXPECT_FALSE(fs::exists(Bundle()));
  EXPECT_TRUE(!fs::exists(dir / "stick") || fs::is_empty(dir / "stick")) << "no half-made bundle is left";
}

TEST_F(OfflineBundleTest, EveryCheckIsLoggedAndStatusSaysWhenTheSignaturesAreOutOfDate) {
  SetRegistry(vcl::kLiveUpdateKey, "UpdateKey", publicKey);
  MakeBundle();
  const std::string log = (dir / "state/kelvoran/liveupdate.log").string();
  // Before any check there is no success to show. Out-of-date signatures are reported in the text
  // only; the status stays 0.
  TResult status = Run({"--status"});
  EXPECT_EQ(status.Status, 0);
  EXPECT_NE(status.Out.find("Signature check: has not succeeded yet\n"), std::string::npos) << status.Out;
  EXPECT_NE(status.Out.find("The signatures are out of date: no signature check has succeeded."), std::string::npos);

  ASSERT_EQ(Run({"--check", "--quiet", "--from", Bundle()}).Status, 10);
  std::vector<updater::TLogEntry> entries = updater::ReadLog(log);
  // One --check run logs two entries, signatures first and then program. The size is asserted
  // because the lines below index both.
  ASSERT_EQ(entries.size(), 2u) << ReadAll(log);
  EXPECT_EQ(entries[0].Check, "signatures");
  EXPECT_EQ(entries[0].Result, "new");
  EXPECT_EQ(entries[0].Server, Bundle());
  EXPECT_EQ(entries[0].Text, "12 new signatures imported!");
  EXPECT_EQ(entries[0].Serial, "41") << "the statement the check went by";
  // The publishing time comes from the moment of signing, so it can only be tested for presence
  // here; below, the status output must repeat the same value.
  EXPECT_FALSE(entries[0].Published.empty());
  EXPECT_EQ(entries[1].Check, "program");
  EXPECT_EQ(entries[1].Serial, "41");
  status = Run({"--status"});
  EXPECT_NE(status.Out.find("Signature check: last succeeded " + updater::LogTime(entries[0].Time) +
                            " (12 new signatures imported!) from " + Bundle() + "\n"),
            std::string::npos)
      << status.Out;
  EXPECT_NE(status.Out.find("Signatures in use: statement serial 41, published " + entries[0].Published + "\n"),
            std::string::npos)
      << status.Out;
  EXPECT_EQ(status.Out.find("out of date"), std::string::npos) << status.Out;

  // The same log nine days on: only a failure since.
  fs::remove(log);
  // Two handwritten entries: a success 9 * 24 * 3600 = 777600 seconds ago and a failure an hour
  // ago. The failure has no serial or date and must not hide those of the success, nor count as a
  // recent check.
  const std::time_t now = std::time(nullptr);
  updater::AppendToLog({now - 9 * 24 * 3600, "signatures", "up-to-date", "http://a.example", "41",
                        "2026-12-20T08:00:00Z", "Signature files up to date"},
                       log);
  updater::AppendToLog({now - 3600, "signatures", "failed", "", "", "", "No update server could be reached"}, log);
  status = Run({"--status"});
  EXPECT_NE(status.Out.find("Signatures in use: statement serial 41, published 2026-12-20T08:00:00Z\n"),
            std::string::npos)
      << status.Out;
  EXPECT_NE(status.Out.find("The signatures are out of date: the last successful signature check was 9 days ago.\n"),
            std::string::npos)
      << status.Out;
}

TEST_F(OfflineBundleTest, TheEndOfARunSendsTheCloseNoticeAsTheWindowsCloseDoes) {
  SetRegistry(vcl::kLiveUpdateKey, "UpdateKey", publicKey);
  MakeBundle();
  // The receiving program and sigupdate are given the same session folder, through which they find
  // each other.
  const std::vector<std::string> env = {"KELVORAN_SESSION_DIR=" + (dir / "session").string()};
  Process mainProgram({KV_IPC_SERVER_BINARY}, env, (dir / "server.txt").string());
  ASSERT_TRUE(mainProgram.Started());
  // The receiver must be ready before the run starts, or the notice could be sent with nobody
  // there to take it.
  ASSERT_TRUE(kvtest::WaitFor([&] { return ReadAll(dir / "server.txt").find("ready") != std::string::npos; }, 10s));
  EXPECT_EQ(Run({"--signatures", "--quiet", "--from", Bundle()}).Status, 10);
  // The receiver writes its dump in its own time, possibly after sigupdate has ended, so the file
  // is polled for up to five seconds. The whole 16-byte block is compared, zero bytes included.
  EXPECT_TRUE(kvtest::WaitFor(
      [&] {
        return ReadAll(dir / "server.txt").find("block 16 bytes: 03 6d 61 78 00 00 00 00 00 00 00 00 00 00 00 00") !=
               std::string::npos;
      },
      5s))
      << ReadAll(dir / "server.txt");
  // Stops the receiver, which would otherwise keep running after the check.
  mainProgram.Signal(SIGTERM);
  mainProgram.Wait(5s);
}

}  // namespace
