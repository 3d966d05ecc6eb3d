/*
 * Shows how far the meaning index has come and offers at most one action at a time: start, pause
 * or fetch the model. read() has readCounts() run off the window's thread, the result lands in
 * m_counts, and redraw() derives the lines, the bar and the buttons from it together with the
 * runner's live progress. Whatever may change the counts goes through read(); a new error or model
 * state needs only redraw(). redraw() also runs before the first counts arrive, which m_turn.known
 * tells apart.
 */
#include "ui/setup/meaning_index_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <utility>

#include "data/cartolan_database.h"
#include "data/number_format.h"
#include "data/read_beside.h"
#include "data/settings_repository.h"
#include "data/sqlite/connection.h"
#include "data/ui_trace.h"
#include "data/vector_repository.h"
#include "ui/kit/clamped_text.h"
#include "ui/kit/guarded.h"
#include "ui/kit/panel.h"
#include "ui/kit/relative_time.h"
#include "ui/kit/run_button.h"
#include "ui/kit/running_mark.h"
#include "ui/kit/shown.h"
#include "ui/kit/theme.h"
#include "ui/setup/status_lines.h"

namespace cartolan {

// Static and handed its connection because it runs away from the window's thread: it must touch no
// widget or member of the panel.
MeaningCounts MeaningIndexPanel::readCounts(sqlite::Connection& connection) {
  MeaningCounts counts;
  // kEligibleFiles continues a SELECT, and must name the files f and end in a condition, as the
  // set-aside count appends further AND terms to it.
  const std::string eligible = std::string("SELECT count(*) ") + VectorRepository::kEligibleFiles;
  counts.vectors = UiTrace::time("meaning.countFor", [&] { return VectorRepository(connection).countFor(); });
  counts.eligible = UiTrace::time("meaning.total", [&] { return connection.queryInteger(eligible); });
  // Of those, the files whose meaning pass is done without a vector of the model.
  counts.setAside = UiTrace::time("meaning.setAside", [&] {
    // IS NOT also matches a null vector_model, which <> would skip: a file finished with no model
    // recorded counts as set aside.
    return connection.queryInteger(eligible + " AND f.meaning_done = 1 AND f.vector_model IS NOT ?",
                                   VectorRepository::kModelId);
  });
  counts.lastFinished = UiTrace::time("meaning.lastRun", [&] {
    return SettingsRepository(connection).timestamp(QStringLiteral("meaning_index_last_finished_at"));
  });
  return counts;
}

// The wording gets coarser as the time grows: 100 files make 141.5 s, so "about 2 min"; 5,000 make
// 1.97 h, written with one decimal; 10,000 make 3.93 h, so "about 4 h".
QString MeaningIndexPanel::estimate(qint64 files) {
  if (files < 1) return QStringLiteral("no time at all");
  const double hoursLeft = double(files) * kSecondsPerFile / 3600.0;
  if (hoursLeft < 1) {
    // "about 0 min" would promise no time for work still to do.
    const qint64 minutes = std::llround(hoursLeft * 60);
    if (minutes < 1) return QStringLiteral("under a minute");
    return QStringLiteral("about %1 min").arg(formatCount(minutes));
  }
  if (hoursLeft < 3) return QStringLiteral("about %1 h").arg(formatDecimal(1, hoursLeft));
  return QStringLiteral("about %1 h").arg(formatCount(std::llround(hoursLeft)));
}

// Cut to whole minutes, not rounded: 59 min 59 s reads "59 min", and 90 min becomes 1.5 hours. A
// negative time reads "under a minute".
QString MeaningIndexPanel::hours(std::chrono::milliseconds left) {
  const qint64 minutes = std::chrono::duration_cast<std::chrono::minutes>(left).count();
  if (minutes > 59) return formatDecimal(1, double(minutes) / 60.0) + QStringLiteral(" h");
  if (minutes < 1) return QStringLiteral("under a minute");
  return QStringLiteral("%1 min").arg(formatCount(minutes));
}

MeaningIndexPanel::MeaningIndexPanel(CartolanDatabase& database, PassCRunner* runner,
                                     std::optional<QString> lastError, std::function<void()> onStart, QWidget* parent)
    : QWidget(parent), m_database(database), m_lastError(std::move(lastError)), m_onStart(std::move(onStart)) {
  setObjectName(QStringLiteral("meaning-index-panel"));
  const StatusFrame frame = makeStatusFrame(this, QStringLiteral("Building the meaning index"));
  QVBoxLayout* column = frame.column;
  m_title = frame.title;
  m_mark = frame.mark;
  m_button = addTo(frame.header, new RunButton(false, false, [this] { press(); }));
  m_getModelButton = addTo(frame.header, new QPushButton(QStringLiteral("Get it · 295 MB")));
  m_getModelButton->setObjectName(QStringLiteral("meaning-get-model"));
  makeTextButton(m_getModelButton);
  m_getModelButton->hide();
  connect(m_getModelButton, &QPushButton::clicked, this, [this] {
    // Called through a copy: should opening the download lead to setModel(), m_getModel is
    // replaced while the function is still running.
    const std::function<void()> open = m_getModel;
    if (open) guarded(this, open);
  });

  m_status = addTo(column, statusLine(QColor::fromRgba(palette::bodyText)));
  m_status->setObjectName(QStringLiteral("meaning-status"));
  m_lastBuilt = addTo(column, mutedLine());
  m_bar = addTo(column, new ThinProgressBar);
  m_current = addTo(column, oneLine());
  m_message = addTo(column, mutedLine());
  m_error = addTo(column, warningLine());
  m_error->setObjectName(QStringLiteral("meaning-error"));
  column->addWidget(mutedLine(QStringLiteral(
      "Finds documents that are about what you asked, even when they never use your words. Runs on this device and "
      "nothing leaves it. Best started when the computer can stay on — a large library takes hours, and it carries "
      "on in the background.")));
  // Comes last because it redraws and so needs the widgets above to exist; it also starts the
  // first read.
  setRunner(runner);
}

void MeaningIndexPanel::setRunner(PassCRunner* runner) {
  // Drops the former runner's signal, which would otherwise go on triggering reads here. On the
  // first call the handle is empty and this does nothing.
  disconnect(m_listening);
  m_runner = runner;
  if (runner) {
    // Every notification carries a new progress: the counts follow the pass.
    m_listening = connect(runner, &PassCRunner::changed, this, [this] {
      // Hidden (a folded section, a page behind another), it counts once it
      // is shown again.
      if (!isVisible()) {
        // However many notifications come while hidden, they fold into one flag, so the next show
        // costs one read.
        m_behind = true;
        return;
      }
      read();
      redraw();
    });
  }
  read();
  redraw();
}

void MeaningIndexPanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!std::exchange(m_behind, false)) return;
  read();
  redraw();
}

void MeaningIndexPanel::setLastError(const std::optional<QString>& lastError) {
  m_lastError = lastError;
  redraw();
}

void MeaningIndexPanel::setModel(bool present, std::function<void()> getModel) {
  m_modelPresent = present;
  m_getModel = std::move(getModel);
  redraw();
}

void MeaningIndexPanel::read() {
  // The counts go over every file of the library: they are read beside the
  // window's thread, one read at a time, and the panel redraws once they
  // come. A read asked for meanwhile follows the one under way.
  readInTurn(
      this, m_turn, m_database.connection(), &MeaningIndexPanel::readCounts,
      [this](MeaningCounts counts) {
        m_counts = counts;
        redraw();
      },
      [this] { read(); });
}

// The QPointer turns null when the runner is destroyed, so this is false then; redraw() relies on
// that before it follows m_runner.
bool MeaningIndexPanel::running() const { return m_runner && m_runner->progress().running; }

void MeaningIndexPanel::press() {
  if (running())
    m_runner->stop();
  else if (m_onStart)
    m_onStart();
}

void MeaningIndexPanel::redraw() {
  // Set-aside files leave the goal, or the index could never be complete: 120 eligible with 20 set
  // aside make 100, reached at 100 vectors. With no file left to count, allDone stays false.
  const qint64 withText = m_counts.eligible - m_counts.setAside;
  const bool allDone = withText >= 1 && m_counts.vectors >= withText;
  const bool isRunning = running();
  const QString aside = m_counts.setAside >= 1
                            ? QStringLiteral(" · %1 set aside, too little text").arg(formatCount(m_counts.setAside))
                            : QString();

  m_title->setText(isRunning ? QStringLiteral("Building the meaning index") : QStringLiteral("Build the meaning index"));
  setShown(m_mark, isRunning);

  const QString have = (withText == 1 ? QStringLiteral("%1 of %2 file has a vector")
                                      : QStringLiteral("%1 of %2 files have a vector"))
                           .arg(formatCount(m_counts.vectors), formatCount(withText));
  // The order of the cases matters: counts not yet read are zeros that must not pass for a result,
  // and a full index is announced even while a pass still runs.
  if (!m_turn.known) {
    m_status->clear();  // nothing is said before the counts come
  } else if (allDone) {
    m_status->setText((withText == 1 ? QStringLiteral("The 1 file with enough text has a vector")
                                     : QStringLiteral("All %1 files with enough text have a vector").arg(formatCount(withText))) +
                      aside);
  } else if (isRunning) {
    const std::optional<std::chrono::milliseconds> left = m_runner->progress().remaining();
    m_status->setText(have + (left ? QStringLiteral(" · %1 left").arg(hours(*left)) : QString()) + aside);
  } else if (!m_modelPresent) {
    // No time to promise: nothing can be built before the model is here.
    m_status->setText(have + QStringLiteral(" · needs the meaning model, a one-time download") + aside);
  } else {
    m_status->setText(have + QStringLiteral(" · ") + estimate(withText - m_counts.vectors) + aside);
  }

  const bool showLast = !isRunning && m_counts.lastFinished.has_value();
  if (showLast) m_lastBuilt->setText(QStringLiteral("last built ") + ago(m_counts.lastFinished->toMSecsSinceEpoch()));
  setShown(m_lastBuilt, showLast);

  // A pause asked for before this panel was made still reads "Pausing…".
  // A run that ends by itself under the focus leaves it on the panel, not
  // on Start nor on the model's download that may come in the button's stead.
  const bool work = m_turn.known && !(allDone || withText < 1);
  // During a run the button stays whatever the counts say, so that Pause can be reached; a start
  // needs known, unfinished work and the model. isRunning is tested before stopRequested() because
  // the runner may be null.
  m_button->setRunStateAndShown(this, isRunning, m_counts.vectors >= 1, isRunning && m_runner->stopRequested(),
                                isRunning || (work && m_modelPresent));
  setShown(m_getModelButton, !isRunning && work && !m_modelPresent);

  // withText > 0 also keeps a zero divisor out of the fraction. 30 vectors of 120 files fill a
  // quarter, and the bar stays after a pause to show what is already built.
  const bool showBar = withText > 0 && (isRunning || m_counts.vectors > 0);
  if (showBar) m_bar->setFraction(double(m_counts.vectors) / double(withText));
  setShown(m_bar, showBar);

  // A file name belongs to a live pass, a message to a runner at rest; a hidden line keeps its old
  // text until it is set again.
  const std::optional<QString> current = isRunning ? m_runner->progress().currentName : std::nullopt;
  if (current) m_current->setText(*current);
  setShown(m_current, current.has_value());
  const std::optional<QString> message = !isRunning && m_runner ? m_runner->progress().message : std::nullopt;
  if (message) m_message->setText(*message);
  setShown(m_message, message.has_value());
  if (m_lastError) m_error->setText(*m_lastError);
  setShown(m_error, m_lastError.has_value());
}

}  // namespace cartolan
