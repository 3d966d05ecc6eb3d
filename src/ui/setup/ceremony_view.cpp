/*
 * Shows a CeremonyRun, in which two screens compare a number before a key is exchanged. The
 * constructor builds the widgets for all stages once, and redraw() picks the visible ones from
 * what the run reports, so the view keeps no stage of its own. Control flows the other way through
 * act(), which starts a step of the run when a button is pressed; the run's changed signal then
 * leads back to redraw(). The run is not owned here and may go first, after which both do nothing.
 */
#include "ui/setup/ceremony_view.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "model/ceremony.h"
#include "model/ceremony_run.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/guarded.h"
#include "ui/kit/line_icons.h"
#include "ui/kit/page_parts.h"
#include "ui/kit/running_mark.h"
#include "ui/kit/shown.h"
#include "ui/kit/theme.h"
#include "ui/setup/notice_line.h"

namespace cartolan {

namespace {

// QColor::name() gives the form #rrggbb, so any transparency is dropped: 0x80ff0000 becomes
// #ff0000.
QString css(QRgb colour) { return QColor::fromRgba(colour).name(); }

// A widget whose contents the caller lays out, without margins.
QWidget* plainBox(QLayout* layout) {
  auto* box = new QWidget;
  layout->setContentsMargins(0, 0, 0, 0);
  // Hands the layout and the widgets already in it over to the box, which is why callers can fill
  // the layout first.
  box->setLayout(layout);
  return box;
}

}  // namespace

// The tests run from the special to the general. An empty code matches neither of the first two,
// so with no code the side decides: the taking side gets the unreachable text, the giving side is
// told it holds no key. Any other code gives the unreachable text on both sides.
QString CeremonyView::refusal(const std::optional<QString>& errorCode, bool taking) {
  if (errorCode == QStringLiteral("limit")) return QStringLiteral("That is enough connections for today. Try again tomorrow.");
  if (errorCode == CeremonyRun::kNotStored)
    return QStringLiteral("This device could not store the key, so nothing has changed. Try again.");
  if (errorCode || taking) return QStringLiteral("Vantorel could not be reached. Check your connection and try again.");
  return QStringLiteral("This device holds no key to give.");
}

// Spaces the digits out so that a screen reader can say them one by one instead of as one large
// number: "123 456" becomes "Number to compare: 1 2 3 4 5 6".
QString CeremonyView::spokenNumber(const QString& number) {
  QStringList digits;
  for (const QChar c : number)
    if (!c.isSpace()) digits << QString(c);
  return QStringLiteral("Number to compare: ") + digits.join(QLatin1Char(' '));
}

// For a peer name that opens a sentence: "your phone" becomes "Your phone". Only the first
// character changes, so capitals further on survive.
QString CeremonyView::capitalised(const QString& text) {
  if (text.isEmpty()) return text;
  return text.left(1).toUpper() + text.mid(1);
}

// The texts passed in are fixed for the life of the view. The peer is moved into m_peer, so the
// body has to read the member and not the parameter.
CeremonyView::CeremonyView(CeremonyRun& run, QString peer, QString startLabel, QString waitingHint,
                           QString doneText, QWidget* parent)
    : QWidget(parent), m_run(&run), m_peer(std::move(peer)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  m_start = new QPushButton(startLabel);
  m_start->setObjectName(QStringLiteral("ceremony-start"));
  makeFilledButton(m_start);
  m_start->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  connect(m_start, &QPushButton::clicked, this, [this] { act(&CeremonyRun::start); });
  column->addWidget(m_start, 0, Qt::AlignLeft);

  auto* progressRow = new QHBoxLayout;
  progressRow->setSpacing(10);
  m_spinner = new RunningMark(QString(), 16);
  progressRow->addWidget(m_spinner, 0, Qt::AlignVCenter);
  m_progressText = textLabel(QString(), TextRole::bodyMedium);
  m_progressText->setObjectName(QStringLiteral("ceremony-progress"));
  progressRow->addWidget(m_progressText, 1);
  m_progress = plainBox(progressRow);
  column->addWidget(m_progress);

  m_hint = textLabel(waitingHint, TextRole::bodySmall);
  m_hint->setObjectName(QStringLiteral("ceremony-hint"));
  column->addWidget(m_hint);
  m_stop = textButton(QStringLiteral("Stop waiting"), QStringLiteral("ceremony-stop"));
  connect(m_stop, &QPushButton::clicked, this, [this] { act(&CeremonyRun::cancel); });
  column->addWidget(m_stop, 0, Qt::AlignLeft);

  m_question = textLabel(QStringLiteral("Does %1 show exactly this number?").arg(m_peer), TextRole::labelLarge);
  m_question->setObjectName(QStringLiteral("ceremony-question"));
  column->addWidget(m_question);

  m_number = new QLabel;
  m_number->setObjectName(QStringLiteral("ceremony-number"));
  // Keeps QLabel from guessing the format and reading the number as markup.
  m_number->setTextFormat(Qt::PlainText);
  m_number->setTextInteractionFlags(Qt::TextSelectableByMouse);
  TextStyle digits = mono(QColor::fromRgba(palette::ink), 28, QFont::DemiBold);
  digits.letterSpacing = 4;
  m_number->setFont(digits.font());
  m_number->setStyleSheet(QStringLiteral("color: %1;").arg(css(palette::ink)));
  column->addWidget(m_number);

  auto* answers = new FlowLayout(nullptr, 10, 10);
  m_refuse = new QPushButton(QStringLiteral("No — the numbers differ"));
  m_refuse->setObjectName(QStringLiteral("ceremony-refuse"));
  m_refuse->setCursor(Qt::PointingHandCursor);
  m_refuse->setMinimumSize(220, 52);
  // The radius of 26 is half the minimum height of 52, which gives fully round ends at that
  // height; change the two together.
  m_refuse->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: #ffffff; border: none;"
                                         " border-radius: 26px; padding: 0 24px; font-weight: 600; }"
                                         "QPushButton:hover { background-color: #8a6819; }"
                                         "QPushButton:focus { border: 2px solid %2; }")
                              .arg(css(palette::warningText), css(palette::warningBorder)));
  connect(m_refuse, &QPushButton::clicked, this, [this] { act(&CeremonyRun::refuse); });
  answers->addWidget(m_refuse);
  m_confirm = new QPushButton(QStringLiteral("Yes, they match"));
  m_confirm->setObjectName(QStringLiteral("ceremony-confirm"));
  makeOutlinedButton(m_confirm);
  m_confirm->setMinimumHeight(52);
  connect(m_confirm, &QPushButton::clicked, this, [this] { act(&CeremonyRun::confirm); });
  answers->addWidget(m_confirm);
  m_answers = plainBox(answers);
  column->addWidget(m_answers);

  m_bothSides = textLabel(
      QStringLiteral("Confirm on %1 as well. Nothing is exchanged until both screens say yes.").arg(m_peer),
      TextRole::bodySmall);
  m_bothSides->setObjectName(QStringLiteral("ceremony-both-sides"));
  column->addWidget(m_bothSides);

  auto* done = new NoticeLine(NoticeLine::Kind::success, doneText);
  done->setObjectName(QStringLiteral("ceremony-done"));
  m_done = done;
  column->addWidget(m_done);

  auto* info = new NoticeLine(NoticeLine::Kind::information);
  info->setObjectName(QStringLiteral("ceremony-notice"));
  m_info = info;
  // This label belongs to the notice line. redraw() writes the text here but shows or hides the
  // whole line through m_info.
  m_infoText = info->label();
  column->addWidget(m_info);

  auto* alarm = new QFrame;
  alarm->setObjectName(QStringLiteral("ceremony-alarm"));
  // The selector names the frame by its object name, so the two must stay equal. A plain QFrame
  // selector would also match the labels inside, because QLabel derives from QFrame, and give each
  // its own border.
  alarm->setStyleSheet(QStringLiteral("QFrame#ceremony-alarm { background-color: %1; border: 1px solid %2;"
                                      " border-radius: 10px; }")
                           .arg(css(palette::warningFill), css(palette::warningBorder)));
  auto* alarmRow = new QHBoxLayout(alarm);
  alarmRow->setContentsMargins(12, 10, 12, 10);
  alarmRow->setSpacing(10);
  auto* shield = new QLabel;
  shield->setPixmap(lineIcon(LineIcon::shieldCross, QColor::fromRgba(palette::warningText)).pixmap(20, 20));
  shield->setFixedSize(20, 20);
  alarmRow->addWidget(shield, 0, Qt::AlignTop);
  m_alarmText = textLabel(QString(), TextRole::bodySmall, palette::warningText, true);
  m_alarmText->setObjectName(QStringLiteral("ceremony-alarm-text"));
  alarmRow->addWidget(m_alarmText, 1);
  m_alarm = alarm;
  column->addWidget(m_alarm);

  auto* againRow = new QVBoxLayout;
  againRow->setContentsMargins(0, 4, 0, 0);
  QPushButton* again = textButton(QStringLiteral("Start again"), QStringLiteral("ceremony-again"));
  // The same step as the first button, so the run is asked to start from an ended stage here and
  // not only from idle.
  connect(again, &QPushButton::clicked, this, [this] { act(&CeremonyRun::start); });
  againRow->addWidget(again, 0, Qt::AlignLeft);
  // The row sits in a widget of its own so that its top margin disappears together with the
  // button.
  m_again = new QWidget;
  m_again->setLayout(againRow);
  column->addWidget(m_again);

  connect(&run, &CeremonyRun::changed, this, &CeremonyView::redraw);
  // The signal only reports later changes, so the stage the run is already in has to be drawn once
  // here.
  redraw();
}

// Takes the step as a member pointer so that all the buttons share one path: "Stop waiting" passes
// cancel, "Start again" passes start. The widgets are not updated here; that is left to the run's
// changed signal.
void CeremonyView::act(QCoro::Task<> (CeremonyRun::*step)()) {
  if (!m_run) return;
  // The run checks after every wait that it still exists, so the work may
  // go on after this view or the run's owner is gone.
  startGuarded(this, [run = m_run, step]() -> QCoro::Task<> {
    // Tested again on the captured copy, since the coroutine does not rely on the view's own
    // check.
    if (!run) co_return;
    auto task = (run.data()->*step)();
    co_await task;
  });
}

// Each stage has its own set of widgets: idle the start button; waiting the progress, hint and
// stop; finishing the progress alone; compare the question, number and answers; done the success
// line. The ended stages show an alarm or a notice, with "Start again" below.
void CeremonyView::redraw() {
  if (!m_run) return;
  const CeremonyStage stage = m_run->stage();
  const bool taking = m_run->isJoiner();

  setShown(m_start, stage == CeremonyStage::idle);

  const bool waiting = stage == CeremonyStage::waiting;
  const bool finishing = stage == CeremonyStage::finishing;
  if (waiting) {
    m_progressText->setText(QStringLiteral("Connecting to %1…").arg(m_peer));
  } else if (finishing) {
    // In this stage the joiner still depends on the confirmation at the other screen, while the
    // other side is already sending.
    m_progressText->setText(taking ? QStringLiteral("Waiting for you to confirm the same number on %1.").arg(m_peer)
                                   : QStringLiteral("Sending…"));
  }
  m_spinner->setLabel(m_progressText->text());
  setShown(m_progress, waiting || finishing);
  setShown(m_hint, waiting);
  setShown(m_stop, waiting);

  const bool comparing = stage == CeremonyStage::compare;
  const std::optional<QString> number = m_run->number();
  // The number is optional, so its label is filled only when there is one and stays hidden
  // otherwise. The spoken form must be set together with the text, or a screen reader would read
  // out an older number.
  if (comparing && number) {
    m_number->setText(Ceremony::grouped(*number));
    m_number->setAccessibleName(spokenNumber(*number));
  }
  setShown(m_question, comparing);
  setShown(m_number, comparing && number);
  setShown(m_answers, comparing);
  setShown(m_bothSides, comparing);

  setShown(m_done, stage == CeremonyStage::done);

  std::optional<QString> alarm;
  std::optional<QString> notice;
  // One case runs at most, so alarm and notice are never both set. The alarm is for a mismatch or
  // changed messages, the notice for ordinary endings such as a time-out. In the other stages both
  // stay empty, which hides them and "Start again".
  switch (stage) {
    case CeremonyStage::refused:
      alarm = QStringLiteral(
          "Stopped, and nothing was exchanged. Two different numbers mean the two screens were not talking to each "
          "other directly. If it happens again, do not connect on this network.");
      break;
    case CeremonyStage::interfered:
      alarm = QStringLiteral(
          "Stopped, and nothing was exchanged. Something between the two screens changed what they sent to each "
          "other. If it happens again, do not connect on this network.");
      break;
    case CeremonyStage::gone:
      notice = QStringLiteral("%1 stopped, or the connection ran out of time. Nothing was exchanged.")
                   .arg(capitalised(m_peer));
      break;
    case CeremonyStage::timedOut:
      notice = QStringLiteral("Nothing arrived from %1 within ten minutes. Nothing was exchanged.").arg(m_peer);
      break;
    case CeremonyStage::failed: notice = refusal(m_run->errorCode(), taking); break;
    default: break;
  }
  // The texts are replaced only when there is a new one; an old text may remain in the label, but
  // it is hidden with its box.
  if (alarm) m_alarmText->setText(*alarm);
  setShown(m_alarm, alarm.has_value());
  if (notice) m_infoText->setText(*notice);
  setShown(m_info, notice.has_value());
  setShown(m_again, alarm.has_value() || notice.has_value());
}

}  // namespace cartolan
