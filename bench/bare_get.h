// Qt alone, as the floor a download bench measures against: a plain GET, no
// gate, written to a file as it arrives.
#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

namespace cartolan::bench {

// Seconds, or -1 when the file did not arrive whole (`expectedBytes`).
// `readBuffer` is the one setting it shares with the downloader: with Qt's
// default, an unlimited read buffer, such a GET crawls (about 65 MB/s here
// against some 350 MB/s), which would make it no floor at all.
inline double bareGet(const QUrl& address, const QString& path, qint64 expectedBytes, qint64 readBuffer) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return -1;
  QNetworkAccessManager manager;
  QElapsedTimer timer;
  timer.start();
  QNetworkReply* reply = manager.get(QNetworkRequest(address));
  reply->setReadBufferSize(readBuffer);
  QObject::connect(reply, &QNetworkReply::readyRead, [&] { file.write(reply->readAll()); });
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  loop.exec();
  file.write(reply->readAll());
  file.close();
  const double seconds = timer.nsecsElapsed() / 1e9;
  const bool whole = reply->error() == QNetworkReply::NoError && QFileInfo(path).size() == expectedBytes;
  reply->deleteLater();
  return whole ? seconds : -1;
}

}  // namespace cartolan::bench
