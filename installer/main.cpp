// install, the Kelvoran installer.
#include <cstdlib>

#include "installer/InstallCommand.h"
#include "installer/Unit1.h"
#include "platform/vcl/Forms.h"
#include "suite/CommandLine.h"

namespace {
// Built when asked: the options come from another unit, whose objects may not be made yet
// while this one's are.
vcl::TCommandLineHelp Help() {
  return {"install",
          "Kelvoran installer",
          "The installer extracts the Kelvoran product from the archive kvsetup.dat beside it into a\n"
          "folder the user picks, and on request adds the Kelvoran program group of launchers to the\n"
          "user's application menu.\n"
          "\n"
          "With --target it does the same without a window, and needs no display: it installs into\n"
          "DIR, adds the program group unless --no-group is given, and prints what it does; on a\n"
          "terminal a progress bar on standard error shows the files going by.\n"
          "\n"
          "With --uninstall it removes the install in DIR as the record kvsetup.manifest there\n"
          "lists it: files changed since the install are kept and named, folders go only when\n"
          "empty, and the program group's launchers go with them. An entry of the record that\n"
          "names anything outside DIR and the program group is refused and named. --ask asks\n"
          "in a window first (the program group's \"Uninstall Kelvoran\" does so).\n"
          "\n"
          "Exit status: 0 when it is done, 1 when it failed (the reason on standard error), 2 for\n"
          "options it cannot take.\n",
          false,
          false,
          installer::kCommandUsages,
          installer::kCommandOptions};
}
}  // namespace

int main(int argc, char** argv) {
  // With TZ unset, glibc looks at /etc/localtime again on every local-time conversion, and the
  // RAR library converts each file's time: one stat per file. Naming the same zone file once
  // keeps the user's zone and spares a large archive tens of thousands of calls.
  ::setenv("TZ", ":/etc/localtime", 0);
  const vcl::TCommandLineHelp help = Help();
  const vcl::TCommandLine line = vcl::ParseCommandLine(argc, argv, help);
  if (!line.Empty()) return installer::RunCommandLine(argc, argv, line, help);
  vcl::StartApplication(argc, argv, "install");
  vcl::TApplication* app = vcl::Application();
  app->Initialize();
  app->SetTitle("Kelvoran Installation");
  app->CreateForm(installer::Form1);
  app->CloseMainFormOnSignals();
  int code = app->Run();
  delete app;
  return code;
}
