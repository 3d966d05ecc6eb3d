#include "diagnostics/program_log.h"

#include <QByteArrayView>
#include <atomic>

namespace cartolan {

Q_LOGGING_CATEGORY(lcQt, "cartolan.qt", QtWarningMsg)
Q_LOGGING_CATEGORY(lcPictures, "cartolan.pictures", QtWarningMsg)

namespace {

std::atomic<QtMessageHandler> g_before{nullptr};

bool fromQt(const QMessageLogContext& context) {
  return context.category && QByteArrayView(context.category).startsWith("qt.");
}

void toProgramLog(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  // Critical and fatal lines are the program's end and stay where they were.
  if (fromQt(context) && (type == QtDebugMsg || type == QtInfoMsg || type == QtWarningMsg)) {
    // The line comes back here under lcQt, which is none of Qt's own.
    qCInfo(lcQt).noquote() << context.category << text;
    return;
  }
  // Qt gives its own default handler back as the one before, never none.
  if (const QtMessageHandler before = g_before.load()) before(type, context, text);
}

}  // namespace

void installProgramLog() {
  static const bool kInstalled = [] {
    g_before = qInstallMessageHandler(toProgramLog);
    return true;
  }();
  Q_UNUSED(kInstalled);
}

}  // namespace cartolan
