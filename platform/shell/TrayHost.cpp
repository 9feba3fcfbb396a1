#include "platform/shell/TrayHost.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QObject>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace shell {

namespace {

xcb_connection_t* Connection() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

xcb_atom_t InternAtom(xcb_connection_t* c, const std::string& name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

}  // namespace

// Reads the toolkit's own X connection, so that it sees the events in the order the toolkit
// does and never asks the host anything before the toolkit knows of the change.
class TTrayHost::TWatch : public QAbstractNativeEventFilter {
public:
  explicit TWatch(TTrayHost& host) : FHost(host) {}

  bool Follow() {
    xcb_connection_t* c = Connection();
    if (!c || (c != FConnection && !Open(c))) return false;
    xcb_window_t owner = XCB_WINDOW_NONE;
    if (auto* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, FSelection), nullptr)) {
      owner = reply->owner;
      std::free(reply);
    }
    if (owner == FOwner) return owner != XCB_WINDOW_NONE;
    FOwner = XCB_WINDOW_NONE;
    if (owner == XCB_WINDOW_NONE) return false;
    // The mask the toolkit itself sets on the host's window to dock its icons there.
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    if (xcb_generic_error_t* error =
            xcb_request_check(c, xcb_change_window_attributes_checked(c, owner, XCB_CW_EVENT_MASK, &mask))) {
      // The host quit between the two requests.
      std::free(error);
      Later(FHost.OnGone);
      return false;
    }
    FOwner = owner;
    return true;
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t" || !FConnection) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    switch (event->response_type & 0x7F) {
      case XCB_DESTROY_NOTIFY:
        if (FOwner != XCB_WINDOW_NONE && reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window == FOwner) {
          FOwner = XCB_WINDOW_NONE;
          Later(FHost.OnGone);
        }
        break;
      case XCB_CLIENT_MESSAGE: {
        const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(event);
        if (m->type == FManager && m->format == 32 && m->data.data32[1] == FSelection)
          Later([this] {
            Follow();
            if (FHost.OnArrived) FHost.OnArrived();
          });
        break;
      }
      default:
        break;
    }
    return false;
  }

private:
  bool Open(xcb_connection_t* c) {
    FConnection = nullptr;
    FOwner = XCB_WINDOW_NONE;
    // The toolkit connects to $DISPLAY; its screen number names the selection.
    int screen = 0;
    char* host = nullptr;
    int display = 0;
    if (xcb_parse_display(nullptr, &host, &display, &screen))
      std::free(host);
    else
      screen = 0;
    xcb_screen_iterator_t roots = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen && roots.rem; ++i) xcb_screen_next(&roots);
    if (!roots.rem) return false;
    const xcb_window_t root = roots.data->root;
    FSelection = InternAtom(c, "_NET_SYSTEM_TRAY_S" + std::to_string(screen));
    FManager = InternAtom(c, "MANAGER");
    if (FSelection == XCB_ATOM_NONE || FManager == XCB_ATOM_NONE) return false;
    // A new host's MANAGER message reaches the clients that watch the root window's
    // structure. The toolkit watches more on the root window: added to, not replaced.
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, root), nullptr);
    if (!attributes) return false;
    if (!(attributes->your_event_mask & XCB_EVENT_MASK_STRUCTURE_NOTIFY)) {
      const std::uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
      xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    }
    std::free(attributes);
    FConnection = c;
    QCoreApplication::instance()->installNativeEventFilter(this);
    return true;
  }

  // After the toolkit has handled the event at hand: it looks for the tray anew only then.
  void Later(const std::function<void()>& handler) {
    QTimer::singleShot(0, &FContext, [handler] {
      if (handler) handler();
    });
  }

  TTrayHost& FHost;
  QObject FContext;
  xcb_connection_t* FConnection = nullptr;
  xcb_atom_t FSelection = XCB_ATOM_NONE;
  xcb_atom_t FManager = XCB_ATOM_NONE;
  xcb_window_t FOwner = XCB_WINDOW_NONE;
};

TTrayHost::TTrayHost() : FWatch(std::make_unique<TWatch>(*this)) {}

TTrayHost::~TTrayHost() = default;

bool TTrayHost::Follow() { return FWatch->Follow(); }

}  // namespace shell
