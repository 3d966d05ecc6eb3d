/*
 * Draws a rounded chip for one filter and turns a click on it into a menu of the choices. A choice
 * leaves only as the selected() signal; the chip itself looks the same until the owner answers
 * with setFilter(), which renews the accessible name, the size and the picture. chipText() feeds
 * all three, and the size hints and textRect() add up the same constants, so that what is measured
 * is what is painted.
 */
#include "ui/setup/scope_chip.h"

#include <QActionGroup>
#include <QEvent>
#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>
#include <cmath>

#include "ui/kit/glyph.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/theme.h"

namespace cartolan {

namespace {

// Beside the text the chip is 11 + 3 + 14 + 7 = 35 pixels wide. The size hints and textRect() both
// count on this sum.
constexpr int kPadLeft = 11;
constexpr int kPadRight = 7;
constexpr int kMark = 14;
constexpr int kGap = 3;
constexpr qreal kRadius = 13;

}  // namespace

ScopeChip::ScopeChip(Scope filter, QStringList labels, bool enabled, QWidget* parent)
    : QAbstractButton(parent), m_filter(std::move(filter)), m_labels(std::move(labels)) {
  setObjectName(QStringLiteral("scope-chip"));
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setEnabled(enabled);
  setAccessibleName(chipText());
  connect(this, &QAbstractButton::clicked, this, &ScopeChip::showMenu);
}

void ScopeChip::setFilter(Scope filter) {
  m_filter = std::move(filter);
  setAccessibleName(chipText());
  updateGeometry();
  update();
}

QString ScopeChip::chipText() const { return m_filter ? m_filter->label() : QStringLiteral("The whole library"); }

// The value returned is one that showMenu() gives to an entry, so the menu opens with an entry
// checked, even for a filter without any labels.
QString ScopeChip::markedValue() const {
  if (!m_filter) return kWholeLibrary;
  for (const QString& label : m_labels)
    if (m_filter->label().endsWith(label)) return label;
  return m_labels.isEmpty() ? kWholeLibrary : m_labels.first();
}

void ScopeChip::showMenu() {
  if (!isEnabled()) return;
  // The old menu deletes itself once closed, and m_menu, a QPointer, then turns null without help
  // from here.
  if (m_menu) m_menu->close();
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setObjectName(QStringLiteral("scope-chip-menu"));
  auto* group = new QActionGroup(menu);
  const QString marked = markedValue();
  QAction* markedAction = nullptr;
  const auto add = [&](const QString& text, const QString& value) {
    QAction* action = menu->addAction(literalAmpersands(text));
    action->setData(value);
    action->setCheckable(true);
    action->setActionGroup(group);
    // Only the first entry with the marked value is checked, so equal labels do not compete for
    // the mark.
    if (value == marked && !markedAction) {
      action->setChecked(true);
      markedAction = action;
    }
  };
  add(QStringLiteral("The whole library"), kWholeLibrary);
  for (const QString& label : m_labels) add(label, label);
  connect(menu, &QMenu::triggered, this, [this](QAction* action) {
    const QString value = action->data().toString();
    // The entries are told apart by their value, not their text: a label that reads "The whole
    // library" still goes out as a label.
    if (value == kWholeLibrary) Q_EMIT selected(std::nullopt);
    else Q_EMIT selected(value);
  });
  if (markedAction) menu->setActiveAction(markedAction);
  m_menu = menu;
  // popup() returns at once, so the menu lives on the heap and answers through the connection
  // above. It is placed so that the marked entry lies at the chip's lower left corner.
  menu->popup(mapToGlobal(QPoint(0, height())), markedAction);
}

QRectF ScopeChip::textRect() const {
  // A chip narrower than the 35 fixed pixels gets an empty text area instead of a negative one.
  return QRectF(kPadLeft, 0, std::max(0, width() - kPadLeft - kGap - kMark - kPadRight), height());
}

QSize ScopeChip::sizeHint() const {
  const QFontMetricsF metrics(chipLabelFont());
  // Rounded up so that a fraction of a pixel does not elide the text: an advance of 61.2 becomes
  // 62, and the chip 97 wide.
  return QSize(kPadLeft + int(std::ceil(metrics.horizontalAdvance(chipText()))) + kGap + kMark + kPadRight,
               int(std::ceil(std::max<qreal>(kMark, metrics.height()))) + 12);
}

QSize ScopeChip::minimumSizeHint() const {
  const QFontMetricsF metrics(chipLabelFont());
  return QSize(kPadLeft + int(std::ceil(metrics.horizontalAdvance(QStringLiteral("…")))) + kGap + kMark + kPadRight,
               sizeHint().height());
}

void ScopeChip::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) updateGeometry();
  QAbstractButton::changeEvent(event);
}

void ScopeChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool accent = isEnabled() && m_filter;
  QRgb border = accent ? palette::accentBorder : palette::sand;
  if (hasFocus()) border = palette::teal;
  painter.setPen(QPen(QColor::fromRgba(border), 1));
  painter.setBrush(QColor::fromRgba(accent ? palette::accentFill : palette::lightSand));
  // Moved in by half a pixel so that the one-pixel outline falls on whole pixels and stays inside
  // the widget.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);

  const QColor colour = QColor::fromRgba(!isEnabled() ? palette::silenced
                                         : accent     ? palette::teal
                                                      : palette::mutedText);
  const QRectF text = textRect();
  painter.setPen(colour);
  painter.setFont(chipLabelFont());
  painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   QFontMetricsF(chipLabelFont()).elidedText(chipText(), Qt::ElideRight, text.width()));
  painter.drawPixmap(QPointF(text.right() + kGap, (height() - kMark) / 2.0),
                     glyphPixmap(Glyph::expand, colour, kMark, devicePixelRatioF()));
}

}  // namespace cartolan
