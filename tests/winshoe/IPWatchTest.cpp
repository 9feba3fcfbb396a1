#include "platform/winshoe/IPWatch.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

#include "tests/support/TempFolder.h"

namespace {

using kvtest::ScopedEnvironment;
using kvtest::TempFolder;
using winshoe::TInterfaceAddress;
using winshoe::TWinshoeIPWatch;

TInterfaceAddress Loopback(bool up = true) { return {"lo", "127.0.0.1", true, up, true}; }
TInterfaceAddress Nic(std::string name, std::string address, bool up = true, bool ipv4 = true) {
  return {std::move(name), std::move(address), ipv4, up, false};
}

struct TAddressCase {
  const char* Name;
  std::vector<TInterfaceAddress> Addresses;
  std::string Expected;
};

class ChooseAddress : public ::testing::TestWithParam<TAddressCase> {};

TEST_P(ChooseAddress, FollowsTheInterfaceRule) {
  EXPECT_EQ(TWinshoeIPWatch::ChooseAddress(GetParam().Addresses), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChooseAddress,
    ::testing::Values(
        TAddressCase{"NothingUp", {}, ""}, TAddressCase{"LoopbackDown", {Loopback(false)}, ""},
        TAddressCase{"OnlyLoopback", {Loopback()}, "127.0.0.1"},
        TAddressCase{"OneNic", {Loopback(), Nic("eth0", "192.168.1.5")}, "192.168.1.5"},
        TAddressCase{"LastOfSeveral", {Nic("eth0", "192.168.1.5"), Loopback(), Nic("wlan0", "10.0.0.7")}, "10.0.0.7"},
        TAddressCase{"DownNicIgnored", {Nic("eth0", "192.168.1.5"), Nic("wlan0", "10.0.0.7", false)}, "192.168.1.5"},
        TAddressCase{"OnlyDownNic", {Loopback(), Nic("eth0", "192.168.1.5", false)}, "127.0.0.1"},
        TAddressCase{
            "IPv6Ignored", {Loopback(), Nic("eth0", "10.1.1.1"), Nic("eth0", "fe80::1", true, false)}, "10.1.1.1"},
        TAddressCase{"OnlyIPv6", {Loopback(), Nic("eth0", "2001:db8::5", true, false)}, "127.0.0.1"},
        TAddressCase{"OtherLoopbackAddress", {{"lo", "127.0.1.1", true, true, true}}, "127.0.0.1"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(IPWatchSystem, ListsTheLoopbackInterface) {
  // Every Linux machine, container or not, has "lo".
  bool seen = false;
  for (const auto& a : TWinshoeIPWatch::SystemAddresses())
    if (a.IPv4 && a.Loopback && a.Address == "127.0.0.1") seen = true;
  EXPECT_TRUE(seen);
}

class IPWatch : public ::testing::Test {
protected:
  void SetUp() override {
    TWinshoeIPWatch::SetHistoryFolder(Folder.Path());
    TWinshoeIPWatch::SetAddressSource([this] {
      ++Lookups;
      return Addresses;
    });
  }
  void TearDown() override {
    TWinshoeIPWatch::SetAddressSource({});
    TWinshoeIPWatch::SetHistoryFolder({});
  }
  // Runs the message loop until the condition holds or a generous limit passes.
  template <class F>
  bool RunUntil(F condition) {
    QDeadlineTimer limit(10000);
    while (!condition() && !limit.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      QThread::msleep(1);
    }
    return condition();
  }
  std::vector<std::string> HistoryLines() {
    std::vector<std::string> lines;
    std::string bytes = kvtest::ReadBytes(Folder.File("iphist.dat"));
    for (std::size_t start = 0, end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
      lines.push_back(bytes.substr(start, end - start));
    return lines;
  }

  kvtest::TempFolder Folder;
  std::vector<TInterfaceAddress> Addresses;
  int Lookups = 0;
};

TEST_F(IPWatch, OnlineOfflineAndLoopbackOnly) {
  TWinshoeIPWatch watch(nullptr);
  struct {
    std::vector<TInterfaceAddress> Addresses;
    std::string IP;
    bool Online;
  } cases[] = {{{Loopback(), Nic("eth0", "192.168.1.5")}, "192.168.1.5", true},
               {{}, "", false},
               {{Loopback()}, "127.0.0.1", false},
               {{Loopback(), Nic("wlan0", "10.0.0.7")}, "10.0.0.7", true}};
  for (const auto& c : cases) {
    Addresses = c.Addresses;
    watch.CheckNow();
    EXPECT_EQ(watch.CurrentIP(), c.IP);
    EXPECT_EQ(watch.IsOnline(), c.Online) << c.IP;
  }
}

TEST_F(IPWatch, FirstLookupComesWithTheFirstTick) {
  Addresses = {Loopback(), Nic("eth0", "192.168.1.5")};
  TWinshoeIPWatch watch(nullptr);
  EXPECT_TRUE(watch.Enabled());
  EXPECT_EQ(watch.WatchInterval(), 1000u);
  EXPECT_EQ(Lookups, 0);
  EXPECT_EQ(watch.CurrentIP(), "");
  EXPECT_FALSE(watch.IsOnline());
  // Messages handled at once do not include a tick that is not yet due.
  QCoreApplication::processEvents();
  EXPECT_EQ(Lookups, 0);
  ASSERT_TRUE(RunUntil([&] { return Lookups > 0; }));
  EXPECT_EQ(watch.CurrentIP(), "192.168.1.5");
  EXPECT_TRUE(watch.IsOnline());
  watch.SetWatchInterval(10);
  ASSERT_TRUE(RunUntil([&] { return Lookups > 1; })) << "the watch ticks on";
}

TEST_F(IPWatch, FollowsAChangeAtTheNextTick) {
  Addresses = {Loopback(), Nic("eth0", "192.168.1.5")};
  TWinshoeIPWatch watch(nullptr);
  watch.SetWatchInterval(10);
  ASSERT_TRUE(RunUntil([&] { return watch.IsOnline(); }));
  Addresses = {Loopback()};
  ASSERT_TRUE(RunUntil([&] { return !watch.IsOnline(); }));
  EXPECT_EQ(watch.CurrentIP(), "127.0.0.1");
}

TEST_F(IPWatch, DisabledOrZeroIntervalDoesNotTick) {
  Addresses = {Nic("eth0", "192.168.1.5")};
  TWinshoeIPWatch disabled(nullptr);
  disabled.SetWatchInterval(5);
  disabled.SetEnabled(false);
  TWinshoeIPWatch zero(nullptr);
  zero.SetWatchInterval(0);
  // A third watch that does tick shows the loop ran long enough for the others to tick.
  TWinshoeIPWatch ticking(nullptr);
  ticking.SetWatchInterval(5);
  ASSERT_TRUE(RunUntil([&] { return Lookups >= 20; }));
  EXPECT_EQ(disabled.CurrentIP(), "");
  EXPECT_EQ(zero.CurrentIP(), "");
  EXPECT_EQ(ticking.CurrentIP(), "192.168.1.5");
  disabled.SetEnabled(true);
  ASSERT_TRUE(RunUntil([&] { return disabled.IsOnline(); }));
}

TEST_F(IPWatch, HistoryIsReadAtCreationAndWrittenAtDestruction) {
  std::string old;
  for (int i = 1; i <= 30; ++i) old += "10.0.0." + std::to_string(i) + "\r\n";
  Folder.Write("iphist.dat", old);
  {
    auto* watch = new TWinshoeIPWatch(nullptr);
    EXPECT_EQ(watch->HistoryFileName(), Folder.File("iphist.dat"));
    ASSERT_EQ(watch->IPHistory().size(), 25u);
    EXPECT_EQ(watch->IPHistory().front(), "10.0.0.6");
    EXPECT_EQ(watch->IPHistory().back(), "10.0.0.30");
    // An address equal to the latest is not repeated; nothing is not an address.
    Addresses = {Nic("eth0", "10.0.0.30")};
    watch->CheckNow();
    Addresses = {};
    watch->CheckNow();
    Addresses = {Nic("eth0", "192.168.7.7")};
    watch->CheckNow();
    EXPECT_EQ(kvtest::ReadBytes(Folder.File("iphist.dat")), old) << "written only at destruction";
    delete watch;
  }
  auto lines = HistoryLines();
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_EQ(lines.front(), "10.0.0.7");
  EXPECT_EQ(lines[23], "10.0.0.30");
  EXPECT_EQ(lines.back(), "192.168.7.7");
}

// A history file that grew by other hands costs its tail, not its size: the watch keeps the
// last addresses and drops what cannot be one.
TEST_F(IPWatch, AHugeOrForeignHistoryKeepsOnlyItsLastAddresses) {
  std::string addresses;
  for (int i = 1; i <= 30; ++i) addresses += "10.0.0." + std::to_string(i) + "\r\n";
  struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"many lines before", std::string(3 << 20, 'z') + "\r\n" + addresses},
      {"long junk lines among them", addresses.substr(0, addresses.size() / 2) + std::string(5000, 'j') + "\n" +
                                         addresses.substr(addresses.size() / 2) + std::string(100, 'k')},
      {"a junk line at the end", addresses + std::string(20000, 'j')},
  };
  for (auto& c : cases) {
    Folder.Write("iphist.dat", c.bytes);
    TWinshoeIPWatch watch(nullptr);
    ASSERT_EQ(watch.IPHistory().size(), 25u) << c.name;
    EXPECT_EQ(watch.IPHistory().front(), "10.0.0.6") << c.name;
    EXPECT_EQ(watch.IPHistory().back(), "10.0.0.30") << c.name;
  }
}

TEST_F(IPWatch, OwnerDestroysTheWatchAndItsHistoryIsKept) {
  Folder.Write("iphist.dat", "10.0.0.1\n\n10.0.0.2\n");
  auto* owner = new vcl::TComponent(nullptr);
  auto* watch = new TWinshoeIPWatch(owner);
  EXPECT_EQ(watch->IPHistory(), (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
  Addresses = {Loopback()};
  watch->CheckNow();
  delete owner;
  EXPECT_EQ(HistoryLines(), (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "127.0.0.1"}));
}

TEST_F(IPWatch, NoHistoryFileIsNoError) {
  {
    TWinshoeIPWatch watch(nullptr);
    EXPECT_TRUE(watch.IPHistory().empty());
  }
  EXPECT_TRUE(HistoryLines().empty());
}

TEST(IPWatchFolder, HistoryLivesBesideTheExecutable) {
  std::string folder = TWinshoeIPWatch::ProgramFolder();
  EXPECT_EQ(folder, QCoreApplication::applicationDirPath().toStdString() + "/");
  EXPECT_TRUE(vcl::FileExists(folder + "winshoe_tests"));
}

// Where the program folder takes no new files (/proc stands for a root-owned one), the history
// goes to the user's state folder.
TEST(WorkingFolder, TheIPWatchKeepsItsHistoryThere) {
  TempFolder home;
  ScopedEnvironment env;
  env.Set("HOME", home.Path());
  env.Set("XDG_STATE_HOME", std::nullopt);
  vcl::SetProgramFileName("/proc/webguide");
  winshoe::TWinshoeIPWatch::SetAddressSource([] {
    return std::vector<winshoe::TInterfaceAddress>{{"eth0", "192.0.2.7", true, true, false}};
  });
  {
    winshoe::TWinshoeIPWatch watch(nullptr);
    EXPECT_EQ(watch.HistoryFileName(), home.Path() + "/.local/state/kelvoran/iphist.dat");
    watch.CheckNow();
  }
  EXPECT_EQ(kvtest::ReadBytes(home.Path() + "/.local/state/kelvoran/iphist.dat"), "192.0.2.7\r\n");
  {
    winshoe::TWinshoeIPWatch watch(nullptr);
    EXPECT_EQ(watch.IPHistory(), std::vector<std::string>{"192.0.2.7"});
  }
  winshoe::TWinshoeIPWatch::SetAddressSource({});
  vcl::SetProgramFileName("");
}

}  // namespace
