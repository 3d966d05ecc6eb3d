// The ONNX stand-in for the embedding model, written by
// tiny_embedding_model.py into a folder and opened, for tests that embed
// through the real runtime.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <memory>

#include "index/embedding_model.h"
#include "index/tokenizer.h"
#include "support/fixtures.h"
#include "support/run_task.h"

namespace cartolan::test {

// The stand-in of `dim` components in `folder`, opened; none (with the test
// failed) when the script fails.
inline std::shared_ptr<OnnxEmbeddingModel> openStandInModel(const QString& folder, int dim) {
  QString err;
  const int rc = runPython(CARTOLAN_TEST_SOURCE_DIR "/index/tiny_embedding_model.py",
                           {folder, "--dim", QString::number(dim)}, &err);
  EXPECT_EQ(rc, 0) << err.toStdString();
  if (rc != 0) return nullptr;
  return runTask(OnnxEmbeddingModel::open(folder + "/embed.onnx"));
}

// The shipped tokenizer, read once.
inline std::shared_ptr<const Tokenizer> sharedTokenizer() {
  static const std::shared_ptr<const Tokenizer> tokenizer = Tokenizer::fromFile(Tokenizer::assetPath());
  return tokenizer;
}

}  // namespace cartolan::test
