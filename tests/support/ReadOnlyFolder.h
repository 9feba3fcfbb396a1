#pragma once
// A folder that a program a test starts may read but not write, as a user finds the program
// folder of an install for everyone. Tests run as root, who writes anywhere whatever the mode
// bits say: there the program runs in a mount namespace of its own in which the folder is bound
// read-only. Anyone else simply loses the folder's write bits for the length of the test.
//
//   kvtest::ReadOnlyFolder program(dir / "kelvoran");
//   if (!program.Usable()) GTEST_SKIP() << program.Why();
//   Process p(program.Wrap({(dir / "kelvoran" / "sigupdate").string()}), env, log);

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace kvtest {

class ReadOnlyFolder {
public:
  explicit ReadOnlyFolder(std::filesystem::path folder) : FFolder(std::move(folder)) {
    if (::geteuid() != 0) {
      FUsable = ::chmod(FFolder.c_str(), 0555) == 0;
      FWhy = "cannot take the write bits off " + FFolder.string();
      return;
    }
    // Whether this machine lets root make a mount namespace, and the bind really refuses files.
    const std::string probe =
        std::string(kUnshare) +
        " --mount --propagation private sh -c 'mount --bind -o ro \"$0\" \"$0\" && ! touch \"$0/.kvprobe\"' '" +
        FFolder.string() + "' >/dev/null 2>&1";
    FUsable = std::system(probe.c_str()) == 0;
    std::filesystem::remove(FFolder / ".kvprobe");
    FWhy = "no read-only bind mount here (unshare --mount needs CAP_SYS_ADMIN)";
  }
  ~ReadOnlyFolder() {
    if (::geteuid() != 0) ::chmod(FFolder.c_str(), 0755);
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

  bool Usable() const { return FUsable; }
  const std::string& Why() const { return FWhy; }

  // The command line that runs argv with the folder read-only; the program keeps the process
  // (each step execs the next), so signals and waits reach it.
  std::vector<std::string> Wrap(const std::vector<std::string>& argv) const {
    if (::geteuid() != 0) return argv;
    std::vector<std::string> wrapped = {kUnshare,
                                        "--mount",
                                        "--propagation",
                                        "private",
                                        "/bin/sh",
                                        "-c",
                                        "mount --bind -o ro \"$0\" \"$0\" && exec \"$@\"",
                                        FFolder.string()};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
  }

private:
  static constexpr const char* kUnshare = "/usr/bin/unshare";
  std::filesystem::path FFolder;
  bool FUsable = false;
  std::string FWhy;
};

}  // namespace kvtest
