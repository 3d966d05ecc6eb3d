// The search screen's answer pane over a real library file, the stand-in
// service on 127.0.0.1 and a tiny language model: the choice of passages and
// the sentences about it, a local answer's citations, note and share roads, an
// online answer as it streams, breaks and is saved, and the on-device model
// that opens after the results are shown.
#include "ui/ask/answer_pane.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QCoroTimer>

#include "data/note_repository.h"
#include "data/settings_repository.h"
#include "index/chunk_repository.h"
#include "index/model_store.h"
#include "support/given_token.h"
#include "support/library_fixture.h"
#include "support/run_task.h"
#include "support/screen_kit.h"
#include "support/search_screen_fixture.h"
#include "support/scripted_answer_source.h"
#include "support/stand_in_account.h"
#include "support/stand_in_service.h"
#include "support/stand_in_sync.h"
#include "ui/ask/answer_ask.h"
#include "ui/ask/answer_panel.h"
#include "ui/ask/cited_text.h"
#include "ui/shell/main_window.h"
#include "ui/kit/navigator.h"
#include "ui/library/note_editor_screen.h"
#include "ui/ask/search_screen.h"
#include "ui/ask/share_preview_screen.h"
#include "ui/kit/snack_bar.h"
#include "ui/ask/sources_pane.h"
#include "ui/kit/title_row.h"

#include "tiny_llm_writer.h"

namespace cartolan {
namespace {

using namespace std::chrono_literals;
using test::findByName;
using test::shown;
using test::StandInReply;
using test::StandInRequest;
using test::waitUntil;

const QString kHarbour = QStringLiteral("Passage about the harbour and its tides.");

// The search screen inside a window, over a library the test fills.
class AnswerPaneTest : public test::SearchScreenFixture {
 protected:
  AnswerPaneTest() : SearchScreenFixture(QSize(640, 1000)) { window.snackBars()->setTimeScale(0.01); }

  SearchScreen* open(QSet<QString> sources, std::optional<QString> token = std::nullopt,
                     SearchScreenServices services = {}, SearchScreenArguments arguments = {}) {
    arguments.searchScope = SearchScope(std::move(sources));
    return openScreen(std::move(arguments), std::move(services), std::move(token));
  }
  // The visible group of the file named so.
  static FileGroup groupNamed(SearchScreen* screen, const QString& name) {
    for (const FileGroup& group : screen->visible())
      if (group.displayName == name) return group;
    ADD_FAILURE() << "no group " << name.toStdString();
    return {};
  }
  // Types `text` into the note editor that opens and closes it with "Done";
  // true once the note is said to be saved.
  bool writeNote(const QString& text) {
    NoteEditorScreen* editor = nullptr;
    if (!waitUntil([&] { return (editor = qobject_cast<NoteEditorScreen*>(window.navigator()->topPage())); }))
      return false;
    test::typeText(editor->richEditor(), text);
    editor->done();
    return waitUntil([&] { return snack() == std::optional<QString>("Saved to your notes"); });
  }
};

TEST(AnswerAsk, CutsLongPassagesNearNineHundred) {
  const auto withSpaceAt = [](qsizetype at) {
    QString text(1000, QLatin1Char('a'));
    text[at] = QLatin1Char(' ');
    return text;
  };
  QString pairAtCut(1000, QLatin1Char('a'));
  pairAtCut[899] = QChar(0xD83D);
  pairAtCut[900] = QChar(0xDE00);
  const struct {
    const char* name;
    QString text;
    qsizetype length;
  } cases[] = {
      {"900 characters stay whole", QString(900, QLatin1Char('a')), 900},
      {"the last space before 900 at 880", withSpaceAt(880), 880},
      {"a space at 900 itself", withSpaceAt(900), 900},
      {"the only space at 300", withSpaceAt(300), 900},
      {"the only space at 450", withSpaceAt(450), 900},
      {"the only space at 451", withSpaceAt(451), 451},
      {"no space at all", QString(1000, QLatin1Char('a')), 900},
      {"a pair of surrogates across the cut", pairAtCut, 899},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString cut = cutPassage(c.text);
    EXPECT_EQ(cut.size(), c.length);
    EXPECT_EQ(cut, c.text.left(c.length));
  }
}

TEST(AnswerAsk, SaysHowTheTypesWereNarrowedAndWhatWasPassedOver) {
  using Set = QSet<QString>;
  EXPECT_EQ(typeNarrowing(Set{"pdf", "epub"}, {}), "Only epub and pdf files");
  EXPECT_EQ(typeNarrowing(Set{"pdf"}, Set{"docx"}), "Only pdf, without docx");
  EXPECT_EQ(typeNarrowing({}, Set{"txt", "rtf", "docx"}), "Every type except docx, rtf and txt");
  EXPECT_EQ(typeNarrowing({}, {}), "");

  EXPECT_EQ(skippedSentence(1, 2), QString::fromUtf8("Answered from 1 file. 2 more matched but have not been read all "
                                                     "the way through — Deep indexing reads them."));
  EXPECT_EQ(skippedSentence(3, 1), QString::fromUtf8("Answered from 3 files. 1 more matched but has not been read all "
                                                     "the way through — Deep indexing reads them."));
  EXPECT_EQ(skippedSentence(0, 1),
            QString::fromUtf8("None of the 1 matching file has been read all the way through yet, so there is nothing "
                              "to answer from. Deep indexing reads them — the results below are unaffected."));
  EXPECT_EQ(skippedSentence(0, 4).left(40), "None of the 4 matching files have been r");
  EXPECT_EQ(skippedSentence(2, 0), "");
}

TEST_F(AnswerPaneTest, PassagesComeOnePerFullyReadFileAndAtMostEight) {
  QStringList names;
  for (int i = 1; i <= 12; ++i) {
    names << QStringLiteral("Log %1.txt").arg(i, 2, 10, QLatin1Char('0'));
    library.addFile({.name = names.last(), .passages = {kHarbour}});
  }
  library.addFile({.name = "Late.txt", .state = test::IndexState::quickRead, .passages = {kHarbour}});
  library.addFile({.name = "Later.txt", .state = test::IndexState::quickRead, .passages = {kHarbour}});
  library.addFile({.name = "Index.txt", .passages = {"harbour 12 13 14 ibid. xii 15 p. 4", "harbour pp. 7 8 9 iv"}});
  // Its last space before position 900 is at 880.
  const QString longHead = QStringLiteral("harbour ") + QString(872, QLatin1Char('h'));
  library.addFile({.name = "Long.txt", .passages = {longHead + QStringLiteral(" ") + QString(200, QLatin1Char('x'))}});
  SearchScreen* screen = open({SearchScope::kLocal});
  ask(screen, "harbour");
  ASSERT_EQ(screen->visible().size(), 16);
  const auto groups = [&](const QStringList& wanted) {
    QList<FileGroup> list;
    for (const QString& name : wanted) list << groupNamed(screen, name);
    return list;
  };

  // Twelve fully read files give eight; a file not read through after the
  // eighth is not counted.
  AnswerAsk chosen = screen->askOf(groups(names + QStringList{"Late.txt"}));
  EXPECT_EQ(chosen.passages.size(), 8);
  EXPECT_EQ(chosen.skipped, 0);
  ASSERT_EQ(chosen.groups.size(), 8);
  EXPECT_EQ(chosen.groups[7].displayName, names[7]);
  EXPECT_EQ(chosen.passages[0].title, names[0]);
  EXPECT_EQ(chosen.passages[0].text, kHarbour);
  EXPECT_TRUE(chosen.passages[0].local);

  // Files not read through before it count; a file of references alone gives
  // nothing and is not counted.
  chosen = screen->askOf(groups({"Late.txt", "Index.txt", "Later.txt", "Log 05.txt"}));
  ASSERT_EQ(chosen.passages.size(), 1);
  EXPECT_EQ(chosen.passages[0].title, "Log 05.txt");
  EXPECT_EQ(chosen.skipped, 2);

  // A long passage is cut at its last space before 900.
  chosen = screen->askOf(groups({"Long.txt"}));
  ASSERT_EQ(chosen.passages.size(), 1);
  EXPECT_EQ(chosen.passages[0].text, longHead);

  // A file read again since the search: its passage is gone and it is passed
  // over, uncounted, and the choice goes on.
  const FileGroup gone = groupNamed(screen, "Log 01.txt");
  library.db().exec(QStringLiteral("DELETE FROM chunk WHERE file_id = %1").arg(gone.fileId).toStdString());
  ASSERT_THROW(ChunkRepository(library.db()).textOf(gone.hits[0].chunkId), NoSuchChunk);
  chosen = screen->askOf(groups({"Log 01.txt", "Log 02.txt"}));
  ASSERT_EQ(chosen.passages.size(), 1);
  EXPECT_EQ(chosen.passages[0].title, "Log 02.txt");
  EXPECT_EQ(chosen.skipped, 0);
}

TEST_F(AnswerPaneTest, ThePaneSaysWhatTheAnswerIsComputedFromAndFollowsTheChips) {
  library.addFile({.name = "Atlas.pdf", .passages = {kHarbour}});
  library.addFile({.name = "Voyage.epub", .state = test::IndexState::quickRead, .passages = {kHarbour}});
  library.addFile({.name = "Report.docx", .state = test::IndexState::quickRead, .passages = {kHarbour}});
  SearchScreen* screen = open({SearchScope::kLocal});
  ask(screen, "harbour");
  AnswerPane* pane = screen->answerPane();
  ASSERT_TRUE(pane->isVisible());
  EXPECT_EQ(shown(pane, "answer-skipped"),
            QString::fromUtf8("Answered from 1 file. 2 more matched but have not been read all the way through — "
                              "Deep indexing reads them."));
  EXPECT_EQ(shown(pane, "answer-narrowing"), "<none>");
  ASSERT_TRUE(pane->answerPanel());
  EXPECT_EQ(screen->answerController()->passages().size(), 1);

  screen->setTypes({"pdf", "epub"}, {});
  EXPECT_EQ(shown(pane, "answer-narrowing"),
            QString::fromUtf8("Only epub and pdf files — the answer is computed from those only."));
  EXPECT_EQ(shown(pane, "answer-skipped").left(22), "Answered from 1 file. ");
  screen->setTypes({"pdf"}, {"docx"});
  EXPECT_EQ(shown(pane, "answer-narrowing"),
            QString::fromUtf8("Only pdf, without docx — the answer is computed from those only."));
  EXPECT_EQ(shown(pane, "answer-skipped"), "<none>");

  // Narrowed to the files not read through: nothing to answer from.
  screen->setTypes({"docx", "epub"}, {});
  EXPECT_TRUE(screen->answerController()->passages().isEmpty());
  EXPECT_TRUE(shown(pane, "answer-skipped").startsWith("None of the 2 matching files have been read"));
  EXPECT_FALSE(pane->answerPanel()->isVisibleTo(pane));

  // Nothing matched: no pane.
  ask(screen, "lighthouse");
  EXPECT_FALSE(pane->isVisible());
}

TEST_F(AnswerPaneTest, ALocalAnswerRevealsItsCitedFileTakesANoteAndIsShared) {
  // The file named after the question ranks first and is not read through, so
  // the n-th chosen file is not the n-th card.
  library.addFile({.name = "Harbour.docx", .state = test::IndexState::quickRead, .passages = {kHarbour}});
  library.addFile({.name = "Log.txt", .passages = {kHarbour}});
  library.addFile({.name = "Charts.txt", .passages = {kHarbour + " The harbour mouth."}});
  SearchScreen* screen = open({SearchScope::kLocal});
  ask(screen, "harbour");
  const QList<FileGroup> visible = screen->visible();
  ASSERT_EQ(visible.size(), 3);
  ASSERT_EQ(visible[0].displayName, "Harbour.docx");
  ASSERT_EQ(screen->ask().groups.size(), 2);
  const int secondChosen = visible.indexOf(screen->ask().groups[1]);
  ASSERT_EQ(secondChosen, 2);

  auto composer = std::make_shared<test::ScriptedAnswerSource>(
      QList<test::Step>{AnswerToken{"The tides turn at dawn [2]."}, AnswerDone{}});
  test::runTask(screen->answerController()->compose(composer));
  AnswerPanel* panel = screen->answerPane()->answerPanel();
  ASSERT_TRUE(panel);
  ASSERT_TRUE(waitUntil([&] { return panel->noteButton()->isVisible(); }));
  EXPECT_EQ(panel->answerText()->answerText(), "The tides turn at dawn [2].");

  // [2]: the second chosen file, the third card; flashed and scrolled to.
  Q_EMIT panel->answerText()->linkActivated("2");
  const RankedRef card{SourceOrigin::local, secondChosen};
  ASSERT_TRUE(waitUntil([&] { return screen->flashed() == card && screen->flashOrigin().has_value(); }));
  EXPECT_TRUE(screen->sourcesPane()->isFlashShown(card));
  // Labels that name no chosen file change nothing.
  screen->setFlashed(std::nullopt);
  for (const QString& label : {QStringLiteral("3"), QStringLiteral("0"), QStringLiteral("2b"), QStringLiteral("x")})
    screen->revealLocalCitation(screen->ask(), label);
  QTest::qWait(20);
  EXPECT_EQ(screen->flashed(), std::nullopt);

  // Note: a note about the answer, back on its tab.
  EXPECT_EQ(screen->shownPane(), ResultPane::sources);
  screen->choosePane(ResultPane::answer);
  test::click(panel->noteButton());
  ASSERT_TRUE(writeNote("Dawn tides"));
  const QList<Note> notes = library.notes().all();
  ASSERT_EQ(notes.size(), 1);
  EXPECT_EQ(notes[0].text, "Dawn tides");
  EXPECT_EQ(notes[0].contextLabel, "harbour");

  // Share, signed out: the link is offered disabled; e-mail without a mail
  // program says so.
  window.snackBars()->hideCurrent();
  const auto pickFromSheet = [&](const QString& choice) -> QAbstractButton* {
    test::click(panel->shareButton());
    QAbstractButton* row = nullptr;
    if (!waitUntil([&] { return (row = findByName<QAbstractButton>(window.navigator()->topPage(), choice)); }))
      return nullptr;
    return row;
  };
  auto* link = qobject_cast<RowButton*>(pickFromSheet("share-link"));
  ASSERT_TRUE(link);
  EXPECT_FALSE(link->isEnabled());
  EXPECT_EQ(link->row()->subtitleLabel()->text(), QString::fromUtf8("Needs an account — signing in is free"));
  auto* app = findByName<RowButton>(window.navigator()->topPage(), "share-app");
  EXPECT_EQ(app->row()->subtitleLabel()->text(), "copied to this computer's clipboard");
  test::click(findByName<QAbstractButton>(window.navigator()->topPage(), "share-email"));
  ASSERT_TRUE(waitUntil([&] { return snack() == std::optional<QString>("No mail program is set up on this computer"); }));

  // With a mail program, the mail holds the subject and the numbered sources.
  {
    test::OpenerRecorder opener;
    QAbstractButton* email = pickFromSheet("share-email");
    ASSERT_TRUE(email);
    test::click(email);
    ASSERT_TRUE(waitUntil([&] { return !opener.opened.isEmpty(); }));
    const QUrl mail = opener.opened.first();
    EXPECT_EQ(mail.scheme(), "mailto");
    const QString query = QUrl::fromPercentEncoding(mail.query(QUrl::FullyEncoded).replace('+', ' ').toUtf8());
    EXPECT_TRUE(query.contains("subject=harbour")) << query.toStdString();
    EXPECT_TRUE(query.contains("The tides turn at dawn [2].")) << query.toStdString();
    EXPECT_TRUE(query.contains("Charts.txt")) << query.toStdString();
  }

  // To an app: on the clipboard, and said so.
  QAbstractButton* toApp = pickFromSheet("share-app");
  ASSERT_TRUE(toApp);
  test::click(toApp);
  ASSERT_TRUE(waitUntil([&] { return snack() == std::optional<QString>(QString::fromUtf8("Copied — paste it into any app.")); }));
  const QString copied = QApplication::clipboard()->text();
  EXPECT_TRUE(copied.startsWith("harbour\n\n")) << copied.toStdString();
  EXPECT_TRUE(copied.contains("The tides turn at dawn [2].")) << copied.toStdString();
}

// A streamed online reply: the sources line with four items of three works,
// then the pieces, then the end when `whole`, and nothing more otherwise.
QByteArray jsonLine(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact) + "\n"; }

QJsonObject onlineItem(const QString& title, const QString& chapter) {
  return QJsonObject{{"title", title}, {"author", "Ada Marlow"}, {"chapter", chapter}, {"text", "Low water."}};
}

QByteArray sourcesLine() {
  return jsonLine(QJsonObject{{"type", "sources"},
                              {"answer", true},
                              {"mode", "keyword"},
                              {"results", QJsonArray{onlineItem("Pilot Book", "One"), onlineItem("Sea Charts", "Two"),
                                                     onlineItem("Tide Tables", "Neap"),
                                                     onlineItem("Tide Tables", "Springs")}}});
}

TEST_F(AnswerPaneTest, AnOnlineAnswerStreamsBreaksAndIsSavedOnceWhole) {
  test::StandInAccount account(service);
  test::StandInSaved savedRoute(service, account);
  const QByteArray piece = jsonLine(QJsonObject{{"type", "token"}, {"t", "Low water at the quay [4]."}});
  const QByteArray done = jsonLine(QJsonObject{{"type", "done"}});
  service.serveOnlineLibrary([=](const StandInRequest& request) {
    const QString query = request.json().value("query").toString();
    if (query == "writing") return StandInReply::stream({{0, sourcesLine()}, {0, piece}, {600000, done}});
    if (query == "broken") return StandInReply::stream({{0, sourcesLine()}, {0, piece}});
    return StandInReply::stream({{0, sourcesLine()}, {0, piece}, {0, done}});
  });
  SearchScreen* screen = open({SearchScope::kVantorel}, account.pairDevice());
  AnswerPane* pane = screen->answerPane();
  const QString relabelled = "Low water at the quay [3b].";

  // While it is written: the relabelled text and "Writing…", no actions.
  ask(screen, "writing");
  ASSERT_TRUE(waitUntil([&] { return screen->onlineResults() && screen->onlineResults()->answer; }));
  ASSERT_TRUE(pane->isVisible() && pane->remotePanel());
  EXPECT_EQ(pane->remoteText()->answerText(), relabelled);
  EXPECT_EQ(shown(pane, "remote-answer-writing-text"), QString::fromUtf8("Writing…"));
  EXPECT_FALSE(findByName(pane, "remote-answer-actions"));
  EXPECT_FALSE(pane->answerPanel());

  // Cut short: what came and why it ends there, still no actions.
  ask(screen, "broken");
  ASSERT_TRUE(waitUntil([&] { return settled(screen) && screen->onlineResults() && screen->onlineResults()->cutShort; }));
  EXPECT_EQ(pane->remoteText()->answerText(), relabelled);
  EXPECT_EQ(shown(pane, "remote-answer-cut-short"), AnswerPane::cutShortText());
  EXPECT_EQ(shown(pane, "remote-answer-writing-text"), "<none>");
  EXPECT_FALSE(findByName(pane, "remote-answer-actions"));

  // Whole: Note, Share and "Save answer".
  ask(screen, "harbour");
  ASSERT_TRUE(waitUntil([&] { return settled(screen) && screen->onlineResults() && screen->onlineResults()->answer; }));
  ASSERT_TRUE(findByName(pane, "remote-answer-actions"));
  EXPECT_EQ(shown(pane, "remote-answer-cut-short"), "<none>");
  EXPECT_TRUE(findByName(pane, "remote-answer-note") && findByName(pane, "remote-answer-share"));

  // [3b] reveals the card of its work, the third.
  Q_EMIT pane->remoteText()->linkActivated("3b");
  ASSERT_TRUE(waitUntil([&] { return screen->flashed() == RankedRef{SourceOrigin::vantorel, 2}; }));
  EXPECT_EQ(screen->shownPane(), ResultPane::sources);
  screen->choosePane(ResultPane::answer);

  // Saving, then unsaving: written at once, both sent.
  const QString key = SavedRepository::dedupKeyFor("answer", "harbour");
  EXPECT_EQ(pane->saveAnswerButton()->text(), "Save answer");
  test::click(pane->saveAnswerButton());
  EXPECT_TRUE(library.saved().isSaved(key));
  const std::optional<SavedItem> item = library.saved().item(key);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->kind, "answer");
  EXPECT_EQ(item->query, "harbour");
  EXPECT_EQ(item->answer, "Low water at the quay [4].");
  EXPECT_EQ(pane->saveAnswerButton()->text(), "Saved");
  ASSERT_TRUE(waitUntil([&] { return savedRoute.stored().value("favorites").toObject().contains(key); }));
  test::click(pane->saveAnswerButton());
  EXPECT_FALSE(library.saved().isSaved(key));
  EXPECT_EQ(pane->saveAnswerButton()->text(), "Save answer");
  ASSERT_TRUE(waitUntil([&] {
    for (const QByteArray& body : savedRoute.bodies())
      if (body.contains("\"delete\"")) return true;
    return false;
  }));
  ASSERT_TRUE(waitUntil([&] { return library.saved().pending().isEmpty(); }));
  EXPECT_TRUE(savedRoute.stored().value("favorites").toObject().value(key).toObject().value("deleted").toBool());
  EXPECT_EQ(library.saved().item(key)->answer, "Low water at the quay [4].");  // the tombstone keeps it

  // A note on the online answer is kept with Vantorel under the answer's key.
  test::click(findByName(pane, "remote-answer-note"));
  ASSERT_TRUE(writeNote("Check the quay"));
  const QList<Note> notes = library.notes().all();
  ASSERT_EQ(notes.size(), 1);
  EXPECT_EQ(notes[0].targetKey, key);
  EXPECT_EQ(notes[0].contextLabel, "harbour");
  EXPECT_EQ(notes[0].scope, NoteScope::vantorel);

  // Shared as text, it cites the items by the labels it lists them under.
  const auto sheetRow = [&](const QString& choice) -> QAbstractButton* {
    test::click(findByName(pane, "remote-answer-share"));
    QAbstractButton* row = nullptr;
    if (!waitUntil([&] { return (row = findByName<QAbstractButton>(window.navigator()->topPage(), choice)); }))
      return nullptr;
    return row;
  };
  QAbstractButton* toApp = sheetRow("share-app");
  ASSERT_TRUE(toApp);
  test::click(toApp);
  ASSERT_TRUE(waitUntil([&] { return snack() == std::optional<QString>(QString::fromUtf8("Copied — paste it into any app.")); }));
  const QString copied = QApplication::clipboard()->text();
  EXPECT_TRUE(copied.contains("quay [3b].")) << copied.toStdString();
  EXPECT_TRUE(copied.contains("[3b] Tide Tables")) << copied.toStdString();

  // Signed in, a link can be published: the preview opens.
  SettingsRepository(library.db()).setText("account_email", "anna@example.org");
  auto* link = qobject_cast<RowButton*>(sheetRow("share-link"));
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->isEnabled());
  EXPECT_EQ(link->row()->subtitleLabel()->text(), "A web page anyone with the link can read");
  test::click(link);
  ASSERT_TRUE(waitUntil([&] { return qobject_cast<SharePreviewScreen*>(window.navigator()->topPage()) != nullptr; }));
  window.navigator()->pop();
  ASSERT_TRUE(waitUntil([&] { return window.navigator()->topPage() == screen; }));
}

// An answer in many short pieces that come at once, as a service writes it
// token by token: while it is still being written the pane shows all of it,
// each citation by its label also where a piece ends inside the citation.
TEST_F(AnswerPaneTest, AnAnswerOfManyShortPiecesIsShownWholeWhileStillWritten) {
  QStringList pieces;
  for (int i = 0; i < 400; ++i) {
    pieces << QStringLiteral(" tide") << QString::number(i);
    switch (i % 4) {
      case 0: pieces << " [" << "4" << "]"; break;
      case 1: pieces << " [4" << "]."; break;
      case 2: pieces << " [" << "4]"; break;
      default: pieces << " [1]"; break;
    }
  }
  QByteArray burst;
  for (const QString& piece : pieces) burst += jsonLine(QJsonObject{{"type", "token"}, {"t", piece}});
  const auto end = std::make_shared<test::StandInGate>();
  const QByteArray done = jsonLine(QJsonObject{{"type", "done"}});
  service.serveOnlineLibrary([=](const StandInRequest&) {
    return StandInReply::stream({{0, sourcesLine()}, {0, burst}, {0, done, end}});
  });
  SearchScreen* screen = open({SearchScope::kVantorel});
  AnswerPane* pane = screen->answerPane();
  const QString whole = pieces.join(QString()).trimmed();

  ask(screen, "tides");
  ASSERT_TRUE(waitUntil([&] { return screen->onlineResults() && screen->onlineResults()->answer == whole; }));
  ASSERT_TRUE(pane->isVisible() && pane->remoteText());
  const QString labelled = pane->remoteText()->answerText();
  EXPECT_EQ(labelled, relabelCitations(whole, screen->groupedRemote()));
  EXPECT_EQ(labelled.count("[3b]"), 300);
  EXPECT_EQ(labelled.count("[1]"), 100);
  EXPECT_FALSE(labelled.contains("[4"));
  EXPECT_EQ(shown(pane, "remote-answer-writing-text"), QString::fromUtf8("Writing…"));

  end->open();
  ASSERT_TRUE(waitUntil([&] { return settled(screen); }));
  EXPECT_EQ(screen->onlineResults()->answer, whole);
  EXPECT_EQ(pane->remoteText()->answerText(), labelled);
  EXPECT_EQ(shown(pane, "remote-answer-writing-text"), "<none>");
  EXPECT_TRUE(findByName(pane, "remote-answer-actions"));
}

// The document as the reader sees it: per block its format, then its text in
// runs of one character format (neighbouring fragments of one format are one
// run), each with its text.
QList<QTextFormat> drawnRuns(const QTextDocument& document) {
  QList<QTextFormat> out;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    out << block.blockFormat();
    QString text;
    QTextCharFormat format;
    const auto flush = [&] {
      if (text.isEmpty()) return;
      format.setProperty(QTextFormat::UserProperty + 100, text);
      out << format;
      text.clear();
    };
    for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
      if (it.fragment().charFormat() != format) {
        flush();
        format = it.fragment().charFormat();
      }
      text += it.fragment().text();
    }
    flush();
  }
  return out;
}

// An answer that comes in many small batches, pieces ending anywhere (inside
// a citation, a bold run, a list marker): after each batch the pane shows
// the whole answer so far, laid out as that text laid out at once, its
// citations links to their labels; and so once the answer is whole.
TEST_F(AnswerPaneTest, AnAnswerInManySmallBatchesIsShownAsTheWholeAnswerSoFar) {
  QString whole;
  for (int i = 0; i < 12; ++i) {
    whole += QStringLiteral("The tide %1 turns at the quay [4] and the **pilot [2]** waits [1][3].\n\n").arg(i);
    whole += QStringLiteral("1. Low water comes first [4].\n2. Then the flood [2], slowly\n\ncontinued here.\n");
    whole += QStringLiteral("- a bullet [3]\n\n");
  }
  whole += QStringLiteral("Steps: 1. Read the tide tables carefully 2. Sail [1");
  // Pieces of 1 to 7 characters, in batches of 25 pieces.
  QList<QByteArray> batches;
  QStringList soFar;
  QByteArray batch;
  int pieces = 0;
  for (qsizetype at = 0; at < whole.size();) {
    const qsizetype length = std::min<qsizetype>(1 + (at * 5 + 3) % 7, whole.size() - at);
    batch += jsonLine(QJsonObject{{"type", "token"}, {"t", whole.mid(at, length)}});
    at += length;
    if (++pieces % 25 == 0 || at == whole.size()) {
      batches << batch;
      soFar << whole.left(at);
      batch.clear();
    }
  }
  QList<std::shared_ptr<test::StandInGate>> gates;
  QList<test::StandInWrite> writes{{0, sourcesLine()}};
  for (const QByteArray& piece : batches) {
    gates << std::make_shared<test::StandInGate>();
    writes << test::StandInWrite{0, piece, gates.last()};
  }
  gates << std::make_shared<test::StandInGate>();
  writes << test::StandInWrite{0, jsonLine(QJsonObject{{"type", "done"}}), gates.last()};
  service.serveOnlineLibrary([=](const StandInRequest&) { return StandInReply::stream(writes); });
  SearchScreen* screen = open({SearchScope::kVantorel});
  AnswerPane* pane = screen->answerPane();

  ask(screen, "tides");
  const auto shownAsAtOnce = [&](const QString& answer) {
    QString labelled;
    if (!waitUntil([&] {
          labelled = relabelCitations(answer, screen->groupedRemote());
          return pane->remoteText() && pane->remoteText()->answerText() == labelled && pane->remoteText()->isWhole();
        })) {
      ADD_FAILURE() << "shown: " << (pane->remoteText() ? pane->remoteText()->answerText().toStdString() : "<none>")
                    << "\nnot: " << labelled.toStdString();
      return false;
    }
    const CitedText atOnce(labelled, {}, textStyle(TextRole::bodyMedium));
    EXPECT_EQ(pane->remoteText()->shownText(), atOnce.shownText());
    return drawnRuns(*pane->remoteText()->document()) == drawnRuns(*atOnce.document());
  };
  for (qsizetype i = 0; i < batches.size(); ++i) {
    gates[i]->open();
    // The service's answer is trimmed at its end.
    ASSERT_TRUE(shownAsAtOnce(soFar[i].trimmed())) << "after batch " << i;
  }
  EXPECT_EQ(shown(pane, "remote-answer-writing-text"), QString::fromUtf8("Writing…"));

  gates.last()->open();
  ASSERT_TRUE(waitUntil([&] { return settled(screen); }));
  ASSERT_TRUE(shownAsAtOnce(whole.trimmed()));
  EXPECT_TRUE(findByName(pane, "remote-answer-actions"));
  // Every citation is a link to its label, "[4]" shown as "[3b]".
  QStringList links;
  for (QTextBlock block = pane->remoteText()->document()->begin(); block.isValid(); block = block.next())
    for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it)
      if (it.fragment().charFormat().isAnchor()) links << it.fragment().charFormat().anchorHref();
  links.removeDuplicates();
  links.sort();
  EXPECT_EQ(links, QStringList({"1", "2", "3a", "3b"}));
}

// A long answer still being written is drawn only as far as the pane shows
// it and a view further; scrolling down draws more; once it is whole, all of
// it is drawn, as the whole text laid out at once.
TEST_F(AnswerPaneTest, ALongAnswerBeingWrittenIsDrawnAsFarAsItIsSeen) {
  QString whole;
  for (int i = 0; i < 1000; ++i)
    whole += QStringLiteral("Paragraph %1 on the tides at the quay [4], where the pilot [2] waits for the flood. ").arg(i)
                 .repeated(3) +
             QStringLiteral("\n\n");
  const auto end = std::make_shared<test::StandInGate>();
  QByteArray tokens;
  for (qsizetype at = 0; at < whole.size(); at += 400)
    tokens += jsonLine(QJsonObject{{"type", "token"}, {"t", whole.mid(at, 400)}});
  service.serveOnlineLibrary([=](const StandInRequest&) {
    return StandInReply::stream({{0, sourcesLine()}, {0, tokens}, {0, jsonLine(QJsonObject{{"type", "done"}}), end}});
  });
  SearchScreen* screen = open({SearchScope::kVantorel});
  AnswerPane* pane = screen->answerPane();
  ask(screen, "tides");
  QString labelled;
  ASSERT_TRUE(waitUntil([&] {
    labelled = relabelCitations(whole.trimmed(), screen->groupedRemote());
    return pane->remoteText() && pane->remoteText()->answerText() == labelled && pane->remoteText()->isShown();
  }));
  CitedText* text = pane->remoteText();
  EXPECT_FALSE(text->isWhole());
  const qsizetype seen = text->shownText().size();
  EXPECT_LT(seen, labelled.size() / 4) << "only what is seen is drawn";

  // Down to the end of what is drawn: more.
  pane->verticalScrollBar()->setValue(pane->verticalScrollBar()->maximum());
  ASSERT_TRUE(waitUntil([&] { return text->shownText().size() > seen && text->isShown(); }));
  EXPECT_FALSE(text->isWhole());

  end->open();
  ASSERT_TRUE(waitUntil([&] { return settled(screen) && text->isWhole(); }));
  const CitedText atOnce(text->answerText(), {}, textStyle(TextRole::bodyMedium));
  ASSERT_TRUE(waitUntil([&] { return atOnce.isWhole(); }));
  EXPECT_EQ(text->shownText(), atOnce.shownText());
  EXPECT_TRUE(drawnRuns(*text->document()) == drawnRuns(*atOnce.document()));
}

TEST_F(AnswerPaneTest, TheOnDeviceComposerArrivesWithTheRedrawAfterTheModelOpens) {
  library.addFile({.name = "Log.txt", .passages = {kHarbour}});
  QTemporaryDir models;
  tiny_llm::Shape shape;
  shape.behaviour = tiny_llm::Behaviour::endsAtOnce;
  ASSERT_EQ(tiny_llm::write((models.path() + "/phi4-mini-q4.gguf").toStdString(), CARTOLAN_TINY_LLM_VOCAB, shape), "");
  ModelStore::setUserFolder(models.path());

  bool released = false;
  SearchScreenServices services;
  services.locateModel = [&released](QString name) -> QCoro::Task<std::optional<QString>> {
    while (!released) co_await QCoro::sleepFor(5ms);
    QCoro::Task<std::optional<QString>> locating = ModelStore::locateNamed(name);
    co_return co_await std::move(locating);
  };
  bool downloadAsked = false;
  SearchScreenArguments arguments;
  arguments.openAnswerModelDownload = [&] { downloadAsked = true; };
  SearchScreen* screen = open({SearchScope::kLocal}, std::nullopt, services, arguments);
  ask(screen, "harbour");
  AnswerPanel* before = screen->answerPane()->answerPanel();
  ASSERT_TRUE(before);
  EXPECT_FALSE(before->onDeviceOption()->hasAction());
  ASSERT_TRUE(before->getModelButton());
  test::click(before->getModelButton());
  EXPECT_TRUE(downloadAsked);

  released = true;
  ASSERT_TRUE(waitUntil([&] { return screen->onDeviceComposer() != nullptr; }));
  AnswerPanel* after = screen->answerPane()->answerPanel();
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->onDeviceOption()->hasAction());
  EXPECT_FALSE(after->getModelButton());

  // A screen closed before its model opens lets the model go.
  released = false;
  screen = open({SearchScope::kLocal}, std::nullopt, services);
  window.navigator()->pop();
  QTest::qWait(10);
  released = true;
  QTest::qWait(50);
  ModelStore::setUserFolder(std::nullopt);
}

}  // namespace
}  // namespace cartolan
