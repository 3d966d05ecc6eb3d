/*
 * Stacks a sort row, a scroll area and an empty text in one column, and swaps the button and the
 * content on demand. Both setters hide the old widget at once but delete it only from the event
 * loop, because a redraw is often started by a control inside that widget.
 */
#include "ui/library/sorted_list_pane.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/kit/plain_text.h"
#include "ui/kit/spacing.h"
#include "ui/kit/theme.h"
#include "ui/library/sort_button.h"

namespace cartolan {

SortedListPane::SortedListPane(const QString& emptyText, Qt::Alignment emptyAlignment, QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);

  m_sortRow = new QWidget(this);
  m_sortRow->setObjectName(QStringLiteral("list-sort"));
  auto* sortLine = new QHBoxLayout(m_sortRow);
  sortLine->setContentsMargins(rowPadding(this, 6, 0));
  // The stretch is item 0 and pushes the button to the right; setSortButton relies on it staying
  // there.
  sortLine->addStretch(1);
  m_sortRow->hide();
  column->addWidget(m_sortRow);

  m_scroll = new QScrollArea(this);
  m_scroll->setWidgetResizable(true);
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  column->addWidget(m_scroll, 1);

  m_empty = plainLabel(emptyText, this);
  m_empty->setObjectName(QStringLiteral("list-empty"));
  m_empty->setWordWrap(true);
  setTextRole(m_empty, TextRole::bodyMedium);
  m_empty->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(palette::mutedText).name()));
  m_empty->setAlignment(emptyAlignment);
  m_empty->setContentsMargins(rowPadding(this, 14, 14));
  m_empty->hide();
  column->addWidget(m_empty, 1);
}

// Clears everything after the stretch, then adds the new button. The button must be a fresh one:
// passing the one already shown would schedule it for deletion.
void SortedListPane::setSortButton(SortButton* button) {
  auto* line = static_cast<QHBoxLayout*>(m_sortRow->layout());
  while (line->count() > 1) {
    QLayoutItem* item = line->takeAt(1);
    if (QWidget* old = item->widget()) {
      old->hide();
      old->deleteLater();  // it may be the button whose menu led here
    }
    delete item;
  }
  if (button) {
    line->addWidget(button);
    button->show();  // at once, not when the layout gets round to it
  }
  m_sortRow->setVisible(button != nullptr);
}

void SortedListPane::setContent(QWidget* content, bool empty) {
  // Read before the old content is taken out, since the scroll range changes with it.
  const int scrolled = m_scroll->verticalScrollBar()->value();
  if (QWidget* old = m_scroll->takeWidget()) {
    old->hide();
    old->deleteLater();  // it may hold the control whose action led here
  }
  m_scroll->setWidget(content);
  if (scrolled > 0) {
    // The new content has its height only after the layout has run, so the position is set one
    // turn later. The scroll bar clamps it: 900 saved with a new maximum of 400 ends at 400.
    QTimer::singleShot(0, m_scroll, [scroll = QPointer<QScrollArea>(m_scroll), scrolled] {
      if (scroll) scroll->verticalScrollBar()->setValue(scrolled);
    });
  }
  m_scroll->setVisible(!empty);
  m_empty->setVisible(empty);
}

}  // namespace cartolan
