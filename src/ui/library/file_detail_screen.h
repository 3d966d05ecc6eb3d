// The page of one file of the library: what the file is (thumbnail, name,
// relative path, format, size, pages), how indexing read it, and what can be
// done with it: read its passages, open it in another program, read it again
// now or with the next run, put tags on it, write or connect notes, see the
// other formats of the same title that were set aside, and look through its
// first 40 passages, each of which opens the reader there. Find in page
// searches the name, the path and the excerpts shown.
//
// Everything is read synchronously on the user-interface thread when the page
// is made and again on every reload: after each change it makes and whenever
// a page it opened (the reader, the note editor, a picker) closes. A reload
// that fails keeps what was shown. Every action is guarded: its failure shows
// in a snack bar and changes nothing else.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>

#include "data/note_repository.h"
#include "data/tag_repository.h"
#include "ui/kit/navigator.h"
#include "ui/kit/theme.h"

class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace cartolan {

class AppBar;
class CartolanDatabase;
class FindBar;
class FindController;
class IndexController;
class TextRunsView;
class ThumbnailRepository;

// The columns of a file's row that the page shows.
struct FileFacts {
  QString displayName;
  QString relPath;
  QString ext;
  QString uri;  // empty: the file has no location to open
  std::optional<qint64> sizeBytes;
  std::optional<qint64> pageCount;
  QString indexStatus;  // "pending", "passA", "indexed", "failed" or "skipped"
  qint64 textLayerPages = 0;
  qint64 scannedPages = 0;
  std::optional<qint64> primaryFileId;  // set on another format of a title indexed as another file
  bool textLayerRejected = false;       // its own text was unreadable, and its pages were recognised instead
  bool present = true;                  // false: gone from its folder at the last look (the row is kept)
  // The quick read's job: its state ("queued", "running", "done", "failed";
  // empty without a job) and the error of its last failed attempt.
  QString quickJobState;
  std::optional<QString> quickError;
  // When a queued quick read that failed before may be tried again
  // (milliseconds since the epoch); none for any other job.
  std::optional<qint64> quickRetryAt;
  // Why the deep read stored only part of the file, when it did: the text
  // went past the reader's budget, or the deep read gave up on the file.
  std::optional<QString> readInPart;

  bool operator==(const FileFacts&) const = default;
};

// Another format of the same title, set aside as a duplicate of this file.
struct OtherFormat {
  QString displayName;
  QString ext;

  bool operator==(const OtherFormat&) const = default;
};

// One of the first passages of the file.
struct PassageHead {
  qint64 id = 0;
  qint64 ord = 0;
  std::optional<qint64> pageFrom;
  QString source;  // "text" or "ocr"

  bool operator==(const PassageHead&) const = default;
};

// What one load reads.
struct FileDetail {
  FileFacts file;
  QList<OtherFormat> otherFormats;  // by extension
  QList<PassageHead> passages;      // the first kFirstPassages, by order
  qint64 passageCount = 0;
  QStringList excerpts;  // one per passage, in the same order
  QList<Note> notes;     // by page, then creation
  QList<Tag> tags;       // by name

  static constexpr int kFirstPassages = 40;

  bool operator==(const FileDetail&) const = default;
};

// Reads the file's page; none when the file has no row. Database errors pass on.
std::optional<FileDetail> loadFileDetail(CartolanDatabase& database, qint64 fileId);
// Reads the file's facts alone, as the page does (the reader says the same of
// the file); none when the file has no row. Database errors pass on.
std::optional<FileFacts> loadFileFacts(CartolanDatabase& database, qint64 fileId);

// Whether the file's quick read failed for good because it needs a password:
// reading it again cannot help, so it is not offered.
bool lockedByPassword(const FileFacts& file);
// What the page says in place of the offer to index such a file again.
inline const QString kLockedNote =
    QStringLiteral("It needs a password, so indexing it again cannot help.");

// What Open and Read say of a file that is no longer where its row says.
inline const QString kGoneFromFolder = QStringLiteral("That file is no longer in its folder.");
// True when the file at `location` is gone from its folder; it is then
// marked missing, as looking through its folder again would mark it. False,
// changing nothing, for a file that is there or has no location.
bool markedGone(CartolanDatabase& database, qint64 fileId, const QString& location);

// A passage's text as one line: every run of white space one space, trimmed,
// and from 261 characters on cut to its first 260 followed by "…".
QString excerptOf(const QString& text);

// How the file was read: a label and, for most states, a detail; the reason
// why it could not be read, when it could not.
struct ReadState {
  QString label;
  std::optional<QString> detail{};
  std::optional<QString> reason{};
  // Why nothing, or not all, could be read, when that is so: the screens
  // that show no state line of their own (the reader) say these.
  enum class Trouble { none, missing, unreadable, retrying, readInPart };
  Trouble trouble = Trouble::none;

  bool operator==(const ReadState&) const = default;
};
// `nowMs` (milliseconds since the epoch) tells a retry still to come from
// one whose time has come.
ReadState readStateOf(const FileFacts& file, qint64 nowMs);
// The label and, when there is one, the detail, joined as the page shows them.
QString readStateLine(const ReadState& state);
// The time of a retry to come as the screens write it: "14:05" today, the
// date before it on another day.
QString retryTimeText(qint64 atMs, qint64 nowMs);
// The file's pages as the screens write them ("<n> p"), or none: for a file
// without pages (plain text, office and e-book files, read as one page) or
// without a page count above 0.
std::optional<QString> pagesText(const QString& ext, std::optional<qint64> pageCount);

// The facts line under the name: the extension, the size in MB with one
// decimal, and "<n> p" when the file has pages (pagesText), joined with " · ".
QString factsLineOf(const FileFacts& file);

class FileDetailScreen : public Page {
  Q_OBJECT
 public:
  // The shortest time the spinner of "Index now" shows.
  static constexpr std::chrono::milliseconds kMinimumReading{650};
  // How long the snack bars of reading again last.
  static constexpr std::chrono::milliseconds kSnackDuration{5000};
  // The label of the reader's way back to this page.
  static inline const QString kBackToFile = QStringLiteral("Back to file");

  // `database` must outlive the page. `indexController` is the app's, which
  // reads one file at once and tells whether a run is going on; without one
  // the page makes its own when "Index now" is first chosen.
  FileDetailScreen(CartolanDatabase& database, qint64 fileId, IndexController* indexController,
                   QWidget* parent = nullptr);
  ~FileDetailScreen() override;

  qint64 fileId() const { return m_fileId; }
  // What is shown; none for a file without a row.
  const std::optional<FileDetail>& detail() const { return m_detail; }
  // True while "Index now" reads the file.
  bool isReadingNow() const { return m_readingNow; }
  FindController* findController() const { return m_find; }
  // The page's scrolling column.
  QScrollArea* scrollArea() const { return m_scroll; }

  // Reads everything again and shows it; keeps what was shown when reading fails.
  void reload();

  // The page's actions, as its controls start them.
  void toggleFind();
  // Asks whether to read the file now or with the next run; nothing while it is being read.
  void requestReindex();
  void openExternally();
  void read(std::optional<qint64> chunkId = std::nullopt);
  void writeNote();
  void connectNote();
  void changeTags();
  void showPreview();

 protected:
  void showEvent(QShowEvent* event) override;

  // Builds the page afresh from what was read last and hands find its blocks.
  void rebuild();

  bool m_readingNow = false;

 private:
  // Reads the file now and says how it went; the spinner shows at least kMinimumReading.
  static QCoro::Task<> indexNow(QPointer<FileDetailScreen> self);
  void queue();
  IndexController* controller();
  // When the file is gone from its folder: marks it missing, shows its page
  // so and says it; true then.
  bool sayIfGone();

  QWidget* header(QWidget* parent);
  QWidget* actions(QWidget* parent);
  QWidget* readState(QWidget* parent);
  QWidget* tagsSection(QWidget* parent);
  QWidget* notesSection(QWidget* parent);
  QWidget* otherFormats(QWidget* parent);
  QWidget* passages(QWidget* parent);
  QWidget* passageRow(int index, QWidget* parent);
  TextRunsView* findText(qsizetype block, const QString& text, const TextStyle& style, QWidget* parent);

  // Redraws what find changes: the toggle and the highlights.
  void onFind();
  ThumbnailRepository* thumbnails();

  CartolanDatabase& m_database;
  const qint64 m_fileId;
  QPointer<IndexController> m_indexController;
  std::shared_ptr<IndexController> m_ownController;  // only without the app's; shared with a read in progress
  std::unique_ptr<ThumbnailRepository> m_thumbs;

  std::optional<FileDetail> m_detail;
  bool m_focused = false;

  FindController* m_find = nullptr;
  AppBar* m_appBar = nullptr;
  QToolButton* m_findToggle = nullptr;
  FindBar* m_findBar = nullptr;
  QScrollArea* m_scroll = nullptr;
  // The texts find searches, by block, as built now: name, path, excerpts.
  QList<QPointer<TextRunsView>> m_findTexts;
  QList<TextStyle> m_findStyles;
};

// Pushes the page of the file over the page of `context`'s navigator and ends
// when it is popped; nothing when there is no navigator. What making the page
// throws (a database error) is thrown here, and nothing is pushed.
QCoro::Task<> openFileDetail(QWidget* context, CartolanDatabase& database, qint64 fileId,
                             IndexController* indexController);

}  // namespace cartolan
