#include "platform/vcl/packages/SHDocVw.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QInputDialog>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QPointer>
#include <QRandomGenerator>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/vcl/Forms.h"
#include "platform/vcl/QtBridge.h"
#include "platform/vcl/rtl/SysUtils.h"

namespace vcl {

namespace {

// A page's console is for the page's own developers, and a page writes to it faster than any
// log can take: its messages are shown only when this category's debug output is switched on
// (QT_LOGGING_RULES="kv.webbrowser.console.debug=true").
Q_LOGGING_CATEGORY(lcPageConsole, "kv.webbrowser.console", QtInfoMsg)

// The graphics stack's compiled shaders are kept in a cache folder of the suite's own instead of
// beside every other program's in the cache root: compiling them again at every start would cost
// the help a sixth of a second. Qt's own program cache stays in memory, like the profile. Before
// the application object exists: it makes the engine's shared GL context, and with it the
// driver's disk cache, as it starts.
void PlaceShaderCache() {
  const char* cacheHome = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  std::string cache;
  if (cacheHome && cacheHome[0] == '/')
    cache = cacheHome;
  else if (home && home[0] == '/')
    cache = std::string(home) + "/.cache";
  // The driver makes only the last folder of the path itself.
  std::error_code made;
  if (!cache.empty()) std::filesystem::create_directories(cache + "/kelvoran", made);
  if (cache.empty() || made)
    SetLibraryEnvironmentVariable("MESA_SHADER_CACHE_DISABLE", "true");
  else
    SetLibraryEnvironmentVariable("MESA_SHADER_CACHE_DIR", cache + "/kelvoran");
  QCoreApplication::setAttribute(Qt::AA_DisableShaderDiskCache);
}
Q_COREAPP_STARTUP_FUNCTION(PlaceShaderCache)

// The engine refuses to run as root with its sandbox on; users are not root and keep it.
QWebEngineView* NewView() {
  if (::geteuid() == 0) {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    static bool told = false;
    if (!told)
      std::fprintf(stderr, "%s: running as root: web pages are shown without the page engine's sandbox.\n",
                   qPrintable(QCoreApplication::applicationName()));
    told = true;
  }
  return new QWebEngineView;
}

// Boxes a page opens one after the other are shown up to this count; after that the page's
// boxes are answered as if dismissed, until it has been quiet for a while.
constexpr int kPageBoxesInRow = 3;
constexpr qint64 kPageBoxQuietMs = 10000;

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

void SetWebProxy(TWebProxyKind Kind, const std::string& Host, int Port, const std::string& User,
                 const std::string& Password) {
  switch (Kind) {
    case TWebProxyKind::wpDirect:
      QNetworkProxyFactory::setUseSystemConfiguration(false);
      QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
      break;
    case TWebProxyKind::wpSystem:
      QNetworkProxyFactory::setUseSystemConfiguration(true);
      break;
    case TWebProxyKind::wpHttp:
    case TWebProxyKind::wpSocks5:
      QNetworkProxyFactory::setUseSystemConfiguration(false);
      QNetworkProxy::setApplicationProxy(
          QNetworkProxy(Kind == TWebProxyKind::wpHttp ? QNetworkProxy::HttpProxy : QNetworkProxy::Socks5Proxy,
                        ToQString(Host), static_cast<quint16>(Port), ToQString(User), ToQString(Password)));
      break;
  }
}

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
    connect(this, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
      if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) return;
      // The engine ends a load it was told not to make, a link handed to the desktop among
      // them; but nothing was loaded, as for a cancelled frame.
      if (!FCancelledTop.isEmpty() && info.url() == FCancelledTop) {
        FCancelledTop.clear();
        return;
      }
      std::string url = FromQString(this->url().toString(QUrl::FullyEncoded));
      Complete(TWebFrame{true}, url);
    });
    // Nobody is asked for a password: left unanswered the engine tries again with empty
    // credentials, for ever. Refused, it shows the page the server sent with its refusal.
    connect(this, &QWebEnginePage::authenticationRequired, this,
            [](const QUrl&, QAuthenticator* authenticator) { *authenticator = QAuthenticator(); });
    // The proxy's login is the one the settings gave, asked for by whatever scheme the proxy
    // wants; without one the proxy's refusal stands.
    connect(this, &QWebEnginePage::proxyAuthenticationRequired, this,
            [](const QUrl&, QAuthenticator* authenticator, const QString&) {
              const QNetworkProxy proxy = QNetworkProxy::applicationProxy();
              if (proxy.user().isEmpty() || authenticator->user() == proxy.user()) {
                *authenticator = QAuthenticator();  // a login already refused is not sent again
                return;
              }
              authenticator->setUser(proxy.user());
              authenticator->setPassword(proxy.password());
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
    if (cancel && isMainFrame) FCancelledTop = url;
    return !cancel;
  }

  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                const QString& source) override {
    QString mark = FToken + QLatin1Char(' ');
    if (source.startsWith(QLatin1String("userscript:")) && message.startsWith(mark))
      return Complete(TWebFrame{false}, FromQString(message.mid(mark.size())));
    if (lcPageConsole().isDebugEnabled())
      qCDebug(lcPageConsole).noquote() << source << ":" << line << ":" << level << ":" << message.left(2000);
  }

  // The page's boxes do not block the window: its close box ends the program at any time.
  void javaScriptAlert(const QUrl& origin, const QString& message) override {
    if (!MayShowBox()) return;
    QPointer<QMessageBox> box =
        new QMessageBox(QMessageBox::Information, BoxCaption("Alert", origin), message, QMessageBox::Ok);
    RunBox(box);
    delete box.data();
  }

  bool javaScriptConfirm(const QUrl& origin, const QString& message) override {
    if (!MayShowBox()) return false;
    QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Question, BoxCaption("Confirm", origin), message,
                                                QMessageBox::Ok | QMessageBox::Cancel);
    bool ok = RunBox(box) && box && box->standardButton(box->clickedButton()) == QMessageBox::Ok;
    delete box.data();
    return ok;
  }

  bool javaScriptPrompt(const QUrl& origin, const QString& message, const QString& defaultValue,
                        QString* result) override {
    if (!MayShowBox()) return false;
    QPointer<QInputDialog> box = new QInputDialog;
    box->setWindowTitle(BoxCaption("Prompt", origin));
    box->setLabelText(message);
    box->setTextValue(defaultValue);
    bool ok = RunBox(box) && box && box->result() == QDialog::Accepted;
    if (ok) *result = box->textValue();
    delete box.data();
    return ok;
  }

private:
  bool MayShowBox() {
    if (!FLastBox.isValid() || FLastBox.elapsed() > kPageBoxQuietMs) FBoxesInRow = 0;
    FLastBox.start();
    if (FBoxesInRow >= kPageBoxesInRow) return false;
    ++FBoxesInRow;
    return true;
  }

  QString BoxCaption(const char* kind, const QUrl& origin) const {
    return QStringLiteral("JavaScript %1 - %2").arg(QLatin1String(kind), origin.toString());
  }

  // Shows box over the window, without blocking it, until it is answered; false when the
  // program ends first.
  bool RunBox(QDialog* box) {
    box->setParent(FBrowser->Widget()->window(), Qt::Dialog);
    box->setWindowModality(Qt::NonModal);
    if (auto* message = qobject_cast<QMessageBox*>(box)) message->setTextFormat(Qt::PlainText);
    bool answered = false;
    QEventLoop loop;
    connect(box, &QDialog::finished, &loop, [&] {
      answered = true;
      loop.quit();
    });
    connect(box, &QObject::destroyed, &loop, &QEventLoop::quit);
    box->show();
    // The program's end leaves every event loop, this one too.
    loop.exec();
    FLastBox.start();
    return answered;
  }

  void Complete(TWebFrame frame, const std::string& url) {
    if (FBrowser->OnDocumentComplete) Dispatch([&] { FBrowser->OnDocumentComplete(FBrowser, &frame, url); });
  }

  TWebBrowser* FBrowser;
  QString FToken;
  QUrl FCancelledTop;
  int FBoxesInRow = 0;
  QElapsedTimer FLastBox;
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
