/*
 * Carries the export through as one coroutine: ask for a path, build and write the text away from
 * the window's thread, then report. Exceptions from the dialog, the database or the file all reach
 * the same catch block, so each outcome shows at most one message.
 */
#include "ui/setup/export_everything.h"

#include <QFileDialog>
#include <QPointer>
#include <QSaveFile>
#include <exception>

#include "data/cartolan_database.h"
#include "data/markdown_export.h"
#include "data/read_beside.h"
#include "data/user_error.h"
#include "ui/kit/snack_bar.h"

namespace cartolan {

QCoro::Task<std::optional<QString>> askWhereToSave(QWidget* parent, QString suggestedName) {
  const QString path = QFileDialog::getSaveFileName(parent, QString(), suggestedName);
  if (path.isEmpty()) co_return std::nullopt;
  co_return path;
}

void writeTextFile(const QString& path, const QString& text) {
  const QByteArray bytes = text.toUtf8();
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) throw UserError(file.errorString());
  if (file.write(bytes) != bytes.size()) {
    // Taken before cancelWriting(), so that the message keeps the reason of the failed write.
    const QString reason = file.errorString();
    file.cancelWriting();
    throw UserError(reason);
  }
  if (!file.commit()) throw UserError(file.errorString());
}

QCoro::Task<> exportEverything(QWidget* context, CartolanDatabase& database, AskWhereToSave ask) {
  // A guarded pointer, because the window can close while the dialog is open or the file is being
  // written; it is tested before each message.
  QPointer<SnackBarHost> messenger = SnackBarHost::maybeOf(context);
  CartolanDatabase* db = &database;
  std::exception_ptr failure;
  try {
    const QString suggested = QString::fromLatin1(kMarkdownExportFileName);
    QCoro::Task<std::optional<QString>> asking = ask(context, suggested);
    const std::optional<QString> path = co_await std::move(asking);
    // Leaves before anything is read or written.
    if (!path) co_return;
    // The export reads the whole library and writes a file that grows with
    // it: both beside the window's thread.
    QCoro::Task<bool> writing = readBeside(db->connection(), [target = *path](sqlite::Connection& connection) {
      writeTextFile(target, exportMarkdown(connection));
      return true;
    });
    co_await std::move(writing);
    if (messenger) messenger->show(QStringLiteral("Saved to ") + *path);
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  if (messenger) {
    messenger->show(QStringLiteral("The export could not be written: ") + failureText(failure, QString()));
  }
}

}  // namespace cartolan
