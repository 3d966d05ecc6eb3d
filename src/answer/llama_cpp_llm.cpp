#include "answer/llama_cpp_llm.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <coroutine>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <common/chat.h>
#include <common/common.h>
#include <common/log.h>
#include <ggml-cpu.h>
#include <llama.h>

namespace cartolan {

namespace {

// Prompt tokens handed to one llama_decode; a call with more than the
// context's batch size aborts the process.
constexpr int kBatch = 512;

// llama.cpp tells why a model failed to load only in its log. The thread that
// loads points this at a list of its own and gets the error lines; every
// other line, and every other thread's, is dropped, so nothing reaches
// standard error.
thread_local std::vector<std::string>* t_loadErrors = nullptr;
thread_local bool t_inErrorLine = false;

void keepLoadErrors(ggml_log_level level, const char* text, void*) {
  if (!t_loadErrors || !text) return;
  if (level == GGML_LOG_LEVEL_ERROR) {
    t_loadErrors->emplace_back(text);
    t_inErrorLine = true;
  } else if (level == GGML_LOG_LEVEL_CONT && t_inErrorLine && !t_loadErrors->empty()) {
    t_loadErrors->back() += text;
  } else {
    t_inErrorLine = false;
  }
}

void initialiseLlamaOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    llama_log_set(keepLoadErrors, nullptr);
    common_log_set_verbosity_thold(-1);  // the chat-template code's own log
    llama_backend_init();
  });
}

// Collects llama.cpp's error lines while it lives.
class LoadErrors {
 public:
  LoadErrors() {
    t_loadErrors = &m_lines;
    t_inErrorLine = false;
  }
  ~LoadErrors() { t_loadErrors = nullptr; }
  LoadErrors(const LoadErrors&) = delete;
  LoadErrors& operator=(const LoadErrors&) = delete;

  // Why the load failed, in llama.cpp's words without the names of its
  // functions: "invalid magic characters: 'abcd', expected 'GGUF'". Its
  // closing lines that only say the load failed are left out when a line
  // says more.
  QString text() const {
    static const QRegularExpression functionName(QStringLiteral("^[A-Za-z0-9_]+: "));
    QStringList reasons;
    QStringList generic;
    for (const std::string& line : m_lines) {
      QString reason = QString::fromUtf8(line).trimmed();
      static const QString errorLoading = QStringLiteral("error loading model: ");
      for (;;) {
        const QRegularExpressionMatch match = functionName.match(reason);
        if (match.hasMatch()) {
          reason = reason.mid(match.capturedLength());
        } else if (reason.startsWith(errorLoading)) {
          reason = reason.mid(errorLoading.size());
        } else {
          break;
        }
      }
      QStringList& list = reason.startsWith(QStringLiteral("failed to load model")) ? generic : reasons;
      if (!reason.isEmpty() && !list.contains(reason)) list << reason;
    }
    if (reasons.isEmpty()) reasons = generic;
    if (reasons.isEmpty()) return QStringLiteral("llama.cpp gave no reason");
    return reasons.join(QStringLiteral("; "));
  }

 private:
  std::vector<std::string> m_lines;
};

LocalLlmException loadFailure(const QString& reason) {
  return LocalLlmException(LocalLlmProblem::failed,
                           QStringLiteral("The model could not be loaded on this device: ") + reason);
}

LocalLlmException setupFailure(const QString& reason) { return LocalLlmException(LocalLlmProblem::failed, reason); }

int defaultThreads() { return std::clamp(QThread::idealThreadCount() / 2, 1, 8); }

qint64 systemClock() { return QDateTime::currentMSecsSinceEpoch(); }

struct SamplerDeleter {
  void operator()(llama_sampler* sampler) const { llama_sampler_free(sampler); }
};

// Clears the context's abort callback when the generation that set it ends,
// so the context never calls into a finished run.
class AbortHook {
 public:
  AbortHook(llama_context* context, ggml_abort_callback callback, void* data) : m_context(context) {
    llama_set_abort_callback(context, callback, data);
  }
  ~AbortHook() { llama_set_abort_callback(m_context, nullptr, nullptr); }
  AbortHook(const AbortHook&) = delete;
  AbortHook& operator=(const AbortHook&) = delete;

 private:
  llama_context* m_context;
};

}  // namespace

struct LlamaCppLlm::Engine {
  llama_model* model = nullptr;
  llama_context* context = nullptr;
  // The context's threads, made once with it: without a pool of its own,
  // llama.cpp starts and joins its threads again for every token.
  ggml_threadpool* threads = nullptr;
  common_chat_templates_ptr templates;

  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine() {
    templates.reset();
    if (context) llama_free(context);
    if (threads) ggml_threadpool_free(threads);
    if (model) llama_model_free(model);
  }
};

// One generation, shared by the generator on the user-interface thread and
// the job on the worker.
struct LlamaCppLlm::Run : std::enable_shared_from_this<Run> {
  int maxTokens = 0;
  std::string systemText;
  std::string userText;
  std::uint32_t seed = 0;

  std::atomic<bool> cancelled{false};  // the listener went away
  std::atomic<bool> closed{false};     // dispose() or the destructor stopped it

  bool stopped() const { return cancelled.load() || closed.load(); }

  // Worker to user-interface thread, under the mutex: the text of the pieces
  // not yet taken, one after another, and where each ends. Both keep their
  // memory when emptied, so a token costs no allocation on the worker.
  std::mutex mutex;
  QString pendingText;
  std::vector<qsizetype> pieceEnds;
  size_t piecesTaken = 0;  // of pieceEnds, by the generator
  bool ended = false;
  std::exception_ptr error;
  // A wake is posted and has not run yet: pieces that come meanwhile ride on
  // it, so the user-interface thread is woken once however many are waiting.
  std::atomic<bool> wakePosted{false};

  // User-interface thread only: the generator waiting for the worker.
  std::coroutine_handle<> waiter;

  // Worker: appends one piece, decoded from its bytes.
  void push(QStringDecoder& decoder, QByteArrayView bytes) {
    {
      const std::lock_guard lock(mutex);
      const qsizetype start = pendingText.size();
      // Enough for the bytes and whatever the decoder kept from the last ones.
      pendingText.resize(start + decoder.requiredSpace(bytes.size()));
      QChar* const end = decoder.appendToBuffer(pendingText.data() + start, bytes);
      pendingText.resize(end - pendingText.constData());
      if (pendingText.size() == start) return;  // only part of a character so far
      pieceEnds.push_back(pendingText.size());
    }
    wake();
  }

  void end(std::exception_ptr failure) {
    {
      const std::lock_guard lock(mutex);
      ended = true;
      error = std::move(failure);
    }
    wake();
  }

  // User-interface thread, under the mutex: the next piece, taken out.
  std::optional<QString> takePiece() {
    if (piecesTaken == pieceEnds.size()) return std::nullopt;
    const qsizetype from = piecesTaken == 0 ? 0 : pieceEnds[piecesTaken - 1];
    QString piece(pendingText.constData() + from, pieceEnds[piecesTaken] - from);
    if (++piecesTaken == pieceEnds.size()) {
      pendingText.resize(0);
      pieceEnds.clear();
      piecesTaken = 0;
    }
    return piece;
  }

  // Resumes the waiting generator from the user-interface thread's event
  // loop. A wake that finds nobody waiting does nothing: the generator looks
  // at the queue before it waits.
  void wake() {
    if (wakePosted.exchange(true)) return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self = shared_from_this()] {
          // Cleared before the generator looks at the queue: a piece pushed
          // after that look posts a wake of its own.
          self->wakePosted = false;
          if (const std::coroutine_handle<> waiter = std::exchange(self->waiter, {})) waiter.resume();
        },
        Qt::QueuedConnection);
  }

  bool ready() {
    const std::lock_guard lock(mutex);
    return piecesTaken < pieceEnds.size() || ended;
  }

  // co_await: the next piece or the end is there.
  struct Next {
    Run& run;
    bool await_ready() const { return run.ready(); }
    void await_suspend(std::coroutine_handle<> waiter) const noexcept { run.waiter = waiter; }
    void await_resume() const noexcept {}
  };
};

LlamaCppLlm::LlamaCppLlm(QString modelPath) : LlamaCppLlm(std::move(modelPath), Options{}) {}

LlamaCppLlm::LlamaCppLlm(QString modelPath, Options options)
    : m_path(std::move(modelPath)), m_options(std::move(options)) {
  m_worker.setMaxThreadCount(1);
}

LlamaCppLlm::~LlamaCppLlm() {
  for (const std::weak_ptr<Run>& weak : m_runs)
    if (const std::shared_ptr<Run> run = weak.lock()) run->closed = true;
  m_worker.waitForDone();
  m_engine.reset();
}

QCoro::Task<bool> LlamaCppLlm::isInstalled() { co_return QFileInfo(m_path).isFile(); }

LlamaCppLlm::RunReport LlamaCppLlm::lastRun() const {
  const std::lock_guard lock(m_reportMutex);
  return m_report;
}

QCoro::AsyncGenerator<QString> LlamaCppLlm::generate(int maxTokens, QString systemText, QString userText) {
  auto run = std::make_shared<Run>();
  run->maxTokens = maxTokens;
  run->systemText = systemText.toStdString();
  run->userText = userText.toStdString();
  run->seed = std::uint32_t((m_options.clock ? m_options.clock() : systemClock()) & 0xffffffffu);

  // However the generator ends (its listener destroyed it, or it ran out), the
  // worker stops at its next check and no wake-up resumes a finished frame.
  struct StopOnExit {
    std::shared_ptr<Run> run;
    ~StopOnExit() {
      run->cancelled = true;
      run->waiter = {};
    }
  } stopOnExit{run};

  std::erase_if(m_runs, [](const std::weak_ptr<Run>& weak) { return weak.expired(); });
  m_runs.push_back(run);
  ++m_jobs;
  m_worker.start([this, run] {
    work(*run);
    --m_jobs;
  });

  for (;;) {
    co_await Run::Next{*run};
    std::optional<QString> piece;
    bool ended = false;
    std::exception_ptr error;
    {
      const std::lock_guard lock(run->mutex);
      piece = run->takePiece();
      if (!piece) {
        ended = run->ended;
        error = run->error;
      }
    }
    if (piece) {
      co_yield *piece;
    } else if (error) {
      std::rethrow_exception(error);
    } else if (ended) {
      co_return;
    }
  }
}

QCoro::Task<> LlamaCppLlm::dispose() {
  for (const std::weak_ptr<Run>& weak : m_runs)
    if (const std::shared_ptr<Run> run = weak.lock()) run->closed = true;
  m_runs.clear();
  ++m_jobs;
  // Queued behind every generation, so the model is never freed under one.
  QFuture<void> released = QtConcurrent::run(&m_worker, [this] {
    std::unique_ptr<Engine> engine = std::move(m_engine);
    m_loaded = false;
    engine.reset();
    --m_jobs;
  });
  co_await released;
}

void LlamaCppLlm::work(Run& run) {
  std::exception_ptr failure;
  try {
    const bool finished = !run.stopped() && stream(load(), run);
    if (!finished && run.closed) {
      throw LocalLlmException(LocalLlmProblem::failed,
                              QStringLiteral("The on-device model was closed before the answer was finished."));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  run.end(failure);
}

LlamaCppLlm::Engine& LlamaCppLlm::load() {
  if (m_engine) return *m_engine;
  if (!QFileInfo(m_path).isFile()) {
    throw LocalLlmException(LocalLlmProblem::notInstalled,
                            QStringLiteral("The on-device model has not been downloaded yet."));
  }
  initialiseLlamaOnce();
  LoadErrors errors;
  auto engine = std::make_unique<Engine>();

  llama_model_params modelParams = llama_model_default_params();
  modelParams.n_gpu_layers = 999;
  modelParams.split_mode = LLAMA_SPLIT_MODE_LAYER;
  modelParams.main_gpu = 0;
  engine->model = llama_model_load_from_file(QFile::encodeName(m_path).constData(), modelParams);
  if (!engine->model) throw loadFailure(errors.text());

  const int threads = m_options.threads > 0 ? m_options.threads : defaultThreads();
  llama_context_params contextParams = llama_context_default_params();
  contextParams.n_ctx = std::uint32_t(m_options.contextLength);
  contextParams.n_batch = kBatch;
  contextParams.n_ubatch = kBatch;
  contextParams.n_threads = threads;
  contextParams.n_threads_batch = threads;
  contextParams.flash_attn_type = LLAMA_FLASH_ATTN_TYPE_AUTO;
  contextParams.type_k = GGML_TYPE_F16;
  contextParams.type_v = GGML_TYPE_F16;
  contextParams.no_perf = true;
  engine->context = llama_init_from_model(engine->model, contextParams);
  if (!engine->context) throw loadFailure(errors.text());
  ggml_threadpool_params poolParams = ggml_threadpool_params_default(threads);
  engine->threads = ggml_threadpool_new(&poolParams);
  if (!engine->threads) throw loadFailure(QStringLiteral("its threads could not be started."));
  llama_attach_threadpool(engine->context, engine->threads, nullptr);

  try {
    engine->templates = common_chat_templates_init(engine->model, "");
  } catch (const std::exception& error) {
    throw loadFailure(QString::fromUtf8(error.what()));
  }
  m_engine = std::move(engine);
  m_loaded = true;
  return *m_engine;
}

bool LlamaCppLlm::stream(Engine& engine, Run& run) {
  llama_context* const context = engine.context;
  const llama_vocab* const vocab = llama_model_get_vocab(engine.model);
  llama_memory_clear(llama_get_memory(context), true);

  // The model's own template, with the assistant's turn opened; its text is
  // tokenised with the special tokens read as such.
  std::string prompt;
  std::vector<llama_token> tokens;
  try {
    common_chat_templates_inputs inputs;
    common_chat_msg system;
    system.role = "system";
    system.content = run.systemText;
    common_chat_msg user;
    user.role = "user";
    user.content = run.userText;
    inputs.messages = {system, user};
    inputs.add_generation_prompt = true;
    inputs.use_jinja = true;
    prompt = common_chat_templates_apply(engine.templates.get(), inputs).prompt;
    tokens = common_tokenize(vocab, prompt, true, true);
  } catch (const std::exception& error) {
    throw setupFailure(QString::fromUtf8(error.what()));
  }
  {
    const std::lock_guard lock(m_reportMutex);
    m_report = RunReport{QString::fromStdString(prompt), tokens, 0, false};
  }
  const int contextLength = int(llama_n_ctx(context));
  if (tokens.empty()) throw setupFailure(QStringLiteral("The model was given an empty prompt."));
  if (int(tokens.size()) >= contextLength) {
    throw setupFailure(QStringLiteral("The question and its passages are too long for the on-device model (") +
                       QString::number(tokens.size()) + QStringLiteral(" tokens, room for ") +
                       QString::number(contextLength) + QStringLiteral(")."));
  }

  const std::unique_ptr<llama_sampler, SamplerDeleter> sampler(
      llama_sampler_chain_init(llama_sampler_chain_default_params()));
  llama_sampler_chain_add(sampler.get(), llama_sampler_init_penalties(llama_vocab_n_tokens(vocab), 64, 1.1f, 0.0f, 0.0f));
  llama_sampler_chain_add(sampler.get(), llama_sampler_init_top_k(40));
  llama_sampler_chain_add(sampler.get(), llama_sampler_init_top_p(0.9f, 1));
  llama_sampler_chain_add(sampler.get(), llama_sampler_init_temp(0.8f));
  llama_sampler_chain_add(sampler.get(), llama_sampler_init_dist(run.seed));

  // Checked by llama.cpp between the steps of every decode, so a long prompt
  // stops part-way when the listener goes.
  const AbortHook abort(
      context, [](void* data) { return static_cast<const Run*>(data)->stopped(); }, &run);
  int sampled = 0;
  // Records how far the run went; true when it ran to its end.
  auto report = [&](bool stopped) {
    const std::lock_guard lock(m_reportMutex);
    m_report.sampledTokens = sampled;
    m_report.stopped = stopped;
    return !stopped;
  };

  const int batch = int(llama_n_batch(context));
  for (size_t at = 0; at < tokens.size(); at += size_t(batch)) {
    const int count = int(std::min(tokens.size() - at, size_t(batch)));
    const int result = llama_decode(context, llama_batch_get_one(tokens.data() + at, count));
    if (run.stopped()) return report(true);
    if (result != 0) {
      throw setupFailure(QStringLiteral("The model could not read the passages (llama.cpp error ") +
                         QString::number(result) + QStringLiteral(")."));
    }
  }

  // Bytes of one character can arrive in two tokens: one decoder for the
  // whole reply keeps the unfinished ones until the rest comes.
  QStringDecoder utf8(QStringDecoder::Utf8);
  std::vector<char> bytes(64);  // one token's bytes; grows for a longer one
  int position = int(tokens.size());
  while (sampled < run.maxTokens) {
    if (run.stopped()) return report(true);
    llama_token token = llama_sampler_sample(sampler.get(), context, -1);
    ++sampled;
    if (llama_vocab_is_eog(vocab, token)) break;
    int length = llama_token_to_piece(vocab, token, bytes.data(), int(bytes.size()), 0, false);
    if (length < 0) {  // the room it needs
      bytes.resize(size_t(-length));
      length = llama_token_to_piece(vocab, token, bytes.data(), int(bytes.size()), 0, false);
    }
    run.push(utf8, QByteArrayView(bytes.data(), qsizetype(std::max(length, 0))));
    if (sampled == run.maxTokens || position + 1 >= contextLength) break;
    const int result = llama_decode(context, llama_batch_get_one(&token, 1));
    ++position;
    if (run.stopped()) return report(true);
    if (result != 0) {
      report(false);
      throw std::runtime_error("llama.cpp stopped with error " + std::to_string(result) + " after " +
                               std::to_string(sampled) + " tokens");
    }
  }
  return report(false);
}

}  // namespace cartolan
