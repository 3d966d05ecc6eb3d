// An observable whole number that only goes up: a screen moves it at every
// change of its state, and the card pages it opened follow it (changed()
// makes them build their content again).
#pragma once

#include <QObject>

namespace cartolan {

class ChangeCounter : public QObject {
  Q_OBJECT
 public:
  explicit ChangeCounter(QObject* parent = nullptr) : QObject(parent) {}

  int value() const { return m_value; }
  // Adds 1 and says changed().
  void bump();

 Q_SIGNALS:
  void changed();

 private:
  int m_value = 0;
};

}  // namespace cartolan
