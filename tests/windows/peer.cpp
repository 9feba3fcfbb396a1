// The other process of the window-message tests.
//
//   windows_peer register NAME...    prints "NAME 0xNUMBER" for each name ("NAME 0x0 0xERROR"
//                                    when it fails), then ends
//   windows_peer serve [--hang]      a top-level window; prints "ready 0x<window>" and then
//                                    a line for each message (see PeerProc); --hang stops
//                                    handling messages right after "ready"

#include <unistd.h>

#include <QCoreApplication>

#include <cinttypes>
#include <cstdio>
#include <string>

#include "platform/windows/Windows.h"

using namespace windows;

namespace {

UINT gEcho, gCallBack, gPosted, gSent, gPostBack;

void Say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%" PRIx64, value);
  return text;
}

void PeerProc(TMessage& m) {
  m.Result = 0;
  if (m.Msg == gEcho) {
    Say("echo " + Hex(m.WParam));
    m.Result = static_cast<LRESULT>(m.WParam + 1);
  } else if (m.Msg == gCallBack) {
    // The caller is inside its send to us: the post must wait, the send must get through.
    PostMessage(m.WParam, gPosted, 1, 0);
    SendMessage(m.WParam, gSent, 2, 0);
    Say("called back");
    m.Result = 7;
  } else if (m.Msg == gPostBack) {
    PostMessage(m.WParam, gPosted, static_cast<WPARAM>(m.LParam), 0);
    Say("posted back");
  } else if (m.Msg == WM_COPYDATA) {
    const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(m.LParam);
    std::string hex;
    const auto* bytes = static_cast<const unsigned char*>(cds->lpData);
    // A large block is summed instead of printed.
    std::uint64_t sum = 0;
    for (DWORD i = 0; i < cds->cbData; ++i) {
      sum += bytes[i];
      if (cds->cbData <= 64) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        hex += pair;
      }
    }
    Say("copy " + Hex(cds->dwData) + " " + std::to_string(cds->cbData) + " " + std::to_string(sum) + " " + hex);
    m.Result = static_cast<LRESULT>(cds->cbData);
  } else {
    Say("msg " + Hex(m.Msg) + " " + Hex(m.WParam) + " " + Hex(static_cast<std::uint64_t>(m.LParam)));
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "register") {
    for (int i = 2; i < argc; ++i) {
      const UINT number = RegisterWindowMessage(argv[i]);
      Say(std::string(argv[i]) + " " + Hex(number) + (number == 0 ? " " + Hex(GetLastError()) : ""));
    }
    return 0;
  }
  if (mode != "serve") return 2;
  gEcho = RegisterWindowMessage("PeerEcho");
  gCallBack = RegisterWindowMessage("PeerCallBack");
  gPosted = RegisterWindowMessage("PeerPosted");
  gSent = RegisterWindowMessage("PeerSent");
  gPostBack = RegisterWindowMessage("PeerPostBack");
  const HWND wnd = CreateTopLevelWindow(PeerProc);
  if (EndpointPath().empty()) return 1;
  Say("ready " + Hex(wnd));
  if (argc > 2 && std::string(argv[2]) == "--hang")
    for (;;) ::pause();
  return app.exec();
}
