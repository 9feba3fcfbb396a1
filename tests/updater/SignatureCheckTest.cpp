#include "tests/updater/UpdaterFixture.h"
#include "updater/UpdateLog.h"

using kvtest::Response;
using kvtest::UpdaterTest;
using namespace updater;

namespace {

using SignatureCheckTest = UpdaterTest;

struct DescriptorCase {
  const char* name;
  std::string body;
  std::int32_t countBefore;  // found by an earlier check of the run (-1: none)
  bool upToDate;
  std::int32_t reported;
};

// Runs one check and returns what the user saw.
class SignatureCases : public UpdaterTest, public ::testing::WithParamInterface<DescriptorCase> {};

TEST_P(SignatureCases, ReadsTheDescriptorByItsLineRules) {
  const DescriptorCase& c = GetParam();
  if (c.countBefore >= 0) {
    server.Route("/lupdate/kvupd.cfg", Response::Text("x\r\n%cnt%" + std::to_string(c.countBefore) + "\r\n"));
    Run([&] { form->sbDoUpdateClick(form); });
    ASSERT_EQ(form->NewSignatureCount(), c.countBefore);
    form->MemoProgress->Lines().Clear();
  }
  server.Route("/lupdate/kvupd.cfg", Response::Text(c.body));
  Run([&] { form->sbDoUpdateClick(form); });

  EXPECT_TRUE(Idle());
  EXPECT_EQ(form->ProgressBar2->Position(), 0);
  if (c.upToDate) {
    std::string line = MemoLine("Your Kelvoran signature files are up to date!");
    EXPECT_EQ(form->MemoProgress->Lines().ToVector(), (std::vector<std::string>{Unverified(), line}));
    ASSERT_EQ(dialogs.Shown().size(), 1u);
    EXPECT_EQ(dialogs.Shown()[0].Caption, "Information");
    EXPECT_EQ(dialogs.Shown()[0].Text, line);
    EXPECT_EQ(Panel0(), Prefixed("Signature files up to date"));
  } else {
    std::string n = std::to_string(c.reported);
    EXPECT_EQ(Panel0(), Prefixed(n + " new signatures imported!"));
    EXPECT_EQ(form->MemoProgress->Lines().ToVector(),
              (std::vector<std::string>{Unverified(), MemoLine(n + " new signatures imported!")}));
    EXPECT_TRUE(dialogs.Shown().empty());
  }
  EXPECT_EQ(form->NewSignatureCount(), c.upToDate ? std::max(c.countBefore, 0) : c.reported);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, SignatureCases,
    ::testing::Values(DescriptorCase{"UpToDate", "no upgrades\r\n%cnt%5\r\n", -1, true, 0},
                      DescriptorCase{"UpToDateAloneCrOnly", "no upgrades", -1, true, 0},
                      DescriptorCase{"CapitalIsNotUpToDate", "No upgrades\r\n%cnt%3\r\n", -1, false, 3},
                      DescriptorCase{"TrailingBlankIsNotUpToDate", "no upgrades \r\n%cnt%3\r\n", -1, false, 3},
                      DescriptorCase{"CountOnLineTwo", "Kelvoran signatures\r\n%cnt%25\r\n", -1, false, 25},
                      DescriptorCase{"CountWithABlank", "Kelvoran signatures\r\n%cnt% 25\r\n", -1, false, 25},
                      DescriptorCase{"CountAfterOtherLines", "a\r\n\r\nab\r\n%cnt%$1F\r\nz\r\n", -1, false, 31},
                      DescriptorCase{"CrOnlyLineEnds", "head\r%cnt%11\r", -1, false, 11},
                      DescriptorCase{"CountOnLineOneIsNotSeen", "%cnt%9\r\nnothing\r\n", -1, false, 0},
                      DescriptorCase{"TheFirstOfTwoCounts", "a\r\n%cnt%4\r\n%cnt%8\r\n", -1, false, 4},
                      DescriptorCase{"NoCountLine", "a\r\nab\r\n\r\nxyz\r\n", -1, false, 0},
                      DescriptorCase{"EmptyDescriptor", "", -1, false, 0},
                      DescriptorCase{"LfOnlyIsOneLongLine", "no upgrades\n%cnt%5\n", -1, false, 0},
                      DescriptorCase{"Byte26HidesTheCount", std::string("head\r\n\x1a%cnt%6\r\n"), -1, false, 0},
                      DescriptorCase{"KeptFromAnEarlierCheck", "head\r\nno count here\r\n", 7, false, 7},
                      DescriptorCase{"UpToDateKeepsTheCount", "no upgrades\r\n", 7, true, 7}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SignatureCheckTest, ANonNumberCountIsAConversionErrorAndKeepsTheOldCount) {
  struct {
    std::string body;
    std::string message;
  } cases[] = {{"head\r\n%cnt%abc\r\n", "'abc' is not a valid integer value."},
               {"head\r\n%cnt%\r\n", "'' is not a valid integer value."},
               {"head\r\n%cnt%25 \r\n", "'25 ' is not a valid integer value."}};
  for (auto& c : cases) {
    dialogs.Clear();
    form->MemoProgress->Lines().Clear();
    form->Log(0, "before");
    server.Route("/lupdate/kvupd.cfg", Response::Text(c.body));
    Run([&] { form->sbDoUpdateClick(form); });
    ASSERT_EQ(dialogs.Shown().size(), 1u) << c.body;
    EXPECT_EQ(dialogs.Shown()[0].Caption, "Signature RErizizo");
    EXPECT_EQ(dialogs.Shown()[0].Text, c.message);
    EXPECT_EQ(form->MemoProgress->Lines().ToVector(), std::vector<std::string>{Unverified()});
    EXPECT_EQ(Panel0(), Prefixed("Connected to Dastrell Networks ..")) << "no count reached the status bar";
    EXPECT_EQ(form->NewSignatureCount(), 0);
    EXPECT_TRUE(Idle());
  }
}

TEST_F(SignatureCheckTest, AFailedFetchShowsTheErrorDialogThenTheErrorBox) {
  StopServer();
  Run([&] { form->sbDoUpdateClick(form); });
  ASSERT_EQ(dialogs.Shown().size(), 2u);
  EXPECT_EQ(dialogs.Shown()[0].Caption, "Error");
  EXPECT_EQ(dialogs.Shown()[0].Text, "The LiveUpdater had an error! - The update file could not be downloaded!");
  EXPECT_EQ(dialogs.Shown()[0].Buttons, (std::vector<std::string>{"OK"}));
  EXPECT_EQ(dialogs.Shown()[1].Caption, "Signature RErizizo");
  EXPECT_EQ(dialogs.Shown()[1].Text.rfind("Unable to send request to 127.0.0.1", 0), 0u);
  EXPECT_TRUE(Idle());
  EXPECT_EQ(form->MemoProgress->Lines().ToVector(), std::vector<std::string>{Unverified()});
  EXPECT_EQ(form->HTTPProgress->QuickProgressMinor(), form->ProgressBar2);
}

// The window's buttons log their checks as the command line does, in the same file.
TEST_F(SignatureCheckTest, EachButtonsCheckAppendsItsLineToTheLog) {
  env.Set("XDG_STATE_HOME", (dir / "state").string());
  server.Route("/lupdate/kvupd.cfg", Response::Text("x\r\n%cnt%7\r\n"));
  Run([&] { form->sbDoUpdateClick(form); });
  server.Route("/lupdate/kvupd.ini", Response::Text("[UGINFO]\r\nCurVer=0\r\n"));
  Run([&] { form->sbProgUpdateClick(form); });
  const std::vector<updater::TLogEntry> log = updater::ReadLog((dir / "state/kelvoran/liveupdate.log").string());
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].Check, "signatures");
  EXPECT_EQ(log[0].Result, "new");
  EXPECT_EQ(log[0].Text, "7 new signatures imported!");
  EXPECT_EQ(log[0].Server, "http://" + server.HostPort());
  EXPECT_EQ(log[1].Check, "program");
  EXPECT_EQ(log[1].Result, "up-to-date");
}

TEST_F(SignatureCheckTest, OfflineTouchesNothing) {
  SetOnline(false);
  Run([&] { form->sbDoUpdateClick(form); });
  EXPECT_EQ(Panel0(), Prefixed("No internet connection detected!"));
  EXPECT_EQ(server.RequestCount(), 0u);
  EXPECT_FALSE(Exists("kvupd.cfg"));
  EXPECT_TRUE(ButtonsEnabled());
}

TEST_F(SignatureCheckTest, TheDescriptorThatCannotBeCreatedReportsIt) {
  std::filesystem::create_directory(Path("kvupd.cfg"));
  Run([&] { form->sbDoUpdateClick(form); });
  ASSERT_EQ(dialogs.Shown().size(), 1u);
  EXPECT_EQ(dialogs.Shown()[0].Text, "Cannot create file " + Path("kvupd.cfg") + ".");
  EXPECT_EQ(server.RequestCount(), 0u);
  EXPECT_TRUE(Idle());
}

TEST_F(SignatureCheckTest, TheButtonsAreDisabledWhileTheDescriptorIsFetched) {
  bool busyDuringFetch = false;
  server.Route("/lupdate/kvupd.cfg", [&](const kvtest::Request&) {
    busyDuringFetch = !form->sbDoUpdate->Enabled() && !form->sbProgUpdate->Enabled() &&
                      vcl::Screen()->Cursor() == vcl::TCursor::crHourGlass;
    return Response::Text("no upgrades\r\n");
  });
  Run([&] { form->sbDoUpdateClick(form); });
  EXPECT_TRUE(busyDuringFetch);
  EXPECT_EQ(server.LastRequest().target, "/lupdate/kvupd.cfg");
}

TEST(CopyRangeTest, TakesOneBasedInclusivePositions) {
  struct {
    std::string text;
    int first, last;
    std::string expected;
  } cases[] = {{"%cnt%25", 1, 5, "%cnt%"}, {"%cnt%25", 6, 7, "25"}, {"%cnt%", 6, 5, ""}, {"abc", 2, 10, "bc"},
               {"abc", 5, 9, ""},          {"abc", 0, 2, "ab"},     {"", 1, 5, ""},      {"abc", 3, 1, ""}};
  for (auto& c : cases) EXPECT_EQ(CopyRange(c.text, c.first, c.last), c.expected) << c.text << c.first << c.last;
}

}  // namespace
