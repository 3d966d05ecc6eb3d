// The reader's view of a file: windows of passages around a target, the
// carried sentence taken off each passage, page labels, OCR boxes and page
// sizes, and the reading position.
#include <gtest/gtest.h>

#include <QDateTime>

#include "index/chunk_repository.h"
#include "index/chunker.h"
#include "index/reader_repository.h"
#include "passage_store_fixture.h"

namespace cartolan {
namespace {

using test::PassageStoreTest;

// Passage i repeats the last sentence of passage i - 1, as the chunker writes
// them; without that repetition every passage reads "Own i.", except the
// first, which has no carried sentence to lose.
QString storedText(int i) {
  // The first passage has two sentences because one of a single sentence hands nothing on. Passage
  // 1 is "Own 0. Own 1." and passage 2 is "Own 1. Own 2.", so each begins with the last sentence
  // of the one before.
  return i == 0 ? QStringLiteral("Start here. Own 0.") : QStringLiteral("Own %1. Own %2.").arg(i - 1).arg(i);
}
QString shownText(int i) { return i == 0 ? storedText(0) : QStringLiteral("Own %1.").arg(i); }

// Adds a way to fill a file with synthetic passages whose wording depends only on their position,
// so a test can work out the expected text of any passage from its index through storedText and
// shownText.
class ReaderRepositoryTest : public PassageStoreTest {
 protected:
  // A file with n passages as the chunker would store them; their ids in order.
  QList<qint64> addPassages(qint64 fileId, int n) {
    QList<Chunk> chunks;
    // The character ranges are made up rather than measured from the text. They only rise without
    // overlapping: passage 3 covers 60 to 75, passage 4 covers 80 to 95.
    for (int i = 0; i < n; ++i) chunks.append(Chunk{storedText(i), i * 20, i * 20 + 15});
    ChunkRepository(db()).replaceChunks(fileId, chunks, ChunkSource::Text);
    return chunkIds(fileId);
  }
};

// Loads a file far larger than the window and one far smaller, with targets at both ends, in the
// middle, missing and foreign, and checks where the window starts and how each passage in it is
// trimmed.
TEST_F(ReaderRepositoryTest, WindowSitsAroundTheTargetWhereTheFileAllows) {
  const qint64 big = addFile(QStringLiteral("big.txt"));
  const qint64 small = addFile(QStringLiteral("small.txt"));
  const QList<qint64> bigIds = addPassages(big, 1000);
  const QList<qint64> smallIds = addPassages(small, 10);

  // firstPosition is the place in the file of the window's first passage. targetIndex counts from
  // the window's start, not the file's, and is -1 when the window has no target.
  struct Case {
    const char* name;
    qint64 file;
    std::optional<qint64> target;
    int firstPosition;
    int count;
    int targetIndex;
  };
  // With a window of 400, about half goes before the target: 500 starts at 300 and sits at index
  // 200. Near an end the window is shifted rather than shortened: 900 would start at 700 and run
  // past 1000, so it starts at 600 with the target at 300, and 100 starts at 0. A target that is
  // unknown or belongs to another file is treated as no target, not as an error.
  const Case cases[] = {
      {"small file, no target", small, std::nullopt, 0, 10, -1},
      {"small file, last passage", small, smallIds[9], 0, 10, 9},
      {"target near the end", big, bigIds[900], 600, 400, 300},
      {"target near the start", big, bigIds[100], 0, 400, 100},
      {"target in the middle", big, bigIds[500], 300, 400, 200},
      {"last passage", big, bigIds[999], 600, 400, 399},
      {"no target", big, std::nullopt, 0, 400, -1},
      {"unknown target", big, 999999, 0, 400, -1},
      {"another file's passage", big, smallIds[3], 0, 400, -1},
  };
  ReaderRepository repo(db());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<ReaderDocument> document = repo.load(c.file, c.target, 400);
    ASSERT_TRUE(document);
    // The total counts the whole file, even when the window shows only 400 of its 1000 passages.
    EXPECT_EQ(document->totalPassages, c.file == big ? 1000 : 10);
    EXPECT_EQ(document->targetIndex, c.targetIndex);
    EXPECT_EQ(document->windowStart, c.firstPosition);
    // This must stop the test on a mismatch, because the loop below indexes the passages up to
    // c.count.
    ASSERT_EQ(document->passages.size(), c.count);
    const QList<qint64>& ids = c.file == big ? bigIds : smallIds;
    for (int i = 0; i < c.count; ++i) {
      const ReaderPassage& passage = document->passages[i];
      ASSERT_EQ(passage.chunkId, ids[c.firstPosition + i]) << i;
      // The window's first passage loses its carried sentence too, against
      // the passage just before the window. The target keeps its own whole,
      // and the passage before it, here all carried sentence, gives it up.
      const int position = c.firstPosition + i;
      // For target 900, passage 899 is stored as "Own 898. Own 899."; it loses the first sentence
      // to passage 898 and the second to the target, so nothing is left. Without a target,
      // targetIndex is -1 and matches neither comparison, so each passage is expected in its
      // trimmed form.
      if (i == c.targetIndex)
        ASSERT_EQ(passage.text, storedText(position)) << i;
      else if (i + 1 == c.targetIndex)
        ASSERT_EQ(passage.text, position == 0 ? QStringLiteral("Start here.") : QString()) << i;
      else
        ASSERT_EQ(passage.text, shownText(position)) << i;
    }
  }
}

// Calls the trimming function directly, without stored passages, to fix when the start of a
// passage may be cut: only when it repeats the closing sentence of the passage before and has more
// text after it.
TEST_F(ReaderRepositoryTest, OnlyATrueCarriedSentenceIsStripped) {
  const QString previous = QStringLiteral("The tide rose. The pier flooded.");
  struct Case {
    const char* name;
    std::optional<QString> previous;
    QString text;
    QString shown;
  };
  // The tail of `previous` is "The pier flooded.". The first case also drops the mixed white space
  // after it. A passage that is nothing but the tail stays whole here, so cutting at the front
  // never empties it.
  const Case cases[] = {
      {"carried sentence and the space after it", previous,
       QStringLiteral("The pier flooded. \n Boats drifted."), QStringLiteral("Boats drifted.")},
      {"no previous passage", std::nullopt, QStringLiteral("The pier flooded. Boats drifted."),
       QStringLiteral("The pier flooded. Boats drifted.")},
      {"does not begin with the tail", previous, QStringLiteral("Boats drifted. The pier flooded."),
       QStringLiteral("Boats drifted. The pier flooded.")},
      {"no longer than the tail", previous, QStringLiteral("The pier flooded."),
       QStringLiteral("The pier flooded.")},
      {"previous has one sentence, so no tail", QStringLiteral("The pier flooded."),
       QStringLiteral("The pier flooded. Boats drifted."), QStringLiteral("The pier flooded. Boats drifted.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stripCarriedOverlap(c.text, c.previous), c.shown);
  }
}

// Prose of `sentences` numbered sentences ("s<n>" is each one's own word), in
// paragraphs of five, long enough for the chunker to cut it into several
// passages, each carrying the last sentence of the one before.
QString prose(int sentences) {
  QString text;
  for (int i = 0; i < sentences; ++i) {
    // The separator goes before a sentence, so the text neither starts nor ends with one. Blank
    // lines fall before sentences 5, 10, 15 and so on, which makes 24 paragraphs of 120 sentences.
    if (i > 0) text += i % 5 == 0 ? QStringLiteral("\n\n") : QStringLiteral(" ");
    text += QStringLiteral("Sentence s%1 tells of the harbour, the tide and the keeper's long watch.").arg(i);
  }
  return text;
}

// Opened at any passage, from text or from page images, the target holds its
// stored words whole (the carried sentence a hit may have been found by
// included), the passage before it ends where it begins, and the window still
// reads the whole text once through.
TEST_F(ReaderRepositoryTest, TheTargetKeepsTheSentenceItSharesWithThePassageBefore) {
  const QString text = prose(120);
  const QList<Chunk> chunks = chunkText(text);
  // These checks guard the test's own premise. If the chunker made too few passages or carried no
  // sentence over, the comparisons below would prove nothing.
  ASSERT_GE(chunks.size(), 4);
  ASSERT_FALSE(chunkOverlapTail(chunks[0].text).isEmpty());
  ASSERT_TRUE(chunks[1].text.startsWith(chunkOverlapTail(chunks[0].text))) << "the chunker carries a sentence";

  const qint64 typed = addFile(QStringLiteral("typed.txt"));
  ChunkRepository(db()).replaceChunks(typed, chunks, ChunkSource::Text);
  // The same prose recognised from page images, ten sentences a page.
  TextAssembly assembly;
  // Each paragraph becomes one page holding a single recognised line, so the 120 sentences give 24
  // pages, numbered from 1.
  const QStringList paragraphs = text.split(QStringLiteral("\n\n"));
  for (int page = 0; page < paragraphs.size(); ++page)
    assembly.addOcrPage(page + 1, OcrPage{{OcrLine{paragraphs[page], 10, 20, 800, 30, 0.9}}, 900, 1200});
  const QList<Chunk> scannedChunks = chunkText(assembly.text());
  ASSERT_GE(scannedChunks.size(), 4);
  const qint64 scanned = addFile(QStringLiteral("scan.pdf"));
  ChunkRepository(db()).replaceChunks(scanned, scannedChunks, ChunkSource::Ocr, &assembly, true, 0.9);

  // Collapses runs of white space to one space and trims the ends, so that paragraph breaks, page
  // breaks and the spaces used to join passages compare as equal. Only the words and their order
  // count.
  const auto words = [](const QString& passage) {
    return passage.simplified();
  };
  ReaderRepository repo(db());
  for (const auto& [file, stored] : {std::pair{typed, chunks}, std::pair{scanned, scannedChunks}}) {
    const QList<qint64> ids = chunkIds(file);
    // The loop uses one index for both the ids and the stored chunks, so they must match one to
    // one.
    ASSERT_EQ(ids.size(), stored.size());
    const QString whole = words(file == typed ? text : assembly.text());
    for (int target = 0; target < ids.size(); ++target) {
      SCOPED_TRACE(testing::Message() << (file == typed ? "text" : "ocr") << " passage " << target);
      const ReaderDocument document = *repo.load(file, ids[target], 400);
      ASSERT_EQ(document.targetIndex, target);
      const QList<ReaderPassage>& shown = document.passages;
      EXPECT_EQ(shown[target].text, stored[target].text);
      // The first passage has none before it, so there is no shared sentence to check. For the
      // others, the numbered word in each sentence makes sure that a match is the carried sentence
      // and not similar prose.
      if (target > 0) {
        const QString carried = chunkOverlapTail(stored[target - 1].text);
        EXPECT_TRUE(shown[target].text.startsWith(carried));
        EXPECT_FALSE(shown[target - 1].text.contains(carried)) << "the shared sentence is shown once";
      }
      QStringList all;
      for (const ReaderPassage& passage : shown) all << passage.text;
      EXPECT_EQ(words(all.join(QLatin1Char(' '))), whole);
    }
    // Opened without a target, every passage loses its carried sentence.
    const ReaderDocument plain = *repo.load(file, std::nullopt, 400);
    // Starts at 1 because the first passage has no predecessor whose tail it could repeat.
    for (int i = 1; i < plain.passages.size(); ++i)
      EXPECT_FALSE(plain.passages[i].text.startsWith(chunkOverlapTail(stored[i - 1].text))) << i;
  }
}

// The counterpart of the test for the start of a passage: here the shown text loses its closing
// sentence, since the next passage, the target, shows it.
TEST_F(ReaderRepositoryTest, OnlyTheSentenceHandedOnIsTakenOffTheEnd) {
  const QString stored = QStringLiteral("The tide rose. The pier flooded.");
  struct Case {
    const char* name;
    QString shown;
    QString stored;
    QString result;
  };
  // White space after the handed sentence does not prevent the match. Unlike cutting at the front,
  // this may leave an empty string, because the target still shows the sentence. A stored passage
  // of one sentence has no tail, so its shown text stays as it is.
  const Case cases[] = {
      {"the handed sentence and the space before it", QStringLiteral("Boats drifted.\n The pier flooded.  "),
       stored, QStringLiteral("Boats drifted.")},
      {"all of it the handed sentence", QStringLiteral("The pier flooded."), stored, QString()},
      {"does not end with it", QStringLiteral("The pier flooded. Boats drifted."), stored,
       QStringLiteral("The pier flooded. Boats drifted.")},
      {"one sentence hands nothing on", QStringLiteral("The pier flooded."), QStringLiteral("The pier flooded."),
       QStringLiteral("The pier flooded.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stripHandedOverlap(c.shown, c.stored), c.result);
  }
}

TEST_F(ReaderRepositoryTest, DocumentCarriesTheFileFactsAndPassageLabels) {
  // The pages start at 4 so that a label taken from a passage's position instead of its page would
  // show up as wrong.
  TextAssembly assembly;
  assembly.addOcrPage(4, OcrPage{{OcrLine{QStringLiteral("Single page words"), 5, 6, 70, 8, 0.7}}, 900, 1200});
  assembly.addOcrPage(5, OcrPage{{OcrLine{QStringLiteral("spread over"), 1, 2, 3, 4, 0.8}}, 900, 1200});
  assembly.addOcrPage(6, OcrPage{{OcrLine{QStringLiteral("three pages"), 9, 9, 9, 9, 0.9}}, 900, 1200});
  const QString text = assembly.text();
  // The offset where page 5 begins in the assembled text. A chunk from here to the end covers
  // pages 5 and 6, which gives the passage with a page range.
  const int onPage5 = int(text.indexOf(QStringLiteral("spread")));

  const qint64 file = addFile(QStringLiteral("Scan.PDF"));
  // The NULL count adds nothing, so pagesRead is expected to be the 3 text layer pages alone, out
  // of 12.
  db().execute("UPDATE file SET page_count = 12, text_layer_pages = 3, scanned_pages = NULL WHERE id = ?", file);
  ChunkRepository chunks(db());
  chunks.replaceChunks(file, {Chunk{QStringLiteral("Single page words"), 0, 17}}, ChunkSource::Ocr, &assembly,
                       true, 0.7);
  chunks.appendChunks(file, {Chunk{text.mid(onPage5), onPage5, int(text.size())}}, &assembly, 0.8,
                      ChunkSource::Ocr);
  // Without an assembly there is nothing to map characters to pages, so this passage has no page
  // label, no confidence and no regions.
  chunks.appendChunks(file, {Chunk{QStringLiteral("Typed words."), 0, 12}}, nullptr, std::nullopt,
                      ChunkSource::Text);

  ReaderRepository repo(db());
  // An id that no file has gives no document at all, unlike a file without passages, which gives
  // an empty one further down.
  EXPECT_FALSE(repo.load(file + 100, std::nullopt, 400));
  const ReaderDocument document = *repo.load(file, std::nullopt, 400);
  EXPECT_EQ(document.displayName, QStringLiteral("Scan.PDF"));
  EXPECT_EQ(document.relPath, QStringLiteral("Scan.PDF"));
  EXPECT_EQ(document.extension, QStringLiteral("pdf"));
  EXPECT_EQ(document.uri, path(QStringLiteral("Scan.PDF")));
  EXPECT_EQ(document.sizeBytes, 1234);
  EXPECT_EQ(document.pageCount, 12);
  EXPECT_EQ(document.pagesRead, 3);
  EXPECT_FALSE(document.readFraction);
  EXPECT_FALSE(document.isEmpty());

  ASSERT_EQ(document.passages.size(), 3);
  const ReaderPassage& single = document.passages[0];
  const ReaderPassage& spread = document.passages[1];
  const ReaderPassage& typed = document.passages[2];
  EXPECT_EQ(single.pageLabel(), QStringLiteral("p.4"));
  EXPECT_EQ(spread.pageLabel(), QStringLiteral("p.5\u20136"));
  EXPECT_EQ(typed.pageLabel(), std::nullopt);
  EXPECT_TRUE(single.isOcr());
  EXPECT_FALSE(typed.isOcr());
  EXPECT_EQ(single.ocrConfidenceMin, 0.7);
  EXPECT_EQ(typed.ocrConfidenceMin, std::nullopt);
  // A start page without an end page must read as a single page, not as an open range.
  ReaderPassage pageWithoutEnd;
  pageWithoutEnd.pageFrom = 7;
  EXPECT_EQ(pageWithoutEnd.pageLabel(), QStringLiteral("p.7"));

  // One box per recognised line, led by its page number. Page 4 is absent because its characters
  // lie before this passage's range.
  EXPECT_EQ(repo.regionsFor(spread.chunkId), (QList<RegionBox>{{5, 1, 2, 3, 4}, {6, 9, 9, 9, 9}}));
  EXPECT_TRUE(repo.regionsFor(typed.chunkId).isEmpty());

  const qint64 empty = addFile(QStringLiteral("empty.pdf"));
  const ReaderDocument none = *repo.load(empty, std::nullopt, 400);
  EXPECT_TRUE(none.isEmpty());
  EXPECT_EQ(none.totalPassages, 0);
  EXPECT_EQ(none.pagesRead, 0);
  EXPECT_EQ(none.pageCount, std::nullopt);
}

TEST_F(ReaderRepositoryTest, OcrPageSizeOnlyForPagesReadFromAnImage) {
  const qint64 file = addFile(QStringLiteral("mixed.pdf"));
  // Page 3 was read from an image but has a width of 0, so it has no usable size. Page 5, asked
  // for below, has no row at all. Both must give nothing, just like the pages not read by OCR.
  ChunkRepository(db()).replacePages(file, {{1, PageTextSource::Text, std::nullopt, std::nullopt},
                                            {2, PageTextSource::Ocr, 1700, 2200},
                                            {3, PageTextSource::Ocr, 0, 2200},
                                            {4, PageTextSource::None, std::nullopt, std::nullopt}});
  ReaderRepository repo(db());
  EXPECT_EQ(repo.ocrPageSize(file, 2), QSize(1700, 2200));
  for (int page : {1, 3, 4, 5}) EXPECT_EQ(repo.ocrPageSize(file, page), std::nullopt) << page;
}

TEST_F(ReaderRepositoryTest, ReadingPositionIsClampedTimedAndCleared) {
  const qint64 file = addFile(QStringLiteral("a.txt"));
  addPassages(file, 3);
  ReaderRepository repo(db());
  // Values outside 0 to 1 are pulled to the nearer end: 1.3 becomes 1.0 and -0.2 becomes 0.0. The
  // stored values are exact in binary, so they can be compared for equality.
  for (auto [given, stored] : {std::pair{1.3, 1.0}, {-0.2, 0.0}, {0.25, 0.25}}) {
    // The clock is read on both sides of the save, and the bounds are inclusive because all three
    // readings may fall in the same millisecond.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    repo.saveProgress(file, given);
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    EXPECT_EQ(repo.load(file, std::nullopt, 400)->readFraction, stored) << given;
    const qint64 readAt = db().queryInteger("SELECT read_at FROM file WHERE id = ?", file);
    EXPECT_GE(readAt, before);
    EXPECT_LE(readAt, after);
  }
  repo.clearProgress(file);
  EXPECT_EQ(repo.load(file, std::nullopt, 400)->readFraction, std::nullopt);
  // Clearing removes the time along with the fraction. The count is over the whole table, so it
  // relies on this test having added just one file.
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM file WHERE read_at IS NULL"), 1);
}

TEST_F(ReaderRepositoryTest, UnreadablePassageFailsTheLoad) {
  const qint64 file = addFile(QStringLiteral("a.txt"));
  addPassages(file, 3);
  // A single zero byte is not a gzip stream, so this passage cannot be unpacked. The other two
  // stay readable, yet the load must throw rather than return a document with a gap.
  db().execute("UPDATE chunk SET text_gz = x'00' WHERE ord = 1 AND file_id = ?", file);
  EXPECT_ANY_THROW(ReaderRepository(db()).load(file, std::nullopt, 400));
}

}  // namespace
}  // namespace cartolan
