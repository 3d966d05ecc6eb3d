// Builds ZIP archives in memory with libzip, for readers' edge cases that no
// office program would write (missing members, broken XML, bombs).
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdlib>
#include <cstring>
#include <utility>
#include <zip.h>

namespace cartolan::test {

struct ZipEntry {
  QString name;        // ends with "/" for a folder entry
  QByteArray content;  // copied into the archive
  bool store = false;  // stored uncompressed instead of deflated
};

// The archive's bytes; empty when libzip fails (which a test then notices).
inline QByteArray makeZip(const QList<ZipEntry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(target);
  zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
  zip_error_fini(&error);
  if (!archive) {
    zip_source_free(target);
    return {};
  }
  for (const ZipEntry& entry : entries) {
    const QByteArray name = entry.name.toUtf8();
    if (entry.name.endsWith(u'/')) {
      zip_dir_add(archive, name.constData(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    // libzip takes ownership of the copy, but never of a zero-length buffer.
    void* copy = nullptr;
    if (!entry.content.isEmpty()) {
      copy = malloc(size_t(entry.content.size()));
      memcpy(copy, entry.content.constData(), size_t(entry.content.size()));
    }
    zip_source_t* data = zip_source_buffer(archive, copy, zip_uint64_t(entry.content.size()), copy ? 1 : 0);
    // ZIP_FL_OVERWRITE is left out on purpose: duplicate names are refused by
    // libzip, so tests that need them patch the bytes afterwards.
    const zip_int64_t index = zip_file_add(archive, name.constData(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(data);
      continue;
    }
    if (entry.store) zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0);
  }
  // libzip writes nothing for an archive without entries (and frees it all
  // the same): the empty archive is its end record alone.
  if (zip_get_num_entries(archive, 0) == 0) {
    zip_discard(archive);
    zip_source_free(target);
    return QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0');
  }
  QByteArray out;
  // zip_close frees the archive when it succeeds, and only then.
  if (zip_close(archive) != 0) {
    zip_discard(archive);
  } else if (zip_source_open(target) == 0) {
    zip_source_seek(target, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(target);
    zip_source_seek(target, 0, SEEK_SET);
    out.resize(qsizetype(size));
    zip_source_read(target, out.data(), zip_uint64_t(size));
    zip_source_close(target);
  }
  zip_source_free(target);
  return out;
}

// A one-line way to give an XML member.
inline ZipEntry xmlEntry(const QString& name, const QString& xml) { return {name, xml.toUtf8(), false}; }

}  // namespace cartolan::test
