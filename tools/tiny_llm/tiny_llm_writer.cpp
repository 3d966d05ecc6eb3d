/*
 * Builds a small llama-style model in memory and saves it as GGUF, with weights either drawn at
 * random or set by hand so that the next token is known in advance. write() checks the shape and
 * the vocabulary, copies the tokenizer's metadata, adds the model's own, and then has Builder
 * create the tensors one by one. Builder hands back raw pointers into the ggml context, through
 * which write() adjusts single rows afterwards. The GGUF context only refers to that memory, so
 * the ggml context must live until the file is written at the very end.
 */
#include "tiny_llm_writer.h"

#include <ggml.h>
#include <gguf.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace cartolan::tiny_llm {

namespace {

// Also the number of rotary dimensions, so the head count follows from the width: 64 gives 4
// heads.
constexpr int kHeadWidth = 16;
// Only metadata: no tensor's size depends on it.
constexpr std::uint32_t kContextLength = 8192;

// The two deleters let write() return early from a failed check without leaking a context.
struct GgufDeleter {
  void operator()(gguf_context* ctx) const { gguf_free(ctx); }
};
struct GgmlDeleter {
  void operator()(ggml_context* ctx) const { ggml_free(ctx); }
};
using GgufPtr = std::unique_ptr<gguf_context, GgufDeleter>;
using GgmlPtr = std::unique_ptr<ggml_context, GgmlDeleter>;

// Fills the tensors of one model. Every weight is F32; a tensor is
// [columns, rows] in ggml's order, so row r of a matrix is data[r * columns ...].
class Builder {
 public:
  // Both contexts are borrowed and must outlive the builder. The generator is shared by the
  // normal() calls, so adding, removing or reordering one changes the weights drawn after it for
  // the same seed.
  Builder(ggml_context* tensors, gguf_context* file, std::uint32_t seed) : m_tensors(tensors), m_file(file), m_random(seed) {}

  float* add(const std::string& name, std::int64_t columns, std::int64_t rows = 1) {
    ggml_tensor* tensor = rows == 1 ? ggml_new_tensor_1d(m_tensors, GGML_TYPE_F32, columns)
                                    : ggml_new_tensor_2d(m_tensors, GGML_TYPE_F32, columns, rows);
    // The name must be set before gguf_add_tensor(), which records the tensor under it.
    ggml_set_name(tensor, name.c_str());
    // Fresh ggml memory is not cleared, and the shaped models rely on weights they do not set
    // being zero.
    std::memset(tensor->data, 0, ggml_nbytes(tensor));
    gguf_add_tensor(m_file, tensor);
    return static_cast<float*>(tensor->data);
  }

  float* ones(const std::string& name, std::int64_t columns) {
    float* data = add(name, columns);
    for (std::int64_t i = 0; i < columns; ++i) data[i] = 1.0f;
    return data;
  }

  float* normal(const std::string& name, std::int64_t columns, std::int64_t rows, float deviation) {
    float* data = add(name, columns, rows);
    std::normal_distribution<float> draw(0.0f, deviation);
    for (std::int64_t i = 0; i < columns * rows; ++i) data[i] = draw(m_random);
    return data;
  }

 private:
  ggml_context* m_tensors;
  gguf_context* m_file;
  std::mt19937 m_random;
};

bool isControlLike(std::int32_t tokenType) {
  // Normal text (1) and raw bytes (6) stay; unknown, control, user-defined
  // and unused tokens are the ones a turn can end with.
  return tokenType != 1 && tokenType != 6;
}

}  // namespace

// A single user message "Hi" with a reply wanted becomes "<|user|>Hi<|end|><|assistant|>". A
// scripted model depends on that last token, as its chain starts there.
const char* chatTemplate() {
  return "{% for message in messages %}{{ '<|' + message['role'] + '|>' + message['content'] + '<|end|>' }}"
         "{% endfor %}{% if add_generation_prompt %}{{ '<|assistant|>' }}{% endif %}";
}

// Nothing is written to `path` until the last step, so a failed check leaves an existing file
// there alone.
std::string write(const std::string& path, const std::string& vocabPath, const Shape& shape) {
  // A width of 24 would give one head of 16 and leave 8 dimensions over, so it is refused.
  if (shape.width < kHeadWidth || shape.width % kHeadWidth != 0) return "the width must be a multiple of 16";
  if (shape.layers < 1) return "a model needs at least one layer";

  // The first parameter asks for no tensor data: only the metadata is needed here.
  GgufPtr vocab(gguf_init_from_file(vocabPath.c_str(), gguf_init_params{true, nullptr}));
  if (!vocab) return "cannot read the vocabulary " + vocabPath;
  const std::int64_t tokensKey = gguf_find_key(vocab.get(), "tokenizer.ggml.tokens");
  const std::int64_t typesKey = gguf_find_key(vocab.get(), "tokenizer.ggml.token_type");
  if (tokensKey < 0 || typesKey < 0 || gguf_get_arr_type(vocab.get(), typesKey) != GGUF_TYPE_INT32)
    return "the vocabulary has no tokens or token types";
  const std::int64_t vocabSize = std::int64_t(gguf_get_arr_n(vocab.get(), tokensKey));
  // Points into the storage of `vocab`, which therefore has to stay alive until the output rows
  // are shaped below.
  const auto* tokenTypes = static_cast<const std::int32_t*>(gguf_get_arr_data(vocab.get(), typesKey));
  auto tokenId = [&](const std::string& text) -> std::int64_t {
    for (std::int64_t i = 0; i < vocabSize; ++i)
      if (text == gguf_get_arr_str(vocab.get(), tokensKey, size_t(i))) return i;
    return -1;
  };
  const std::int64_t endToken = tokenId("<|end|>");
  if (endToken < 0) return "the vocabulary has no <|end|> token";

  // The scripted chain: each token's embedding is a dimension of its own,
  // and the output row of the token after it looks at that dimension.
  std::vector<std::int64_t> chain;
  if (shape.behaviour == Behaviour::scripted) {
    // The chain also holds "<|assistant|>" and "<|end|>", and each entry takes a dimension. At
    // width 64 a script of 62 tokens passes and fills dimensions 0 to 63.
    if (std::int64_t(shape.script.size()) + 1 >= shape.width) return "the script is longer than the width allows";
    chain.push_back(tokenId("<|assistant|>"));
    for (const std::string& text : shape.script) chain.push_back(tokenId(text));
    chain.push_back(endToken);
    for (size_t i = 0; i < chain.size(); ++i) {
      if (chain[i] < 0) return "a scripted token is not in the vocabulary";
      // A token occurring twice would need two successors, but the next token depends on the
      // current one alone. This also bars the two tokens that frame the script.
      for (size_t j = 0; j < i; ++j)
        if (chain[j] == chain[i]) return "the scripted tokens must all differ";
    }
  }

  // The tokenizer comes over whole; everything else about the model is ours.
  GgufPtr file(gguf_init_empty());
  gguf_set_kv(file.get(), vocab.get());
  // The keys are gathered first, because removing one inside the loop would shift the indices of
  // those after it.
  std::vector<std::string> foreign;
  for (std::int64_t i = 0; i < gguf_get_n_kv(file.get()); ++i) {
    const std::string key = gguf_get_key(file.get(), i);
    if (key.rfind("tokenizer.", 0) != 0) foreign.push_back(key);
  }
  for (const std::string& key : foreign) gguf_remove_key(file.get(), key.c_str());

  const std::uint32_t width = std::uint32_t(shape.width);
  const std::uint32_t heads = width / kHeadWidth;
  const std::uint32_t hidden = 4 * width;
  // Indexed by the value of Behaviour, so it must keep the order of that enum.
  const char* names[] = {"random", "ends-at-once", "never-ends", "scripted"};
  gguf_set_val_str(file.get(), "general.architecture", "llama");
  gguf_set_val_str(file.get(), "general.name",
                   (std::string("cartolan tiny ") + names[int(shape.behaviour)]).c_str());
  gguf_set_val_u32(file.get(), "general.file_type", 0);  // all F32
  gguf_set_val_u32(file.get(), "llama.context_length", kContextLength);
  gguf_set_val_u32(file.get(), "llama.embedding_length", width);
  gguf_set_val_u32(file.get(), "llama.block_count", std::uint32_t(shape.layers));
  gguf_set_val_u32(file.get(), "llama.feed_forward_length", hidden);
  gguf_set_val_u32(file.get(), "llama.attention.head_count", heads);
  gguf_set_val_u32(file.get(), "llama.attention.head_count_kv", heads);
  gguf_set_val_f32(file.get(), "llama.attention.layer_norm_rms_epsilon", 1e-5f);
  gguf_set_val_u32(file.get(), "llama.rope.dimension_count", kHeadWidth);
  gguf_set_val_f32(file.get(), "llama.rope.freq_base", 10000.0f);
  gguf_set_val_u32(file.get(), "llama.vocab_size", std::uint32_t(vocabSize));
  // Replaces any template that came over with the tokenizer, whose key also starts with
  // "tokenizer.".
  gguf_set_val_str(file.get(), "tokenizer.chat_template", chatTemplate());

  const std::int64_t W = width;
  const std::int64_t H = hidden;
  // Must match the tensors created below, since a ggml context does not grow: embeddings and
  // output rows, the final norm, then per layer two norms, four attention matrices and three
  // feed-forward ones. Two layers make 3 + 9 * 2 = 21 tensors.
  const size_t floats = size_t(2 * vocabSize * W + W + shape.layers * (2 * W + 4 * W * W + 3 * W * H));
  const size_t tensorCount = size_t(3 + 9 * shape.layers);
  GgmlPtr tensors(ggml_init(ggml_init_params{floats * sizeof(float) + tensorCount * ggml_tensor_overhead(), nullptr, false}));
  if (!tensors) return "out of memory for the weights";
  Builder build(tensors.get(), file.get(), shape.seed);

  // Without block weights every position's state is its token's embedding.
  const bool zeroBlocks = shape.behaviour == Behaviour::endsAtOnce || shape.behaviour == Behaviour::scripted;
  // Keeps a sum over W inputs of about unit size near unit size itself: 0.125 at width 64.
  const float scale = 1.0f / std::sqrt(float(W));

  float* embeddings = zeroBlocks ? build.add("token_embd.weight", W, vocabSize)
                                 : build.normal("token_embd.weight", W, vocabSize, 1.0f);
  if (shape.behaviour == Behaviour::endsAtOnce)
    for (std::int64_t i = 0; i < W * vocabSize; ++i) embeddings[i] = 1.0f;
  if (shape.behaviour == Behaviour::scripted) {
    // Tokens off the script share the last dimension, which leads nowhere.
    for (std::int64_t t = 0; t < vocabSize; ++t) embeddings[t * W + W - 1] = 1.0f;
    for (size_t i = 0; i < chain.size(); ++i) {
      // Clearing comes before setting, because in a chain of full length the last token's own
      // dimension is the shared one.
      embeddings[chain[i] * W + W - 1] = 0.0f;
      embeddings[chain[i] * W + std::int64_t(i)] = 1.0f;
    }
  }
  // The model that never ends keeps a fixed component in dimension 0 of
  // every position: every embedding starts with it, and no block writes to
  // that dimension (their output rows 0 are zero). The output rows of the
  // control tokens point the other way, so their logits stay far below.
  constexpr float kAnchor = 4.0f;
  if (shape.behaviour == Behaviour::neverEnds)
    for (std::int64_t t = 0; t < vocabSize; ++t) embeddings[t * W] = kAnchor;

  for (int layer = 0; layer < shape.layers; ++layer) {
    const std::string prefix = "blk." + std::to_string(layer) + ".";
    build.ones(prefix + "attn_norm.weight", W);
    build.ones(prefix + "ffn_norm.weight", W);
    if (zeroBlocks) {
      // The zero matrices are still written, as a llama model is expected to have them; their
      // blocks add nothing to the state.
      for (const char* name : {"attn_q.weight", "attn_k.weight", "attn_v.weight", "attn_output.weight"})
        build.add(prefix + name, W, W);
      build.add(prefix + "ffn_gate.weight", W, H);
      build.add(prefix + "ffn_up.weight", W, H);
      build.add(prefix + "ffn_down.weight", H, W);
      continue;
    }
    for (const char* name : {"attn_q.weight", "attn_k.weight", "attn_v.weight"}) build.normal(prefix + name, W, W, scale);
    float* attnOut = build.normal(prefix + "attn_output.weight", W, W, scale);
    build.normal(prefix + "ffn_gate.weight", W, H, scale);
    build.normal(prefix + "ffn_up.weight", W, H, scale);
    float* ffnDown = build.normal(prefix + "ffn_down.weight", H, W, 1.0f / std::sqrt(float(H)));
    if (shape.behaviour == Behaviour::neverEnds) {
      // Row 0 is the first row in memory, and its length is the column count: W here, but H for
      // ffn_down.
      std::memset(attnOut, 0, size_t(W) * sizeof(float));
      std::memset(ffnDown, 0, size_t(H) * sizeof(float));
    }
  }

  build.ones("output_norm.weight", W);
  // A normalised state has length sqrt(W), so this deviation spreads random logits by about 3 at
  // any width.
  float* output = zeroBlocks ? build.add("output.weight", W, vocabSize)
                             : build.normal("output.weight", W, vocabSize, 3.0f * scale);
  if (shape.behaviour == Behaviour::endsAtOnce) {
    // With all embeddings at one, the normalised state is all ones too: at width 64 "<|end|>" gets
    // a logit of about 64 and the other tokens 0.
    for (std::int64_t i = 0; i < W; ++i) output[endToken * W + i] = 1.0f;
  } else if (shape.behaviour == Behaviour::scripted) {
    // After normalising, a one-hot state has sqrt(width) in its dimension:
    // the next token's logit is far above every other (all zero).
    for (size_t i = 0; i + 1 < chain.size(); ++i) output[chain[i + 1] * W + std::int64_t(i)] = 10.0f;
  } else if (shape.behaviour == Behaviour::neverEnds) {
    for (std::int64_t t = 0; t < vocabSize; ++t) {
      // Ordinary tokens ignore the anchor, so their logits vary only with the random dimensions.
      output[t * W] = 0.0f;
      if (isControlLike(tokenTypes[t])) {
        std::memset(output + t * W, 0, size_t(W) * sizeof(float));
        output[t * W] = -1000.0f;
      }
    }
  }

  // The last argument asks for the weights as well as the metadata; they are read from the tensors
  // now, with the changes made above.
  if (!gguf_write_to_file(file.get(), path.c_str(), false)) return "cannot write " + path;
  return {};
}

}  // namespace cartolan::tiny_llm
