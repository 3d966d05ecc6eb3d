/*
 * Shows the two tabs and the find button above the search results, and holds no selection logic of
 * its own. Clicks go out as signals and the state comes back through setState(), so a tap does not
 * move the selection until the owner answers. Selection lives in each tab's checked flag, and
 * measuring and painting share one font helper so that the label fits as computed.
 */
#include "ui/ask/search_tab_bar.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>

#include "ui/kit/app_bar.h"
#include "ui/kit/find_bar.h"
#include "ui/kit/theme.h"

namespace cartolan {

namespace {

constexpr int kTabHeight = 44;
constexpr int kUnderline = 2;

QFont tabFont() {
  TextStyle style;
  style.size = 16;
  style.weight = QFont::DemiBold;
  return style.font();
}

}  // namespace

SearchTab::SearchTab(const QString& label, QWidget* parent) : QAbstractButton(parent) {
  setText(label);
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAccessibleName(label);
}

void SearchTab::setSelected(bool selected) { setChecked(selected); }

// The 24 extra pixels cover the 8 that paintEvent() leaves free at each side, with 8 to spare: a
// label 60 wide asks for 84. The height stays 44 until the font grows taller than 28.
QSize SearchTab::sizeHint() const {
  const QFontMetrics metrics(tabFont());
  return {metrics.horizontalAdvance(text()) + 24, std::max(kTabHeight, metrics.height() + 16)};
}

// A narrow bar may squeeze a tab to 48 pixels, where paintEvent() cuts the label, but the height
// is not given up.
QSize SearchTab::minimumSizeHint() const { return {48, sizeHint().height()}; }

void SearchTab::changeEvent(QEvent* event) {
  QAbstractButton::changeEvent(event);
  if (event->type() == QEvent::EnabledChange) setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) updateGeometry();
}

void SearchTab::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const bool selected = isChecked() && isEnabled();
  const QRgb colour = selected ? palette::teal : isEnabled() ? palette::mutedText : palette::silenced;
  const QFont font = tabFont();
  p.setFont(font);
  p.setPen(QColor::fromRgba(colour));
  const QRect box = rect().adjusted(8, 0, -8, -kUnderline);
  const QString shown = QFontMetrics(font).elidedText(text(), Qt::ElideRight, box.width());
  p.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, shown);
  if (selected) p.fillRect(QRect(0, height() - kUnderline, width(), kUnderline), QColor::fromRgba(palette::teal));
  if (hasFocus()) {
    QPen pen(QColor::fromRgba(palette::teal), 1, Qt::DotLine);
    p.setPen(pen);
    // A one-pixel pen reaches one pixel past the rectangle's size, so 3 comes off where 2 is left
    // on the opposite side. Taking off the underline as well keeps the dots clear of it.
    p.drawRect(rect().adjusted(2, 2, -3, -3 - kUnderline));
  }
}

SearchTabBar::SearchTabBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("search-tabs"));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 1);  // the rule
  row->setSpacing(0);
  m_answer = new SearchTab(QStringLiteral("Answer"));
  m_answer->setObjectName(QStringLiteral("tab-answer"));
  m_sources = new SearchTab(QStringLiteral("Sources"));
  m_sources->setObjectName(QStringLiteral("tab-sources"));
  row->addWidget(m_answer, 1);
  row->addWidget(m_sources, 1);
  m_find = appBarButton(this, QIcon(), QStringLiteral("search-find"), QStringLiteral("Find on this page"));
  m_find->setMinimumSize(44, 44);
  showFindToggle(m_find, false);
  row->addWidget(m_find, 0, Qt::AlignVCenter);
  connect(m_answer, &QAbstractButton::clicked, this, &SearchTabBar::answerChosen);
  connect(m_sources, &QAbstractButton::clicked, this, &SearchTabBar::sourcesChosen);
  connect(m_find, &QToolButton::clicked, this, &SearchTabBar::findToggled);
}

void SearchTabBar::setState(bool answerEnabled, bool answerSelected, qsizetype sources, bool findOpen) {
  m_answer->setEnabled(answerEnabled);
  // Setting the checked flag does not emit clicked(), so a redraw cannot come back as a user's
  // choice.
  m_answer->setSelected(answerEnabled && answerSelected);
  const QString label = QStringLiteral("Sources · ") + QString::number(sources);
  if (m_sources->text() != label) {
    m_sources->setText(label);
    m_sources->setAccessibleName(label);
  }
  // Exactly one tab is selected after this: Sources takes over whenever Answer is disabled, even
  // with a count of 0.
  m_sources->setSelected(!(answerEnabled && answerSelected));
  showFindToggle(m_find, findOpen);
}

// The rule is drawn in the one-pixel bottom margin of the layout, where no child covers it.
void SearchTabBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(QRect(0, height() - 1, width(), 1), QColor::fromRgba(palette::lightSand));
}

}  // namespace cartolan
