// kv-updater-shots DIR: drives the LiveUpdater window against the update server named by
// KELVORAN_UPDATE_HOST and saves a picture of each of its three pages into DIR, for the docs.
// Message boxes are answered at once and listed on standard output.
#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <cstdio>

#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"
#include "updater/Unit1.h"

namespace {

class AnsweringDialogs : public vcl::TDialogPresenter {
public:
  int Show(const vcl::TDialogRequest& r) override {
    std::printf("box \"%s\": %s\n", r.Caption.c_str(), r.Text.c_str());
    return 0;
  }
  bool InputQuery(const std::string&, const std::string&, std::string&) override { return false; }
};

void Pump(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

bool Save(updater::TForm1* form, const QString& file) {
  Pump(100);
  bool ok = form->Widget()->grab().save(file, "PNG");
  std::printf("%s %s\n", ok ? "saved" : "could not save", qPrintable(file));
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  vcl::StartApplication(argc, argv, "kv-updater-shots");
  AnsweringDialogs dialogs;
  vcl::SetDialogPresenter(&dialogs);
  vcl::TApplication* app = vcl::Application();
  app->SetTitle("Signature RErizizo");
  // Working files and the package go to a folder of their own, not beside this tool.
  QTemporaryDir work;
  app->SetExeName(work.path().toStdString() + "/sigupdate");
  app->CreateForm(updater::Form1);
  updater::TForm1* form = updater::Form1;
  form->Show();
  QString dir = QString::fromLocal8Bit(argv[1]) + "/";

  Pump(2500);  // the site news comes one second after the start
  bool ok = Save(form, dir + "sigupdate-news.png");
  vcl::Dispatch([&] { form->sbContinue->Click(); });
  vcl::Dispatch([&] { form->sbDoUpdate->Click(); });
  ok = Save(form, dir + "sigupdate-signatures.png") && ok;
  form->Page95Control1->SetActivePage(form->Tab95Sheet3);
  vcl::Dispatch([&] { form->sbProgUpdate->Click(); });
  ok = Save(form, dir + "sigupdate-program.png") && ok;
  form->Close();
  delete app;
  return ok ? 0 : 1;
}
