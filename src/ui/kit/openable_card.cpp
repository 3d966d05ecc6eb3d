/*
 * Shows content as a card that opens, by click, key or accessibility action, into a page with the
 * same title. Card and page each call the same builder for a widget of their own and listen to the
 * same object. When it signals a change, the content may refresh itself; otherwise it is built
 * anew, once any button held inside it is let go. When the page leaves the navigator, the card's
 * closing callback runs.
 */
#include "ui/kit/openable_card.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/kit/app_bar.h"
#include "ui/kit/guarded.h"
#include "ui/kit/held_still.h"
#include "ui/kit/panel.h"
#include "ui/kit/spacing.h"
#include "ui/kit/theme.h"

namespace cartolan {

namespace {

constexpr int kFocusRing = 2;
constexpr qreal kRingRadius = 14;

// The focus ring, drawn over the card's content so the content keeps its
// place whether or not the card has the focus.
class FocusRing : public QWidget {
 public:
  explicit FocusRing(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgba(palette::teal), kFocusRing));
    painter.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so the path moves in by half the width, 2 / 2.0 = 1 pixel, and
    // the whole stroke stays inside the widget.
    const qreal half = kFocusRing / 2.0;
    painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), kRingRadius, kRingRadius);
  }
};

// The card is announced as a button named by its title, with one action
// that opens it.
class AccessibleCard : public QAccessibleWidget {
 public:
  explicit AccessibleCard(OpenableCard* card) : QAccessibleWidget(card, QAccessible::Button) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return card()->title();
    return QAccessibleWidget::text(t);
  }
  QStringList actionNames() const override { return {card()->openActionName()}; }
  QString localizedActionName(const QString& name) const override { return name; }
  void doAction(const QString& name) override {
    if (name == card()->openActionName()) card()->open();
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  OpenableCard* card() const { return static_cast<OpenableCard*>(widget()); }
};

// The wrapper of a card button is a layer, not a control: no role, no name.
class AccessibleLayer : public QAccessibleWidget {
 public:
  explicit AccessibleLayer(QWidget* layer) : QAccessibleWidget(layer, QAccessible::NoRole) {}
  QString text(QAccessible::Text) const override { return {}; }
};

// Qt asks with the class name of the object and then of its base classes, so a subclass is matched
// as well. The names must carry the namespace, and null leaves the object to other factories.
QAccessibleInterface* accessibleCardParts(const QString& className, QObject* object) {
  if (!object->isWidgetType()) return nullptr;
  if (className == QLatin1String("cartolan::OpenableCard"))
    return new AccessibleCard(static_cast<OpenableCard*>(object));
  if (className == QLatin1String("cartolan::CardButton")) return new AccessibleLayer(static_cast<QWidget*>(object));
  return nullptr;
}

void installAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(accessibleCardParts);
    return true;
  }();
  Q_UNUSED(installed);
}

// Connects the listenable's first signal named changed to `slot` of `receiver`.
void onChanged(QObject* listenable, QObject* receiver, const char* slot) {
  if (!listenable) return;
  const QMetaObject* meta = listenable->metaObject();
  const QMetaMethod target = receiver->metaObject()->method(receiver->metaObject()->indexOfSlot(slot));
  // Inherited methods come first, so a base class's signal wins over one declared further down.
  // The signal's parameters do not matter, as the slot takes none.
  for (int i = 0; i < meta->methodCount(); ++i) {
    const QMetaMethod method = meta->method(i);
    if (method.methodType() == QMetaMethod::Signal && method.name() == "changed") {
      QObject::connect(listenable, method, receiver, target);
      return;
    }
  }
}

// The function a content follows its card's changes with.
class InPlace : public QObject {
 public:
  InPlace(QWidget* content, std::function<bool()> refresh) : QObject(content), m_refresh(std::move(refresh)) {
    setObjectName(QStringLiteral("refresh-in-place"));
  }
  bool refresh() const { return m_refresh && m_refresh(); }

 private:
  std::function<bool()> m_refresh;
};

// Whether `content` took the change itself.
bool refreshedInPlace(QWidget* content) {
  if (!content) return false;
  // InPlace has no Q_OBJECT, so the type alone would not tell it from other children; the object
  // name does. The first match is used, so registering a second function on one content has no
  // effect.
  auto* inPlace = content->findChild<InPlace*>(QStringLiteral("refresh-in-place"), Qt::FindDirectChildrenOnly);
  return inPlace && inPlace->refresh();
}

}  // namespace

void refreshInPlace(QWidget* content, std::function<bool()> refresh) {
  if (content) new InPlace(content, std::move(refresh));
}

OpenableCard::OpenableCard(QObject* listenable, const QString& title, ContentBuilder content,
                           std::function<void()> onClosed, QWidget* parent)
    : QWidget(parent),
      m_listenable(listenable),
      m_title(title),
      m_build(std::move(content)),
      m_onClosed(std::move(onClosed)) {
  installAccessibility();
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  setAccessibleName(title);
  m_column = new QVBoxLayout(this);
  m_column->setContentsMargins(0, 0, 0, 0);
  m_column->setSpacing(0);
  // Made before the first rebuild, which ends in placeRing and needs it.
  m_ring = new FocusRing(this);
  onChanged(listenable, this, "rebuild()");
  rebuild();
}

QString OpenableCard::openActionName() const { return QStringLiteral("Open ") + m_title; }

void OpenableCard::rebuild() {
  // The content updated itself and stays, but the update may have hidden or shown it, so the
  // card's own visibility is still checked.
  if (refreshedInPlace(m_content)) {
    followContent();
    return placeRing();
  }
  // A button held inside is let go first: made again under the pointer, it
  // would lose its press.
  if (whenLetGo(m_content, this, [this] { rebuild(); })) return;
  if (!m_build) return;
  QWidget* fresh = m_build(this);
  // followContent reads m_content without a null check, so a blank widget stands in when the
  // builder gives nothing.
  if (!fresh) fresh = new QWidget(this);
  swapPart(m_column, std::exchange(m_content, fresh), fresh);
  fresh->installEventFilter(this);
  followContent();
  placeRing();
}

bool OpenableCard::eventFilter(QObject* watched, QEvent* event) {
  // These events reach the content even while the card itself is hidden, so content that shows
  // itself again can bring the card back.
  if (watched == m_content && (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent))
    followContent();
  return QWidget::eventFilter(watched, event);
}

// isHidden is also true for a child widget nobody has shown yet, so the explicit attribute is
// needed to recognise content that was hidden on purpose.
void OpenableCard::followContent() {
  // A content with nothing to show hides itself; the card, empty, goes with
  // it rather than stand as a blank stop for the pointer and the keyboard.
  const bool empty = m_content->testAttribute(Qt::WA_WState_ExplicitShowHide) && m_content->isHidden();
  // The flag records that the card hid itself; a card hidden by someone else is not shown here
  // just because its content has something to show.
  if (empty && !m_hiddenAsEmpty) {
    m_hiddenAsEmpty = true;
    hide();
  } else if (!empty && m_hiddenAsEmpty) {
    m_hiddenAsEmpty = false;
    show();
  }
}

void OpenableCard::open() {
  Navigator* navigator = Navigator::maybeOf(this);
  if (!navigator) return;
  guarded(this, [&] {
    // The navigator builds the page during this call, so an exception from the builder leaves
    // here, before the waiting task is started.
    RouteResult closed = navigator->open(Route::page(
        QStringLiteral("card"), [title = m_title, build = m_build, listenable = m_listenable]() -> Page* {
          return new CardPage(title, build, listenable);
        }));
    // Waits for the page to leave the stack, however it goes, and then reports it. The card may be
    // destroyed meanwhile; the QPointer is then null and the callback is skipped.
    startGuarded(this, [self = QPointer<OpenableCard>(this), closed]() -> QCoro::Task<> {
      RouteResult result = closed;
      co_await result;
      if (self && self->m_onClosed) self->m_onClosed();
    });
  });
}

void OpenableCard::mousePressEvent(QMouseEvent* event) {
  // Reaches the card from any part of it that does not take the press itself.
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  m_pressed = true;
  event->accept();
}

void OpenableCard::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  const bool wasPressed = std::exchange(m_pressed, false);
  event->accept();
  // Opens only when the press began on the card and ended inside it; dragging off before letting
  // go cancels.
  if (wasPressed && rect().contains(event->position().toPoint())) open();
}

void OpenableCard::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      // A key held down repeats, and each repeat would otherwise ask for another page.
      if (!event->isAutoRepeat()) open();
      event->accept();
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

void OpenableCard::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeRing();
}

void OpenableCard::placeRing() {
  // Around the card itself, not the shadow band a panel keeps below it.
  const bool panel = qobject_cast<Panel*>(m_content) != nullptr;
  m_ring->setGeometry(rect().adjusted(0, 0, 0, panel ? -Panel::kShadowSpace : 0));
  // Content made by a rebuild is stacked above its older siblings, so the ring has to be lifted
  // each time.
  m_ring->raise();
}

void OpenableCard::focusInEvent(QFocusEvent* event) {
  m_ring->show();
  QWidget::focusInEvent(event);
}

void OpenableCard::focusOutEvent(QFocusEvent* event) {
  m_ring->hide();
  QWidget::focusOutEvent(event);
}

CardPage::CardPage(const QString& title, ContentBuilder content, QObject* listenable, QWidget* parent)
    : Page(parent), m_title(title), m_build(std::move(content)), m_listenable(listenable) {
  setObjectName(QStringLiteral("card-page"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  m_appBar = new AppBar(title, this);
  column->addWidget(m_appBar);
  m_scroll = new QScrollArea(this);
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setWidgetResizable(true);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_scroll->viewport()->setAutoFillBackground(false);
  auto* body = new QWidget;
  body->setAutoFillBackground(false);
  auto* inner = new QVBoxLayout(body);
  inner->setContentsMargins(rowPadding(this, 14, 28));
  inner->setSpacing(0);
  // The stretch takes the spare height, so short content stays at the top; rebuild inserts the
  // first content above it, at index 0.
  inner->addStretch();
  m_scroll->setWidget(body);
  column->addWidget(m_scroll, 1);
  onChanged(listenable, this, "rebuild()");
  rebuild();
}

void CardPage::rebuild() {
  if (refreshedInPlace(m_content)) return;
  if (whenLetGo(m_content, this, [this] { rebuild(); })) return;
  ++m_builds;
  if (!m_build) return;
  QWidget* body = m_scroll->widget();
  auto* column = static_cast<QVBoxLayout*>(body->layout());
  QWidget* old = std::exchange(m_content, m_build(body));
  if (!m_content) m_content = new QWidget(body);
  if (old) {
    swapPart(column, old, m_content);
  } else {
    column->insertWidget(0, m_content);
    if (body->isVisible()) m_content->show();
  }
}

CardButton::CardButton(QAbstractButton* button, QWidget* parent) : QWidget(parent), m_button(button) {
  installAccessibility();
  setSizePolicy(button->sizePolicy());
  auto* fill = new QVBoxLayout(this);
  fill->setContentsMargins(0, 0, 0, 0);
  // Adding the button to the layout reparents it, so the wrapper owns it from here on.
  fill->addWidget(button);
}

void CardButton::mousePressEvent(QMouseEvent* event) {
  // Qt passes a disabled button's mouse events on to its parent. Accepted here, they do not reach
  // the card, which would open on a click aimed at the button. With the button enabled, the
  // default handling applies.
  if (m_button->isEnabled()) return QWidget::mousePressEvent(event);
  event->accept();
}

void CardButton::mouseReleaseEvent(QMouseEvent* event) {
  if (m_button->isEnabled()) return QWidget::mouseReleaseEvent(event);
  event->accept();
}

void CardButton::mouseDoubleClickEvent(QMouseEvent* event) {
  if (m_button->isEnabled()) return QWidget::mouseDoubleClickEvent(event);
  event->accept();
}

}  // namespace cartolan
