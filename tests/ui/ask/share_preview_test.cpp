// Publishing an answer as a page through the preview screen, against the
// stand-in's share route: the two warnings, the page as it will be published,
// publishing with the address copied, a refusal and a second try, the life of
// the page, and a screen closed while its request runs.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <memory>

#include "search/share_link.h"
#include "support/screen_kit.h"
#include "support/settable_clock.h"
#include "support/stand_in_account.h"
#include "support/stand_in_service.h"
#include "support/stand_in_shares.h"
#include "ui/ask/share_preview_screen.h"
#include "ui/kit/navigator.h"
#include "ui/kit/panel.h"
#include "ui/kit/snack_bar.h"
#include "ui/kit/text_runs_view.h"

namespace cartolan {
namespace {

using test::click;
using test::findByName;
using test::showScreen;
using test::StandInAccount;
using test::StandInReply;
using test::StandInService;
using test::StandInShares;
using test::waitUntil;

// The token is taken by value, so it lives in the coroutine's own frame and needs nothing of the
// caller once the task runs. There is no await inside: the task ends as soon as it is started.
QCoro::Task<std::optional<QString>> giveToken(std::optional<QString> token) { co_return token; }

const QString kQuestion = QStringLiteral("How do herons hunt?");
const QString kAnswer = QStringLiteral("Herons **wait** [1], then strike [2].");
// The two lines differ on purpose. The first has markup characters in its name and a page, the
// second has no page, so the test of the preview sees both forms of a source line.
const QList<ShareSourceLine> kSources = {
    {1, QStringLiteral("Field notes <b>1</b>.pdf"), QStringLiteral("The heron waits."), QStringLiteral("p. 12")},
    {2, QStringLiteral("Letters"), QStringLiteral("Then it strikes."), std::nullopt},
};

// A view that is not there and a view with nothing in it both give an empty string. To show that a
// text is absent, look for the view itself with findByName, as the online test does.
QString shownText(QWidget* root, const QString& name) {
  auto* view = findByName<TextRunsView>(root, name);
  return view ? view->shownText().trimmed() : QString();
}

class SharePreviewTest : public ::testing::Test {
 protected:
  // The snack bar host and the navigator are both children of the window, which deletes them. The
  // navigator is created second and would lie on top, hence the raise. The clipboard starts as
  // "before", so a test can tell that nothing was copied.
  SharePreviewTest() {
    snack = new SnackBarHost(&window);
    navigator = new Navigator(&window);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(navigator);
    snack->raise();
    navigator->open(Route::page(QStringLiteral("home"), [] { return new Page; }));
    showScreen(&window);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  }

  // Opens the share page over the home page and returns it. The route's lambda holds its own
  // reference to the link, and the local one goes when this method returns, so the link lives just
  // as long as the route, the screen or a running request keeps it.
  SharePreviewScreen* open(QList<ShareSourceLine> sources = kSources, bool ownFiles = true,
                           ShareMode mode = ShareMode::device) {
    // The token is copied into the lambda, so a request that outlasts the test body does not read
    // the fixture's member.
    auto link = std::make_shared<ShareLink>([token = token] { return giveToken(token); }, service.origin());
    linkAlive = link;
    navigator->open(Route::page(QStringLiteral("share"), [=] {
      return new SharePreviewScreen(kQuestion, kAnswer, sources, ownFiles, link, mode);
    }));
    // The cast gives null when the page on top is not the share page.
    return qobject_cast<SharePreviewScreen*>(navigator->topPage());
  }

  // The order of these members matters: the account needs the service, the shares need all three
  // before them, and the token is drawn from the account while the fixture is being built. The
  // window comes later and so is destroyed earlier, taking its pages with it while the service
  // still stands.
  test::SettableClock clock;
  StandInService service;
  StandInAccount account{service};
  StandInShares shares{service, account, clock.fn()};
  QString token = account.pairDevice();
  // Weak, so that the fixture does not itself keep the link alive. It expires when the last other
  // holder lets go.
  std::weak_ptr<ShareLink> linkAlive;

  QWidget window;
  SnackBarHost* snack = nullptr;
  Navigator* navigator = nullptr;
};

TEST_F(SharePreviewTest, OwnFilesShowTheAmberWarningAndThePageAsTyped) {
  SharePreviewScreen* screen = open();
  ASSERT_NE(screen, nullptr);
  const QString host = QUrl(service.origin()).host();
  EXPECT_EQ(screen->titleLabel()->text(), QStringLiteral("Before you publish this"));
  EXPECT_EQ(shownText(screen, "share-warning-heading"), QStringLiteral("This publishes text from your own files"));
  EXPECT_EQ(shownText(screen, "share-file-names"),
            QStringLiteral("The file names are published too, exactly as they are written below."));
  EXPECT_EQ(shownText(screen, "share-life"),
            QStringLiteral("The page stops working 60 days from today, and you can delete it sooner from Your shared "
                           "pages on ") + host + QLatin1Char('.'));
  EXPECT_EQ(findByName<Panel>(screen, "share-warning")->look(), Panel::Look::warning);
  EXPECT_EQ(shownText(screen, "share-question"), kQuestion);
  EXPECT_EQ(shownText(screen, "share-answer"), kAnswer) << "markup as typed";
  EXPECT_EQ(findByName<QLabel>(screen, "share-sources-caption")->text(), QStringLiteral("Sources — 2"));
  const auto lines = test::findAll<TextRunsView>(screen, [](TextRunsView* v) { return v->objectName() == "share-source"; });
  // An assertion that stops the test, because the next lines index into the list.
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0]->shownText().trimmed(), QStringLiteral("[1] Field notes <b>1</b>.pdf · p. 12"));
  EXPECT_EQ(lines[1]->shownText().trimmed(), QStringLiteral("[2] Letters"));
  EXPECT_TRUE(shares.published().isEmpty()) << "nothing is uploaded before Publish";
}

TEST_F(SharePreviewTest, AnOnlineAnswerShowsTheTealWarningAndNoSourcesWithoutAny) {
  // No sources, no own files and the other mode: this is the opposite of the defaults of open() in
  // all three arguments.
  SharePreviewScreen* screen = open({}, false, ShareMode::vantorel);
  EXPECT_EQ(findByName<Panel>(screen, "share-warning")->look(), Panel::Look::accent);
  EXPECT_EQ(shownText(screen, "share-warning-heading"), QStringLiteral("This publishes a page on the internet"));
  // The pointer is compared, not the text, since shownText would give an empty string for a view
  // that is there but blank.
  EXPECT_EQ(findByName<TextRunsView>(screen, "share-file-names"), nullptr);
  EXPECT_EQ(shownText(screen, "share-life"),
            QStringLiteral("The page stops working after a time — the confirmation will say when — and you can delete "
                           "it sooner from Your shared pages on ") + QUrl(service.origin()).host() + QLatin1Char('.'));
  EXPECT_EQ(findByName<QLabel>(screen, "share-sources-caption"), nullptr);
  EXPECT_EQ(findByName<TextRunsView>(screen, "share-source"), nullptr);
}

TEST_F(SharePreviewTest, PublishingCopiesTheAddressAndShowsTheConfirmation) {
  SharePreviewScreen* screen = open();
  click(screen->publishButton());
  // Read straight after the click, before the test waits for the reply, so these lines see the
  // state in between: the new button text and both buttons disabled.
  EXPECT_TRUE(screen->isPublishing());
  EXPECT_EQ(screen->publishButton()->text(), QStringLiteral("Publishing…"));
  EXPECT_FALSE(screen->publishButton()->isEnabled());
  EXPECT_FALSE(screen->cancelButton()->isEnabled());

  ASSERT_TRUE(waitUntil([&] { return screen->result().has_value(); }));
  const QString url = service.origin() + QStringLiteral("/s/page-1");
  EXPECT_EQ(screen->result()->url, url);
  EXPECT_EQ(screen->titleLabel()->text(), QStringLiteral("Published"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), url);
  EXPECT_EQ(snack->currentText(), QStringLiteral("Link copied"));
  EXPECT_EQ(snack->currentDuration(), std::chrono::milliseconds(4000));
  EXPECT_EQ(shownText(screen, "share-address-text"), url);
  // The 30 days belong to the published result. The preview named 60 before there was one, so the
  // two texts are not expected to agree.
  EXPECT_EQ(shownText(screen, "share-page-life"),
            QStringLiteral("It stops working 30 days from now — and each time someone reads it, those days start again."));
  ASSERT_EQ(shares.published().size(), 1);
  // The request is searched as raw bytes, which holds as long as the JSON is written compactly,
  // with no blank after the colon.
  EXPECT_TRUE(shares.published()[0].contains(R"("origin":"own_files")"));

  // Publishing has already filled both the clipboard and the snack bar. They are changed first, so
  // the checks below can pass only through the copy button.
  QGuiApplication::clipboard()->setText(QStringLiteral("elsewhere"));
  snack->hideCurrent();
  click(findByName<QPushButton>(screen, "share-copy"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), url);
  EXPECT_EQ(snack->currentText(), QStringLiteral("Link copied"));
}

TEST_F(SharePreviewTest, ARefusalKeepsThePreviewAndASecondPublishSendsTheSameRequest) {
  shares.script(StandInReply::json(429, QJsonObject{}));
  SharePreviewScreen* screen = open();
  click(screen->publishButton());
  ASSERT_TRUE(waitUntil([&] { return !screen->isPublishing(); }));
  EXPECT_EQ(snack->currentText(), QStringLiteral("That is a lot of sharing for one day — try again tomorrow."));
  EXPECT_EQ(screen->titleLabel()->text(), QStringLiteral("Before you publish this"));
  EXPECT_EQ(screen->publishButton()->text(), QStringLiteral("Publish"));
  EXPECT_TRUE(screen->publishButton()->isEnabled());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));

  click(screen->publishButton());
  ASSERT_TRUE(waitUntil([&] { return screen->titleLabel()->text() == QStringLiteral("Published"); }));
  // The refused request is recorded too, so there are two, and comparing them shows that the
  // second try sends the same bytes.
  ASSERT_EQ(shares.published().size(), 2);
  EXPECT_EQ(shares.published()[1], shares.published()[0]);
}

TEST_F(SharePreviewTest, ThePagesLifeFollowsTheDaysAndTheRenewal) {
  // The third value is the number of days, the fourth whether reading renews them. With 0 days no
  // number can be named, and the renewal is left out although it is true here.
  EXPECT_EQ(sharePageLife(ShareLinkResult{QStringLiteral("u"), std::nullopt, 0, true, std::nullopt, std::nullopt}),
            QStringLiteral("It stops working after a time."));
  EXPECT_EQ(sharePageLife(ShareLinkResult{QStringLiteral("u"), std::nullopt, 30, true, std::nullopt, std::nullopt}),
            QStringLiteral("It stops working 30 days from now — and each time someone reads it, those days start again."));
  // Thousands are grouped with a dot: 1500 is shown as "1.500".
  EXPECT_EQ(sharePageLife(ShareLinkResult{QStringLiteral("u"), std::nullopt, 1500, false, std::nullopt, std::nullopt}),
            QStringLiteral("It stops working 1.500 days from now. Reading it does not extend that."));
  // One day needs the singular twice, in "1 day" and in "that day starts again".
  EXPECT_EQ(sharePageLife(ShareLinkResult{QStringLiteral("u"), std::nullopt, 1, true, std::nullopt, std::nullopt}),
            QStringLiteral("It stops working 1 day from now — and each time someone reads it, that day starts again."));
  EXPECT_EQ(sharePageLife(ShareLinkResult{QStringLiteral("u"), std::nullopt, 1, false, std::nullopt, std::nullopt}),
            QStringLiteral("It stops working 1 day from now. Reading it does not extend that."));

  // The same zero, now through the whole path from the service's reply to the confirmation.
  shares.script(StandInReply::json(200, QJsonObject{{"url", service.origin() + "/s/short"}, {"expires_in_days", 0}}));
  SharePreviewScreen* screen = open();
  click(screen->publishButton());
  ASSERT_TRUE(waitUntil([&] { return screen->titleLabel()->text() == QStringLiteral("Published"); }));
  EXPECT_EQ(shownText(screen, "share-page-life"), QStringLiteral("It stops working after a time."));
}

TEST_F(SharePreviewTest, AScreenClosedWhilePublishingDropsTheResult) {
  SharePreviewScreen* screen = open();
  // Becomes null when the screen is deleted, which makes the deletion something the test can wait
  // for.
  QPointer<SharePreviewScreen> watched = screen;
  click(screen->publishButton());
  navigator->pop();
  ASSERT_TRUE(waitUntil([&] { return !watched; }));
  // The checks below say that nothing happened, so they mean something only after the request is
  // over. The link's end is the sign for that, as the screen may be gone earlier.
  ASSERT_TRUE(waitUntil([&] { return linkAlive.expired(); })) << "the request has ended";
  EXPECT_EQ(shares.published().size(), 1);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
  // The current text is optional, so having no message at all also passes.
  EXPECT_NE(snack->currentText(), std::optional<QString>(QStringLiteral("Link copied")));
}

}  // namespace
}  // namespace cartolan
