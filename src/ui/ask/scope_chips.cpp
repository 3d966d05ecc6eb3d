/*
 * Lays out one chip for each chosen filter and builds the whole row anew when the choice or the
 * inert flag changes. Pressing a chip's cross does not alter the row by itself: it emits the
 * choice without that filter, and the row follows only once the owner hands a choice to
 * setChoice(). The cross buttons are collected in the same pass as the chips, so their indexes
 * match choice().all(). A separate small widget pairs an info icon with a fixed sentence.
 */
#include "ui/ask/scope_chips.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <cmath>

#include "ui/kit/flow_layout.h"
#include "ui/kit/glyph.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/shown.h"
#include "ui/kit/spacing.h"
#include "ui/kit/theme.h"

namespace cartolan {

namespace {

constexpr int kIcon = 13;
constexpr int kPadLeft = 10;
constexpr int kGap = 5;
constexpr int kDelete = 22;
constexpr qreal kRadius = 13;

// One chosen filter: its icon and label, and a cross that removes it. Accent
// while it applies, muted while inert.
class RemovableChip : public QWidget {
 public:
  RemovableChip(const ScopeFilter& filter, bool muted, QWidget* parent) : QWidget(parent), m_muted(muted) {
    const bool tag = filter.kind() == ScopeKind::tag;
    m_glyph = tag ? Glyph::priceTag : Glyph::label;
    m_label = (tag ? QStringLiteral("Tagged ") : QStringLiteral("In ")) + filter.label();
    setAccessibleName(m_label);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    m_delete = new QToolButton(this);
    const QString tip = tag ? QStringLiteral("Drop the tag") : QStringLiteral("Drop the category");
    m_delete->setToolTip(tip);
    m_delete->setAccessibleName(tip);
    m_delete->setAutoRaise(true);
    m_delete->setCursor(Qt::PointingHandCursor);
    // The icon is coloured once, from m_muted as given to the constructor. A chip cannot change
    // its muting later, so rebuild() makes new chips instead.
    m_delete->setIcon(glyphIcon(Glyph::close, foreground(), 14));
    m_delete->setIconSize(QSize(14, 14));
    m_delete->setFixedSize(kDelete, kDelete);
  }

  QToolButton* deleteButton() const { return m_delete; }

  QSize sizeHint() const override {
    const QFontMetricsF metrics(chipLabelFont());
    // Rounded up so that the full label fits at this width. A label of 50.2 pixels counts as 51
    // and gives a chip of 107; paintEvent() takes 28 off each side and has 51 left for the text.
    const int text = int(std::ceil(metrics.horizontalAdvance(m_label)));
    // At least 26 high, which leaves the 22 pixel cross 2 pixels above and below.
    const int height = std::max(kDelete + 4, int(std::ceil(metrics.height())) + 14);
    return QSize(kPadLeft + kIcon + kGap + text + 2 + kDelete + 4, height);
  }
  QSize minimumSizeHint() const override {
    return QSize(kPadLeft + kIcon + kGap + 24 + kDelete + 4, sizeHint().height());
  }

 protected:
  void resizeEvent(QResizeEvent*) override {
    m_delete->move(width() - kDelete - 4, (height() - kDelete) / 2);
  }

  void changeEvent(QEvent* event) override {
    // The label's measurements feed sizeHint(), so the layout has to ask for it again when the
    // font or style changes.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) updateGeometry();
    QWidget::changeEvent(event);
  }

  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgba(m_muted ? palette::sand : palette::accentBorder), 1));
    painter.setBrush(QColor::fromRgba(m_muted ? palette::lightSand : palette::accentFill));
    // The half pixel inset keeps the one pixel outline, which is centred on its path, inside the
    // widget and on whole pixels.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    const QColor colour = foreground();
    painter.drawPixmap(QPointF(kPadLeft, (height() - kIcon) / 2.0),
                       glyphPixmap(m_glyph, colour, kIcon, devicePixelRatioF()));
    painter.setPen(colour);
    painter.setFont(chipLabelFont());
    // Must take off the same margins as sizeHint() adds. In a chip narrower than 56 pixels this
    // width is negative, hence the clamp to 0 when eliding.
    const QRectF text(kPadLeft + kIcon + kGap, 0, width() - (kPadLeft + kIcon + kGap) - kDelete - 6, height());
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetricsF(chipLabelFont()).elidedText(m_label, Qt::ElideRight, std::max<qreal>(0, text.width())));
  }

 private:
  QColor foreground() const { return QColor::fromRgba(m_muted ? palette::silenced : palette::teal); }

  Glyph m_glyph = Glyph::label;
  QString m_label;
  bool m_muted = false;
  QToolButton* m_delete = nullptr;
};

}  // namespace

ScopeChips::ScopeChips(const ScopeChoice& choice, bool inert, std::optional<QMargins> margins, QWidget* parent)
    : QWidget(parent), m_choice(choice), m_inert(inert) {
  setObjectName(QStringLiteral("scope-chips"));
  m_flow = new FlowLayout(this, 6, 6);
  m_flow->setContentsMargins(margins.value_or(rowPadding(this)));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  rebuild();
}

void ScopeChips::setChoice(const ScopeChoice& choice) {
  m_choice = choice;
  rebuild();
}

void ScopeChips::setInert(bool inert) {
  if (m_inert == inert) return;
  m_inert = inert;
  rebuild();
}

// Null for an index out of range, which covers every index while the choice is empty.
QToolButton* ScopeChips::removeButton(int index) const {
  return index >= 0 && index < m_removers.size() ? m_removers.at(index) : nullptr;
}

void ScopeChips::rebuild() {
  while (QLayoutItem* item = m_flow->takeAt(0)) {
    // Deleted later, not at once: a cross's own click can lead through changed() and setChoice()
    // back to here, and its button must outlive the signal it is still sending. The layout item
    // has no such tie and goes immediately.
    if (QWidget* widget = item->widget()) widget->deleteLater();
    delete item;
  }
  m_removers.clear();
  // Nothing at all, margins included, for the empty choice.
  setShown(this, !m_choice.isEmpty());
  if (m_choice.isEmpty()) return;
  for (const Scope& filter : m_choice.all()) {
    auto* chip = new RemovableChip(*filter, m_inert, this);
    m_removers << chip->deleteButton();
    // The filter is captured by value because the list being looped over is a temporary. The
    // choice is read at the press, and since it holds this filter, toggling removes it.
    connect(chip->deleteButton(), &QToolButton::clicked, this, [this, filter] { Q_EMIT changed(m_choice.toggled(filter)); });
    m_flow->addWidget(chip);
  }
  if (m_inert) {
    QLabel* note = plainLabel(QStringLiteral("not applied here"), this);
    setTextRole(note, TextRole::bodySmall);
    m_flow->addWidget(note);
  }
  updateGeometry();
}

ScopeBothNote::ScopeBothNote(QMargins margins, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(margins);
  row->setSpacing(8);
  auto* icon = new QLabel(this);
  icon->setPixmap(glyphPixmap(Glyph::info, QColor::fromRgba(palette::mutedText), 16, devicePixelRatioF()));
  icon->setAlignment(Qt::AlignTop);
  // Aligned to the top so that the icon stays beside the first line when the sentence wraps.
  row->addWidget(icon, 0, Qt::AlignTop);
  QLabel* text = plainLabel(
      QStringLiteral("Your category or tag narrows your own files only. Vantorel is searched in full."), this);
  text->setWordWrap(true);
  setTextRole(text, TextRole::bodySmall);
  row->addWidget(text, 1);
}

}  // namespace cartolan
