// What a hostile update server or a crowded program folder can do to the working files, and
// what the LiveUpdater does about it.
#include "tests/updater/UpdaterFixture.h"

#include <unistd.h>

#include "platform/vcl/rtl/IniFiles.h"
#include "platform/vcl/rtl/TextFile.h"

using kvtest::Response;
using kvtest::UpdaterTest;
using namespace updater;

namespace {

namespace fs = std::filesystem;

class HostileFilesTest : public UpdaterTest {
protected:
  void Publish(const std::string& base, const std::string& packagePath = "/pkg/kv150.zip") {
    server.Route("/lupdate/kvupd.ini", Response::Text("[UGINFO]\r\nCurVer=150\r\nUpgradeURL=" +
                                                      server.Url(packagePath) + "\r\nBase=" + base + "\r\n"));
  }
  void CheckProgram() {
    Run([&] { form->sbProgUpdateClick(form); });
  }
  void CheckSignatures() {
    Run([&] { form->sbDoUpdateClick(form); });
  }
  std::vector<std::string> LeftoverDownloads() const {
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().ends_with(".part")) left.push_back(e.path().filename().string());
    return left;
  }
};

// A link planted under the name of a file the LiveUpdater writes points at a file of the user
// elsewhere: the write must replace the link, never land in that file.
TEST_F(HostileFilesTest, PlantedLinksAreReplacedNotWrittenThrough) {
  server.Route("/lupdate/kvupd.cfg", Response::Text("server bytes\r\n%cnt%3\r\n"));
  server.Route("/pkg/kv150.zip", Response::Text("package bytes"));
  Publish("kv150.zip");
  struct {
    std::string name;
    std::function<void()> write;
    bool written;  // the program writes a file of that name
  } cases[] = {
      {"kvupd.cfg", [&] { CheckSignatures(); }, true},
      {"kvupd.ini", [&] { CheckProgram(); }, true},
      {"kv150.zip", [&] { CheckProgram(); }, true},
      // The download's temporary name of earlier versions.
      {".kv150.zip.part", [&] { CheckProgram(); }, false},
      {"iphist.dat",
       [&] {
         delete form;
         form = new updater::TForm1(nullptr);
         form->IPWatch->CheckNow();
       },
       true},
  };
  fs::create_directories(dir / "outside");
  for (auto& c : cases) {
    const fs::path victim = dir / "outside" / "victim.txt";
    std::ofstream(victim) << "the user's own file";
    fs::remove(Path(c.name));
    fs::create_symlink(victim, Path(c.name));
    dialogs.Clear();
    c.write();
    EXPECT_EQ(Read("outside/victim.txt"), "the user's own file") << c.name;
    if (c.written) {
      EXPECT_FALSE(fs::is_symlink(Path(c.name))) << c.name << ": " << ::testing::PrintToString(Texts());
    }
    EXPECT_EQ(Texts().size(), c.name == "kvupd.cfg" || c.name == "iphist.dat" ? 0u : 1u) << c.name;
    fs::remove(Path(c.name));
  }
  EXPECT_TRUE(LeftoverDownloads().empty()) << ::testing::PrintToString(LeftoverDownloads());
}

// A second LiveUpdater in the same folder downloads the same package while the first one is
// half-way: each must store one whole download, and neither may announce anything else.
TEST_F(HostileFilesTest, TwoLiveUpdatersInOneFolderEachStoreAWholePackage) {
  const std::string first(60000, 'a'), second(40000, 'b');
  std::atomic<int> served{0};
  server.Route("/pkg/kv150.zip", [&](const kvtest::Request&) {
    Response r = Response::Text(served++ == 0 ? first : second);
    r.chunkSize = 1000;
    r.framing = Response::Framing::kChunked;
    return r;
  });
  Publish("kv150.zip");
  std::unique_ptr<updater::TForm1> other;
  bool started = false;
  form->HTTP->OnTransferProgress = [&](vcl::TObject*, http::THTTPProgressInfo info) {
    if (started || info.BytesRead == 0 || served == 0) return;
    started = true;
    other = std::make_unique<updater::TForm1>(nullptr);
    other->IPWatch->CheckNow();
    Run([&] { other->sbProgUpdateClick(other.get()); });
  };
  CheckProgram();
  ASSERT_TRUE(started);
  EXPECT_EQ(served, 2);
  const std::string stored = Read("kv150.zip");
  EXPECT_TRUE(stored == first || stored == second) << "a mixed package of " << stored.size() << " bytes";
  EXPECT_EQ(Texts(), (std::vector<std::string>{UpgradeNotice("kv150.zip"), UpgradeNotice("kv150.zip")}));
  EXPECT_TRUE(LeftoverDownloads().empty()) << ::testing::PrintToString(LeftoverDownloads());
}

TEST_F(HostileFilesTest, ALongPackageNameIsStored) {
  const std::string base = std::string(246, 'k') + ".zip";
  server.Route("/pkg/kv150.zip", Response::Text("package bytes"));
  Publish(base);
  CheckProgram();
  EXPECT_EQ(Texts(), std::vector<std::string>{UpgradeNotice(base)});
  EXPECT_EQ(Read(base), "package bytes");
  EXPECT_TRUE(LeftoverDownloads().empty());
}

// A package stored under the name of one of the suite's files would replace the running
// program, a library it loads, or a working file that the close then deletes.
TEST_F(HostileFilesTest, ABaseNamingOneOfTheSuitesOwnFilesIsRefused) {
  server.Route("/pkg/kv150.zip", Response::Text("package bytes"));
  for (std::string base :
       {"sigupdate", "install", "webguide", "Kelvoran", "libunrar.so", "libunrar.so.5", "sitenews.rtf", "kvupd.cfg",
        "kvupd.ini", "iphist.dat", "kvsetup.dat", "SigUpdate", "KVUPD.INI"}) {
    const bool descriptor = base == "kvupd.ini" || base == "KVUPD.INI";
    if (!descriptor) Write(base, "own " + base);
    Publish(base);
    dialogs.Clear();
    std::size_t before = server.RequestCount();
    CheckProgram();
    ASSERT_EQ(dialogs.Shown().size(), 1u) << base;
    EXPECT_EQ(dialogs.Shown()[0].Caption, "Signature RErizizo");
    EXPECT_EQ(dialogs.Shown()[0].Text,
              "The upgrade package name '" + base + "' is one of the LiveUpdater's own files; nothing was downloaded.");
    EXPECT_EQ(server.RequestCount(), before + 1) << base << ": only the descriptor was fetched";
    if (descriptor)
      EXPECT_EQ(Read("kvupd.ini").substr(0, 8), "[UGINFO]") << base;
    else
      EXPECT_EQ(Read(base), "own " + base);
    EXPECT_TRUE(Idle());
    if (!descriptor) fs::remove(Path(base));
  }
  EXPECT_TRUE(LeftoverDownloads().empty());
  for (const char* other : {"kv150.zip", "sigupdate.zip", "install.txt", "libunrar", "kvupd.ini.bak", "Kelvoran 1.5"})
    EXPECT_FALSE(IsSuiteFileName(other)) << other;
}

// The descriptor as an editor on Windows saves it: with a byte-order mark, in UTF-8 or UTF-16.
TEST_F(HostileFilesTest, AByteOrderMarkDoesNotHideTheUpgrade) {
  const std::string ini = "[UGINFO]\r\nTitle=Kelvoran 1.5\r\nCurVer=150\r\nUpgradeURL=" + server.Url("/pkg/kv150.zip") +
                          "\r\nBase=kv150.zip\r\n";
  auto utf16 = [&](bool big) {
    std::string bytes = big ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ini) bytes += big ? std::string{'\0', c} : std::string{c, '\0'};
    return bytes;
  };
  server.Route("/pkg/kv150.zip", Response::Text("package bytes"));
  for (const std::string& bytes : {"\xEF\xBB\xBF" + ini, utf16(false), utf16(true)}) {
    dialogs.Clear();
    fs::remove(Path("kv150.zip"));
    server.Route("/lupdate/kvupd.ini", Response::Text(bytes));
    CheckProgram();
    EXPECT_EQ(form->lblTitle->Caption(), "Kelvoran 1.5");
    EXPECT_EQ(form->PublishedVersion(), 150);
    EXPECT_EQ(Texts(), std::vector<std::string>{UpgradeNotice("kv150.zip")});
    EXPECT_EQ(Read("kv150.zip"), "package bytes");
  }
}

// A descriptor or a news larger than the program would read stops downloading as soon as it
// passes that size: a failed fetch whose box says why, not a full disk.
TEST_F(HostileFilesTest, AnOversizedDownloadStopsAtTheSizeTheProgramReads) {
  server.Route("/lupdate/kvupd.cfg", Response::Text("x\r\n%cnt%4\r\n"));
  CheckSignatures();
  ASSERT_EQ(form->NewSignatureCount(), 4);
  dialogs.Clear();
  constexpr std::uint64_t kMore = 4 << 20;
  struct {
    const char* name;
    std::uint64_t limit;
    std::function<void()> fetch;
    std::vector<std::string> boxes;  // before the reason
  } cases[] = {
      {"sitenews.rtf", static_cast<std::uint64_t>(vcl::TRichEdit::MaxLoadBytes), [&] { form->Timer1Timer(form); }, {}},
      {"kvupd.cfg",
       1 << 20,
       [&] { CheckSignatures(); },
       {"The LiveUpdater had an error! - The update file could not be downloaded!"}},
      {"kvupd.ini",
       1 << 20,
       [&] { CheckProgram(); },
       {"An error occured in the LiveUpdate process! Try the LiveUpdater again.."}},
  };
  for (auto& c : cases) {
    const std::string path = std::string("/lupdate/") + c.name;
    server.Route(path, Response::Generated(c.limit + kMore));
    dialogs.Clear();
    Run(c.fetch);
    std::vector<std::string> boxes = c.boxes;
    const std::string size = c.limit == 1 << 20 ? "1 MiB" : "16 MiB";
    boxes.push_back("The file " + path + " from the update server is larger than " + size +
                    "; its download was stopped.");
    EXPECT_EQ(Texts(), boxes) << c.name;
    EXPECT_LE(fs::file_size(Path(c.name)), c.limit) << c.name;
    EXPECT_TRUE(Idle()) << c.name;
  }
  EXPECT_EQ(form->reSiteNews->Text(), "The site news could not be downloaded!");
  EXPECT_NE(Panel0(), Prefixed("Site News downloaded"));
  EXPECT_EQ(form->NewSignatureCount(), 4);
  EXPECT_EQ(form->PublishedVersion(), 0);
  EXPECT_EQ(form->lblTitle->Caption(), "");

  // A descriptor of just the size is read as always.
  std::string cfg = "x\r\n%cnt%9\r\n";
  cfg += std::string((1 << 20) - cfg.size(), 'y');
  server.Route("/lupdate/kvupd.cfg", Response::Text(cfg));
  dialogs.Clear();
  CheckSignatures();
  EXPECT_TRUE(Texts().empty()) << ::testing::PrintToString(Texts());
  EXPECT_EQ(form->NewSignatureCount(), 9);
}

}  // namespace
