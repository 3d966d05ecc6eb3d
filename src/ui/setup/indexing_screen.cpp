#include "ui/setup/indexing_screen.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "data/number_format.h"
#include "index/index_controller.h"
#include "ui/kit/app_bar.h"
#include "ui/kit/clamped_text.h"
#include "ui/kit/guarded.h"
#include "ui/kit/mono_label.h"
#include "ui/kit/panel.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/run_button.h"
#include "ui/kit/shown.h"
#include "ui/kit/spacing.h"
#include "ui/kit/theme.h"
#include "ui/setup/status_lines.h"

namespace cartolan {

namespace {

QString titleOf(IndexPhase phase) {
  switch (phase) {
    case IndexPhase::idle: return QStringLiteral("Ready");
    case IndexPhase::scanning: return QStringLiteral("Looking through your folders");
    case IndexPhase::indexing: return QStringLiteral("Quick indexing your library");
    case IndexPhase::paused: return QStringLiteral("Paused");
    case IndexPhase::done: return QStringLiteral("Quick indexing is done");
  }
  return {};
}

// A full-width button running `action` guarded.
QPushButton* wideButton(const QString& label, bool filled, QWidget* context, std::function<void()> action) {
  auto* button = new QPushButton(label);
  if (filled) {
    makeFilledButton(button);
  } else {
    makeOutlinedButton(button);
    button->setMinimumHeight(46);
  }
  button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  QObject::connect(button, &QPushButton::clicked, context, [context, action = std::move(action)] {
    if (action) guarded(context, action);
  });
  return button;
}

const QString kAdviceRunning = QStringLiteral(
    "Answers may be incomplete until this finishes. You can leave the app — indexing continues, and picks up where "
    "it left off if it is interrupted.");
const QString kAdviceResumable = QStringLiteral("Indexing is resumable. Nothing is lost if it stops.");

// A wrapped line that keeps the room of the tallest of the texts it may
// show, so that the buttons below it stay put when its text changes.
class RoomyLine : public QLabel {
 public:
  RoomyLine(QStringList texts) : m_texts(std::move(texts)) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setTextRole(this, TextRole::bodySmall);
    setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(palette::bodyText).name()));
  }

  int heightForWidth(int width) const override {
    int height = QLabel::heightForWidth(width);
    const QMargins m = contentsMargins();
    const int inner = std::max(1, width - m.left() - m.right() - 2 * margin());
    for (const QString& text : m_texts) {
      const QRect box = fontMetrics().boundingRect(QRect(0, 0, inner, 1 << 20), Qt::AlignLeft | Qt::TextWordWrap, text);
      height = std::max(height, box.height() + m.top() + m.bottom() + 2 * margin());
    }
    return height;
  }

 private:
  QStringList m_texts;
};

// Shows or hides `part`; once it has been shown, a hidden part keeps its
// room, so that the buttons below do not move up under the pointer.
void keepRoomOnceShown(QWidget* part, bool shown) {
  if (shown && !part->sizePolicy().retainSizeWhenHidden()) {
    QSizePolicy policy = part->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    part->setSizePolicy(policy);
  }
  setShown(part, shown);
}

}  // namespace

QString IndexingScreen::duration(std::chrono::milliseconds left) {
  const qint64 minutes = std::chrono::duration_cast<std::chrono::minutes>(left).count();
  if (minutes < 1) return QStringLiteral("under a minute");
  if (minutes > 89) return formatDecimal(1, double(minutes) / 60.0) + QStringLiteral(" h");
  return QStringLiteral("%1 min").arg(formatCount(minutes));
}

std::optional<QString> IndexingScreen::timeLeft(const IndexProgress& progress, qint64 nowMs) {
  const std::optional<std::chrono::milliseconds> eta = progress.eta(nowMs);
  if (!eta) return std::nullopt;
  return duration(*eta) + QStringLiteral(" remaining at the current rate");
}

IndexingScreen::IndexingScreen(IndexController& controller, std::function<void()> onBack,
                               std::function<void()> onStart, std::function<qint64()> clock, QWidget* parent)
    : QWidget(parent),
      m_controller(&controller),
      m_onBack(std::move(onBack)),
      m_onStart(std::move(onStart)),
      m_clock(clock ? std::move(clock) : std::function<qint64()>(&QDateTime::currentMSecsSinceEpoch)) {
  setObjectName(QStringLiteral("indexing"));
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);
  m_appBar = new AppBar(QStringLiteral("Indexing"), this);
  m_appBar->setBackAction([this] {
    if (m_onBack) m_onBack();
  });
  page->addWidget(m_appBar);

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("indexing-list"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  page->addWidget(scroll, 1);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(screenPadding(this, 8));
  column->setSpacing(14);
  scroll->setWidget(content);

  // The run's progress.
  auto* progress = new QWidget;
  auto* lines = new QVBoxLayout(progress);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(6);
  auto* header = new QHBoxLayout;
  m_title = panelTitle(QString());
  m_title->setObjectName(QStringLiteral("indexing-title"));
  header->addWidget(m_title, 1);
  m_percent = new MonoLabel(QString(), QColor::fromRgba(palette::teal), 13);
  m_percent->setObjectName(QStringLiteral("indexing-percent"));
  header->addWidget(m_percent, 0, Qt::AlignTop);
  lines->addLayout(header);
  m_bar = addTo(lines, new ThinProgressBar);
  const QColor body = QColor::fromRgba(palette::bodyText);
  m_readNow = addTo(lines, statusLine(body));
  m_readNow->setObjectName(QStringLiteral("indexing-read-now"));
  m_retrying = addTo(lines, statusLine(QColor::fromRgba(palette::warningText)));
  m_retrying->setObjectName(QStringLiteral("indexing-retrying"));
  m_library = addTo(lines, statusLine(body));
  m_library->setObjectName(QStringLiteral("indexing-library"));
  m_timeLeft = addTo(lines, statusLine(body));
  m_timeLeft->setObjectName(QStringLiteral("indexing-time-left"));
  m_current = addTo(lines, oneLine(QString(), true));
  m_current->setObjectName(QStringLiteral("indexing-current"));
  column->addWidget(new Panel(progress, QMargins(16, 14, 16, 14)));

  m_advice = new RoomyLine({kAdviceRunning, kAdviceResumable});
  m_advice->setObjectName(QStringLiteral("indexing-advice"));
  column->addWidget(new Panel(m_advice, QMargins(16, 12, 16, 12), false, true));

  // The buttons; those of the current phase are shown. The waiting note
  // stands above Pause and Resume, which share one place.
  m_waiting = mutedLine();
  m_waiting->setObjectName(QStringLiteral("indexing-waiting"));
  m_waiting->setAlignment(Qt::AlignHCenter);
  column->addWidget(m_waiting);
  m_runPlace = new QWidget;
  auto* runColumn = new QVBoxLayout(m_runPlace);
  runColumn->setContentsMargins(0, 0, 0, 0);
  runColumn->setSpacing(0);
  m_pause = new RunButton(true, false, [this] {
    if (m_controller) m_controller->stop();
  }, true);
  m_pause->setObjectName(QStringLiteral("indexing-pause"));
  m_pause->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  m_pause->setMinimumHeight(46);
  runColumn->addWidget(m_pause);
  m_resume = wideButton(QStringLiteral("Resume"), true, this, [this] {
    if (m_onStart) m_onStart();
  });
  m_resume->setObjectName(QStringLiteral("indexing-resume"));
  m_resume->setMinimumHeight(46);
  runColumn->addWidget(m_resume);
  column->addWidget(m_runPlace);
  const auto back = [this] {
    if (m_onBack) m_onBack();
  };
  m_backOutlined = wideButton(QStringLiteral("Back to folders"), false, this, back);
  m_backOutlined->setObjectName(QStringLiteral("indexing-back"));
  column->addWidget(m_backOutlined);
  m_backFilled = wideButton(QStringLiteral("Back to folders"), true, this, back);
  m_backFilled->setObjectName(QStringLiteral("indexing-back"));
  column->addWidget(m_backFilled);
  column->addStretch();

  connect(&controller, &IndexController::changed, this, [this] { redraw(); });
  redraw();
}

void IndexingScreen::redraw() {
  if (!m_controller) return;
  const IndexProgress p = m_controller->progress();
  const bool indexing = p.phase == IndexPhase::indexing;
  const bool paused = p.phase == IndexPhase::paused;

  // A run that ended with files left is paused only when someone paused it;
  // otherwise it waits for a retry time, or stopped by itself.
  QString title = titleOf(p.phase);
  if (paused && !m_controller->stopRequested())
    title = p.retrying > 0 ? QStringLiteral("Waiting to try again") : QStringLiteral("Stopped before the end");
  m_title->setText(title);
  m_percent->setText(QStringLiteral("%1%").arg(p.percent()));
  if (p.total == 0) {
    m_bar->setRange(0, 0);  // moving, with nothing to measure
  } else {
    m_bar->setRange(0, ThinProgressBar::kSteps);
    m_bar->setFraction(double(p.done) / double(p.total));
  }

  QString readNow = QStringLiteral("%1 read this time").arg(formatCount(std::max<qint64>(0, p.done - p.doneAtStart)));
  if (p.failed >= 1) readNow += QStringLiteral(" · %1 unreadable").arg(formatCount(p.failed));
  m_readNow->setText(readNow);
  if (p.retrying > 0)
    m_retrying->setText(
        (p.retrying == 1 ? QStringLiteral("%1 file could not be read and will be tried again — File handling says why.")
                         : QStringLiteral("%1 files could not be read and will be tried again — File handling says why."))
            .arg(formatCount(p.retrying)));
  keepRoomOnceShown(m_retrying, p.retrying > 0);
  // A run within a folder counts that folder's files only, and says so.
  const QString counted = p.within ? p.within->label() : QStringLiteral("your library");
  m_library->setText(QStringLiteral("%1 of %2 files in %3").arg(formatCount(p.done), formatCount(p.total), counted));
  const std::optional<QString> left = timeLeft(p, m_clock());
  // The lines that come and go during a run keep their room once shown: the
  // buttons below hold still under the pointer.
  if (left) m_timeLeft->setText(*left);
  keepRoomOnceShown(m_timeLeft, left.has_value());
  const bool showCurrent = p.currentFile && !p.currentFile->isEmpty();
  if (showCurrent) m_current->setText(*p.currentFile);
  keepRoomOnceShown(m_current, showCurrent);

  m_advice->setText(indexing ? kAdviceRunning : kAdviceResumable);

  m_pause->setRunState(indexing, false, m_controller->stopRequested());
  // Pause and Resume share one place: the focus of the one that goes passes
  // to the one that comes, not to the next control in line, and the page
  // does not scroll to it.
  QAbstractButton* focused = nullptr;
  for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{m_pause, m_resume, m_backOutlined, m_backFilled})
    if (button->hasFocus() && !button->isDown()) focused = button;
  bool stays = !indexing && !paused;  // Back to folders, filled
  if (focused == m_pause) stays = indexing;
  if (focused == m_resume) stays = paused && (p.claimable > 0 || p.retrying == 0);
  if (focused == m_backOutlined) stays = paused;
  if (focused && !stays) setFocus(Qt::OtherFocusReason);
  setShown(m_pause, indexing);
  const bool claimable = p.claimable > 0 || p.retrying == 0;
  setShown(m_resume, paused);
  m_resume->setEnabled(claimable);
  const bool waiting = paused && !claimable;
  if (waiting)
    m_waiting->setText(p.retrying == 1 ? QStringLiteral("Waiting a minute before trying that file again.")
                                       : QStringLiteral("Waiting a minute before trying those files again."));
  keepRoomOnceShown(m_waiting, waiting);
  keepRoomOnceShown(m_runPlace, indexing || paused);
  setShown(m_backOutlined, paused);
  setShown(m_backFilled, !indexing && !paused);
  if (focused && hasFocus()) {
    // The focus goes on only to a control that stands in for the user's own
    // and starts nothing the user did not ask for: Pause after the Resume
    // the user pressed, and the Resume of a pause the user asked for. A run
    // that ended or stopped by itself leaves it on the screen, where Space
    // does nothing.
    const auto takes = [](QWidget* w) { return !w->isHidden() && w->isEnabled(); };
    QWidget* to = nullptr;
    if (focused == m_resume) to = m_pause;
    else if (focused == m_pause && paused && m_controller->stopRequested()) to = m_resume;
    if (to && takes(to)) to->setFocus(Qt::OtherFocusReason);
  }
}

}  // namespace cartolan
