// A package download cut at half goes on at the next check: the request asks for the rest with
// the validators the server gave, and the package is stored whole and checked whole.

#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <ctime>

#include "tests/updater/TrustKit.h"
#include "tests/updater/UpdaterFixture.h"

using kvtest::Request;
using kvtest::Response;

namespace {

constexpr const char* kResumed = ".kvdownload-resume-kv150.zip.part";

// How the server answers the second request, the one after the cut.
enum class TServer { svRanges, svIgnoresRanges, svNewVersion, svWrongBytes, svWrongRange };

class ResumeTest : public kvtest::UpgradeTest {
protected:
  void SetUp() override {
    UpgradeTest::SetUp();
    SetInstalledVersion("140");
    whole.resize(600000);
    for (std::size_t i = 0; i < whole.size(); ++i) whole[i] = static_cast<char>(kvtest::PatternByte(i));
    other = std::string(700000, 'n');
  }
  void Serve(TServer second) {
    server.Route("/pkg/kv150.zip", [this, second](const Request& r) {
      requests.push_back(r);
      if (requests.size() == 1) {
        // The first answer announces the whole package and breaks off at half.
        Response cut = Response::Text(whole, "application/zip");
        cut.headers = {{"ETag", "\"v150\""}, {"Last-Modified", "Sun, 03 Jan 2027 09:00:00 GMT"}};
        cut.dropAfter = whole.size() / 2;
        return cut;
      }
      const std::string half = std::to_string(whole.size() / 2);
      const bool asked = r.Header("Range") == "bytes=" + half + "-" && r.Header("If-Range") == "\"v150\"";
      switch (second) {
        case TServer::svRanges:
        case TServer::svWrongBytes:
        case TServer::svWrongRange: {
          if (!asked) return Response::Text(whole, "application/zip");
          std::string rest = whole.substr(whole.size() / 2);
          if (second == TServer::svWrongBytes) rest[100] ^= 1;
          Response part = Response::Text(rest, "application/zip");
          part.status = 206;
          const std::string from = second == TServer::svWrongRange ? "0" : half;
          part.headers = {{"ETag", "\"v150\""},
                          {"Content-Range", "bytes " + from + "-" + std::to_string(whole.size() - 1) + "/" +
                                                std::to_string(whole.size())}};
          return part;
        }
        case TServer::svIgnoresRanges:
          return Response::Text(whole, "application/zip");
        case TServer::svNewVersion: {
          // If-Range names the old ETag: the server sends the new file whole, as RFC 9110 says.
          Response fresh = Response::Text(other, "application/zip");
          fresh.headers = {{"ETag", "\"v151\""}};
          return fresh;
        }
      }
      return Response::Status(500);
    });
  }
  std::string Published(const std::string& package) {
    return Descriptor("150", "kv150.zip", "SHA256=" + kvtest::Sha256Of(package) + "\r\n");
  }
  bool MemoHas(const std::string& text) const {
    for (int i = 0; i < form->MemoProgAct->Lines().Count(); ++i)
      if (form->MemoProgAct->Lines()[i].find(text) != std::string::npos) return true;
    return false;
  }

  std::string whole, other;
  std::vector<Request> requests;
};

TEST_F(ResumeTest, ACutDownloadGoesOnWhereItStoppedOrStartsAgainAsTheServerAnswers) {
  struct Case {
    const char* what;
    TServer server;
    bool newVersion;   // the descriptor publishes the other package the second time
    bool stored;       // the second check stores the package
    const char* memo;  // a line the second check writes; nullptr: none about resuming
  };
  const Case cases[] = {
      {"ranges", TServer::svRanges, false, true, "Resuming the download at 293.0 KiB of 585.9 KiB"},
      {"ranges ignored", TServer::svIgnoresRanges, false, true, nullptr},
      {"ETag changed", TServer::svNewVersion, true, true, nullptr},
      {"a resumed file that does not match", TServer::svWrongBytes, false, false, "Resuming the download"},
      {"another range than asked", TServer::svWrongRange, false, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    requests.clear();
    std::filesystem::remove(Path("kv150.zip"));
    Serve(c.server);
    Publish(Published(whole));
    dialogs.Clear();
    Check();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(Exists("kv150.zip"));
    ASSERT_TRUE(Exists(kResumed)) << "the cut download was not kept";
    EXPECT_EQ(Read(kResumed), whole.substr(0, whole.size() / 2));
    EXPECT_TRUE(Idle());

    if (c.newVersion) Publish(Published(other));
    dialogs.Clear();
    form->MemoProgAct->Lines().Clear();
    Check();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].Header("Range"), "bytes=" + std::to_string(whole.size() / 2) + "-");
    EXPECT_EQ(requests[1].Header("If-Range"), "\"v150\"");
    if (c.stored) {
      EXPECT_EQ(Read("kv150.zip"), c.newVersion ? other : whole);
      EXPECT_EQ(Texts(), std::vector<std::string>{updater::UpgradeNotice("kv150.zip")});
    } else {
      EXPECT_FALSE(Exists("kv150.zip"));
      ASSERT_EQ(Texts().size(), 1u);
    }
    if (c.memo) {
      EXPECT_TRUE(MemoHas(c.memo)) << c.memo;
    }
    if (!c.memo) {
      EXPECT_FALSE(MemoHas("Resuming"));
    }
    // Stored or refused, nothing is kept to go on from.
    EXPECT_FALSE(Exists(kResumed));
    EXPECT_FALSE(Exists(std::string(kResumed) + ".info"));
    EXPECT_TRUE(Idle());
  }
}

TEST_F(ResumeTest, PartialFilesOfAnotherPackageOrOlderThanAWeekAreRemoved) {
  Serve(TServer::svRanges);
  Publish(Published(whole));
  Write(".kvdownload-resume-kv140.zip.part", "an older package's");
  Write(".kvdownload-resume-kv140.zip.part.info", "url=http://old/kv140.zip\nlength=99\n");
  Check();
  ASSERT_TRUE(Exists(kResumed));
  EXPECT_FALSE(Exists(".kvdownload-resume-kv140.zip.part"));
  EXPECT_FALSE(Exists(".kvdownload-resume-kv140.zip.part.info"));

  // A week and a day later the kept half is no use any more: the download starts again.
  const std::time_t old = std::time(nullptr) - 8 * 24 * 60 * 60;
  const utimbuf times{old, old};
  ASSERT_EQ(::utime(Path(kResumed).c_str(), &times), 0);
  Check();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[1].HasHeader("Range"));
  EXPECT_EQ(Read("kv150.zip"), whole);
}

}  // namespace

namespace {

// A package that arrives at 200 bytes a second, far below the 1 KiB a second a poor mobile line
// still keeps: given up after the 30 s of the receive time-out with the reason, its bytes kept
// to go on from at the next check.
TEST_F(ResumeTest, APackageBelowTheFloorRateIsGivenUpAndWhatCameIsKept) {
  Response slow = Response::Text(std::string(100000, 's'), "application/zip");
  slow.trickle = std::chrono::milliseconds(5);
  slow.headers = {{"ETag", "\"v150\""}};
  server.Route("/pkg/kv150.zip", slow);
  Publish(Published(std::string(100000, 's')));
  const auto start = std::chrono::steady_clock::now();
  Check();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(Texts(), std::vector<std::string>{"Error 12002 (timed out) reading URL."});
  // Not the 500 s the body would take.
  EXPECT_LT(took, std::chrono::seconds(120));
  EXPECT_FALSE(Exists("kv150.zip"));
  EXPECT_TRUE(Exists(kResumed));
  EXPECT_GT(Read(kResumed).size(), 0u);
  EXPECT_TRUE(Idle());
}

}  // namespace
