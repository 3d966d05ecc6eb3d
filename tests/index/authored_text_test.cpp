// A small set of real files in many scripts and formats, read by the quick
// read with the platform's readers and the real Tesseract: the text comes out
// as its authors wrote it, and keyword search finds its words.
#include <gtest/gtest.h>

#include <QFile>
#include <QMap>
#include <QRegularExpression>

#include "data/sqlite/connection.h"
#include "data/text_folding.h"
#include "index/chunk_repository.h"
#include "index/chunker.h"
#include "index/document_source.h"
#include "index/memory_ceiling.h"
#include "index/pass_a_indexer.h"
#include "index/pass_b_indexer.h"
#include "index/passage_store_fixture.h"
#include "index/tesseract_ocr_service.h"
#include "index/zip_builder.h"
#include "support/fixtures.h"
#include "support/run_task.h"

namespace cartolan {
namespace {

using test::await;
using test::makeZip;
using test::xmlEntry;

const char kKorean[] =
    "대한민국의 수도는 서울이며 가장 큰 도시이기도 하다. 이 문서는 Debian 시스템에서 PDF 파일을 읽는 방법을 "
    "설명한다. 도서관의 책들은 주제별로 정리되어 있으며 누구나 자유롭게 빌려 읽을 수 있다. 봄에는 꽃이 피고 "
    "여름에는 비가 많이 내리며 가을에는 하늘이 맑고 겨울에는 눈이 내린다. 학생들은 아침 일찍 학교에 가서 여러 "
    "과목을 공부하고 저녁에 집으로 돌아온다. 시장에서는 신선한 과일과 채소를 팔고 상인들은 손님을 친절하게 "
    "맞이한다. 이 프로그램은 Linux 에서도 잘 동작하며 설정 파일은 간단하다. 강물은 산에서 시작하여 바다로 "
    "흘러가고 그 주변에는 작은 마을들이 자리 잡고 있다. 할머니는 손주들에게 옛날 이야기를 들려주시고 아이들은 "
    "귀를 기울여 듣는다.";
const char kThai[] =
    "ภาษาไทยเป็นภาษาราชการของประเทศไทย มีผู้พูดมากกว่าหกสิบล้านคน ระบบ Linux และ Debian "
    "สามารถแสดงตัวอักษรไทยได้อย่างถูกต้อง นักเรียนทุกคนเรียนภาษาไทยที่โรงเรียนตั้งแต่ชั้นประถม "
    "กรุงเทพมหานครเป็นเมืองหลวงและเป็นเมืองที่ใหญ่ที่สุดของประเทศ แม่น้ำเจ้าพระยาไหลผ่านใจกลางเมือง "
    "ในฤดูฝนมีฝนตกหนักเกือบทุกวัน ห้องสมุดประชาชนเปิดให้บริการทุกวันตั้งแต่เช้าจนถึงเย็น "
    "ผู้ใช้สามารถค้นหาหนังสือด้วยคำสำคัญในไฟล์ PDF ได้";

// As Word writes Korean: characters from U+8000 up as negative "\u" values
// with a double-byte fallback, and text in the system's code page as escapes.
const char kKoreanWordRtf[] =
    "{\\rtf1\\ansi\\ansicpg949\\deff0{\\fonttbl{\\f0\\fcharset129 Batang;}}\\f0\\uc2 "
    "\\u-19516\\'b5\\'b5\\u-16100\\'bc\\'ad\\u-21248\\'b0\\'fc\\u-14504\\'c0\\'c7 Debian\\par\n"
    "\\'b5\\'b5\\'bc\\'ad\\'b0\\'fc\\'c0\\'c7 Linux\\par}";

QByteArray odtWithTabsAndAFrame() {
  return makeZip({{"mimetype", "application/vnd.oasis.opendocument.text", true},
                  xmlEntry("content.xml",
                           "<office:document-content xmlns:office='o' xmlns:text='t' xmlns:draw='d'><office:body>"
                           "<office:text><text:p>relay-type<text:tab/>third-party<text:s/>mailers</text:p>"
                           "<text:p><draw:frame><draw:text-box><text:p>Institute</text:p></draw:text-box></draw:frame>"
                           "Freie Universität</text:p></office:text></office:body></office:document-content>")});
}

QByteArray epubWithADefinitionList() {
  return makeZip(
      {{"mimetype", "application/epub+zip", true},
       xmlEntry("META-INF/container.xml",
                "<container><rootfiles><rootfile full-path='OEBPS/book.opf'/></rootfiles></container>"),
       xmlEntry("OEBPS/book.opf",
                "<package xmlns:dc='urn:dc'><metadata><dc:title>Tools</dc:title></metadata><manifest>"
                "<item id='c' href='c.xhtml'/></manifest><spine><itemref idref='c'/></spine></package>"),
       xmlEntry("OEBPS/c.xhtml", "<html><body><dl><dt>aptitude</dt><dd>browses packages</dd><dt>dselect</dt>"
                                 "<dd>selects them</dd></dl></body></html>")});
}

QByteArray docxWithATextBox() {
  const QString box = "<w:txbxContent><w:p><w:r><w:t>boxed words</w:t></w:r></w:p></w:txbxContent>";
  return makeZip({xmlEntry(
      "word/document.xml",
      "<w:document><w:body><w:p><w:r><w:t>Anchor</w:t></w:r><w:r><mc:AlternateContent><mc:Choice><w:drawing>"
      "<wps:txbx>" + box + "</wps:txbx></w:drawing></mc:Choice><mc:Fallback><w:pict><v:textbox>" + box +
      "</v:textbox></w:pict></mc:Fallback></mc:AlternateContent></w:r></w:p></w:body></w:document>")});
}

// Prose in many scripts, one paragraph each, as a plain text file holds it.
const char kManyScripts[] =
    "Библиотека открыта каждый день, и читатели берут книги домой на две недели.\n\n"
    "Η βιβλιοθήκη είναι ανοιχτή κάθε μέρα και οι αναγνώστες δανείζονται βιβλία.\n\n"
    "图书馆每天开放，读者可以把书借回家两个星期。\n\n"
    "المكتبة مفتوحة كل يوم ويستعير القراء الكتب لمدة أسبوعين.\n\n"
    "ห้องสมุดเปิดทุกวันและผู้อ่านยืมหนังสือกลับบ้านได้สองสัปดาห์\n\n"
    "도서관은 매일 열려 있고 독자들은 책을 이 주 동안 빌려 간다.\n\n"
    "पुस्तकालय हर दिन खुला रहता है और पाठक दो सप्ताह के लिए पुस्तकें उधार लेते हैं।\n";

// Words of a language nobody speaks, in Latin letters: none of them looks
// European, and the last one is `last`.
QString madeUpWords(int count, const QString& last) {
  const QString onsets = QStringLiteral("bdgkmnprstvzx");
  const QString nuclei = QStringLiteral("aiu");
  QStringList words;
  quint32 state = 7;
  for (int i = 0; i < count; ++i) {
    QString word;
    for (int syllable = 0; syllable < 2 + i % 2; ++syllable) {
      state = state * 1103515245u + 12345u;
      word += onsets[int((state >> 16) % onsets.size())];
      word += nuclei[int((state >> 20) % nuclei.size())];
      word += onsets[int((state >> 24) % onsets.size())];
    }
    words << word;
  }
  words << last;
  return words.join(u' ');
}

// Russian set in a font whose map sends each letter to the code-page byte of
// another script, as a PDF with a broken font encoding gives its text layer
// back: "библиотека" comes out as "áèáëèîòåêà".
QString inBrokenEncoding(const QString& russian) {
  QString out;
  for (const QChar c : russian) {
    const char16_t u = c.unicode();
    out += u >= 0x0410 && u <= 0x044F ? QChar(char16_t(0xC0 + (u - 0x0410))) : c;
  }
  return out;
}

// Tesseract, counting the pages it is asked to read (the blank page of a
// self-test is not one).
class CountingOcr final : public OcrService {
 public:
  explicit CountingOcr(OcrService& inner) : m_inner(inner) {}
  int pages = 0;
  QCoro::Task<OcrPage> recognize(QByteArray bgra, int width, int height,
                                 std::optional<std::chrono::milliseconds> limit) override {
    if (width > 32 || height > 32) ++pages;
    QCoro::Task<OcrPage> recognising = m_inner.recognize(std::move(bgra), width, height, limit);
    co_return co_await std::move(recognising);
  }

 private:
  OcrService& m_inner;
};

class AuthoredTextTest : public test::PassageStoreTest {
 protected:
  bool copyFixture(const QString& fixture, const QString& name) {
    return QFile::copy(QStringLiteral(CARTOLAN_TEST_SOURCE_DIR "/fixtures/") + fixture, path(name));
  }

  bool write(const QString& name, const QByteArray& bytes) {
    QFile file(path(name));
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
  }

  // The file's passages in order.
  QStringList passages(qint64 fileId) {
    ChunkRepository chunks(db());
    QStringList texts;
    for (qint64 id : chunkIds(fileId)) texts << chunks.textOf(id);
    return texts;
  }

  // The files whose full-text rows match `word`, folded as the index folds.
  QStringList filesMatching(const QString& word) {
    QStringList files;
    sqlite::Statement query = db().prepare(
        "SELECT DISTINCT c.file_id FROM chunk_fts JOIN chunk c ON c.id = chunk_fts.rowid WHERE chunk_fts MATCH ?"
        " ORDER BY c.file_id");
    query.bindAll(QLatin1Char('"') + foldForIndex(word) + QLatin1Char('"'));
    while (query.step()) files << query.row().text(0);
    return files;
  }

  qint64 fileInteger(const char* column, qint64 fileId) {
    return db().queryInteger(QStringLiteral("SELECT %1 FROM file WHERE id = ?").arg(QLatin1String(column)).toUtf8().constData(), fileId);
  }

  std::shared_ptr<DocumentSource> m_documents{documentsForPlatform()};
  TesseractOcrService m_tesseract = ocrForPlatform();
};

TEST_F(AuthoredTextTest, TheFixtureSetReadsToItsWordsAndKeywordSearchFindsThem) {
  ASSERT_TRUE(m_tesseract.executable().has_value()) << "tesseract is not installed";
  ASSERT_TRUE(copyFixture("pdf/typeset.pdf", "typeset.pdf"));
  ASSERT_TRUE(copyFixture("pdf/korean.pdf", "korean.pdf"));
  ASSERT_TRUE(copyFixture("office/cocoa.rtf", "cocoa.rtf"));
  ASSERT_TRUE(copyFixture("office/word-fields.rtf", "word-fields.rtf"));
  ASSERT_TRUE(write("korean.txt", QByteArray(kKorean)));
  ASSERT_TRUE(write("thai.txt", QByteArray(kThai)));
  ASSERT_TRUE(write("korean-word.rtf", QByteArray(kKoreanWordRtf)));
  ASSERT_TRUE(write("frame.odt", odtWithTabsAndAFrame()));
  ASSERT_TRUE(write("tools.epub", epubWithADefinitionList()));
  ASSERT_TRUE(write("box.docx", docxWithATextBox()));

  // Each file and words its passages must hold, as whole words between spaces
  // or line ends.
  const QList<std::pair<QString, QStringList>> expected = {
      {"typeset.pdf", {"example", QString::fromUtf8("propriétés"), QString::fromUtf8("einfügt"),
                       QString::fromUtf8("très")}},
      {"korean.pdf", {QString::fromUtf8("도서관의"), "Debian", "PDF"}},
      {"korean.txt", {QString::fromUtf8("도서관의"), "Linux"}},
      {"thai.txt", {QString::fromUtf8("ภาษาไทยเป็นภาษาราชการของประเทศไทย"), "Debian"}},
      {"cocoa.rtf", {"distribution", "superclass"}},
      {"korean-word.rtf", {QString::fromUtf8("도서관의"), "Debian", "Linux"}},
      {"word-fields.rtf", {"the", "Debian", "website", "Package", "Version"}},
      {"frame.odt", {"relay-type", "third-party", "mailers", "Institute", "Freie"}},
      {"tools.epub", {"aptitude", "browses", "dselect"}},
      {"box.docx", {"Anchor", "boxed"}},
  };
  PassAIndexer indexer(db(), m_documents, m_tesseract);
  QMap<QString, qint64> ids;
  for (const auto& [name, words] : expected) {
    SCOPED_TRACE(name.toStdString());
    const qint64 id = addFile(name);
    ids[name] = id;
    const auto outcome = await(indexer.indexFile(id));
    ASSERT_TRUE(outcome.value.has_value()) << outcome.error.value_or("").toStdString();
    const QString text = passages(id).join(QLatin1Char('\n'));
    const QStringList tokens = text.split(QRegularExpression(QStringLiteral("[\\s,.;:]+")), Qt::SkipEmptyParts);
    for (const QString& word : words) EXPECT_TRUE(tokens.contains(word)) << word.toStdString() << " in " << text.toStdString();
    EXPECT_FALSE(text.contains(QChar(0xFFFE)));
    EXPECT_FALSE(text.contains(QLatin1Char('\r')));
    EXPECT_EQ(fileInteger("text_layer_rejected", id), 0);
    EXPECT_EQ(fileInteger("scanned_pages", id), 0) << "no page is recognised";
  }
  EXPECT_EQ(passages(ids["box.docx"]).join(u' ').count(QStringLiteral("boxed words")), 1);
  EXPECT_FALSE(passages(ids["word-fields.rtf"]).join(u' ').contains(QStringLiteral("HYPERLINK")));

  const QString typeset = QString::number(ids["typeset.pdf"]);
  EXPECT_EQ(filesMatching(QStringLiteral("example")), QStringList{typeset});
  EXPECT_EQ(filesMatching(QString::fromUtf8("propriétés")), QStringList{typeset});
  EXPECT_EQ(filesMatching(QString::fromUtf8("도서관의")),
            (QStringList{QString::number(ids["korean.pdf"]), QString::number(ids["korean.txt"]),
                         QString::number(ids["korean-word.rtf"])}));
  EXPECT_EQ(filesMatching(QStringLiteral("superclass")), QStringList{QString::number(ids["cocoa.rtf"])});
  EXPECT_EQ(filesMatching(QStringLiteral("dselect")), QStringList{QString::number(ids["tools.epub"])});
  EXPECT_EQ(filesMatching(QString::fromUtf8("Universität")), QStringList{QString::number(ids["frame.odt"])});
}

// Ten pages of prose, each one paragraph of lines in the text layer: the quick
// and the deep read both cut passages near the target at sentence ends.
TEST_F(AuthoredTextTest, PassagesOfATextPdfStayWithinTheChunkersBounds) {
  ASSERT_TRUE(m_tesseract.executable().has_value()) << "tesseract is not installed";
  QStringList pages;
  for (int page = 1; page <= 10; ++page) {
    QString text;
    for (int sentence = 1; text.size() < 2600; ++sentence)
      text += QStringLiteral("On page %1 the keeper wrote entry %2 about the ships that waited for the tide. ")
                  .arg(page)
                  .arg(sentence);
    pages << text.trimmed();
  }
  ASSERT_TRUE(test::makePdf(path("log.pdf"), pages));
  const qint64 id = addFile("log.pdf");
  PassAIndexer quick(db(), m_documents, m_tesseract);
  const auto quickOutcome = await(quick.indexFile(id));
  ASSERT_TRUE(quickOutcome.value.has_value()) << quickOutcome.error.value_or("").toStdString();
  const auto checkPassages = [&](int atLeast) {
    const QStringList texts = passages(id);
    EXPECT_GE(texts.size(), atLeast);
    sqlite::Statement ranges = db().prepare("SELECT char_from, char_to FROM chunk WHERE file_id = ? ORDER BY ord");
    ranges.bindAll(id);
    for (const QString& text : texts) {
      ASSERT_TRUE(ranges.step());
      const qint64 own = ranges.row().integer(1) - ranges.row().integer(0);
      EXPECT_LE(own, kPassageTarget + kPageCutReach);
      // Own material and the one sentence carried over from the passage before.
      EXPECT_LE(text.size(), kPassageTarget + kPageCutReach + 100);
      EXPECT_FALSE(text.contains(QLatin1Char('\r')));
      EXPECT_FALSE(text.contains(QChar(0xFFFE)));
    }
  };
  checkPassages(6);

  PassBIndexer deep(db(), m_documents, m_tesseract, std::make_unique<ProcMemoryReader>());
  const auto deepOutcome = await(deep.indexFile(id, nullptr));
  ASSERT_TRUE(deepOutcome.value.has_value()) << deepOutcome.error.value_or("").toStdString();
  EXPECT_EQ(*deepOutcome.value, 10);
  checkPassages(15);
}

// A small library of real manuals that open with listings or an index with
// leaders, a PDF whose font encoding is broken, and text, office and e-book
// files whose words look like no European language's: the quick and the deep
// read send the broken page, and only it, to recognition, and keep every text
// file searchable to its end. Bytes that are no text at all keep the file's
// name only, and the reason is kept with the file's deep read.
TEST_F(AuthoredTextTest, OnlyABrokenTextLayerIsRecognisedAndEveryTextFileKeepsItsText) {
  ASSERT_TRUE(m_tesseract.executable().has_value()) << "tesseract is not installed";
  const QString russian = QString::fromUtf8(
      "Библиотека открыта каждый день кроме воскресенья. Читатели берут книги домой на две недели, а словари и "
      "энциклопедии читают в зале. Новые книги приходят каждый месяц, и библиотекарь записывает их в каталог. "
      "Дети приходят после школы и читают сказки, а взрослые ищут книги по истории и по технике. Зимой в зале "
      "тепло и тихо, и многие сидят там до самого вечера. Летом библиотека работает меньше, потому что многие "
      "читатели уезжают из города. Каждый год библиотека устраивает праздник, на который приходят писатели.");
  ASSERT_TRUE(copyFixture("pdf/fontspec-code-listing.pdf", "fontspec-code.pdf"));
  ASSERT_TRUE(copyFixture("pdf/xcolor-index.pdf", "xcolor-index.pdf"));
  ASSERT_TRUE(test::makePdf(path("broken-font.pdf"),
                            {"[picture]Lighthouse keepers record the weather[layer]" + inBrokenEncoding(russian)}));
  ASSERT_TRUE(write("scripts.txt", QByteArray(kManyScripts)));
  ASSERT_TRUE(write("made-up.txt", madeUpWords(600, QStringLiteral("zuktavor")).toUtf8()));
  ASSERT_TRUE(write("made-up.rtf", "{\\rtf1\\ansi " + madeUpWords(300, QStringLiteral("ribonkat")).toUtf8() + "\\par}"));
  ASSERT_TRUE(write("made-up.docx",
                    makeZip({xmlEntry("word/document.xml", "<w:document><w:body><w:p><w:r><w:t>" +
                                                               madeUpWords(300, QStringLiteral("dasvinup")) +
                                                               "</w:t></w:r></w:p></w:body></w:document>")})));
  QByteArray bytes;
  for (quint32 state = 1, i = 0; i < 5000; ++i) bytes.append(char((state = state * 1664525u + 1013904223u) >> 24));
  ASSERT_TRUE(write("program_dump.txt", bytes));

  const QStringList names = {"fontspec-code.pdf", "xcolor-index.pdf", "broken-font.pdf", "scripts.txt",
                             "made-up.txt",       "made-up.rtf",      "made-up.docx",    "program_dump.txt"};
  QMap<QString, qint64> ids;
  for (const QString& name : names) ids[name] = addFile(name);
  CountingOcr ocr(m_tesseract);
  PassAIndexer quick(db(), m_documents, ocr);
  for (const QString& name : names) {
    const auto outcome = await(quick.indexFile(ids[name]));
    ASSERT_TRUE(outcome.value.has_value()) << name.toStdString() << ": " << outcome.error.value_or("").toStdString();
  }
  EXPECT_EQ(ocr.pages, 1) << "only the page with the broken font is recognised";
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    EXPECT_EQ(fileInteger("text_layer_rejected", ids[name]), name == "broken-font.pdf" ? 1 : 0);
  }
  EXPECT_EQ(fileInteger("text_layer_pages", ids["fontspec-code.pdf"]), 2);
  EXPECT_EQ(fileInteger("text_layer_pages", ids["xcolor-index.pdf"]), 1);

  // What each file is found by once read: a word from its end, and the
  // recognised page's words rather than its broken layer's.
  const auto checkFound = [&] {
    const QList<std::pair<QString, QStringList>> words = {
        {"fontspec-code.pdf", {"clist_map_break"}},
        {"xcolor-index.pdf", {"filebordercolor"}},
        {"broken-font.pdf", {"lighthouse", "weather"}},
        {"scripts.txt", {QString::fromUtf8("Библиотека"), QString::fromUtf8("βιβλία"), QString::fromUtf8("أسبوعين"),
                         QString::fromUtf8("पुस्तकालय")}},
        {"made-up.txt", {"zuktavor"}},
        {"made-up.rtf", {"ribonkat"}},
        {"made-up.docx", {"dasvinup"}},
        {"program_dump.txt", {"program", "dump"}},
    };
    for (const auto& [name, found] : words)
      for (const QString& word : found)
        EXPECT_EQ(filesMatching(word), QStringList{QString::number(ids[name])}) << word.toStdString();
    EXPECT_TRUE(filesMatching(QString::fromUtf8("áèáëèîòåêà")).isEmpty());
    const QString scripts = passages(ids["scripts.txt"]).join(u'\n');
    for (const char* word : {"图书馆每天开放", "ห้องสมุดเปิดทุกวัน", "도서관은"})
      EXPECT_TRUE(scripts.contains(QString::fromUtf8(word))) << word;
    // The program's bytes are no passage: only the file's name is.
    EXPECT_EQ(passages(ids["program_dump.txt"]), QStringList{"program dump"});
  };
  checkFound();

  ocr.pages = 0;
  PassBIndexer deep(db(), m_documents, ocr, std::make_unique<ProcMemoryReader>());
  for (const QString& name : names) {
    const auto outcome = await(deep.indexFile(ids[name], nullptr));
    ASSERT_TRUE(outcome.value.has_value()) << name.toStdString() << ": " << outcome.error.value_or("").toStdString();
  }
  EXPECT_EQ(ocr.pages, 1) << "only the page with the broken font is recognised";
  for (const QString& name : names)
    EXPECT_EQ(texts("SELECT index_status FROM file WHERE id = ?", ids[name]), QStringList{"indexed"}) << name.toStdString();
  checkFound();
  // Every deep read is done; only the program's dump keeps a reason.
  EXPECT_EQ(texts("SELECT f.display_name || ': ' || j.state || ': ' || ifnull(j.last_error, '-') FROM index_job j"
                  " JOIN file f ON f.id = j.file_id WHERE j.pass = 'B' AND (j.last_error IS NOT NULL OR j.state != 'done')"
                  " AND j.file_id > ?",
                  0),
            QStringList{"program_dump.txt: done: This file holds no text: read as text, its bytes are control "
                        "characters, as a program's or an archive's are. It is found by its name only."});
}

}  // namespace
}  // namespace cartolan
