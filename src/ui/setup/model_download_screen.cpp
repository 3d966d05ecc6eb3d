/*
 * Builds every widget of the page once in the constructor, then writes the current state into
 * those same widgets on each redraw(). That state is the downloader's own progress plus three
 * members: the last network status read, the last byte count read and the metered choice. Progress
 * arrives through the downloader's changed() signal and onProgress(). The status and byte count
 * arrive through refresh(), a coroutine that runs once on opening and again after download() has
 * waited for a run to end. Since the page can be destroyed during a wait, the coroutines check a
 * QPointer before they touch members again.
 */
#include "ui/setup/model_download_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "data/cartolan_database.h"
#include "data/number_format.h"
#include "data/settings_repository.h"
#include "index/model_pack.h"
#include "model/model_downloader.h"
#include "ui/kit/app_bar.h"
#include "ui/kit/group_label.h"
#include "ui/kit/guarded.h"
#include "ui/kit/panel.h"
#include "ui/kit/shown.h"
#include "ui/kit/spacing.h"
#include "ui/kit/theme.h"
#include "ui/setup/status_lines.h"
#include "ui/setup/switch_button.h"

namespace cartolan {

namespace {

// Settings key of the metered switch, read in the constructor and written by setAllowMetered().
// Under another key a choice saved earlier would no longer be found.
const QString kMeteredKey = QStringLiteral("download_over_mobile_data");

// Stands in only when the arguments carry no description at all; one that is present but empty is
// shown as it is.
const QString kDefaultBlurb = QStringLiteral(
    "Meaning search finds documents that are about your question even when they never use its words — a Danish "
    "note can find an English book. It needs a language model on this computer.");

// The margins are set even when none are asked for, because a new layout otherwise takes the
// style's own default margins.
QVBoxLayout* column(QWidget* owner, int spacing, QMargins margins = {}) {
  auto* layout = new QVBoxLayout(owner);
  layout->setContentsMargins(margins);
  layout->setSpacing(spacing);
  return layout;
}

// Replaces the label's whole style sheet, so a rule set on it earlier is lost. QColor::name()
// yields #rrggbb, which drops any alpha in `colour`.
void setColour(QLabel* label, QRgb colour) {
  label->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(colour).name()));
}

// One line of "What this is": the label left, the value right, small and muted.
QWidget* factRow(const QString& label, const QString& value, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  layout->addWidget(mutedLine(label, row), 0);
  QLabel* right = mutedLine(value, row);
  right->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // The stretch gives the value all the width the label leaves, so its right alignment reaches the
  // edge of the row.
  layout->addWidget(right, 1);
  return row;
}

}  // namespace

QString ModelDownloadScreen::minutes(std::chrono::seconds duration) {
  // The cast truncates: 59 seconds give 0 and read "a minute", 60 give "1 minute", and 150 give 2,
  // hence "2 minutes".
  const qint64 whole = std::chrono::duration_cast<std::chrono::minutes>(duration).count();
  if (whole < 1) return QStringLiteral("a minute");
  return formatCount(whole) + (whole == 1 ? QStringLiteral(" minute") : QStringLiteral(" minutes"));
}

// The probe is chosen from m_arguments, not from the parameter, which has been moved from by then.
// This relies on m_arguments being declared before m_probe in the class, since members are
// initialised in declaration order.
ModelDownloadScreen::ModelDownloadScreen(ModelDownloadArguments arguments, QWidget* parent)
    : Page(parent),
      m_arguments(std::move(arguments)),
      m_probe(m_arguments.probe ? m_arguments.probe : std::make_shared<PlatformNetworkProbe>()) {
  setObjectName(QStringLiteral("modelDownload"));
  m_allowMetered = SettingsRepository(m_arguments.database.connection()).flag(kMeteredKey, false);
  const QString size = m_arguments.downloader.pack().sizeLabel();

  auto* page = column(this, 0);
  m_appBar = new AppBar(m_arguments.title, this);
  page->addWidget(m_appBar);
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  page->addWidget(scroll, 1);
  // Created without a parent because setWidget() below hands it to the scroll area, which then
  // owns it.
  auto* body = new QWidget;
  body->setAutoFillBackground(false);
  auto* list = column(body, 12, screenPadding(this));
  scroll->setWidget(body);

  list->addWidget(new GroupLabel(QStringLiteral("What this is"), body));
  auto* about = new QWidget;
  auto* aboutColumn = column(about, 8);
  aboutColumn->addWidget(bodyLine(m_arguments.description.value_or(kDefaultBlurb), about));
  aboutColumn->addWidget(factRow(QStringLiteral("Download"), size, about));
  aboutColumn->addWidget(factRow(QStringLiteral("Needed"), QStringLiteral("Once. It then works offline"), about));
  aboutColumn->addWidget(
      factRow(QStringLiteral("Sent anywhere"), QStringLiteral("Nothing. Your files stay here"), about));
  list->addWidget(new Panel(about, QMargins(16, 14, 16, 14), false, false, body));

  list->addWidget(new GroupLabel(QStringLiteral("This connection"), body));
  auto* connection = new QWidget;
  auto* connectionColumn = column(connection, 10);
  m_connectionLine = bodyLine(QString(), connection);
  m_connectionLine->setObjectName(QStringLiteral("connection-line"));
  connectionColumn->addWidget(m_connectionLine);
  auto* switchRow = new QHBoxLayout;
  switchRow->setSpacing(12);
  auto* switchTexts = new QVBoxLayout;
  switchTexts->setSpacing(2);
  QLabel* switchTitle = bodyLine(QStringLiteral("Download over mobile data"), connection);
  setTextRole(switchTitle, TextRole::labelLarge);
  switchTexts->addWidget(switchTitle);
  switchTexts->addWidget(
      mutedLine(QStringLiteral("Off by default. ") + size + QStringLiteral(" may count against your allowance."),
                connection));
  switchRow->addLayout(switchTexts, 1);
  m_metered = new SwitchButton(connection);
  m_metered->setObjectName(QStringLiteral("download-over-mobile-data"));
  m_metered->setAccessibleName(QStringLiteral("Download over mobile data"));
  // Set before the connection below is made, so restoring the saved choice does not fire toggled()
  // and write the same value back to the settings.
  m_metered->setChecked(m_allowMetered);
  connect(m_metered, &QAbstractButton::toggled, this,
          guard(this, [this] { setAllowMetered(m_metered->isChecked()); }));
  switchRow->addWidget(m_metered, 0, Qt::AlignVCenter);
  connectionColumn->addLayout(switchRow);
  m_connection = new Panel(connection, QMargins(16, 14, 16, 14), false, false, body);
  m_connection->setObjectName(QStringLiteral("connection"));
  list->addWidget(m_connection);

  m_onDiskLine = bodyLine();
  m_onDiskLine->setObjectName(QStringLiteral("on-disk"));
  m_onDisk = new Panel(m_onDiskLine, QMargins(16, 12, 16, 12), false, false, body);
  list->addWidget(m_onDisk);

  // From here down, the widgets for a run, its end and its start are all created together;
  // redraw() decides which of them are visible.
  m_bar = new ThinProgressBar(body);
  list->addWidget(m_bar);
  m_progressLine = statusLine(QColor::fromRgba(palette::mutedText), QString(), body);
  m_progressLine->setObjectName(QStringLiteral("download-progress"));
  list->addWidget(m_progressLine);

  m_stop = new QPushButton(QStringLiteral("Stop"), body);
  m_stop->setObjectName(QStringLiteral("download-stop"));
  makeOutlinedButton(m_stop);
  m_stop->setMinimumHeight(46);
  m_stop->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Only asks the downloader to stop. The handler changes nothing on the page itself; that happens
  // when the downloader next says changed().
  connect(m_stop, &QPushButton::clicked, this, guard(this, [this] { m_arguments.downloader.stop(); }));
  list->addWidget(m_stop);

  m_done = new QPushButton(m_arguments.backLabel, body);
  m_done->setObjectName(QStringLiteral("download-done"));
  makeFilledButton(m_done);
  connect(m_done, &QPushButton::clicked, this, guard(this, [this] { close(); }));
  list->addWidget(m_done);

  // Has no text yet: redraw() words it by whether some bytes are already on disk.
  m_download = new QPushButton(body);
  m_download->setObjectName(QStringLiteral("download-start"));
  makeFilledButton(m_download);
  connect(m_download, &QPushButton::clicked, this, [this] {
    startGuarded(this, [self = QPointer<ModelDownloadScreen>(this)]() -> QCoro::Task<> {
      if (self) co_await self->download();
    });
  });
  list->addWidget(m_download);

  m_message = bodyLine();
  m_message->setObjectName(QStringLiteral("download-message"));
  m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_messagePanel = new Panel(m_message, QMargins(16, 12, 16, 12), false, false, body);
  list->addWidget(m_messagePanel);

  QLabel* noHost =
      warningLine(QStringLiteral("This build has no download host configured, so the download cannot run yet."));
  m_noHost = new Panel(noHost, QMargins(16, 12, 16, 12), false, true, body);
  m_noHost->setObjectName(QStringLiteral("no-host"));
  list->addWidget(m_noHost);
  list->addStretch();

  // Connected only after all widgets exist, because onProgress() leads to redraw(), which uses
  // them without null checks. The redraw() that follows shows "Checking…" while no status is
  // known, and the refresh() started after it fills in the real values.
  connect(&m_arguments.downloader, &ModelDownloader::changed, this, &ModelDownloadScreen::onProgress);
  redraw();
  startGuarded(this, [self = QPointer<ModelDownloadScreen>(this)]() -> QCoro::Task<> {
    if (self) co_await self->refresh();
  });
}

// The downloader is not stopped: the download goes on without the page.
ModelDownloadScreen::~ModelDownloadScreen() = default;

// Judged from the last status read and the current switch, so flipping the switch changes the
// answer without asking the probe again. Before the first status there is no reason to give, so
// redraw() does not hold the Download button back while the line still says "Checking…".
std::optional<QString> ModelDownloadScreen::blockReason() const {
  if (!m_status) return std::nullopt;
  return downloadBlockedReason(*m_status, m_allowMetered, m_arguments.downloader.pack().sizeLabel());
}

// Makes the two reads one after the other and stores both results only at the end, so a redraw()
// in between never pairs a new status with an old byte count. If either read throws, both members
// keep their former values.
QCoro::Task<> ModelDownloadScreen::refresh() {
  QPointer<ModelDownloadScreen> self(this);
  // The probe and the downloader outlive the page: hold them for the waits.
  const std::shared_ptr<const NetworkProbe> probe = m_probe;
  ModelDownloader* downloader = &m_arguments.downloader;
  QCoro::Task<NetworkStatus> asking = probe->status();
  const NetworkStatus status = co_await std::move(asking);
  if (!self) co_return;
  QCoro::Task<qint64> measuring = downloader->bytesOnDisk();
  const qint64 onDisk = co_await std::move(measuring);
  if (!self) co_return;
  m_status = status;
  m_bytesOnDisk = onDisk;
  redraw();
}

// The metered choice is handed over once, at the start. The refresh() afterwards is needed because
// a run changes what is on disk, and progress signals alone do not read m_bytesOnDisk again.
QCoro::Task<> ModelDownloadScreen::download() {
  QPointer<ModelDownloadScreen> self(this);
  ModelDownloader* downloader = &m_arguments.downloader;
  QCoro::Task<void> running = downloader->start(m_allowMetered);
  co_await std::move(running);
  if (!self) co_return;
  QCoro::Task<> refreshing = refresh();
  co_await std::move(refreshing);
}

// Redraws before saving, so the page follows the new choice even if the write throws. Called by
// the switch itself, redraw() finds it already in the right position; called from elsewhere,
// redraw() moves the switch to match.
void ModelDownloadScreen::setAllowMetered(bool allow) {
  m_allowMetered = allow;
  redraw();
  SettingsRepository(m_arguments.database.connection()).setFlag(kMeteredKey, allow);
}

// Starts onComplete at most once in the life of a page: the flag is set before the start and never
// cleared, so later changed() signals only redraw. A page opened on a download that has already
// finished reports it at the first changed() it receives, not on opening.
void ModelDownloadScreen::onProgress() {
  if (m_arguments.downloader.progress().finished && !m_doneReported) {
    m_doneReported = true;
    if (const std::function<QCoro::Task<>()> onComplete = m_arguments.onComplete) startGuarded(this, onComplete);
  }
  redraw();
}

// Derives everything visible from the downloader and the members, so it can be called at any time
// after construction and as often as needed.
void ModelDownloadScreen::redraw() {
  const ModelDownloader& downloader = m_arguments.downloader;
  const DownloadProgress& progress = downloader.progress();
  const QString size = downloader.pack().sizeLabel();
  const std::optional<QString> blocked = blockReason();

  // The connection.
  m_connection->setWarning(blocked.has_value() && !progress.running);
  if (!m_status) m_connectionLine->setText(QStringLiteral("Checking…"));
  else if (m_status->kind == NetworkKind::offline) m_connectionLine->setText(QStringLiteral("No connection right now."));
  else m_connectionLine->setText(QStringLiteral("You are on ") + m_status->name() + QStringLiteral("."));
  setColour(m_connectionLine, blocked ? palette::warningText : palette::bodyText);
  if (m_metered->isChecked() != m_allowMetered) {
    // Without the blocker, setChecked() would emit toggled() and so call setAllowMetered(), which
    // redraws again and writes the setting.
    const QSignalBlocker quiet(m_metered);
    m_metered->setChecked(m_allowMetered);
  }
  // A run has already been given its choice by start(), so the switch rests until the run is over.
  m_metered->setEnabled(!progress.running);

  // What is on disk already.
  const bool partial = m_bytesOnDisk > 0 && !progress.finished;
  setShown(m_onDisk, partial);
  if (partial)
    m_onDiskLine->setText(megabytesLabel(m_bytesOnDisk) + QStringLiteral(" of ") + size +
                          QStringLiteral(" is already downloaded. Starting again carries on from there."));

  // The run, its end, or the button that starts it.
  setShown(m_bar, progress.running);
  setShown(m_progressLine, progress.running);
  setShown(m_stop, progress.running);
  setShown(m_done, !progress.running && progress.finished);
  setShown(m_download, !progress.running && !progress.finished);
  if (progress.running) {
    // The test also keeps the division below from a zero total. With 30 of 120 bytes done the
    // fraction is 0.25.
    if (progress.total > 0) {
      // Set on each redraw, since an earlier one with an unknown total may have left the range at
      // 0 to 0.
      m_bar->setRange(0, ThinProgressBar::kSteps);
      m_bar->setFraction(double(progress.done) / double(progress.total));
    } else {
      m_bar->setRange(0, 0);  // moving, without a value
    }
    QString line = QStringLiteral("%1% — ").arg(progress.percent()) + megabytesLabel(progress.done) +
                   QStringLiteral(" of ") + size;
    // Speed and time left are each added only when the downloader can give them. With 150 seconds
    // remaining the line ends in " · about 2 minutes left".
    if (const std::optional<qint64> speed = progress.bytesPerSecond())
      line += QStringLiteral(" · ") + megabytesLabel(*speed) + QStringLiteral("/s");
    if (const std::optional<std::chrono::seconds> left = progress.remaining())
      line += QStringLiteral(" · about ") + minutes(*left) + QStringLiteral(" left");
    m_progressLine->setText(line);
  }
  m_download->setText(m_bytesOnDisk < 1 ? QStringLiteral("Download ") + size : QStringLiteral("Carry on downloading"));
  // Without a host nothing can be fetched: the no-host panel says why.
  m_download->setEnabled(!blocked && downloader.hostConfigured());

  // The outcome.
  // Without a host the no-host panel below says it all: the downloader's own
  // words for it would stand over it a second time.
  const bool showMessage =
      progress.finished || (progress.message.has_value() && downloader.hostConfigured());
  setShown(m_messagePanel, showMessage);
  if (progress.finished) {
    QString text = m_arguments.title + QStringLiteral(" is ready.");
    // Both the function and its result may be absent; the sentence then ends at "is ready."
    if (m_arguments.note)
      if (const std::optional<QString> note = m_arguments.note()) text += QLatin1Char(' ') + *note;
    m_message->setText(text);
    // Colour and warning state are set in both branches because the same panel serves both: a
    // success after a failed try would otherwise keep the warning look.
    setColour(m_message, palette::bodyText);
    m_messagePanel->setWarning(false);
  } else if (progress.message) {
    m_message->setText(*progress.message);
    setColour(m_message, palette::warningText);
    m_messagePanel->setWarning(true);
  }

  setShown(m_noHost, !downloader.hostConfigured());
}

}  // namespace cartolan
