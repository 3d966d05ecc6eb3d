// What the quick read has recognised of a scanned file whose reading did not
// end: the pages drawn for recognition (their pixels as drawn, written at
// once, then as PNG files once encoded) and the pages recognised. A reading cut short by the program's death, a close
// or a pause starts again from them, not from the file's first page.
//
// They are kept beside the library's database, in
// "<database>-kept-pages/<file id>/", and hold for the file as it was when
// the first of them was kept (its location, size, time of change and a
// fingerprint of all its bytes, contentKey) and the way of reading of that
// time, the recognition language with it: a file changed since starts
// afresh, also one put back with the old size and time, as copying and
// syncing tools do, and another file that the library gives the id. The
// reading that ends (read, failed, or the file gone) drops them; a run drops
// those of files with nothing left to read (dropAllBut).
//
// Files are written under a draft name and renamed into place, so a death
// at any moment leaves a page kept whole or not at all; what cannot be read
// back is dropped and read again.
#pragma once

#include <QSet>
#include <QString>

#include <optional>

class QThreadPool;

#include "index/ocr_page.h"
#include "index/rendered_page.h"

namespace cartolan {

class KeptPages {
 public:
  // Keeps nothing (a library without a database file).
  KeptPages() = default;
  // The kept pages of file `fileId` of the library whose database is at
  // `databasePath` (none kept for an empty path), for the file as the
  // library last saw it, whose bytes have the fingerprint `content`
  // (contentKey; empty while not yet taken), read in `language`; those kept
  // for it as it was before, or for any other way of reading, are dropped.
  // Without a fingerprint whatever is kept is dropped, as it cannot be told
  // to be this file's.
  KeptPages(const QString& databasePath, qint64 fileId, const QString& uri, qint64 size, qint64 modifiedAt,
            const QString& content, const QString& language = QString());

  bool keeps() const { return !m_folder.isEmpty(); }
  // Whether pages would be kept once the file's fingerprint is known.
  bool needsContent() const { return keeps() && m_content.isEmpty(); }
  // The file's fingerprint, taken before the first page is kept.
  void setContent(const QString& content);
  // Makes the file's folder, the first time something is kept; false when
  // it cannot be made or the file's fingerprint is not known (nothing is
  // then kept).
  bool ready();

  // The page as recognised, when it is kept.
  std::optional<OcrPage> recognised(int page) const;
  // Keeps the page as recognised, in place of its drawn image. False when it
  // could not be written (nothing is then kept of it).
  bool keepRecognised(int page, const OcrPage& recognised);

  // A drawn page's pixels, kept the moment it is drawn, until its PNG is.
  // Any thread; hasPixels tells at once whether there are any to read.
  std::optional<RenderedPage> pixels(int page) const;
  bool hasPixels(int page) const;
  // Keeps the drawn page's pixels (a plain write, no encoding: kept within
  // moments of the drawing); false when it could not. Any thread.
  bool keepPixels(int page, const RenderedPage& drawn) const;

  // A drawn page kept for recognition.
  struct Image {
    QString path;
    int width = 0;
    int height = 0;
  };
  std::optional<Image> image(int page) const;
  // Where a drawn page's PNG is written before keepImage takes it in.
  QString imageDraft(int page);
  // Takes the PNG of `width` × `height` written at imageDraft(page) in, in
  // place of the page's pixels; none when it could not.
  std::optional<Image> keepImage(int page, int width, int height);
  // Drops what is kept of the page (it could not be used).
  void dropPage(int page);

  // The threads that keep drawn pages' pixels: apart from the long work, so
  // that a page drawn is kept at once, not after the work queued before it.
  static QThreadPool* writes();

  // The folder every file's kept pages live in, beside the database.
  static QString rootOf(const QString& databasePath);
  // Whether anything is kept for file `fileId` (its folder is there).
  static bool anyKept(const QString& databasePath, qint64 fileId);
  // A fingerprint of every byte of the file at `path` as it is now; empty
  // when it cannot be read. Reads the whole file: any thread but the
  // window's.
  static QString contentKey(const QString& path);
  // Drops what is kept for file `fileId`. Both remove the folder of kept
  // pages once it is empty.
  static void drop(const QString& databasePath, qint64 fileId);
  // Drops what is kept for every file but `fileIds`; returns the files dropped.
  static int dropAllBut(const QString& databasePath, const QSet<qint64>& fileIds);

 private:
  QString pagePath(int page, const char* suffix) const;

  QString m_folder;
  QString m_place;
  QString m_content;
  QString m_identity;
  bool m_ready = false;
};

}  // namespace cartolan
