// kv-test-boxes TITLE KIND...: sets the application title, then shows the message boxes of
// the platform one after another, each until a line arrives on standard input.
// Kinds: warning error information confirmation custom showmessage exception.
#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>

#include <unistd.h>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/rtl/SysUtils.h"

using namespace vcl;

int main(int argc, char** argv) {
  StartApplication(argc, argv, "kv-test-boxes");
  if (argc < 2) return 2;
  Application()->SetTitle(argv[1]);
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[256];
    if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) input.setEnabled(false);
    if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) box->done(0);
  });
  for (int i = 2; i < argc; ++i) {
    const std::string kind = argv[i];
    if (kind == "warning")
      MessageDlg("a warning", TMsgDlgType::mtWarning, mbOK);
    else if (kind == "error")
      MessageDlg("an error", TMsgDlgType::mtError, mbOK);
    else if (kind == "information")
      MessageDlg("a notice", TMsgDlgType::mtInformation, mbOK);
    else if (kind == "confirmation")
      MessageDlg("a question", TMsgDlgType::mtConfirmation, mbYes | mbNo);
    else if (kind == "custom")
      MessageDlg("a custom box", TMsgDlgType::mtCustom, mbOK);
    else if (kind == "showmessage")
      ShowMessage("a message");
    else if (kind == "exception")
      Dispatch([] { throw Exception("a failure"); });
    else
      return 2;
    std::printf("closed %s\n", kind.c_str());
    std::fflush(stdout);
  }
  return 0;
}
