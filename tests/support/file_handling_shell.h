// File handling in the shell the program makes, over a real library file: the
// set-up the tests of its indexing sections share. The shell has no meaning
// model ("/nowhere/embed.onnx: not there"), no account refresh and a keyring
// of its own; its passes read through `documents`, whose renders a test may
// hold at a gate. Header-only.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCursor>
#include <QPointer>
#include <QSize>
#include <QTest>
#include <memory>

#include "data/settings_repository.h"
#include "data/upgrade_requeue.h"
#include "index/index_controller.h"
#include "support/gated_documents.h"
#include "support/library_fixture.h"
#include "support/recording_host.h"
#include "support/screen_kit.h"
#include "support/setup_settled.h"
#include "support/test_keyring.h"
#include "ui/kit/disclosure_slider.h"
#include "ui/kit/navigator.h"
#include "ui/kit/openable_card.h"
#include "ui/setup/setup_screen.h"
#include "ui/shell/main_window.h"
#include "ui/shell/shell.h"
#include "ui/shell/shell_places.h"

namespace cartolan::test {

class FileHandlingShell : public ::testing::Test {
 protected:
  // Shows the shell at File handling in a window of `size`, the manual
  // section open. `gatedQuickRead`: the index controller reads through
  // `documents` too (else through the platform's own source).
  SetupScreen& openFileHandling(QSize size, bool gatedQuickRead) {
    SettingsRepository(library.db()).setText(QStringLiteral("requeued_for_build"), QString::fromLatin1(kBuildIdentity));
    controller = std::make_unique<IndexController>(
        library.db(), gatedQuickRead ? std::shared_ptr<DocumentSource>(documents) : nullptr, nullptr, nullptr, host);
    ShellParts parts;
    parts.host = host;
    parts.refreshAccount = false;
    parts.locateModel = []() -> QCoro::Task<std::pair<std::optional<QString>, QStringList>> {
      co_return std::pair(std::optional<QString>(), QStringList{QStringLiteral("/nowhere/embed.onnx: not there")});
    };
    parts.documents = [this] { return std::shared_ptr<DocumentSource>(documents); };
    EXPECT_TRUE(TestKeyring::start());
    parts.sync.storage = SecureStorage(TestKeyring::freshService());
    ShellPlaces places = programPlaces();
    places.home = [](const HomeArguments&) { return new QWidget; };
    shell = new Shell(library.database(), *controller, places, parts);
    window.showHome(shell);
    shell->showView(ShellView::setup);
    // An earlier test may have left the pointer where the window comes: the
    // cards would take it for a pointer resting on them.
    QCursor::setPos(QPoint(-1000, -1000));
    // A click lands where it is aimed only inside the window.
    showScreen(&window, size);
    EXPECT_TRUE(waitUntil([this] { return settled(*screen()); }));
    if (screen()->manualSection() && !screen()->manualSection()->isExpanded()) click(screen()->manualSection()->header());
    pointerAway();
    return *screen();
  }

  // The pointer leaves the window: no control of the page is under it (a
  // click leaves it resting on what it pressed).
  void pointerAway() {
    QCursor::setPos(QPoint(-1000, -1000));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&window, &leave);
  }

  SetupScreen* screen() const { return shell ? qobject_cast<SetupScreen*>(shell->screen()) : nullptr; }

  // The content of a card of the manual section as it stands now.
  QWidget* cardContent(const QString& title) const {
    auto* card = findByName<OpenableCard>(screen(), QStringLiteral("card:") + title);
    return card ? card->content() : nullptr;
  }

  // Lets every held render go, stops the shell's work and lets the shell go
  // before the controller.
  void TearDown() override {
    documents->gated = false;
    for (const QString& name : documents->opens.keys()) documents->release(name);
    if (shell) shell->stopAll();
    static_cast<void>(QTest::qWaitFor([this] { return !shell || shell->isIdle(); }, 60000));
    window.showHome(new Page);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  LibraryFixture library;
  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
  std::shared_ptr<GatedDocuments> documents = std::make_shared<GatedDocuments>();
  std::unique_ptr<IndexController> controller;
  MainWindow window;
  QPointer<Shell> shell;
};

}  // namespace cartolan::test
