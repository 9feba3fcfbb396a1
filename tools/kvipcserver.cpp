// kv-ipc-server: stands in for the product's main program as the IPC server of a session,
// so that the LiveUpdater's close notice can be seen arriving. Prints what it receives.
//
//   kv-ipc-server [--session NAME] [--answer send|post|never] [--hang]
//                 [--exit-after N] [--no-announce]
//
//   --session NAME    the session to serve (default KelvoranIPC)
//   --answer send     answer a connect request while handling it (default)
//   --answer post     answer by a posted message, after the request has returned
//   --answer never    never answer
//   --hang            stop handling messages at the first request of the session
//   --exit-after N    end after N data blocks
//   --no-announce     end without telling the clients
//
// Commands on standard input, one a line:
//   announce          tell the clients that the server ends (it goes on running)
//   data TEXT         send TEXT and a NUL to each client as a block of the session
//   data-foreign TEXT the same block, marked with another session's number
//   quit              end (announcing it unless --no-announce)
//
// Standard output: "ready <window>", "request <client>", "connected <client>",
// "block <n> bytes: <hex> | <text>", "message <msg> <wparam> <lparam>", "announced <n>", "bye".
// Windows are printed as 0x followed by 16 hex digits.

#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/windows/Windows.h"

using namespace windows;

namespace {

enum class AnswerMode { Send, Post, Never };

struct Options {
  std::string Session = "KelvoranIPC";
  AnswerMode Answer = AnswerMode::Send;
  bool Hang = false;
  long ExitAfter = -1;
  bool Announce = true;
};

struct Server {
  Options Opt;
  HWND Window = 0;
  UINT SessionMsg = 0, ForeignMsg = 0;
  UINT RequestMsg = 0, ResponseMsg = 0, ServerDisconnectMsg = 0, ClientDisconnectMsg = 0;
  std::vector<HWND> Clients;
  long Blocks = 0;
  bool Ending = false;
};

Server gServer;
int gSignalPipe[2] = {-1, -1};

std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016" PRIx64, value);
  return text;
}

void Say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void PrintBlock(const COPYDATASTRUCT& cds) {
  const auto* bytes = static_cast<const unsigned char*>(cds.lpData);
  std::string hex, text;
  for (DWORD i = 0; i < cds.cbData; ++i) {
    char pair[4];
    std::snprintf(pair, sizeof pair, i ? " %02x" : "%02x", bytes[i]);
    hex += pair;
    text += (bytes[i] >= 0x20 && bytes[i] < 0x7F) ? static_cast<char>(bytes[i]) : '.';
  }
  Say("block " + std::to_string(cds.cbData) + " bytes: " + hex + " | " + text);
}

void Announce() {
  int told = 0;
  for (HWND client : gServer.Clients) {
    LRESULT ignored = 0;
    if (SendMessageTimeout(client, gServer.ServerDisconnectMsg, gServer.Window, 0, SMTO_NORMAL, 1000, &ignored)) ++told;
  }
  gServer.Clients.clear();
  Say("announced " + std::to_string(told));
}

void SendText(UINT wParamSession, const std::string& text) {
  std::string block = text;
  block.push_back('\0');
  for (HWND client : gServer.Clients) {
    COPYDATASTRUCT cds{gServer.Window, static_cast<DWORD>(block.size()), block.data()};
    SendMessageTimeout(client, WM_COPYDATA, wParamSession, reinterpret_cast<LPARAM>(&cds), SMTO_NORMAL, 1000, nullptr);
  }
}

void End() {
  if (gServer.Ending) return;
  gServer.Ending = true;
  // After the running handler has returned, so that its sender is not kept waiting.
  QTimer::singleShot(0, [] {
    if (gServer.Opt.Announce) Announce();
    Say("bye");
    QCoreApplication::quit();
  });
}

void ServerProc(TMessage& m) {
  m.Result = 0;
  if (m.Msg == gServer.RequestMsg) {
    if (static_cast<UINT>(m.LParam) != gServer.SessionMsg) return;
    const HWND client = m.WParam;
    Say("request " + Hex(client));
    if (gServer.Opt.Hang)
      for (;;) ::pause();
    if (gServer.Opt.Answer == AnswerMode::Never) return;
    bool answered = false;
    if (gServer.Opt.Answer == AnswerMode::Send) {
      LRESULT ignored = 0;
      answered = SendMessageTimeout(client, gServer.ResponseMsg, gServer.Window, 0, SMTO_NORMAL, 1000, &ignored);
    } else {
      answered = PostMessage(client, gServer.ResponseMsg, gServer.Window, 0);
    }
    if (answered) {
      gServer.Clients.push_back(client);
      Say("connected " + Hex(client));
    }
    return;
  }
  if (m.Msg == WM_COPYDATA && m.WParam == gServer.SessionMsg) {
    PrintBlock(*reinterpret_cast<const COPYDATASTRUCT*>(m.LParam));
    if (gServer.Opt.ExitAfter >= 0 && ++gServer.Blocks >= gServer.Opt.ExitAfter) End();
    return;
  }
  Say("message " + Hex(m.Msg) + " " + Hex(m.WParam) + " " + Hex(static_cast<std::uint64_t>(m.LParam)));
}

void Command(const std::string& line) {
  if (line == "announce") {
    Announce();
  } else if (line == "quit") {
    End();
  } else if (line.rfind("data ", 0) == 0) {
    SendText(gServer.SessionMsg, line.substr(5));
  } else if (line.rfind("data-foreign ", 0) == 0) {
    SendText(gServer.ForeignMsg, line.substr(13));
  } else if (!line.empty()) {
    Say("unknown command: " + line);
  }
}

const char kUsage[] =
    "usage: kv-ipc-server [--session NAME] [--answer send|post|never] [--hang] [--exit-after N] [--no-announce]\n"
    "  --session NAME     the session to serve (default KelvoranIPC)\n"
    "  --answer send      answer a connect request while handling it (default)\n"
    "  --answer post      answer by a posted message, after the request has returned\n"
    "  --answer never     never answer\n"
    "  --hang             stop handling messages at the first request of the session\n"
    "  --exit-after N     end after N data blocks\n"
    "  --no-announce      end without telling the clients\n"
    "commands on standard input: announce | data TEXT | data-foreign TEXT | quit\n";

[[noreturn]] void Usage() {
  std::fputs(kUsage, stderr);
  std::exit(2);
}

Options ParseOptions(int argc, char** argv) {
  Options opt;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage();
      return argv[++i];
    };
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (arg == "--session") {
      opt.Session = value();
    } else if (arg == "--answer") {
      const std::string mode = value();
      if (mode == "send")
        opt.Answer = AnswerMode::Send;
      else if (mode == "post")
        opt.Answer = AnswerMode::Post;
      else if (mode == "never")
        opt.Answer = AnswerMode::Never;
      else
        Usage();
    } else if (arg == "--hang") {
      opt.Hang = true;
    } else if (arg == "--exit-after") {
      char* end = nullptr;
      const std::string text = value();
      opt.ExitAfter = std::strtol(text.c_str(), &end, 10);
      if (text.empty() || *end || opt.ExitAfter < 0) Usage();
    } else if (arg == "--no-announce") {
      opt.Announce = false;
    } else {
      Usage();
    }
  }
  return opt;
}

void OnSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  gServer.Opt = ParseOptions(argc, argv);

  gServer.SessionMsg = RegisterWindowMessage(gServer.Opt.Session);
  gServer.ForeignMsg = RegisterWindowMessage(gServer.Opt.Session + "-foreign");
  gServer.ServerDisconnectMsg = RegisterWindowMessage("IPCServerDisconneting");
  gServer.RequestMsg = RegisterWindowMessage("IPCConnectRequest");
  gServer.ResponseMsg = RegisterWindowMessage("IPCConnectRespose");
  gServer.ClientDisconnectMsg = RegisterWindowMessage("IPCClientDisconneting");
  if (gServer.SessionMsg == 0 || gServer.RequestMsg == 0 || gServer.ResponseMsg == 0) {
    std::fprintf(stderr, "kv-ipc-server: no session: %s\n", SessionError().c_str());
    return 1;
  }
  gServer.Window = CreateTopLevelWindow(ServerProc);
  if (EndpointPath().empty()) {
    std::fprintf(stderr, "kv-ipc-server: cannot take part in the session: %s\n", SessionError().c_str());
    return 1;
  }

  if (::pipe(gSignalPipe) == 0) {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    auto* stopper = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(stopper, &QSocketNotifier::activated, [] {
      char byte;
      [[maybe_unused]] const ssize_t n = ::read(gSignalPipe[0], &byte, 1);
      End();
    });
  }

  std::string pending;
  auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
  QObject::connect(input, &QSocketNotifier::activated, [&pending, input] {
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      input->setEnabled(false);  // standard input closed: keep serving
      return;
    }
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t eol;
    while ((eol = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, eol);
      pending.erase(0, eol + 1);
      Command(line);
    }
  });

  Say("ready " + Hex(gServer.Window) + " session " + gServer.Opt.Session + " " + Hex(gServer.SessionMsg));
  const int rc = app.exec();
  CloseSession();
  return rc;
}
