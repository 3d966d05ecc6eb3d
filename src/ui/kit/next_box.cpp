#include "ui/kit/next_box.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/kit/glyph.h"
#include "ui/kit/guarded.h"
#include "ui/kit/line_icons.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/theme.h"

namespace cartolan {

namespace {

constexpr qreal kRadius = 8;
constexpr int kIcon = 16;

}  // namespace

NextBox::NextBox(NextStep step, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("next-box"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 12, 14, 12);
  column->setSpacing(6);
  auto* headingRow = new QHBoxLayout;
  headingRow->setSpacing(8);
  m_icon = new QLabel(this);
  m_icon->setFixedSize(kIcon, kIcon);
  headingRow->addWidget(m_icon, 0, Qt::AlignVCenter);
  m_heading = plainLabel(QString(), this);
  m_heading->setObjectName(QStringLiteral("next-heading"));
  setTextRole(m_heading, TextRole::labelLarge);
  // The heading is teal, not the style's ink.
  m_heading->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(palette::teal).name()));
  headingRow->addWidget(m_heading, 1);
  column->addLayout(headingRow);
  m_text = plainLabel(QString(), this);
  m_text->setObjectName(QStringLiteral("next-text"));
  m_text->setWordWrap(true);
  setTextRole(m_text, TextRole::bodySmall);
  column->addWidget(m_text);
  m_button = new QPushButton(this);
  m_button->setObjectName(QStringLiteral("next-button"));
  makeTextButton(m_button);
  connect(m_button, &QPushButton::clicked, this, [this] {
    // A copy: the action may set another step.
    const std::function<void()> action = m_step.action;
    if (action) guarded(this, action);
  });
  // A step that arrived while the button was held shows once the press is
  // over: after the click it completes has run the action it was pressed for.
  connect(m_button, &QPushButton::released, this, [this] {
    if (m_heldStep) QMetaObject::invokeMethod(this, &NextBox::showHeldStep, Qt::QueuedConnection);
  });
  auto* buttonRow = new QHBoxLayout;
  buttonRow->setContentsMargins(0, 0, 0, 0);
  buttonRow->addStretch();
  buttonRow->addWidget(m_button);
  column->addLayout(buttonRow);
  setStep(std::move(step));
}

void NextBox::setStep(NextStep step) {
  // Changing the button under a press would drop the press (a hidden button
  // takes no release) or run another action than the one pressed.
  if (m_button->isDown()) {
    m_heldStep = std::move(step);
    return;
  }
  m_heldStep.reset();
  m_step = std::move(step);
  const QColor teal = QColor::fromRgba(palette::teal);
  const QIcon icon = m_step.done ? glyphIcon(Glyph::checkCircle, teal, kIcon) : lineIcon(LineIcon::forward, teal);
  m_icon->setPixmap(icon.pixmap(QSize(kIcon, kIcon), devicePixelRatioF()));
  m_heading->setText(m_step.done ? QStringLiteral("Done — nothing more to do") : QStringLiteral("Next"));
  m_text->setText(m_step.text);
  const bool offersButton = m_step.buttonLabel.has_value() && bool(m_step.action);
  m_button->setText(offersButton ? literalAmpersands(*m_step.buttonLabel) : QString());
  // Hiding the focused button would hand the focus to the next control, and
  // a scroll area around the box would scroll to it: the page would move
  // under the pointer that just pressed here.
  if (!offersButton && window()->focusWidget() == m_button) m_button->clearFocus();
  m_button->setVisible(offersButton);
}

void NextBox::showHeldStep() {
  if (!m_heldStep || m_button->isDown()) return;
  NextStep step = std::move(*m_heldStep);
  setStep(std::move(step));
}

void NextBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor::fromRgba(palette::accentBorder), 1));
  painter.setBrush(QColor::fromRgba(palette::accentFill));
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
}

}  // namespace cartolan
