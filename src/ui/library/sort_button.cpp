/*
 * Turns the menu entries made by the header's template constructor into a styled tool button with
 * a checkable menu. A picked action first gets its old check mark back, and its call then runs
 * from the event loop. The file and group buttons only supply their choices, in the order of their
 * constants, and a label function.
 */
#include "ui/library/sort_button.h"

#include <QEvent>
#include <QFontMetrics>
#include <algorithm>
#include <QMenu>
#include <QTimer>

#include "ui/kit/drawn_icons.h"
#include "ui/kit/guarded.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/theme.h"

namespace cartolan {

namespace {

QString directionWord(FileSort sort, bool descending) {
  switch (sort) {
    case FileSort::name: return descending ? QStringLiteral("Z to A") : QStringLiteral("A to Z");
    case FileSort::size: return descending ? QStringLiteral("largest") : QStringLiteral("smallest");
    case FileSort::modified: return descending ? QStringLiteral("newest") : QStringLiteral("oldest");
    case FileSort::pages: return descending ? QStringLiteral("longest") : QStringLiteral("shortest");
  }
  return {};
}

}  // namespace

SortButton::SortButton(const QList<Entry>& entries, const QString& current, QWidget* parent)
    : QToolButton(parent), m_current(current), m_menu(new QMenu(this)) {
  setObjectName(QStringLiteral("sort-button"));
  // The visible text goes through literalAmpersands because a button reads "&" as a shortcut mark;
  // the accessible name takes the label as it is.
  setText(literalAmpersands(current));
  setToolTip(QStringLiteral("Sort"));
  setAccessibleName(current);
  setAccessibleDescription(QStringLiteral("Sort"));
  setIcon(drawnIcon(DrawnIcon::swapVertical, QColor::fromRgba(palette::mutedText)));
  setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  setPopupMode(QToolButton::InstantPopup);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setTextRole(this, TextRole::bodySmall);

  for (const Entry& entry : entries) {
    // A check mark, not a radio dot: no exclusive group.
    QAction* action = m_menu->addAction(literalAmpersands(entry.label));
    action->setCheckable(true);
    action->setChecked(entry.checked);
    // Triggered, not toggled: the checked entry calls again and keeps its
    // mark. The call waits for the menu to close, so the owner may rebuild
    // this button.
    connect(action, &QAction::triggered, this, [this, action, checked = entry.checked, pick = entry.pick] {
      // Qt has flipped the mark by the time triggered arrives. Picking "Z to A" while "A to Z" is
      // current therefore leaves "A to Z" marked until the owner puts a new button in place.
      action->setChecked(checked);
      // With the button as context, the pending call is dropped if the button is destroyed first.
      QTimer::singleShot(0, this, [this, pick] { guarded(this, pick); });
    });
  }
  // Fusion sizes the check column for the default font only: at a large text
  // scale the entries would be cut, so the menu is made wide enough for them.
  connect(m_menu, &QMenu::aboutToShow, this, [this] {
    const QFontMetrics metrics(m_menu->font());
    int widest = 0;
    for (QAction* action : m_menu->actions()) widest = std::max(widest, metrics.horizontalAdvance(action->text()));
    // Room for the check column and margins grows with the font: a widest text of 100 pixels at a
    // font height of 20 gives 100 + 60 + 24 = 184.
    m_menu->setMinimumWidth(widest + 3 * metrics.height() + 24);
  });
  setMenu(m_menu);
  restyle();
}

void SortButton::restyle() {
  setIconSize(QSize(16, 16));
  setStyleSheet(QStringLiteral("QToolButton { border: 1px solid %1; border-radius: 14px; padding: 4px 12px 4px 9px;"
                               " background-color: %2; color: %3; }"
                               "QToolButton:hover, QToolButton:focus { border-color: %4; }"
                               "QToolButton::menu-indicator { image: none; width: 0px; }")
                    .arg(QColor::fromRgba(palette::sand).name(), QColor::fromRgba(palette::paper).name(),
                         QColor::fromRgba(palette::mutedText).name(), QColor::fromRgba(palette::teal).name()));
}

void SortButton::changeEvent(QEvent* event) {
  // A new font or style changes the size hint, so the layout has to ask again. Calling restyle()
  // from here would recurse, since setStyleSheet itself causes a StyleChange.
  if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) updateGeometry();
  QToolButton::changeEvent(event);
}

QString fileSortLabel(FileSort sort, bool descending) {
  return labelOf(sort) + QStringLiteral(" · ") + directionWord(sort, descending);
}

FileSortButton::FileSortButton(FileSort current, bool descending, Change<FileSort> onChange, QWidget* parent)
    : SortButton(QList<FileSort>(kFileSorts.begin(), kFileSorts.end()), current, descending,
                 Label<FileSort>(fileSortLabel), std::move(onChange), parent) {}

// The lambda picks the labelOf that takes a direction; the bare name would be ambiguous, as file
// orders use it with one argument.
GroupSortButton::GroupSortButton(GroupSort current, bool descending, Change<GroupSort> onChange, QWidget* parent)
    : SortButton(QList<GroupSort>(kGroupSorts.begin(), kGroupSorts.end()), current, descending,
                 Label<GroupSort>([](GroupSort sort, bool down) { return labelOf(sort, down); }), std::move(onChange),
                 parent) {}

}  // namespace cartolan
