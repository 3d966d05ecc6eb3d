// The embedding model: token ids in, one vector out. OnnxEmbeddingModel runs
// the model's ONNX graph in an ONNX Runtime session on a worker thread, so the
// user-interface thread only awaits the result.
#pragma once

#include <QCoroTask>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

namespace Ort {
struct Session;
}

namespace cartolan {

class EmbeddingModel {
 public:
  virtual ~EmbeddingModel() = default;
  // The model's vector for one sequence of ids, as many components as its output holds.
  virtual QCoro::Task<std::vector<float>> embed(std::vector<std::int64_t> ids) = 0;
  // Releases the model; its owner calls this once and uses the model no more.
  virtual QCoro::Task<> close() = 0;
};

class OnnxEmbeddingModel final : public EmbeddingModel {
 public:
  // Creates a session for the graph file at `path` (its external weights are
  // read from the same folder): 8 intra-op threads, CPU provider only. A
  // missing or broken graph fails with ONNX Runtime's message as a UserError.
  static QCoro::Task<std::shared_ptr<OnnxEmbeddingModel>> open(QString path);

  // Runs one sequence (no batching, no padding) and returns its
  // "sentence_embedding" output as floats. A graph without that output fails
  // with a UserError naming the outputs it has.
  QCoro::Task<std::vector<float>> embed(std::vector<std::int64_t> ids) override;
  // Drops the session; a run still in progress keeps it until it ends.
  QCoro::Task<> close() override;

  ~OnnxEmbeddingModel() override;
  OnnxEmbeddingModel(const OnnxEmbeddingModel&) = delete;
  OnnxEmbeddingModel& operator=(const OnnxEmbeddingModel&) = delete;

 private:
  explicit OnnxEmbeddingModel(std::shared_ptr<Ort::Session> session);
  std::shared_ptr<Ort::Session> m_session;
};

}  // namespace cartolan
