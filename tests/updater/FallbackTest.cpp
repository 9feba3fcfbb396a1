// Several update servers from the machine's Servers setting: a check moves on past servers it
// cannot reach (refused, unknown name, certificates that do not verify), over plain http and
// https with a test authority.

#include "tests/support/tlsserver.h"
#include "tests/updater/TrustKit.h"
#include "tests/updater/UpdaterFixture.h"
#include "updater/SignedFile.h"

using kvtest::Response;
using namespace updater;

namespace {

class FallbackTest : public kvtest::UpdaterTest {
protected:
  void SetUp() override {
    UpdaterTest::SetUp();
    env.Set("KELVORAN_UPDATE_HOST", std::nullopt);  // it would outrank the setting
    env.Set("SSL_CERT_FILE", ca.CAFile());
  }
  void Settings(const std::string& servers, bool signedUpdates = true) {
    vcl::TRegistry reg;
    reg.SetRootKey(vcl::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(vcl::kLiveUpdateKey, true));
    reg.WriteString("Servers", servers);
    if (signedUpdates) reg.WriteString("UpdateKey", vendor.Public());
    reg.CloseKey();
    delete form;
    form = new updater::TForm1(nullptr);
    form->AfterConstruction();
    form->Timer1->SetEnabled(false);
    form->IPWatch->CheckNow();
  }
  std::string RefusedBase() {
    kvtest::HttpServer gone;
    return "http://" + gone.HostPort();
  }
  // A name whose 64-character label the resolver refuses before it would ask anyone.
  static std::string DeadBase() { return "http://kelvoran-" + std::string(55, 'x') + "-dead.invalid"; }
  std::string Descriptor(const std::string& packageUrl) {
    return "[UGINFO]\r\nTitle=Kelvoran 1.5\r\nCurVer=150\r\nUpgradeURL=" + packageUrl +
           "\r\nBase=kv150.zip\r\nSHA256=" + kvtest::Sha256Of(package) + "\r\n";
  }
  kvtest::TempFolder caDir{"kv-ca"};
  kvtest::TestCA ca{caDir.Path()};
  kvtest::TlsServer expired{ca.Issue("expired", "IP:127.0.0.1", true)};
  kvtest::TlsServer misnamed{ca.Issue("misnamed", "DNS:updates.other.example")};
  kvtest::VendorKey vendor;
  std::string package = std::string("PK\x03\x04", 4) + std::string(20000, 'p');
};

TEST_F(FallbackTest, ACheckIsServedWholeByTheFirstServerThatAnswers) {
  kvtest::TlsServer secure{ca.Issue("secure", "IP:127.0.0.1")};
  std::string descriptor = Descriptor("/pkg/kv150.zip");
  secure.Route("/lupdate/kvupd.ini", descriptor);
  secure.Route("/lupdate/kvupd.ini.sig", vendor.Statement("kvupd.ini", descriptor));
  secure.Route("/pkg/kv150.zip", package);
  secure.Route("/pkg/kv150.zip.sig", vendor.Statement("kv150.zip", package));
  Settings(RefusedBase() + " " + DeadBase() + " " + expired.Base() + " " + misnamed.Base() + " " + secure.Base());
  Run([&] { form->sbProgUpdateClick(form); });
  EXPECT_EQ(Texts(), std::vector<std::string>{UpgradeNotice("kv150.zip")});
  EXPECT_TRUE(Read("kv150.zip") == package);
  EXPECT_EQ(secure.Paths(), (std::vector<std::string>{"/lupdate/kvupd.ini", "/lupdate/kvupd.ini.sig",
                                                      "/pkg/kv150.zip.sig", "/pkg/kv150.zip"}))
      << "the descriptor, its statement and the package with its own all come from the server that answered";
  EXPECT_TRUE(expired.Paths().empty() && misnamed.Paths().empty()) << "no request went over a refused certificate";
}

// A certificate that fails is what an attack on the way looks like: once an https server has
// been tried, the check uses no plain http server, whatever the list holds after it.
TEST_F(FallbackTest, AfterAnHttpsServerNoPlainServerIsUsed) {
  kvtest::TlsServer secure{ca.Issue("secure", "IP:127.0.0.1")};
  secure.Route("/lupdate/kvupd.cfg", "no upgrades\r\n");
  server.Route("/lupdate/kvupd.cfg", Response::Text("Kelvoran\r\n%cnt%214\r\n"));
  const std::string plain = server.Url("");
  const std::string failed = "The LiveUpdater had an error! - The update file could not be downloaded!";
  const std::string upToDate = "(10:20:30) :Your Kelvoran signature files are up to date!";
  struct {
    const char* name;
    std::string servers;
    std::vector<std::string> texts;
    bool plainAsked;
  } cases[] = {
      {"expired, then plain",
       expired.Base() + " " + plain,
       {failed, "No update server could be reached: " + expired.Base() +
                    " (certificate has expired or is not yet valid); " + plain +
                    " (not used after an https server failed)"},
       false},
      {"misnamed, then plain, then good https", misnamed.Base() + " " + plain + " " + secure.Base(), {upToDate}, false},
      {"plain first, it answers", plain + " " + expired.Base(), {}, true},
      {"refused plain, then good https", RefusedBase() + " " + secure.Base(), {upToDate}, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings(c.servers, false);
    std::size_t before = server.RequestCount();
    Run([&] { form->sbDoUpdateClick(form); });
    EXPECT_EQ(Texts(), c.texts);
    EXPECT_EQ(server.RequestCount() > before, c.plainAsked);
    EXPECT_TRUE(Idle());
    dialogs.Clear();
  }
  EXPECT_TRUE(expired.Paths().empty() && misnamed.Paths().empty());
}

TEST_F(FallbackTest, WhenNoServerAnswersTheBoxNamesEachWithItsReason) {
  std::string refused = RefusedBase();
  Settings(refused + " " + DeadBase() + " " + expired.Base() + " " + misnamed.Base());
  Run([&] { form->sbDoUpdateClick(form); });
  EXPECT_EQ(Texts(),
            (std::vector<std::string>{
                "The LiveUpdater had an error! - The update file could not be downloaded!",
                "No update server could be reached: " + refused + " (connection refused or host unreachable); " +
                    DeadBase() + " (host name not found); " + expired.Base() +
                    " (certificate has expired or is not yet valid); " + misnamed.Base() + " (host name mismatch)"}));
  // The panel keeps the last server tried, which shows that the list was walked to its end.
  EXPECT_EQ(Panel0(), Prefixed("Trying update server " + misnamed.Base() + " .."));
  EXPECT_TRUE(Idle());
}

// A server that sends a byte now and then, or nothing at all, would hold a small file's fetch for
// minutes or for ever: the fetch gives up at its deadline, and with it the rest of the list.
TEST_F(FallbackTest, AFetchEndsAtItsDeadlineWithTheReasonWhateverTheServersDo) {
  Response trickle = Response::Text(std::string(100000, 't'));
  trickle.trickle = std::chrono::milliseconds(5);  // 200 bytes a second: no time-out of its own ends it
  Response silent = Response::Text("late");
  silent.delayBeforeHeaders = std::chrono::seconds(120);
  kvtest::HttpServer slow, mute;
  slow.Route("/lupdate/kvupd.cfg", trickle);
  mute.Route("/lupdate/kvupd.cfg", silent);
  server.Route("/lupdate/kvupd.cfg", Response::Text("no upgrades\r\n"));
  const std::string refused = RefusedBase(), slowBase = "http://" + slow.HostPort(),
                    muteBase = "http://" + mute.HostPort();
  struct Case {
    std::string servers;
    std::string error;
  };
  const Case cases[] = {
      // No answer: the next server would have to wait; the list is over with the deadline.
      {muteBase + " " + server.Url(""), "No update server could be reached: " + muteBase + " (timed out); " +
                                            server.Url("") + " (not tried: the check's time was up)"},
      // An answer that trickles is the answer of that server; it fails with its reason.
      {refused + " " + slowBase, "Error 12002 (timed out) reading URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.servers);
    Settings(c.servers, false);
    http::TSimpleHTTP http(nullptr);
    updater::TUpdateFetch fetch(http, [](const std::string&) {});
    fetch.SetDeadline(std::chrono::milliseconds(1500));
    fetch.Begin();
    vcl::TMemoryStream stream;
    std::string error;
    try {
      fetch.Get("/lupdate/kvupd.cfg", stream);
    } catch (const vcl::Exception& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error);
    EXPECT_LT(stream.Size(), 100000);
  }
}

// Everything of a check over https, verified against the authority the system trusts.
TEST_F(FallbackTest, AnHttpsServerServesTheNewsTheDescriptorsAndThePackage) {
  kvtest::TlsServer secure{ca.Issue("secure", "IP:127.0.0.1")};
  std::string descriptor = Descriptor("/pkg/kv150.zip");
  std::string signatures = "Kelvoran\r\n%cnt%9\r\n";
  secure.Route("/lupdate/sitenews.rtf", "{\\rtf1 Secure news\\par}");
  secure.Route("/lupdate/kvupd.cfg", signatures);
  secure.Route("/lupdate/kvupd.cfg.sig", vendor.Statement("kvupd.cfg", signatures));
  secure.Route("/lupdate/kvupd.ini", descriptor);
  secure.Route("/lupdate/kvupd.ini.sig", vendor.Statement("kvupd.ini", descriptor));
  secure.Route("/pkg/kv150.zip", package);
  Settings(secure.Base());
  Run([&] { form->Timer1Timer(form); });
  EXPECT_EQ(form->reSiteNews->Lines().ToVector(), std::vector<std::string>{"Secure news"});
  Run([&] { form->sbDoUpdateClick(form); });
  EXPECT_EQ(form->NewSignatureCount(), 9);
  Run([&] { form->sbProgUpdateClick(form); });
  EXPECT_EQ(Texts(), std::vector<std::string>{UpgradeNotice("kv150.zip")});
  EXPECT_TRUE(Read("kv150.zip") == package);
  EXPECT_EQ(secure.Paths(),
            (std::vector<std::string>{"/lupdate/sitenews.rtf", "/lupdate/kvupd.cfg", "/lupdate/kvupd.cfg.sig",
                                      "/lupdate/kvupd.ini", "/lupdate/kvupd.ini.sig", "/pkg/kv150.zip.sig",
                                      "/pkg/kv150.zip"}));
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(FallbackTest, ACertificateOfAnAuthorityTheSystemDoesNotTrustIsRefused) {
  kvtest::TlsServer secure{ca.Issue("secure", "IP:127.0.0.1")};
  // The server has an answer ready, so an empty request log shows that the certificate stopped the
  // check.
  secure.Route("/lupdate/kvupd.cfg", "no upgrades\r\n");
  ::unsetenv("SSL_CERT_FILE");
  Settings(secure.Base(), false);
  Run([&] { form->sbDoUpdateClick(form); });
  EXPECT_EQ(Texts(),
            (std::vector<std::string>{"The LiveUpdater had an error! - The update file could not be downloaded!",
                                      "No update server could be reached: " + secure.Base() +
                                          " (certificate not issued by a trusted authority)"}));
  EXPECT_TRUE(secure.Paths().empty());
}

// A malformed setting is said at start and stands for no server at all.
TEST_F(FallbackTest, AMalformedServersSettingIsSaidAndNothingIsFetched) {
  Settings(server.Url("") + " " + server.Url("/lupdate"), false);
  ASSERT_EQ(dialogs.Shown().size(), 1u);
  EXPECT_EQ(dialogs.Shown()[0].Caption, "Error");
  EXPECT_NE(dialogs.Shown()[0].Text.find("Servers"), std::string::npos);
  EXPECT_NE(dialogs.Shown()[0].Text.find("'" + server.Url("/lupdate") + "' it has a path after the host"),
            std::string::npos)
      << dialogs.Shown()[0].Text;
  dialogs.Clear();
  // Each check fails, naming the cause once said at start rather than the whole fault again.
  for (int check = 0; check < 2; ++check) {
    dialogs.Clear();
    Run([&] { form->sbDoUpdateClick(form); });
    EXPECT_EQ(Texts(), (std::vector<std::string>{
                           "The LiveUpdater had an error! - The update file could not be downloaded!", kNoServers}));
  }
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
