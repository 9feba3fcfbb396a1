// sigupdate, the Kelvoran LiveUpdater.
#include "platform/vcl/Forms.h"
#include "platform/wininet/wininet.h"
#include "suite/CommandLine.h"
#include "updater/Unit1.h"
#include "updater/UpdateCommand.h"

namespace {
const vcl::TCommandLineHelp kHelp = {
    "sigupdate",
    "Kelvoran LiveUpdater: site news, signature updates and program upgrades",
    "The LiveUpdater shows the vendor's site news from the update server when it starts.\n"
    "CHECK FOR UPDATES on its SIGNATURE UPDATER page imports new trojan signatures; on its\n"
    "KELVORAN PROGRAM UPDATER page it compares the published program version with the installed\n"
    "one and downloads a newer upgrade package. Closing the window removes its working files and\n"
    "tells the running Kelvoran main program.\n"
    "\n"
    "With --check (or --signatures, --program) it runs the same checks without a window and\n"
    "prints one line per step and what came of each check. Exit status: 0 nothing new, 10\n"
    "something new was fetched, 1 a failure (the reason on standard error), 2 a usage error.\n"
    "Every check, from the window or the command line, adds a line to the log\n"
    "liveupdate.log in the state folder; --status reads it.\n"
    "\n"
    "Its working files (sitenews.rtf, kvupd.cfg, kvupd.ini), the address history iphist.dat and\n"
    "a downloaded package live in its program folder, or in the state folder below when the user\n"
    "cannot create files there.\n",
    true,
    true,
    updater::CommandUsages(),
    updater::CommandOptions()};
}  // namespace

int main(int argc, char** argv) {
  const vcl::TCommandLine given = vcl::ParseCommandLine(argc, argv, kHelp);
  if (!given.Empty()) {
    // No window: nothing needs a display.
    vcl::StartCoreApplication(argc, argv);
    return updater::RunCommand(given, kHelp);
  }
  vcl::StartApplication(argc, argv, "sigupdate");
  vcl::TApplication* app = vcl::Application();
  app->Initialize();
  app->SetTitle(updater::kUpdaterTitle);
  app->CreateForm(updater::Form1);
  app->CloseMainFormOnSignals();
  // A download that runs when the session ends gives way, so the close is not kept waiting.
  wininet::SetCancelHook(app->CloseRequestHandle(), [app] { return app->CloseRequested(); });
  // The window paints and its close box works while a transfer runs.
  wininet::SetGiveWayHook([app] { app->HandleMessagesDuringTransfer(); });
  int code = app->Run();
  delete app;
  return code;
}
