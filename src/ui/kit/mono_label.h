// A one-colour label in the monospaced style of status lines (see mono() in
// theme.h): plain text, never markup, following the app's text scale.
#pragma once

#include <QColor>
#include <QLabel>

namespace cartolan {

class MonoLabel : public QLabel {
  Q_OBJECT
 public:
  MonoLabel(const QString& text, const QColor& colour, qreal size, QWidget* parent = nullptr);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void restyle();

  QColor m_colour;
  qreal m_size;
  bool m_restyling = false;
};

}  // namespace cartolan
