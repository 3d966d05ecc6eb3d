// The small rounded labels under a file row and in the file details: a
// FileBadge ("scan", another format of the same title) and a TagBadge (a
// tag's name after a small outlined tag icon). Both are chips with fully
// rounded ends, in small muted type on the thumbnails' fill; the text is
// painted as it stands.
#pragma once

#include <QFont>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

class QPainter;

namespace cartolan {

// The chip's text style: 11, weight 500, muted, at the applied text scale.
QFont badgeFont();
// The size of a chip showing `text`, with the tag icon when asked.
QSizeF badgeSize(const QString& text, bool tagIcon = false);
// Paints the chip into `box` (as badgeSize gives it; a narrower box cuts the
// text with an ellipsis).
void paintBadge(QPainter& painter, const QRectF& box, const QString& text, bool tagIcon = false);

// A chip as a widget.
class BadgeChip : public QWidget {
  Q_OBJECT
 public:
  explicit BadgeChip(const QString& text, bool tagIcon = false, QWidget* parent = nullptr);

  const QString& text() const { return m_text; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QString m_text;
  bool m_tagIcon;
};

// A plain value: the text of one badge of a file row.
struct FileBadge {
  QString text;

  // The chip that shows it.
  BadgeChip* build(QWidget* parent = nullptr) const { return new BadgeChip(text, false, parent); }
  bool operator==(const FileBadge&) const = default;
};

// A tag's chip: the outlined tag icon and the tag's name.
class TagBadge : public BadgeChip {
  Q_OBJECT
 public:
  explicit TagBadge(const QString& name, QWidget* parent = nullptr) : BadgeChip(name, true, parent) {}
};

}  // namespace cartolan
