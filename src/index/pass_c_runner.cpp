#include "index/pass_c_runner.h"
#include "data/text_cut.h"

#include <QElapsedTimer>
#include <QPointer>
#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "data/number_format.h"
#include "data/sqlite/connection.h"
#include "data/user_error.h"
#include "index/pass_closing.h"
#include "index/shared_openings.h"

namespace cartolan {

namespace {

using std::chrono::milliseconds;

// Every file, counted the way the meaning-index panel counts them.
constexpr qint64 kAllFiles = 1073741824;
// A shorter body says too little for a vector to place the file.
constexpr qsizetype kMinBodyChars = 30;
constexpr qsizetype kErrorChars = 300;

const QString kNoticeTitle = QStringLiteral("Building the meaning index");

// The first 300 characters of a failure and "…" after them, for the job row.
QString shortError(const QString& text) { return leftWholeWithEllipsis(text, kErrorChars); }

qint64 nowMs() {
  return std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The file's display name; "" once its row is gone.
QString displayNameOf(sqlite::Connection& connection, qint64 fileId) {
  sqlite::Statement select = connection.prepare("SELECT display_name FROM file WHERE id = ?");
  select.bindAll(fileId);
  return select.step() ? select.row().text(0) : QString();
}

}  // namespace

std::optional<milliseconds> PassCProgress::remaining() const {
  if (filesDone <= 0 || filesDone >= filesTotal) return std::nullopt;
  const double perFile = double(elapsed.count()) / filesDone;
  return milliseconds(std::llround(perFile * (filesTotal - filesDone)));
}

PassCRunner::PassCRunner(sqlite::Connection& connection, Embedder embedder, const ServiceHost* host, QObject* parent)
    : QObject(parent), m_connection(connection), m_embedder(std::move(embedder)), m_vectors(connection), m_host(host) {
  if (!m_host) {
    m_ownHost = std::make_unique<RealServiceHost>();
    m_host = m_ownHost.get();
  }
}

PassCRunner::~PassCRunner() = default;

qint64 PassCRunner::pending() { return m_vectors.pendingCount(); }

JobQueue& PassCRunner::jobs() {
  if (!m_jobs) m_jobs = std::make_unique<JobQueue>(m_connection);
  return *m_jobs;
}

void PassCRunner::publish(PassCProgress progress) {
  m_progress = std::move(progress);
  Q_EMIT changed();
}

QString PassCRunner::asideNote() {
  const qint64 n = jobs().settledCount();
  if (n == 0) return QString();
  return QStringLiteral(" ") + formatCount(n) + QStringLiteral(" ") +
         (n == 1 ? QStringLiteral("file has") : QStringLiteral("files have")) +
         QStringLiteral(" too little text to embed — mostly images. They stay searchable by name and by their words.");
}

void PassCRunner::storeVector(qint64 fileId, const std::vector<float>& vector) {
  const QuantisedVector stored = VectorRepository::quantise(vector);
  m_connection.execute(
      "INSERT INTO file_vec (file_id, model, dim, scale, vec) VALUES (?, ?, ?, ?, ?)"
      " ON CONFLICT (file_id) DO UPDATE SET model = excluded.model, dim = excluded.dim,"
      " scale = excluded.scale, vec = excluded.vec",
      fileId, VectorRepository::kModelId, qint64(vector.size()), stored.scale, stored.bytes);
}

void PassCRunner::setAside(qint64 fileId, qsizetype bodyLength) {
  const QString reason =
      QStringLiteral("too little text to embed (") + QString::number(bodyLength) + QStringLiteral(" characters)");
  m_connection.execute(
      "INSERT INTO index_job (file_id, pass, priority, state, attempts, last_error, updated_at)"
      " VALUES (?, 'C', 100, 'done', 0, ?, ?)"
      " ON CONFLICT (file_id, pass) DO UPDATE SET state = 'done', last_error = excluded.last_error,"
      " updated_at = excluded.updated_at",
      fileId, reason, nowMs());
}

QCoro::Task<> PassCRunner::run() {
  if (m_progress.running) co_return;
  m_stop = false;
  // The shell may drop the runner while a step is awaited; nothing of it is
  // touched after that.
  const QPointer<PassCRunner> self(this);
  // The run's own copy: the model call must not depend on this object.
  const Embedder embedder = m_embedder;
  sqlite::Connection& connection = m_connection;

  const QList<qint64> pendingIds = m_vectors.pendingFiles(kAllFiles);
  if (pendingIds.isEmpty()) {
    publish(PassCProgress{false, 0, 0, std::nullopt, milliseconds(0),
                          QStringLiteral("Every file with text already has a vector.") + asideNote()});
    co_return;
  }
  const int total = int(pendingIds.size());

  // Running is published before the first wait, so that a second run() in
  // the meantime returns at once.
  publish(PassCProgress{true, 0, 0, std::nullopt, milliseconds(0), QStringLiteral("Looking for repeated openings…")});
  QElapsedTimer stopwatch;
  int handled = 0;
  std::exception_ptr failure;
  try {
    auto starting = m_host->start(kNoticeTitle);
    co_await starting;
    if (!self) co_return;
    QCoro::Task<SharedOpenings> scanning = SharedOpenings::scanOffThread(connection);
    const SharedOpenings openings = co_await std::move(scanning);
    if (!self) co_return;
    stopwatch.start();
    for (const qint64 fileId : pendingIds) {
      if (m_stop) break;
      const QString name = displayNameOf(connection, fileId);
      publish(PassCProgress{true, handled, total, name, milliseconds(stopwatch.elapsed()), std::nullopt});
      try {
        const QString title = documentTitleFor(name);
        const QString body = documentBodyFor(connection, fileId, title, 1600, openings.skipFor(fileId));
        if (body.size() >= kMinBodyChars) {
          auto embedding = embedder.embedDocument(title, body);
          const std::vector<float> vector = co_await embedding;
          if (!self) co_return;
          // An empty vector stores nothing; the file stays pending.
          if (!vector.empty()) {
            // A model that overflowed gives NaN or infinite components, which
            // no quantisation can store and no search can compare.
            if (!std::all_of(vector.begin(), vector.end(), [](float x) { return std::isfinite(x); }))
              throw UserError(QStringLiteral("The embedding model gave a vector that is not a finite number, so it "
                                             "was not stored."));
            storeVector(fileId, vector);
          }
        } else {
          setAside(fileId, body.size());
        }
      } catch (const std::exception& error) {
        if (!self) co_return;
        // Kept on the file's job when it has one; the file is tried again next pass.
        jobs().noteError(fileId, IndexPass::c, shortError(QString::fromUtf8(error.what())));
      }
      ++handled;
      auto updating = m_host->update(kNoticeTitle + QStringLiteral(" · ") + formatCount(handled) + QStringLiteral(" of ") +
                                         formatCount(total),
                                     int(std::lround(handled * 100.0 / total)));
      co_await updating;
      if (!self) co_return;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;

  const milliseconds elapsed(stopwatch.isValid() ? stopwatch.elapsed() : 0);
  auto closing = closeIndexingPass(*m_host, connection, QStringLiteral("meaning_index_last_finished_at"), failure);
  co_await closing;
  if (!self) co_return;

  QString message;
  try {
    const qint64 left = pending();
    const QString note = asideNote();
    if (m_stop) {
      message = QStringLiteral("Stopped. What is done is kept.") + note;
    } else if (left > 0) {
      message = formatCount(handled) + QStringLiteral(" embedded. ") + formatCount(left) +
                QStringLiteral(" still to go — start again to carry on.") + note;
    } else {
      message = QStringLiteral("Finished — every file with text has a vector.") + note;
    }
  } catch (const std::exception& error) {
    // The runner must not stay "running" because the database failed at the end.
    if (!failure) failure = std::current_exception();
    message = QString::fromUtf8(error.what());
  }
  publish(PassCProgress{false, handled, total, std::nullopt, elapsed, message});
  if (failure) std::rethrow_exception(failure);
}

}  // namespace cartolan
