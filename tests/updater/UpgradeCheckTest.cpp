/*
 * Drives the program check through the LiveUpdater window and compares what the user sees with
 * what reached the disk and the server. A test publishes a descriptor and sets the installed
 * version first, because the check reads both, then calls Check and looks at labels, memo,
 * dialogs, stored package and requests. The package is fetched only when the published number is
 * greater than the installed one and its name and address are accepted. Dialogs and requests add
 * up over a test, so loops clear the first and count the second from a mark. The last test takes
 * the name and address rules alone, without a window.
 */
#include "tests/updater/UpdaterFixture.h"

using kvtest::Response;
using namespace updater;

namespace {

class UpgradeCheckTest : public kvtest::UpgradeTest {};

TEST_F(UpgradeCheckTest, ANewerVersionIsDownloadedWithTheNotice) {
  server.Route("/pkg/kv150.zip", Response::Text(package, "application/zip"));
  Publish(Descriptor("150"));
  SetInstalledVersion("140");
  Check();
  // Compared inside EXPECT_TRUE so that a mismatch prints the short message and not two packages
  // of some 30000 bytes.
  EXPECT_TRUE(Read("kv150.zip") == package) << "the stored package differs from the published one";
  EXPECT_EQ(form->lblTitle->Caption(), "Kelvoran 1.5");
  EXPECT_EQ(form->lblCurVer->Caption(), "150");
  EXPECT_EQ(form->lblLocVer->Caption(), "140");
  EXPECT_EQ(form->lblUpURL->Caption(), server.Url("/pkg/kv150.zip"));
  EXPECT_EQ(form->lblDesc->Caption(), "Faster scans");
  EXPECT_EQ(form->PublishedVersion(), 150);
  EXPECT_EQ(form->InstalledVersion(), 140);
  ASSERT_EQ(dialogs.Shown().size(), 1u);
  EXPECT_EQ(dialogs.Shown()[0].Caption, "Information");
  EXPECT_EQ(dialogs.Shown()[0].Text, UpgradeNotice("kv150.zip"));
  // The line above takes its expected text from UpgradeNotice itself; this one checks separately
  // that the notice names the folder the package really went to.
  EXPECT_NE(dialogs.Shown()[0].Text.find("downloaded to " + folder + "!  To install"), std::string::npos);
  EXPECT_EQ(form->MemoProgAct->Lines().ToVector(),
            (std::vector<std::string>{Unverified(), MemoLine("Getting file information .."),
                                      MemoLine("Reading file information .."), MemoLine("Downloading File Upgrade .."),
                                      MemoLine("Upgrade complete..")}));
  EXPECT_EQ(Panel0(), Prefixed("Upgrade complete.."));
  EXPECT_TRUE(Idle());
  // The bar is back at 0 once the check is over, and the HTTP progress is still tied to this tab's
  // bar.
  EXPECT_EQ(form->ProgressBar3->Position(), 0);
  EXPECT_EQ(form->HTTPProgress->QuickProgressMinor(), form->ProgressBar3);
  std::vector<std::string> left;
  // No file with ".part" in its name may be left beside the finished package.
  for (auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().find(".part") != std::string::npos) left.push_back(e.path().string());
  EXPECT_TRUE(left.empty());
}

TEST_F(UpgradeCheckTest, AnOlderOrEqualVersionIsUpToDate) {
  // 140 is older than the installed 150 and 150 is equal to it. Both count as up to date, so only
  // a strictly greater number leads to a download.
  for (const char* published : {"140", "150"}) {
    dialogs.Clear();
    Publish(Descriptor(published));
    SetInstalledVersion("150");
    Check();
    EXPECT_EQ(Texts(), std::vector<std::string>{"Your Kelvoran installation is up to date!"}) << published;
    EXPECT_EQ(form->MemoProgAct->Lines().ToVector().back(), MemoLine("Your installation is up to date"));
    EXPECT_EQ(Panel0(), Prefixed("Your installation is up to date"));
    // This looks through all requests since the test began, so in the second round it covers the
    // first as well.
    EXPECT_FALSE(PackageRequested());
    EXPECT_TRUE(Idle());
  }
}

TEST_F(UpgradeCheckTest, WithoutAnInstallTheFirstCheckDownloadsAndALaterOneKeepsTheNumber) {
  server.Route("/pkg/kv150.zip", Response::Text(package));
  Publish(Descriptor("150"));
  Check();
  EXPECT_EQ(form->lblLocVer->Caption(), "No install detected!");
  // With no Version value the number stays 0, and the published 150 is greater than 0, hence the
  // download.
  EXPECT_EQ(form->InstalledVersion(), 0);
  EXPECT_TRUE(PackageRequested());

  // A check that finds 200 and a later one that finds nothing: the 200 stands.
  SetInstalledVersion("200");
  Check();
  {
    vcl::TRegistry reg;
    reg.SetRootKey(vcl::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\D Networks\\Kelvoran", false));
    reg.DeleteValue("Version");
  }
  dialogs.Clear();
  // The label follows the registry and says that nothing is installed, but the number is still 200
  // from the check before. 150 is not greater than 200, so the verdict is up to date.
  Check();
  EXPECT_EQ(form->lblLocVer->Caption(), "No install detected!");
  EXPECT_EQ(form->InstalledVersion(), 200);
  EXPECT_EQ(Texts(), std::vector<std::string>{"Your Kelvoran installation is up to date!"});
}

TEST_F(UpgradeCheckTest, MissingKeysShowTheirDefaults) {
  Publish("[UGINFO]\r\n");
  Check();
  EXPECT_EQ(form->lblTitle->Caption(), "Title not found!");
  EXPECT_EQ(form->lblCurVer->Caption(), "Current Version not found!");
  EXPECT_EQ(form->lblUpURL->Caption(), "Upgrade URL not found!");
  EXPECT_EQ(form->lblDesc->Caption(), "DESCRIPTION / UPGRADES : No description found!");
  // The label shows the default text, while the number becomes 0 without a conversion error. The
  // installed number is 0 too, and 0 against 0 is up to date.
  EXPECT_EQ(form->PublishedVersion(), 0);
  EXPECT_EQ(Texts(), std::vector<std::string>{"Your Kelvoran installation is up to date!"});
}

TEST_F(UpgradeCheckTest, AnErrorPageReadsAsADescriptorWithoutTheSection) {
  Check();  // no route: 404 page
  // The 404 does not raise: the body of the error page is read like a descriptor, finds no section
  // and gives the same defaults as missing keys.
  EXPECT_EQ(form->lblTitle->Caption(), "Title not found!");
  EXPECT_EQ(form->PublishedVersion(), 0);
}

TEST_F(UpgradeCheckTest, NamesInOtherCasesAndQuotedValuesAreRead) {
  // Section and key names match in either case, blanks around the name and the value are dropped,
  // and one pair of double or single quotes is taken off.
  Publish("[uginfo]\r\n  TITLE =  \"Kelvoran Quoted\"  \r\ncurver='150'\r\n");
  SetInstalledVersion("150");
  Check();
  EXPECT_EQ(form->lblTitle->Caption(), "Kelvoran Quoted");
  EXPECT_EQ(form->lblCurVer->Caption(), "150");
  EXPECT_EQ(form->PublishedVersion(), 150);
}

TEST_F(UpgradeCheckTest, NonNumberVersionsAreConversionErrors) {
  // In the first row the published number is the bad one, in the second the installed one. The
  // labels are filled before the conversion, so they show the text as it was read even when it is
  // no number.
  struct {
    std::string curVer, version, message;
    bool titleSet;
  } cases[] = {{"1.5", "140", "'1.5' is not a valid integer value.", true},
               {"150", "1 40", "'1 40' is not a valid integer value.", true}};
  for (auto& c : cases) {
    dialogs.Clear();
    Publish(Descriptor(c.curVer));
    SetInstalledVersion(c.version);
    Check();
    EXPECT_EQ(Texts(), std::vector<std::string>{c.message});
    EXPECT_EQ(form->lblTitle->Caption(), "Kelvoran 1.5");
    EXPECT_EQ(form->lblCurVer->Caption(), c.curVer);
    EXPECT_FALSE(PackageRequested());
    EXPECT_TRUE(Idle());
  }
  // The published number is converted before the installed one: in the second row 150 is already
  // stored when "1 40" raises, and the installed number keeps its 0.
  EXPECT_EQ(form->PublishedVersion(), 150) << "the second descriptor's number was read";
  EXPECT_EQ(form->InstalledVersion(), 0);
  EXPECT_EQ(form->lblLocVer->Caption(), "1 40");
}

TEST_F(UpgradeCheckTest, AVersionOfAnotherTypeIsARegistryError) {
  {
    vcl::TRegistry reg;
    reg.SetRootKey(vcl::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\D Networks\\Kelvoran", true));
    // The value has the right name but is stored as an integer, and the check reads it as a
    // string; the number is not converted, and the error ends the check before a download.
    reg.WriteInteger("Version", 140);
  }
  Publish(Descriptor("150"));
  Check();
  EXPECT_EQ(Texts(), std::vector<std::string>{"Invalid data type for 'Version'"});
  EXPECT_FALSE(PackageRequested());
  EXPECT_TRUE(Idle());
}

TEST_F(UpgradeCheckTest, AnExpandableStringVersionIsRead) {
  {
    vcl::TRegistry reg;
    reg.SetRootKey(vcl::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\D Networks\\Kelvoran", true));
    reg.WriteExpandString("Version", "160");
  }
  Publish(Descriptor("150"));
  Check();
  // 160 can only have come from the expandable string, so that type is read like a plain one.
  EXPECT_EQ(form->InstalledVersion(), 160);
}

TEST_F(UpgradeCheckTest, AHostilePackageNameIsRefusedAndNothingIsWritten) {
  // The names cover a parent folder, an absolute path, a subfolder, a backslash, the two dot names
  // and an empty name. With no version installed, 150 is newer, so the check gets as far as
  // judging the name.
  for (std::string base : {"../escape.zip", "/tmp/kv-absolute.zip", "sub/kv.zip", "..\\kv.zip", ".", "..", ""}) {
    dialogs.Clear();
    server.Route("/pkg/kv150.zip", Response::Text(package));
    Publish(Descriptor("150", base));
    std::size_t before = server.RequestCount();
    Check();
    ASSERT_EQ(dialogs.Shown().size(), 1u) << base;
    EXPECT_EQ(dialogs.Shown()[0].Caption, "Signature RErizizo");
    EXPECT_NE(dialogs.Shown()[0].Text.find("'" + base + "'"), std::string::npos) << dialogs.Shown()[0].Text;
    // The count rises by one for the descriptor, so the name was refused before the package was
    // asked for.
    EXPECT_EQ(server.RequestCount(), before + 1) << "only the descriptor was fetched";
    EXPECT_TRUE(Idle());
  }
  // "../escape.zip" would have landed beside the test's own folder, so that is where to look for
  // it.
  EXPECT_FALSE(std::filesystem::exists(dir.parent_path() / "escape.zip"));
  EXPECT_FALSE(std::filesystem::exists("/tmp/kv-absolute.zip"));
}

TEST_F(UpgradeCheckTest, AnUpgradeUrlOfAnotherSchemeIsRefused) {
  // Base is a good name here, so the address alone causes the refusal. The spelling in capitals
  // shows that case does not get another scheme through.
  for (std::string url : {"file:///etc/passwd", "ftp://example.invalid/kv.zip", "FILE:///etc/passwd"}) {
    dialogs.Clear();
    Publish("[UGINFO]\r\nCurVer=150\r\nBase=kv150.zip\r\nUpgradeURL=" + url + "\r\n");
    std::size_t before = server.RequestCount();
    Check();
    ASSERT_EQ(dialogs.Shown().size(), 1u) << url;
    EXPECT_NE(dialogs.Shown()[0].Text.find("'" + url + "'"), std::string::npos);
    EXPECT_EQ(server.RequestCount(), before + 1) << "only the descriptor was fetched";
    EXPECT_FALSE(Exists("kv150.zip"));
  }
}

// An address without "://" names an object on the server the descriptor came from; without
// an UpgradeURL that object is "ERROR".
TEST_F(UpgradeCheckTest, AnAddressWithoutSchemeIsFetchedFromTheUpdateServer) {
  struct {
    std::string line, target;
  } cases[] = {
      {"UpgradeURL=/lupdate/kv151.zip\r\n", "/lupdate/kv151.zip"},
      {"UpgradeURL=kv151.zip\r\n", "/kv151.zip"},
      {"", "/ERROR"},
  };
  for (auto& c : cases) {
    dialogs.Clear();
    // The rows store under one name, so the copy from the row before is removed; otherwise it
    // could pass for this row's download.
    std::remove(Path("kv151.zip").c_str());
    server.Route(c.target, Response::Text(package, "application/zip"));
    Publish("[UGINFO]\r\nCurVer=150\r\nBase=kv151.zip\r\n" + c.line);
    Check();
    // The request shows how the address was completed: "kv151.zip" gains a leading slash, and a
    // missing line turns into "/ERROR".
    EXPECT_EQ(server.LastRequest().target, c.target);
    EXPECT_TRUE(Read("kv151.zip") == package) << c.target << ": the stored package differs from the published one";
    EXPECT_EQ(Texts(), std::vector<std::string>{UpgradeNotice("kv151.zip")}) << c.target;
    EXPECT_TRUE(Idle());
  }
}

TEST_F(UpgradeCheckTest, AMissingUpgradeUrlThatFailsEndsInTheClientsOwnError) {
  Response gone;
  gone.noResponse = true;
  server.Route("/ERROR", gone);
  Publish("[UGINFO]\r\nCurVer=150\r\nBase=kv151.zip\r\n");
  Check();
  EXPECT_EQ(server.LastRequest().target, "/ERROR");
  ASSERT_EQ(dialogs.Shown().size(), 1u);
  EXPECT_EQ(dialogs.Shown()[0].Caption, "Signature RErizizo");
  // Only the start is compared, up to the bracket; what follows it is printed if the test fails.
  EXPECT_EQ(dialogs.Shown()[0].Text.rfind("Unable to send request to 127.0.0.1 (", 0), 0u) << dialogs.Shown()[0].Text;
  EXPECT_FALSE(Exists("kv151.zip"));
  EXPECT_TRUE(Idle());
}

TEST_F(UpgradeCheckTest, AFailedPackageDownloadKeepsTheEarlierCopy) {
  Write("kv150.zip", "the copy of an earlier check");
  Response cut = Response::Generated(100000);
  // The connection drops after 40000 of 100000 bytes. The earlier copy must survive this, so an
  // unfinished download may not be written over the final name.
  cut.dropAfter = 40000;
  server.Route("/pkg/kv150.zip", cut);
  Publish(Descriptor("150"));
  Check();
  EXPECT_EQ(Read("kv150.zip"), "the copy of an earlier check");
  ASSERT_EQ(dialogs.Shown().size(), 1u);
  EXPECT_NE(dialogs.Shown()[0].Text.find(") reading URL"), std::string::npos) << dialogs.Shown()[0].Text;
  EXPECT_NE(form->MemoProgAct->Lines().ToVector().back(), MemoLine("Upgrade complete.."));
  EXPECT_TRUE(Idle());
  EXPECT_EQ(form->ProgressBar3->Position(), 0);
  for (auto& e : std::filesystem::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
}

TEST_F(UpgradeCheckTest, ASecondCheckReplacesTheFirstCopy) {
  server.Route("/pkg/kv150.zip", Response::Text("first"));
  Publish(Descriptor("150"));
  Check();
  EXPECT_EQ(Read("kv150.zip"), "first");
  server.Route("/pkg/kv150.zip", Response::Text("second, longer copy"));
  // Storing a package does not change the installed number, so the same version is fetched again
  // and takes the place of the first copy.
  Check();
  EXPECT_EQ(Read("kv150.zip"), "second, longer copy");
}

TEST_F(UpgradeCheckTest, AFailedDescriptorFetchShowsTheProcessError) {
  // This builds a new window, so the labels are empty at the start, and the failed check leaves
  // them so.
  StopServer();
  Check();
  // The first box is the check's own; the second, titled with the application's name, is the
  // default one for the exception that then leaves the handler.
  ASSERT_EQ(dialogs.Shown().size(), 2u);
  EXPECT_EQ(dialogs.Shown()[0].Caption, "Error");
  EXPECT_EQ(dialogs.Shown()[0].Text, "An error occured in the LiveUpdate process! Try the LiveUpdater again..");
  EXPECT_EQ(dialogs.Shown()[1].Caption, "Signature RErizizo");
  EXPECT_EQ(form->lblTitle->Caption(), "");
  EXPECT_TRUE(Idle());
}

// The whole window, as a user drives it: both buttons on their real controls.
TEST_F(UpgradeCheckTest, BothButtonsWorkOnTheRealControls) {
  // The first line need not be "signatures": with another word there, the count is still read and
  // reported.
  server.Route("/lupdate/kvupd.cfg", Response::Text("Kelvoran\r\n%cnt%214\r\n"));
  server.Route("/pkg/kv150.zip", Response::Text(package));
  Publish(Descriptor("150"));
  SetInstalledVersion("140");
  ClickReal(form->sbContinue);
  ClickReal(form->sbDoUpdate);
  EXPECT_EQ(form->MemoProgress->Lines().ToVector(),
            (std::vector<std::string>{Unverified(), MemoLine("214 new signatures imported!")}));
  form->Page95Control1->SetActivePage(form->Tab95Sheet3);
  ClickReal(form->sbProgUpdate);
  EXPECT_TRUE(Read("kv150.zip") == package) << "the stored package differs from the published one";
  EXPECT_EQ(Texts(), std::vector<std::string>{UpgradeNotice("kv150.zip")});
  std::vector<std::string> paths;
  for (auto& r : server.Requests()) paths.push_back(r.target);
  // The exact list also shows that without a key no ".sig" file is requested for either
  // descriptor.
  EXPECT_EQ(paths, (std::vector<std::string>{"/lupdate/kvupd.cfg", "/lupdate/kvupd.ini", "/pkg/kv150.zip"}));
  for (auto& r : server.Requests()) EXPECT_EQ(r.Header("User-Agent"), "Signature RErizizo");
}

TEST(UpgradeRulesTest, PackageNamesAndAddresses) {
  // Dots matter only when they are the whole name, so "a..b" and ".hidden" pass while "." and ".."
  // do not.
  for (const char* ok : {"kv150.zip", "KV 1.5.zip", ".hidden", "a..b"}) EXPECT_TRUE(IsBareFileName(ok)) << ok;
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "/abs"}) EXPECT_FALSE(IsBareFileName(bad)) << bad;
  // Text without "://" passes whatever it looks like, even "javascript:alert(1)", because it is
  // only used as the name of an object on the update server.
  for (const char* ok : {"http://h/x", "HTTPS://h/x", "http://", "/lupdate/kv151.zip", "ERROR", "javascript:alert(1)"})
    EXPECT_TRUE(IsUpgradeAddress(ok)) << ok;
  for (const char* bad : {"file:///x", "ftp://h/x", "://h/x", "httpx://h/x", "/go?to=ftp://h/x"})
    EXPECT_FALSE(IsUpgradeAddress(bad)) << bad;
}

}  // namespace
