// Keeps every message Qt logs while it lives, from any thread, and passes
// each on to the handler that was there before.
//
//   QtMessageCapture messages;
//   ... a run ...
//   EXPECT_EQ(messages.containing("device not open"), QStringList());
#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace cartolan::test {

class QtMessageCapture {
 public:
  QtMessageCapture() {
    {
      const QMutexLocker lock(&mutex());
      kept().clear();
    }
    previous() = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
      {
        const QMutexLocker lock(&mutex());
        kept().append(text);
      }
      if (QtMessageHandler before = previous()) before(type, context, text);
    });
  }
  ~QtMessageCapture() { qInstallMessageHandler(previous()); }
  QtMessageCapture(const QtMessageCapture&) = delete;
  QtMessageCapture& operator=(const QtMessageCapture&) = delete;

  // The messages kept so far that hold `part`.
  QStringList containing(const QString& part) const {
    const QMutexLocker lock(&mutex());
    return kept().filter(part);
  }

 private:
  static QMutex& mutex() {
    static QMutex lock;
    return lock;
  }
  static QStringList& kept() {
    static QStringList messages;
    return messages;
  }
  static QtMessageHandler& previous() {
    static QtMessageHandler handler = nullptr;
    return handler;
  }
};

}  // namespace cartolan::test
