// ONNX Runtime loads and runs a graph that the test writes with python3-onnx.
#include <gtest/gtest.h>
#include <onnxruntime_cxx_api.h>

#include <QTemporaryDir>
#include <array>

#include "support/fixtures.h"

// Checks the runtime end to end: a script writes the model, a session loads it, and two
// three-float tensors come back added element by element, as in 2 + 20 = 22.
TEST(OnnxRuntime, RunsATinyGraph) {
  QTemporaryDir dir;
  const QString model = dir.filePath("add.onnx");
  QString err;
  // Stops the test here if the script fails, since the session below needs the file it writes.
  ASSERT_EQ(cartolan::test::runPython(CARTOLAN_TEST_SOURCE_DIR "/index/tiny_onnx_add.py", {model}, &err), 0)
      << err.toStdString();

  Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "cartolan-test");
  Ort::SessionOptions options;
  options.SetIntraOpNumThreads(1);
  Ort::Session session(env, model.toStdString().c_str(), options);

  // The tensors borrow these arrays without copying them, so both must outlive the run.
  std::array<float, 3> a{1.f, 2.f, 3.f}, b{10.f, 20.f, 30.f};
  std::array<int64_t, 1> shape{3};
  auto mem = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  std::array<Ort::Value, 2> inputs{Ort::Value::CreateTensor<float>(mem, a.data(), a.size(), shape.data(), 1),
                                   Ort::Value::CreateTensor<float>(mem, b.data(), b.size(), shape.data(), 1)};
  const char* inNames[] = {"a", "b"};
  const char* outNames[] = {"out"};
  auto out = session.Run(Ort::RunOptions{nullptr}, inNames, inputs.data(), 2, outNames, 1);
  ASSERT_EQ(out.size(), 1u);
  // Points into the tensor that out owns, so it is valid only while out lives.
  const float* r = out[0].GetTensorData<float>();
  EXPECT_FLOAT_EQ(r[0], 11.f);
  EXPECT_FLOAT_EQ(r[1], 22.f);
  EXPECT_FLOAT_EQ(r[2], 33.f);
}
