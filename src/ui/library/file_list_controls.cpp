/*
 * Lays out the bar once, in the constructor, from the fields it is handed: the count and the sort
 * button on top, then up to two chip rows from one shared builder. The chosen chip is fixed at
 * that moment; a click changes nothing here but goes out through the owner's functions. Each chip
 * row sits in a scroll area whose height hint depends on whether its chips fit, so the bar grows
 * and shrinks with its width.
 */
#include "ui/library/file_list_controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "data/number_format.h"
#include "ui/kit/chip_strip.h"
#include "ui/kit/guarded.h"
#include "ui/kit/mono_label.h"
#include "ui/kit/pill_chip.h"
#include "ui/kit/spacing.h"
#include "ui/kit/theme.h"
#include "ui/library/sort_button.h"

namespace cartolan {

namespace {

// A row of chips that scrolls sideways, by its bar or by the wheel; the bar
// takes room only while the chips overflow.
class ChipRowScroll : public QScrollArea {
 public:
  explicit ChipRowScroll(QWidget* chips, QWidget* parent = nullptr) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidget(chips);
    // Lets the chips' widget fill a wider viewport; when the chips need more than that, their
    // minimum width holds and the row scrolls.
    setWidgetResizable(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    viewport()->setAutoFillBackground(false);
    chips->setAutoFillBackground(false);
  }

  // The fixed vertical policy makes this height binding, so it must include the scroll bar. Chips
  // of 500 by 30 in a viewport 320 wide, with a bar 12 high, give 42; in one 600 wide they give
  // 30. A viewport without width yet counts as no overflow.
  QSize sizeHint() const override {
    const QSize chips = widget()->sizeHint();
    const bool overflows = chips.width() > viewport()->width() && viewport()->width() > 0;
    return {chips.width(), chips.height() + (overflows ? horizontalScrollBar()->sizeHint().height() : 0)};
  }
  QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QScrollArea::resizeEvent(event);
    // The height hint follows from the width, so the parent layout must ask for it again;
    // otherwise a bar that appears on narrowing would take its room from the chips.
    updateGeometry();
  }
  void wheelEvent(QWheelEvent* event) override { wheelSideways(this, event); }
};

}  // namespace

QString FileListControls::countText(qint64 count) {
  return formatCount(count) + (count == 1 ? QStringLiteral(" file") : QStringLiteral(" files"));
}

FileListControls::FileListControls(FileListControlsFields fields, QWidget* parent)
    : QWidget(parent), m_fields(std::move(fields)) {
  setObjectName(QStringLiteral("file-list-controls"));
  auto* column = new QVBoxLayout(this);
  const QMargins side = rowPadding(this, 6, 8);
  column->setContentsMargins(side);
  column->setSpacing(6);

  auto* top = new QHBoxLayout;
  top->setSpacing(8);
  auto* count = new MonoLabel(countText(m_fields.count), QColor::fromRgba(palette::mutedText), 11);
  count->setObjectName(QStringLiteral("file-count"));
  top->addWidget(count);
  top->addStretch(1);
  top->addWidget(new FileSortButton(m_fields.sort, m_fields.descending, [onSort = m_fields.onSort](FileSort s, bool d) {
    if (onSort) onSort(s, d);
  }));
  column->addLayout(top);

  // With a single format, "All" and its chip would list the same files. One author is enough for a
  // row, since other files may have none.
  if (m_fields.formats.size() >= 2)
    column->addWidget(chipRow(QStringLiteral("All"), QStringLiteral("extchip:"), m_fields.formats,
                              m_fields.chosenFormat, m_fields.onFormat));
  if (!m_fields.authors.isEmpty())
    column->addWidget(chipRow(QStringLiteral("Any author"), QStringLiteral("authorchip:"), m_fields.authors,
                              m_fields.chosenAuthor, m_fields.onAuthor));
}

QWidget* FileListControls::chipRow(const QString& allLabel, const QString& keyPrefix, const QStringList& entries,
                                   const std::optional<QString>& chosen,
                                   const std::function<void(std::optional<QString>)>& action) {
  auto* chips = new QWidget;
  auto* row = new QHBoxLayout(chips);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  // A chip's action runs from the event loop, so the owner may replace this bar.
  const auto add = [&](const QString& label, const QString& key, const std::optional<QString>& value) {
    // Compares two optionals: without a choice the first chip is selected, and a chosen value
    // missing from `entries` selects no chip.
    auto* chip = new PillChip(label, chosen == value);
    chip->setObjectName(key);
    // Whole chips: the row scrolls rather than cut them.
    chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(chip, &PillChip::clicked, chip, [chip, action, value] {
      // The chip is the timer's context, so the call is dropped if the chip is destroyed first.
      QTimer::singleShot(0, chip, [chip, action, value] {
        if (action) guarded(chip, [&] { action(value); });
      });
    });
    row->addWidget(chip);
  };
  add(allLabel, keyPrefix + QLatin1Char('*'), std::nullopt);
  for (const QString& entry : entries) add(entry, keyPrefix + entry, entry);
  // Keeps the chips at the left when they are narrower than the row.
  row->addStretch(1);
  return new ChipRowScroll(chips);
}

void FileListControls::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(QRect(0, height() - 1, width(), 1), QColor::fromRgba(palette::lightSand));
}

}  // namespace cartolan
