// The built install from a shell, without any display: install --target as a script or an
// administrator runs it, its output, its exit status, and what lands on disk.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "suite/Digest.h"
#include "tests/installer/InstallProcessFixture.h"
#include "tests/installer/RecordedManifest.h"
#include "tests/rar/RarTestKit.h"
#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct TResult {
  int Status;
  std::string Out, Err;
};

class InstallCommandTest : public ::testing::Test {
protected:
  void SetUp() override {
    folder.emplace("kv-install-command");
    root = folder->Path();
    for (const char* d : {"program", "product", "target", "home", "data", "registry"}) fs::create_directories(root / d);
    fs::copy_file(INSTALL_BINARY, root / "program" / "install");
    for (const auto& [name, bytes] : Product()) rartest::WriteFile((root / "product" / name).string(), bytes);
    ASSERT_EQ(rartest::Run(root.string(), Quote(KV_MAKE_KVSETUP) + " product program/kvsetup.dat >/dev/null"), 0);
  }
  void TearDown() override { folder.reset(); }

  static std::map<std::string, std::string> Product() { return kvtest::ProcessTestProduct(); }
  // The product as it lands in folder, with the marker and the record of them.
  std::map<std::string, std::string> Installed(const fs::path& folder) const {
    auto tree = rartest::Snapshot((root / "product").string());
    tree["kvsetup.manifest"] = kvtest::RecordedManifest(folder, tree);
    tree["kvsetup.end"] = "f:";
    return tree;
  }

  // The installer with these arguments, started in root, with no display and none of the
  // user's folders; on a terminal of its own for both outputs when asked (script copies what it
  // wrote to the standard output).
  TResult Run(const std::vector<std::string>& args, bool terminal = false) {
    std::string command = "cd " + Quote(root.string()) + " && env -i PATH=/usr/bin:/bin";
    for (const char* pass : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
      if (const char* value = std::getenv(pass)) command += " " + std::string(pass) + "=" + Quote(value);
    command += " HOME=" + Quote((root / "home").string()) + " XDG_DATA_HOME=" + Quote((root / "data").string()) +
               " KELVORAN_REGISTRY_ROOT=" + Quote((root / "registry").string()) + " ";
    std::string program = Quote((root / "program" / "install").string());
    for (const std::string& a : args) program += " " + Quote(a);
    command += terminal ? "script -qefc " + Quote(program) + " /dev/null" : program;
    command += " >" + Quote((root / "out.txt").string()) + " 2>" + Quote((root / "err.txt").string()) + " </dev/null";
    const int status = std::system(command.c_str());
    TResult r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, kvtest::ReadAll(root / "out.txt"),
              kvtest::ReadAll(root / "err.txt")};
    fs::remove(root / "out.txt");
    fs::remove(root / "err.txt");
    return r;
  }

  fs::path GroupFolder() const { return root / "data" / "applications" / "D Networks" / "Kelvoran"; }

  std::optional<kvtest::TempFolder> folder;
  fs::path root;
};

const char* const kGroup[] = {"Kelvoran 2.0", "LiveUpdater", "Kelvoran Help", "Online Help"};

TEST_F(InstallCommandTest, AnUnattendedInstallSaysWhatItDoesAndAddsTheGroupUnlessToldNot) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool group, quiet;
  };
  const Case cases[] = {
      {"everything", {}, true, false},
      {"no group, quiet", {"--no-group", "--quiet"}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root / "target");
    fs::remove_all(root / "data");
    fs::create_directories(root / "target");
    // A relative folder is taken from where the installer is started.
    std::vector<std::string> args = {"--target", "target"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    TResult r = Run(args);
    ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(rartest::Snapshot((root / "target").string()), Installed(root / "target"));
    EXPECT_EQ(fs::exists(root / "data" / "applications"), c.group);
    if (c.quiet) {
      EXPECT_EQ(r.Out, "");
      continue;
    }
    std::string expected = "Decompressing Setup Files ..\n";
    for (const auto& [name, bytes] : Installed(root / "target")) {
      if (bytes[0] == 'f' && name != "kvsetup.manifest") {
        EXPECT_NE(r.Out.find("Extracting file : " + name + "\n"), std::string::npos) << name;
      }
    }
    EXPECT_TRUE(r.Out.starts_with(expected)) << r.Out;
    EXPECT_TRUE(r.Out.ends_with("Kelvoran 2.0 is installed in " + (root / "target").string() +
                                ".\nThe program group is in " + GroupFolder().string() + ".\n"))
        << r.Out;
    for (const char* link : kGroup) {
      SCOPED_TRACE(link);
      const fs::path launcher = GroupFolder() / (std::string(link) + ".desktop");
      EXPECT_TRUE(fs::is_regular_file(GroupFolder() / (std::string(link) + ".lnk")));
      EXPECT_EQ(rartest::Run(root.string(), "desktop-file-validate " + Quote(launcher.string())), 0);
      EXPECT_NE(kvtest::ReadAll(launcher).find((root / "target").string()), std::string::npos)
          << "the launcher names the absolute folder";
    }
  }
}

TEST_F(InstallCommandTest, AFailureIsStatusOneWithTheReasonAndLeavesTheFolderAsItWas) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string target;
    std::string said;
  };
  const std::string archive = (root / "program" / "kvsetup.dat").string();
  const Case cases[] = {
      {"no archive", [&] { fs::rename(archive, root / "kept.dat"); }, "target", "kvsetup.dat"},
      {"no such folder", [] {}, "missing", (root / "missing").string() + ": No such file or directory"},
      {"a file where a folder of the archive goes",
       [&] { rartest::WriteFile((root / "target" / "signatures").string(), "mine"); }, "target",
       "a file stands where the archive has a folder"},
      {"an archive that holds the record's name",
       [&] {
         // A hand-made manifest would steer the uninstall: such an archive is refused.
         fs::rename(archive, root / "kept.dat");
         rartest::WriteFile((root / "odd" / "kvsetup.manifest").string(), "Kelvoran install manifest 1\n");
         rartest::WriteFile((root / "odd" / "kvsetup.end").string(), "");
         ASSERT_EQ(
             rartest::Run((root / "odd").string(), "rar a -idq " + Quote(archive) + " kvsetup.manifest kvsetup.end"),
             0);
       },
       "target", "it holds kvsetup.manifest, a name the installer keeps for its own"},
      {"without the library",
       [&] {
         // A library that lacks one of the entry points is no library.
         fs::copy_file(std::string(KV_FAKE_UNRAR_NOPASS_DIR) + "/libunrar.so", root / "program" / "libunrar.so");
       },
       "target", "the UnRAR library (libunrar.so) was not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    auto before = rartest::Snapshot((root / "target").string());
    TResult r = Run({"--target", c.target});
    EXPECT_EQ(r.Status, 1) << r.Out << r.Err;
    ASSERT_TRUE(r.Err.starts_with("install: ")) << r.Err;
    EXPECT_NE(r.Err.find(c.said), std::string::npos) << r.Err;
    EXPECT_EQ(rartest::Snapshot((root / "target").string()), before);
    EXPECT_FALSE(fs::exists(root / "data" / "applications"));
    EXPECT_EQ(r.Out.find("installed in"), std::string::npos) << r.Out;
    if (fs::exists(root / "kept.dat")) {
      fs::remove(archive);
      fs::rename(root / "kept.dat", archive);
    }
    fs::remove(root / "program" / "libunrar.so");
    fs::remove_all(root / "target");
    fs::create_directories(root / "target");
  }
}

TEST_F(InstallCommandTest, OptionsThatMakeNoSenseAreStatusTwoAndTouchNothing) {
  const std::vector<std::vector<std::string>> cases = {
      {"--no-group"},
      {"--quiet"},
      {"--target"},
      {"--target", ""},
      {"--target", "target", "--target", "home"},
      {"--target", "target", "extra"},
      {"--target", "target", "--frobnicate"},
      {"--target", "target", "--help"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.size() > 1 ? args[0] + " " + args[1] + " ..." : args[0]);
    TResult r = Run(args);
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Out, "");
    EXPECT_TRUE(r.Err.starts_with("install: ")) << r.Err;
    EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
    EXPECT_NE(r.Err.find("try 'install --help'"), std::string::npos) << r.Err;
  }
  EXPECT_TRUE(fs::is_empty(root / "target"));
  EXPECT_TRUE(fs::is_empty(root / "home"));
  EXPECT_FALSE(fs::exists(root / "data" / "applications"));
}

// A file system too small for the archive, where the test may mount one: refused before a byte
// is written, with the sizes.
TEST_F(InstallCommandTest, TooLittleFreeSpaceEndsTheInstallBeforeAnythingIsWritten) {
  const fs::path small = root / "target" / "small";
  fs::create_directories(small);
  if (rartest::Run(root.string(), "mount -t tmpfs -o size=128k tmpfs " + Quote(small.string())) != 0)
    GTEST_SKIP() << "no file system can be mounted here";
  struct Unmount {
    fs::path at;
    ~Unmount() { rartest::Run("/", "umount " + Quote(at.string())); }
  } unmount{small};
  TResult r = Run({"--target", small.string(), "--no-group"});
  EXPECT_EQ(r.Status, 1) << r.Out << r.Err;
  EXPECT_NE(r.Err.find("install: Not enough free space in " + small.string() + ": the files need "), std::string::npos)
      << r.Err;
  EXPECT_TRUE(fs::is_empty(small));
}

// On a terminal the files go by in a bar on standard error, with the share of the bytes.
TEST_F(InstallCommandTest, OnATerminalTheFilesGoByInAProgressBar) {
  TResult r = Run({"--target", "target", "--no-group"}, true);
  ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
  EXPECT_EQ(rartest::Snapshot((root / "target").string()), Installed(root / "target"));
  EXPECT_EQ(r.Out.find("Extracting file : "), std::string::npos) << "no line per file";
  EXPECT_NE(r.Out.find("] 100%"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("\r"), std::string::npos) << "the bar is drawn over itself";
  EXPECT_NE(r.Out.find("Kelvoran 2.0 is installed in"), std::string::npos) << r.Out;
}

// The uninstall from a shell: what was installed goes, with the program group (also one written
// by an earlier install) and the folders it leaves empty; what the user put there stays; the
// desktop's menu is told.
TEST_F(InstallCommandTest, AnUninstallRemovesWhatWasInstalledAndTheProgramGroup) {
  ASSERT_EQ(Run({"--target", "target", "--quiet"}).Status, 0);
  ASSERT_TRUE(fs::exists(GroupFolder() / "Uninstall Kelvoran.desktop"));
  // Installed again over it without a group: the record still lists the group written before.
  ASSERT_EQ(Run({"--target", "target", "--no-group", "--quiet"}).Status, 0);
  rartest::WriteFile((root / "target" / "notes.txt").string(), "mine");
  TResult r = Run({"--uninstall", "target"});
  EXPECT_EQ(r.Status, 0) << r.Out << r.Err;
  EXPECT_EQ(r.Err, "");
  // The product's files and link, the marker and the group's ten files; signatures.
  EXPECT_EQ(r.Out, "Kelvoran 2.0 is removed from " + (root / "target").string() + ": 16 files and 3 folders.\n");
  EXPECT_EQ(rartest::Snapshot((root / "target").string()),
            (std::map<std::string, std::string>{{"notes.txt", "f:mine"}}));
  EXPECT_FALSE(fs::exists(root / "data" / "applications" / "D Networks"));
  EXPECT_TRUE(fs::exists(root / "data" / "applications" / "mimeinfo.cache")) << "update-desktop-database ran";

  TResult again = Run({"--uninstall", "target"});
  EXPECT_EQ(again.Status, 1);
  EXPECT_EQ(again.Err,
            "install: " + (root / "target").string() + ": no install is recorded here (kvsetup.manifest is missing)\n");
}

// The manifest lies in the folder, where anyone who may write the folder can edit it: what it
// names outside the folder and the program group is refused, and nothing is removed through a
// link. A file the user changed since is kept; the rest goes.
TEST_F(InstallCommandTest, AnUninstallKeepsAChangedFileAndRefusesEntriesOutsideTheFolder) {
  ASSERT_EQ(Run({"--target", "target", "--quiet"}).Status, 0);
  const fs::path target = root / "target", outside = root / "outside";
  const std::string sig = Product()["signatures/kvsig.dat"];
  rartest::WriteFile((outside / "victim").string(), sig);
  rartest::WriteFile((outside / "kvsig.dat").string(), sig);
  rartest::WriteFile((root / "data" / "applications" / "other.desktop").string(), sig);
  rartest::WriteFile((target / "webguide").string(), "changed by the user");
  // The folder of a recorded file swapped for a link to a copy of the same bytes elsewhere.
  fs::remove_all(target / "signatures");
  fs::create_directory_symlink(outside, target / "signatures");
  vcl::TSha256 hash;
  hash.Update(sig.data(), sig.size());
  const std::string entry = std::to_string(sig.size()) + "\t" + vcl::Sha256Hex(hash.Final()) + "\t";
  const std::vector<std::string> planted = {
      "../outside/victim",
      (outside / "victim").string(),
      (root / "data" / "applications" / "other.desktop").string(),
      "signatures/../../outside/victim",
  };
  {
    std::ofstream manifest(target / "kvsetup.manifest", std::ios::app);
    manifest << "file\t" << entry << planted[0] << "\nfile\t" << entry << planted[1] << "\ngroup\t" << entry
             << planted[2] << "\nfile\t" << entry << planted[3] << "\nfolder\t../outside\nnot an entry\n";
  }
  auto elsewhere = rartest::Snapshot(outside.string());
  TResult r = Run({"--uninstall", "target"});
  EXPECT_EQ(r.Status, 1) << r.Out << r.Err;
  for (const std::string& name : planted)
    EXPECT_NE(r.Err.find("install: " + name + ": refused"), std::string::npos) << name << r.Err;
  EXPECT_NE(r.Err.find("install: ../outside: refused"), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find("kvsetup.manifest: line "), std::string::npos) << r.Err;
  EXPECT_NE(r.Out.find("Kept " + (target / "webguide").string() + ": it was changed since the install\n"),
            std::string::npos)
      << r.Out;
  EXPECT_NE(r.Out.find("Kept " + (target / "signatures" / "kvsig.dat").string()), std::string::npos) << r.Out;
  EXPECT_EQ(rartest::Snapshot(outside.string()), elsewhere) << "nothing outside is touched";
  EXPECT_TRUE(fs::exists(root / "data" / "applications" / "other.desktop"));
  // What was as installed is gone; the manifest stays for another run.
  auto left = rartest::Snapshot(target.string());
  EXPECT_EQ(left.count("Kelvoran") + left.count("sigupdate") + left.count("kvsetup.end"), 0u);
  EXPECT_EQ(left["webguide"], "f:changed by the user");
  EXPECT_TRUE(left.count("kvsetup.manifest"));
  EXPECT_FALSE(fs::exists(GroupFolder()));
}

#ifdef KV_INSTALL_MAN
// The manual page comes from --help: every option is in it, with the files an install writes,
// and man reads it without a warning.
TEST(InstallManualPage, ListsEveryOptionAndTheFiles) {
  const std::string page = kvtest::ReadAll(KV_INSTALL_MAN);
  for (const char* option : {"\\-\\-target", "\\-\\-no\\-group", "\\-\\-quiet", "\\-\\-uninstall", "\\-\\-ask",
                             "\\-\\-help", "\\-\\-version"})
    EXPECT_NE(page.find(option), std::string::npos) << option;
  for (const char* section : {".SH SYNOPSIS", ".SH OPTIONS", ".SH FILES", "kvsetup.manifest"})
    EXPECT_NE(page.find(section), std::string::npos) << section;
  const std::string command =
      "LC_ALL=C.UTF-8 MANWIDTH=80 man -l --warnings -E UTF-8 " + Quote(KV_INSTALL_MAN) + " 2>&1 >/dev/null";
  std::string warnings;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, p)) warnings.append(buffer, n);
    EXPECT_EQ(::pclose(p), 0);
  }
  EXPECT_EQ(warnings, "");
}
#endif

}  // namespace
