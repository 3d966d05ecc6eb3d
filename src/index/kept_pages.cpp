/*
 * Keeps the half-done work of a file's recognition in one folder per file, tied to that file by an
 * identity text stored beside the pages. The constructor compares that text and either takes the
 * folder over or removes it; otherwise ready() makes the folder and writes the text before the
 * first page goes in. A page moves from raw pixels to PNG to recognised lines, and each later form
 * is in place before the earlier one is removed. Until m_ready is set, the page readers give none,
 * and keepPixels and keepImage refuse.
 */
#include "index/kept_pages.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QThreadPool>

#include <cstdio>

#include "data/kept_pages_root.h"
#include "data/reindex_sweep.h"

namespace cartolan {

namespace {

// What begins a recognised page's file, and the layout it follows.
constexpr quint32 kRecognisedMagic = 0x43504b31;  // "CPK1"
constexpr quint32 kRecognisedVersion = 1;
// More lines than a page of recognised text ever has: a file that claims
// more is not ours.
constexpr quint32 kMostLines = 100000;
// What begins a drawn page's pixels: the magic, then its width and height.
constexpr quint32 kPixelsMagic = 0x43505831;  // "CPX1"
constexpr qsizetype kPixelsHead = 12;
// No page is drawn larger on either side.
constexpr quint32 kLargestSide = 20000;

// The file as the library saw it, and the way of reading that kept its pages.
QString placeText(const QString& uri, qint64 size, qint64 modifiedAt, const QString& language) {
  // The recipe number is part of the text, so raising it makes pages kept under the former one
  // count as stale.
  return uri + QLatin1Char('\n') + QString::number(size) + QLatin1Char('\n') + QString::number(modifiedAt) +
         QLatin1Char('\n') + QString::number(ReindexSweep::kCurrentReadRecipe) + QLatin1Char('\n') + language +
         QLatin1Char('\n');
}

// The file's bytes as well; none without them.
QString identityText(const QString& place, const QString& content) {
  return content.isEmpty() ? QString() : place + content + QLatin1Char('\n');
}

QString readSmallText(const QString& path) {
  QFile file(path);
  // A missing or unreadable file gives an empty text, which is why the constructor rules out an
  // empty identity before it compares.
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.read(64 * 1024));
}

// Writes `bytes` to `path` under a draft name, then renames it into place,
// replacing what was there in one step.
bool writeWhole(const QString& path, const QByteArray& bytes, const QByteArray& more = QByteArray()) {
  const QString draft = path + QStringLiteral(".draft");
  {
    // The block closes the file before the rename, so that its buffered bytes are handed to the
    // system first.
    QFile file(draft);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    if (file.write(bytes) != bytes.size() || file.write(more) != more.size()) {
      file.close();
      QFile::remove(draft);
      return false;
    }
  }
  if (std::rename(QFile::encodeName(draft).constData(), QFile::encodeName(path).constData()) != 0) {
    QFile::remove(draft);
    return false;
  }
  return true;
}

}  // namespace

KeptPages::KeptPages(const QString& databasePath, qint64 fileId, const QString& uri, qint64 size,
                     qint64 modifiedAt, const QString& content, const QString& language) {
  if (databasePath.isEmpty() || databasePath == QLatin1String(":memory:") || fileId <= 0) return;
  m_folder = rootOf(databasePath) + QLatin1Char('/') + QString::number(fileId);
  m_place = placeText(uri, size, modifiedAt, language);
  m_content = content;
  m_identity = identityText(m_place, m_content);
  if (!QFileInfo(m_folder).isDir()) return;
  if (!m_identity.isEmpty() && readSmallText(m_folder + QStringLiteral("/identity")) == m_identity) {
    m_ready = true;
    return;
  }
  // Kept for the file as it was, or for another file under the same id.
  QDir(m_folder).removeRecursively();
}

void KeptPages::setContent(const QString& content) {
  // Once ready, the identity on disk was written with the former fingerprint, and m_identity must
  // stay equal to it.
  if (m_ready || m_folder.isEmpty()) return;
  m_content = content;
  m_identity = identityText(m_place, m_content);
}

QString KeptPages::contentKey(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash hash(QCryptographicHash::Blake2b_256);
  // A read that fails partway gives no key, rather than one for part of the bytes. A file of 5
  // bytes gives "5-" and 64 hex digits.
  if (!hash.addData(&file) || file.error() != QFileDevice::NoError) return {};
  return QString::number(file.size()) + QLatin1Char('-') + QString::fromLatin1(hash.result().toHex());
}

bool KeptPages::anyKept(const QString& databasePath, qint64 fileId) {
  if (databasePath.isEmpty() || fileId <= 0) return false;
  // Looks at the folder alone, not at its identity, so it is also true for pages of an older state
  // of the file, which the constructor would drop.
  return QFileInfo(rootOf(databasePath) + QLatin1Char('/') + QString::number(fileId)).isDir();
}

QThreadPool* KeptPages::writes() {
  static QThreadPool* const kPool = [] {
    auto* pool = new QThreadPool;
    pool->setMaxThreadCount(2);
    return pool;
  }();
  return kPool;
}

QString KeptPages::rootOf(const QString& databasePath) { return keptPagesRoot(databasePath); }

// An object still ready for this file does not learn of the drop: its m_ready stays true, and its
// writes return false while the folder is missing.
void KeptPages::drop(const QString& databasePath, qint64 fileId) {
  if (databasePath.isEmpty() || fileId <= 0) return;
  const QString root = rootOf(databasePath);
  const QString folder = root + QLatin1Char('/') + QString::number(fileId);
  if (QFileInfo(folder).isDir()) QDir(folder).removeRecursively();
  // The last file's pages gone, nothing is left beside the database (it
  // stays while it holds anything).
  QDir().rmdir(root);
}

int KeptPages::dropAllBut(const QString& databasePath, const QSet<qint64>& fileIds) {
  if (databasePath.isEmpty()) return 0;
  QDir root(rootOf(databasePath));
  if (!root.exists()) return 0;
  int dropped = 0;
  // The list is taken before anything is removed. With 7 to be kept and the entries 7, 9 and
  // notes.txt, 7 stays, 9 is removed and counted, notes.txt is removed uncounted, and the result
  // is 1.
  for (const QFileInfo& entry : root.entryInfoList(QDir::Dirs | QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
    bool ok = false;
    const qint64 id = entry.fileName().toLongLong(&ok);
    if (ok && entry.isDir() && !entry.isSymLink() && fileIds.contains(id)) continue;
    // A link to a folder goes to the other branch, which removes the link and not what it points
    // to.
    if (entry.isDir() && !entry.isSymLink()) {
      if (QDir(entry.absoluteFilePath()).removeRecursively()) ++dropped;
    } else {
      QFile::remove(entry.absoluteFilePath());
    }
  }
  // Gone when nothing is kept any more; a folder with anything in it stays.
  QDir().rmdir(root.absolutePath());
  return dropped;
}

bool KeptPages::ready() {
  if (m_ready) return true;
  if (m_folder.isEmpty() || m_identity.isEmpty()) return false;
  if (!QDir().mkpath(m_folder)) return false;
  // Written before any page: a folder left without it, by a death right after mkpath, fails the
  // constructor's comparison and is removed. A failed write leaves m_ready false, and the next
  // call tries again.
  m_ready = writeWhole(m_folder + QStringLiteral("/identity"), m_identity.toUtf8());
  return m_ready;
}

QString KeptPages::pagePath(int page, const char* suffix) const {
  return m_folder + QStringLiteral("/page-") + QString::number(page) + QLatin1String(suffix);
}

std::optional<OcrPage> KeptPages::recognised(int page) const {
  if (!m_ready) return std::nullopt;
  QFile file(pagePath(page, ".ocr"));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QDataStream in(&file);
  // The same version as in keepRecognised, so that the layout holds whichever Qt release wrote the
  // file.
  in.setVersion(QDataStream::Qt_6_4);
  quint32 magic = 0, version = 0, lines = 0;
  qint32 width = 0, height = 0;
  in >> magic >> version >> width >> height >> lines;
  if (in.status() != QDataStream::Ok || magic != kRecognisedMagic || version != kRecognisedVersion ||
      lines > kMostLines)
    return std::nullopt;
  OcrPage result;
  result.width = width;
  result.height = height;
  for (quint32 i = 0; i < lines; ++i) {
    OcrLine line;
    qint32 left = 0, top = 0, lineWidth = 0, lineHeight = 0;
    bool hasConfidence = false;
    double confidence = 0;
    in >> line.text >> left >> top >> lineWidth >> lineHeight >> hasConfidence >> confidence;
    if (in.status() != QDataStream::Ok) return std::nullopt;
    line.left = left;
    line.top = top;
    line.width = lineWidth;
    line.height = lineHeight;
    // The number is in the file for each line, as 0.0 when there was none; the flag tells a
    // missing confidence from a real zero.
    if (hasConfidence) line.confidence = confidence;
    result.lines.append(std::move(line));
  }
  quint32 end = 0;
  in >> end;
  // A file cut short reads as none.
  if (in.status() != QDataStream::Ok || end != kRecognisedMagic) return std::nullopt;
  return result;
}

bool KeptPages::keepRecognised(int page, const OcrPage& recognised) {
  if (!ready()) return false;
  QByteArray bytes;
  {
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    out << kRecognisedMagic << kRecognisedVersion << qint32(recognised.width) << qint32(recognised.height)
        << quint32(recognised.lines.size());
    for (const OcrLine& line : recognised.lines)
      out << line.text << qint32(line.left) << qint32(line.top) << qint32(line.width) << qint32(line.height)
          << line.confidence.has_value() << line.confidence.value_or(0.0);
    out << kRecognisedMagic;
  }
  if (!writeWhole(pagePath(page, ".ocr"), bytes)) return false;
  QFile::remove(pagePath(page, ".png"));
  QFile::remove(pagePath(page, ".pixels"));
  return true;
}

bool KeptPages::hasPixels(int page) const { return m_ready && QFileInfo(pagePath(page, ".pixels")).isFile(); }

std::optional<RenderedPage> KeptPages::pixels(int page) const {
  if (!m_ready) return std::nullopt;
  QFile file(pagePath(page, ".pixels"));
  if (!file.open(QIODevice::ReadOnly) || file.size() < kPixelsHead) return std::nullopt;
  QDataStream in(&file);
  quint32 magic = 0, width = 0, height = 0;
  in >> magic >> width >> height;
  // The size must match exactly: 100 × 50 pixels at 4 bytes each need 20000 bytes, and 20012 with
  // the head. Checked before the read, so that a damaged head cannot ask for a huge buffer.
  if (in.status() != QDataStream::Ok || magic != kPixelsMagic || width == 0 || height == 0 ||
      width > kLargestSide || height > kLargestSide || file.size() != kPixelsHead + qint64(width) * height * 4)
    return std::nullopt;
  RenderedPage drawn;
  drawn.width = int(width);
  drawn.height = int(height);
  // The stream has taken just the 12 bytes of the head, so this read begins at the first pixel.
  drawn.bgra = file.read(qint64(width) * height * 4);
  if (drawn.bgra.size() != qint64(width) * height * 4) return std::nullopt;
  return drawn;
}

bool KeptPages::keepPixels(int page, const RenderedPage& drawn) const {
  // Tests m_ready instead of calling ready(), which would change an object that other threads may
  // be reading; so ready() must have succeeded, or the constructor taken the folder over,
  // beforehand.
  if (!m_ready || drawn.width <= 0 || drawn.height <= 0 ||
      drawn.bgra.size() != qint64(drawn.width) * drawn.height * 4)
    return false;
  QByteArray head;
  {
    QDataStream out(&head, QIODevice::WriteOnly);
    out << kPixelsMagic << quint32(drawn.width) << quint32(drawn.height);
  }
  return writeWhole(pagePath(page, ".pixels"), head, drawn.bgra);
}

std::optional<KeptPages::Image> KeptPages::image(int page) const {
  if (!m_ready) return std::nullopt;
  const QString path = pagePath(page, ".png");
  if (!QFileInfo(path).isFile()) return std::nullopt;
  QImageReader reader(path, "png");
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty()) return std::nullopt;
  return Image{path, size.width(), size.height()};
}

QString KeptPages::imageDraft(int page) {
  // The folder must exist before the caller writes the PNG there; an empty path tells it that
  // nothing can be kept.
  if (!ready()) return {};
  return pagePath(page, ".png.draft");
}

std::optional<KeptPages::Image> KeptPages::keepImage(int page, int width, int height) {
  if (!m_ready) return std::nullopt;
  const QString draft = pagePath(page, ".png.draft");
  const QString path = pagePath(page, ".png");
  if (std::rename(QFile::encodeName(draft).constData(), QFile::encodeName(path).constData()) == 0) {
    QFile::remove(pagePath(page, ".pixels"));
    return Image{path, width, height};
  }
  QFile::remove(draft);
  return std::nullopt;
}

// Leaves the folder and its identity, so the object stays ready and the page can be kept anew.
void KeptPages::dropPage(int page) {
  if (!m_ready) return;
  QFile::remove(pagePath(page, ".pixels"));
  QFile::remove(pagePath(page, ".png"));
  QFile::remove(pagePath(page, ".ocr"));
}

}  // namespace cartolan
