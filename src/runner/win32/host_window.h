// The program's one top-level window on Windows: a plain Win32 window of the
// class HOST_WIN32_WINDOW that is created scaled to its monitor's DPI, keeps
// one child window as its content, follows the system's light or dark
// setting on its title bar, is never dragged smaller than 560 × 620 at its
// DPI, and remembers its placement in the registry. Main thread only.
#pragma once

#include <windows.h>

#include <string>

#include "runner/window_placement.h"

namespace cartolan {

class HostWindow {
 public:
  static constexpr const wchar_t* kClassName = L"HOST_WIN32_WINDOW";

  HostWindow();
  // Destroys the window; the class is unregistered with the last HostWindow.
  virtual ~HostWindow();
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  // Creates the window, hidden, with origin and size multiplied by the DPI
  // (over 96) of the monitor nearest the origin; false when the system
  // refuses the window or afterCreate fails.
  bool create(const std::wstring& title, int left, int top, int width, int height);

  // Sets the window's normal rectangle, in physical pixels, and remembers
  // whether to show it maximized. The window stays hidden.
  void applyPlacement(const SavedPlacement& placement);

  // Makes child the content: a child of this window filling its client area,
  // with the keyboard focus.
  void setContent(HWND child);

  // Shows the window maximized or normal as the placement said; a worker's
  // window is never shown.
  void showOnFirstFrame();

  // Runs beforeDestroy and destroys the window when there is one.
  void destroy();

  // When set, destroying the window posts the quit message (code 0).
  void setQuitOnClose(bool quit) { m_quitOnClose = quit; }
  // A worker's window is never shown and never saves its placement.
  void setWorker(bool worker) { m_worker = worker; }
  bool worker() const { return m_worker; }

  HWND handle() const { return m_window; }
  HWND content() const { return m_content; }

 protected:
  // Answers a message of this window; the base answers the host's own
  // messages and gives the rest to the default processing.
  virtual LRESULT handleMessage(UINT message, WPARAM wparam, LPARAM lparam);
  // Runs at the end of create; false fails the creation.
  virtual bool afterCreate() { return true; }
  // Runs at the start of destroy, while the window still exists.
  virtual void beforeDestroy() {}

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void fillWithContent();

  bool m_quitOnClose = false;
  bool m_startMaximized = false;
  bool m_worker = false;
  // Set once the window has been visible: a window never shown (a failed
  // start) leaves the stored placement as it was.
  bool m_everShown = false;
  bool m_inDestroyWindow = false;
  HWND m_window = nullptr;
  HWND m_content = nullptr;
};

}  // namespace cartolan
