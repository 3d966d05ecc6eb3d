// The page navigator of a window: a stack of routes, each a page, a dialog or
// a sheet. Pages fill the navigator, one at a time (a QStackedWidget); dialogs
// and sheets are in-window overlays over what is below them: a scrim and a
// card (centred for a dialog, at the bottom for a sheet). A click on the scrim
// or Escape dismisses an overlay with no result. A dialog's card is at most
// 440 wide, unless its page sets the int property "dialogWidth": then the card
// gives the page that much room, as far as the window allows.
//
// A route has a name, a builder (so the forward button can build the page
// afresh), a kind, whether it is a standard page and whether it gives a result
// to whoever opened it. A page that is not opaque is laid over the pages
// below it, filling the navigator over its barrier colour, and may fade in;
// a click on the barrier and Escape go back, as over a dialog. Pushing gives a coroutine that ends with the popped
// page's result, or none when it was dismissed.
//
// The navigator has at most one observer (the forward history), told of every
// push, pop, removal and replacement after the stack has changed.
#pragma once

#include <QColor>
#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QStackedWidget;

namespace cartolan {

class Navigator;

// The base of everything shown on the navigator.
class Page : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;

  // Asked before the user's back (the mouse's back button, Escape on an
  // overlay, a click on the scrim) pops this page. Gives true to let the
  // navigator pop it; a page that refuses does its own back handling (switches
  // a view, asks a question) and gives false. Allows by default.
  virtual bool allowsBack() { return true; }

  // Pops this page with `result` when it is the navigator's top page; does
  // nothing otherwise (a second press of a closing button, a page not shown).
  void close(std::optional<QVariant> result = std::nullopt);

  // The navigator that shows this page, or null.
  Navigator* navigator() const;
};

enum class RouteKind { page, dialog, sheet };

// What a page was opened with: its name and its arguments.
struct RouteSettings {
  QString name;
  QVariant arguments;
};

// How to show a page. The builder makes the page each time it is shown; the
// navigator takes ownership of what it gives.
struct Route {
  RouteSettings settings;
  std::function<Page*()> builder;
  RouteKind kind = RouteKind::page;
  // A full-window page shown with the standard transition; false for a page
  // shown over the current one in a manner of its own (the file preview).
  bool standard = true;
  // The page gives its result to whoever opened it (a picker).
  bool givesResult = false;
  // A page (kind page) that shows the pages below it through its barrier.
  bool opaque = true;
  // Painted under a page that is not opaque, over the pages below.
  QColor barrier = Qt::transparent;
  // How long a page that is not opaque takes to fade in (0: at once); it
  // fades out faster when it goes.
  std::chrono::milliseconds fadeIn{0};

  // A standard page of that name.
  static Route page(QString name, std::function<Page*()> builder);
  // A dialog or sheet of that name; overlays give their result by default.
  static Route dialog(QString name, std::function<Page*()> builder);
  static Route sheet(QString name, std::function<Page*()> builder);
};

// A route as pushed: its identity is the object, so the same description
// pushed twice is two routes.
using RouteHandle = std::shared_ptr<const Route>;

// Told of every change of the navigator's stack.
class NavigatorObserver {
 public:
  virtual ~NavigatorObserver() = default;
  virtual void didPush(const RouteHandle& route) = 0;
  // `nowOnTop` is none when the stack became empty.
  virtual void didPop(const RouteHandle& route, const RouteHandle& nowOnTop) = 0;
  // `below` is the route that was below the removed one, or none.
  virtual void didRemove(const RouteHandle& route, const RouteHandle& below) = 0;
  virtual void didReplace(const RouteHandle& oldRoute, const RouteHandle& newRoute) = 0;
};

// The result of a pushed route once it has left the stack. Awaiting it gives
// the result, or none when the route was dismissed, removed or replaced, or
// when the navigator went away.
class RouteResult {
 public:
  bool isDone() const { return m_state->done; }

  bool await_ready() const noexcept { return m_state->done; }
  void await_suspend(std::coroutine_handle<> waiter) { m_state->waiter = waiter; }
  std::optional<QVariant> await_resume() const { return m_state->value; }

 private:
  friend class Navigator;
  struct State {
    bool done = false;
    std::optional<QVariant> value;
    std::coroutine_handle<> waiter;
  };
  std::shared_ptr<State> m_state = std::make_shared<State>();
  void complete(std::optional<QVariant> value) const;
};

class Navigator : public QWidget {
  Q_OBJECT
 public:
  explicit Navigator(QWidget* parent = nullptr);
  ~Navigator() override;

  // The navigator of the window that holds `context`, or null.
  static Navigator* maybeOf(const QWidget* context);

  // Shows the route on top and gives a coroutine of its result. The route is
  // on the stack when push returns, whether or not the task is awaited.
  QCoro::Task<std::optional<QVariant>> push(Route route);

  // Shows the route on top, building its page now (what the builder throws
  // is thrown here, and nothing is pushed), and gives its result to await.
  RouteResult open(Route route);

  // Pops the top route with `result`; the bottom route is never popped.
  // Gives whether a route was popped.
  bool pop(std::optional<QVariant> result = std::nullopt);

  // The user's back: asks the top page whether it may go. When it refuses it
  // has done its own back handling, and this gives true; when it allows and
  // it is not the bottom route, it is popped with no result and this gives
  // true; at the bottom route it gives false.
  bool maybePop();

  // Takes `route` off the stack wherever it is, with no result.
  void remove(const RouteHandle& route);

  // Puts `route` in place of `oldRoute`; the old route gives no result.
  RouteResult replace(const RouteHandle& oldRoute, Route route);

  // Sets the one observer (none with null); not owned.
  void setObserver(NavigatorObserver* observer) { m_observer = observer; }
  NavigatorObserver* observer() const { return m_observer; }

  // The routes, bottom first.
  QList<RouteHandle> routes() const;
  RouteHandle top() const;
  // The page of a route on the stack, or null.
  Page* pageOf(const RouteHandle& route) const;
  Page* topPage() const;
  int depth() const { return int(m_entries.size()); }
  // True while a page fades in or out.
  bool isAnimating() const;

 Q_SIGNALS:
  // After every change of the stack.
  void stackChanged();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Entry {
    RouteHandle route;
    QPointer<Page> page;
    QPointer<QWidget> holder;  // the page itself, or the overlay around it
    RouteResult result;
  };

  Entry makeEntry(Route route);
  void discard(Entry& entry);
  void relayout();
  int indexOf(const RouteHandle& route) const;

  QStackedWidget* m_pages = nullptr;
  std::vector<Entry> m_entries;
  NavigatorObserver* m_observer = nullptr;
  bool m_destroying = false;
};

}  // namespace cartolan
