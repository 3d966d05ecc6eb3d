// Passages cut from assembled texts: sizes, headings, sentence groups, hard
// slices and the one-sentence overlap, on made-up and on real texts.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPdfDocument>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "index/chunker.h"
#include "index/text_assembly.h"
#include "support/fixtures.h"

namespace cartolan {

static void PrintTo(const Chunk& c, std::ostream* os) {
  *os << "Chunk(" << c.charFrom << ", " << c.charTo << ", \"" << c.text.left(60).toStdString()
      << (c.text.size() > 60 ? "..." : "") << "\")";
}

namespace {

const QString kSep = QStringLiteral("\n\n");

// A paragraph of exactly `length` units made of short sentences, tagged so
// that no two paragraphs are alike.
QString paragraph(int tag, int length) {
  QString text = QStringLiteral("Paragraph %1 begins. ").arg(tag);
  while (text.size() < length) text += QStringLiteral("The harbour light turned again. ");
  text.truncate(length - 1);
  if (text.back().isSpace()) text.back() = QLatin1Char('x');
  return text + QLatin1Char('.');
}

// The passage's own material: its text without the overlap carried from the
// passage before it.
QString ownText(const QList<Chunk>& chunks, qsizetype i) {
  const QString tail = i > 0 ? chunkOverlapTail(chunks[i - 1].text) : QString();
  return tail.isEmpty() ? chunks[i].text : chunks[i].text.mid(tail.size() + 1);
}

// What must hold for any text: ranges inside the text, non-empty and
// increasing; each passage after the first starts with the overlap tail of the
// one before and one space, and its own material starts where its range does;
// no passage holds half of a surrogate pair.
void expectSoundPassages(const QString& text, const QList<Chunk>& chunks) {
  for (qsizetype i = 0; i < chunks.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "passage " << i);
    const Chunk& c = chunks[i];
    EXPECT_GE(c.charFrom, 0);
    EXPECT_LT(c.charFrom, c.charTo);
    EXPECT_LE(c.charTo, text.size());
    if (i > 0) {
      EXPECT_GE(c.charFrom, chunks[i - 1].charTo);
      const QString tail = chunkOverlapTail(chunks[i - 1].text);
      if (!tail.isEmpty()) {
        EXPECT_TRUE(c.text.startsWith(tail + QLatin1Char(' '))) << c.text.left(80).toStdString();
      }
    }
    const QString own = ownText(chunks, i);
    qsizetype firstWord = 0;
    while (firstWord < own.size() && firstWord < 16 && !own[firstWord].isSpace()) ++firstWord;
    EXPECT_EQ(own.left(firstWord), text.mid(c.charFrom, firstWord));
    EXPECT_EQ(QString::fromUtf8(c.text.toUtf8()), c.text) << "a surrogate pair was split";
  }
}

TEST(Chunker, EmptyAndWhiteTextsGiveNoPassage) {
  for (const QString& text : {QString(), QStringLiteral(" "), QStringLiteral("\n\n \t\r\n\u00a0\u2003")}) {
    EXPECT_TRUE(chunkText(text).isEmpty());
  }
}

TEST(Chunker, ShortParagraphsAreGatheredUntilTheTargetIsReached) {
  QStringList paragraphs;
  for (int i = 0; i < 10; ++i) paragraphs << paragraph(i, 300);
  const QString text = paragraphs.join(kSep);
  const QList<Chunk> chunks = chunkText(text);
  ASSERT_EQ(chunks.size(), 3);

  EXPECT_EQ(chunks[0].text, paragraphs.mid(0, 4).join(kSep));
  EXPECT_EQ(chunks[0].charFrom, 0);
  EXPECT_EQ(chunks[0].charTo, 3 * 302 + 300);

  const QString tail0 = chunkOverlapTail(chunks[0].text);
  EXPECT_EQ(tail0, paragraphs[3].mid(paragraphs[3].lastIndexOf(QStringLiteral(". ")) + 2));
  EXPECT_EQ(chunks[1].text, tail0 + QLatin1Char(' ') + paragraphs.mid(4, 4).join(kSep));
  EXPECT_EQ(chunks[1].charFrom, 4 * 302);
  EXPECT_EQ(chunks[1].charTo, 7 * 302 + 300);

  EXPECT_EQ(ownText(chunks, 2), paragraphs.mid(8, 2).join(kSep));
  EXPECT_EQ(chunks[2].charFrom, 8 * 302);
  EXPECT_EQ(chunks[2].charTo, text.size());
  expectSoundPassages(text, chunks);
}

TEST(Chunker, TextWithoutBlankLineIsOneParagraph) {
  // However short, up to 3600 characters it is one passage, single line
  // feeds and trailing white space included in its range.
  EXPECT_EQ(chunkText(QStringLiteral("  Just one line.\nAnd a second.  \n")),
            (QList<Chunk>{{QStringLiteral("Just one line.\nAnd a second."), 2, 33}}));

  QString lines;
  for (int i = 0; lines.size() <= 3600; ++i) lines += QStringLiteral("Line %1 of the log.\n").arg(i, 4, 10, QLatin1Char('0'));
  const QString upTo3600 = lines.left(3600);
  ASSERT_FALSE(upTo3600.back().isSpace());
  const QList<Chunk> one = chunkText(upTo3600);
  ASSERT_EQ(one.size(), 1);
  EXPECT_EQ(one[0].text, upTo3600);

  // Beyond 3600 it is cut into sentence groups of at most 1200, rejoined with
  // single spaces, and gathered into passages of 1200 or more.
  const QString longer = lines + QStringLiteral("One more line.");
  const QList<Chunk> chunks = chunkText(longer);
  ASSERT_GE(chunks.size(), 2);
  for (qsizetype i = 0; i < chunks.size(); ++i) {
    const QStringList groups = ownText(chunks, i).split(kSep);
    for (const QString& group : groups) {
      EXPECT_LE(group.size(), kSentenceGroup);
      EXPECT_FALSE(group.contains(QLatin1Char('\n')));
    }
    if (i + 1 < chunks.size()) {
      EXPECT_GE(ownText(chunks, i).size() - 2 * (groups.size() - 1), kPassageTarget);
    }
  }
  EXPECT_EQ(chunks.constLast().charTo, longer.size());
  expectSoundPassages(longer, chunks);
}

TEST(Chunker, HeadingsEndAPassageAndBelongToNone) {
  const QString p0 = paragraph(0, 700);
  const QString p1 = paragraph(1, 300);
  const QString p2 = paragraph(2, 300);
  const QString text = p0 + QStringLiteral("\n\nChapter IV\n\n") + p1 + QStringLiteral("\n\n  Introduction \n\n") + p2;
  const QList<Chunk> chunks = chunkText(text);
  ASSERT_EQ(chunks.size(), 3);
  EXPECT_EQ(chunks[0], (Chunk{p0, 0, 700}));
  EXPECT_EQ(ownText(chunks, 1), p1);
  EXPECT_EQ(chunks[1].charFrom, text.indexOf(p1));
  EXPECT_TRUE(chunks[1].text.startsWith(chunkOverlapTail(p0) + QLatin1Char(' ')));
  EXPECT_EQ(ownText(chunks, 2), p2);
  for (const Chunk& c : chunks) {
    EXPECT_FALSE(c.text.contains(QStringLiteral("Chapter")));
    EXPECT_FALSE(c.text.contains(QStringLiteral("Introduction")));
  }
  expectSoundPassages(text, chunks);
}

TEST(Chunker, HeadingTest) {
  const struct {
    const char16_t* paragraph;
    bool heading;
  } cases[] = {
      {u"Chapter IV", true},
      {u"CHAPTER 12: The Sea", true},
      {u"Section 3.1", true},
      {u"part", true},
      {u"Part of the reason the harbour closed", true},
      {u"Part-time keepers", true},
      {u"Parts of the harbour were closed", false},
      {u"Partial eclipse over the harbour", false},
      {u"Book", true},
      {u"lecture 5", true},
      {u"Introduction", true},
      {u"Index of names", true},
      {u"Indexing the harbour records", false},
      {u"Contents", true},
      {u"Epilogue: after the storm", true},
      {u"HARBOUR", true},
      {u"HARBOUR LIGHTS", false},
      {u"THE HARBOUR LIGHTS", true},
      {u"The Harbour Lights", false},
      {u"IV.", true},
      {u"ÆRØ", true},
      {u"1984", false},
      {u"", false},
      {u"第一章", false},
      {u"第一章 总则", false},
      {u"图书馆每天开放，读者可以把书借回家两个星期。", false},
      {u"المكتبة مفتوحة كل يوم ويستعير القراء الكتب لمدة أسبوعين.", false},
      {u"पुस्तकालय हर दिन खुला रहता है और पाठक दो सप्ताह के लिए पुस्तकें उधार लेते हैं।", false},
      {u"ห้องสมุดเปิดทุกวัน", false},
      {u"使用 PDF 和 HTML 文件", false},
      {u"ſection 4", false},
      {u"CHAPTER\nONE", false},
      {u"A HARBOUR OF LIGHTS AND TIDES WHERE THE KEEPERS WATCHED THE SHIPS COME IN FROM THE NORTH SEA", false},
      {u"  Chapter 2  ", true},
  };
  for (const auto& c : cases) {
    const QString p = QString::fromUtf16(c.paragraph);
    EXPECT_EQ(isHeading(p), c.heading) << p.toStdString();
  }
}

TEST(Chunker, OverlapTailIsTheLastOfAtLeastTwoSentences) {
  const struct {
    const char16_t* text;
    const char16_t* tail;
  } cases[] = {
      {u"The tide rose. The light turned.", u"The light turned."},
      {u"No sentence break here at all", u""},
      {u"One sentence only.", u""},
      {u"Why? Because! It did.", u"It did."},
      {u"Was it? Yes", u"Yes"},
      {u"  First.\n\n  Second one here  ", u"Second one here"},
      {u"e.g.this has no break", u""},
      {u"One . Two", u"Two"},
      {u"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chunkOverlapTail(QString::fromUtf16(c.text)), QString::fromUtf16(c.tail))
        << QString::fromUtf16(c.text).toStdString();
  }
}

TEST(Chunker, SingleSentencePassageHandsNothingOn) {
  QString sentence = QStringLiteral("A single long sentence");
  while (sentence.size() < 1299) sentence += QStringLiteral(" about the harbour");
  sentence = sentence.left(1299) + QLatin1Char('.');
  const QString second = QStringLiteral("Second passage. Its own text.");
  const QList<Chunk> chunks = chunkText(sentence + kSep + second);
  ASSERT_EQ(chunks.size(), 2);
  EXPECT_EQ(chunks[0].text, sentence);
  EXPECT_EQ(chunks[1], (Chunk{second, 1302, 1302 + int(second.size())}));
}

TEST(Chunker, LongSentenceBecomesHardSlicesEachAPassage) {
  QString text;
  while (text.size() < 5000) text += QStringLiteral("harbour light ");
  text.truncate(5000);
  const QList<Chunk> chunks = chunkText(text);
  ASSERT_EQ(chunks.size(), 5);
  for (int i = 0; i < 5; ++i) {
    const int from = i * 1200;
    const int to = i < 4 ? from + 1200 : 5000;
    EXPECT_EQ(chunks[i], (Chunk{text.mid(from, to - from), from, to})) << i;
  }
}

TEST(Chunker, LongParagraphMixesSentenceGroupsAndSlices) {
  // Sentence groups end before a sentence that would take them past 1200; a
  // sentence longer than that is given out as slices of its own.
  QString shortSentences;
  for (int i = 0; shortSentences.size() < 1500; ++i) shortSentences += QStringLiteral("Tide %1 rose.  ").arg(i);
  QString longSentence;
  while (longSentence.size() < 2600) longSentence += QStringLiteral("keepers ");
  longSentence = longSentence.left(2599) + QLatin1Char('!');
  const QString text = shortSentences + longSentence + QStringLiteral(" Last words.");
  ASSERT_GT(text.size(), kLongParagraph);

  const QList<Chunk> chunks = chunkText(text);
  expectSoundPassages(text, chunks);
  QStringList pieces;
  for (qsizetype i = 0; i < chunks.size(); ++i) pieces += ownText(chunks, i).split(kSep);
  // Two groups of short sentences, three slices of the long one, the last group.
  ASSERT_EQ(pieces.size(), 6);
  EXPECT_EQ(pieces[0].size() + 1 + pieces[1].size(), shortSentences.simplified().size());
  EXPECT_LE(pieces[0].size(), kSentenceGroup);
  // A passage that begins with a carried overlap is trimmed, so a slice that
  // ends in a space loses it.
  EXPECT_EQ(pieces[2], longSentence.left(1200).trimmed());
  EXPECT_EQ(pieces[3], longSentence.mid(1200, 1200).trimmed());
  EXPECT_EQ(pieces[4], longSentence.mid(2400));
  EXPECT_EQ(pieces[5], QStringLiteral("Last words."));
  EXPECT_EQ(chunks.constLast().charTo, text.size());
}

TEST(Chunker, HardSlicesNeverSplitASurrogatePair) {
  // One letter, then pairs: a plain 1200-unit cut would fall inside a pair,
  // so the slice keeps the whole pair and still fills a passage by itself.
  QString text = QStringLiteral("a");
  for (int i = 0; i < 2500; ++i) text += QString::fromUcs4(U"\U0001F600", 1);
  ASSERT_EQ(text.size(), 5001);
  const QList<Chunk> chunks = chunkText(text);
  const QList<std::pair<int, int>> expected{{0, 1201}, {1201, 2401}, {2401, 3601}, {3601, 4801}, {4801, 5001}};
  ASSERT_EQ(chunks.size(), expected.size());
  for (qsizetype i = 0; i < chunks.size(); ++i) {
    EXPECT_EQ(chunks[i].charFrom, expected[i].first);
    EXPECT_EQ(chunks[i].charTo, expected[i].second);
    EXPECT_EQ(chunks[i].text, text.mid(chunks[i].charFrom, chunks[i].charTo - chunks[i].charFrom));
  }
  expectSoundPassages(text, chunks);
}

// Real prose: the licence texts every Debian system carries.
QList<std::pair<QString, QString>> licenceTexts() {
  QList<std::pair<QString, QString>> texts;
  const QDir dir(QStringLiteral("/usr/share/common-licenses"));
  for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Name)) {
    texts.append({info.fileName(), QString::fromUtf8(test::readFile(info.filePath()))});
  }
  return texts;
}

TEST(Chunker, RealTextsGiveSoundPassages) {
  const auto texts = licenceTexts();
  ASSERT_GE(texts.size(), 5) << "the licence texts of /usr/share/common-licenses are missing";
  const QString smile = QString::fromUcs4(U"\U0001F600", 1);
  for (const auto& [name, text] : texts) {
    SCOPED_TRACE(name.toStdString());
    const QList<Chunk> chunks = chunkText(text);
    ASSERT_FALSE(chunks.isEmpty());
    expectSoundPassages(text, chunks);

    // The same prose with characters beyond the basic plane at shifting
    // offsets, once as it is and once run together without any sentence
    // break or blank line, so that everything is cut into hard slices.
    QString wide = text;
    wide.replace(QLatin1Char('e'), smile);
    expectSoundPassages(wide, chunkText(wide));
    QString runTogether = wide;
    runTogether.remove(QLatin1Char('.')).remove(QLatin1Char('!')).remove(QLatin1Char('?'));
    runTogether.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" "));
    const QList<Chunk> slices = chunkText(runTogether);
    expectSoundPassages(runTogether, slices);
    if (runTogether.size() <= kLongParagraph) continue;
    for (qsizetype i = 0; i + 1 < slices.size(); ++i) {
      const QString& slice = slices[i].text;
      const bool keptPair = slice.size() == 1201 && slice[1199].isHighSurrogate();
      EXPECT_TRUE(slice.size() == 1200 || keptPair) << slice.size();
    }
  }
}

TEST(Chunker, TextExtractedFromARealPdfGivesSoundPassages) {
  const auto texts = licenceTexts();
  const auto gpl = std::find_if(texts.begin(), texts.end(), [](const auto& t) { return t.first == "GPL-3"; });
  ASSERT_NE(gpl, texts.end());
  // Pages of whole paragraphs, about 2500 characters each.
  QStringList pages;
  for (const QString& para : gpl->second.split(QRegularExpression(QStringLiteral("\\n\\s*\\n")))) {
    if (pages.isEmpty() || pages.last().size() > 2500) pages.append(QString());
    pages.last() += para + kSep;
  }
  pages = pages.mid(0, 6);
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("gpl.pdf"));
  ASSERT_TRUE(test::makePdf(path, pages));
  QPdfDocument pdf;
  ASSERT_EQ(pdf.load(path), QPdfDocument::Error::None);

  TextAssembly assembly;
  assembly.addPreamble(QStringLiteral("gpl"));
  for (int i = 0; i < pdf.pageCount(); ++i) assembly.addTextPage(i + 1, pdf.getAllText(i).text().trimmed());
  ASSERT_GT(assembly.text().size(), 10000);
  const QList<Chunk> chunks = chunkText(assembly.text());
  ASSERT_GE(chunks.size(), 5);
  expectSoundPassages(assembly.text(), chunks);
  // Every passage lies on the pages its text came from, in page order.
  int lastFrom = 0;
  for (const Chunk& c : chunks) {
    const PageRange range = assembly.pageRangeFor(c.charFrom, c.charTo);
    ASSERT_TRUE(range.first && range.second) << c.charFrom;
    EXPECT_GE(*range.first, lastFrom);
    EXPECT_LE(*range.first, *range.second);
    EXPECT_LE(*range.second, pdf.pageCount());
    lastFrom = *range.first;
  }
  EXPECT_EQ(assembly.pageRangeFor(chunks.last().charFrom, chunks.last().charTo).second, pdf.pageCount());
}

// Pages of lines as a PDF's text layer gives them: each page one paragraph,
// its sentences running across line ends.
QString pageOfLines(int page, int length) {
  QString text;
  int sentence = 0;
  while (text.size() < length)
    text += QStringLiteral("Page %1 sentence %2 tells of the harbour and its ships. ").arg(page).arg(++sentence);
  text = text.trimmed();
  for (qsizetype i = 70; i < text.size(); i += 71) {
    while (i < text.size() && text[i] != QLatin1Char(' ')) ++i;
    if (i < text.size()) text[i] = QLatin1Char('\n');
  }
  return text;
}

TEST(Chunker, PagesAreCutNearTheTargetAtSentenceEnds) {
  const QString text = QStringList{pageOfLines(1, 2600), pageOfLines(2, 2900), pageOfLines(3, 700),
                                   pageOfLines(4, 3300)}.join(kSep);
  const QList<Chunk> chunks = chunkText(text, ChunkLayout::Pages);
  ASSERT_GE(chunks.size(), 7);
  expectSoundPassages(text, chunks);
  for (qsizetype i = 0; i < chunks.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "passage " << i);
    const Chunk& c = chunks[i];
    const QString own = ownText(chunks, i);
    // Pieces are the text itself, pages joined by the blank line between them.
    EXPECT_EQ(own, text.mid(c.charFrom, c.charTo - c.charFrom));
    EXPECT_TRUE(own.endsWith(QLatin1Char('.'))) << own.right(40).toStdString();
    EXPECT_LE(own.size(), kPassageTarget + kPageCutReach);
    if (i + 1 < chunks.size()) {
      EXPECT_GE(own.size(), kPassageTarget);
    }
  }
  // The same pages as paragraphs join whole: passages of two pages.
  const QList<Chunk> whole = chunkText(text);
  EXPECT_GT(whole.first().text.size(), 2 * kPassageTarget);
}

TEST(Chunker, PagesWithoutSentenceEndsAreCutAtLineEndsSpacesOrTheReach) {
  QString lines = pageOfLines(1, 4000);
  lines.remove(QLatin1Char('.'));
  QString oneLine = lines;
  oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
  const QString smile = QString::fromUcs4(U"\U0001F600", 1);
  const struct {
    const char* name;
    QString text;
    QList<int> ownSizes;  // empty: only the bounds are checked
    QChar before;         // the character each cut but the last is followed by in the text
  } cases[] = {
      {"at line ends", lines, {}, QLatin1Char('\n')},
      {"at spaces", oneLine, {}, QLatin1Char(' ')},
      {"at the reach", QString(4000, QLatin1Char('w')), {1800, 1800, 400}, QLatin1Char('w')},
      {"at the reach, never inside a pair", QLatin1Char('x') + smile.repeated(2000), {1801, 1800, 400}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QList<Chunk> chunks = chunkText(c.text, ChunkLayout::Pages);
    expectSoundPassages(c.text, chunks);
    QList<int> sizes;
    for (qsizetype i = 0; i < chunks.size(); ++i) {
      sizes.append(chunks[i].charTo - chunks[i].charFrom);
      EXPECT_LE(sizes.last(), kPassageTarget + kPageCutReach + 1);
      if (i + 1 < chunks.size()) {
        EXPECT_GE(sizes.last(), kPassageTarget);
        if (!c.before.isNull()) {
          EXPECT_EQ(c.text[chunks[i].charTo], c.before);
        }
      }
    }
    if (!c.ownSizes.isEmpty()) {
      EXPECT_EQ(sizes, c.ownSizes);
    }
  }
}

TEST(Chunker, PassagesOfRecognisedPagesFindTheirPages) {
  const auto texts = licenceTexts();
  ASSERT_FALSE(texts.isEmpty());
  const QStringList lines = texts.first().second.split(QLatin1Char('\n'));
  // Forty lines to a page, each line a box 30 pixels below the last.
  TextAssembly assembly;
  for (qsizetype first = 0, pageNo = 1; first < lines.size(); first += 40, ++pageNo) {
    OcrPage page{{}, 2480, 3508};
    for (qsizetype k = first; k < std::min(first + 40, lines.size()); ++k) {
      page.lines.append(OcrLine{lines[k], 100, int(100 + 30 * (k - first)), 2000, 25, 0.9});
    }
    assembly.addOcrPage(int(pageNo), page);
  }
  const QList<Chunk> chunks = chunkText(assembly.text());
  ASSERT_GE(chunks.size(), 2);
  expectSoundPassages(assembly.text(), chunks);
  int lastPage = 1;
  for (const Chunk& c : chunks) {
    const PageRange range = assembly.pageRangeFor(c.charFrom, c.charTo);
    ASSERT_TRUE(range.first && range.second);
    EXPECT_GE(*range.first, lastPage);
    EXPECT_LE(*range.first, *range.second);
    lastPage = *range.second;
    const QList<RegionBox> boxes = assembly.regionsFor(c.charFrom, c.charTo);
    ASSERT_EQ(boxes.size(), *range.second - *range.first + 1);
    for (const RegionBox& box : boxes) {
      EXPECT_EQ(box.x, 100);
      EXPECT_EQ(box.w, 2000);
      EXPECT_LE(box.y + box.h, 100 + 30 * 39 + 25);
    }
  }
  EXPECT_EQ(lastPage, assembly.pages().constLast().pageNo);
}

}  // namespace
}  // namespace cartolan
