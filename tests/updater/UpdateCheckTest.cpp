// The checks without a window: what each reports, in order, and what it comes to, driven
// directly against a local update server (no widgets in this program).
#include <gtest/gtest.h>

#include <QTime>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "http/simphttp.h"
#include "platform/vcl/rtl/Registry.h"
#include "platform/vcl/rtl/SysUtils.h"
#include "tests/support/TempFolder.h"
#include "tests/support/httpserver.h"
#include "tests/updater/TrustKit.h"
#include "updater/SignedFile.h"
#include "updater/TransferProgress.h"
#include "updater/UpdateCheck.h"
#include "updater/UpdateLog.h"
#include "updater/UpgradePackage.h"

using kvtest::Response;
using namespace updater;

namespace {

// Every report as one line: "status: ...", "line: ...", "info: ...", "error: ...", "detail N: ...",
// "ended", "ready".
class Recorder : public TCheckReport {
public:
  void Status(const std::string& text) override { Seen.push_back("status: " + text); }
  void Line(const std::string& text) override { Seen.push_back("line: " + text); }
  // Only cmError is told apart; a message of another kind is recorded as "info: ".
  void Message(TCheckMessage kind, const std::string& text) override {
    Seen.push_back((kind == TCheckMessage::cmError ? "error: " : "info: ") + text);
  }
  // The number is the enumerator's integer value, so the expected "detail N" strings depend on the
  // order in which TUpgradeDetail declares its values.
  void Detail(TUpgradeDetail which, const std::string& text) override {
    Seen.push_back("detail " + std::to_string(static_cast<int>(which)) + ": " + text);
  }
  void TransferEnded() override { Seen.push_back("ended"); }
  void Ready() override { Seen.push_back("ready"); }
  std::vector<std::string> Seen;
};

// Holds all that a check needs without a window: a server, a fetch, the keys and a recorder.
// Members are built in the order declared, so temp comes before dir and folder, which derive from
// it, and http before the fetch that takes it.
class UpdateCheckTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::filesystem::create_directories(dir / "registry");
    vcl::SetProgramFileName(folder + "sigupdate");
    vcl::SetApplicationTitle("Signature RErizizo");
    // With the clock held here, the stamp in the memo lines is the fixed text "(10:20:30) :" and
    // whole lines can be compared.
    vcl::SetClock([] { return QTime(10, 20, 30); });
    env.Set("KELVORAN_UPDATE_HOST", server.HostPort());
    env.Set("KELVORAN_REGISTRY_ROOT", (dir / "registry").string());
    env.Set("XDG_STATE_HOME", (dir / "state").string());
    http.SetQuickProgress(true);
  }
  // The clock and the program file name are set through free functions and not held by the
  // fixture, so they are put back here for whichever test comes next in the same program.
  void TearDown() override {
    vcl::SetClock({});
    vcl::SetProgramFileName("");
  }
  // A failed ASSERT_TRUE in this helper returns from the helper only. The test is marked as failed
  // but runs on without the value written.
  void SetRegistry(const char* key, const std::string& name, const std::string& value) {
    vcl::TRegistry reg;
    reg.SetRootKey(vcl::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(key, true));
    reg.WriteString(name, value);
  }
  // A file that is missing reads as "", the same as an empty one. Where absence matters, the tests
  // ask std::filesystem::exists instead.
  std::string Read(const std::string& name) const {
    std::ifstream in(folder + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Runs the check; the text of what it raised, or "" when it raised nothing.
  std::string Run(TUpdateCheck& check) {
    try {
      check.Run();
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  }

  kvtest::TempFolder temp{"kv-updatecheck"};
  const std::filesystem::path dir{temp.Path()};
  const std::string folder = dir.string() + "/";
  kvtest::ScopedEnvironment env;
  kvtest::HttpServer server;
  http::TSimpleHTTP http{nullptr};
  // The callback reaches report through this, and report is declared last. It may therefore be
  // called only once the fixture is complete, as it is when a check runs.
  TUpdateFetch fetch{http, [this](const std::string& text) { report.Status(text); }};
  // Left as built, this holds no key, and the checks then begin with the kUnverified line. The
  // test that wants a key assigns it before it makes its check.
  vcl::TUpdateKeys keys;
  Recorder report;
};

TEST_F(UpdateCheckTest, TheSignatureCheckReportsEachStepAndItsOutcome) {
  const std::string stamp = "(10:20:30) :";
  // Each row is a descriptor and what must come of it: "%cnt%12" on the second line, for example,
  // becomes "12 new signatures imported!" and the outcome ocNew.
  struct {
    std::string descriptor;
    TCheckOutcome outcome;
    std::string text;
    std::vector<std::string> after;  // the reports after the fetch's "ended"
  } cases[] = {
      {"no upgrades\r\n",
       TCheckOutcome::ocUpToDate,
       "Signature files up to date",
       {"line: " + stamp + "Your Kelvoran signature files are up to date!",
        "info: " + stamp + "Your Kelvoran signature files are up to date!", "status: Signature files up to date",
        "ready"}},
      {"signatures\r\n%cnt%12\r\n",
       TCheckOutcome::ocNew,
       "12 new signatures imported!",
       {"status: 12 new signatures imported!", "line: " + stamp + "12 new signatures imported!", "ready"}},
  };
  for (auto& c : cases) {
    TSignatureCheck check(fetch, keys, report);
    // The recorder outlives the row, so it is emptied here; otherwise the second row would also
    // hold the reports of the first.
    report.Seen.clear();
    server.Route("/lupdate/kvupd.cfg", Response::Text(c.descriptor));
    EXPECT_EQ(Run(check), "") << c.text;
    // These three reports open both rows, whatever the descriptor says; the row's own reports are
    // appended to them before the whole list is compared.
    std::vector<std::string> expected{"line: " + stamp + kUnverified, "status: Logging into Signature server ..",
                                      "ended"};
    expected.insert(expected.end(), c.after.begin(), c.after.end());
    EXPECT_EQ(report.Seen, expected);
    EXPECT_EQ(check.Outcome(), c.outcome);
    EXPECT_EQ(check.OutcomeText(), c.text);
  }
}

TEST_F(UpdateCheckTest, AFailedFetchReportsTheFailureThenRaisesTheReason) {
  std::string host;
  {
    // The inner scope starts a server only to learn an address, then destroys it, so that the port
    // has no listener when the check calls.
    kvtest::HttpServer gone;
    host = gone.HostPort();
  }
  env.Set("KELVORAN_UPDATE_HOST", host);
  TSignatureCheck check(fetch, keys, report);
  std::string raised = Run(check);
  // rfind with position 0 tests for a prefix. The rest of the message is left open and is printed
  // if the prefix is wrong.
  EXPECT_EQ(raised.rfind("Unable to send request to 127.0.0.1", 0), 0u) << raised;
  // "ended" and "ready" are reported on failure too, before the exception leaves Run, so a window
  // is released whichever way the check ends.
  EXPECT_EQ(report.Seen,
            (std::vector<std::string>{
                "line: (10:20:30) :" + std::string(kUnverified), "status: Logging into Signature server ..", "ended",
                "error: The LiveUpdater had an error! - The update file could not be downloaded!", "ready"}));
  EXPECT_EQ(check.Outcome(), TCheckOutcome::ocFailed);
  EXPECT_EQ(check.OutcomeText(), raised) << "the exception says more than the box";
}

TEST_F(UpdateCheckTest, WithAKeyADescriptorIsReadOnlyWithItsSignature) {
  kvtest::VendorKey vendor;
  SetRegistry(vcl::kLiveUpdateKey, "UpdateKey", vendor.Public());
  // The keys must be read after the registry value is written and before a check is made, since
  // each check below is handed this object.
  keys = vcl::UpdateKeys();
  const std::string descriptor = "signatures\r\n%cnt%3\r\n";
  server.Route("/lupdate/kvupd.cfg", Response::Text(descriptor));
  for (bool good : {false, true}) {
    // For the bad case the statement is signed with the right key and carries the right file name,
    // but covers other content, so the mismatch with the descriptor is what gets it refused.
    server.Route("/lupdate/kvupd.cfg.sig",
                 Response::Text(vendor.Statement("kvupd.cfg", good ? descriptor : "something else")));
    TSignatureCheck check(fetch, keys, report);
    report.Seen.clear();
    // A refused signature does not raise, unlike a failed fetch: Run returns "" both times, and
    // the refusal shows only in the outcome and the reports.
    EXPECT_EQ(Run(check), "");
    if (good) {
      EXPECT_EQ(check.Outcome(), TCheckOutcome::ocNew);
      EXPECT_EQ(check.NewSignatureCount(), 3);
    } else {
      EXPECT_EQ(check.Outcome(), TCheckOutcome::ocFailed);
      EXPECT_EQ(check.OutcomeText(), kSignatureRefused) << "the first failure is the reason";
      EXPECT_EQ(report.Seen[3], std::string("error: ") + kSignatureRefused);
      EXPECT_FALSE(std::filesystem::exists(folder + kSignatureDescriptor)) << "deleted unread";
    }
  }
}

TEST_F(UpdateCheckTest, TheProgramCheckReadsTheDetailsDecidesAndStoresThePackage) {
  const std::string package = std::string("PK\x03\x04", 4) + std::string(20000, 'p');
  server.Route("/pkg/kv150.zip", Response::Text(package, "application/zip"));
  // Serves a descriptor with the given version and checksum. Its UpgradeURL has no scheme, so the
  // package comes from the same local server.
  auto publish = [&](const std::string& version, const std::string& checksum) {
    server.Route(
        "/lupdate/kvupd.ini",
        Response::Text("[UGINFO]\r\nTitle=Kelvoran 1.5\r\nCurVer=" + version + "\r\nUpgradeURL=/pkg/kv150.zip" +
                       "\r\nBase=kv150.zip\r\nSHA256=" + checksum + "\r\nDesc=Faster scans\r\n"));
  };
  SetRegistry("\\SOFTWARE\\D Networks\\Kelvoran", "Version", "140");

  // One check object serves all three runs. The last expectations therefore also show that
  // Package() is emptied again after the second run had set it.
  TProgramCheck check(fetch, keys, report);
  // Published 140 against installed 140 is not newer, so no package is stored; 150 further down
  // is.
  publish("140", kvtest::Sha256Of(package));
  EXPECT_EQ(Run(check), "");
  EXPECT_EQ(check.Outcome(), TCheckOutcome::ocUpToDate);
  EXPECT_EQ(check.OutcomeText(), "Your installation is up to date");
  EXPECT_TRUE(check.Package().empty());
  const std::vector<std::string> details{"detail 0: Kelvoran 1.5", "detail 1: 140",          "detail 2: /pkg/kv150.zip",
                                         "detail 3: 140",          "detail 4: Faster scans", "ready"};
  // std::search wants the six reports side by side, so a report in between would fail the test,
  // while whatever comes before or after them is left open.
  auto at = std::search(report.Seen.begin(), report.Seen.end(), details.begin(), details.end());
  EXPECT_NE(at, report.Seen.end()) << "the details in the order they are read, then the window is free";

  publish("150", kvtest::Sha256Of(package));
  report.Seen.clear();
  EXPECT_EQ(Run(check), "");
  EXPECT_EQ(check.Outcome(), TCheckOutcome::ocNew);
  EXPECT_EQ(check.Package(), folder + "kv150.zip");
  EXPECT_EQ(check.OutcomeText(), "The upgrade package was stored as " + folder + "kv150.zip");
  EXPECT_EQ(Read("kv150.zip"), package);
  // Only the tail is compared. The notice and "ready" come before "ended" here, so the window is
  // free before the end of the transfer is reported.
  EXPECT_EQ(std::vector<std::string>(report.Seen.end() - 5, report.Seen.end()),
            (std::vector<std::string>{"info: " + UpgradeNotice("kv150.zip"), "ready", "ended",
                                      "line: (10:20:30) :Upgrade complete..", "status: Upgrade complete.."}));

  // A package that does not match its checksum is not kept, and the run says why by raising.
  std::filesystem::remove(folder + "kv150.zip");
  // The server still sends the same package; only the published checksum belongs to other bytes.
  publish("150", kvtest::Sha256Of("another package"));
  EXPECT_EQ(Run(check), kChecksumMismatch);
  EXPECT_EQ(check.Outcome(), TCheckOutcome::ocFailed);
  EXPECT_TRUE(check.Package().empty());
  EXPECT_FALSE(std::filesystem::exists(folder + "kv150.zip"));
}

TEST_F(UpdateCheckTest, EveryRunAppendsItsLineToTheLog) {
  server.Route("/lupdate/kvupd.cfg", Response::Text("no upgrades\r\n"));
  TSignatureCheck check(fetch, keys, report);
  EXPECT_EQ(Run(check), "");
  env.Set("KELVORAN_UPDATE_HOST", "127.0.0.1:1");  // nothing listens there
  fetch.SetServers(vcl::UpdateServers());          // the servers are read at start: as a new run
  std::string raised = Run(check);
  ASSERT_NE(raised, "");

  EXPECT_EQ(LogFileName(), (dir / "state/kelvoran/liveupdate.log").string());
  std::vector<TLogEntry> log = ReadLog();
  // The run that raised is logged as well, so two runs make two entries, oldest first.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].Check, "signatures");
  EXPECT_EQ(log[0].Result, "up-to-date");
  EXPECT_EQ(log[0].Server, "http://" + server.HostPort());
  EXPECT_EQ(log[0].Text, "Signature files up to date");
  EXPECT_EQ(log[0].Serial, "") << "no statement";
  // The entry carries real time, not the fixed 10:20:30 of SetUp, so it is compared with the
  // current time and given a minute's leeway.
  EXPECT_LE(std::abs(std::difftime(std::time(nullptr), log[0].Time)), 60.0);
  EXPECT_EQ(log[1].Result, "failed");
  EXPECT_EQ(log[1].Server, "") << "no server answered";
  EXPECT_EQ(log[1].Text, raised);
}

TEST(UpdateLogTest, ALineIsOneEntryWhateverItsTextHolds) {
  // 1767225600 seconds is midnight UTC on 1 January 2026. An empty field is written as "-", and
  // the newline and the tab in the text become spaces, because those two characters separate
  // entries and fields.
  TLogEntry e{1767225600, "program", "failed", "http://a.example", "", "", "line one\nline\ttwo"};
  std::string line = FormatLogEntry(e);
  EXPECT_EQ(line, "2026-01-01T00:00:00Z\tprogram\tfailed\thttp://a.example\t-\t-\tline one line two");
  std::optional<TLogEntry> back = ParseLogEntry(line);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Time, e.Time);
  EXPECT_EQ(back->Serial, "");
  EXPECT_EQ(back->Text, "line one line two");
  // The third string lacks the "T" and the "Z" in its time, and the last one stops after two
  // fields; both are refused, as is an empty line.
  for (const char* wrong : {"", "garbage", "2026-01-01 00:00:00\tprogram\tnew\t-\t-\t-\tx", "2026-01-01T00:00:00Z\tx"})
    EXPECT_FALSE(ParseLogEntry(wrong)) << wrong;
}

TEST(UpdateLogTest, TheLogRotatesBeforeALinePassesTheLimitAndKeepsTwoOldCopies) {
  kvtest::TempFolder temp{"kv-updatelog"};
  const std::string file = temp.Path() + "/liveupdate.log";
  const std::string text(1000, 'x');
  // Each line is longer than its 1000 characters of text, so this many lines exceed three times
  // the limit by 200 lines or more, and something has to be dropped.
  const int count = 3 * kLogLimit / 1000 + 200;  // enough for more than three files
  // The time goes up by one second per entry, which numbers the entries and lets a gap or a swap
  // show below.
  for (int i = 0; i < count; ++i)
    ASSERT_TRUE(AppendToLog({1767225600 + i, "signatures", "up-to-date", "-", "", "", text}, file));
  for (const char* suffix : {"", ".1", ".2"}) {
    ASSERT_TRUE(std::filesystem::exists(file + suffix)) << suffix;
    EXPECT_LE(std::filesystem::file_size(file + suffix), static_cast<std::uintmax_t>(kLogLimit)) << suffix;
  }
  EXPECT_FALSE(std::filesystem::exists(file + ".3"));
  std::vector<TLogEntry> log = ReadLog(file);
  // This must be an ASSERT, since back() on an empty log would be undefined.
  ASSERT_GT(log.size(), 2000u);
  EXPECT_LT(log.size(), static_cast<std::size_t>(count)) << "the oldest went with the third copy";
  EXPECT_EQ(log.back().Time, 1767225600 + count - 1) << "the newest is last";
  for (std::size_t i = 1; i < log.size(); ++i)
    ASSERT_EQ(log[i].Time, log[i - 1].Time + 1) << "none lost between copies";
}

// Where no one watches (a log, a pipe, the journal), a line per file once it is in.
TEST(TransferProgressTest, ALinePerFileWhereNoBarIsDrawn) {
  using namespace std::chrono_literals;
  // 3 << 20 bytes is exactly 3.0 MiB. 1.25 lies midway between two tenths and comes out as 1.2,
  // not 1.3.
  EXPECT_EQ(TTransferProgress::DoneText("kv150.zip", 3 << 20, 1.25), "kv150.zip: 3.0 MiB in 1.2 s");
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  {
    TTransferProgress progress(out);
    // The times are passed in, so the test covers two seconds of progress without waiting for
    // them.
    const auto t0 = TTransferProgress::TClock::time_point{} + 1h;
    // 101 updates for one file still give a single line. The size, 1000 * 1024 bytes, is just
    // under one MiB and is therefore shown as 1000.0 KiB.
    for (int ms = 0; ms <= 1000; ms += 10) progress.Update("kv150.zip", ms * 1024, 1000 * 1024, t0 + ms * 1ms);
    progress.Finish(t0 + 1s);
    progress.Finish(t0 + 2s);  // once only
    // With a total of 0 the line still appears, and counts the 100 bytes that arrived.
    progress.Update("kvupd.ini", 100, 0, t0 + 2s);
    progress.Update("kvupd.ini.sig", 300, 300, t0 + 2s);  // another file ends the one before
    progress.Finish(t0 + 2s);
  }
  // C requires a repositioning between writing to a stream and reading from it.
  std::rewind(out);
  std::string text;
  for (int c; (c = std::fgetc(out)) != EOF;) text += static_cast<char>(c);
  std::fclose(out);
  EXPECT_EQ(text, "kv150.zip: 1000.0 KiB in 1.0 s\nkvupd.ini: 100 bytes in 0.0 s\nkvupd.ini.sig: 300 bytes in 0.0 s\n");
}

}  // namespace
