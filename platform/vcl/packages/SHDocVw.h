#pragma once
// The embeddable web browser control, over Qt WebEngine. It has a library of its own
// (kv_webbrowser), so that only the programs that show web pages link the engine.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/vcl/Controls.h"

namespace vcl {

class TWebFindBar;

// What an event's pDisp names: the top page, or one of the frames inside it.
struct TWebFrame {
  bool TopLevel = true;
};

using TWebBrowserBeforeNavigate2 = std::function<void(
    TObject* Sender, const TWebFrame* pDisp, const std::string& URL, int Flags, const std::string& TargetFrameName,
    const std::string& PostData, const std::string& Headers, bool& Cancel)>;
using TWebBrowserDocumentComplete =
    std::function<void(TObject* Sender, const TWebFrame* pDisp, const std::string& URL)>;

// The proxy that every page of the program's browsers goes through: none (the default), an
// http or SOCKS 5 proxy with its login, or the desktop's (the environment's http_proxy and
// no_proxy). Set before the first browser is made: the engine takes the application's proxy
// when it starts.
enum class TWebProxyKind { wpDirect, wpHttp, wpSocks5, wpSystem };
void SetWebProxy(TWebProxyKind Kind, const std::string& Host = {}, int Port = 0, const std::string& User = {},
                 const std::string& Password = {});

// What a page asked for and the browser did not do.
enum class TWebRefusal {
  wrLink,      // a link the engine itself will not follow (a local file from a web page)
  wrWindow,    // a new window (window.open, a link to a new window)
  wrDownload,  // a file to save
};
using TWebBrowserRefused = std::function<void(TObject* Sender, TWebRefusal What, const std::string& URL)>;
// The top page could not be fetched: the server was not found or did not take the connection.
using TWebBrowserUnreachable = std::function<void(TObject* Sender, const std::string& URL)>;
// An item the browser adds to its context menu; URL is the address of the frame clicked in.
using TWebFrameCommand = std::function<void(TObject* Sender, const std::string& URL)>;

class TWebBrowser : public TWinControl {
public:
  explicit TWebBrowser(TComponent* AOwner);
  ~TWebBrowser() override;

  // Starts loading URL and returns; the events follow from the message loop.
  void Navigate(const std::string& URL);
  // The address of the top page.
  std::string LocationURL() const;

  // The browser's own keys, as in a desktop browser: Alt+Left and Alt+Right (and the mouse's
  // back and forward buttons) go back and forward; Ctrl+plus, Ctrl+minus and Ctrl+0 zoom;
  // Ctrl+F opens the find bar, which searches every frame, with F3 and Shift+F3 going on;
  // Ctrl+P prints the topic, the page's largest frame.
  void GoBack();
  void GoForward();
  bool CanGoBack() const;
  // In percent of the pages' own size.
  int Zoom() const { return FZoom; }
  void SetZoom(int percent);
  void ZoomIn();
  void ZoomOut();
  // Opens the find bar with the keyboard in its field.
  void ShowFindBar();
  bool FindBarVisible() const;
  // What the find bar says of the matches: "2 of 5", "No matches", or empty.
  std::string FindCount() const;
  // Asks the engine for the address of the frame that shows the topic (the largest one, the
  // top page when it has no frames); done gets it.
  void TopicURL(std::function<void(const std::string& URL)> done);
  // Prints the topic through the print dialog.
  void PrintTopic();
  // Pages from folders on this machine: kv-local://Host/PATH is PATH in the first of Folders
  // that has it.
  void ServeLocalPages(const std::string& Host, std::vector<std::string> Folders);
  static std::string LocalPagesURL(const std::string& Host, const std::string& Path);
  // The source of each document the page shows (the top page, and its frames from the same
  // server), by address, as the engine holds it now.
  using TDocumentSources = std::vector<std::pair<std::string, std::string>>;
  void DocumentSources(std::function<void(const TDocumentSources& Sources)> done);
  // Adds Caption (with an "&" access key) to the page's context menu.
  void AddFrameCommand(const std::string& Caption, TWebFrameCommand Command);

  // Before each navigation of the top page and of each frame; Cancel stops that navigation.
  TWebBrowserBeforeNavigate2 OnBeforeNavigate2;
  // When a document has finished loading: each frame's, and the top page's after its frames.
  TWebBrowserDocumentComplete OnDocumentComplete;
  TWebBrowserRefused OnRefused;
  TWebBrowserUnreachable OnUnreachable;
  // After the user zoomed.
  TNotifyEvent OnZoomChange;

private:
  TWebFindBar* FindBar();
  class TPage;
  class TView;
  struct Impl;
  std::unique_ptr<Impl> FImpl;
  int FZoom = 100;
};

}  // namespace vcl
