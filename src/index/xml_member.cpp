#include "index/xml_member.h"

#include <QStringDecoder>

namespace cartolan {

std::optional<std::unique_ptr<XmlElement>> parseXmlMember(const ZipArchive& archive, const QString& path,
                                                          const XmlReadOptions& options) {
  if (!archive.fileNames().contains(path)) return std::nullopt;
  XmlTreeBuilder builder(options);
  // Stateful, so that a character cut between two pieces is decoded whole; a
  // leading byte-order mark is dropped, as the tree builder would drop it.
  QStringDecoder decoder(QStringDecoder::Utf8);
  const bool read = archive.readPieces(path, [&](QByteArrayView piece) {
    const QString text = decoder.decode(piece);
    return builder.feed(text);
  });
  if (!read) {
    if (archive.inflateBudgetLeft() > 0) return std::nullopt;  // broken, not merely cut
    // The archive's budget ran out inside the member: keep what was read, as
    // a tree stopped at its own budget does.
    builder.stopHere();
  }
  return builder.finish();
}

}  // namespace cartolan
