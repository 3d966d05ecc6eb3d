// Tiny GGUF language models for the on-device answer's tests, written once
// per test process into a temporary folder by the tiny-model writer under
// tools/, and a LlamaCppLlm over one of them that runs on one thread with a
// fixed seed.
#pragma once

#include <gtest/gtest.h>

#include <QCoroAsyncGenerator>
#include <QDeadlineTimer>
#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "answer/llama_cpp_llm.h"
#include "support/run_task.h"
#include "support/settable_clock.h"
#include "tiny_llm_writer.h"

namespace cartolan::test {

// The scripted model's reply: a word, then "é" and "😀" spelt in single
// bytes, so a character's bytes come in separate tokens.
inline const std::vector<std::string>& scriptedReply() {
  static const std::vector<std::string> script = {"▁Answer", "ed",     "▁[",     "1",      "].",     "▁",     "<0xC3>",
                                                  "<0xA9>",  "<0x20>", "<0xF0>", "<0x9F>", "<0x98>", "<0x80>"};
  return script;
}
inline QString scriptedText() { return QStringLiteral(" Answered [1]. é 😀"); }

// The folder every model of this process is written to.
inline QString tinyModelFolder() {
  static QTemporaryDir folder;
  return folder.path();
}

// The model of `behaviour` (width 64, two layers), written on first use.
inline QString tinyModel(tiny_llm::Behaviour behaviour) {
  static QMap<int, QString> written;
  if (written.contains(int(behaviour))) return written.value(int(behaviour));
  const char* names[] = {"random", "ends-at-once", "never-ends", "scripted"};
  const QString path = tinyModelFolder() + QStringLiteral("/") + QLatin1String(names[int(behaviour)]) +
                       QStringLiteral(".gguf");
  tiny_llm::Shape shape;
  shape.behaviour = behaviour;
  if (behaviour == tiny_llm::Behaviour::scripted) shape.script = scriptedReply();
  const std::string failure = tiny_llm::write(path.toStdString(), CARTOLAN_TINY_LLM_VOCAB, shape);
  EXPECT_EQ(failure, "");
  written.insert(int(behaviour), path);
  return path;
}

// A copy of the model of `behaviour` at `path`.
inline void copyTinyModel(tiny_llm::Behaviour behaviour, const QString& path) {
  QFile::remove(path);
  ASSERT_TRUE(QFile::copy(tinyModel(behaviour), path));
}

// One thread, a seed that is the same in every run.
inline LlamaCppLlm::Options tinyOptions() {
  LlamaCppLlm::Options options;
  options.threads = 1;
  options.clock = SettableClock().fn();
  return options;
}

inline std::shared_ptr<LlamaCppLlm> tinyLlm(const QString& path) {
  return std::make_shared<LlamaCppLlm>(path, tinyOptions());
}

// Every piece of one generation, or the failure it ended with.
struct Reply {
  QStringList pieces;
  std::optional<QString> failure;  // the exception's message
  std::optional<LocalLlmProblem> problem;
};

inline Reply collect(LocalLlm& llm, int maxTokens, const QString& system, const QString& user) {
  Reply reply;
  auto body = [&]() -> QCoro::Task<> {
    try {
      auto pieces = llm.generate(maxTokens, system, user);
      for (auto it = co_await pieces.begin(); it != pieces.end(); co_await ++it) reply.pieces << *it;
    } catch (const LocalLlmException& e) {
      reply.failure = e.message();
      reply.problem = e.problem();
    } catch (const std::exception& e) {
      reply.failure = QString::fromUtf8(e.what());
    }
  };
  runTask(body());
  return reply;
}

// Runs the event loop until `condition` holds; false after a minute without.
inline bool waitUntil(const std::function<bool()>& condition) {
  QDeadlineTimer deadline(60'000);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    QTest::qWait(5);
  }
  return true;
}

}  // namespace cartolan::test
