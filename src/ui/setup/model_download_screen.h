// The page on which the user downloads a model pack once: what the pack is and
// how large, that it is needed once and sends nothing; the connection, with
// the switch that allows a metered one; the download's progress with Stop;
// what is already on disk and can be carried on; and the outcome.
//
// The download belongs to the shell's ModelDownloader, not to the page: it
// goes on when the page closes, and a page opened again shows where it
// stands. The page follows the downloader's changed() with itself as context
// and redraws at each; the connection and the bytes on disk are read when the
// page opens and after every Download press has ended, never polled.
//
// User-interface thread only. The database and the downloader are borrowed
// and must outlive the page.
#pragma once

#include <QCoroTask>
#include <QString>
#include <chrono>
#include <optional>

#include "model/network_probe.h"
#include "ui/kit/navigator.h"
#include "ui/shell/shell.h"

class QLabel;
class QPushButton;

namespace cartolan {

class AppBar;
class Panel;
class SwitchButton;
class ThinProgressBar;

class ModelDownloadScreen : public Page {
  Q_OBJECT
 public:
  // Without a probe in the arguments the platform's own is asked. Reads the
  // connection and the bytes on disk at once (not awaited).
  explicit ModelDownloadScreen(ModelDownloadArguments arguments, QWidget* parent = nullptr);
  ~ModelDownloadScreen() override;

  // Whole minutes of a duration, fractions dropped: "a minute" below one,
  // else "<n> minute" with "s" unless n is 1.
  static QString minutes(std::chrono::seconds duration);

  // Reads the connection and the bytes on disk again, then redraws.
  QCoro::Task<> refresh();
  // The Download button's press: runs the download to its end, then refresh().
  QCoro::Task<> download();
  void setAllowMetered(bool allow);

  // --- What the page shows, for tests.
  const std::optional<NetworkStatus>& networkStatus() const { return m_status; }
  qint64 bytesOnDisk() const { return m_bytesOnDisk; }
  bool allowMetered() const { return m_allowMetered; }
  // Why a download should not start now; none while the connection is unknown.
  std::optional<QString> blockReason() const;
  QLabel* connectionLine() const { return m_connectionLine; }
  SwitchButton* meteredSwitch() const { return m_metered; }
  QLabel* onDiskLine() const { return m_onDiskLine; }
  QLabel* progressLine() const { return m_progressLine; }
  ThinProgressBar* progressBar() const { return m_bar; }
  QPushButton* downloadButton() const { return m_download; }
  QPushButton* stopButton() const { return m_stop; }
  QPushButton* doneButton() const { return m_done; }
  QLabel* messageLine() const { return m_message; }
  Panel* messagePanel() const { return m_messagePanel; }
  Panel* noHostPanel() const { return m_noHost; }

 private:
  void onProgress();
  void redraw();

  ModelDownloadArguments m_arguments;
  std::shared_ptr<const NetworkProbe> m_probe;
  bool m_allowMetered = false;
  std::optional<NetworkStatus> m_status;
  qint64 m_bytesOnDisk = 0;
  bool m_doneReported = false;

  AppBar* m_appBar = nullptr;
  Panel* m_connection = nullptr;
  QLabel* m_connectionLine = nullptr;
  SwitchButton* m_metered = nullptr;
  Panel* m_onDisk = nullptr;
  QLabel* m_onDiskLine = nullptr;
  ThinProgressBar* m_bar = nullptr;
  QLabel* m_progressLine = nullptr;
  QPushButton* m_stop = nullptr;
  QPushButton* m_done = nullptr;
  QPushButton* m_download = nullptr;
  Panel* m_messagePanel = nullptr;
  QLabel* m_message = nullptr;
  Panel* m_noHost = nullptr;
};

}  // namespace cartolan
