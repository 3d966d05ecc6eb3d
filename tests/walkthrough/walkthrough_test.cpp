// A new user's first session, end to end, on a real X server (Xvfb): the
// program's own start-up and shell in this process, over fresh data, config
// and cache homes, with the real SQLite file, the PDF worker (this program,
// started with --pdf-worker) and tesseract. Only three seams are replaced:
// the folder dialog answers the fixture folder, the save dialog answers a
// path in the temporary folder, and the system's opener records what it is
// asked to open.
//
// Every step waits on the program's own signals (the index controller, the
// pipeline, the shell, the window's pages) within one time-out for the whole
// walk, and ends with a picture of the window as the X server shows it:
// test-output/walkthrough/NN-name.png in the build folder, beside the
// exported Markdown file and a copy of the library (cartolan-index.db).
//
// Run by ctest under xvfb-run; by hand:
//   xvfb-run -a -s "-screen 0 1280x900x24" build/test/tests/walkthrough/cartolan
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QWindow>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app.h"
#include "data/cartolan_database.h"
#include "data/sqlite/connection.h"
#include "index/index_controller.h"
#include "index/indexing_pipeline.h"
#include "index/library_scanner.h"
#include "index/pdf_worker_client.h"
#include "runner/program_arguments.h"
#include "support/fixtures.h"
#include "support/screen_catalogue.h"
#include "support/screen_kit.h"
#include "ui/ask/found_text.h"
#include "ui/ask/mode_chip.h"
#include "ui/ask/search_screen.h"
#include "ui/kit/navigator.h"
#include "ui/kit/next_box.h"
#include "ui/kit/openable_card.h"
#include "ui/library/reader_screen.h"
#include "ui/library/reading_list.h"
#include "ui/setup/index_library_card.h"
#include "ui/shell/cartolan_app.h"
#include "ui/shell/main_window.h"
#include "ui/shell/shell.h"

namespace cartolan {
namespace {

// The whole walk, every wait included: far above its normal time (about two
// minutes under the sanitizers, six on a machine busy with other tests), and
// only reached by a failure.
constexpr int kWalkDeadlineMs = 12 * 60 * 1000;

// The word that only the scanned page holds, in its picture.
const QString kRareWord = QStringLiteral("marmalade");

// The temporary folder of the run: the three homes, the fixture folder and
// the export's destination. Made before the application object, which reads
// the homes.
QTemporaryDir& runFolder() {
  static QTemporaryDir folder;
  return folder;
}

// The build's folder for the walk's output, or the one named by
// CARTOLAN_WALKTHROUGH_OUTPUT (so that several walks can run side by side).
QString outputFolder() {
  const QString named = qEnvironmentVariable("CARTOLAN_WALKTHROUGH_OUTPUT");
  return named.isEmpty() ? QStringLiteral(CARTOLAN_WALKTHROUGH_OUTPUT) : named;
}

// Children of this process still running (or not yet reaped): pid, and the
// state letter with the command line.
QList<std::pair<pid_t, QString>> childProcesses() {
  QList<std::pair<pid_t, QString>> found;
  const QString self = QString::number(QCoreApplication::applicationPid());
  for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QString line = QString::fromUtf8(stat.readAll());
    // "pid (name) state ppid ...": the name may hold spaces, so read after its ")".
    const QStringList rest = line.mid(line.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
    if (rest.size() < 2 || rest[1] != self) continue;
    QFile command(QStringLiteral("/proc/%1/cmdline").arg(pid));
    QString text = command.open(QIODevice::ReadOnly) ? QString::fromUtf8(command.readAll()) : QString();
    found.append({pid_t(pid.toInt()), rest[0] + QLatin1Char(' ') + text.replace(QChar(0), QLatin1Char(' ')).trimmed()});
  }
  return found;
}

class Walkthrough : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(runFolder().isValid());
    QDir(outputFolder()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(outputFolder()));
    makeFixtureFolder();
  }

  void TearDown() override {
    // The library as the walk left it, beside the pictures.
    if (m_app && m_app->database()) {
      const QString copy = QDir(outputFolder()).filePath(QStringLiteral("cartolan-index.db"));
      EXPECT_NO_THROW(m_app->database()->connection().execute("VACUUM INTO ?", copy));
    }
    m_app.reset();
    std::printf("\nWalkthrough output in %s:\n", qPrintable(outputFolder()));
    for (const QString& name : QDir(outputFolder()).entryList(QDir::Files, QDir::Name))
      std::printf("  %s\n", qPrintable(name));
    std::fflush(stdout);
  }

  // A three-page text PDF, a one-page scan whose rare word is only in its
  // picture, a plain text file and two files of types that are not read.
  void makeFixtureFolder() {
    m_fixture = runFolder().filePath(QStringLiteral("Papers"));
    ASSERT_TRUE(QDir().mkpath(m_fixture));
    ASSERT_TRUE(test::makePdf(m_fixture + QStringLiteral("/Harbour almanac.pdf"),
                              {QStringLiteral("Tides of the northern harbour. The spring tide rises twice a day."),
                               QStringLiteral("Lighthouse keepers log the weather at dawn and at dusk."),
                               QStringLiteral("Fishing boats return before the evening fog rolls in.")}));
    ASSERT_TRUE(test::makeScannedPdf(m_fixture + QStringLiteral("/Pantry letter.pdf"),
                                     {QStringLiteral("Grandmother kept the ") + kRareWord +
                                      QStringLiteral(" recipe in the pantry")}));
    writeFile(QStringLiteral("Shopping list.txt"), "Bread, apples and tea for the weekend.\n");
    writeFile(QStringLiteral("Holiday song.mp3"), QByteArray("ID3") + QByteArray(64, '\0'));
    writeFile(QStringLiteral("Old backups.zip"), QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
  }

  void writeFile(const QString& name, const QByteArray& bytes) {
    QFile file(m_fixture + QLatin1Char('/') + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }

  // The program as it starts for a new user, with the three seams replaced.
  void startProgram() {
    m_clock.start();
    CartolanAppParts parts = programParts();
    const QString fixture = m_fixture;
    parts.scanner = std::make_shared<DesktopScanner>([fixture]() -> QCoro::Task<std::optional<QString>> {
      co_return fixture;
    });
    m_app = std::make_unique<CartolanApp>(std::move(parts));
    window().show();
    wakeOn(window().navigator(), &Navigator::stackChanged);
    wakeOn(m_app.get(), &CartolanApp::settled);
  }

  MainWindow& window() { return m_app->window(); }
  Shell* shell() { return m_app ? m_app->shell() : nullptr; }

  // Every signal given here makes the waits look at their condition again.
  template <typename Sender, typename Signal>
  void wakeOn(Sender* sender, Signal signal) {
    QObject::connect(sender, signal, &m_wake, [this] { m_wake.quit(); });
  }

  // Waits until `condition` holds, woken by the program's signals; a short
  // poll also looks, since a widget can appear without a signal of its own.
  // Fails the step when the walk's one time-out passes first.
  bool until(const char* what, const std::function<bool()>& condition) {
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, &m_wake, [this] { m_wake.quit(); });
    poll.start();
    while (!condition()) {
      if (m_deadline.hasExpired()) {
        ADD_FAILURE() << "gave up waiting for " << what << "; the window shows: "
                      << test::visibleTexts(&window()).join(QStringLiteral(" | ")).toStdString();
        return false;
      }
      m_wake.exec();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
  }

  // The text a widget shows, found passages' included.
  static QString textOf(const QWidget* widget) {
    if (auto* found = qobject_cast<const FoundText*>(widget)) return found->text();
    return test::visibleTextOf(widget);
  }

  // The first visible widget under `root` (the window when none) with exactly
  // this text, tooltip or accessible name.
  template <typename T = QWidget>
  T* visible(const QString& text, QWidget* root = nullptr) {
    const QList<T*> found = test::findAll<T>(root ? root : &window(), [&](T* w) {
      return w->isVisible() && (textOf(w) == text || w->toolTip() == text || w->accessibleName() == text);
    });
    return found.isEmpty() ? nullptr : found.first();
  }

  // The first visible widget whose objectName starts with `prefix` and which
  // holds a text containing `part`.
  QWidget* visibleHolding(const QString& prefix, const QString& part) {
    const QList<QWidget*> found = test::findAll<QWidget>(&window(), [&](QWidget* w) {
      if (!w->isVisible() || !w->objectName().startsWith(prefix)) return false;
      return !test::findAll<QWidget>(w, [&](QWidget* inner) { return textOf(inner).contains(part); }).isEmpty();
    });
    return found.isEmpty() ? nullptr : found.first();
  }

  // Clicks the item of the menu that `button` pops up, once it shows.
  void clickMenuItem(QWidget* button, const QString& item) {
    bool clicked = false;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &look, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu || clicked) return;
      for (QAction* action : menu->actions()) {
        if (action->text() != item) continue;
        clicked = true;
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
      }
    });
    look.start(20);
    test::click(button);
    until(qPrintable(QStringLiteral("the menu item “%1”").arg(item)), [&] { return clicked; });
  }

  // Answers the next save dialog, once it shows, with `path`.
  void answerSaveDialog(const QString& path) {
    auto* look = new QTimer(&m_wake);
    QObject::connect(look, &QTimer::timeout, look, [look, path] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        if (!dialog || !dialog->isVisible()) continue;
        dialog->selectFile(path);
        static_cast<QDialog*>(dialog)->accept();  // as its Save button does
        look->deleteLater();
        return;
      }
    });
    look->start(20);
  }

  // Clicks the words `text` of a text view's document as a user would:
  // scrolled into view, then a click on them.
  void clickWords(QTextEdit* view, const QString& text) {
    const QTextCursor found = view->document()->find(text);
    ASSERT_FALSE(found.isNull()) << text.toStdString();
    QTextCursor cursor(view->document());
    cursor.setPosition(found.selectionStart() + 2);
    view->setTextCursor(cursor);
    view->ensureCursorVisible();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->cursorRect(cursor).center());
  }

  // Waits for a visible widget with this text or tooltip under `root` (the
  // window when none).
  template <typename T = QWidget>
  T* await(const QString& text, QWidget* root = nullptr) {
    T* found = nullptr;
    until(qPrintable(QStringLiteral("“%1”").arg(text)), [&] { return (found = visible<T>(text, root)) != nullptr; });
    return found;
  }

  // Presses the button with this text under what `root` gives, as a user
  // does: once it shows, is enabled, laid out and scrolled into view, and is
  // still the same button after the events under way are handled. `taken`
  // says whether the press did what the button stands for; a press that
  // reaches nothing fails here, with what the window shows, instead of
  // leaving the walk to wait out its time-out.
  bool press(const QString& text, const std::function<QWidget*()>& root, const std::function<bool()>& taken) {
    QPointer<QAbstractButton> button;
    const bool settled = until(qPrintable(QStringLiteral("“%1” to settle").arg(text)), [&] {
      QWidget* under = root();
      QAbstractButton* found = under ? visible<QAbstractButton>(text, under) : nullptr;
      const bool same = found && found == button;
      button = found;
      if (!found || !found->isEnabled()) return false;
      // Pending layouts and redraws first: the button the press lands on is
      // the one the user sees.
      QCoreApplication::sendPostedEvents();
      if (!button || !button->isVisible() || !button->isEnabled()) return false;
      scrollTo(button);
      return same && button->visibleRegion().contains(button->rect().center());
    });
    if (!settled) return false;
    test::click(button);
    if (!button) {
      ADD_FAILURE() << "“" << text.toStdString() << "” went away while it was pressed";
      return false;
    }
    if (!taken()) {
      ADD_FAILURE() << "the press on “" << text.toStdString() << "” reached nothing; the window shows: "
                    << test::visibleTexts(&window()).join(QStringLiteral(" | ")).toStdString();
      return false;
    }
    return true;
  }

  // Scrolls every scroll area that holds `widget` until it is in view, as a
  // user does before clicking it.
  static void scrollTo(QWidget* widget) {
    for (QWidget* up = widget->parentWidget(); up; up = up->parentWidget())
      if (auto* scroll = qobject_cast<QScrollArea*>(up)) scroll->ensureWidgetVisible(widget);
  }

  bool showsText(const QString& text) { return visible(text) != nullptr; }

  // The window as the X server shows it, once the server's picture and the
  // window's own rendering agree (nothing half drawn), written as the walk's
  // next picture. `showing`, when given, is the state the picture is for: it
  // must still hold at the moment the picture is taken.
  void shot(const QString& name, const std::function<bool()>& showing = {}) {
    QImage image;
    bool stillShowing = true;
    auto drawn = [&] {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
      image = window().screen()->grabWindow(window().winId()).toImage().convertToFormat(QImage::Format_RGB32);
      const QImage own = window().grab().toImage().convertToFormat(QImage::Format_RGB32);
      if (showing) stillShowing = showing();
      if (image.size() != own.size()) return false;
      // A caret or a running mark may blink between the two pictures.
      qint64 differing = 0;
      for (int y = 0; y < image.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(own.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) differing += a[x] != b[x];
      }
      return differing * 200 < qint64(image.width()) * image.height();
    };
    ASSERT_TRUE(until(qPrintable(QStringLiteral("the window to be drawn for ") + name), drawn));
    const QString file = QStringLiteral("%1-%2.png").arg(m_shots.size() + 1, 2, 10, QLatin1Char('0')).arg(name);
    EXPECT_TRUE(stillShowing) << file.toStdString() << " was taken after what it is for had passed";
    ASSERT_TRUE(image.save(QDir(outputFolder()).filePath(file))) << file.toStdString();
    m_shots << file;
    m_shotSizes << window().size() * window().devicePixelRatio();
    std::printf("%s after %.1f s\n", qPrintable(file), double(m_clock.elapsed()) / 1000);
    std::fflush(stdout);
  }

  // Every picture as written: there, of the window's size, not of one colour.
  void checkShots(const QStringList& names) {
    QStringList expected;
    for (qsizetype i = 0; i < names.size(); ++i)
      expected << QStringLiteral("%1-%2.png").arg(i + 1, 2, 10, QLatin1Char('0')).arg(names[i]);
    EXPECT_EQ(m_shots, expected);
    for (qsizetype i = 0; i < m_shots.size(); ++i) {
      const QString& file = m_shots[i];
      const QImage written(QDir(outputFolder()).filePath(file));
      EXPECT_FALSE(written.isNull()) << file.toStdString() << " is missing";
      EXPECT_EQ(written.size(), m_shotSizes[i]) << file.toStdString() << " is not of the window's size";
      EXPECT_FALSE(test::isBlank(written)) << file.toStdString() << " is of one colour";
    }
  }

  QString m_fixture;
  std::unique_ptr<CartolanApp> m_app;
  QEventLoop m_wake;
  QDeadlineTimer m_deadline{kWalkDeadlineMs};
  QElapsedTimer m_clock;
  QStringList m_shots;       // the pictures written, in order
  QList<QSize> m_shotSizes;  // the window's size in pixels when each was taken
  test::OpenerRecorder m_opener;
};

TEST_F(Walkthrough, ANewUsersFirstSession) {
  startProgram();

  // --- File handling, empty.
  ASSERT_TRUE(until("the library to open", [&] { return shell() != nullptr; })) << m_app->error()->toStdString();
  wakeOn(shell(), &Shell::changed);
  wakeOn(m_app->indexController(), &IndexController::changed);
  EXPECT_EQ(shell()->view(), ShellView::setup);
  ASSERT_NE(await(QStringLiteral("File handling")), nullptr);
  ASSERT_NE(await(QStringLiteral("No folders yet.")), nullptr);
  shot(QStringLiteral("file-handling-empty"));

  // --- A folder added: listed with its files; the two others are skipped.
  test::click(await<QAbstractButton>(QStringLiteral("+  Add folder")));
  ASSERT_NE(await(QStringLiteral("3 files in all subfolders")), nullptr);
  ASSERT_NE(await(QStringLiteral("2 other files will be skipped")), nullptr);
  shot(QStringLiteral("folder-added"));

  // --- The quick read, started with the Start of its card under "Manual
  // index and sync": the indexing view while it reads, then back to the folders.
  IndexController& controller = *m_app->indexController();
  QAbstractButton* manual = await<QAbstractButton>(QStringLiteral("Manual index and sync"));
  ASSERT_NE(manual, nullptr);
  scrollTo(manual);
  test::click(manual);
  const auto quickCard = [&]() -> QWidget* {
    for (OpenableCard* card : test::findAll<OpenableCard>(&window()))
      if (card->isVisible() && card->title() == QStringLiteral("Quick indexing")) return card;
    return nullptr;
  };
  ASSERT_TRUE(press(QStringLiteral("Start"), quickCard, [&] { return shell()->view() == ShellView::indexing; }));
  const auto reading = [&] {
    return shell()->view() == ShellView::indexing && controller.progress().phase == IndexPhase::indexing;
  };
  ASSERT_TRUE(until("the indexing view while the quick read reads", [&] {
    return reading() && showsText(QStringLiteral("Quick indexing your library"));
  }));
  shot(QStringLiteral("indexing"), reading);
  // "Back to folders" shows once the quick read has ended.
  ASSERT_TRUE(press(QStringLiteral("Back to folders"), [&] { return &window(); },
                    [&] { return shell()->view() == ShellView::setup; }));
  ASSERT_EQ(controller.progress().phase, IndexPhase::done);

  // --- The rest of the run, from the next step of the auto-index card: read
  // in full (the scan through tesseract), then waiting for the meaning model.
  IndexingPipeline& pipeline = shell()->pipeline();
  wakeOn(&pipeline, &IndexingPipeline::changed);
  // The card's next step, as the card shows it.
  QPointer<IndexLibraryCard> card;
  const auto nextStep = [&]() -> NextBox* {
    if (!card) {
      const QList<IndexLibraryCard*> cards =
          test::findAll<IndexLibraryCard>(&window(), [](IndexLibraryCard* c) { return c->isVisible(); });
      card = cards.isEmpty() ? nullptr : cards.first();
    }
    const QList<NextBox*> boxes = test::findAll<NextBox>(card, [](NextBox* b) { return b->isVisible(); });
    return boxes.isEmpty() ? nullptr : boxes.first();
  };
  NextBox* next = nullptr;
  ASSERT_TRUE(until("the auto-index card's next step", [&] { return (next = nextStep()) != nullptr; }));
  // The press starts the run at once: the run takes its first stage before
  // its first wait (or ends failed, which the wait below reports).
  ASSERT_EQ(pipeline.end(), PipelineEnd::none);
  ASSERT_TRUE(press(QStringLiteral("Start"), [&] { return nextStep(); },
                    [&] { return pipeline.stage().has_value() || pipeline.end() != PipelineEnd::none; }));
  std::optional<QString> runFailure;
  ASSERT_TRUE(until("the run to end waiting for the meaning model", [&] {
    if (!pipeline.stage() && pipeline.end() == PipelineEnd::failed) {
      runFailure = pipeline.failureText().value_or(QStringLiteral("no reason given"));
      return true;
    }
    if (pipeline.stage() || pipeline.end() != PipelineEnd::needsModel || !(next = nextStep())) return false;
    return visible<QAbstractButton>(QStringLiteral("Get it · 295 MB"), next) != nullptr;
  }));
  ASSERT_FALSE(runFailure) << "the run failed: " << runFailure->toStdString();
  scrollTo(next);
  shot(QStringLiteral("waiting-for-model"));

  // --- Back to the home screen through Settings.
  test::click(await<QAbstractButton>(QStringLiteral("Back")));
  ASSERT_TRUE(until("Settings", [&] { return shell()->view() == ShellView::settings; }));
  shot(QStringLiteral("settings"));
  test::click(await<QAbstractButton>(QStringLiteral("Back")));
  ASSERT_TRUE(until("the home screen", [&] { return shell()->view() == ShellView::home; }));
  ASSERT_NE(await(QStringLiteral("Ask")), nullptr);
  shot(QStringLiteral("home"));

  // --- The rare word asked: keyword search finds the scanned page.
  QWidget* question = nullptr;
  ASSERT_TRUE(until("the question field", [&] {
    question = test::findByName(&window(), QStringLiteral("question"));
    return question && question->isVisible();
  }));
  test::typeText(question, kRareWord);
  test::click(await<QAbstractButton>(QStringLiteral("Search")));
  // The answer pane comes first, with the on-device model missing; the
  // sources tab holds the scanned page's passage.
  ASSERT_NE(await(QStringLiteral("Get the model")), nullptr) << "the on-device answer's missing model";
  auto* keyword = test::findByName<ModeChip>(&window(), QStringLiteral("mode-keyword"));
  ASSERT_NE(keyword, nullptr);
  EXPECT_TRUE(keyword->isSelected()) << "keyword mode";
  shot(QStringLiteral("search-answer"));
  test::click(await<QAbstractButton>(QStringLiteral("Sources · 1")));
  QWidget* passage = nullptr;
  ASSERT_TRUE(until("the scanned page among the sources", [&] {
    return (passage = visibleHolding(QStringLiteral("passage:"), QStringLiteral("p.1 of 1 · ocr"))) != nullptr;
  }));
  scrollTo(passage);
  shot(QStringLiteral("search-keyword"));

  // --- The passage opens the reader at the cited passage; the page it was
  // read from shows the word's rectangle.
  test::click(passage);
  ReaderScreen* reader = nullptr;
  ASSERT_TRUE(until("the reader", [&] {
    reader = qobject_cast<ReaderScreen*>(window().navigator()->topPage());
    return reader && reader->isVisible() && reader->readingList() &&
           reader->readingList()->document()->toPlainText().contains(QStringLiteral("Show the page this was read from"));
  }));
  ASSERT_NE(await(QStringLiteral("Back to results")), nullptr);
  shot(QStringLiteral("reader-cited"));
  // The reader takes the link's click on the next turn of the event loop;
  // the list reports it at once.
  std::optional<QUrl> clicked;
  const QMetaObject::Connection taking = QObject::connect(reader->readingList(), &QTextBrowser::anchorClicked,
                                                          &m_wake, [&](const QUrl& anchor) { clicked = anchor; });
  clickWords(reader->readingList(), QStringLiteral("Show the page this was read from"));
  QObject::disconnect(taking);
  ASSERT_EQ(clicked, ReaderScreen::kShowPageAnchor) << "the click on “Show the page this was read from” reached nothing";
  ASSERT_TRUE(until("the page with the cited region", [&] {
    const QImage page = reader->readingList()->document()
                            ->resource(QTextDocument::ImageResource, QUrl(QStringLiteral("cartolan:region")))
                            .value<QImage>();
    return reader->showsSourcePage() && page.height() > 200;
  }));
  shot(QStringLiteral("reader-page"));

  // --- A note on the document, with one bold word.
  clickMenuItem(await(QStringLiteral("Notes on this document")), QStringLiteral("Write a note on this document"));
  QWidget* editor = nullptr;
  ASSERT_TRUE(until("the note editor", [&] {
    editor = test::findByName(&window(), QStringLiteral("note-rich"));
    return editor && editor->isVisible();
  }));
  test::typeText(editor, QStringLiteral("Try the "));
  test::click(await<QAbstractButton>(QStringLiteral("Bold")));
  test::typeText(editor, kRareWord);
  test::click(await<QAbstractButton>(QStringLiteral("Bold")));
  test::typeText(editor, QStringLiteral(" recipe at Easter."));
  shot(QStringLiteral("note-editor"));
  test::click(await<QAbstractButton>(QStringLiteral("Done")));
  sqlite::Connection& db = m_app->database()->connection();
  const qint64 scan = db.queryInteger("SELECT id FROM file WHERE display_name = ?", QStringLiteral("Pantry letter.pdf"));
  ASSERT_TRUE(until("the note to be stored", [&] {
    return db.queryInteger("SELECT count(*) FROM note WHERE target_kind = 'file' AND target_id = ?", scan) == 1;
  }));
  const QString body = std::get<QString>(*db.queryValue("SELECT text FROM note WHERE target_id = ?", scan));
  EXPECT_EQ(body, QStringLiteral(R"({"cartolan_note":1,"delta":[{"insert":"Try the "},)"
                                 R"({"insert":"marmalade","attributes":{"bold":true}},)"
                                 R"({"insert":" recipe at Easter.\n"}],"plain":"Try the marmalade recipe at Easter."})"));
  EXPECT_EQ(db.queryInteger("SELECT page_no FROM note WHERE target_id = ?", scan), 1);

  // --- Back to the results, and with the mouse's back button to home.
  Navigator* pages = window().navigator();
  ASSERT_TRUE(until("the reader again", [&] { return pages->topPage() == reader; }));
  test::click(await<QAbstractButton>(QStringLiteral("Back to results")));
  ASSERT_TRUE(until("the results again", [&] { return qobject_cast<SearchScreen*>(pages->topPage()); }));
  QTest::mouseClick(window().windowHandle(), Qt::BackButton, {}, window().rect().center());
  ASSERT_TRUE(until("the home screen again", [&] { return pages->topPage() == shell() && showsText("Ask"); }));

  // --- The Library tab's saved view lists the question under History.
  test::click(await<QAbstractButton>(QStringLiteral("Library")));
  test::click(await<QAbstractButton>(QStringLiteral("Saved")));
  QWidget* history = nullptr;
  ASSERT_TRUE(until("the question under History", [&] {
    history = test::findByName(&window(), QStringLiteral("saved-pane:history"));
    auto* tabs = test::findByName<QTabBar>(&window(), QStringLiteral("saved-tabs"));
    return history && history->isVisible() && tabs && tabs->tabText(tabs->currentIndex()) == QStringLiteral("History · 1") &&
           visible(kRareWord, history) != nullptr;
  }));
  shot(QStringLiteral("saved-history"));

  // --- Settings' export writes the notes to the chosen file.
  test::click(await<QAbstractButton>(QStringLiteral("Settings")));
  ASSERT_TRUE(until("Settings again", [&] { return shell()->view() == ShellView::settings; }));
  QWidget* exportRow = await(QStringLiteral("Export notes and saved items"));
  ASSERT_NE(exportRow, nullptr);
  scrollTo(exportRow);
  const QString exported = runFolder().filePath(QStringLiteral("cartolan-notes-and-saved-items.md"));
  answerSaveDialog(exported);
  test::click(exportRow);
  ASSERT_NE(await(QStringLiteral("Saved to ") + exported), nullptr);
  shot(QStringLiteral("export-saved"));
  const QString markdown = QString::fromUtf8(test::readFile(exported));
  EXPECT_TRUE(markdown.contains(QStringLiteral("marmalade"))) << markdown.toStdString();
  QFile::copy(exported, QDir(outputFolder()).filePath(QFileInfo(exported).fileName()));

  // Nothing was handed to another program on the way.
  EXPECT_TRUE(m_opener.opened.isEmpty()) << m_opener.opened.first().toString().toStdString();

  checkShots({QStringLiteral("file-handling-empty"), QStringLiteral("folder-added"), QStringLiteral("indexing"),
              QStringLiteral("waiting-for-model"), QStringLiteral("settings"), QStringLiteral("home"),
              QStringLiteral("search-answer"), QStringLiteral("search-keyword"), QStringLiteral("reader-cited"),
              QStringLiteral("reader-page"), QStringLiteral("note-editor"), QStringLiteral("saved-history"),
              QStringLiteral("export-saved")});
  std::printf("the walk took %.1f s\n", double(m_clock.elapsed()) / 1000);
}

}  // namespace
}  // namespace cartolan

int main(int argc, char** argv) {
  // The PDF worker is this program started again, as the shipped program
  // starts itself.
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (cartolan::selectsWorkerMode(arguments)) return cartolan::runWorker(argc, argv);

  ::testing::InitGoogleTest(&argc, argv);
  // A new user: nothing kept from an earlier run, and no keyring to find.
  QTemporaryDir& folder = cartolan::runFolder();
  for (const char* home : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    const QString path = folder.filePath(QString::fromLatin1(home).toLower());
    QDir().mkpath(path);
    qputenv(home, path.toLocal8Bit());
  }
  // No bus, and none started on demand (D-Bus would start one with
  // dbus-launch on this display when no address is set, and it would
  // outlive the walk): an address where none ever listens.
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/cartolan-walkthrough-has-no-session-bus");
  // The X server, not the offscreen platform of the other tests; the save
  // dialog is Qt's own, which the walk answers.
  qputenv("QT_QPA_PLATFORM", "xcb");
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  int result = 0;
  {
    QApplication app(argc, argv);
    cartolan::prepareApplication();
    result = RUN_ALL_TESTS();
  }
  // The worker and tesseract end with the application object; whatever
  // outlives it fails the walk, and is ended here so that it outlives the
  // test neither.
  for (const auto& [pid, command] : cartolan::childProcesses()) {
    std::fprintf(stderr, "walkthrough: left running, now killed: %d %s\n", int(pid), qPrintable(command));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    result = 1;
  }
  return result;
}
