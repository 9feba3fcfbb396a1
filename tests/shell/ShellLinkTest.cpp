#include "platform/shell/ShellLink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <optional>

#include "tests/shell/ShellTestKit.h"

namespace {

namespace fs = std::filesystem;
using kvtest::LnkInfo;
using kvtest::ReadBytes;
using kvtest::Tree;
using kvtest::TShellHome;

std::uint32_t U32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
  return v;
}

std::uint64_t U64(const std::string& bytes, std::size_t at) {
  return U32(bytes, at) | static_cast<std::uint64_t>(U32(bytes, at + 4)) << 32;
}

constexpr std::uint32_t HasLinkInfo = 0x02, HasWorkingDir = 0x10, HasArguments = 0x20, IsUnicode = 0x80;

using ShellLink = TShellHome;

TEST_F(ShellLink, LnkinfoReadsTargetArgumentsAndWorkingFolder) {
  struct {
    std::string Target, Arguments, WorkingDirectory;
  } cases[] = {
      {"/opt/kelvoran/Kelvoran", "", ""},
      {"/srv/Ünïcode Folder/kelvoranhelp.html", "-a \"b c\" 100% back\\slash", "/home/user/work dir"},
      {"/opt/kelvoran/sigupdate", "/silent", ""},
      {"/opt/kelvoran/webguide", "", "/opt/kelvoran"},
      {"", "--only-arguments", "/tmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Target + " | " + c.Arguments + " | " + c.WorkingDirectory);
    shell::TShellLink link;
    link.SetArguments(c.Arguments);
    link.SetPath(c.Target);
    link.SetWorkingDirectory(c.WorkingDirectory);
    const std::string file = Path("case.lnk");
    ASSERT_TRUE(link.Save(file));

    const std::string bytes = ReadBytes(file);
    std::uint32_t flags = U32(bytes, 0x14);
    EXPECT_EQ(flags & IsUnicode, IsUnicode);
    EXPECT_EQ((flags & HasLinkInfo) != 0, !c.Target.empty());
    EXPECT_EQ((flags & HasWorkingDir) != 0, !c.WorkingDirectory.empty());
    EXPECT_EQ((flags & HasArguments) != 0, !c.Arguments.empty());

    auto info = LnkInfo(file);
    auto field = [&](const char* label) -> std::optional<std::string> {
      auto it = info.find(label);
      return it == info.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    auto expected = [](const std::string& s) { return s.empty() ? std::nullopt : std::optional<std::string>(s); };
    EXPECT_EQ(field("Local path"), expected(c.Target));
    EXPECT_EQ(field("Working directory"), expected(c.WorkingDirectory));
    EXPECT_EQ(field("Command line arguments"), expected(c.Arguments));
    if (!c.Target.empty()) {
      EXPECT_EQ(field("Drive type"), "Fixed (3)");
    }
  }
}

TEST_F(ShellLink, HeaderHoldsSizeClassAndTheShowCommand) {
  // The format allows normal (1), maximised (3) and minimised without activation (7) only.
  const std::pair<int, std::uint32_t> cases[] = {{1, 1}, {3, 3}, {7, 7}, {2, 1}, {0, 1}, {6, 1}};
  for (auto [given, stored] : cases) {
    SCOPED_TRACE(given);
    shell::TShellLink link;
    link.SetPath("/opt/kelvoran/Kelvoran");
    link.SetShowCmd(given);
    const std::string file = Path("show.lnk");
    ASSERT_TRUE(link.Save(file));
    const std::string bytes = ReadBytes(file);
    ASSERT_GE(bytes.size(), 0x4Cu);
    EXPECT_EQ(U32(bytes, 0), 0x4Cu);
    EXPECT_EQ(bytes.substr(4, 16), std::string("\x01\x14\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16));
    EXPECT_EQ(U32(bytes, 0x38), 0u) << "icon index";
    EXPECT_EQ(U32(bytes, 0x3C), stored);
    EXPECT_EQ(U32(bytes, 0x40) & 0xFFFF, 0u) << "hot key";
    EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string(4, '\0')) << "terminal block";
    EXPECT_EQ(LnkInfo(file)["Local path"], "/opt/kelvoran/Kelvoran");
  }
}

TEST_F(ShellLink, TakesTheTargetsAttributesTimesAndSize) {
  const std::string file = Path("target/Kelvoran");
  kvtest::WriteBytes(file, std::string(1234, 'k'));
  // 2021-03-05 12:00:00.5 UTC
  const struct timespec times[2] = {{1614945600, 500000000}, {1614945600, 500000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  const std::uint64_t fileTime = 116444736000000000ull + 1614945600ull * 10000000ull + 5000000ull;

  struct {
    std::string Target;
    std::string Size;
    std::string Attributes;
  } cases[] = {
      {file, "1234 bytes", "0x00000080"},
      {Path("target"), "0 bytes", "0x00000010"},
      {Path("target/missing"), "0 bytes", "0x00000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Target);
    shell::TShellLink link;
    link.SetPath(c.Target);
    ASSERT_TRUE(link.Save(Path("attributes.lnk")));
    auto info = LnkInfo(Path("attributes.lnk"));
    EXPECT_EQ(info["File size"], c.Size);
    EXPECT_EQ(info["File attribute flags"], c.Attributes);
    EXPECT_EQ(info["Local path"], c.Target);
  }
  shell::TShellLink link;
  link.SetPath(file);
  const std::string bytes = link.Bytes();
  EXPECT_EQ(U64(bytes, 0x24), fileTime) << "access time";
  EXPECT_EQ(U64(bytes, 0x2C), fileTime) << "write time";
}

TEST_F(ShellLink, SaveReplacesTheFileAndNeverFollowsALink) {
  shell::TShellLink link;
  link.SetPath("/opt/kelvoran/webguide");
  const std::string folder = Path("menu");
  fs::create_directories(folder);

  kvtest::WriteBytes(folder + "/old.lnk", "an older link");
  kvtest::WriteBytes(Path("victim"), "not to be touched");
  fs::create_symlink(Path("victim"), folder + "/planted.lnk");
  fs::create_directory(folder + "/folder.lnk");

  ::mode_t old = ::umask(022);
  EXPECT_TRUE(link.Save(folder + "/old.lnk"));
  EXPECT_TRUE(link.Save(folder + "/planted.lnk"));
  EXPECT_FALSE(link.Save(folder + "/folder.lnk"));
  EXPECT_FALSE(link.Save(Path("missing/new.lnk")));
  ::umask(old);

  EXPECT_EQ(ReadBytes(folder + "/old.lnk"), link.Bytes());
  EXPECT_EQ(ReadBytes(Path("victim")), "not to be touched");
  EXPECT_FALSE(fs::is_symlink(folder + "/planted.lnk"));
  EXPECT_EQ(ReadBytes(folder + "/planted.lnk"), link.Bytes());
  EXPECT_TRUE(fs::is_directory(folder + "/folder.lnk"));
  EXPECT_EQ(fs::status(folder + "/old.lnk").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  // Nothing half-written is left behind.
  EXPECT_EQ(Tree(folder), (std::vector<std::string>{"folder.lnk", "old.lnk", "planted.lnk"}));
  EXPECT_FALSE(fs::exists(Path("missing")));
}

}  // namespace
