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
    "It keeps the address history iphist.dat in its program folder, or in the state folder\n"
    "below when the user cannot create files there.\n",
    true, true};
}  // namespace

int main(int argc, char** argv) {
  vcl::AnswerCommandLine(argc, argv, kHelp);
  vcl::StartApplication(argc, argv, "webguide");
  vcl::TApplication* app = vcl::Application();
  app->Initialize();
  app->SetTitle("Kelvoran : DOV");
  helpviewer::UseProxySettings();
  app->CreateForm(helpviewer::Form1);
  app->CloseMainFormOnSignals();
  int code = app->Run();
  delete app;
  return code;
}
