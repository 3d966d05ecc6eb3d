/*
 * Shows one message at a time in a rounded bar at the bottom of the parent widget, with an
 * optional action button. Each show overwrites the text, action and timer of the bar before it, so
 * nothing queues. The timer, the button and callers all end a bar through hideCurrent. An event
 * filter on the parent keeps a shown bar placed and on top.
 */
#include "ui/kit/snack_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "ui/kit/guarded.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/theme.h"

namespace cartolan {

namespace {

constexpr int kMaxWidth = 560;
constexpr int kMargin = 12;
constexpr qreal kRadius = 8;
constexpr QRgb kActionText = 0xFF8FD0D3;  // light teal, readable on the ink ground

}  // namespace

SnackBarHost::SnackBarHost(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("snack-bar"));
  setAttribute(Qt::WA_StyledBackground, false);
  setFocusPolicy(Qt::NoFocus);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 12, 8, 12);
  row->setSpacing(8);
  m_text = plainLabel(QString(), this);
  m_text->setObjectName(QStringLiteral("snack-bar-text"));
  m_text->setWordWrap(true);
  m_text->setStyleSheet(QStringLiteral("color: #ffffff;"));
  row->addWidget(m_text, 1);
  m_action = new QPushButton(this);
  m_action->setObjectName(QStringLiteral("snack-bar-action"));
  m_action->setFlat(true);
  m_action->setCursor(Qt::PointingHandCursor);
  m_action->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 4px 10px;"
                                         " font-weight: 600; background: transparent; }")
                              .arg(QColor::fromRgba(kActionText).name()));
  m_action->hide();
  row->addWidget(m_action, 0, Qt::AlignVCenter);
  connect(m_action, &QPushButton::clicked, this, [this] {
    // Taken out first because hideCurrent clears m_onAction. Hiding before the call lets the
    // action show a new snack bar that stays up.
    const auto onAction = std::exchange(m_onAction, {});
    hideCurrent();
    if (onAction) guarded(parentWidget(), onAction);
  });
  m_timer.setSingleShot(true);
  connect(&m_timer, &QTimer::timeout, this, &SnackBarHost::hideCurrent);
  if (parent) parent->installEventFilter(this);
  // An explicit hide keeps the bar from appearing together with its parent, and makes currentText
  // give none until the first show.
  QWidget::hide();
}

// Climbs from `context`, looking at each widget itself and then at its direct children only, so
// the nearest host wins.
SnackBarHost* SnackBarHost::maybeOf(const QWidget* context) {
  for (const QWidget* w = context; w; w = w->parentWidget()) {
    if (auto* host = qobject_cast<SnackBarHost*>(const_cast<QWidget*>(w))) return host;
    if (auto* host = w->findChild<SnackBarHost*>(QString(), Qt::FindDirectChildrenOnly)) return host;
  }
  return nullptr;
}

void SnackBarHost::show(const QString& text, std::chrono::milliseconds duration, std::optional<SnackBarAction> action) {
  m_text->setText(text);
  m_duration = duration;
  m_onAction = action ? action->onPressed : std::function<void()>{};
  m_action->setText(action ? literalAmpersands(action->label) : QString());
  m_action->setVisible(action.has_value());
  QWidget::show();
  place();
  raise();
  // A timer left running by the bar before would hide a persistent one. Otherwise start begins the
  // wait anew: 4000 ms at a scale of 0.01 is 40 ms.
  if (action && action->persistent) m_timer.stop();
  else m_timer.start(std::chrono::milliseconds(qint64(double(duration.count()) * m_timeScale)));
}

void SnackBarHost::hideCurrent() {
  m_timer.stop();
  m_onAction = {};
  QWidget::hide();
}

std::optional<QString> SnackBarHost::currentText() const {
  if (isHidden()) return std::nullopt;
  return m_text->text();
}

bool SnackBarHost::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize && !isHidden()) place();
  // A new child is stacked above its siblings, so the bar has to be raised again.
  if (watched == parentWidget() && event->type() == QEvent::ChildAdded && !isHidden()) raise();
  return false;
}

void SnackBarHost::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgba(palette::ink));
  painter.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
}

void SnackBarHost::place() {
  const QWidget* parent = parentWidget();
  if (!parent) return;
  // A parent 800 wide gives a bar 560 wide at x 120; one 400 wide gives 376 at x 12. Below 24 the
  // width stops at 0.
  const int width = std::max(0, std::min(parent->width() - 2 * kMargin, kMaxWidth));
  const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : sizeHint().height();
  setGeometry((parent->width() - width) / 2, parent->height() - kMargin - height, width, height);
}

}  // namespace cartolan
