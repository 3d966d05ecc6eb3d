// The embedder of typed questions for meaning search. The model is loaded by
// the first question that needs it and kept until close(); every question
// asked while a load is under way waits on that one load. When no vector can
// be made, embed gives none and keeps the reason as the last error, which the
// search screen shows.
//
// The app shell makes one at start, hands it to the screens that search by
// meaning, and closes it before the meaning index is built (that run opens the
// model on its own) and when the window closes. User-interface thread only.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "data/shared_outcome.h"
#include "index/embedder.h"

namespace cartolan {

// A loaded model: the embedder over it, and the action that releases it.
struct LoadedEmbedder {
  Embedder embedder;
  std::function<QCoro::Task<>()> close;
};

class QueryEmbedder : public QObject {
  Q_OBJECT

 public:
  using Loader = std::function<QCoro::Task<LoadedEmbedder>()>;

  // `loader` is started by embed whenever no model is loaded and no load is
  // under way; the app passes loadFromStore.
  explicit QueryEmbedder(Loader loader, QObject* parent = nullptr);
  // Questions still waiting give none; the loaded model is released with the
  // last copy of its embedder, without its close action.
  ~QueryEmbedder() override;

  // The unit-length vector of the question as a search query, or none. A
  // blank question gives none at once and loads nothing. Never fails: a
  // missing or broken model, or an error while embedding, gives none and
  // becomes the last error; a model that was loaded stays loaded. A success
  // clears the last error.
  QCoro::Task<std::optional<std::vector<float>>> embed(QString text);

  // Why the last embed gave none; none after a success.
  const std::optional<QString>& lastError() const { return m_lastError; }
  bool isLoaded() const { return m_loaded.has_value(); }

  // Forgets the loaded model and a load under way, then releases the model
  // that was loaded. The next embed loads again. Questions already waiting on
  // a load still get its result, and it becomes the loaded model again.
  QCoro::Task<> close();

  // The loader of the app: the embedding graph the model store finds, with the
  // shared tokenizer. Fails (UserError) with "No embedding model on this
  // device." when there is no graph (the places searched go to the program's
  // log); with the tokenizer's or the runtime's message when those fail.
  static QCoro::Task<LoadedEmbedder> loadFromStore();

 private:
  QCoro::Task<LoadedEmbedder> loaded();

  Loader m_loader;
  std::optional<LoadedEmbedder> m_loaded;
  // The load under way, and its number: a waiter knows by the number whether
  // the load it waited on is still the one under way.
  std::optional<SharedOutcome<LoadedEmbedder>> m_pending;
  quint64 m_pendingLoad = 0;
  quint64 m_loads = 0;
  std::optional<QString> m_lastError;
};

}  // namespace cartolan
