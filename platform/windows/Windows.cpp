#include "platform/windows/Windows.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/windows/Session.h"
#include "platform/windows/Wire.h"

namespace windows {

struct TWndProcInstance {
  std::shared_ptr<TWndMethod> Method;
};

namespace {

using Clock = std::chrono::steady_clock;

// Connections that were accepted but have not yet delivered their frame.
constexpr std::size_t kMaxPendingConnections = 64;

thread_local DWORD gLastError = ERROR_SUCCESS;

void SetLastError(DWORD code) { gLastError = code; }

std::uint32_t EndpointIdOf(HWND wnd) { return static_cast<std::uint32_t>(static_cast<std::uint64_t>(wnd) >> 32); }

std::string EndpointName(std::uint32_t id) {
  char name[32];
  std::snprintf(name, sizeof name, "%08x.sock", id);
  return name;
}

bool IsEndpointName(const char* name, std::uint32_t& id) {
  if (std::strlen(name) != 13 || std::strcmp(name + 8, ".sock") != 0) return false;
  std::uint32_t value = 0;
  for (int i = 0; i < 8; ++i) {
    const char c = name[i];
    value <<= 4;
    if (c >= '0' && c <= '9')
      value |= static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      value |= static_cast<std::uint32_t>(c - 'a' + 10);
    else
      return false;
  }
  id = value;
  return id != 0;
}

bool FillAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool PeerIsUs(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 1000000 ? 1000000 : static_cast<int>(left);
}

class Runtime;
Runtime& TheRuntime();

// Hands the Qt event loop what it must watch: the listening socket, the accepted
// connections and the queue of posted messages.
class Pump : public QObject {
public:
  explicit Pump(QObject* parent) : QObject(parent) {}
  void Watch(int fd);
  void Unwatch(int fd);
  void WakeForPosted() { QCoreApplication::postEvent(this, new QEvent(QEvent::User)); }

protected:
  bool event(QEvent* e) override;

private:
  std::map<int, QSocketNotifier*> FNotifiers;
};

// Instances that may be called; a freed one is answered with 0.
std::unordered_map<WNDPROC, std::unique_ptr<TWndProcInstance>>& LiveInstances() {
  static std::unordered_map<WNDPROC, std::unique_ptr<TWndProcInstance>> live;
  return live;
}

struct WindowRec {
  WNDPROC Own = nullptr;      // the procedure it was made with
  WNDPROC Current = nullptr;  // what messages go to now
  bool TopLevel = true;
  TWindowSurface* Surface = nullptr;
  bool Visible = false;
  bool Iconic = false;
};

struct Posted {
  HWND Wnd;
  UINT Msg;
  WPARAM WParam;
  LPARAM LParam;
};

class Runtime {
public:
  ~Runtime() { Leave(); }

  void EnsureOpen();
  void Leave();
  void Close();

  HWND CreateWindow(TWndMethod method, bool topLevel);
  bool Destroy(HWND wnd);
  WindowRec* Find(HWND wnd) {
    auto it = FWindows.find(wnd);
    if (it == FWindows.end()) return nullptr;
    return &it->second;
  }
  bool Owns(HWND wnd) const { return FWindows.count(wnd) != 0; }
  bool IsLocal(HWND wnd) const { return EndpointIdOf(wnd) == FEndpointId; }

  UINT Register(const std::string& name);
  bool Send(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam, int timeoutMs, LRESULT& result);
  bool Post(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);

  void AcceptAll();
  void ReadIncoming(int fd);
  void DrainPosted();

  const std::string& Folder() const { return FFolder; }
  const std::string& Error() const { return FError; }
  const std::string& Endpoint() const { return FEndpointPath; }

private:
  void EnsurePump();
  void Bind();
  void DropIncoming(int fd);
  void Enqueue(const Posted& posted);
  LRESULT CallWindow(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
  LRESULT Deliver(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam, const std::string* block, bool& found);
  void ServiceOwn(const std::vector<pollfd>& fds, std::size_t from);
  void AddOwnFds(std::vector<pollfd>& fds) const;
  int ConnectTo(const std::string& path);
  bool Transact(const std::string& path, const wire::Frame& frame, bool wantAnswer, int timeoutMs, wire::Frame& answer);
  void Broadcast(UINT msg, WPARAM wParam, LPARAM lParam);
  std::vector<std::string> OtherEndpoints() const;
  std::string PathOf(std::uint32_t id) const { return FFolder + "/" + EndpointName(id); }

  bool FOpened = false;
  std::string FFolder;
  std::string FError;
  std::uint32_t FEndpointId = 0;
  std::string FEndpointPath;
  int FListenFd = -1;
  std::uint32_t FNextIndex = 1;
  std::map<HWND, WindowRec> FWindows;  // in order of creation
  std::deque<Posted> FPosted;
  bool FPostedWake = false;
  std::map<int, std::string> FIncoming;  // fd -> bytes received so far
  std::deque<int> FIncomingOrder;
  QPointer<Pump> FPump;
  std::unordered_map<std::string, UINT> FNames;
  bool FTableStuck = false;
};

Runtime& TheRuntime() {
  static Runtime runtime;
  return runtime;
}

void Pump::Watch(int fd) {
  auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  FNotifiers[fd] = notifier;
  QObject::connect(notifier, &QSocketNotifier::activated, this,
                   [fd](QSocketDescriptor, QSocketNotifier::Type) { TheRuntime().ReadIncoming(fd); });
}

void Pump::Unwatch(int fd) {
  auto it = FNotifiers.find(fd);
  if (it == FNotifiers.end()) return;
  // It may be the notifier whose signal is running now.
  it->second->setEnabled(false);
  it->second->deleteLater();
  FNotifiers.erase(it);
}

bool Pump::event(QEvent* e) {
  if (e->type() != QEvent::User) return QObject::event(e);
  TheRuntime().DrainPosted();
  return true;
}

void Runtime::EnsureOpen() {
  if (!FOpened) {
    FOpened = true;
    while (FEndpointId == 0)
      if (::getrandom(&FEndpointId, sizeof FEndpointId, 0) != sizeof FEndpointId)
        FEndpointId = static_cast<std::uint32_t>(::getpid());
    FFolder = DefaultSessionFolder();
    if (!OpenSessionFolder(FFolder, FError)) {
      std::fprintf(stderr, "kelvoran-windows: %s; messages stay inside this process\n", FError.c_str());
      FFolder.clear();
    }
  }
  EnsurePump();
}

void Runtime::EnsurePump() {
  if (FPump || !QCoreApplication::instance()) return;
  FPump = new Pump(QCoreApplication::instance());
  if (FListenFd >= 0) FPump->Watch(FListenFd);
  for (const auto& [fd, bytes] : FIncoming) FPump->Watch(fd);
  if (!FPosted.empty()) {
    FPostedWake = true;
    FPump->WakeForPosted();
  }
}

// The endpoint is bound under a private name and published with link(), which fails
// when the name is taken: a published endpoint always listens, so a refused connect
// really means a dead process.
void Runtime::Bind() {
  if (FListenFd >= 0 || FFolder.empty()) return;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string path = PathOf(FEndpointId);
    const std::string temp = FFolder + "/.bind-" + std::to_string(::getpid()) + "-" + EndpointName(FEndpointId);
    sockaddr_un addr{};
    // Both names must fit; the socket is bound under the private one.
    if (!FillAddress(path, addr) || !FillAddress(temp, addr)) {
      FError = "session folder path too long for a socket: " + FFolder;
      std::fprintf(stderr, "kelvoran-windows: %s\n", FError.c_str());
      return;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    ::unlink(temp.c_str());
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 64) == 0;
    if (ok) {
      ok = ::link(temp.c_str(), path.c_str()) == 0;
      ::unlink(temp.c_str());
      if (ok) {
        FListenFd = fd;
        FEndpointPath = path;
        if (FPump) FPump->Watch(fd);
        return;
      }
      if (errno == EEXIST && FWindows.empty()) {
        // Someone holds this id; handles have not been given out yet, so take another.
        ::close(fd);
        FEndpointId = 0;
        while (FEndpointId == 0)
          if (::getrandom(&FEndpointId, sizeof FEndpointId, 0) != sizeof FEndpointId) FEndpointId = 1;
        continue;
      }
    }
    FError = "cannot make the endpoint " + path + ": " + std::strerror(errno);
    std::fprintf(stderr, "kelvoran-windows: %s\n", FError.c_str());
    ::close(fd);
    return;
  }
}

void Runtime::Leave() {
  for (const auto& [fd, bytes] : FIncoming) ::close(fd);
  FIncoming.clear();
  FIncomingOrder.clear();
  if (FListenFd >= 0) {
    ::close(FListenFd);
    FListenFd = -1;
  }
  if (!FEndpointPath.empty()) ::unlink(FEndpointPath.c_str());
  FEndpointPath.clear();
}

void Runtime::Close() {
  if (FPump) {
    for (const auto& [fd, bytes] : FIncoming) FPump->Unwatch(fd);
    if (FListenFd >= 0) FPump->Unwatch(FListenFd);
    FPump->deleteLater();
    FPump = nullptr;
  }
  Leave();
  for (auto& [wnd, rec] : FWindows) FreeObjectInstance(rec.Own);
  FWindows.clear();
  FPosted.clear();
  FPostedWake = false;
  FNames.clear();
  FTableStuck = false;
  FOpened = false;
  FFolder.clear();
  FError.clear();
  FEndpointId = 0;
  FNextIndex = 1;
}

HWND Runtime::CreateWindow(TWndMethod method, bool topLevel) {
  EnsureOpen();
  Bind();
  const HWND wnd = static_cast<HWND>((static_cast<std::uint64_t>(FEndpointId) << 32) | FNextIndex++);
  WindowRec rec;
  rec.Own = MakeObjectInstance(std::move(method));
  rec.Current = rec.Own;
  rec.TopLevel = topLevel;
  FWindows.emplace(wnd, rec);
  return wnd;
}

bool Runtime::Destroy(HWND wnd) {
  auto it = FWindows.find(wnd);
  if (it == FWindows.end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  FreeObjectInstance(it->second.Own);
  FWindows.erase(it);
  return true;
}

UINT Runtime::Register(const std::string& name) {
  EnsureOpen();
  const std::string key = FoldName(name);
  if (auto it = FNames.find(key); it != FNames.end()) return it->second;
  if (FFolder.empty()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  std::string error;
  bool timedOut = false;
  // Once the table's lock has not come within the wait, its holder is taken to have stopped:
  // later registrations try it once, until it is free again, so that a program that registers
  // several names at start is not held up by each of them in turn.
  const UINT number = RegisterName(FFolder, name, error, FTableStuck ? 0 : kTableLockWaitMs, &timedOut);
  if (number == 0) {
    if (timedOut && !FTableStuck) std::fprintf(stderr, "kelvoran-windows: %s\n", error.c_str());
    FTableStuck = timedOut;
    SetLastError(timedOut ? ERROR_TIMEOUT : ERROR_INVALID_PARAMETER);
    return 0;
  }
  FTableStuck = false;
  FNames.emplace(key, number);
  return number;
}

LRESULT Runtime::CallWindow(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto it = FWindows.find(wnd);
  if (it == FWindows.end()) return 0;
  return CallWindowProc(it->second.Current, wnd, msg, wParam, lParam);
}

// Delivers a message that came from outside the calling code, with the block copied
// for the receiver when there is one.
LRESULT Runtime::Deliver(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam, const std::string* block, bool& found) {
  auto call = [&](HWND target) -> LRESULT {
    if (!block) return CallWindow(target, msg, wParam, lParam);
    std::string copy = *block;
    COPYDATASTRUCT cds{static_cast<ULONG_PTR>(lParam), static_cast<DWORD>(copy.size()),
                       copy.empty() ? nullptr : copy.data()};
    return CallWindow(target, msg, wParam, reinterpret_cast<LPARAM>(&cds));
  };
  if (wnd == HWND_BROADCAST) {
    found = true;
    std::vector<HWND> targets;
    for (const auto& [handle, rec] : FWindows)
      if (rec.TopLevel) targets.push_back(handle);
    for (HWND target : targets) call(target);
    return 0;
  }
  found = Owns(wnd);
  return found ? call(wnd) : 0;
}

void Runtime::Enqueue(const Posted& posted) {
  FPosted.push_back(posted);
  if (!FPostedWake && FPump) {
    FPostedWake = true;
    FPump->WakeForPosted();
  }
}

void Runtime::DrainPosted() {
  FPostedWake = false;
  // Only what is queued now; messages posted by these handlers wait for the next turn of the loop.
  std::size_t count = FPosted.size();
  while (count-- > 0 && !FPosted.empty()) {
    const Posted p = FPosted.front();
    FPosted.pop_front();
    bool found = false;
    Deliver(p.Wnd, p.Msg, p.WParam, p.LParam, nullptr, found);
  }
  if (!FPosted.empty() && !FPostedWake && FPump) {
    FPostedWake = true;
    FPump->WakeForPosted();
  }
}

void Runtime::AcceptAll() {
  if (FListenFd < 0) return;
  for (;;) {
    const int fd = ::accept4(FListenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;  // EAGAIN: nothing (more) waiting
    }
    if (!PeerIsUs(fd)) {
      ::close(fd);
      continue;
    }
    if (FIncoming.size() >= kMaxPendingConnections) DropIncoming(FIncomingOrder.front());
    FIncoming.emplace(fd, std::string());
    FIncomingOrder.push_back(fd);
    if (FPump) FPump->Watch(fd);
  }
}

void Runtime::DropIncoming(int fd) {
  if (FIncoming.erase(fd) == 0) return;
  FIncomingOrder.erase(std::remove(FIncomingOrder.begin(), FIncomingOrder.end(), fd), FIncomingOrder.end());
  if (FPump) FPump->Unwatch(fd);
  ::close(fd);
}

void Runtime::ReadIncoming(int fd) {
  if (fd == FListenFd) {
    AcceptAll();
    return;
  }
  auto it = FIncoming.find(fd);
  if (it == FIncoming.end()) return;
  std::string& bytes = it->second;
  bool ended = false;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
      if (bytes.size() >= wire::kHeaderSize + wire::kMaxPayload) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    break;
  }

  wire::Frame frame;
  std::size_t used = 0;
  const wire::ParseResult result = wire::Parse(bytes, frame, used);
  if (result == wire::ParseResult::Malformed || (result == wire::ParseResult::Incomplete && ended) ||
      (result == wire::ParseResult::Complete && frame.Kind == wire::FrameKind::Answer)) {
    DropIncoming(fd);
    return;
  }
  if (result == wire::ParseResult::Incomplete) return;

  // Out of the table before the handler runs: a nested wait must not read it again.
  FIncoming.erase(fd);
  FIncomingOrder.erase(std::remove(FIncomingOrder.begin(), FIncomingOrder.end(), fd), FIncomingOrder.end());
  if (FPump) FPump->Unwatch(fd);

  const auto hwnd = static_cast<HWND>(frame.Hwnd);
  const auto wParam = static_cast<WPARAM>(frame.WParam);
  const auto lParam = static_cast<LPARAM>(frame.LParam);
  if (frame.Kind == wire::FrameKind::Post) {
    ::close(fd);
    if (hwnd == HWND_BROADCAST || Owns(hwnd)) Enqueue({hwnd, frame.Msg, wParam, lParam});
    return;
  }

  bool found = false;
  const bool isCopy = frame.Msg == WM_COPYDATA;
  const LRESULT res = Deliver(hwnd, frame.Msg, wParam, lParam, isCopy ? &frame.Payload : nullptr, found);
  wire::Frame answer;
  answer.Kind = wire::FrameKind::Answer;
  answer.Status = found ? wire::kHandled : wire::kNoSuchWindow;
  answer.Msg = frame.Msg;
  answer.Hwnd = frame.Hwnd;
  answer.LParam = static_cast<std::uint64_t>(res);
  const std::string out = wire::Encode(answer);
  // 40 bytes always fit into an empty socket buffer; a sender that left gets nothing.
  [[maybe_unused]] const ssize_t n = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::close(fd);
}

void Runtime::AddOwnFds(std::vector<pollfd>& fds) const {
  if (FListenFd >= 0) fds.push_back({FListenFd, POLLIN, 0});
  for (const auto& [fd, bytes] : FIncoming) fds.push_back({fd, POLLIN, 0});
}

void Runtime::ServiceOwn(const std::vector<pollfd>& fds, std::size_t from) {
  for (std::size_t i = from; i < fds.size(); ++i) {
    if (fds[i].revents == 0) continue;
    // A handler run before may have closed it (and the number may now be another socket).
    if (fds[i].fd == FListenFd || FIncoming.count(fds[i].fd)) ReadIncoming(fds[i].fd);
  }
}

int Runtime::ConnectTo(const std::string& path) {
  sockaddr_un addr{};
  if (!FillAddress(path, addr)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetLastError(ERROR_PIPE_NOT_CONNECTED);
    return -1;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == ECONNREFUSED) {
      // Nobody listens: the process died without removing its endpoint.
      ::unlink(path.c_str());
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    } else if (err == EAGAIN) {
      SetLastError(ERROR_TIMEOUT);  // its queue is full: it does not take messages
    } else {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    }
    return -1;
  }
  if (!PeerIsUs(fd)) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return -1;
  }
  return fd;
}

// One frame to the endpoint at path and, when asked, its answer. While it waits for the
// answer it serves the frames that arrive for this process's own windows.
bool Runtime::Transact(const std::string& path, const wire::Frame& frame, bool wantAnswer, int timeoutMs,
                       wire::Frame& answer) {
  const int fd = ConnectTo(path);
  if (fd < 0) return false;
  const std::string out = wire::Encode(frame);
  std::size_t sent = 0;
  std::string in;
  const bool bounded = timeoutMs >= 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(bounded ? timeoutMs : 0);
  bool ok = false;
  for (;;) {
    std::vector<pollfd> fds;
    fds.push_back({fd, static_cast<short>(sent < out.size() ? POLLOUT : POLLIN), 0});
    if (wantAnswer) AddOwnFds(fds);
    const int wait = bounded ? RemainingMs(deadline) : -1;
    if (bounded && wait == 0) {
      SetLastError(ERROR_TIMEOUT);
      break;
    }
    const int n = ::poll(fds.data(), fds.size(), wait);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastError(ERROR_PIPE_NOT_CONNECTED);
      break;
    }
    const short revents = fds[0].revents;
    if (revents != 0) {
      if (sent < out.size()) {
        const ssize_t w = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) sent += static_cast<std::size_t>(w);
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          SetLastError(ERROR_PIPE_NOT_CONNECTED);
          break;
        }
        if (sent == out.size() && !wantAnswer) {
          ok = true;
          break;
        }
      } else {
        char buffer[256];
        const ssize_t r = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          SetLastError(ERROR_PIPE_NOT_CONNECTED);  // it closed without answering
          break;
        }
        if (r > 0) in.append(buffer, static_cast<std::size_t>(r));
        std::size_t used = 0;
        const wire::ParseResult result = wire::Parse(in, answer, used);
        if (result == wire::ParseResult::Malformed ||
            (result == wire::ParseResult::Complete && answer.Kind != wire::FrameKind::Answer)) {
          SetLastError(ERROR_PIPE_NOT_CONNECTED);
          break;
        }
        if (result == wire::ParseResult::Complete) {
          ok = true;
          break;
        }
      }
    }
    if (wantAnswer) ServiceOwn(fds, 1);
  }
  ::close(fd);
  return ok;
}

namespace {

// A synchronous message as it goes on the wire; a WM_COPYDATA block travels as the payload.
wire::Frame SendFrame(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam, const COPYDATASTRUCT* cds) {
  wire::Frame frame;
  frame.Kind = wire::FrameKind::Send;
  frame.Msg = msg;
  frame.Hwnd = wnd;
  frame.WParam = wParam;
  frame.LParam = static_cast<std::uint64_t>(cds ? static_cast<LPARAM>(cds->dwData) : lParam);
  if (cds && cds->cbData > 0) frame.Payload.assign(static_cast<const char*>(cds->lpData), cds->cbData);
  return frame;
}

}  // namespace

bool Runtime::Send(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam, int timeoutMs, LRESULT& result) {
  EnsureOpen();
  result = 0;
  const COPYDATASTRUCT* cds = nullptr;
  if (msg == WM_COPYDATA) {
    cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (!cds || cds->cbData > wire::kMaxPayload || (cds->cbData > 0 && !cds->lpData)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
  }
  if (wnd == HWND_BROADCAST) {
    Broadcast(msg, wParam, lParam);
    return true;
  }
  if (IsLocal(wnd)) {
    if (!Owns(wnd)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    if (cds) {
      // Same rules as between processes: the receiver's copy lives as long as the call.
      std::string block(static_cast<const char*>(cds->lpData), cds->cbData);
      bool found = false;
      result = Deliver(wnd, msg, wParam, static_cast<LPARAM>(cds->dwData), &block, found);
    } else {
      result = CallWindow(wnd, msg, wParam, lParam);
    }
    return true;
  }
  if (FFolder.empty() || EndpointIdOf(wnd) == 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  wire::Frame frame = SendFrame(wnd, msg, wParam, lParam, cds);
  wire::Frame answer;
  if (!Transact(PathOf(EndpointIdOf(wnd)), frame, true, timeoutMs, answer)) return false;
  if (answer.Status == wire::kNoSuchWindow) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  result = static_cast<LRESULT>(answer.LParam);
  return true;
}

std::vector<std::string> Runtime::OtherEndpoints() const {
  std::vector<std::string> paths;
  if (FFolder.empty()) return paths;
  DIR* dir = ::opendir(FFolder.c_str());
  if (!dir) return paths;
  while (dirent* entry = ::readdir(dir)) {
    std::uint32_t id = 0;
    if (IsEndpointName(entry->d_name, id) && id != FEndpointId) paths.push_back(PathOf(id));
  }
  ::closedir(dir);
  std::sort(paths.begin(), paths.end());
  return paths;
}

void Runtime::Broadcast(UINT msg, WPARAM wParam, LPARAM lParam) {
  const auto* cds = msg == WM_COPYDATA ? reinterpret_cast<const COPYDATASTRUCT*>(lParam) : nullptr;
  wire::Frame frame = SendFrame(HWND_BROADCAST, msg, wParam, lParam, cds);

  bool found = false;
  Deliver(HWND_BROADCAST, msg, wParam, static_cast<LPARAM>(frame.LParam), cds ? &frame.Payload : nullptr, found);
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(kBroadcastTotalMs);
  for (const std::string& path : OtherEndpoints()) {
    const int left = RemainingMs(end);
    if (left == 0) break;
    wire::Frame answer;
    Transact(path, frame, true, std::min(left, kBroadcastWaitMs), answer);
  }
}

bool Runtime::Post(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  EnsureOpen();
  if (msg == WM_COPYDATA) {
    SetLastError(ERROR_MESSAGE_SYNC_ONLY);
    return false;
  }
  wire::Frame frame;
  frame.Kind = wire::FrameKind::Post;
  frame.Msg = msg;
  frame.Hwnd = wnd;
  frame.WParam = wParam;
  frame.LParam = static_cast<std::uint64_t>(lParam);
  wire::Frame unused;
  if (wnd == HWND_BROADCAST) {
    Enqueue({wnd, msg, wParam, lParam});
    for (const std::string& path : OtherEndpoints()) Transact(path, frame, false, kPostWriteMs, unused);
    return true;
  }
  if (IsLocal(wnd)) {
    if (!Owns(wnd)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    Enqueue({wnd, msg, wParam, lParam});
    return true;
  }
  if (FFolder.empty() || EndpointIdOf(wnd) == 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  return Transact(PathOf(EndpointIdOf(wnd)), frame, false, kPostWriteMs, unused);
}

}  // namespace

HWND AllocateHWnd(TWndMethod method) { return TheRuntime().CreateWindow(std::move(method), true); }

void DeallocateHWnd(HWND wnd) { TheRuntime().Destroy(wnd); }

HWND CreateTopLevelWindow(TWndMethod method) { return TheRuntime().CreateWindow(std::move(method), true); }

HWND CreateChildWindow(TWndMethod method) { return TheRuntime().CreateWindow(std::move(method), false); }

bool DestroyWindow(HWND wnd) { return TheRuntime().Destroy(wnd); }

bool IsWindow(HWND wnd) { return TheRuntime().Owns(wnd); }

void DefWindowProc(TMessage& message) { message.Result = 0; }

UINT RegisterWindowMessage(const std::string& name) { return TheRuntime().Register(name); }

LRESULT SendMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  TheRuntime().Send(wnd, msg, wParam, lParam, -1, result);
  return result;
}

bool SendMessageTimeout(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT /*flags*/, UINT timeoutMs,
                        LRESULT* result) {
  LRESULT value = 0;
  const int timeout = timeoutMs > 1000000 ? 1000000 : static_cast<int>(timeoutMs);
  const bool ok = TheRuntime().Send(wnd, msg, wParam, lParam, timeout, value);
  if (result) *result = value;
  return ok;
}

bool PostMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return TheRuntime().Post(wnd, msg, wParam, lParam);
}

DWORD GetLastError() { return gLastError; }

// ---- window procedures

WNDPROC MakeObjectInstance(TWndMethod method) {
  auto instance = std::make_unique<TWndProcInstance>(TWndProcInstance{std::make_shared<TWndMethod>(std::move(method))});
  WNDPROC proc = instance.get();
  LiveInstances().emplace(proc, std::move(instance));
  return proc;
}

void FreeObjectInstance(WNDPROC instance) {
  if (instance) LiveInstances().erase(instance);
}

LONG_PTR GetWindowLong(HWND wnd, int index) {
  WindowRec* rec = TheRuntime().Find(wnd);
  if (!rec) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (index != GWL_WNDPROC) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return reinterpret_cast<LONG_PTR>(rec->Current);
}

LONG_PTR SetWindowLong(HWND wnd, int index, LONG_PTR newLong) {
  WindowRec* rec = TheRuntime().Find(wnd);
  if (!rec) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  auto* proc = reinterpret_cast<WNDPROC>(newLong);
  if (index != GWL_WNDPROC || !LiveInstances().count(proc)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WNDPROC previous = rec->Current;
  rec->Current = proc;
  return reinterpret_cast<LONG_PTR>(previous);
}

LRESULT CallWindowProc(WNDPROC proc, HWND /*wnd*/, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!proc || !LiveInstances().count(proc)) return 0;
  // The procedure may free its own instance or destroy its window; keep it alive while it runs.
  std::shared_ptr<TWndMethod> method = proc->Method;
  TMessage message{msg, wParam, lParam, 0};
  if (*method)
    (*method)(message);
  else
    DefWindowProc(message);
  return message.Result;
}

// ---- showing windows

void SetWindowSurface(HWND wnd, TWindowSurface* surface) {
  if (WindowRec* rec = TheRuntime().Find(wnd)) rec->Surface = surface;
}

bool IsWindowVisible(HWND wnd) {
  const WindowRec* rec = TheRuntime().Find(wnd);
  if (!rec) return false;
  return rec->Surface ? rec->Surface->Visible() : rec->Visible;
}

bool IsIconic(HWND wnd) {
  const WindowRec* rec = TheRuntime().Find(wnd);
  if (!rec) return false;
  return rec->Surface ? rec->Surface->Iconic() : rec->Iconic;
}

bool ShowWindow(HWND wnd, int nCmdShow) {
  WindowRec* rec = TheRuntime().Find(wnd);
  if (!rec) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  const bool wasVisible = IsWindowVisible(wnd);
  const bool wasIconic = IsIconic(wnd);
  switch (nCmdShow) {
    case SW_HIDE:
      rec->Visible = false;
      break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
      rec->Visible = true;
      rec->Iconic = true;
      break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
    case SW_SHOWDEFAULT:
      rec->Visible = true;
      rec->Iconic = false;
      break;
    default:
      rec->Visible = true;
      break;
  }
  if (rec->Surface) rec->Surface->Show(nCmdShow);
  // The surface's procedure may have destroyed the window.
  if (!TheRuntime().Find(wnd)) return wasVisible;
  const bool visible = IsWindowVisible(wnd);
  const bool iconic = IsIconic(wnd);
  if (visible != wasVisible) SendMessage(wnd, WM_SHOWWINDOW, visible ? 1 : 0, 0);
  if (iconic && !wasIconic)
    SendMessage(wnd, WM_SIZE, SIZE_MINIMIZED, 0);
  else if (!iconic && wasIconic && visible)
    SendMessage(wnd, WM_SIZE, SIZE_RESTORED, 0);
  return wasVisible;
}

bool SetForegroundWindow(HWND wnd) {
  WindowRec* rec = TheRuntime().Find(wnd);
  if (!rec || !rec->Surface) return false;
  return rec->Surface->Activate();
}

// ---- input state

bool GetCursorPos(POINT* point) {
  if (!point || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
  const QPoint pos = QCursor::pos();
  point->x = pos.x();
  point->y = pos.y();
  return true;
}

SHORT GetKeyState(int virtKey) {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return 0;
  Qt::KeyboardModifier flag;
  switch (virtKey) {
    case VK_SHIFT:
      flag = Qt::ShiftModifier;
      break;
    case VK_CONTROL:
      flag = Qt::ControlModifier;
      break;
    case VK_MENU:
      flag = Qt::AltModifier;
      break;
    default:
      return 0;
  }
  return (QGuiApplication::queryKeyboardModifiers() & flag) ? static_cast<SHORT>(0x8000) : 0;
}

std::string SessionFolder() {
  TheRuntime().EnsureOpen();
  return TheRuntime().Folder();
}

std::string SessionError() {
  TheRuntime().EnsureOpen();
  return TheRuntime().Error();
}

std::string EndpointPath() { return TheRuntime().Endpoint(); }

void CloseSession() { TheRuntime().Close(); }

}  // namespace windows
