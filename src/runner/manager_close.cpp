/*
 * Filters the application's raw X11 events and turns a window manager's close request into a
 * queued QWidget::close() on the window it names. The constructor looks up two atoms and installs
 * the filter; m_watching goes true only when all of that succeeded, and both the filter and the
 * destructor go by it. Constructed before the application object exists, it watches nothing. Built
 * without CARTOLAN_HAVE_XCB, it installs nothing and lets events through.
 */
#include "runner/manager_close.h"

#include <QApplication>
#include <QDateTime>
#include <QLoggingCategory>
#include <QPointer>
#include <QWidget>

#if defined(CARTOLAN_HAVE_XCB)
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#endif

namespace cartolan {

// Every client message the program reads, with its window and time, and what
// became of a close: silent unless QT_LOGGING_RULES asks for
// "cartolan.close.info=true".
Q_LOGGING_CATEGORY(lcClose, "cartolan.close", QtWarningMsg)

ManagerClose::ManagerClose() {
#if defined(CARTOLAN_HAVE_XCB)
  auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!gui || QGuiApplication::platformName() != QLatin1String("xcb")) return;
  auto* x11 = gui->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (!connection) return;
  const auto intern = [connection](const char* name) {
    // xcb allocates the reply and leaves freeing it to the caller. A failed request gives a null
    // reply and so atom 0, which makes the constructor give up before it installs anything.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const std::uint32_t atom = reply ? reply->atom : 0;
    std::free(reply);
    return atom;
  };
  m_protocols = intern("WM_PROTOCOLS");
  m_delete = intern("WM_DELETE_WINDOW");
  if (m_protocols == 0 || m_delete == 0) return;
  QCoreApplication::instance()->installNativeEventFilter(this);
  m_watching = true;
#endif
}

ManagerClose::~ManagerClose() {
  // The application may already be gone when this object dies; then there is nothing left to
  // remove the filter from.
  if (m_watching && QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool ManagerClose::nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) {
  Q_UNUSED(result);
#if defined(CARTOLAN_HAVE_XCB)
  if (!m_watching || eventType != QByteArrayLiteral("xcb_generic_event_t")) return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  // The top bit of response_type marks an event sent by another client, as a window manager's
  // messages are. A sent client message arrives as 161 (33 + 128), and the mask brings it back to
  // 33, XCB_CLIENT_MESSAGE.
  if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
  const auto* said = reinterpret_cast<const xcb_client_message_event_t*>(event);
  qCInfo(lcClose, "%s client message to window 0x%x: type %u, format %u, data %u %u",
         qPrintable(QDateTime::currentDateTime().toString(Qt::ISODateWithMs)), unsigned(said->window),
         unsigned(said->type), unsigned(said->format), unsigned(said->data.data32[0]), unsigned(said->data.data32[1]));
  // WM_PROTOCOLS carries other requests too, told apart by the first data word; those must go on
  // to the toolkit.
  if (said->format != 32 || said->type != m_protocols || said->data.data32[0] != m_delete) return false;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    // internalWinId() gives 0 for a widget without a native window, where winId() would create one
    // just by asking.
    if (!widget->isWindow() || widget->internalWinId() != WId(said->window)) continue;
    qCInfo(lcClose, "the close is for %s (%s)", widget->metaObject()->className(),
           widget->isVisible() ? "shown" : "hidden");
    // Closed on the next turn of the event loop, out of the toolkit's reading
    // of its connection; a window closed meanwhile is left as it is.
    QMetaObject::invokeMethod(
        widget, [window = QPointer<QWidget>(widget)] {
          qCInfo(lcClose, "%s closing: %s", qPrintable(QDateTime::currentDateTime().toString(Qt::ISODateWithMs)),
                 !window ? "the window is gone" : window->isVisible() ? "shown" : "hidden");
          if (!window || !window->isVisible()) return;
          // close() runs the window's own close handling, which may refuse (false) or delete the
          // window, so the pointer is tested again below.
          const bool closed = window->close();
          qCInfo(lcClose, "%s closed: %s, the window %s", qPrintable(QDateTime::currentDateTime().toString(Qt::ISODateWithMs)),
                 closed ? "accepted" : "refused", !window ? "gone" : window->isVisible() ? "still shown" : "hidden");
        },
        Qt::QueuedConnection);
    // Keeps the message from the toolkit, which could otherwise act on the same close a second
    // time.
    return true;
  }
  qCInfo(lcClose, "the close names no window of the program");
#else
  Q_UNUSED(eventType);
  Q_UNUSED(message);
#endif
  return false;
}

}  // namespace cartolan
