// The search screen's run: the local search (by meaning first when asked),
// the online part as a stream tied to its run, and the lists derived from
// the results that the panes read.
#include "ui/ask/search_screen.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTimer>
#include <QCoroTimer>
#include <algorithm>
#include <iterator>
#include <set>
#include <chrono>

#include "answer/answer_controller.h"
#include "data/cartolan_database.h"
#include "data/saved_repository.h"
#include "data/settings_repository.h"
#include "data/vector_repository.h"
#include "search/local_source.h"
#include "search/query_embedder.h"
#include "search/search_repository.h"
#include "ui/kit/guarded.h"

namespace cartolan {

using namespace std::chrono_literals;

namespace {

// The shortest wait between two showings of the answer's pieces: one frame.
constexpr std::chrono::milliseconds kAnswerPieceFrame{16};

// Whether the two differ at most in their answers. The copies share their
// parts with the originals; only the items are compared, and results of one
// stream share those too, so comparing costs nearly nothing.
bool sameBesideTheAnswer(RetrievedResults a, RetrievedResults b) {
  a.answer.reset();
  b.answer.reset();
  return a == b;
}

// A citation of one or more items in brackets: "[5]", "[2, 5]". ASCII digits
// only: the service numbers its passages so.
const QRegularExpression& citationList() {
  static const QRegularExpression pattern(QStringLiteral("\\[([0-9]+(?:\\s*,\\s*[0-9]+)*)\\]"));
  return pattern;
}

void addCited(const QString& text, std::set<int>& numbers) {
  for (auto match = citationList().globalMatch(text); match.hasNext();) {
    for (const QString& piece : match.next().captured(1).split(QLatin1Char(','))) {
      bool ok = false;
      const int d = piece.trimmed().toInt(&ok);
      if (ok) numbers.insert(d);
    }
  }
}

QList<RetrievedItem> keepAsked(const QList<RetrievedItem>& items, std::optional<int> shown,
                               const std::set<int>& cited) {
  const int count = int(items.size());
  if (!shown || *shown >= count || *shown <= 0) return items;
  // The highest number cited within the list, when above shown.
  int n = *shown;
  const auto within = cited.upper_bound(count);
  if (within != cited.begin()) n = std::max(n, *std::prev(within));
  return items.mid(0, n);
}

}  // namespace

void SearchScreen::startRun() {
  startGuarded(this, [this] { return run(); });
}

QCoro::Task<> SearchScreen::run() {
  const QString question = m_field->text().trimmed();
  if (question.isEmpty()) co_return;
  const quint64 runNumber = ++m_runNumber;
  dropRemoteStream();
  // A local search still running for an earlier run is not wanted any more.
  stopLocalSearch();
  const SearchRepository::StopFlag stop = m_localSearchStop = std::make_shared<std::atomic<bool>>(false);

  m_searching = true;
  m_meaningMessage.reset();
  m_embeddingTime = 0;
  m_chosenPane.reset();
  m_flashed.reset();
  m_flashOrigin.reset();
  refresh();
  QElapsedTimer stopwatch;
  stopwatch.start();

  QPointer<SearchScreen> self = this;
  SearchResults local;
  std::optional<QString> meaningMessage;
  qint64 embeddingTime = 0;
  std::exception_ptr failure;
  try {
    // Recording the question and the meaning hits run on this thread: let
    // the busy mark paint first.
    co_await QCoro::sleepFor(0ms);
    if (!self) co_return;

    const bool searchLocal = wantsLocal();
    if (searchLocal && question != m_lastQuery) saved().recordSearch(question);

    QList<VectorHit> meaningHits;
    if (searchLocal && m_mode == SearchMode::meaning) {
      if (std::optional<MeaningBlock> block = meaningBlock()) meaningMessage = block->message;
      else if (!m_arguments.queryEmbedder) meaningMessage = QStringLiteral("Meaning search is not available in this view.");
      if (!meaningMessage) {
        QPointer<QueryEmbedder> embedder = m_arguments.queryEmbedder;
        QElapsedTimer embedding;
        embedding.start();
        const std::optional<std::vector<float>> vector = co_await embedder->embed(question);
        embeddingTime = embedding.elapsed();
        if (!self) co_return;
        if (!vector) {
          const std::optional<QString> reason = embedder ? embedder->lastError() : std::nullopt;
          meaningMessage = reason.value_or(QStringLiteral("The query could not be embedded."));
        } else {
          meaningHits = VectorRepository(m_database.connection()).nearest(*vector, scopeFilter());
        }
      }
      if (meaningMessage) meaningHits.clear();
    }

    if (searchLocal) {
      // Off this thread: the window keeps painting its busy mark however long
      // the search takes.
      LocalSource source(SearchRepository(m_database.connection()), meaningHits, scopeFilter(), stop);
      RetrievedResults found = co_await source.search(question);
      if (!self) co_return;
      if (found.localResults) local = std::move(*found.localResults);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  // A newer run has started meanwhile: its results are the ones to show, and
  // this run's failure (its search was stopped) concerns nobody.
  if (m_runNumber != runNumber) co_return;
  if (failure) {
    m_searching = false;
    refresh();
    std::rethrow_exception(failure);
  }

  m_results = std::move(local);
  m_lastQuery = question;
  m_elapsed = stopwatch.elapsed();
  m_embeddingTime = embeddingTime;
  m_meaningMessage = meaningMessage;
  if (meaningMessage) m_mode = SearchMode::keyword;
  m_searching = false;
  m_onlineResults.reset();
  m_onlineWaiting = wantsRemote();
  replaceAnswerController(question);
  refresh();

  if (wantsRemote()) runRemote(question, runNumber);
}

void SearchScreen::stopLocalSearch() {
  if (const SearchRepository::StopFlag stop = std::exchange(m_localSearchStop, nullptr)) stop->store(true);
}

void SearchScreen::replaceAnswerController(const QString& question) {
  if (m_answer) {
    disconnect(m_answer, nullptr, this, nullptr);
    m_answer->dispose();
    m_answer->deleteLater();
  }
  m_answer = new AnswerController(question, this);
  connect(m_answer, &AnswerController::changed, this, [this] { answerChanged(); });
}

void SearchScreen::runRemote(const QString& question, quint64 runNumber) {
  dropRemoteStream();
  VantorelSource::Stream stream = vantorelSource().searchStream(question, m_mode == SearchMode::meaning);
  m_onlineHangup = stream.hangup;
  auto results = std::make_shared<QCoro::AsyncGenerator<RetrievedResults>>(std::move(stream.results));
  startGuarded(this, [self = QPointer(this), results, runNumber] { return followRemote(self, results, runNumber); });
}

QCoro::Task<> SearchScreen::followRemote(QPointer<SearchScreen> self,
                                         std::shared_ptr<QCoro::AsyncGenerator<RetrievedResults>> results,
                                         quint64 runNumber) {
  const auto current = [&] { return self && self->m_runNumber == runNumber; };
  auto starting = results->begin();
  auto at = co_await starting;
  while (at != results->end()) {
    if (!current()) co_return;  // superseded: letting the results go hangs up
    const RetrievedResults& next = *at;
    self->m_onlineWaiting = next.answerComing;
    if (!self->takeAnswerPiece(next)) {
      self->takeOnlineResults(next);
      self->refresh();
    }
    auto advancing = ++at;
    co_await advancing;
  }
  if (!current()) co_return;
  self->catchUpAnswerWritten();
  self->m_onlineWaiting = false;
  self->refresh();
}

// Each result of the stream holds the whole answer so far, and the source
// appends each token to the text it shares with that result. The screen keeps
// a text of its own and appends only what is new: holding the source's text
// would make the source copy it for the next token, and comparing or
// relabelling the whole answer for every token would cost its length each
// time. The source's results are each a fuller version of the previous, so
// the text before the new length is the one already taken.
bool SearchScreen::takeAnswerPiece(const RetrievedResults& next) {
  if (!m_onlineResults || !m_onlineResults->answerComing || !next.answerComing) return false;
  const qsizetype had = m_answerWritten ? m_answerWritten->size() : 0;
  if (m_answerWritten && (!next.answer || next.answer->size() < had)) return false;
  if (!sameBesideTheAnswer(*m_onlineResults, next)) return false;
  if (next.answer) {
    if (!m_answerWritten) m_answerWritten.emplace();
    m_answerWritten->append(QStringView(*next.answer).sliced(had));
  }
  if (!m_answerPieces->isActive()) {
    using std::chrono::milliseconds;
    const milliseconds wait = std::chrono::ceil<milliseconds>(m_nextAnswerPiece - std::chrono::steady_clock::now());
    m_answerPieces->start(std::max(wait, milliseconds(0)));
  }
  return true;
}

void SearchScreen::takeOnlineResults(const RetrievedResults& next) {
  m_answerPieces->stop();
  m_onlineResults = next;
  m_answerWritten = next.answer;
}

void SearchScreen::catchUpAnswerWritten() {
  m_answerPieces->stop();
  if (m_onlineResults) m_onlineResults->answer = m_answerWritten;
}

void SearchScreen::showAnswerWritten() {
  if (!m_onlineResults) return;
  catchUpAnswerWritten();
  const auto start = std::chrono::steady_clock::now();
  showAnswerPiece();
  const auto end = std::chrono::steady_clock::now();
  // However long the answer grows, showing it takes at most a third of the
  // time while the pieces come.
  m_nextAnswerPiece = end + std::max<std::chrono::steady_clock::duration>(kAnswerPieceFrame, 2 * (end - start));
}

void SearchScreen::dropRemoteStream() {
  std::shared_ptr<VantorelSource::Hangup> hangup = std::exchange(m_onlineHangup, nullptr);
  if (hangup) hangup->hangUp();
  // Pieces not shown yet belong to the stream just dropped.
  m_answerPieces->stop();
  m_answerWritten = m_onlineResults ? m_onlineResults->answer : std::nullopt;
}

// Derived values --------------------------------------------------------------

QList<FileGroup> SearchScreen::visible() const {
  QList<FileGroup> groups;
  if (!wantsLocal() || !m_results) return groups;
  for (const FileGroup& group : m_results->groups) {
    if (!m_onlyTypes.isEmpty() && !m_onlyTypes.contains(group.ext)) continue;
    if (m_notTypes.contains(group.ext)) continue;
    groups.append(group);
  }
  return groups;
}

std::optional<QList<RetrievedItem>> SearchScreen::onlineItems() const {
  if (!wantsRemote() || !m_onlineResults || m_onlineResults->message) return std::nullopt;
  return m_onlineResults->items;
}

GroupedSources<RetrievedItem> SearchScreen::groupedRemote() const {
  const std::optional<QList<RetrievedItem>> items = onlineItems();
  if (!items) return {};
  return groupSources<RetrievedItem>(
      keepAsked(*items, m_onlineResults->shown, m_citedOnline.read(m_onlineResults->answer.value_or(QString()))),
      [](const RetrievedItem& item) { return item.title; }, [](const RetrievedItem& item) { return item.author; },
      [](const RetrievedItem& item) { return item.authors; },
      [](const RetrievedItem& item) { return item.translators; }, [](const RetrievedItem& item) { return item.year; });
}

QList<RankedRef> SearchScreen::mergedOrder() const {
  return fuseByRank(int(visible().size()), int(groupedRemote().groups.size()));
}

bool SearchScreen::signedIn() {
  const std::optional<QString> email = settings().text(VantorelAccount::kEmailKey);
  return email && !email->isEmpty();
}


QList<RetrievedItem> SearchScreen::asManyAsAsked(const QList<RetrievedItem>& items, std::optional<int> shown,
                                                 const std::optional<QString>& answer) {
  std::set<int> cited;
  if (answer) addCited(*answer, cited);
  return keepAsked(items, shown, cited);
}

const std::set<int>& GrowingCitedNumbers::read(const QString& text) {
  const bool grows = text.size() >= m_done && (text.constData() == m_text.constData() ||
                                               QStringView(text).first(m_done) == QStringView(m_text).first(m_done));
  if (!grows) {
    m_done = 0;
    m_numbers.clear();
  }
  m_text = text;
  // Only the last "[" may still open a citation, while all that follows it
  // could still be one; every citation before it is whole.
  static const QRegularExpression open(QStringLiteral("\\[[0-9\\s,]*\\z"));
  qsizetype until = text.size();
  const qsizetype last = QStringView(text).sliced(m_done).lastIndexOf(QLatin1Char('['));
  if (last >= 0 && open.match(text, m_done + last).hasMatch()) until = m_done + last;
  if (until > m_done) {
    addCited(text.sliced(m_done, until - m_done), m_numbers);
    m_done = until;
  }
  return m_numbers;
}

}  // namespace cartolan
