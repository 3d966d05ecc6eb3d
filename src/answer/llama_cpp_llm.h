// The local language model over llama.cpp, built CPU-only and linked in.
//
// The search screen makes one per screen with the path of the answer model's
// GGUF file and disposes it when the screen closes. The model is loaded by the
// first generation and kept until dispose(). Loading and generating run on one
// worker thread of this object, one job at a time, in the order asked; text
// pieces come back to the user-interface thread through a queue that feeds
// the generator, which is woken once for however many pieces wait. Everything
// public is called on the user-interface thread.
#pragma once

#include <QString>
#include <QThreadPool>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "answer/local_llm.h"

namespace cartolan {

class LlamaCppLlm final : public LocalLlm {
 public:
  struct Options {
    int contextLength = 8192;  // tokens of prompt and reply together
    // Threads of the model's arithmetic; 0 takes half the logical processors,
    // between 1 and 8.
    int threads = 0;
    // Milliseconds since the epoch; seeds each generation's random draw.
    // The system clock when empty.
    std::function<qint64()> clock;
  };

  // What the latest generation gave the model and how far it went.
  struct RunReport {
    QString prompt;                          // as the model's chat template rendered it
    std::vector<std::int32_t> promptTokens;  // special tokens parsed, BOS as the vocabulary asks
    int sampledTokens = 0;                   // tokens drawn, the turn's end included
    bool stopped = false;                    // cancelled or closed before its end
  };

  explicit LlamaCppLlm(QString modelPath);
  LlamaCppLlm(QString modelPath, Options options);
  // Stops whatever runs and waits for it, then releases the model.
  ~LlamaCppLlm() override;
  LlamaCppLlm(const LlamaCppLlm&) = delete;
  LlamaCppLlm& operator=(const LlamaCppLlm&) = delete;

  const QString& modelPath() const { return m_path; }

  // Whether a file exists at the model path.
  QCoro::Task<bool> isInstalled() override;

  // Loads the model when it is not loaded (a missing file fails with
  // notInstalled and "The on-device model has not been downloaded yet.", a
  // file llama.cpp cannot load with failed and "The model could not be loaded
  // on this device: " and llama.cpp's reason), renders the two messages with
  // the model's own chat template and streams the reply, drawn with
  // repetition penalty 1.1 over the last 64 tokens, top-k 40, top-p 0.9,
  // temperature 0.8 and a seed from the clock. Waits behind any generation
  // still running. Destroying the generator stops the generation between two
  // tokens, or inside the prompt's decoding.
  QCoro::AsyncGenerator<QString> generate(int maxTokens, QString systemText, QString userText) override;

  // Stops every generation (one still listened to then fails with "The
  // on-device model was closed before the answer was finished."), waits until
  // none runs, then releases the model. A later generation loads it again.
  QCoro::Task<> dispose() override;

  // Whether a generation or a release is queued or running on the worker.
  bool isBusy() const { return m_jobs.load() > 0; }
  // Whether the model is loaded now.
  bool isLoaded() const { return m_loaded.load(); }
  RunReport lastRun() const;

 private:
  struct Engine;
  struct Run;

  void work(Run& run);  // worker thread
  Engine& load();       // worker thread
  // Worker thread: true when the reply ran to its end, false when stopped.
  bool stream(Engine& engine, Run& run);

  const QString m_path;
  const Options m_options;
  // Touched only by jobs on the worker, which run one at a time, and by the
  // destructor once the worker is idle.
  std::unique_ptr<Engine> m_engine;
  std::atomic<bool> m_loaded{false};
  std::atomic<int> m_jobs{0};
  mutable std::mutex m_reportMutex;
  RunReport m_report;
  std::vector<std::weak_ptr<Run>> m_runs;  // user-interface thread only
  QThreadPool m_worker;                    // one thread; declared last, so it stops first
};

}  // namespace cartolan
