// One stage of a run on a status card: a 16-pixel state icon, the stage's
// label (faint while the stage waits), and a short status in the monospaced
// style at the right, which wraps on its own when space is short. The row is
// named "stage:<label>" and carries its state's name in the property "state".
#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace cartolan {

// How far one stage has come; each state has its icon.
enum class StageState {
  waiting,     // an empty circle, light grey
  running,     // a time-lapse circle, accent
  done,        // a check in a circle, accent
  needsModel,  // a download arrow, accent
  problem,     // a struck-through cloud, warning
  key,         // a key outline, warning
};

class StageRow : public QWidget {
  Q_OBJECT
 public:
  explicit StageRow(const QString& label, QWidget* parent = nullptr);

  // Shows `state` with `status` (an empty status hides the status text).
  void set(StageState state, const QString& status);

 private:
  QLabel* m_icon = nullptr;
  QLabel* m_label = nullptr;
  QLabel* m_status = nullptr;
};

}  // namespace cartolan
