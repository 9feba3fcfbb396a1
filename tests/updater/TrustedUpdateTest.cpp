// What the LiveUpdater refuses to keep or to read: error answers and packages that do not
// match their checksum or do not fit the disk, and descriptors without the vendor's signature.

#include <filesystem>

#include "tests/updater/TrustKit.h"
#include "tests/updater/UpdaterFixture.h"
#include "updater/SignedFile.h"
#include "updater/UpgradePackage.h"

using kvtest::Response;
using kvtest::UpdaterTest;
using namespace updater;

namespace {

class TrustedUpdateTest : public UpdaterTest {
protected:
  // The window as a new run starts it, after the machine's settings changed.
  void Restart() {
    delete form;
    form = new updater::TForm1(nullptr);
    form->AfterConstruction();
    form->Timer1->SetEnabled(false);
    form->IPWatch->CheckNow();
  }
  void SetSetting(const std::string& name, const std::string& value) {
    vcl::TRegistry reg;
    reg.SetRootKey(vcl::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(vcl::kLiveUpdateKey, true));
    reg.WriteString(name, value);
  }
  std::string Descriptor(const std::string& checksumLine) {
    return "[UGINFO]\r\nTitle=Kelvoran 1.5\r\nCurVer=150\r\nUpgradeURL=" + server.Url("/pkg/kv150.zip") +
           "\r\nBase=kv150.zip\r\n" + checksumLine + "Desc=Faster scans\r\n";
  }
  void Check() {
    Run([&] { form->sbProgUpdateClick(form); });
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> t;
    for (auto& d : dialogs.Shown()) t.push_back(d.Text);
    return t;
  }
  bool Requested(const std::string& path) const {
    for (auto& r : server.Requests())
      if (r.path == path) return true;
    return false;
  }
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> left;
    for (auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().filename().string().starts_with(".kvdownload-")) left.push_back(e.path().string());
    return left;
  }
  std::string package = std::string("PK\x03\x04", 4) + std::string(30000, 'z') + "end";
  std::string earlier = std::string("PK\x03\x04", 4) + "the copy of an earlier check";
};

TEST_F(TrustedUpdateTest, AnErrorAnswerToThePackageKeepsTheEarlierCopy) {
  for (int status : {404, 500, 302 /* a redirect without Location is no package either */}) {
    dialogs.Clear();
    Write("kv150.zip", earlier);
    server.Route("/pkg/kv150.zip", Response::Status(status, "<html>no such package</html>"));
    server.Route("/lupdate/kvupd.ini", Response::Text(Descriptor("")));
    Check();
    EXPECT_EQ(Read("kv150.zip"), earlier) << status;
    std::string phrase = status == 404 ? "404 Not Found" : status == 500 ? "500 Internal Server Error" : "302 Found";
    EXPECT_EQ(Texts(), std::vector<std::string>{"The server answered " + phrase + " for " +
                                                server.Url("/pkg/kv150.zip") + "."});
    EXPECT_NE(form->MemoProgAct->Lines().ToVector().back(), MemoLine("Upgrade complete.."));
    EXPECT_TRUE(Leftovers().empty());
    EXPECT_TRUE(Idle());
  }
}

TEST_F(TrustedUpdateTest, APackageIsKeptOnlyWhenItMatchesItsPublishedChecksum) {
  std::string upper = kvtest::Sha256Of(package);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct {
    const char* name;
    std::string line;
    bool fetched, kept;
  } cases[] = {
      {"matching, upper case", "SHA256=" + upper + "\r\n", true, true},
      {"tampered", "SHA256=" + kvtest::Sha256Of(package + "x") + "\r\n", true, false},
      {"malformed", "SHA256=" + kvtest::Sha256Of(package).substr(1) + "\r\n", false, false},
      {"not hex", "SHA256=" + std::string(64, 'g') + "\r\n", false, false},
      {"none published", "", true, true},
  };
  for (auto& c : cases) {
    dialogs.Clear();
    Write("kv150.zip", earlier);
    server.Route("/pkg/kv150.zip", Response::Text(package, "application/zip"));
    server.Route("/lupdate/kvupd.ini", Response::Text(Descriptor(c.line)));
    std::size_t before = server.RequestCount();
    Check();
    EXPECT_EQ(server.RequestCount() - before, c.fetched ? 2u : 1u) << c.name;
    EXPECT_TRUE(Read("kv150.zip") == (c.kept ? package : earlier)) << c.name;
    EXPECT_EQ(Texts(), std::vector<std::string>{c.kept ? UpgradeNotice("kv150.zip") : std::string(kChecksumMismatch)})
        << c.name;
    EXPECT_TRUE(Leftovers().empty()) << c.name;
    EXPECT_TRUE(Idle());
  }
}

// A stated length no disk here holds: nothing is written, and the box says how much was wanted.
TEST_F(TrustedUpdateTest, APackageLargerThanTheFreeSpaceIsNotWritten) {
  Write("kv150.zip", earlier);
  server.Route("/pkg/kv150.zip", Response::Generated(std::uint64_t{1} << 60));
  server.Route("/lupdate/kvupd.ini", Response::Text(Descriptor("")));
  Check();
  EXPECT_EQ(Read("kv150.zip"), earlier);
  ASSERT_EQ(dialogs.Shown().size(), 1u);
  std::string shown = folder.substr(0, folder.size() - 1);
  EXPECT_EQ(dialogs.Shown()[0].Text.rfind("Not enough free space in " + shown + ": the package needs 1.0 EiB, ", 0), 0u)
      << dialogs.Shown()[0].Text;
  EXPECT_TRUE(dialogs.Shown()[0].Text.ends_with(" are free.")) << dialogs.Shown()[0].Text;
  EXPECT_TRUE(Leftovers().empty());
  EXPECT_TRUE(Idle());
}

TEST(PackageSizeTest, SizesReadAsAUserReadsThem) {
  EXPECT_EQ(SizeText(0), "0 bytes");
  EXPECT_EQ(SizeText(1), "1 byte");
  EXPECT_EQ(SizeText(1023), "1023 bytes");
  EXPECT_EQ(SizeText(1536), "1.5 KiB");
  EXPECT_EQ(SizeText(5 * 1048576 + 104858), "5.1 MiB");
  EXPECT_EQ(SizeText(std::int64_t{3} << 30), "3.0 GiB");
}

}  // namespace
