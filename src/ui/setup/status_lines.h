// The lines and the bar that the indexing and repair panels are made of: a
// title, muted and amber texts, monospaced status lines, a one-line name cut
// with an ellipsis, and a thin progress bar. Every text is plain text.
#pragma once

#include <QColor>
#include <QLabel>
#include <QProgressBar>
#include <QString>

class QBoxLayout;
class QHBoxLayout;
class QVBoxLayout;

namespace cartolan {

class ClampedText;
class RunningMark;

// The frame of a status panel, made inside `owner`, which it fills: a plain
// panel around a column whose first row holds the title (stretching) and a
// running mark named `markLabel`; the owner adds its buttons to that row and
// its lines to the column.
struct StatusFrame {
  QVBoxLayout* column = nullptr;
  QHBoxLayout* header = nullptr;
  QLabel* title = nullptr;
  RunningMark* mark = nullptr;
};
StatusFrame makeStatusFrame(QWidget* owner, const QString& markLabel);

void addWidgetTo(QBoxLayout* layout, QWidget* widget);
// Adds `widget` to `layout` and gives it back.
template <class W>
W* addTo(QBoxLayout* layout, W* widget);

// A panel's title in the medium title style.
QLabel* panelTitle(const QString& text, QWidget* parent = nullptr);
// A wrapped line in the small body style.
QLabel* bodyLine(const QString& text = QString(), QWidget* parent = nullptr);
// A wrapped line in the small body style, muted.
QLabel* mutedLine(const QString& text = QString(), QWidget* parent = nullptr);
// A wrapped line in the small body style, in the warning colour (amber).
QLabel* warningLine(const QString& text = QString(), QWidget* parent = nullptr);
// A wrapped monospaced status line (mono at 11) in `colour`.
QLabel* statusLine(const QColor& colour, const QString& text = QString(), QWidget* parent = nullptr);
// One line of the small body style, cut with an ellipsis when too long; in
// the monospaced style when `monospaced`.
ClampedText* oneLine(const QString& text = QString(), bool monospaced = false, QWidget* parent = nullptr);

// A thin, flat progress bar in the accent colour, without text.
class ThinProgressBar : public QProgressBar {
  Q_OBJECT
 public:
  explicit ThinProgressBar(QWidget* parent = nullptr);
  // Shows `fraction`, held within 0..1.
  void setFraction(double fraction);
  double fraction() const;

  static constexpr int kSteps = 1000;
};

template <class W>
W* addTo(QBoxLayout* layout, W* widget) {
  addWidgetTo(layout, widget);
  return widget;
}

}  // namespace cartolan
