#include "updater/IPC.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/windows/Session.h"
#include "platform/windows/Windows.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TempSession.h"
#include "tests/windows/ChildProcess.h"

using namespace windows;
using kvtest::ChildProcess;
using kvtest::PumpUntil;
using updater::TIPCClient;

namespace {

using Clock = std::chrono::steady_clock;

const std::string kSession = "KelvoranIPC";
// The line a server is expected to print for Notice(): the length, the 16 bytes in hex, and the
// same bytes as text with a dot for what cannot be printed. Byte 03 becomes the first dot, 6d 61
// 78 is "max", and the twelve zeros are the dots after it.
const std::string kNoticeLine = "block 16 bytes: 03 6d 61 78 00 00 00 00 00 00 00 00 00 00 00 00 | .max............";

// Pads to 16 digits because the result is compared with text a server prints: 0x400 gives
// "0x0000000000000400". That is 18 characters and the terminator, so 24 bytes are enough.
std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(value));
  return text;
}

// The close notice: a count byte, "max", and the rest of a 15-character text field.
std::string Notice() {
  // Starting from 16 zero bytes means the tail needs no clearing: after the count and the three
  // letters, bytes 4 to 15 are still zero, and the expected line checks them too.
  std::string notice(16, '\0');
  notice[0] = 3;
  std::memcpy(&notice[1], "max", 3);
  return notice;
}

// Owns the child process together with the window handle the child reported. Window stays 0 if no
// ready line came.
struct Server {
  std::unique_ptr<ChildProcess> Process;
  HWND Window = 0;
};

class IPCTest : public ::testing::Test {
protected:
  // Starts the server program with the given flags and waits for its "ready " line, which carries
  // the window handle in hex after those 6 characters. The wait matters: a client that connects
  // earlier could miss the server. If the line does not come, the failure is recorded but the test
  // goes on with Window 0.
  Server StartServer(std::vector<std::string> flags = {}) {
    std::vector<std::string> args{KV_IPC_SERVER};
    args.insert(args.end(), flags.begin(), flags.end());
    Server s;
    s.Process = std::make_unique<ChildProcess>(args);
    const std::string ready = s.Process->WaitLine("ready ");
    EXPECT_FALSE(ready.empty()) << "the server did not start";
    if (!ready.empty()) s.Window = std::strtoull(ready.substr(6).c_str(), nullptr, 16);
    return s;
  }

  // Makes the client record its events.
  void Watch(TIPCClient& client) {
    // Active() is sampled inside the event because the order is part of what is tested: the tests
    // expect false here, so OnConnect runs before the client counts as connected. The handlers
    // refer to the fixture and to the client, so both have to be alive when an event fires.
    client.OnConnect = [&](HWND wnd) {
      Connects.push_back(wnd);
      ActiveInOnConnect.push_back(client.Active());
    };
    client.OnDisconnect = [&](HWND wnd) { Disconnects.push_back(wnd); };
    // Copies the block as text up to its first zero byte, so the blocks sent in these tests must
    // be zero-terminated. The copy keeps the vector independent of the block's lifetime.
    client.OnData = [&](void* block) { Data.emplace_back(static_cast<const char*>(block)); };
  }

  // Lines the server printed after the one that starts with after, up to (not including)
  // the next one that starts with until.
  static std::vector<std::string> Between(ChildProcess& p, const std::string& after, const std::string& until) {
    // The checks run in the order until, collect, after, so neither marker line is collected. With
    // the lines "ready 1", "x", "message 2", asking for "ready " and "message " gives just "x". If
    // after does not occur the result is empty as well, so tests wait for that line beforehand.
    std::vector<std::string> lines;
    bool in = false;
    for (const std::string& line : p.Lines()) {
      if (in && line.rfind(until, 0) == 0) break;
      if (in) lines.push_back(line);
      if (line.rfind(after, 0) == 0) in = true;
    }
    return lines;
  }

  // A message the server prints, sent after the step under test: what the client sent
  // before it is printed before this line.
  static void Barrier(const Server& s, ChildProcess& p) {
    // SendMessage goes straight to the server's window, past the client under test, so this works
    // whether or not the client is connected. The line waited for is the one Between then uses as
    // its end.
    SendMessage(s.Window, WM_USER, 0xBA, 0);
    EXPECT_FALSE(p.WaitLine("message " + Hex(WM_USER)).empty());
  }

  // Being a fixture member, it is built before the test body runs and destroyed after it, so it
  // outlasts the servers and clients that the tests hold as locals.
  kvtest::TempSession Session;
  std::vector<HWND> Connects;
  std::vector<bool> ActiveInOnConnect;
  std::vector<HWND> Disconnects;
  std::vector<std::string> Data;
};

// Follows one connection from request to delivered block. The client must be active as soon as
// Connect returns, with no message loop run in between, and OnConnect must have come once with the
// server's own window.
TEST_F(IPCTest, ConnectsAndDeliversTheCloseNoticeByteForByte) {
  Server server = StartServer();
  TIPCClient client(nullptr);
  Watch(client);
  client.SetSessionName(kSession);
  EXPECT_FALSE(client.Active());

  client.Connect();
  ASSERT_TRUE(client.Active());
  ASSERT_EQ(Connects.size(), 1u);
  EXPECT_EQ(Connects[0], server.Window);
  EXPECT_EQ(ActiveInOnConnect, std::vector<bool>{false});
  EXPECT_FALSE(server.Process->WaitLine("connected ").empty());

  const std::string notice = Notice();
  client.SendData(notice.data(), 16);
  EXPECT_EQ(server.Process->WaitLine("block "), kNoticeLine);

  // Connecting again while connected asks nobody.
  client.Connect();
  // The barrier comes after the second Connect, so a repeated request would show up between the
  // block line and the message line.
  Barrier(server, *server.Process);
  EXPECT_TRUE(Between(*server.Process, "block ", "message ").empty());
  EXPECT_EQ(Connects.size(), 1u);
}

// The client's SendData is called while unconnected, which must be harmless and silent. The other
// server's output between its ready line and the barrier has to be empty.
TEST_F(IPCTest, WithoutAServerNothingIsSentAndConnectReturnsPromptly) {
  // A server of another session sees the request but must not be sent anything.
  Server other = StartServer({"--session", "SomeOtherIPC"});
  TIPCClient client(nullptr);
  Watch(client);
  client.SetSessionName(kSession);
  const auto start = Clock::now();
  client.Connect();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(client.Active());
  const std::string notice = Notice();
  client.SendData(notice.data(), 16);
  Barrier(other, *other.Process);
  EXPECT_TRUE(Between(*other.Process, "ready ", "message ").empty());
  EXPECT_TRUE(Connects.empty());
}

// With a posted answer Connect returns before the answer is handled: it waits in the queue until
// PumpUntil runs the loop. Code that reads Active() right after Connect therefore cannot take
// false to mean that no server exists.
TEST_F(IPCTest, APostedAnswerConnectsOnlyOnceTheLoopRuns) {
  Server server = StartServer({"--answer", "post"});
  TIPCClient client(nullptr);
  Watch(client);
  client.SetSessionName(kSession);
  client.Connect();
  EXPECT_FALSE(client.Active());
  EXPECT_TRUE(Connects.empty());
  ASSERT_TRUE(PumpUntil([&] { return client.Active(); }, 5000));
  EXPECT_EQ(Connects, std::vector<HWND>{server.Window});
  EXPECT_EQ(ActiveInOnConnect, std::vector<bool>{false});
}

TEST_F(IPCTest, TheFirstServerToAnswerIsKept) {
  Server one = StartServer();
  Server two = StartServer();
  TIPCClient client(nullptr);
  Watch(client);
  client.SetSessionName(kSession);
  client.Connect();
  ASSERT_TRUE(client.Active());
  // Both answered; only one was taken.
  EXPECT_FALSE(one.Process->WaitLine("connected ").empty());
  // Both lines are awaited before the counts are checked, so the second answer has been given by
  // then and would have shown up as a second OnConnect.
  EXPECT_FALSE(two.Process->WaitLine("connected ").empty());
  ASSERT_EQ(Connects.size(), 1u);
  // Which server answers first is not fixed, so the test works out the kept one from the recorded
  // handle and accepts either.
  const bool firstKept = Connects[0] == one.Window;
  ASSERT_TRUE(firstKept || Connects[0] == two.Window);

  const std::string notice = Notice();
  client.SendData(notice.data(), 16);
  Server& kept = firstKept ? one : two;
  Server& dropped = firstKept ? two : one;
  EXPECT_EQ(kept.Process->WaitLine("block "), kNoticeLine);
  Barrier(dropped, *dropped.Process);
  EXPECT_TRUE(Between(*dropped.Process, "connected ", "message ").empty());
}

TEST_F(IPCTest, OnlyItsServerCanEndTheConnection) {
  Server server = StartServer();
  TIPCClient client(nullptr);
  Watch(client);
  client.SetSessionName(kSession);
  client.Connect();
  ASSERT_TRUE(client.Active());

  // The end announced by some other window (it reaches the client's window as a broadcast).
  const HWND stranger = CreateTopLevelWindow(nullptr);
  // Both sides get the same message number only by registering the same string, so this text has
  // to match the client's letter for letter. With another spelling the client would ignore the
  // broadcast and the check below would pass without testing anything.
  SendMessage(HWND_BROADCAST, RegisterWindowMessage("IPCServerDisconneting"), stranger, 0);
  EXPECT_TRUE(client.Active());
  EXPECT_TRUE(Disconnects.empty());

  server.Process->Write("announce");
  ASSERT_FALSE(server.Process->WaitLine("announced 1").empty());
  EXPECT_FALSE(client.Active());
  // The handle passed to OnDisconnect is the server's, and there is just one entry, so the
  // stranger's earlier broadcast left no trace.
  EXPECT_EQ(Disconnects, std::vector<HWND>{server.Window});

  // Not connected any more: nothing goes out, and a second announcement changes nothing.
  const std::string notice = Notice();
  client.SendData(notice.data(), 16);
  SendMessage(HWND_BROADCAST, RegisterWindowMessage("IPCServerDisconneting"), server.Window, 0);
  EXPECT_EQ(Disconnects.size(), 1u);
  Barrier(server, *server.Process);
  EXPECT_TRUE(Between(*server.Process, "announced ", "message ").empty());
  DestroyWindow(stranger);
}

TEST_F(IPCTest, BlocksOfAnotherSessionDoNotReachOnData) {
  Server server = StartServer();
  TIPCClient client(nullptr);
  Watch(client);
  client.SetSessionName(kSession);
  client.Connect();
  ASSERT_TRUE(client.Active());

  // The foreign block goes first on purpose. Once "for us" has arrived, the earlier block has had
  // its turn, and a Data vector with one entry shows that it was dropped.
  server.Process->Write("data-foreign not for us");
  server.Process->Write("data for us");
  ASSERT_TRUE(PumpUntil([&] { return !Data.empty(); }, 5000));
  EXPECT_EQ(Data, std::vector<std::string>{"for us"});
}

// Destroying the client is not an announcement to the server: after "connected " it must print
// nothing before the barrier's line.
TEST_F(IPCTest, DestroyingAConnectedClientTellsTheServerNothing) {
  Server server = StartServer();
  auto client = std::make_unique<TIPCClient>(nullptr);
  client->SetSessionName(kSession);
  client->Connect();
  ASSERT_TRUE(client->Active());
  ASSERT_FALSE(server.Process->WaitLine("connected ").empty());
  client.reset();
  Barrier(server, *server.Process);
  EXPECT_TRUE(Between(*server.Process, "connected ", "message ").empty());
}

TEST_F(IPCTest, AnOwnedClientGoesWithItsOwner) {
  Server server = StartServer();
  auto owner = std::make_unique<vcl::TComponent>(nullptr);
  // The raw pointer is not deleted here because the owner does that. Deleting it as well would
  // destroy the client twice if it were still listed with its owner.
  auto* client = new TIPCClient(owner.get());
  client->SetSessionName(kSession);
  client->Connect();
  ASSERT_TRUE(client->Active());
  EXPECT_EQ(owner->ComponentCount(), 1);
  owner.reset();  // destroys the client and its window: a later send to it goes nowhere
  server.Process->Write("data after the end");
  server.Process->Write("announce");
  EXPECT_FALSE(server.Process->WaitLine("announced 0").empty());
}

// A server that hangs in the request and one that died leaving its endpoint behind.
TEST_F(IPCTest, ConnectReturnsWithinSecondsWhenServersHangOrDied) {
  Server hung = StartServer({"--hang"});
  Server dead = StartServer();
  // SIGKILL cannot be caught, so the server gets no chance to remove its endpoint. Wait makes sure
  // that it is gone before the client asks.
  dead.Process->Kill(SIGKILL);
  dead.Process->Wait();
  char name[32];
  // The endpoint is named after the upper 32 bits of the window handle, as eight hex digits: a
  // handle of 0x0000abcd00000001 gives "/0000abcd.sock".
  std::snprintf(name, sizeof name, "/%08x.sock", static_cast<unsigned>(dead.Window >> 32));
  const std::string deadEndpoint = Session.Path() + name;
  ASSERT_TRUE(std::filesystem::exists(deadEndpoint));

  TIPCClient client(nullptr);
  Watch(client);
  client.SetSessionName(kSession);
  const auto start = Clock::now();
  client.Connect();
  const std::string notice = Notice();
  if (client.Active()) client.SendData(notice.data(), 16);
  // The limit is the total broadcast time in whole seconds plus 5 for a slow machine. The time
  // covers Connect and, had it connected, SendData too.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(kBroadcastTotalMs / 1000 + 5));
  EXPECT_FALSE(client.Active());
  EXPECT_FALSE(hung.Process->WaitLine("request ").empty()) << "the hung server never saw the request";
  EXPECT_FALSE(std::filesystem::exists(deadEndpoint)) << "the dead server's endpoint is still there";
}

TEST_F(IPCTest, AServerThatStopsAnsweringCannotHoldSendData) {
  Server server = StartServer();
  TIPCClient client(nullptr);
  client.SetSessionName(kSession);
  client.Connect();
  ASSERT_TRUE(client.Active());
  // A stopped process keeps its endpoint but handles nothing, unlike a killed one. SendData then
  // has to give up by its own timeout, and the extra 5000 ms allow for a busy machine.
  server.Process->Kill(SIGSTOP);
  const auto start = Clock::now();
  const std::string notice = Notice();
  client.SendData(notice.data(), 16);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(TIPCClient::kSendTimeoutMs + 5000));
  server.Process->Kill(SIGCONT);
  // It still gets the block once it runs again; the client just did not wait for it.
  EXPECT_EQ(server.Process->WaitLine("block "), kNoticeLine);
}

// Leaves out SetSessionName, so Connect must return without the server printing anything.
TEST_F(IPCTest, NoSessionNameMeansNoRequest) {
  Server server = StartServer();
  TIPCClient client(nullptr);
  client.Connect();
  EXPECT_FALSE(client.Active());
  Barrier(server, *server.Process);
  EXPECT_TRUE(Between(*server.Process, "ready ", "message ").empty());
}

TEST_F(IPCTest, TheServerEndsAfterItsBlocksAndSaysSo) {
  Server server = StartServer({"--exit-after", "1"});
  TIPCClient client(nullptr);
  Watch(client);
  client.SetSessionName(kSession);
  client.Connect();
  ASSERT_TRUE(client.Active());
  const std::string notice = Notice();
  client.SendData(notice.data(), 16);
  // The client learns of the end through its message loop, so PumpUntil is needed before
  // Disconnects is read. The exit status shows that the server left by itself with 0 and was not
  // killed by a signal.
  ASSERT_FALSE(server.Process->WaitLine("bye").empty());
  ASSERT_TRUE(PumpUntil([&] { return !client.Active(); }, 5000));
  EXPECT_EQ(Disconnects, std::vector<HWND>{server.Window});
  const int status = server.Process->Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace

namespace {

// The Python server of docs/window-messages.md, run as it is printed there, must be
// enough for the client: the page is what other programs are built from.
TEST_F(IPCTest, TheServerSketchOfTheDocumentationWorks) {
  if (std::string(PYTHON3).empty()) GTEST_SKIP() << "python3 was not found when the build was configured";
  std::ifstream page(WINDOW_MESSAGES_DOC);
  ASSERT_TRUE(page) << WINDOW_MESSAGES_DOC;
  std::string line, code;
  bool in = false;
  while (std::getline(page, line)) {
    // The closing fence is tested first and the opening one last, so neither fence line gets into
    // the script. Only the first Python block of the page is taken.
    if (in && line == "```") break;
    if (in) code += line + "\n";
    if (line == "```python") in = true;
  }
  ASSERT_FALSE(code.empty()) << "no python block on the page";
  const std::string script =
      Session.Path() + "/../" + std::filesystem::path(Session.Path()).filename().string() + ".py";
  // The stream is a temporary, closed at the end of this statement, so the script is complete on
  // disk before Python opens it.
  std::ofstream(script) << code;

  // With -u Python does not buffer its output, so a printed line can reach WaitLine while the
  // server is still running.
  ChildProcess server({PYTHON3, "-u", script});
  // Ready once its endpoint is published: eight hex digits and ".sock". The private
  // ".bind-..." name it is bound under first ends in ".sock" too, but nobody is asked there.
  ASSERT_TRUE(PumpUntil(
      [&] {
        for (const auto& entry : std::filesystem::directory_iterator(Session.Path())) {
          const std::string name = entry.path().filename().string();
          // For "0000abcd.sock" the length is 8 + 5 = 13 and the first character that is not a hex
          // digit is the dot at index 8. A name starting with ".bind-" fails because its first
          // such character is at index 0.
          if (name.size() == 13 && name.find_first_not_of("0123456789abcdef") == 8 && name.substr(8) == ".sock")
            return true;
        }
        return false;
      },
      60000));

  TIPCClient client(nullptr);
  client.SetSessionName(kSession);
  client.Connect();
  EXPECT_TRUE(client.Active());
  const std::string notice = Notice();
  client.SendData(notice.data(), 16);
  EXPECT_EQ(server.WaitLine("block "), "block 03 6d 61 78 00 00 00 00 00 00 00 00 00 00 00 00");
  std::filesystem::remove(script);
}

// A peer program is built from the page, so the limits it states are the ones the code keeps.
TEST(WindowMessagesPageTest, StatesTheTimeLimitsTheCodeKeeps) {
  // Whole seconds only: 5000 becomes "5 s", and 2500 would become "2 s".
  auto seconds = [](long ms) { return std::to_string(ms / 1000) + " s"; };
  const std::pair<std::string, std::string> limits[] = {
      {"the LiveUpdater's close notice", seconds(TIPCClient::kSendTimeoutMs)},
      {"a broadcast, for each endpoint", seconds(kBroadcastWaitMs)},
      {"a broadcast, in all", seconds(kBroadcastTotalMs)},
      {"a post, for each endpoint", seconds(kPostWriteMs)},
      {"registering a name", seconds(kTableLockWaitMs)},
  };
  std::ifstream page(WINDOW_MESSAGES_DOC);
  ASSERT_TRUE(page) << WINDOW_MESSAGES_DOC;
  std::vector<std::string> rows;
  for (std::string line; std::getline(page, line);)
    if (line.rfind("| ", 0) == 0) rows.push_back(line);
  for (const auto& [wait, limit] : limits) {
    std::string stated;
    for (const std::string& row : rows)
      if (row.rfind("| " + wait + " | ", 0) == 0) {
        // Skips "| " (2), the name, and " | " (3). For "registering a name", 18 characters long,
        // the value starts at 23 and runs up to the next " |". A row that is missing leaves stated
        // empty, and the comparison below then names the wait concerned.
        const std::size_t from = wait.size() + 5;
        stated = row.substr(from, row.find(" |", from) - from);
      }
    EXPECT_EQ(stated, limit) << "the page's limit for " << wait;
  }
}

}  // namespace
