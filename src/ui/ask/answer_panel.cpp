/*
 * Offers two places to compute an answer and then shows the answer, with a controller as the one
 * source of question, text and phase. The constructor builds both halves once, the choice cards
 * and the output block; after that refresh() fills in texts and shows or hides parts to match the
 * phase. A press on a card runs through choose() into the controller's compose(), and the
 * controller's changed signal leads back to refresh(). The cards are buttons that paint themselves
 * and bring their own accessibility interface, since a card without an action must look and sound
 * disabled while still taking presses.
 */
#include "ui/ask/answer_panel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "answer/answer_controller.h"
#include "answer/answer_event.h"
#include "speech/speaker.h"
#include "ui/ask/speak_button.h"
#include "ui/kit/guarded.h"
#include "ui/kit/line_icons.h"
#include "ui/kit/panel.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/running_mark.h"
#include "ui/kit/shown.h"
#include "ui/kit/snack_bar.h"
#include "ui/kit/theme.h"

namespace cartolan {

namespace {

const QString kNoModel = QStringLiteral("The on-device model has not been downloaded to this computer yet.");

// Makes a style sheet rule from a colour: 0xff102030 becomes "color: #102030;". The alpha part is
// not written.
QString colourRule(QRgb colour) { return QStringLiteral("color: %1;").arg(QColor::fromRgba(colour).name()); }

QLabel* wrapped(const QString& text, TextRole role, QRgb colour) {
  QLabel* label = plainLabel(text);
  label->setWordWrap(true);
  setTextRole(label, role);
  label->setStyleSheet(colourRule(colour));
  return label;
}

// Assistive technology hears an option as a button, disabled when it has no
// action, although the widget itself stays enabled to take the press.
class AnswerOptionAccessible : public QAccessibleWidget {
 public:
  explicit AnswerOptionAccessible(AnswerOption* option) : QAccessibleWidget(option, QAccessible::Button) {}

  // Name and description are read from the option at each request, so a description changed by
  // setDescription() is heard without further work here.
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return option()->text();
    if (t == QAccessible::Description) return option()->description();
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    // The base state follows the widget, which stays enabled, so `disabled` has to be set from
    // hasAction().
    QAccessible::State s = QAccessibleWidget::state();
    s.disabled = !option()->hasAction();
    s.focusable = true;
    return s;
  }
  QStringList actionNames() const override { return {pressAction()}; }
  // click() takes the same way as a mouse press, so a card without an action still gives its
  // explanation to someone using assistive technology.
  void doAction(const QString& name) override {
    if (name == pressAction()) option()->click();
  }

 private:
  // The cast holds because the factory below makes this interface only for an object that
  // qobject_cast found to be an AnswerOption.
  AnswerOption* option() const { return static_cast<AnswerOption*>(object()); }
};

// Qt asks with the class name from the meta-object, namespace included, so the string must change
// along with the class or namespace name. Null tells Qt that this factory has nothing for the
// object, and it looks further.
QAccessibleInterface* answerOptionAccessible(const QString& key, QObject* object) {
  if (key == QLatin1String("cartolan::AnswerOption")) {
    if (auto* option = qobject_cast<AnswerOption*>(object)) return new AnswerOptionAccessible(option);
  }
  return nullptr;
}

}  // namespace

// In a QPushButton text a single & marks a shortcut letter, hence literalAmpersands(). A later
// setText() on the button does not pass through it. The button has no parent until the caller puts
// it into a layout.
QPushButton* answerActionButton(const QString& text, std::optional<LineIcon> icon, const QString& name) {
  auto* button = new QPushButton(literalAmpersands(text));
  button->setObjectName(name);
  makeTextButton(button);
  if (icon) {
    button->setIcon(lineIcon(*icon, QColor::fromRgba(palette::teal)));
    button->setIconSize(QSize(16, 16));
  }
  return button;
}

AnswerOption::AnswerOption(const QString& title, const QString& description, bool hasAction, QWidget* parent)
    : QAbstractButton(parent), m_description(description), m_hasAction(hasAction) {
  // A function-local static is initialised once, so the factory is installed with the first card
  // and later cards skip it.
  static const bool installed = [] {
    QAccessible::installFactory(answerOptionAccessible);
    return true;
  }();
  Q_UNUSED(installed);
  // paintEvent() does not draw this text; the heading label shows the title. It is kept on the
  // button because the accessibility interface reads its name from text().
  setText(title);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  // Makes Qt repaint the card when the pointer enters or leaves, which the hover fill in
  // paintEvent() depends on.
  setAttribute(Qt::WA_Hover);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(4);
  QLabel* heading = plainLabel(title);
  heading->setObjectName(QStringLiteral("option-title"));
  heading->setWordWrap(true);
  TextStyle titleStyle = textStyle(TextRole::bodyMedium);
  titleStyle.weight = 600;
  heading->setFont(titleStyle.font());
  heading->setStyleSheet(colourRule(hasAction ? palette::ink : palette::mutedText));
  column->addWidget(heading);
  m_descriptionLabel = wrapped(description, TextRole::bodySmall, palette::mutedText);
  m_descriptionLabel->setObjectName(QStringLiteral("option-description"));
  column->addWidget(m_descriptionLabel);
}

void AnswerOption::setDescription(const QString& description) {
  // refresh() calls this on every pass while idle; an unchanged passage count leaves the label
  // alone.
  if (description == m_description) return;
  m_description = description;
  m_descriptionLabel->setText(description);
}

// Relies on the QVBoxLayout installed by the constructor. Aligned left, the widget keeps its own
// width and the rest of the strip still belongs to the card.
void AnswerOption::addBelow(QWidget* widget) { static_cast<QVBoxLayout*>(layout())->addWidget(widget, 0, Qt::AlignLeft); }

void AnswerOption::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // A pen of width 1 is centred on its path. Moved in by half a pixel, the border of a card 100
  // wide runs from 0.5 to 99.5 and covers 0 to 1 and 99 to 100, so it is neither blurred nor cut
  // off.
  const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const QColor border = QColor::fromRgba(m_hasAction ? palette::teal : palette::lightSand);
  QColor fill = QColor::fromRgba(palette::paper);
  // Without an action the card gives no hover or press feedback, although it takes the press.
  if (m_hasAction && (isDown() || underMouse())) fill = QColor::fromRgba(palette::accentFill);
  painter.setPen(QPen(border, 1));
  painter.setBrush(fill);
  painter.drawRoundedRect(card, 14, 14);
  // The ring is 2 wide and set in by 1, so it covers the outer 2 pixels and hides the thin border.
  // A card without an action gets it too, as it can hold the focus.
  if (hasFocus()) {
    painter.setPen(QPen(QColor::fromRgba(palette::teal), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 13, 13);
  }
}

AnswerPanel::AnswerPanel(AnswerController* controller, std::shared_ptr<AnswerSource> online,
                         std::shared_ptr<AnswerSource> onDevice, Speaker* speaker, Actions actions, QWidget* parent)
    : QWidget(parent), m_controller(controller), m_onlineSource(std::move(online)),
      m_onDeviceSource(std::move(onDevice)), m_speaker(speaker), m_actions(std::move(actions)) {
  setObjectName(QStringLiteral("answer-panel"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);

  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  QLabel* heading = plainLabel(QStringLiteral("Answer this question"));
  heading->setWordWrap(true);
  setTextRole(heading, TextRole::titleMedium);
  column->addWidget(heading);
  column->addSpacing(4);
  m_question = wrapped(QString(), TextRole::bodySmall, palette::mutedText);
  m_question->setObjectName(QStringLiteral("answer-question"));
  column->addWidget(m_question);
  column->addSpacing(12);
  // Both builders read the sources, the speaker and the actions from the initialiser list, and
  // they make the parts that refresh() uses without null checks. They must therefore run before
  // the first refresh().
  m_choices = buildChoices();
  column->addWidget(m_choices);
  m_output = buildOutput();
  column->addWidget(m_output);

  m_panel = new Panel(content, QMargins(14, 14, 14, 14), /*accent=*/true);
  outer->addWidget(m_panel);

  if (m_controller) connect(m_controller, &AnswerController::changed, this, &AnswerPanel::refresh);
  // The controller may already hold passages or an answer when the panel is made, and no signal
  // would announce them. With a null controller this call hides the panel.
  refresh();
}

// The count decides the noun: 1 gives "1 passage", while 0 and 5 give "0 passages" and "5
// passages".
QString AnswerPanel::onlineDescription(qsizetype passages) {
  return QStringLiteral("From your files, computed online by a stronger AI model, and shown here. ") +
         QString::number(passages) + QLatin1Char(' ') +
         (passages == 1 ? QStringLiteral("passage") : QStringLiteral("passages")) +
         QStringLiteral(" from your documents, each with the file’s name and its page number, would be sent to our "
                        "Vantorel server in Germany, which passes them and your question to Mistral AI in France to "
                        "write the answer. The passages are not stored; your question is kept for up to 90 days.");
}

QWidget* AnswerPanel::buildChoices() {
  auto* choices = new QWidget;
  choices->setObjectName(QStringLiteral("answer-choices"));
  auto* column = new QVBoxLayout(choices);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(wrapped(QStringLiteral("Your files have been searched."), TextRole::bodyMedium, palette::mutedText));
  QLabel* where = plainLabel(QStringLiteral("Where should the answer be computed?"));
  where->setWordWrap(true);
  TextStyle strong = textStyle(TextRole::bodyMedium);
  strong.weight = 600;
  where->setFont(strong.font());
  where->setStyleSheet(colourRule(palette::ink));
  column->addWidget(where);
  column->addWidget(
      wrapped(QStringLiteral("Either way, the answer appears right here."), TextRole::bodyMedium, palette::mutedText));
  column->addSpacing(12);

  // Decided once, when the panel is built: a model that arrives later needs a new panel.
  // AnswerPane makes one, because onDevice is part of the state it compares.
  const bool present = m_onDeviceSource != nullptr;
  m_onDevice = new AnswerOption(
      QStringLiteral("Compute on this computer"),
      present ? QStringLiteral("From your files, by the AI model on this computer. Nothing leaves the computer.")
              : QStringLiteral("From your files, by the AI model on this computer. Needs a 2,4 GB download. Nothing "
                               "would leave the computer."),
      present);
  m_onDevice->setObjectName(QStringLiteral("option-on-device"));
  // With a source the press starts composing; without one it shows the message in the snack bar,
  // if a host is found, and otherwise does nothing.
  connect(m_onDevice, &AnswerOption::clicked, this, guard(this, [this] {
            if (m_onDeviceSource) {
              choose(m_onDeviceSource);
            } else if (SnackBarHost* snack = SnackBarHost::maybeOf(this)) {
              snack->show(kNoModel);
            }
          }));
  // The button lies inside the card but takes its own mouse presses, so pressing it does not also
  // press the card. The handler calls getModel unchecked because the button exists only when that
  // action is set.
  if (!present && m_actions.getModel) {
    m_getModel = answerActionButton(QStringLiteral("Get the model"), std::nullopt, QStringLiteral("get-model"));
    connect(m_getModel, &QPushButton::clicked, this, guard(this, [this] { m_actions.getModel(); }));
    m_onDevice->addBelow(m_getModel);
  }
  column->addWidget(m_onDevice);
  column->addSpacing(10);

  // The count of 0 does not reach the user: refresh() puts in the real one in the same pass that
  // shows the cards.
  m_online = new AnswerOption(QStringLiteral("Compute on online server"), onlineDescription(0), true);
  m_online->setObjectName(QStringLiteral("option-online"));
  connect(m_online, &AnswerOption::clicked, this, guard(this, [this] { choose(m_onlineSource); }));
  column->addWidget(m_online);
  return choices;
}

QWidget* AnswerPanel::buildOutput() {
  auto* output = new QWidget;
  output->setObjectName(QStringLiteral("answer-output"));
  auto* column = new QVBoxLayout(output);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  m_sourceLabel = wrapped(QString(), TextRole::bodySmall, palette::mutedText);
  m_sourceLabel->setObjectName(QStringLiteral("answer-source"));
  // wrapped() turns word wrap on; here it goes off again so that the label stays on one line
  // beside the running mark.
  m_sourceLabel->setWordWrap(false);
  header->addWidget(m_sourceLabel);
  m_progress = new RunningMark(QStringLiteral("Composing the answer"), 11);
  header->addWidget(m_progress);
  header->addStretch();
  // The reader holds a guarded pointer to the controller, and gets an empty text once the
  // controller is gone.
  m_speak = new SpeakButton(m_speaker, QStringLiteral("answer"),
                            [controller = m_controller] { return controller ? controller->answer() : QString(); }, 16);
  header->addWidget(m_speak);
  column->addLayout(header);

  m_answer = new CitedText(QString(), m_actions.citation, textStyle(TextRole::bodyMedium), m_actions.findRanges);
  m_answer->setObjectName(QStringLiteral("answer-text"));
  column->addWidget(m_answer);
  m_note = wrapped(QString(), TextRole::bodySmall, palette::mutedText);
  m_note->setObjectName(QStringLiteral("answer-note"));
  column->addWidget(m_note);
  m_failure = wrapped(QString(), TextRole::bodySmall, palette::warningText);
  m_failure->setObjectName(QStringLiteral("answer-failure"));
  column->addWidget(m_failure);

  m_actionRow = new QWidget;
  auto* actions = new QHBoxLayout(m_actionRow);
  actions->setContentsMargins(0, 0, 0, 0);
  actions->setSpacing(4);
  actions->addStretch();
  m_noteButton = answerActionButton(QStringLiteral("Note"), LineIcon::noteAdd, QStringLiteral("answer-note-action"));
  connect(m_noteButton, &QPushButton::clicked, this, [this] {
    // Question and answer are copied at the press, so a reset of the controller while the note is
    // being made does not change them.
    if (!m_controller || !m_actions.note) return;
    startGuarded(this, [note = m_actions.note, question = m_controller->question(),
                        answer = m_controller->answer()]() -> QCoro::Task<> { co_await note(question, answer); });
  });
  actions->addWidget(m_noteButton);
  m_shareButton = answerActionButton(QStringLiteral("Share"), LineIcon::share, QStringLiteral("answer-share-action"));
  connect(m_shareButton, &QPushButton::clicked, this, [this] {
    if (!m_controller || !m_actions.share) return;
    startGuarded(this, [share = m_actions.share, answer = m_controller->answer()]() -> QCoro::Task<> {
      co_await share(answer);
    });
  });
  actions->addWidget(m_shareButton);
  m_again = answerActionButton(QStringLiteral("Ask again"), std::nullopt, QStringLiteral("answer-again"));
  // Nothing in the panel is switched here. The cards return when refresh() next finds the
  // controller idle.
  connect(m_again, &QPushButton::clicked, this, guard(this, [this] {
            if (m_controller) m_controller->reset();
          }));
  actions->addWidget(m_again);
  column->addWidget(m_actionRow);
  return output;
}

void AnswerPanel::choose(const std::shared_ptr<AnswerSource>& source) {
  if (!m_controller || !source) return;
  // `source` refers to a member of the panel, so the task takes its own share of it. The
  // controller is not owned and is held by a guarded pointer, which is tested again when the task
  // runs.
  startGuarded(this, [controller = m_controller, source]() -> QCoro::Task<> {
    if (controller) co_await controller->compose(source);
  });
}

void AnswerPanel::refreshFind() { m_answer->refresh(); }

// Brings every part in line with the controller and may run at any time, since it works from the
// current values and not from what changed.
void AnswerPanel::refresh() {
  AnswerController* controller = m_controller;
  // Returns before the texts are touched; the hidden labels keep their old contents until a later
  // pass with passages sets them again.
  if (!controller || controller->passages().isEmpty()) {
    setShown(this, false);
    return;
  }
  m_question->setText(QStringLiteral("“") + controller->question() + QStringLiteral("”"));
  const AnswerPhase phase = controller->phase();
  const bool idle = phase == AnswerPhase::idle;
  const bool finished = phase == AnswerPhase::finished;
  setShown(m_choices, idle);
  setShown(m_output, !idle);
  if (idle) {
    // Only the count in the online description follows the controller.
    m_online->setDescription(onlineDescription(controller->passages().size()));
  } else {
    const QString& text = controller->answer();
    const std::optional<AnswerFailed>& failure = controller->failure();
    // online() is asked first, so the on-device source affects the wording only for an answer that
    // was not computed online.
    m_sourceLabel->setText(controller->online() ? QStringLiteral("Computed online by Vantorel")
                           : m_onDeviceSource    ? QStringLiteral("On this device")
                                                 : QStringLiteral("Computed on this computer"));
    setShown(m_progress, phase == AnswerPhase::composing);
    // Reading aloud needs a finished answer, some text and a speaker that still exists; while
    // composing, the button stays hidden even if text has arrived.
    setShown(m_speak, finished && !text.isEmpty() && m_speaker);
    // The controller also reports changes of phase, note or failure, and then the same text is not
    // set a second time.
    if (m_answer->answerText() != text) m_answer->setAnswerText(text);
    setShown(m_answer, !text.isEmpty());
    m_note->setText(controller->note().value_or(QString()));
    setShown(m_note, controller->note().has_value());
    m_failure->setText(failure ? failure->message : QString());
    setShown(m_failure, failure.has_value());
    // The row appears at the end even for a failure. If no text arrived, Note and Share are hidden
    // and the last button stands alone; with partial text all three show.
    setShown(m_actionRow, finished);
    setShown(m_noteButton, !text.isEmpty());
    setShown(m_shareButton, !text.isEmpty());
    // A failure that cannot be retried gives "Choose again"; no failure or a retryable one gives
    // "Ask again". Both wordings lead to the same reset().
    m_again->setText(!failure || failure->retryable ? QStringLiteral("Ask again") : QStringLiteral("Choose again"));
  }
  // Comes last so that the panel appears with its contents already set, and undoes the hiding of
  // an earlier pass without passages.
  setShown(this, true);
}

}  // namespace cartolan
