/*
 * Shows the state of the program's single fingerprint run and lets the user start, stop or repeat
 * it. Two sources feed the panel: the runner's live progress, read straight from the runner, and
 * the library counts, which readHashCounts() collects away from the window's thread and
 * countPending() stores in the members. Runner changes, button presses and finished reads all end
 * in redraw(), which works out each line again from those two sources. Until the first counts have
 * come the members hold zeros that mean nothing, so redraw() checks m_turn.known before it speaks
 * of them.
 */
#include "ui/setup/hash_pass_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <optional>

#include "data/cartolan_database.h"
#include "data/number_format.h"
#include "data/read_beside.h"
#include "data/settings_repository.h"
#include "data/sqlite/connection.h"
#include "data/ui_trace.h"
#include "data/write_beside.h"
#include "model/filing_texts.h"
#include "model/hash_pass.h"
#include "model/hash_pass_runner.h"
#include "ui/kit/guarded.h"
#include "ui/kit/panel.h"
#include "ui/kit/relative_time.h"
#include "ui/kit/run_button.h"
#include "ui/kit/running_mark.h"
#include "ui/kit/shown.h"
#include "ui/kit/theme.h"
#include "ui/setup/status_lines.h"

namespace cartolan {

// Relies on the list being sorted with the largest category first, as only the first entry is
// weighed against the total. It is named only when it holds more than half. With 10 links waiting
// in 3 categories, a first count of 5 gives "spread across 3 categories", while 6 gives "6 of them
// are in …, the rest across 2 other categories".
QString HashPassPanel::whereBlurb(const QList<UnmatchedLinks>& where, qint64 waiting) {
  if (where.isEmpty()) return {};
  const UnmatchedLinks& first = where.first();
  const QString name = first.name.value_or(QStringLiteral("a category this device does not have yet"));
  if (where.size() == 1) return QStringLiteral("All of them are in %1.").arg(name);
  if (2 * first.count <= waiting) return QStringLiteral("They are spread across %1 categories.").arg(where.size());
  const qsizetype others = where.size() - 1;
  // All four values go into one arg() call, which replaces the markers in a single pass. Chained
  // calls would also replace a "%3" that happens to stand in a category's name.
  return QStringLiteral("%1 of them are in %2, the rest across %3 other %4.")
      .arg(formatCount(first.count), name, QString::number(others),
           others == 1 ? QStringLiteral("category") : QStringLiteral("categories"));
}

HashPassPanel::HashPassPanel(CartolanDatabase& database, HashPassRunner* runner, QWidget* parent)
    : QWidget(parent), m_database(database), m_runner(runner ? *runner : HashPassRunner::instance()) {
  setObjectName(QStringLiteral("hash-pass-panel"));
  const StatusFrame frame = makeStatusFrame(this, QStringLiteral("Fingerprinting"));
  QVBoxLayout* column = frame.column;
  QHBoxLayout* header = frame.header;
  m_title = frame.title;
  m_mark = frame.mark;
  // The button asks the runner at the moment of the click, not the panel's last drawing, because a
  // run may also have been started or ended elsewhere.
  m_button = new RunButton(false, false, [this] {
    if (m_runner.running())
      stop();
    else
      start();
  });
  header->addWidget(m_button);
  m_redo = new QPushButton(QStringLiteral("Do it again"));
  makeTextButton(m_redo);
  connect(m_redo, &QPushButton::clicked, this, [this] { guarded(this, [this] { redo(); }); });
  header->addWidget(m_redo);

  column->addWidget(mutedLine(QStringLiteral(
      "Gives each file a fingerprint so a second device can recognise it. Reads a small part of each file and stays "
      "on this device.")));
  // The lines are made once, in the order they stand in the column. From here on redraw() only
  // fills, shows and hides them.
  m_status = addTo(column, statusLine(QColor::fromRgba(palette::bodyText)));
  m_status->setObjectName(QStringLiteral("fingerprint-status"));
  m_waiting = addTo(column, bodyLine());
  m_where = addTo(column, bodyLine());
  m_released = addTo(column, mutedLine());
  m_error = addTo(column, warningLine());
  m_failed = addTo(column, warningLine());
  m_pace = addTo(column, mutedLine());
  m_lastRun = addTo(column, mutedLine());
  m_bar = addTo(column, new ThinProgressBar);
  // With the panel as context: the connection goes with the panel, the run
  // stays with the runner.
  connect(&m_runner, &HashPassRunner::changed, this, &HashPassPanel::onRunner);
  // Comes last because it redraws at once, and redraw() touches every widget made above.
  countPending();
}

namespace {

// What the panel counts, as values: read on any connection.
struct HashCounts {
  qint64 pending = 0;
  qint64 present = 0;
  qint64 inboxWaiting = 0;
  QList<UnmatchedLinks> inboxWhere;
  std::optional<QDateTime> lastFinished;
};

// Runs beside the window's thread, so it may use only the connection it is given and must not
// touch the panel or its widgets. The results go back by value.
HashCounts readHashCounts(sqlite::Connection& connection) {
  HashCounts counts;
  counts.pending = UiTrace::time("hashPass.pending", [&] { return HashPass::pending(connection); });
  counts.present = UiTrace::time(
      "hashPass.total", [&] { return connection.queryInteger("SELECT count(*) FROM file WHERE present = 1"); });
  FilingNamesRef names(nullptr);
  FilingInbox inbox(connection, names);
  counts.inboxWaiting = UiTrace::time("hashPass.waiting", [&] { return inbox.unmatched(); });
  counts.inboxWhere = UiTrace::time("hashPass.waitingWhere", [&] { return inbox.unmatchedByCategory(); });
  // Stays empty when no finishing time is stored; the "last run" line is then hidden.
  counts.lastFinished = SettingsRepository(connection).timestamp(QStringLiteral("fingerprint_last_finished_at"));
  return counts;
}

}  // namespace

// Redraws twice: at once, so that a change in the runner shows without waiting for the database,
// and again when the new counts are in. Between the two the old counts stay on show.
void HashPassPanel::countPending() {
  redraw();
  // The counts go over every file of the library: they are read beside the
  // window's thread, one read at a time, and the panel redraws once they
  // come. A read asked for meanwhile follows the one under way.
  readInTurn(
      this, m_turn, m_database.connection(), &readHashCounts,
      [this](HashCounts counts) {
        // All the counts are replaced before the one redraw, so the lines never mix figures from
        // two reads.
        m_pending = counts.pending;
        m_present = counts.present;
        m_inboxWaiting = counts.inboxWaiting;
        m_inboxWhere = std::move(counts.inboxWhere);
        m_lastFinished = std::move(counts.lastFinished);
        redraw();
      },
      [this] { countPending(); });
}

// Serves both the runner's signal and recount(). Either branch redraws straight away, since
// countPending() begins with a redraw.
void HashPassPanel::onRunner() {
  // While a run goes on only its progress moves; the counts are read again
  // once it has ended.
  if (!m_runner.running())
    countPending();
  else
    redraw();
}

// Does not redraw here: the panel follows the run through HashPassRunner::changed, the same way it
// follows a run started by sync.
void HashPassPanel::start() { m_runner.start(m_database.connection()); }

void HashPassPanel::stop() {
  m_runner.stop();
  countPending();
}

void HashPassPanel::redo() {
  // Every present file is marked: written beside the window's thread.
  startGuarded(this, [this]() -> QCoro::Task<> {
    // The panel may be closed while the write is under way. The guarded pointer is then null, and
    // the members must not be touched after the wait.
    QPointer<HashPassPanel> self(this);
    QCoro::Task<> marking = writeBesideOrAtClose(m_database.connection(), [](sqlite::Connection& connection) {
      connection.execute("UPDATE file SET content_hash_recipe = NULL WHERE present = 1");
    });
    co_await std::move(marking);
    if (self) countPending();
  });
}

void HashPassPanel::redraw() {
  const bool running = m_runner.running();
  const std::optional<HashPassProgress>& progress = m_runner.progress();
  // With no progress yet this is 0, which also hides the pace line below and keeps its division by
  // `done` from running.
  const qint64 done = progress ? progress->done : 0;

  m_title->setText(running ? QStringLiteral("Fingerprinting your files") : QStringLiteral("Fingerprint your files"));
  setShown(m_mark, running);
  // A run that ends by itself under the focus leaves it on the panel.
  m_button->setRunStateAndShown(this, running, done > 0, false, running || (m_turn.known && m_pending != 0));
  // "Do it again" appears only when nothing is left to do, while the run button needs a run or
  // pending files, so the two are never offered together.
  setShown(m_redo, m_turn.known && !running && m_pending == 0);

  if (running)
    m_status->setText(
        QStringLiteral("%1 of %2").arg(formatCount(done), formatCount(progress ? progress->total : m_pending)));
  else if (!m_turn.known)
    m_status->clear();  // nothing is said before the counts come
  else if (m_pending == 0)
    m_status->setText(QStringLiteral("All files are fingerprinted."));
  else
    m_status->setText(QStringLiteral("%1 %2 to do")
                          .arg(formatCount(m_pending), m_pending == 1 ? QStringLiteral("file") : QStringLiteral("files")));

  const qint64 w = m_inboxWaiting;
  // Hidden during a run, as the count behind it is not read again until the run ends.
  const bool showWaiting = m_turn.known && !running && w > 0;
  if (showWaiting) {
    // Files still to do may yet turn out to be the ones these links wait for. With none left,
    // another run cannot place them, so the text says they wait for files to arrive.
    if (m_pending != 0)
      m_waiting->setText(
          w == 1 ? QStringLiteral("1 category and tag entry is waiting for its file to be fingerprinted before it can "
                                  "be placed here.")
                 : QStringLiteral("%1 category and tag entries are waiting for their file to be fingerprinted before "
                                  "they can be placed here.")
                       .arg(formatCount(w)));
    else
      m_waiting->setText(
          w == 1 ? QStringLiteral("1 category and tag entry is for file not on this device. Fingerprinting will not "
                                  "place it; it waits in case the file arrive here later.")
                 : QStringLiteral("%1 category and tag entries are for files not on this device. Fingerprinting will "
                                  "not place them; they wait in case the files arrive here later.")
                       .arg(formatCount(w)));
  }
  setShown(m_waiting, showWaiting);
  const QString where = whereBlurb(m_inboxWhere, w);
  m_where->setText(where);
  setShown(m_where, showWaiting && !where.isEmpty());

  const qint64 released = m_runner.released();
  if (released > 0)
    m_released->setText(QStringLiteral("%1 category and tag %2 from your other device could be placed once these files "
                                       "had fingerprints.")
                            .arg(formatCount(released), released == 1 ? QStringLiteral("entry") : QStringLiteral("entries")));
  setShown(m_released, !running && released > 0);

  const std::optional<QString>& error = m_runner.error();
  if (error)
    m_error->setText(QStringLiteral("It stopped early: %1. Nothing was lost — press Start to carry on from where it "
                                    "got to.")
                         .arg(*error));
  setShown(m_error, error.has_value());
  const qint64 failed = progress ? progress->failed : 0;
  if (failed > 0)
    m_failed->setText(QStringLiteral("%1 could not be read — an unplugged card, or a folder whose permission was "
                                     "withdrawn.")
                          .arg(formatCount(failed)));
  setShown(m_failed, failed > 0);
  // An average over the run so far: 1500 ms for 40 files gives 37.5 ms per file.
  if (done > 0)
    m_pace->setText(QStringLiteral("%1 ms per file").arg(formatDecimal(1, double(progress->elapsedMs) / double(done))));
  setShown(m_pace, done > 0);
  const bool showLast = !running && m_lastFinished.has_value();
  if (showLast) m_lastRun->setText(QStringLiteral("last run ") + ago(m_lastFinished->toMSecsSinceEpoch()));
  setShown(m_lastRun, showLast);

  const qint64 p = m_present;
  // Without a run the bar needs at least one fingerprinted file; a library with no present files
  // never shows it, which also rules out dividing by zero.
  const bool showBar = p > 0 && (running || p - m_pending > 0);
  // m_pending stands still during a run, so the files done since are added: 100 present, 40
  // pending and 10 done give 0.7. After the run `done` is left out, because the new count already
  // includes those files.
  if (showBar) m_bar->setFraction(double(p + (running ? done : 0) - m_pending) / double(p));
  setShown(m_bar, showBar);
}

}  // namespace cartolan
