#include "search/query_embedder.h"

#include <QPointer>
#include <exception>
#include <memory>
#include <utility>

#include "data/user_error.h"
#include "index/embedding_model.h"
#include "index/model_store.h"
#include "index/tokenizer.h"

namespace cartolan {

namespace {

QCoro::Task<> closeModel(std::shared_ptr<EmbeddingModel> model) {
  auto closing = model->close();
  co_await closing;
}

}  // namespace

QueryEmbedder::QueryEmbedder(Loader loader, QObject* parent) : QObject(parent), m_loader(std::move(loader)) {}

QueryEmbedder::~QueryEmbedder() = default;

QCoro::Task<LoadedEmbedder> QueryEmbedder::loaded() {
  if (m_loaded) {
    // A copy: QCoro's return_value moves from the lvalue it is given.
    LoadedEmbedder kept = *m_loaded;
    co_return kept;
  }
  const QPointer<QueryEmbedder> self(this);
  if (m_pending) {
    SharedOutcome<LoadedEmbedder> joined = *m_pending;
    auto waiting = joined.wait();
    LoadedEmbedder shared = co_await waiting;
    co_return shared;
  }
  // This call runs the load; later calls join it through m_pending.
  SharedOutcome<LoadedEmbedder> mine;
  const quint64 load = ++m_loads;
  m_pending = mine;
  m_pendingLoad = load;
  std::exception_ptr failure;
  std::optional<LoadedEmbedder> result;
  try {
    auto loading = m_loader();
    LoadedEmbedder made = co_await loading;
    result.emplace(std::move(made));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) mine.setError(failure);
  else mine.setValue(*result);
  if (self && m_pending && m_pendingLoad == load) m_pending.reset();
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*result);
}

QCoro::Task<std::optional<std::vector<float>>> QueryEmbedder::embed(QString text) {
  if (text.trimmed().isEmpty()) co_return std::nullopt;
  const QPointer<QueryEmbedder> self(this);
  try {
    auto loading = loaded();
    LoadedEmbedder model = co_await loading;
    if (!self) co_return std::nullopt;
    // Kept also when close() came during the load: whoever waited on it
    // keeps its result as the loaded model. A load that finished after
    // another one was kept is used for this question and then let go.
    if (!m_loaded) m_loaded = model;
    m_lastError.reset();
    auto embedding = model.embedder.embedQuery(std::move(text));
    std::vector<float> vector = co_await embedding;
    co_return vector;
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    if (self) m_lastError = failureText(failure, QStringLiteral("The query could not be embedded."));
  }
  co_return std::nullopt;
}

QCoro::Task<> QueryEmbedder::close() {
  std::optional<LoadedEmbedder> loaded = std::exchange(m_loaded, std::nullopt);
  m_pending.reset();
  if (loaded && loaded->close) {
    auto closing = loaded->close();
    co_await closing;
  }
}

QCoro::Task<LoadedEmbedder> QueryEmbedder::loadFromStore() {
  auto locating = ModelStore::locate();
  // Named values only across waits: GCC 12 mishandles structured bindings
  // and temporaries that span a suspension.
  const std::pair<std::optional<QString>, QStringList> located = co_await locating;
  if (!located.first) {
    ModelStore::logReport(located.second);
    throw UserError(kNoEmbeddingModel);
  }
  auto loadingTokenizer = Tokenizer::load();
  std::shared_ptr<const Tokenizer> tokenizer = co_await loadingTokenizer;
  auto opening = OnnxEmbeddingModel::open(*located.first);
  std::shared_ptr<EmbeddingModel> model = co_await opening;
  LoadedEmbedder loaded{Embedder(tokenizer, model), [model] { return closeModel(model); }};
  co_return loaded;
}

}  // namespace cartolan
