#include "ui/shell/cartolan_app.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <exception>

#include "data/cartolan_database.h"
#include "data/settings_repository.h"
#include "data/user_error.h"
#include "index/index_controller.h"
#include "index/library_scanner.h"
#include "speech/tts_speaker.h"
#include "ui/kit/app_scope.h"
#include "ui/kit/folder_picker.h"
#include "ui/kit/guarded.h"
#include "ui/shell/main_window.h"
#include "ui/shell/opening_pages.h"

namespace cartolan {

namespace {

// How long closing waits for the runs to notice that they were stopped and
// to store what they hold: pages being recognised are ended at once, a file
// being embedded finishes first. Past it the app goes all the same: what was
// stored stays, and the files still in flight get their attempts back as
// their runners go. Together with the end's own wait for work beside the
// window (finishBlockingWork) the program is gone within five seconds.
constexpr int kStopWaitMs = 2500;

}  // namespace

CartolanApp::CartolanApp(CartolanAppParts parts, QObject* parent) : QObject(parent), m_parts(std::move(parts)) {
  m_window = std::make_unique<MainWindow>(m_parts.placementFile);
  m_window->showHome(new OpeningPage);
  // The library opens once the waiting page had its chance to paint.
  QTimer::singleShot(0, this, [this] { open(); });
  // The window's close is the program's: the writes beside it are cut at
  // once, before the events still queued are handled (see the destructor).
  if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(gui, &QGuiApplication::lastWindowClosed, this, [this] {
      if (m_window && !m_window->isVisible()) cutWritesBeside();
    });
  }
  startGuarded(m_window.get(), [self = QPointer<CartolanApp>(this)]() -> QCoro::Task<> {
    if (self) co_await self->readySpeaker();
  });
}

CartolanApp::~CartolanApp() {
  // The writes beside the window end first, rolled back whole: a file being
  // stored is given back and read again next time, rather than holding the
  // close (and the window's own writes, which wait for its lock) for seconds.
  cutWritesBeside();
  if (m_shell) {
    m_shell->stopForClosing();
    QEventLoop loop;
    QTimer poll;
    const QDeadlineTimer deadline(kStopWaitMs);
    connect(&poll, &QTimer::timeout, &loop, [&] {
      if (!m_shell || m_shell->isIdle() || deadline.hasExpired()) loop.quit();
    });
    poll.start(10);
    if (!m_shell->isIdle()) loop.exec();
  }
  m_window.reset();  // the shell, its runs, runners, downloaders and sync
  m_controller.reset();
  if (m_database) m_database->close();
  m_database.reset();
  if (m_speaker) {
    QCoro::waitFor(m_speaker->dispose());
    m_speaker.reset();
  }
}

void CartolanApp::cutWritesBeside() {
  if (!m_database) return;
  try {
    CartolanDatabase::cutWritesBeside(m_database->connection().fileName());
  } catch (...) {
    // A connection that cannot name its file has no writes beside it.
  }
}

void CartolanApp::openNow() { open(); }

void CartolanApp::open() {
  if (m_opening) return;
  m_opening = true;
  try {
    const IndexLocation location = m_parts.location ? *m_parts.location : IndexLocation::standard();
    location.adoptRenamedLibrary();
    auto database = std::make_unique<CartolanDatabase>(CartolanDatabase::open(location.current()));
    if (!database->hasFts5()) throw UserError(QStringLiteral("bundled SQLite has no FTS5; search cannot work"));
    const qreal scale = textScaleFromSetting(SettingsRepository(database->connection()).text(QStringLiteral("text_scale")));
    std::shared_ptr<LibraryScanner> scanner = m_parts.scanner;
    if (!scanner) {
      scanner = std::make_shared<DesktopScanner>([window = QPointer<QWidget>(m_window.get())] {
        return pickFolderWithDialog(window);
      });
    }
    // The files the shell opens come from the same source as those the runs read.
    auto controller = std::make_unique<IndexController>(
        database->connection(), m_parts.shell.documents ? m_parts.shell.documents() : nullptr, nullptr, scanner,
        m_parts.shell.host);
    auto* shell = new Shell(*database, *controller, m_parts.places, m_parts.shell);
    m_database = std::move(database);
    m_controller = std::move(controller);
    m_shell = shell;
    // Taken before the store is set: the stored text stays as it was.
    m_window->scope()->textScale()->set(scale);
    m_window->setTextScaleStore([this](qreal scale) {
      if (m_database)
        SettingsRepository(m_database->connection()).setText(QStringLiteral("text_scale"), textScaleSettingText(scale));
    });
    connect(shell, &QObject::destroyed, this, [this] { m_shell = nullptr; });
    m_window->showHome(shell);
  } catch (...) {
    m_error = failureText(std::current_exception(), QStringLiteral("Unknown error"));
    m_window->showHome(new FailedPage(*m_error));
  }
  Q_EMIT settled();
}

qreal CartolanApp::textScale() const { return m_window->scope()->textScale()->scale(); }

void CartolanApp::setTextScale(qreal scale) { m_window->scope()->textScale()->set(scale); }

QCoro::Task<> CartolanApp::readySpeaker() {
  QPointer<CartolanApp> self(this);
  std::unique_ptr<Speaker> speaker = m_parts.speaker ? m_parts.speaker() : std::make_unique<TtsSpeaker>();
  bool available = false;
  try {
    available = co_await speaker->isAvailable();
  } catch (const std::exception&) {
    // An engine that cannot even say whether it has voices reads nothing.
  }
  if (!available || !self) {
    co_await speaker->dispose();
    if (self) Q_EMIT speakerKnown();
    co_return;
  }
  m_speaker = std::move(speaker);
  m_window->scope()->speaker()->setSpeaker(m_speaker.get());
  Q_EMIT speakerKnown();
}

}  // namespace cartolan
