// llama.cpp, built CPU-only, initialises its backend and sees a CPU device.
#include <gtest/gtest.h>
#include <ggml-backend.h>
#include <llama.h>

TEST(LlamaCpp, InitialisesTheCpuBackend) {
  llama_backend_init();
  EXPECT_GE(ggml_backend_dev_count(), 1u);
  EXPECT_NE(ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU), nullptr);
  llama_backend_free();
}
