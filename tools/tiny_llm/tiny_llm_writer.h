// Writes tiny language models in GGUF for tests and benchmarks: the "llama"
// architecture with random (or deliberately shaped) weights, over the real
// Phi-3 vocabulary, so the loading, templating, tokenising and sampling code
// of the on-device model runs unchanged on a file of a few megabytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cartolan::tiny_llm {

enum class Behaviour {
  random,      // random weights: writes varied text, may end its turn by chance
  endsAtOnce,  // every position predicts "<|end|>": the reply is empty
  neverEnds,   // random, with every control token (turn ends included) out of reach
  scripted,    // replies with Shape::script, token by token, then "<|end|>"
};

struct Shape {
  Behaviour behaviour = Behaviour::random;
  int width = 64;   // embedding width; a multiple of 16 (heads of 16)
  int layers = 2;
  std::uint32_t seed = 1;
  // For scripted: the reply's tokens as the vocabulary writes them ("▁The",
  // "<0xC3>"), all different, at most width - 1 of them. The model's next
  // token depends only on the current one, and "<|assistant|>" (the end of
  // every prompt) leads to the first.
  std::vector<std::string> script;
};

// The chat template written into every model: "<|system|>…<|end|><|user|>…
// <|end|>" for the messages, then "<|assistant|>" when a reply is wanted.
const char* chatTemplate();

// Writes the model of `shape` to `path`, taking the tokenizer from the
// vocabulary-only GGUF at `vocabPath`. Returns an empty text on success,
// otherwise what went wrong.
std::string write(const std::string& path, const std::string& vocabPath, const Shape& shape);

}  // namespace cartolan::tiny_llm
