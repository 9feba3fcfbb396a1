// The programs on a command line: --help and --version answer on standard output and end with 0
// with no display to open and without touching a file or the network; anything else is one
// line of error and 2.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/desktop/ProgramCopy.h"
#include "tests/support/Process.h"
#include "tests/support/httpserver.h"

namespace kvtest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct TProgram {
  const char* Name;
  const char* Binary;
};

const TProgram kPrograms[] = {
    {"sigupdate", SIGUPDATE_BINARY},
#ifdef WEBGUIDE_BINARY
    {"webguide", WEBGUIDE_BINARY},
#endif
#ifdef INSTALL_BINARY
    {"install", INSTALL_BINARY},
#endif
};

class CommandLine : public ProgramCopy<TProgram> {
protected:
  struct TResult {
    int Status;
    std::string Out, Err;
  };
  TResult Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$KV_TEST_ERR\"", Program()};
    argv.insert(argv.end(), args.begin(), args.end());
    // No display of any kind, and every folder and server a program could touch the test's own.
    const std::vector<std::string> env = {"DISPLAY=",
                                          "WAYLAND_DISPLAY=",
                                          "QT_QPA_PLATFORM=",
                                          "HOME=" + (dir / "home").string(),
                                          "XDG_CONFIG_HOME=" + (dir / "home/.config").string(),
                                          "XDG_STATE_HOME=" + (dir / "home/.local/state").string(),
                                          "XDG_DATA_HOME=" + (dir / "home/.local/share").string(),
                                          "XDG_CACHE_HOME=" + (dir / "home/.cache").string(),
                                          "XDG_RUNTIME_DIR=" + (dir / "session").string(),
                                          "KELVORAN_SESSION_DIR=" + (dir / "session").string(),
                                          "KELVORAN_REGISTRY_ROOT=" + (dir / "registry").string(),
                                          "KELVORAN_UPDATE_HOST=" + server.HostPort(),
                                          "KV_TEST_ERR=" + (dir / "err.txt").string()};
    Process p(argv, env, (dir / "out.txt").string(), false, (dir / "program").string());
    TResult r{p.Wait(20s), ReadAll(dir / "out.txt"), ReadAll(dir / "err.txt")};
    fs::remove(dir / "out.txt");
    fs::remove(dir / "err.txt");
    return r;
  }
  void ExpectNothingTouched() {
    for (const char* d : {"home", "registry", "session"}) EXPECT_TRUE(fs::is_empty(dir / d)) << d;
    std::vector<std::string> program;
    for (auto& e : fs::directory_iterator(dir / "program")) program.push_back(e.path().filename().string());
    EXPECT_EQ(program, std::vector<std::string>{GetParam().Name});
    EXPECT_EQ(server.RequestCount(), 0u);
  }

  HttpServer server;
};

TEST_P(CommandLine, HelpAndVersionAnswerWithoutADisplayAndTouchNothing) {
  const std::string name = GetParam().Name;
  for (const char* option : {"--help", "-h"}) {
    TResult r = Run({option});
    EXPECT_EQ(r.Status, 0) << option << r.Err;
    EXPECT_TRUE(r.Out.starts_with("Usage: " + name + " [OPTION]\n")) << r.Out;
    EXPECT_NE(r.Out.find("  -V, --version"), std::string::npos) << r.Out;
    EXPECT_EQ(r.Err, "") << option;
  }
  // "--" ends the options; with nothing after it the options stand as they were.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"}, {"-V"}, {"--version", "--"}}) {
    const std::string option = args[0];
    TResult r = Run(args);
    EXPECT_EQ(r.Status, 0) << option << r.Err;
    EXPECT_TRUE(r.Out.starts_with(name + " (Kelvoran support suite) " KELVORAN_VERSION "\n")) << r.Out;
    EXPECT_EQ(r.Err, "") << option;
  }
  ExpectNothingTouched();
}

TEST_P(CommandLine, AnythingElseIsOneLineOfErrorAndStatusTwo) {
  const std::string name = GetParam().Name;
  const std::vector<std::vector<std::string>> cases = {
      {"--frobnicate"}, {"-x"},           {"news.rtf"},       {"--help", "--version"},  {"--version", "extra"},
      {"--help=all"},   {"--", "--help"}, {"--", "news.rtf"}, {"--version", "--", "-V"}};
  for (const auto& args : cases) {
    TResult r = Run(args);
    EXPECT_EQ(r.Status, 2) << args[0];
    EXPECT_EQ(r.Out, "") << args[0];
    EXPECT_TRUE(r.Err.starts_with(name + ": ")) << r.Err;
    EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
    EXPECT_NE(r.Err.find("--help"), std::string::npos) << r.Err;
  }
  EXPECT_NE(Run({"--frobnicate"}).Err.find("'--frobnicate'"), std::string::npos);
  // After "--" an option's look is only a name: an argument, which the programs take none of.
  EXPECT_NE(Run({"--", "--help"}).Err.find("takes no arguments, not even '--help'"), std::string::npos);
  ExpectNothingTouched();
}

// "--" alone is no option: the program goes on to start, and here says it has no display.
TEST_P(CommandLine, TheEndOfOptionsAloneStartsTheProgram) {
  TResult r = Run({"--"});
  EXPECT_NE(r.Status, 0);
  EXPECT_EQ(r.Err.find("option"), std::string::npos) << r.Err;
  EXPECT_EQ(r.Err.find("argument"), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find("display"), std::string::npos) << r.Err;
}

INSTANTIATE_TEST_SUITE_P(Programs, CommandLine, ::testing::ValuesIn(kPrograms),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace kvtest
