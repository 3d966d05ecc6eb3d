// The reader: what the index holds of one file, its passages in file order as
// one long column of selectable text. Pushed as a full page from the file
// detail screen ("Read" or a passage row) and from a passage on the search
// screen (opened at the cited passage).
//
// The document is read synchronously when the screen is made, 400 passages at
// a time ("Show more" grows the window by 400 and reads it again; the
// passages it adds at the end come in after the loaded ones, the rest of the
// text left as it is). The text is set when the screen is first shown, at
// the width it is shown at; passages far below the view are held back until
// the view comes near them (or find, selecting all or copying needs them),
// standing in the meantime at the height estimated for them. The reading list
// lays out only what is in view or near it, so opening, "Show more", a new
// width or text size cost what the view shows, not the length of the text.
// Opened at
// a passage, the cited passage is drawn as a callout 72 pixels below the top
// of the view, with the page it was recognised from on request. Around the
// text: the offer to carry on from the remembered position, find in the
// loaded passages, reading them aloud, a note on the page in view or an
// existing note connected to the file, the file opened in another program,
// and the app-wide text size.
//
// The reading position (scroll value over the scrollable length) is measured
// once the opening placement is done and on every scroll after it, and saved
// once, when the screen goes: cleared from 0.97 on, stored below. Nothing is
// written without a file row, without passages, with the setting
// "remember_reading_position" off, or for a reader opened at a passage whose
// window does not begin at the file's first passage (its position would not
// measure the file).
//
// The database and the speaker (when given) must outlive the screen.
#pragma once

#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QTextBlock>
#include <QTextCursor>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "index/reader_repository.h"
#include "ui/kit/navigator.h"

class QLabel;
class QVariantAnimation;
class QPushButton;
class QTimer;
class QTextFrame;
class QToolButton;
class QVBoxLayout;

namespace cartolan {

class CartolanDatabase;
class ClampedText;
class DocumentSource;
class FindBar;
class FindController;
class MonoLabel;
class ReadingList;
class SpeakButton;
class Speaker;
class ThumbnailRepository;

class ReaderScreen : public Page {
  Q_OBJECT
 public:
  // How many passages a window grows by.
  static constexpr int kWindowStep = 400;
  // How far below the top of the view the cited passage opens.
  static constexpr int kCitedGap = 72;

  // `chunkId` opens the file at that passage; none opens it from its start.
  // `returnLabel` is the return pill's ("Back to file", "Back to results").
  // Without a `speaker` the app's speaker is used, when there is one.
  // `documents` renders the page images; none: the platform's own, made when
  // first needed.
  ReaderScreen(CartolanDatabase& database, qint64 fileId, std::optional<qint64> chunkId, QString returnLabel,
               Speaker* speaker = nullptr, std::shared_ptr<DocumentSource> documents = nullptr,
               QWidget* parent = nullptr);
  // Saves the reading position first, while everything is still there.
  ~ReaderScreen() override;

  // What is loaded: none when the file has no row.
  const std::optional<ReaderDocument>& document() const { return m_document; }
  // The first OCR rectangle of the cited passage, and the size of the page
  // image it was measured on; each none when unknown.
  const std::optional<RegionBox>& citedRegion() const { return m_region; }
  const std::optional<QSize>& ocrPageSize() const { return m_ocrPageSize; }
  // The reading position shown in the bottom bar, 0..1.
  double progress() const { return m_progress; }
  bool offersResume() const { return m_resumeOffered; }
  bool showsSourcePage() const { return m_showPage; }
  int window() const { return m_window; }
  // True once the opening placement is done (after the first frame shown).
  bool isPlaced() const { return m_placed; }
  // The reading list; null without passages or without a file row. Its text
  // is set when the screen is first shown (or a passage is asked for).
  ReadingList* readingList() const { return m_list; }
  FindController* findController() const { return m_find; }
  // The block of the loaded passage at `index` (find block `index`); a
  // passage still held back is put into the text first.
  QTextBlock passageBlock(int index) const;
  // The first page of the first laid-out passage whose bottom lies below the
  // top of the view and that has a first page; none without one.
  std::optional<int> pageInView() const;
  // The loaded passages' texts with a blank line between them.
  QString textToReadAloud() const;
  // Whether the file has a location to open and render.
  bool hasLocation() const;
  // The utterance key of this file: "document:<file id>".
  QString utteranceKey() const;

  // The actions behind the screen's controls and the anchors of its text.
  void toggleFind();
  void carryOn();
  void fromTheStart();
  void showMore();
  void setShowsSourcePage(bool shown);
  void openExternally();
  void writeNote();
  void connectNote();
  void nextTextSize();
  // Pops the page when it is the navigator's top page and may go.
  void goBack();

  // The anchors of the text's actions.
  static const QUrl kPreviewAnchor;
  static const QUrl kShowPageAnchor;
  static const QUrl kHidePageAnchor;
  static const QUrl kMoreAnchor;
  static const QUrl kOpenAnchor;

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  enum class PictureState { idle, waiting, ready, failed };
  struct Picture {
    PictureState state = PictureState::idle;
    QImage image;
  };

  // Building the page.
  QWidget* makeAppBar();
  QWidget* makeResumeBar();
  QWidget* makeBottomBar();
  QWidget* makeNothingRead();
  // Sets the text, once, when it is first needed.
  void ensureText();
  void buildText();
  void rebuildKeepingPlace();
  void insertHeader(QTextCursor& cursor);
  // Passages from..to-1, the cited one in its callout.
  void insertPassages(QTextCursor& cursor, int from, int to);
  void insertPassage(QTextCursor& cursor, int index);
  void insertCited(QTextCursor& cursor, int index);
  void insertSourcePage(QTextCursor& cursor);
  void insertPictureCard(QTextCursor& cursor, const QString& name, const QString& caption, bool accent,
                         std::optional<QUrl> anchor);
  void insertMore(QTextCursor& cursor);
  // Passages far below the view are held back in the reserve block until the
  // view comes near them or something needs them.
  void holdBack(QTextCursor& cursor);
  // Tells the layout which passages are held back; `added`: new ones came,
  // estimated with what is learnt now.
  void refreshReserve(bool added);
  // Puts the held-back passages before `end` into the text.
  void insertUpTo(int end);
  // Puts in the held-back passages down to `bottom`; true when it added any.
  bool fillTo(qreal bottom);
  QString moreCount() const;
  // Adds the passages of a window that grew at its end after the loaded ones;
  // false (nothing changed) for any other window.
  bool appendPassages(ReaderDocument& grown);
  void insertEnd(QTextCursor& cursor);
  void insertOpenButton(QTextCursor& cursor);
  void insertImage(QTextCursor& cursor, const QString& name, const QImage& image, QSizeF size,
                   std::optional<QUrl> anchor);
  // The image of that resource name selected, while the text still has it.
  std::optional<QTextCursor> imageAt(const QString& name) const;
  void replaceImage(const QString& name, const QImage& image, QSizeF size);

  // Pictures in the text.
  std::shared_ptr<DocumentSource> documents();
  ThumbnailRepository* thumbnails();
  QImage coverImage() const;
  QImage pictureImage(const QString& name, qreal width, QSizeF* size) const;
  void startPictures();
  void loadPicture(const QString& name);
  void settlePicture(const QString& name);
  void fitToWidth();
  QString clampedName(qreal width) const;

  // Where the reader is: the first passage in view, by its chunk, and its
  // top's distance from the top of the view.
  struct Place {
    int value = 0;
    std::optional<qint64> chunk;
    qreal offset = 0;
    qreal height = 0;  // the passage's height then
  };
  Place currentPlace() const;
  // Scrolls back to the place after the text changed.
  void restorePlace(const Place& place);

  // Reading.
  void onAnchor(const QUrl& anchor);
  void onScroll();
  void placeAtOpening();
  void syncFind();
  void onFind();
  void markFound();
  void revealPassage(int index);
  // Scrolls to where `target` says, asked again at every step (what is laid
  // out on the way may move it) and once more at the end.
  void animateTo(std::function<int()> target, int milliseconds, bool outCubic);
  int scrollTarget() const;
  void stepScroll(double step);
  void settleScroll();
  void saveProgress();
  void refreshProgress();
  void refreshTextSize();
  void attachSpeaker();
  void fitReturnPill();

  CartolanDatabase& m_database;
  qint64 m_fileId;
  std::optional<qint64> m_chunkId;
  QString m_returnLabel;
  QPointer<Speaker> m_givenSpeaker;
  std::shared_ptr<DocumentSource> m_documents;
  std::unique_ptr<ThumbnailRepository> m_thumbs;
  bool m_remember = true;

  std::optional<ReaderDocument> m_document;
  // What became of the file, in the words of its page, when something kept
  // its text from the reader: the state line and its reason.
  std::optional<QString> m_troubleLine;
  std::optional<QString> m_troubleReason;
  bool m_readInPart = false;
  bool m_unreadable = false;  // failed for good: no read is to come
  bool m_present = true;  // false: gone from its folder, nothing there to open
  std::optional<RegionBox> m_region;
  std::optional<QSize> m_ocrPageSize;
  double m_progress = 0;  // as shown: it follows in steps
  double m_position = 0;  // as measured at the last scroll: what is saved
  bool m_showPage = false;
  bool m_resumeOffered = false;
  int m_window = kWindowStep;
  bool m_placed = false;
  bool m_everShown = false;
  bool m_saved = false;
  bool m_rebuilding = false;
  bool m_textBuilt = false;
  bool m_editing = false;  // the text is being changed
  qreal m_builtScale = 1.0;
  // The place as it stood at the last scroll at the text's own scale: a new
  // scale lays the text out again (and moves it) before the screen hears of
  // it.
  std::optional<Place> m_settledPlace;

  // The text's parts, valid until the next build.
  QList<QTextBlock> m_passageBlocks;
  int m_inserted = 0;       // passages 0..m_inserted-1 are in the text
  QTextBlock m_reserveBlock;  // where the rest stand, while there are any
  QTextBlock m_nameBlock;
  QTextBlock m_moreBlock;                // the "<n> of <total> passages" line, while there are more
  QPointer<QTextFrame> m_citedFrame;     // the cited passage's callout
  QHash<QString, QTextCursor> m_images;  // an image's place, by its resource name
  QHash<QString, Picture> m_pictures;     // page pictures, by resource name; kept across builds
  std::optional<QByteArray> m_coverBytes;
  bool m_coverAsked = false;

  FindController* m_find = nullptr;
  ReadingList* m_list = nullptr;
  QVBoxLayout* m_column = nullptr;
  QWidget* m_resumeBar = nullptr;
  FindBar* m_findBar = nullptr;
  QLabel* m_resumeText = nullptr;
  QWidget* m_progressLine = nullptr;
  MonoLabel* m_percent = nullptr;
  QPushButton* m_returnPill = nullptr;
  QToolButton* m_findToggle = nullptr;
  QToolButton* m_textSize = nullptr;
  QWidget* m_speakSlot = nullptr;
  SpeakButton* m_speak = nullptr;
  QPointer<Speaker> m_speakerShown;  // the speaker m_speak reads with
  QVariantAnimation* m_scrollAnimation = nullptr;
  int m_scrollFrom = 0;
  std::function<int()> m_scrollTarget;
  QTimer* m_fitTimer = nullptr;
};

// Pushes the reader over the page of `context`'s navigator and ends when it
// is popped; nothing when there is no navigator.
QCoro::Task<> openReader(QWidget* context, CartolanDatabase& database, qint64 fileId, std::optional<qint64> chunkId,
                         QString returnLabel, Speaker* speaker = nullptr);

}  // namespace cartolan
