#include "model/update_check.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QStringList>

#include <memory>
#include <optional>

#include "data/upgrade_requeue.h"
#include "search/io_http_transport.h"
#include "search/relay_gate.h"
#include "search/reply_watch.h"

#ifndef CARTOLAN_UPDATE_MANIFEST
#error "CARTOLAN_UPDATE_MANIFEST is set by the build"
#endif

namespace cartolan {

namespace {

const QString kPlaceholder = QStringLiteral("REPLACE-ME");
const QString kNowhere = QStringLiteral("There is nowhere to check yet — Cartolan has no download site.");
const QString kUnreadable = QStringLiteral("The update file could not be read.");
const QString kUnreachable = QStringLiteral("Could not reach the update site just now.");

QString buildIdentity() { return QString::fromLatin1(kBuildIdentity); }

// What the fetch brought: the body, or why there is none.
struct Fetched {
  int status = 0;  // 0: no reply came (no connection, no head in time)
  std::optional<QString> body;
  // The site answered, but with more than a manifest can be or with bytes
  // that are not UTF-8.
  bool unreadable = false;
  // What to say when the fetch did not go through for a reason of its own:
  // a proxy that did not let it through, a secure connection that could not
  // be trusted.
  std::optional<QString> failure;
};

// After the words of a fetch that did not go through.
const QString kNotChecked = QStringLiteral(" The check for updates did not finish.");

// The manifest's body, whatever the status: a 404 page is a body too. Qt
// holds little of the reply unread, and a reply past the size limit is
// aborted as it arrives, so a huge reply never fills memory, also while the
// user-interface thread is busy.
QCoro::Task<Fetched> fetch(QUrl address, UpdateCheckOptions options) {
  // The gate keeps Qt's own thread from taking in more than it hands over,
  // whatever the framing, and closes the connection at once when the check
  // gives up (see RelayGate).
  auto gate = std::make_unique<RelayGate>(RelayGate::windowFor(IoHttpTransport::kReadBufferBytes));
  auto manager = std::make_unique<QNetworkAccessManager>();
  gate->setScheme(address.scheme());
  manager->setProxy(gate->proxy());
  QNetworkRequest request(address);
  request.setTransferTimeout(int(options.stallLimit.count()));
  // The bytes as they are: the size limit counts what arrives.
  request.setRawHeader("accept-encoding", "identity");
  std::unique_ptr<QNetworkReply> reply(manager->get(request));
  limitReadBuffer(reply.get(), IoHttpTransport::kReadBufferBytes);
  Fetched fetched;
  {
    ReplyWatch watch(reply.get(), options.wholeLimit, qint64(options.sizeLimit));
    watch.setGate(gate.get());
    watch.arm();
    while (!watch.finished() && !watch.timedOut() && !watch.overByteLimit()) co_await watch.changed();
    if (watch.headArrived())
      fetched.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (watch.overByteLimit()) {
      fetched.unreadable = true;
    } else if (watch.finished() && !exchangeFailed(*reply)) {
      QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
      QString text = decoder.decode(watch.body());
      if (decoder.hasError()) fetched.unreadable = true;
      else fetched.body = std::move(text);
    } else {
      fetched.status = 0;  // the reply did not arrive whole
      if (!watch.headArrived() && gate->refusal())
        fetched.failure = *gate->refusal() + kNotChecked;
      else if (reply->error() == QNetworkReply::SslHandshakeFailedError)
        fetched.failure = QStringLiteral("The secure connection to Vantorel could not be trusted.") + kNotChecked;
    }
  }
  // Closed whatever happened: nothing of this check stays open.
  gate->cut();
  if (!reply->isFinished()) reply->abort();
  reply.reset();
  manager.reset();
  gate.reset();
  co_return fetched;
}

// The outcome a body gives; none when it is no manifest at all: not a JSON
// object, or a "version" or "url" that is not a text.
std::optional<UpdateCheck> judge(const QString& body) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(body.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  const QJsonObject top = document.object();
  QJsonObject entry = top;
  if (top.value(QLatin1String("platforms")).isObject()) {
    const QJsonValue windows = top.value(QLatin1String("platforms")).toObject().value(QLatin1String("windows"));
    if (!windows.isObject()) return UpToDate{};
    entry = windows.toObject();
  }
  const QJsonValue version = entry.value(QLatin1String("version"));
  QJsonValue url = entry.value(QLatin1String("url"));
  if (url.isUndefined() || url.isNull()) url = top.value(QLatin1String("url"));
  if (version.isUndefined() || version.isNull() || url.isUndefined() || url.isNull()) return UpdateUnknown{kUnreadable};
  if (!version.isString() || !url.isString()) return std::nullopt;
  const QString trimmedVersion = version.toString().trimmed();
  const QString trimmedUrl = url.toString().trimmed();
  // A blank version or address tells as little as a missing one.
  if (trimmedVersion.isEmpty() || trimmedUrl.isEmpty()) return UpdateUnknown{kUnreadable};
  if (isNewer(trimmedVersion)) return UpdateAvailable{trimmedVersion, trimmedUrl};
  return UpToDate{};
}

QList<qint64> versionParts(const QString& version) {
  QList<qint64> parts;
  for (const QString& part : version.split(QLatin1Char('.'))) {
    QString digits;
    for (const QChar c : part)
      if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digits.append(c);
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    parts.append(ok ? value : 0);
  }
  return parts;
}

}  // namespace

const QString kAppVersionLabel = QStringLiteral("Cartolan Desktop %1 (%2)")
                                     .arg(buildIdentity().section(QLatin1Char('+'), 0, 0),
                                          buildIdentity().section(QLatin1Char('+'), 1));

QString appVersion() { return buildIdentity().section(QLatin1Char('+'), 0, 0); }

QString updateManifestAddress() { return QStringLiteral(CARTOLAN_UPDATE_MANIFEST); }

bool isNewer(const QString& version) {
  const QList<qint64> candidate = versionParts(version);
  const QList<qint64> current = versionParts(appVersion());
  for (qsizetype i = 0; i < qMax(candidate.size(), current.size()); ++i) {
    const qint64 mine = current.value(i, 0);
    const qint64 theirs = candidate.value(i, 0);
    if (theirs != mine) return theirs > mine;
  }
  return false;
}

QCoro::Task<UpdateCheck> checkForUpdate(UpdateCheckOptions options) {
  const QString address = options.manifestAddress.isEmpty() ? updateManifestAddress() : options.manifestAddress;
  if (address.contains(kPlaceholder)) co_return UpdateUnknown{kNowhere};
  const QUrl url(address, QUrl::StrictMode);
  if (!url.isValid()) co_return UpdateUnknown{kUnreachable};
  Fetched fetched;
  try {
    fetched = co_await fetch(url, options);
  } catch (const std::exception&) {
    fetched = Fetched{};
  }
  if (fetched.failure) co_return UpdateUnknown{*fetched.failure};
  if (fetched.body)
    if (std::optional<UpdateCheck> outcome = judge(*fetched.body)) co_return *outcome;
  // No manifest: the site answered with something unreadable in its place,
  // or its error page (a 404 page tells that the manifest was not reached),
  // or it did not answer.
  const bool answered = fetched.status >= 200 && fetched.status < 300;
  if (answered && (fetched.unreadable || fetched.body)) co_return UpdateUnknown{kUnreadable};
  co_return UpdateUnknown{kUnreachable};
}

}  // namespace cartolan
