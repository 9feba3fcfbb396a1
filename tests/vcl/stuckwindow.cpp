// kv-stuck-window: a main form that closes on SIGTERM and SIGINT as the programs' windows do,
// and whose user-interface thread is then kept busy for a minute, as a handler that never
// returns would keep it. "busy" on standard output says when that begins.
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/vcl/Forms.h"

int main(int argc, char** argv) {
  vcl::StartApplication(argc, argv, "kv-stuck-window");
  vcl::TForm* form = nullptr;
  vcl::Application()->CreateForm(form);
  vcl::Application()->CloseMainFormOnSignals();
  form->Show();
  QTimer::singleShot(0, [] {
    std::puts("busy");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(60));
  });
  return vcl::Application()->Run();
}
