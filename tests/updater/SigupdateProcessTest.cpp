// The built sigupdate as a user starts it: a process in its own program folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/winshoe/IPWatch.h"
#include "tests/support/Process.h"
#include "tests/support/ReadOnlyFolder.h"
#include "tests/support/TempFolder.h"
#include "tests/support/httpserver.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using kvtest::Process;
using kvtest::ReadAll;
using kvtest::WaitFor;

// Gives the program a folder of its own and steers it through environment variables alone: update
// host, session folder and registry. Qt's offscreen platform lets it open its window without a
// display, so the tests judge it from outside by its files, its requests, its output and its exit
// code.
class EndToEndTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Without an address besides loopback the program makes no request, and the waits for the news
    // file would time out.
    if (!winshoe::TWinshoeIPWatch::ChooseAddress(winshoe::TWinshoeIPWatch::SystemAddresses()).size() ||
        winshoe::TWinshoeIPWatch::ChooseAddress(winshoe::TWinshoeIPWatch::SystemAddresses()) == "127.0.0.1")
      GTEST_SKIP() << "this machine has no network interface up besides loopback, so the LiveUpdater "
                      "rightly stays offline";
    fs::create_directories(dir / "kelvoran");
    fs::create_directories(dir / "session");
    fs::create_directories(dir / "registry");
    fs::permissions(dir / "session", fs::perms::owner_all, fs::perm_options::replace);
    // A copy, not a link: the program finds its folder from its own executable.
    fs::copy_file(SIGUPDATE_BINARY, dir / "kelvoran" / "sigupdate");
    env = {"QT_QPA_PLATFORM=offscreen", "KELVORAN_UPDATE_HOST=" + server.HostPort(),
           "KELVORAN_SESSION_DIR=" + (dir / "session").string(),
           "KELVORAN_REGISTRY_ROOT=" + (dir / "registry").string()};
    server.Route("/lupdate/sitenews.rtf", kvtest::Response::Text("{\\rtf1 {\\b Kelvoran} news}"));
  }
  fs::path Program() const { return dir / "kelvoran"; }
  // Looks through the whole record, not just the latest request, so another request arriving later
  // does not hide the news.
  bool NewsRequested() const {
    for (auto& r : server.Requests())
      if (r.method == "GET" && r.target == "/lupdate/sitenews.rtf") return true;
    return false;
  }

  // Must stay before dir, which is initialised from it; members are set up in the order of their
  // declaration.
  kvtest::TempFolder temp{"kv-e2e"};
  const fs::path dir{temp.Path()};
  std::vector<std::string> env;
  kvtest::HttpServer server;
};

TEST_F(EndToEndTest, FetchesTheNewsAndRemovesTheWorkingFilesOnSigterm) {
  // Working files of an earlier run that did not end well.
  std::ofstream(Program() / "kvupd.cfg") << "stale";
  std::ofstream(Program() / "kvupd.ini") << "stale";
  Process updater({(Program() / "sigupdate").string()}, env, (dir / "out.txt").string());
  ASSERT_TRUE(updater.Started());
  ASSERT_TRUE(WaitFor([&] { return NewsRequested(); }, 15s)) << ReadAll(dir / "out.txt");
  EXPECT_EQ(server.LastRequest().Header("User-Agent"), "Signature RErizizo");
  // Waits for the full text and not just for the file, which exists before its content has
  // arrived.
  ASSERT_TRUE(WaitFor([&] { return ReadAll(Program() / "sitenews.rtf") == "{\\rtf1 {\\b Kelvoran} news}"; }, 10s));
  std::this_thread::sleep_for(200ms);

  updater.Signal(SIGTERM);
  // Exit code 0 shows that the signal led to an orderly close; a process killed by SIGTERM would
  // not report it.
  EXPECT_EQ(updater.Wait(15s), 0) << ReadAll(dir / "out.txt");
  for (const char* f : {"sitenews.rtf", "kvupd.cfg", "kvupd.ini"}) EXPECT_FALSE(fs::exists(Program() / f)) << f;
  // The address history is no working file: it outlives the close and serves the next run.
  EXPECT_TRUE(fs::exists(Program() / "iphist.dat"));
}

// Installed for everyone: the program folder takes no files from the user, so the working files
// and the address history go to the user's state folder, and the close still clears them there.
TEST_F(EndToEndTest, FromAFolderTheUserCannotWriteTheWorkingFilesLiveInTheStateFolder) {
  // Made after SetUp has copied the program in, since nothing can be added for the user
  // afterwards. It goes out of scope at the end of the test, before the fixture removes its
  // temporary folder.
  kvtest::ReadOnlyFolder readOnly(Program());
  if (!readOnly.Usable()) GTEST_SKIP() << readOnly.Why();
  const fs::path state = dir / "state" / "kelvoran";
  env.push_back("HOME=" + (dir / "home").string());
  // XDG_STATE_HOME decides over HOME where state goes, so the files are expected in state/kelvoran
  // and not below home.
  env.push_back("XDG_STATE_HOME=" + (dir / "state").string());
  Process updater(readOnly.Wrap({(Program() / "sigupdate").string()}), env, (dir / "out.txt").string(), false,
                  Program().string());
  ASSERT_TRUE(updater.Started());
  ASSERT_TRUE(WaitFor([&] { return ReadAll(state / "sitenews.rtf") == "{\\rtf1 {\\b Kelvoran} news}"; }, 15s))
      << ReadAll(dir / "out.txt");
  // The program creates this folder itself and must keep other users out of it.
  EXPECT_EQ(fs::status(state).permissions(), fs::perms::owner_all);
  std::this_thread::sleep_for(200ms);

  updater.Signal(SIGTERM);
  EXPECT_EQ(updater.Wait(15s), 0) << ReadAll(dir / "out.txt");
  EXPECT_FALSE(fs::exists(state / "sitenews.rtf")) << "the close removes the working files where they are";
  EXPECT_TRUE(fs::exists(state / "iphist.dat"));
  std::vector<std::string> inProgramFolder;
  for (auto& e : fs::directory_iterator(Program())) inProgramFolder.push_back(e.path().filename().string());
  // The binary is the one entry allowed, so a working file, a history or a leftover probe for
  // write access would show up here.
  EXPECT_EQ(inProgramFolder, std::vector<std::string>{"sigupdate"});
  // The move to the state folder has to happen without first reporting a failed attempt in the
  // program folder.
  EXPECT_EQ(ReadAll(dir / "out.txt").find("Cannot create"), std::string::npos) << ReadAll(dir / "out.txt");
}

TEST_F(EndToEndTest, TheSessionEndingWhileTheErrorBoxIsOpenStillClosesCleanly) {
  std::string host;
  {
    // A server that lives just for this block yields a port that was free a moment ago and that
    // nobody listens on once it is gone, so the connection is refused at once instead of timing
    // out.
    kvtest::HttpServer gone;
    host = gone.HostPort();
  }
  // The entry is changed in place; a second one with the same name would leave it open which of
  // the two the program sees.
  for (auto& e : env)
    if (e.rfind("KELVORAN_UPDATE_HOST=", 0) == 0) e = "KELVORAN_UPDATE_HOST=" + host;
  Process updater({(Program() / "sigupdate").string()}, env, (dir / "out.txt").string());
  // The fetch fails one second in; the error box then waits for a user who is gone.
  ASSERT_TRUE(WaitFor([&] { return fs::exists(Program() / "sitenews.rtf"); }, 15s));
  // The news file is created before the connection is tried, so its presence only says that the
  // fetch has begun. The pause lets the fetch fail and the error box open.
  std::this_thread::sleep_for(1s);
  updater.Signal(SIGTERM);
  // The box runs a loop of its own inside the window's; the close has to end both to reach exit
  // code 0.
  EXPECT_EQ(updater.Wait(15s), 0) << ReadAll(dir / "out.txt");
  EXPECT_FALSE(fs::exists(Program() / "sitenews.rtf"));
}

TEST_F(EndToEndTest, ClosingDeliversTheMaxNoticeToTheMainProgram) {
  Process mainProgram({KV_IPC_SERVER_BINARY}, env, (dir / "server.txt").string());
  ASSERT_TRUE(mainProgram.Started());
  // The main program must be listening before the updater closes, or the notice would have nobody
  // to go to.
  ASSERT_TRUE(WaitFor([&] { return ReadAll(dir / "server.txt").find("ready") != std::string::npos; }, 10s))
      << ReadAll(dir / "server.txt");

  Process updater({(Program() / "sigupdate").string()}, env, (dir / "out.txt").string());
  ASSERT_TRUE(WaitFor([&] { return fs::exists(Program() / "sitenews.rtf"); }, 15s)) << ReadAll(dir / "out.txt");
  updater.Signal(SIGINT);
  EXPECT_EQ(updater.Wait(15s), 0) << ReadAll(dir / "out.txt");
  // Waits for a block of the right size first and compares its bytes afterwards, so a failure
  // tells a missing notice from a wrong one.
  ASSERT_TRUE(WaitFor([&] { return ReadAll(dir / "server.txt").find("block 16 bytes") != std::string::npos; }, 5s))
      << ReadAll(dir / "server.txt");
  // The full 16 bytes are compared, zeros at the end included, so stray memory sent behind the
  // text would fail.
  EXPECT_NE(ReadAll(dir / "server.txt").find("block 16 bytes: 03 6d 61 78 00 00 00 00 00 00 00 00 00 00 00 00"),
            std::string::npos)
      << ReadAll(dir / "server.txt");
  mainProgram.Signal(SIGTERM);
  mainProgram.Wait(5s);
}

TEST_F(EndToEndTest, AHungMainProgramDoesNotKeepTheUpdaterOpen) {
  // With --hang the peer still reports that it is ready but then does not answer, so the updater
  // finds a partner and gets no reply from it.
  Process mainProgram({KV_IPC_SERVER_BINARY, "--hang"}, env, (dir / "server.txt").string());
  ASSERT_TRUE(WaitFor([&] { return ReadAll(dir / "server.txt").find("ready") != std::string::npos; }, 10s));
  Process updater({(Program() / "sigupdate").string()}, env, (dir / "out.txt").string());
  ASSERT_TRUE(WaitFor([&] { return fs::exists(Program() / "sitenews.rtf"); }, 15s)) << ReadAll(dir / "out.txt");
  updater.Signal(SIGTERM);
  // Reaching exit code 0 within 15 s means that the wait for an answer has an end of its own.
  EXPECT_EQ(updater.Wait(15s), 0) << "the close must not hang on a main program that does not answer";
  EXPECT_FALSE(fs::exists(Program() / "sitenews.rtf"));
}

TEST_F(EndToEndTest, AFileSizeLimitEndsTheNewsWithAWriteErrorNotTheProgram) {
  constexpr std::uintmax_t kLimit = 256 * 1024;
  // The body is 1 MiB against a limit of 256 KiB, so the limit is met after a quarter of it.
  server.Route("/lupdate/sitenews.rtf", kvtest::Response::Generated(4 * kLimit));
  // prlimit sets the limit and then replaces itself with sigupdate, so the process signalled below
  // is the updater and not a wrapper around it.
  Process updater({"/usr/bin/prlimit", "--fsize=" + std::to_string(kLimit), (Program() / "sigupdate").string()}, env,
                  (dir / "out.txt").string());
  ASSERT_TRUE(WaitFor(
      [&] {
        // The error code form does not throw while the file is missing; it returns the largest
        // value, which differs from kLimit, and the wait goes on. The system lets a file grow up
        // to the limit exactly, so a size of 262144 says that the limit has been reached.
        std::error_code ec;
        return fs::file_size(Program() / "sitenews.rtf", ec) == kLimit;
      },
      15s))
      << ReadAll(dir / "out.txt");
  // The write error's box is open now; the session ending still closes the window cleanly.
  std::this_thread::sleep_for(500ms);
  updater.Signal(SIGTERM);
  // Crossing the limit raises SIGXFSZ, which ends a process that does not handle or ignore it.
  // With the signal out of the way the write merely fails, and the program can report that and
  // close normally.
  EXPECT_EQ(updater.Wait(15s), 0) << "128 + " << SIGXFSZ << " is the file-size signal\n" << ReadAll(dir / "out.txt");
  EXPECT_FALSE(fs::exists(Program() / "sitenews.rtf"));
}

TEST_F(EndToEndTest, AMessageTableHeldByAStoppedPeerNeitherKeepsTheWindowShutNorOpen) {
  // A peer of the session stopped while it held the lock of the table of message names.
  const int table = ::open((dir / "session" / "messages").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(table, 0);
  // flock ties the lock to this one opening of the file. The updater opens the file itself and is
  // therefore shut out until the descriptor is closed at the end of the test, after its exit.
  ASSERT_EQ(::flock(table, LOCK_EX), 0);
  Process updater({(Program() / "sigupdate").string()}, env, (dir / "out.txt").string());
  EXPECT_TRUE(WaitFor([&] { return ReadAll(Program() / "sitenews.rtf") == "{\\rtf1 {\\b Kelvoran} news}"; }, 30s))
      << "the window never opened\n"
      << ReadAll(dir / "out.txt");
  updater.Signal(SIGTERM);
  // The lock is still held at this point, so the close must not wait for it without a limit
  // either.
  EXPECT_EQ(updater.Wait(15s), 0) << ReadAll(dir / "out.txt");
  EXPECT_FALSE(fs::exists(Program() / "sitenews.rtf"));
  ::close(table);
}

TEST_F(EndToEndTest, TheSessionEndingInTheMiddleOfTheNewsStillClosesAtOnce) {
  struct Case {
    const char* what;
    kvtest::Response news;
    int signal;
  };
  // A byte every 2 s restarts any receive time-out; headers that never come wait 30 s for it.
  kvtest::Response trickle = kvtest::Response::Text(std::string(500, 'n'));
  // 500 bytes at 2 s each take 1000 s, far longer than the 10 s the close is given.
  trickle.trickle = 2s;
  kvtest::Response silent = kvtest::Response::Text("late news");
  // Here no byte arrives at all, so a program that looks at the signal just between received
  // pieces would not notice it in time.
  silent.delayBeforeHeaders = 120s;
  Case cases[] = {{"a news body that trickles", trickle, SIGTERM}, {"news headers that never come", silent, SIGINT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.Route("/lupdate/sitenews.rtf", c.news);
    // The server is shared by both rounds, so a request of this round shows as a rise above the
    // count taken here.
    const std::size_t before = server.RequestCount();
    Process mainProgram({KV_IPC_SERVER_BINARY}, env, (dir / "server.txt").string());
    ASSERT_TRUE(WaitFor([&] { return ReadAll(dir / "server.txt").find("ready") != std::string::npos; }, 10s));
    Process updater({(Program() / "sigupdate").string()}, env, (dir / "out.txt").string());
    // The request and the file together show that the transfer is under way; the file alone is
    // created too early to prove it.
    ASSERT_TRUE(WaitFor([&] { return server.RequestCount() > before && fs::exists(Program() / "sitenews.rtf"); }, 15s))
        << ReadAll(dir / "out.txt");
    std::this_thread::sleep_for(1s);
    updater.Signal(c.signal);
    // Without giving way the transfer would hold the window for minutes, or for ever.
    EXPECT_EQ(updater.Wait(10s), 0) << ReadAll(dir / "out.txt");
    EXPECT_FALSE(fs::exists(Program() / "sitenews.rtf"));
    // Breaking off a transfer must not skip the rest of the close: the main program still gets its
    // notice.
    EXPECT_TRUE(WaitFor([&] { return ReadAll(dir / "server.txt").find("block 16 bytes") != std::string::npos; }, 5s))
        << "the close notice did not come\n"
        << ReadAll(dir / "server.txt");
    // Stops this round's peer before the next round starts another one in the same session folder.
    mainProgram.Signal(SIGTERM);
    mainProgram.Wait(5s);
  }
}

}  // namespace

namespace {

// Opening the history for writing through the link would overwrite the file it points to. The
// victim must therefore keep its text, and the link's place must be taken by a regular file.
TEST_F(EndToEndTest, AnAddressHistoryPlantedAsALinkIsReplacedNotWrittenThrough) {
  std::ofstream(dir / "victim.txt") << "the user's own file";
  fs::create_symlink(dir / "victim.txt", Program() / "iphist.dat");
  Process updater({(Program() / "sigupdate").string()}, env, (dir / "out.txt").string());
  ASSERT_TRUE(WaitFor([&] { return fs::exists(Program() / "sitenews.rtf"); }, 15s)) << ReadAll(dir / "out.txt");
  updater.Signal(SIGTERM);
  EXPECT_EQ(updater.Wait(15s), 0) << ReadAll(dir / "out.txt");
  EXPECT_EQ(ReadAll(dir / "victim.txt"), "the user's own file");
  EXPECT_FALSE(fs::is_symlink(Program() / "iphist.dat"));
  // Rules out that the link was merely removed: a line with its ending has to be there.
  EXPECT_NE(ReadAll(Program() / "iphist.dat").find("\r\n"), std::string::npos) << "the history was written";
}

TEST_F(EndToEndTest, AHugeAddressHistoryCostsOnlyItsTail) {
  {
    // The block closes the stream, so the 8 MiB are on disk before the updater starts.
    std::ofstream history(Program() / "iphist.dat", std::ios::binary);
    history << "10.0.0.1\r\n" << std::string(8 << 20, 'j') << "\r\n10.0.0.2\r\n";
  }
  Process updater({(Program() / "sigupdate").string()}, env, (dir / "out.txt").string());
  ASSERT_TRUE(WaitFor([&] { return fs::exists(Program() / "sitenews.rtf"); }, 15s)) << ReadAll(dir / "out.txt");
  updater.Signal(SIGTERM);
  EXPECT_EQ(updater.Wait(15s), 0) << ReadAll(dir / "out.txt");
  const std::string history = ReadAll(Program() / "iphist.dat");
  EXPECT_TRUE(history.starts_with("10.0.0.2\r\n")) << history.substr(0, 40);
  // The upper bound leaves room for the addresses this run adds but not for a piece of the long
  // line.
  EXPECT_LT(history.size(), 1024u) << "the junk line was kept";
}

// News that would take minutes to lay out whole: the window still closes at once.
TEST_F(EndToEndTest, ALargeNewsLeavesTheWindowClosable) {
  std::string paragraphs = "{\\rtf1 ";
  for (int i = 0; i < 600000; ++i) paragraphs += "x\\par ";
  // Two extremes for the layout: 600000 paragraphs of one letter, about 3.6 MB, and a single word
  // of 5 MiB that offers no place to break the line.
  for (const std::string& news : {paragraphs + "}", std::string(5 << 20, 'w')}) {
    server.Route("/lupdate/sitenews.rtf", kvtest::Response::Text(news));
    Process updater({(Program() / "sigupdate").string()}, env, (dir / "out.txt").string());
    ASSERT_TRUE(WaitFor(
        [&] {
          // The test for existence comes first because this form of file_size throws on a missing
          // file. The equal size says that the whole body is stored, so what can still hold up the
          // close is showing it.
          return fs::exists(Program() / "sitenews.rtf") && fs::file_size(Program() / "sitenews.rtf") == news.size();
        },
        15s))
        << ReadAll(dir / "out.txt");
    // Gives the program time to start laying out the text, so that the signal arrives during that
    // work.
    std::this_thread::sleep_for(500ms);
    updater.Signal(SIGTERM);
    EXPECT_EQ(updater.Wait(10s), 0) << news.size() << " bytes of news: " << ReadAll(dir / "out.txt");
    EXPECT_FALSE(fs::exists(Program() / "sitenews.rtf"));
  }
}

}  // namespace
