// Screen states of the Account page, over the stand-in service with the
// device token kept in memory.
#include <QUrl>
#include <QVBoxLayout>

#include "data/settings_repository.h"
#include "search/io_http_transport.h"
#include "support/library_fixture.h"
#include "support/screen_catalogue.h"
#include "support/stand_in_account.h"
#include "support/stand_in_service.h"
#include "support/state_page.h"
#include "ui/setup/account_screen.h"

namespace cartolan::test {
namespace {

using namespace std::chrono_literals;

// A token kept in memory, for states that must not touch a keyring.
class MemoryTokens final : public TokenStore {
 public:
  explicit MemoryTokens(std::optional<QString> token) : m_token(std::move(token)) {}
  QCoro::Task<std::optional<QString>> read() override {
    std::optional<QString> token = m_token;  // a copy: GCC 12 moves a member named in co_return
    co_return token;
  }
  QCoro::Task<bool> write(QString token) override {
    m_token = token;
    co_return true;
  }
  QCoro::Task<> clear() override {
    m_token.reset();
    co_return;
  }

 private:
  std::optional<QString> m_token;
};

// The stand-in service a page talks to, kept by the page's holder.
class ServiceHolder : public QObject {
 public:
  explicit ServiceHolder(QObject* parent) : QObject(parent) {}
  StandInService service;
  StandInAccount account{service};
};

// How the page's service and browser behave.
struct Scene {
  bool serviceDown = false;  // nothing answers at the service's address
};

std::unique_ptr<QWidget> accountPage(ScreenContext& c, bool signedIn, std::optional<QUrl> completing = std::nullopt,
                                     Scene scene = {}) {
  auto holder = std::make_unique<QWidget>();
  auto* stand = new ServiceHolder(holder.get());
  VantorelAccountOptions options;
  options.origin = scene.serviceDown ? QStringLiteral("http://127.0.0.1:9") : stand->service.origin();
  options.transport = std::make_shared<IoHttpTransport>(60s);
  options.tokens = std::make_shared<MemoryTokens>(signedIn ? std::optional(stand->account.pairDevice()) : std::nullopt);
  auto* page = new AccountScreen(SettingsRepository(c.library().db()), completing, options, holder.get());
  auto* fill = new QVBoxLayout(holder.get());
  fill->setContentsMargins(0, 0, 0, 0);
  fill->addWidget(page);
  c.waitUntil([page] { return !page->busy(); });
  return holder;
}

const ScreenState kSignedOut{"account/signed-out", [](ScreenContext& c) { return accountPage(c, false); },
                             QSize(560, 620)};
const ScreenState kSignedIn{"account/signed-in", [](ScreenContext& c) { return accountPage(c, true); },
                            QSize(560, 620)};
// Still paired, with the service out of reach: the account it last knew.
const ScreenState kOffline{"account/offline", [](ScreenContext& c) {
  SettingsRepository(c.library().db()).setText(VantorelAccount::kEmailKey, QStringLiteral("anna@example.org"));
  return accountPage(c, true, std::nullopt, Scene{.serviceDown = true});
}, QSize(560, 620)};
const ScreenState kNotFinished{"account/sign-in-not-finished", [](ScreenContext& c) {
  return accountPage(c, false, QUrl(QStringLiteral("http://127.0.0.1:4711/signed-in?state=s&grant=g")));
}, QSize(560, 620)};

}  // namespace
}  // namespace cartolan::test
