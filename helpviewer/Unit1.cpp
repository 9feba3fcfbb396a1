#include "helpviewer/Unit1.h"

#include <cctype>

#include "platform/shell/ShellAPI.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/rtl/SysUtils.h"
#include "platform/vcl/rtl/UrlScheme.h"
#include "suite/ProxySettings.h"
#include "suite/UpdateServer.h"

namespace helpviewer {

using namespace vcl;

TForm1* Form1 = nullptr;

namespace {

constexpr const char* kHelpIndex = "/dov/index.html";
constexpr const char* kHomePage = "/kelvoran.html";

// More than the status panel can show; a page's address can be megabytes long.
constexpr std::size_t kMaxStatusChars = 2000;

// Text cut to at most count characters (not bytes), the last of them an ellipsis.
std::string CutText(const std::string& text, std::size_t count) {
  std::size_t chars = 0, at = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (++chars == count) at = i;
  }
  if (chars <= count) return text;
  return text.substr(0, at) + "\u2026";
}

// Only the web opens in the help window. Any other scheme would go to whatever the desktop
// has installed for it (file shares, shells, mail with attachments), chosen by the page.
bool MayFollow(const std::string& url) {
  const std::string scheme = vcl::UrlScheme(url);
  return scheme == "http" || scheme == "https" || url == "about:blank";
}

}  // namespace

// The pages go through the same proxy as the LiveUpdater's downloads.
void UseProxySettings() {
  const std::string url = UpdateURL(kHelpIndex);
  const vcl::TProxySettings proxy = vcl::ProxySettings();
  if (!proxy.Error.empty()) MessageDlg(proxy.Error, TMsgDlgType::mtError, mbOK);
  const std::string rest = url.substr(url.find("://") == std::string::npos ? 0 : url.find("://") + 3);
  std::string host = rest.substr(0, rest.find_first_of(":/"));
  if (proxy.Mode == vcl::TProxyMode::pmSystem) return vcl::SetWebProxy(vcl::TWebProxyKind::wpSystem);
  // The engine speaks to no proxy over TLS; such a proxy's pages come directly, as without one.
  if (proxy.Mode != vcl::TProxyMode::pmProxy || proxy.Bypasses(host) || proxy.Scheme == "https")
    return vcl::SetWebProxy(vcl::TWebProxyKind::wpDirect);
  vcl::SetWebProxy(proxy.Scheme == "socks5" ? vcl::TWebProxyKind::wpSocks5 : vcl::TWebProxyKind::wpHttp, proxy.Host,
                   proxy.Port, proxy.User, proxy.Password);
}

TForm1::~TForm1() {
  if (Form1 == this) Form1 = nullptr;
}

void TForm1::Log(const std::string& Text) {
  AdvStatusBar1->Panels()[0].SetText(CutText(LogPrefix + Text, kMaxStatusChars));
}

void TForm1::FormShow(TObject*) {
  // Only the loopback address counts as offline: before the watch's first look it knows no
  // address at all, and the help is loaded.
  if (IPWatch->CurrentIP() == "127.0.0.1") {
    MessageDlg("No net connection detected!  An internet connection is required to use the online help system!",
               TMsgDlgType::mtInformation, mbOK);
    Close();
    return;
  }
  // A settings file that cannot be read whole is said; the built-in server then serves the help.
  if (std::string fault = vcl::MachineSettingsFault(); !fault.empty()) MessageDlg(fault, TMsgDlgType::mtError, mbOK);
  // A Servers setting that cannot be used is said, and no other server stands in for it.
  if (std::string fault = vcl::UpdateServers().Error; !fault.empty()) {
    LogPrefix = "(" + TimeToStr() + ") : ";
    MessageDlg(fault, TMsgDlgType::mtError, mbOK);
    Log("No update server: the help pages were not loaded");
    return;
  }
  WebBrowser->Navigate(UpdateURL(kHelpIndex));
  LogPrefix = "(" + TimeToStr() + ") : ";
}

void TForm1::WebBrowserBeforeNavigate2(TObject*, const TWebFrame*, const std::string& URL, int, const std::string&,
                                       const std::string&, const std::string&, bool& Cancel) {
  if (!MayFollow(URL)) {
    Cancel = true;
    Log("Link refused: " + URL + " (only http and https open here)");
    return;
  }
  Log("Finding website " + URL + " ..");
}

void TForm1::WebBrowserDocumentComplete(TObject*, const TWebFrame*, const std::string&) {
  Log("Website downloaded ..");
}

void TForm1::TrayIconDblClick(TObject*) { TrayIcon->RestoreMainForm(); }

void TForm1::BitBtn1Click(TObject*) {
  if (!vcl::UpdateServers().Error.empty()) return;
  shell::ShellExecute(this, "open", UpdateURL(kHomePage), "", "", shell::SW_SHOWNORMAL);
}

}  // namespace helpviewer
