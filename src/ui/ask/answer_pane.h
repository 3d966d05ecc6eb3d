// The answer pane of the search screen: a scrolling column that turns a run's
// results into an answer. For the user's own files it says how the files were
// narrowed and which were passed over, and holds the AnswerPanel over the
// screen's answer controller; for an online search whose service writes its
// own answer it shows that answer as it streams, with its citations, and once
// it is whole the actions Note, Share and "Save answer".
//
// The screen hands the pane its state at every redraw; the pane builds its
// content again only when that state changed, so a local answer arriving
// piece by piece (which the AnswerPanel follows by itself) never rebuilds it.
// An online answer of the same run that grows, ends, breaks off or is saved
// changes its panel where it stands: the text grows at its end, the
// "Writing…" line, the cut-short line and the actions come and go, and the
// pane keeps its scroll position and every control under the pointer. While
// the answer is written, its text is drawn only as far as the pane shows it
// and a view further (more as the pane is scrolled down); the rest is drawn a
// step at a time once it is whole (CitedText::setHeld).
// User-interface thread only.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "answer/answer_request.h"
#include "ui/ask/answer_panel.h"

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace cartolan {

class AnswerController;
class AnswerSource;
class Speaker;

// Everything the pane shows, taken from the screen's state at a redraw.
struct AnswerPaneState {
  quint64 run = 0;    // the screen's run the answer belongs to: a new run builds the pane anew
  QString narrowing;  // the type narrowing sentence with its tail; empty: none
  QString skipped;    // the sentence on files not fully read; empty: none
  std::optional<QString> extraNote;  // the online results' note, when no answer stands in its place

  // The local answer: shown when a local answer is offered.
  bool localOffered = false;
  AnswerController* controller = nullptr;  // not owned
  std::shared_ptr<AnswerSource> onDevice;  // none: the on-device model is not open
  QString panelKey;                        // "ask:" and the question: a new question, a new panel
  QList<AnswerPassage> passages;           // what the controller was given

  // The online answer.
  bool remoteShown = false;
  QString remoteAnswer;    // as the service wrote it: citations by the items' positions
  QString remoteLabelled;  // as shown: citations by the items' labels ("[3b]")
  bool cutShort = false;
  bool tooLong = false;  // cut short at the most a stream takes in
  bool writing = false;
  bool answerSaved = false;  // an answer is saved for the question

  bool operator==(const AnswerPaneState&) const = default;
};

// What the pane's actions do; the screen's.
struct AnswerPaneContext {
  std::shared_ptr<AnswerSource> online;  // the composer of "Compute on online server"
  Speaker* speaker = nullptr;            // none: no read-aloud buttons
  AnswerPanel::Actions local;            // the local answer's note, share, citation, model download
  // The online answer's citation link, with its label ("3b").
  std::function<void(const QString& label)> remoteCitation;
  // The online answer's actions, given its text.
  std::function<QCoro::Task<>(QString answer)> remoteNote;
  std::function<QCoro::Task<>(QString answer)> remoteShare;
  std::function<QCoro::Task<>(QString answer)> toggleSaved;
  // The find ranges of the online answer's block i; the local answer's are
  // in `local`.
  CitedText::FindRanges findRanges;
};

class AnswerPane : public QScrollArea {
  Q_OBJECT
 public:
  explicit AnswerPane(AnswerPaneContext context, QWidget* parent = nullptr);

  // Shows the state: changes the online answer's panel in place when only
  // its text, its writing, cut-short and saved marks differ from the state
  // shown; builds the content again when anything else differs; else
  // changes nothing.
  void setState(const AnswerPaneState& state);
  const AnswerPaneState& state() const { return m_state; }
  // How many times the content was built.
  int builds() const { return m_builds; }
  // Draws the answer's find highlights again.
  void refreshFind();

  // The parts, for tests and the screen states; null when not shown.
  AnswerPanel* answerPanel() const { return m_panel; }
  QWidget* remotePanel() const { return m_remote; }
  CitedText* remoteText() const { return m_remoteText; }
  QAbstractButton* saveAnswerButton() const { return m_save; }

  static QString cutShortText();
  // Cut short at the most a streamed reply may hold: asking again ends the same.
  static QString tooLongText();

 private:
  void build();
  QWidget* remoteAnswer();
  // Brings the online answer's panel to the state: its text, the writing
  // and cut-short lines and the actions, made the first time they show.
  void showRemoteState();
  QWidget* remoteActions();

  AnswerPaneContext m_context;
  AnswerPaneState m_state;
  bool m_built = false;
  int m_builds = 0;
  QPointer<QWidget> m_content;
  QPointer<AnswerPanel> m_panel;
  QPointer<QWidget> m_remote;
  QPointer<CitedText> m_remoteText;
  QPointer<QWidget> m_writing;
  QPointer<QWidget> m_cutShort;
  QPointer<QWidget> m_actions;
  QPointer<QAbstractButton> m_save;
};

}  // namespace cartolan
