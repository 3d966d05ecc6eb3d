// The sources pane of the search screen: what a run found, as a scrolling
// list. Above it a row of type chips narrows the user's files by extension;
// the list holds a summary of the user's files, one card per source in the
// merged order (file cards for the user's files, work cards for Vantorel's
// online library) and the notices of the online part.
//
// The pane is a widget the screen keeps for its whole life; the screen hands
// it its state (SourcesPaneState) at every redraw and the pane builds its
// cards again only when what they show changed. An online answer arriving
// piece by piece, and its end, never rebuild it: the waiting notice goes
// where it stands, and the cards' find blocks move along as the answer's
// blocks before them grow in number. Find highlights follow the find
// controller without a rebuild. The list keeps its scroll position across
// rebuilds.
//
// Every card row carries the text form of its RankedRef ("local[3]",
// "vantorel[0]") as its objectName: scrollToKey finds rows by it. All rows
// are made at once, so a card is found without stepping the list.
//
// From a card the user opens a passage in the reader, a file in its own
// program or its details, reads a passage aloud, writes a note on a citation,
// and saves or opens an online source. User-interface thread only.
#pragma once

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "search/citation_groups.h"
#include "search/rank_fusion.h"
#include "search/retrieved_results.h"
#include "search/search_results.h"
#include "ui/ask/scope_choice.h"

class QAbstractButton;
class QScrollArea;
class QVBoxLayout;

namespace cartolan {

class CartolanDatabase;
class FindController;
class FoundText;
class SavedRepository;
class Speaker;
class ThumbnailRepository;

// The state of one type chip, in the order a tap cycles it.
enum class ChipState { off, only, notThis };

// The chip's next state: off → only → not → off.
ChipState nextChipState(ChipState state);

// What a note on a citation is about: a passage of the user's files (file id
// and first page) or a passage of an online work (title, chapter, label).
struct Cited {
  std::optional<qint64> fileId;
  std::optional<qint64> page;
  std::optional<QString> title;
  std::optional<QString> chapter;
  std::optional<QString> label;
};

// Everything the pane shows, taken from the screen's state at a redraw.
struct SourcesPaneState {
  bool wantsLocal = false;
  bool wantsRemote = false;
  SearchMode mode = SearchMode::keyword;
  std::optional<SearchResults> results;  // the user's files, before narrowing
  QList<FileGroup> visible;              // the groups that pass the narrowing
  GroupedSources<RetrievedItem> remote;  // the online citation groups
  QList<RankedRef> order;                // one ref per card
  std::optional<RetrievedResults> online;
  bool onlineWaiting = false;
  qint64 elapsed = 0;
  qint64 embeddingTime = 0;
  QSet<QString> onlyTypes;
  QSet<QString> notTypes;
  QString lastQuery;
  std::optional<RankedRef> flashed;
  // The find block of each card's title by the card's key, counted from the
  // first card's block; a card without one has no highlights.
  QHash<QString, int> titleBlocks;
  // The find block the first card's blocks begin at: after the answer's.
  int cardBlocksFrom = 0;
  // The run the results come from: a new run's list opens at its top.
  quint64 run = 0;

  bool operator==(const SourcesPaneState&) const = default;
};

// What the pane's actions need of the screen; the references and pointers
// are borrowed and must outlive the pane.
struct SourcesPaneContext {
  CartolanDatabase* database = nullptr;
  SavedRepository* saved = nullptr;
  ThumbnailRepository* thumbnails = nullptr;
  Speaker* speaker = nullptr;  // none: no read-aloud buttons
  // Runs the saved-items exchange after a source was saved or removed.
  std::function<QCoro::Task<>()> syncSaved;
  // Opens the details page of a file; without it "Details" is disabled.
  std::function<void(qint64 fileId)> openDetails;
};

class SourcesPane : public QWidget {
  Q_OBJECT
 public:
  // More items than this would be built lazily by a list that builds as it
  // scrolls; this one builds every row at once (see the file comment).
  static constexpr int kEagerItems = 40;

  explicit SourcesPane(SourcesPaneContext context, QWidget* parent = nullptr);
  ~SourcesPane() override;

  // Shows the state: builds the chips and the list again when what they
  // show differs from the state shown; the flash, the waiting notice beside
  // listed works and where the cards' find blocks begin change in place;
  // the online answer's text and its end change nothing.
  void setState(const SourcesPaneState& state);
  const SourcesPaneState& state() const { return m_state; }
  // Builds again whatever the state (the saved marks are read afresh).
  void rebuild();
  // How many times the pane was built.
  int builds() const { return m_builds; }

  // The find controller whose matches the cards highlight; not owned; null
  // for none.
  void setFindController(FindController* find);

  // The scrolling list; its position is the screen's sources scroll position.
  QScrollArea* list() const { return m_scroll; }
  // The row of a card, by its ref, or null.
  QWidget* rowOf(const RankedRef& ref) const;
  // Whether the row of the ref is drawn flashed.
  bool isFlashShown(const RankedRef& ref) const;

  // The pieces of the pane, as the screen and its tests name them.
  // "<n> files" or "<n> closest files" for the files found, and
  // "<shown> of <n> files" while a type filter shows fewer of them.
  static QString summaryHeading(qint64 shown, qint64 found, SearchMode mode);
  // The files the heading counts as found: in keyword mode every file that
  // holds the words, listed or not; in meaning mode the closest files listed.
  static qint64 filesFound(const SearchResults& results, SearchMode mode);
  // Under the heading of a keyword search that lists fewer files than hold
  // the words: "Only the <n> that match best are listed."; empty otherwise.
  // A broadened search whose listed files all hold every word (`listed` of
  // them; `everyWord` of them do) says that those are the ones listed and
  // that the others hold only some of the words.
  static QString listedNote(qint64 listed, qint64 totalFiles, SearchMode mode, bool broadened = false,
                            qint64 everyWord = 0);
  static QString summaryFigures(qint64 totalHits, qint64 elapsed, qint64 embeddingTime);
  // "pdf · 12 p · 1 passage": the extension, the page count when above 0, the hits.
  static QString factsLine(const FileGroup& group);
  // Under a passage: "pdf · p.7 of 63", "pdf · p.7–8 of 63 · ocr"; the
  // extension alone for a passage without a page or a file of one page.
  static QString locatorLine(const SearchHit& hit);
  // The host of an address without a leading "www."; the address itself when
  // it has no host.
  static QString hostOf(const QString& url);
  // The distinct extensions of the groups, sorted as text.
  static QStringList extensionsOf(const QList<FileGroup>& groups);
  // The tooltip of a note-on-citation button.
  static QString noteTooltip(const Cited& cited);
  // The context label of a note on an online citation: "Title — Chapter", or
  // the title alone without a chapter.
  static QString citationLabel(const QString& title, const QString& chapter);

 Q_SIGNALS:
  // A type chip or "All" changed the narrowing; the screen takes the sets
  // and redraws.
  void typesChanged(const QSet<QString>& onlyTypes, const QSet<QString>& notTypes);
  // A row was tapped while a card was flashed: the flash should go.
  void flashClearRequested();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build();
  QWidget* chipRow();
  // "Few files held every word…", above the first file that holds only some.
  QWidget* broadenedNote();
  QWidget* summary();
  QWidget* sourceRow(const RankedRef& ref, bool bothOrigins);
  QWidget* fileCard(const FileGroup& group, int number, int titleBlock);
  QWidget* passageRow(const SearchHit& hit, int block);
  QWidget* workCard(const SourceGroup<RetrievedItem>& group, int titleBlock);
  QWidget* onlinePassage(const SourceGroup<RetrievedItem>& group, const GroupedPassage<RetrievedItem>& passage,
                         int block);
  QWidget* saveRow(const RetrievedItem& item);
  QAbstractButton* noteButton(const Cited& cited);
  QList<QWidget*> notices();

  void cycle(const QString& extension);
  void clearTypes();
  void openFile(const FileGroup& group);
  void openPassage(const SearchHit& hit);
  void openSource(const QString& url);
  QCoro::Task<> toggleSaved(RetrievedItem item, QString key, bool saved);
  QCoro::Task<> writeNoteOnCitation(Cited cited);
  void showSaved(const QString& key);
  void paintHighlights();
  void showFlash();
  // Registers a text drawn as find block `block` (none below 0); `shift` is
  // where the block's text starts in the shown text.
  void track(FoundText* text, int block, int shift = 0);

  SourcesPaneContext m_context;
  SourcesPaneState m_state;
  bool m_built = false;
  int m_builds = 0;
  QPointer<FindController> m_find;
  QVBoxLayout* m_column = nullptr;
  QPointer<QWidget> m_chips;
  QScrollArea* m_scroll = nullptr;
  struct Tracked {
    QPointer<FoundText> text;
    int block = -1;
    int shift = 0;
  };
  QList<Tracked> m_tracked;
  QList<QPointer<QWidget>> m_rows;  // the card rows, in order
  QPointer<QWidget> m_waiting;      // the waiting notice, when built
  // The save buttons shown, by their saved-item key.
  QMultiHash<QString, QPointer<QAbstractButton>> m_saveButtons;
};

}  // namespace cartolan
