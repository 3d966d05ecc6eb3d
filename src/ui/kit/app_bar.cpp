/*
 * Lays out a page's top bar as one row: back button, title, then the added actions. A click on the
 * back button runs the page's own action if one is set, and otherwise asks the nearest Navigator
 * to pop. The whole title stays in m_title while the label holds a copy cut to its width, so a
 * change of title, width or font has to end in showTitle.
 */
#include "ui/kit/app_bar.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

#include "ui/kit/guarded.h"
#include "ui/kit/line_icons.h"
#include "ui/kit/navigator.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/theme.h"

namespace cartolan {

namespace {

constexpr int kHeight = 56;
constexpr int kIcon = 22;

}  // namespace

QToolButton* appBarButton(QWidget* parent, const QIcon& icon, const QString& name, const QString& tip) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setIcon(icon);
  button->setIconSize(QSize(kIcon, kIcon));
  button->setToolTip(tip);
  button->setAccessibleName(tip);
  button->setAutoRaise(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setMinimumSize(40, 40);
  return button;
}

AppBar::AppBar(const QString& title, QWidget* parent) : QWidget(parent), m_title(title) {
  setObjectName(QStringLiteral("app-bar"));
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, QColor::fromRgba(palette::page));
  setPalette(p);
  // The back button needs 40 + 4 + 4 = 48, so this minimum decides the height until a taller title
  // or action asks for more.
  setMinimumHeight(kHeight);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 4, 18, 4);
  row->setSpacing(6);
  m_back = new QToolButton(this);
  m_back->setObjectName(QStringLiteral("app-bar-back"));
  m_back->setIcon(lineIcon(LineIcon::back, QColor::fromRgba(palette::ink)));
  m_back->setIconSize(QSize(kIcon, kIcon));
  m_back->setAutoRaise(true);
  m_back->setCursor(Qt::PointingHandCursor);
  m_back->setAccessibleName(QStringLiteral("Back"));
  m_back->setToolTip(QStringLiteral("Back"));
  m_back->setFixedSize(40, 40);
  connect(m_back, &QToolButton::clicked, this, [this] {
    if (m_backAction) {
      // A copy: the action may replace the page, and this bar with it.
      const std::function<void()> action = m_backAction;
      guarded(this, action);
    } else if (Navigator* navigator = Navigator::maybeOf(this)) {
      navigator->maybePop();
    }
  });
  row->addWidget(m_back);
  m_label = plainLabel(QString(), this);
  m_label->setObjectName(QStringLiteral("app-bar-title"));
  // Ignored keeps the title's length out of the row's width: the text is fitted to the label, not
  // the label to the text.
  m_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  setTextRole(m_label, TextRole::appBarTitle);
  row->addWidget(m_label, 1);
  showTitle();
}

void AppBar::setBackAction(std::function<void()> action) { m_backAction = std::move(action); }

void AppBar::hideBack() {
  m_back->hide();
  QMargins margins = layout()->contentsMargins();
  // The same as the right margin; the hidden button takes no room in the row.
  margins.setLeft(18);
  layout()->setContentsMargins(margins);
}

void AppBar::addAction(QWidget* action) { layout()->addWidget(action); }

void AppBar::setTitle(const QString& title) {
  m_title = title;
  showTitle();
}

void AppBar::showTitle() {
  m_label->setAccessibleName(m_title);
  // Cut from m_title and not from the label's text, so that a bar made wider gets the lost letters
  // back. A label without a width counts as 10000 wide, which leaves an ordinary title whole.
  const int width = m_label->width() > 0 ? m_label->width() : 10000;
  m_label->setText(QFontMetrics(m_label->font()).elidedText(m_title, Qt::ElideRight, width));
}

void AppBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  showTitle();
}

// The constructor's setPalette already arrives here, before m_label exists, so showTitle must not
// run for a palette change.
void AppBar::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) showTitle();
}

}  // namespace cartolan
