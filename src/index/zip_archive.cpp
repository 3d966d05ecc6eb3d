// Archive access through libzip, reading straight from the caller's buffer.
#include "index/zip_archive.h"

#include <zip.h>

#include <algorithm>
#include <cstdint>

namespace cartolan {

void ZipArchive::Closer::operator()(zip* archive) const {
  // Read-only: discard never writes anything back.
  if (archive) zip_discard(archive);
}

ZipArchive::ZipArchive(QByteArray bytes, zip* archive, qint64 maxMemberSize, qint64 inflateBudget)
    : m_bytes(std::move(bytes)), m_zip(archive), m_maxMemberSize(maxMemberSize), m_inflateLeft(inflateBudget) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
    if (!name) continue;
    const QString text = QString::fromUtf8(name);
    if (text.endsWith(u'/')) continue;  // folder entry
    m_fileNames.append(text);
    m_fileIndexes.append(i);
  }
}

ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

std::optional<ZipArchive> ZipArchive::open(const QByteArray& bytes, qint64 maxMemberSize, qint64 inflateBudget) {
  if (bytes.isEmpty()) return std::nullopt;
  QByteArray held = bytes;
  zip_error_t error;
  zip_error_init(&error);
  // The source does not own the data (freep 0); `held` keeps it alive, and the
  // QByteArray's buffer does not move when the archive object is moved.
  zip_source_t* source = zip_source_buffer_create(held.constData(), zip_uint64_t(held.size()), 0, &error);
  if (!source) {
    zip_error_fini(&error);
    return std::nullopt;
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (!archive) {
    zip_source_free(source);
    return std::nullopt;
  }
  return ZipArchive(std::move(held), archive, maxMemberSize, inflateBudget);
}

bool ZipArchive::readPieces(const QString& path, const std::function<bool(QByteArrayView)>& sink,
                            qint64 maxBytes) const {
  const qsizetype at = m_fileNames.indexOf(path);
  if (at < 0) return false;
  const zip_uint64_t index = zip_uint64_t(m_fileIndexes[at]);

  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(m_zip.get(), index, 0, &stat) != 0) return false;
  // The declared size bounds what may come out; a member that inflates past
  // it is broken and stops at once, not at its checksum after a gigabyte.
  const qint64 declared = (stat.valid & ZIP_STAT_SIZE) ? qint64(std::min<zip_uint64_t>(stat.size, INT64_MAX)) : -1;
  if (maxBytes >= 0 && declared > maxBytes) return false;

  zip_file_t* file = zip_fopen_index(m_zip.get(), index, 0);
  if (!file) return false;
  char buffer[64 * 1024];
  qint64 total = 0;
  bool ok = true;
  bool stopped = false;
  for (;;) {
    const zip_int64_t got = zip_fread(file, buffer, sizeof buffer);
    if (got < 0) {
      ok = false;
      break;
    }
    if (got == 0) break;
    total += got;
    m_inflateLeft -= got;
    if ((declared >= 0 && total > declared) || (maxBytes >= 0 && total > maxBytes) || m_inflateLeft < 0) {
      m_inflateLeft = std::max<qint64>(m_inflateLeft, 0);
      ok = false;
      break;
    }
    if (!sink(QByteArrayView(buffer, qsizetype(got)))) {
      stopped = true;
      break;
    }
  }
  // A checksum mismatch is reported when the file is closed; a member left
  // unread by the sink has none to check.
  if (zip_fclose(file) != 0 && !stopped) ok = false;
  return ok;
}

std::optional<QByteArray> ZipArchive::read(const QString& path) const {
  QByteArray content;
  const bool ok = readPieces(
      path,
      [&](QByteArrayView piece) {
        content.append(piece);
        return true;
      },
      m_maxMemberSize);
  if (!ok) return std::nullopt;
  return content;
}

std::optional<QByteArray> ZipArchive::readHead(const QString& path, qint64 maxBytes) const {
  QByteArray content;
  const bool ok = readPieces(path, [&](QByteArrayView piece) {
    content.append(piece.first(std::min<qint64>(piece.size(), maxBytes - content.size())));
    return content.size() < maxBytes;
  });
  if (!ok) return std::nullopt;
  return content;
}

std::optional<QString> ZipArchive::readText(const QString& path) const {
  const std::optional<QByteArray> bytes = read(path);
  if (!bytes) return std::nullopt;
  return QString::fromUtf8(*bytes);
}

}  // namespace cartolan
