// The sync key panel: whether this device holds the filing key, and the ways
// to move it between the user's devices. Make a key here (only without one);
// give it to another device by a live key ceremony or by a one-time transfer
// code shown here; hand the notes key to the user's browser by a ceremony;
// take the key from another device by a ceremony or a typed code, also to
// replace a key this device made on its own.
//
// The panel makes its three ceremony runs (give, web, take) when it is made
// and disposes them when it goes, which aborts a relay session under way.
// After a new key is stored it queues every category in sync_outbox again, so
// the next sync sends each of them sealed under that key, and calls
// onKeyChanged. A key the store did not keep changes nothing: the panel shows
// that it could not be stored and stays as it was.
//
// A key taken by ceremony is stored, and the categories queued, even when the
// panel has gone meanwhile; a key fetched by code only while the panel is
// still there once the fetch has finished. The database and the key store are
// borrowed and must outlive the panel and such a late write (both are the
// shell's). The transfer code is shown, never logged. User-interface thread
// only.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "model/ceremony_run.h"
#include "model/filing_key.h"
#include "model/transfer_code.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace cartolan {

class CartolanDatabase;
class CeremonyRelay;
class CeremonyView;
class DisclosureSlider;
class KeyRelay;
class NoticeLine;
class RowButton;

namespace sqlite {
class Connection;
}

class FilingKeyPanel : public QWidget {
  Q_OBJECT
 public:
  // `onKeyChanged` is called, not awaited, each time this panel has stored a
  // new key. `ceremonyOptions` sets the three runs' polling (tests shorten it).
  FilingKeyPanel(CartolanDatabase& database, FilingKeyStore& keyStore, std::shared_ptr<CeremonyRelay> ceremonyRelay,
                 std::shared_ptr<KeyRelay> keyRelay, std::function<void()> onKeyChanged,
                 CeremonyRunOptions ceremonyOptions = {}, QWidget* parent = nullptr);
  ~FilingKeyPanel() override;

  // False until the first read of the key store has finished; the panel
  // draws nothing until then.
  bool isLoaded() const { return m_loaded; }
  bool holdsKey() const { return m_key.has_value(); }
  // A key is being made, a code made and sent, or a typed code used.
  bool isBusy() const { return m_busy; }
  // The relays it was given.
  const std::shared_ptr<CeremonyRelay>& ceremonyRelay() const { return m_ceremonyRelay; }
  const std::shared_ptr<KeyRelay>& keyRelay() const { return m_keyRelay; }

  // Why a typed text is no code: a letter O or a zero in it, or else the
  // wrong length or a character outside the code alphabet.
  static QString whyNotACode(const QString& typed);
  // Queues everything sealed under the filing key again (one row each), so
  // the next sync sends it under the key now held.
  static void reannounce(sqlite::Connection& connection);

  // The error line when a new key was not kept by the store.
  static inline const QString kNotStored =
      QStringLiteral("This device could not store the key, so nothing has changed. Try again.");

 private:
  struct CodeArea {
    QWidget* box = nullptr;
    RowButton* toggle = nullptr;
    QWidget* body = nullptr;
  };

  void load();
  void makeKey();
  void showCode();
  void useCode();
  // After a new key was written: `stored` says whether the store kept it.
  // `busyAction` clears the busy flag (a key made, or a code used).
  void settleNewKey(std::optional<FilingKey> stored, const QString& notice, bool busyAction);
  static QCoro::Task<bool> receivedByCeremony(QPointer<FilingKeyPanel> self, CartolanDatabase* database,
                                              FilingKeyStore* keyStore, QByteArray secret);

  // A divider, the toggle (named `name`) and, when open, what a code is for
  // and `content`.
  CodeArea codeArea(const QString& title, const QString& name, QWidget* content, std::function<void()> onToggle);
  void redraw();

  CartolanDatabase& m_database;
  FilingKeyStore& m_keyStore;
  std::shared_ptr<CeremonyRelay> m_ceremonyRelay;
  std::shared_ptr<KeyRelay> m_keyRelay;
  std::function<void()> m_onKeyChanged;

  std::unique_ptr<CeremonyRun> m_give;
  std::unique_ptr<CeremonyRun> m_web;
  std::unique_ptr<CeremonyRun> m_take;

  std::optional<FilingKey> m_key;
  bool m_loaded = false;
  bool m_busy = false;
  std::optional<TransferCode> m_code;
  bool m_showCodeOpen = false;
  bool m_typeCodeOpen = false;
  // Sections the user has opened or closed; none until then.
  std::optional<bool> m_giveOpen;
  std::optional<bool> m_webOpen;
  std::optional<bool> m_takeOpen;
  std::optional<QString> m_error;
  std::optional<QString> m_notice;

  QWidget* m_card = nullptr;
  QLabel* m_headIcon = nullptr;
  QLabel* m_headTitle = nullptr;
  QLabel* m_headReadable = nullptr;
  QLabel* m_headExplain = nullptr;
  NoticeLine* m_noticeLine = nullptr;
  NoticeLine* m_errorLine = nullptr;
  DisclosureSlider* m_giveSection = nullptr;
  DisclosureSlider* m_webSection = nullptr;
  DisclosureSlider* m_takeSection = nullptr;
  CodeArea m_showArea;
  QWidget* m_codeShown = nullptr;
  QLabel* m_codeText = nullptr;
  QPushButton* m_showButton = nullptr;
  QLabel* m_takeExplain = nullptr;
  CodeArea m_typeArea;
  QLineEdit* m_codeField = nullptr;
  QPushButton* m_useButton = nullptr;
  QPushButton* m_replaceButton = nullptr;
  QWidget* m_footer = nullptr;
  QPushButton* m_makeButton = nullptr;
};

}  // namespace cartolan
