/*
 * Both kinds of text differ only in the prompt put before them; they then share one path that
 * encodes the prompt, awaits the model and scales its raw output.
 */
#include "index/embedder.h"

#include <cmath>

namespace cartolan {

Embedder::Embedder(std::shared_ptr<const Tokenizer> tokenizer, std::shared_ptr<EmbeddingModel> model)
    : m_tokenizer(std::move(tokenizer)), m_model(std::move(model)) {}

QCoro::Task<std::vector<float>> Embedder::embedDocument(QString title, QString text) const {
  QString shownTitle = title.trimmed();
  if (shownTitle.isEmpty()) shownTitle = QStringLiteral("none");
  return embed(QStringLiteral("title: ") + shownTitle + QStringLiteral(" | text: ") + text);
}

QCoro::Task<std::vector<float>> Embedder::embedQuery(QString text) const {
  return embed(QStringLiteral("task: search result | query: ") + text);
}

QCoro::Task<std::vector<float>> Embedder::embed(QString text) const {
  // Copies, so the run does not depend on this Embedder outliving it.
  const std::shared_ptr<const Tokenizer> tokenizer = m_tokenizer;
  const std::shared_ptr<EmbeddingModel> model = m_model;
  // Encoding finishes before the model is called, so only the model's own work is awaited.
  auto running = model->embed(tokenizer->encode(text));
  const std::vector<float> raw = co_await std::move(running);
  co_return normalise(raw);
}

std::vector<float> Embedder::normalise(const std::vector<float>& vector) {
  // Summed in double because a float square can vanish: 1e-30 squared is 1e-60, zero in float.
  double sum = 0;
  for (float v : vector) sum += double(v) * double(v);
  // Dividing by a zero length would give NaN.
  if (sum == 0) return vector;
  const double length = std::sqrt(sum);
  std::vector<float> out(vector.size());
  // For {3, 4} the sum is 25, the length 5 and the result {0.6, 0.8}.
  for (std::size_t i = 0; i < vector.size(); ++i) out[i] = static_cast<float>(double(vector[i]) / length);
  return out;
}

}  // namespace cartolan
