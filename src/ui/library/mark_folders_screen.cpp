/*
 * Lets the user tick folders in a tree and hands the ticked paths back to a waiting coroutine. The
 * constructor reads the tree and the folders already held by categories, then gives the tree view
 * callbacks that ask this page for ticks, subtitles and permission. Each toggle replaces m_marks
 * and calls redraw, which keeps the button and the tree in step with it. The button closes the
 * page with the sorted paths, which markFolders unpacks for its caller.
 */
#include "ui/library/mark_folders_screen.h"

#include <QPushButton>
#include <QSet>
#include <stdexcept>

#include "data/cartolan_database.h"
#include "data/file_repository.h"
#include "data/number_format.h"
#include "data/sqlite/statement.h"
#include "ui/library/folder_tree_view.h"

namespace cartolan {

namespace {

// For every folder below the root, the category with the recursive rule of
// exactly that folder. Only folders whose rule is stored at all are looked
// up, so a large tree with few categories opens quickly.
QHash<QString, Category> takenFolders(sqlite::Connection& connection, const FolderNode& root) {
  QSet<QString> ruled;
  {
    // One query collects every stored glob, so that the loop below asks the repository only about
    // folders whose rule text is among them.
    sqlite::Statement statement = connection.prepare("SELECT DISTINCT value FROM category_rule WHERE kind = 'glob'");
    while (statement.step()) ruled.insert(statement.row().text(0));
  }
  QHash<QString, Category> taken;
  if (ruled.isEmpty()) return taken;
  const CategoryRepository categories(connection);
  for (const FolderNode& folder : root.selfAndDescendants()) {
    // The root has an empty path and is passed over, so it never appears as taken.
    if (folder.path().isEmpty() || !ruled.contains(FolderRule::forFolder(folder.path()))) continue;
    if (std::optional<Category> holder = categories.categoryForFolder(folder.path())) taken.insert(folder.path(), *holder);
  }
  return taken;
}

}  // namespace

// m_options is declared before m_marks and so is initialized first; m_marks reads the starting
// ticks from it after the move.
MarkFoldersScreen::MarkFoldersScreen(CartolanDatabase& database, MarkFoldersOptions options, QWidget* parent)
    : Page(parent),
      m_options(std::move(options)),
      m_root(buildFolderTree(FileRepository(database.connection()).dirCountsEverywhere(), QStringLiteral("Your folders"))),
      m_marks(m_options.tickedAtStart) {
  setObjectName(QStringLiteral("mark-folders-screen"));
  // When the page is not exclusive the table stays empty, and takenBy then finds no holder for any
  // folder.
  if (m_options.exclusive) m_taken = takenFolders(database.connection(), m_root);
  FolderTreeOwner owner;
  owner.tickOf = [this](const FolderNode& folder) { return m_marks.tickAt(folder); };
  owner.toggle = [this](const FolderNode& folder) {
    m_marks = m_marks.toggled(folder);
    redraw();
  };
  owner.subtitleOf = [this](const FolderNode& folder, Tick tick) { return subtitle(folder, tick); };
  owner.mayTick = [this](const FolderNode& folder) { return canTick(folder); };
  m_tree = new FolderTreeView(m_root, std::move(owner), false);
  m_button = new QPushButton;
  m_button->setObjectName(QStringLiteral("folder-use"));
  layOutFolderPage(this, m_options.title, m_options.explanation, m_tree, m_button);
  connect(m_button, &QPushButton::clicked, this, [this] {
    // The list travels as a QVariant and markFolders reads it back with toStringList, so the two
    // types must match.
    if (!m_marks.isEmpty()) close(QVariant(m_marks.sorted()));
  });
  // The button has no text until this call, which needs both widgets to exist.
  redraw();
}

MarkFoldersScreen::~MarkFoldersScreen() = default;

std::optional<Category> MarkFoldersScreen::takenBy(const FolderNode& folder) const {
  const auto found = m_taken.constFind(folder.path());
  if (found == m_taken.constEnd()) return std::nullopt;
  // With category 7 being edited, a folder held by 7 counts as free, while one held by 9 stays
  // taken.
  if (m_options.editing && found->id == *m_options.editing) return std::nullopt;
  return *found;
}

// Three things forbid a tick: being the root, being held by another category, and being included
// through a folder above. The last depends on the current marks, so the answer can change after
// each toggle.
bool MarkFoldersScreen::canTick(const FolderNode& folder) const {
  if (folder.path().isEmpty()) return false;
  if (takenBy(folder)) return false;
  return !m_marks.isInherited(folder.path());
}

// The reason a folder cannot be ticked comes before its file count, and another category's hold
// before a ticked parent. Path and name go into one arg call, so a "%2" inside a folder's name is
// not taken for a placeholder.
QString MarkFoldersScreen::subtitle(const FolderNode& folder, Tick) const {
  if (folder.path().isEmpty()) return {};
  if (const std::optional<Category> holder = takenBy(folder))
    return QStringLiteral("%1 · already in “%2”")
        .arg(folder.path(), holder->name.trimmed().isEmpty() ? QStringLiteral("Unnamed category") : holder->name);
  if (const std::optional<QString> above = m_marks.decidedBy(folder.path()))
    return QStringLiteral("%1 · included with “%2”").arg(folder.path(), *above);
  const qint64 n = folder.totalFiles();
  return n == 1 ? QStringLiteral("%1 · 1 file").arg(folder.path())
                : QStringLiteral("%1 · %2 files").arg(folder.path(), formatCount(n));
}

// Walks the tree rather than the marks, so a ticked path that is not in the tree adds nothing.
qint64 MarkFoldersScreen::files() const {
  const QStringList ticked = m_marks.sorted();
  const QSet<QString> wanted(ticked.begin(), ticked.end());
  qint64 total = 0;
  for (const FolderNode& folder : m_root.selfAndDescendants()) {
    if (wanted.contains(folder.path())) total += folder.totalFiles();
  }
  return total;
}

void MarkFoldersScreen::redraw() {
  if (m_marks.isEmpty()) {
    m_button->setText(QStringLiteral("Choose at least one folder"));
    m_button->setEnabled(false);
  } else {
    // Two ticked folders holding 31 files in all give "Use 2 folders · 31 files".
    const qsizetype k = m_marks.length();
    const qint64 m = files();
    m_button->setText(QStringLiteral("Use %1 %2 · %3 %4")
                          .arg(k)
                          .arg(k == 1 ? QStringLiteral("folder") : QStringLiteral("folders"))
                          .arg(formatCount(m))
                          .arg(m == 1 ? QStringLiteral("file") : QStringLiteral("files")));
    m_button->setEnabled(true);
  }
  m_tree->redraw();
}

QCoro::Task<std::optional<QStringList>> markFolders(QWidget* context, CartolanDatabase& database,
                                                    MarkFoldersOptions options) {
  Navigator* navigator = Navigator::maybeOf(context);
  if (!navigator) throw std::logic_error("the folder page opened outside any navigator");
  CartolanDatabase* db = &database;
  // The page is made from copies of the pointer and the options, not from references to this
  // function's parameters. The database itself must outlive the page.
  Route route = Route::page(QStringLiteral("mark-folders"), [db, options] { return new MarkFoldersScreen(*db, options); });
  route.givesResult = true;
  RouteResult result = navigator->open(std::move(route));
  const std::optional<QVariant> value = co_await result;
  // No value means the page was left without a choice, which is kept apart from a list of paths.
  if (!value) co_return std::nullopt;
  co_return value->toStringList();
}

}  // namespace cartolan
