/*
 * Runs dictation behind one button and hands the final text to a callback. A press goes through
 * startRun() into the coroutine listenRun(), which keeps the latest heard text and ends in
 * finishWith(), or in tellProblem() when the session threw. Every run takes a number from m_run,
 * and a run whose number is no longer current, or whose button is gone, leaves the state alone.
 * Consent to online transcription lives in m_allowOnline and is cleared by the next press that
 * starts a run.
 */
#include "ui/ask/mic_button.h"

#include <QCoroAsyncGenerator>
#include <QHBoxLayout>
#include <QLocale>
#include <QToolButton>

#include "speech/dictation.h"
#include "ui/ask/speak_button.h"
#include "ui/kit/glyph.h"
#include "ui/kit/guarded.h"
#include "ui/kit/message_dialog.h"
#include "ui/kit/shown.h"
#include "ui/kit/snack_bar.h"
#include "ui/kit/theme.h"

namespace cartolan {

QString currentLanguageTag() { return QLocale::system().name().replace(QLatin1Char('_'), QLatin1Char('-')); }

MicButton::MicButton(Dictation* dictation, std::function<void(const QString&)> onText, int iconSize,
                     QWidget* parent)
    : QWidget(parent), m_dictation(dictation), m_onText(std::move(onText)), m_iconSize(iconSize) {
  setObjectName(QStringLiteral("mic"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  m_button = makeSpeechButton(this, iconSize);
  row->addWidget(m_button);
  connect(m_button, &QToolButton::clicked, this, [this] { press(); });
  // Support is still unknown here, so this first call hides the button; the answer awaited below
  // may show it.
  refresh();
  // The coroutine holds its own guarded pointer to the dictation, because the button may be
  // destroyed while the answer is awaited.
  startGuarded(this, [self = QPointer<MicButton>(this), dictation = m_dictation]() -> QCoro::Task<> {
    bool supported = false;
    if (dictation) {
      QCoro::Task<bool> asking = dictation->isSupported();
      supported = co_await std::move(asking);
    }
    if (!self) co_return;
    self->m_supported = supported;
    self->refresh();
  });
}

MicButton::~MicButton() {
  // The run sees a newer run number and touches nothing; ending the session
  // ends its events, and so the run.
  ++m_run;
  if (m_listening && m_dictation) m_dictation->stop();
}

void MicButton::refresh() {
  setShown(this, m_supported.value_or(false));
  if (m_listening)
    setSpeechButtonLook(m_button, Glyph::stopCircle, palette::teal, m_iconSize, QStringLiteral("Stop listening"));
  else
    setSpeechButtonLook(m_button, Glyph::mic, palette::mutedText, m_iconSize,
                        QStringLiteral("Say your question — heard on this device"));
}

// While listening, a press only asks the dictation to stop. m_listening stays true until the event
// stream ends and listenRun() calls stopRun(), so what was heard up to then is still handed over.
void MicButton::press() {
  if (m_listening) {
    startGuarded(this, [dictation = m_dictation]() -> QCoro::Task<> {
      if (!dictation) co_return;
      QCoro::Task<> stopping = dictation->stop();
      co_await std::move(stopping);
    });
    return;
  }
  m_allowOnline = false;
  startRun();
}

// The state and the run number are set before listenRun() is called, because a QCoro coroutine
// runs at once up to its first suspension and may already compare the number or end the run.
void MicButton::startRun() {
  if (!m_dictation) return;
  m_heard.clear();
  m_finished = false;
  m_listening = true;
  const quint64 run = ++m_run;
  refresh();
  listenRun(QPointer<MicButton>(this), m_dictation, m_allowOnline, run);
}

// Static and given guarded pointers, since the coroutine can outlive the button: after each wait
// it goes on only if the button exists and the run is still the current one.
QCoro::Task<> MicButton::listenRun(QPointer<MicButton> self, QPointer<Dictation> dictation, bool allowOnline,
                                   quint64 run) {
  std::exception_ptr error;
  try {
    const QString locale = currentLanguageTag();
    QCoro::AsyncGenerator<Heard> events = dictation->listen(allowOnline, locale);
    QCORO_FOREACH(const Heard& heard, events) {
      if (!self || self->m_run != run) break;
      // Each event holds everything heard so far.
      self->m_heard = heard.text;
    }
  } catch (...) {
    // Kept until after the run check below, so the failure of a run that was replaced is not told.
    error = std::current_exception();
  }
  if (!self || self->m_run != run) co_return;
  // The button goes idle before the text is handed over or a problem is told, so the callback and
  // a retry from the dialog both start from a stopped state.
  self->stopRun();
  if (error) {
    self->tellProblem(error);
    co_return;
  }
  self->finishWith(self->m_heard.trimmed());
}

void MicButton::stopRun() {
  m_listening = false;
  refresh();
}

void MicButton::finishWith(const QString& text) {
  // Empty text returns before m_finished is set, so it does not use up the run's one delivery.
  if (m_finished || text.isEmpty()) return;
  m_finished = true;
  guarded(this, [&] {
    if (m_onText) m_onText(text);
  });
}

void MicButton::tellProblem(const std::exception_ptr& error) {
  DictationProblem problem = DictationProblem::failed;
  try {
    // Rethrowing is how the stored exception gets its type back; whatever is not
    // DictationUnavailable keeps the default, failed.
    std::rethrow_exception(error);
  } catch (const DictationUnavailable& e) {
    problem = e.problem();
  } catch (...) {
  }
  SnackBarHost* snackBars = SnackBarHost::maybeOf(this);
  const auto tell = [&](const QString& text) {
    if (snackBars) snackBars->show(text);
  };
  switch (problem) {
    case DictationProblem::noPermission:
      tell(QStringLiteral("Cartolan needs permission to use the microphone."));
      return;
    case DictationProblem::unsupported:
      tell(QStringLiteral("This device has no speech recognition."));
      return;
    case DictationProblem::failed:
      tell(QStringLiteral("The microphone could not be started."));
      return;
    case DictationProblem::onDeviceUnavailable:
      // The one problem with a way out: it leaves the switch and goes on to the dialog.
      break;
  }
  const QString title = QStringLiteral("Send this question to be transcribed?");
  const QString text = QStringLiteral(
      "This phone has no offline speech model for your language, so the only way to hear you is to send the "
      "recording of your question to the system's speech service — Google, on Android.\n\nOnly what you say into "
      "this box would be sent. Your files are not part of it, and nothing you have indexed leaves this device."
      "\n\nYou will be asked again next time.");
  const QList<DialogButton> buttons{{QStringLiteral("Type it instead"), false},
                                    {QStringLiteral("Send it this once"), true, true}};
  startGuarded(this, [self = QPointer<MicButton>(this), title, text, buttons]() -> QCoro::Task<> {
    QCoro::Task<std::optional<QVariant>> asking = askInDialog(self, title, text, buttons);
    const std::optional<QVariant> answer = co_await std::move(asking);
    // No answer and a false one both end here, so only an explicit yes starts a run that may go
    // online.
    if (!self || !answer || !answer->toBool()) co_return;
    self->m_allowOnline = true;
    self->startRun();
  });
}

}  // namespace cartolan
