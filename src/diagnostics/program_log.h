// The program's log: its logging categories ("cartolan.pictures",
// "cartolan.models", ...), each silent below warnings unless QT_LOGGING_RULES
// asks for more. Qt's own lines (its "qt.*" categories: an image decoder's
// refusal, a plugin's notice) belong there too, in "cartolan.qt", instead of
// on standard error, where a user never reads them and every draw of a
// picture would repeat them.
#pragma once

#include <QLoggingCategory>

namespace cartolan {

Q_DECLARE_LOGGING_CATEGORY(lcQt)
// What the picture decoders (libpng, libtiff) say of the pictures they read.
Q_DECLARE_LOGGING_CATEGORY(lcPictures)

// Installs, once per process, the message handler that sends the debug, info
// and warning lines of Qt's own categories to lcQt as info lines; every other
// message goes on to the handler that was installed before. Called at the
// start of the program, before anything that could say something.
void installProgramLog();

}  // namespace cartolan
