// What the LiveUpdater refuses to keep or to read: error answers and packages that do not
// match their checksum or do not fit the disk, and descriptors without the vendor's signature.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "platform/winshoe/IPWatch.h"
#include "suite/UpdateStatement.h"
#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"
#include "tests/support/httpserver.h"
#include "tests/updater/TrustKit.h"
#include "tests/updater/UpdaterFixture.h"
#include "updater/SignedFile.h"
#include "updater/UpgradePackage.h"

using kvtest::Response;
using namespace updater;

namespace {

// Adds what is needed to see that a refused package leaves no trace: a copy from an earlier check
// that must survive, a list of partial downloads, and a descriptor whose checksum line can be
// chosen freely.
class TrustedUpdateTest : public kvtest::UpgradeTest {
protected:
  // Writes under the machine's LiveUpdate key and creates the key if it is missing. A failed
  // ASSERT returns only from this helper, not from the calling test. The form picks the value up
  // after a Restart.
  void SetSetting(const std::string& name, const std::string& value) {
    vcl::TRegistry reg;
    reg.SetRootKey(vcl::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(vcl::kLiveUpdateKey, true));
    reg.WriteString(name, value);
  }
  // Version 150 of kv150.zip, with the checksum line given.
  std::string Descriptor(const std::string& checksumLine) {
    // The line goes in as given, so it has to bring its own CR LF. An empty string yields a
    // descriptor that publishes no checksum.
    return UpgradeTest::Descriptor("150", "kv150.zip", checksumLine);
  }
  // Looks only at the top level of dir, by the prefix of a download still in progress. An empty
  // result after a check means that its temporary file was either renamed into place or removed.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> left;
    for (auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().filename().string().starts_with(".kvdownload-")) left.push_back(e.path().string());
    return left;
  }
  // Its content differs from the package on the server, so reading kv150.zip after a check tells
  // which of the two is on disk.
  std::string earlier = std::string("PK\x03\x04", 4) + "the copy of an earlier check";
};

TEST_F(TrustedUpdateTest, AnErrorAnswerToThePackageKeepsTheEarlierCopy) {
  // The earlier copy is written anew in each round, so one status that destroys it cannot hide
  // behind another. The body is an HTML page that would end up as kv150.zip if the status were
  // ignored.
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
    // The box alone does not prove that the run stopped: the progress memo must not end with the
    // success line either.
    EXPECT_NE(form->MemoProgAct->Lines().ToVector().back(), MemoLine("Upgrade complete.."));
    EXPECT_TRUE(Leftovers().empty());
    EXPECT_TRUE(Idle());
  }
}

TEST_F(TrustedUpdateTest, APackageIsKeptOnlyWhenItMatchesItsPublishedChecksum) {
  std::string upper = kvtest::Sha256Of(package);
  // std::toupper is defined only for values of unsigned char and EOF, hence the cast before the
  // call. The result must still match, so the comparison of checksums may not depend on letter
  // case.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // fetched and kept differ only for the tampered case, where the bytes have to arrive before they
  // can be hashed. The malformed line has 63 digits and the next one 64 characters that are not
  // hex: both are refused from the descriptor alone, without asking for the package.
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
    // Two requests are the descriptor and the package, one is the descriptor alone. No key is set
    // in this test, so no statement is fetched that would add to the count.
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
  // 1 << 60 bytes is exactly 1 EiB, which the message shows as "1.0 EiB". The refusal must come
  // from the stated length, before the body is read.
  server.Route("/pkg/kv150.zip", Response::Generated(std::uint64_t{1} << 60));
  server.Route("/lupdate/kvupd.ini", Response::Text(Descriptor("")));
  Check();
  EXPECT_EQ(Read("kv150.zip"), earlier);
  ASSERT_EQ(dialogs.Shown().size(), 1u);
  std::string shown = folder.substr(0, folder.size() - 1);
  // rfind with position 0 can match only at the start, so it works as a starts-with test. The free
  // space in the middle of the message differs from machine to machine, so only the two ends are
  // compared.
  EXPECT_EQ(dialogs.Shown()[0].Text.rfind("Not enough free space in " + shown + ": the package needs 1.0 EiB, ", 0), 0u)
      << dialogs.Shown()[0].Text;
  EXPECT_TRUE(dialogs.Shown()[0].Text.ends_with(" are free.")) << dialogs.Shown()[0].Text;
  EXPECT_TRUE(Leftovers().empty());
  EXPECT_TRUE(Idle());
}

// In kRotated the setting holds a retired key first and the vendor's second, separated by a space.
// A check that tried only the first key would fail in that mode.
enum class KeyMode { kNone, kKey, kRotated };
// Name() indexes its list of texts with these values, so the order here and there must stay the
// same. A new state also needs a text there, an entry in kEverySig and a case in PublishSigned.
enum class Sig { kGood, kMissing, kOtherKey, kTampered, kCut, kOtherName, kBare };
constexpr Sig kEverySig[] = {Sig::kGood,     Sig::kCut,       Sig::kMissing, Sig::kOtherKey,
                             Sig::kTampered, Sig::kOtherName, Sig::kBare};

const char* Name(KeyMode k) { return k == KeyMode::kNone ? "no key" : k == KeyMode::kKey ? "key" : "rotated keys"; }
const char* Name(Sig s) {
  const char* names[] = {"good",
                         "missing",
                         "by another key",
                         "over other bytes",
                         "cut short",
                         "for the other descriptor",
                         "a bare signature of the bytes"};
  return names[static_cast<int>(s)];
}

// Runs the updater with vendor keys made for the test and publishes files with statements in any
// state of Sig. A test picks the key with UseKeys, which restarts the form, then publishes, then
// starts a check.
class SignedUpdateTest : public TrustedUpdateTest {
protected:
  void UseKeys(KeyMode mode) {
    vcl::TRegistry reg;
    reg.SetRootKey(vcl::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(vcl::kLiveUpdateKey, true));
    // Having no key means that the value is absent, so it is deleted here and not written as an
    // empty string.
    if (mode == KeyMode::kNone)
      reg.DeleteValue("UpdateKey");
    else
      reg.WriteString("UpdateKey", mode == KeyMode::kKey ? vendor.Public() : retired.Public() + " " + vendor.Public());
    reg.CloseKey();
    // Restarting after the registry is closed gives the test a form that has started with the new
    // key. It also resets labels, counts and memos, on which the tests that loop over key modes
    // rely.
    Restart();
  }
  // Publishes a descriptor at path with its statement in the given state.
  void PublishSigned(const std::string& path, const std::string& bytes, Sig state, std::int64_t serial = 1) {
    // The statement signs the bare file name, so "/lupdate/kvupd.ini" gives "kvupd.ini":
    // everything after the last slash.
    const std::string name = path.substr(path.rfind('/') + 1);
    // For kTampered the statement is still made over the original bytes while the server sends
    // longer ones. The signature itself is then valid, and only the size and checksum in it give
    // the change away.
    server.Route(path, Response::Text(state == Sig::kTampered ? bytes + "; changed on the way\r\n" : bytes));
    std::string statement = vendor.Statement(name, bytes, serial);
    switch (state) {
      case Sig::kGood:
      case Sig::kTampered:
        break;
      case Sig::kMissing:
        // The 404 has to be set explicitly, because a statement published at this address in an
        // earlier round would otherwise still be served.
        server.Route(path + ".sig", Response::Status(404, "<html>not found</html>"));
        return;
      case Sig::kOtherKey:
        // The statement is complete and properly signed, only by a key that the setting never
        // contains.
        statement = stranger.Statement(name, bytes, serial);
        break;
      case Sig::kCut:
        // The signature stands at the end of a statement, so dropping five characters damages the
        // signature and leaves the lines above it whole.
        statement.resize(statement.size() - 5);
        break;
      case Sig::kOtherName:
        // The other descriptor's file with its own good statement, served under this name.
        statement = vendor.Statement(name == "kvupd.cfg" ? "kvupd.ini" : "kvupd.cfg", bytes, serial);
        break;
      case Sig::kBare:
        // This is a genuine signature by the vendor over the right bytes, but it carries no name,
        // serial or expiry, so there is nothing to hold the file against and it is refused.
        statement = vendor.Sign(bytes);
        break;
    }
    server.Route(path + ".sig", Response::Text(statement, "text/plain"));
  }
  kvtest::VendorKey vendor, retired, stranger;
};

// Every combination of key, signature and checksum, for the program check against the real
// server: the package is kept only from a descriptor that may be used, and only when it
// matches the checksum that descriptor publishes.
TEST_F(SignedUpdateTest, TheProgramCheckUsesOnlyWhatTheKeyAndTheChecksumVouchFor) {
  // Three key modes, seven signature states and three checksum states make 63 rounds. Each one
  // starts from a restarted form, an empty dialog list and the earlier package on disk.
  for (KeyMode key : {KeyMode::kNone, KeyMode::kKey, KeyMode::kRotated})
    for (Sig sig : kEverySig)
      for (int sum = 0; sum < 3; ++sum) {  // matching, not matching, not published
        SCOPED_TRACE(std::string(Name(key)) + ", signature " + Name(sig) + ", checksum " +
                     (sum == 0   ? "matching"
                      : sum == 1 ? "not matching"
                                 : "not published"));
        UseKeys(key);
        dialogs.Clear();
        server.Route("/pkg/kv150.zip", Response::Text(package, "application/zip"));
        Write("kv150.zip", earlier);
        // The wrong checksum is that of the earlier copy, which is the file already on disk. A
        // check that hashed the old file and not the downloaded one would therefore pass it and be
        // caught here.
        std::string line = sum == 2 ? "" : "SHA256=" + kvtest::Sha256Of(sum == 0 ? package : earlier) + "\r\n";
        PublishSigned("/lupdate/kvupd.ini", Descriptor(line), sig);
        std::size_t before = server.RequestCount();
        Check();
        // Without a key the state of the signature has no effect, so even a tampered descriptor is
        // used. With a key, only a good statement lets it through.
        bool used = key == KeyMode::kNone || sig == Sig::kGood;
        std::vector<std::string> expected;
        // The order follows the updater's own steps. With a key, a good descriptor and no
        // checksum, nothing vouches for the package, since no statement is published for
        // kv150.zip. That ends in the same refusal as a bad descriptor, but at a later step.
        if (!used)
          expected = {kSignatureRefused};
        else if (sum == 1)
          expected = {kChecksumMismatch};
        else if (sum == 2 && key != KeyMode::kNone)
          expected = {kSignatureRefused};
        else
          expected = {UpgradeNotice("kv150.zip")};
        EXPECT_EQ(Texts(), expected);
        bool kept = expected == std::vector<std::string>{UpgradeNotice("kv150.zip")};
        EXPECT_TRUE(Read("kv150.zip") == (kept ? package : earlier)) << "the package on disk is not what it must be";
        // A wrong checksum still counts as fetched, because the mismatch shows only once the bytes
        // are there. With a key and nothing that vouches for the package, it is not requested at
        // all.
        bool fetched = used && !(sum == 2 && key != KeyMode::kNone);
        bool packageAsked = false, signatureAsked = false;
        auto requests = server.Requests();
        // The server keeps its requests across rounds, so the search starts at the count taken
        // before this check.
        for (std::size_t i = before; i < requests.size(); ++i) {
          packageAsked |= requests[i].path == "/pkg/kv150.zip";
          signatureAsked |= requests[i].path == "/lupdate/kvupd.ini.sig";
        }
        EXPECT_EQ(packageAsked, fetched);
        EXPECT_EQ(signatureAsked, key != KeyMode::kNone) << "a signature is fetched exactly when a key is set";
        // The title depends on the descriptor alone. With a key, a good statement and no checksum,
        // the label reads "Kelvoran 1.5" although the package is then refused.
        EXPECT_EQ(form->lblTitle->Caption(), used ? "Kelvoran 1.5" : "") << "a refused descriptor changes no label";
        EXPECT_EQ(Exists("kvupd.ini"), used) << "a refused descriptor is deleted unread";
        EXPECT_EQ(form->ProgressBar3->Position(), 0);
        EXPECT_TRUE(Leftovers().empty());
        EXPECT_TRUE(Idle());
      }
}

TEST_F(SignedUpdateTest, TheSignatureCheckReadsOnlyASignedDescriptor) {
  for (KeyMode key : {KeyMode::kNone, KeyMode::kKey, KeyMode::kRotated})
    for (Sig sig : kEverySig) {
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
        // The notice comes before the result: without a key the memo holds two lines, the warning
        // and then "25 new signatures imported!", and with a key only the second.
        if (key == KeyMode::kNone) memo.insert(memo.begin(), Unverified());
        EXPECT_EQ(form->MemoProgress->Lines().ToVector(), memo) << "only a check without a key says it is not verified";
      } else {
        EXPECT_EQ(Texts(), std::vector<std::string>{kSignatureRefused}) << "one box for one refusal";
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
// A signed file of an older release served after a newer one, or one past its expiry, is not
// used: neither can freeze a machine at "up to date" nor bring back what a release replaced.
TEST_F(SignedUpdateTest, OlderAndExpiredStatementsAreRefusedForEachFile) {
  // The form is started once and not again between steps, so the accepted serials build up from
  // one step to the next.
  UseKeys(KeyMode::kKey);
  const std::time_t now = std::time(nullptr);
  const std::time_t past = now - 3600;
  // Traced for one file, the highest accepted serial goes 20, 20, stays 20 when 12 is refused,
  // becomes 21, stays 21 because the expired 30 is not recorded, and so the last 20 is refused as
  // older. An equal serial is accepted, or a second check of the same release would fail.
  struct {
    std::int64_t serial;
    std::time_t expires;  // 0: in 14 days
    std::string refusal;  // empty: used
  } steps[] = {
      {20, 0, ""},
      {20, 0, ""},  // the same release fetched again
      {12, 0, kOlderRefused},
      {21, 0, ""},
      {30, past, ExpiredText(past)},
      {20, 0, kOlderRefused},  // the expired one was not accepted, 21 was
  };
  // The second file starts at serial 20 although the first ended at 21, which works only because
  // the serials are kept separately for each name.
  for (const char* name : {"kvupd.cfg", "kvupd.ini"}) {
    const std::string path = std::string("/lupdate/") + name;
    int step = 0;
    for (auto& s : steps) {
      SCOPED_TRACE(std::string(name) + ", step " + std::to_string(++step));
      dialogs.Clear();
      const bool cfg = name == std::string("kvupd.cfg");
      // Each release says something else; an older one says "no upgrades" or an older version.
      const std::string bytes = cfg ? (s.serial < 20 ? std::string("no upgrades\r\n")
                                                     : "Kelvoran\r\n%cnt%" + std::to_string(s.serial) + "\r\n")
                                    : UpgradeTest::Descriptor(s.serial < 20 ? "100" : "150", "kv150.zip",
                                                              "SHA256=" + kvtest::Sha256Of(package) + "\r\n");
      server.Route(path, Response::Text(bytes));
      server.Route(path + ".sig",
                   Response::Text(vendor.Statement(name, bytes, s.serial, s.expires ? s.expires : now + 14 * 86400)));
      server.Route("/pkg/kv150.zip", Response::Text(package, "application/zip"));
      // With version 150 installed, an accepted kvupd.ini always ends in the "up to date" box and
      // no package is downloaded, which leaves one predictable text for each step.
      SetInstalledVersion("150");
      // There is no restart between steps, so the title of an accepted step would still be showing
      // when the next one is refused. Clearing it makes the check for an empty label mean
      // something.
      form->lblTitle->SetCaption("");
      Run([&] { cfg ? form->sbDoUpdateClick(form) : form->sbProgUpdateClick(form); });
      if (s.refusal.empty()) {
        // The signature count published in kvupd.cfg is the step's serial, so this also proves
        // that the count was read from this step's file and not left over from an earlier one.
        if (cfg)
          EXPECT_EQ(form->NewSignatureCount(), s.serial);
        else
          EXPECT_EQ(Texts(), std::vector<std::string>{"Your Kelvoran installation is up to date!"});
      } else {
        EXPECT_EQ(Texts(), std::vector<std::string>{s.refusal});
        EXPECT_FALSE(Exists(name)) << "a refused file is deleted unread";
        if (!cfg) {
          EXPECT_EQ(form->lblTitle->Caption(), "") << "a refused descriptor changes no label";
        }
      }
      EXPECT_TRUE(Idle());
    }
  }
  // Both lines end at 21, the highest serial accepted. 30 is missing because recording the serial
  // of an expired statement would lock out every good release below it.
  EXPECT_EQ(Read("state/kelvoran/update-serials"), "kvupd.cfg 21\nkvupd.ini 21\n");
  EXPECT_NE(ExpiredText(past).find(vcl::StatementTime(past).substr(0, 10)), std::string::npos)
      << "the box names the date";
}

// The package's own statement gives its size and checksum: the download stops one byte past
// the signed size whatever the server says of its length, and the free-space check uses it
// when the server states none.
TEST_F(SignedUpdateTest, APackageIsBoundToItsStatementsNameSizeAndChecksum) {
  UseKeys(KeyMode::kKey);
  const std::string sum = "SHA256=" + kvtest::Sha256Of(package) + "\r\n";
  const std::time_t now = std::time(nullptr);
  // Takes the answer by value, so only the copy is changed. Chunked framing carries no total
  // length, so the updater cannot compare sizes up front and has to count as the bytes arrive.
  auto chunked = [](Response r) {
    r.framing = Response::Framing::kChunked;
    return r;
  };
  const std::string longer = package + "!";
  const std::string stored = UpgradeNotice("kv150.zip");
  // This text belongs to downloads stopped on the way. When the server states a length, the excess
  // is known from the header, and the box names both sizes instead.
  const std::string tooLong = "The upgrade package from " + server.Url("/pkg/kv150.zip") + " is larger than the " +
                              SizeText(static_cast<std::int64_t>(package.size())) +
                              " its statement signs; its download was stopped and it was not kept.";
  // A statement, once published, decides: the stranger's is refused even though the descriptor's
  // checksum matches the package. The descriptor's checksum vouches on its own only when the
  // statement is a 404. When both exist they must agree, and a disagreement is found before the
  // package is requested.
  struct {
    const char* name;
    std::string checksumLine;
    std::optional<std::string> statement;  // nullopt: none published (404)
    Response answer;
    std::string box;  // the one box; ends with "..." for a beginning
    bool asked;       // the package was requested
  } cases[] = {
      {"signed, with its length", "", vendor.Statement("kv150.zip", package), Response::Text(package), stored, true},
      {"signed, without a length", "", vendor.Statement("kv150.zip", package), chunked(Response::Text(package)), stored,
       true},
      {"one byte more, with its length", "", vendor.Statement("kv150.zip", package), Response::Text(longer),
       "The upgrade package from " + server.Url("/pkg/kv150.zip") + " is " + SizeText(longer.size()) + ", not the " +
           SizeText(package.size()) + " its statement signs; it was not kept.",
       true},
      {"one byte more, without a length", "", vendor.Statement("kv150.zip", package), chunked(Response::Text(longer)),
       tooLong, true},
      {"endless chunks", "", vendor.Statement("kv150.zip", package),
       chunked(Response::Generated(std::uint64_t{1} << 40)), tooLong, true},
      {"for another package", "", vendor.Statement("kv140.zip", package), Response::Text(package), kSignatureRefused,
       false},
      {"expired", "", vendor.Statement("kv150.zip", package, 1, now - 60), Response::Text(package),
       ExpiredText(now - 60), false},
      {"by a stranger", sum, stranger.Statement("kv150.zip", package), Response::Text(package), kSignatureRefused,
       false},
      {"disagreeing with the descriptor", "SHA256=" + kvtest::Sha256Of(earlier) + "\r\n",
       vendor.Statement("kv150.zip", package), Response::Text(package), kChecksumMismatch, false},
      {"none, the descriptor's checksum vouches", sum, std::nullopt, Response::Text(package), stored, true},
      {"none, and no checksum", "", std::nullopt, Response::Text(package), kSignatureRefused, false},
  };
  // The descriptor keeps serial 1 in every round, which is accepted again because only a lower
  // serial counts as older.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs.Clear();
    Write("kv150.zip", earlier);
    PublishSigned("/lupdate/kvupd.ini", Descriptor(c.checksumLine), Sig::kGood);
    if (c.statement)
      server.Route("/pkg/kv150.zip.sig", Response::Text(*c.statement));
    else
      server.Route("/pkg/kv150.zip.sig", Response::Status(404, "<html>not found</html>"));
    server.Route("/pkg/kv150.zip", c.answer);
    std::size_t before = server.RequestCount();
    Check();
    EXPECT_EQ(Texts(), std::vector<std::string>{c.box});
    // The box decides what must be on disk: the new package after the success notice, and the
    // earlier copy after any refusal.
    EXPECT_TRUE(Read("kv150.zip") == (c.box == stored ? package : earlier)) << "the package on disk is wrong";
    bool asked = false;
    auto requests = server.Requests();
    for (std::size_t i = before; i < requests.size(); ++i) asked |= requests[i].path == "/pkg/kv150.zip";
    EXPECT_EQ(asked, c.asked);
    EXPECT_TRUE(Leftovers().empty());
    EXPECT_TRUE(Idle());
  }
  // A signed size no disk here holds, sent without a length: refused before anything is written.
  dialogs.Clear();
  vcl::TUpdateStatement huge;
  huge.Name = "kv150.zip";
  // No disk holds 1 EiB and the chunked answer states no length, so the signed size is the only
  // figure the free-space check can use. The checksum is left unset because the download never
  // gets far enough to compare one.
  huge.Size = std::int64_t{1} << 60;
  huge.Serial = 2;
  huge.Published = now;
  huge.Expires = now + 3600;
  PublishSigned("/lupdate/kvupd.ini", Descriptor(""), Sig::kGood);
  server.Route("/pkg/kv150.zip.sig", Response::Text(vcl::StatementText(huge, vendor.Sign(vcl::StatementBody(huge)))));
  server.Route("/pkg/kv150.zip", chunked(Response::Generated(std::uint64_t{1} << 40)));
  Check();
  ASSERT_EQ(dialogs.Shown().size(), 1u);
  EXPECT_EQ(dialogs.Shown()[0].Text.rfind("Not enough free space in ", 0), 0u) << dialogs.Shown()[0].Text;
  EXPECT_NE(dialogs.Shown()[0].Text.find("needs 1.0 EiB"), std::string::npos) << dialogs.Shown()[0].Text;
  EXPECT_TRUE(Leftovers().empty());
}

// What vouches for a file comes from where the file came from; and what is read is what was
// checked, whatever happens to the working file meanwhile.
TEST_F(SignedUpdateTest, TheStatementComesFromTheServerThatAnsweredAndTheCheckedBytesAreRead) {
  UseKeys(KeyMode::kKey);
  const std::string descriptor = Descriptor("SHA256=" + kvtest::Sha256Of(package) + "\r\n");
  kvtest::HttpServer second;
  server.Route("/lupdate/kvupd.ini", Response::Text(descriptor));
  // The first server sends the descriptor but gives no answer at all for its statement. That is
  // the kind of failure which could tempt the updater to move on to the next server in the list.
  Response gone;
  gone.noResponse = true;
  server.Route("/lupdate/kvupd.ini.sig", gone);
  second.Route("/lupdate/kvupd.ini.sig", Response::Text(vendor.Statement("kvupd.ini", descriptor)));
  // The host setting takes several servers separated by a space and tried in order. The second one
  // holds a perfectly good statement, so the refusal below shows that it was never consulted.
  env.Set("KELVORAN_UPDATE_HOST", server.Url("") + " " + second.Url(""));
  Restart();
  Check();
  EXPECT_EQ(Texts(), std::vector<std::string>{kSignatureRefused});
  EXPECT_EQ(second.RequestCount(), 0u) << "the statement was asked of another server than the file";

  // The working file changed on disk while its statement is fetched: the labels show the
  // bytes that were checked.
  server.Route("/lupdate/kvupd.ini.sig", [&](const kvtest::Request&) {
    // This runs inside the server's answer to the statement request, when the descriptor has been
    // downloaded but not yet checked. The statement returned afterwards fits the original bytes,
    // so the check succeeds, and an updater that read the file again would show "Planted".
    Write("kvupd.ini", "[UGINFO]\r\nTitle=Planted\r\nCurVer=999\r\nBase=planted.zip\r\nUpgradeURL=" +
                           server.Url("/pkg/planted.zip") + "\r\n");
    return Response::Text(vendor.Statement("kvupd.ini", descriptor));
  });
  server.Route("/pkg/kv150.zip", Response::Text(package, "application/zip"));
  server.Route("/pkg/kv150.zip.sig", Response::Text(vendor.Statement("kv150.zip", package)));
  dialogs.Clear();
  Check();
  EXPECT_EQ(Texts(), std::vector<std::string>{UpgradeNotice("kv150.zip")});
  EXPECT_EQ(form->lblTitle->Caption(), "Kelvoran 1.5");
  EXPECT_FALSE(Requested("/pkg/planted.zip"));
}

// A package name that a folder already holds is found before anything is fetched.
TEST_F(TrustedUpdateTest, APackageNameTakenByAFolderIsRefusedBeforeTheDownload) {
  // The package is finally moved to this name, which cannot work over a folder. Finding out first
  // saves the user a whole download that could not be stored.
  std::filesystem::create_directory(Path("kv150.zip"));
  server.Route("/pkg/kv150.zip", Response::Text(package, "application/zip"));
  server.Route("/lupdate/kvupd.ini", Response::Text(Descriptor("")));
  Check();
  EXPECT_EQ(Texts(), std::vector<std::string>{"Cannot create file " + Path("kv150.zip") + "."});
  EXPECT_FALSE(PackageRequested());
  EXPECT_TRUE(Leftovers().empty());
  EXPECT_TRUE(Idle());
}

TEST_F(SignedUpdateTest, AMalformedKeyIsSaidAtStartAndRefusesEverything) {
  // A 32-byte key takes 44 characters in base64. The first 20 decode to only 15 bytes, so the
  // setting can never be read as a key.
  SetSetting("UpdateKey", vendor.Public().substr(0, 20));
  Restart();
  ASSERT_EQ(dialogs.Shown().size(), 1u);
  EXPECT_EQ(dialogs.Shown()[0].Caption, "Error");
  EXPECT_NE(dialogs.Shown()[0].Text.find("UpdateKey"), std::string::npos) << dialogs.Shown()[0].Text;
  EXPECT_NE(dialogs.Shown()[0].Text.find("'" + vendor.Public().substr(0, 20) + "'"), std::string::npos);
  dialogs.Clear();
  // The statement is good and made by the very vendor whose key was cut short. The refusal
  // therefore comes from the unusable setting alone, which must not be treated like having no key.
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
  // The tests' own registry folder is switched off so that the search along the XDG folders takes
  // place. XDG_CONFIG_HOME is pointed into the test's folder so that the settings of whoever runs
  // the test play no part.
  env.Set("KELVORAN_REGISTRY_ROOT", std::nullopt);
  env.Set("XDG_CONFIG_HOME", (dir / "config").string());
  const fs::path first = dir / "xdg-ubuntu", second = dir / "xdg";
  // The folders are separated by a colon and the first has precedence, which is why the faulty
  // files are placed in the first one.
  env.Set("XDG_CONFIG_DIRS", first.string() + ":" + second.string());
  const std::string keyed =
      "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\D "
      "Networks\\Kelvoran\\LiveUpdate]\r\n\"UpdateKey\"=\"" +
      vendor.Public() + "\"\r\n";
  auto file = [](const fs::path& folder) { return folder / "kelvoran/registry/HKEY_LOCAL_MACHINE.reg"; };
  struct {
    const char* name;
    std::function<void()> place;
    std::string startBox;  // empty: none
    bool verified;
  } cases[] = {
      {"in the second folder", [&] { kvtest::WriteBytes(file(second).string(), keyed); }, "", true},
      {"unreadable in the first folder",
       [&] {
         // A usable file waits in the second folder, yet the case expects no verification: a file
         // that is present but faulty ends the search and is not skipped.
         kvtest::WriteBytes(file(second).string(), keyed);
         // A link to itself fails to open with "Too many levels of symbolic links" for every user.
         // Taking away read permission would not stop root.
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
  // No statement is published for this file. With the key from the settings file it is refused,
  // and without the key its 214 signatures are imported, so the result shows whether the settings
  // were read.
  server.Route("/lupdate/kvupd.cfg", Response::Text("Kelvoran\r\n%cnt%214\r\n"));
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both trees are rebuilt for each case, so that a file or link placed by the previous one
    // cannot be found by this one.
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
      EXPECT_EQ(Texts(), std::vector<std::string>{kSignatureRefused}) << "the unsigned file was used";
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
  // 104,858 is just over a tenth of 1,048,576, so the sum shows as 5.1 MiB. Below 1024 the size
  // stays a whole number of bytes, and only a single one is written as "byte".
  EXPECT_EQ(SizeText(5 * 1048576 + 104858), "5.1 MiB");
  EXPECT_EQ(SizeText(std::int64_t{3} << 30), "3.0 GiB");
}

}  // namespace

namespace {

// Runs the command through the shell and returns its standard output. The status is the raw value
// from pclose, so anything but zero needs WEXITSTATUS to give the exit code. If the pipe cannot be
// opened, the result is empty and the caller's status keeps its old value.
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

// The built program on a file system of a few MiB (a tmpfs in a mount namespace of its own):
// a package the server sends without a length, in chunks that never end, stops at its signed
// size, and the file system is as empty afterwards as before.
TEST(SmallDiskTest, APackageWithoutALengthStopsAtItsSignedSizeOnASmallFileSystem) {
  namespace fs = std::filesystem;
  using namespace std::chrono_literals;
  if (::geteuid() != 0) GTEST_SKIP() << "a file system of its own needs root (a tmpfs in a mount namespace)";
  // Being root is not enough inside many containers, so making a mount namespace is tried with a
  // harmless command first. A refusal then skips the test and does not fail it.
  if (std::system("/usr/bin/unshare --mount --propagation private /bin/true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no mount namespace here (unshare --mount needs CAP_SYS_ADMIN)";
  const std::string address = winshoe::TWinshoeIPWatch::ChooseAddress(winshoe::TWinshoeIPWatch::SystemAddresses());
  if (address.empty() || address == "127.0.0.1") GTEST_SKIP() << "no network interface up besides loopback";

  const kvtest::TempFolder temp("kv-smalldisk");
  const fs::path dir = temp.Path();
  for (const char* d : {"kelvoran", "registry", "state", "home", "session"}) fs::create_directories(dir / d);
  fs::permissions(dir / "session", fs::perms::owner_all, fs::perm_options::replace);
  kvtest::VendorKey vendor;
  kvtest::HttpServer server;
  // These bytes are never served. They only give the statement its size of 256 KiB and a checksum,
  // while the server sends an endless stream in their place.
  const std::string package(256 * 1024, 'p');
  const std::string ini = "[UGINFO]\r\nTitle=Kelvoran 1.5\r\nCurVer=150\r\nUpgradeURL=" + server.Url("/pkg/kv150.zip") +
                          "\r\nBase=kv150.zip\r\n";
  server.Route("/lupdate/kvupd.ini", Response::Text(ini));
  server.Route("/lupdate/kvupd.ini.sig", Response::Text(vendor.Statement("kvupd.ini", ini)));
  server.Route("/pkg/kv150.zip.sig", Response::Text(vendor.Statement("kv150.zip", package)));
  Response endless = Response::Generated(std::uint64_t{1} << 40);
  endless.framing = Response::Framing::kChunked;
  endless.chunkSize = 16384;
  server.Route("/pkg/kv150.zip", endless);
  // The installed version 140 is below the 150 on offer, so the program goes on to the download.
  // The server and the key come from this file, since the environment below clears the host
  // setting.
  kvtest::WriteBytes(
      (dir / "registry/HKEY_LOCAL_MACHINE.reg").string(),
      "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\D Networks\\Kelvoran]\r\n"
      "\"Version\"=\"140\"\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\D Networks\\Kelvoran\\LiveUpdate]\r\n"
      "\"Servers\"=\"" +
          server.Url("") + "\"\r\n\"UpdateKey\"=\"" + vendor.Public() + "\"\r\n");

  // The program folder is the small file system: the program, then 4 MiB for its files.
  const auto room = fs::file_size(SIGUPDATE_BINARY) + (std::uint64_t{4} << 20);
  // With sh -c the first argument after the script is $0, here the program folder, followed by the
  // size, the binary and three report files. Those lie outside the tmpfs because it vanishes with
  // the namespace. The program's exit code is saved before df and ls run, and 99 marks a failed
  // set-up.
  const std::string script =
      "mount -t tmpfs -o size=\"$1\" tmpfs \"$0\" && cp \"$2\" \"$0/sigupdate\" || exit 99; "
      "before=$(df -B1 --output=avail \"$0\" | tail -n 1); \"$0/sigupdate\" --program 2>\"$3\"; rc=$?; "
      "after=$(df -B1 --output=avail \"$0\" | tail -n 1); echo \"$before $after\" > \"$4\"; ls -A \"$0\" > \"$5\"; "
      "exit $rc";
  const fs::path program = dir / "kelvoran";
  kvtest::Process p({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", script,
                     program.string(), std::to_string(room), SIGUPDATE_BINARY, (dir / "err.txt").string(),
                     (dir / "df.txt").string(), (dir / "ls.txt").string()},
                    {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=", "HOME=" + (dir / "home").string(),
                     "XDG_STATE_HOME=" + (dir / "state").string(),
                     "KELVORAN_UPDATE_HOST=", "KELVORAN_SESSION_DIR=" + (dir / "session").string(),
                     "KELVORAN_REGISTRY_ROOT=" + (dir / "registry").string()},
                    (dir / "out.txt").string(), false, dir.string());
  // The wait is bounded because a download that ignored the signed size would go on until the disk
  // was full or longer.
  const int status = p.Wait(60s);
  ASSERT_NE(status, -1) << "the download did not stop";
  ASSERT_NE(status, 99) << "the small file system could not be made";
  EXPECT_NE(status, 0) << kvtest::ReadAll(dir / "out.txt");
  const std::string err = kvtest::ReadAll(dir / "err.txt") + kvtest::ReadAll(dir / "out.txt");
  EXPECT_NE(err.find("is larger than the 256.0 KiB its statement signs; its download was stopped"), std::string::npos)
      << err;
  std::istringstream df(kvtest::ReadAll(dir / "df.txt"));
  std::uint64_t before = 0, after = 0;
  df >> before >> after;
  // More than 3 MiB free at the start leaves ample room for the signed 256 KiB. The stop is then
  // due to the signed size and not to a full disk.
  EXPECT_GT(before, std::uint64_t{3} << 20);
  // 64 KiB of slack is left for small files the program may keep. A partial package of 256 KiB
  // would exceed it.
  EXPECT_GE(after + 64 * 1024, before) << "the file system did not get its room back";
  EXPECT_EQ(kvtest::ReadAll(dir / "ls.txt").find(".kvdownload-"), std::string::npos) << "a partial download was left";
}

// The vendor's two scripts: the key they print is the one the LiveUpdater checks against, the
// statements they write are what it accepts, their serials only grow, and openssl itself
// accepts the signature over a statement's lines as docs/updates.md shows.
TEST(VendorScriptsTest, TheKeyAndTheStatementsAreWhatTheUpdaterAndOpensslAccept) {
  namespace fs = std::filesystem;
  const kvtest::TempFolder temp("kv-vendor");
  const fs::path dir = temp.Path();
  const std::string scripts = KV_SOURCE_DIR "/scripts/";
  const std::string key = (dir / "vendor.pem").string();
  int status = -1;
  std::string printed = Output(scripts + "make-update-key.sh '" + key + "'", &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // The printed text is parsed just as it comes, including its line end, as if an administrator
  // had pasted it into the setting.
  vcl::TUpdateKeys keys = vcl::ParseUpdateKeys(printed);
  ASSERT_EQ(keys.Keys.size(), 1u) << printed << keys.Error;
  Output(scripts + "make-update-key.sh '" + key + "' 2>/dev/null", &status);
  EXPECT_NE(status, 0) << "an existing key is never overwritten";

  const std::string package = std::string("PK\x03\x04", 4) + std::string(5000, 'q');
  const std::string ini = "[UGINFO]\r\nCurVer=150\r\n";
  std::ofstream((dir / "kv150.zip").string(), std::ios::binary) << package;
  std::ofstream((dir / "kvupd.ini").string(), std::ios::binary) << ini;
  auto read = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // The options are put in unquoted so that the shell splits a string such as "--serial 7
  // --expires 2" into separate arguments, while the paths are quoted. Each call overwrites the
  // shared status.
  auto sign = [&](const std::string& options) {
    return Output(scripts + "sign-update.sh " + options + " '" + key + "' '" + (dir / "kv150.zip").string() + "' '" +
                      (dir / "kvupd.ini").string() + "' 2>/dev/null",
                  &status);
  };
  const std::time_t before = std::time(nullptr);
  std::string lines = sign("");
  ASSERT_EQ(status, 0);
  EXPECT_EQ(lines, "SHA256=" + kvtest::Sha256Of(package) + "\nSHA256=" + kvtest::Sha256Of(ini) + "\n");
  auto package1 = vcl::VerifiedStatement(read(dir / "kv150.zip.sig"), keys.Keys);
  auto ini1 = vcl::VerifiedStatement(read(dir / "kvupd.ini.sig"), keys.Keys);
  ASSERT_TRUE(package1 && ini1) << read(dir / "kvupd.ini.sig");
  EXPECT_EQ(package1->Name, "kv150.zip");
  EXPECT_EQ(package1->Size, static_cast<std::int64_t>(package.size()));
  EXPECT_EQ(vcl::Sha256Hex(package1->Sha256), kvtest::Sha256Of(package));
  EXPECT_EQ(ini1->Name, "kvupd.ini");
  EXPECT_EQ(ini1->Serial, package1->Serial) << "the files of one run are one release";
  // The default serial is at least the current time in seconds, so later releases get higher ones
  // without anyone keeping count.
  EXPECT_GE(ini1->Serial, static_cast<std::int64_t>(before));
  EXPECT_NEAR(static_cast<double>(ini1->Expires - ini1->Published), 14 * 86400.0, 1.0) << "14 days by default";
  // A key made on the spot must not verify the statement. Without this, a check that accepted
  // everything would pass all the lines above.
  EXPECT_FALSE(
      vcl::VerifiedStatement(read(dir / "kvupd.ini.sig"), vcl::ParseUpdateKeys(kvtest::VendorKey().Public()).Keys));

  sign("");
  auto ini2 = vcl::VerifiedStatement(read(dir / "kvupd.ini.sig"), keys.Keys);
  ASSERT_TRUE(ini2);
  EXPECT_GT(ini2->Serial, ini1->Serial) << "a second run in the same second still signs a higher serial";
  // A serial given by hand is used as it stands, although 7 is far below those of the two runs
  // before.
  sign("--serial 7 --expires 2");
  auto ini3 = vcl::VerifiedStatement(read(dir / "kvupd.ini.sig"), keys.Keys);
  ASSERT_TRUE(ini3);
  EXPECT_EQ(ini3->Serial, 7);
  EXPECT_NEAR(static_cast<double>(ini3->Expires - ini3->Published), 2 * 86400.0, 1.0);
  // Every wrong option must end with exit code 2, and a value of the right form but out of range,
  // such as 0 days or a serial of -1, counts as wrong too.
  for (const char* wrong : {"--serial x", "--serial -1", "--expires 0", "--expires soon", "--bogus"}) {
    sign(wrong);
    EXPECT_EQ(WEXITSTATUS(status), 2) << wrong;
  }

  // openssl checks the signature over the lines above it.
  const std::string statement = read(dir / "kvupd.ini.sig");
  // The signature covers every byte before the "signature: " line, including the line end just
  // above it. That label is 11 characters long, so the base64 text starts at line + 11.
  const std::size_t line = statement.find("signature: ");
  std::ofstream((dir / "body").string(), std::ios::binary) << statement.substr(0, line);
  std::ofstream((dir / "sig.b64").string(), std::ios::binary) << statement.substr(line + 11);
  Output("openssl base64 -d -A -in '" + (dir / "sig.b64").string() + "' -out '" + (dir / "sig").string() + "'");
  Output("openssl pkey -in '" + key + "' -pubout -out '" + (dir / "public.pem").string() + "'");
  // Ed25519 signs the message itself and not a digest of it, hence -rawin with the plain body as
  // input.
  Output("openssl pkeyutl -verify -pubin -inkey '" + (dir / "public.pem").string() + "' -rawin -in '" +
             (dir / "body").string() + "' -sigfile '" + (dir / "sig").string() + "' >/dev/null",
         &status);
  EXPECT_EQ(status, 0) << "openssl pkeyutl -verify refused the signature";
}

// make package's check of its build folder: a package users install names the vendor's server
// and has the vendor's key built in, so that it verifies what it downloads with no setting.
TEST(ReleaseBuildTest, APackageIsMadeOnlyFromABuildWithTheVendorsServerAndKey) {
  const kvtest::TempFolder temp("kv-release");
  // Each case is a build folder reduced to the two cache entries that matter. A value of blanks
  // has to count as no key, and a loopback address is refused even when a key is built in.
  struct {
    const char* name;
    std::string cache;
    int status;
    const char* says;  // part of the message; nullptr: none
  } cases[] = {
      {"the vendor's server and key",
       "KELVORAN_UPDATE_HOST:STRING=liveupdate.dastrell.example\nKELVORAN_UPDATE_KEYS:STRING="
       "4B2CnJsCt850CE6BRFYRzh7BsIsZUtzKNmp6LuR6LMc=\n",
       0, nullptr},
      {"no key", "KELVORAN_UPDATE_HOST:STRING=liveupdate.dastrell.example\nKELVORAN_UPDATE_KEYS:STRING=\n", 1,
       "has no update key built in (KELVORAN_UPDATE_KEYS)"},
      {"blanks for a key", "KELVORAN_UPDATE_HOST:STRING=liveupdate.dastrell.example\nKELVORAN_UPDATE_KEYS:STRING=  \n",
       1, "KELVORAN_UPDATE_KEYS"},
      {"a loopback server",
       "KELVORAN_UPDATE_HOST:STRING=127.0.0.1:8077\nKELVORAN_UPDATE_KEYS:STRING="
       "4B2CnJsCt850CE6BRFYRzh7BsIsZUtzKNmp6LuR6LMc=\n",
       1, "loopback update server 127.0.0.1:8077"},
  };
  for (auto& c : cases) {
    // The same file is overwritten for each case, so the script always sees exactly one
    // configuration. Standard error is merged into the output below, so that an accepted build can
    // be shown to print nothing at all.
    kvtest::WriteBytes(temp.File("CMakeCache.txt"), c.cache);
    int status = -1;
    std::string said =
        Output(std::string(KV_SOURCE_DIR "/scripts/check-release-build.sh '") + temp.Path() + "' 2>&1", &status);
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.name << ": " << said;
    if (c.says) {
      EXPECT_NE(said.find(c.says), std::string::npos) << c.name << ": " << said;
    } else {
      EXPECT_EQ(said, "") << c.name;
    }
  }
}

}  // namespace
