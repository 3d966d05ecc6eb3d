/*
 * Ties a C++ object to a Win32 window: create passes the object along, windowProc stores it in the
 * window's user data, and later messages reach the virtual handleMessage through it. A window goes
 * either by destroy() or by a WM_DESTROY that the system brings, and the two call into each other,
 * so the handle and m_inDestroyWindow are kept in step to end each window once. The window class
 * is shared by the HostWindow objects and goes with the last of them.
 */
#include "runner/win32/host_window.h"

#include <dwmapi.h>

#include "runner/win32/placement_store.h"
#include "runner/win32/system_theme.h"

#ifndef WM_DWMCOLORIZATIONCOLORCHANGED
#define WM_DWMCOLORIZATIONCOLORCHANGED 0x0320
#endif
#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

namespace cartolan {

namespace {

// Process-wide, touched only on the main thread.
int liveWindows = 0;
bool classRegistered = false;

HINSTANCE executable() { return GetModuleHandleW(nullptr); }

void registerClassOnce(WNDPROC procedure) {
  if (classRegistered) return;
  WNDCLASSW windowClass{};
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = executable();
  windowClass.hIcon = LoadIconW(executable(), MAKEINTRESOURCEW(101));
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.lpszClassName = HostWindow::kClassName;
  // A failed registration shows as a failed creation.
  RegisterClassW(&windowClass);
  classRegistered = true;
}

}  // namespace

HostWindow::HostWindow() { ++liveWindows; }

HostWindow::~HostWindow() {
  // Counted down first, so that destroy() finds 0 for the last object and unregisters the class.
  --liveWindows;
  destroy();
}

bool HostWindow::create(const std::wstring& title, int left, int top, int width, int height) {
  destroy();
  registerClassOnce(windowProc);
  // At 144 DPI the scale is 1.5: a left of 10 becomes 15 and a width of 800 becomes 1200. The
  // casts drop any fraction.
  const double scale = dpiNearestPoint(POINT{left, top}) / 96.0;
  const HWND window = CreateWindowExW(0, kClassName, title.c_str(), WS_OVERLAPPEDWINDOW, static_cast<int>(left * scale),
                                      static_cast<int>(top * scale), static_cast<int>(width * scale),
                                      static_cast<int>(height * scale), nullptr, nullptr, executable(), this);
  if (!window) {
    m_window = nullptr;  // refused after WM_NCCREATE had recorded it
    return false;
  }
  followSystemTheme(window);
  return afterCreate();
}

void HostWindow::applyPlacement(const SavedPlacement& placement) {
  if (!m_window) return;
  WINDOWPLACEMENT windowPlacement{};
  windowPlacement.length = sizeof(windowPlacement);
  windowPlacement.flags = 0;
  // Sets the rectangle without showing the window; whether it opens maximized is kept in
  // m_startMaximized until showOnFirstFrame.
  windowPlacement.showCmd = SW_HIDE;
  windowPlacement.ptMinPosition = POINT{0, 0};
  windowPlacement.ptMaxPosition = POINT{0, 0};
  windowPlacement.rcNormalPosition =
      RECT{placement.left, placement.top, placement.left + placement.width, placement.top + placement.height};
  SetWindowPlacement(m_window, &windowPlacement);
  m_startMaximized = placement.maximized;
}

void HostWindow::setContent(HWND child) {
  // Recorded before the fill, which reads m_content and does nothing while it is null.
  m_content = child;
  SetParent(child, m_window);
  fillWithContent();
  SetFocus(child);
}

void HostWindow::showOnFirstFrame() {
  if (m_worker || !m_window) return;
  ShowWindow(m_window, m_startMaximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
}

void HostWindow::destroy() {
  // Runs on every entry, so an override must bear repeated calls: create enters here before any
  // window exists, and WM_DESTROY enters again with the handle already null.
  beforeDestroy();
  // Its WM_DESTROY still sees the handle, to save the placement.
  if (m_window) {
    m_inDestroyWindow = true;
    // Sends WM_DESTROY before it returns, so handleMessage calls destroy() again inside this call;
    // the flag tells that inner call to leave the class alone.
    DestroyWindow(m_window);
    m_inDestroyWindow = false;
  }
  m_window = nullptr;
  // Not from the WM_DESTROY of the window going now: the class would still
  // have a window and stay registered.
  if (liveWindows == 0 && classRegistered && !m_inDestroyWindow) {
    UnregisterClassW(kClassName, executable());
    classRegistered = false;
  }
}

void HostWindow::fillWithContent() {
  // WM_SIZE can arrive while the window is being created, before there is any content.
  if (!m_content || !m_window) return;
  RECT client{};
  GetClientRect(m_window, &client);
  MoveWindow(m_content, client.left, client.top, client.right - client.left, client.bottom - client.top, TRUE);
}

LRESULT CALLBACK HostWindow::windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* self = static_cast<HostWindow*>(create->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    enableNonClientDpiScaling(window);
    // Recorded here because messages arrive before CreateWindowExW returns, and handleMessage
    // works on m_window.
    self->m_window = window;
    return DefWindowProcW(window, message, wparam, lparam);
  }
  // Null for messages that come before WM_NCCREATE, such as the first WM_GETMINMAXINFO, and for
  // those after WM_DESTROY cleared it; both get the default processing.
  if (auto* self = reinterpret_cast<HostWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
    return self->handleMessage(message, wparam, lparam);
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT HostWindow::handleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_DESTROY: {
      const HWND window = m_window;
      // Saved while the window still exists, since its placement is read from the handle.
      if (!m_worker && m_everShown) PlacementStore::save(window);
      // The window is going: no later message may reach this object.
      if (window) SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      // Must be null before destroy(), which would otherwise call DestroyWindow on a window
      // already being destroyed.
      m_window = nullptr;
      destroy();
      if (m_quitOnClose) PostQuitMessage(0);
      return 0;
    }
    case WM_SIZE:
      fillWithContent();
      return 0;
    case WM_ACTIVATE:
      if (m_content) SetFocus(m_content);
      return 0;
    case WM_GETMINMAXINFO:
      minimumTrackSize(m_window, reinterpret_cast<MINMAXINFO*>(lparam));
      return 0;
    case WM_EXITSIZEMOVE:
      // Comes once, when a drag or resize ends, so the registry is not written at every step of
      // it.
      if (!m_worker) PlacementStore::save(m_window);
      break;
    case WM_DPICHANGED: {
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      // The system suggests a rectangle already scaled for the new DPI. A change of size brings
      // WM_SIZE, which refits the content.
      SetWindowPos(m_window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_DWMCOLORIZATIONCOLORCHANGED:
      followSystemTheme(m_window);
      return 0;
    case WM_SHOWWINDOW:
      if (wparam) m_everShown = true;
      break;
    default:
      break;
  }
  return DefWindowProcW(m_window, message, wparam, lparam);
}

}  // namespace cartolan
