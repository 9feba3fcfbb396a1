// install, the Kelvoran installer.
#include "installer/Unit1.h"
#include "platform/vcl/Forms.h"
#include "suite/CommandLine.h"

#include <cstdlib>

namespace {
const vcl::TCommandLineHelp kHelp = {
    "install", "Kelvoran installer",
    "The installer extracts the Kelvoran product from the archive kvsetup.dat beside it into a\n"
    "folder the user picks, and on request adds the Kelvoran program group of launchers to the\n"
    "user's application menu.\n"};
}  // namespace

int main(int argc, char** argv) {
  // With TZ unset, glibc looks at /etc/localtime again on every local-time conversion, and the
  // RAR library converts each file's time: one stat per file. Naming the same zone file once
  // keeps the user's zone and spares a large archive tens of thousands of calls.
  ::setenv("TZ", ":/etc/localtime", 0);
  vcl::AnswerCommandLine(argc, argv, kHelp);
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
