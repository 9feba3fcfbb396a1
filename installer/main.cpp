// install, the Kelvoran installer.
#include "installer/Unit1.h"
#include "platform/vcl/Forms.h"

int main(int argc, char** argv) {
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
