// Writes a tiny GGUF language model for trying the on-device answer code
// without the real model:
//   cartolan_make_tiny_llm OUT.gguf [--behaviour random|ends-at-once|never-ends|scripted]
//                          [--script TOKEN]... [--width N] [--layers N] [--seed N]
//                          [--vocab VOCAB.gguf]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tiny_llm_writer.h"

// Exit status 2 means a bad command line, 1 that write() failed; the text write() returns is
// printed as it is.
int main(int argc, char** argv) {
  using namespace cartolan::tiny_llm;
  std::string out;
  std::string vocab = CARTOLAN_TINY_LLM_VOCAB;
  Shape shape;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option in last place has no value, so its branch is skipped. Its dashes also keep it from
    // being taken as the output name, and the usage text is shown.
    const bool hasValue = i + 1 < argc;
    if (arg == "--behaviour" && hasValue) {
      const std::string value = argv[++i];
      if (value == "random") shape.behaviour = Behaviour::random;
      else if (value == "ends-at-once") shape.behaviour = Behaviour::endsAtOnce;
      else if (value == "never-ends") shape.behaviour = Behaviour::neverEnds;
      else if (value == "scripted") shape.behaviour = Behaviour::scripted;
      else {
        std::fprintf(stderr, "unknown behaviour %s\n", value.c_str());
        return 2;
      }
    } else if (arg == "--script" && hasValue) {
      // Repeated options add up, and their order on the command line is the order of the reply.
      shape.script.emplace_back(argv[++i]);
    } else if (arg == "--width" && hasValue) {
      // Text that does not start with a number becomes 0, which write() rejects for the width and
      // for the layers.
      shape.width = std::atoi(argv[++i]);
    } else if (arg == "--layers" && hasValue) {
      shape.layers = std::atoi(argv[++i]);
    } else if (arg == "--seed" && hasValue) {
      // Here such text gives 0 as well, but that is accepted as a seed.
      shape.seed = std::uint32_t(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--vocab" && hasValue) {
      vocab = argv[++i];
    } else if (out.empty() && arg.rfind("--", 0) != 0) {
      out = arg;
    } else {
      std::fprintf(stderr, "usage: %s OUT.gguf [--behaviour random|ends-at-once|never-ends|scripted] "
                   "[--script TOKEN]... [--width N] [--layers N] [--seed N] [--vocab VOCAB.gguf]\n", argv[0]);
      return 2;
    }
  }
  if (out.empty()) {
    std::fprintf(stderr, "no output file given\n");
    return 2;
  }
  const std::string failure = write(out, vocab, shape);
  if (!failure.empty()) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    return 1;
  }
  return 0;
}
