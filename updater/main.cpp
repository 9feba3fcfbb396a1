// sigupdate, the Kelvoran LiveUpdater.
#include "platform/vcl/Forms.h"
#include "updater/Unit1.h"

int main(int argc, char** argv) {
  vcl::StartApplication(argc, argv, "sigupdate");
  vcl::TApplication* app = vcl::Application();
  app->Initialize();
  app->SetTitle("Signature RErizizo");
  app->CreateForm(updater::Form1);
  app->CloseMainFormOnSignals();
  int code = app->Run();
  delete app;
  return code;
}
