/*
 * Lays out the file-handling page and keeps it in step with folder changes and running index
 * passes. Notifications from the index controller, the deep and meaning runners and the shell end
 * in rebuild(), which updates the widgets from cached members and bumps change counters that open
 * cards listen to. Folder rows and counts are read beside the window's thread and return as
 * numbered results, so a late answer cannot replace a newer one. Folder actions run one at a time
 * under m_busy, and failures go to one error line. Coroutines hold a QPointer to the screen and
 * check it after waiting.
 */
#include "ui/setup/setup_screen.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "data/cartolan_database.h"
#include "data/failed_reads.h"
#include "data/reindex_sweep.h"
#include "data/file_repository.h"
#include "data/folder_removal.h"
#include "data/folder_rules.h"
#include "data/library_counts.h"
#include "data/number_format.h"
#include "data/read_beside.h"
#include "data/settings_repository.h"
#include "data/ui_trace.h"
#include "data/user_error.h"
#include "index/index_controller.h"
#include "index/indexing_pipeline.h"
#include "index/library_scanner.h"
#include "index/pass_b_runner.h"
#include "index/pass_c_runner.h"
#include "index/platform_host.h"
#include "model/ceremony_relay.h"
#include "model/filing_names_pass.h"
#include "model/filing_texts.h"
#include "model/key_relay.h"
#include "model/vantorel_account.h"
#include "search/service_origin.h"
#include "ui/setup/account_screen.h"
#include "ui/setup/change_counter.h"
#include "ui/kit/clamped_text.h"
#include "ui/setup/deep_read_panel.h"
#include "ui/kit/disclosure_slider.h"
#include "ui/kit/drawn_icons.h"
#include "ui/setup/filing_key_panel.h"
#include "ui/setup/folder_tree_screen.h"
#include "ui/kit/glyph.h"
#include "ui/kit/group_label.h"
#include "ui/kit/guarded.h"
#include "ui/kit/held_still.h"
#include "ui/setup/hash_pass_panel.h"
#include "ui/setup/index_library_card.h"
#include "ui/kit/line_icons.h"
#include "ui/setup/meaning_index_panel.h"
#include "ui/kit/message_dialog.h"
#include "ui/kit/navigator.h"
#include "ui/kit/openable_card.h"
#include "ui/kit/panel.h"
#include "ui/kit/pointer_anchor.h"
#include "ui/kit/relative_time.h"
#include "ui/setup/repair_panels.h"
#include "ui/kit/running_mark.h"
#include "ui/setup/scope_chip.h"
#include "ui/kit/shown.h"
#include "ui/kit/spacing.h"
#include "ui/setup/status_lines.h"
#include "ui/setup/switch_button.h"
#include "ui/setup/sync_devices_card.h"
#include "ui/setup/sync_key_card.h"
#include "ui/kit/theme.h"

namespace cartolan {

namespace {

const QString kDocumentTypes = QStringLiteral("pdf  epub  mobi  docx  odt  rtf  pptx  odp  xlsx  ods  odg  txt");
const QString kImageTypes = QStringLiteral("tiff  tif  png  jpg  jpeg  heic");

// A row that takes a click anywhere outside its own buttons.
class TapRow : public QWidget {
 public:
  // The callback is handed over by value and moved in. An empty function is allowed: the release
  // handler tests it before calling.
  explicit TapRow(std::function<void()> onTap) : m_onTap(std::move(onTap)) { setCursor(Qt::PointingHandCursor); }

 protected:
  // Accepting the press makes this row the receiver of the matching release. A press with another
  // button stores false, so its release does nothing.
  void mousePressEvent(QMouseEvent* event) override {
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // The flag is cleared before the callback runs, so one press gives at most one tap. A release
    // outside the row's rectangle counts as a change of mind and is dropped, as with an ordinary
    // button.
    const bool pressed = std::exchange(m_pressed, false);
    event->accept();
    if (pressed && rect().contains(event->position().toPoint()) && m_onTap) m_onTap();
  }

 private:
  std::function<void()> m_onTap;
  bool m_pressed = false;
};

QLabel* plainText(const QString& text, TextRole role, QWidget* parent = nullptr) {
  auto* label = new QLabel(text, parent);
  // Plain text keeps Qt from guessing at rich text, so characters such as < or & appear as they
  // are written.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  setTextRole(label, role);
  return label;
}

// The app mark: an open book in a small rounded square.
QLabel* appMark() {
  constexpr int kSide = 40;
  // The pixmap has 80 × 80 device pixels and a ratio of 2, so the painter still works in a 40 × 40
  // square of logical units. The book's rectangle starts at 9 and is 40 − 18 = 22 wide, which
  // leaves 9 on each side.
  QPixmap pixmap(kSide * 2, kSide * 2);
  pixmap.setDevicePixelRatio(2);
  pixmap.fill(Qt::transparent);
  {
    // The painter lives in its own block because it must have ended before the label below takes
    // the pixmap.
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(palette::teal));
    p.drawRoundedRect(QRectF(0, 0, kSide, kSide), 10, 10);
    paintDrawnIcon(p, DrawnIcon::openBook, QRectF(9, 9, kSide - 18, kSide - 18), Qt::white);
  }
  auto* mark = new QLabel;
  mark->setPixmap(pixmap);
  mark->setFixedSize(kSide, kSide);
  mark->setAccessibleName(QStringLiteral("Cartolan"));
  return mark;
}

QVBoxLayout* column(QWidget* owner, int spacing) {
  auto* layout = new QVBoxLayout(owner);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return layout;
}

// Fails with a message for the user when the folder is not there (moved,
// deleted, or on a drive that is not connected), before a walk that would
// otherwise find nothing and count every file of the grant as gone.
void requireFolder(const QString& path) {
  if (!QFileInfo(path).isDir())
    throw UserError(QStringLiteral("The folder “%1” could not be found. It may have been moved, renamed or deleted, "
                                   "or its drive is not connected.")
                        .arg(path));
}

}  // namespace

// Builds the widgets once; later changes go through rebuild(). The order matters: the counters and
// the timer exist before the cards that listen to them, the sync sections are built before the
// first redraw, and the first reads are asked for last, when everything they will update is in
// place.
SetupScreen::SetupScreen(SetupArguments arguments, QWidget* parent)
    : QWidget(parent),
      m_arguments(std::move(arguments)),
      m_changes(new ChangeCounter(this)),
      m_readings(new ChangeCounter(this)),
      m_manualChanges(new ChangeCounter(this)),
      m_meaningChanges(new ChangeCounter(this)),
      m_manualTimer(new QTimer(this)) {
  m_manualTimer->setSingleShot(true);
  // Fires once at the end of the gap that refreshManual() keeps between two makings of the manual
  // cards. It goes through safely(), since an exception must not leave a slot into Qt's event
  // loop.
  connect(m_manualTimer, &QTimer::timeout, this, [this] { safely([this] { makeManualCards(); }); });
  setObjectName(QStringLiteral("setup"));
  auto* outer = column(this, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The scroll bar keeps its place even when the page fits: a bar that came
  // and went as a status line grew or shrank the page by a line would make
  // the page narrower or wider, and move every control sideways, and those
  // below a text that wraps anew up or down.
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll->viewport()->setAutoFillBackground(false);
  outer->addWidget(scroll);
  auto* body = new QWidget;
  body->setAutoFillBackground(false);
  auto* list = new QVBoxLayout(body);
  list->setContentsMargins(screenPadding(this));
  list->setSpacing(12);
  scroll->setWidget(body);

  QPointer<SetupScreen> self(this);

  m_back = new QPushButton(body);
  m_back->setObjectName(QStringLiteral("setup-back"));
  m_back->setIcon(lineIcon(LineIcon::back));
  m_back->setIconSize(QSize(22, 22));
  m_back->setFlat(true);
  m_back->setToolTip(QStringLiteral("Back"));
  m_back->setAccessibleName(QStringLiteral("Back"));
  m_back->setCursor(Qt::PointingHandCursor);
  // The way back is asked for at the moment of the click, because the shell may give or withdraw
  // it while the screen is shown. Both the outer function and the one it returns may be empty.
  connect(m_back, &QPushButton::clicked, this, guard(this, [this] {
            if (const std::function<void()> back = m_arguments.back ? m_arguments.back() : nullptr) back();
          }));
  // The arrow comes as the first file is read (and may go as a run begins
  // again): its room is kept when it is hidden, so that nothing below it
  // moves as it comes and goes.
  QSizePolicy backRoom = m_back->sizePolicy();
  backRoom.setRetainSizeWhenHidden(true);
  m_back->setSizePolicy(backRoom);
  list->addWidget(m_back, 0, Qt::AlignLeft);

  list->addWidget(appMark(), 0, Qt::AlignLeft);
  list->addWidget(plainText(QStringLiteral("File handling"), TextRole::headlineSmall, body));
  list->addWidget(plainText(
      QStringLiteral("Files are read where they sit. Nothing is copied, moved, or uploaded unless you choose to."),
      TextRole::bodyMedium, body));
  // Said while the program runs: the lock is taken once, at its start.
  if (!m_arguments.lockNote.isEmpty()) {
    QLabel* note = bodyLine(m_arguments.lockNote);
    note->setObjectName(QStringLiteral("lock-note"));
    note->setTextInteractionFlags(Qt::TextSelectableByMouse);
    list->addWidget(new Panel(note, QMargins(14, 12, 14, 12), false, true, body));
  }

  list->addWidget(new GroupLabel(QStringLiteral("Folders"), body));
  m_folderBox = new QWidget(body);
  m_folderColumn = column(m_folderBox, 8);
  list->addWidget(m_folderBox);

  m_noFolders = mutedLine(QStringLiteral("No folders yet."), body);
  m_noFolders->setObjectName(QStringLiteral("no-folders"));
  list->addWidget(m_noFolders);

  auto* scanningRow = new QWidget;
  auto* scanningLayout = new QHBoxLayout(scanningRow);
  scanningLayout->setContentsMargins(0, 0, 0, 0);
  scanningLayout->setSpacing(10);
  scanningLayout->addWidget(new RunningMark(QStringLiteral("Looking through your folders"), 13, scanningRow));
  m_scanningLine = bodyLine(QString(), scanningRow);
  m_scanningLine->setObjectName(QStringLiteral("scanning-line"));
  scanningLayout->addWidget(m_scanningLine, 1);
  m_scanning = new Panel(scanningRow, QMargins(14, 12, 14, 12), true, false, body);
  m_scanning->setObjectName(QStringLiteral("scanning-row"));
  list->addWidget(m_scanning);

  m_add = new QPushButton(QStringLiteral("+  Add folder"), body);
  m_add->setObjectName(QStringLiteral("add-folder"));
  makeOutlinedButton(m_add);
  m_add->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(m_add, &QPushButton::clicked, this, [this] {
    // The button is disabled while a folder action runs, and the flag is tested again here so that
    // two folder actions do not overlap.
    if (!m_busy) start([this] { return addFolder(); });
  });
  list->addWidget(m_add);

  list->addWidget(openable(QStringLiteral("What gets indexed"),
                           [self](QWidget* place) -> QWidget* { return self ? self->whatGetsRead(place) : new QWidget(place); },
                           m_changes));

  m_errorLine = bodyLine(QString());
  m_errorLine->setObjectName(QStringLiteral("setup-error"));
  m_errorLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_errorPanel = new Panel(m_errorLine, QMargins(14, 12, 14, 12), false, true, body);
  list->addWidget(m_errorPanel);

  // "Auto-index and sync" and "Manual index and sync", made once the counts
  // are read.
  auto* syncBox = new QWidget(body);
  syncBox->setObjectName(QStringLiteral("setup-sync-sections"));
  m_syncSections = column(syncBox, 12);
  list->addWidget(syncBox);

  m_deepRunner = m_arguments.shell.deepRunner();
  m_meaningRunner = m_arguments.shell.meaningRunner();
  buildSyncSections();
  // Handed to the three panels below for when they have changed something in the library. It
  // redraws with the counts known now and asks for new ones, which redraw the screen again when
  // they arrive.
  const auto onChanged = [self] {
    if (self) self->safeRedraw([&] { self->refreshReads(); });
  };
  m_nothingToFix = mutedLine(QStringLiteral("Nothing to fix."));
  QList<QWidget*> fixes{m_nothingToFix};
  // The three cards in this section listen to m_readings, which is bumped in apply() alone. They
  // therefore follow each new set of counts and not each file that a pass reports.
  fixes << openable(
      QStringLiteral("Set aside"),
      [&database = m_arguments.database, onChanged](QWidget* place) -> QWidget* {
        return new SetAsidePanel(database, onChanged, place);
      },
      m_readings);
  fixes << openable(
      QStringLiteral("Read again"),
      [&database = m_arguments.database, onChanged](QWidget* place) -> QWidget* {
        return new ReadAgainPanels(database, onChanged, place);
      },
      m_readings);
  fixes << openable(
      QStringLiteral("Could not be read"),
      [&database = m_arguments.database, onChanged](QWidget* place) -> QWidget* {
        return new FailedReadPanel(database, onChanged, place);
      },
      m_readings);
  m_problemsSection = new DisclosureSlider(
      lineIcon(LineIcon::wrench, QColor::fromRgba(palette::mutedText)), QStringLiteral("Problems and fixes"),
      std::nullopt, m_problemsOpen,
      [self] {
        // The flag is flipped inside the redraw, so that rebuild() then passes the new value to
        // setExpanded(). The member is the truth and the slider follows it.
        if (self) self->safeRedraw([&] { self->m_problemsOpen = !self->m_problemsOpen; });
      },
      fixes);
  m_problemsSection->setObjectName(QStringLiteral("problems-and-fixes"));
  list->addWidget(new Panel(m_problemsSection, QMargins(6, 4, 6, 4), false, false, body));
  list->addStretch();
  // The runs report file after file, and lines come and go in the cards:
  // whatever changes above the control under the pointer, it stays put.
  new PointerAnchor(scroll, list);

  IndexController& controller = m_arguments.indexController;
  connect(&controller, &IndexController::changed, this, [this] { onProgress(ManualRefresh::soon); });
  followRunners();
  connect(&m_arguments.shell, &Shell::changed, this, &SetupScreen::onShellChanged);
  // These two are the shell's state as last drawn. onShellChanged() compares against them to tell
  // a change that needs a full redraw from one that concerns the sync cards alone.
  m_deepChain = m_arguments.shell.deepChainRunning();
  m_meaningMessage = m_arguments.shell.meaningMessage();

  // Taken before the first notification, so that a pass already under way when the screen opens is
  // noticed when it ends, and an idle library is not mistaken for a pass that has just ended.
  m_wasRunning = passRunning();
  // The folders and the counts are read beside the window's thread: until
  // they come, the screen shows no figure of them.
  safeRedraw();
  safely([this] { refreshReads(); });
}

SetupScreen::~SetupScreen() = default;

// --- Derived values

QList<GrantRow> SetupScreen::grants() const {
  // Gives an empty list both when there are no folders and when they have not been read yet.
  // Callers that must tell the two apart test m_knownLines, as rebuild() and the quick card do.
  QList<GrantRow> rows;
  if (m_knownLines)
    for (const FolderLine& line : *m_knownLines) rows << line.grant;
  return rows;
}

// Sums the folders that are switched on. With one folder of 300 files switched on and another of
// 50 switched off the total is 300. It is also 0 before the first folder read, which is why the
// quick card tests m_knownLines first.
qint64 SetupScreen::totalFiles() const {
  qint64 total = 0;
  for (const GrantRow& grant : grants())
    if (grant.enabled) total += grant.fileCount;
  return total;
}

// Runs beside the window's thread on the connection it is given, so it is static and touches no
// member of the screen. Folders whose enabled value is negative are on their way out and are left
// off. Missing files and duplicates are counted apart: a duplicate is present and points to a
// primary file, while a missing file is counted as missing whether or not it has one.
QList<SetupScreen::FolderLine> SetupScreen::readFolders(sqlite::Connection& connection) {
  QList<GrantRow> rows;
  sqlite::Statement query = connection.prepare(
      "SELECT id, uri, display_name, enabled, file_count,"
      " (SELECT count(*) FROM file f WHERE f.folder_grant_id = folder_grant.id AND f.present = 0) missing,"
      " (SELECT count(*) FROM file f WHERE f.folder_grant_id = folder_grant.id AND f.present = 1"
      " AND f.primary_file_id IS NOT NULL) duplicates"
      " FROM folder_grant WHERE enabled >= 0 ORDER BY id");
  while (query.step()) {
    const sqlite::Row row = query.row();
    rows.append(GrantRow{row.integer("id"), row.text("uri"), row.text("display_name"), row.integer("enabled") == 1,
                         row.integer("file_count"), row.integer("missing"), row.integer("duplicates")});
  }
  QList<FolderLine> lines;
  for (const GrantRow& grant : rows) {
    FolderRules rules(connection);
    // The figure is the number of the folder's known directory paths that its rules skip, not the
    // number of files in them.
    const int skipped = int(rules.forGrant(grant.id).skippedAmong(rules.dirPathsOf(grant.id)).size());
    lines.append(FolderLine{grant, skipped});
  }
  return lines;
}

// Asks for the folder rows without blocking the window. Each request takes a number, and an answer
// older than the one last shown is dropped. If requests 4 and 5 are under way and 5 returns first,
// m_foldersShown becomes 5 and the later answer 4 is ignored; if 4 returns first, both are shown
// in turn.
void SetupScreen::readFoldersBeside() {
  startGuarded(this, [this]() -> QCoro::Task<> {
    QPointer<SetupScreen> self(this);
    const int mine = ++m_foldersAsked;
    ++m_besideUnderWay;
    std::optional<QList<FolderLine>> lines;
    std::exception_ptr failure;
    try {
      QCoro::Task<QList<FolderLine>> reading = readBeside(m_arguments.database.connection(), &SetupScreen::readFolders);
      lines = co_await std::move(reading);
    } catch (...) {
      // The exception is carried past the waiting and thrown again inside safely(), so that the
      // checks for a vanished screen and for an outdated answer come before any message is shown.
      failure = std::current_exception();
    }
    if (!self) co_return;
    // Touched only after the check of self, since the counter belongs to the screen. It goes down
    // for an outdated or failed answer too, so it matches the increment made at the start.
    --m_besideUnderWay;
    if (mine < m_foldersShown) co_return;
    m_foldersShown = mine;
    // The rows and what follows them (the quick card's total) as read now; a
    // failed read says what failed where a folder action's failure does.
    safely([&] {
      if (failure) std::rethrow_exception(failure);
      m_knownLines = std::move(*lines);
      // The second argument is false because the rows have just been read. Asking for them again
      // here would start another read at the end of each one, without end.
      rebuild(ManualRefresh::soon, false);
      m_changes->bump();
    });
  });
}

// True while the quick read surveys or indexes, or while the deep read runs. The meaning pass is
// left out, so its end does not count as a pass's end in onProgress(); otherPassRunning() adds it.
bool SetupScreen::passRunning() const {
  const IndexPhase phase = m_arguments.indexController.progress().phase;
  if (phase == IndexPhase::scanning || phase == IndexPhase::indexing) return true;
  const PassBRunner* deep = m_arguments.shell.deepRunner();
  return deep && deep->progress().running;
}

bool SetupScreen::coverImages() const {
  return SettingsRepository(m_arguments.database.connection()).flag(QStringLiteral("cover_images"));
}

// A null scope stands for the whole library, both here and in deepScope(). A new scope is built at
// each call, so code that wants to know whether the choice has changed compares the folder or the
// label instead.
Scope SetupScreen::quickScope() const { return m_quickFolder ? folderScope(*m_quickFolder) : nullptr; }

Scope SetupScreen::deepScope() const { return m_deepFolder ? folderScope(*m_deepFolder) : nullptr; }

// A stop is recorded in the part that is working. Once the deep runner runs it is asked itself;
// while the chain is still at its quick read, the index controller holds the request.
bool SetupScreen::deepPauseRequested() const {
  if (const PassBRunner* deep = m_arguments.shell.deepRunner(); deep && deep->progress().running)
    return deep->stopRequested();
  return m_arguments.shell.deepChainRunning() && m_arguments.indexController.stopRequested();
}

// The counts on hold belong to the folder they were asked for. After another folder is chosen they
// describe the old one until the next read arrives, and this returns false meanwhile, which blanks
// the status and disables Start.
bool SetupScreen::countedInQuickFolder() const { return m_reads > 0 && m_countedFolder == m_quickFolder; }

// Files that wait for their retry time cannot be read yet and do not justify a start. With 12
// pending and 12 of them waiting the difference is 0 and Start is off; with 13 pending it is 1 and
// Start is on.
bool SetupScreen::startAllowed() const {
  return countedInQuickFolder() && m_pending - m_waitingRetry >= 1 && !m_busy;
}

bool SetupScreen::otherPassRunning() const {
  // While the library card's own pipeline is in a stage, the passes that run are its steps, so
  // none of them is reported as another pass.
  if (m_arguments.pipeline.stage()) return false;
  if (passRunning() || m_arguments.shell.deepChainRunning()) return true;
  const PassCRunner* meaning = m_arguments.shell.meaningRunner();
  return meaning && meaning->progress().running;
}

// The bar shows while files are indexed and stays afterwards as long as the controller still
// reports files done. A total of 0 hides it, which also keeps the division in the quick card away
// from zero.
bool SetupScreen::quickProgressVisible() const {
  const IndexProgress& progress = m_arguments.indexController.progress();
  return progress.total > 0 && (progress.phase == IndexPhase::indexing || progress.done > 0);
}

// Gives one object that signals when any of the three sources does, so the library card has a
// single thing to listen to. The same object is returned until a runner is replaced. Callers
// should ask again at each rebuild and not keep the pointer, because a change of runner deletes
// the old object.
QObject* SetupScreen::stepProgress() {
  QList<QPointer<QObject>> sources{&m_arguments.indexController, m_arguments.shell.deepRunner(),
                                   m_arguments.shell.meaningRunner()};
  // The sources are compared as QPointers on purpose. The pointer to a destroyed runner turns
  // null, so a new runner that happens to get the same address is still seen as a change.
  if (m_stepMerge && sources == m_stepSources) return m_stepMerge;
  // Deleting the old counter also drops the connections into it, so a former runner that is still
  // alive no longer reaches the card.
  delete m_stepMerge;
  m_stepMerge = new ChangeCounter(this);
  m_stepSources = sources;
  ChangeCounter* merge = m_stepMerge;
  connect(&m_arguments.indexController, &IndexController::changed, merge, &ChangeCounter::bump);
  if (PassBRunner* deep = m_arguments.shell.deepRunner()) connect(deep, &PassBRunner::changed, merge, &ChangeCounter::bump);
  if (PassCRunner* meaning = m_arguments.shell.meaningRunner())
    connect(meaning, &PassCRunner::changed, merge, &ChangeCounter::bump);
  return m_stepMerge;
}

// Turns a number of files into a rough duration at 0.44 seconds each. 203 files give 89 seconds,
// "about a minute"; 204 give 90 seconds, which rounds to 2 minutes; 1000 give 440 seconds, "about
// 7 min". From 90 minutes on it speaks of hours, with one decimal below 3 hours and none above:
// 30000 files give 13200 seconds, 220 minutes, and so whole hours. Zero or less gives an empty
// text.
QString SetupScreen::estimate(qint64 files) {
  if (files <= 0) return QString();
  const qint64 seconds = std::llround(double(files) * 0.44);
  if (seconds < 90) return QStringLiteral("about a minute");
  const qint64 minutes = std::llround(double(seconds) / 60.0);
  if (minutes < 90) return QStringLiteral("about %1 min").arg(formatCount(minutes));
  const double hours = double(minutes) / 60.0;
  return QStringLiteral("about ") + formatDecimal(hours < 3 ? 1 : 0, hours) + QStringLiteral(" h");
}

// --- Reading the counts

void SetupScreen::refreshReads() {
  startGuarded(this, [this] { return refreshReadsBeside(); });
}

// Collects every count of the screen in one pass beside the window's thread. It is static and gets
// the folder and the time as values, so nothing the user does meanwhile can mix into the result.
// The folder is returned with the counts, so that countedInQuickFolder() can tell what they cover.
SetupScreen::Reads SetupScreen::readAll(sqlite::Connection& connection, const std::optional<QString>& quickFolder,
                                        qint64 nowMs) {
  Reads reads;
  reads.quickFolder = quickFolder;
  const Scope quick = quickFolder ? folderScope(*quickFolder) : nullptr;
  UiTrace::time("setup.problems", [&] {
    QList<qint64> grantIds;
    sqlite::Statement query = connection.prepare("SELECT id FROM folder_grant WHERE enabled >= 0");
    while (query.step()) grantIds << query.row().integer("id");
    FileRepository files(connection);
    qint64 count = 0;
    // Folders set aside are counted as folders, not by the files in them, because size() is taken
    // of the per-directory list. Two such folders of 300 files together and three files that
    // failed make 5 problems.
    for (qint64 id : grantIds) count += files.setAsideDirCounts(id).size();
    FailedReads failed(connection);
    // A file read in part counts as the deep read's end message counts it:
    // one that could not be read in full.
    reads.problems = count + failed.retryable() + failed.permanent() + failed.readInPart();
    // Files waiting for another try and files worth reading again are shown
    // under the section too, though they are not counted as problems.
    reads.nothingUnderProblems = reads.problems == 0 && failed.willRetry() == 0;
    // The sweep counts are asked for only when nothing else has shown up under the section, since
    // they can change the answer only then.
    if (reads.nothingUnderProblems) {
      ReindexSweep sweep(connection);
      for (const SweepCriterion& criterion : SweepCriterion::all())
        if (sweep.count(criterion) > 0) reads.nothingUnderProblems = false;
    }
  });
  UiTrace::time("setup.topFolders", [&] {
    // Takes the part of each path before its first slash. For "Books/Travel/Asia" the slash is at
    // position 6, so 5 characters remain, "Books"; a path without a slash is taken whole. Files
    // lying directly in a granted folder have an empty path and offer no choice. Two folders with
    // a subfolder of the same name give one entry, and folders being removed give none.
    sqlite::Statement query = connection.prepare(
        "SELECT DISTINCT substr(dir_path, 1, CASE WHEN instr(dir_path, '/') = 0 THEN length(dir_path)"
        " ELSE instr(dir_path, '/') - 1 END) top FROM file WHERE present = 1 AND dir_path <> ''"
        " AND folder_grant_id NOT IN (SELECT id FROM folder_grant WHERE enabled < 0) ORDER BY top");
    while (query.step()) reads.topFolders << query.row().text("top");
  });
  const SettingsRepository settings(connection);
  reads.lastQuickFinish =
      UiTrace::time("setup.lastRun", [&] { return settings.timestamp(QStringLiteral("indexing_last_finished_at")); });
  reads.lastDeepFinish = UiTrace::time("setup.deepLastRun", [&] { return settings.deepReadLastRun(); });
  LibraryCounts counts(connection);
  reads.pending = counts.pendingCount(quick);
  // No pending file means none waiting for a retry, so the second count is skipped.
  reads.waitingRetry = reads.pending > 0 ? counts.waitingForRetryCount(nowMs, quick) : 0;
  reads.unreadable = counts.unreadableCount(quick);
  // Whether the deep read still has files of the quick folder to read.
  reads.deepLeft = UiTrace::time("setup.deepLeft", [&] { return DeepReadPanel::runnableCount(connection, quick); });
  return reads;
}

// Takes over one complete set of counts on the window's thread. The set is replaced as a whole, so
// figures from two reads never stand side by side. m_reads going above 0 marks the counts as
// known, and the bump at the end lets the problem panels read their own lists again.
void SetupScreen::apply(Reads reads) {
  ++m_reads;
  m_problems = reads.problems;
  m_nothingUnderProblems = reads.nothingUnderProblems;
  m_topFolders = std::move(reads.topFolders);
  m_lastQuickFinish = reads.lastQuickFinish;
  m_lastDeepFinish = reads.lastDeepFinish;
  m_countedFolder = reads.quickFolder;
  m_pending = reads.pending;
  m_waitingRetry = reads.waitingRetry;
  m_unreadable = reads.unreadable;
  m_deepLeft = reads.deepLeft;
  m_readings->bump();
}

// Reads the counts beside the window and shows them, by the same numbering as readFoldersBeside()
// but with counters of its own. An answer for a folder that is no longer chosen is still applied,
// since the problem figures in it hold for the whole library; the quick card ignores its part
// through countedInQuickFolder().
QCoro::Task<> SetupScreen::refreshReadsBeside() {
  QPointer<SetupScreen> self(this);
  const int mine = ++m_readsAsked;
  ++m_besideUnderWay;
  std::optional<Reads> reads;
  std::exception_ptr failure;
  try {
    // The folder and the time are copied into the lambda on the window's thread before the read
    // starts. Reading the members from inside it would race with the user's choices.
    QCoro::Task<Reads> reading =
        readBeside(m_arguments.database.connection(),
                   [quickFolder = m_quickFolder, now = m_arguments.indexController.now()](sqlite::Connection& connection) {
                     return readAll(connection, quickFolder, now);
                   });
    reads = co_await std::move(reading);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  --m_besideUnderWay;
  if (mine < m_readsShown) co_return;
  m_readsShown = mine;
  // A failed read keeps the counts shown before and says what failed. The
  // cards under "Manual index and sync" follow within their gap.
  safely([&] {
    if (failure) std::rethrow_exception(failure);
    apply(std::move(*reads));
    // Redraws from memory alone. The folder rows are not part of these counts and are left as they
    // were last read.
    rebuild(ManualRefresh::soon, false);
    m_changes->bump();
  });
}

// --- Redrawing

void SetupScreen::redraw(const std::function<void()>& change) {
  // The change comes first so that the rebuild already shows it, and the bump comes last so that
  // open cards refresh from updated members. Exceptions pass through to the caller: safeRedraw()
  // shows them, and folderAction() reports them as its own failure.
  if (change) change();
  rebuild(ManualRefresh::now);
  m_changes->bump();
}

void SetupScreen::safeRedraw(const std::function<void()>& change) {
  safely([&] { redraw(change); });
}

// Runs work whose failure should become a line on the screen instead of leaving a slot or a
// coroutine. Work that throws midway is not undone, so callers set the state that matters before
// the steps that can fail.
void SetupScreen::safely(const std::function<void()>& work) {
  try {
    work();
  } catch (...) {
    // Shown where a failed folder action shows its text, without reading
    // anything more from the library.
    m_error = failureText(std::current_exception(), QStringLiteral("The library could not be read."));
    m_errorLine->setText(*m_error);
    setShown(m_errorPanel, true);
    m_add->setEnabled(!m_busy);
  }
}

// Handles each notification of a pass. The end of a pass is seen as running before and not running
// now, so m_wasRunning is updated only after the comparison. If the quick read hands over to the
// deep read without a moment of rest between notifications, that is not an end, and the counts
// wait for the deep read to finish.
void SetupScreen::onProgress(ManualRefresh refresh) {
  safely([this, refresh] {
    const bool running = passRunning();
    const bool ended = m_wasRunning && !running;
    // A pass's end changes every count: they are read beside the window,
    // and the screen redraws with them once they come.
    if (ended) startGuarded(this, [this] { return refreshReadsBeside(); });
    m_wasRunning = running;
    // A file read changes no folder's row: the rows are read again only
    // where a survey may have changed them, as the quick read's phase moves,
    // and as a pass ends.
    const IndexPhase phase = m_arguments.indexController.progress().phase;
    const bool folders = phase != m_folderPhase || ended;
    m_folderPhase = phase;
    rebuild(refresh, folders);
    m_changes->bump();
  });
}

// The shell signals for many reasons. A changed chain, runner or message of the meaning pass
// redraws the whole screen; anything else, such as a model that has arrived, needs the sync cards
// alone and leaves the meaning card's counts unread.
void SetupScreen::onShellChanged() {
  safely([this] {
    setShown(m_back, m_arguments.back && m_arguments.back() != nullptr);
    const bool chain = m_arguments.shell.deepChainRunning();
    const bool runnersMoved = m_deepRunner != m_arguments.shell.deepRunner() ||
                              m_meaningRunner != m_arguments.shell.meaningRunner();
    // The new runners are followed before the redraw, so that a notification they send from then
    // on is not lost.
    if (runnersMoved) followRunners();
    const std::optional<QString>& meaningMessage = m_arguments.shell.meaningMessage();
    if (chain != m_deepChain || runnersMoved || meaningMessage != m_meaningMessage) {
      m_deepChain = chain;
      m_meaningMessage = meaningMessage;
      redraw();
    } else {
      rebuildSyncCards(ManualRefresh::soonButMeaning);
    }
  });
}

// Lets go of the old runners before connecting the new ones. Without that, calling this twice for
// one runner would handle each of its notifications twice. Only connections from the runner to
// this screen are cut; those into the counter of stepProgress() are that function's own matter.
void SetupScreen::followRunners() {
  if (m_deepRunner) disconnect(m_deepRunner, nullptr, this, nullptr);
  if (m_meaningRunner) disconnect(m_meaningRunner, nullptr, this, nullptr);
  m_deepRunner = m_arguments.shell.deepRunner();
  m_meaningRunner = m_arguments.shell.meaningRunner();
  if (PassBRunner* deep = m_arguments.shell.deepRunner())
    connect(deep, &PassBRunner::changed, this, [this] { onProgress(ManualRefresh::soon); });
  // The meaning card reads its counts at its runner's notifications itself.
  if (PassCRunner* meaning = m_arguments.shell.meaningRunner())
    connect(meaning, &PassCRunner::changed, this, [this] { onProgress(ManualRefresh::soonButMeaning); });
}

// Brings every widget in line with the members. It can be called as often as wanted, since it sets
// states and does not toggle them. With folders true it also asks for a new folder read, whose
// answer calls this again with false.
void SetupScreen::rebuild(ManualRefresh refresh, bool folders) {
  setShown(m_back, m_arguments.back && m_arguments.back() != nullptr);

  // The folders' rows count their files: they are read beside the window's
  // thread, and shown as last read meanwhile (none before the first read).
  if (folders) readFoldersBeside();
  if (m_knownLines) {
    // The rows, with the busy flag as it is now.
    const QList<FolderLine> lines = *m_knownLines;
    showFolders(lines);
  }
  // Before the first read m_knownLines has no value: then neither the rows nor "No folders yet."
  // is shown, so a full library does not flash as an empty one.
  const bool noFolders = m_knownLines && m_knownLines->isEmpty();
  setShown(m_folderBox, m_knownLines && !noFolders);

  const IndexProgress& progress = m_arguments.indexController.progress();
  const bool scanning = progress.phase == IndexPhase::scanning;
  // While a scan runs, the scanning line takes the place of the empty note.
  setShown(m_noFolders, noFolders && !scanning);
  setShown(m_scanning, scanning);
  if (scanning)
    m_scanningLine->setText(QStringLiteral("Looking through your folders… %1 files, %2 folders")
                                .arg(progress.filesSeen)
                                .arg(progress.foldersSeen));
  m_add->setEnabled(!m_busy);

  setShown(m_errorPanel, m_error.has_value());
  m_errorLine->setText(m_error.value_or(QString()));

  rebuildSyncCards(refresh);

  m_problemsSection->setTitle(m_problems <= 0 ? QStringLiteral("Problems and fixes")
                                              : QStringLiteral("Problems and fixes · ") + formatCount(m_problems));
  m_problemsSection->setExpanded(m_problemsOpen);
  // Hidden until counts have arrived at least once, so the section does not claim that all is well
  // before anything has been read.
  setShown(m_nothingToFix, m_reads > 0 && m_nothingUnderProblems);
}

namespace {

// Builds the line under a folder's name. 120 files, 2 skipped folders, 1 duplicate and 3 missing
// files give "120 files in all subfolders · 2 folders skipped · 1 duplicate · 3 missing". With no
// files left and 4 missing it reads "0 files in all subfolders · 4 missing". Skipped folders and
// duplicates are named only beside a file count above 0.
QString folderSubtitle(const GrantRow& grant, int skipped) {
  QString subtitle = QStringLiteral("not scanned yet");
  if (grant.fileCount > 0)
    subtitle = grant.fileCount == 1 ? QStringLiteral("1 file in all subfolders")
                                    : QStringLiteral("%1 files in all subfolders").arg(grant.fileCount);
  // A folder whose files are all gone was scanned all the same: it says
  // what it holds now, and what went missing from it.
  if (grant.fileCount == 0 && grant.missing > 0) subtitle = QStringLiteral("0 files in all subfolders");
  if (grant.fileCount > 0 && skipped > 0)
    subtitle += skipped == 1 ? QStringLiteral(" · 1 folder skipped") : QStringLiteral(" · %1 folders skipped").arg(skipped);
  // Other formats of a title are on disk, but the library counts one file
  // for the title: the row names them, so its figure meets the others.
  if (grant.fileCount > 0 && grant.duplicates > 0)
    subtitle += grant.duplicates == 1 ? QStringLiteral(" · 1 duplicate")
                                      : QStringLiteral(" · %1 duplicates").arg(grant.duplicates);
  if (grant.missing > 0)
    subtitle += grant.missing == 1 ? QStringLiteral(" · 1 missing") : QStringLiteral(" · %1 missing").arg(grant.missing);
  return subtitle;
}

QList<qint64> grantIds(const QList<GrantRow>& rows) {
  QList<qint64> ids;
  for (const GrantRow& row : rows) ids << row.id;
  return ids;
}

}  // namespace

// Shows the folder rows with as little disturbance as it can: nothing when lines and busy flag are
// as shown, new texts in the standing rows when the folders are the same in the same order, and
// new rows only when the set of folders has changed.
void SetupScreen::showFolders(const QList<FolderLine>& lines) {
  QList<GrantRow> rows;
  for (const FolderLine& line : lines) rows << line.grant;
  std::pair<QList<FolderLine>, bool> shown{lines, m_busy};
  if (m_folderLines == shown) return;

  // The same folders: their rows change where they stand, so that a press or
  // a menu on one outlives a pass's progress.
  if (m_folders && m_folderLines && grantIds(rows) == m_folderRowIds) {
    m_folderLines = shown;
    for (const FolderLine& line : lines) {
      const FolderRowParts& parts = m_folderRows[line.grant.id];
      if (parts.name && parts.name->text() != line.grant.displayName) parts.name->setText(line.grant.displayName);
      if (parts.detail) parts.detail->setText(folderSubtitle(line.grant, line.skipped));
      if (parts.choose) parts.choose->setEnabled(!m_busy);
      if (parts.more) {
        parts.more->setEnabled(!m_busy);
        parts.more->setAccessibleName(QStringLiteral("More for ") + line.grant.displayName);
      }
    }
    return;
  }
  // Folders came or went: the rows are made again once nothing in them is
  // held.
  if (whenLetGo(m_folders, this, [this] {
        // Once the rows are let go, they are made from what is known at that moment. The lines of
        // this call may be outdated by then.
        safely([this] {
          if (m_knownLines) showFolders(*m_knownLines);
        });
      }))
    return;
  // Noted only here, past the possible wait. Had it been noted before, the next call would find
  // the lines already shown and the new rows would never be made.
  m_folderLines = shown;
  m_folderRowIds = grantIds(rows);
  // Emptied before the loop, since folderRow() enters the pieces of each new row under its
  // folder's id and those of removed folders must not linger.
  m_folderRows.clear();
  QWidget* old = std::exchange(m_folders, new QWidget);
  QVBoxLayout* folderList = column(m_folders, 8);
  for (const FolderLine& line : lines) folderList->addWidget(folderRow(line.grant, line.skipped));
  swapPart(m_folderColumn, old, m_folders);
}

// Looks the folder up among the rows on display. No value means its row has gone, and the action
// that asked is dropped without a message.
std::optional<GrantRow> SetupScreen::shownGrant(qint64 id) const {
  if (m_folderLines)
    for (const FolderLine& line : m_folderLines->first)
      if (line.grant.id == id) return line.grant;
  return std::nullopt;
}

// Makes one row and registers its name, detail line and buttons in m_folderRows, through which
// showFolders() later updates them in place. Only the id is kept in the click handlers, because
// the name and the counts may change while the row stands.
QWidget* SetupScreen::folderRow(const GrantRow& grant, int skipped) {
  QPointer<SetupScreen> self(this);
  const qint64 grantId = grant.id;
  const QString id = QString::number(grantId);
  // The row stays while its folder does: its actions take the folder as it
  // is when they run.
  const auto act = [self, grantId](QCoro::Task<> (SetupScreen::*action)(GrantRow)) {
    // The buttons are disabled while busy but the row itself still takes clicks, so the flag has
    // to be tested here for all four ways into an action.
    if (!self || self->m_busy) return;
    const std::optional<GrantRow> grant = self->shownGrant(grantId);
    // The folder is copied into the task, since an action may outlast the rows it was started
    // from.
    if (grant) self->start([screen = self.data(), grant = *grant, action] { return (screen->*action)(grant); });
  };
  auto* row = new TapRow([act] { act(&SetupScreen::openTree); });
  row->setObjectName(QStringLiteral("folder:") + id);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(12, 8, 4, 8);
  layout->setSpacing(12);
  auto* icon = new QLabel(row);
  icon->setPixmap(glyphPixmap(Glyph::folder, QColor::fromRgba(palette::teal), 22, devicePixelRatioF()));
  layout->addWidget(icon, 0, Qt::AlignVCenter);

  FolderRowParts& parts = m_folderRows[grantId];
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  ClampedText* name = oneLine(grant.displayName, false, row);
  setTextRole(name, TextRole::labelLarge);
  texts->addWidget(name);
  parts.name = name;
  QLabel* detail = statusLine(QColor::fromRgba(palette::mutedText), folderSubtitle(grant, skipped), row);
  detail->setObjectName(QStringLiteral("folder-subtitle"));
  texts->addWidget(detail);
  parts.detail = detail;
  layout->addLayout(texts, 1);

  auto* choose = new QPushButton(QStringLiteral("Choose"), row);
  choose->setObjectName(QStringLiteral("choose:") + id);
  makeTextButton(choose);
  choose->setEnabled(!m_busy);
  connect(choose, &QPushButton::clicked, this, [act] { act(&SetupScreen::openTree); });
  layout->addWidget(new CardButton(choose, row), 0, Qt::AlignVCenter);
  parts.choose = choose;

  auto* more = new QToolButton(row);
  more->setObjectName(QStringLiteral("folder-menu:") + id);
  more->setIcon(lineIcon(LineIcon::moreVertical, QColor::fromRgba(palette::mutedText)));
  more->setIconSize(QSize(20, 20));
  more->setAutoRaise(true);
  more->setPopupMode(QToolButton::InstantPopup);
  hideMenuArrow(more);
  more->setAccessibleName(QStringLiteral("More for ") + grant.displayName);
  more->setEnabled(!m_busy);
  auto* menu = new QMenu(more);
  QAction* rescan = menu->addAction(QStringLiteral("Look again"));
  rescan->setData(QStringLiteral("rescan"));
  QAction* remove = menu->addAction(QStringLiteral("Remove folder"));
  remove->setData(QStringLiteral("remove"));
  connect(rescan, &QAction::triggered, this, [act] { act(&SetupScreen::rescanGrant); });
  connect(remove, &QAction::triggered, this, [act] { act(&SetupScreen::confirmRemoveGrant); });
  more->setMenu(menu);
  layout->addWidget(more, 0, Qt::AlignVCenter);
  parts.more = more;

  return new Panel(row, QMargins(0, 0, 0, 0), false, false);
}

// Makes a card that folds open, with its body built by the given function when the card asks for
// it. Its callback reads the counts afresh within a redraw, and the screen is held weakly because
// the card may call late.
OpenableCard* SetupScreen::openable(const QString& title, std::function<QWidget*(QWidget*)> body, QObject* listenable) {
  QPointer<SetupScreen> self(this);
  auto* card = new OpenableCard(listenable, title, std::move(body), [self] {
    if (self) self->safeRedraw([&] { self->refreshReads(); });
  });
  card->setObjectName(QStringLiteral("card:") + title);
  return card;
}

// Lists the file types and holds the cover-image switch. The widgets are made once and a refresh
// function then changes them in place, returning true to say that the card can stay as it is.
QWidget* SetupScreen::whatGetsRead(QWidget* place) {
  auto* box = new QWidget(place);
  QVBoxLayout* layout = column(box, 8);
  layout->addWidget(new GroupLabel(QStringLiteral("What gets indexed"), box));

  auto* inner = new QWidget;
  QVBoxLayout* lines = column(inner, 6);
  const QColor muted = QColor::fromRgba(palette::mutedText);
  lines->addWidget(statusLine(muted, kDocumentTypes, inner));
  lines->addWidget(statusLine(muted, kImageTypes, inner));
  QLabel* skipped = statusLine(QColor::fromRgba(palette::warningText), QString(), inner);
  skipped->setObjectName(QStringLiteral("other-files"));
  lines->addWidget(skipped);
  lines->addWidget(makeDivider(inner));

  auto* coverRow = new QHBoxLayout;
  coverRow->setSpacing(12);
  auto* coverTexts = new QVBoxLayout;
  coverTexts->setSpacing(2);
  coverTexts->addWidget(plainText(QStringLiteral("Cover images"), TextRole::labelLarge, inner));
  QLabel* coverLine = mutedLine(QString(), inner);
  coverLine->setObjectName(QStringLiteral("cover-line"));
  coverTexts->addWidget(coverLine);
  coverRow->addLayout(coverTexts, 1);
  auto* toggle = new SwitchButton;
  toggle->setObjectName(QStringLiteral("cover-images"));
  toggle->setAccessibleName(QStringLiteral("Cover images"));
  QPointer<SetupScreen> self(this);
  coverRow->addWidget(new CardButton(toggle, inner), 0, Qt::AlignVCenter);
  lines->addLayout(coverRow);

  layout->addWidget(new Panel(inner, QMargins(16, 14, 16, 14), false, false, box));

  // Every notification of the quick read comes here: the widgets stay, so a
  // press on the switch that spans one still lands.
  const auto refresh = [self, skipped, coverLine, toggle] {
    if (!self) return true;
    const qint64 other = self->m_arguments.indexController.breakdown().other;
    if (other > 0)
      skipped->setText(other == 1 ? QStringLiteral("1 other file will be skipped")
                                  : QStringLiteral("%1 other files will be skipped").arg(formatCount(other)));
    setShown(skipped, other > 0);
    const bool covers = self->coverImages();
    coverLine->setText(covers ? QStringLiteral("made while each document is open · roughly 5 MB per 1.000 files")
                              : QStringLiteral("off — rows show the file type instead"));
    if (toggle->isChecked() != covers) {
      // Without the blocker, setting the switch to the stored value would fire toggled, write the
      // same setting back and redraw, all from inside a refresh.
      const QSignalBlocker quiet(toggle);
      toggle->setChecked(covers);
    }
    return true;
  };
  // Called once by hand, so the card opens with its texts filled in and does not wait for the next
  // notification. The switch is connected only after this.
  refresh();
  refreshInPlace(box, refresh);
  connect(toggle, &QAbstractButton::toggled, this, guard(this, [self, toggle] {
            if (!self) return;
            const bool on = toggle->isChecked();
            self->safeRedraw([&] {
              // The setting is written before the rebuild, so the refresh that follows reads the
              // new value back and the text under the title agrees with the switch. If writing
              // fails, the error line says so.
              SettingsRepository(self->m_arguments.database.connection()).setFlag(QStringLiteral("cover_images"), on);
            });
          }));
  return box;
}

// --- Indexing and sync sections

void SetupScreen::buildSyncSections() {
  QPointer<SetupScreen> self(this);
  QWidget* owner = m_syncSections->parentWidget();
  const OpenPage openSyncKey = [self]() -> QCoro::Task<> {
    if (self) co_await self->openSyncKey();
  };

  m_syncSections->addWidget(new GroupLabel(QStringLiteral("Sync key"), owner));
  m_syncKeyCard = new SyncKeyCard(m_arguments.syncPipeline, m_arguments.filingKeys, openSyncKey, owner);
  m_syncSections->addWidget(m_syncKeyCard);

  m_syncSections->addWidget(new GroupLabel(QStringLiteral("Auto-index and sync"), owner));
  m_libraryCard = new IndexLibraryCard(
      m_arguments.syncPipeline, m_arguments.sync, m_arguments.database, m_arguments.pipeline,
      m_arguments.shell.modelPresent(), [self] { if (self) self->openModelDownload(); }, otherPassRunning(),
      stepProgress(), {}, [&controller = m_arguments.indexController] { return controller.now(); }, owner);
  m_syncSections->addWidget(m_libraryCard);

  // Each card is made while the section is open only: folded, it is an
  // empty place and counts nothing.
  const auto card = [this](const QString& title, QWidget* (SetupScreen::*body)(QWidget*), ChangeCounter* listenable) {
    QPointer<SetupScreen> self(this);
    return openable(
        title,
        [self, body](QWidget* place) -> QWidget* {
          return self && self->m_manualOpen ? (self.data()->*body)(place) : new QWidget(place);
        },
        listenable);
  };
  QList<QWidget*> manual;
  manual << new GroupLabel(QStringLiteral("Quick indexing"));
  // The quick, deep and fingerprint cards share one counter and the meaning card has its own. That
  // lets a notification that does not concern the meaning counts refresh the others without making
  // that card count again.
  manual << card(QStringLiteral("Quick indexing"), &SetupScreen::quickIndexingPanel, m_manualChanges);
  manual << new GroupLabel(QStringLiteral("Deep indexing"));
  manual << card(QStringLiteral("Deep indexing"), &SetupScreen::deepCard, m_manualChanges);
  manual << new GroupLabel(QStringLiteral("Meaning search"));
  manual << card(QStringLiteral("Meaning search"), &SetupScreen::meaningCard, m_meaningChanges);
  manual << new GroupLabel(QStringLiteral("Fingerprinting"));
  manual << card(QStringLiteral("Fingerprinting"), &SetupScreen::fingerprintCard, m_manualChanges);
  manual << new GroupLabel(QStringLiteral("Sync now"));
  m_syncDevicesCard = new SyncDevicesCard(m_arguments.database, m_arguments.syncPipeline, m_arguments.sync,
                                          m_arguments.filingKeys, openSyncKey, [self]() -> QCoro::Task<> {
                                            if (self) co_await self->signIn();
                                          });
  manual << m_syncDevicesCard;
  m_manualSection = new DisclosureSlider(
      lineIcon(LineIcon::tune, QColor::fromRgba(palette::mutedText)), QStringLiteral("Manual index and sync"),
      std::nullopt, m_manualOpen,
      [self] {
        // The redraw counts as "now" for the manual cards, so opening the section makes them at
        // once, before setExpanded() unfolds it.
        if (self) self->safeRedraw([&] { self->m_manualOpen = !self->m_manualOpen; });
      },
      manual);
  m_manualSection->setObjectName(QStringLiteral("manual-index-and-sync"));
  m_syncSections->addWidget(new Panel(m_manualSection, QMargins(6, 4, 6, 4), false, false, owner));
}

void SetupScreen::rebuildSyncCards(ManualRefresh refresh) {
  // Before buildSyncSections() has run there is no card to update.
  if (!m_libraryCard) return;
  QPointer<SetupScreen> self(this);
  m_libraryCard->rebuild(m_arguments.pipeline, m_arguments.shell.modelPresent(),
                         [self] { if (self) self->openModelDownload(); }, otherPassRunning(), stepProgress());
  // Made before the section opens, so that it opens on what is so now.
  refreshManual(refresh);
  m_manualSection->setExpanded(m_manualOpen);
}

// Marks the manual cards as outdated and decides when to make them again. "now" makes them at
// once, "soon" within the gap, and "soonButMeaning" does the same without marking the meaning
// card. A mark set earlier is kept, so a later and weaker request cannot cancel it.
void SetupScreen::refreshManual(ManualRefresh refresh) {
  m_manualStale = true;
  if (refresh != ManualRefresh::soonButMeaning) m_meaningStale = true;
  if (!m_manualOpen) {
    // A folded section counts nothing; it is made afresh as it opens.
    m_manualTimer->stop();
    return;
  }
  if (refresh == ManualRefresh::now) return makeManualCards();
  // A run of notifications makes the cards at its first and then once a gap.
  if (m_manualTimer->isActive()) return;
  // Before the first making the elapsed time is taken as a full gap, so the first request goes
  // through at once. With a gap of 1000 ms and the last making 300 ms ago, the timer is set to the
  // remaining 700 ms, and requests arriving meanwhile only add their marks.
  const auto since = std::chrono::milliseconds(m_lastManual.isValid() ? m_lastManual.elapsed() : m_manualGap.count());
  if (since >= m_manualGap) return makeManualCards();
  m_manualTimer->start(m_manualGap - since);
}

bool SetupScreen::manualDue() const { return m_manualTimer->isActive(); }

// Applies a new gap to a wait already under way, too. If 500 ms have passed and the new gap is 200
// ms, the remainder would be −300, so it is held at 0 and the cards are made at the next turn of
// the event loop.
void SetupScreen::setManualGap(std::chrono::milliseconds gap) {
  m_manualGap = gap;
  if (!m_manualTimer->isActive()) return;
  // m_lastManual is valid here: the timer is started only when less than a gap has passed since an
  // earlier making.
  const auto since = std::chrono::milliseconds(m_lastManual.elapsed());
  m_manualTimer->start(std::max(std::chrono::milliseconds(0), m_manualGap - since));
}

// Stops the timer and restarts the clock even when nothing is marked, so the gap is measured from
// this call.
void SetupScreen::makeManualCards() {
  m_manualTimer->stop();
  m_lastManual.start();
  // Each mark is cleared before its counter is bumped. A request that comes in while the cards
  // refresh then sets it again and is not wiped out.
  if (std::exchange(m_manualStale, false)) m_manualChanges->bump();
  if (std::exchange(m_meaningStale, false)) m_meaningChanges->bump();
}

void SetupScreen::openModelDownload() {
  if (const OpenModelDownload open = m_arguments.openModelDownload) startGuarded(this, open);
}

// --- Sync key and account

QCoro::Task<> SetupScreen::openSyncKey() {
  Navigator* navigator = Navigator::maybeOf(this);
  if (!navigator) co_return;
  // The page follows no change of the screen: its panel holds what the user
  // is in the middle of (a ceremony, a typed code, the last notice), and
  // nothing it is made from changes while the screen lives.
  QPointer<SetupScreen> self(this);
  RouteResult closed = navigator->open(Route::page(QStringLiteral("sync-key"), [self]() -> Page* {
    return new CardPage(
        QStringLiteral("Sync key"),
        [self](QWidget* place) -> QWidget* { return self ? self->filingKeyPanel(place) : new QWidget(place); },
        nullptr);
  }));
  co_await closed;
}

QWidget* SetupScreen::filingKeyPanel(QWidget* place) {
  // The two relays are made together on first use and kept, so that opening the page again hands
  // the same ones to the new panel.
  if (!m_ceremonyRelay || !m_keyRelay) {
    // Each relay asks for the device token through an account of its own,
    // where the shell's sync exchanges find it.
    const SyncAllOptions& sync = m_arguments.shell.syncOptions();
    const QString origin = sync.origin.isEmpty() ? serviceOrigin() : sync.origin;
    // Called once for each relay, so each gets a function from its own account object. The
    // settings are read through the screen's connection at the time of the call.
    const auto bearer = [this] {
      SettingsRepository settings(m_arguments.database.connection());
      return VantorelAccount(settings, m_arguments.shell.accountOptions()).bearerFunction();
    };
    m_ceremonyRelay = std::make_shared<VantorelCeremonyRelay>(bearer(), origin, sync.timeout);
    m_keyRelay = std::make_shared<VantorelKeyRelay>(bearer(), origin, sync.timeout);
  }
  QPointer<SetupScreen> self(this);
  auto* panel = new FilingKeyPanel(
      m_arguments.database, m_arguments.filingKeys, m_ceremonyRelay, m_keyRelay,
      [self] {
        if (self) startGuarded(self, [self]() -> QCoro::Task<> {
            if (self) co_await self->openWithNewKey();
          });
      },
      {}, place);
  return panel;
}

// Opens what was stored sealed now that a key is there. The work goes on if the screen closes
// meanwhile; only the message and the redraw at the end need the screen.
QCoro::Task<> SetupScreen::openWithNewKey() {
  QPointer<SetupScreen> self(this);
  // The library and the key store are the app's and the shell's: they are
  // still there when the screen has gone during the read of the key, as they
  // are for the key panel's own late writes.
  sqlite::Connection& connection = m_arguments.database.connection();
  // A shared pointer with an empty owner: it points at the store but never deletes it. The store
  // must therefore outlive the names that are loaded through it.
  const std::shared_ptr<FilingKeyStore> store(std::shared_ptr<void>(), &m_arguments.filingKeys);
  std::optional<QString> failure;
  try {
    FilingNamesRef names(store);
    QCoro::Task<FilingNames> loading = names.load();
    co_await std::move(loading);
    QCoro::Task<int> opening = openEverythingOpenable(connection, names);
    co_await std::move(opening);
  } catch (...) {
    failure = QStringLiteral("The key is stored, but what came sealed before it could not be opened yet (") +
              failureText(std::current_exception(), QStringLiteral("the library could not be written")) +
              QStringLiteral("). The next sync tries again.");
  }
  if (!self) co_return;
  // Redraws after success as well, since the names just opened may change what the cards show.
  safeRedraw([this, &failure] {
    if (failure) m_error = failure;
  });
}

QCoro::Task<> SetupScreen::signIn() {
  QPointer<SetupScreen> self(this);
  QCoro::Task<> opening = openAccount(this, SettingsRepository(m_arguments.database.connection()), std::nullopt,
                                      m_arguments.shell.accountOptions());
  co_await std::move(opening);
  // The counts are read again whatever came of the account page, as closing it does not say here
  // whether the user signed in.
  if (self) safeRedraw([this] { refreshReads(); });
}

// Builds the card for the quick read. Start, the folder chip, the status, the last run and the bar
// are changed in place; only another list of top folders has the whole card made again.
QWidget* SetupScreen::quickIndexingPanel(QWidget* place) {
  auto* box = new QWidget(place);
  const StatusFrame frame = makeStatusFrame(box, QStringLiteral("Quick indexing"));
  frame.title->setObjectName(QStringLiteral("quick-title"));

  QPointer<SetupScreen> self(this);
  auto* start = new QPushButton(QStringLiteral("Start"));
  start->setObjectName(QStringLiteral("quick-start"));
  makeTextButton(start);
  // The condition is tested again at the click, because the counts may have changed since the
  // button was last enabled.
  connect(start, &QPushButton::clicked, this, guard(this, [self] {
            if (self && self->startAllowed()) self->startQuick();
          }));
  frame.header->addWidget(new CardButton(start), 0, Qt::AlignVCenter);

  frame.column->addWidget(mutedLine(QStringLiteral("Reads the first pages of every file — makes them findable, fast. "
                                                   "The rest is read below, on your schedule.")));
  // The chip is made with the folders it offers: other folders make the card
  // again.
  const QStringList folders = m_topFolders;
  ScopeChip* chip = nullptr;
  if (!folders.isEmpty()) {
    chip = new ScopeChip(quickScope(), folders);
    chip->setObjectName(QStringLiteral("quick-scope"));
    connect(chip, &ScopeChip::selected, this, [self](const std::optional<QString>& folder) {
      if (!self) return;
      // The menu that asked is inside this card: the card changes once the
      // choice has been handled.
      QMetaObject::invokeMethod(
          self, [self, folder] {
            if (self) self->safeRedraw([&] {
              self->m_quickFolder = folder;
              self->refreshReads();
            });
          },
          Qt::QueuedConnection);
    });
    frame.column->addWidget(chip, 0, Qt::AlignLeft);
  }

  QLabel* statusText = statusLine(QColor::fromRgba(palette::mutedText));
  statusText->setObjectName(QStringLiteral("quick-status"));
  frame.column->addWidget(statusText);
  QLabel* last = statusLine(QColor::fromRgba(palette::mutedText));
  last->setObjectName(QStringLiteral("quick-last"));
  frame.column->addWidget(last);
  auto* bar = new ThinProgressBar;
  frame.column->addWidget(bar);

  // At the passes' notifications the card changes where it stands: Start
  // keeps its press and its place.
  const auto refresh = [self, folders, title = frame.title, mark = frame.mark, start, chip, statusText, last, bar] {
    if (!self) return true;
    // Returning false asks for a new card, since the chip's choices are fixed when it is made.
    if (self->m_topFolders != folders) return false;
    const IndexProgress& progress = self->m_arguments.indexController.progress();
    const bool indexing = progress.phase == IndexPhase::indexing;
    title->setText(indexing ? QStringLiteral("Quick indexing your library") : QStringLiteral("Quick indexing"));
    setShown(mark, indexing);
    start->setEnabled(self->startAllowed());
    if (chip) {
      const Scope scope = self->quickScope();
      // Compared by label, because each call of quickScope() builds a new object. Leaving the chip
      // alone when nothing has changed spares it needless updates at every notification.
      if (chip->chipText() != (scope ? scope->label() : QStringLiteral("The whole library"))) chip->setFilter(scope);
      chip->setEnabled(!indexing);
    }
    QString status;
    const qint64 pending = self->m_pending;
    // The branches run from least known to most: not counted yet gives no text, no files at all
    // asks for a folder, pending files give a number and an estimate, and none pending reports the
    // finished state. With 1000 files pending the line reads as their number, "files to index" and
    // "about 7 min".
    if (!self->m_knownLines || !self->countedInQuickFolder()) {
      // Nothing is said of the files before they are counted (within the
      // folder chosen now).
    } else if (self->totalFiles() == 0) {
      status = QStringLiteral("add a folder to begin");
    } else if (pending > 0) {
      status = formatCount(pending) +
               (pending == 1 ? QStringLiteral(" file to index · ") : QStringLiteral(" files to index · ")) +
               estimate(pending);
    } else {
      // Files whose quick read failed for good wait no more, but were not read.
      const qint64 unreadable = self->m_unreadable;
      status = unreadable == 0 ? QStringLiteral("every file has been quick indexed")
                               : QStringLiteral("every file has been quick indexed, except %1 that could not be read")
                                     .arg(formatCount(unreadable));
      // Only while the deep read has files of its own left.
      if (self->m_deepLeft > 0) status += QStringLiteral(" · deep indexing is next");
    }
    statusText->setText(status);
    const std::optional<QDateTime>& finished = self->m_lastQuickFinish;
    if (finished) last->setText(QStringLiteral("last indexed ") + ago(finished->toMSecsSinceEpoch()));
    setShown(last, finished.has_value());
    const bool showBar = self->quickProgressVisible();
    // With 30 of 120 files done the bar stands at 0.25. The fraction is left untouched while the
    // bar is hidden.
    if (showBar) bar->setFraction(progress.total > 0 ? double(progress.done) / double(progress.total) : 0.0);
    setShown(bar, showBar);
    return true;
  };
  refresh();
  refreshInPlace(box, refresh);
  return box;
}

// Builds the deep read's card. The panel is kept through a whole run and is fed through its
// setters, and a missing runner is shown as an empty progress.
QWidget* SetupScreen::deepCard(QWidget* place) {
  QPointer<SetupScreen> self(this);
  PassBRunner* runner = m_arguments.shell.deepRunner();
  // The button stops a running deep read and starts an idle one, as it is
  // when pressed: the panel stays while the read runs and ends.
  const auto onStart = [self] {
    if (!self) return;
    // The runner is looked up at the press, because the shell may have replaced it since the card
    // was made. Stopping returns at once, so one press never both stops and starts.
    if (PassBRunner* deep = self->m_arguments.shell.deepRunner(); deep && deep->progress().running) {
      deep->stop();
      return;
    }
    const StartDeepRead start = self->m_arguments.startPassB;
    // The folder is taken as chosen at the press. A later choice changes the panel but not the
    // read that has started.
    const Scope within = self->deepScope();
    if (start) startGuarded(self, [start, within]() -> QCoro::Task<> { co_await start(within); });
  };
  auto* panel = new DeepReadPanel(
      m_arguments.database, m_arguments.shell.deepChainRunning(), runner ? runner->progress() : PassBProgress{},
      m_lastDeepFinish, onStart, deepScope(), m_topFolders,
      [self](const std::optional<QString>& folder) {
        if (!self) return;
        // Put off until the panel has finished handling its own menu, as in the quick card. The
        // counts are not read again here, since those of the screen follow the quick folder and
        // not this one.
        QMetaObject::invokeMethod(
            self, [self, folder] {
              if (self) self->safeRedraw([&] { self->m_deepFolder = folder; });
            },
            Qt::QueuedConnection);
      },
      place);
  panel->setObjectName(QStringLiteral("deep-panel"));
  panel->setPauseRequested(deepPauseRequested());
  // The folder and the choices the panel counts within now, for its scope
  // filter is made afresh at each asking.
  auto shownScope = std::make_shared<std::pair<std::optional<QString>, QStringList>>(m_deepFolder, m_topFolders);
  refreshInPlace(panel, [self, panel, shownScope] {
    if (!self) return true;
    const PassBRunner* deep = self->m_arguments.shell.deepRunner();
    panel->setQuickFirstRunning(self->m_arguments.shell.deepChainRunning());
    panel->setPauseRequested(self->deepPauseRequested());
    panel->setLastFinished(self->m_lastDeepFinish);
    if (shownScope->first != self->m_deepFolder || shownScope->second != self->m_topFolders) {
      *shownScope = {self->m_deepFolder, self->m_topFolders};
      panel->setScope(self->deepScope(), self->m_topFolders);
    }
    panel->setProgress(deep ? deep->progress() : PassBProgress{});
    return true;
  });
  return panel;
}

QWidget* SetupScreen::fingerprintCard(QWidget* place) {
  auto* panel = new HashPassPanel(m_arguments.database, nullptr, place);
  // Counts again at each bump of the manual counter, so no more often than the gap of
  // refreshManual() allows during a run.
  refreshInPlace(panel, [panel] {
    panel->recount();
    return true;
  });
  return panel;
}

QWidget* SetupScreen::meaningCard(QWidget* place) {
  QPointer<SetupScreen> self(this);
  auto* panel = new MeaningIndexPanel(
      m_arguments.database, m_arguments.shell.meaningRunner(), m_arguments.shell.meaningMessage(),
      [self] {
        if (!self) return;
        if (const StartMeaningPass start = self->m_arguments.startPassC) startGuarded(self, start);
      },
      place);
  panel->setObjectName(QStringLiteral("meaning-panel"));
  const auto getModel = [self] {
    if (self) self->openModelDownload();
  };
  panel->setModel(m_arguments.shell.modelPresent(), getModel);
  // The runner, the message and the model are handed over anew at each bump, because the shell can
  // change any of them while the panel stands.
  refreshInPlace(panel, [self, panel, getModel] {
    if (!self) return true;
    panel->setRunner(self->m_arguments.shell.meaningRunner());
    panel->setLastError(self->m_arguments.shell.meaningMessage());
    panel->setModel(self->m_arguments.shell.modelPresent(), getModel);
    return true;
  });
  return panel;
}

// The question about notifications runs as a task of its own and is not awaited, so the read
// starts without waiting for the answer. An empty start function leaves the question as the only
// effect.
void SetupScreen::startQuick() {
  startGuarded(this, [] { return askAboutNotifications(); });
  if (const StartQuickRead start = m_arguments.startPassA) {
    const Scope within = quickScope();
    startGuarded(this, [start, within]() -> QCoro::Task<> { co_await start(within); });
  }
}

QCoro::Task<> SetupScreen::askAboutNotifications() {
  try {
    QCoro::Task<bool> asking = PlatformHost::hasNotificationPermission();
    // Asks the user only when the permission is not there yet. The answer is not looked at, since
    // the read goes ahead either way.
    if (co_await std::move(asking)) co_return;
    QCoro::Task<bool> requesting = PlatformHost::requestNotificationPermission();
    co_await std::move(requesting);
  } catch (...) {
    // Quick indexing starts whether or not it may notify.
  }
}

// --- Folder actions

void SetupScreen::start(std::function<QCoro::Task<>()> action) { startGuarded(this, std::move(action)); }

// The frame around adding, rescanning and removing a folder. It sets the busy flag and clears the
// last error, runs the work, then shows a failure, frees the controls and has the counts read
// again. The fallback is the text used when an exception carries none for the user. A cancelled
// action passes through the same end.
QCoro::Task<> SetupScreen::folderAction(QString fallback, std::function<QCoro::Task<>()> work) {
  QPointer<SetupScreen> self(this);
  std::optional<QString> failure;
  try {
    // Inside the try on purpose: if even this redraw fails, the work is not begun, and the end
    // below still releases the busy flag.
    redraw([this] {
      m_busy = true;
      m_error.reset();
    });
    QCoro::Task<> working = work();
    co_await std::move(working);
  } catch (...) {
    failure = failureText(std::current_exception(), fallback);
  }
  if (!self) co_return;
  safeRedraw([this, &failure] {
    if (failure) m_error = failure;
    // Released before the reads are asked for. Should one of them throw, safely() enables the Add
    // button by this flag, which must already be false.
    m_busy = false;
    afterFolderChange();
  });
}

// Tells the shell and the other counting parts that the set of files has changed. It draws nothing
// itself, so both callers run it inside a redraw.
void SetupScreen::afterFolderChange() {
  // Files came, went or were set aside: every count on the screen and its
  // cards is read again now, whether or not a pass ran.
  m_arguments.shell.filesWent();
  refreshReads();
  m_arguments.indexController.refreshWaiting();
  if (m_libraryCard) m_libraryCard->readNow();
}

QCoro::Task<> SetupScreen::addFolder() {
  QPointer<SetupScreen> self(this);
  // The tasks are named before they are awaited: temporaries in an awaited
  // expression are not always destroyed exactly once by the compiler.
  QCoro::Task<> acting = folderAction(QStringLiteral("The folder could not be added."), [this, self]() -> QCoro::Task<> {
    QCoro::Task<std::optional<PickedFolder>> picking = m_arguments.indexController.scanner().pickFolder();
    const std::optional<PickedFolder> picked = co_await std::move(picking);
    // A closed folder dialog ends the work without an error, and nothing has been written at that
    // point.
    if (!self || !picked) co_return;
    requireFolder(picked->path);
    sqlite::Connection& connection = m_arguments.database.connection();
    // The same folder, removed a moment ago, is granted afresh once what is
    // left of it is gone.
    if (connection.queryInteger("SELECT count(*) FROM folder_grant WHERE uri = ? AND enabled = ?", picked->path,
                                FileRepository::kRemoving) > 0) {
      QCoro::Task<bool> removing = finishRemovalsBeside(connection);
      // Gives up if the old removal did not finish or the screen has gone. Granting the folder
      // while its old rows are still being deleted would mix the two.
      if (!co_await std::move(removing) || !self) co_return;
    }
    // A folder that is already listed keeps its id and its first grant time; it gets its current
    // name and is switched on again. Adding the same folder twice therefore makes no second row.
    connection.execute(
        "INSERT INTO folder_grant (uri, display_name, granted_at) VALUES (?,?,?) ON CONFLICT (uri) DO UPDATE SET "
        "display_name = excluded.display_name, enabled = 1",
        picked->path, picked->displayName, QDateTime::currentMSecsSinceEpoch());
    // Looked up by path, because an update of an existing row creates no new id to ask the
    // connection for.
    const qint64 id = connection.queryInteger("SELECT id FROM folder_grant WHERE uri = ?", picked->path);
    redraw();  // the new folder's row, "not scanned yet", while it is walked
    QCoro::Task<LibrarySurvey> surveying = m_arguments.indexController.surveyGrant(id, picked->path);
    co_await std::move(surveying);
  });
  co_await std::move(acting);
}

QCoro::Task<> SetupScreen::rescanGrant(GrantRow grant) {
  QCoro::Task<> acting = folderAction(QStringLiteral("The folder could not be read."), [this, grant]() -> QCoro::Task<> {
    // Tested before the survey, so an unplugged drive gives a message and does not mark its files
    // as missing.
    requireFolder(grant.uri);
    QCoro::Task<LibrarySurvey> surveying = m_arguments.indexController.surveyGrant(grant.id, grant.uri);
    co_await std::move(surveying);
  });
  co_await std::move(acting);
}

// Asks before removing a folder, then removes it. Counting and asking happen outside
// folderAction(), so the other controls stay usable while the dialog is open and a refusal changes
// nothing.
QCoro::Task<> SetupScreen::confirmRemoveGrant(GrantRow grant) {
  QPointer<SetupScreen> self(this);
  std::optional<QVariant> answer;
  try {
    // The files the folder's row counts, and apart from them those it names
    // as missing: what was kept of them goes too. Counted beside the window's
    // thread: they grow with the folder.
    QCoro::Task<std::pair<qint64, qint64>> counting =
        readBeside(m_arguments.database.connection(), [id = grant.id](sqlite::Connection& connection) {
          return std::pair(FileRepository(connection).fileCountOf(id),
                           connection.queryInteger("SELECT count(*) FROM file WHERE folder_grant_id = ? AND present = 0", id));
        });
    const auto [all, missing] = co_await std::move(counting);
    if (!self) co_return;
    // The first count includes the missing files, so they are taken off here. With 120 in all and
    // 20 missing, the text says that 100 files leave the index and names the 20 apart.
    const qint64 files = all - missing;
    const QString gone =
        missing == 1 ? QStringLiteral("1 file no longer in the folder")
                     : QStringLiteral("%1 files no longer in the folder").arg(missing);
    // Four wordings for the four cases: files and missing ones, files alone, missing ones alone,
    // and an empty folder, for which no figure is given.
    QString text;
    if (files > 0 && missing > 0)
      text = QStringLiteral("Your files are not touched — only what Cartolan read from them.\n\n%1 %2 the index, "
                            "along with anything found in them and what was kept of %3. You can add the folder "
                            "again later, and it will be read from scratch.")
                 .arg(files)
                 .arg(files == 1 ? QStringLiteral("file leaves") : QStringLiteral("files leave"), gone);
    else if (files > 0)
      text = QStringLiteral("Your files are not touched — only what Cartolan read from them.\n\n%1 %2 the index, "
                            "along with anything found in them. You can add the folder again later, and it "
                            "will be read from scratch.")
                 .arg(files)
                 .arg(files == 1 ? QStringLiteral("file leaves") : QStringLiteral("files leave"));
    else if (missing > 0)
      text = QStringLiteral("Cartolan will stop looking in this folder, and what was kept of %1 leaves the index. "
                            "Your files are not touched.")
                 .arg(gone);
    else
      text = QStringLiteral("Cartolan will stop looking in this folder. Your files are not touched.");
    QCoro::Task<std::optional<QVariant>> asking =
        askInDialog(this, QStringLiteral("Remove ") + grant.displayName + QStringLiteral("?"), text,
                    {DialogButton{QStringLiteral("Keep"), false}, DialogButton{QStringLiteral("Remove"), true, true}});
    answer = co_await std::move(asking);
  } catch (...) {
    const QString failure = failureText(std::current_exception(), QStringLiteral("The folder could not be removed."));
    if (self) safeRedraw([this, &failure] { m_error = failure; });
    co_return;
  }
  // A dialog closed without a choice gives no answer and counts as Keep.
  if (!self || !answer || !answer->toBool()) co_return;  // kept
  QCoro::Task<> acting = folderAction(QStringLiteral("The folder could not be removed."), [this, grant]() -> QCoro::Task<> {
    // The folder leaves the screen at once; its files go beside the window,
    // slice by slice, while the folder controls wait for the end.
    sqlite::Connection& connection = m_arguments.database.connection();
    // The mark comes first, because the folder read leaves marked folders out: the redraw below
    // then shows the list without it while its files are still being deleted. addFolder() looks
    // for the same mark when the folder is granted again early.
    FileRepository(connection).markForRemoval(grant.id);
    m_arguments.shell.filesWent();
    redraw();
    QCoro::Task<bool> removing = finishRemovalsBeside(connection);
    co_await std::move(removing);
  });
  co_await std::move(acting);
}

QCoro::Task<> SetupScreen::openTree(GrantRow grant) {
  if (m_busy) co_return;
  QPointer<SetupScreen> self(this);
  QCoro::Task<std::optional<int>> choosing =
      chooseWhatIsRead(this, m_arguments.database, grant.id, grant.displayName);
  const std::optional<int> dropped = co_await std::move(choosing);
  // A value means the choice was carried through, and 0 is a value too, so the counts are read
  // again even if no file was dropped. No value leaves the screen as it is.
  if (self && dropped) safeRedraw([&] { afterFolderChange(); });
}

}  // namespace cartolan
