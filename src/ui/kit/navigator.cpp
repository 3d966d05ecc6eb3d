/*
 * Keeps a stack of routes, each with its page, the widget holding it and a result that can be
 * awaited. Opaque pages live in a stacked widget; dialogs, sheets and other pages lie over it in
 * overlays that are children of the navigator. Pop, remove and replace change the entries first,
 * then discard the old holder, lay out, tell the observer and emit stackChanged. They complete the
 * result last, because that resumes the waiting coroutine on the spot, and it may change the stack
 * again. Escape and presses beside a card go through maybePop, where a page can refuse;
 * Page::close pops directly.
 */
#include "ui/kit/navigator.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QVariantAnimation>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QCoreApplication>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <utility>

#include "ui/kit/theme.h"

namespace cartolan {

namespace {

constexpr int kDialogMaxWidth = 440;
constexpr int kSheetMaxWidth = 640;
constexpr int kOverlayMargin = 24;
constexpr qreal kCardRadius = 14;
// Black with alpha 0x66, which is 102 of 255, or 40 % cover.
constexpr QRgb kScrim = 0x66000000;

bool isOpaquePage(const Route& route) { return route.kind == RouteKind::page && route.opaque; }

// What every overlay shares: it holds its page over the pages below, takes
// the focus, keeps presses to itself, and goes back on Escape.
class OverlayBase : public QWidget {
 public:
  // The page becomes a child of the overlay, so deleting the overlay deletes the page too. Its own
  // background is switched off to let the card or barrier painted by the overlay show through.
  OverlayBase(Page* page, Navigator* navigator) : QWidget(navigator), m_page(page), m_navigator(navigator) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_NoMousePropagation);
    page->setParent(this);
    page->setAutoFillBackground(false);
  }

  Page* page() const { return m_page; }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
      event->accept();
      goBack();
      return;
    }
    QWidget::keyPressEvent(event);
  }

  void goBack() {
    // Only the overlay of the top page may go back. One that is fading out has already left the
    // stack, and without this test a late key press would close the page below it.
    if (m_navigator && m_navigator->topPage() == m_page) m_navigator->maybePop();
  }

  QPointer<Page> m_page;
  QPointer<Navigator> m_navigator;
};

// The scrim and card around a dialog's or sheet's page. A press on the scrim
// and Escape ask the navigator to go back; Tab keeps to the card.
class ModalOverlay : public OverlayBase {
 public:
  ModalOverlay(Page* page, RouteKind kind, Navigator* navigator) : OverlayBase(page, navigator), m_kind(kind) {
    setObjectName(kind == RouteKind::sheet ? QStringLiteral("sheet") : QStringLiteral("dialog"));
    // A page whose content changes (a list that grows) gets a card of its new size.
    page->installEventFilter(this);
  }

  // A sheet is centred and stands on the lower edge: in an area of 1000 × 800 with content 300
  // high it is 640 wide, starts at x 180 and y 500, and could grow to 720 high. The 1 is added
  // because QRect::bottom() lies one pixel inside the edge.
  QRect cardRect() const {
    const QRect area = rect();
    if (m_kind == RouteKind::sheet) {
      const int width = std::min(area.width(), kSheetMaxWidth);
      const int height = std::min(contentHeight(width), area.height() * 9 / 10);
      return QRect(area.left() + (area.width() - width) / 2, area.bottom() + 1 - height, width, height);
    }
    // A dialog whose page sets "dialogWidth" has that much room inside.
    const int asked = m_page ? m_page->property("dialogWidth").toInt() : 0;
    // A "dialogWidth" of 500 gives a card of 500 + 22 + 22 = 544. Unset, the property reads as 0
    // and the card is at most 440 wide. A window 400 wide leaves 352 in either case.
    const int widest = asked > 0 ? asked + padding().left() + padding().right() : kDialogMaxWidth;
    const int width = std::max(0, std::min(area.width() - 2 * kOverlayMargin, widest));
    const int height = std::min(contentHeight(width), area.height() - 2 * kOverlayMargin);
    return QRect(area.left() + (area.width() - width) / 2, area.top() + (area.height() - height) / 2, width, height);
  }

  void placeCard() {
    // The card is painted by the overlay and is no widget of its own, so moving the page must be
    // followed by a repaint.
    if (m_page) m_page->setGeometry(cardRect().marginsRemoved(padding()));
    update();
  }

  // Gives the page's first focusable control the focus, or the overlay itself.
  void takeFocus() {
    // With nothing focusable on the page the overlay takes the focus itself, so that Escape still
    // arrives at its keyPressEvent.
    const QList<QWidget*> chain = focusables();
    if (!chain.isEmpty()) chain.first()->setFocus(Qt::OtherFocusReason);
    else setFocus(Qt::OtherFocusReason);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QColor::fromRgba(kScrim));
    const QRectF card = QRectF(cardRect());
    QPainterPath path;
    if (m_kind == RouteKind::sheet) {
      // Rounded at the top only.
      path.addRoundedRect(card.adjusted(0, 0, 0, kCardRadius), kCardRadius, kCardRadius);
    } else {
      path.addRoundedRect(card, kCardRadius, kCardRadius);
    }
    // A sheet's path runs 14 pixels past the lower edge of the card; the clip cuts that off, and
    // the lower rounded corners with it.
    painter.setClipRect(card);
    painter.fillPath(path, QColor::fromRgba(palette::paper));
  }

  void resizeEvent(QResizeEvent*) override { placeCard(); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // The event is only watched, then passed on: the page still needs it for its own layout.
    if (watched == m_page && event->type() == QEvent::LayoutRequest) placeCard();
    return OverlayBase::eventFilter(watched, event);
  }

  void mousePressEvent(QMouseEvent* event) override {
    // A press on the card is accepted as well, but does nothing.
    event->accept();
    if (event->button() == Qt::LeftButton && !cardRect().contains(event->position().toPoint())) goBack();
  }

  // Returns true even when there is nothing to focus, so Qt never looks for a next widget outside
  // the card. The order wraps: with three controls, going back from the first gives (0 + 2) % 3 =
  // 2, the last. If the focus is on none of them, Tab starts at the first and Backtab at the last.
  bool focusNextPrevChild(bool next) override {
    const QList<QWidget*> chain = focusables();
    if (chain.isEmpty()) return true;
    const qsizetype at = chain.indexOf(QApplication::focusWidget());
    qsizetype to = 0;
    if (at < 0) to = next ? 0 : chain.size() - 1;
    else to = (at + (next ? 1 : chain.size() - 1)) % chain.size();
    chain[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
  }

 private:
  QMargins padding() const {
    return m_kind == RouteKind::sheet ? QMargins(20, 18, 20, 20) : QMargins(22, 20, 22, 18);
  }

  int contentHeight(int width) const {
    if (!m_page) return 0;
    const QMargins pad = padding();
    const int inner = std::max(0, width - pad.left() - pad.right());
    // Wrapped text needs more height in a narrow card, so a page that can tell its height for the
    // inner width is asked for that. The minimum size hint is the floor in both cases.
    const int wanted = m_page->hasHeightForWidth() ? m_page->heightForWidth(inner) : m_page->sizeHint().height();
    return std::max(wanted, m_page->minimumSizeHint().height()) + pad.top() + pad.bottom();
  }

  QList<QWidget*> focusables() const {
    QList<QWidget*> chain;
    if (!m_page) return chain;
    // The focus chain is a ring through the whole window: widgets outside the page are skipped,
    // and the walk ends on coming back to the page. Visibility is tested relative to the page, so
    // the answer holds even while the overlay itself is not shown.
    for (QWidget* w = m_page->nextInFocusChain(); w && w != m_page; w = w->nextInFocusChain()) {
      if (!m_page->isAncestorOf(w)) continue;
      if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(m_page)) chain << w;
    }
    return chain;
  }

  RouteKind m_kind;
};

// A page laid over the pages below it: its barrier fills the navigator, the
// page lies on it at the same size. Presses that no control of the page takes
// reach the barrier and go back, and so does Escape. Fades in when shown, and
// out (faster) when it goes, then deletes itself.
class PageOverlay : public OverlayBase {
 public:
  PageOverlay(Page* page, QColor barrier, std::chrono::milliseconds fadeIn, Navigator* navigator)
      : OverlayBase(page, navigator), m_barrier(barrier) {
    setObjectName(QStringLiteral("page-overlay"));
    // The opacity is set to 0 here, before the overlay is first shown, so it doesn't appear at
    // full strength for a moment.
    if (fadeIn.count() > 0) fade(0.0, 1.0, fadeIn, false);
  }

  bool isFading() const { return m_fade != nullptr; }

  // Fades out and deletes itself; takes no input meanwhile.
  void leave() {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setEnabled(false);
    // An overlay closed while still fading in goes out from the opacity it has reached, say 0.4,
    // without a jump to 1.
    const qreal from = m_effect ? m_effect->opacity() : 1.0;
    // Nobody would see the fade of a hidden overlay, so it is deleted without one.
    if (!isVisible()) {
      deleteLater();
      return;
    }
    fade(from, 0.0, kFadeOut, true);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), m_barrier);
  }

  void resizeEvent(QResizeEvent*) override {
    if (m_page) m_page->setGeometry(rect());
  }

  void mousePressEvent(QMouseEvent* event) override {
    event->accept();
    if (event->button() == Qt::LeftButton) goBack();
  }

 private:
  static constexpr std::chrono::milliseconds kFadeOut{120};

  void fade(qreal from, qreal to, std::chrono::milliseconds duration, bool thenDelete) {
    // An animation deleted while running doesn't emit finished. The end of an interrupted fade-in
    // therefore can't take away the effect that the fade-out is using.
    delete m_fade;
    if (!m_effect) {
      m_effect = new QGraphicsOpacityEffect(this);
      setGraphicsEffect(m_effect);
    }
    m_effect->setOpacity(from);
    m_fade = new QVariantAnimation(this);
    m_fade->setStartValue(from);
    m_fade->setEndValue(to);
    m_fade->setDuration(int(duration.count()));
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
      if (m_effect) m_effect->setOpacity(value.toReal());
    });
    connect(m_fade, &QVariantAnimation::finished, this, [this, thenDelete] {
      // The animation is the sender of this very signal and must outlive the call.
      m_fade->deleteLater();
      m_fade = nullptr;
      if (thenDelete) {
        hide();
        deleteLater();
        return;
      }
      // A graphics effect draws everything off-screen first: not longer than needed.
      setGraphicsEffect(nullptr);
      // Taking the effect off the widget has deleted it, so the pointer must be cleared; the next
      // fade then makes a new one.
      m_effect = nullptr;
    });
    m_fade->start();
  }

  QColor m_barrier;
  QGraphicsOpacityEffect* m_effect = nullptr;
  QVariantAnimation* m_fade = nullptr;
};

}  // namespace

void Page::close(std::optional<QVariant> result) {
  Navigator* nav = navigator();
  // A page that is not on top can't close itself. A second click on a page already popped does
  // nothing either, and doesn't close the one below.
  if (nav && nav->topPage() == this) nav->pop(std::move(result));
}

Navigator* Page::navigator() const {
  for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
    if (auto* nav = qobject_cast<Navigator*>(w)) return nav;
  }
  return nullptr;
}

Route Route::page(QString name, std::function<Page*()> builder) {
  Route route;
  route.settings.name = std::move(name);
  route.builder = std::move(builder);
  return route;
}

Route Route::dialog(QString name, std::function<Page*()> builder) {
  Route route = page(std::move(name), std::move(builder));
  route.kind = RouteKind::dialog;
  route.givesResult = true;
  return route;
}

Route Route::sheet(QString name, std::function<Page*()> builder) {
  Route route = dialog(std::move(name), std::move(builder));
  route.kind = RouteKind::sheet;
  return route;
}

void RouteResult::complete(std::optional<QVariant> value) const {
  // The first completion counts and later ones are ignored. Copies of a RouteResult share one
  // state, which is how the navigator's copy reaches the caller's. The waiter is taken out before
  // it is resumed, so it finds the state settled and can't be resumed twice.
  if (m_state->done) return;
  m_state->done = true;
  m_state->value = std::move(value);
  if (std::coroutine_handle<> waiter = std::exchange(m_state->waiter, {})) waiter.resume();
}

Navigator::Navigator(QWidget* parent) : QWidget(parent), m_pages(new QStackedWidget(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_pages);
}

Navigator::~Navigator() {
  // Stops relayout, and with the observer cleared and the entries moved out, code resumed below
  // meets an empty stack.
  m_destroying = true;
  m_observer = nullptr;
  std::vector<Entry> entries = std::exchange(m_entries, {});
  // The pages go first, so that whoever awaited a result finds its screen gone.
  for (Entry& entry : entries) delete entry.holder.data();
  for (Entry& entry : entries) entry.result.complete(std::nullopt);
}

Navigator* Navigator::maybeOf(const QWidget* context) {
  for (const QWidget* w = context; w; w = w->parentWidget()) {
    if (auto* nav = qobject_cast<Navigator*>(const_cast<QWidget*>(w))) return nav;
  }
  // A widget that stands beside the navigator, not inside it, still finds the one in its window.
  return context ? context->window()->findChild<Navigator*>() : nullptr;
}

QCoro::Task<std::optional<QVariant>> Navigator::push(Route route) {
  RouteResult result = open(std::move(route));
  co_return co_await result;
}

// Leaves m_entries alone, so a missing builder, a null page or a builder that throws changes
// nothing on the stack.
Navigator::Entry Navigator::makeEntry(Route route) {
  if (!route.builder) throw std::invalid_argument("a route without a builder");
  Page* page = route.builder();
  if (!page) throw std::invalid_argument("a route's builder made no page");
  Entry entry;
  entry.page = page;
  if (route.kind == RouteKind::page && route.opaque) {
    m_pages->addWidget(page);
    entry.holder = page;
  } else if (route.kind == RouteKind::page) {
    auto* overlay = new PageOverlay(page, route.barrier, route.fadeIn, this);
    overlay->setGeometry(rect());
    entry.holder = overlay;
  } else {
    auto* overlay = new ModalOverlay(page, route.kind, this);
    overlay->setGeometry(rect());
    entry.holder = overlay;
  }
  // Moved only now, because the kind, barrier and fade time are read from the route above. The
  // address of this shared object is the route's identity from here on.
  entry.route = std::make_shared<const Route>(std::move(route));
  return entry;
}

void Navigator::discard(Entry& entry) {
  // This kind deletes itself once faded out; until then it stays a child of the navigator without
  // an entry.
  if (auto* overlay = dynamic_cast<PageOverlay*>(entry.holder.data())) {
    overlay->leave();
    return;
  }
  if (QWidget* holder = entry.holder.data()) {
    holder->hide();
    if (holder->parentWidget() == m_pages || m_pages->indexOf(holder) >= 0) m_pages->removeWidget(holder);
    // Later: the page may be the sender of the signal that closes it.
    holder->deleteLater();
  }
}

RouteResult Navigator::open(Route route) {
  // Read before the new page is built and laid out, since hiding the old page can take the focus
  // away.
  QWidget* hadFocus = QApplication::focusWidget();
  Entry entry = makeEntry(std::move(route));
  // The stack gets a copy; the local entry stays valid even if the observer or a slot changes the
  // stack.
  m_entries.push_back(entry);
  relayout();
  // Overlays always take the focus. An opaque page takes it only if it was inside the navigator
  // before, so focus elsewhere in the window stays put.
  if (auto* overlay = dynamic_cast<ModalOverlay*>(entry.holder.data())) overlay->takeFocus();
  else if (dynamic_cast<PageOverlay*>(entry.holder.data())) entry.holder->setFocus(Qt::OtherFocusReason);
  else if (hadFocus && isAncestorOf(hadFocus)) entry.page->setFocus(Qt::OtherFocusReason);
  if (m_observer) m_observer->didPush(entry.route);
  Q_EMIT stackChanged();
  return entry.result;
}

bool Navigator::pop(std::optional<QVariant> result) {
  // The bottom route can't be popped: with one entry this returns false and the result is dropped.
  if (m_entries.size() < 2) return false;
  Entry entry = std::move(m_entries.back());
  m_entries.pop_back();
  discard(entry);
  relayout();
  if (Page* page = topPage()) {
    // Focus already inside the uncovered page is left where it is.
    if (!page->isAncestorOf(QApplication::focusWidget())) page->setFocus(Qt::OtherFocusReason);
  }
  if (m_observer) m_observer->didPop(entry.route, top());
  Q_EMIT stackChanged();
  entry.result.complete(std::move(result));
  return true;
}

bool Navigator::maybePop() {
  Page* page = topPage();
  if (!page) return false;
  // A refusal still returns true: the request was dealt with, which differs from having nothing to
  // go back to.
  if (!page->allowsBack()) return true;
  return pop();
}

void Navigator::remove(const RouteHandle& route) {
  // Works at any depth, the bottom included. An unknown route is ignored here, while replace()
  // throws for one.
  const int at = indexOf(route);
  if (at < 0) return;
  Entry entry = std::move(m_entries[size_t(at)]);
  m_entries.erase(m_entries.begin() + at);
  discard(entry);
  relayout();
  // The entries below keep their places after the erase: removing index 2 reports index 1, and
  // removing index 0 reports an empty handle.
  const RouteHandle below = at > 0 ? m_entries[size_t(at - 1)].route : RouteHandle{};
  if (m_observer) m_observer->didRemove(entry.route, below);
  Q_EMIT stackChanged();
  entry.result.complete(std::nullopt);
}

RouteResult Navigator::replace(const RouteHandle& oldRoute, Route route) {
  const int at = indexOf(oldRoute);
  if (at < 0) throw std::invalid_argument("replacing a route that is not on the navigator");
  // Built before the old entry is taken out, so a failing builder leaves the old route in place.
  Entry entry = makeEntry(std::move(route));
  Entry old = std::exchange(m_entries[size_t(at)], entry);
  discard(old);
  relayout();
  // A dialog or sheet put in further down must not take the focus from the one on top.
  if (auto* overlay = dynamic_cast<ModalOverlay*>(entry.holder.data()); overlay && size_t(at) + 1 == m_entries.size())
    overlay->takeFocus();
  if (m_observer) m_observer->didReplace(old.route, entry.route);
  Q_EMIT stackChanged();
  // Whoever awaited the old route gets none; the new route has a result of its own.
  old.result.complete(std::nullopt);
  return entry.result;
}

QList<RouteHandle> Navigator::routes() const {
  QList<RouteHandle> all;
  for (const Entry& entry : m_entries) all << entry.route;
  return all;
}

RouteHandle Navigator::top() const { return m_entries.empty() ? RouteHandle{} : m_entries.back().route; }

Page* Navigator::pageOf(const RouteHandle& route) const {
  const int at = indexOf(route);
  return at < 0 ? nullptr : m_entries[size_t(at)].page.data();
}

Page* Navigator::topPage() const { return m_entries.empty() ? nullptr : m_entries.back().page.data(); }

// Compares handles, not names, so two routes of the same name stay distinct.
int Navigator::indexOf(const RouteHandle& route) const {
  for (size_t i = 0; i < m_entries.size(); ++i) {
    if (m_entries[i].route == route) return int(i);
  }
  return -1;
}

void Navigator::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  for (const Entry& entry : m_entries) {
    // Opaque pages are left out because the stacked widget sizes them.
    if (!isOpaquePage(*entry.route) && entry.holder) entry.holder->setGeometry(rect());
  }
}

bool Navigator::isAnimating() const {
  // Looks through the child widgets and not the entries, so as to find overlays that are fading
  // out after leaving the stack.
  for (const QObject* child : children()) {
    if (const auto* overlay = dynamic_cast<const PageOverlay*>(child); overlay && overlay->isFading()) return true;
  }
  return false;
}

// The top opaque page fills the navigator; an overlay (a dialog, a sheet, a
// page that is not opaque) shows only over the page it was opened on or a
// later overlay.
void Navigator::relayout() {
  if (m_destroying) return;
  int lastPage = -1;
  // For page, dialog, page, sheet the last opaque page is index 2: the dialog at 1 is hidden and
  // the sheet at 3 is shown.
  for (size_t i = 0; i < m_entries.size(); ++i) {
    if (isOpaquePage(*m_entries[i].route)) lastPage = int(i);
  }
  if (lastPage >= 0 && m_entries[size_t(lastPage)].holder) {
    QWidget* page = m_entries[size_t(lastPage)].holder;
    // Must be read before the switch, as the two are equal afterwards.
    const bool shown = m_pages->currentWidget() != page;
    m_pages->setCurrentWidget(page);
    // Every part of a page shown asks to be painted later, in an event of its
    // own; a paint of the window due by then would draw the page, and those
    // requests would draw it all again. They are taken in now, into the
    // paint to come.
    if (shown) QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateLater);
  }
  for (size_t i = 0; i < m_entries.size(); ++i) {
    const Entry& entry = m_entries[i];
    if (isOpaquePage(*entry.route) || !entry.holder) continue;
    entry.holder->setGeometry(rect());
    entry.holder->setVisible(int(i) > lastPage);
    // Raising in stack order leaves the newest overlay on top.
    entry.holder->raise();
    // Needed even though a resize places the card: a geometry that hasn't changed sends no resize
    // event.
    if (auto* modal = dynamic_cast<ModalOverlay*>(entry.holder.data())) modal->placeCard();
  }
}

}  // namespace cartolan
