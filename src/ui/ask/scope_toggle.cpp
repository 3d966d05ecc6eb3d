/*
 * Draws a three-way source switch and leaves the choice to its owner. A press emits changed() with
 * the scope of the pressed segment and alters nothing here; the owner's setScope() call then moves
 * the check mark at once and lets the highlight follow by animation. The current segment is not
 * stored: currentSegment() works it out from m_scope, so m_scope has to be set before it is asked.
 * m_position is where the highlight is painted, and it lags behind the scope while the animation
 * runs. The switch paints the track and highlight, and its child buttons draw their text and focus
 * ring above them.
 */
#include "ui/ask/scope_toggle.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QVariantAnimation>
#include <cmath>

#include "ui/kit/plain_text.h"
#include "ui/kit/theme.h"

namespace cartolan {

namespace {

constexpr int kLabelPad = 10;
constexpr qreal kTrackRadius = 12;
constexpr qreal kHighlightRadius = 9;

// One segment: its label, accent when current, muted otherwise, on one line
// cut with an ellipsis. Checked while current; a press never changes that by
// itself, the owner's answer does.
class Segment : public QAbstractButton {
 public:
  // The button's own text goes through literalAmpersands because Qt reads an ampersand there as a
  // shortcut mark; m_label keeps the label as given, for measuring and painting.
  Segment(const QString& label, QWidget* parent) : QAbstractButton(parent) {
    setText(literalAmpersands(label));
    setAccessibleName(label);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    m_label = label;
  }

  QString shownLabel() const {
    // The max keeps the text width from going negative when the segment is narrower than its two
    // pads, as in 16 - 20.
    return QFontMetricsF(chipLabelFont()).elidedText(m_label, Qt::ElideRight, std::max(0, width() - 2 * kLabelPad));
  }

  QSize sizeHint() const override {
    const QFontMetricsF metrics(chipLabelFont());
    return QSize(int(std::ceil(metrics.horizontalAdvance(m_label))) + 2 * kLabelPad, int(std::ceil(metrics.height())));
  }

 protected:
  void nextCheckState() override {}

  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (hasFocus()) {
      painter.setPen(QPen(QColor::fromRgba(palette::teal), 1));
      painter.setBrush(Qt::NoBrush);
      painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kHighlightRadius, kHighlightRadius);
    }
    painter.setPen(QColor::fromRgba(isChecked() ? palette::teal : palette::mutedText));
    painter.setFont(chipLabelFont());
    painter.drawText(QRectF(rect()).adjusted(kLabelPad, 0, -kLabelPad, 0),
                     Qt::AlignCenter | Qt::TextSingleLine, shownLabel());
  }

 private:
  QString m_label;
};

}  // namespace

ScopeToggle::ScopeToggle(const SearchScope& scope, Source first, Source second, const QString& bothLabel,
                         QWidget* parent)
    : QWidget(parent), m_scope(scope), m_first(std::move(first)), m_second(std::move(second)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  const QString labels[] = {m_first.label, m_second.label, bothLabel};
  for (int i = 0; i < 3; ++i) {
    auto* segment = new Segment(labels[i], this);
    segment->setObjectName(QStringLiteral("scope-segment:%1").arg(i));
    connect(segment, &QAbstractButton::clicked, this, [this, i] {
      if (i != currentSegment()) Q_EMIT changed(scopeOf(i));
    });
    m_segments[size_t(i)] = segment;
  }
  m_slide = new QVariantAnimation(this);
  m_slide->setDuration(kSlideMs);
  m_slide->setEasingCurve(QEasingCurve::OutCubic);
  connect(m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    m_position = value.toReal();
    update();
  });
  m_position = currentSegment();
  markCurrent();
}

ScopeToggle::ScopeToggle(const SearchScope& scope, QWidget* parent)
    : ScopeToggle(scope, {SearchScope::kLocal, QStringLiteral("My files")},
                  {SearchScope::kVantorel, QStringLiteral("Vantorel")}, QStringLiteral("Both"), parent) {}

void ScopeToggle::setScope(const SearchScope& scope) {
  if (scope == m_scope) return;
  m_scope = scope;
  const int target = currentSegment();
  markCurrent();
  m_slide->stop();
  // Starting from m_position and not from the old segment keeps a change in mid-slide smooth: at
  // 1.4 on the way to 2, a new target of 0 slides back from 1.4. A hidden switch jumps straight to
  // the target.
  if (isVisible() && m_position != target) {
    m_slide->setStartValue(m_position);
    m_slide->setEndValue(qreal(target));
    m_slide->start();
  } else {
    m_position = target;
    update();
  }
}

int ScopeToggle::currentSegment() const {
  const bool first = m_scope.has(m_first.key);
  const bool second = m_scope.has(m_second.key);
  if (first && second) return 2;
  if (second) return 1;
  return 0;
}

SearchScope ScopeToggle::scopeOf(int segment) const {
  switch (segment) {
    case 1: return SearchScope({m_second.key});
    case 2: return SearchScope({m_first.key, m_second.key});
    default: return SearchScope({m_first.key});
  }
}

bool ScopeToggle::isSliding() const { return m_slide->state() == QAbstractAnimation::Running; }

int ScopeToggle::trackHeight() const {
  // The track is 38 high; a large text scale makes it just tall enough for
  // its labels.
  const int text = int(std::ceil(QFontMetricsF(chipLabelFont()).height()));
  // Labels 17 high give max(38, 17 + 6 + 8 = 31) = 38; labels 30 high give 44.
  return std::max(kTrackHeight, text + 2 * kInset + 8);
}

QSize ScopeToggle::sizeHint() const {
  int widest = 0;
  for (QAbstractButton* segment : m_segments) widest = std::max(widest, segment->sizeHint().width());
  return QSize(3 * widest + 2 * kInset, trackHeight());
}

// This comes to 3 * (20 + 12) + 6 = 102 wide, less than longer labels need; those are then cut
// with an ellipsis.
QSize ScopeToggle::minimumSizeHint() const { return QSize(3 * (2 * kLabelPad + 12) + 2 * kInset, trackHeight()); }

// Both edges are rounded from the same exact third, so neighbours share an edge and no gap or
// overlap appears. At width 301 the third is 98.33 and the segments run from 3 to 101, 101 to 200
// and 200 to 298.
void ScopeToggle::placeSegments() {
  const qreal third = (width() - 2 * kInset) / 3.0;
  const int h = height() - 2 * kInset;
  for (int i = 0; i < 3; ++i) {
    const int left = kInset + int(std::round(i * third));
    const int right = kInset + int(std::round((i + 1) * third));
    m_segments[size_t(i)]->setGeometry(left, kInset, right - left, h);
  }
}

void ScopeToggle::markCurrent() {
  const int current = currentSegment();
  for (int i = 0; i < 3; ++i) m_segments[size_t(i)]->setChecked(i == current);
  update();
}

void ScopeToggle::resizeEvent(QResizeEvent*) { placeSegments(); }

// The vertical policy is fixed, so the height follows sizeHint(); updateGeometry() makes the
// layout ask for it again.
void ScopeToggle::changeEvent(QEvent* event) {
  // A new text scale arrives as a new application font.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) updateGeometry();
  QWidget::changeEvent(event);
}

void ScopeToggle::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Half a pixel in on each side keeps the outline, 1 wide, inside the widget.
  const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(QColor::fromRgba(palette::sand), 1));
  painter.setBrush(QColor::fromRgba(palette::lightSand));
  painter.drawRoundedRect(track, kTrackRadius, kTrackRadius);

  const qreal third = (width() - 2 * kInset) / 3.0;
  const QRectF highlight(kInset + m_position * third, kInset, third, height() - 2 * kInset);
  painter.setPen(QPen(QColor::fromRgba(palette::accentBorder), 1));
  painter.setBrush(QColor::fromRgba(palette::accentFill));
  painter.drawRoundedRect(highlight.adjusted(0.5, 0.5, -0.5, -0.5), kHighlightRadius, kHighlightRadius);
}

}  // namespace cartolan
