/*
 * Turns one state value into a scrolling column, either by rebuilding the whole content or by
 * adjusting the online answer's panel where it stands. setState() chooses between the two by
 * comparing the new state with the stored one. build() drops the old widgets and makes new ones,
 * and for an online answer both ways end in showRemoteState(). The parts are kept in guarded
 * pointers, where null means that the current content has no such part yet. The buttons of the
 * online answer read its text from the stored state when they need it, so they stay right while
 * the text grows.
 */
#include "ui/ask/answer_pane.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "answer/answer_event.h"
#include "ui/ask/cited_text.h"
#include "ui/ask/speak_button.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/glyph.h"
#include "ui/kit/guarded.h"
#include "ui/kit/line_icons.h"
#include "ui/kit/mono_label.h"
#include "ui/kit/panel.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/running_mark.h"
#include "ui/kit/shown.h"
#include "ui/kit/theme.h"

namespace cartolan {

namespace {

// QColor::name() writes the colour as #rrggbb, so any transparency in `colour` is dropped.
QLabel* line(const QString& text, const QString& name, QRgb colour = palette::mutedText) {
  QLabel* label = plainLabel(text);
  label->setObjectName(name);
  label->setWordWrap(true);
  setTextRole(label, TextRole::bodySmall);
  label->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(colour).name()));
  return label;
}

}  // namespace

AnswerPane::AnswerPane(AnswerPaneContext context, QWidget* parent)
    : QScrollArea(parent), m_context(std::move(context)) {
  setObjectName(QStringLiteral("answer-pane"));
  // The content takes the width of the viewport, which makes the long labels wrap. With the
  // horizontal scroll bar off, anything wider would be out of reach.
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setAutoFillBackground(false);
}

QString AnswerPane::cutShortText() {
  return QStringLiteral("The answer was cut short — the connection ended before Vantorel finished writing it. What "
                        "arrived is shown above; ask again for the whole answer.");
}

QString AnswerPane::tooLongText() {
  return QStringLiteral("The answer is longer than this program takes in, so it stops here. What arrived is shown "
                        "above.");
}

namespace {

// The state with what the online answer's panel changes in place set aside.
AnswerPaneState shapeOf(AnswerPaneState state) {
  // A field may be set aside here only if showRemoteState() applies it or, like remoteAnswer, it
  // is read from m_state on demand. Any other field would change without the pane showing it.
  state.remoteAnswer.clear();
  state.remoteLabelled.clear();
  state.cutShort = false;
  state.tooLong = false;
  state.writing = false;
  state.answerSaved = false;
  return state;
}

}  // namespace

void AnswerPane::setState(const AnswerPaneState& state) {
  // m_built matters for the first call: a default state equals the initial m_state, and without
  // the flag the pane would stay without content.
  if (m_built && state == m_state) return;
  // If remoteLabelled grows from "A" to "A B" within one run, the shapes are equal and the panel
  // is kept; if run goes from 4 to 5 they differ and the content is rebuilt. m_remote is tested as
  // well because remoteShown can be true while the local panel stands in its place.
  if (m_built && m_remote && state.remoteShown && shapeOf(state) == shapeOf(m_state)) {
    m_state = state;
    showRemoteState();
    return;
  }
  m_state = state;
  build();
}

void AnswerPane::refreshFind() {
  if (m_panel) m_panel->refreshFind();
  if (m_remoteText) m_remoteText->refresh();
}

void AnswerPane::build() {
  m_built = true;
  ++m_builds;
  // A button of the old content may be what asked for this: it goes once its
  // signal has returned.
  if (QWidget* old = takeWidget()) {
    // takeWidget() hands ownership to the caller, so the old content has to be deleted here.
    old->hide();
    old->deleteLater();
  }
  // The guarded pointers empty themselves only at the real deletion, which comes later. Left set,
  // they would make showRemoteState() reuse the old writing line, cut-short line and actions
  // instead of making new ones.
  m_panel = nullptr;
  m_remote = nullptr;
  m_remoteText = nullptr;
  m_writing = nullptr;
  m_cutShort = nullptr;
  m_actions = nullptr;
  m_save = nullptr;

  auto* content = new QWidget;
  content->setAutoFillBackground(false);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 4, 0, 24);
  column->setSpacing(10);
  if (!m_state.narrowing.isEmpty()) column->addWidget(line(m_state.narrowing, QStringLiteral("answer-narrowing")));
  if (!m_state.skipped.isEmpty()) column->addWidget(line(m_state.skipped, QStringLiteral("answer-skipped")));
  // Tested for presence, not for text: an empty note that is set still adds a label, unlike the
  // two sentences above.
  if (m_state.extraNote) column->addWidget(line(*m_state.extraNote, QStringLiteral("answer-extra-note")));
  // The local answer wins when both are asked for. Offered without a controller, it gives way to
  // the online answer.
  if (m_state.localOffered && m_state.controller) {
    m_panel = new AnswerPanel(m_state.controller, m_context.online, m_state.onDevice, m_context.speaker,
                              m_context.local);
    m_panel->setProperty("answerKey", m_state.panelKey);
    column->addWidget(m_panel);
  } else if (m_state.remoteShown) {
    m_remote = remoteAnswer();
    column->addWidget(m_remote);
  }
  column->addStretch(1);
  m_content = content;
  setWidget(content);
}

QWidget* AnswerPane::remoteAnswer() {
  auto* inside = new QWidget;
  auto* column = new QVBoxLayout(inside);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  auto* header = new QHBoxLayout;
  header->setSpacing(6);
  auto* sparkle = new QLabel;
  sparkle->setPixmap(glyphPixmap(Glyph::sparkle, QColor::fromRgba(palette::teal), 14, devicePixelRatioF()));
  sparkle->setFixedSize(14, 14);
  header->addWidget(sparkle, 0, Qt::AlignVCenter);
  auto* title = new MonoLabel(QStringLiteral("Vantorel answer"), QColor::fromRgba(palette::mutedText), 10);
  title->setObjectName(QStringLiteral("remote-answer-title"));
  header->addWidget(title, 0, Qt::AlignVCenter);
  header->addStretch(1);
  // Reads the answer as received so far.
  auto* speak = new SpeakButton(
      m_context.speaker, QStringLiteral("answer"),
      [pane = QPointer(this)] { return pane ? pane->m_state.remoteAnswer : QString(); }, 16);
  header->addWidget(speak, 0, Qt::AlignVCenter);
  column->addLayout(header);

  // The labelled text is for display; reading aloud and the actions use remoteAnswer, with the
  // citations as the service wrote them.
  m_remoteText = new CitedText(m_state.remoteLabelled, m_context.remoteCitation, textStyle(TextRole::bodyMedium),
                               m_context.findRanges);
  m_remoteText->setObjectName(QStringLiteral("remote-answer-text"));
  column->addWidget(m_remoteText);

  auto* panel = new cartolan::Panel(inside, QMargins(14, 14, 14, 12));  // not QFrame::Panel
  panel->setObjectName(QStringLiteral("remote-answer"));
  // Set before the call below, which returns at once while m_remote is null. build() then stores
  // the same pointer again.
  m_remote = panel;
  showRemoteState();
  return panel;
}

void AnswerPane::showRemoteState() {
  if (!m_remote || !m_remoteText) return;
  // The text's parent is the inner widget from remoteAnswer(), whose layout is a QVBoxLayout; the
  // cast relies on that.
  auto* column = static_cast<QVBoxLayout*>(m_remoteText->parentWidget()->layout());
  // While written, only what is seen of it is drawn; the rest once it is
  // whole.
  m_remoteText->setHeld(m_state.writing);
  if (m_remoteText->answerText() != m_state.remoteLabelled) m_remoteText->setAnswerText(m_state.remoteLabelled);

  if (m_state.writing && !m_writing) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("remote-answer-writing"));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    h->addWidget(new RunningMark(QStringLiteral("Writing…"), 12), 0, Qt::AlignVCenter);
    h->addWidget(line(QStringLiteral("Writing…"), QStringLiteral("remote-answer-writing-text")), 1);
    // The header is item 0 and the text item 1, so this row becomes item 2. The cut-short line
    // goes in after it as item 3, or as item 2 when no writing row was made.
    column->insertWidget(column->indexOf(m_remoteText) + 1, row);
    m_writing = row;
  }
  if (m_writing) setShown(m_writing, m_state.writing);

  if (m_state.cutShort && !m_cutShort) {
    m_cutShort = line(cutShortText(), QStringLiteral("remote-answer-cut-short"));
    column->insertWidget(column->indexOf(m_writing ? m_writing.data() : m_remoteText.data()) + 1, m_cutShort);
  }
  // The wording is set on each pass because tooLong may change after the line was made. tooLong
  // without cutShort shows nothing.
  if (m_cutShort) {
    setShown(m_cutShort, m_state.cutShort);
    if (auto* label = qobject_cast<QLabel*>(m_cutShort.data()))
      label->setText(m_state.tooLong ? tooLongText() : cutShortText());
  }

  // An answer that broke off is no longer being written but is not whole either, so it gets no
  // actions.
  const bool whole = !m_state.writing && !m_state.cutShort;
  if (whole && !m_actions) {
    m_actions = remoteActions();
    column->addWidget(m_actions);
  }
  if (m_actions) setShown(m_actions, whole);
  // remoteActions() sets m_save, so a row made just above gets its text and star in this same
  // pass.
  if (m_save) {
    m_save->setText(m_state.answerSaved ? QStringLiteral("Saved") : QStringLiteral("Save answer"));
    m_save->setIcon(lineIcon(m_state.answerSaved ? LineIcon::starFilled : LineIcon::star,
                             QColor::fromRgba(palette::teal)));
  }
}

QWidget* AnswerPane::remoteActions() {
  auto* actions = new QWidget;
  actions->setObjectName(QStringLiteral("remote-answer-actions"));
  // At the right; the buttons wrap on to a second line when the card is
  // too narrow for their texts.
  auto* row = new FlowLayout(actions, 4, 4);
  row->setRightAligned(true);
  // Each action is given the answer as it stands when the button is pressed.
  const auto act = [this](QPushButton* button, const std::function<QCoro::Task<>(QString)>& action) {
    connect(button, &QPushButton::clicked, this, [this, action] {
      // A missing action leaves its button visible, but a press does nothing.
      if (!action) return;
      // The text is copied at the press, so the action keeps it even if m_state changes while it
      // runs.
      startGuarded(this, [action, answer = m_state.remoteAnswer]() -> QCoro::Task<> { co_await action(answer); });
    });
  };
  QPushButton* note = answerActionButton(QStringLiteral("Note"), LineIcon::noteAdd, QStringLiteral("remote-answer-note"));
  act(note, m_context.remoteNote);
  row->addWidget(note);
  QPushButton* share = answerActionButton(QStringLiteral("Share"), LineIcon::share, QStringLiteral("remote-answer-share"));
  act(share, m_context.remoteShare);
  row->addWidget(share);
  // Its text and star follow the saved mark in showRemoteState.
  QPushButton* save = answerActionButton(QString(), LineIcon::star, QStringLiteral("save-answer"));
  act(save, m_context.toggleSaved);
  row->addWidget(save);
  m_save = save;
  return actions;
}

}  // namespace cartolan
