// A rounded chip holding an optional 13-pixel icon and a one-line label (11,
// weight 600, cut with an ellipsis when space is short). Selected: teal on the
// accent fill and border. Not selected: light sand with a sand border, in the
// muted text colour, or silenced when muted. The whole chip takes the tap
// (clicked(); Space also presses it when it has the focus).
//
// The label is outside text as often as not and is painted as it stands: no
// markup, no shortcut letter.
#pragma once

#include <QAbstractButton>
#include <QIcon>
#include <QString>

namespace cartolan {

class PillChip : public QAbstractButton {
  Q_OBJECT
 public:
  explicit PillChip(const QString& label, bool selected = false, const QIcon& icon = QIcon(), bool muted = false,
                    QWidget* parent = nullptr);

  const QString& label() const { return m_label; }
  void setLabel(const QString& label);
  bool isSelected() const { return m_selected; }
  void setSelected(bool selected);
  bool isMuted() const { return m_muted; }
  void setMuted(bool muted);
  void setChipIcon(const QIcon& icon);

  // The colour of the icon and the label in the current look.
  QColor foreground() const;
  // The label as painted at the chip's current width.
  QString shownLabel() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QFont labelFont() const;
  QRectF labelRect() const;

  QString m_label;
  QIcon m_icon;
  bool m_selected = false;
  bool m_muted = false;
};

}  // namespace cartolan
