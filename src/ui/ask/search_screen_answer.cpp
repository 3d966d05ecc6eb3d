// The search screen's answer: what the answer pane is given, the on-device
// model opened for it, and the answer's actions (save, note, share, and the
// citations that reveal their cards).
#include "ui/ask/search_screen.h"

#include "answer/answer_controller.h"
#include "answer/llama_cpp_llm.h"
#include "answer/phi4_mini_answer.h"
#include "data/cartolan_database.h"
#include "data/iso_time.h"
#include "data/note_repository.h"
#include "data/saved_repository.h"
#include "index/chunk_repository.h"
#include "index/model_store.h"
#include "index/platform_host.h"
#include "ui/ask/share_preview_screen.h"
#include "ui/ask/share_sheet.h"
#include "ui/kit/guarded.h"
#include "ui/kit/snack_bar.h"
#include "ui/library/note_writing.h"

namespace cartolan {

namespace {

// The one file of the on-device answer pack.
const QString kAnswerModelFile = QStringLiteral("phi4-mini-q4.gguf");
constexpr int kAnswerModelContext = 8192;

}  // namespace

// Reads the library through a chunk repository made for this one call, so each use costs database
// work. That is why answerStateFor() takes a ready ask instead of calling this itself.
AnswerAsk SearchScreen::askOf(const QList<FileGroup>& groups) {
  ChunkRepository chunks(m_database.connection());
  return chooseAnswerPassages(groups, chunks);
}

// An ask without passages still counts when files were skipped, so the pane can say so. For
// example, 0 passages and 2 skipped is offered, 0 and 0 is not. When Vantorel is searched too, the
// user's own files step in only once the waiting is over and the online results hold no answer.
bool SearchScreen::localAnswerOffered(const AnswerAsk& ask) const {
  if (!wantsLocal() || (ask.passages.isEmpty() && ask.skipped == 0)) return false;
  if (!wantsRemote()) return true;
  return !m_onlineWaiting && !(m_onlineResults && m_onlineResults->answer);
}

bool SearchScreen::onlineAnswerShown() const {
  // A message in the results rules the answer out even if text came with it. While the answer is
  // still coming there may be no text yet, so callers read it with value_or().
  return m_onlineResults && !m_onlineResults->message && (m_onlineResults->answer || m_onlineResults->answerComing);
}

QString SearchScreen::answerText() const {
  // A growing answer relabels only what it added.
  if (onlineAnswerShown()) return m_labelledAnswer.read(m_onlineResults->answer.value_or(QString()), groupedRemote().labels);
  return m_answer ? m_answer->answer() : QString();
}

AnswerPaneState SearchScreen::answerState() {
  m_ask = askOf(visible());
  // The library is asked only when an online answer is on the page. The key is built from the
  // question, not the answer's text, so a different answer to the same question also shows as
  // saved.
  const bool answerSaved =
      onlineAnswerShown() && saved().isSaved(SavedRepository::dedupKeyFor(QStringLiteral("answer"), m_lastQuery));
  return answerStateFor(m_ask, answerSaved);
}

AnswerPaneState SearchScreen::answerStateFor(const AnswerAsk& ask, bool answerSaved) {
  AnswerPaneState state;
  state.run = m_runNumber;
  state.localOffered = localAnswerOffered(ask);
  if (state.localOffered) {
    const QString narrowing = typeNarrowing(m_onlyTypes, m_notTypes);
    if (!narrowing.isEmpty()) state.narrowing = narrowing + QStringLiteral(" — the answer is computed from those only.");
    state.skipped = skippedSentence(ask.passages.size(), ask.skipped);
    // The controller is made at the first offer for a question and reused by later redraws;
    // replaceAnswerController() has to leave m_answer set, since the next line uses it. The
    // passages are handed over each time because a changed type narrowing changes which files they
    // come from.
    if (!m_answer) replaceAnswerController(m_lastQuery);
    m_answer->setPassages(ask.passages);
    state.controller = m_answer;
    state.onDevice = m_onDevice;
    state.panelKey = QStringLiteral("ask:") + m_lastQuery;
    state.passages = ask.passages;
  } else if (m_onlineResults && !m_onlineResults->answer && m_onlineResults->extraNote) {
    state.extraNote = m_onlineResults->extraNote;
  }
  // The two answers exclude each other, and the local one wins if both conditions hold, so the
  // pane never gets a controller and an online text together.
  if (!state.localOffered && onlineAnswerShown()) {
    state.remoteShown = true;
    // Both forms are handed over: the text as received, which cites items by position, and the one
    // relabelled to the labels of the grouped works.
    state.remoteAnswer = m_onlineResults->answer.value_or(QString());
    state.remoteLabelled = answerText();
    state.cutShort = m_onlineResults->cutShort;
    state.tooLong = m_onlineResults->tooLong;
    state.writing = m_onlineResults->answerComing;
    state.answerSaved = answerSaved;
  }
  return state;
}

bool SearchScreen::showsAnswer(const AnswerPaneState& state) const {
  if (state.localOffered || state.remoteShown) return true;
  // With no answer from either side, the pane still appears when the finished online search left a
  // note to show in its place.
  return wantsRemote() && !m_onlineWaiting && m_onlineResults && !m_onlineResults->answer &&
         m_onlineResults->extraNote;
}

void SearchScreen::answerChanged() {
  if (!m_answer) return;
  // Only a finished answer is worth a whole redraw. Other phases just work out again what leaving
  // would lose.
  if (m_answer->phase() == AnswerPhase::finished) refresh();
  else m_unsaved = currentUnsavedAnswer();  // "Ask again" leaves nothing to lose
}

QCoro::Task<> SearchScreen::openOnDevice(QPointer<SearchScreen> self) {
  std::optional<QString> path;
  try {
    // The function is copied into the coroutine, so the search for the file does not depend on the
    // screen staying open. Before this first wait `self` is used unchecked: the caller must pass a
    // live screen.
    auto locate = self->m_services.locateModel ? self->m_services.locateModel
                                               : [](QString name) { return ModelStore::locateNamed(std::move(name)); };
    QCoro::Task<std::optional<QString>> finding = locate(kAnswerModelFile);
    path = co_await std::move(finding);
  } catch (const std::exception&) {
    // Not found, or nowhere to look: the panel offers the download.
    co_return;
  }
  if (!path) co_return;
  LlamaCppLlm::Options options;
  options.contextLength = kAnswerModelContext;
  auto model = std::make_shared<LlamaCppLlm>(*path, options);
  // The screen may have closed during the search. No member will then hold the model, so it is
  // disposed of here.
  if (!self) {
    co_await model->dispose();
    co_return;
  }
  // The redraw must come after both members are set, because answerStateFor() passes m_onDevice on
  // to the panel.
  self->m_onDeviceModel = model;
  self->m_onDevice = std::make_shared<Phi4MiniAnswer>(model);
  self->refresh();
}

void SearchScreen::saveAnswer(const QString& answer, const QString& now) {
  SavedItem item;
  item.dedup = SavedRepository::dedupKeyFor(QStringLiteral("answer"), m_lastQuery);
  item.kind = QStringLiteral("answer");
  item.query = m_lastQuery;
  item.answer = answer;
  saved().save(item, now);
}

QCoro::Task<> SearchScreen::toggleSavedAnswer(QString answer) {
  const QString key = SavedRepository::dedupKeyFor(QStringLiteral("answer"), m_lastQuery);
  const QString now = isoUtcNow();
  // The saved state is read from the library at this moment, not taken from the last redraw, so
  // the action follows what is really stored.
  if (saved().isSaved(key)) saved().remove(key, now);
  else saveAnswer(answer, now);
  // Redrawing before the exchange shows the new mark at once instead of after the network. Nothing
  // after the wait touches the screen, which may be gone by then.
  refresh();
  QCoro::Task<> syncing = syncSaved();
  co_await std::move(syncing);
}

QCoro::Task<> SearchScreen::writeNoteOnAnswer(QString question, bool online) {
  QPointer<SearchScreen> self = this;
  QCoro::Task<std::optional<QString>> composing = composeNote(this);
  const std::optional<QString> body = co_await std::move(composing);
  // The screen can close while the editor is open, so this check must stay ahead of every use of a
  // member. `question` is a copy, so a newer run does not change what the note is about.
  if (!self || !body) co_return;
  NoteRepository notes(m_database.connection());
  if (online) {
    // The note hangs on the same key that saveAnswer() uses, which ties it to the question's saved
    // answer.
    notes.onVantorel(SavedRepository::dedupKeyFor(QStringLiteral("answer"), question), *body, question.trimmed());
  } else {
    notes.aboutAnswer(question, *body);
  }
  if (SnackBarHost* snacks = SnackBarHost::maybeOf(this)) snacks->show(QStringLiteral("Saved to your notes"));
}

QList<SharedSource> SearchScreen::sharedSources(const AnswerAsk& ask, bool online) const {
  QList<SharedSource> sources;
  if (online) {
    for (const SourceGroup<RetrievedItem>& group : groupedRemote().groups)
      for (const GroupedPassage<RetrievedItem>& passage : group.passages)
        sources.append(SharedSource{passage.label, group.title, passage.item.chapter});
  } else {
    // The label is the place in ask.passages counted from 1. revealLocalCitation() looks the same
    // number up in ask.groups, so the two lists must stay in step.
    for (qsizetype i = 0; i < ask.passages.size(); ++i)
      sources.append(SharedSource{QString::number(i + 1), ask.passages[i].title, ask.passages[i].chapter});
  }
  return sources;
}

QCoro::Task<> SearchScreen::shareAnswer(QString answer, AnswerAsk ask, bool online) {
  QPointer<SearchScreen> self = this;
  // True only when the answer was composed from passages of which at least one is a local file; an
  // online answer never sets it.
  const bool ownFiles = !online && anyPassageIsLocal(ask.passages);
  QCoro::Task<std::optional<ShareVia>> picking = pickShareVia(this, signedIn(), ownFiles);
  const std::optional<ShareVia> via = co_await std::move(picking);
  if (!self || !via) co_return;
  const QString question = m_lastQuery;
  // The online answer cites its items by position; the plain text lists them
  // by their labels, so it cites them so too.
  const QString cited = online ? relabelCitations(answer, groupedRemote()) : answer;
  const QString text = shareableAnswer(cited, question, sharedSources(ask, online));
  const std::optional<QString> subject = shareSubject(question);
  switch (*via) {
    case ShareVia::link: {
      Navigator* navigator = Navigator::maybeOf(this);
      if (!navigator) co_return;
      const QList<ShareSourceLine> lines = online ? QList<ShareSourceLine>() : shareLinesFrom(ask.passages);
      const ShareMode mode = online ? ShareMode::vantorel : ShareMode::device;
      // The preview page gets the answer with its citations as received, not `cited`, which serves
      // only the plain text for mail and other apps. For an online answer the list of source lines
      // is empty.
      RouteResult closed = navigator->open(
          Route::page(QStringLiteral("share-preview"), [question, answer, lines, ownFiles, link = shareLink(), mode] {
            return new SharePreviewScreen(question, answer, lines, ownFiles, link, mode);
          }));
      co_await closed;
      break;
    }
    case ShareVia::email: {
      QCoro::Task<bool> opening = PlatformHost::openUri(mailtoFor(text, subject).toString(QUrl::FullyEncoded));
      const bool opened = co_await std::move(opening);
      // The wait may outlast the screen, so it is checked again before the snack bar is looked up.
      if (!opened && self) {
        if (SnackBarHost* snacks = SnackBarHost::maybeOf(this))
          snacks->show(QStringLiteral("No mail program is set up on this computer"));
      }
      break;
    }
    case ShareVia::sheet:
      shareToApp(this, text, subject);
      break;
  }
}

void SearchScreen::revealLocalCitation(const AnswerAsk& ask, const QString& label) {
  bool ok = false;
  const int n = label.toInt(&ok);
  if (!ok || n < 1 || n > ask.groups.size()) return;
  // The file is found again by its id because the visible list may have been narrowed since the
  // answer was composed. With label "3", groups[2] names the file; if that file is now second in
  // the list, the card revealed is index 1. A file no longer visible reveals nothing.
  const qint64 fileId = ask.groups[n - 1].fileId;
  const QList<FileGroup> groups = visible();
  for (int i = 0; i < groups.size(); ++i) {
    if (groups[i].fileId != fileId) continue;
    startGuarded(this, [this, i] { return reveal(RankedRef{SourceOrigin::local, i}); });
    return;
  }
}

void SearchScreen::revealRemoteCitation(const QString& label) {
  // The label is looked up in the grouping of the current online results, and one that belongs to
  // no group is ignored.
  const std::optional<int> group = groupedRemote().groupOfLabel(label);
  if (!group) return;
  startGuarded(this, [this, index = *group] { return reveal(RankedRef{SourceOrigin::vantorel, index}); });
}

}  // namespace cartolan
