// ONNX Runtime session of the embedding graph. Sessions are made and run on
// the thread pool; every tensor of a run is released when the run returns.
#include "index/embedding_model.h"

#include <onnxruntime_cxx_api.h>

#include <QFile>
#include <QStringList>
#include <array>

#include "data/off_thread.h"
#include "data/user_error.h"

namespace cartolan {

namespace {

constexpr int kIntraOpThreads = 8;
constexpr char kSentenceEmbedding[] = "sentence_embedding";

// One runtime environment for the process, as ONNX Runtime expects.
Ort::Env& environment() {
  static Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "cartolan");
  return env;
}

// ONNX Runtime's own message, unchanged, as a failure the caller can show.
[[noreturn]] void rethrowAsUserError(const Ort::Exception& e) { throw UserError(QString::fromUtf8(e.what())); }

std::vector<float> toFloats(const Ort::Value& value) {
  const auto info = value.GetTensorTypeAndShapeInfo();
  const std::size_t count = info.GetElementCount();
  std::vector<float> out(count);
  switch (info.GetElementType()) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: {
      const float* data = value.GetTensorData<float>();
      std::copy(data, data + count, out.begin());
      break;
    }
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE: {
      const double* data = value.GetTensorData<double>();
      for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(data[i]);
      break;
    }
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16: {
      const Ort::Float16_t* data = value.GetTensorData<Ort::Float16_t>();
      for (std::size_t i = 0; i < count; ++i) out[i] = data[i].ToFloat();
      break;
    }
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BFLOAT16: {
      const Ort::BFloat16_t* data = value.GetTensorData<Ort::BFloat16_t>();
      for (std::size_t i = 0; i < count; ++i) out[i] = data[i].ToFloat();
      break;
    }
    default:
      throw UserError(QStringLiteral("the model's sentence_embedding is not a tensor of floating-point numbers"));
  }
  return out;
}

}  // namespace

OnnxEmbeddingModel::OnnxEmbeddingModel(std::shared_ptr<Ort::Session> session) : m_session(std::move(session)) {}
OnnxEmbeddingModel::~OnnxEmbeddingModel() = default;

QCoro::Task<std::shared_ptr<OnnxEmbeddingModel>> OnnxEmbeddingModel::open(QString path) {
  // Made from the path, not from bytes, so the external weights beside it resolve.
  auto makeSession = [file = QFile::encodeName(path)] {
    try {
      Ort::SessionOptions options;
      options.SetIntraOpNumThreads(kIntraOpThreads);
      return std::make_shared<Ort::Session>(environment(), file.constData(), options);
    } catch (const Ort::Exception& e) {
      rethrowAsUserError(e);
    }
  };
  auto opening = runOffThread(std::move(makeSession));
  std::shared_ptr<Ort::Session> session = co_await std::move(opening);
  co_return std::shared_ptr<OnnxEmbeddingModel>(new OnnxEmbeddingModel(std::move(session)));
}

QCoro::Task<std::vector<float>> OnnxEmbeddingModel::embed(std::vector<std::int64_t> ids) {
  std::shared_ptr<Ort::Session> session = m_session;
  if (!session) throw UserError(QStringLiteral("the embedding model is closed"));
  auto run = [session, ids = std::move(ids)]() mutable {
    try {
      Ort::AllocatorWithDefaultOptions allocator;
      QStringList outputs;
      for (std::size_t i = 0; i < session->GetOutputCount(); ++i)
        outputs << QString::fromUtf8(session->GetOutputNameAllocated(i, allocator).get());
      if (!outputs.contains(QLatin1String(kSentenceEmbedding)))
        throw UserError(QStringLiteral("the model returned ") + outputs.join(QStringLiteral(", ")) +
                        QStringLiteral(" but no sentence_embedding — is this an EmbeddingGemma export?"));

      std::vector<std::int64_t> mask(ids.size(), 1);
      const std::array<std::int64_t, 2> shape{1, std::int64_t(ids.size())};
      const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
      // Ort::Value owns each tensor, so inputs and outputs are released on
      // every way out of this scope, a failed run included.
      std::array<Ort::Value, 2> inputs{
          Ort::Value::CreateTensor<std::int64_t>(memory, ids.data(), ids.size(), shape.data(), shape.size()),
          Ort::Value::CreateTensor<std::int64_t>(memory, mask.data(), mask.size(), shape.data(), shape.size())};
      const char* inputNames[] = {"input_ids", "attention_mask"};
      const char* outputNames[] = {kSentenceEmbedding};
      std::vector<Ort::Value> result =
          session->Run(Ort::RunOptions{nullptr}, inputNames, inputs.data(), inputs.size(), outputNames, 1);
      return toFloats(result.front());
    } catch (const Ort::Exception& e) {
      rethrowAsUserError(e);
    }
  };
  auto running = runOffThread(std::move(run));
  co_return co_await std::move(running);
}

QCoro::Task<> OnnxEmbeddingModel::close() {
  m_session.reset();
  co_return;
}

}  // namespace cartolan
