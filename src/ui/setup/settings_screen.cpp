/*
 * Builds the settings page as one scrolling column of panels and keeps it in step with the stored
 * settings, the account, the text scale and the indexing runners. A handler changes a setting or a
 * member and then calls redraw(), which fills the widgets from that state. The index figures and
 * the number of saved positions come from readStats(), which counts beside the window's thread
 * when the screen is made, when remembering is switched on and when the last running pass ends.
 * Handlers that wait for something are coroutines: they hold a QPointer to the screen and stop if
 * it has gone before they touch it again.
 */
#include "ui/setup/settings_screen.h"

#include "ui/setup/account_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QStringList>
#include <QToolButton>
#include <QUrl>
#include <QWheelEvent>
#include <QVBoxLayout>
#include <chrono>
#include <cmath>
#include <exception>
#include <variant>

#include "data/cartolan_database.h"
#include "data/library_counts.h"
#include "data/number_format.h"
#include "data/read_beside.h"
#include "data/size_format.h"
#include "data/sqlite/connection.h"
#include "data/sqlite/statement.h"
#include "data/store_failures.h"
#include "index/model_store.h"
#include "index/pass_b_runner.h"
#include "index/pass_c_runner.h"
#include "index/platform_host.h"
#include "model/token_store.h"
#include "ui/kit/app_bar.h"
#include "ui/kit/app_scope.h"
#include "ui/kit/drawn_icons.h"
#include "ui/kit/folder_picker.h"
#include "ui/kit/glyph.h"
#include "ui/kit/group_label.h"
#include "ui/kit/guarded.h"
#include "ui/kit/message_dialog.h"
#include "ui/kit/mono_label.h"
#include "ui/kit/page_parts.h"
#include "ui/kit/panel.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/pointer_anchor.h"
#include "ui/kit/quick_guide.h"
#include "ui/kit/reflow_row.h"
#include "ui/kit/shown.h"
#include "ui/kit/snack_bar.h"
#include "ui/kit/spacing.h"
#include "ui/kit/theme.h"
#include "ui/kit/title_row.h"
#include "ui/setup/export_everything.h"
#include "ui/setup/switch_button.h"
#include "ui/shell/legal_screen.h"

namespace cartolan {

namespace {

using namespace std::chrono_literals;

// A slider in a scrolling page: the wheel scrolls the page as it passes over
// the slider, and moves the slider only once a click or Tab gave it the focus.
class PageSlider : public QSlider {
 public:
  // StrongFocus takes the focus by click and Tab but not by wheel. With WheelFocus the first turn
  // of the wheel would give the slider the focus and so move it.
  explicit PageSlider(Qt::Orientation orientation) : QSlider(orientation) { setFocusPolicy(Qt::StrongFocus); }

 protected:
  void wheelEvent(QWheelEvent* event) override {
    // An ignored wheel event goes on to the parent widget and so reaches the scroll area; an
    // accepted one would stop here and the page would stand still.
    if (!hasFocus()) return event->ignore();
    QSlider::wheelEvent(event);
  }
};

const QString kRememberKey = QStringLiteral("remember_reading_position");
const QString kModelFolderKey = QStringLiteral("model_folder");
constexpr QMargins kRowPanel(6, 2, 6, 2);
constexpr QMargins kTextPanel(16, 14, 16, 14);
// The slider's steps: 16 to 40 times 0.05, the scales 0.8 to 2.0.
constexpr int kScaleStepsFrom = 16;
constexpr int kScaleStepsTo = 40;
constexpr double kScaleStep = 0.05;

RowIcon chevron() { return RowIcon{glyphIcon(Glyph::chevronRight, rowIconColour(), 20), 20}; }

QWidget* divided(QVBoxLayout* column) {
  QFrame* divider = makeDivider();
  column->addWidget(divider);
  return divider;
}

// A label on the left and a monospaced value on the right.
QLabel* figureLine(QVBoxLayout* column, const QString& label, const QString& name) {
  // The value label starts empty and is handed back, so that the caller can fill it once the
  // figure is known. The stretch on the label keeps the value at the right edge.
  auto* line = new QHBoxLayout;
  line->addWidget(textLabel(label, TextRole::bodyMedium), 1);
  auto* value = new MonoLabel(QString(), QColor::fromRgba(palette::ink), 13);
  value->setObjectName(name);
  line->addWidget(value, 0, Qt::AlignRight | Qt::AlignVCenter);
  column->addLayout(line);
  return value;
}

// Three cases: no value means signed out, an empty one means signed in with no address stored, and
// anything else is the address itself. readAccount() produces exactly these.
QString accountSubtitle(const std::optional<QString>& email) {
  if (!email) return QStringLiteral("Sign in to your Vantorel account on this computer.");
  return QStringLiteral("Signed in as ") + (email->isEmpty() ? QStringLiteral("this account") : *email);
}

QString positionsText(qint64 count) {
  return formatCount(count) + QStringLiteral(" file") + (count == 1 ? QString() : QStringLiteral("s")) +
         QStringLiteral(" remember where you had got to");
}

}  // namespace

// Works on whatever connection it is given, so it can run beside the window's thread. The three
// parts of the query do not overlap: a missing file counts as missing even if it is also a
// duplicate, and a present duplicate is not counted as set aside. sum() over no rows is null in
// SQL, so ifnull() turns an empty library into zeros.
IndexStats IndexStats::read(sqlite::Connection& connection) {
  IndexStats stats;
  // One pass over the files for the total and the parts only this screen
  // names; the parts the Ask tab and the auto-index card show too are theirs,
  // so that every screen counts them alike.
  sqlite::Statement parts = connection.prepare(
      "SELECT count(*), ifnull(sum(present = 0), 0),"
      " ifnull(sum(present = 1 AND primary_file_id IS NOT NULL), 0),"
      " ifnull(sum(present = 1 AND primary_file_id IS NULL AND searchable = 0), 0)"
      " FROM file");
  if (parts.step()) {
    const sqlite::Row row = parts.row();
    stats.files = row.integer(0);
    stats.missing = row.integer(1);
    stats.duplicates = row.integer(2);
    stats.setAside = row.integer(3);
  }
  LibraryCounts library(connection);
  stats.indexed = library.searchableCount();
  stats.waiting = library.pendingCount();
  stats.unreadable = library.unreadableCount();
  stats.passages = library.storedPassageCount();
  stats.searchablePassages = library.passageCount();
  stats.bytes = SettingsRepository(connection).indexBytes();
  return stats;
}

// Empty when each file is indexed, as the total then says it all. Otherwise the indexed part comes
// first, even at 0, and the other parts only when above 0: 10 files with 7 indexed, 2 waiting and
// 1 missing give "10 in all: 7 indexed · 2 waiting to be indexed · 1 not in its folder".
QString IndexStats::breakdown() const {
  if (indexed == files) return QString();
  QStringList shown{formatCount(indexed) + QStringLiteral(" indexed")};
  const auto add = [&](qint64 n, const QString& words) {
    if (n > 0) shown << formatCount(n) + QLatin1Char(' ') + words;
  };
  add(waiting, QStringLiteral("waiting to be indexed"));
  add(unreadable, QStringLiteral("could not be read"));
  add(duplicates, duplicates == 1 ? QStringLiteral("duplicate") : QStringLiteral("duplicates"));
  add(setAside, QStringLiteral("set aside"));
  add(missing, missing == 1 ? QStringLiteral("not in its folder") : QStringLiteral("not in their folders"));
  return formatCount(files) + QStringLiteral(" in all: ") + shown.join(QStringLiteral(" · "));
}

// Empty when the stored passages are all searchable. With 50 stored and 40 searchable it reads "50
// in all: 40 of the files indexed · 10 kept of files not searched", followed by the reasons; the
// second number is the difference of the two counts.
QString IndexStats::passagesBreakdown() const {
  if (searchablePassages == passages) return QString();
  return formatCount(passages) + QStringLiteral(" in all: ") + formatCount(searchablePassages) +
         QStringLiteral(" of the files indexed · ") + formatCount(passages - searchablePassages) +
         QStringLiteral(" kept of files not searched (duplicates, set aside or not in their folders)");
}

QString SettingsScreen::megabytes(qint64 bytes) {
  return formatSize(bytes);
}

// Rounded, not cut off: 1.15 * 100.0 is slightly below 115 in floating point, and a plain
// conversion to int would give 114.
int SettingsScreen::percentOf(qreal scale) { return int(std::lround(scale * 100.0)); }

// Makes the widgets from top to bottom, mostly without their changing texts, then starts the
// reads, connects the signals from outside and fills everything with a first redraw(). The text
// scale is not looked up here but in showEvent().
SettingsScreen::SettingsScreen(const SettingsArguments& arguments, SettingsScreenParts parts, QWidget* parent)
    : QWidget(parent),
      m_arguments(arguments),
      m_parts(std::move(parts)),
      m_settings(arguments.database.connection()) {
  setObjectName(QStringLiteral("settings"));
  // A part that the caller filled in is kept; only an empty one gets the real dialog or account
  // page.
  if (!m_parts.pickFolder) m_parts.pickFolder = pickFolderWithDialog;
  if (!m_parts.openAccount) {
    // The page signs in with the shell's service and token store, the ones
    // the sync runs read.
    m_parts.openAccount = [database = &m_arguments.database, shell = &m_arguments.shell](QWidget* context) {
      // The namespace is spelled out because the class has a member of the same name, which would
      // be found first. The settings repository is made anew at each call from the database's
      // connection.
      return cartolan::openAccount(context, SettingsRepository(database->connection()), std::nullopt,
                                   shell->accountOptions());
    };
  }

  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);
  m_appBar = new AppBar(QStringLiteral("Settings"), this);
  if (m_arguments.back) {
    m_appBar->setBackAction(m_arguments.back);
    m_appBar->backButton()->setToolTip(QStringLiteral("Back"));
  } else {
    m_appBar->hideBack();
  }
  page->addWidget(m_appBar);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("settings-list"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  // The page does not scroll sideways, so long values such as the model folder and the breakdowns
  // below are set to wrap.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  page->addWidget(scroll, 1);
  auto* content = new QWidget;
  auto* list = new QVBoxLayout(content);
  list->setContentsMargins(screenPadding(this, 8));
  list->setSpacing(10);
  scroll->setWidget(content);
  const auto heading = [list](const QString& text) {
    list->addSpacing(6);
    list->addWidget(new GroupLabel(text));
  };

  // 1. The account.
  heading(QStringLiteral("Account"));
  m_account = new RowButton(std::nullopt, QStringLiteral("Vantorel account"), accountSubtitle(std::nullopt), chevron());
  m_account->setObjectName(QStringLiteral("settings-account"));
  connect(m_account, &QAbstractButton::clicked, this, [this] { startGuarded(this, [this] { return openAccount(); }); });
  list->addWidget(new Panel(m_account, kRowPanel));

  // 2. The quick guide.
  heading(QStringLiteral("Help"));
  auto* guide = new RowButton(std::nullopt, QStringLiteral("Quick guide"),
                              QStringLiteral("Setting up and using Cartolan. Opens as a PDF in your own PDF app."),
                              RowIcon{drawnIcon(DrawnIcon::openInNew, rowIconColour()), 20});
  guide->setObjectName(QStringLiteral("quick-guide"));
  connect(guide, &QAbstractButton::clicked, this, [this] { startGuarded(this, [this] { return QuickGuide::open(this); }); });
  list->addWidget(new Panel(guide, kRowPanel));

  // 3. Reading.
  heading(QStringLiteral("Reading"));
  auto* reading = new QWidget;
  auto* readingColumn = panelColumn(reading, 0);
  m_textSize = new QWidget;
  m_textSize->setObjectName(QStringLiteral("text-size"));
  auto* sizeColumn = new QVBoxLayout(m_textSize);
  sizeColumn->setContentsMargins(6, 10, 6, 10);
  sizeColumn->setSpacing(6);
  auto* sizeLine = new QHBoxLayout;
  m_textSizeLabel = textLabel(QString(), TextRole::labelLarge);
  m_textSizeLabel->setObjectName(QStringLiteral("text-size-label"));
  sizeLine->addWidget(m_textSizeLabel, 1);
  m_textSizeReset = textButton(QStringLiteral("Back to 100 %"), QStringLiteral("text-size-reset"));
  connect(m_textSizeReset, &QPushButton::clicked, this, [this] {
    // Only the scale is set here. The label, the slider and this button follow through the scope's
    // changed() signal, which attachTextScale() connects to redrawTextSize().
    if (m_textScale) m_textScale->set(1.0);
  });
  sizeLine->addWidget(m_textSizeReset);
  sizeColumn->addLayout(sizeLine);
  m_textSizeSlider = new PageSlider(Qt::Horizontal);
  m_textSizeSlider->setObjectName(QStringLiteral("text-size-slider"));
  m_textSizeSlider->setAccessibleName(QStringLiteral("Text size"));
  // QSlider knows whole numbers only, so it moves in steps of 0.05: step 23 stands for a scale of
  // 1.15, and step 20 for 1.0.
  m_textSizeSlider->setRange(kScaleStepsFrom, kScaleStepsTo);
  m_textSizeSlider->setSingleStep(1);
  m_textSizeSlider->setPageStep(1);
  // Reached only when the user moves the slider: redrawTextSize() blocks the slider's signals
  // while it sets the value. Otherwise a scale that lies between two steps, as a pinch may leave
  // it, would be snapped just by being shown.
  connect(m_textSizeSlider, &QSlider::valueChanged, this, [this](int steps) {
    if (m_textScale) m_textScale->set(snapTextScale(steps * kScaleStep));
  });
  sizeColumn->addWidget(m_textSizeSlider);
  sizeColumn->addWidget(textLabel(QStringLiteral("Everywhere in the app. You can also pinch with two fingers, or hold "
                                                 "Ctrl and turn the mouse wheel."),
                                  TextRole::bodySmall));
  readingColumn->addWidget(m_textSize);
  m_textSize->hide();  // until a text scale is found above the screen

  auto* rememberRow = new QWidget;
  auto* rememberLine = new QHBoxLayout(rememberRow);
  rememberLine->setContentsMargins(6, 0, 6, 0);
  rememberLine->addWidget(new TitleRow(std::nullopt, QStringLiteral("Remember where I left off"),
                                       QStringLiteral("Offers to carry on when you reopen a file. Nothing leaves the "
                                                      "device either way."),
                                       std::nullopt),
                          1);
  m_remember = new SwitchButton;
  m_remember->setObjectName(QStringLiteral("remember-position"));
  m_remember->setAccessibleName(QStringLiteral("Remember where I left off"));
  // toggled() also fires when the code changes the switch, which is why redraw() blocks its
  // signals before it sets the state.
  connect(m_remember, &QAbstractButton::toggled, this, [this](bool on) { guarded(this, [this, on] { setRemember(on); }); });
  rememberLine->addWidget(m_remember, 0, Qt::AlignVCenter);
  readingColumn->addWidget(rememberRow);

  // The divider sits inside this block together with the row, so that both go when there are no
  // saved positions and no line is left hanging under the switch.
  m_forgetBlock = new QWidget;
  auto* forgetColumn = new QVBoxLayout(m_forgetBlock);
  forgetColumn->setContentsMargins(0, 0, 0, 0);
  forgetColumn->setSpacing(0);
  divided(forgetColumn);
  m_forget = new RowButton(std::nullopt, QStringLiteral("Forget saved positions"), QString(),
                           RowIcon{glyphIcon(Glyph::close, rowIconColour(), 20), 20});
  m_forget->setObjectName(QStringLiteral("forget-positions"));
  m_forget->row()->subtitleLabel()->setStyleSheet(
      QStringLiteral("font-family: 'AtkinsonHyperlegibleMono', 'DejaVu Sans Mono', monospace;"));
  connect(m_forget, &QAbstractButton::clicked, this, [this] { startGuarded(this, [this] { return forgetPositions(); }); });
  forgetColumn->addWidget(m_forget);
  readingColumn->addWidget(m_forgetBlock);
  list->addWidget(new Panel(reading, kRowPanel));

  // 4. File handling.
  list->addSpacing(6);
  auto* fileHandling = new RowButton(std::nullopt, QStringLiteral("File handling"),
                                     QStringLiteral("Folders, indexing, meaning, syncing — everything the app does "
                                                    "with your files"),
                                     chevron());
  fileHandling->setObjectName(QStringLiteral("settings-file-handling"));
  connect(fileHandling, &QAbstractButton::clicked, this, [this] {
    // The callback is optional; without it a click on the row does nothing.
    if (m_arguments.openFileHandling) guarded(this, m_arguments.openFileHandling);
  });
  list->addWidget(new Panel(fileHandling, kRowPanel));

  // 5. The model folder.
  heading(QStringLiteral("Model files"));
  auto* models = new QWidget;
  auto* modelsColumn = panelColumn(models, 6);
  modelsColumn->addWidget(textLabel(QStringLiteral("Where your AI model files are"), TextRole::titleMedium));
  modelsColumn->addWidget(textLabel(QStringLiteral("If you already have this AI model, point Cartolan at the folder "
                                                   "holding it and nothing is downloaded."),
                                    TextRole::bodySmall));
  m_modelFolderLabel = new MonoLabel(QString(), QColor::fromRgba(palette::ink), 13);
  m_modelFolderLabel->setObjectName(QStringLiteral("model-folder"));
  m_modelFolderLabel->setWordWrap(true);
  // Lets the user mark the path with the mouse and copy it.
  m_modelFolderLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  modelsColumn->addWidget(m_modelFolderLabel);
  auto* folderButtons = new QHBoxLayout;
  m_forgetFolder = textButton(QStringLiteral("Forget it"), QStringLiteral("model-folder-forget"));
  connect(m_forgetFolder, &QPushButton::clicked, this, [this] { guarded(this, [this] { forgetFolder(); }); });
  folderButtons->addWidget(m_forgetFolder);
  folderButtons->addStretch();
  auto* choose = textButton(QStringLiteral("Choose folder"), QStringLiteral("model-folder-choose"));
  makeTonalButton(choose);
  connect(choose, &QPushButton::clicked, this, [this] { startGuarded(this, [this] { return chooseFolder(); }); });
  folderButtons->addWidget(choose);
  modelsColumn->addLayout(folderButtons);
  list->addWidget(new Panel(models, kTextPanel));

  // 6. This version.
  heading(QStringLiteral("This version"));
  auto* version = new QWidget;
  auto* versionColumn = panelColumn(version, 8);
  // The button goes under the label when both do not fit on one line.
  auto* versionLine = new ReflowRow;
  auto* label = new MonoLabel(kAppVersionLabel, QColor::fromRgba(palette::ink), 13);
  label->setObjectName(QStringLiteral("version-label"));
  label->setWordWrap(true);
  versionLine->addWidget(label);
  m_checkUpdates = textButton(QStringLiteral("Check for updates"), QStringLiteral("check-updates"));
  makeOutlinedButton(m_checkUpdates);
  connect(m_checkUpdates, &QPushButton::clicked, this,
          [this] { startGuarded(this, [this] { return checkForUpdates(); }); });
  versionLine->addWidget(m_checkUpdates);
  versionColumn->addLayout(versionLine);
  m_updateLine = textLabel(QString(), TextRole::bodySmall);
  m_updateLine->setObjectName(QStringLiteral("update-status"));
  versionColumn->addWidget(m_updateLine);
  list->addWidget(new Panel(version, kTextPanel));

  // 7. This index.
  heading(QStringLiteral("This index"));
  auto* figures = new QWidget;
  auto* figuresColumn = panelColumn(figures, 6);
  m_files = figureLine(figuresColumn, QStringLiteral("Files"), QStringLiteral("index-files"));
  // What the figure holds beside the files the other screens count.
  m_filesBreakdown = textLabel(QString(), TextRole::bodySmall, palette::mutedText);
  m_filesBreakdown->setObjectName(QStringLiteral("index-files-breakdown"));
  m_filesBreakdown->setWordWrap(true);
  figuresColumn->addWidget(m_filesBreakdown);
  m_passages = figureLine(figuresColumn, QStringLiteral("Passages"), QStringLiteral("index-passages"));
  m_passagesBreakdown = textLabel(QString(), TextRole::bodySmall, palette::mutedText);
  m_passagesBreakdown->setObjectName(QStringLiteral("index-passages-breakdown"));
  m_passagesBreakdown->setWordWrap(true);
  figuresColumn->addWidget(m_passagesBreakdown);
  m_size = figureLine(figuresColumn, QStringLiteral("Index size"), QStringLiteral("index-size"));
  // The only figure with a fixed text, so its label is filled at once and not kept for redraw().
  figureLine(figuresColumn, QStringLiteral("Schema"), QStringLiteral("index-schema"))->setText(QStringLiteral("v33"));
  list->addWidget(new Panel(figures, kTextPanel));

  // 8. The export.
  heading(QStringLiteral("Your notes and saved items"));
  auto* exportRow = new RowButton(std::nullopt, QStringLiteral("Export notes and saved items"),
                                  QStringLiteral("One Markdown file — save it, mail it, keep it anywhere."), chevron());
  exportRow->setObjectName(QStringLiteral("settings-export"));
  connect(exportRow, &QAbstractButton::clicked, this, [this] {
    startGuarded(this, [this] { return exportEverything(this, m_arguments.database); });
  });
  list->addWidget(new Panel(exportRow, kRowPanel));

  // 9. Legal.
  heading(QStringLiteral("Legal"));
  auto* legal = new QWidget;
  auto* legalColumn = panelColumn(legal, 0);
  const auto legalRow = [this, legalColumn](LegalDocument document, const QIcon& icon, const QString& subtitle) {
    auto* row = new RowButton(RowIcon{icon, 20}, legalTitle(document), subtitle, chevron());
    row->setObjectName(QStringLiteral("legal:") + legalTitle(document));
    // The document is captured by value, because the click comes long after this helper and its
    // argument have gone. The same holds for the inner function that makes the page.
    connect(row, &QAbstractButton::clicked, this, [this, document] {
      pushPage(this, QStringLiteral("legal"), [document] { return new LegalScreen(document); });
    });
    legalColumn->addWidget(row);
  };
  legalRow(LegalDocument::terms, drawnIcon(DrawnIcon::textDocument, rowIconColour()),
           QStringLiteral("The terms you agree to by using Cartolan, including the AI models it runs."));
  divided(legalColumn);
  legalRow(LegalDocument::privacy, glyphIcon(Glyph::info, rowIconColour(), 20),
           QStringLiteral("What stays on this device, what leaves it, and who receives it."));
  divided(legalColumn);
  auto* licences = new RowButton(std::nullopt, QStringLiteral("Licences and notices"),
                                 QStringLiteral("The terms of the AI models and the other parts Cartolan is built "
                                                "from. ") + gemmaNotice(),
                                 chevron());
  licences->setObjectName(QStringLiteral("settings-licences"));
  connect(licences, &QAbstractButton::clicked, this, [this] {
    pushPage(this, QStringLiteral("licences"), [] { return new LicencesScreen(kAppVersionLabel); });
  });
  legalColumn->addWidget(licences);
  list->addWidget(new Panel(legal, kRowPanel));

  // 10. The closing note.
  list->addSpacing(6);
  list->addWidget(mutedPanel(QStringLiteral("Your files are read where they sit and never copied, moved or uploaded "
                                            "unless you choose to. Everything above is stored on this device only."),
                             QStringLiteral("settings-closing"), this));
  list->addStretch();
  // Rows come in after the first frame (the saved positions, the figures):
  // whatever changes above the row under a resting pointer, it stays put.
  new PointerAnchor(scroll, list);

  // The state as the screen starts.
  startGuarded(this, [this] { return readAccount(); });
  readStats();
  // redraw() shows this copy and does not read the folder from the store, so whatever changes the
  // stored folder must change the member as well.
  m_modelFolder = m_settings.text(kModelFolderKey);
  followRunners();
  // The shell can gain, lose or replace its runners while this screen is open, so they are looked
  // up again at each of its changes.
  connect(&m_arguments.shell, &Shell::changed, this, [this] { followRunners(); });
  // A setting that waited and could not be stored: the stored value is shown again.
  connect(&StoreFailures::instance(), &StoreFailures::notStored, this, [this] {
    m_modelFolder = m_settings.text(kModelFolderKey);
    redraw();
  });
  redraw();
}

SettingsScreen::~SettingsScreen() = default;

void SettingsScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The scope is searched for among the widgets above this one, and the constructor may run before
  // the screen has its place among them. Looking again at each show also finds a new scope after
  // the screen has been moved.
  attachTextScale();
}

// --- The state on screen

void SettingsScreen::redraw() {
  // redraw() writes the whole changing state to the widgets and starts no count of its own, so it
  // may be called after any change, and more than once, at little cost.
  m_account->row()->setSubtitle(accountSubtitle(m_accountEmail));

  // Without the blocker setChecked() would send toggled() and so run setRemember(), which stores
  // the flag, calls redraw() again and may offer to forget the saved positions, all without a
  // click.
  const QSignalBlocker quiet(m_remember);
  m_remember->setChecked(m_settings.flag(kRememberKey, true));
  // Counted with the figures, beside the window's thread.
  const qint64 saved = m_savedPositions;
  // At 0 the old text stays as it is, since the whole block is hidden by the next line.
  if (saved > 0) m_forget->row()->setSubtitle(positionsText(saved));
  setShown(m_forgetBlock, saved > 0);

  // An empty path means the same as none: forgetFolder() stores an empty text and does not remove
  // the key.
  const bool folderSet = m_modelFolder && !m_modelFolder->isEmpty();
  m_modelFolderLabel->setText(folderSet ? *m_modelFolder : QStringLiteral("not set"));
  setShown(m_forgetFolder, folderSet);

  // Switched off while a check is under way, so that a second press cannot start another one
  // beside it.
  m_checkUpdates->setEnabled(!m_checking);
  m_updateLine->setText(m_updateStatus.value_or(
      QStringLiteral("Nothing is sent until you press it. Cartolan does not check on its own.")));

  // No figure before the first count has come.
  m_files->setText(m_statsKnown ? formatCount(m_stats.files) : QString());
  m_filesBreakdown->setText(m_stats.breakdown());
  // The text alone would not do as a condition: before the first count has come there are no
  // figures to explain, so the line also waits for m_statsKnown, as the figures do.
  setShown(m_filesBreakdown, m_statsKnown && !m_stats.breakdown().isEmpty());
  m_passages->setText(m_statsKnown ? formatCount(m_stats.passages) : QString());
  m_passagesBreakdown->setText(m_stats.passagesBreakdown());
  setShown(m_passagesBreakdown, m_statsKnown && !m_stats.passagesBreakdown().isEmpty());
  m_size->setText(m_statsKnown ? megabytes(m_stats.bytes) : QString());
  redrawTextSize();
}

void SettingsScreen::attachTextScale() {
  TextScaleScope* scope = TextScaleScope::maybeOf(this);
  // Each show comes through here. With the same scope there is nothing to do, and going on would
  // renew the connection for no gain.
  if (scope == m_textScale) return;
  // The former scope must let go of this screen, or its later changes would still redraw the text
  // size from a scale that no longer applies.
  if (m_textScale) m_textScale->disconnect(this);
  m_textScale = scope;
  if (scope) connect(scope, &TextScaleScope::changed, this, [this] { redrawTextSize(); });
  redrawTextSize();
}

void SettingsScreen::redrawTextSize() {
  setShown(m_textSize, m_textScale != nullptr);
  if (!m_textScale) return;
  const qreal scale = m_textScale->scale();
  const int percent = percentOf(scale);
  m_textSizeLabel->setText(QStringLiteral("Text size · %1 %").arg(percent));
  // The way back is offered only when there is one to go: at a rounded 100 % the button is hidden.
  setShown(m_textSizeReset, percent != 100);
  const QSignalBlocker quiet(m_textSizeSlider);
  // The slider takes the nearest step: 1.15 gives 23, and 1.12 gives 22. A scale beyond its ends
  // rests at the end, so 2.4 would show as step 40, while the label above still tells the real 240
  // %.
  m_textSizeSlider->setValue(int(std::lround(std::clamp(scale, 0.8, 2.0) / kScaleStep)));
  m_textSizeSlider->setToolTip(QStringLiteral("%1 %").arg(percent));
}

// --- The runners

void SettingsScreen::followRunners() {
  // Safe to repeat: a runner already followed is left alone, so its signal is not connected twice,
  // and a replaced one is disconnected first. The flag at the end is only ever raised here, never
  // lowered; if a running runner is exchanged for an idle one, the next onPass() still sees a pass
  // that ended and counts again.
  PassBRunner* deep = m_arguments.shell.deepRunner();
  if (deep != m_deepRunner) {
    if (m_deepRunner) m_deepRunner->disconnect(this);
    m_deepRunner = deep;
    if (deep) connect(deep, &PassBRunner::changed, this, &SettingsScreen::onPass);
  }
  PassCRunner* meaning = m_arguments.shell.meaningRunner();
  if (meaning != m_meaningRunner) {
    if (m_meaningRunner) m_meaningRunner->disconnect(this);
    m_meaningRunner = meaning;
    if (meaning) connect(meaning, &PassCRunner::changed, this, &SettingsScreen::onPass);
  }
  // A runner that was already running when it was followed ends a pass too.
  m_lastPassRunning = m_lastPassRunning || anyPassRunning();
}

// Either runner may be missing, and a missing one counts as not running.
bool SettingsScreen::anyPassRunning() const {
  return (m_deepRunner && m_deepRunner->progress().running) || (m_meaningRunner && m_meaningRunner->progress().running);
}

void SettingsScreen::onPass() {
  // The runners report each change, but the figures are counted again only on the step from
  // running to idle. If the deep pass ends while the meaning pass still runs, nothing is read; the
  // count follows when the second one ends too.
  const bool running = anyPassRunning();
  if (m_lastPassRunning && !running) readStats();
  m_lastPassRunning = running;
}

void SettingsScreen::readStats() {
  // The figures count every file and passage: they are read beside the
  // window's thread, and a read asked for later wins over one that ends later.
  // The saved reading positions are counted over every file too.
  const int mine = ++m_statsAsked;
  ++m_statsUnderWay;
  startGuarded(this, [this, mine]() -> QCoro::Task<> {
    // The screen can be destroyed while the count runs. The pointer then turns null, and no member
    // may be touched after the wait until it has been checked.
    QPointer<SettingsScreen> self(this);
    std::optional<std::pair<IndexStats, qint64>> stats;
    // The failure is carried out of the handler so that it passes the same two checks as a result:
    // it is not reported when the screen has gone or a later read has already ended.
    std::exception_ptr failure;
    try {
      // The function uses only the connection handed to it, not m_settings, which belongs to the
      // window's thread. Both counts come from one read, so the figures and the saved positions
      // change together on screen.
      QCoro::Task<std::pair<IndexStats, qint64>> reading =
          readBeside(m_arguments.database.connection(), [](sqlite::Connection& connection) {
            return std::pair(IndexStats::read(connection), SettingsRepository(connection).savedPositions());
          });
      stats = co_await std::move(reading);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!self) co_return;
    // Counted down for a read that is dropped or has failed as well, hence before the checks that
    // return early; otherwise the number under way would never come back to 0.
    --m_statsUnderWay;
    // With reads 1 and 2 under way and 2 ending first, m_statsShown is 2 and read 1 is dropped, as
    // 1 < 2. Ending in order, both are shown one after the other. A failed read sets the number
    // too, so an older result does not follow a newer failure.
    if (mine < m_statsShown) co_return;
    m_statsShown = mine;
    if (failure) {
      // The figures shown before stay.
      showFailure(this, failure);
      co_return;
    }
    m_stats = stats->first;
    m_savedPositions = stats->second;
    m_statsKnown = true;
    redraw();
  });
}

// --- The account

QCoro::Task<> SettingsScreen::readAccount() {
  QPointer<SettingsScreen> self(this);
  // The token store is a local of the coroutine and so stays alive across the wait for its own
  // read.
  SecureTokenStore tokens(m_arguments.shell.syncOptions().storage);
  QCoro::Task<std::optional<QString>> reading = tokens.read();
  const std::optional<QString> token = co_await std::move(reading);
  if (!self) co_return;
  // The token alone decides whether someone is signed in. The address is only a stored text beside
  // it: if it is missing, an empty one is kept, and the row says "this account" instead of
  // claiming to be signed out. An address left without a token is not shown.
  m_accountEmail = token ? std::optional(m_settings.text(QStringLiteral("account_email")).value_or(QString()))
                         : std::nullopt;
  m_accountRead = true;
  redraw();
}

QCoro::Task<> SettingsScreen::openAccount() {
  QPointer<SettingsScreen> self(this);
  if (!m_parts.openAccount) co_return;
  QCoro::Task<> opening = m_parts.openAccount(this);
  co_await std::move(opening);
  if (!self) co_return;
  // The user may have signed in or out on the account page, so the token is read again once the
  // page's task has ended, whatever was done there.
  QCoro::Task<> reading = readAccount();
  co_await std::move(reading);
}

// --- Reading positions

void SettingsScreen::setRemember(bool on) {
  // Stored before redraw(), which sets the switch from the stored flag and would otherwise turn it
  // back to its old state.
  m_settings.setFlag(kRememberKey, on);
  redraw();
  // Positions saved since the count show once counted again.
  if (on) readStats();
  // The offer to forget is made only when remembering is switched off and the last count found
  // saved positions. Without a snack bar host above the screen the setting still holds; only the
  // offer is left out.
  if (on || m_savedPositions <= 0) return;
  SnackBarHost* snacks = SnackBarHost::maybeOf(this);
  if (!snacks) return;
  // The action clears the positions even when the screen has gone meanwhile.
  sqlite::Connection* connection = &m_arguments.database.connection();
  QPointer<SettingsScreen> self(this);
  snacks->show(QStringLiteral("No new positions will be saved."), 6s,
               SnackBarAction{QStringLiteral("Forget saved"),
                              [connection, self] {
                                // Made from the database's connection and not from the screen's
                                // own repository, which may have gone by now. The screen is told
                                // afterwards, if it is still there, and sets its count to 0
                                // without counting again.
                                SettingsRepository(*connection).forgetAllPositions();
                                if (!self) return;
                                self->m_savedPositions = 0;
                                self->redraw();
                              },
                              /*persistent=*/true});
}

QCoro::Task<> SettingsScreen::forgetPositions() {
  QPointer<SettingsScreen> self(this);
  QCoro::Task<std::optional<QVariant>> asking = askInDialog(
      this, QStringLiteral("Forget saved positions?"),
      QStringLiteral("Every file will open at the top again. Nothing else is affected."),
      {DialogButton{QStringLiteral("Cancel"), false}, DialogButton{QStringLiteral("Forget"), true, true}});
  const std::optional<QVariant> answer = co_await std::move(asking);
  // No answer at all means that the dialog was closed without a button, and Cancel answers false.
  // Both leave the positions as they are.
  if (!self || !answer || !answer->toBool()) co_return;
  m_settings.forgetAllPositions();
  // Set by hand because nothing is counted again here; redraw() then hides the row.
  m_savedPositions = 0;
  redraw();
}

// --- The model folder

QCoro::Task<> SettingsScreen::chooseFolder() {
  QPointer<SettingsScreen> self(this);
  QCoro::Task<std::optional<QString>> picking = m_parts.pickFolder(this);
  const std::optional<QString> folder = co_await std::move(picking);
  // Without a folder from the picker the earlier choice stays untouched.
  if (!self || !folder) co_return;
  // The choice goes to three places: the settings, so that it is kept; ModelStore, so that it
  // applies in the running program; and the member that redraw() shows. Leaving one out would make
  // them disagree.
  m_settings.setText(kModelFolderKey, *folder);
  ModelStore::setUserFolder(*folder);
  m_modelFolder = *folder;
  redraw();
}

void SettingsScreen::forgetFolder() {
  // The empty text in the settings and in the member is what redraw() reads as "not set".
  // ModelStore takes no value instead, so the two ways of saying none must not be mixed up.
  m_settings.setText(kModelFolderKey, QString());
  ModelStore::setUserFolder(std::nullopt);
  m_modelFolder = QString();
  redraw();
}

// --- The update check

QCoro::Task<> SettingsScreen::checkForUpdates() {
  QPointer<SettingsScreen> self(this);
  // Set and drawn before the wait, so that the button is off and "Checking…" can be seen while the
  // answer is on its way.
  m_checking = true;
  m_updateStatus = QStringLiteral("Checking…");
  redraw();
  QCoro::Task<UpdateCheck> checking = checkForUpdate(m_parts.updates);
  const UpdateCheck outcome = co_await std::move(checking);
  if (!self) co_return;
  m_checking = false;
  std::optional<QUrl> page;
  // The outcome is one of several types. The last branch takes UpdateUnknown with std::get, which
  // throws for any other type, so a further kind of outcome needs its own branch before it.
  if (std::holds_alternative<UpToDate>(outcome)) {
    m_updateStatus = kAppVersionLabel + QStringLiteral(" is the newest build.");
  } else if (const auto* available = std::get_if<UpdateAvailable>(&outcome)) {
    m_updateStatus = QStringLiteral("Version ") + available->version +
                     QStringLiteral(" is available. Cartolan does not update itself — the download page opens in "
                                    "your browser.");
    // The address comes from the network: only a web page over https is
    // opened, never a local file or another program's scheme.
    const QUrl url(available->url, QUrl::StrictMode);
    // QUrl gives the scheme in lower case, so "HTTPS" in the answer passes as well. An address
    // without a host is refused even when its scheme fits, and page then stays empty.
    if (url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty()) page = url;
  } else {
    m_updateStatus = std::get<UpdateUnknown>(outcome).message;
  }
  // Drawn before the browser is asked to open, so the result is on screen and the button works
  // again meanwhile. Nothing of the screen is used after the last wait, which is why it needs no
  // further check of self.
  redraw();
  if (page) {
    QCoro::Task<bool> opening = PlatformHost::openUri(page->toString());
    co_await std::move(opening);
  }
}

}  // namespace cartolan
