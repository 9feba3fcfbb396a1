// webguide, the Kelvoran online help viewer.
#include "helpviewer/Unit1.h"
#include "platform/vcl/Forms.h"

int main(int argc, char** argv) {
  vcl::StartApplication(argc, argv, "webguide");
  vcl::TApplication* app = vcl::Application();
  app->Initialize();
  app->SetTitle("Kelvoran : DOV");
  app->CreateForm(helpviewer::Form1);
  app->CloseMainFormOnSignals();
  int code = app->Run();
  delete app;
  return code;
}
