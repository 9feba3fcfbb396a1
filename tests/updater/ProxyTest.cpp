// The LiveUpdater behind a real proxy (tinyproxy): with and without a login, the login only
// from the user's own file, a bypassed host, the desktop's proxy from the environment.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/vcl/rtl/Registry.h"
#include "suite/ProxySettings.h"
#include "tests/support/Process.h"
#include "tests/support/tinyproxy.h"
#include "tests/updater/UpdaterFixture.h"

using kvtest::Response;

namespace {

// A password that a URL must escape: "@", ":" and "%".
constexpr const char* kPassword = "p@ss:w%rd";
constexpr const char* kEscapedPassword = "p%40ss%3Aw%25rd";
// The proxy's: tinyproxy takes letters, digits, "-", "." and "_" only; the URL escapes one anyway.
constexpr const char* kProxyPassword = "pass.word-3";
constexpr const char* kProxyPasswordInUrl = "pass.word-%33";

class ProxyTest : public kvtest::UpdaterTest {
protected:
  void SetUp() override {
    UpdaterTest::SetUp();
    server.Route("/lupdate/kvupd.cfg", Response::Text("no upgrades\r\n"));
  }
  void Set(vcl::HKEY root, const std::string& name, const std::string& value) {
    vcl::TRegistry reg;
    reg.SetRootKey(root);
    ASSERT_TRUE(reg.OpenKey(vcl::kLiveUpdateKey, true));
    reg.WriteString(name, value);
    reg.CloseKey();
  }
  // A signature check in a new run, which reads the settings at its start.
  void Check() {
    dialogs.Clear();
    Restart();
    Run([&] { form->sbDoUpdateClick(form); });
  }
  bool UpToDate() const {
    return Texts() == std::vector<std::string>{MemoLine("Your Kelvoran signature files are up to date!")};
  }
  std::string Request() const { return "GET " + server.Url("/lupdate/kvupd.cfg"); }
};

TEST_F(ProxyTest, ACheckGoesThroughTheProxyOfTheMachineAndABypassedHostDoesNot) {
  kvtest::TinyProxy proxy(dir / "proxy");
  ASSERT_TRUE(proxy.Ready()) << proxy.Log();
  Set(vcl::HKEY_LOCAL_MACHINE, "Proxy", "http://" + proxy.HostPort());
  Check();
  EXPECT_TRUE(UpToDate()) << Texts().front();
  EXPECT_EQ(proxy.Opened(server.HostPort()), 1u) << proxy.Log();

  // The user's own file bypasses the server's host (a name, or a suffix with its dot).
  for (const std::string& bypass : {std::string("127.0.0.1"), std::string("intranet.example .0.0.1")}) {
    SCOPED_TRACE(bypass);
    Set(vcl::HKEY_CURRENT_USER, "ProxyBypass", bypass);
    Check();
    EXPECT_TRUE(UpToDate());
    EXPECT_EQ(proxy.Opened(server.HostPort()), 1u) << "a bypassed host went through the proxy";
  }
  EXPECT_TRUE(Requested("/lupdate/kvupd.cfg"));
}

TEST_F(ProxyTest, AProxyLoginIsTakenFromTheUsersOwnFileOnlyAndThatFileIsKeptPrivate) {
  kvtest::TinyProxy proxy(dir / "proxy", "kv", kProxyPassword);
  ASSERT_TRUE(proxy.Ready()) << proxy.Log();
  const std::string withLogin = "http://kv:" + std::string(kProxyPasswordInUrl) + "@" + proxy.HostPort();

  // In the machine's file, which every user reads: refused at start, naming the setting, and
  // the proxy (which wants a login) lets nothing through.
  Set(vcl::HKEY_LOCAL_MACHINE, "Proxy", withLogin);
  Check();
  ASSERT_FALSE(Texts().empty());
  EXPECT_EQ(Texts().front(), "The setting Proxy under HKEY_LOCAL_MACHINE" + std::string(vcl::kLiveUpdateKey) +
                                 " holds a login, which every user of this computer can read; it was not used. A "
                                 "proxy login belongs in the user's own settings file, under HKEY_CURRENT_USER" +
                                 vcl::kLiveUpdateKey + ".");
  EXPECT_EQ(proxy.Opened(server.HostPort()), 0u);

  // In the user's own file, readable by others until the program starts: used, and the file is
  // then the user's alone.
  Set(vcl::HKEY_CURRENT_USER, "Proxy", withLogin);
  const std::string userFile = vcl::TRegistry::HiveFileName(vcl::HKEY_CURRENT_USER);
  ASSERT_EQ(::chmod(userFile.c_str(), 0644), 0);
  Check();
  EXPECT_TRUE(UpToDate()) << Texts().front();
  EXPECT_EQ(proxy.Opened(server.HostPort()), 1u) << proxy.Log();
  struct stat st {};
  ASSERT_EQ(::stat(userFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // What the server saw carries no proxy credentials, and no box ever named the password.
  for (auto& r : server.Requests()) EXPECT_FALSE(r.HasHeader("Proxy-Authorization"));
  for (const std::string& text : Texts()) EXPECT_EQ(text.find("pass.word"), std::string::npos) << text;

  // A wrong password: the proxy refuses, and the box still says nothing of the login.
  Set(vcl::HKEY_CURRENT_USER, "Proxy", "http://kv:wrong@" + proxy.HostPort());
  Check();
  EXPECT_EQ(proxy.Opened(server.HostPort()), 1u);
  for (const std::string& text : Texts()) EXPECT_EQ(text.find("wrong"), std::string::npos) << text;
}

TEST_F(ProxyTest, TheDesktopsProxyComesFromTheEnvironmentWithUseSystemProxy) {
  kvtest::TinyProxy proxy(dir / "proxy");
  ASSERT_TRUE(proxy.Ready()) << proxy.Log();
  env.Set("http_proxy", "http://" + proxy.HostPort());
  env.Set("no_proxy", std::nullopt);
  env.Set("NO_PROXY", std::nullopt);
  // Without the setting the environment is not looked at: direct, as always.
  Check();
  EXPECT_TRUE(UpToDate());
  EXPECT_EQ(proxy.Opened(server.HostPort()), 0u);
  Set(vcl::HKEY_LOCAL_MACHINE, "UseSystemProxy", "1");
  Check();
  EXPECT_TRUE(UpToDate());
  EXPECT_EQ(proxy.Opened(server.HostPort()), 1u) << proxy.Log();
  env.Set("no_proxy", "127.0.0.1");
  Check();
  EXPECT_TRUE(UpToDate());
  EXPECT_EQ(proxy.Opened(server.HostPort()), 1u);
}

// The built program with the trace switched on: a proxy that cannot be reached is traced with
// libcurl's words, and the login written in the setting appears nowhere in what it prints.
TEST(ProxyTraceTest, TheTraceOfAFailedProxiedTransferHoldsNoLogin) {
  namespace fs = std::filesystem;
  using namespace std::chrono_literals;
  kvtest::TempFolder temp{"kv-proxy-trace"};
  const fs::path dir = temp.Path();
  for (const char* d : {"kelvoran", "registry", "home", "session"}) fs::create_directories(dir / d);
  fs::permissions(dir / "session", fs::perms::owner_all, fs::perm_options::replace);
  fs::copy_file(SIGUPDATE_BINARY, dir / "kelvoran" / "sigupdate");
  kvtest::HttpServer server;
  std::string gone;
  {
    kvtest::HttpServer closed;
    gone = closed.HostPort();
  }
  std::ofstream(dir / "registry" / "HKEY_CURRENT_USER.reg")
      << "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\SOFTWARE\\D "
         "Networks\\Kelvoran\\LiveUpdate]\r\n\"Proxy\"=\"http://kv:"
      << kEscapedPassword << "@" << gone << "\"\r\n";
  kvtest::Process p(
      {(dir / "kelvoran" / "sigupdate").string(), "--signatures"},
      {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=", "HOME=" + (dir / "home").string(),
       "XDG_STATE_HOME=" + (dir / "home" / "state").string(), "KELVORAN_SESSION_DIR=" + (dir / "session").string(),
       "KELVORAN_REGISTRY_ROOT=" + (dir / "registry").string(), "KELVORAN_UPDATE_HOST=" + server.HostPort(),
       "QT_LOGGING_RULES=kv.*.debug=true"},
      (dir / "out.txt").string(), false, (dir / "kelvoran").string());
  EXPECT_EQ(p.Wait(30s), 1) << kvtest::ReadAll(dir / "out.txt");
  const std::string out = kvtest::ReadAll(dir / "out.txt");
  EXPECT_NE(out.find("kv.wininet: GET " + server.Url("/lupdate/kvupd.cfg") + " failed with 12029 ("), std::string::npos)
      << out;
  for (const char* secret : {"p@ss", "p%40ss", "w%rd", "w%25rd"}) EXPECT_EQ(out.find(secret), std::string::npos) << out;
  EXPECT_EQ(server.RequestCount(), 0u) << "the request went past the proxy";
}

TEST(ProxySettingsTest, MalformedValuesAreRefusedWithoutShowingTheLogin) {
  struct Case {
    std::string proxy;
    std::string fault;  // empty: accepted
    std::string address;
  };
  const Case cases[] = {
      {"http://proxy.example:3128", "", "http://proxy.example:3128"},
      {"HTTPS://Proxy.Example:8443/", "", "https://proxy.example:8443"},
      {"socks5://[::1]:1080", "", "socks5://[::1]:1080"},
      {"proxy.example:3128", "it does not begin with http://, https:// or socks5://", ""},
      {"ftp://proxy.example:21", "its scheme is not http, https or socks5", ""},
      {"http://proxy.example", "its port is not a number from 1 to 65535", ""},
      {"http://proxy.example:99999", "its port is not a number from 1 to 65535", ""},
      {"http://proxy.example:3128/path", "it has a path after the host", ""},
      {"http://kv:secret%zz@proxy.example:3128", "its login is not valid", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxy);
    const vcl::TProxySettings s = vcl::ParseProxySettings(&c.proxy, nullptr, nullptr, true);
    if (c.fault.empty()) {
      EXPECT_EQ(s.Error, "");
      EXPECT_EQ(s.Mode, vcl::TProxyMode::pmProxy);
      EXPECT_EQ(s.Address(), c.address);
    } else {
      EXPECT_EQ(s.Error,
                "The setting Proxy is not valid: " + c.fault +
                    ". It was not used; a proxy is http://HOST:PORT, https://HOST:PORT or socks5://HOST:PORT.");
      EXPECT_EQ(s.Mode, vcl::TProxyMode::pmDirect);
      EXPECT_EQ(s.Error.find("secret"), std::string::npos);
    }
  }
  const std::string login = "http://kv:" + std::string(kEscapedPassword) + "@proxy.example:3128";
  const vcl::TProxySettings s = vcl::ParseProxySettings(&login, nullptr, nullptr, true);
  EXPECT_EQ(s.User, "kv");
  EXPECT_EQ(s.Password, kPassword);
  const std::string bypass = "updates.example .corp.example";
  const vcl::TProxySettings b = vcl::ParseProxySettings(&login, &bypass, nullptr, true);
  for (const char* host : {"updates.example", "mirror.updates.example", "a.corp.example"})
    EXPECT_TRUE(b.Bypasses(host)) << host;
  for (const char* host : {"corp.example", "updates.example.evil", "other.example"})
    EXPECT_FALSE(b.Bypasses(host)) << host;
}

}  // namespace
