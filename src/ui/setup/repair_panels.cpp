#include "ui/setup/repair_panels.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>
#include <optional>
#include <type_traits>

#include "data/cartolan_database.h"
#include "data/failed_reads.h"
#include "data/file_repository.h"
#include "data/number_format.h"
#include "data/read_beside.h"
#include "data/write_beside.h"
#include "data/sqlite/connection.h"
#include "data/ui_trace.h"
#include "ui/kit/clamped_text.h"
#include "ui/kit/glyph.h"
#include "ui/kit/group_label.h"
#include "ui/kit/guarded.h"
#include "ui/kit/message_dialog.h"
#include "ui/kit/openable_card.h"
#include "ui/kit/panel.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/running_mark.h"
#include "ui/kit/shown.h"
#include "ui/kit/snack_bar.h"
#include "ui/kit/theme.h"
#include "ui/setup/read_in_turn.h"
#include "ui/setup/status_lines.h"

namespace cartolan {

namespace {

constexpr QMargins kPanelPadding(16, 14, 16, 12);

QString files(qint64 n) { return n == 1 ? QStringLiteral("file") : QStringLiteral("files"); }

// The snack bar after files were queued for Quick indexing; n in plain digits.
void showQueued(QWidget* context, qint64 n) {
  if (SnackBarHost* snacks = SnackBarHost::maybeOf(context))
    snacks->show(QStringLiteral("%1 %2 queued. Start Quick indexing above to read them.").arg(n).arg(files(n)));
}

// What an action does after its write, whether the write went through or
// failed part of the way: read again and redraw (`after`), tell the screen,
// then show the failure or, when there was none, the result.
void settle(QWidget* context, const std::function<void()>& after, const std::function<void()>& onChanged,
            const std::exception_ptr& failure, const std::function<void()>& onSuccess) {
  after();
  if (onChanged) guarded(context, onChanged);
  if (failure)
    showFailure(context, failure);
  else
    onSuccess();
}

// Writes `write` beside the window's thread (it changes as many rows as there
// are files to mend), then settles as above, `onSuccess` given what it
// wrote. The panel's turn says meanwhile that a write is under way.
QCoro::Task<> writeAndSettle(QWidget* context, ReadTurn& turn, sqlite::Connection& connection,
                             std::function<int(sqlite::Connection&)> write, std::function<void()> after,
                             std::function<void()> onChanged, std::function<void(int)> onSuccess) {
  QPointer<QWidget> self(context);
  turn.writing = true;
  int written = 0;
  std::exception_ptr failure;
  try {
    QCoro::Task<int> writing = writeBesideOrAtClose(connection, std::move(write));
    written = co_await std::move(writing);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  turn.writing = false;
  settle(context, after, onChanged, failure, [&] { onSuccess(written); });
}

// A text button for a card: "Queue them", "Try them again".
QPushButton* cardTextButton(const QString& text) {
  auto* button = new QPushButton(text);
  makeTextButton(button);
  return button;
}

// Puts `next` where `current` was in `column` (at the end when there was
// none); the old widget goes once the events under way are handled, since a
// button of it may be the one whose click is being answered.
void replaceIn(QVBoxLayout* column, QWidget*& current, QWidget* next) {
  if (current) {
    delete column->replaceWidget(current, next);
    current->hide();
    current->deleteLater();
  } else {
    column->addWidget(next);
  }
  // A layout shows a new child of a shown widget only once the event loop
  // turns; it is shown now, so that what was just read is what is on screen.
  next->show();
  current = next;
}

// "a.pdf, b.pdf, c.pdf and 4 more": the files a reason line is about.
QString namedFiles(const QStringList& names) {
  constexpr qsizetype kNamed = 3;
  if (names.isEmpty()) return {};
  QString text = names.mid(0, kNamed).join(QStringLiteral(", "));
  if (names.size() > kNamed) text += QStringLiteral(" and %1 more").arg(formatCount(names.size() - kNamed));
  return text;
}

// What the failed-read panel shows, as values: read on any connection.
struct FailedCounts {
  qint64 retryable = 0;
  qint64 permanent = 0;
  qint64 willRetry = 0;
  qint64 readInPart = 0;
  QList<std::pair<QString, qint64>> reasons;
  QList<QStringList> reasonFiles;
};

FailedCounts readFailedCounts(sqlite::Connection& connection) {
  FailedReads reads(connection);
  FailedCounts counts;
  counts.retryable = UiTrace::time("failed.retryable", [&] { return reads.retryable(); });
  counts.permanent = UiTrace::time("failed.permanent", [&] { return reads.permanent(); });
  counts.willRetry = UiTrace::time("failed.willRetry", [&] { return reads.willRetry(); });
  counts.readInPart = UiTrace::time("failed.readInPart", [&] { return reads.readInPart(); });
  counts.reasons = UiTrace::time("failed.reasons", [&] { return reads.reasons(FailedReadPanel::kReasons); });
  QStringList reasonTexts;
  for (const auto& reason : counts.reasons) reasonTexts << reason.first;
  counts.reasonFiles = reads.filesOfEach(reasonTexts);
  return counts;
}

// The criteria of reading again that match a file, with their counts.
QList<std::pair<SweepCriterion, qint64>> readSweepMatches(sqlite::Connection& connection) {
  ReindexSweep sweep(connection);
  return UiTrace::time("readAgain.counts", [&] {
    QList<std::pair<SweepCriterion, qint64>> found;
    for (const SweepCriterion& criterion : SweepCriterion::all())
      if (const qint64 n = sweep.count(criterion); n > 0) found.append({criterion, n});
    return found;
  });
}

// The folders of set-aside files, grant by grant.
QList<SetAsideFolder> readSetAside(sqlite::Connection& connection) {
  QList<qint64> grants;
  sqlite::Statement query = connection.prepare("SELECT id FROM folder_grant WHERE enabled >= 0 ORDER BY id");
  while (query.step()) grants << query.row().integer("id");
  FileRepository repository(connection);
  QList<SetAsideFolder> folders;
  for (qint64 grant : grants)
    for (const auto& [path, count] : repository.setAsideDirCounts(grant)) folders.append({grant, path, count});
  return folders;
}

QVBoxLayout* tightColumn(QWidget* owner, int spacing) {
  auto* column = new QVBoxLayout(owner);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(spacing);
  return column;
}

}  // namespace

// --- failed reads ------------------------------------------------------------

FailedReadPanel::FailedReadPanel(CartolanDatabase& database, std::function<void()> onChanged, QWidget* parent)
    : QWidget(parent), m_database(database), m_onChanged(std::move(onChanged)) {
  setObjectName(QStringLiteral("failed-read-panel"));
  QVBoxLayout* outer = tightColumn(this, 8);
  outer->addWidget(new GroupLabel(QStringLiteral("Could not be read")));
  auto* body = new QWidget;
  QVBoxLayout* column = tightColumn(body, 6);

  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  m_heading = panelTitle(QString());
  header->addWidget(m_heading, 1);
  m_mark = new RunningMark(QStringLiteral("Queueing"));
  header->addWidget(m_mark);
  m_retry = cardTextButton(QStringLiteral("Try them again"));
  connect(m_retry, &QPushButton::clicked, this, guard(this, [this] { retry(); }));
  m_retryBox = new CardButton(m_retry);
  header->addWidget(m_retryBox);
  column->addLayout(header);

  column->addWidget(mutedLine(QStringLiteral(
      "A file can fail for a reason that is later fixed — a bug, a folder that was unplugged, a file that was being "
      "written. Trying again costs only the reading.")));
  m_willRetryLine = bodyLine();
  column->addWidget(m_willRetryLine);
  m_passwordLine = warningLine();
  column->addWidget(m_passwordLine);
  m_reasonRows = new QVBoxLayout;
  m_reasonRows->setSpacing(4);
  column->addLayout(m_reasonRows);

  outer->addWidget(new Panel(body, kPanelPadding));
  redraw();
  readCounts();
  // Made again by its card at each of the screen's reads, it would hide
  // until its own read came: it reads again where it stands.
  refreshInPlace(this, [this] {
    readCounts();
    return true;
  });
}

void FailedReadPanel::readCounts() {
  readInTurn(
      this, m_turn, m_database.connection(), &readFailedCounts,
      [this](FailedCounts counts) {
        m_retryable = counts.retryable;
        m_permanent = counts.permanent;
        m_willRetry = counts.willRetry;
        m_readInPart = counts.readInPart;
        m_reasons = std::move(counts.reasons);
        m_reasonFiles = std::move(counts.reasonFiles);
        endRetry();
        redraw();
      },
      [this] { readCounts(); },
      [this] {
        endRetry();
        redraw();
      });
}

void FailedReadPanel::endRetry() {
  // A retry ends once what it left is read (or failed to be): by a read that
  // follows its write, and no other read after it.
  if (!m_turn.writing && !m_turn.again) m_retrying = false;
}

void FailedReadPanel::redraw() {
  // Nothing is shown before the counts come. A file read in part has nothing
  // to try again, but its reason is listed.
  setShown(this, m_turn.known &&
                     (m_retryable != 0 || m_permanent != 0 || m_willRetry != 0 || m_readInPart != 0));
  // The counts of these lines are plain digits.
  if (m_retryable >= 1)
    m_heading->setText(QStringLiteral("%1 %2 to try again").arg(m_retryable).arg(files(m_retryable)));
  else if (m_willRetry >= 1)
    m_heading->setText(QStringLiteral("%1 %2 waiting to be read again").arg(m_willRetry).arg(files(m_willRetry)));
  else
    m_heading->setText(QStringLiteral("Nothing left to try"));
  setShown(m_mark, m_retryable >= 1 && m_retrying);
  setShown(m_retryBox, m_retryable >= 1);
  m_retry->setText(m_retryable == 1 ? QStringLiteral("Try it again") : QStringLiteral("Try them again"));
  m_retry->setEnabled(!m_retrying);
  m_retryBox->setEnabled(!m_retrying);

  if (m_willRetry > 0)
    m_willRetryLine->setText(
        m_willRetry == 1
            ? QStringLiteral("1 file failed and is queued to be tried again. The reason is below.")
            : QStringLiteral("%1 files failed and are queued to be tried again. The reason is below.").arg(m_willRetry));
  setShown(m_willRetryLine, m_willRetry > 0);
  if (m_permanent > 0) {
    // "more" only beside files above it that can be tried.
    const bool more = m_retryable > 0 || m_willRetry > 0;
    const QString who = m_permanent == 1 ? (more ? QStringLiteral("1 more needs") : QStringLiteral("1 file needs"))
                                         : QStringLiteral("%1 %2 need").arg(m_permanent).arg(
                                               more ? QStringLiteral("more") : QStringLiteral("files"));
    m_passwordLine->setText(who + QStringLiteral(" a password, so trying again cannot help."));
  }
  setShown(m_passwordLine, m_permanent > 0);

  auto* reasons = new QWidget;
  QVBoxLayout* rows = tightColumn(reasons, 4);
  for (qsizetype i = 0; i < m_reasons.size(); ++i) {
    const auto& [text, count] = m_reasons[i];
    auto* line = new ClampedText(QStringLiteral("%1 x %2").arg(formatCount(count), text), 3);
    setTextRole(line, TextRole::bodySmall);
    rows->addWidget(line);
    // Its files on a line of their own, under it: a long reason cut at its
    // last line never hides them.
    const QString names = namedFiles(m_reasonFiles.value(i));
    if (names.isEmpty()) continue;
    auto* files = new ClampedText(names, 2);
    files->setObjectName(QStringLiteral("reason-files"));
    setTextRole(files, TextRole::bodySmall);
    files->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(palette::mutedText).name()));
    auto* indented = new QHBoxLayout;
    indented->setContentsMargins(0, 0, 0, 0);
    indented->addSpacing(12);
    indented->addWidget(files, 1);
    rows->addLayout(indented);
  }
  replaceIn(m_reasonRows, m_reasonBox, reasons);
}

void FailedReadPanel::retry() {
  if (m_retrying) return;
  m_retrying = true;
  redraw();
  // The button stays off until what the retry left is read.
  startGuarded(this, [this] {
    return writeAndSettle(
        this, m_turn, m_database.connection(), [](sqlite::Connection& connection) { return FailedReads(connection).retry(); },
        [this] { readCounts(); }, m_onChanged, [this](int queued) { showQueued(this, queued); });
  });
}

// --- read again --------------------------------------------------------------

ReadAgainPanels::ReadAgainPanels(CartolanDatabase& database, std::function<void()> onChanged, QWidget* parent)
    : QWidget(parent), m_database(database), m_onChanged(std::move(onChanged)) {
  setObjectName(QStringLiteral("read-again-panels"));
  m_column = tightColumn(this, 8);
  m_column->addWidget(new GroupLabel(QStringLiteral("Read again")));
  redraw();
  read();
  refreshInPlace(this, [this] {
    read();
    return true;
  });
}

void ReadAgainPanels::read() {
  readInTurn(
      this, m_turn, m_database.connection(), &readSweepMatches,
      [this](QList<std::pair<SweepCriterion, qint64>> matches) {
        m_matches = std::move(matches);
        redraw();
      },
      [this] { read(); });
}

void ReadAgainPanels::redraw() {
  setShown(this, m_turn.known && !m_matches.isEmpty());
  auto* panels = new QWidget;
  QVBoxLayout* column = tightColumn(panels, 10);
  for (const auto& [criterion, count] : m_matches) {
    auto* body = new QWidget;
    QVBoxLayout* rows = tightColumn(body, 6);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    QLabel* title = plainLabel(criterion.title);
    title->setWordWrap(true);
    setTextRole(title, TextRole::labelLarge);
    header->addWidget(title, 1);
    if (m_queueing) header->addWidget(new RunningMark(QStringLiteral("Queueing")));
    QPushButton* queue = cardTextButton(QStringLiteral("Queue them"));
    queue->setObjectName(QStringLiteral("queue:") + criterion.id);
    queue->setEnabled(!m_queueing);
    connect(queue, &QPushButton::clicked, this, [this, criterion, count] { run(criterion, count); });
    auto* box = new CardButton(queue);
    box->setEnabled(!m_queueing);
    header->addWidget(box);
    rows->addLayout(header);
    rows->addWidget(statusLine(QColor::fromRgba(palette::faintText), criterion.explanation));
    rows->addWidget(bodyLine(QStringLiteral("%1 %2").arg(formatCount(count), files(count))));
    column->addWidget(new Panel(body, kPanelPadding));
  }
  replaceIn(m_column, m_panels, panels);
}

void ReadAgainPanels::run(const SweepCriterion& criterion, qint64 count) {
  startGuarded(this, [this, criterion, count]() -> QCoro::Task<> {
    QPointer<ReadAgainPanels> self = this;
    QList<DialogButton> buttons;
    buttons.append({QStringLiteral("Cancel"), false});
    buttons.append({QStringLiteral("Queue them"), true, true});
    const std::optional<QVariant> answer = co_await askInDialog(
        this, QStringLiteral("Read %1 %2 again?").arg(formatCount(count), files(count)),
        criterion.explanation +
            QStringLiteral("\n\nThey are added to the queue. Nothing is read until indexing is started above, and what "
                           "is already indexed stays searchable in the meantime."),
        buttons);
    if (!self || !answer || !answer->toBool() || m_queueing) co_return;
    m_queueing = true;
    redraw();
    co_await writeAndSettle(
        this, m_turn, m_database.connection(),
        [criterion](sqlite::Connection& connection) { return ReindexSweep(connection).run(criterion); },
        [this] {
          // What is left is read beside the window and shown once it comes;
          // the panels stay as they are meanwhile, their buttons ready again.
          m_queueing = false;
          redraw();
          read();
        },
        m_onChanged, [this](int queued) { showQueued(this, queued); });
  });
}

// --- set aside ---------------------------------------------------------------

SetAsidePanel::SetAsidePanel(CartolanDatabase& database, std::function<void()> onChanged, QWidget* parent)
    : QWidget(parent), m_database(database), m_onChanged(std::move(onChanged)) {
  setObjectName(QStringLiteral("set-aside-panel"));
  m_column = tightColumn(this, 8);
  m_column->addWidget(new GroupLabel(QStringLiteral("Set aside")));
  redraw();
  read();
  refreshInPlace(this, [this] {
    read();
    return true;
  });
}

void SetAsidePanel::read() {
  readInTurn(
      this, m_turn, m_database.connection(), &readSetAside,
      [this](QList<SetAsideFolder> folders) {
        m_folders = std::move(folders);
        redraw();
      },
      [this] { read(); });
}

void SetAsidePanel::redraw() {
  setShown(this, m_turn.known && !m_folders.isEmpty());
  qint64 total = 0;
  for (const SetAsideFolder& folder : m_folders) total += folder.count;

  auto* body = new QWidget;
  QVBoxLayout* column = tightColumn(body, 6);
  column->addWidget(panelTitle(total == 1 ? QStringLiteral("1 file is read but out of the search")
                                          : QStringLiteral("%1 files are read but out of the search").arg(formatCount(total))));
  column->addWidget(mutedLine(QStringLiteral(
      "Everything Cartolan read from them is kept — passages, fingerprints, tags. Bringing a folder back is instant; "
      "nothing has to be read again.")));
  for (const SetAsideFolder& folder : m_folders) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* icon = new QLabel;
    icon->setPixmap(glyphPixmap(Glyph::folderOff, QColor::fromRgba(palette::mutedText), 18, devicePixelRatioF()));
    row->addWidget(icon, 0, Qt::AlignVCenter);
    ClampedText* path = oneLine(folder.path.isEmpty() ? QStringLiteral("(the top folder)") : folder.path, true);
    row->addWidget(path, 1, Qt::AlignVCenter);
    row->addWidget(bodyLine(formatCount(folder.count)), 0, Qt::AlignVCenter);
    auto* bringBack = new QPushButton(QStringLiteral("Bring back"));
    makeTextButton(bringBack);
    bringBack->setStyleSheet(bringBack->styleSheet() + QStringLiteral("QPushButton { padding: 4px 8px; }"));
    bringBack->setObjectName(QStringLiteral("bring-back:%1:%2").arg(folder.grantId).arg(folder.path));
    connect(bringBack, &QPushButton::clicked, this, guard(this, [this, folder] { restore(folder); }));
    row->addWidget(bringBack);
    column->addLayout(row);
  }
  replaceIn(m_column, m_content, new Panel(body, kPanelPadding));
}

void SetAsidePanel::restore(const SetAsideFolder& folder) {
  startGuarded(this, [this, folder] {
    return writeAndSettle(
        this, m_turn, m_database.connection(),
        [folder](sqlite::Connection& connection) {
          return FileRepository(connection).restoreDirs(folder.grantId, {folder.path});
        },
        [this] { read(); }, m_onChanged, [this, folder](int) {
          if (SnackBarHost* snacks = SnackBarHost::maybeOf(this))
            snacks->show(folder.count == 1
                             ? QStringLiteral("1 file is searchable again. Tick the folder on the folder screen to "
                                              "have new files there read too.")
                             : QStringLiteral("%1 files are searchable again. Tick the folder on the folder screen "
                                              "to have new files there read too.")
                                   .arg(formatCount(folder.count)),
                         kRestoredDuration);
        });
  });
}

}  // namespace cartolan
