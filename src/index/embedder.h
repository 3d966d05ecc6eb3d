// Turns text into the unit-length vector meaning search compares: the model's
// prompt form for a passage of the user's files or for a typed question, the
// tokenizer, the embedding model, then normalisation. Holds no state between
// calls and does not close its model.
#pragma once

#include <QCoroTask>
#include <QString>
#include <memory>
#include <vector>

#include "index/embedding_model.h"
#include "index/tokenizer.h"

namespace cartolan {

class Embedder {
 public:
  Embedder(std::shared_ptr<const Tokenizer> tokenizer, std::shared_ptr<EmbeddingModel> model);

  // The vector of "title: T | text: " + text, T the trimmed title or "none" when that is empty.
  QCoro::Task<std::vector<float>> embedDocument(QString title, QString text) const;
  // The vector of "task: search result | query: " + text, the text unchanged.
  QCoro::Task<std::vector<float>> embedQuery(QString text) const;

  // The vector scaled to unit length; all zeros stay all zeros.
  static std::vector<float> normalise(const std::vector<float>& vector);

 private:
  QCoro::Task<std::vector<float>> embed(QString text) const;

  std::shared_ptr<const Tokenizer> m_tokenizer;
  std::shared_ptr<EmbeddingModel> m_model;
};

}  // namespace cartolan
