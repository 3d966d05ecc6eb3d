/*
 * Builds list rows from an icon, two stacked texts and another icon, and a button that wraps such
 * a row whole. The TitleRow constructor decides which icons exist; the setters later change only
 * the text or pixmap of labels made there. RowButton leaves its sizes to its own layout and paints
 * just the feedback, on top of which the child row draws.
 */
#include "ui/kit/title_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/kit/plain_text.h"
#include "ui/kit/theme.h"

namespace cartolan {

namespace {

constexpr int kGap = 12;
constexpr QMargins kRowPadding(0, 12, 0, 12);

// The pixmap is asked for at the parent's device pixel ratio, so the icon stays sharp on a scaled
// screen while the label keeps its logical size.
QLabel* iconLabel(const RowIcon& icon, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setFixedSize(icon.size, icon.size);
  label->setPixmap(icon.icon.pixmap(QSize(icon.size, icon.size), parent->devicePixelRatioF()));
  return label;
}

}  // namespace

QColor rowIconColour() { return QColor::fromRgba(palette::mutedText); }

TitleRow::TitleRow(std::optional<RowIcon> leading, const QString& title, std::optional<QString> subtitle,
                   std::optional<RowIcon> trailing, QWidget* parent)
    : QWidget(parent), m_title(title) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kRowPadding);
  row->setSpacing(kGap);
  if (leading) {
    m_leading = iconLabel(*leading, this);
    m_leadingSize = leading->size;
    row->addWidget(m_leading, 0, Qt::AlignVCenter);
  }
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  m_heading = plainLabel(title, this);
  m_heading->setWordWrap(true);
  setTextRole(m_heading, TextRole::labelLarge);
  texts->addWidget(m_heading);
  // The subtitle label is made even when there is no subtitle, so setSubtitle() can show it later;
  // while hidden it takes no room in the layout.
  m_subtitle = plainLabel(QString(), this);
  m_subtitle->setWordWrap(true);
  setTextRole(m_subtitle, TextRole::bodySmall);
  texts->addWidget(m_subtitle);
  row->addLayout(texts, 1);
  if (trailing) {
    m_trailing = iconLabel(*trailing, this);
    m_trailingSize = trailing->size;
    row->addWidget(m_trailing, 0, Qt::AlignVCenter);
  }
  setSubtitle(subtitle);
}

void TitleRow::setTitle(const QString& title) {
  if (title == m_title) return;
  m_title = title;
  m_heading->setText(title);
  updateGeometry();
}

// Only an absent value hides the line; an empty string that is present leaves the label visible.
void TitleRow::setSubtitle(const std::optional<QString>& subtitle) {
  m_subtitle->setText(subtitle.value_or(QString()));
  m_subtitle->setVisible(subtitle.has_value());
}

void TitleRow::setTrailingIcon(const QIcon& icon) {
  if (!m_trailing) return;
  m_trailing->setPixmap(icon.pixmap(QSize(m_trailingSize, m_trailingSize), devicePixelRatioF()));
}

void TitleRow::setLeadingIcon(const QIcon& icon) {
  if (!m_leading) return;
  m_leading->setPixmap(icon.pixmap(QSize(m_leadingSize, m_leadingSize), devicePixelRatioF()));
}

// The row has no left padding, so the icon's width and the gap are the whole indent: an icon 24
// wide gives 24 + 12 = 36.
int TitleRow::textIndent() const { return m_leading ? m_leading->width() + kGap : 0; }

RowButton::RowButton(std::optional<RowIcon> leading, const QString& title, std::optional<QString> subtitle,
                     std::optional<RowIcon> trailing, QWidget* parent)
    : QAbstractButton(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  // Hover tracking repaints the button when the pointer enters or leaves, which the fill in
  // paintRowFeedback() depends on.
  setAttribute(Qt::WA_Hover);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // The button has no text of its own, so assistive tools get the title from here.
  setAccessibleName(title);
  auto* fill = new QVBoxLayout(this);
  fill->setContentsMargins(6, 0, 6, 0);
  m_row = new TitleRow(leading, title, std::move(subtitle), trailing, this);
  fill->addWidget(m_row);
  // The row's parts take no clicks: the whole row is the button.
  m_row->setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize RowButton::sizeHint() const { return layout()->sizeHint(); }

QSize RowButton::minimumSizeHint() const { return layout()->minimumSize(); }

// Title and subtitle wrap, so a narrower button can need more height.
int RowButton::heightForWidth(int width) const { return layout()->totalHeightForWidth(width); }

void paintRowFeedback(QAbstractButton* row) {
  const bool hovered = row->underMouse() && row->isEnabled();
  if (!row->hasFocus() && !hovered) return;
  QPainter painter(row);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(row->hasFocus() ? QPen(QColor::fromRgba(palette::accentBorder), 2) : QPen(Qt::NoPen));
  painter.setBrush(hovered ? QColor::fromRgba(palette::lightSand) : QColor(Qt::transparent));
  // The 2-wide pen reaches 1 to either side of its path; the inset of 1 keeps the ring inside the
  // widget.
  painter.drawRoundedRect(QRectF(row->rect()).adjusted(1, 1, -1, -1), 8, 8);
}

void RowButton::paintEvent(QPaintEvent*) { paintRowFeedback(this); }

}  // namespace cartolan
