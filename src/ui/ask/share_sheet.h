// Sharing an answer: the sheet that asks how (by e-mail, to another app, as a
// published link) and the road "to an app". The desktop has no share sheet of
// its own, so handing a text to another app here means putting it on the
// clipboard and saying so; the user pastes it wherever they like.
#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

class QWidget;

namespace cartolan {

// How an answer is shared, in the order the sheet offers them.
enum class ShareVia { email, sheet, link };

// The subtitle of "Publish a link".
QString publishSubtitle(bool signedIn, bool includesOwnFiles);

// The subtitle of "Share to an app": where the text goes (this computer's
// clipboard), in lower case.
QString shareSheetSubtitle();

// Opens the sheet on the navigator of `context`'s window and gives the choice,
// or none when it was dismissed or there is no navigator. "Publish a link" is
// offered only when signed in.
QCoro::Task<std::optional<ShareVia>> pickShareVia(QWidget* context, bool signedIn, bool includesOwnFiles);

// Hands the subject (when there is one) and the text to another app: on the
// clipboard, the subject on the first line and a blank line before the text,
// and a snack bar that says so.
void shareToApp(QWidget* context, const QString& text, const std::optional<QString>& subject);

}  // namespace cartolan
