// A small busy spinner (13 by 13 in every use): a teal arc of stroke 2 that
// turns while the mark is shown. Assistive technology sees it as an animation
// named by its label ("Indexing", "Syncing", …) and hears a new label as a
// name change.
#pragma once

#include <QString>
#include <QWidget>

class QVariantAnimation;

namespace cartolan {

class RunningMark : public QWidget {
  Q_OBJECT
 public:
  explicit RunningMark(const QString& label, int size = 13, QWidget* parent = nullptr);

  const QString& label() const { return m_label; }
  void setLabel(const QString& label);
  // True while the arc turns: from showing to hiding.
  bool isTurning() const;

  QSize sizeHint() const override { return {m_size, m_size}; }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QString m_label;
  int m_size = 13;
  qreal m_turn = 0;  // degrees
  QVariantAnimation* m_animation = nullptr;
};

}  // namespace cartolan
