#include "platform/windows/Windows.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "platform/windows/Wire.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TempSession.h"
#include "tests/windows/ChildProcess.h"

using namespace windows;
using kvtest::ChildProcess;
using kvtest::PumpUntil;

namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t ParseHex(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 16); }

// The value after "<word> " in a line like "ready 0x...".
std::uint64_t Field(const std::string& line, int index = 1) {
  std::istringstream in(line);
  std::string word;
  for (int i = 0; i <= index; ++i) in >> word;
  return ParseHex(word);
}

struct Recorded {
  UINT Msg;
  WPARAM WParam;
  LPARAM LParam;
  std::string Block;
  ULONG_PTR DwData = 0;
  const void* Address = nullptr;
};

// A window of the test process that remembers what reached it.
class RecordingWindow {
public:
  RecordingWindow() {
    FWnd = CreateTopLevelWindow([this](TMessage& m) {
      Recorded r{m.Msg, m.WParam, m.LParam, {}, 0, nullptr};
      if (m.Msg == WM_COPYDATA) {
        const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(m.LParam);
        r.Block.assign(static_cast<const char*>(cds->lpData), cds->cbData);
        r.DwData = cds->dwData;
        r.Address = cds->lpData;
      }
      FLog.push_back(r);
      m.Result = static_cast<LRESULT>(m.WParam * 10);
    });
  }
  ~RecordingWindow() { DestroyWindow(FWnd); }
  HWND Handle() const { return FWnd; }
  const std::vector<Recorded>& Log() const { return FLog; }
  int Count(UINT msg) const {
    int n = 0;
    for (const auto& r : FLog) n += r.Msg == msg;
    return n;
  }

private:
  HWND FWnd;
  std::vector<Recorded> FLog;
};

class WindowsTest : public ::testing::Test {
protected:
  std::unique_ptr<ChildProcess> StartPeer(bool hang = false) {
    std::vector<std::string> args{WINDOWS_PEER, "serve"};
    if (hang) args.push_back("--hang");
    auto peer = std::make_unique<ChildProcess>(args);
    const std::string ready = peer->WaitLine("ready ");
    EXPECT_FALSE(ready.empty()) << "the peer did not start";
    PeerWindow = static_cast<HWND>(Field(ready));
    return peer;
  }

  kvtest::TempSession Session;
  HWND PeerWindow = 0;
};

// ---- registered names

TEST_F(WindowsTest, RegisteredNamesAreCaseInsensitiveDistinctAndInRange) {
  const UINT a = RegisterWindowMessage("IPCConnectRequest");
  const UINT b = RegisterWindowMessage("ipcconnectrequest");
  const UINT c = RegisterWindowMessage("IPCConnectRespose");
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  for (UINT n : {a, c}) {
    EXPECT_GE(n, 0xC000u);
    EXPECT_LE(n, 0xFFFFu);
  }
  for (const std::string& bad : {std::string(), std::string("two\nlines"), std::string(256, 'x')})
    EXPECT_EQ(RegisterWindowMessage(bad), 0u) << bad.size() << " bytes";
}

TEST_F(WindowsTest, TheSameNameGivesTheSameNumberInAnotherProcess) {
  const UINT alpha = RegisterWindowMessage("Alpha");
  ChildProcess peer({WINDOWS_PEER, "register", "ALPHA", "beta", "Gamma"});
  const std::string first = peer.WaitLine("ALPHA ");
  const std::string second = peer.WaitLine("beta ");
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(Field(first), alpha);
  // Names the other process registered first are known here by the same numbers.
  EXPECT_EQ(Field(second), RegisterWindowMessage("BETA"));
  EXPECT_NE(Field(second), alpha);
}

TEST_F(WindowsTest, ProcessesRegisteringAtOnceAgreeOnEveryNumber) {
  std::vector<std::string> forward{WINDOWS_PEER, "register"}, backward{WINDOWS_PEER, "register"};
  constexpr int kNames = 150;
  for (int i = 0; i < kNames; ++i) forward.push_back("Name" + std::to_string(i));
  for (int i = kNames - 1; i >= 0; --i) backward.push_back("NAME" + std::to_string(i));
  ChildProcess one(forward), two(backward);
  ASSERT_EQ(one.Wait(), 0);
  ASSERT_EQ(two.Wait(), 0);
  std::map<std::string, std::uint64_t> seen;
  for (auto* p : {&one, &two})
    for (const std::string& line : p->Lines()) {
      std::string name = line.substr(0, line.find(' '));
      for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      auto [it, fresh] = seen.emplace(name, Field(line, 1));
      EXPECT_EQ(it->second, Field(line, 1)) << name;
    }
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kNames));
  std::set<std::uint64_t> numbers;
  for (const auto& [name, number] : seen) numbers.insert(number);
  EXPECT_EQ(numbers.size(), seen.size()) << "two names share a number";
}

TEST_F(WindowsTest, AHeldMessageTableFailsRegistrationsInsteadOfHangingThem) {
  const UINT known = RegisterWindowMessage("Known");
  ASSERT_NE(known, 0u);
  // A peer that stopped while it held the table's lock; an own descriptor's lock excludes this
  // process's registrations as much as another's.
  const int table = ::open((Session.Path() + "/messages").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(table, 0);
  ASSERT_EQ(::flock(table, LOCK_EX), 0);

  ChildProcess peer({WINDOWS_PEER, "register", "Known", "Held", "AlsoHeld"});
  for (const char* name : {"Known", "Held", "AlsoHeld"}) {
    const std::string line = peer.WaitLine(std::string(name) + " ", 20000);
    ASSERT_FALSE(line.empty()) << name << ": the registration waits for the lock without end";
    EXPECT_EQ(Field(line, 1), 0u) << line;
    EXPECT_EQ(Field(line, 2), ERROR_TIMEOUT) << line;
  }
  EXPECT_EQ(peer.Wait(), 0);
  // Here too, where a number once given is still known.
  EXPECT_EQ(RegisterWindowMessage("Known"), known);
  EXPECT_EQ(RegisterWindowMessage("Held"), 0u);
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);

  // Free again: registrations work at once, in this process and in others.
  ASSERT_EQ(::flock(table, LOCK_UN), 0);
  ::close(table);
  const UINT held = RegisterWindowMessage("Held");
  EXPECT_NE(held, 0u);
  EXPECT_NE(held, known);
  ChildProcess after({WINDOWS_PEER, "register", "held"});
  EXPECT_EQ(Field(after.WaitLine("held ")), held);
}

// ---- inside one process

TEST_F(WindowsTest, SendIsAnAnswerNowAndPostWaitsForTheLoop) {
  RecordingWindow w;
  EXPECT_EQ(SendMessage(w.Handle(), WM_USER, 4, 0), 40);
  ASSERT_EQ(w.Log().size(), 1u);

  ASSERT_TRUE(PostMessage(w.Handle(), WM_USER + 1, 5, 6));
  EXPECT_EQ(w.Log().size(), 1u) << "a posted message ran before the loop did";
  ASSERT_TRUE(PumpUntil([&] { return w.Log().size() == 2; }, 5000));
  EXPECT_EQ(w.Log()[1].Msg, WM_USER + 1);
  EXPECT_EQ(w.Log()[1].LParam, 6);
}

TEST_F(WindowsTest, DestroyedWindowsTakeNoMessages) {
  auto w = std::make_unique<RecordingWindow>();
  const HWND gone = w->Handle();
  ASSERT_TRUE(PostMessage(gone, WM_USER, 1, 0));
  w.reset();
  EXPECT_FALSE(IsWindow(gone));
  EXPECT_EQ(SendMessage(gone, WM_USER, 1, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(PostMessage(gone, WM_USER, 1, 0));
  // The message posted before the window went must not crash the loop.
  QCoreApplication::processEvents();
}

TEST_F(WindowsTest, CopyDataGivesTheReceiverItsOwnCopy) {
  RecordingWindow w;
  std::string block = "hello";
  COPYDATASTRUCT cds{0x1234, static_cast<DWORD>(block.size()), block.data()};
  EXPECT_EQ(SendMessage(w.Handle(), WM_COPYDATA, 3, reinterpret_cast<LPARAM>(&cds)), 30);
  ASSERT_EQ(w.Log().size(), 1u);
  EXPECT_EQ(w.Log()[0].Block, "hello");
  EXPECT_EQ(w.Log()[0].DwData, 0x1234u);
  EXPECT_NE(w.Log()[0].Address, block.data());
  EXPECT_FALSE(PostMessage(w.Handle(), WM_COPYDATA, 3, reinterpret_cast<LPARAM>(&cds)));
  EXPECT_EQ(GetLastError(), ERROR_MESSAGE_SYNC_ONLY);
}

// ---- between processes

TEST_F(WindowsTest, SendAndPostReachAWindowOfAnotherProcess) {
  auto peer = StartPeer();
  RecordingWindow w;
  const UINT echo = RegisterWindowMessage("PeerEcho");
  EXPECT_EQ(SendMessage(PeerWindow, echo, 41, 0), 42);
  EXPECT_FALSE(peer->WaitLine("echo 0x29").empty());

  ASSERT_TRUE(PostMessage(PeerWindow, WM_USER + 7, 8, 9));
  EXPECT_FALSE(peer->WaitLine("msg 0x407 0x8 0x9").empty());

  // The other way round: its post is handled by our loop.
  const UINT posted = RegisterWindowMessage("PeerPosted");
  SendMessage(PeerWindow, RegisterWindowMessage("PeerPostBack"), w.Handle(), 77);
  ASSERT_TRUE(PumpUntil([&] { return w.Count(posted) == 1; }, 5000));
  EXPECT_EQ(w.Log().back().WParam, 77u);

  // A window that the process does not have.
  EXPECT_EQ(SendMessage(PeerWindow + 1000, echo, 1, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(WindowsTest, CopyDataBlocksCrossWhole) {
  auto peer = StartPeer();
  struct Case {
    std::string block;
    bool accepted;
  };
  std::string big(wire::kMaxPayload, '\0');
  std::uint64_t bigSum = 0;
  for (std::size_t i = 0; i < big.size(); ++i) {
    big[i] = static_cast<char>(i * 7);
    bigSum += static_cast<unsigned char>(big[i]);
  }
  const Case cases[] = {
      {std::string("\x03max\0\0\0\0\0\0\0\0\0\0\0\0", 16), true},
      {std::string(), true},
      {big, true},
      {big + "x", false},
  };
  for (const Case& c : cases) {
    std::string copy = c.block;
    COPYDATASTRUCT cds{0xABCD, static_cast<DWORD>(copy.size()), copy.empty() ? nullptr : copy.data()};
    LRESULT result = -1;
    const bool ok =
        SendMessageTimeout(PeerWindow, WM_COPYDATA, 5, reinterpret_cast<LPARAM>(&cds), SMTO_NORMAL, 10000, &result);
    ASSERT_EQ(ok, c.accepted) << c.block.size() << " bytes";
    if (!ok) {
      EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
      continue;
    }
    EXPECT_EQ(result, static_cast<LRESULT>(c.block.size()));
    const std::string line = peer->WaitLine("copy ");
    ASSERT_FALSE(line.empty());
    std::istringstream in(line);
    std::string word, dwData, hex;
    std::size_t size = 0;
    std::uint64_t sum = 0;
    in >> word >> dwData >> size >> sum >> hex;
    EXPECT_EQ(dwData, "0xabcd");
    EXPECT_EQ(size, c.block.size());
    if (c.block.size() == 16) {
      EXPECT_EQ(hex, "036d6178000000000000000000000000");
    }
    if (c.block.size() == big.size()) {
      EXPECT_EQ(sum, bigSum);
    }
  }
}

// While a send waits, only messages sent by other processes are handled; the posted
// message and the timer wait for the loop.
TEST_F(WindowsTest, AWaitingSendHandlesSentMessagesOnly) {
  auto peer = StartPeer();
  RecordingWindow w;
  const UINT posted = RegisterWindowMessage("PeerPosted");
  const UINT sent = RegisterWindowMessage("PeerSent");
  bool timerFired = false;
  QTimer::singleShot(0, [&] { timerFired = true; });
  ASSERT_TRUE(PostMessage(w.Handle(), WM_USER, 0, 0));

  EXPECT_EQ(SendMessage(PeerWindow, RegisterWindowMessage("PeerCallBack"), w.Handle(), 0), 7);
  EXPECT_EQ(w.Count(sent), 1);
  EXPECT_EQ(w.Count(posted), 0);
  EXPECT_EQ(w.Count(WM_USER), 0);
  EXPECT_FALSE(timerFired);

  ASSERT_TRUE(PumpUntil([&] { return timerFired && w.Count(posted) == 1 && w.Count(WM_USER) == 1; }, 5000));
}

TEST_F(WindowsTest, BroadcastReachesEveryTopLevelWindowAndSkipsAHungOne) {
  auto first = StartPeer();
  auto hung = StartPeer(true);
  auto last = StartPeer();
  RecordingWindow own;
  const UINT echo = RegisterWindowMessage("PeerEcho");

  const auto start = Clock::now();
  SendMessage(HWND_BROADCAST, echo, 5, 0);
  const auto took = Clock::now() - start;

  EXPECT_EQ(own.Count(echo), 1);
  EXPECT_FALSE(first->WaitLine("echo 0x5", 2000).empty());
  EXPECT_FALSE(last->WaitLine("echo 0x5", 2000).empty());
  EXPECT_LT(took, std::chrono::seconds(10)) << "the hung peer held the broadcast";
}

TEST_F(WindowsTest, ManyHungPeersCannotHoldABroadcastLong) {
  std::vector<std::unique_ptr<ChildProcess>> hung;
  for (int i = 0; i < 6; ++i) hung.push_back(StartPeer(true));
  const auto start = Clock::now();
  SendMessage(HWND_BROADCAST, WM_USER, 0, 0);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(kBroadcastTotalMs / 1000 + 5));
}

TEST_F(WindowsTest, AnEndpointLeftByADeadProcessIsRemoved) {
  auto peer = StartPeer();
  const std::string path = Session.Path() + "/" + [&] {
    char name[32];
    std::snprintf(name, sizeof name, "%08x.sock", static_cast<unsigned>(PeerWindow >> 32));
    return std::string(name);
  }();
  ASSERT_TRUE(std::filesystem::exists(path));
  peer->Kill(SIGKILL);
  peer->Wait();
  ASSERT_TRUE(std::filesystem::exists(path)) << "the killed process had no chance to clean up";

  const auto start = Clock::now();
  EXPECT_EQ(SendMessage(PeerWindow, WM_USER, 0, 0), 0);
  SendMessage(HWND_BROADCAST, WM_USER, 0, 0);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(std::filesystem::exists(path));
}

// ---- what arrives from outside

int RawConnect(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Writes bytes to this process's endpoint, runs the loop until the connection ends or
// an answer comes, and returns what came back.
std::string RawExchange(const std::string& bytes, bool closeAfterWrite) {
  const int fd = RawConnect(EndpointPath());
  if (fd < 0) return "no connection";
  if (!bytes.empty()) ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  if (closeAfterWrite) ::shutdown(fd, SHUT_WR);
  std::string answer;
  bool ended = false;
  PumpUntil(
      [&] {
        char buffer[256];
        for (;;) {
          const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
          if (n > 0) {
            answer.append(buffer, static_cast<std::size_t>(n));
            continue;
          }
          ended = n == 0;
          break;
        }
        return ended;
      },
      5000);
  ::close(fd);
  return ended ? answer : "still open";
}

TEST_F(WindowsTest, MalformedFramesAreDroppedWithoutHarm) {
  RecordingWindow w;
  wire::Frame good;
  good.Kind = wire::FrameKind::Send;
  good.Msg = WM_USER;
  good.Hwnd = w.Handle();
  good.WParam = 3;
  const std::string valid = wire::Encode(good);

  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string oversized = valid;
  oversized[8] = static_cast<char>(WM_COPYDATA);
  oversized[14] = 0x20;  // a 2 MiB block announced
  std::string answerKind = valid;
  answerKind[5] = 3;
  const Case cases[] = {
      {"garbage", "GET / HTTP/1.0\r\n\r\n"},
      {"cut short", valid.substr(0, 30)},
      {"block too large", oversized},
      {"an answer where a request belongs", answerKind},
      {"nothing at all", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(RawExchange(c.bytes, true), "") << c.what;
  EXPECT_TRUE(w.Log().empty());

  // Still in service afterwards.
  const std::string reply = RawExchange(valid, false);
  wire::Frame answer;
  std::size_t used = 0;
  ASSERT_EQ(wire::Parse(reply, answer, used), wire::ParseResult::Complete);
  EXPECT_EQ(answer.Kind, wire::FrameKind::Answer);
  EXPECT_EQ(answer.LParam, 30u);
  EXPECT_EQ(w.Log().size(), 1u);
}

TEST_F(WindowsTest, AProcessOfAnotherUserCannotSend) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to run a process under a second uid (65534); run the tests as root to cover it";
  RecordingWindow w;
  wire::Frame frame;
  frame.Kind = wire::FrameKind::Send;
  frame.Msg = WM_USER;
  frame.Hwnd = w.Handle();
  const std::string bytes = wire::Encode(frame);
  const std::string endpoint = EndpointPath();
  // The folder check keeps others out; open the way on purpose to see the peer check alone.
  ::chmod(Session.Path().c_str(), 0711);
  ::chmod(endpoint.c_str(), 0666);

  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    const int fd = RawConnect(endpoint);
    if (fd < 0) ::_exit(2);
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 5000);
    char c;
    // Closed without an answer: an end of file, or a reset for the frame it never read.
    const ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
    ::_exit(n == 0 || (n < 0 && errno == ECONNRESET) ? 0 : 1);
  }
  int status = -1;
  ASSERT_TRUE(PumpUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 10000));
  ::chmod(Session.Path().c_str(), 0700);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: it got an answer, 2: it could not connect, 3: no second uid";
  EXPECT_TRUE(w.Log().empty());
}

// ---- the session folder

TEST(SessionFolder, OnlyAPrivateFolderOfThisUserIsUsed) {
  const kvtest::TempFolder folder("kv-folder-test", "/tmp");
  const std::string& base = folder.Path();
  struct Case {
    const char* what;
    std::function<std::string()> make;  // returns the folder to try
    bool accepted;
    bool needsRoot;
  };
  const Case cases[] = {
      {"private folder",
       [&] {
         std::filesystem::create_directory(base + "/ok");
         ::chmod((base + "/ok").c_str(), 0700);
         return base + "/ok";
       },
       true, false},
      {"missing folder is made", [&] { return base + "/new"; }, true, false},
      {"open to the group and others",
       [&] {
         std::filesystem::create_directory(base + "/open");
         ::chmod((base + "/open").c_str(), 0755);
         return base + "/open";
       },
       false, false},
      {"writable by all",
       [&] {
         std::filesystem::create_directory(base + "/tmp");
         ::chmod((base + "/tmp").c_str(), 01777);
         return base + "/tmp";
       },
       false, false},
      {"link to a private folder",
       [&] {
         std::filesystem::create_directory_symlink(base + "/ok", base + "/link");
         return base + "/link";
       },
       false, false},
      {"a file",
       [&] {
         std::FILE* f = std::fopen((base + "/file").c_str(), "w");
         std::fclose(f);
         return base + "/file";
       },
       false, false},
      {"another user's folder",
       [&] {
         std::filesystem::create_directory(base + "/theirs");
         ::chmod((base + "/theirs").c_str(), 0700);
         [[maybe_unused]] int rc = ::chown((base + "/theirs").c_str(), 65534, 65534);
         return base + "/theirs";
       },
       false, true},
  };
  for (const Case& c : cases) {
    if (c.needsRoot && ::geteuid() != 0) {
      std::fprintf(stderr, "skipped \"%s\": needs root to make a folder of another uid\n", c.what);
      continue;
    }
    const std::string folder = c.make();
    ::setenv(kSessionDirVariable, folder.c_str(), 1);
    CloseSession();
    EXPECT_EQ(!SessionFolder().empty(), c.accepted) << c.what << ": " << SessionError();
    EXPECT_EQ(RegisterWindowMessage("Probe") != 0, c.accepted) << c.what;
    if (c.accepted) {
      struct stat st {};
      ASSERT_EQ(::stat(folder.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u) << c.what;
    } else {
      EXPECT_NE(SessionError().find("refused"), std::string::npos) << c.what << ": " << SessionError();
      // Windows of the process still work among themselves.
      bool called = false;
      const HWND wnd = AllocateHWnd([&](TMessage&) { called = true; });
      SendMessage(wnd, WM_USER, 0, 0);
      EXPECT_TRUE(called) << c.what;
      DeallocateHWnd(wnd);
    }
  }
  CloseSession();
  ::unsetenv(kSessionDirVariable);
}

}  // namespace
