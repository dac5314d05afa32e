/*
 * Runs the modal notebook in which a configuration is edited. The pages read and write an
 * EditSession built from a snapshot of the backend, and a normal close goes through done(), which
 * settles problem values, has the pages save into the session and then hands session and backend
 * to SaveEdits. A failed save leaves the window open with its edits, while a discard skips both
 * steps. Fonts, starting page and window position belong to Setup's own settings file and are
 * written apart from those edits. Page fonts and the single live notebook are kept in file-level
 * variables, so StorePageFont can reach them from any window.
 */
#include "setup/shell/notebook.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QMenu>
#include <QPointer>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "common/config/vellum.h"
#include "setup/pages/about_page.h"
#include "setup/pages/basic_page.h"
#include "setup/pages/domains_page.h"
#include "setup/pages/logging_page.h"
#include "setup/pages/named.h"
#include "setup/pages/page_colours.h"
#include "setup/shell/background_work.h"
#include "setup/shell/help_window.h"
#include "setup/ui/language.h"
#include "setup/ui/modal_seam.h"
#include "setup/ui/ui_text.h"
#include "setup/ui/window_settings.h"
#include "setup/store/config_store.h"
#include "setup/store/remote_client.h"
#include "setup/store/store.h"

namespace bx::setup {
namespace {

constexpr int PageCount = 4;  // Basic, Domains, Logging, About
constexpr uint8_t BasicIndex = 0, AboutIndex = 3;
constexpr int InitialWidth = 640, InitialHeight = 460;
constexpr std::string_view TitleGap = "      ";  // six blanks before the file name

// The Setup settings file, opened for one read or write.
std::optional<std::string> ReadSetupText(std::string_view app, std::string_view key) {
    // A missing file and a missing key both give nullopt, so callers supply one fallback for
    // either case.
    auto handle = Vellum_OpenINIFile(SetupFileName());
    std::string text;
    if (!Vellum_INIValid(handle) || !Vellum_INIGetString(handle, app, key, text, FontTextCapacity)) return std::nullopt;
    return text;
}

void WriteSetupBytes(std::string_view app, std::string_view key, const void* data, size_t size) {
    auto handle = Vellum_OpenINIFile(SetupFileName());
    // A settings file that cannot be opened leaves the setting unstored without a message; the
    // notebook carries on with the value it has in memory.
    if (!Vellum_INIValid(handle)) return;
    Vellum_INIPutBinary(handle, app, key, data, size);
    Vellum_CloseINIFile(handle);
}

uint8_t ReadStartingPage() {
    auto handle = Vellum_OpenINIFile(SetupFileName());
    uint8_t page = 0;
    if (!Vellum_INIValid(handle) || !Vellum_INIGet(handle, "StartingPage", "MainNotebook", &page, 1)) return 0;
    // The byte comes from a file, so it is checked before it becomes a tab index: 2 opens Logging,
    // while 7 falls back to Basic.
    return page <= AboutIndex ? page : 0;
}

// Font groups: index by FontGroup; the key under application "Font".
struct FontGroupState {
    std::string_view key;
    std::string current;
};
// The order must follow FontGroup's values, because the enum is cast straight to an index. The
// first entry has no key and is neither loaded nor stored.
std::array<FontGroupState, 3> g_fontGroups{{{"", ""}, {"MainNotebook", ""}, {"DomainEditor", ""}}};

void LoadFontGroups() {
    for (auto& group : g_fontGroups) {
        if (group.key.empty()) continue;
        auto text = ReadSetupText("Font", group.key);
        // An empty stored text counts as absent, so after loading each group with a key has a font
        // text to apply.
        group.current = text && !text->empty() ? *text : std::string(DefaultFontText);
    }
}

// A page in a scroll area, so that the notebook fits a small screen (or a
// large scale factor) however tall its pages are.
QWidget* Scrollable(QWidget* page) {
    // No parent is given here: addTab takes over the area, and the area owns the page through
    // setWidget.
    auto* area = new QScrollArea;
    area->setWidget(page);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    return area;
}

class MainNotebook : public QDialog {
public:
    MainNotebook(QWidget* owner, EditSession& session, ConfigStore& backend, std::string tabFont,
                 uint8_t startingPage);
    const NotebookOutcome& Outcome() const { return outcome_; }
    ~MainNotebook() override;
    void FontsChanged();
    bool FontSave() const { return fontSave_; }

protected:
    void done(int result) override;

private:
    std::string TitleText() const;
    void ApplyPageFont();
    void Relabel();
    void OnLanguageChanged();
    void ChangeTabFont();
    void Discard();
    // The values the pages cannot save as they stand: the user saves the
    // rest (those keep what the file holds) or goes back to them.
    bool SaveDespiteProblems();

    // Both references are held for the window's whole life, so the session and the backend must
    // outlive it.
    EditSession& store_;
    ConfigStore& backend_;
    NotebookOutcome outcome_;
    QTabWidget* tabs_;
    QLabel* status_;
    QPushButton* discard_;
    QPushButton* cancel_;  // shown while the edits are being written
    QPushButton* help_;
    // Set just before reject() so that done() can tell a discard from any other way of closing.
    bool discarding_ = false;
    bool saving_ = false;
    bool askingProblems_ = false;
    std::array<NotebookPage*, PageCount> pages_{};
    BasicPage* basic_;
    DomainsPage* domains_;
    LoggingPage* logging_;
    std::string tabFont_;
    std::string titleKey_;
    // What the pages were last given; ApplyPageFont and Relabel compare with these and return
    // early when nothing changed.
    std::string lastAppliedFont_, lastAppliedCode_;
    bool fontSave_ = false;
    // Stops a font or language update from starting another one while it is still going through
    // the pages.
    bool busy_ = false;
    bool closed_ = false;
};

MainNotebook* g_notebook = nullptr;  // user-interface thread only

MainNotebook::MainNotebook(QWidget* owner, EditSession& session, ConfigStore& backend, std::string tabFont,
                           uint8_t startingPage)
    : QDialog(owner), store_(session), backend_(backend), tabFont_(std::move(tabFont)) {
    // Registered at once, but StorePageFont still ignores font changes until fontSave_ is set, so
    // building the pages cannot overwrite stored fonts.
    g_notebook = this;
    Named(this, ui::Notebook);
    resize(InitialWidth, InitialHeight);
    RestoreWindowPosition(this, "MainNotebook");

    setProperty("remote", store_.IsRemote());  // for tests and bug reports
    if (!store_.IsRemote()) {
        titleKey_ = "Main.local";
    } else {
        // Opened only to learn which title to show, and closed again at once.
        titleKey_ = store_.Open() ? "Main.remote" : "Main.cantopen";
        store_.Close();
    }
    setWindowTitle(QString::fromStdString(TitleText()));

    tabs_ = Named(new QTabWidget, ui::NotebookTabs);
    tabs_->setTabPosition(QTabWidget::North);
    tabs_->tabBar()->setFont(FontFromText(tabFont_));
    // Tab size follows from the initial width in whole numbers: 2 * 640 / 13 gives 98 wide, and 98
    // * 5 / 12 gives 40 high.
    int tabWidth = 2 * InitialWidth / 13;
    int tabHeight = tabWidth * 5 / 12;
    tabs_->setStyleSheet(NotebookStyleSheet(QApplication::palette(), tabWidth, tabHeight));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_);
    // One way of saving, said on the window: everything when it closes.
    status_ = Named(new QLabel, ui::NotebookStatus);
    status_->setWordWrap(true);
    discard_ = Named(new QPushButton, ui::NotebookDiscard);
    // Push buttons in a dialog are auto-default otherwise, and Enter pressed in an entry could
    // then trigger this one.
    discard_->setAutoDefault(false);
    cancel_ = Named(new QPushButton, ui::NotebookCancel);
    cancel_->setAutoDefault(false);
    cancel_->hide();
    help_ = Named(new QPushButton, ui::NotebookHelp);
    help_->setAutoDefault(false);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(status_, 1);
    bottom->addWidget(help_);
    bottom->addWidget(discard_);
    bottom->addWidget(cancel_);
    connect(help_, &QPushButton::clicked, this, [this] { ShowManual(this); });
    layout->addLayout(bottom);
    connect(discard_, &QPushButton::clicked, this, &MainNotebook::Discard);
    // This only asks for the writing to end. The done() call that started it is still waiting in
    // SaveEdits and puts the window back in order afterwards.
    connect(cancel_, &QPushButton::clicked, this, [] { RemoteCancel(); });

    basic_ = new BasicPage(store_);
    domains_ = new DomainsPage(store_);
    logging_ = new LoggingPage(store_);
    tabs_->addTab(Scrollable(basic_), "Basic");
    tabs_->addTab(Scrollable(domains_), QString());
    tabs_->addTab(Scrollable(logging_), QString());
    // The MIME table's old home in the configuration is obsolete.
    store_.Open();
    // Deleted through the session, like the edits of the pages, and only when the item has a size,
    // so a configuration without it gets no needless edit.
    if (store_.ItemSize("$SYS", "MIME")) store_.DeleteKey("$SYS", "MIME");
    store_.Close();
    auto* about = new AboutPage;
    tabs_->addTab(Scrollable(about), "About");
    // Same order as the tabs above and as TabKeys in Relabel. ApplyPageFont and Relabel walk this
    // array, whose entries are null until now, so they must come later.
    pages_ = {basic_, domains_, logging_, about};
    for (NotebookPage* page : pages_) {
        // Queued, so that the relabelling starts after the page's own handler has returned rather
        // than in the middle of it.
        connect(page, &NotebookPage::LanguageChanged, this, &MainNotebook::OnLanguageChanged, Qt::QueuedConnection);
        connect(page, &NotebookPage::FontChanged, this, [](QWidget* window, FontGroup group) { StorePageFont(window, group); });
    }

    fontSave_ = true;
    ApplyPageFont();
    Relabel();
    tabs_->setCurrentIndex(startingPage);

    tabs_->tabBar()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tabs_->tabBar(), &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu(this);
        QAction* fontAction = menu.addAction(PageText("Menu.Font"));
        // A menu closed without a choice returns null, which differs from fontAction, so nothing
        // happens.
        if (menu.exec(tabs_->tabBar()->mapToGlobal(at)) == fontAction) ChangeTabFont();
    });

    // The owner stays visible until the notebook is complete; its status text is cleared so that
    // it is not stale if the window is shown again.
    if (owner) {
        if (QWidget* status = owner->findChild<QWidget*>("opening.status")) status->setProperty("text", QString());
        owner->hide();
    }
}

MainNotebook::~MainNotebook() {
    // The check keeps a notebook that has since registered itself from being cleared by the end of
    // an older one.
    if (g_notebook == this) g_notebook = nullptr;
}

// The title names the configuration file being edited, where it is.
std::string MainNotebook::TitleText() const {
    std::string file;
    if (!store_.IsRemote()) {
        // A relative file name is resolved against the current directory, so the title shows which
        // of several equally named files is open.
        file = QDir::current().absoluteFilePath(QString::fromStdString(store_.FileName())).toStdString();
    } else {
        const RemoteSettings& remote = CurrentRemoteSettings();
        file = RemoteServiceName() + " " + remote.directory + "/" + store_.FileName();
    }
    return Text(titleKey_) + std::string(TitleGap) + file;
}

void MainNotebook::ApplyPageFont() {
    const std::string& font = g_fontGroups[static_cast<int>(FontGroup::MainNotebook)].current;
    if (font == lastAppliedFont_) return;
    lastAppliedFont_ = font;
    QFont qfont = FontFromText(font);
    for (NotebookPage* page : pages_) page->SetPageFont(qfont);
}

void MainNotebook::Relabel() {
    auto code = CurrentLanguage().code;
    if (code == lastAppliedCode_) return;
    lastAppliedCode_ = code;
    for (NotebookPage* page : pages_) page->SetLabels();
    static constexpr std::array<std::string_view, PageCount> TabKeys{"Page1.tab", "Domains.tab", "Logging.tab",
                                                                     "About.tab"};
    for (int i = 0; i < PageCount; ++i) tabs_->setTabText(i, PageText(TabKeys[i]));
    status_->setText(UiText("Notebook.savehint", "Changes are saved to %a when you close this window.",
                            store_.FileName()));
    discard_->setText(UiText("Notebook.discard", "Discard c&hanges"));
    cancel_->setText(UiText("Notebook.cancel", "&Cancel"));
    help_->setText(UiText("Notebook.help", "Help"));
}

void MainNotebook::FontsChanged() {
    if (busy_) return;
    busy_ = true;
    ApplyPageFont();
    busy_ = false;
}

// The signal is queued and can arrive after the window has closed, hence the check of closed_.
void MainNotebook::OnLanguageChanged() {
    if (busy_ || closed_) return;
    busy_ = true;
    setWindowTitle(QString::fromStdString(TitleText()));
    Relabel();
    busy_ = false;
}

void MainNotebook::ChangeTabFont() {
    auto font = AskFont(this, tabs_->tabBar()->font());
    if (!font) return;
    std::string text = FontText(*font);
    if (text == tabFont_) return;
    tabFont_ = text;
    // Stored at once in Setup's settings, so "Discard changes" does not bring the old tab font
    // back.
    WriteSetupBytes("Font", "MainNotebookTabs", tabFont_.data(), tabFont_.size());
    tabs_->tabBar()->setFont(FontFromText(tabFont_));
}

void MainNotebook::Discard() {
    QMessageBox ask(QMessageBox::Question, windowTitle(),
                    UiText("Notebook.discardask", "Discard every change made in this window?"),
                    QMessageBox::Yes | QMessageBox::No, this);
    Named(&ask, ui::NotebookDiscardAsk);
    ask.setDefaultButton(QMessageBox::No);
    // Any answer but Yes, including closing the question, keeps the notebook open with its edits.
    if (RunModal(ask) != QMessageBox::Yes) return;
    discarding_ = true;
    reject();
}

bool MainNotebook::SaveDespiteProblems() {
    QStringList problems;
    for (NotebookPage* page : pages_) problems += page->Problems();
    if (problems.isEmpty()) return true;
    QMessageBox ask(QMessageBox::Warning, windowTitle(),
                    UiText("Notebook.problems", "These values cannot be saved as they stand:") + "\n" +
                        problems.join('\n') + "\n" +
                        UiText("Notebook.problemskept", "Save the rest (the file keeps its own values for these)?"),
                    QMessageBox::NoButton, this);
    Named(&ask, ui::NotebookProblems);
    QPushButton* save = ask.addButton(UiText("Notebook.saverest", "&Save the rest"), QMessageBox::AcceptRole);
    save->setObjectName(ObjectName(ui::NotebookProblemsSave));
    QPushButton* back = ask.addButton(UiText("Save.back", "&Back to the notebook"), QMessageBox::RejectRole);
    back->setObjectName(ObjectName(ui::NotebookProblemsBack));
    ask.setDefaultButton(back);
    ask.setEscapeButton(back);
    RunModal(ask);
    // The buttons are custom ones, so the clicked button is compared rather than the dialog's
    // result. Escape counts as going back, and so as false.
    return ask.clickedButton() == save;
}

void MainNotebook::done(int result) {
    // Every way of closing saves, except "Discard changes". Closing again
    // while the edits are being written cancels the writing.
    if (closed_) return;
    // Reached from events handled while SaveEdits is running. The window must not close here,
    // because the outer done() still uses it and decides the result.
    if (saving_) {
        RemoteCancel();
        return;
    }
    if (!discarding_) {
        if (askingProblems_) return;  // the question below is open
        askingProblems_ = true;
        bool goOn = SaveDespiteProblems();
        askingProblems_ = false;
        if (!goOn) {
            status_->setText(UiText("Notebook.notsaved", "Not saved yet: close the window again to save."));
            return;
        }
        // These calls bring the session up to date with what the entries show. They run again at
        // the next close if this save fails.
        basic_->SavePage();
        domains_->SavePage();
        logging_->SavePage();
        // Set before SaveEdits so that a second close is taken as a cancel. The tabs are disabled
        // meanwhile, so the pages cannot change under the writing.
        saving_ = true;
        tabs_->setEnabled(false);
        discard_->hide();
        cancel_->show();
        status_->setText(UiText("Notebook.saving", "Saving %a...", store_.FileName()));
        // The callback changes a label, so it has to be called on the window thread.
        bool saved = SaveEdits(this, store_, backend_, outcome_, [this](size_t done, size_t total) {
            status_->setText(QString::fromStdString(TextOrEnglish(
                "Notebook.writing", "Writing the configuration (%a of %b)", std::to_string(done), std::to_string(total))));
        });
        saving_ = false;
        tabs_->setEnabled(true);
        cancel_->hide();
        discard_->show();
        if (!saved) {
            // Back to the notebook with every edit.
            status_->setText(UiText("Notebook.notsaved", "Not saved yet: close the window again to save."));
            return;
        }
    } else {
        outcome_.discarded = true;
        outcome_.summary = TextOrEnglish("Notebook.discarded", "Changes discarded; %a was not changed.",
                                         store_.FileName());
    }
    // From here further calls of done() return at once and font changes are no longer stored. The
    // page and position below are remembered after a discard too.
    closed_ = true;
    fontSave_ = false;
    int index = tabs_->indexOf(tabs_->currentWidget());
    // With no current tab indexOf gives -1, and Basic is stored; otherwise the index is 0 to 3 and
    // fits the single byte that ReadStartingPage reads.
    uint8_t page = index >= 0 && index < PageCount ? static_cast<uint8_t>(index) : BasicIndex;
    WriteSetupBytes("StartingPage", "MainNotebook", &page, 1);
    SaveWindowPosition(this, "MainNotebook");
    QDialog::done(result);
}

}  // namespace

NotebookOutcome RunNotebook(QWidget* owner, ConfigStore& backend, const StoreProgress& progress) {
    return RunNotebookOn(owner, backend, ReadSnapshot(backend, progress));
}

NotebookOutcome RunNotebookOn(QWidget* owner, ConfigStore& backend, SnapshotResult snapshot) {
    // Declared before the notebook, so it is destroyed after the window that refers to it.
    EditSession session(backend, std::move(snapshot));
    auto tabFont = ReadSetupText("Font", "MainNotebookTabs").value_or(std::string(DefaultFontText));
    uint8_t startingPage = ReadStartingPage();
    // Must precede the constructor, which applies the MainNotebook group's font to the pages.
    LoadFontGroups();
    MainNotebook notebook(owner, session, backend, std::move(tabFont), startingPage);
    RunModal(notebook);
    return notebook.Outcome();
}

void StorePageFont(QWidget* window, FontGroup group) {
    // Without a live notebook that accepts font changes nothing is stored, nor for windows that
    // belong to no group.
    if (!g_notebook || !g_notebook->FontSave() || group == FontGroup::None) return;
    auto& state = g_fontGroups[static_cast<int>(group)];
    std::string text = FontText(window->font());
    if (text == state.current) return;
    // Updated before FontsChanged, which reads it to refont the pages. A change in the
    // DomainEditor group is stored too, but leaves the pages alone because their own group's text
    // is the same.
    state.current = text;
    WriteSetupBytes("Font", state.key, text.data(), text.size());
    g_notebook->FontsChanged();
}

}  // namespace bx::setup
