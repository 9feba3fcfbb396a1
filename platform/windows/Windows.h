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
// Unique in the session: the high 32 bits name the owning process's endpoint.
using HWND = std::uintptr_t;

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_COPYDATA = 0x004A;
constexpr UINT WM_USER = 0x0400;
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
bool DestroyWindow(HWND wnd);
// True for a live window of this process.
bool IsWindow(HWND wnd);
// What a window procedure does with a message it gives no meaning: answers 0.
void DefWindowProc(TMessage& message);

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
bool SendMessageTimeout(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                        LRESULT* result);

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
