/*
 * Holds the fixed descriptions of two downloadable packs and the helpers that total, label and
 * validate them. Each pack is built once, on first call, and handed out by reference. File sizes
 * are constants here, while the origin and digests are macros that a build can define ahead of
 * these fallbacks.
 */
#include "index/model_pack.h"

#include "data/number_format.h"

#ifndef CARTOLAN_MODEL_ORIGIN
#define CARTOLAN_MODEL_ORIGIN "https://REPLACE-ME"
#endif
#ifndef CARTOLAN_SHA256_EMBED_GRAPH
#define CARTOLAN_SHA256_EMBED_GRAPH ""
#endif
#ifndef CARTOLAN_SHA256_EMBED_WEIGHTS
#define CARTOLAN_SHA256_EMBED_WEIGHTS ""
#endif
#ifndef CARTOLAN_SHA256_ANSWER_MODEL
#define CARTOLAN_SHA256_ANSWER_MODEL ""
#endif

namespace cartolan {

qint64 ModelPack::bytes() const {
  qint64 sum = 0;
  for (const ModelFile& file : files) sum += file.size;
  return sum;
}

QString ModelPack::sizeLabel() const { return megabytesLabel(bytes()); }

// Adding half a megabyte makes the truncating division round to nearest: the meaning-search pack's
// 309,458,498 bytes are 295.12 MB, 295.62 with the half added, so 295. Negatives are negated first
// because integer division truncates toward zero.
QString megabytesLabel(qint64 bytes) {
  constexpr qint64 kMegabyte = 1024 * 1024;
  // Halves away from zero; sizes and free space are never negative in practice.
  const qint64 rounded = bytes >= 0 ? (bytes + kMegabyte / 2) / kMegabyte : -((-bytes + kMegabyte / 2) / kMegabyte);
  return formatCount(rounded) + QStringLiteral(" MB");
}

// Plain ASCII ranges are compared, so digits from other scripts are refused.
bool isSha256Hex(const QString& text) {
  if (text.size() != 64) return false;
  for (const QChar c : text)
    if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
          (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
      return false;
  return true;
}

// The graph gets a new local name but the weights keep theirs, because an ONNX graph refers to its
// external data by file name.
const ModelPack& meaningSearchPack() {
  static const ModelPack pack{
      QStringLiteral("embeddinggemma-300m-int8"),
      QStringLiteral("EmbeddingGemma 300M (int8)"),
      {
          ModelFile{QStringLiteral("model_quantized.onnx"), QStringLiteral("embed.onnx"), 567874,
                    QStringLiteral(CARTOLAN_SHA256_EMBED_GRAPH)},
          ModelFile{QStringLiteral("model_quantized.onnx_data"), QStringLiteral("model_quantized.onnx_data"),
                    308890624, QStringLiteral(CARTOLAN_SHA256_EMBED_WEIGHTS)},
      }};
  return pack;
}

const ModelPack& answerModelPack() {
  static const ModelPack pack{
      QStringLiteral("phi4-mini-q4"),
      QStringLiteral("On-device answers"),
      {
          ModelFile{QStringLiteral("phi4-mini-q4.gguf"), QStringLiteral("phi4-mini-q4.gguf"), 2491874624,
                    QStringLiteral(CARTOLAN_SHA256_ANSWER_MODEL)},
      }};
  return pack;
}

QString modelDownloadOrigin() { return QStringLiteral(CARTOLAN_MODEL_ORIGIN); }

}  // namespace cartolan
