#include "ui/kit/run_button.h"

#include "ui/kit/guarded.h"
#include "ui/kit/shown.h"
#include "ui/kit/theme.h"

namespace cartolan {

RunButton::RunButton(bool running, bool paused, std::function<void()> onPressed, bool outlined,
                     std::optional<QString> styleSheet, QWidget* parent)
    : QPushButton(parent), m_running(running), m_paused(paused), m_onPressed(std::move(onPressed)) {
  setObjectName(QStringLiteral("run-button"));
  if (outlined) makeOutlinedButton(this);
  else makeTextButton(this);
  if (styleSheet) setStyleSheet(*styleSheet);
  connect(this, &QPushButton::clicked, this, [this] { press(); });
  refresh();
}

void RunButton::setRunState(bool running, bool paused, bool pausing) {
  m_running = running;
  m_paused = paused;
  if (!running) m_pausing = false;
  else if (pausing) m_pausing = true;
  refresh();
}

void RunButton::setRunStateAndShown(QWidget* holder, bool running, bool paused, bool pausing, bool shown,
                                    std::optional<bool> endedByItself) {
  // (Its parent holds the focus for it while it pauses.)
  QWidget* const focus = window()->focusWidget();
  const bool focused = focus && (focus == this || focus == m_focusHeld);
  const bool ended = endedByItself.value_or(m_running && !running && !m_pausing);
  setRunState(running, paused, pausing);
  if (focused && holder && (ended || !shown)) holder->setFocus(Qt::OtherFocusReason);
  setShown(this, shown);
}

void RunButton::press() {
  if (m_running) {
    m_pausing = true;
    refresh();
  }
  // A copy: the owner may replace this button from its handler.
  const std::function<void()> onPressed = m_onPressed;
  if (onPressed) guarded(this, onPressed);
}

void RunButton::refresh() {
  if (m_pausing) setText(QStringLiteral("Pausing…"));
  else if (m_running) setText(QStringLiteral("Pause"));
  else if (m_paused) setText(QStringLiteral("Resume"));
  else setText(QStringLiteral("Start"));
  // A focused button that is disabled hands the focus to the next control in
  // line, whatever that does; its parent holds it until the button is
  // enabled again, or its owner puts it where it belongs.
  // (The window's focus widget, whether or not the window is active now.)
  if (m_pausing && window()->focusWidget() == this && parentWidget()) {
    parentWidget()->setFocus(Qt::OtherFocusReason);
    m_focusHeld = parentWidget();
  }
  setEnabled(!m_pausing);
  if (!m_pausing && m_focusHeld) {
    if (window()->focusWidget() == m_focusHeld) setFocus(Qt::OtherFocusReason);
    m_focusHeld = nullptr;
  }
}

}  // namespace cartolan
