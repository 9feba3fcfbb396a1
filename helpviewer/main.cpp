// webguide, the Kelvoran online help viewer.
#include "helpviewer/Unit1.h"
#include "platform/vcl/Forms.h"
#include "suite/CommandLine.h"

namespace {
const vcl::TCommandLineHelp kHelp = {
    "webguide", "Kelvoran online help viewer",
    "The help viewer shows the Kelvoran online help pages from the update server; its WWW\n"
    "button opens the product's home page in the user's web browser. Minimised, it waits in the\n"
    "notification area where the desktop has one.\n"
    "\n"
    "Started again while it runs, it brings the running one's window back. Ctrl+F finds in\n"
    "the pages, Alt+Left and Alt+Right go back and forward, Ctrl+plus and Ctrl+minus zoom\n"
    "(kept for the next start) and Ctrl+P prints the topic.\n"
    "\n"
    "When the online help cannot be reached it shows the pages last read online, kept in\n"
    "$XDG_CACHE_HOME/kelvoran/help/, or the copy shipped in help/ beside the program or in\n"
    "/usr/share/kelvoran/help/.\n"
    "\n"
    "It keeps the address history iphist.dat in its program folder, or in the state folder\n"
    "below when the user cannot create files there.\n",
    true, true};
}  // namespace

int main(int argc, char** argv) {
  vcl::AnswerCommandLine(argc, argv, kHelp);
  vcl::StartApplication(argc, argv, "webguide");
  vcl::TApplication* app = vcl::Application();
  app->Initialize();
  // The help is open already: its window comes back instead of a second one.
  if (helpviewer::HandToRunningHelp()) {
    delete app;
    return 0;
  }
  app->SetTitle("Kelvoran : DOV");
  helpviewer::UseProxySettings();
  app->CreateForm(helpviewer::Form1);
  app->CloseMainFormOnSignals();
  int code = app->Run();
  delete app;
  return code;
}
