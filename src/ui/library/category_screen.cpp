/*
 * Shows the tree of categories and the page of a single one, and carries out the edits made there.
 * Both screens follow one cycle: reload() reads everything anew from the database, hands it to the
 * base class to show, and runs again after each edit that leaves the screen open. Edits that need
 * an answer run as coroutines that wait for a dialog, check that the screen still exists, and only
 * then write. m_data holds what the page last read and is empty when the category is gone; m_busy
 * keeps a second such action from starting meanwhile.
 */
#include "ui/library/category_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "data/cartolan_database.h"
#include "data/number_format.h"
#include "index/index_controller.h"
#include "model/hash_pass.h"
#include "ui/kit/glyph.h"
#include "ui/kit/guarded.h"
#include "ui/kit/line_icons.h"
#include "ui/kit/message_dialog.h"
#include "ui/kit/mono_label.h"
#include "ui/kit/name_dialog.h"
#include "ui/kit/page_parts.h"
#include "ui/kit/panel.h"
#include "ui/kit/snack_bar.h"
#include "ui/library/anchored_note_row.h"
#include "ui/library/category_subtitle.h"
#include "ui/library/connect_pickers.h"
#include "ui/library/mark_folders_screen.h"
#include "ui/library/note_writing.h"

namespace cartolan {

namespace {

constexpr QMargins kPanelPadding(14, 12, 14, 12);
constexpr int kSectionGap = 22;
// Two seconds, the time given to each message of confirmFolderAsCategory().
constexpr std::chrono::milliseconds kFolderSnack{2000};

// For display only. rename() offers the stored name as its starting text, not this one, so these
// words do not slip in as a real name.
const QString kUnnamed = QStringLiteral("Unnamed category");

QString quoted(const QString& text) { return QStringLiteral("“") + text + QStringLiteral("”"); }

// A small monospaced line.
MonoLabel* monoLine(const QString& text, QRgb colour, const QString& name, QWidget* parent) {
  auto* line = new MonoLabel(text, QColor::fromRgba(colour), 10, parent);
  line->setObjectName(name);
  line->setWordWrap(true);
  return line;
}

}  // namespace

// ---------------------------------------------------------------------------
// The tree.

QList<CategoryTreeRow> readCategoryTree(CategoryRepository& repository, GroupSort sort, bool descending) {
  QList<CategoryTreeRow> rows;
  // Ids already given a row. Each category appears at most once, which also ends the recursion if
  // stored parents form a loop.
  QSet<qint64> seen;
  // Read once for the whole tree, so the walk needs no summary query per category. A category
  // missing from the hash gets a default summary.
  const QHash<qint64, CategorySummary> summaries = repository.summariseAll();
  struct Sibling {
    Category category;
    CategorySummary summary;
    GroupOrderKey order;
  };
  // Sorts one set of siblings at a time, so a child always stays below its parent whatever the
  // order. Names are compared in lower case, and the stable sort leaves equal siblings as the
  // repository returned them.
  const auto ordered = [&](const QList<Category>& categories) {
    std::vector<Sibling> siblings;
    siblings.reserve(categories.size());
    for (const Category& category : categories) {
      CategorySummary summary = summaries.value(category.id);
      // Taken before the next line moves the summary away.
      const qint64 count = summary.memberCount;
      siblings.push_back({category, std::move(summary), {count, category.name.toLower()}});
    }
    std::stable_sort(siblings.begin(), siblings.end(), [&](const Sibling& a, const Sibling& b) {
      return groupComesBefore(a.order, b.order, sort, descending);
    });
    return siblings;
  };
  // Adds the category first and its children after it, one level deeper. If A holds B and B holds
  // C, the rows are A at depth 0, B at 1 and C at 2. It is a std::function because the lambda has
  // to call itself.
  std::function<void(const Sibling&, int)> walk = [&](const Sibling& sibling, int depth) {
    if (seen.contains(sibling.category.id)) return;  // a loop in the stored parents
    seen.insert(sibling.category.id);
    rows.append({sibling.category, depth, categorySubtitle(sibling.summary)});
    for (const Sibling& child : ordered(repository.children(sibling.category.id))) walk(child, depth + 1);
  };
  // Asking for the children of no parent gives the top level, where the depth starts at 0.
  for (const Sibling& top : ordered(repository.children(std::nullopt))) walk(top, 0);
  return rows;
}

// ---------------------------------------------------------------------------
// The Categories tab.

CategoriesView::CategoriesView(CartolanDatabase& database, IndexController* indexController,
                               QueryEmbedder* queryEmbedder, bool meaningModelReady, QWidget* parent)
    : GroupTab({QStringLiteral("categories"), Glyph::label,
                QStringLiteral("A category is a folder you have marked, so you can search inside it alone."),
                QStringLiteral("Open a folder and choose “Make a category from this folder” to start with one you "
                               "already have."),
                QStringLiteral("New category"), QStringLiteral("new-category")},
               SortedList::categoryList, {database, indexController, queryEmbedder, meaningModelReady}, parent) {
  // The base class is complete by now, so the database and the chosen sort order can be used.
  reload();
}

CategoriesView::~CategoriesView() = default;

void CategoriesView::reload() {
  CategoryRepository repository(m_database.connection());
  // The tree is read in the tab's current order, so a change of sorting needs a new reload()
  // rather than a reshuffle of m_rows.
  m_rows = readCategoryTree(repository, sort(), isDescending());
  QList<GroupRow> rows;
  rows.reserve(m_rows.size());
  for (const CategoryTreeRow& row : m_rows) {
    const bool unnamed = row.category.isUnnamed();
    // Depth decides the icon: a label at the top level, an arrow for anything nested. The unnamed
    // flag travels along with the substitute name, so the list can still tell it from a category
    // really called that.
    rows.append({row.category.id, row.depth, row.depth == 0 ? Glyph::label : Glyph::subArrow,
                 unnamed ? kUnnamed : row.category.name, unnamed, row.subtitle});
  }
  showRows(std::move(rows));
}

// Hands back the task of openCategory() without waiting itself. m_indexController.data() is null
// if the controller has been destroyed.
QCoro::Task<> CategoriesView::openPage(qint64 id) {
  return openCategory(this, m_database, id, m_indexController.data(), m_queryEmbedder, m_meaningModelReady);
}

void CategoriesView::newFromFolders() {
  // Asks for folders, then for a name, and writes only when both answers are in, so cancelling
  // either dialog leaves the database as it was.
  if (m_busy) return;
  startGuarded(this, [self = QPointer<CategoriesView>(this)]() -> QCoro::Task<> {
    // Lives in the coroutine's frame, so it lasts through both dialogs and the write, and is
    // released on every early return too.
    BusyHold busy(self, self->m_busy);
    CartolanDatabase* database = &self->m_database;
    MarkFoldersOptions options;
    options.title = QStringLiteral("Choose folders");
    options.explanation = QStringLiteral(
        "A category is a folder you have marked. Ticking one puts it and everything inside it in this category — "
        "nothing is read, moved or forgotten.");
    options.exclusive = true;
    QCoro::Task<std::optional<QStringList>> marking = markFolders(self, *database, options);
    const std::optional<QStringList> paths = co_await std::move(marking);
    // The tab may have been destroyed while the dialog was open, so self is tested before anything
    // else uses it. An empty list ends here as well, since first() below needs at least one path.
    if (!paths || paths->isEmpty() || !self) co_return;
    const bool one = paths->size() == 1;
    const QString title = one ? QStringLiteral("Name this category")
                              : QStringLiteral("Name these %1 folders").arg(paths->size());
    // A single folder suggests its last path part as the name: "Science/Biology" gives "Biology".
    // Several folders have no common suggestion, so the field starts empty.
    const QString initial = one ? paths->first().section(QLatin1Char('/'), -1) : QString();
    QCoro::Task<std::optional<QString>> asking = askForName(self, title, initial);
    const std::optional<QString> name = co_await std::move(asking);
    if (!name || !self) co_return;
    CategoryRepository(database->connection()).fromFolders(*paths, *name);
    self->reload();
  });
}

// ---------------------------------------------------------------------------
// Reading a category's page.

std::optional<CategoryPageData> loadCategoryPage(CartolanDatabase& database, qint64 categoryId, FileSort sort,
                                                 bool descending) {
  // Gathers everything the page shows in one pass, so blocks() needs no queries of its own. An
  // unknown id gives nullopt, which reload() shows as a page without content.
  sqlite::Connection& db = database.connection();
  CategoryRepository repository(db);
  std::optional<Category> category = repository.byId(categoryId);
  if (!category) return std::nullopt;
  CategoryPageData data;
  data.category = std::move(*category);
  data.summary = repository.summarise(categoryId);
  // fileIds() settles which files and in what order; fileLinesFor() then turns those ids into the
  // lines to show.
  data.files = fileLinesFor(db, repository.fileIds(categoryId, sort, descending));
  data.notes = NoteRepository(db).onCategoryId(categoryId);
  // Only the panel for files on another device uses this number, so the count is skipped and left
  // at 0 for other categories.
  data.toFingerprint = data.summary.onlyElsewhere ? HashPass::pending(db) : 0;
  // With one rule and no present file chosen by hand, the members are that
  // rule's present files: the summary has counted them already.
  const CategorySummary& summary = data.summary;
  // For example, one folder rule with id 7, no keyword rule and 12 members gives the count 12 for
  // id 7 without another query. With two rules the total cannot be split, because a file may match
  // both, so each is counted below.
  if (summary.directMemberCount == 0 && summary.folderRules.size() + summary.keywordRules.size() == 1) {
    const qint64 only = summary.folderRules.isEmpty() ? summary.keywordRules.front().id : summary.folderRules.front().id;
    data.ruleCounts.insert(only, summary.memberCount);
    return data;
  }
  for (const FolderRule& rule : data.summary.folderRules) {
    // The predicate is written for the table alias f, which must match the alias in the query
    // below. Its text is joined into the SQL while its values are bound separately, in the order
    // the predicate lists them.
    const SqlFragment matches = rule.predicate(QStringLiteral("f"));
    sqlite::Statement count =
        db.prepare((QStringLiteral("SELECT count(*) c FROM file f WHERE f.present = 1"
                                   " AND f.folder_grant_id NOT IN (SELECT id FROM folder_grant WHERE enabled < 0) AND ") +
                    matches.text)
                       .toStdString());
    count.bindValues(matches.arguments);
    if (count.step()) data.ruleCounts.insert(rule.id, count.row().integer(0));
  }
  for (const KeywordRule& rule : data.summary.keywordRules) {
    // Uses the same conditions on presence and folder grant as the folder count above; change both
    // together or the numbers stop being comparable. cartolan_keyword is not built into SQLite, so
    // it must be registered on this connection before the query is prepared. It receives the
    // rule's stored value, not the split list of keywords.
    data.ruleCounts.insert(
        rule.id, db.queryInteger("SELECT count(*) c FROM file f WHERE f.present = 1"
                                 " AND f.folder_grant_id NOT IN (SELECT id FROM folder_grant WHERE enabled < 0)"
                                 " AND cartolan_keyword(f.display_name, f.doc_title, f.author, ?) = 1",
                                 rule.value));
  }
  return data;
}

// ---------------------------------------------------------------------------
// The page.

CategoryScreen::CategoryScreen(CartolanDatabase& database, qint64 categoryId, IndexController* indexController,
                               QueryEmbedder* queryEmbedder, bool meaningModelReady, QWidget* parent)
    : GroupPage({QStringLiteral("category-page"), QStringLiteral("category"), QStringLiteral("Search in this category"),
                 QStringLiteral("Delete category"), QStringLiteral("Category not found")},
                SortedList::categoryFiles, {database, indexController, queryEmbedder, meaningModelReady}, parent),
      m_categoryId(categoryId) {
  // Must come after m_categoryId is set, because that is the category it loads.
  reload();
}

CategoryScreen::~CategoryScreen() = default;

void CategoryScreen::reload() {
  m_data = loadCategoryPage(m_database, m_categoryId, sort(), isDescending());
  // With m_data empty the page's actions return at once, so nothing can be edited on a category
  // that is gone.
  if (!m_data) {
    showPage(std::nullopt, {}, nullptr);
    return;
  }
  const Category& category = m_data->category;
  // blocks() reads m_data without a check, so it may be called only after the test above.
  showPage(category.isUnnamed() ? kUnnamed : category.name, m_data->files, blocks());
}

ScopeChoice CategoryScreen::scopeChoice() {
  // Built from the database on each call rather than from m_data, so rules changed since the last
  // reload() count. An empty scope becomes a default ScopeChoice.
  Scope scope = CategoryRepository(m_database.connection()).scope(m_categoryId);
  return scope ? ScopeChoice::of(std::move(scope)) : ScopeChoice();
}

QWidget* CategoryScreen::blocks() {
  const CategoryPageData& data = *m_data;
  const CategorySummary& summary = data.summary;
  QWidget* blocks = blocksColumn(QStringLiteral("category-blocks"));
  // The cast is unchecked: it relies on blocksColumn() giving its widget a QVBoxLayout.
  auto* column = static_cast<QVBoxLayout*>(blocks->layout());

  if (data.category.isUnnamed()) {
    auto* inside = new QWidget;
    QVBoxLayout* lines = panelColumn(inside);
    QLabel* heading = textLabel(QStringLiteral("This category has no name here"), TextRole::titleMedium);
    heading->setObjectName(QStringLiteral("category-unnamed-heading"));
    lines->addWidget(heading);
    lines->addWidget(textLabel(
        QStringLiteral("It came from another device. Names are never sent — only a fingerprint of them — so this one "
                       "arrived without its words. Give it the same name it has there and the two become one category."),
        TextRole::bodySmall));
    QPushButton* name = textButton(QStringLiteral("Name this category"), QStringLiteral("category-name-it"));
    connect(name, &QPushButton::clicked, this, guard(this, [this] { rename(); }));
    lines->addWidget(name, 0, Qt::AlignLeft);
    auto* panel = new Panel(inside, kPanelPadding, true, false, blocks);
    panel->setObjectName(QStringLiteral("category-unnamed"));
    column->addWidget(panel);
    column->addSpacing(12);
  }

  // The wording depends on how many files are waiting and how many here still lack a fingerprint.
  // Waiting 3 and unfingerprinted 0 says that none of the 3 are on this device, as nothing is left
  // to compare. Waiting 3 and unfingerprinted 5 says they may still be matched. Waiting 0 says
  // only that the files stay on the other device.
  if (summary.onlyElsewhere) {
    const qint64 w = summary.waitingCount;
    const qint64 p = data.toFingerprint;
    QString heading;
    QString text;
    if (w > 0 && p == 0) {
      heading = w == 1 ? QStringLiteral("1 file belongs here, but it is not on this device")
                       : formatCount(w) + QStringLiteral(" files belong here, but none of them are on this device");
      text = QStringLiteral("These categories came from your other device, but the files are not on this one. They "
                            "appear here if this device ever holds the same files.");
    } else if (w > 0) {
      heading = formatCount(w) + (w == 1 ? QStringLiteral(" file belongs here, waiting to be matched")
                                         : QStringLiteral(" files belong here, waiting to be matched"));
      text = QStringLiteral("Fingerprint your files here and Cartolan will match them to the categories that arrived.");
    } else {
      heading = QStringLiteral("Its files stay on the other device");
      text = QStringLiteral("This category is shared with your other device. Its files are on your other device, and "
                            "nothing has been lost.");
    }
    auto* inside = new QWidget;
    QVBoxLayout* lines = panelColumn(inside, 4);
    QLabel* title = textLabel(heading, TextRole::titleMedium);
    title->setObjectName(QStringLiteral("category-elsewhere-heading"));
    lines->addWidget(title);
    QLabel* body = textLabel(text, TextRole::bodySmall);
    body->setObjectName(QStringLiteral("category-elsewhere-text"));
    lines->addWidget(body);
    auto* panel = new Panel(inside, kPanelPadding, false, false, blocks);
    panel->setObjectName(QStringLiteral("category-elsewhere"));
    column->addWidget(panel);
    column->addSpacing(12);
  }

  {
    auto* inside = new QWidget;
    QVBoxLayout* lines = panelColumn(inside, 6);
    lines->addWidget(monoLine(categorySubtitle(summary), palette::bodyText, QStringLiteral("category-subtitle"), inside));
    // The sentence speaks of hand-picked files and of rules, so it appears only when the category
    // has both.
    if (summary.directMemberCount > 0 && summary.isLive()) {
      QLabel* byHand = textLabel(formatCount(summary.directMemberCount) +
                                     QStringLiteral(" chosen by hand, the rest gathered by the rules below."),
                                 TextRole::bodySmall);
      byHand->setObjectName(QStringLiteral("category-by-hand"));
      lines->addWidget(byHand);
    }
    column->addWidget(new Panel(inside, kPanelPadding, false, false, blocks));
  }

  column->addSpacing(kSectionGap);
  column->addWidget(notesSection(blocks));

  column->addSpacing(kSectionGap);
  QPushButton* edit = textButton(QStringLiteral("Add or remove"), QStringLiteral("category-edit-folders"));
  edit->setIcon(lineIcon(LineIcon::add, QColor::fromRgba(palette::teal)));
  edit->setIconSize(QSize(18, 18));
  connect(edit, &QPushButton::clicked, this, guard(this, [this] { editFolders(); }));
  column->addWidget(headingRow(QStringLiteral("Folders"), QStringLiteral("category-folders-heading"), edit, blocks));
  column->addSpacing(6);
  column->addWidget(rulesPanel(blocks));

  column->addSpacing(kSectionGap);
  column->addWidget(filesHeading(data.files.size(), blocks));
  // The heading above is shown even for an empty list, and this panel then gives the reason. Rules
  // are tested first, so a category that has them is explained by them even if its files are
  // elsewhere.
  if (data.files.isEmpty()) {
    QString text;
    if (summary.isLive()) {
      text = QStringLiteral("Nothing matches this category’s rules yet. The folder may have been renamed, or may not "
                            "have been scanned.");
    } else if (summary.onlyElsewhere && summary.waitingCount == 0) {
      text = QStringLiteral("Its files are on your other device.");
    } else if (summary.onlyElsewhere) {
      text = QStringLiteral("The category is here; its files are not.");
    } else {
      text = QStringLiteral("No files in this category yet. Make a category from a folder to gather files into it.");
    }
    column->addSpacing(6);
    column->addWidget(mutedPanel(text, QStringLiteral("category-no-files"), blocks));
  }
  return blocks;
}

QWidget* CategoryScreen::notesSection(QWidget* parent) {
  // The third action runs after a note editor has closed, when this screen may be gone, so it goes
  // through a QPointer instead of a bare this.
  QPointer<CategoryScreen> self(this);
  // The namespace is needed because this method has the same name and would hide the free
  // function.
  return cartolan::notesSection(m_database, m_data->notes, QStringLiteral("category"),
                                QStringLiteral("No notes on this category yet."),
                                {[this] { writeNote(); }, [this] { connectNote(); },
                                 [self] {
                                   if (self) self->reload();
                                 }},
                                this, parent);
}

QWidget* CategoryScreen::rulesPanel(QWidget* parent) {
  const CategorySummary& summary = m_data->summary;
  // Unreadable rules count here too. A category that has only those must show its warnings, not
  // the claim that it has no rules.
  if (summary.folderRules.isEmpty() && summary.keywordRules.isEmpty() && summary.unparsedRules.isEmpty()) {
    return mutedPanel(QStringLiteral("This category holds exactly the files you put in it, and will not change on its own."),
                     QStringLiteral("category-no-rules"), parent);
  }
  auto* rules = new QWidget(parent);
  QVBoxLayout* column = panelColumn(rules, 8);
  // Builds the panel shared by folder and keyword rules. It captures locals by reference, which is
  // fine because it is called only while rulesPanel() runs.
  const auto rulePanel = [&](qint64 id, Glyph glyph, const QString& value, const QString& meaning,
                             const QString& noneText, const QString& removeTip) {
    auto* inside = new QWidget;
    auto* line = new QHBoxLayout(inside);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    line->addWidget(glyphLabel(glyph, palette::mutedText, 20, inside), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(monoLine(value, palette::ink, QStringLiteral("rule-value"), inside));
    QLabel* about = textLabel(meaning, TextRole::bodySmall);
    about->setObjectName(QStringLiteral("rule-meaning"));
    texts->addWidget(about);
    // An id without an entry in ruleCounts reads as 0 and so gets the same warning as a rule that
    // matches nothing.
    if (m_data->ruleCounts.value(id, 0) == 0) {
      QLabel* none = textLabel(noneText, TextRole::bodySmall, palette::warningText);
      none->setObjectName(QStringLiteral("rule-empty"));
      texts->addWidget(none);
    }
    line->addLayout(texts, 1);
    auto* remove = new QToolButton(inside);
    remove->setObjectName(QStringLiteral("rule-remove:") + QString::number(id));
    remove->setIcon(glyphIcon(Glyph::close, QColor::fromRgba(palette::mutedText), 18));
    remove->setIconSize(QSize(18, 18));
    remove->setAutoRaise(true);
    remove->setCursor(Qt::PointingHandCursor);
    remove->setMinimumSize(36, 36);
    remove->setToolTip(removeTip);
    remove->setAccessibleName(removeTip);
    // The id is captured by value, because the click comes long after the parameter is gone.
    connect(remove, &QToolButton::clicked, this, guard(this, [this, id] { removeRule(id); }));
    line->addWidget(remove, 0, Qt::AlignTop);
    auto* panel = new Panel(inside, kPanelPadding, false, false, rules);
    panel->setObjectName(QStringLiteral("rule:") + QString::number(id));
    column->addWidget(panel);
  };
  for (const FolderRule& rule : summary.folderRules) {
    rulePanel(rule.id, Glyph::folder, rule.value,
              rule.recursive ? QStringLiteral("this folder and everything under it") : QStringLiteral("this folder only"),
              QStringLiteral("no files in this folder"), QStringLiteral("Take this folder out of the category"));
  }
  for (const KeywordRule& rule : summary.keywordRules) {
    rulePanel(rule.id, Glyph::title, rule.keywords.join(QStringLiteral(", ")),
              QStringLiteral("files whose name, title or author uses these words — not their contents"),
              QStringLiteral("no files match these words"), QStringLiteral("Remove these words"));
  }
  // These are only the raw text of a rule, with no id, so unlike the panels above they offer no
  // remove button.
  for (const QString& raw : summary.unparsedRules) {
    auto* inside = new QWidget;
    auto* line = new QHBoxLayout(inside);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    line->addWidget(glyphLabel(Glyph::warning, palette::warningText, 20, inside), 0, Qt::AlignTop);
    QLabel* text = textLabel(quoted(raw) + QStringLiteral(" is not a rule this version understands, so it gathers "
                                                          "nothing. Folder rules look like “Science/**”; keyword rules "
                                                          "look like “equine, canine”."),
                             TextRole::bodySmall, palette::warningText);
    text->setObjectName(QStringLiteral("rule-unreadable"));
    line->addWidget(text, 1);
    column->addWidget(new Panel(inside, kPanelPadding, false, true, rules));
  }
  return rules;
}

// ---------------------------------------------------------------------------
// The page's actions.

void CategoryScreen::editFolders() {
  // Lets the user tick the category's folders anew, starting from the present ones, and replaces
  // the stored set with the result. Without m_data there are no rules to start from.
  if (!m_data || m_busy) return;
  MarkFoldersOptions options;
  options.title = QStringLiteral("Folders in this category");
  options.explanation =
      QStringLiteral("Ticked folders are in this category, with everything inside them. Nothing is read, moved or "
                     "forgotten.");
  // Takes rule.folder, the folder itself, while rule.value is the text that the rule's panel
  // shows.
  for (const FolderRule& rule : m_data->summary.folderRules) options.tickedAtStart << rule.folder;
  options.editing = m_categoryId;
  options.exclusive = true;
  // The options are captured by value, since editFolders() returns while the dialog is still open.
  startGuarded(this, [self = QPointer<CategoryScreen>(this), options]() -> QCoro::Task<> {
    BusyHold busy(self, self->m_busy);
    CartolanDatabase* database = &self->m_database;
    const qint64 id = self->m_categoryId;
    QCoro::Task<std::optional<QStringList>> marking = markFolders(self, *database, options);
    const std::optional<QStringList> paths = co_await std::move(marking);
    // An empty list is handled like a cancelled dialog: the stored folders stay as they are.
    if (!paths || paths->isEmpty() || !self) co_return;
    // Gets the complete list of ticked folders, not the differences from before.
    CategoryRepository(database->connection()).setFolders(id, *paths);
    self->reload();
  });
}

void CategoryScreen::rename() {
  if (!m_data || m_busy) return;
  const bool unnamed = m_data->category.isUnnamed();
  const QString title = unnamed ? QStringLiteral("Name this category") : QStringLiteral("Rename category");
  // The name as stored. For an unnamed category this is not the "Unnamed category" label, so
  // confirming the dialog cannot save that label by accident.
  const QString initial = m_data->category.name;
  // The title and the starting name are copied in, because rename() returns before the dialog is
  // answered.
  startGuarded(this, [self = QPointer<CategoryScreen>(this), title, initial]() -> QCoro::Task<> {
    BusyHold busy(self, self->m_busy);
    QCoro::Task<std::optional<QString>> asking = askForName(self, title, initial);
    const std::optional<QString> name = co_await std::move(asking);
    if (!name || !self) co_return;
    CategoryRepository(self->m_database.connection()).rename(self->m_categoryId, *name);
    self->reload();
  });
}

void CategoryScreen::confirmDelete() {
  if (!m_data || m_busy) return;
  CategoryRepository repository(m_database.connection());
  // Both counts are read before the dialog opens and are not refreshed while it is shown; they
  // serve its wording only.
  const qint64 notes = repository.noteCount(m_categoryId);
  // The subtree includes the category itself, so 4 ids mean 3 sub-categories. The lower bound of 0
  // covers an empty result, which would otherwise give -1.
  const qint64 subs = std::max<qint64>(0, repository.subtreeIds(m_categoryId).size() - 1);
  const QString name = m_data->category.isUnnamed() ? kUnnamed : m_data->category.name;
  // A function that builds the dialog's content on request. It holds copies of the two counts, as
  // this method's locals are gone by the time the dialog is answered. A count of 0 leaves its line
  // out.
  const auto body = [notes, subs]() -> QWidget* {
    auto* body = new QWidget;
    QVBoxLayout* lines = panelColumn(body, 8);
    if (subs > 0) {
      QLabel* line = textLabel(QString::number(subs) + (subs == 1 ? QStringLiteral(" sub-category will be deleted with it.")
                                                                  : QStringLiteral(" sub-categories will be deleted with it.")),
                               TextRole::bodyMedium);
      line->setObjectName(QStringLiteral("delete-subcategories"));
      lines->addWidget(line);
    }
    if (notes > 0) {
      QLabel* line = textLabel(QStringLiteral("If you delete this category its ") + formatCount(notes) +
                                   (notes == 1 ? QStringLiteral(" note will be deleted too.")
                                               : QStringLiteral(" notes will be deleted too.")),
                               TextRole::bodyMedium, std::nullopt, true);
      line->setObjectName(QStringLiteral("delete-notes"));
      lines->addWidget(line);
    }
    QLabel* untouched = textLabel(QStringLiteral("Your files are not touched — only the category."), TextRole::bodyMedium);
    untouched->setObjectName(QStringLiteral("delete-untouched"));
    lines->addWidget(untouched);
    return body;
  };
  startGuarded(this, [self = QPointer<CategoryScreen>(this), name, body]() -> QCoro::Task<> {
    BusyHold busy(self, self->m_busy);
    // The second value of each button is the answer it gives, read below with toBool(). Dismissing
    // the dialog without an answer has the same effect as "Keep it".
    QList<DialogButton> buttons{{QStringLiteral("Keep it"), false}, {QStringLiteral("Delete"), true, true}};
    QCoro::Task<std::optional<QVariant>> asking =
        askInDialog(self, QStringLiteral("Delete ") + quoted(name) + QStringLiteral("?"), body, buttons);
    const std::optional<QVariant> answer = co_await std::move(asking);
    if (!answer || !answer->toBool() || !self) co_return;
    CategoryRepository(self->m_database.connection()).deleteCategory(self->m_categoryId);
    // Closes instead of reloading, since the category this page is about has just been deleted.
    self->close();
  });
}

void CategoryScreen::writeNote() {
  if (!m_data) return;
  startGuarded(this, [self = QPointer<CategoryScreen>(this)]() -> QCoro::Task<> {
    QCoro::Task<bool> writing = writeNoteOnCategory(self, self->m_categoryId, self->m_database);
    const bool written = co_await std::move(writing);
    // Without a written note nothing on the page has changed, so the reload is skipped.
    if (written && self) self->reload();
  });
}

void CategoryScreen::connectNote() {
  if (!m_data || m_busy) return;
  startGuarded(this, [self = QPointer<CategoryScreen>(this)]() -> QCoro::Task<> {
    BusyHold busy(self, self->m_busy);
    CartolanDatabase* database = &self->m_database;
    QCoro::Task<std::optional<qint64>> picking = pickNoteToConnect(self, *database);
    const std::optional<qint64> noteId = co_await std::move(picking);
    // Cancelling the picker gives no id, and then no link is stored.
    if (!noteId || !self) co_return;
    NoteRepository(database->connection()).connectToCategory(*noteId, self->m_categoryId);
    self->reload();
  });
}

void CategoryScreen::removeRule(qint64 ruleId) {
  // Works without a dialog and finishes before it returns, so it tests m_busy but has no need to
  // hold it. The test keeps a rule from vanishing while a dialog based on the same data is open.
  if (!m_data || m_busy) return;
  CategoryRepository(m_database.connection()).removeRule(ruleId);
  reload();
}

QCoro::Task<> openCategory(QWidget* context, CartolanDatabase& database, qint64 categoryId,
                           IndexController* indexController, QueryEmbedder* queryEmbedder, bool meaningModelReady) {
  Navigator* navigator = Navigator::maybeOf(context);
  // Outside a navigator there is nowhere to open the page, so the task simply ends.
  if (!navigator) co_return;
  // The page is built later, by the route's function, so the controller is held in a QPointer and
  // becomes null if it is destroyed first. The database and the query embedder are held without
  // such a check and must outlive the route.
  QPointer<IndexController> controller(indexController);
  Route route = Route::page(QStringLiteral("category"), [&database, categoryId, controller, queryEmbedder,
                                                         meaningModelReady] {
    return new CategoryScreen(database, categoryId, controller.data(), queryEmbedder, meaningModelReady);
  });
  RouteResult result = navigator->open(std::move(route));
  // Keeps the caller's task waiting until the route delivers its result, so a caller can act after
  // that.
  co_await result;
}

// ---------------------------------------------------------------------------
// A folder as a category.

QCoro::Task<bool> confirmFolderAsCategory(QWidget* context, CartolanDatabase& database, QString folderPath) {
  // Taken first: the snack bars show in the window even when the context goes.
  const QPointer<SnackBarHost> snacks = SnackBarHost::maybeOf(context);
  const auto say = [snacks](const QString& text) {
    if (!snacks) return;
    // Removes the message on show first, so the new one appears at once instead of after it.
    snacks->hideCurrent();
    snacks->show(text, kFolderSnack);
  };
  // An empty path stands for the top folder. It is refused before any query or dialog.
  if (folderPath.isEmpty()) {
    say(QStringLiteral("The top folder cannot be a category — it is everything."));
    co_return false;
  }
  // Checked before asking, so the user is not led through a dialog for a folder that already has
  // its category.
  if (const std::optional<Category> existing = CategoryRepository(database.connection()).categoryForFolder(folderPath)) {
    say(QStringLiteral("Already a category — ") + quoted(existing->name) + QStringLiteral("."));
    co_return false;
  }
  const auto body = [folderPath]() -> QWidget* {
    auto* body = new QWidget;
    QVBoxLayout* lines = panelColumn(body, 8);
    auto* path = new MonoLabel(folderPath, QColor::fromRgba(palette::bodyText), 10, body);
    path->setObjectName(QStringLiteral("folder-path"));
    path->setWordWrap(true);
    lines->addWidget(path);
    lines->addWidget(textLabel(QStringLiteral("You can then search inside it alone."), TextRole::bodyMedium));
    return body;
  };
  QList<DialogButton> buttons{{QStringLiteral("Cancel"), false}, {QStringLiteral("Use folder"), true, true}};
  QCoro::Task<std::optional<QVariant>> asking =
      askInDialog(context, QStringLiteral("Use this folder as a category?"), body, buttons);
  const std::optional<QVariant> answer = co_await std::move(asking);
  // Both "Cancel" and a dismissed dialog end here with false; true is returned only after the
  // category has been created.
  if (!answer || !answer->toBool()) co_return false;
  // From here on the context widget is not used, so a confirmed choice is stored even if that
  // widget has gone. The database must still exist.
  CategoryRepository(database.connection()).fromFolder(folderPath);
  // Names the folder by the last part of its path, so "Science/Biology" is announced as “Biology”.
  say(quoted(folderPath.section(QLatin1Char('/'), -1)) + QStringLiteral(" is now a category"));
  co_return true;
}

}  // namespace cartolan
