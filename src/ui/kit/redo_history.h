// The way forward of the mouse's forward button: the pages the user went
// back from, which the forward button opens again, built afresh by their
// builders (what they showed before is not kept).
//
// The history is the navigator's one observer. A page is parked when it is
// popped, if it is a standard full-window page that gives no result and is not
// named "cartolan:one-shot"; at most the 50 newest are kept. Pushing a new
// full-window page (not by forward), replacing a page or clear() forgets them
// all; a dialog, menu or sheet keeps them.
#pragma once

#include <QVariant>
#include <QWidget>
#include <vector>

#include "ui/kit/navigator.h"

namespace cartolan {

class RedoHistory : public NavigatorObserver {
 public:
  // The name of pages that the forward button never brings back.
  static constexpr const char* kOneShotName = "cartolan:one-shot";
  static constexpr int kMaxParked = 50;

  RedoHistory() = default;
  ~RedoHistory() override;
  RedoHistory(const RedoHistory&) = delete;
  RedoHistory& operator=(const RedoHistory&) = delete;

  // Observes `navigator` (as its only observer) from now on; null detaches.
  void attach(Navigator* navigator);

  // Opens the newest parked page again when the page it was popped to is on
  // top. Gives whether a page was pushed; throws what the page's builder
  // throws (the entry is used up then).
  bool forward();

  // Forgets every parked page.
  void clear() { m_parked.clear(); }

  int parkedCount() const { return int(m_parked.size()); }

  void didPush(const RouteHandle& route) override;
  void didPop(const RouteHandle& route, const RouteHandle& nowOnTop) override;
  void didRemove(const RouteHandle& route, const RouteHandle& below) override;
  void didReplace(const RouteHandle& oldRoute, const RouteHandle& newRoute) override;

 private:
  // A page that was popped and the page it was popped to.
  struct Parked {
    RouteHandle page;
    RouteHandle below;
  };

  std::vector<Parked> m_parked;  // oldest first
  RouteHandle m_top;
  bool m_forwarding = false;
  QPointer<Navigator> m_navigator;
};

// Empties the way forward when a screen's top-level view changes: the screen
// calls watch() with its view each time it shows one; a value that differs
// from the one before clears the history of `context`'s window.
class ForgetsForwardOnChange {
 public:
  explicit ForgetsForwardOnChange(QWidget* context) : m_context(context) {}

  void watch(const QVariant& value);

 private:
  QPointer<QWidget> m_context;
  std::optional<QVariant> m_value;
};

}  // namespace cartolan
