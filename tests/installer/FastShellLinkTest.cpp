/*
 * Checks the shortcut files that TFastShellLink writes: a .lnk and, where the desktop menus look,
 * a .desktop launcher beside it. A test chooses folder, subfolder, name and target, calls
 * CreateLink, and reads the result back from disk through LnkInfo, the raw header bytes or the
 * launcher's keys. The base folder comes from a value in the registry file if there is one,
 * otherwise from a default for that folder. The fixture supplies the home, applications and
 * scratch paths that the expected names are built from.
 */
#include "installer/FastShellLink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tests/shell/ShellTestKit.h"

namespace {

namespace fs = std::filesystem;
using installer::TFastShellLink;
using kvtest::LnkInfo;
using kvtest::ReadBytes;
using kvtest::RunProgram;
using kvtest::Tree;
using Files = std::vector<std::string>;

// Reads the show command from the header of a .lnk, a 32-bit little-endian number at offset 0x3C.
// The loop takes the highest byte first, so the bytes 07 00 00 00 give 7. A file shorter than 0x40
// bytes does not hold the whole field and gives 0xFFFFFFFF, which equals none of the expected
// values 1, 3 and 7.
std::uint32_t ShowCommandOf(const std::string& file) {
  std::string bytes = ReadBytes(file);
  if (bytes.size() < 0x40) return 0xFFFFFFFF;
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[0x3C + static_cast<std::size_t>(i)]);
  return v;
}

// The value of one key of a launcher, as written.
std::string KeyOf(const std::string& desktopFile, const std::string& key) {
  std::string text = ReadBytes(desktopFile);
  // The newline in front ties the match to the start of a line, so a key that merely ends in the
  // same letters is not taken.
  std::size_t at = text.find("\n" + key + "=");
  // A missing key and an empty value both come back as an empty string, so a check against ""
  // accepts either.
  if (at == std::string::npos) return {};
  // Steps over the newline, the key and the equals sign, 6 characters for Exec. The value then
  // runs to the end of the line, or of the text if no newline follows.
  at += key.size() + 2;
  return text.substr(at, text.find('\n', at) - at);
}

class FastShellLink : public kvtest::TShellHome {
protected:
  // The installer's own settings.
  void AsInstaller(TFastShellLink& link) {
    link.CreateIn()->SetCreatePath(true);
    link.CreateIn()->SetShellFolder(installer::sfProgramsMenu);
    link.CreateIn()->SetSubfolder("\\D Networks\\Kelvoran\\");
  }
  // The installed product: its programs executable, the help page not.
  std::string Install() {
    const std::string dir = Path("Kelvoran 2.0");
    // The recorders log their arguments and working folder when run, which is how a test can tell
    // what a launcher started.
    for (const char* program : {"Kelvoran", "sigupdate", "webguide"}) WriteRecorder(dir + "/" + program);
    kvtest::WriteBytes(dir + "/kelvoranhelp.html", "<html></html>");
    return dir;
  }
  void ExpectValidLauncher(const std::string& file) {
    auto r = RunProgram({"desktop-file-validate", file});
    EXPECT_EQ(r.ExitCode, 0) << file << "\n" << r.Output << ReadBytes(file);
    // Looks through the output as well, so an error reported with exit code 0 still fails.
    EXPECT_EQ(r.Output.find("error"), std::string::npos) << r.Output;
  }
};

TEST_F(FastShellLink, InstallerSettingsWriteTheProgramGroupBelowTheApplicationsFolder) {
  const std::string installDir = Install();
  // Nothing may exist yet, so that the group below proves that the applications folder itself is
  // created too.
  ASSERT_FALSE(fs::exists(Applications()));
  TFastShellLink link(nullptr);
  AsInstaller(link);
  // The program path is quoted in Exec because the install folder has a space in its name. The
  // help page is not executable and is therefore opened through xdg-open.
  struct {
    const char* Name;
    std::string Target;
    std::string Exec;
  } group[] = {
      {"Kelvoran 2.0", installDir + "/Kelvoran", "\"" + installDir + "/Kelvoran\""},
      {"LiveUpdater", installDir + "/sigupdate", "\"" + installDir + "/sigupdate\""},
      {"Kelvoran Help", installDir + "/kelvoranhelp.html", "xdg-open \"" + installDir + "/kelvoranhelp.html\""},
      {"Online Help", installDir + "/webguide", "\"" + installDir + "/webguide\""},
  };
  const std::string folder = Applications() + "/D Networks/Kelvoran";
  // One link object writes all four entries, with name and target alone changing between calls, so
  // nothing of one entry may leak into the next.
  for (const auto& g : group) {
    link.SetLinkName(g.Name);
    link.SetLinkTarget(g.Target);
    EXPECT_EQ(link.LinkFileName(), folder + "/" + g.Name + ".lnk");
    link.CreateLink();
  }
  EXPECT_TRUE(fs::is_directory(Applications() + "/D Networks"));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(Tree(folder),
            (Files{"Kelvoran 2.0.desktop", "Kelvoran 2.0.lnk", "Kelvoran Help.desktop", "Kelvoran Help.lnk",
                   "LiveUpdater.desktop", "LiveUpdater.lnk", "Online Help.desktop", "Online Help.lnk"}));
  for (const auto& g : group) {
    SCOPED_TRACE(g.Name);
    const std::string base = folder + "/" + g.Name;
    auto info = LnkInfo(base + ".lnk");
    EXPECT_EQ(info["Local path"], g.Target);
    // Settings left empty are absent from the link, not stored as empty strings.
    EXPECT_EQ(info.count("Working directory"), 0u);
    EXPECT_EQ(info.count("Command line arguments"), 0u);
    EXPECT_EQ(ShowCommandOf(base + ".lnk"), 1u);
    ExpectValidLauncher(base + ".desktop");
    EXPECT_EQ(KeyOf(base + ".desktop", "Name"), g.Name);
    EXPECT_EQ(KeyOf(base + ".desktop", "Exec"), g.Exec);
    EXPECT_EQ(KeyOf(base + ".desktop", "Path"), "");
  }

  // The menu entry starts the program it names.
  auto r = RunProgram({"gio", "launch", folder + "/LiveUpdater.desktop"});
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  std::string log;
  // The launch can return before the program has written its log. Polls up to 100 times at 0.1
  // seconds, about 10 seconds in all, until the pwd= entry appears.
  for (int i = 0; i < 100 && log.find("pwd=") == std::string::npos; ++i) {
    ::usleep(100000);
    log = ReadBytes(ArgvLog());
  }
  // The first line is argument zero, the program's own path, which shows that the quoted Exec was
  // split correctly despite the space.
  EXPECT_EQ(log.substr(0, log.find('\n')), "0=" + installDir + "/sigupdate");
}

TEST_F(FastShellLink, SubfolderIsNormalisedWhenSet) {
  // Backslashes become slashes and a missing trailing delimiter is added, but a missing leading
  // one is not. A single delimiter on its own becomes empty, whereas two of them are kept as "//".
  const std::pair<std::string, std::string> cases[] = {
      {"\\", ""},
      {"/", ""},
      {"", ""},
      {"\\D Networks\\Kelvoran\\", "/D Networks/Kelvoran/"},
      {"\\D Networks\\Kelvoran", "/D Networks/Kelvoran/"},
      {"/D Networks/Kelvoran", "/D Networks/Kelvoran/"},
      {"Kelvoran", "Kelvoran/"},
      {"\\D Networks/Kelvoran\\", "/D Networks/Kelvoran/"},
      {"\\\\", "//"},
  };
  for (const auto& [given, stored] : cases) {
    SCOPED_TRACE(given);
    TFastShellLink link(nullptr);
    // A value to be replaced: without it, the cases that expect an empty result would pass even if
    // the setter did nothing.
    link.CreateIn()->SetSubfolder("/previous/");
    link.CreateIn()->SetSubfolder(given);
    EXPECT_EQ(link.CreateIn()->Subfolder(), stored);
    link.CreateIn()->SetShellFolder(installer::sfProgramsMenu);
    link.SetLinkName("Online Help");
    // Appended directly: without a leading delimiter the name runs on from the folder's.
    EXPECT_EQ(link.LinkFileName(), Applications() + stored + (stored.empty() ? "/" : "") + "Online Help.lnk");
  }
}

TEST_F(FastShellLink, WithoutCreatePathAMissingSubfolderGetsNothing) {
  fs::create_directories(Applications());
  TFastShellLink link(nullptr);
  AsInstaller(link);
  // Has to follow AsInstaller, which turns the setting on.
  link.CreateIn()->SetCreatePath(false);
  link.SetLinkName("Online Help");
  link.SetLinkTarget(Install() + "/webguide");
  link.CreateLink();
  // Neither the link nor the first folder of the subfolder path may be there.
  EXPECT_EQ(Tree(Applications()), Files{});

  // The same settings write once the folder exists.
  fs::create_directories(Applications() + "/D Networks/Kelvoran");
  link.CreateLink();
  EXPECT_TRUE(fs::is_regular_file(Applications() + "/D Networks/Kelvoran/Online Help.lnk"));
}

// An applications folder the program group cannot be made in gives the reason the folder could
// not be made, not the missing folder's "No such file or directory": a read-only file system
// there where the test may mount one, else (not as root) a folder without write bits.
TEST_F(FastShellLink, AFolderThatCannotBeMadeSaysWhy) {
  fs::create_directories(Applications());
  // Mounting needs root. When it fails, for instance in a container without that right, mounted
  // stays false and the other way is tried.
  bool mounted =
      ::geteuid() == 0 && std::system(("mount -t tmpfs -o ro tmpfs '" + Applications() + "' 2>/dev/null").c_str()) == 0;
  // Undoes the set-up from its destructor, so it also runs when an assertion or the skip leaves
  // the test early. The owner's permissions are given back so that the folder can be removed
  // afterwards.
  struct Unmount {
    bool mounted;
    std::string at;
    ~Unmount() {
      if (mounted && std::system(("umount -l '" + at + "'").c_str()) != 0) std::perror("umount");
      fs::permissions(at, fs::perms::owner_all, fs::perm_options::add);
    }
  } unmount{mounted, Applications()};
  if (!mounted) {
    // Missing write bits do not stop root, so without the mount there is no way left to make the
    // folder refuse.
    if (::geteuid() == 0) GTEST_SKIP() << "no file system can be mounted here";
    fs::permissions(Applications(), fs::perms(0555), fs::perm_options::replace);
  }
  const std::string group = Applications() + "/D Networks";
  // Tries the same folder directly to learn the system's own reason, which depends on the set-up:
  // a read-only file system or a denied permission.
  const int made = ::mkdir(group.c_str(), 0777);
  ASSERT_NE(made, 0) << "the folder can be made after all";
  const std::string why = std::strerror(errno);
  TFastShellLink link(nullptr);
  AsInstaller(link);
  link.SetLinkName("Online Help");
  link.SetLinkTarget(Install() + "/webguide");
  link.CreateLink();
  ASSERT_FALSE(link.Faults().empty());
  // Each fault must name "D Networks", the first folder that could not be made, and not the
  // Kelvoran folder below it, whose creation would fail merely for want of its parent.
  for (const auto& fault : link.Faults()) {
    EXPECT_EQ(fault.reason, "the folder " + group + " cannot be created: " + why) << fault.file;
    EXPECT_EQ(fault.reason.find("No such file"), std::string::npos);
  }
}

TEST_F(FastShellLink, TheSameNameTwiceLeavesOneFileFromTheSecondCall) {
  const std::string installDir = Install();
  TFastShellLink link(nullptr);
  AsInstaller(link);
  link.SetLinkName("Online Help");
  link.SetLinkTarget(installDir + "/sigupdate");
  link.CreateLink();
  // The name stays and only the target changes, so both the link and the launcher have to be
  // overwritten, not kept or numbered.
  link.SetLinkTarget(installDir + "/webguide");
  link.CreateLink();
  const std::string folder = Applications() + "/D Networks/Kelvoran";
  EXPECT_EQ(Tree(folder), (Files{"Online Help.desktop", "Online Help.lnk"}));
  EXPECT_EQ(LnkInfo(folder + "/Online Help.lnk")["Local path"], installDir + "/webguide");
  EXPECT_EQ(KeyOf(folder + "/Online Help.desktop", "Exec"), "\"" + installDir + "/webguide\"");
}

TEST_F(FastShellLink, ANewComponentAimsAtTheDesktop) {
  vcl::TComponent owner(nullptr);
  auto* link = new TFastShellLink(&owner);
  // The defaults already amount to a complete file name; only the target is missing before
  // CreateLink can write a useful link.
  EXPECT_TRUE(link->CreateIn()->CreatePath());
  EXPECT_EQ(link->CreateIn()->ShellFolder(), installer::sfDesktop);
  EXPECT_EQ(link->CreateIn()->Subfolder(), "");
  EXPECT_EQ(link->LinkName(), "My New ShellLink");
  EXPECT_EQ(link->LinkTarget(), "");
  EXPECT_EQ(link->ParamString(), "");
  EXPECT_EQ(link->WorkingDirectory(), "");
  EXPECT_EQ(link->RunAs(), installer::raNormal);
  EXPECT_EQ(link->LinkFileName(), Home() + "/Desktop/My New ShellLink.lnk");

  link->SetLinkTarget(Install() + "/Kelvoran");
  link->CreateLink();
  // The desktop folder is no menu: the link alone.
  EXPECT_EQ(Tree(Home() + "/Desktop"), Files{"My New ShellLink.lnk"});
  EXPECT_EQ(LnkInfo(Home() + "/Desktop/My New ShellLink.lnk")["Local path"], Path("Kelvoran 2.0/Kelvoran"));
}

TEST_F(FastShellLink, AFolderWithoutAnAbsolutePathGetsNothingAnywhere) {
  // None of these yields a path that starts with a slash: an empty string, no value for a folder
  // that has no default, a Windows path with a drive letter, a relative name, and a number where a
  // string belongs.
  struct {
    installer::TFastShellFolder Folder;
    const char* ValueName;
    std::string RegData;  // empty: the file holds no such value
  } cases[] = {
      {installer::sfProgramsMenu, "Programs", R"("")"},
      {installer::sfSendTo, "SendTo", ""},
      {installer::sfFavorites, "Favorites", ""},
      {installer::sfDesktop, "Desktop", R"("C:\\Users\\me\\Desktop")"},
      {installer::sfDesktop, "Desktop", R"("Desktop")"},
      {installer::sfMyDocuments, "Personal", "dword:00000001"},
  };
  const std::string installDir = Install();
  // Comes before the cleaner is set up, so a folder that was there already is reported and not
  // deleted.
  ASSERT_FALSE(fs::exists("/D Networks")) << "left by something else";
  // A fault here would write to the file system's root: take it away again.
  struct TRootCleaner {
    ~TRootCleaner() {
      std::error_code ignored;
      // The error code keeps the removal from throwing inside a destructor.
      fs::remove_all("/D Networks", ignored);
      fs::remove("/Online Help.lnk", ignored);
      fs::remove("/KelvoranOnline Help.lnk", ignored);
    }
  } cleaner;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ValueName) + "=" + c.RegData);
    // Drops the value of the previous case; the cases without data depend on the file holding
    // none.
    fs::remove(Path("registry/HKEY_CURRENT_USER.reg"));
    if (!c.RegData.empty()) SetShellFolderValue(c.ValueName, c.RegData);
    // Put after an empty base folder, these would lead to three places: "/D Networks/Kelvoran/"
    // below the root, "/Online Help.lnk" in the root, and "Kelvoran/" relative to the current
    // folder. The checks after the loop cover them.
    for (const char* subfolder : {"\\D Networks\\Kelvoran\\", "", "Kelvoran"}) {
      TFastShellLink link(nullptr);
      link.CreateIn()->SetShellFolder(c.Folder);
      link.CreateIn()->SetSubfolder(subfolder);
      link.SetLinkName("Online Help");
      link.SetLinkTarget(installDir + "/webguide");
      // An empty name stands for no usable folder, and CreateLink must then write nothing.
      EXPECT_EQ(link.LinkFileName(), "");
      link.CreateLink();
    }
    EXPECT_EQ(Tree(Cwd()), Files{});
    EXPECT_FALSE(fs::exists("/D Networks"));
    EXPECT_FALSE(fs::exists("/Online Help.lnk"));
    EXPECT_FALSE(fs::exists("/KelvoranOnline Help.lnk"));
    EXPECT_EQ(Tree(Path("data")), Files{});
    EXPECT_EQ(Tree(Home()), Files{});
  }
}

TEST_F(FastShellLink, AValueInTheRegistryFileIsWhereTheLinkGoes) {
  const std::string installDir = Install();
  // The data is given in the registry file's own notation, so a string brings its quotes along.
  SetShellFolderValue("Programs", "\"" + Path("menus/Programs") + "\"");
  TFastShellLink link(nullptr);
  AsInstaller(link);
  link.SetLinkName("Online Help");
  link.SetLinkTarget(installDir + "/webguide");
  link.CreateLink();
  // Outside the applications folder no desktop menu would read a launcher.
  EXPECT_EQ(Tree(Path("menus")), (Files{"Programs", "Programs/D Networks", "Programs/D Networks/Kelvoran",
                                        "Programs/D Networks/Kelvoran/Online Help.lnk"}));
  // The registry value replaces the default folder; the default is not even created.
  EXPECT_FALSE(fs::exists(Applications()));
}

TEST_F(FastShellLink, LaunchersGoOnlyWhereTheMenusLook) {
  const std::string installDir = Install();
  // The programs menu and the start menu both lead to the applications folder and get a launcher.
  // The startup folder lies outside it and gets the link alone.
  struct {
    installer::TFastShellFolder Folder;
    std::string Expected;
    bool Launcher;
  } cases[] = {
      {installer::sfProgramsMenu, Applications() + "/Kelvoran", true},
      {installer::sfStartMenu, Applications() + "/Kelvoran", true},
      {installer::sfStartup, Path("config/autostart/Kelvoran"), false},
      {installer::sfDesktop, Home() + "/Desktop/Kelvoran", false},
      {installer::sfMyDocuments, Home() + "/Documents/Kelvoran", false},
      {installer::sfMyPictures, Home() + "/Pictures/Kelvoran", false},
      {installer::sfTemplates, Home() + "/Templates/Kelvoran", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Expected);
    TFastShellLink link(nullptr);
    link.CreateIn()->SetShellFolder(c.Folder);
    link.CreateIn()->SetSubfolder("\\Kelvoran");
    link.SetLinkName("LiveUpdater");
    link.SetLinkTarget(installDir + "/sigupdate");
    link.CreateLink();
    Files expected{"LiveUpdater.lnk"};
    // Goes in front because the listing is sorted and ".desktop" comes before ".lnk".
    if (c.Launcher) expected.insert(expected.begin(), "LiveUpdater.desktop");
    EXPECT_EQ(Tree(c.Expected), expected);
    // The first two cases share a folder, so files left by the first would hide a failure to write
    // in the second.
    fs::remove_all(c.Expected);
  }
  // A folder reached through a symbolic link into the applications folder is still a menu.
  fs::create_symlink(Applications(), Path("menu-link"));
  SetShellFolderValue("Programs", "\"" + Path("menu-link") + "\"");
  TFastShellLink link(nullptr);
  link.CreateIn()->SetShellFolder(installer::sfProgramsMenu);
  link.SetLinkName("LiveUpdater");
  link.SetLinkTarget(installDir + "/sigupdate");
  link.CreateLink();
  // The loop has emptied this folder, so both files come from the call through the symbolic link.
  // The launcher shows that the real location decides, not the spelling of the path.
  EXPECT_EQ(Tree(Applications()), (Files{"LiveUpdater.desktop", "LiveUpdater.lnk"}));
}

TEST_F(FastShellLink, ArgumentsWorkingFolderAndWindowStateReachLinkAndLauncher) {
  const std::string installDir = Install();
  const std::pair<installer::TRunAs, std::uint32_t> states[] = {
      {installer::raNormal, 1}, {installer::raMinimized, 7}, {installer::raMaximized, 3}};
  for (auto [runAs, showCommand] : states) {
    SCOPED_TRACE(showCommand);
    TFastShellLink link(nullptr);
    AsInstaller(link);
    link.SetLinkName("Kelvoran 2.0");
    link.SetLinkTarget(installDir + "/Kelvoran");
    // Contains a quoted path, a backslash and a percent sign, which the launcher has to escape
    // while the link stores them unchanged.
    link.SetParamString(R"(/scan "C:\Program Files" 100%)");
    link.SetWorkingDirectory(installDir);
    link.SetRunAs(runAs);
    link.CreateLink();
    const std::string base = Applications() + "/D Networks/Kelvoran/Kelvoran 2.0";
    EXPECT_EQ(ShowCommandOf(base + ".lnk"), showCommand);
    auto info = LnkInfo(base + ".lnk");
    EXPECT_EQ(info["Command line arguments"], R"(/scan "C:\Program Files" 100%)");
    EXPECT_EQ(info["Working directory"], installDir);
    ExpectValidLauncher(base + ".desktop");
    // The percent sign is doubled because a single one starts a field code in Exec. The one
    // backslash becomes four in the file: doubled for the quoted argument, then doubled again for
    // the key file's own string escapes. The eight in this literal are those four.
    EXPECT_EQ(KeyOf(base + ".desktop", "Exec"),
              "\"" + installDir + "/Kelvoran\" /scan \"C:\\\\\\\\Program Files\" 100%%");
    // The working folder is written without quotes or a trailing slash, as it was given.
    EXPECT_EQ(KeyOf(base + ".desktop", "Path"), installDir);
  }
}

}  // namespace
