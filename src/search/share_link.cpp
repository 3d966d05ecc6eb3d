/*
 * Publishes an answer as a web page, or shapes it as plain text and a mailto address. publish gets
 * the token, writes the body with requestBody, posts it once and lets judge turn the status into a
 * page or a refusal; readPublished then reads the reply of a successful status. The plain-text
 * functions keep no state and need no network: shareableAnswer builds the text, shareSubject the
 * subject line, and mailtoFor encodes both.
 */
#include "search/share_link.h"

#include <QDateTime>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

#include <cmath>
#include <exception>
#include <limits>
#include <utility>

#include "data/json_text.h"
#include "data/text_cut.h"

namespace cartolan {

namespace {

// Counted in UTF-16 units before percent-encoding, so the finished address can be several times
// longer.
constexpr qsizetype kMailBodyLimit = 1800;
constexpr qsizetype kMailBodyShortest = 900;
constexpr qsizetype kSubjectLimit = 72;

// The body's keys in the order the service reads them, written by hand:
// QJsonDocument would sort them.
QString requestBody(const QString& answer, ShareMode mode, bool ownFiles, const QString& query,
                    const QList<ShareSourceLine>& sources) {
  QStringList lines;
  for (const ShareSourceLine& source : sources) {
    // The texts go in through one arg call with several arguments, which fills the places in a
    // single pass. With chained calls, a "%2" inside a title would be taken for a place to fill.
    QString line = QStringLiteral("{\"rank\":%1,\"title\":%2,\"text\":%3")
                       .arg(QString::number(source.rank), jsonString(source.title), jsonString(source.text));
    if (source.chapter && !source.chapter->isEmpty())
      line += QStringLiteral(",\"chapter\":") + jsonString(*source.chapter);
    lines.append(line + QLatin1Char('}'));
  }
  return QStringLiteral("{\"query\":%1,\"answer\":%2,\"mode\":%3,\"origin\":%4,\"sources\":[%5]}")
      .arg(jsonString(query), jsonString(answer),
           jsonString(mode == ShareMode::device ? QStringLiteral("device") : QStringLiteral("vantorel")),
           jsonString(ownFiles ? QStringLiteral("own_files") : QStringLiteral("vantorel")),
           lines.join(QLatin1Char(',')));
}

// After the words of a request that did not go through.
const QString kNothingPublished = QStringLiteral(" Nothing was published.");

ShareLinkResult refusedWith(ShareRefusal refusal, std::optional<QString> message = std::nullopt) {
  ShareLinkResult result;
  result.refusal = refusal;
  result.message = std::move(message);
  return result;
}

ShareLinkResult readPublished(const QString& body) {
  const QJsonObject reply = jsonObjectOf(body).value_or(QJsonObject());
  const QJsonValue url = reply.value(QLatin1String("url"));
  // A successful status without a page address counts as a refusal, so a published result has a
  // non-empty url.
  if (!url.isString() || url.toString().isEmpty()) return refusedWith(ShareRefusal::refused);
  ShareLinkResult result;
  result.url = url.toString();
  const QJsonValue expiresAt = reply.value(QLatin1String("expires_at"));
  if (expiresAt.isString()) {
    const QDateTime at = QDateTime::fromString(expiresAt.toString().trimmed(), Qt::ISODateWithMs);
    // A date that cannot be read leaves expiresAt unset; the page is still published.
    if (at.isValid()) result.expiresAt = at.toMSecsSinceEpoch();
  }
  const QJsonValue days = reply.value(QLatin1String("expires_in_days"));
  if (days.isDouble()) {
    // A fraction is dropped, so 29.9 gives 29. The range is checked before the cast because
    // converting a double that does not fit an int is undefined.
    const double whole = std::trunc(days.toDouble());
    if (std::abs(whole) <= double(std::numeric_limits<int>::max())) result.expiresInDays = int(whole);
  }
  result.renewsOnOpen = reply.value(QLatin1String("renews_on_open")).toBool(false);
  return result;
}

ShareLinkResult judge(const HttpReply& reply) {
  const int status = reply.status;
  if (status >= 200 && status <= 299) return readPublished(reply.body);
  if (status == 401) return refusedWith(ShareRefusal::notSignedIn);
  if (status == 429) return refusedWith(ShareRefusal::tooManyToday);
  // A 404 is grouped with the server's own errors, as a service that cannot be reached, and not
  // with the refusals below.
  if (status == 404 || status >= 500) return refusedWith(ShareRefusal::unreachable);
  return refusedWith(ShareRefusal::refused);  // 403 and every other status below 500
}

// application/x-www-form-urlencoded: UTF-8, percent-encoded, a blank as "+".
QByteArray formEncoded(const QString& value) {
  // Blanks are exempted from the encoding and replaced afterwards. A "+" in the text has become
  // %2B by then, so the two stay apart: "a b+c" gives "a+b%2Bc".
  return QUrl::toPercentEncoding(value, QByteArrayLiteral(" ")).replace(' ', '+');
}

QString withoutTrailingSpace(QString text) {
  qsizetype end = text.size();
  while (end > 0 && text.at(end - 1).isSpace()) --end;
  text.truncate(end);
  return text;
}

}  // namespace

ShareLink::ShareLink(BearerFunction bearer, QString origin, std::chrono::milliseconds timeout)
    : m_bearer(std::move(bearer)),
      m_origin(std::move(origin)),
      m_transport(std::make_shared<IoHttpTransport>(timeout)) {}

QCoro::Task<ShareLinkResult> ShareLink::publish(QString answer, ShareMode mode, bool ownFiles, QString query,
                                                QList<ShareSourceLine> sources) {
  // Copied before the first co_await: from there on the coroutine uses its own locals and
  // parameters and no member, so the transport lives until the reply is in.
  const auto transport = m_transport;
  const QString origin = m_origin;
  const std::optional<QString> token = co_await bearerTokenOf(m_bearer);
  if (!token) co_return refusedWith(ShareRefusal::notSignedIn);
  const HttpHeaders headers{{QStringLiteral("content-type"), QStringLiteral("application/json")},
                            {QStringLiteral("origin"), origin},
                            {QStringLiteral("authorization"), QStringLiteral("Bearer ") + *token}};
  QString body = requestBody(answer, mode, ownFiles, query, sources);
  QUrl address(origin + QStringLiteral("/device/share/"));
  HttpReply reply;
  try {
    reply = co_await transport->post(std::move(address), std::move(body), headers);
  } catch (const HttpProxyRefused& refused) {
    // The proxy's own words go along, since they tell more than the bare refusal does.
    co_return refusedWith(ShareRefusal::unreachable, refused.message() + kNothingPublished);
  } catch (const HttpUntrusted&) {
    co_return refusedWith(ShareRefusal::unreachable,
                          QStringLiteral("The secure connection to Vantorel could not be trusted.") + kNothingPublished);
  } catch (const std::exception&) {
    co_return refusedWith(ShareRefusal::unreachable);
  }
  co_return judge(reply);
}

QList<ShareSourceLine> shareLinesFrom(const QList<AnswerPassage>& passages) {
  QList<ShareSourceLine> lines;
  int rank = 0;
  // The rank rises before it is used, so the first passage gets 1.
  for (const AnswerPassage& passage : passages)
    lines.append(ShareSourceLine{++rank, passage.title, passage.text, passage.chapter});
  return lines;
}

bool anyPassageIsLocal(const QList<AnswerPassage>& passages) { return !passages.isEmpty(); }

QString shareableAnswer(const QString& answer, const QString& question, const QList<SharedSource>& sources) {
  // The shortest match within one line: "**a** and **b**" gives "a and b", while a pair of marks
  // split over two lines stays as it is.
  static const QRegularExpression bold(QStringLiteral("\\*\\*([^\\n]+?)\\*\\*"));
  QStringList lines;
  const QString trimmedQuestion = question.trimmed();
  // The empty string becomes a blank line between question and answer once the lines are joined.
  if (!trimmedQuestion.isEmpty()) lines << trimmedQuestion << QString();
  lines << answer.trimmed().replace(bold, QStringLiteral("\\1"));
  if (!sources.isEmpty()) {
    lines << QString() << QStringLiteral("Sources");
    for (const SharedSource& source : sources) {
      QString line = QLatin1Char('[') + source.label + QStringLiteral("] ") + source.title;
      // A chapter that is missing and one that is blank look the same here, so neither leaves a
      // trailing comma.
      const QString chapter = source.chapter.value_or(QString()).trimmed();
      if (!chapter.isEmpty()) line += QStringLiteral(", ") + chapter;
      lines << line;
    }
  }
  return withoutTrailingSpace(lines.join(QLatin1Char('\n')));
}

std::optional<QString> shareSubject(const QString& question) {
  const QString trimmed = question.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  if (trimmed.size() <= kSubjectLimit) return trimmed;
  // One place is kept for the "…", so the whole stays within the limit.
  return leftWholeWithEllipsis(trimmed, kSubjectLimit - 1);
}

QUrl mailtoFor(const QString& body, const std::optional<QString>& subject) {
  QString text = body;
  if (text.size() > kMailBodyLimit) {
    // Cuts at a line end where that keeps enough text: with the last line feed at 1500 the body
    // ends there, with the last one at 400 it is cut near 1800 instead, possibly in the middle of
    // a line.
    const qsizetype lineFeed = text.lastIndexOf(QLatin1Char('\n'), kMailBodyLimit);
    text = lineFeed > kMailBodyShortest ? text.left(lineFeed) : leftWhole(text, kMailBodyLimit);
    // The mark is added after the cut, so the text can pass the limit by three characters.
    text = withoutTrailingSpace(text) + QStringLiteral("\n\n…");
  }
  QByteArray query;
  if (subject && !subject->isEmpty()) query += "subject=" + formEncoded(*subject) + '&';
  query += "body=" + formEncoded(text);
  // The query is percent-encoded already, so it is read as encoded bytes; handing it over as plain
  // text could change the escapes.
  return QUrl::fromEncoded("mailto:?" + query, QUrl::StrictMode);
}

}  // namespace cartolan
