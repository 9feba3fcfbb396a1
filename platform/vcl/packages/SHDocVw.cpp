#include "platform/vcl/packages/SHDocVw.h"

#include <QAction>
#include <QAuthenticator>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QNetworkProxy>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QRandomGenerator>
#include <QShortcut>
#include <QTimer>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineDownloadRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWindow>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/vcl/Forms.h"
#include "platform/vcl/QtBridge.h"
#include "platform/vcl/packages/LocalPages.h"
#include "platform/vcl/packages/WebFindBar.h"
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

// The engine tells at every start its graphics set-up and its switches, and logs its own passing
// errors on standard error: a desktop program's start leaves the user's journal quiet. With
// QT_LOGGING_RULES="kv.webbrowser.engine.debug=true" the engine logs as it would by itself.
Q_LOGGING_CATEGORY(lcEngine, "kv.webbrowser.engine", QtInfoMsg)

void EngineSwitches() {
  // The engine builds the pages' tree for screen readers only when one has asked as it starts:
  // without it a reader finds the help document empty, with no link, heading or text.
  QByteArray switches = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  if (!switches.contains("--force-renderer-accessibility"))
    switches += QByteArray(switches.isEmpty() ? "" : " ") + "--force-renderer-accessibility";
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", switches);
  if (lcEngine().isDebugEnabled()) return;
  // Rules of the user's own (QT_LOGGING_RULES) still come after these and win.
  QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
  // Only the engine's fatal messages; the user's own switches stay in front.
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  if (!flags.contains("--log-level") && !flags.contains("--enable-logging"))
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", (flags.isEmpty() ? flags : flags + ' ') + "--log-level=3");
}
Q_COREAPP_STARTUP_FUNCTION(EngineSwitches)

// The engine refuses to run as root with its sandbox on; users are not root and keep it.
void AllowEngineAsRoot() {
  if (::geteuid() == 0) {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    static bool told = false;
    if (!told)
      std::fprintf(stderr, "%s: running as root: web pages are shown without the page engine's sandbox.\n",
                   qPrintable(QCoreApplication::applicationName()));
    told = true;
  }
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

// The address of the innermost frame at x, y of the top page (in its CSS pixels).
QString FrameAtScript(double x, double y) {
  return QStringLiteral(
             "(function (x, y) {\n"
             "  var w = window;\n"
             "  for (;;) {\n"
             "    var e = w.document.elementFromPoint(x, y);\n"
             "    if (!e || (e.tagName !== 'FRAME' && e.tagName !== 'IFRAME')) return w.location.href;\n"
             "    var r = e.getBoundingClientRect();\n"
             "    try { e.contentWindow.document; } catch (err) { return e.src; }\n"
             "    x -= r.left + e.clientLeft; y -= r.top + e.clientTop; w = e.contentWindow;\n"
             "  }\n"
             "})(%1, %2)")
      .arg(x)
      .arg(y);
}

// The address of the largest frame, however deep; the top page's when it has none.
constexpr const char* kTopicScript =
    "(function () {\n"
    "  var best = null, area = -1;\n"
    "  var visit = function (w) {\n"
    "    var frames = w.document.querySelectorAll('frame, iframe');\n"
    "    for (var i = 0; i < frames.length; i++) {\n"
    "      var r = frames[i].getBoundingClientRect(), inner = null;\n"
    "      try { inner = frames[i].contentWindow; inner.document; } catch (err) { inner = null; }\n"
    "      var href = inner ? inner.location.href : frames[i].src;\n"
    "      if (r.width * r.height > area) { area = r.width * r.height; best = href; }\n"
    "      if (inner) visit(inner);\n"
    "    }\n"
    "  };\n"
    "  visit(window);\n"
    "  return best || location.href;\n"
    "})()";

// Each document's address and source: the top page's and those of its frames it may read.
constexpr const char* kSourcesScript =
    "(function () {\n"
    "  var out = [];\n"
    "  var source = function (d) {\n"
    "    var t = d.doctype, s = '';\n"
    "    if (t) s = '<!DOCTYPE ' + t.name + (t.publicId ? ' PUBLIC \"' + t.publicId + '\"' : '') +\n"
    "               (!t.publicId && t.systemId ? ' SYSTEM' : '') + (t.systemId ? ' \"' + t.systemId + '\"' : '') + "
    "'>\\n';\n"
    "    return s + d.documentElement.outerHTML;\n"
    "  };\n"
    "  var visit = function (w) {\n"
    "    var d;\n"
    "    try { d = w.document; if (!d.documentElement) return; } catch (err) { return; }\n"
    "    out.push([w.location.href, source(d)]);\n"
    "    for (var i = 0; i < w.frames.length; i++) visit(w.frames[i]);\n"
    "  };\n"
    "  visit(window);\n"
    "  return out;\n"
    "})()";

// The zoom steps of a desktop browser, in percent.
constexpr int kZoomSteps[] = {25, 33, 50, 67, 75, 80, 90, 100, 110, 125, 150, 175, 200, 250, 300, 400, 500};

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
class TWebBrowser::TView : public QWebEngineView {
public:
  explicit TView(TWebBrowser* browser) : FBrowser(browser) {}

  std::vector<std::pair<QString, TWebFrameCommand>> Commands;

protected:
  void contextMenuEvent(QContextMenuEvent* event) override {
    QMenu* menu = createStandardContextMenu();
    if (!menu) menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QPoint at = event->pos();
    if (!Commands.empty()) menu->addSeparator();
    for (auto& [caption, command] : Commands) {
      TWebFrameCommand run = command;
      QPointer<TView> self(this);
      menu->addAction(caption, this, [self, at, run] {
        if (!self) return;
        const double zoom = self->page()->zoomFactor();
        self->page()->runJavaScript(FrameAtScript(at.x() / zoom, at.y() / zoom), QWebEngineScript::ApplicationWorld,
                                    [self, run](const QVariant& v) {
                                      if (self && !v.toString().isEmpty())
                                        Dispatch([&] { run(self->FBrowser, FromQString(v.toString())); });
                                    });
      });
    }
    menu->popup(event->globalPos());
  }

  bool event(QEvent* e) override {
    // The engine's widget inside the view gets the mouse: its back and forward buttons too.
    if (e->type() == QEvent::ChildAdded)
      if (auto* child = static_cast<QChildEvent*>(e)->child(); child && child->isWidgetType()) {
        child->installEventFilter(this);
        QTimer::singleShot(0, this, &HideOffscreenWindows);
      }
    return QWebEngineView::event(e);
  }

  // The engine's widget draws into a window that is never shown, titled "Offscreen": to
  // assistive tools it would be a second window of the program. Marked as a popup, it is not
  // among the application's windows they list.
  static void HideOffscreenWindows() {
    for (QWindow* w : QGuiApplication::topLevelWindows())
      if (w->title() == QLatin1String("Offscreen") && !w->isVisible() && w->type() == Qt::Window &&
          w->inherits("QQuickWindow"))
        w->setFlags(w->flags() | Qt::Popup);
  }

  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonPress) {
      auto* mouse = static_cast<QMouseEvent*>(e);
      if (mouse->button() == Qt::BackButton) {
        FBrowser->GoBack();
        return true;
      }
      if (mouse->button() == Qt::ForwardButton) {
        FBrowser->GoForward();
        return true;
      }
    }
    return QWebEngineView::eventFilter(watched, e);
  }

private:
  TWebBrowser* FBrowser;
};

// The page shown for a load that failed: the address and the engine's reason.
QString LoadFailedPage(const QWebEngineLoadingInfo& info) {
  const QString reason =
      info.errorString().isEmpty() ? QStringLiteral("error %1").arg(info.errorCode()) : info.errorString();
  return QStringLiteral(
             "<!DOCTYPE html><html><head><meta charset='utf-8'><title>%1</title></head>"
             "<body><h1>%1</h1><p>%2</p><p>%3</p></body></html>")
      .arg(QStringLiteral("The page could not be loaded"), info.url().toString().toHtmlEscaped(),
           reason.toHtmlEscaped());
}

class TWebBrowser::TPage : public QWebEnginePage {
public:
  TPage(TWebBrowser* browser, QWebEngineProfile* profile, QObject* parent)
      : QWebEnginePage(profile, parent), FBrowser(browser) {
    // The engine builds its own page for a failed load with the desktop's font set-up, read from
    // inside the pages' sandbox, which keeps fontconfig from its files: an ordinary user's start
    // without the server had "Fontconfig error" on standard error. The browser says what failed.
    settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    FToken = QStringLiteral("kv-frame-%1").arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
    QWebEngineScript script;
    script.setName(QString::fromLatin1(kFrameScriptName));
    script.setSourceCode(FrameScriptSource(FToken));
    script.setInjectionPoint(QWebEngineScript::DocumentReady);
    script.setWorldId(QWebEngineScript::ApplicationWorld);
    script.setRunsOnSubFrames(true);
    scripts().insert(script);
    connect(this, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
      // The page that says a load failed is the browser's own, not a document of the help.
      if (FSayingFailure && info.url().scheme() == QLatin1String("data")) {
        if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus) FSayingFailure = false;
        return;
      }
      if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) return;
      // The engine ends a load it was told not to make, a link handed to the desktop among
      // them; but nothing was loaded, as for a cancelled frame.
      if (!FCancelledTop.isEmpty() && info.url() == FCancelledTop) {
        FCancelledTop.clear();
        return;
      }
      const bool failed = info.status() == QWebEngineLoadingInfo::LoadFailedStatus;
      // A failed load leaves no document of its own: the page still has the one before.
      std::string url = FromQString((failed ? info.url() : this->url()).toString(QUrl::FullyEncoded));
      // A page without a title is named to screen readers as the pane that shows it.
      if (const std::string name = FBrowser->AccessibleName(); !name.empty())
        runJavaScript(
            QStringLiteral("if (!document.title) document.title = %1;")
                .arg(QString::fromUtf8(QJsonDocument(QJsonArray{ToQString(name)}).toJson(QJsonDocument::Compact))
                         .mid(1)
                         .chopped(1)),
            QWebEngineScript::ApplicationWorld);
      Complete(TWebFrame{true}, url);
      const auto domain = info.errorDomain();
      // A server's own page for its error (a 404's text) is shown as sent; a stopped load
      // (ERR_ABORTED) failed at nothing.
      const bool aborted = domain == QWebEngineLoadingInfo::InternalErrorDomain && info.errorCode() == -3;
      if (failed && domain != QWebEngineLoadingInfo::HttpStatusCodeDomain && !aborted) SayFailure(info);
      if (failed && domain == QWebEngineLoadingInfo::HttpStatusCodeDomain)
        toPlainText([self = QPointer<TPage>(this), info](const QString& text) {
          if (self && text.trimmed().isEmpty() && self->url() == info.url()) self->SayFailure(info);
        });
      if (failed &&
          (domain == QWebEngineLoadingInfo::ConnectionErrorDomain || domain == QWebEngineLoadingInfo::DnsErrorDomain) &&
          FBrowser->OnUnreachable)
        Dispatch([&] { FBrowser->OnUnreachable(FBrowser, url); });
    });
    // Nothing is saved from the pages: a file to save is said, not fetched.
    connect(profile, &QWebEngineProfile::downloadRequested, this, [this](QWebEngineDownloadRequest* download) {
      if (download->page() != this) return;
      download->cancel();
      FCancelledTop = download->url();
      Refused(TWebRefusal::wrDownload, download->url());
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
  void SayFailure(const QWebEngineLoadingInfo& info) {
    FSayingFailure = true;
    setHtml(LoadFailedPage(info));
  }

  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
    if (FSayingFailure && isMainFrame && url.scheme() == QLatin1String("data")) return true;
    bool cancel = false;
    if (FBrowser->OnBeforeNavigate2) {
      TWebFrame frame{isMainFrame};
      std::string text = FromQString(url.toString(QUrl::FullyEncoded));
      Dispatch([&] { FBrowser->OnBeforeNavigate2(FBrowser, &frame, text, 0, "", "", "", cancel); });
    }
    if (cancel && isMainFrame) FCancelledTop = url;
    return !cancel;
  }

  // A new window gets a page that only learns where it was to go: the help has one window.
  QWebEnginePage* createWindow(WebWindowType) override {
    auto* catcher = new TWindowCatcher(profile(), this);
    catcher->OnCaught = [this](const QUrl& url) { Refused(TWebRefusal::wrWindow, url); };
    return catcher;
  }

  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                const QString& source) override {
    QString mark = FToken + QLatin1Char(' ');
    if (source.startsWith(QLatin1String("userscript:")) && message.startsWith(mark))
      return Complete(TWebFrame{false}, FromQString(message.mid(mark.size())));
    // The engine refuses a local file to a web page before any navigation; it tells only here.
    static const QString local = QStringLiteral("Not allowed to load local resource: ");
    if (level == ErrorMessageLevel && message.startsWith(local))
      Refused(TWebRefusal::wrLink, QUrl(message.mid(local.size()).trimmed()));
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
    // The box has the keyboard as it opens: Enter answers it at once.
    box->raise();
    box->activateWindow();
    // The program's end leaves every event loop, this one too.
    loop.exec();
    FLastBox.start();
    return answered;
  }

  void Complete(TWebFrame frame, const std::string& url) {
    if (FBrowser->OnDocumentComplete) Dispatch([&] { FBrowser->OnDocumentComplete(FBrowser, &frame, url); });
  }

  void Refused(TWebRefusal what, const QUrl& url) {
    std::string text = FromQString(url.toString(QUrl::FullyEncoded));
    if (FBrowser->OnRefused) Dispatch([&] { FBrowser->OnRefused(FBrowser, what, text); });
  }

  class TWindowCatcher : public QWebEnginePage {
  public:
    TWindowCatcher(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
      // window.open() without an address loads nothing: it is refused all the same.
      QTimer::singleShot(2000, this, [this] { Catch(QUrl(QStringLiteral("about:blank"))); });
    }
    std::function<void(const QUrl&)> OnCaught;

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
      if (isMainFrame) Catch(url);
      return false;
    }

  private:
    void Catch(const QUrl& url) {
      if (FCaught) return;
      FCaught = true;
      if (OnCaught) OnCaught(url);
      deleteLater();
    }
    bool FCaught = false;
  };

  TWebBrowser* FBrowser;
  QString FToken;
  QUrl FCancelledTop;
  // The page saying that a load failed is on its way.
  bool FSayingFailure = false;
  int FBoxesInRow = 0;
  QElapsedTimer FLastBox;
};

// Each browser has a profile of its own in memory: nothing of it lands in the user's home.
// The profile must outlive its page, which the view owns.
struct TWebBrowser::Impl {
  std::unique_ptr<QWebEngineProfile> profile = std::make_unique<QWebEngineProfile>();
  QPointer<TPage> page;
  QPointer<TWebFindBar> find;
  // The topic being printed, in a view of its own.
  QPointer<QWebEngineView> printing;
  TLocalPages* local = nullptr;
};

TWebBrowser::TWebBrowser(TComponent* AOwner)
    : TWinControl(AOwner, (AllowEngineAsRoot(), new TView(this))), FImpl(std::make_unique<Impl>()) {
  auto* view = static_cast<TView*>(Widget());
  FImpl->page = new TPage(this, FImpl->profile.get(), view);
  view->setPage(FImpl->page);
  // The engine keeps a zoom per site; the user's zoom holds for every page.
  QObject::connect(FImpl->page, &QWebEnginePage::loadFinished, view, [this] {
    if (FImpl->page) FImpl->page->setZoomFactor(FZoom / 100.0);
  });
  // Two shortcuts of one key would both stay silent: each key is taken once (Alt+Left is also the
  // desktop's standard Back).
  auto taken = std::make_shared<QList<QKeySequence>>();
  auto key = [view, taken](QKeySequence keys, std::function<void()> run) {
    if (keys.isEmpty() || taken->contains(keys)) return;
    taken->append(keys);
    auto* shortcut = new QShortcut(keys, view);
    // Anywhere in the window, as a browser's keys are: the keyboard may be on a button beside the pages.
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, view, [run] { Dispatch(run); });
  };
  key(QKeySequence(Qt::ALT | Qt::Key_Left), [this] { GoBack(); });
  key(QKeySequence(Qt::ALT | Qt::Key_Right), [this] { GoForward(); });
  key(QKeySequence::Back, [this] { GoBack(); });
  key(QKeySequence::Forward, [this] { GoForward(); });
  for (auto in :
       {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal),
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Equal)})
    key(in, [this] { ZoomIn(); });
  key(QKeySequence(Qt::CTRL | Qt::Key_Minus), [this] { ZoomOut(); });
  key(QKeySequence(Qt::CTRL | Qt::Key_0), [this] {
    SetZoom(100);
    if (OnZoomChange) OnZoomChange(this);
  });
  key(QKeySequence::Find, [this] { ShowFindBar(); });
  key(QKeySequence(Qt::Key_F3), [this] { FindBar()->FindAgain(false); });
  key(QKeySequence(Qt::SHIFT | Qt::Key_F3), [this] { FindBar()->FindAgain(true); });
  key(QKeySequence::Print, [this] { PrintTopic(); });
}

TWebBrowser::~TWebBrowser() {
  delete FImpl->printing.data();
  delete Widget();
  delete FImpl->page.data();
}

void TWebBrowser::Navigate(const std::string& URL) {
  if (FImpl->page) FImpl->page->load(QUrl(ToQString(URL)));
}

std::string TWebBrowser::LocationURL() const {
  return FImpl->page ? FromQString(FImpl->page->url().toString(QUrl::FullyEncoded)) : std::string();
}

void TWebBrowser::GoBack() {
  if (FImpl->page) FImpl->page->triggerAction(QWebEnginePage::Back);
}

void TWebBrowser::GoForward() {
  if (FImpl->page) FImpl->page->triggerAction(QWebEnginePage::Forward);
}

bool TWebBrowser::CanGoBack() const { return FImpl->page && FImpl->page->action(QWebEnginePage::Back)->isEnabled(); }

void TWebBrowser::SetZoom(int percent) {
  FZoom = std::clamp(percent, kZoomSteps[0], kZoomSteps[std::size(kZoomSteps) - 1]);
  if (FImpl->page) FImpl->page->setZoomFactor(FZoom / 100.0);
}

void TWebBrowser::ZoomIn() {
  for (int step : kZoomSteps)
    if (step > FZoom) {
      SetZoom(step);
      break;
    }
  if (OnZoomChange) OnZoomChange(this);
}

void TWebBrowser::ZoomOut() {
  int lower = kZoomSteps[0];
  for (int step : kZoomSteps)
    if (step < FZoom) lower = step;
  SetZoom(lower);
  if (OnZoomChange) OnZoomChange(this);
}

// Made when first asked for: the engine's own widget, made later, comes first in the
// window's Tab order as before.
TWebFindBar* TWebBrowser::FindBar() {
  if (!FImpl->find) FImpl->find = new TWebFindBar(FImpl->page, Widget());
  return FImpl->find;
}

void TWebBrowser::ShowFindBar() { FindBar()->Open(); }

std::string TWebBrowser::FindCount() const { return FImpl->find ? FromQString(FImpl->find->Count()) : std::string(); }

bool TWebBrowser::FindBarVisible() const { return FImpl->find && FImpl->find->isVisible(); }

void TWebBrowser::TopicURL(std::function<void(const std::string& URL)> done) {
  if (!FImpl->page) return;
  FImpl->page->runJavaScript(QString::fromLatin1(kTopicScript), QWebEngineScript::ApplicationWorld,
                             [done](const QVariant& v) { done(FromQString(v.toString())); });
}

void TWebBrowser::PrintTopic() {
  if (FImpl->printing) return;
  TopicURL([this](const std::string& url) {
    if (url.empty() || FImpl->printing) return;
    // The frame alone, laid out anew for the paper, in a view that is never shown.
    auto* view = new QWebEngineView;
    FImpl->printing = view;
    view->setPage(new QWebEnginePage(FImpl->profile.get(), view));
    view->resize(Widget()->size());
    QObject::connect(view, &QWebEngineView::loadFinished, view, [this, view](bool) {
      auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
      QPrintDialog dialog(printer.get(), Widget()->window());
      dialog.setWindowTitle(QStringLiteral("Print"));
      if (dialog.exec() != QDialog::Accepted || !FImpl->printing) {
        view->deleteLater();
        return;
      }
      QObject::connect(view, &QWebEngineView::printFinished, view, [view, printer](bool) { view->deleteLater(); });
      view->print(printer.get());
    });
    view->load(QUrl(ToQString(url)));
  });
}

void TWebBrowser::ServeLocalPages(const std::string& Host, std::vector<std::string> Folders) {
  if (!FImpl->local) {
    FImpl->local = new TLocalPages(FImpl->profile.get());
    FImpl->profile->installUrlSchemeHandler(TLocalPages::kScheme, FImpl->local);
  }
  FImpl->local->Serve(Host, std::move(Folders));
}

std::string TWebBrowser::LocalPagesURL(const std::string& Host, const std::string& Path) {
  return std::string(TLocalPages::kScheme) + "://" + Host + Path;
}

void TWebBrowser::DocumentSources(std::function<void(const TDocumentSources& Sources)> done) {
  if (!FImpl->page) return;
  FImpl->page->runJavaScript(QString::fromLatin1(kSourcesScript), QWebEngineScript::ApplicationWorld,
                             [done](const QVariant& v) {
                               TDocumentSources sources;
                               for (const QVariant& pair : v.toList()) {
                                 const QVariantList p = pair.toList();
                                 if (p.size() == 2)
                                   sources.emplace_back(FromQString(p[0].toString()), FromQString(p[1].toString()));
                               }
                               done(sources);
                             });
}

void TWebBrowser::AddFrameCommand(const std::string& Caption, TWebFrameCommand Command) {
  static_cast<TView*>(Widget())->Commands.emplace_back(ToQString(Caption), std::move(Command));
}

}  // namespace vcl
