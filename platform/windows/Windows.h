#pragma once
// Window handles, window procedures and window messages, also between the processes of
// the user's desktop session. All of it belongs to the one user-interface thread; the
// Qt event loop (a QCoreApplication must exist) delivers posted messages and the messages
// that other processes send.

#include <cstdint>
#include <functional>
#include <string>

namespace windows {

using UINT = std::uint32_t;
using DWORD = std::uint32_t;
using ULONG_PTR = std::uintptr_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using LONG_PTR = std::intptr_t;
using SHORT = std::int16_t;
using BOOL = int;
// Unique in the session: the high 32 bits name the owning process's endpoint.
using HWND = std::uintptr_t;

// An icon as the system hands it out; 0 is no icon.
using HICON = std::uintptr_t;

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_QUERYENDSESSION = 0x0011;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_COPYDATA = 0x004A;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
constexpr UINT WM_USER = 0x0400;

// wParam of WM_SIZE.
constexpr WPARAM SIZE_RESTORED = 0;
constexpr WPARAM SIZE_MINIMIZED = 1;
constexpr HWND HWND_BROADCAST = 0xFFFF;

struct COPYDATASTRUCT {
  ULONG_PTR dwData;
  DWORD cbData;
  void* lpData;
};

struct TMessage {
  UINT Msg;
  WPARAM WParam;
  LPARAM LParam;
  LRESULT Result;
};

using TWndMethod = std::function<void(TMessage&)>;

// Last-error codes of these functions.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_MESSAGE_SYNC_ONLY = 1159;
constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_TIMEOUT = 1460;
constexpr DWORD ERROR_PIPE_NOT_CONNECTED = 233;

// A hidden top-level tool window whose procedure is method; 0 when it cannot be made.
// Like every top-level window it receives broadcasts.
HWND AllocateHWnd(TWndMethod method);
void DeallocateHWnd(HWND wnd);

// A top-level window for a program's main window, reachable by broadcasts.
HWND CreateTopLevelWindow(TWndMethod method);
// A window that sits inside another (a control's): a message target that no broadcast reaches.
HWND CreateChildWindow(TWndMethod method);
bool DestroyWindow(HWND wnd);
// True for a live window of this process.
bool IsWindow(HWND wnd);
// What a window procedure does with a message it gives no meaning: answers 0.
void DefWindowProc(TMessage& message);

// ---- window procedures
//
// A window procedure is an opaque callable: the procedure a window was made with, or an
// instance of a method made with MakeObjectInstance. It is called only through
// CallWindowProc. A program replaces a window's procedure with SetWindowLong(GWL_WNDPROC)
// and passes what it does not handle on to the procedure it replaced, so that several
// replacements chain; each puts back the procedure it found.
struct TWndProcInstance;
using WNDPROC = TWndProcInstance*;

constexpr int GWL_WNDPROC = -4;

// Valid until FreeObjectInstance.
WNDPROC MakeObjectInstance(TWndMethod method);
void FreeObjectInstance(WNDPROC instance);
// GWL_WNDPROC: the window's current procedure as a LONG_PTR; 0 on failure (see GetLastError).
LONG_PTR GetWindowLong(HWND wnd, int index);
// Installs newLong (a WNDPROC) and returns the procedure it replaced; 0 on failure.
LONG_PTR SetWindowLong(HWND wnd, int index, LONG_PTR newLong);
// Runs proc for the message and returns its result. A procedure that has been freed is
// answered with 0 (where Windows would crash).
LRESULT CallWindowProc(WNDPROC proc, HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);

// ---- showing windows

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_RESTORE = 9;
constexpr int SW_SHOWDEFAULT = 10;

// What a window stands for on the screen. The platform's forms and controls attach one to
// their windows; a window without one is only a message target that keeps its show state.
class TWindowSurface {
public:
  virtual ~TWindowSurface() = default;
  // Puts the show command into effect on the screen.
  virtual void Show(int cmdShow) = 0;
  virtual bool Visible() const = 0;
  virtual bool Iconic() const = 0;
  // Raises the window and gives it the keyboard focus; false when it cannot.
  virtual bool Activate() = 0;
};

// Not owned; nullptr detaches. Forgotten when the window is destroyed.
void SetWindowSurface(HWND wnd, TWindowSurface* surface);

// Shows, hides, minimises or restores the window; true when it was visible before. As on
// Windows the window's procedure gets WM_SHOWWINDOW when its visibility changes, and
// WM_SIZE with SIZE_MINIMIZED or SIZE_RESTORED when it becomes or stops being minimised.
bool ShowWindow(HWND wnd, int nCmdShow);
bool IsWindowVisible(HWND wnd);
bool IsIconic(HWND wnd);
bool SetForegroundWindow(HWND wnd);

// ---- input state

struct POINT {
  std::int32_t x;
  std::int32_t y;
};

constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;
constexpr int VK_MENU = 0x12;

// The mouse cursor in screen coordinates; false when there is no screen to ask.
bool GetCursorPos(POINT* point);
// The high bit (a negative value) says the key is down. Knows VK_SHIFT, VK_CONTROL and
// VK_MENU (Alt), read from the window system at the moment of the call.
SHORT GetKeyState(int virtKey);

// The same name (ASCII letters without regard to case) gives the same number, 0xC000 to
// 0xFFFF, in every process of the session; 0 on failure.
UINT RegisterWindowMessage(const std::string& name);

// Sends and waits for the answer. While waiting for another process, the messages that
// other processes send to this process's windows are handled, and nothing else.
// HWND_BROADCAST reaches every top-level window of every process of the session, each
// in turn, skipping one that does not answer within kBroadcastWaitMs, and stops after
// kBroadcastTotalMs in all. For WM_COPYDATA, lParam is the address of a COPYDATASTRUCT;
// the receiver gets a copy of the block that is valid only while it handles the message.
LRESULT SendMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);

constexpr UINT SMTO_NORMAL = 0x0000;
// Like SendMessage, but gives up after timeoutMs when the window belongs to another
// process; false on failure or timeout (then see GetLastError).
bool SendMessageTimeout(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs, LRESULT* result);

// Queues the message for the receiver's message loop; HWND_BROADCAST posts to every
// top-level window of the session. WM_COPYDATA cannot be posted.
bool PostMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);

DWORD GetLastError();

constexpr int kBroadcastWaitMs = 1000;
constexpr int kBroadcastTotalMs = 3000;
// A post needs no answer; this only bounds the time to hand the frame over to each endpoint.
constexpr int kPostWriteMs = 1000;

// The session folder in use, or empty when it was refused or could not be made
// (SessionError says why). Opens the session on first use.
std::string SessionFolder();
std::string SessionError();
// The path of this process's endpoint, empty when it has none.
std::string EndpointPath();
// Destroys this process's windows and messages and leaves the session; the next use
// opens it again from the environment.
void CloseSession();

}  // namespace windows
