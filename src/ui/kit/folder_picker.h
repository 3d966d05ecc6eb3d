// The folder dialog with which the user grants a folder; the desktop scanner
// is given it as its folder picker.
#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

class QWidget;

namespace cartolan {

// Shows a dialog over `parent` that offers folders only, opened in the user's
// home folder, without blocking the event loop; completes with the chosen folder's full path, or none when the
// user cancels it.
QCoro::Task<std::optional<QString>> pickFolderWithDialog(QWidget* parent);

}  // namespace cartolan
