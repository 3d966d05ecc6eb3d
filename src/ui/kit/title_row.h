// A row of a settings or status list: an optional leading icon, the title in
// the large label style with an optional subtitle under it in the small body
// style, and an optional trailing icon (a chevron, an open-elsewhere mark).
// The icons are usually drawn in the muted text colour (rowIconColour).
// RowButton makes the whole row one button.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QIcon>
#include <QString>
#include <QWidget>
#include <optional>

class QLabel;

namespace cartolan {

// An icon of a row and its size in pixels.
struct RowIcon {
  QIcon icon;
  int size;
};

// The colour of a row's icons: the muted text colour.
QColor rowIconColour();

class TitleRow : public QWidget {
  Q_OBJECT
 public:
  TitleRow(std::optional<RowIcon> leading, const QString& title, std::optional<QString> subtitle,
           std::optional<RowIcon> trailing, QWidget* parent = nullptr);

  const QString& title() const { return m_title; }
  void setTitle(const QString& title);
  void setSubtitle(const std::optional<QString>& subtitle);
  QLabel* subtitleLabel() const { return m_subtitle; }
  // The trailing icon, or null.
  QLabel* trailing() const { return m_trailing; }
  // Shows another trailing icon at the same size; nothing when the row has none.
  void setTrailingIcon(const QIcon& icon);
  // The same for the leading icon.
  void setLeadingIcon(const QIcon& icon);
  QLabel* heading() const { return m_heading; }
  // Where the title starts, from the row's left edge.
  int textIndent() const;

 private:
  QString m_title;
  QLabel* m_heading = nullptr;
  QLabel* m_leading = nullptr;
  QLabel* m_subtitle = nullptr;
  QLabel* m_trailing = nullptr;
  int m_leadingSize = 0;
  int m_trailingSize = 0;
};

// Paints the feedback of a row that is one button: a light fill under the
// pointer, a ring with the focus; nothing otherwise.
void paintRowFeedback(QAbstractButton* row);

// A TitleRow that takes a click anywhere on it; Space presses it when it has
// the focus. Under the pointer it takes a light fill, with the focus a ring.
class RowButton : public QAbstractButton {
  Q_OBJECT
 public:
  RowButton(std::optional<RowIcon> leading, const QString& title, std::optional<QString> subtitle,
            std::optional<RowIcon> trailing, QWidget* parent = nullptr);

  TitleRow* row() const { return m_row; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TitleRow* m_row = nullptr;
};

}  // namespace cartolan
