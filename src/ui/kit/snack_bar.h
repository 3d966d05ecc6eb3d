// Snack bars: short messages at the bottom of the window, one at a time. A
// new one replaces the one shown; each goes after its duration (4 s unless
// given), or when its action is taken. One host per window, over everything
// else in it, found from any widget below its parent with maybeOf.
#pragma once

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace cartolan {

struct SnackBarAction {
  QString label;
  std::function<void()> onPressed;
  // Stays past its duration until the action is taken or another snack bar
  // takes its place.
  bool persistent = false;
};

class SnackBarHost : public QWidget {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kDefaultDuration{4000};

  // Lies over the bottom of `parent` and follows its size.
  explicit SnackBarHost(QWidget* parent);

  // The host of the nearest widget at or above `context` that holds one.
  static SnackBarHost* maybeOf(const QWidget* context);

  // Shows `text` in place of any snack bar shown; the action, if any, is a
  // text button at its end that runs (guarded) and hides the bar.
  void show(const QString& text, std::chrono::milliseconds duration = kDefaultDuration,
            std::optional<SnackBarAction> action = std::nullopt);
  // Hides the snack bar shown, if any.
  void hideCurrent();

  // The text of the snack bar shown, or none.
  std::optional<QString> currentText() const;
  // The duration the snack bar shown was given (before any time scale).
  std::chrono::milliseconds currentDuration() const { return m_duration; }

  // Multiplies every duration from now on, so tests need not wait 4 s.
  void setTimeScale(double scale) { m_timeScale = scale; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void place();

  QLabel* m_text = nullptr;
  QPushButton* m_action = nullptr;
  std::function<void()> m_onAction;
  QTimer m_timer;
  std::chrono::milliseconds m_duration{0};
  double m_timeScale = 1.0;
};

}  // namespace cartolan
