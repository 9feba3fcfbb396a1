// sigupdate, the Kelvoran LiveUpdater.
#include "platform/vcl/Forms.h"
#include "platform/wininet/wininet.h"
#include "updater/Unit1.h"

int main(int argc, char** argv) {
  vcl::StartApplication(argc, argv, "sigupdate");
  vcl::TApplication* app = vcl::Application();
  app->Initialize();
  app->SetTitle("Signature RErizizo");
  app->CreateForm(updater::Form1);
  app->CloseMainFormOnSignals();
  // A download that runs when the session ends gives way, so the close is not kept waiting.
  wininet::SetCancelHook(app->CloseRequestHandle(), [app] { return app->CloseRequested(); });
  int code = app->Run();
  delete app;
  return code;
}
