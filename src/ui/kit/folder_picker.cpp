/*
 * Opens a folder dialog, suspends until it finishes and turns its result into a path or none.
 */
#include "ui/kit/folder_picker.h"

#include <QCoroSignal>
#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QStringList>

namespace cartolan {

QCoro::Task<std::optional<QString>> pickFolderWithDialog(QWidget* parent) {
  QPointer<QFileDialog> dialog = new QFileDialog(parent);
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly);
  // The user's own folders, never the program's working folder.
  dialog->setDirectory(QDir::homePath());
  dialog->open();
  QCoro::Task<int> finishing = qCoro(dialog.data(), &QDialog::finished);
  const int result = co_await std::move(finishing);
  // The dialog belongs to `parent` and may be destroyed with it during the wait; the QPointer is
  // then null.
  if (!dialog) co_return std::nullopt;
  const QStringList chosen = dialog->selectedFiles();
  // Deleted later, as the coroutine may be resumed from inside the dialog's own signal.
  dialog->deleteLater();
  if (result != QDialog::Accepted || chosen.isEmpty() || chosen.first().isEmpty()) co_return std::nullopt;
  co_return chosen.first();
}

}  // namespace cartolan
