#include "platform/vcl/SHDocVw.h"

#include <QPointer>
#include <QRandomGenerator>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include <unistd.h>

#include "platform/vcl/Forms.h"
#include "platform/vcl/QtBridge.h"

namespace vcl {

namespace {

// The engine refuses to run as root with its sandbox on; users are not root and keep it.
QWebEngineView* NewView() {
  if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  return new QWebEngineView;
}

constexpr const char* kFrameScriptName = "kv-frame-complete";

// The engine tells only of the top page's end. A script in every frame reports its own
// document's end on the console, in a world of its own, marked with a token the pages
// cannot know.
QString FrameScriptSource(const QString& token) {
  return QStringLiteral(
             "(function () {\n"
             "  if (window.top === window) return;\n"
             "  var report = function () { console.log('%1 ' + location.href); };\n"
             "  if (document.readyState === 'complete') report();\n"
             "  else window.addEventListener('load', report, {once: true});\n"
             "})();\n")
      .arg(token);
}

}  // namespace

class TWebBrowser::TPage : public QWebEnginePage {
public:
  TPage(TWebBrowser* browser, QWebEngineProfile* profile, QObject* parent)
      : QWebEnginePage(profile, parent), FBrowser(browser) {
    FToken = QStringLiteral("kv-frame-%1").arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
    QWebEngineScript script;
    script.setName(QString::fromLatin1(kFrameScriptName));
    script.setSourceCode(FrameScriptSource(FToken));
    script.setInjectionPoint(QWebEngineScript::DocumentReady);
    script.setWorldId(QWebEngineScript::ApplicationWorld);
    script.setRunsOnSubFrames(true);
    scripts().insert(script);
    connect(this, &QWebEnginePage::loadFinished, this, [this](bool) {
      std::string url = FromQString(this->url().toString(QUrl::FullyEncoded));
      Complete(TWebFrame{true}, url);
    });
  }

protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
    bool cancel = false;
    if (FBrowser->OnBeforeNavigate2) {
      TWebFrame frame{isMainFrame};
      std::string text = FromQString(url.toString(QUrl::FullyEncoded));
      Dispatch([&] { FBrowser->OnBeforeNavigate2(FBrowser, &frame, text, 0, "", "", "", cancel); });
    }
    return !cancel;
  }

  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                const QString& source) override {
    QString mark = FToken + QLatin1Char(' ');
    if (source.startsWith(QLatin1String("userscript:")) && message.startsWith(mark))
      return Complete(TWebFrame{false}, FromQString(message.mid(mark.size())));
    QWebEnginePage::javaScriptConsoleMessage(level, message, line, source);
  }

private:
  void Complete(TWebFrame frame, const std::string& url) {
    if (FBrowser->OnDocumentComplete) Dispatch([&] { FBrowser->OnDocumentComplete(FBrowser, &frame, url); });
  }

  TWebBrowser* FBrowser;
  QString FToken;
};

// Each browser has a profile of its own in memory: nothing of it lands in the user's home.
// The profile must outlive its page, which the view owns.
struct TWebBrowser::Impl {
  std::unique_ptr<QWebEngineProfile> profile = std::make_unique<QWebEngineProfile>();
  QPointer<TPage> page;
};

TWebBrowser::TWebBrowser(TComponent* AOwner) : TWinControl(AOwner, NewView()), FImpl(std::make_unique<Impl>()) {
  auto* view = static_cast<QWebEngineView*>(Widget());
  FImpl->page = new TPage(this, FImpl->profile.get(), view);
  view->setPage(FImpl->page);
}

TWebBrowser::~TWebBrowser() {
  delete Widget();
  delete FImpl->page.data();
}

void TWebBrowser::Navigate(const std::string& URL) {
  if (FImpl->page) FImpl->page->load(QUrl(ToQString(URL)));
}

std::string TWebBrowser::LocationURL() const {
  return FImpl->page ? FromQString(FImpl->page->url().toString(QUrl::FullyEncoded)) : std::string();
}

}  // namespace vcl
