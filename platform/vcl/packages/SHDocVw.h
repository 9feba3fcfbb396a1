#pragma once
// The embeddable web browser control, over Qt WebEngine. It has a library of its own
// (kv_webbrowser), so that only the programs that show web pages link the engine.

#include <functional>
#include <memory>
#include <string>

#include "platform/vcl/Controls.h"

namespace vcl {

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

class TWebBrowser : public TWinControl {
public:
  explicit TWebBrowser(TComponent* AOwner);
  ~TWebBrowser() override;

  // Starts loading URL and returns; the events follow from the message loop.
  void Navigate(const std::string& URL);
  // The address of the top page.
  std::string LocationURL() const;

  // Before each navigation of the top page and of each frame; Cancel stops that navigation.
  TWebBrowserBeforeNavigate2 OnBeforeNavigate2;
  // When a document has finished loading: each frame's, and the top page's after its frames.
  TWebBrowserDocumentComplete OnDocumentComplete;

private:
  class TPage;
  struct Impl;
  std::unique_ptr<Impl> FImpl;
};

}  // namespace vcl
