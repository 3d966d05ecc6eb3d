// Constant descriptions of the model packs the program can download: which
// files make up a pack, what each is called at the download origin and in the
// models folder, how large it is and the SHA-256 it must have. The origin and
// the digests are settings of the build (CARTOLAN_MODEL_ORIGIN and the
// CARTOLAN_SHA256_* cache variables); a build that leaves them out cannot
// download, because nothing may be installed that cannot be checked.
#pragma once

#include <QList>
#include <QString>

namespace cartolan {

struct ModelFile {
  QString remoteName;  // the file's name at the model download origin
  QString localName;   // the file's name in the models folder
  qint64 size = 0;     // bytes
  // Expected SHA-256, 64 hexadecimal characters in either case (published
  // digests come in both). Empty while the published digest is not recorded
  // in this build; a download must refuse a file whose digest it cannot check.
  QString sha256;
};

struct ModelPack {
  QString id;
  QString title;
  QList<ModelFile> files;  // in download order

  // The sum of the files' sizes.
  qint64 bytes() const;
  // bytes() in megabytes, as megabytesLabel writes them ("295 MB").
  QString sizeLabel() const;
};

// bytes / 1,048,576 rounded to the nearest whole number, with digit groups and
// " MB": "2.376 MB".
QString megabytesLabel(qint64 bytes);

// True for exactly 64 hexadecimal characters, in either case.
bool isSha256Hex(const QString& text);

// EmbeddingGemma 300M, the model of meaning search: its graph and the
// external weights ONNX Runtime reads from the graph's folder.
const ModelPack& meaningSearchPack();

// Phi-4-mini, the model of answers on the computer.
const ModelPack& answerModelPack();

// The build's model download origin ("https://models.example"); it holds
// "REPLACE-ME" while the build names none.
QString modelDownloadOrigin();

}  // namespace cartolan
