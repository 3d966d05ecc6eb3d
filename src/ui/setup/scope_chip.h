// The compact chip with which an indexing panel chooses what to work on: the
// whole library or one part of it, named by a list of labels. It shows the
// chosen part's label ("The whole library" without one) with a small expand
// mark, and opens a menu of "The whole library" and the labels; the choice
// comes back through selected() (none for the whole library). A view: the
// owner passes the new filter back with setFilter().
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QStringList>
#include <optional>

#include "data/scope_filter.h"

#include <QMenu>

namespace cartolan {

class ScopeChip : public QAbstractButton {
  Q_OBJECT
 public:
  // The whole-library entry's value: no label can be equal to it.
  static inline const QString kWholeLibrary = QString(QChar(0)) + QStringLiteral("the whole library");

  ScopeChip(Scope filter, QStringList labels, bool enabled = true, QWidget* parent = nullptr);

  void setFilter(Scope filter);
  const Scope& filter() const { return m_filter; }
  // The text on the chip: the filter's label or "The whole library".
  QString chipText() const;
  // The entry the menu marks when it opens: kWholeLibrary without a filter;
  // else the first label the filter's label ends with, else the first label.
  QString markedValue() const;
  // The menu while it is open, else null.
  QMenu* openMenu() const { return m_menu; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 Q_SIGNALS:
  // A menu entry was chosen: its label, or none for the whole library.
  void selected(const std::optional<QString>& label);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void showMenu();
  QRectF textRect() const;

  Scope m_filter;
  QStringList m_labels;
  QPointer<QMenu> m_menu;
};

}  // namespace cartolan
