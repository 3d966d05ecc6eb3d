// The panel of an empty state: a box as wide as its space, radius 14, a
// dotted dark-sand border on paper, 20 pixels of room at the sides and 28 at
// top and bottom, around a column the caller fills.
#pragma once

#include <QWidget>

class QVBoxLayout;

namespace cartolan {

class DottedPanel : public QWidget {
  Q_OBJECT
 public:
  explicit DottedPanel(QWidget* parent = nullptr);

  QVBoxLayout* column() const { return m_column; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* m_column = nullptr;
};

}  // namespace cartolan
