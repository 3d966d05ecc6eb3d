// The on-device answer's own costs over llama.cpp's: a model the tiny-model
// writer makes big enough that the prompt costs real time (width 256, four
// layers), loaded once, asked about five passages of 900 characters.
//
// Two floors, both run in this process from the llama.cpp this program links
// (the same source built with the same flags):
// - bare: the same rendered prompt decoded in the same slices with the
//   parameters LlamaCppLlm uses, then a plain decode-and-draw loop;
// - llama.cpp's own completion loop, as its completion tool runs it: model,
//   context, thread pools and sampler made by common_init_from_params from the
//   same settings, the prompt decoded in batches, then sample, accept, decode
//   and render each token's piece.
//
// - load: the first generation of LlamaCppLlm (nearly all of it the load),
//   beside a bare llama.cpp load of the same file;
// - first piece: from Phi4MiniAnswer.generate to its first AnswerToken on the
//   user-interface thread, beside the floors' prompt and first token;
// - per token: milliseconds per token over 200 tokens of LlamaCppLlm, beside
//   the floors' loops.
// The three are measured in turn, round after round, so that the machine's
// load falls on each alike; each round's ratio of ours to llama.cpp's own loop
// is taken, and the median of those is compared with the targets: first piece
// and per token at most 1.1 times. The last line says "ok" or "over".
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include <common/chat.h>
#include <common/common.h>
#include <common/sampling.h>
#include <llama.h>

#include "answer/llama_cpp_llm.h"
#include "answer/phi4_mini_answer.h"
#include "tiny_llm_writer.h"

using namespace cartolan;

namespace {

constexpr int kThreads = 4;
constexpr int kBatch = 512;  // the slices LlamaCppLlm decodes a prompt in
constexpr int kTokens = 200;

QString g_model;
std::shared_ptr<LlamaCppLlm> g_llm;
AnswerRequest g_request;
std::vector<llama_token> g_promptTokens;  // as LlamaCppLlm rendered and tokenised them

struct Figures {
  double loadMs = 0;
  double bareLoadMs = 0;
  std::vector<double> firstPiece, firstPieceFloor, firstPieceCompletion, perToken, perTokenFloor, perTokenCompletion;
} g_figures;

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Runs the event loop until `done`, sleeping between events as the program's
// own loop does: a busy loop here would take a core from the model's threads.
// `done` must turn true inside an event (a coroutine resumed by one); nothing
// else wakes the loop while it is timed, as nothing else wakes the program's.
template <typename Done>
void spinUntil(Done done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// As spinUntil, for a state another thread changes without an event; a timer
// wakes the loop to look. Never used while a figure is timed.
template <typename Done>
void pollUntil(Done done) {
  QTimer tick;
  tick.start(5);
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Five passages of 900 characters, eight in the request (the composer takes five).
AnswerRequest requestWithPassages() {
  const QString sentence = QStringLiteral(
      "The harbour master kept a careful log of every ship that entered the port, noting cargo, crew and the "
      "weather of the day. ");
  AnswerRequest request{QStringLiteral("What did the harbour master write down, and why?"), {}, false};
  for (int i = 1; i <= 8; ++i) {
    QString text;
    while (text.size() < 900) text += sentence;
    text.truncate(900);
    request.passages << AnswerPassage{QStringLiteral("Harbour log %1.pdf").arg(i), text, QStringLiteral("p. %1").arg(i),
                                      true};
  }
  return request;
}

// The bare engine: llama.cpp alone, with the parameters LlamaCppLlm uses.
struct Bare {
  llama_model* model = nullptr;
  llama_context* context = nullptr;
  llama_sampler* sampler = nullptr;

  bool open() {
    llama_model_params modelParams = llama_model_default_params();
    modelParams.n_gpu_layers = 999;
    modelParams.split_mode = LLAMA_SPLIT_MODE_LAYER;
    model = llama_model_load_from_file(QFile::encodeName(g_model).constData(), modelParams);
    if (!model) return false;
    llama_context_params contextParams = llama_context_default_params();
    contextParams.n_ctx = 8192;
    contextParams.n_batch = kBatch;
    contextParams.n_ubatch = kBatch;
    contextParams.n_threads = kThreads;
    contextParams.n_threads_batch = kThreads;
    contextParams.flash_attn_type = LLAMA_FLASH_ATTN_TYPE_AUTO;
    contextParams.type_k = GGML_TYPE_F16;
    contextParams.type_v = GGML_TYPE_F16;
    contextParams.no_perf = true;
    context = llama_init_from_model(model, contextParams);
    return context != nullptr;
  }

  void newSampler() {
    if (sampler) llama_sampler_free(sampler);
    const llama_vocab* vocab = llama_model_get_vocab(model);
    sampler = llama_sampler_chain_init(llama_sampler_chain_default_params());
    llama_sampler_chain_add(sampler, llama_sampler_init_penalties(llama_vocab_n_tokens(vocab), 64, 1.1f, 0.0f, 0.0f));
    llama_sampler_chain_add(sampler, llama_sampler_init_top_k(40));
    llama_sampler_chain_add(sampler, llama_sampler_init_top_p(0.9f, 1));
    llama_sampler_chain_add(sampler, llama_sampler_init_temp(0.8f));
    llama_sampler_chain_add(sampler, llama_sampler_init_dist(1234));
  }

  // The prompt in slices, then one token drawn.
  llama_token readPrompt() {
    llama_memory_clear(llama_get_memory(context), true);
    newSampler();
    std::vector<llama_token> tokens = g_promptTokens;
    for (size_t at = 0; at < tokens.size(); at += kBatch) {
      const int count = int(std::min(tokens.size() - at, size_t(kBatch)));
      if (llama_decode(context, llama_batch_get_one(tokens.data() + at, count)) != 0) return -1;
    }
    return llama_sampler_sample(sampler, context, -1);
  }

  ~Bare() {
    if (sampler) llama_sampler_free(sampler);
    if (context) llama_free(context);
    if (model) llama_model_free(model);
  }
};

Bare* g_bare = nullptr;

// llama.cpp's completion tool's loop, made by llama.cpp's own common library.
struct Completion {
  common_params params;
  common_init_result_ptr init;
  llama_context* context = nullptr;
  common_sampler* sampler = nullptr;
  common_chat_templates_ptr templates;

  bool open() {
    params.model.path = QFile::encodeName(g_model).toStdString();
    params.n_ctx = 8192;
    params.n_batch = kBatch;
    params.n_ubatch = kBatch;
    params.cpuparams.n_threads = kThreads;
    params.cpuparams_batch.n_threads = kThreads;
    params.n_gpu_layers = 999;
    params.split_mode = LLAMA_SPLIT_MODE_LAYER;
    params.flash_attn_type = LLAMA_FLASH_ATTN_TYPE_AUTO;
    params.cache_type_k = GGML_TYPE_F16;
    params.cache_type_v = GGML_TYPE_F16;
    params.fit_params = false;
    params.warmup = false;
    params.no_perf = true;
    // The draw LlamaCppLlm makes.
    common_params_sampling& sampling = params.sampling;
    sampling.seed = 1234;
    sampling.penalty_last_n = 64;
    sampling.penalty_repeat = 1.1f;
    sampling.top_k = 40;
    sampling.top_p = 0.9f;
    sampling.min_p = 0.0f;
    sampling.temp = 0.8f;
    sampling.no_perf = true;
    sampling.samplers = {COMMON_SAMPLER_TYPE_PENALTIES, COMMON_SAMPLER_TYPE_TOP_K, COMMON_SAMPLER_TYPE_TOP_P,
                         COMMON_SAMPLER_TYPE_TEMPERATURE};
    init = common_init_from_params(params);
    if (!init || !init->context()) return false;
    context = init->context();
    sampler = init->sampler(0);
    templates = common_chat_templates_init(init->model(), "");
    return sampler != nullptr && templates != nullptr;
  }

  // The request rendered with the model's chat template and tokenised, as
  // the tool does with a conversation's turn; the prompt in batches, each of
  // its tokens accepted for the penalties; then one token drawn and accepted.
  llama_token readPrompt() {
    llama_memory_clear(llama_get_memory(context), true);
    common_sampler_reset(sampler);
    common_chat_templates_inputs inputs;
    common_chat_msg system;
    system.role = "system";
    system.content = Phi4MiniAnswer::systemText().toStdString();
    common_chat_msg user;
    user.role = "user";
    user.content = Phi4MiniAnswer::buildPrompt(g_request, Phi4MiniAnswer::kPassages).toStdString();
    inputs.messages = {system, user};
    inputs.add_generation_prompt = true;
    inputs.use_jinja = true;
    const std::vector<llama_token> tokens =
        common_tokenize(context, common_chat_templates_apply(templates.get(), inputs).prompt, true, true);
    if (tokens != g_promptTokens) return -1;
    std::vector<llama_token> batch;
    for (size_t at = 0; at < tokens.size();) {
      batch.clear();
      while (at < tokens.size() && int(batch.size()) < params.n_batch) {
        batch.push_back(tokens[at]);
        common_sampler_accept(sampler, tokens[at], false);
        ++at;
      }
      if (llama_decode(context, llama_batch_get_one(batch.data(), int(batch.size()))) != 0) return -1;
    }
    const llama_token token = common_sampler_sample(sampler, context, -1);
    common_sampler_accept(sampler, token, true);
    return token;
  }
};

Completion* g_completion = nullptr;

// One sample of each: milliseconds, or a negative number when the engine failed.

double firstPieceOurs(Phi4MiniAnswer& composer) {
  QElapsedTimer timer;
  double ms = -1;
  auto listen = [&]() -> QCoro::Task<> {
    timer.start();
    auto events = composer.generate(g_request);
    for (auto it = co_await events.begin(); it != events.end(); co_await ++it) {
      if (std::holds_alternative<AnswerToken>(*it)) break;
    }
    ms = double(timer.nsecsElapsed()) / 1e6;
  };
  auto task = listen();
  spinUntil([&] { return ms >= 0; });
  pollUntil([] { return !g_llm->isBusy(); });  // the cancelled generation winds down, untimed
  return ms;
}

template <typename Engine>
double firstPieceOf(Engine& engine) {
  QElapsedTimer timer;
  timer.start();
  const llama_token token = engine.readPrompt();
  const double ms = double(timer.nsecsElapsed()) / 1e6;
  return token < 0 ? -1 : ms;
}

double perTokenOurs(const QString& prompt) {
  QElapsedTimer timer;
  bool ended = false;
  auto listen = [&]() -> QCoro::Task<> {
    auto pieces = g_llm->generate(kTokens, Phi4MiniAnswer::systemText(), prompt);
    auto it = co_await pieces.begin();
    timer.start();
    for (; it != pieces.end(); co_await ++it) {
    }
    ended = true;
  };
  auto task = listen();
  spinUntil([&] { return ended; });
  const int tokens = g_llm->lastRun().sampledTokens;
  return double(timer.nsecsElapsed()) / 1e6 / std::max(1, tokens - 1);
}

double perTokenBare() {
  const llama_vocab* vocab = llama_model_get_vocab(g_bare->model);
  llama_token token = g_bare->readPrompt();
  QElapsedTimer timer;
  timer.start();
  int drawn = 1;
  for (; drawn < kTokens && !llama_vocab_is_eog(vocab, token); ++drawn) {
    if (llama_decode(g_bare->context, llama_batch_get_one(&token, 1)) != 0) return -1;
    token = llama_sampler_sample(g_bare->sampler, g_bare->context, -1);
    char piece[64];
    benchmark::DoNotOptimize(llama_token_to_piece(vocab, token, piece, sizeof piece, 0, false));
  }
  return double(timer.nsecsElapsed()) / 1e6 / std::max(1, drawn - 1);
}

// As the completion tool's loop: decode the last token, sample, accept, show.
double perTokenCompletion() {
  const llama_vocab* vocab = llama_model_get_vocab(g_completion->init->model());
  llama_token token = g_completion->readPrompt();
  QElapsedTimer timer;
  timer.start();
  int drawn = 1;
  std::string shown;
  for (; drawn < kTokens && !llama_vocab_is_eog(vocab, token); ++drawn) {
    if (llama_decode(g_completion->context, llama_batch_get_one(&token, 1)) != 0) return -1;
    token = common_sampler_sample(g_completion->sampler, g_completion->context, -1);
    common_sampler_accept(g_completion->sampler, token, true);
    shown += common_token_to_piece(g_completion->context, token, false);
  }
  benchmark::DoNotOptimize(shown.data());
  return double(timer.nsecsElapsed()) / 1e6 / std::max(1, drawn - 1);
}

// Each iteration is one round of the three, in a turning order, so that a
// change in the machine's load falls on all of them alike; the iteration's
// time is LlamaCppLlm's.
void BM_FirstPiece(benchmark::State& state) {
  Phi4MiniAnswer composer(g_llm);
  int round = 0;
  for (auto _ : state) {
    double ours = 0;
    for (int k = 0; k < 3; ++k) {
      switch ((round + k) % 3) {
        case 0:
          ours = firstPieceOurs(composer);
          g_figures.firstPiece.push_back(ours);
          break;
        case 1:
          g_figures.firstPieceFloor.push_back(firstPieceOf(*g_bare));
          break;
        default:
          g_figures.firstPieceCompletion.push_back(firstPieceOf(*g_completion));
      }
    }
    ++round;
    if (ours < 0 || g_figures.firstPieceFloor.back() < 0 || g_figures.firstPieceCompletion.back() < 0)
      state.SkipWithError("a decode failed");
    state.SetIterationTime(ours / 1000);
  }
}
BENCHMARK(BM_FirstPiece)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(25);

void BM_PerToken(benchmark::State& state) {
  const QString prompt = Phi4MiniAnswer::buildPrompt(g_request, Phi4MiniAnswer::kPassages);
  int round = 0;
  for (auto _ : state) {
    double ours = 0;
    for (int k = 0; k < 3; ++k) {
      switch ((round + k) % 3) {
        case 0:
          ours = perTokenOurs(prompt);
          g_figures.perToken.push_back(ours);
          break;
        case 1:
          g_figures.perTokenFloor.push_back(perTokenBare());
          break;
        default:
          g_figures.perTokenCompletion.push_back(perTokenCompletion());
      }
    }
    ++round;
    if (g_figures.perTokenFloor.back() < 0 || g_figures.perTokenCompletion.back() < 0)
      state.SkipWithError("a decode failed");
    state.SetIterationTime(ours / 1000);
    state.counters["tokens"] = g_llm->lastRun().sampledTokens;
  }
}
BENCHMARK(BM_PerToken)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir folder;
  g_model = folder.filePath(QStringLiteral("phi4-mini-q4.gguf"));
  tiny_llm::Shape shape;
  shape.behaviour = tiny_llm::Behaviour::neverEnds;
  shape.width = 256;
  shape.layers = 4;
  const std::string failure = tiny_llm::write(g_model.toStdString(), CARTOLAN_TINY_LLM_VOCAB, shape);
  if (!failure.empty()) {
    std::fprintf(stderr, "cannot write the model: %s\n", failure.c_str());
    return 1;
  }
  g_request = requestWithPassages();

  // Loaded once, by its first generation (one token of a short prompt).
  LlamaCppLlm::Options options;
  options.threads = kThreads;
  g_llm = std::make_shared<LlamaCppLlm>(g_model, options);
  {
    QElapsedTimer timer;
    timer.start();
    bool ended = false;
    auto first = [&]() -> QCoro::Task<> {
      auto pieces = g_llm->generate(1, QStringLiteral("S."), QStringLiteral("Hi."));
      for (auto it = co_await pieces.begin(); it != pieces.end(); co_await ++it) {
      }
      ended = true;
    };
    auto task = first();
    spinUntil([&] { return ended; });
    g_figures.loadMs = double(timer.nsecsElapsed()) / 1e6;
    if (!g_llm->isLoaded()) {
      std::fprintf(stderr, "the model did not load\n");
      return 1;
    }
  }
  // The rendered prompt of the composer's request, for the bare floor.
  {
    bool ended = false;
    auto render = [&]() -> QCoro::Task<> {
      auto pieces = g_llm->generate(1, Phi4MiniAnswer::systemText(),
                                    Phi4MiniAnswer::buildPrompt(g_request, Phi4MiniAnswer::kPassages));
      for (auto it = co_await pieces.begin(); it != pieces.end(); co_await ++it) {
      }
      ended = true;
    };
    auto task = render();
    spinUntil([&] { return ended; });
    const auto tokens = g_llm->lastRun().promptTokens;
    g_promptTokens.assign(tokens.begin(), tokens.end());
  }
  Bare bare;
  {
    QElapsedTimer timer;
    timer.start();
    if (!bare.open()) {
      std::fprintf(stderr, "the bare engine did not load\n");
      return 1;
    }
    g_figures.bareLoadMs = double(timer.nsecsElapsed()) / 1e6;
  }
  g_bare = &bare;
  Completion completion;
  if (!completion.open()) {
    std::fprintf(stderr, "llama.cpp's completion loop could not load the model\n");
    return 1;
  }
  g_completion = &completion;

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  constexpr double kTarget = 1.1;
  const double first = median(g_figures.firstPiece), firstFloor = median(g_figures.firstPieceFloor);
  const double firstOwn = median(g_figures.firstPieceCompletion);
  const double token = median(g_figures.perToken), tokenFloor = median(g_figures.perTokenFloor);
  const double tokenOwn = median(g_figures.perTokenCompletion);
  std::printf("\nprompt: %zu tokens, %d threads\n", g_promptTokens.size(), kThreads);
  std::printf("load: %.1f ms (bare llama.cpp load %.1f ms)\n", g_figures.loadMs, g_figures.bareLoadMs);
  if (firstFloor > 0) std::printf("first piece: %.2f ms, bare %.2f ms, ratio %.3f\n", first, firstFloor, first / firstFloor);
  if (tokenFloor > 0)
    std::printf("per token: %.3f ms, bare loop %.3f ms, ratio %.3f\n", token, tokenFloor, token / tokenFloor);
  g_bare = nullptr;
  g_completion = nullptr;
  g_llm.reset();
  if (firstOwn <= 0 || tokenOwn <= 0) {
    std::printf("llama.cpp's own loop was not run: no verdict\n");
    return 0;
  }
  // Each round runs ours and llama.cpp's loop back to back, under nearly the
  // same load; the median of the rounds' own ratios is the verdict, so that
  // the machine's load changing between rounds does not fall into it. The
  // ratio of the medians is printed beside it.
  auto roundRatios = [](const std::vector<double>& ours, const std::vector<double>& own) {
    std::vector<double> ratios;
    for (size_t i = 0; i < std::min(ours.size(), own.size()); ++i) ratios.push_back(ours[i] / own[i]);
    std::sort(ratios.begin(), ratios.end());
    return ratios;
  };
  const std::vector<double> firstRounds = roundRatios(g_figures.firstPiece, g_figures.firstPieceCompletion);
  const std::vector<double> tokenRounds = roundRatios(g_figures.perToken, g_figures.perTokenCompletion);
  for (const auto& [name, ratios] : {std::pair{"first piece", firstRounds}, std::pair{"per token", tokenRounds}}) {
    std::printf("%s, each round against llama.cpp's own loop: min %.3f, median %.3f, max %.3f over %zu rounds\n", name,
                ratios.front(), ratios[ratios.size() / 2], ratios.back(), ratios.size());
  }
  const double firstRatio = firstRounds[firstRounds.size() / 2], tokenRatio = tokenRounds[tokenRounds.size() / 2];
  const bool over = firstRatio > kTarget || tokenRatio > kTarget;
  std::printf("against llama.cpp's own completion loop, median of the rounds' ratios: first piece %.3f (medians %.2f /"
              " %.2f ms = %.3f), per token %.3f (medians %.3f / %.3f ms = %.3f) (targets <= %.1f): %s\n",
              firstRatio, first, firstOwn, first / firstOwn, tokenRatio, token, tokenOwn, token / tokenOwn, kTarget,
              over ? "over" : "ok");
  return over ? 1 : 0;
}
