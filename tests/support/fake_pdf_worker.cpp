// A stand-in for the PDF worker that speaks CLP1 in the ways the host must
// survive, chosen by its first argument:
//   silent         never greets; waits for its input to end
//   wrong-version  greets with "hello": 2; waits for its input to end
//   exit           writes a line to standard error and exits with code 3
//   noisy          prints a line of text to standard output, then serves
//   serve          greets, then serves
// Serving answers "open" with document numbers from 1 and 3 pages ("size": 0
// gives "doc": null, a path ending in damaged.pdf a failure reply), "text"
// with "page N" (pages 1 to 3), "render" with an image of edge × edge/2 ("w"
// 0 for page 0), and "close". Each request is announced with {"serving": id}
// before it is served, as the real worker does. Some pages misbehave: "text"
// of page 7 writes a line to standard error and exits with code 1; "render" of
// page 8 is neither announced nor answered (as a request lost on its way),
// and the worker serves on; "text" of page 9 takes FAKE_PDF_WORKER_SLOW_MS
// milliseconds (at once when unset) before its answer "page 9", and nothing
// else is read meanwhile (so is every page of a path ending in hang.pdf,
// for ten minutes); "text" of page 10 is answered with the text of a
// dense page (35,000 "é") in the header, past the header's limit, as workers
// once did. Every page of a path ending in crash.pdf does what
// page 7 does. When FAKE_PDF_WORKER_LOG names a file, each start and each
// request is appended to it as "<pid> <op>".
#include <QByteArray>
#include <QFile>
#include <QJsonValue>
#include <QString>
#include <chrono>
#include <cstdio>
#include <thread>
#include <set>
#include <cstring>
#include <unistd.h>

#include "index/pdf_worker_frame.h"

namespace {

using cartolan::PdfWorkerFrame;
using cartolan::PdfWorkerHeader;

void writeAll(int fd, const QByteArray& bytes) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
    if (n <= 0) return;
    done += n;
  }
}

void log(const QString& what) {
  const QString path = qEnvironmentVariable("FAKE_PDF_WORKER_LOG");
  if (path.isEmpty()) return;
  QFile file(path);
  if (!file.open(QIODevice::Append)) return;
  file.write(QByteArray::number(static_cast<qint64>(::getpid())) + ' ' + what.toUtf8() + '\n');
}

void send(const PdfWorkerHeader& header, const QByteArray& payload = {}) {
  writeAll(1, PdfWorkerFrame{header, payload}.encode());
}

// Reads standard input until it ends, handing each frame to `serve` when given.
template <typename Serve>
void readUntilEnd(Serve serve) {
  cartolan::PdfWorkerFrameReader reader;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n <= 0) return;
    for (const PdfWorkerFrame& frame : reader.add(QByteArray(buffer, n))) serve(frame);
  }
}

void serve(const PdfWorkerFrame& request) {
  const QJsonValue id = request.header.value("id");
  const QString op = request.header.value("op").toString();
  const int page = request.header.value("page").toInt();
  log(op);
  if (!(op == "render" && page == 8)) send({{"serving", id}});
  static std::set<int> crashing;  // documents opened from a crash.pdf
  static std::set<int> hanging;   // documents opened from a hang.pdf
  if (op == "open") {
    static int nextDocument = 1;
    if (request.header.value("uri").toString().endsWith("damaged.pdf")) {
      send({{"id", id}, {"ok", false}, {"error", "format error: not a PDF or corrupted."}});
    } else if (request.header.value("size") == QJsonValue(0)) {
      send({{"id", id}, {"ok", true}, {"doc", QJsonValue::Null}});
    } else {
      if (request.header.value("uri").toString().endsWith("crash.pdf")) crashing.insert(nextDocument);
      if (request.header.value("uri").toString().endsWith("hang.pdf")) hanging.insert(nextDocument);
      send({{"id", id}, {"ok", true}, {"doc", nextDocument++}, {"pages", 3}});
    }
  } else if (op == "text") {
    if (page == 7 || crashing.count(request.header.value("doc").toInt()) > 0) {
      writeAll(2, "engine: first words\nengine: bad xref on page 7\n");
      ::_exit(1);
    }
    if (page == 10) {
      send({{"id", id}, {"ok", true}, {"text", QString(35000, QChar(0xE9))}});
    } else if (page == 9 || hanging.count(request.header.value("doc").toInt()) > 0) {
      const int ms = page == 9 ? qEnvironmentVariableIntValue("FAKE_PDF_WORKER_SLOW_MS") : 600000;
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      send({{"id", id}, {"ok", true}, {"text", "page 9"}});
    } else if (page >= 1 && page <= 3)
      send({{"id", id}, {"ok", true}, {"text", QString("page %1").arg(page)}});
    else
      send({{"id", id}, {"ok", true}, {"text", QJsonValue::Null}});
  } else if (op == "render") {
    if (page == 8) return;
    const int edge = request.header.value("edge").toInt();
    if (page == 0) {
      send({{"id", id}, {"ok", true}, {"w", 0}, {"h", 0}});
    } else {
      send({{"id", id}, {"ok", true}, {"w", edge}, {"h", edge / 2}},
           QByteArray(static_cast<qsizetype>(edge) * (edge / 2) * 4, static_cast<char>(page)));
    }
  } else if (op == "close") {
    send({{"id", id}, {"ok", true}});
  } else {
    send({{"id", id}, {"ok", false}, {"error", "unknown request " + op}});
  }
}

}  // namespace

int main(int argc, char** argv) {
  const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray("serve");
  log("start");
  if (mode == "silent") {
    readUntilEnd([](const PdfWorkerFrame&) {});
  } else if (mode == "wrong-version") {
    send({{"hello", 2}});
    readUntilEnd([](const PdfWorkerFrame&) {});
  } else if (mode == "exit") {
    writeAll(2, "fake worker: cannot load the PDF engine\n");
    return 3;
  } else {
    if (mode == "noisy") writeAll(1, "warming up the PDF engine\nCL\n");
    send({{"hello", 1}});
    readUntilEnd(serve);
  }
  return 0;
}
