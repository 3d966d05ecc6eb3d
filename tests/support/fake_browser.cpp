#include "support/fake_browser.h"

#include <QDesktopServices>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTest>

namespace cartolan::test {

struct FakeBrowser::State {
  QNetworkAccessManager network;
  QStringList opened;
  int pages = 0;
  int status = 0;
  QString page;
};

namespace {

QCoro::Task<bool> visit(std::shared_ptr<FakeBrowser::State> state, QUrl address) {
  QNetworkRequest request(address);
  // Every redirect is followed, as a browser does, also from the service's
  // secure page to the program's plain listener on this computer.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
  QNetworkReply* reply = state->network.get(request);
  QObject::connect(reply, &QNetworkReply::redirected, reply, &QNetworkReply::redirectAllowed);
  QObject::connect(reply, &QNetworkReply::finished, reply, [state, reply] {
    state->status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    state->page = QString::fromUtf8(reply->readAll());
    ++state->pages;
    reply->deleteLater();
  });
  co_return true;
}

}  // namespace

FakeBrowser::FakeBrowser() : m_state(std::make_shared<State>()) {
  // A program of its own, with its own way to the service: never the proxy
  // the environment names for the program under test.
  m_state->network.setProxy(QNetworkProxy::NoProxy);
}

std::function<QCoro::Task<bool>(QString)> FakeBrowser::opener(std::function<QUrl(const QUrl&)> where) const {
  return [state = m_state, where = std::move(where)](QString address) {
    state->opened.append(address);
    const QUrl url(address);
    return visit(state, where ? where(url) : url);
  };
}

QStringList FakeBrowser::opened() const { return m_state->opened; }

bool FakeBrowser::waitForPage(int timeoutMs) const {
  return QTest::qWaitFor([&] { return m_state->pages > 0; }, timeoutMs);
}

int FakeBrowser::status() const { return m_state->status; }

QString FakeBrowser::page() const { return m_state->page; }

SystemBrowser::SystemBrowser(const FakeBrowser& browser, std::function<QUrl(const QUrl&)> visit)
    : m_open(browser.opener(std::move(visit))) {
  for (const char* scheme : {"http", "https"}) QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "open");
}

SystemBrowser::~SystemBrowser() {
  for (const char* scheme : {"http", "https"}) QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
}

void SystemBrowser::open(const QUrl& url) {
  // The visit starts now and goes on by itself; its task has nothing to give.
  QCoro::Task<bool> visiting = m_open(url.toString(QUrl::FullyEncoded));
  Q_UNUSED(visiting);
}

}  // namespace cartolan::test
