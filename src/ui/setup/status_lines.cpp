/*
 * Builds the labels, the panel frame and the progress bar that status panels are put together
 * from. The wrapped body-style lines and the title go through one helper, so wrapping, text role
 * and colour are applied in the same order. The functions hand back widgets that the caller places
 * in a layout or gives a parent, and keep no state between calls.
 */
#include "ui/setup/status_lines.h"

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ui/kit/clamped_text.h"
#include "ui/kit/mono_label.h"
#include "ui/kit/panel.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/running_mark.h"
#include "ui/kit/theme.h"

namespace cartolan {

namespace {

// Without a colour no style sheet is set, so the text role alone decides how the line looks, as
// for a panel title.
QLabel* wrapped(const QString& text, TextRole role, std::optional<QRgb> colour, QWidget* parent) {
  QLabel* label = plainLabel(text, parent);
  label->setWordWrap(true);
  setTextRole(label, role);
  if (colour) label->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(*colour).name()));
  return label;
}

}  // namespace

QLabel* panelTitle(const QString& text, QWidget* parent) {
  return wrapped(text, TextRole::titleMedium, std::nullopt, parent);
}

QLabel* bodyLine(const QString& text, QWidget* parent) {
  return wrapped(text, TextRole::bodySmall, palette::bodyText, parent);
}

QLabel* mutedLine(const QString& text, QWidget* parent) {
  return wrapped(text, TextRole::bodySmall, palette::mutedText, parent);
}

QLabel* warningLine(const QString& text, QWidget* parent) {
  return wrapped(text, TextRole::bodySmall, palette::warningText, parent);
}

QLabel* statusLine(const QColor& colour, const QString& text, QWidget* parent) {
  auto* label = new MonoLabel(text, colour, 11, parent);
  label->setWordWrap(true);
  return label;
}

ClampedText* oneLine(const QString& text, bool monospaced, QWidget* parent) {
  auto* line = new ClampedText(text, 1, parent);
  if (monospaced) {
    // Only the font is taken from mono(), so the colour has to be given separately by the style
    // sheet.
    line->setFont(mono(QColor::fromRgba(palette::bodyText), 11).font());
    line->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(palette::bodyText).name()));
  } else {
    setTextRole(line, TextRole::bodySmall);
  }
  return line;
}

// Lives here because the header only forward-declares QBoxLayout; the addTo() template can then be
// used without the full type.
void addWidgetTo(QBoxLayout* layout, QWidget* widget) { layout->addWidget(widget); }

// `owner` must not have a layout yet, as a Qt widget takes only one.
StatusFrame makeStatusFrame(QWidget* owner, const QString& markLabel) {
  auto* fill = new QVBoxLayout(owner);
  fill->setContentsMargins(0, 0, 0, 0);
  auto* body = new QWidget;
  StatusFrame frame;
  frame.column = new QVBoxLayout(body);
  frame.column->setContentsMargins(0, 0, 0, 0);
  frame.column->setSpacing(6);
  frame.header = new QHBoxLayout;
  frame.header->setSpacing(8);
  frame.title = panelTitle(QString());
  frame.header->addWidget(frame.title, 1);
  frame.mark = new RunningMark(markLabel);
  frame.header->addWidget(frame.mark);
  // The title and the mark were added to a header that belonged to no widget; joining it to the
  // column makes `body` their parent.
  frame.column->addLayout(frame.header);
  fill->addWidget(new Panel(body, QMargins(16, 14, 16, 12)));
  return frame;
}

ThinProgressBar::ThinProgressBar(QWidget* parent) : QProgressBar(parent) {
  setObjectName(QStringLiteral("progress"));
  setRange(0, kSteps);
  // A new QProgressBar stands at -1, below its range; setting 0 makes fraction() start at 0.
  setValue(0);
  setTextVisible(false);
  setFixedHeight(4);
  setStyleSheet(QStringLiteral("QProgressBar { border: none; border-radius: 2px; background: %1; }"
                               "QProgressBar::chunk { border-radius: 2px; background: %2; }")
                    .arg(QColor::fromRgba(palette::lightSand).name(), QColor::fromRgba(palette::teal).name()));
}

// Not-a-number would pass through std::clamp unchanged, so it is replaced first; infinity becomes
// 0 too, not 1. Otherwise the value is clamped and rounded to a step: 0.3337 gives 333.7, stored
// as 334, and fraction() then returns 0.334.
void ThinProgressBar::setFraction(double fraction) {
  if (!std::isfinite(fraction)) fraction = 0;
  setValue(int(std::lround(std::clamp(fraction, 0.0, 1.0) * kSteps)));
}

double ThinProgressBar::fraction() const { return double(value()) / kSteps; }

}  // namespace cartolan
