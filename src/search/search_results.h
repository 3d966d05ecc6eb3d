// The values a keyword search gives: the matching passages of one file
// (SearchHit), one file with its best passages (FileGroup), and the whole
// result in fused order (SearchResults). Plain immutable values; safe to copy
// and to hand to any thread.
#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace cartolan {

// One matching passage of a file.
struct SearchHit {
  qint64 chunkId = 0;
  qint64 fileId = 0;
  QString ext;      // the file's extension
  QString excerpt;  // a short window of the passage around the first query word
  QString source;   // chunk.source: "text", or "ocr" for text recognised on page images
  std::optional<qint64> pageFrom;
  std::optional<qint64> pageTo;
  std::optional<qint64> pageCount;  // the file's
  std::optional<double> ocrConfMin;  // lowest recognition confidence, 0 to 1

  bool isOcr() const { return source == QLatin1String("ocr"); }
  // Where the passage is: "pdf · p.12–13", "pdf · p.4", or the bare extension
  // for a passage without pages.
  QString locator() const;

  bool operator==(const SearchHit&) const = default;
};

// One file of a result with at most three of its passages, best first.
struct FileGroup {
  qint64 fileId = 0;
  QString displayName;
  QString relPath;
  QString ext;
  QList<SearchHit> hits;
  std::optional<qint64> pageCount;
  std::optional<QString> uri;
  bool fullyIndexed = false;  // read all the way through
  double titleScore = 0.0;    // how well the file's name matches the query words; 0 for no match
  std::optional<double> meaningScore;  // cosine similarity when meaning search found the file
  bool fromKeyword = true;    // false only for a file that meaning search alone found
  // A passage of the file holds every word of the question. Only a broadened
  // search (some files held only some of the words) has groups without it.
  bool holdsEveryWord = true;

  // True when any hit's text was recognised on page images.
  bool hasOcr() const;

  bool operator==(const FileGroup&) const = default;
};

struct SearchResults {
  QList<FileGroup> groups;  // in fused order
  // The any-word expression was used and found more files than the every-word one.
  bool broadened = false;
  qint64 totalHits = 0;   // matching passages over all matching files, not capped
  qint64 totalFiles = 0;  // files matched by the expression used

  bool operator==(const SearchResults&) const = default;
};

}  // namespace cartolan
