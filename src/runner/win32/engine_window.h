// The host window of the program: on creation it makes its content window and
// shows itself when that content has had its first turn of the message loop
// (the stand-in for an engine's first frame). The content would be the Qt
// window of the screens; here it is made by a content maker, by default a
// plain child window.
#pragma once

#include <functional>

#include "runner/win32/host_window.h"

namespace cartolan {

class EngineWindow : public HostWindow {
 public:
  // Makes the content window as a child of parent at the client size; null
  // when it cannot be made, which fails the window's creation.
  using ContentMaker = std::function<HWND(HWND parent, int width, int height)>;

  // The message that stands for the content's first frame.
  static constexpr UINT kFirstFrameMessage = WM_APP + 1;

  explicit EngineWindow(ContentMaker makeContent = {});

 protected:
  LRESULT handleMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  bool afterCreate() override;

 private:
  ContentMaker m_makeContent;
};

// A plain child window filling the client area, the default content.
HWND makePlainContent(HWND parent, int width, int height);

}  // namespace cartolan
