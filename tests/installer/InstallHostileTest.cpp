// The built install into folders that other people or programs have prepared or change while it
// runs: links standing in the folder, a folder removed meanwhile, a folder above it renamed
// meanwhile, a second installer, errors of the archive and of the folder, a folder path too long
// for the library, a program folder whose name is not UTF-8, an archive in volumes.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "tests/installer/InstallProcessFixture.h"
#include "tests/installer/RecordedManifest.h"
#include "tests/support/SlowMount.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace kvtest;

// A FAT file system (no letter case, no links, no ':' in names) through FUSE, where fusefat,
// mkfs.vfat and /dev/fuse are there. Its daemon runs in the foreground as the test's own
// process, so that it ends with the test whatever the test inherited.
struct FatMount {
  FatMount(const fs::path& root, const fs::path& at) : at(at) {
    fs::create_directories(at);
    if (rartest::Run(root.string(), "truncate -s 8M fat.img && mkfs.vfat fat.img >/dev/null 2>&1") != 0) return;
    daemon = std::make_unique<Process>(
        std::vector<std::string>{"/usr/bin/fusefat", "-f", "-o", "rw+", (root / "fat.img").string(), at.string()},
        std::vector<std::string>{}, (root / "fusefat.log").string(), false, root.string());
    mounted =
        daemon->Started() &&
        WaitFor([&] { return ReadAll("/proc/self/mountinfo").find(" " + at.string() + " ") != std::string::npos; },
                10s);
  }
  ~FatMount() {
    if (mounted) rartest::Run("/", "fusermount -u -z " + Quote(at.string()));
    daemon.reset();
  }
  fs::path at;
  std::unique_ptr<Process> daemon;
  bool mounted = false;
};

// A small tmpfs of the test's own at a folder, where one can be mounted (as root).
struct TmpfsMount {
  TmpfsMount(const fs::path& at, const std::string& size) : at(at) {
    fs::create_directories(at);
    mounted =
        rartest::Run("/", "mount -t tmpfs -o size=" + size + " tmpfs " + Quote(at.string()) + " 2>/dev/null") == 0;
  }
  ~TmpfsMount() {
    if (mounted) rartest::Run("/", "umount -l " + Quote(at.string()));
  }
  fs::path at;
  bool mounted = false;
};

class InstallHostileTest : public InstallProcessTest {
protected:
  // The program in its folder, started in the folder cwd, its output into log.
  std::unique_ptr<Process> StartProgram(const fs::path& folder, const fs::path& cwd, const fs::path& log) {
    auto p = std::make_unique<Process>(std::vector<std::string>{(folder / "install").string()}, env, log.string(),
                                       false, cwd.string());
    EXPECT_TRUE(p->Started());
    return p;
  }

  // Starts the installer in cwd, answers Yes, presses INSTALL and returns the title of the
  // box that follows: "Confirm" for the success question, "Error" for a failure.
  std::string InstallInto(const fs::path& cwd) {
    program = StartProgram(root / "program", cwd, Log());
    if (!Answer("Confirm", "y")) return "no start question";
    std::string main = MainWindow();
    if (main.empty()) return "no window";
    PressInstall(main);
    std::string box;
    WaitFor(
        [&] {
          for (const auto& w : desktop->Server().Windows(program->Pid()))
            if (w.Name == "Confirm" || w.Name == "Error") box = w.Name;
          return !box.empty();
        },
        30s);
    return box;
  }
  // Starts the installer in start with the stand-in library, answers Yes, presses INSTALL and
  // waits until the first file of the stand-in's list, Kelvoran, is somewhere below watched.
  bool InstallUntilTheFirstFile(const fs::path& start, const fs::path& watched) {
    program = StartProgram(root / "program", start, Log());
    if (!Answer("Confirm", "y")) return false;
    PressInstall(MainWindow());
    return WaitFor(
        [&] {
          std::error_code e;
          for (auto it = fs::recursive_directory_iterator(watched, e); !e && it != fs::recursive_directory_iterator();
               it.increment(e))
            if (it->path().filename() == "Kelvoran") return true;
          return false;
        },
        20s);
  }
  // Answers the outcome's box (No to the program group) and waits for the end.
  void Finish(const std::string& box) {
    EXPECT_TRUE(Answer(box, box == "Confirm" ? "n" : "Return")) << ReadAll(Log());
    EXPECT_EQ(Exit(), 0) << ReadAll(Log());
  }
  // The files of the product as they land in folder, with the marker and the record of them.
  std::map<std::string, std::string> Installed(const fs::path& folder) const {
    auto tree = rartest::Snapshot((root / "product").string());
    tree["kvsetup.manifest"] = RecordedManifest(folder, tree);
    tree["kvsetup.end"] = "f:";
    return tree;
  }
  // The archive beside the installer packed anew from the product folder.
  void Repack() {
    fs::remove(root / "program" / "kvsetup.dat");
    Pack(root / "program" / "kvsetup.dat");
  }
  void Pack(const fs::path& into, const std::string& extra = {}) {
    Output packed =
        Shell(Quote(KV_MAKE_KVSETUP) + " " + extra + Quote((root / "product").string()) + " " + Quote(into.string()));
    ASSERT_EQ(packed.status, 0) << packed.text;
  }
};

TEST_F(InstallHostileTest, LinksInTheFolderAreReplacedAndNeverFollowed) {
  fs::path outside = root / "outside";
  fs::create_directories(outside / "folder");
  rartest::WriteFile((outside / "existing").string(), "keep me");
  fs::path start = root / "start";
  fs::create_symlink(outside / "victim", start / "Kelvoran");     // dangling
  fs::create_symlink(outside / "existing", start / "sigupdate");  // to a file
  fs::create_symlink(outside / "folder", start / "signatures");   // to a folder the archive's paths pass
  fs::create_symlink(outside / "marker", start / "kvsetup.end");  // the marker, dangling
  auto before = rartest::Snapshot(outside.string());
  // A link of the product's own arrives as a link.
  fs::create_symlink("kelvoranhelp.html", root / "product" / "help.html");
  fs::permissions(root / "product" / "signatures", fs::perms(0750));
  Repack();

  std::string box = InstallInto(start);
  EXPECT_EQ(box, "Confirm") << ReadAll(Log());
  Finish(box);
  EXPECT_EQ(rartest::Snapshot(outside.string()), before) << "nothing written outside the chosen folder";
  EXPECT_EQ(rartest::Snapshot(start.string()), Installed(start));
  EXPECT_EQ(fs::status(start / "signatures").permissions(), fs::perms(0750)) << "the folder's own permissions";
}

TEST_F(InstallHostileTest, AMarkerLeftAsAFolderDoesNotFailTheInstall) {
  fs::create_directories(root / "start" / "kvsetup.end");
  std::string box = InstallInto(root / "start");
  EXPECT_EQ(box, "Confirm") << ReadAll(Log());
  Finish(box);
  EXPECT_EQ(rartest::Snapshot((root / "start").string()), Installed(root / "start"));
}

TEST_F(InstallHostileTest, TheFolderRemovedDuringTheExtractionEndsInTheFailure) {
  // A stand-in that writes as the library does, by path, making missing folders again.
  UseFakeLibrary(KV_FAKE_UNRAR_DIR,
                 "file Kelvoran size=4 blocks=4 write=1\n"
                 "file sigupdate size=8 blocks=4,4 wait=1500 write=1\n"
                 "file kvsetup.end write=1");
  fs::path start = root / "start";
  ASSERT_TRUE(InstallUntilTheFirstFile(start, start)) << ReadAll(Log());
  fs::remove_all(start);
  ASSERT_TRUE(Answer("Error", "Return")) << Names() << ReadAll(Log());
  EXPECT_EQ(Exit(), 0);
  EXPECT_NE(ReadAll(Log()).find("removed or replaced"), std::string::npos) << ReadAll(Log());
  // The library writes below the folder it works in, which went with the folder: nothing
  // made the folder again.
  EXPECT_FALSE(fs::exists(start)) << rartest::Snapshot(root.string()).size();
}

TEST_F(InstallHostileTest, AFolderAboveRenamedDuringTheExtractionSteersNoWriteElsewhere) {
  UseFakeLibrary(KV_FAKE_UNRAR_DIR,
                 "file Kelvoran size=4 blocks=4 write=1\n"
                 "file sigupdate size=8 blocks=4,4 wait=800 write=1\n"
                 "file kvsetup.end size=1 blocks=1 wait=1500 write=1");
  fs::path parent = root / "parent", start = parent / "start", outside = root / "outside";
  fs::create_directories(start);
  fs::create_directories(outside);
  ASSERT_TRUE(InstallUntilTheFirstFile(start, parent)) << ReadAll(Log());
  // Someone who may write above the folder moves it away and puts a link to elsewhere in its place.
  fs::rename(parent, root / "moved");
  fs::create_directories(parent);
  fs::create_directory_symlink(outside, start);
  // Until the outcome, the files after go where the folder went, never where the link points.
  bool box = false;
  std::size_t elsewhere = 0;
  WaitFor(
      [&] {
        elsewhere = std::max(elsewhere, rartest::Snapshot(outside.string()).size());
        for (const auto& w : desktop->Server().Windows(program->Pid())) box = box || w.Name == "Error";
        return box;
      },
      30s);
  EXPECT_EQ(elsewhere, 0u) << "files written through the link";
  ASSERT_TRUE(Answer("Error", "Return")) << Names() << ReadAll(Log());
  EXPECT_EQ(Exit(), 0);
  EXPECT_NE(ReadAll(Log()).find("removed or replaced"), std::string::npos) << ReadAll(Log());
  EXPECT_TRUE(rartest::Snapshot((root / "moved" / "start").string()).empty()) << "the moved folder is as it was";
  EXPECT_TRUE(rartest::Snapshot(outside.string()).empty());
}

TEST_F(InstallHostileTest, ASecondInstallerIntoTheSameFolderIsRefused) {
  // The first one extracts slowly (about 16 s, so that it still runs however long a busy machine
  // takes to start the second and close its box); the second has the real archive and library.
  fs::create_directories(root / "second");
  fs::copy_file(root / "program" / "install", root / "second" / "install");
  fs::copy_file(root / "program" / "kvsetup.dat", root / "second" / "kvsetup.dat");
  UseFakeLibrary(KV_FAKE_UNRAR_DIR,
                 "file Kelvoran size=4 blocks=1,1,1,1 wait=4000 write=1\n"
                 "file kvsetup.end write=1");
  fs::path start = root / "start";
  program = StartProgram(root / "program", start, Log());
  ASSERT_TRUE(Answer("Confirm", "y")) << ReadAll(Log());
  PressInstall(MainWindow());
  std::this_thread::sleep_for(500ms);

  fs::path secondLog = root / "second.log";
  std::unique_ptr<Process> first = std::move(program);
  program = StartProgram(root / "second", start, secondLog);
  ASSERT_TRUE(Answer("Confirm", "y")) << ReadAll(secondLog);
  PressInstall(MainWindow());
  std::string box = WaitWindow("Error", 20s);
  EXPECT_FALSE(box.empty()) << Names() << ReadAll(secondLog);
  EXPECT_TRUE(WaitWindow("Confirm", 0ms).empty()) << "the second must not announce success";
  if (!box.empty()) Keys(box, "Return");
  EXPECT_EQ(Exit(), 0) << ReadAll(secondLog);
  EXPECT_NE(ReadAll(secondLog).find("another installer is installing into this folder"), std::string::npos)
      << ReadAll(secondLog);

  // A marker put there by anyone else does not end the first install while it runs.
  program = std::move(first);
  rartest::WriteFile((start / "kvsetup.end").string(), "");
  EXPECT_TRUE(WaitWindow("Confirm", 2500ms).empty()) << "success announced while the extraction still runs";
  ASSERT_FALSE(WaitWindow("Confirm", 20s).empty()) << Names() << ReadAll(Log());
  Finish("Confirm");
  EXPECT_EQ(ReadAll(start / "Kelvoran"), std::string(4, '\0'));
}

// Removed as soon as it appears, before the window's next tick: the run knows that it placed it.
TEST_F(InstallHostileTest, AMarkerRemovedRightAfterItWasPlacedDoesNotHangTheInstall) {
  fs::path start = root / "start";
  program = StartProgram(root / "program", start, Log());
  ASSERT_TRUE(Answer("Confirm", "y")) << ReadAll(Log());
  PressInstall(MainWindow());
  ASSERT_TRUE(WaitFor(
      [&] {
        std::error_code e;
        return fs::remove(start / "kvsetup.end", e);
      },
      20s))
      << ReadAll(Log());
  ASSERT_TRUE(Answer("Confirm", "n")) << Names() << ReadAll(Log());
  EXPECT_EQ(Exit(), 0) << ReadAll(Log());
  for (const auto& [name, bytes] : Product()) EXPECT_EQ(ReadAll(start / name), bytes) << name;
}

// The folder's lock is a file of the installing user's own: another user who can only read the
// folder cannot hold it, and a program of the same user that holds it is not called an installer.
TEST_F(InstallHostileTest, OnlyAnInstallerThatMayWriteTheFolderHoldsItsLock) {
  fs::path start = root / "start";
  auto hold = [&](const std::string& command) {
    auto p = std::make_unique<Process>(std::vector<std::string>{"/bin/sh", "-c", command}, env,
                                       (root / "holder.log").string(), false, root.string());
    EXPECT_TRUE(p->Started());
    // flock takes the lock before it starts sleep.
    WaitFor(
        [&] {
          return Shell("pgrep -P " + std::to_string(p->Pid()) + " -x sleep").status == 0 ||
                 Shell("pgrep -x sleep -s " + std::to_string(p->Pid())).status == 0;
        },
        5s);
    return p;
  };

  // A program of this user's that holds the lock file.
  rartest::WriteFile((start / ".kvsetup.lock").string(), "");
  auto same = hold("exec flock " + Quote((start / ".kvsetup.lock").string()) + " sleep 60");
  std::string box = InstallInto(start);
  EXPECT_EQ(box, "Error") << ReadAll(Log());
  Finish(box);
  EXPECT_NE(ReadAll(Log()).find(start.string() + ": the folder is locked by another program"), std::string::npos)
      << ReadAll(Log());
  EXPECT_EQ(ReadAll(Log()).find("another installer"), std::string::npos) << ReadAll(Log());
  same.reset();

  if (::geteuid() != 0) GTEST_SKIP() << "another user can be made only by root";
  const std::string user = "kvtest-other";
  if (Shell("id -u " + user).status != 0 && Shell("useradd --system --no-create-home " + user).status != 0)
    GTEST_SKIP() << "no other user could be made";
  // The other user may read the folder, not write it, and locks it as it likes.
  for (fs::path p = start; p != p.parent_path(); p = p.parent_path()) {
    if (p == root.parent_path()) break;
    fs::permissions(p, fs::perms(0755), fs::perm_options::replace);
  }
  auto other = hold("exec runuser -u " + user + " -- flock " + Quote(start.string()) + " sleep 60");
  fs::remove(Log());
  box = InstallInto(start);
  EXPECT_EQ(box, "Confirm") << ReadAll(Log());
  Finish(box);
  EXPECT_EQ(rartest::Snapshot(start.string()), Installed(start)) << "the lock file goes when the run ends";
}

// A mount that does not answer (its statfs waits for ten minutes) holds up neither the window
// nor the install nor the program's end.
TEST_F(InstallHostileTest, AMountThatDoesNotAnswerHoldsUpNothing) {
  kvtest::SlowMount dead(root / "dead", 600);
  if (!dead.Ready()) GTEST_SKIP() << dead.Why();
  std::string box = InstallInto(root / "start");
  EXPECT_EQ(box, "Confirm") << ReadAll(Log());
  Finish(box);
  EXPECT_EQ(rartest::Snapshot((root / "start").string()), Installed(root / "start"));
}

// Each failure names the file and the reason on the error output (the same line as in the
// progress panel), and the folder is left as it was: what was there before stays as it was.
TEST_F(InstallHostileTest, ErrorsSayWhatAndLeaveTheFolderAsItWas) {
  fs::path start = root / "start";
  fs::path archive = root / "program" / "kvsetup.dat";
  fs::path packed = root / "packed.dat";
  fs::copy_file(archive, packed);
  struct Case {
    std::string name;
    std::function<bool()> prepare;  // false: the case cannot be built here
    std::vector<std::string> said;  // in the line on the error output
    std::function<void()> undo;
  };
  auto restoreArchive = [&] {
    fs::remove(archive);
    fs::copy_file(packed, archive);
  };
  const std::vector<Case> cases = {
      {"a damaged file",
       [&] {
         // sigupdate is stored as it is: one byte of it changed breaks its checksum.
         std::string bytes = ReadAll(archive), data = Product()["sigupdate"];
         auto at = bytes.find(data.substr(0, 64));
         if (at == std::string::npos) return false;
         bytes[at + 1000] ^= 0x55;
         rartest::WriteFile(archive.string(), bytes);
         return true;
       },
       {"sigupdate", "damaged"},
       restoreArchive},
      {"an encrypted archive",
       [&] {
         fs::remove(archive);
         fs::create_directories(root / "secret");
         rartest::WriteFile((root / "secret" / "kvsetup.end").string(), "");
         return rartest::Run((root / "product").string(), "rar a -r -psecret -idq " + Quote(archive.string()) + " .") ==
                    0 &&
                rartest::Run((root / "secret").string(),
                             "rar a -psecret -idq " + Quote(archive.string()) + " kvsetup.end") == 0;
       },
       {"encrypted"},
       restoreArchive},
      {"a missing volume",
       [&] {
         fs::remove(archive);
         Pack(archive, "--volume-size 40k ");
         return fs::remove(root / "program" / "kvsetup.d01");
       },
       {"next volume is missing"},
       [&] {
         for (const auto& e : fs::directory_iterator(root / "program"))
           if (e.path().filename().string().rfind("kvsetup.", 0) == 0) fs::remove(e.path());
         restoreArchive();
       }},
      {"a folder where a file goes",
       [&] {
         fs::create_directories(start / "webguide");
         rartest::WriteFile((start / "webguide" / "notes.txt").string(), "mine");
         return true;
       },
       {"webguide", "a folder stands where the archive has a file"},
       [&] { fs::remove_all(start / "webguide"); }},
      {"an immutable file, after others were put in place",
       [&] {
         rartest::WriteFile((start / "webguide").string(), "old webguide");
         return rartest::Run(start.string(), "chattr +i webguide 2>/dev/null") == 0;
       },
       {"webguide", "Operation not permitted"},
       [&] {
         rartest::Run(start.string(), "chattr -i webguide 2>/dev/null");
         fs::remove(start / "webguide");
       }},
      // The marker comes last, after "signatures", which is new here and moved in whole.
      {"an immutable marker, after a new folder was put in place",
       [&] { return rartest::Run(start.string(), "chattr +i kvsetup.end 2>/dev/null") == 0; },
       {"kvsetup.end", "Operation not permitted"},
       [&] { rartest::Run(start.string(), "chattr -i kvsetup.end 2>/dev/null"); }},
  };
  // Files of an earlier install stay as they were, a changed one included.
  rartest::WriteFile((start / "Kelvoran").string(), "an earlier Kelvoran");
  rartest::WriteFile((start / "kvsetup.end").string(), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.prepare()) {
      std::cout << "not tried here: " << c.name << "\n";
      c.undo();
      continue;
    }
    auto before = rartest::Snapshot(start.string());
    fs::remove(Log());
    std::string box = InstallInto(start);
    EXPECT_EQ(box, "Error") << ReadAll(Log());
    Finish(box);
    std::string log = ReadAll(Log());
    for (const std::string& word : c.said) EXPECT_NE(log.find(word), std::string::npos) << log;
    EXPECT_EQ(rartest::Snapshot(start.string()), before);
    c.undo();
  }
}

// A small file system of the test's own, where one can be mounted (as root): full, then
// read-only.
TEST_F(InstallHostileTest, AFullDiskAndAReadOnlyFileSystemSayWhy) {
  fs::path small = root / "start" / "small";
  fs::create_directories(small);
  if (rartest::Run(root.string(), "mount -t tmpfs -o size=128k tmpfs " + Quote(small.string()) + " 2>/dev/null") != 0)
    GTEST_SKIP() << "no file system can be mounted here";
  struct Unmount {
    fs::path at;
    ~Unmount() { rartest::Run("/", "umount -l " + Quote(at.string())); }
  } unmount{small};
  const struct {
    const char* name;
    const char* remount;
    const char* said;
  } cases[] = {{"full", nullptr, "Not enough free space in "}, {"read-only", "ro", "Read-only file system"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.remount) {
      ASSERT_EQ(rartest::Run("/", std::string("mount -o remount,") + c.remount + " " + Quote(small.string())), 0);
    }
    fs::remove(Log());
    std::string box = InstallInto(small);
    EXPECT_EQ(box, "Error") << ReadAll(Log());
    Finish(box);
    EXPECT_NE(ReadAll(Log()).find(c.said), std::string::npos) << ReadAll(Log());
    EXPECT_TRUE(fs::is_empty(small));
  }
}

// Installing again over an install on a file system with room for one copy: old and new stand
// side by side until every new file is in place, so the second run is refused before it writes,
// and the first install stays whole.
TEST_F(InstallHostileTest, AnUpgradeWithoutRoomForBothCopiesIsRefusedBeforeAnythingIsWritten) {
  fs::path small = root / "start" / "small";
  TmpfsMount mount(small, "480k");
  if (!mount.mounted) GTEST_SKIP() << "no file system can be mounted here";
  std::string box = InstallInto(small);
  ASSERT_EQ(box, "Confirm") << "one copy fits: " << ReadAll(Log());
  Finish(box);
  ASSERT_EQ(rartest::Snapshot(small.string()), Installed(small));

  fs::remove(Log());
  box = InstallInto(small);
  EXPECT_EQ(box, "Error") << ReadAll(Log());
  Finish(box);
  const std::string said = "install: Not enough free space in " + small.string() + ": the files need ";
  EXPECT_NE(ReadAll(Log()).find(said), std::string::npos) << ReadAll(Log());
  EXPECT_NE(ReadAll(Log()).find(" are free.\n"), std::string::npos) << ReadAll(Log());
  EXPECT_EQ(ReadAll(Log()).find("No space left"), std::string::npos) << ReadAll(Log());
  EXPECT_EQ(rartest::Snapshot(small.string()), Installed(small)) << "the first install as it was";
}

// A folder of the archive that is another file system's mount point: its files are copied in on
// that file system (a rename cannot cross), at the first install and at an upgrade, where what
// they replace goes aside there.
TEST_F(InstallHostileTest, AFolderOfTheArchiveOnAnotherFileSystemInstallsAndUpgrades) {
  fs::path start = root / "start", other = start / "signatures";
  TmpfsMount mount(other, "4m");
  if (!mount.mounted) GTEST_SKIP() << "no file system can be mounted here";
  for (const char* run : {"first install", "upgrade"}) {
    SCOPED_TRACE(run);
    if (std::string(run) == "upgrade") {
      rartest::WriteFile((root / "product" / "signatures" / "kvsig.dat").string(), "newer signatures");
      Repack();
    }
    fs::remove(Log());
    std::string box = InstallInto(start);
    EXPECT_EQ(box, "Confirm") << ReadAll(Log());
    Finish(box);
    EXPECT_EQ(ReadAll(Log()).find("cross-device"), std::string::npos) << ReadAll(Log());
    EXPECT_EQ(rartest::Snapshot(start.string()), Installed(start));
  }
}

// Stored names of 300 bytes and more (a file's own name holds at most 255) install whole.
// A 1,000-level nesting has names of up to 2,001 bytes: a library that reports such a name whole
// installs it; one whose header holds only 1,023 bytes of it is refused before anything is
// written, saying so, never blamed on the folder.
TEST_F(InstallHostileTest, LongStoredNamesInstallWhole) {
  const std::string longName(250, 'n');
  rartest::WriteFile((root / "product" / std::string(50, 'd') / longName).string(), "300 bytes");
  rartest::WriteFile((root / "product" / std::string(200, 'e') / std::string(200, 'f') / longName).string(),
                     "below two long folders");
  Repack();
  std::string box = InstallInto(root / "start");
  EXPECT_EQ(box, "Confirm") << ReadAll(Log());
  Finish(box);
  EXPECT_EQ(rartest::Snapshot((root / "start").string()), Installed(root / "start"));

  fs::path deep = root / "product";
  for (int level = 0; level < 1000; ++level) deep /= "d";
  fs::create_directories(deep);
  rartest::WriteFile((deep / "x").string(), "deep");
  Repack();
  fs::path nested = root / "nested";
  fs::create_directories(nested);
  fs::remove(Log());
  box = InstallInto(nested);
  const std::string log = ReadAll(Log());
  EXPECT_EQ(log.find("missing after unpacking"), std::string::npos) << log;
  if (box == "Confirm") {
    Finish(box);
    EXPECT_EQ(rartest::Snapshot(nested.string()), Installed(nested));
  } else {
    EXPECT_EQ(box, "Error") << log;
    Finish(box);
    EXPECT_NE(log.find("a name in it is longer than this UnRAR library reports (1023 bytes)"), std::string::npos)
        << log;
    EXPECT_TRUE(fs::is_empty(nested)) << "nothing written";
  }
}

// Setuid, setgid, sticky and world-write bits of the archive are not installed; the executable
// bits are.
TEST_F(InstallHostileTest, ModesThatGiveAwayRightsAreCleared) {
  struct Row {
    const char* name;
    bool folder;
    fs::perms stored, installed;
  };
  const Row rows[] = {{"setuid", false, fs::perms(04755), fs::perms(0755)},
                      {"setgid", false, fs::perms(02755), fs::perms(0755)},
                      {"everyone writes", false, fs::perms(0666), fs::perms(0664)},
                      {"sticky folder", true, fs::perms(01777), fs::perms(0775)},
                      {"plain program", false, fs::perms(0750), fs::perms(0750)}};
  for (const Row& r : rows) {
    fs::path p = root / "product" / r.name;
    if (r.folder)
      fs::create_directories(p / "inside");
    else
      rartest::WriteFile(p.string(), r.name);
  }
  for (const Row& r : rows) fs::permissions(root / "product" / r.name, r.stored, fs::perm_options::replace);
  Repack();
  std::string box = InstallInto(root / "start");
  EXPECT_EQ(box, "Confirm") << ReadAll(Log());
  Finish(box);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    struct stat st {};
    ASSERT_EQ(::lstat((root / "start" / r.name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, static_cast<unsigned>(r.installed));
  }
}

// Two entries that would land on one name are found before anything is written: the same name
// twice (the marker among them), and, on a file system that does not tell letter case apart,
// two names that differ only in case.
TEST_F(InstallHostileTest, TwoEntriesOfOneNameAreRefusedBeforeAnythingIsWritten) {
  fs::path a = root / "a", b = root / "b";
  rartest::WriteFile((a / "Readme").string(), "one");
  rartest::WriteFile((b / "README").string(), "two");
  rartest::WriteFile((b / "Readme").string(), "three");
  rartest::WriteFile((a / "kvsetup.end").string(), "");
  rartest::WriteFile((b / "kvsetup.end").string(), "");
  fs::path archive = root / "program" / "kvsetup.dat";
  struct Case {
    const char* name;
    std::string files;  // given to rar with -ep: each is stored under its bare name
    std::string said;
    bool caseless;
  };
  const Case cases[] = {
      {"one name twice", "a/Readme b/Readme a/kvsetup.end", "two entries of the archive have the name Readme", false},
      {"the marker twice", "a/Readme a/kvsetup.end b/kvsetup.end",
       "two entries of the archive have the name kvsetup.end", false},
      {"names of one case", "a/Readme b/README a/kvsetup.end",
       "two entries of the archive have the name Readme and README, which this file system takes for one name", true},
  };
  fs::path fat = root / "fat";
  FatMount mount(root, fat);
  const bool fatMounted = mount.mounted;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.caseless && !fatMounted) {
      std::cout << "not tried here (no FUSE FAT file system: fusefat, dosfstools and /dev/fuse): " << c.name << "\n";
      continue;
    }
    fs::remove(archive);
    ASSERT_EQ(rartest::Run(root.string(), "rar a -ep -idq " + Quote(archive.string()) + " " + c.files), 0);
    fs::path destination = c.caseless ? fat : root / "start";
    auto before = rartest::Snapshot(destination.string());
    fs::remove(Log());
    std::string box = InstallInto(destination);
    EXPECT_EQ(box, "Error") << ReadAll(Log());
    Finish(box);
    EXPECT_NE(ReadAll(Log()).find(c.said), std::string::npos) << ReadAll(Log());
    EXPECT_EQ(rartest::Snapshot(destination.string()), before);
  }
}

// What a FAT file system cannot hold is named with its own cause: a link, and a name it refuses
// (the reason is what creating that name there gives), never as a change to the folder.
TEST_F(InstallHostileTest, EntriesAFatFileSystemCannotHoldSayWhy) {
  fs::path fat = root / "fat";
  FatMount mount(root, fat);
  if (!mount.mounted) GTEST_SKIP() << "no FUSE FAT file system here (fusefat, dosfstools and /dev/fuse)";
  int made = ::open((fat / "a:b").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  const std::string refused = made < 0 ? std::strerror(errno) : "";
  if (made >= 0) {
    ::close(made);
    fs::remove(fat / "a:b");
  }
  struct Case {
    const char* name;
    std::function<void()> add;
    std::string said;
  };
  const Case cases[] = {
      {"a link", [&] { fs::create_symlink("kelvoranhelp.html", root / "product" / "help.html"); },
       "install: help.html: this file system cannot hold symbolic links"},
      {"a name FAT refuses", [&] { rartest::WriteFile((root / "product" / "a:b").string(), "colon"); },
       "install: a:b: it cannot be created: " + refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "a name FAT refuses" && refused.empty()) {
      std::cout << "not tried here (this FAT takes ':'): " << c.name << "\n";
      continue;
    }
    fs::remove(root / "product" / "help.html");
    fs::remove(root / "product" / "a:b");
    c.add();
    Repack();
    fs::remove(Log());
    std::string box = InstallInto(fat);
    EXPECT_EQ(box, "Error") << ReadAll(Log());
    Finish(box);
    const std::string log = ReadAll(Log());
    EXPECT_NE(log.find(c.said), std::string::npos) << log;
    EXPECT_EQ(log.find("meanwhile"), std::string::npos) << log;
    EXPECT_EQ(log.find("Inappropriate ioctl"), std::string::npos) << log;
    EXPECT_TRUE(fs::is_empty(fat));
  }
}

TEST_F(InstallHostileTest, AFolderPathTooLongForTheLibraryIsRefusedBeforeAnythingIsWritten) {
  // The longest stored name is "signatures/kvsig.dat"; the library writes paths of up to 2047
  // bytes, and the files go through a private folder of 17 bytes' name.
  const std::size_t allowed = 2047 - 1 - 17 - 1 - std::string("signatures/kvsig.dat").size();
  auto folderOf = [&](std::size_t length) {
    fs::path p = root / "start";
    while (p.string().size() + 1 + 200 < length) p /= std::string(200, 'a');
    p /= std::string(length - p.string().size() - 1, 'b');
    fs::create_directories(p);
    return p;
  };
  fs::path tooLong = folderOf(allowed + 1);
  auto before = rartest::Snapshot((root / "start").string());
  std::string box = InstallInto(tooLong);
  EXPECT_EQ(box, "Error") << ReadAll(Log());
  Finish(box);
  EXPECT_NE(ReadAll(Log()).find("too long (" + std::to_string(allowed + 1) + " bytes, at most " +
                                std::to_string(allowed) + ")"),
            std::string::npos)
      << ReadAll(Log());
  EXPECT_EQ(rartest::Snapshot((root / "start").string()), before) << "nothing written, nowhere";

  // As long as it may be, it takes the install.
  fs::path longest = folderOf(allowed);
  box = InstallInto(longest);
  EXPECT_EQ(box, "Confirm") << ReadAll(Log());
  Finish(box);
  EXPECT_EQ(rartest::Snapshot(longest.string()), Installed(longest));
}

TEST_F(InstallHostileTest, AProgramFolderNamedWithAByteThatIsNotUtf8FindsItsOwnArchive) {
  fs::path folder = root / "pr\xffog";
  fs::create_directories(folder);
  fs::copy_file(root / "program" / "install", folder / "install");
  fs::copy_file(root / "program" / "kvsetup.dat", folder / "kvsetup.dat");
  // Another archive in the folder the installer starts in, which is the destination.
  rartest::WriteFile((root / "decoy" / "decoy.txt").string(), "not the product");
  ASSERT_EQ(rartest::Run((root / "decoy").string(), "rar a -idq ../start/kvsetup.dat decoy.txt"), 0);
  program = StartProgram(folder, root / "start", Log());
  ASSERT_TRUE(Answer("Confirm", "y")) << ReadAll(Log());
  PressInstall(MainWindow());
  ASSERT_TRUE(Answer("Confirm", "n")) << Names() << ReadAll(Log());
  EXPECT_EQ(Exit(), 0);
  EXPECT_FALSE(fs::exists(root / "start" / "decoy.txt"));
  for (const auto& [name, bytes] : Product()) EXPECT_EQ(ReadAll(root / "start" / name), bytes) << name;
}

TEST_F(InstallHostileTest, AnArchiveInVolumesInstallsWhole) {
  fs::remove(root / "program" / "kvsetup.dat");
  Pack(root / "program" / "kvsetup.dat", "--volume-size 40k ");
  ASSERT_TRUE(fs::exists(root / "program" / "kvsetup.d00"));
  std::string box = InstallInto(root / "start");
  EXPECT_EQ(box, "Confirm") << ReadAll(Log());
  Finish(box);
  EXPECT_EQ(rartest::Snapshot((root / "start").string()), Installed(root / "start"));
}

TEST_F(InstallHostileTest, TheProgramGroupIsCreatedOnlyWhenEveryFileOfItIsThere) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string said;
  };
  fs::path applications = root / "data" / "applications";
  const Case cases[] = {
      {"a folder where a launcher goes", [&] { fs::create_directories(GroupFolder() / "LiveUpdater.desktop"); },
       (GroupFolder() / "LiveUpdater.desktop").string() + ": Is a directory"},
      {"a group folder that leads outside the applications folder",
       [&] {
         fs::create_directories(applications);
         fs::create_directories(root / "elsewhere");
         fs::create_symlink(root / "elsewhere", applications / "D Networks");
       },
       (GroupFolder() / "Online Help.desktop").string() + ": the folder leads to " +
           (root / "elsewhere" / "Kelvoran").string() + ", outside the applications folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(applications);
    fs::remove_all(root / "elsewhere");
    c.prepare();
    fs::remove(Log());
    fs::path destination = root / "start" / c.name;
    fs::create_directories(destination);
    std::string box = InstallInto(destination);
    ASSERT_EQ(box, "Confirm") << ReadAll(Log());
    ASSERT_TRUE(Answer("Confirm", "y")) << ReadAll(Log());
    std::string outcome = WaitWindow("Error", 20s);
    EXPECT_FALSE(outcome.empty()) << Names() << ReadAll(Log());
    EXPECT_TRUE(WaitWindow("Information", 0ms).empty());
    if (!outcome.empty()) Keys(outcome, "Return");
    EXPECT_EQ(Exit(), 0);
    EXPECT_NE(ReadAll(Log()).find(c.said), std::string::npos) << ReadAll(Log());
  }
}

// Launchers start what they name from any folder a user can choose: started by gio as the
// desktop's menus start them, each target records that it ran.
TEST_F(InstallHostileTest, LaunchersStartFromAFolderWithAPercentAndAreLeftOutWhereAPathIsNotUtf8) {
  fs::path record = root / "record.txt";
  for (const char* program : {"Kelvoran", "sigupdate", "webguide"})
    rartest::WriteFile((root / "product" / program).string(),
                       "#!/bin/sh\necho \"$0\" >> " + Quote(record.string()) + "\n");
  for (const char* program : {"Kelvoran", "sigupdate", "webguide"})
    fs::permissions(root / "product" / program, fs::perms::owner_all, fs::perm_options::add);
  // The help page opens through the desktop's opener: one that records, first on the path.
  rartest::WriteFile((root / "bin" / "xdg-open").string(),
                     "#!/bin/sh\necho \"xdg-open $1\" >> " + Quote(record.string()) + "\n");
  fs::permissions(root / "bin" / "xdg-open", fs::perms::owner_all, fs::perm_options::add);
  Repack();

  fs::path destination = root / "start" / "kv 100% target";
  fs::create_directories(destination);
  ASSERT_EQ(InstallInto(destination), "Confirm") << ReadAll(Log());
  ASSERT_TRUE(Answer("Confirm", "y")) << ReadAll(Log());
  ASSERT_TRUE(Answer("Information", "Return")) << Names() << ReadAll(Log());
  EXPECT_EQ(Exit(), 0);
  std::string expected;
  for (const char* link : {"Kelvoran 2.0", "LiveUpdater", "Kelvoran Help", "Online Help"}) {
    SCOPED_TRACE(link);
    fs::path launcher = GroupFolder() / (std::string(link) + ".desktop");
    Output valid = Shell("desktop-file-validate " + Quote(launcher.string()));
    EXPECT_EQ(valid.status, 0) << valid.text;
    Output launched =
        Shell("PATH=" + Quote((root / "bin").string()) + ":\"$PATH\" gio launch " + Quote(launcher.string()));
    EXPECT_EQ(launched.status, 0) << launched.text << ReadAll(launcher);
  }
  for (const char* line : {"Kelvoran", "sigupdate", "kelvoranhelp.html", "webguide"})
    expected += (std::string(line) == "kelvoranhelp.html" ? "xdg-open " : "") + (destination / line).string() + "\n";
  // Each target once, in whatever order they got to write.
  auto lines = [](const std::string& text) {
    std::multiset<std::string> set;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) set.insert(line);
    return set;
  };
  EXPECT_TRUE(WaitFor([&] { return lines(ReadAll(record)) == lines(expected); }, 10s)) << ReadAll(record);

  // A folder whose name is not UTF-8: the link files, no launchers, and the box says why.
  fs::remove_all(root / "data" / "applications");
  fs::remove(Log());
  fs::path odd = root / "start" / "kv\xff";
  fs::create_directories(odd);
  ASSERT_EQ(InstallInto(odd), "Confirm") << ReadAll(Log());
  ASSERT_TRUE(Answer("Confirm", "y")) << ReadAll(Log());
  ASSERT_TRUE(Answer("Error", "Return")) << Names() << ReadAll(Log());
  EXPECT_EQ(Exit(), 0);
  for (const char* link : {"Kelvoran 2.0", "LiveUpdater", "Kelvoran Help", "Online Help"}) {
    EXPECT_TRUE(fs::is_regular_file(GroupFolder() / (std::string(link) + ".lnk"))) << link;
    EXPECT_FALSE(fs::exists(GroupFolder() / (std::string(link) + ".desktop"))) << link;
    EXPECT_NE(
        ReadAll(Log()).find((GroupFolder() / (std::string(link) + ".desktop")).string() + ": the path " + odd.string()),
        std::string::npos)
        << ReadAll(Log());
  }
  EXPECT_NE(ReadAll(Log()).find("is not UTF-8 text, which a launcher cannot hold"), std::string::npos);
}

}  // namespace
