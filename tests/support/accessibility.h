#pragma once
// A session bus of the test's own with the accessibility bus behind it, so that a program on a
// private X server tells its controls to assistive tools (AT-SPI) and a test reads them as a
// screen reader does, through tests/support/atspi_probe.py.
//
//   kvtest::AccessibilityBus bus(dir);
//   Process program({exe}, ProgramEnvironment(x.Display()).Accessible(bus.Address()), log);
//   std::string tree = bus.Probe(x, "tree", program.Pid());

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/Process.h"
#include "tests/support/xserver.h"

namespace kvtest {

class AccessibilityBus {
public:
  // The bus's sockets and the accessibility bus's live in folder.
  explicit AccessibilityBus(const std::filesystem::path& folder);
  AccessibilityBus(const AccessibilityBus&) = delete;
  AccessibilityBus& operator=(const AccessibilityBus&) = delete;

  // Empty when the bus could not be started (Error() says why).
  const std::string& Address() const { return FAddress; }
  const std::string& Error() const { return FError; }

  // What the probe prints for a command about the program pid: "tree" (every object as
  // "role|name|description|text|value|states", indented by depth), "focus" (the object that has
  // the keyboard focus, "role|name").
  std::string Probe(const XServer& x, const std::string& command, pid_t pid) const;

private:
  std::filesystem::path FFolder;
  std::unique_ptr<Process> FDaemon;
  std::string FAddress;
  std::string FError;
};

}  // namespace kvtest
