// What the two halves of a sync exchange share in reading the service's
// replies: which statuses are the service's own trouble, when a reply that
// arrived cannot be read at all, and the reading of a pulled page off the
// window's thread, bounded in what it may cost once parsed.
//
// A page is small in bytes next to what it becomes once parsed: a million
// tiny values in a few megabytes take hundreds of megabytes as JSON objects
// and minutes to apply. So a page is first counted as text (its containers
// and the values separated by commas, strings skipped) and refused past
// bounds far above any real page, before it is parsed; the halves then bound
// the items they apply and the length of the cursor they keep.
#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QString>

#include <initializer_list>
#include <optional>

#include "search/http_transport.h"

namespace cartolan {

// The most items (the entries of a page's lists, together) one page may carry.
inline constexpr qsizetype kSyncPageItems = 50'000;
// The most JSON values, and of them objects and arrays, a page may hold as text.
inline constexpr qsizetype kSyncPageValues = 1'000'000;
inline constexpr qsizetype kSyncPageContainers = 100'000;
// The longest cursor kept: the service's cursors are short positions.
inline constexpr qsizetype kSyncCursorLength = 4096;

// The failure text of a half that the service answered with trouble of its
// own (a 5xx or 429 status): what did not go through waits for the next sync.
QString serviceTroubleText();
// The failure text of a filing half that stopped at its page limit while the
// service said more changes were waiting.
QString moreWaitingText();
// Why the service did not take the `what` sent ("changes", "saved items")
// that it answered with `status`: its trouble text for a 5xx or 429.
QString notTakenText(int status, const QString& what);
// The failure text of a half whose reply the service began but did not finish
// (its body stopped coming, or broke off): nothing of it was applied, and it
// is asked for again at the next sync.
QString replyCutShortText();
// 429 or any 5xx.
bool isServiceTrouble(int status);
// Whether a failure of the exchange means a reply did arrive but cannot be
// read (packed, not UTF-8, past the size limit), as opposed to a service out
// of reach. One whose head was a 5xx or 429 is the service's trouble first
// (isServiceTrouble of its status), whatever became of its body.
bool isUnreadableReply(const HttpTransportError& error);
// The failure text of an exchange that is no service out of reach, though it
// did not go through: a reply the service began and did not finish (its body
// stopped coming or broke off), a secure connection that could not be
// trusted, or a proxy that did not let the exchange through. None for the rest; unreadable replies and the service's own
// trouble are asked first.
std::optional<QString> brokenExchangeText(const HttpTransportError& error);

// The page the UTF-8 bytes `utf8` hold, counted (withinJsonCounts) and parsed
// on a worker thread, the bytes let go once parsed; none when it is past the
// counts above or is no JSON object.
QCoro::Task<std::optional<QJsonObject>> syncPageOf(QByteArray utf8);

// Whether a parsed `page` may be applied: its lists `names` hold at most
// kSyncPageItems entries together, and its cursor is at most
// kSyncCursorLength long (kept, a longer one would be sent back on every
// later pull). Judged before anything of the page is applied.
bool isBoundedPage(const QJsonObject& page, std::initializer_list<const char*> names);

}  // namespace cartolan
