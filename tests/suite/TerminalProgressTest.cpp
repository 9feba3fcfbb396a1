// The terminal's progress line: what it says, and that it never runs past the terminal's width.
#include <gtest/gtest.h>

#include "suite/TerminalProgress.h"

namespace {

using vcl::TTerminalProgress;
using namespace std::chrono_literals;

// Halfway, 1 MiB in 2 s gives 512 KiB/s, so the other 1 MiB needs 2 s more, and 12 of the bar's 24
// cells are filled. A total of 0 means unknown and leaves out the bar, the share and the time
// left.
TEST(TerminalProgress, TheLineSaysTheShareTheBytesTheRateAndTheTimeLeft) {
  struct Case {
    const char* name;
    std::uint64_t done, total;
    std::chrono::duration<double> elapsed;
    std::string expected;
  };
  const Case cases[] = {
      {"halfway", 1 << 20, 2 << 20, 2s,
       "file  [############------------]  50%  1.0 MiB of 2.0 MiB  512.0 KiB/s  0:02 left"},
      {"done", 2 << 20, 2 << 20, 4s, "file  [########################] 100%  2.0 MiB of 2.0 MiB  512.0 KiB/s"},
      // Too early for a rate that means anything; nothing done yet.
      {"at the start", 0, 2 << 20, 0.1s, "file  [------------------------]   0%  0 bytes of 2.0 MiB"},
      {"an unknown total", 3000, 0, 1s, "file  2.9 KiB  2.9 KiB/s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TTerminalProgress::Line("file", c.done, c.total, c.elapsed, 200), c.expected);
  }
}

TEST(TerminalProgress, ALongNameGivesWayAndTheLineFitsTheWidth) {
  const std::string name = std::string(100, 'a') + "/the-end.dat";
  for (std::size_t width : {120u, 80u, 40u, 10u}) {
    SCOPED_TRACE(width);
    const std::string line = TTerminalProgress::Line(name, 1 << 20, 2 << 20, 2s, width);
    EXPECT_LT(line.size(), width) << line;
    // At 80 columns the text after the name would take 77 in full and the-end.dat another 11, so
    // cutting the name alone is not enough; its end and the time left must still be there. Below
    // 80 only the width counts.
    if (width >= 80) {
      EXPECT_NE(line.find("the-end.dat  ["), std::string::npos) << "the name's end stays: " << line;
      EXPECT_NE(line.find("0:02 left"), std::string::npos) << line;
    }
  }
}

}  // namespace
