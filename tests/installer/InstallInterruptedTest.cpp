// The built install killed at several points of a run (SIGKILL, as a power cut ends it), then run
// again: what the dead run left in the folder is undone from its journal or removed, and the
// folder never claims a complete install it does not hold.
#include <algorithm>

#include "tests/installer/InstallProcessFixture.h"
#include "tests/installer/RecordedManifest.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace kvtest;

class InstallInterruptedTest : public InstallProcessTest {
protected:
  // install --target folder --no-group, as a user types it; argv before it (strace) if given.
  Output Run(const fs::path& folder, const std::vector<std::string>& before = {}) {
    std::vector<std::string> argv = before;
    for (const std::string& a :
         {(root / "program" / "install").string(), std::string("--target"), folder.string(), std::string("--no-group")})
      argv.push_back(a);
    fs::remove(Log());
    // The leak checker of a sanitizer build cannot work in a process that strace traces.
    std::vector<std::string> environment = env;
    if (!before.empty()) environment.push_back("ASAN_OPTIONS=detect_leaks=0");
    Process p(argv, environment, Log().string(), false, root.string());
    EXPECT_TRUE(p.Started());
    int status = p.Wait(60s);
    return {status, ReadAll(Log())};
  }
  void Pack(const fs::path& into) {
    fs::remove(into);
    Output packed =
        Shell(Quote(KV_MAKE_KVSETUP) + " " + Quote((root / "product").string()) + " " + Quote(into.string()));
    ASSERT_EQ(packed.status, 0) << packed.text;
  }
  // The product of the next version: every file changed, one file more.
  void NextVersion() {
    for (const auto& [name, bytes] : Product()) rartest::WriteFile((root / "product" / name).string(), "2.1 " + name);
    rartest::WriteFile((root / "product" / "signatures" / "kvsig2.dat").string(), "new signatures");
  }
  // The product as it lands in folder, with the marker and the record of them.
  std::map<std::string, std::string> Installed(const fs::path& folder) const {
    auto tree = rartest::Snapshot((root / "product").string());
    tree["kvsetup.manifest"] = RecordedManifest(folder, tree);
    tree["kvsetup.end"] = "f:";
    return tree;
  }
  static std::vector<std::string> PrivateEntries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().filename().string().rfind(".kvsetup", 0) == 0) names.push_back(e.path().filename().string());
    return names;
  }
};

// Killed while the library unpacks: its private folder is all it left, and the next run removes it.
TEST_F(InstallInterruptedTest, ARunKilledWhileUnpackingLeavesNothingAfterTheNext) {
  fs::path start = root / "start";
  UseFakeLibrary(KV_FAKE_UNRAR_DIR,
                 "file Kelvoran size=4 blocks=4 write=1\n"
                 "file sigupdate size=8 blocks=4,4 wait=30000 write=1\n"
                 "file kvsetup.end write=1");
  std::vector<std::string> argv = {(root / "program" / "install").string(), "--target", start.string(), "--no-group"};
  auto killed = std::make_unique<Process>(argv, env, Log().string(), false, root.string());
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const std::string& name : PrivateEntries(start))
          if (fs::exists(start / name / "Kelvoran")) return true;
        return false;
      },
      20s))
      << ReadAll(Log());
  killed->Signal(SIGKILL);
  killed->Wait(10s);
  ASSERT_FALSE(PrivateEntries(start).empty()) << "the killed run left its private folder";

  fs::remove(root / "program" / "libunrar.so");
  Output second = Run(start);
  EXPECT_EQ(second.status, 0) << second.text;
  EXPECT_NE(second.text.find("An interrupted install was undone"), std::string::npos) << second.text;
  EXPECT_EQ(rartest::Snapshot(start.string()), Installed(start));
}

// SIGTERM (and SIGINT, SIGHUP) to install --target while it unpacks cancels the install with its
// undo: status 1, the reason, and nothing of it left.
TEST_F(InstallInterruptedTest, ASignalToTheCommandLineCancelsWithTheUndo) {
  fs::path start = root / "start";
  rartest::WriteFile((start / "Kelvoran").string(), "an earlier Kelvoran");
  const auto before = rartest::Snapshot(start.string());
  UseFakeLibrary(KV_FAKE_UNRAR_DIR,
                 "file Kelvoran size=40 wait=100 blocks=1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1 write=1");
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    std::vector<std::string> argv = {(root / "program" / "install").string(), "--target", start.string(), "--no-group"};
    fs::remove(Log());
    Process run(argv, env, Log().string(), false, root.string());
    ASSERT_TRUE(WaitFor([&] { return ReadAll(Log()).find("Extracting file : Kelvoran") != std::string::npos; }, 20s))
        << ReadAll(Log());
    run.Signal(signal);
    EXPECT_EQ(run.Wait(20s), 1) << ReadAll(Log());
    EXPECT_NE(ReadAll(Log()).find("install: " + start.string() + ": the install was cancelled"), std::string::npos)
        << ReadAll(Log());
    EXPECT_EQ(rartest::Snapshot(start.string()), before);
  }
}

// Killed while it moves the new files over an earlier install, at several moves: while the run
// is dead the folder holds no completion marker (the earlier one went aside first), and the next
// run gives every earlier file back from the journal before it does anything else. A run killed
// after its marker was placed was complete: the next one only removes what it left.
TEST_F(InstallInterruptedTest, ARunKilledWhileMovingIsUndoneByTheNext) {
  if (Shell("strace -V").status != 0) GTEST_SKIP() << "strace is not installed (scripts/install-deps.sh installs it)";
  fs::path earlier = root / "earlier";
  fs::create_directories(earlier);
  ASSERT_EQ(Run(earlier).status, 0) << ReadAll(Log());
  const auto earlierTree = rartest::Snapshot(earlier.string());
  ASSERT_EQ(earlierTree, Installed(earlier));
  NextVersion();
  fs::path next = root / "next.dat", damaged = root / "damaged.dat";
  Pack(next);
  rartest::WriteFile(damaged.string(), "not an archive");

  // The moves of the upgrade, counted on a copy: the earlier marker goes aside first, then each
  // earlier file aside and its new one in, the new marker last. After it, the clean-up removes
  // the emptied private folders (unlinkat).
  fs::path counted = root / "counted";
  ASSERT_EQ(Shell("cp -a " + Quote(earlier.string()) + " " + Quote(counted.string())).status, 0);
  fs::copy_file(next, root / "program" / "kvsetup.dat", fs::copy_options::overwrite_existing);
  ASSERT_EQ(Run(counted, {"/usr/bin/strace", "-f", "-qq", "-o", (root / "moves.txt").string(), "-e", "trace=renameat"})
                .status,
            0);
  std::istringstream traced(ReadAll(root / "moves.txt"));
  int moves = 0;
  for (std::string line; std::getline(traced, line);) moves += line.find("renameat(") != std::string::npos;
  ASSERT_GT(moves, 4);
  struct Point {
    const char* syscall;
    int when;
    bool complete;  // the marker was placed before the kill
  };
  const Point points[] = {{"renameat", 2, false},
                          {"renameat", moves / 2, false},
                          {"renameat", moves - 1, false},
                          {"renameat", moves, false},
                          {"unlinkat", 1, true}};
  for (const Point& point : points) {
    SCOPED_TRACE(std::string(point.syscall) + " " + std::to_string(point.when));
    fs::path folder = root / ("upgrade-" + std::string(point.syscall) + std::to_string(point.when));
    ASSERT_EQ(Shell("cp -a " + Quote(earlier.string()) + " " + Quote(folder.string())).status, 0);
    fs::copy_file(next, root / "program" / "kvsetup.dat", fs::copy_options::overwrite_existing);
    Output killed =
        Run(folder, {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e", std::string("trace=") + point.syscall,
                     "-e", std::string("inject=") + point.syscall + ":signal=KILL:when=" + std::to_string(point.when)});
    ASSERT_NE(killed.status, 0) << killed.text;
    ASSERT_FALSE(PrivateEntries(folder).empty()) << "not killed mid-run";
    EXPECT_EQ(fs::exists(folder / "kvsetup.end"), point.complete) << "a completion marker while half installed";

    // The next run cannot install (its archive is damaged): what it did first shows alone.
    fs::copy_file(damaged, root / "program" / "kvsetup.dat", fs::copy_options::overwrite_existing);
    Output after = Run(folder);
    EXPECT_EQ(after.status, 1) << after.text;
    if (point.complete) {
      EXPECT_NE(after.text.find("the leftovers of an interrupted install were removed"), std::string::npos)
          << after.text;
      EXPECT_EQ(rartest::Snapshot(folder.string()), Installed(folder)) << "the complete install stays";
    } else {
      EXPECT_NE(after.text.find("An interrupted install was undone"), std::string::npos) << after.text;
      EXPECT_EQ(rartest::Snapshot(folder.string()), earlierTree) << "the earlier install, whole";
    }
  }
  // And the upgrade then goes through.
  fs::path folder = root / ("upgrade-renameat" + std::to_string(moves / 2));
  fs::copy_file(next, root / "program" / "kvsetup.dat", fs::copy_options::overwrite_existing);
  Output last = Run(folder);
  EXPECT_EQ(last.status, 0) << last.text;
  EXPECT_EQ(rartest::Snapshot(folder.string()), Installed(folder));
}

}  // namespace
