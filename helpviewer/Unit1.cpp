#include "helpviewer/Unit1.h"

#include <algorithm>
#include <cctype>

#include "helpviewer/HelpCache.h"
#include "helpviewer/OfflineHelp.h"
#include "platform/shell/ShellAPI.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/rtl/Registry.h"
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
constexpr const char* kHelpFolder = "/dov/";
constexpr const char* kOfflineText = "Offline help (the online help could not be reached)";
// The local pages' host: the copy for reading offline.
constexpr const char* kOfflineHost = "help";
// The user's settings of the help viewer, in HKEY_CURRENT_USER.
constexpr const char* kHelpKey = "\\SOFTWARE\\D Networks\\Kelvoran\\Help";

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
  return scheme == "http" || scheme == "https" || url == "about:blank" ||
         url.rfind(vcl::TWebBrowser::LocalPagesURL(kOfflineHost, "/"), 0) == 0;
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
    if (ShowOfflineHelp()) return;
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

bool TForm1::ShowOfflineHelp() {
  const std::vector<std::string> folders = OfflineHelpFolders();
  if (!OfflineHelpExists(folders)) return false;
  FOffline = true;
  WebBrowser->ServeLocalPages(kOfflineHost, folders);
  WebBrowser->Navigate(TWebBrowser::LocalPagesURL(kOfflineHost, "/index.html"));
  if (LogPrefix.empty()) LogPrefix = "(" + TimeToStr() + ") : ";
  Log(kOfflineText);
  return true;
}

void TForm1::KeepPages() {
  const std::string online = UpdateURL(kHelpFolder);
  WebBrowser->DocumentSources([online](const TWebBrowser::TDocumentSources& sources) {
    std::vector<std::pair<std::string, std::string_view>> pages;
    for (const auto& [url, source] : sources) {
      if (url.rfind(online, 0) != 0) continue;
      std::string path = url.substr(online.size());
      path = path.substr(0, path.find('#'));
      if (path.empty()) path = "index.html";
      pages.emplace_back(std::move(path), source);
    }
    KeepHelpPages(pages);
  });
}

void TForm1::WebBrowserBeforeNavigate2(TObject*, const TWebFrame* pDisp, const std::string& URL, int,
                                       const std::string&, const std::string&, const std::string&, bool& Cancel) {
  if (pDisp && pDisp->TopLevel) FTopDone = false;
  if (!MayFollow(URL)) {
    Cancel = true;
    Log("Link refused: " + URL + " (only http and https open here)");
    return;
  }
  Log("Finding website " + URL + " ..");
}

void TForm1::WebBrowserDocumentComplete(TObject*, const TWebFrame* pDisp, const std::string&) {
  if (FOffline) return Log(kOfflineText);
  Log("Website downloaded ..");
  // A frameset is kept once all of it is in; later a frame on its own.
  if (pDisp && pDisp->TopLevel) FTopDone = true;
  if (FTopDone) KeepPages();
}

void TForm1::WebBrowserRefused(TObject*, TWebRefusal What, const std::string& URL) {
  switch (What) {
    case TWebRefusal::wrLink:
      return Log("Link refused: " + URL + " (only http and https open here)");
    case TWebRefusal::wrWindow:
      return Log("Window refused: " + URL + " (the help opens in this window)");
    case TWebRefusal::wrDownload:
      return Log("Download refused: " + URL + " (the help viewer saves no files)");
  }
}

// The help server does not answer: the copy for reading offline stands in, where there is one;
// else the browser's own page says what failed.
void TForm1::WebBrowserUnreachable(TObject*, const std::string& URL) {
  if (!FOffline && URL == UpdateURL(kHelpIndex)) ShowOfflineHelp();
}

int TForm1::RememberedZoom() const {
  try {
    TRegistry reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    if (reg.OpenKeyReadOnly(kHelpKey) && reg.ValueExists("Zoom")) return reg.ReadInteger("Zoom");
  } catch (const std::exception&) {
  }
  return 100;
}

void TForm1::WebBrowserZoomChange(TObject*) {
  // A registry that cannot be written costs only the remembering.
  try {
    TRegistry reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    if (reg.OpenKey(kHelpKey, true)) reg.WriteInteger("Zoom", WebBrowser->Zoom());
  } catch (const std::exception&) {
  }
}

void TForm1::OpenInBrowser(TObject*, const std::string& URL) {
  std::string url = URL;
  // A page of the offline copy is opened where it is on the help server.
  const std::string local = TWebBrowser::LocalPagesURL(kOfflineHost, "/");
  if (url.rfind(local, 0) == 0) url = UpdateURL(kHelpFolder + url.substr(local.size()));
  const std::string scheme = vcl::UrlScheme(url);
  if (scheme != "http" && scheme != "https") return Log("Link refused: " + url + " (only http and https open here)");
  shell::ShellExecute(this, "open", url, "", "", shell::SW_SHOWNORMAL);
}

void TForm1::FormResize(TObject*) {
  const int w = ClientWidth(), h = ClientHeight();
  Panel1->SetBounds(8, 8, std::max(w - 15, 2), std::max(h - 35, 2));
  WebBrowser->SetBounds(1, 1, Panel1->Width() - 2, Panel1->Height() - 2);
  AdvStatusBar1->SetBounds(0, h - 19, w, 19);
  AdvStatusBar1->Panels()[0].SetWidth(std::max(w - 132, 0));
  BitBtn1->SetBounds(w - 59, 4, 33, 14);
}

void TForm1::TrayIconDblClick(TObject*) { TrayIcon->RestoreMainForm(); }

void TForm1::Restore1Click(TObject*) { TrayIcon->RestoreMainForm(); }

void TForm1::Close1Click(TObject*) { Close(); }

void TForm1::BitBtn1Click(TObject*) {
  if (!vcl::UpdateServers().Error.empty()) return;
  shell::ShellExecute(this, "open", UpdateURL(kHomePage), "", "", shell::SW_SHOWNORMAL);
}

}  // namespace helpviewer
