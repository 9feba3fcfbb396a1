// kv-updater-geometry FOLDER: builds the LiveUpdater's window as sigupdate does, on the display it
// is given, and prints the screen position of the middle of the program page's tab ("tab X Y") and
// of that page's CHECK FOR UPDATES button ("check X Y"), and of the window's client area ("origin X Y"),
// so that a test can click them in the real program, also where a window manager placed it. FOLDER takes the window's
// address history.
#include <QTabBar>
#include <QTabWidget>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

#include "platform/vcl/Forms.h"
#include "platform/winshoe/IPWatch.h"
#include "updater/Unit1.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  winshoe::TWinshoeIPWatch::SetHistoryFolder(argv[1]);
  vcl::StartApplication(argc, argv, "sigupdate");
  vcl::TApplication* app = vcl::Application();
  app->Initialize();
  app->SetTitle("Signature RErizizo");
  app->CreateForm(updater::Form1);
  updater::TForm1* form = updater::Form1;
  form->Widget()->show();
  for (int i = 0; i < 20; ++i) app->ProcessMessages();
  auto* bar = static_cast<QTabWidget*>(form->Page95Control1->Widget())->tabBar();
  const QPoint tab = bar->mapToGlobal(bar->tabRect(2).center());
  form->Page95Control1->SetActivePage(form->Tab95Sheet3);
  for (int i = 0; i < 20; ++i) app->ProcessMessages();
  QWidget* check = form->sbProgUpdate->Widget();
  const QPoint button = check->mapToGlobal(check->rect().center());
  const QPoint origin = form->Widget()->mapToGlobal(QPoint(0, 0));
  std::printf("tab %d %d\ncheck %d %d\norigin %d %d\n", tab.x(), tab.y(), button.x(), button.y(), origin.x(),
              origin.y());
  std::fflush(stdout);
  // The window's clean-up belongs to the program, not to this measurement.
  std::_Exit(0);
}
