// The "Sync key" card of File handling: whether this device holds the filing
// key that opens category names and notes from the user's other devices, and
// the way to the Sync key page to set it up or manage it. It asks again
// whenever the sync run is idle and after the page it opened has closed.
//
// User-interface thread only. Nothing is owned: the sync run and the key
// store must outlive the card.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

namespace cartolan {

class FilingKeyStore;
class SyncPipeline;

class SyncKeyCard : public QWidget {
  Q_OBJECT
 public:
  enum class KeyState {
    unknown,         // not read yet: the card draws nothing
    missing,         // signed in, no key here: "Set up"
    present,         // the key is here: "Manage"
    awaitingSignIn,  // not signed in: the store is not read
  };

  // `onOpen` opens the Sync key page and completes once it has closed.
  SyncKeyCard(SyncPipeline& pipeline, FilingKeyStore& keyStore, std::function<QCoro::Task<>()> onOpen,
              QWidget* parent = nullptr);

  KeyState state() const { return m_state; }

 private:
  QCoro::Task<> read();
  void ask();
  void open();
  void redraw();

  QPointer<SyncPipeline> m_pipeline;
  FilingKeyStore& m_keyStore;
  std::function<QCoro::Task<>()> m_onOpen;
  KeyState m_state = KeyState::unknown;
  quint64 m_reading = 0;  // the newest read; older answers are dropped

  QWidget* m_panel = nullptr;
  QLabel* m_icon = nullptr;
  QLabel* m_line = nullptr;
  QPushButton* m_button = nullptr;
};

}  // namespace cartolan
