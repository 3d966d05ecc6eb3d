/*
 * Lets the user choose how to share an answer, and carries out the clipboard way. pickShareVia()
 * opens a sheet and waits; the clicked row closes it with its choice as a number, which is checked
 * and turned back into an enum value. Publishing a link and sending mail are left to the caller,
 * who acts on the value returned.
 */
#include "ui/ask/share_sheet.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/kit/line_icons.h"
#include "ui/kit/navigator.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/snack_bar.h"
#include "ui/kit/theme.h"
#include "ui/kit/title_row.h"

namespace cartolan {

namespace {

// What the desktop calls the place an answer goes to another app.
const QString kDeviceNoun = QStringLiteral("This computer");

class ShareChoiceSheet : public Page {
 public:
  ShareChoiceSheet(bool signedIn, bool includesOwnFiles) {
    setObjectName(QStringLiteral("share-choice"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    QLabel* heading = plainLabel(QStringLiteral("Share"));
    setTextRole(heading, TextRole::titleLarge);
    column->addWidget(heading);
    column->addSpacing(4);

    const QColor teal = QColor::fromRgba(palette::teal);
    // The helper captures by reference because it runs only inside the constructor. The click
    // handler runs later, so it takes its own copy of the choice.
    const auto add = [&](LineIcon icon, QColor colour, const QString& title, const QString& subtitle,
                         const QString& name, ShareVia via, bool enabled) {
      auto* row = new RowButton(RowIcon{lineIcon(icon, colour), 22}, title, subtitle, std::nullopt);
      row->setObjectName(name);
      row->setEnabled(enabled);
      connect(row, &QAbstractButton::clicked, this, [this, via] { close(int(via)); });
      column->addWidget(row);
    };
    add(LineIcon::mail, teal, QStringLiteral("Email"), QStringLiteral("Opens your own mail program"),
        QStringLiteral("share-email"), ShareVia::email, true);
    add(LineIcon::share, teal, QStringLiteral("Share to an app"), shareSheetSubtitle(), QStringLiteral("share-app"),
        ShareVia::sheet, true);
    // Without an account the row stays visible but disabled, and its subtitle gives the reason.
    add(LineIcon::link, signedIn ? teal : rowIconColour(), QStringLiteral("Publish a link"),
        publishSubtitle(signedIn, includesOwnFiles), QStringLiteral("share-link"), ShareVia::link, signedIn);
  }
};

}  // namespace

// The missing account is told first, even with own files, since the row cannot be used until that
// is settled.
QString publishSubtitle(bool signedIn, bool includesOwnFiles) {
  if (!signedIn) return QStringLiteral("Needs an account — signing in is free");
  if (includesOwnFiles) return QStringLiteral("A web page anyone with the link can read — your passages included");
  return QStringLiteral("A web page anyone with the link can read");
}

QString shareSheetSubtitle() {
  // The desktop has no share sheet: the text goes to the clipboard.
  return (QStringLiteral("Copied to ") + kDeviceNoun + QStringLiteral("'s clipboard")).toLower();
}

// Gives no value when there is no navigator around the context, when the sheet closes without a
// choice, or when the result is not a known number. Callers can treat all three as "do nothing".
QCoro::Task<std::optional<ShareVia>> pickShareVia(QWidget* context, bool signedIn, bool includesOwnFiles) {
  Navigator* navigator = Navigator::maybeOf(context);
  if (!navigator) co_return std::nullopt;
  RouteResult picked = navigator->open(Route::sheet(QStringLiteral("share-choice"), [signedIn, includesOwnFiles] {
    return new ShareChoiceSheet(signedIn, includesOwnFiles);
  }));
  const std::optional<QVariant> value = co_await picked;
  if (!value) co_return std::nullopt;
  bool ok = false;
  const int via = value->toInt(&ok);
  // The range check relies on email having the lowest value of the enum and link the highest. A
  // new way to share must lie between them, or picking it is dropped here.
  if (!ok || via < int(ShareVia::email) || via > int(ShareVia::link)) co_return std::nullopt;
  co_return ShareVia(via);
}

// A subject that is missing or only spaces is left out, so the text does not start with blank
// lines. Subject "Trip" and text "Go north" give "Trip", an empty line, then "Go north".
void shareToApp(QWidget* context, const QString& text, const std::optional<QString>& subject) {
  const QString whole = subject && !subject->trimmed().isEmpty() ? *subject + QStringLiteral("\n\n") + text : text;
  QApplication::clipboard()->setText(whole);
  if (SnackBarHost* snacks = SnackBarHost::maybeOf(context))
    snacks->show(QStringLiteral("Copied — paste it into any app."));
}

}  // namespace cartolan
