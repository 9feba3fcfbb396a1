/*
 * Drives TWinInetControl and TSimpleHTTP against a fake that records the WinInet calls, and checks
 * the states, texts, events and calls that result. The fake is constructed before the components
 * that use it, so it is still there when their destructors run. A recorded call is one string with
 * its arguments joined by '|', in which the session handle appears as the word session. Where a
 * test makes no request, it pushes the state by hand through SetState or HandleStatus.
 */
#include <gtest/gtest.h>

#include "http/QuickProgress.h"
#include "http/simphttp.h"
#include "platform/vcl/Forms.h"
#include "tests/http/FakeWinInet.h"

using namespace http;
using namespace wininet;

namespace {

// The base class alone: a do-nothing progress, and the protected helpers made reachable.
class Probe : public TWinInetControl {
public:
  using TWinInetControl::GetLastResponseText;
  using TWinInetControl::GetStateText;
  using TWinInetControl::HandleConnectError;
  using TWinInetControl::HandleStatus;
  using TWinInetControl::RequestFlags;
  using TWinInetControl::SessionHandle;
  using TWinInetControl::SetState;
  using TWinInetControl::TWinInetControl;
  void UpdateProgress() override {}
};

TEST(WinInetControlTest, ValuesAfterConstruction) {
  kvtest::FakeWinInet fake;
  Probe c(nullptr);
  EXPECT_EQ(c.ConnectRetries(), 3u);
  EXPECT_EQ(c.ConnectTimeout(), 300000u);
  EXPECT_FALSE(c.EnableCache());
  EXPECT_EQ(c.RequestFlags(), INTERNET_FLAG_RELOAD);
  EXPECT_EQ(c.Port(), 0);
  EXPECT_EQ(c.ResolveNames(), TResolveNames::rnLocal);
  EXPECT_TRUE(c.SilentExceptions());
  EXPECT_FALSE(c.QuickProgress());
  EXPECT_EQ(c.State(), TWinInetState::wsNoConnection);
  EXPECT_EQ(c.ProxyBypassList().Count(), 0);
  EXPECT_TRUE(fake.Calls.empty()) << "construction calls no WinInet";

  TSimpleHTTP h(nullptr);
  // Two values differ from the bare control above: errors are thrown instead of kept silent, and
  // the port is 80 instead of 0.
  EXPECT_FALSE(h.SilentExceptions());
  EXPECT_EQ(h.Port(), 80);
  EXPECT_EQ(h.BlockSize(), 8192);
  EXPECT_FALSE(h.EnableSSL());
  EXPECT_TRUE(fake.Calls.empty());
}

TEST(WinInetControlTest, SettersKeepTheirRules) {
  kvtest::FakeWinInet fake;
  Probe c(nullptr);
  // Zero is refused as a timeout and 300000 stays, whereas zero retries below is a legal value and
  // is kept.
  c.SetConnectTimeout(0);
  EXPECT_EQ(c.ConnectTimeout(), 300000u);
  c.SetConnectRetries(0);
  EXPECT_EQ(c.ConnectRetries(), 0u);
  c.SetEnableCache(true);
  // The reload flag is the inverse of EnableCache: on clears it, off brings it back as the whole
  // of the flags.
  EXPECT_EQ(c.RequestFlags() & INTERNET_FLAG_RELOAD, 0u);
  c.SetEnableCache(false);
  EXPECT_EQ(c.RequestFlags(), INTERNET_FLAG_RELOAD);

  TSimpleHTTP h(nullptr);
  // Both settings are switched in turn, so a setter that rebuilt the flags without regard to the
  // other one would lose SSL at the last step.
  h.SetEnableSSL(true);
  h.SetEnableCache(true);
  h.SetEnableSSL(false);
  h.SetEnableSSL(true);
  h.SetEnableCache(false);
  EXPECT_TRUE(h.EnableSSL());
}

TEST(WinInetControlTest, OptionGettersAskTheOpenSession) {
  kvtest::FakeWinInet fake;
  Probe c(nullptr);
  c.SetConnectTimeout(45000);
  EXPECT_EQ(c.ConnectTimeout(), 45000u);
  EXPECT_TRUE(fake.Calls.empty()) << "no session: the stored values";
  // False means not connected, not that nothing happened: the session is open from here on, and
  // the getters query it instead of the stored values.
  EXPECT_FALSE(c.Connect());
  EXPECT_EQ(c.ConnectTimeout(), 45000u);
  // Option 2 is the connect timeout, asked of the session handle.
  EXPECT_EQ(fake.ArgsOf("InternetQueryOptionA").back(), "session|2");
  // With a session open, a failing query gives the default 300000 and not the 45000 stored
  // earlier.
  fake.Fail("InternetQueryOptionA", ERROR_INTERNET_INVALID_OPTION);
  EXPECT_EQ(c.ConnectTimeout(), 300000u);
  EXPECT_EQ(c.ConnectRetries(), 3u);
}

TEST(WinInetControlTest, ConnectOpensTheSessionAsTheResolveModeSays) {
  // The expected string reads agent, access type, proxy, bypass list, flags. The proxy name is set
  // in all three cases but passed on for rnProxy alone; the others hand over null. The bypass list
  // goes along in each mode, every entry ended by CR LF.
  struct {
    TResolveNames mode;
    std::string expected;
  } cases[] = {
      {TResolveNames::rnLocal, "Test Agent|1|null|a\r\nb\r\n|0"},
      {TResolveNames::rnPreConfig, "Test Agent|0|null|a\r\nb\r\n|0"},
      {TResolveNames::rnProxy, "Test Agent|3|proxy:8080|a\r\nb\r\n|0"},
  };
  // The agent name is taken from the application title, so the title has to be set before Connect
  // opens the session.
  vcl::Application()->SetTitle("Test Agent");
  for (auto& tc : cases) {
    kvtest::FakeWinInet fake;
    Probe c(nullptr);
    c.SetResolveNames(tc.mode);
    c.SetProxyName("proxy:8080");
    c.ProxyBypassList().Add("a");
    c.ProxyBypassList().Add("b");
    c.Connect();
    ASSERT_EQ(fake.ArgsOf("InternetOpenA").size(), 1u);
    EXPECT_EQ(fake.ArgsOf("InternetOpenA")[0], tc.expected);
    // The callback and the options are set on the session handle, so they can only follow
    // InternetOpenA.
    EXPECT_EQ(fake.Names(), (std::vector<std::string>{"InternetOpenA", "InternetSetStatusCallback",
                                                      "InternetSetOptionA", "InternetSetOptionA"}));
    // Handle, option, value, size: option 3 is the retry count (3) and option 2 the timeout
    // (300000), each a 4-byte number.
    EXPECT_EQ(fake.ArgsOf("InternetSetOptionA"), (std::vector<std::string>{"session|3|3|4", "session|2|300000|4"}));
  }
}

TEST(WinInetControlTest, AnOpenSessionKeepsItsModeAndConnectedStateOpensNothing) {
  kvtest::FakeWinInet fake;
  Probe c(nullptr);
  c.Connect();
  // The resolve mode is an argument of InternetOpenA, so changing it now has no effect on the open
  // session, and the second Connect must not open another.
  c.SetResolveNames(TResolveNames::rnProxy);
  c.Connect();
  EXPECT_EQ(fake.ArgsOf("InternetOpenA").size(), 1u);

  Probe d(nullptr);
  // Connected without a session, a state reached here by force: Connect goes by the state, returns
  // true and leaves the handle null.
  d.SetState(TWinInetState::wsConnected);
  fake.ClearCalls();
  EXPECT_TRUE(d.Connect());
  EXPECT_TRUE(fake.Calls.empty());
  EXPECT_EQ(d.SessionHandle(), nullptr);
}

TEST(WinInetControlTest, StatusesMoveTheStateAndOthersAreIgnored) {
  kvtest::FakeWinInet fake;
  Probe c(nullptr);
  std::vector<TWinInetState> seen;
  c.OnStateChange = [&](vcl::TObject* sender, TWinInetState s) {
    EXPECT_EQ(sender, &c);
    seen.push_back(s);
  };
  // Twelve statuses give six events: 10, 11, 20, 21, 50 and 51 move the state, the second 21
  // changes nothing, and 30, 40, 60, 70 and 110 are ignored.
  for (DWORD status : {10u, 11u, 30u, 20u, 21u, 21u, 40u, 60u, 70u, 110u, 50u, 51u}) c.HandleStatus(status, nullptr, 0);
  EXPECT_EQ(seen, (std::vector<TWinInetState>{TWinInetState::wsResolving, TWinInetState::wsResolved,
                                              TWinInetState::wsConnecting, TWinInetState::wsConnected,
                                              TWinInetState::wsDisconnecting, TWinInetState::wsNoConnection}));
}

TEST(WinInetControlTest, StateTextGoesToTheStatusBarOnlyWithQuickProgress) {
  kvtest::FakeWinInet fake;
  Probe c(nullptr);
  c.SetHostName("updates.example");
  vcl::TStatusBar bar(nullptr);
  bar.Panels().Add();
  TQuickProgress shown(nullptr, c);
  shown.SetQuickStatus(&bar);
  c.SetState(TWinInetState::wsResolving);
  EXPECT_EQ(bar.Panels()[0].Text(), "") << "QuickProgress is off";
  c.SetQuickProgress(true);
  c.SetState(TWinInetState::wsConnecting);
  EXPECT_EQ(bar.Panels()[0].Text(), "Connecting to updates.example");
  bar.Panels()[0].SetText("untouched");
  // SetState returns false when the state is already the one given. The marker text set just
  // before proves that the bar was not rewritten with the same words.
  EXPECT_FALSE(c.SetState(TWinInetState::wsConnecting));
  EXPECT_EQ(bar.Panels()[0].Text(), "untouched") << "no change, no text";
  // A bar in simple mode shows SimpleText instead of its panels, so the text has to go there and
  // panel 0 stays as it was.
  bar.SetSimplePanel(true);
  c.SetState(TWinInetState::wsResolved);
  EXPECT_EQ(bar.SimpleText(), "Resolved name updates.example");
  EXPECT_EQ(bar.Panels()[0].Text(), "untouched");
}

TEST(WinInetControlTest, StateTexts) {
  // The raw templates: %s is still in place here and is replaced by the host name when the text is
  // shown.
  EXPECT_EQ(StateText(TWinInetState::wsDisconnecting), "Disconnecting from %s");
  EXPECT_EQ(StateText(TWinInetState::wsNoConnection), "No connection");
  EXPECT_EQ(StateText(TWinInetState::wsConnected), "Connected to %s");
  // A value outside the enumeration must reach the fallback text.
  EXPECT_EQ(StateText(static_cast<TWinInetState>(9)), "Unknown state!  Contact support ...");
}

TEST(WinInetControlTest, AStatusBarDestroyedFirstIsNeverWrittenTo) {
  kvtest::FakeWinInet fake;
  // Owns the control, the progress object and the status bar. Each is deleted by hand below, which
  // also takes it off the form's list, so the form does not free it again.
  vcl::TComponent form(nullptr);
  auto* c = new Probe(&form);
  auto* shown = new TQuickProgress(&form, *c);
  auto* bar = new vcl::TStatusBar(&form);
  auto* progress = new vcl::TProgressBar(nullptr);  // another owner: free notification
  bar->Panels().Add();
  c->SetQuickProgress(true);
  shown->SetQuickStatus(bar);
  shown->SetQuickProgressMinor(progress);
  delete bar;
  delete progress;
  EXPECT_EQ(shown->QuickStatus(), nullptr);
  EXPECT_EQ(shown->QuickProgressMinor(), nullptr);
  c->SetState(TWinInetState::wsConnected);  // would touch freed memory under ASan otherwise
  // The component going first leaves the bars' side nothing to undo in it.
  delete c;
  delete shown;
}

TEST(WinInetControlTest, WithoutWidgetsTheQuickProgressGoesToItsCallbacks) {
  kvtest::FakeWinInet fake;
  // A body of known size lets the progress be worked out as a percentage that ends at 100.
  fake.Body = std::string(100, 'x');
  TSimpleHTTP h(nullptr);
  h.SetHostName("updates.example");
  std::vector<int> percents;
  std::vector<std::string> texts;
  h.OnQuickProgressMinor = [&](int percent) { percents.push_back(percent); };
  h.OnQuickStatus = [&](const std::string& text) { texts.push_back(text); };
  vcl::TMemoryStream s;
  h.Get("http://updates.example/x", s);
  EXPECT_TRUE(percents.empty()) << "QuickProgress is off";
  EXPECT_TRUE(texts.empty());
  h.SetQuickProgress(true);
  h.Get("http://updates.example/x", s);
  // An assertion that stops the test, because back() on an empty vector is undefined.
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Connected to updates.example"), texts.end());
}

TEST(WinInetControlTest, ConnectErrorMessagesByCode) {
  // Codes with the same meaning to the user share a text, as 12015 and 12029 do. A code without a
  // text of its own, such as 0, gets the general one.
  struct {
    DWORD code;
    std::string message;
  } cases[] = {
      {12002, "Connection to kv.example timed out"},       {12004, "Internal WININET error"},
      {12007, "Unable to resolve host name 'kv.example'"}, {12013, "Bad user name: 'joe' connecting to kv.example"},
      {12014, "Bad password connecting to kv.example"},    {12015, "Unable to connect to kv.example"},
      {12029, "Unable to connect to kv.example"},          {12030, "General Connection Error to kv.example"},
      {0, "General Connection Error to kv.example"},
  };
  kvtest::FakeWinInet fake;
  for (auto& tc : cases) {
    Probe c(nullptr);
    c.SetHostName("kv.example");
    c.SetUserName("joe");
    c.SetSilentExceptions(false);
    // Starts from connected so that the drop to wsNoConnection can be seen.
    c.SetState(TWinInetState::wsConnected);
    try {
      c.HandleConnectError(tc.code);
      // Reached only if the call returned, which it must not do while SilentExceptions is off.
      ADD_FAILURE() << tc.code;
    } catch (const EWinInetError& e) {
      EXPECT_EQ(e.Message(), tc.message);
    }
    // The state has dropped although the call was left by an exception.
    EXPECT_EQ(c.State(), TWinInetState::wsNoConnection);

    c.SetSilentExceptions(true);
    c.SetState(TWinInetState::wsConnected);
    EXPECT_NO_THROW(c.HandleConnectError(tc.code));
    EXPECT_EQ(c.State(), TWinInetState::wsNoConnection);
  }
}

TEST(WinInetControlTest, LastResponseTextFallsBack) {
  kvtest::FakeWinInet fake;
  Probe c(nullptr);
  EXPECT_EQ(c.GetLastResponseText(), "No error description available");
  fake.ResponseText = "550 no such file";
  EXPECT_EQ(c.GetLastResponseText(), "550 no such file");
  // 3000 characters exceed the 2048-byte buffer. The result is the fallback text, not the first
  // part of the response.
  fake.ResponseText = std::string(3000, 'x');  // does not fit
  EXPECT_EQ(c.GetLastResponseText(), "No error description available");
  EXPECT_EQ(fake.ArgsOf("InternetGetLastResponseInfoA").back(), "2048");
}

TEST(WinInetControlTest, DisconnectFiresOnDisconnectedOnlyOnAChange) {
  kvtest::FakeWinInet fake;
  Probe c(nullptr);
  int fired = 0;
  c.OnDisconnected = [&](vcl::TObject*) { ++fired; };
  c.Connect();
  // Connect alone leaves the state at wsNoConnection, and Disconnect would then have no change to
  // report.
  c.SetState(TWinInetState::wsConnected);
  EXPECT_TRUE(c.Disconnect());
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(c.SessionHandle(), nullptr);
  // No handle is left open in the fake, so Disconnect closed the session and did not merely forget
  // it.
  EXPECT_TRUE(fake.Open().empty());
  c.Disconnect();
  EXPECT_EQ(fired, 1);
}

TEST(WinInetControlTest, DestructionClosesTheSessionWithoutEvents) {
  kvtest::FakeWinInet fake;
  int events = 0;
  {
    vcl::TComponent owner(nullptr);
    auto* c = new Probe(&owner);
    c->Connect();
    c->SetState(TWinInetState::wsConnected);
    // Attached after SetState, so that anything counted comes from the destruction. This block
    // destroys the control through its owner, the next one by a direct delete.
    c->OnStateChange = [&](vcl::TObject*, TWinInetState) { ++events; };
    c->OnDisconnected = [&](vcl::TObject*) { ++events; };
  }
  {
    auto* c = new Probe(nullptr);
    c->Connect();
    c->SetState(TWinInetState::wsConnected);
    c->OnStateChange = [&](vcl::TObject*, TWinInetState) { ++events; };
    c->OnDisconnected = [&](vcl::TObject*) { ++events; };
    delete c;
  }
  EXPECT_EQ(events, 0);
  EXPECT_TRUE(fake.Open().empty());
}

}  // namespace
