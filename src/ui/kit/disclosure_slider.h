// A header row that shows or hides what is under it: an optional divider, a
// header (icon, title with an optional subtitle, and a chevron up when open
// or down when closed) that takes a click, and, when expanded, the children
// in a column indented like the header's text.
//
// The owner keeps the expanded flag: the header's click runs on tap, and the
// owner answers with setExpanded. The header is announced as a button with
// its expanded or collapsed state.
#pragma once

#include <QAbstractButton>
#include <QIcon>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "ui/kit/title_row.h"

namespace cartolan {

class DisclosureHeader;

class DisclosureSlider : public QWidget {
  Q_OBJECT
 public:
  // Takes ownership of the children.
  // The icon is drawn 18 square, usually in rowIconColour().
  DisclosureSlider(const QIcon& icon, const QString& title, std::optional<QString> subtitle, bool expanded,
                   std::function<void()> onTap, QList<QWidget*> children, bool dividerAbove = false,
                   QWidget* parent = nullptr);

  bool isExpanded() const { return m_expanded; }
  void setExpanded(bool expanded);
  void setTitle(const QString& title);
  void setSubtitle(std::optional<QString> subtitle);
  QAbstractButton* header() const;
  QWidget* divider() const { return m_divider; }
  // The column that holds the children; hidden while collapsed.
  QWidget* body() const { return m_body; }

 private:
  DisclosureHeader* m_header = nullptr;
  QWidget* m_divider = nullptr;
  QWidget* m_body = nullptr;
  bool m_expanded = false;
};

// The header row: a RowButton with the icon and a chevron, and the state
// assistive technology reads.
class DisclosureHeader : public RowButton {
  Q_OBJECT
 public:
  DisclosureHeader(const QIcon& icon, const QString& title, std::optional<QString> subtitle,
                   QWidget* parent = nullptr);

  void setExpanded(bool expanded);
  bool isExpanded() const { return m_expanded; }
  const QString& title() const { return row()->title(); }
  QLabel* chevron() const { return row()->trailing(); }

 private:
  bool m_expanded = false;
};

}  // namespace cartolan
