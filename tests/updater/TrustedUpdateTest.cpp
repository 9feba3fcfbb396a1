// What the LiveUpdater refuses to keep or to read: error answers and packages that do not
// match their checksum or do not fit the disk, and descriptors without the vendor's signature.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/support/TempFolder.h"
#include "tests/updater/TrustKit.h"
#include "tests/updater/UpdaterFixture.h"
#include "updater/SignedFile.h"
#include "updater/UpgradePackage.h"

using kvtest::Response;
using namespace updater;

namespace {

class TrustedUpdateTest : public kvtest::UpgradeTest {
protected:
  void SetSetting(const std::string& name, const std::string& value) {
    vcl::TRegistry reg;
    reg.SetRootKey(vcl::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(vcl::kLiveUpdateKey, true));
    reg.WriteString(name, value);
  }
  // Version 150 of kv150.zip, with the checksum line given.
  std::string Descriptor(const std::string& checksumLine) {
    return UpgradeTest::Descriptor("150", "kv150.zip", checksumLine);
  }
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> left;
    for (auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().filename().string().starts_with(".kvdownload-")) left.push_back(e.path().string());
    return left;
  }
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
    EXPECT_EQ(Texts(),
              std::vector<std::string>{"The server answered " + phrase + " for " + server.Url("/pkg/kv150.zip") + "."});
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

enum class KeyMode { kNone, kKey, kRotated };
enum class Sig { kGood, kMissing, kOtherKey, kTampered, kShort, kLong };

const char* Name(KeyMode k) { return k == KeyMode::kNone ? "no key" : k == KeyMode::kKey ? "key" : "rotated keys"; }
const char* Name(Sig s) {
  const char* names[] = {"good", "missing", "by another key", "over other bytes", "63 bytes", "65 bytes"};
  return names[static_cast<int>(s)];
}

class SignedUpdateTest : public TrustedUpdateTest {
protected:
  void UseKeys(KeyMode mode) {
    vcl::TRegistry reg;
    reg.SetRootKey(vcl::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(vcl::kLiveUpdateKey, true));
    if (mode == KeyMode::kNone)
      reg.DeleteValue("UpdateKey");
    else
      reg.WriteString("UpdateKey", mode == KeyMode::kKey ? vendor.Public() : retired.Public() + " " + vendor.Public());
    reg.CloseKey();
    Restart();
  }
  // Publishes a descriptor at path with its signature in the given state.
  void PublishSigned(const std::string& path, const std::string& bytes, Sig state) {
    server.Route(path, Response::Text(state == Sig::kTampered ? bytes + "; changed on the way\r\n" : bytes));
    std::string signature = vendor.Sign(bytes);
    switch (state) {
      case Sig::kGood:
      case Sig::kTampered:
        break;
      case Sig::kMissing:
        server.Route(path + ".sig", Response::Status(404, "<html>not found</html>"));
        return;
      case Sig::kOtherKey:
        signature = stranger.Sign(bytes);
        break;
      case Sig::kShort:
        signature.pop_back();
        break;
      case Sig::kLong:
        signature += '\0';
        break;
    }
    server.Route(path + ".sig", Response::Text(signature, "application/octet-stream"));
  }
  kvtest::VendorKey vendor, retired, stranger;
};

// Every combination of key, signature and checksum, for the program check against the real
// server: the package is kept only from a descriptor that may be used, and only when it
// matches the checksum that descriptor publishes.
TEST_F(SignedUpdateTest, TheProgramCheckUsesOnlyWhatTheKeyAndTheChecksumVouchFor) {
  const std::string upgradeRefused = "An error occured in the LiveUpdate process! Try the LiveUpdater again..";
  for (KeyMode key : {KeyMode::kNone, KeyMode::kKey, KeyMode::kRotated})
    for (Sig sig : {Sig::kGood, Sig::kMissing, Sig::kOtherKey, Sig::kTampered, Sig::kShort, Sig::kLong})
      for (int sum = 0; sum < 3; ++sum) {  // matching, not matching, not published
        SCOPED_TRACE(std::string(Name(key)) + ", signature " + Name(sig) + ", checksum " +
                     (sum == 0   ? "matching"
                      : sum == 1 ? "not matching"
                                 : "not published"));
        UseKeys(key);
        dialogs.Clear();
        server.Route("/pkg/kv150.zip", Response::Text(package, "application/zip"));
        Write("kv150.zip", earlier);
        std::string line = sum == 2 ? "" : "SHA256=" + kvtest::Sha256Of(sum == 0 ? package : earlier) + "\r\n";
        PublishSigned("/lupdate/kvupd.ini", Descriptor(line), sig);
        std::size_t before = server.RequestCount();
        Check();
        bool used = key == KeyMode::kNone || sig == Sig::kGood;
        std::vector<std::string> expected;
        if (!used)
          expected = {kSignatureRefused, upgradeRefused};
        else if (sum == 1)
          expected = {kChecksumMismatch};
        else if (sum == 2 && key != KeyMode::kNone)
          expected = {kSignatureRefused};
        else
          expected = {UpgradeNotice("kv150.zip")};
        EXPECT_EQ(Texts(), expected);
        bool kept = expected == std::vector<std::string>{UpgradeNotice("kv150.zip")};
        EXPECT_TRUE(Read("kv150.zip") == (kept ? package : earlier)) << "the package on disk is not what it must be";
        bool fetched = used && !(sum == 2 && key != KeyMode::kNone);
        bool packageAsked = false, signatureAsked = false;
        auto requests = server.Requests();
        for (std::size_t i = before; i < requests.size(); ++i) {
          packageAsked |= requests[i].path == "/pkg/kv150.zip";
          signatureAsked |= requests[i].path == "/lupdate/kvupd.ini.sig";
        }
        EXPECT_EQ(packageAsked, fetched);
        EXPECT_EQ(signatureAsked, key != KeyMode::kNone) << "a signature is fetched exactly when a key is set";
        EXPECT_EQ(form->lblTitle->Caption(), used ? "Kelvoran 1.5" : "") << "a refused descriptor changes no label";
        EXPECT_EQ(Exists("kvupd.ini"), used) << "a refused descriptor is deleted unread";
        EXPECT_EQ(form->ProgressBar3->Position(), 0);
        EXPECT_TRUE(Leftovers().empty());
        EXPECT_TRUE(Idle());
      }
}

TEST_F(SignedUpdateTest, TheSignatureCheckReadsOnlyASignedDescriptor) {
  for (KeyMode key : {KeyMode::kNone, KeyMode::kKey, KeyMode::kRotated})
    for (Sig sig : {Sig::kGood, Sig::kMissing, Sig::kOtherKey, Sig::kTampered, Sig::kShort, Sig::kLong}) {
      SCOPED_TRACE(std::string(Name(key)) + ", signature " + Name(sig));
      UseKeys(key);
      dialogs.Clear();
      PublishSigned("/lupdate/kvupd.cfg", "Kelvoran\r\n%cnt%25\r\n", sig);
      Run([&] { form->sbDoUpdateClick(form); });
      bool used = key == KeyMode::kNone || sig == Sig::kGood;
      if (used) {
        EXPECT_EQ(Texts(), std::vector<std::string>{});
        EXPECT_EQ(form->NewSignatureCount(), 25);
        std::vector<std::string> memo = {MemoLine("25 new signatures imported!")};
        if (key == KeyMode::kNone) memo.insert(memo.begin(), Unverified());
        EXPECT_EQ(form->MemoProgress->Lines().ToVector(), memo) << "only a check without a key says it is not verified";
      } else {
        EXPECT_EQ(Texts(),
                  (std::vector<std::string>{
                      kSignatureRefused, "The LiveUpdater had an error! - The update file could not be downloaded!"}));
        EXPECT_EQ(form->NewSignatureCount(), 0);
        EXPECT_TRUE(form->MemoProgress->Lines().ToVector().empty()) << "a check with a key says nothing of it";
        EXPECT_FALSE(Exists("kvupd.cfg"));
      }
      EXPECT_EQ(form->ProgressBar2->Position(), 0);
      EXPECT_TRUE(Idle());
    }
}

// A key setting that cannot be read is said at start, and then nothing verifies: the
// updater never goes on unsigned because the key was mistyped.
TEST_F(SignedUpdateTest, AMalformedKeyIsSaidAtStartAndRefusesEverything) {
  SetSetting("UpdateKey", vendor.Public().substr(0, 20));
  Restart();
  ASSERT_EQ(dialogs.Shown().size(), 1u);
  EXPECT_EQ(dialogs.Shown()[0].Caption, "Error");
  EXPECT_NE(dialogs.Shown()[0].Text.find("UpdateKey"), std::string::npos) << dialogs.Shown()[0].Text;
  EXPECT_NE(dialogs.Shown()[0].Text.find("'" + vendor.Public().substr(0, 20) + "'"), std::string::npos);
  dialogs.Clear();
  PublishSigned("/lupdate/kvupd.cfg", "Kelvoran\r\n%cnt%25\r\n", Sig::kGood);
  Run([&] { form->sbDoUpdateClick(form); });
  EXPECT_EQ(Texts().front(), kSignatureRefused);
  EXPECT_EQ(form->NewSignatureCount(), 0);
}

// The machine's settings file where the desktop keeps it, along XDG_CONFIG_DIRS: found in any
// of its folders, and when it is there but cannot be used, said at start before anything runs
// without it.
TEST_F(SignedUpdateTest, TheSettingsFileIsFoundAlongXdgConfigDirsAndAFaultyOneIsSaidAtStart) {
  namespace fs = std::filesystem;
  env.Set("KELVORAN_REGISTRY_ROOT", std::nullopt);
  env.Set("XDG_CONFIG_HOME", (dir / "config").string());
  const fs::path first = dir / "xdg-ubuntu", second = dir / "xdg";
  env.Set("XDG_CONFIG_DIRS", first.string() + ":" + second.string());
  const std::string keyed =
      "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\D "
      "Networks\\Kelvoran\\LiveUpdate]\r\n\"UpdateKey\"=\"" +
      vendor.Public() + "\"\r\n";
  auto file = [](const fs::path& folder) { return folder / "kelvoran/registry/HKEY_LOCAL_MACHINE.reg"; };
  const std::string refused = "The LiveUpdater had an error! - The update file could not be downloaded!";
  struct {
    const char* name;
    std::function<void()> place;
    std::string startBox;  // empty: none
    bool verified;
  } cases[] = {
      {"in the second folder", [&] { kvtest::WriteBytes(file(second).string(), keyed); }, "", true},
      {"unreadable in the first folder",
       [&] {
         kvtest::WriteBytes(file(second).string(), keyed);
         fs::create_symlink(file(first), file(first));
       },
       "The machine's settings file " + file(first).string() +
           " was not used: it cannot be read (Too many levels of symbolic links). The program goes on with its "
           "built-in settings.",
       false},
      {"not parsing in the first folder", [&] { kvtest::WriteBytes(file(first).string(), keyed + "UpdateKey=\r\n"); },
       "The machine's settings file " + file(first).string() +
           " was not used: it has a line that is not a key or a value: 'UpdateKey='. The program goes on with its "
           "built-in settings.",
       false},
  };
  server.Route("/lupdate/kvupd.cfg", Response::Text("Kelvoran\r\n%cnt%214\r\n"));
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(first);
    fs::remove_all(second);
    fs::create_directories(first / "kelvoran/registry");
    fs::create_directories(second / "kelvoran/registry");
    c.place();
    dialogs.Clear();
    Restart();
    EXPECT_EQ(Texts(), c.startBox.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.startBox});
    dialogs.Clear();
    Run([&] { form->sbDoUpdateClick(form); });
    // The test build has no key of its own: with the file not used, nothing is verified, and
    // the memo says so.
    if (c.verified) {
      EXPECT_EQ(Texts(), (std::vector<std::string>{kSignatureRefused, refused})) << "the unsigned file was used";
      EXPECT_EQ(form->NewSignatureCount(), 0);
    } else {
      EXPECT_EQ(form->NewSignatureCount(), 214);
      EXPECT_EQ(form->MemoProgress->Lines().ToVector().front(), Unverified());
    }
  }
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

namespace {

std::string Output(const std::string& command, int* status = nullptr) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
    int rc = ::pclose(p);
    if (status) *status = rc;
  }
  return out;
}

// The vendor's two scripts: the key they print is the one the LiveUpdater checks against, and
// openssl itself accepts their signatures.
TEST(VendorScriptsTest, TheKeyAndTheSignaturesAreWhatTheUpdaterAndOpensslAccept) {
  namespace fs = std::filesystem;
  const kvtest::TempFolder temp("kv-vendor");
  const fs::path dir = temp.Path();
  const std::string scripts = KV_SOURCE_DIR "/scripts/";
  const std::string key = (dir / "vendor.pem").string();
  int status = -1;
  std::string printed = Output(scripts + "make-update-key.sh '" + key + "'", &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  vcl::TUpdateKeys keys = vcl::ParseUpdateKeys(printed);
  ASSERT_EQ(keys.Keys.size(), 1u) << printed << keys.Error;
  Output(scripts + "make-update-key.sh '" + key + "' 2>/dev/null", &status);
  EXPECT_NE(status, 0) << "an existing key is never overwritten";

  const std::string package = std::string("PK\x03\x04", 4) + std::string(5000, 'q');
  const std::string ini = "[UGINFO]\r\nCurVer=150\r\n";
  std::ofstream((dir / "kv150.zip").string(), std::ios::binary) << package;
  std::ofstream((dir / "kvupd.ini").string(), std::ios::binary) << ini;
  std::string lines = Output(scripts + "sign-update.sh '" + key + "' '" + (dir / "kv150.zip").string() + "' '" +
                                 (dir / "kvupd.ini").string() + "' 2>/dev/null",
                             &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(lines, "SHA256=" + kvtest::Sha256Of(package) + "\nSHA256=" + kvtest::Sha256Of(ini) + "\n");
  auto read = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_TRUE(VerifySignature(ini, read(dir / "kvupd.ini.sig"), keys));
  EXPECT_TRUE(VerifySignature(package, read(dir / "kv150.zip.sig"), keys));
  EXPECT_FALSE(VerifySignature(ini + " ", read(dir / "kvupd.ini.sig"), keys));
  Output("openssl pkey -in '" + key + "' -pubout -out '" + (dir / "public.pem").string() + "'");
  Output("openssl pkeyutl -verify -pubin -inkey '" + (dir / "public.pem").string() + "' -rawin -in '" +
             (dir / "kvupd.ini").string() + "' -sigfile '" + (dir / "kvupd.ini.sig").string() + "' >/dev/null",
         &status);
  EXPECT_EQ(status, 0) << "openssl pkeyutl -verify refused the signature";
}

}  // namespace
