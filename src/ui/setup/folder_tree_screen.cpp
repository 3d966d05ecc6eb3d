/*
 * Lets the user tick which folders of one grant are read, and stores the choice only once it is
 * applied. chooseWhatIsRead reads the folder counts and the stored rules first, then opens the
 * page on them and waits for its result. A tick changes only m_staged, which starts as a copy of
 * m_saved, and redraw then refreshes the tree and the button from it. apply asks the user, stores
 * the staged rules and closes the page with the number of dropped files, which travels back
 * through the navigator to the caller.
 */
#include "ui/setup/folder_tree_screen.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <stdexcept>

#include "data/cartolan_database.h"
#include "data/file_repository.h"
#include "data/number_format.h"
#include "data/read_beside.h"
#include "data/user_error.h"
#include "ui/kit/guarded.h"
#include "ui/kit/message_dialog.h"
#include "ui/kit/plain_text.h"
#include "ui/library/folder_tree_view.h"

namespace cartolan {

namespace {

// "1 file", "2 files", "1.200 files".
QString filesText(qint64 n) {
  return n == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(formatCount(n));
}

FolderTreeScreen::Contents contentsOf(sqlite::Connection& connection, qint64 grantId, const QString& grantName) {
  FolderNode root = buildFolderTree(FileRepository(connection).dirCountsOf(grantId), grantName);
  // Worked out here, for every folder, rather than on the page's first redraw.
  root.totalFiles();
  return {std::move(root), FolderRules(connection).forGrant(grantId)};
}

}  // namespace

QCoro::Task<FolderTreeScreen::Contents> FolderTreeScreen::readContents(CartolanDatabase& database, qint64 grantId,
                                                                       QString grantName) {
  // The lambda holds its own copies of the id and the name, so it needs nothing from the caller's
  // variables while it runs.
  QCoro::Task<Contents> reading =
      readBeside(database.connection(), [grantId, grantName](sqlite::Connection& connection) {
        return contentsOf(connection, grantId, grantName);
      });
  co_return co_await std::move(reading);
}

// Reads the contents on the database's own connection before the page is built, so the caller
// waits for it; readContents is the awaitable way to get the same contents.
FolderTreeScreen::FolderTreeScreen(CartolanDatabase& database, qint64 grantId, QString grantName, QWidget* parent)
    : FolderTreeScreen(database, grantId, contentsOf(database.connection(), grantId, grantName), parent) {}

// Members are initialised in the order the class declares them, so m_saved has to be declared
// before m_staged, which copies it.
FolderTreeScreen::FolderTreeScreen(CartolanDatabase& database, qint64 grantId, Contents contents, QWidget* parent)
    : Page(parent),
      m_database(database),
      m_grantId(grantId),
      m_rules(database.connection()),
      m_root(std::move(contents.root)),
      m_saved(std::move(contents.saved)),
      m_staged(m_saved) {
  setObjectName(QStringLiteral("folder-tree-screen"));
  FolderTreeOwner owner;
  owner.tickOf = [this](const FolderNode& folder) { return tickOf(folder, m_staged); };
  // Uses m_failure, m_button and m_tree, which are set further down, so it must not be called
  // until the constructor has finished.
  owner.toggle = [this](const FolderNode& folder) {
    m_staged = toggle(folder, m_staged);
    m_failure->setVisible(false);
    redraw();
  };
  owner.subtitleOf = [this](const FolderNode& folder, Tick tick) { return subtitle(folder, tick); };
  m_tree = new FolderTreeView(m_root, std::move(owner), false);
  m_button = new QPushButton;
  m_button->setObjectName(QStringLiteral("folder-apply"));
  m_failure = layOutFolderPage(
      this, QStringLiteral("Choose what is read"),
      QStringLiteral("Ticked folders are read. Unticking one takes it out of the search, and you choose whether to keep "
                     "what was already read. You can untick a whole collection and tick one folder inside it back."),
      m_tree, m_button);
  connect(m_button, &QPushButton::clicked, this, [this] {
    startGuarded(this, [this] { return apply(); });
  });
  redraw();
}

FolderTreeScreen::~FolderTreeScreen() = default;

// The count covers the whole subtree, and the tick passed in decides what follows it. A folder
// that is off and has a staged rule for its own path reads "1 file · skipped"; without such a rule
// it is off because of a folder above it, and the line says so.
QString FolderTreeScreen::subtitle(const FolderNode& folder, Tick tick) const {
  QString line = filesText(folder.totalFiles());
  switch (tick) {
    case Tick::off: {
      bool own = false;
      for (const FolderRuleSet::Rule& rule : m_staged.rules()) own = own || rule.first == folder.path();
      line += own ? QStringLiteral(" · skipped") : QStringLiteral(" · skipped with the folder above it");
      break;
    }
    case Tick::mixed:
      line += QStringLiteral(" · some of this is skipped");
      break;
    case Tick::on:
      break;
  }
  return line;
}

void FolderTreeScreen::redraw() {
  const bool changed = isChanged();
  // A count query: once per change of the staged rules, never while painting.
  m_cost = changed ? m_rules.wouldForget(m_grantId, m_staged) : 0;
  // A change can cost nothing, for example when folders are only ticked back: the button then
  // reads just "Apply". With a cost of 1 it names one file, above that the formatted count.
  QString label;
  if (!changed)
    label = QStringLiteral("Nothing to apply");
  else if (m_cost == 1)
    label = QStringLiteral("Apply · 1 file leaves the index");
  else if (m_cost > 1)
    label = QStringLiteral("Apply · %1 files leave the index").arg(formatCount(m_cost));
  else
    label = QStringLiteral("Apply");
  m_button->setText(label);
  m_button->setEnabled(changed && !m_busy);
  m_tree->setReadOnly(m_busy);
  m_tree->redraw();
}

QCoro::Task<> FolderTreeScreen::apply() {
  if (m_busy || !isChanged()) co_return;
  // The page can be destroyed while the dialog is awaited, so self is tested before any member is
  // touched again.
  QPointer<FolderTreeScreen> self = this;
  m_failure->setVisible(false);
  // Counted again instead of taking m_cost, which dates from the last redraw.
  const qint64 cost = m_rules.wouldForget(m_grantId, m_staged);
  // Stays empty when the user cancels or the dialog gives no value, and nothing is stored then.
  std::optional<DroppedFiles> answer;
  if (cost != 0) {
    const bool one = cost == 1;
    const QString it = one ? QStringLiteral("it") : QStringLiteral("them");
    const QString title = one ? QStringLiteral("1 file leaves the search")
                              : QStringLiteral("%1 files leave the search").arg(formatCount(cost));
    const QString text = QStringLiteral("Your files are not touched — only what Cartolan read from %1.\n\n"
                                        "Keeping what was read means ticking the folder back later is instant. "
                                        "Deleting it means reading %1 again from scratch.")
                             .arg(it);
    QList<DialogButton> buttons;
    buttons.append({QStringLiteral("Cancel"), QVariant()});
    buttons.append({QStringLiteral("Delete what was read"), QStringLiteral("forget")});
    buttons.append({QStringLiteral("Keep it"), QStringLiteral("setAside"), true});
    const std::optional<QVariant> chosen = co_await askInDialog(this, title, text, buttons);
    if (chosen && chosen->toString() == QLatin1String("forget")) answer = DroppedFiles::forget;
    if (chosen && chosen->toString() == QLatin1String("setAside")) answer = DroppedFiles::setAside;
  } else {
    QList<DialogButton> buttons;
    buttons.append({QStringLiteral("Cancel"), false});
    buttons.append({QStringLiteral("Apply"), true, true});
    const std::optional<QVariant> chosen = co_await askInDialog(
        this, QStringLiteral("Apply these folders?"),
        QStringLiteral("Nothing leaves the index. Newly ticked folders are read the next time indexing runs."), buttons);
    // With a cost of 0 no file leaves the index, so there was no choice to offer, but the rules
    // still need a value here.
    if (chosen && chosen->toBool()) answer = DroppedFiles::setAside;
  }
  // m_busy is not yet set while the dialog is open, so another apply may have got ahead; self
  // comes first because reading m_busy needs a living page.
  if (!self || !answer || m_busy) co_return;

  m_busy = true;
  redraw();
  int dropped = 0;
  try {
    dropped = m_rules.apply(m_grantId, m_staged, *answer);
  } catch (...) {
    // The rules are stored in one transaction: when that fails the old rules
    // stay, and the change stays staged for another try.
    const QString text = failureText(std::current_exception(), QStringLiteral("The folders could not be changed."));
    if (!self) co_return;
    m_busy = false;
    m_failure->setText(text);
    m_failure->setVisible(true);
    redraw();
    co_return;
  }
  if (!self) co_return;
  // Read back from the store, so saved and staged both match what it now holds.
  m_saved = m_rules.forGrant(m_grantId);
  m_staged = m_saved;
  m_busy = false;
  close(QVariant(dropped));
}

QCoro::Task<std::optional<int>> chooseWhatIsRead(QWidget* context, CartolanDatabase& database, qint64 grantId,
                                                 QString grantName) {
  Navigator* navigator = Navigator::maybeOf(context);
  if (!navigator) throw std::logic_error("the folder screen opened outside any navigator");
  QPointer<Navigator> alive(navigator);
  QCoro::Task<FolderTreeScreen::Contents> reading = FolderTreeScreen::readContents(database, grantId, grantName);
  // Shared, so that the route's builder can be copied without copying the tree. The builder moves
  // the contents out, so only its first call gets a filled page.
  auto contents = std::make_shared<FolderTreeScreen::Contents>(co_await std::move(reading));
  if (!alive) co_return std::nullopt;
  CartolanDatabase* db = &database;
  Route route = Route::page(QStringLiteral("folder-tree"), [db, grantId, contents] {
    return new FolderTreeScreen(*db, grantId, std::move(*contents));
  });
  route.givesResult = true;
  RouteResult result = navigator->open(std::move(route));
  const std::optional<QVariant> value = co_await result;
  // Empty means the page closed without applying; a result of 0 means the rules were applied and
  // no file was dropped.
  if (!value || !value->canConvert<int>()) co_return std::nullopt;
  co_return value->toInt();
}

}  // namespace cartolan
