/*
 * Counts with SQL how much of the library is still to be read in full, and draws those numbers
 * together with the run's progress and the start button. The setters store what the owner reports;
 * those that can change the counts also call read(), which runs readCounts() away from the
 * window's thread and takes the result back on it. redraw() derives the widgets from the members
 * alone, so one event can draw twice: at once with the old counts, then again with the new ones.
 * The constructor builds the widgets, chip included, before its first redraw(), which relies on
 * them.
 */
#include "ui/setup/deep_read_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <exception>
#include <optional>
#include <vector>

#include "data/cartolan_database.h"
#include "data/file_repository.h"
#include "data/library_counts.h"
#include "data/number_format.h"
#include "data/read_beside.h"
#include "data/sqlite/connection.h"
#include "data/ui_trace.h"
#include "ui/kit/clamped_text.h"
#include "ui/kit/guarded.h"
#include "ui/kit/panel.h"
#include "ui/kit/relative_time.h"
#include "ui/kit/run_button.h"
#include "ui/kit/running_mark.h"
#include "ui/kit/shown.h"
#include "ui/kit/theme.h"
#include "ui/setup/scope_chip.h"
#include "ui/setup/status_lines.h"

namespace cartolan {

namespace {

// The conditions of the three counts, each followed by the scope's fragment.
// A file row keeps the attempts of its deep-read job and whether its quick
// read failed (triggers keep them with the jobs), so without a scope the
// counts are read from file_by_status alone.
constexpr const char* kCounts =
    "SELECT COUNT(*) AS files,"
    " COALESCE(SUM(CASE WHEN deep_pages > 0 THEN 1 ELSE 0 END), 0) AS started,"
    " COALESCE(SUM(CASE WHEN deep_attempts < ? THEN 1 ELSE 0 END), 0) AS runnable"
    " FROM file INDEXED BY file_by_status"
    " WHERE index_status = 'passA' AND present = 1 AND primary_file_id IS NULL AND page_count > 0";
// Files where the quick read failed are left out here; readCounts() asks LibraryCounts for the
// unreadable ones instead. INDEXED BY makes SQLite refuse to prepare the query when the index is
// missing or unusable, so dropping or renaming file_by_status breaks these counts at once instead
// of slowing them down.
constexpr const char* kWaiting =
    "SELECT COUNT(*) FROM file INDEXED BY file_by_status"
    " WHERE index_status = 'pending' AND present = 1 AND primary_file_id IS NULL AND quick_failed = 0";
// Takes 'indexed' files as well as 'passA' ones, unlike the first query, so a file that moves on
// to 'indexed' keeps its pages in both sums. SUM over no rows is NULL, hence the COALESCE to 0.
constexpr const char* kPages =
    "SELECT COALESCE(SUM(deep_pages), 0) AS done, COALESCE(SUM(page_count), 0) AS total"
    " FROM file INDEXED BY file_by_status"
    " WHERE index_status IN ('passA', 'indexed') AND present = 1 AND primary_file_id IS NULL AND page_count > 0";

// The deep read gives a file up after this many attempts.
constexpr qint64 kGiveUpAttempts = 3;

// The query with the scope's fragment after its conditions, its own arguments
// bound first and the fragment's after them.
sqlite::Statement scoped(sqlite::Connection& connection, const char* sql, const SqlFragment& scope,
                         std::vector<sqlite::Value> arguments = {}) {
  // A folder being removed is gone: its files are not counted.
  const QString kept = FileRepository::inKeptFolder(connection, QStringLiteral("file"));
  // The fragments are appended as further conditions, so each query above has to end inside its
  // WHERE clause; a GROUP BY or ORDER BY at its end would break the joined text.
  sqlite::Statement statement = connection.prepare(
      (QLatin1String(sql) + (kept.isEmpty() ? QString() : QStringLiteral(" AND ") + kept) + scope.andClause())
          .toStdString());
  // SQLite numbers plain question marks from left to right. The one in kCounts stands in the
  // SELECT list, before those of the scope, so with a scope of one argument x the bound list is 3,
  // x.
  arguments.insert(arguments.end(), scope.arguments.begin(), scope.arguments.end());
  statement.bindValues(arguments);
  // An aggregate without GROUP BY gives exactly one row, even for an empty library. One step is
  // therefore enough, and the callers read row() without asking whether there is one.
  statement.step();
  return statement;
}

}  // namespace

// Runs the same query as readCounts() and keeps one column, so the two cannot disagree on what is
// runnable. A file with 2 attempts still counts, one with 3 does not.
qint64 DeepReadPanel::runnableCount(sqlite::Connection& connection, const Scope& scope) {
  const SqlFragment fragment = scope ? scope->forAlias(QStringLiteral("file")) : SqlFragment{};
  return scoped(connection, kCounts, fragment, {kGiveUpAttempts}).row().integer("runnable");
}

// Works only from its arguments and touches no member, which is what lets read() run it on another
// thread.
DeepReadCounts DeepReadPanel::readCounts(sqlite::Connection& connection, const Scope& scope) {
  const SqlFragment fragment = scope ? scope->forAlias(QStringLiteral("file")) : SqlFragment{};
  DeepReadCounts counts;
  UiTrace::time("deepRead.counts", [&] {
    sqlite::Statement row =
        scoped(connection, kCounts, fragment, {kGiveUpAttempts});
    counts.files = row.row().integer("files");
    counts.started = row.row().integer("started");
    counts.runnable = row.row().integer("runnable");
  });
  // The count has no column name in kWaiting, so it is read by position.
  counts.waiting = UiTrace::time("deepRead.waiting", [&] { return scoped(connection, kWaiting, fragment).row().integer(0); });
  UiTrace::time("deepRead.pages", [&] {
    sqlite::Statement row = scoped(connection, kPages, fragment);
    counts.done = row.row().integer("done");
    counts.total = row.row().integer("total");
  });
  counts.notQuickRead =
      UiTrace::time("deepRead.notQuickRead", [&] { return LibraryCounts(connection).unreadableCount(scope); });
  return counts;
}

QString DeepReadPanel::idleStatus(const DeepReadCounts& counts) {
  // A file whose deep read gave up still counts in files, so that has to be 0 as well. With files
  // 2 and runnable 0 the parts below are used, and they report the 2 as unreadable.
  if (counts.runnable == 0 && counts.waiting == 0 && counts.files == 0) {
    if (counts.notQuickRead == 0) return QStringLiteral("Every file has been indexed.");
    return QStringLiteral("Every file has been indexed, except %1 that could not be read — see “Could not be read”.")
        .arg(formatCount(counts.notQuickRead));
  }
  QStringList parts{QStringLiteral("%1 of %2 pages").arg(formatCount(counts.done), formatCount(counts.total))};
  if (counts.runnable > 0)
    parts << QStringLiteral("%1 %2 left")
                 .arg(formatCount(counts.runnable), counts.runnable == 1 ? QStringLiteral("file") : QStringLiteral("files"));
  if (counts.waiting > 0)
    parts << QStringLiteral("%1 waiting for Quick indexing — Start reads %2 first")
                 .arg(formatCount(counts.waiting), counts.waiting == 1 ? QStringLiteral("it") : QStringLiteral("them"));
  // Files minus runnable gives those whose deep read gave up. Files the quick read could not read
  // are not among files, so they are added: with files 10, runnable 7 and notQuickRead 2, the line
  // says 10 - 7 + 2 = 5.
  const qint64 unreadable = counts.files - counts.runnable + counts.notQuickRead;
  if (unreadable > 0) parts << QStringLiteral("%1 could not be read — see “Could not be read”").arg(formatCount(unreadable));
  QString status = parts.join(QStringLiteral(" · ")) + QLatin1Char('.');
  if (counts.runnable >= 1)
    status += QStringLiteral(" Most pages carry selectable text and cost almost nothing; the scans among them are the hours.");
  return status;
}

DeepReadPanel::DeepReadPanel(CartolanDatabase& database, bool quickFirstRunning, PassBProgress progress,
                             std::optional<QDateTime> lastFinished, std::function<void()> onStart, Scope scope,
                             QStringList scopeChoices, OnScope onScope, QWidget* parent)
    : QWidget(parent),
      m_database(database),
      m_quickFirstRunning(quickFirstRunning),
      m_progress(std::move(progress)),
      m_lastFinished(std::move(lastFinished)),
      m_onStart(std::move(onStart)),
      m_scope(std::move(scope)),
      m_scopeChoices(std::move(scopeChoices)),
      m_onScope(std::move(onScope)) {
  setObjectName(QStringLiteral("deep-read-panel"));
  const StatusFrame frame = makeStatusFrame(this, QStringLiteral("Deep indexing"));
  QVBoxLayout* column = frame.column;
  m_title = frame.title;
  m_mark = frame.mark;
  m_button = addTo(frame.header, new RunButton(false, false, [this] {
                     if (m_onStart) m_onStart();
                   }));

  m_chipBox = new QWidget;
  m_chipRow = new QHBoxLayout(m_chipBox);
  m_chipRow->setContentsMargins(0, 0, 0, 0);
  m_chipRow->addStretch();
  column->addWidget(m_chipBox);
  // Has to come before the first redraw(), which asks m_chip for its filter.
  placeChip();

  column->addWidget(mutedLine(QStringLiteral(
      "Reads the rest of every file, so you can find phrases inside them. A few files are quick; a large library is "
      "hours to days, so it is best started when the computer can stay on.")));
  m_status = addTo(column, statusLine(QColor::fromRgba(palette::bodyText)));
  m_status->setObjectName(QStringLiteral("deep-status"));
  m_lastBuilt = addTo(column, mutedLine());
  m_current = addTo(column, oneLine());
  m_message = addTo(column, mutedLine());
  m_bar = addTo(column, new ThinProgressBar);
  // The counts arrive later, so the redraw() that follows leaves the status line empty and shows
  // no numbers yet.
  read();
  redraw();
}

void DeepReadPanel::setProgress(const PassBProgress& progress) {
  m_progress = progress;
  read();
  redraw();
}

// Reads no counts: the flag only changes the status line, the title and the button.
void DeepReadPanel::setQuickFirstRunning(bool running) {
  m_quickFirstRunning = running;
  redraw();
}

void DeepReadPanel::setPauseRequested(bool requested) {
  if (requested == m_pauseRequested) return;
  m_pauseRequested = requested;
  redraw();
}

void DeepReadPanel::setLastFinished(const std::optional<QDateTime>& lastFinished) {
  if (lastFinished == m_lastFinished) return;
  m_lastFinished = lastFinished;
  read();
  redraw();
}

// Both comparisons come before the moves, which overwrite the members they compare with.
// placeChip() comes after the moves because it builds the chip from the new values. New labels
// with the same scope replace the chip without counting again.
void DeepReadPanel::setScope(Scope scope, QStringList scopeChoices) {
  const bool other = scope != m_scope;
  const bool newChoices = scopeChoices != m_scopeChoices;
  m_scope = std::move(scope);
  m_scopeChoices = std::move(scopeChoices);
  if (newChoices) placeChip();
  if (other) read();
  redraw();
}

void DeepReadPanel::placeChip() {
  // A chip keeps the labels it was made with: new labels take a new chip.
  if (m_chip) {
    // The old chip may be the sender of the signal that led here, through m_onScope and
    // setScope(). It is therefore left to the event loop to delete, and hidden meanwhile so that
    // two chips never show side by side.
    m_chipRow->removeWidget(m_chip);
    m_chip->hide();
    m_chip->deleteLater();
  }
  m_chip = new ScopeChip(m_scope, m_scopeChoices);
  connect(m_chip, &ScopeChip::selected, this, [this](const std::optional<QString>& label) {
    if (m_onScope) guarded(this, [&] { m_onScope(label); });
  });
  // Position 0 keeps the chip in front of the stretch, and so at the start of the row.
  m_chipRow->insertWidget(0, m_chip);
}

// The reading function gets its own copy of the scope, because it runs on another thread and must
// not look at m_scope.
void DeepReadPanel::read() {
  // The counts go over every file of the library: they are read beside the
  // window's thread, one read at a time, and the panel redraws once they
  // come. A read asked for meanwhile follows the one under way, with the
  // scope as it is then.
  readInTurn(
      this, m_turn, m_database.connection(),
      [scope = m_scope](sqlite::Connection& connection) { return readCounts(connection, scope); },
      [this](DeepReadCounts counts) {
        m_counts = counts;
        redraw();
      },
      [this] { read(); });
}

void DeepReadPanel::redraw() {
  const bool isBusy = busy();
  // The button shows while there is something to read or a run to pause. Waiting files count as
  // work even when nothing is runnable yet, since a start reads them first.
  const bool hasWork = m_counts.runnable >= 1 || m_counts.waiting >= 1;
  m_title->setText(isBusy ? QStringLiteral("Deep indexing your library") : QStringLiteral("Deep indexing"));
  setShown(m_mark, isBusy);
  // A reading in full that ends by itself under the focus leaves it on the
  // panel. (Between the quick read that comes first and the reading in full
  // the panel is idle for a moment: that is no end.)
  const bool endedByItself = m_deepWasRunning && !isBusy && !m_button->isPausing() && !m_pauseRequested;
  // Updated only after endedByItself has used the earlier value. It follows m_progress.running and
  // not busy(), so the end of the quick step is not taken for the end of the deep read. Every
  // redraw updates it, so only the first one after a run can see that run's end.
  m_deepWasRunning = m_progress.running;
  m_button->setRunStateAndShown(this, isBusy, m_counts.started >= 1, isBusy && m_pauseRequested, hasWork || isBusy,
                                endedByItself);

  // A scope that changed without new labels reaches the existing chip here.
  if (m_chip->filter() != m_scope) m_chip->setFilter(m_scope);
  m_chip->setEnabled(!isBusy);
  setShown(m_chipBox, !m_scopeChoices.isEmpty());

  // The order of the branches matters: the quick step's line comes before the deep read's
  // progress, and the idle text is left for when neither is running.
  if (!m_turn.known)
    m_status->clear();  // nothing is said before the counts come
  else if (m_quickFirstRunning)
    m_status->setText(
        QStringLiteral("Quick indexing the files waiting for it first — the deep read starts right after."));
  else if (m_progress.running)
    m_status->setText(QStringLiteral("%1 of %2 pages · %3 this run")
                          .arg(formatCount(m_counts.done), formatCount(m_counts.total),
                               formatCount(m_progress.pagesRead)));
  else
    m_status->setText(idleStatus(m_counts));

  const bool showLast = !m_progress.running && m_lastFinished.has_value();
  if (showLast) m_lastBuilt->setText(QStringLiteral("last built ") + ago(m_lastFinished->toMSecsSinceEpoch()));
  setShown(m_lastBuilt, showLast);
  const bool showCurrent = m_progress.running && m_progress.currentName.has_value();
  if (showCurrent) m_current->setText(*m_progress.currentName);
  setShown(m_current, showCurrent);
  if (m_progress.message) m_message->setText(*m_progress.message);
  setShown(m_message, m_progress.message.has_value());
  // The test on total also guards the division below. With 40 of 100 pages done the bar stands at
  // 0.4; with none done it appears only during a run.
  const bool showBar = m_counts.total > 0 && (m_progress.running || m_counts.done > 0);
  if (showBar) m_bar->setFraction(double(m_counts.done) / double(m_counts.total));
  setShown(m_bar, showBar);
}

}  // namespace cartolan
