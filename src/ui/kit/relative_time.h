// Short texts telling how long ago something happened ("3 hours ago").
#pragma once

#include <QString>
#include <QtGlobal>

namespace cartolan {

// How long before `now` the time `time` was (both milliseconds since the
// epoch), each unit counted whole and cut towards zero: under a minute (a
// future time too) "moments ago"; then "N min ago"; "N hour(s) ago"; one day
// "yesterday"; under 30 days "N days ago"; under 365 days the days / 30
// rounded (halves away from zero) "N month(s) ago"; then days / 365 rounded
// the same way, "N year(s) ago".
QString ago(qint64 time, qint64 now);

// The same against the system clock.
QString ago(qint64 time);

}  // namespace cartolan
