// A browser for sign-in tests: given as the account's browser opener, it GETs
// the address it is asked to open, follows redirects (from the stand-in's
// authorisation page to the app's loopback listener) and keeps the last page
// it was shown. Opening answers true at once; the page comes when the
// listener answers.
//
//   FakeBrowser browser;
//   options.openBrowser = browser.opener();
//   ... signIn ...
//   ASSERT_TRUE(browser.waitForPage());
//   EXPECT_TRUE(browser.page().contains("Cartolan is signed in"));
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

namespace cartolan::test {

class FakeBrowser {
 public:
  FakeBrowser();

  // The opener to give the account. `visit`, when given, turns the address
  // asked for into the one fetched (to come back with a forged return).
  std::function<QCoro::Task<bool>(QString)> opener(std::function<QUrl(const QUrl&)> visit = {}) const;

  // The addresses asked for, in order.
  QStringList opened() const;
  // Runs the event loop until a page has arrived; false after `timeoutMs`.
  bool waitForPage(int timeoutMs = 60000) const;
  // The last page's status (0 when the fetch failed) and body.
  int status() const;
  QString page() const;

  struct State;

 private:
  std::shared_ptr<State> m_state;
};

// A FakeBrowser as the system's browser, for code that opens addresses as the
// program does (PlatformHost::openBrowser, through QDesktopServices): while it
// lives it is the handler of every http and https address, and visits each
// through the browser given.
class SystemBrowser : public QObject {
  Q_OBJECT
 public:
  explicit SystemBrowser(const FakeBrowser& browser, std::function<QUrl(const QUrl&)> visit = {});
  ~SystemBrowser() override;

 public Q_SLOTS:
  void open(const QUrl& url);

 private:
  std::function<QCoro::Task<bool>(QString)> m_open;
};

}  // namespace cartolan::test
