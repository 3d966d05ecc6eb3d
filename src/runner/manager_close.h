// A window manager's close (WM_DELETE_WINDOW) closes the window it names as
// soon as the program reads it, whatever state the toolkit is in: a close
// asked once is acted on once, not dropped on the way (the toolkit passes
// it on only through its own queue of window events, and there refuses it
// while it counts the window as blocked by another). The close then runs the
// window's own close, as a click on its close button does.
//
// Only on X11; elsewhere (Wayland, the offscreen platform of the tests) it
// arranges nothing and the toolkit's own handling stays.
#pragma once

#include <QAbstractNativeEventFilter>
#include <cstdint>

namespace cartolan {

class ManagerClose : public QAbstractNativeEventFilter {
 public:
  // Watches the application's X11 connection from now on, when there is one.
  ManagerClose();
  ~ManagerClose() override;
  ManagerClose(const ManagerClose&) = delete;
  ManagerClose& operator=(const ManagerClose&) = delete;

  // True when it watches (the program runs on X11).
  bool watching() const { return m_watching; }

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  std::uint32_t m_protocols = 0;  // the atoms WM_PROTOCOLS and WM_DELETE_WINDOW
  std::uint32_t m_delete = 0;
  bool m_watching = false;
};

}  // namespace cartolan
