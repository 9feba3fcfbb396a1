#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>
#include <string>
#include <vector>

#include "platform/windows/Windows.h"
#include "tests/support/TempSession.h"

using namespace windows;

namespace {

class WindowProcTest : public ::testing::Test {
protected:
  kvtest::TempSession Session;
  std::vector<std::string> Trace;
};

// A replacement procedure that notes its name and passes everything on to what it replaced.
struct Hook {
  Hook(HWND wnd, const std::string& name, std::vector<std::string>& trace) : Wnd(wnd) {
    Instance = MakeObjectInstance([this, name, &trace](TMessage& m) {
      trace.push_back(name);
      m.Result = CallWindowProc(Old, Wnd, m.Msg, m.WParam, m.LParam);
    });
    Old = reinterpret_cast<WNDPROC>(GetWindowLong(Wnd, GWL_WNDPROC));
    SetWindowLong(Wnd, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(Instance));
  }
  ~Hook() {
    SetWindowLong(Wnd, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(Old));
    FreeObjectInstance(Instance);
  }
  HWND Wnd;
  WNDPROC Old = nullptr;
  WNDPROC Instance = nullptr;
};

TEST_F(WindowProcTest, ReplacementsChainInFrontAndEachPutsBackWhatItFound) {
  const HWND wnd = CreateTopLevelWindow([this](TMessage& m) {
    Trace.push_back("own");
    m.Result = 42;
  });
  const LONG_PTR own = GetWindowLong(wnd, GWL_WNDPROC);
  ASSERT_NE(own, 0);

  auto first = std::make_unique<Hook>(wnd, "first", Trace);
  auto second = std::make_unique<Hook>(wnd, "second", Trace);
  EXPECT_EQ(second->Old, first->Instance);
  EXPECT_EQ(SendMessage(wnd, WM_USER, 0, 0), 42);
  EXPECT_EQ(Trace, (std::vector<std::string>{"second", "first", "own"}));

  // Destroyed in the reverse order of their making, as an owner destroys its components.
  second.reset();
  EXPECT_EQ(GetWindowLong(wnd, GWL_WNDPROC), reinterpret_cast<LONG_PTR>(first->Instance));
  first.reset();
  EXPECT_EQ(GetWindowLong(wnd, GWL_WNDPROC), own);
  Trace.clear();
  EXPECT_EQ(SendMessage(wnd, WM_USER, 0, 0), 42);
  EXPECT_EQ(Trace, (std::vector<std::string>{"own"}));
  DestroyWindow(wnd);
}

TEST_F(WindowProcTest, PostedMessagesTakeTheReplacedProcedureToo) {
  const HWND wnd = CreateTopLevelWindow([this](TMessage&) { Trace.push_back("own"); });
  Hook hook(wnd, "hook", Trace);
  ASSERT_TRUE(PostMessage(wnd, WM_NULL, 0, 0));
  EXPECT_TRUE(Trace.empty());
  QCoreApplication::processEvents();
  EXPECT_EQ(Trace, (std::vector<std::string>{"hook", "own"}));
  DestroyWindow(wnd);
}

TEST_F(WindowProcTest, BadHandlesValuesAndFreedInstancesAreRefused) {
  const HWND wnd = CreateTopLevelWindow([](TMessage& m) { m.Result = 7; });
  const LONG_PTR own = GetWindowLong(wnd, GWL_WNDPROC);

  EXPECT_EQ(GetWindowLong(wnd + 1000, GWL_WNDPROC), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(GetWindowLong(wnd, -16), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Only a procedure can become a window's procedure.
  int notAProcedure = 0;
  EXPECT_EQ(SetWindowLong(wnd, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&notAProcedure)), 0);
  EXPECT_EQ(GetWindowLong(wnd, GWL_WNDPROC), own);

  int calls = 0;
  WNDPROC instance = MakeObjectInstance([&calls](TMessage& m) {
    ++calls;
    m.Result = 5;
  });
  EXPECT_EQ(CallWindowProc(instance, wnd, WM_USER, 0, 0), 5);
  FreeObjectInstance(instance);
  EXPECT_EQ(CallWindowProc(instance, wnd, WM_USER, 0, 0), 0);
  EXPECT_EQ(calls, 1);

  DestroyWindow(wnd);
  // The window's own procedure goes with the window.
  EXPECT_EQ(CallWindowProc(reinterpret_cast<WNDPROC>(own), wnd, WM_USER, 0, 0), 0);
}

TEST_F(WindowProcTest, BroadcastsReachTopLevelWindowsOnly) {
  int top = 0, child = 0;
  const UINT msg = RegisterWindowMessage("WindowProcTestHello");
  const HWND a = CreateTopLevelWindow([&](TMessage& m) { top += m.Msg == msg; });
  const HWND b = CreateChildWindow([&](TMessage& m) { child += m.Msg == msg; });
  SendMessage(HWND_BROADCAST, msg, 0, 0);
  EXPECT_EQ(top, 1);
  EXPECT_EQ(child, 0);
  SendMessage(b, msg, 0, 0);
  EXPECT_EQ(child, 1);
  DestroyWindow(a);
  DestroyWindow(b);
}

// A surface that only remembers what was asked of it.
class RecordingSurface : public TWindowSurface {
public:
  void Show(int cmd) override {
    Commands.push_back(cmd);
    FVisible = cmd != SW_HIDE;
    // Hiding a minimised window leaves it minimised, as on Windows.
    if (cmd == SW_MINIMIZE || cmd == SW_SHOWMINIMIZED) FIconic = true;
    if (cmd == SW_RESTORE || cmd == SW_SHOWNORMAL || cmd == SW_SHOWDEFAULT) FIconic = false;
  }
  bool Visible() const override { return FVisible; }
  bool Iconic() const override { return FIconic; }
  bool Activate() override {
    ++Activations;
    return true;
  }
  std::vector<int> Commands;
  int Activations = 0;

private:
  bool FVisible = false;
  bool FIconic = false;
};

TEST_F(WindowProcTest, ShowWindowTellsTheProcedureWhatChangedAndReturnsTheOldVisibility) {
  struct Step {
    int Cmd;
    bool WasVisible;
    std::vector<std::string> Messages;
  };
  const std::vector<Step> steps = {
      {SW_SHOWDEFAULT, false, {"show 1"}}, {SW_SHOW, true, {}},
      {SW_MINIMIZE, true, {"size 1"}},     {SW_MINIMIZE, true, {}},
      {SW_HIDE, true, {"show 0"}},         {SW_RESTORE, false, {"show 1", "size 0"}},
      {SW_HIDE, true, {"show 0"}},         {SW_HIDE, false, {}},
  };
  for (bool withSurface : {false, true}) {
    std::vector<std::string> seen;
    const HWND wnd = CreateTopLevelWindow([&seen](TMessage& m) {
      if (m.Msg == WM_SHOWWINDOW) seen.push_back("show " + std::to_string(m.WParam));
      if (m.Msg == WM_SIZE) seen.push_back("size " + std::to_string(m.WParam));
    });
    RecordingSurface surface;
    if (withSurface) SetWindowSurface(wnd, &surface);
    for (const Step& step : steps) {
      seen.clear();
      EXPECT_EQ(ShowWindow(wnd, step.Cmd), step.WasVisible) << "command " << step.Cmd << ", surface " << withSurface;
      EXPECT_EQ(seen, step.Messages) << "command " << step.Cmd << ", surface " << withSurface;
    }
    EXPECT_EQ(SetForegroundWindow(wnd), withSurface);
    if (withSurface) {
      EXPECT_EQ(surface.Commands.size(), steps.size());
      EXPECT_EQ(surface.Activations, 1);
    }
    DestroyWindow(wnd);
    EXPECT_FALSE(ShowWindow(wnd, SW_SHOW));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  }
}

}  // namespace
