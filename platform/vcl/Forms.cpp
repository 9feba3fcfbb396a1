#include "platform/vcl/Forms.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFileInfo>
#include <QFontDatabase>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QWindowStateChangeEvent>

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <sys/socket.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/vcl/Dialogs.h"
#include "platform/vcl/QtBridge.h"

namespace vcl {

void Dispatch(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    Application()->ShowException(e);
  } catch (...) {
    Application()->ShowException(Exception("Unknown exception"));
  }
}

// ---- TApplication

namespace {

TApplication*& TheApplication() {
  static TApplication* app = nullptr;
  return app;
}

int gSignalPipe[2] = {-1, -1};
volatile std::sig_atomic_t gCloseSignalled = 0;
// When the close request that waits came, in seconds of the monotonic clock.
volatile std::sig_atomic_t gSignalledAt = 0;
// A window that has not taken a close request for this long is stuck in some work; a second
// signal then ends the program as the signal's default would, rather than wait for ever.
constexpr long kStuckSeconds = 2;

// Marks a close request as come at now and wakes the message loop; safe in a signal handler.
void PostCloseRequest(const timespec& now) {
  if (!gCloseSignalled) gSignalledAt = static_cast<std::sig_atomic_t>(now.tv_sec);
  gCloseSignalled = 1;
  char c = 1;
  [[maybe_unused]] ssize_t n = ::write(gSignalPipe[1], &c, 1);
}

void OnSignal(int sig) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  if (gCloseSignalled && now.tv_sec - gSignalledAt >= kStuckSeconds) {
    // Delivered with the default action as soon as this handler returns.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    return;
  }
  PostCloseRequest(now);
}

// Takes up the close requests; held back while a transfer gives way, so that the close runs
// after the handler that waits, not inside it.
QSocketNotifier* gCloseNotifier = nullptr;

}  // namespace

TApplication* Application() {
  if (!TheApplication()) TheApplication() = new TApplication;
  return TheApplication();
}

// The application window's place on the screen: the main form's taskbar entry.
class TApplication::TAppWindow : public windows::TWindowSurface {
public:
  explicit TAppWindow(TApplication* app) : FApp(app) {
    FHandle = windows::CreateTopLevelWindow([](windows::TMessage& m) { windows::DefWindowProc(m); });
    windows::SetWindowSurface(FHandle, this);
  }
  ~TAppWindow() override { windows::DestroyWindow(FHandle); }

  windows::HWND Handle() const { return FHandle; }
  bool Alive() const { return windows::IsWindow(FHandle); }
  bool Hidden() const { return !FVisible; }
  // The main form was shown while the application window was hidden: it waits for it.
  bool MainWaiting = false;

  void Show(int cmdShow) override {
    QWidget* main = MainWidget();
    switch (cmdShow) {
      case windows::SW_HIDE:
        FVisible = false;
        if (main && main->isVisible()) {
          main->hide();
          MainWaiting = true;
        }
        return;
      case windows::SW_MINIMIZE:
      case windows::SW_SHOWMINIMIZED:
        FVisible = true;
        FIconic = true;
        if (main && (MainWaiting || main->isVisible()) && !main->isMinimized())
          ShowMain([main] { main->showMinimized(); });
        break;
      case windows::SW_SHOWNORMAL:
      case windows::SW_RESTORE:
      case windows::SW_SHOWDEFAULT:
        FVisible = true;
        FIconic = false;
        if (main && (MainWaiting || main->isMinimized()))
          ShowMain([main] {
            main->setWindowState(main->windowState() & ~Qt::WindowMinimized);
            main->show();
          });
        break;
      default:
        FVisible = true;
        if (main && MainWaiting) ShowMain([main] { main->show(); });
        break;
    }
    MainWaiting = false;
  }
  bool Visible() const override { return FVisible; }
  bool Iconic() const override { return FIconic; }
  bool Activate() override { return FApp->FMainForm && FApp->FMainForm->ActivateWindow(); }

private:
  QWidget* MainWidget() const { return FApp->FMainForm ? FApp->FMainForm->Widget() : nullptr; }
  template <class F>
  void ShowMain(F show) {
    TForm* form = FApp->FMainForm;
    const bool was = form->FShowingWindow;
    form->FShowingWindow = true;
    show();
    form->FShowingWindow = was;
  }

  TApplication* FApp;
  windows::HWND FHandle = 0;
  bool FVisible = true;
  bool FIconic = false;
};

TApplication::TApplication() : TComponent(nullptr) {}

TApplication::~TApplication() {
  Destroying();
  DestroyComponents();
  FAppWindow.reset();
  if (TheApplication() == this) {
    TheApplication() = nullptr;
    SetApplicationTitle("");  // the title goes with its application
  }
}

windows::HWND TApplication::Handle() {
  // A test that closed the window session took the old window with it.
  if (!FAppWindow || !FAppWindow->Alive()) {
    FAppWindow.reset();
    FAppWindow = std::make_unique<TAppWindow>(this);
  }
  return FAppWindow->Handle();
}

bool TApplication::HandleAllocated() const { return FAppWindow && FAppWindow->Alive(); }

void TApplication::Minimize() {
  if (HandleAllocated() && !windows::IsIconic(FAppWindow->Handle()))
    windows::ShowWindow(FAppWindow->Handle(), windows::SW_MINIMIZE);
}

void TApplication::Restore() {
  if (HandleAllocated() && windows::IsIconic(FAppWindow->Handle()))
    windows::ShowWindow(FAppWindow->Handle(), windows::SW_RESTORE);
}

void TApplication::SetTitle(const std::string& value) {
  SetApplicationTitle(value);
  ShowTitle();
}

// The title is the program's name on the desktop: the icon name of the main window, which
// a taskbar or an icon shows. Not the toolkit's display name: X11 would append that to
// every window's caption.
void TApplication::ShowTitle() {
  if (!FMainForm) return;
  if (QWidget* w = FMainForm->Widget()) w->setWindowIconText(ToQString(Title()));
}

int TApplication::Run() {
  if (FMainForm && FShowMainForm) FMainForm->Show();
  if (FTerminated) return 0;
  return QApplication::exec();
}

void TApplication::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void TApplication::Terminate() {
  FTerminated = true;
  // exit, not quit: quit would send every window a close request of its own.
  QCoreApplication::exit(0);
}

void TApplication::ShowException(const std::exception& e) {
  TDialogRequest request;
  request.Icon = TDialogIcon::Error;
  request.Caption = Title();
  request.Text = ErrorBoxText(e.what());
  request.Buttons = {"OK"};
  DialogPresenter().Show(request);
}

void TApplication::CloseMainFormOnSignals() {
  if (gSignalPipe[0] >= 0) return;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, gSignalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  gCloseNotifier = notifier;
  QObject::connect(notifier, &QSocketNotifier::activated, [this, notifier] {
    if (InTransfer()) {
      notifier->setEnabled(false);
      return;
    }
    char buf[16];
    while (::read(gSignalPipe[0], buf, sizeof buf) > 0) {
    }
    gCloseSignalled = 0;
    if (FMainForm) Dispatch([this] { FMainForm->Close(); });
  });
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
}

bool TApplication::CloseRequested() const { return FTerminated || gCloseSignalled != 0; }

int TApplication::CloseRequestHandle() const { return gSignalPipe[0]; }

void TApplication::RequestClose() {
  if (gSignalPipe[1] < 0) return;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  PostCloseRequest(now);
}

void TApplication::HandleMessagesDuringTransfer() {
  ++FTransferDepth;
  // Handlers report their own failures (Dispatch), so nothing unwinds through here.
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  --FTransferDepth;
  // The close waits in the pipe for the message loop; the notifier takes it up from there.
  if (FTransferDepth == 0 && gCloseNotifier && !gCloseNotifier->isEnabled()) gCloseNotifier->setEnabled(true);
}

void TApplication::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == TOperation::opRemove && AComponent == FMainForm) FMainForm = nullptr;
}

namespace {

// What the toolkit says while it opens its platform: held back, so that a platform that cannot
// open ends the program with one line of ours rather than the toolkit's report and an abort.
struct TStartMessages {
  std::string Program;
  std::vector<std::pair<std::string, std::string>> Held;  // category, text
  QtMessageHandler Previous = nullptr;
};
TStartMessages* gStart = nullptr;

void HoldStartMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  const std::string message = text.toStdString();
  if (type != QtFatalMsg) {
    gStart->Held.emplace_back(context.category ? context.category : "", message);
    return;
  }
  // The first thing said is the cause ("could not connect to display :9"); the fatal text that
  // follows only lists plugins.
  std::string cause = gStart->Held.empty() ? message.substr(0, message.find('\n')) : gStart->Held.front().second;
  if (cause.find("wayland") != std::string::npos && cause.find("plugin") != std::string::npos)
    cause += " (the Wayland platform plugin comes with the package qt6-wayland)";
  std::fprintf(stderr, "%s: cannot open a window: %s\n", gStart->Program.c_str(), cause.c_str());
  std::fflush(stderr);
  ::_exit(1);
}

}  // namespace

void StartApplication(int& argc, char** argv, const std::string& programName) {
  // An empty variable names no display either: Qt would take it for one (an empty
  // WAYLAND_DISPLAY even makes it choose Wayland) and abort.
  auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
  };
  for (const char* display : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (!set(display)) ::unsetenv(display);
  if (!set("QT_QPA_PLATFORM") && !set("DISPLAY") && !set("WAYLAND_DISPLAY")) {
    std::fprintf(stderr,
                 "%s: no display to open a window on (DISPLAY and WAYLAND_DISPLAY are unset or empty); start it "
                 "from a desktop session, under xvfb-run, or with QT_QPA_PLATFORM=offscreen\n",
                 programName.c_str());
    std::exit(1);
  }
  // A Wayland session without X: Qt would try X first and abort. The choice is this process's
  // alone; what it starts (a web browser) decides for itself.
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const std::optional<std::string> platformBefore = platform ? std::optional<std::string>(platform) : std::nullopt;
  const bool waylandOnly = !set("QT_QPA_PLATFORM") && !set("DISPLAY") && set("WAYLAND_DISPLAY");
  if (waylandOnly) ::setenv("QT_QPA_PLATFORM", "wayland", 1);
  // A file-size limit (ulimit -f) would otherwise end the program in the middle of a write;
  // ignored, the write fails with EFBIG and reaches the user as a write error.
  ::signal(SIGXFSZ, SIG_IGN);
  TStartMessages start{programName, {}, nullptr};
  gStart = &start;
  start.Previous = qInstallMessageHandler(HoldStartMessage);
  // The font configuration (some fifty files of XML and the font caches) is read while the
  // toolkit connects to the display, which needs no fonts; the first text then finds it ready.
  std::thread fonts([] { FcInit(); });
  new QApplication(argc, argv);
  fonts.join();
  qInstallMessageHandler(start.Previous);
  gStart = nullptr;
  // Said the way the toolkit would have said it.
  for (const auto& [category, text] : start.Held) {
    const bool named = !category.empty() && category != "default";
    std::fprintf(stderr, "%s%s%s\n", named ? category.c_str() : "", named ? ": " : "", text.c_str());
  }
  if (waylandOnly) {
    if (platformBefore)
      ::setenv("QT_QPA_PLATFORM", platformBefore->c_str(), 1);
    else
      ::unsetenv("QT_QPA_PLATFORM");
  }
  QApplication::setQuitOnLastWindowClosed(false);
  LoadProgramFonts();
  Application();
}

void LoadProgramFonts() {
  static bool loaded = false;
  if (loaded) return;
  loaded = true;
  for (const char* file : {"/usr/share/wine/fonts/ms_sans_serif.ttf", "/usr/share/wine/fonts/small_fonts.ttf"})
    QFontDatabase::addApplicationFont(QString::fromLatin1(file));
  QFont::insertSubstitution("Arial", "Liberation Sans");
  QFont::insertSubstitution("MS Sans Serif", "Liberation Sans");
  QFont::insertSubstitution("Small Fonts", "Liberation Sans");
  ForgetDrawnFonts();
}

// ---- TScreen

TScreen* Screen() {
  static TScreen screen;
  return &screen;
}

void TScreen::SetCursor(TCursor value) {
  if (value == FCursor) return;
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    if (FCursor != TCursor::crDefault) QGuiApplication::restoreOverrideCursor();
    if (value == TCursor::crHourGlass) QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    if (value == TCursor::crArrow) QGuiApplication::setOverrideCursor(QCursor(Qt::ArrowCursor));
  }
  FCursor = value;
}

// ---- TForm

namespace {

// A form is a window to assistive tools ("frame"), so that its title is read as it opens; a
// plain widget would be an unnamed part of one ("filler").
QAccessibleInterface* FormAccessible(const QString& className, QObject* object);
// The forms' windows alive: the factory is asked about every object, some of them half made,
// and still as the program ends, after static objects are gone: the set is never destroyed.
std::set<const QObject*>& FormWindows() {
  static auto* windows = new std::set<const QObject*>;
  return *windows;
}

class FormWindow : public QWidget {
public:
  explicit FormWindow(TForm* form) : FForm(form) {
    static const bool installed = (QAccessible::installFactory(FormAccessible), true);
    (void)installed;
    FormWindows().insert(this);
  }
  ~FormWindow() override { FormWindows().erase(this); }
  void Detach() { FForm = nullptr; }

protected:
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    if (FForm && FForm->OnResize) Dispatch([this] { FForm->OnResize(FForm); });
  }
  void closeEvent(QCloseEvent* e) override {
    // A hidden form has been closed already; the toolkit's own requests must not close it twice.
    if (!FForm || !isVisible()) return e->accept();
    // Closed while a handler waits for a transfer: the transfer gives up first.
    if (Application()->InTransfer() && Application()->MainForm() == FForm && Application()->CloseRequestHandle() >= 0) {
      Application()->RequestClose();
      return e->ignore();
    }
    bool ok = false;
    Dispatch([&] { ok = FForm->HandleCloseRequest(); });
    ok ? e->accept() : e->ignore();
  }
  void showEvent(QShowEvent* e) override {
    if (!e->spontaneous() && !FShown) {
      FShown = true;
      KeepOnScreen(*this);
      WatchForFrame();
    }
    QWidget::showEvent(e);
    if (FForm && !e->spontaneous()) Dispatch([this] { FForm->HandleShow(); });
  }
  void changeEvent(QEvent* e) override {
    QWidget::changeEvent(e);
    if (FForm && e->type() == QEvent::WindowStateChange) {
      const bool was = static_cast<QWindowStateChangeEvent*>(e)->oldState() & Qt::WindowMinimized;
      Dispatch([this, was] { FForm->HandleWindowStateChange(was); });
    }
  }

private:
  // The frame a window manager puts around the window comes a moment after the window is on
  // the screen, and the toolkit learns of it without an event to the window: the designed place
  // is checked again once the frame is known (or a few seconds have passed: a desktop without
  // frames). While the window manager puts the frame on, the window passes through places that
  // are not its own: the check waits until it has settled.
  void WatchForFrame() {
    auto* watch = new QTimer(this);
    watch->setInterval(50);
    QObject::connect(watch, &QTimer::timeout, this, [this, watch, ticks = 0]() mutable {
      const bool framed = windowHandle() && !windowHandle()->frameMargins().isNull();
      if (!framed && ++ticks < 60) return;
      watch->deleteLater();
      if (framed) QTimer::singleShot(300, this, [this] { KeepOnScreen(*this); });
    });
    watch->start();
  }

  TForm* FForm;
  bool FShown = false;
};

QAccessibleInterface* FormAccessible(const QString&, QObject* object) {
  if (!FormWindows().count(object)) return nullptr;
  auto* form = static_cast<FormWindow*>(object);
  return form->isWindow() ? new QAccessibleWidget(form, QAccessible::Window) : nullptr;
}

}  // namespace

void KeepOnScreen(QWidget& window) {
  QScreen* screen = QGuiApplication::screenAt(window.geometry().center());
  if (!screen) screen = window.screen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  // Before the window is on the screen it has no frame, and its widget holds its place.
  QWindow* handle = window.isVisible() && window.windowHandle() && !window.windowHandle()->frameMargins().isNull()
                        ? window.windowHandle()
                        : nullptr;
  QRect outer = handle ? handle->frameGeometry() : window.geometry();
  // A window larger than the area is made to fit it, frame included: its contents lay
  // themselves out anew in the smaller client area.
  const QMargins frame = handle ? handle->frameMargins() : QMargins();
  const QSize most(area.width() - frame.left() - frame.right(), area.height() - frame.top() - frame.bottom());
  if ((window.width() > most.width() || window.height() > most.height()) && most.width() > 0 && most.height() > 0) {
    const QSize fitted = window.size().boundedTo(most);
    if (window.minimumSize() == window.maximumSize())
      window.setFixedSize(fitted);
    else
      window.resize(fitted);
    outer.setSize(fitted.grownBy(frame));
  }
  // The least move that brings each side in; a window larger than the area keeps its top left
  // corner, with the title bar, on it.
  auto shift = [](int low, int high, int areaLow, int areaHigh) {
    int d = 0;
    if (high > areaHigh) d = areaHigh - high;
    if (low + d < areaLow) d = areaLow - low;
    return d;
  };
  const QPoint by(shift(outer.left(), outer.right(), area.left(), area.right()),
                  shift(outer.top(), outer.bottom(), area.top(), area.bottom()));
  if (by.isNull()) return;
  // The window itself moves by as much as its frame must: a request for the frame's place goes
  // to the window manager as the window's own place once the window was first placed by its
  // contents' corner, and leaves the frame where it was.
  window.move(window.pos() + by);
}

TForm::TForm(TComponent* AOwner) : TWinControl(AOwner, new FormWindow(this)) { ApplyWindowFlags(); }

TForm::~TForm() {
  if (auto* w = static_cast<FormWindow*>(Widget())) w->Detach();
  // The form's components go while the form is still whole, as their handlers expect.
  Destroying();
  DestroyComponents();
}

void TForm::AfterConstruction() {
  if (OnCreate) Dispatch([this] { OnCreate(this); });
}

void TForm::SetCaption(const std::string& value) {
  FCaption = value;
  if (QWidget* w = Widget()) w->setWindowTitle(ToQString(value));
}

int TForm::ClientWidth() const { return Widget() ? Widget()->width() : 0; }
int TForm::ClientHeight() const { return Widget() ? Widget()->height() : 0; }

void TForm::SetClientSize(int width, int height) {
  if (QWidget* w = Widget()) {
    w->resize(width, height);
    if (FBorderStyle != TFormBorderStyle::bsSizeable) w->setFixedSize(width, height);
  }
}

void TForm::SetBorderStyle(TFormBorderStyle value) {
  FBorderStyle = value;
  ApplyWindowFlags();
}

void TForm::SetBorderIcons(TBorderIcons value) {
  FBorderIcons = value;
  ApplyWindowFlags();
}

void TForm::ApplyWindowFlags() {
  QWidget* w = Widget();
  if (!w) return;
  Qt::WindowFlags flags = Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint;
  if (FBorderIcons & biSystemMenu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (FBorderIcons & biMinimize) flags |= Qt::WindowMinimizeButtonHint;
  if ((FBorderIcons & biMaximize) && FBorderStyle == TFormBorderStyle::bsSizeable)
    flags |= Qt::WindowMaximizeButtonHint;
  bool visible = w->isVisible();
  w->setWindowFlags(flags);
  if (FBorderStyle != TFormBorderStyle::bsSizeable)
    w->setFixedSize(w->size());
  else {
    w->setMinimumSize(0, 0);
    w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  }
  if (visible) w->show();
}

void TForm::SetIcon(const std::string& resource) {
  if (QWidget* w = Widget()) w->setWindowIcon(QIcon(ToQString(resource)));
}

void TForm::SetIcon(std::initializer_list<std::string> images) {
  QIcon icon;
  for (const std::string& image : images) {
    // Read in the format its name says: left to guess, the reader first offers the file to
    // every image plugin (loading each, and the JPEG library with one) before the program
    // shows anything.
    const QString path = ToQString(image);
    const QFileInfo file(path);
    // A picture that is not there (a test program without the resources) adds none, as the
    // toolkit's own reading would, without its warnings.
    if (!file.exists()) continue;
    QImageReader reader(path, file.suffix().toLatin1());
    reader.setAutoDetectImageFormat(false);
    QImage read;
    if (reader.read(&read))
      icon.addPixmap(QPixmap::fromImage(std::move(read)));
    else
      icon.addFile(path);
  }
  if (QWidget* w = Widget()) w->setWindowIcon(icon);
}

TWindowState TForm::WindowState() const {
  QWidget* w = Widget();
  if (!w) return TWindowState::wsNormal;
  if (w->isMinimized()) return TWindowState::wsMinimized;
  if (w->isMaximized()) return TWindowState::wsMaximized;
  return TWindowState::wsNormal;
}

void TForm::SetWindowState(TWindowState value) {
  QWidget* w = Widget();
  if (!w) return;
  switch (value) {
    case TWindowState::wsNormal:
      w->setWindowState(w->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
      break;
    case TWindowState::wsMinimized:
      w->setWindowState(w->windowState() | Qt::WindowMinimized);
      break;
    case TWindowState::wsMaximized:
      w->setWindowState(w->windowState() | Qt::WindowMaximized);
      break;
  }
}

void TForm::Show() {
  if (QWidget* w = Widget()) w->show();
}

void TForm::Hide() {
  if (QWidget* w = Widget()) w->hide();
}

bool TForm::Showing() const { return Widget() && Widget()->isVisible(); }

void TForm::HandleShow() {
  if (OnShow && !FShowingWindow) OnShow(this);
}

// The VCL minimises the application window with its main form; a hook on that window sees it.
void TForm::HandleWindowStateChange(bool wasMinimized) {
  if (Application()->MainForm() != this || !Widget()) return;
  const bool minimized = Widget()->isMinimized();
  if (minimized && !wasMinimized) Application()->Minimize();
  if (!minimized && wasMinimized) Application()->Restore();
}

windows::HWND TForm::CreateWnd() {
  return windows::CreateTopLevelWindow([this](windows::TMessage& m) { WndProc(m); });
}

void TForm::ShowWindowCommand(int cmdShow) {
  TApplication* app = Application();
  if (app->MainForm() == this && app->FAppWindow && app->FAppWindow->Alive()) {
    if (cmdShow == windows::SW_HIDE) {
      app->FAppWindow->MainWaiting = false;
    } else if (app->FAppWindow->Hidden()) {
      app->FAppWindow->MainWaiting = true;
      return;
    }
  }
  const bool was = FShowingWindow;
  FShowingWindow = true;
  TWinControl::ShowWindowCommand(cmdShow);
  FShowingWindow = was;
}

void TForm::Close() {
  if (FClosing) return;
  if (!HandleCloseRequest()) return;
  FClosing = true;
  Hide();
  FClosing = false;
}

bool TForm::HandleCloseRequest() {
  bool canClose = true;
  if (OnCloseQuery) OnCloseQuery(this, canClose);
  if (!canClose) return false;
  TCloseAction action = TCloseAction::caHide;
  if (OnClose) OnClose(this, action);
  if (action == TCloseAction::caNone) return false;
  if (Application()->MainForm() == this) {
    Application()->Terminate();
    return true;
  }
  if (action == TCloseAction::caMinimize) {
    SetWindowState(TWindowState::wsMinimized);
    return false;
  }
  return true;
}

}  // namespace vcl
