// Two devices of one account brought into step through the stand-in service,
// end to end: two libraries in two temporary folders, each granting a folder
// with copies of the same documents under other names, surveyed by the real
// index controller; each device with keychain entries of its own, signed in
// through the browser; the sync run the shell makes, with the app's
// fingerprint runner (so the devices run one after the other). The filing key
// goes from one to the other by transfer code. The service must never hold a
// name, a description, a note or a tag name in the clear.
//
// With CARTOLAN_STAND_IN_DUMP naming a file, the test writes there, as JSON
// lines, everything the stand-in stored and every request it received.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include <algorithm>
#include <memory>
#include <optional>

#include "data/category_repository.h"
#include "data/note_repository.h"
#include "data/settings_repository.h"
#include "data/tag_repository.h"
#include "index/index_controller.h"
#include "model/filing_key.h"
#include "model/filing_texts.h"
#include "model/hash_pass_runner.h"
#include "model/key_relay.h"
#include "model/sign_in_redirect.h"
#include "model/sync_all.h"
#include "model/sync_pipeline.h"
#include "model/token_store.h"
#include "model/transfer_code.h"
#include "model/vantorel_account.h"
#include "support/fake_browser.h"
#include "support/library_fixture.h"
#include "support/run_task.h"
#include "support/sql_text.h"
#include "support/stand_in_account.h"
#include "support/stand_in_key_relays.h"
#include "support/stand_in_service.h"
#include "support/stand_in_sync.h"
#include "support/test_keyring.h"

namespace cartolan {
namespace {

using namespace std::chrono_literals;
using test::FakeBrowser;
using test::LibraryFixture;
using test::runTask;
using test::SettableClock;
using test::StandInAccount;
using test::StandInFiling;
using test::StandInKeyRelays;
using test::StandInSaved;
using test::StandInService;
using test::TestKeyring;
using test::textOf;

const QString kCategory = QStringLiteral("Tax papers");
const QString kDescription = QStringLiteral("Receipts for the accountant");
const QString kNote = QStringLiteral("Paid on 3 May");
const QString kTag = QStringLiteral("urgent");

const QByteArray kInvoice = "Invoice 2026-117\nPlumbing works at the flat, 420.00 EUR, due on 3 May.\n";
const QByteArray kStatement = "Bank statement, April\nOpening balance 1,204.55\nClosing balance 980.10\n";

// One device: its library, its keychain entries, and what the shell makes of
// sync over them.
class Device {
 public:
  // `documents`: the granted folder's files, by path inside it.
  Device(const StandInService& service, QString label, const QMap<QString, QByteArray>& documents)
      : m_origin(service.origin()), m_label(std::move(label)) {
    m_grant = library.grant(QStringLiteral("Documents"));
    for (auto it = documents.begin(); it != documents.end(); ++it) {
      const QString path = library.grantPath(m_grant) + QLatin1Char('/') + it.key();
      QDir().mkpath(QFileInfo(path).path());
      QFile file(path);
      if (!file.open(QIODevice::WriteOnly) || file.write(it.value()) != it.value().size())
        ADD_FAILURE() << "cannot write " << it.key().toStdString();
    }
    IndexController index(db());
    runTask(index.surveyGrant(m_grant, library.grantPath(m_grant)));

    sync = std::make_unique<SyncAll>(db(), SyncAllOptions{m_origin, SecureStorage(keychain),
                                                          IoHttpTransport::kServiceTimeout, library.clock.fn()});
    pipeline = std::make_unique<SyncPipeline>(SyncSteps::over(*sync, db()), db());
  }

  sqlite::Connection& db() { return library.db(); }
  qint64 fileNamed(const QString& name) {
    return db().queryInteger("SELECT id FROM file WHERE display_name = ?", name);
  }

  VantorelAccount::Options accountOptions() {
    VantorelAccount::Options options;
    options.origin = m_origin;
    options.tokens = std::make_shared<SecureTokenStore>(SecureStorage(keychain));
    options.openBrowser = m_browser.opener();
    options.clock = library.clock.fn();
    options.browserWait = 60s;
    return options;
  }
  PairResult signIn() {
    SettingsRepository settings(db());
    return runTask(VantorelAccount(settings, accountOptions()).signIn(m_label, SignInRedirect::forThisPlatform()));
  }
  std::shared_ptr<KeyRelay> keyRelay() {
    SettingsRepository settings(db());
    return std::make_shared<VantorelKeyRelay>(VantorelAccount(settings, accountOptions()).bearerFunction(), m_origin);
  }
  std::shared_ptr<FilingKeyStore> keyStore() { return std::make_shared<SecureFilingKeyStore>(SecureStorage(keychain)); }

  // One sync run at the user's request; gives how it ended.
  SyncEnd syncNow() {
    runTask(pipeline->start());
    return pipeline->end();
  }

  LibraryFixture library;
  const QString keychain = TestKeyring::freshService();
  std::unique_ptr<SyncAll> sync;
  std::unique_ptr<SyncPipeline> pipeline;

 private:
  QString m_origin;
  QString m_label;
  qint64 m_grant = 0;
  FakeBrowser m_browser;
};

class TwoDevicesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(TestKeyring::start()); }
  void TearDown() override { dumpStandIn(); }

  // Everything the stand-in stored and every request it received, as one text.
  QByteArray seenByService() {
    QByteArray seen;
    for (const QJsonObject& stored : {m_filing.stored(), m_saved.stored()})
      seen += QJsonDocument(stored).toJson(QJsonDocument::Compact) + '\n';
    seen += m_relays.keptBlob().toUtf8() + '\n';
    for (const test::StandInRequest& request : m_service.requests())
      seen += request.rawPath.toUtf8() + '?' + request.query.query(QUrl::FullyEncoded).toUtf8() + '\n' +
              request.body + '\n';
    return seen;
  }

  void dumpStandIn() {
    const QString path = qEnvironmentVariable("CARTOLAN_STAND_IN_DUMP");
    if (path.isEmpty()) return;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      ADD_FAILURE() << "cannot write " << path.toStdString();
      return;
    }
    const auto line = [&](const QJsonObject& object) {
      file.write(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
    };
    line(QJsonObject{{"stored", "filing"}, {"content", m_filing.stored()}});
    line(QJsonObject{{"stored", "saved"}, {"content", m_saved.stored()}});
    line(QJsonObject{{"stored", "filing-key"}, {"content", m_relays.keptBlob()}});
    for (const test::StandInRequest& request : m_service.requests())
      line(QJsonObject{{"received", QString::fromLatin1(request.method)},
                       {"path", request.path},
                       {"query", request.query.query(QUrl::FullyDecoded)},
                       {"body", QString::fromUtf8(request.body)}});
  }

  StandInService m_service;
  StandInAccount m_account{m_service};
  StandInFiling m_filing{m_service, m_account};
  StandInSaved m_saved{m_service, m_account};
  StandInKeyRelays m_relays{m_service, m_account};
};

TEST_F(TwoDevicesTest, FilingMadeOnOneDeviceShowsOnTheOtherAndNotesGoBothWays) {
  Device a(m_service, QStringLiteral("Desk PC"),
           {{"Tax/Invoice 117.txt", kInvoice}, {"Tax/Statement April.txt", kStatement}, {"Recipes.txt", "Soup"}});
  Device b(m_service, QStringLiteral("Laptop"),
           {{"Scans/scan_0001.txt", kInvoice}, {"statement (copy).txt", kStatement}});
  const qint64 invoiceA = a.fileNamed(QStringLiteral("Invoice 117.txt"));
  const qint64 invoiceB = b.fileNamed(QStringLiteral("scan_0001.txt"));
  ASSERT_GT(invoiceA, 0);
  ASSERT_GT(invoiceB, 0);

  // A: a key, a category over a folder with a description, a tag and a
  // note on the invoice, written before the file has its fingerprint.
  ASSERT_TRUE(a.signIn().account.has_value());
  const FilingKey key = FilingKey::generate();
  ASSERT_TRUE(runTask(a.keyStore()->write(key)));
  const std::optional<qint64> taxA = CategoryRepository(a.db(), a.library.clock.fn()).fromFolders({"Tax"}, kCategory);
  ASSERT_TRUE(taxA);
  a.db().execute("UPDATE category SET description = ? WHERE id = ?", kDescription, *taxA);
  TagRepository tagsA(a.db());
  tagsA.apply(tagsA.create(kTag), invoiceA);
  const qint64 noteA = a.library.notes().onFile(invoiceA, kNote);
  ASSERT_EQ(textOf(a.db(), "SELECT target_key FROM note WHERE id = ?", noteA), std::nullopt);

  ASSERT_EQ(a.syncNow(), SyncEnd::finished);
  // The note got its file's fingerprint before the exchange and went out.
  EXPECT_EQ(a.sync->waitingToSend(), 0);
  EXPECT_EQ(m_filing.stored().value("notes").toObject().size(), 1);
  const QString categoryUid = *textOf(a.db(), "SELECT uid FROM category WHERE id = ?", *taxA);

  // B, with a tag of the same name of its own, syncs before it has the key:
  // the category arrives unnamed and the tag link waits.
  ASSERT_TRUE(b.signIn().account.has_value());
  TagRepository tagsB(b.db());
  const qint64 urgentB = tagsB.create(kTag);
  ASSERT_EQ(b.syncNow(), SyncEnd::finished);
  EXPECT_EQ(textOf(b.db(), "SELECT trim(name) FROM category WHERE uid = ?", categoryUid), std::optional<QString>(""));
  EXPECT_EQ(b.db().queryInteger("SELECT count(*) FROM file_tag"), 0);

  // The key by transfer code: typed on B, kept there, and every category
  // queued to go out again under it, as the key panel does.
  const std::optional<TransferCode> code = runTask(sendKeyByCode(key, a.keyRelay()));
  ASSERT_TRUE(code);
  const std::optional<TransferCode> typed = TransferCode::parse(code->grouped().toLower());
  ASSERT_TRUE(typed);
  ASSERT_EQ(runTask(receiveKeyByCode(*typed, b.keyRelay(), b.keyStore())), KeyReceipt::received);
  b.db().execute(
      "INSERT OR REPLACE INTO sync_outbox (entity, gone, local_id, queued_at)"
      " SELECT 'category', 0, id, datetime('now') FROM category");

  ASSERT_EQ(b.syncNow(), SyncEnd::finished);
  const qint64 taxB = b.db().queryInteger("SELECT id FROM category WHERE uid = ?", categoryUid);
  const std::optional<Category> shown = CategoryRepository(b.db()).byId(taxB);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->name, kCategory);
  EXPECT_EQ(textOf(b.db(), "SELECT description FROM category WHERE id = ?", taxB), kDescription);
  const QList<Note> notesB = b.library.notes().onFileId(invoiceB);
  ASSERT_EQ(notesB.size(), 1);
  EXPECT_EQ(notesB.front().text, kNote);
  EXPECT_FALSE(notesB.front().conflicted());
  // Both of A's files in the folder, and only they, are in the category on B.
  QList<qint64> members = CategoryRepository(b.db()).ownFileIds(taxB);
  std::sort(members.begin(), members.end());
  QList<qint64> copies{invoiceB, b.fileNamed(QStringLiteral("statement (copy).txt"))};
  std::sort(copies.begin(), copies.end());
  EXPECT_EQ(members, copies);
  QList<qint64> tagged;
  for (const Tag& tag : tagsB.tagsOf(invoiceB)) tagged << tag.id;
  EXPECT_EQ(tagged, QList<qint64>{urgentB});
  EXPECT_EQ(b.sync->waitingToSend(), 0);

  // B's edit of the note reaches A at A's next sync.
  const QString edited = QStringLiteral("Paid by card on 3 May; receipt in the blue folder");
  b.library.clock.advance(SettableClock::kHour);
  b.library.notes().edit(notesB.front().id, edited);
  ASSERT_EQ(b.syncNow(), SyncEnd::finished);
  ASSERT_EQ(a.syncNow(), SyncEnd::finished);
  const QList<Note> notesA = a.library.notes().onFileId(invoiceA);
  ASSERT_EQ(notesA.size(), 1);
  EXPECT_EQ(notesA.front().text, edited);
  EXPECT_FALSE(notesA.front().conflicted());
  // And nothing is left to send or to settle on either side.
  EXPECT_EQ(a.syncNow(), SyncEnd::finished);
  EXPECT_EQ(b.syncNow(), SyncEnd::finished);
  EXPECT_EQ(a.sync->waitingToSend(), 0);
  EXPECT_EQ(b.sync->waitingToSend(), 0);
  EXPECT_EQ(b.library.notes().onFileId(invoiceB).value(0).text, edited);

  // The service held every text sealed, and its name hashes are keyed.
  const QByteArray seen = seenByService();
  for (const QString& text : {kCategory, kDescription, kNote, kTag, edited})
    EXPECT_FALSE(seen.contains(text.toUtf8())) << text.toStdString();
  const QJsonObject stored = m_filing.stored();
  ASSERT_FALSE(stored.value("categories").toObject().isEmpty());
  ASSERT_FALSE(stored.value("file_tags").toObject().isEmpty());
  for (const QJsonValue& category : stored.value("categories").toObject())
    EXPECT_NE(category.toObject().value("name_hash").toString(), unkeyedNameHash(kCategory));
  for (const QJsonValue& link : stored.value("file_tags").toObject())
    EXPECT_NE(link.toObject().value("name_hash").toString(), unkeyedNameHash(kTag));
  for (const QJsonValue& change : stored.value("log").toArray()) {
    const QJsonObject item = change.toObject().value("item").toObject();
    if (item.contains("name_hash")) {
      EXPECT_NE(item.value("name_hash").toString(), unkeyedNameHash(kCategory));
      EXPECT_NE(item.value("name_hash").toString(), unkeyedNameHash(kTag));
    }
  }
}

}  // namespace
}  // namespace cartolan
