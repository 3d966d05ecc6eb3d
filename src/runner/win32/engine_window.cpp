/*
 * Makes the content as the last step of HostWindow::create and puts off the first show to a posted
 * message, which leaves the caller time to apply a placement after create returns. A worker gets
 * its content too, but no message is posted for it.
 */
#include "runner/win32/engine_window.h"

namespace cartolan {

HWND makePlainContent(HWND parent, int width, int height) {
  return CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, width, height, parent, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

// An empty maker is replaced here, so afterCreate can call m_makeContent without a test.
EngineWindow::EngineWindow(ContentMaker makeContent)
    : m_makeContent(makeContent ? std::move(makeContent) : ContentMaker(makePlainContent)) {}

bool EngineWindow::afterCreate() {
  if (!HostWindow::afterCreate()) return false;
  RECT client{};
  GetClientRect(handle(), &client);
  const HWND content = m_makeContent(handle(), client.right - client.left, client.bottom - client.top);
  if (!content) return false;
  setContent(content);
  if (worker()) return true;
  // Shown once the loop has turned, after the entry point applied the placement.
  PostMessageW(handle(), kFirstFrameMessage, 0, 0);
  return true;
}

LRESULT EngineWindow::handleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kFirstFrameMessage) {
    showOnFirstFrame();
    return 0;
  }
  return HostWindow::handleMessage(message, wparam, lparam);
}

}  // namespace cartolan
