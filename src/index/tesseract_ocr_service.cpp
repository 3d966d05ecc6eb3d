#include "index/tesseract_ocr_service.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <utility>

#if defined(Q_OS_UNIX)
#include <signal.h>
#include <unistd.h>
#endif

#include "data/long_work_pool.h"
#include "index/apart_wait.h"
#include "index/child_process.h"
#include "index/wakeup.h"

namespace cartolan {

namespace {

const QLatin1String kFolderPrefix("cartolan-ocr-");

const QString kNoEngine = QStringLiteral(
    "No OCR engine on this computer. Tesseract was not found beside the app or in the usual places.");

// Tells once that a child process is over: it finished, crashed or never started.
// QProcess reports a failed start only through errorOccurred, never finished,
// so waiting on finished alone would wait forever for a program that is gone.
class ProcessEnd : public QObject {
  Q_OBJECT

 public:
  explicit ProcessEnd(QProcess* process) {
    connect(process, &QProcess::finished, this, [this] { markOver(); });
    connect(process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
      if (error == QProcess::FailedToStart) {
        m_failedToStart = true;
        markOver();
      }
    });
  }

  bool isOver() const { return m_over; }
  bool failedToStart() const { return m_failedToStart; }

 Q_SIGNALS:
  void ended();

 private:
  void markOver() {
    if (m_over) return;
    m_over = true;
    Q_EMIT ended();
  }

  bool m_over = false;
  bool m_failedToStart = false;
};

// The pages recognised at once in this program, one Tesseract to a core at
// most, and no more than their share of memory allows (recognitionShare):
// more only share the cores, each page then takes longer, and a page
// cut short (a pause, the program ended) loses all it had done. A page that
// waits for its turn has started nothing yet. A turn given back passes
// straight to the page that has waited longest. User-interface thread only.
class EngineTurns {
 public:
  explicit EngineTurns(int turns) : m_free(std::max(turns, 1)) {}

  static EngineTurns& shared() {
    static EngineTurns* turns = new EngineTurns(recognitionShare().turns);
    return *turns;
  }

  // A page's place in the line for a turn: woken when it is given one
  // (given), or by a stop.
  struct Place {
    Wakeup woken;
    bool given = false;
  };

  // A free turn taken now, unless pages wait for one already.
  bool tryTake() {
    if (m_free == 0 || !m_waiting.empty()) return false;
    --m_free;
    return true;
  }
  std::shared_ptr<Place> joinLine() {
    m_waiting.push_back(std::make_shared<Place>());
    return m_waiting.back();
  }
  // The page leaves the line, however its wait ended: a turn it was given
  // and did not take passes on.
  void leaveLine(const std::shared_ptr<Place>& place) {
    m_waiting.erase(std::remove(m_waiting.begin(), m_waiting.end(), place), m_waiting.end());
    if (std::exchange(place->given, false)) give();
  }
  void give() {
    if (m_waiting.empty()) {
      ++m_free;
      return;
    }
    const std::shared_ptr<Place> next = m_waiting.front();
    m_waiting.pop_front();
    next->given = true;
    next->woken.wake();
  }

 private:
  int m_free;
  std::deque<std::shared_ptr<Place>> m_waiting;
};

// A turn held by one recognition, given back however its frame ends.
struct HeldTurn {
  EngineTurns* turns = nullptr;
  HeldTurn() = default;
  HeldTurn(const HeldTurn&) = delete;
  HeldTurn& operator=(const HeldTurn&) = delete;
  ~HeldTurn() {
    if (turns) turns->give();
  }
};

// True once the process is over; false when `limit` passed first.
QCoro::Task<bool> waitForEnd(ProcessEnd& end, std::optional<std::chrono::milliseconds> limit) {
  if (end.isOver()) co_return true;
  const auto signalled = co_await qCoro(&end, &ProcessEnd::ended, limit.value_or(std::chrono::milliseconds(-1)));
  co_return signalled.has_value() || end.isOver();
}

int intOrZero(const QString& field) {
  bool ok = false;
  const int value = field.toInt(&ok);
  return ok ? value : 0;
}

// White space as Unicode defines it, and the byte-order mark that text
// recognition sometimes leaves in.
bool isWhiteSpace(char32_t c) {
  return c == 0xFEFF || QChar::isSpace(c);
}

// Whether a process of this id runs now. Where that cannot be told, it is
// taken to run, so that nothing of a running program is ever removed.
bool processRuns(qint64 pid) {
  if (pid == QCoreApplication::applicationPid()) return true;
#if defined(Q_OS_UNIX)
  if (pid <= 0 || pid != qint64(pid_t(pid))) return true;
  // EPERM: it runs, as another user.
  return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
#else
  return true;
#endif
}

// Whether this program's user owns the entry: a folder another user made
// under a name like ours is theirs to remove.
bool ownedByUs(const QFileInfo& info) {
#if defined(Q_OS_UNIX)
  return info.ownerId() == ::getuid();
#else
  Q_UNUSED(info);
  return true;
#endif
}

}  // namespace

OcrEngineError::OcrEngineError(const QString& sentence)
    : UserError(QStringLiteral("Bad state: ") + sentence), m_sentence(sentence) {}

TesseractOcrService::TesseractOcrService(std::optional<QString> executable, QString language)
    : m_executable(std::move(executable)), m_language(std::move(language)) {}

QCoro::Task<OcrPage> TesseractOcrService::recognize(QByteArray bgra, int width, int height,
                                                    std::optional<std::chrono::milliseconds> limit) {
  return recognizeUnlessStopped(nullptr, std::move(bgra), width, height, limit);
}

std::chrono::milliseconds TesseractOcrService::defaultPageLimit(qint64 pixels) {
  // A page drawn for recognition (2200 pixels on its longer side, some 3.7
  // million pixels) takes Tesseract a few seconds, and tens of seconds on a
  // busy computer: its limit is five minutes. A tiny image still gets two.
  constexpr qint64 kBase = 120'000;
  constexpr qint64 kPerMillionPixels = 48'000;
  return std::chrono::milliseconds(kBase + std::max<qint64>(0, pixels) / 1000 * kPerMillionPixels / 1000);
}

QString TesseractOcrService::folderPrefix() {
  return kFolderPrefix + QString::number(QCoreApplication::applicationPid()) + QLatin1Char('-');
}

int TesseractOcrService::removeFoldersOfEndedRuns(const QString& tempFolder) {
  static const QRegularExpression kOurs(QStringLiteral("^cartolan-ocr-([0-9]{1,18})-"));
  int removed = 0;
  const QDir folder(tempFolder);
  const QFileInfoList entries =
      folder.entryInfoList({kFolderPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
  for (const QFileInfo& entry : entries) {
    const QRegularExpressionMatch match = kOurs.match(entry.fileName());
    // A folder without a process id may belong to any program that runs now.
    if (!match.hasMatch() || entry.isSymLink() || !ownedByUs(entry)) continue;
    if (processRuns(match.captured(1).toLongLong())) continue;
    if (QDir(entry.absoluteFilePath()).removeRecursively()) ++removed;
  }
  return removed;
}

QCoro::Task<OcrPage> TesseractOcrService::recognizeUnlessStopped(QPointer<RecognitionStop> stop, QByteArray bgra,
                                                                 int width, int height,
                                                                 std::optional<std::chrono::milliseconds> limit) {
  // Taken before the first suspension: the file whose reading asks.
  const qint64 owner = ApartWait::currentOwner();
  if (width <= 0 || height <= 0 || bgra.size() != qint64(width) * height * 4)
    throw UserError(QStringLiteral("The page image to recognise is empty or incomplete."));
  QCoro::Task<OcrPage> recognising = recognizeImage(stop, owner, std::move(bgra), QString(), width, height, limit);
  co_return co_await std::move(recognising);
}

QCoro::Task<OcrPage> TesseractOcrService::recognizeFileUnlessStopped(QPointer<RecognitionStop> stop, QString path,
                                                                     int width, int height,
                                                                     std::optional<std::chrono::milliseconds> limit) {
  const qint64 owner = ApartWait::currentOwner();
  if (width <= 0 || height <= 0 || !QFileInfo(path).isFile())
    throw UserError(QStringLiteral("The page image to recognise is empty or incomplete."));
  QCoro::Task<OcrPage> recognising = recognizeImage(stop, owner, QByteArray(), std::move(path), width, height, limit);
  co_return co_await std::move(recognising);
}

QCoro::Task<OcrPage> TesseractOcrService::recognizeImage(QPointer<RecognitionStop> stop, qint64 owner,
                                                         QByteArray bgra, QString givenImage, int width, int height,
                                                         std::optional<std::chrono::milliseconds> limit) {
  // Checked before and after every wait: a stop may come during any of them.
  const auto stopped = [&stop, watched = !stop.isNull()] { return watched && (!stop || stop->isStopped()); };
  if (stopped()) throw RecognitionStopped();
  if (!m_executable) throw OcrEngineError(kNoEngine);
  // Copies: the task must not depend on this object's members after a suspension.
  const QString executable = *m_executable;
  const QString language = m_language;
  if (!limit) limit = m_pageLimit ? m_pageLimit(qint64(width) * height) : defaultPageLimit(qint64(width) * height);

  // Removed with everything in it when this frame ends, whichever way it ends.
  // Named after this process, so that the next start removes the folder
  // that a killed run left (removeFoldersOfEndedRuns).
  QTemporaryDir folder(QDir::tempPath() + QLatin1Char('/') + folderPrefix() + QStringLiteral("XXXXXX"));
  if (!folder.isValid())
    throw UserError(QStringLiteral("Could not make a temporary folder for text recognition: ") + folder.errorString());
  const QString imagePath = givenImage.isEmpty() ? folder.filePath(QStringLiteral("page.png")) : givenImage;
  const QString outputBase = folder.filePath(QStringLiteral("out"));

  if (givenImage.isEmpty()) {
    const QString writeError =
        co_await QtConcurrent::run(longWorkPool(), writePagePng, bgra, width, height, imagePath);
    if (!writeError.isEmpty())
      throw UserError(QStringLiteral("Could not write the page image for text recognition: ") + writeError);
    if (stopped()) throw RecognitionStopped();
  }

  QStringList arguments{imagePath, outputBase};
  const QString tessdata = QFileInfo(executable).absoluteDir().filePath(QStringLiteral("tessdata"));
  if (QFileInfo(tessdata).isDir()) arguments << QStringLiteral("--tessdata-dir") << tessdata;
  arguments << QStringLiteral("-l") << language << QStringLiteral("--psm") << QStringLiteral("3")
            << QStringLiteral("-c") << QStringLiteral("tessedit_create_tsv=1")
            << QStringLiteral("-c") << QStringLiteral("tessedit_create_txt=0");

  // A turn among the pages recognised at once. Nothing of the file's runs
  // here while it waits for one: the wait is the file's wait on others.
  HeldTurn turn;
  {
    EngineTurns& turns = EngineTurns::shared();
    const ApartWait waiting(owner);
    while (!stopped()) {
      if (turns.tryTake()) {
        turn.turns = &turns;
        break;
      }
      const std::shared_ptr<EngineTurns::Place> place = turns.joinLine();
      QMetaObject::Connection stopWakes;
      if (stop)
        stopWakes = QObject::connect(stop.data(), &RecognitionStop::stopped, stop.data(),
                                     [woken = place->woken] { woken.wake(); });
      const auto leave = qScopeGuard([&turns, place, stopWakes] {
        QObject::disconnect(stopWakes);
        turns.leaveLine(place);
      });
      co_await place->woken;
      if (std::exchange(place->given, false)) {
        turn.turns = &turns;
        break;
      }
    }
  }
  if (stopped()) throw RecognitionStopped();

  QProcess process;
  process.setProgram(executable);
  process.setArguments(arguments);
  process.setStandardInputFile(QProcess::nullDevice());
  process.setStandardOutputFile(QProcess::nullDevice());
  // One thread for each page: the program recognises several pages at once,
  // and Tesseract's own threads on top of that make every page many times
  // slower on a busy machine.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
  process.setProcessEnvironment(environment);
  ProcessEnd end(&process);
  // This frame may never be resumed when the program closes mid-page, and a
  // killed program resumes nothing at all.
  endWithOwner(process, QCoreApplication::instance());
  // Held to its share of memory, so that a page it cannot manage fails by
  // itself: a wait on it can never end this program.
  endWithProgram(process, recognitionShare().memoryLimit);
  // A pause or a stop ends the page at once; it is read again later.
  if (stop) QObject::connect(stop.data(), &RecognitionStop::stopped, &process, [&process] { process.kill(); });
  process.start(QIODevice::ReadOnly);
  bool over = false;
  {
    // Only the wait itself: the image written before and the word list read
    // after are this program's own work.
    const ApartWait waiting(owner);
    over = co_await waitForEnd(end, limit);
  }
  if (stopped()) {
    if (!over) process.kill();
    co_await waitForEnd(end, std::nullopt);
    throw RecognitionStopped();
  }
  if (!over) {
    // Never leave a Tesseract behind that nobody waits for any more.
    process.kill();
    co_await waitForEnd(end, std::nullopt);
    throw RecognitionOverran();
  }
  if (end.failedToStart())
    throw UserError(QStringLiteral("Tesseract could not be started: ") + process.errorString());

  const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
    throw OcrEngineError(QStringLiteral("Tesseract failed: ") + errors);

  QFile wordList(outputBase + QStringLiteral(".tsv"));
  if (!wordList.exists()) {
    const QString detail = errors.trimmed();
    throw OcrEngineError(QStringLiteral("Tesseract ran but wrote no word list") +
                         (detail.isEmpty() ? QString() : QStringLiteral(": ") + detail));
  }
  if (!wordList.open(QIODevice::ReadOnly))
    throw UserError(QStringLiteral("Could not read the word list that Tesseract wrote: ") + wordList.errorString());
  QStringDecoder decoder(QStringConverter::Utf8);
  const QString tsv = decoder(wordList.readAll());
  if (decoder.hasError())
    throw UserError(QStringLiteral("The word list that Tesseract wrote is not valid UTF-8."));
  co_return parse(tsv, width, height);
}

OcrPage TesseractOcrService::parse(const QString& tsv, int width, int height) {
  OcrPage page;
  page.width = width;
  page.height = height;

  struct Word {
    QString text;
    int left, top, right, bottom;
    std::optional<double> conf;
  };
  QList<QList<Word>> groups;  // one per line key, in order of first appearance
  QHash<QString, qsizetype> groupOfKey;

  static const QRegularExpression kLineBreak(QStringLiteral("\r\n|\r|\n"));
  const QStringList rows = tsv.split(kLineBreak);
  for (qsizetype r = 1; r < rows.size(); ++r) {  // row 0 is the header, whatever it holds
    const QStringList f = rows[r].split(QLatin1Char('\t'));
    if (f.size() < 12 || f[0] != QLatin1String("5") || f[11].trimmed().isEmpty()) continue;
    const QString key = f[2] + QLatin1Char('/') + f[3] + QLatin1Char('/') + f[4];
    auto found = groupOfKey.constFind(key);
    if (found == groupOfKey.constEnd()) {
      found = groupOfKey.insert(key, groups.size());
      groups.append(QList<Word>());
    }
    const int left = intOrZero(f[6]);
    const int top = intOrZero(f[7]);
    bool confOk = false;
    const double conf = f[10].toDouble(&confOk);
    groups[*found].append(Word{f[11], left, top, left + intOrZero(f[8]), top + intOrZero(f[9]),
                               confOk ? std::optional<double>(conf) : std::nullopt});
  }

  QList<OcrLine> lines;
  QStringList texts;
  for (const QList<Word>& words : groups) {
    OcrLine line;
    QStringList parts;
    int left = words.first().left, top = words.first().top;
    int right = words.first().right, bottom = words.first().bottom;
    double confSum = 0;
    int confCount = 0;
    for (const Word& w : words) {
      parts << w.text;
      left = qMin(left, w.left);
      top = qMin(top, w.top);
      right = qMax(right, w.right);
      bottom = qMax(bottom, w.bottom);
      if (w.conf) {
        confSum += *w.conf;
        ++confCount;
      }
    }
    line.text = parts.join(QLatin1Char(' '));
    line.left = left;
    line.top = top;
    line.width = right - left;
    line.height = bottom - top;
    if (confCount > 0) line.confidence = confSum / confCount / 100.0;
    texts << line.text;
    lines << line;
  }
  if (looksLikeText(texts.join(QLatin1Char(' ')))) page.lines = lines;
  return page;
}

std::optional<QString> TesseractOcrService::findExecutable(const QString& programFolder,
                                                           const QStringList& searchFolders) {
  QStringList candidates;
  // Without a program folder a relative name would be looked up in the working folder.
  if (!programFolder.isEmpty()) {
    const QDir program(programFolder);
    candidates << program.filePath(QStringLiteral("tesseract/tesseract")) << program.filePath(QStringLiteral("tesseract"));
  }
  for (const QString& folder : searchFolders) {
    // Empty or relative PATH entries name the working folder, which anyone may
    // fill with a program called tesseract.
    if (QDir::isRelativePath(folder)) continue;
    candidates << QDir(folder).filePath(QStringLiteral("tesseract"));
  }
  for (const QString& candidate : candidates) {
    const QFileInfo info(candidate);
    if (info.isFile() && info.isExecutable()) return info.absoluteFilePath();
  }
  return std::nullopt;
}

std::optional<QString> TesseractOcrService::findExecutable() {
  QStringList folders = qEnvironmentVariable("PATH").split(QDir::listSeparator(), Qt::SkipEmptyParts);
  folders << QStringLiteral("/opt/homebrew/bin") << QStringLiteral("/usr/local/bin") << QStringLiteral("/usr/bin");
  const QString programFolder = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
  return findExecutable(programFolder, folders);
}

TesseractOcrService ocrForPlatform() {
  return TesseractOcrService(TesseractOcrService::findExecutable(), QStringLiteral("eng"));
}

bool looksLikeText(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.size() < 24) return false;
  qsizetype wanted = 0;
  for (char32_t c : trimmed.toUcs4()) {
    if (QChar::isLetter(c) || isWhiteSpace(c)) ++wanted;
  }
  return double(wanted) / double(trimmed.size()) >= 0.6;
}

}  // namespace cartolan

#include "tesseract_ocr_service.moc"
