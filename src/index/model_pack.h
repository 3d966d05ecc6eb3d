// Constant descriptions of the model packs the program can download: which
// files make up a pack, what each is called at the download origin and in the
// models folder, and how large it is.
#pragma once

#include <QList>
#include <QString>

namespace cartolan {

struct ModelFile {
  QString remoteName;  // the file's name at the model download origin
  QString localName;   // the file's name in the models folder
  qint64 size = 0;     // bytes
  // Expected SHA-256, 64 lower-case hexadecimal characters. Empty while the
  // published digest is not recorded here; a download must refuse a file
  // whose digest it cannot check.
  QString sha256;
};

struct ModelPack {
  QString id;
  QString title;
  QList<ModelFile> files;
};

// EmbeddingGemma 300M, the model of meaning search: its graph and the
// external weights ONNX Runtime reads from the graph's folder.
inline const ModelPack& meaningSearchPack() {
  static const ModelPack pack{
      QStringLiteral("embeddinggemma-300m-int8"),
      QStringLiteral("EmbeddingGemma 300M (int8)"),
      {
          ModelFile{QStringLiteral("model_quantized.onnx"), QStringLiteral("embed.onnx"), 567874, QString()},
          ModelFile{QStringLiteral("model_quantized.onnx_data"), QStringLiteral("model_quantized.onnx_data"), 308890624,
                    QString()},
      }};
  return pack;
}

}  // namespace cartolan
