/*
 * Shows the log settings kept in the configuration store and writes back what the user altered.
 * Load, run once from the constructor, fills the widgets and records what they showed; SavePage
 * compares the widgets with that record. The transaction log's five check boxes stand for one
 * stored number, taken apart by ShownLevel and put together again by Level. Both directions reach
 * the store between its Open and Close.
 */
#include "setup/pages/logging_page.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "common/config/schema.h"
#include "setup/pages/named.h"
#include "setup/pages/text_items.h"
#include "setup/store/config_store.h"

namespace bx::setup {
namespace {
constexpr std::string_view Sys = schema::SysApp;
constexpr std::string_view CommonLogProposal = schema::SetupDefaultCommonLogName;
constexpr uint32_t LevelDisk = 1, LevelScreen = 2, LevelPipe = 4, LevelSyslog = 8, LevelDetail = 16;
// The four output bits add up to 15, so a stored number above 15 is sure to have some higher bit
// set; the plain comparison in ShownLevel relies on that.
constexpr uint32_t LevelOutputs = LevelDisk | LevelScreen | LevelPipe | LevelSyslog;
// The server logs more detail for any level above the four output bits.
constexpr uint32_t ShownLevel(uint32_t stored) { return (stored & LevelOutputs) | (stored > LevelOutputs ? LevelDetail : 0); }
}  // namespace

LoggingPage::LoggingPage(ConfigStore& store, QWidget* parent) : NotebookPage(parent), store_(store) {
    Named(this, ui::Logging);
    transferGroup_ = Named(new QGroupBox, ui::LoggingTransfer);
    commonLog_ = Named(new QCheckBox, ui::LoggingCommonLog);
    commonLogName_ = Named(new QLineEdit, ui::LoggingCommonLogName);
    transactionGroup_ = Named(new QGroupBox, ui::LoggingTransaction);
    detailedLogTo_ = Named(new QLabel, ui::LoggingDetailedLogTo);
    disk_ = Named(new QCheckBox, ui::LoggingDisk);
    screen_ = Named(new QCheckBox, ui::LoggingScreen);
    pipe_ = Named(new QCheckBox, ui::LoggingPipe);
    syslog_ = Named(new QCheckBox, ui::LoggingSyslog);
    extra_ = Named(new QCheckBox, ui::LoggingExtra);
    transLogNameLabel_ = Named(new QLabel, ui::LoggingTransLogNameLabel);
    transLogName_ = Named(new QLineEdit, ui::LoggingTransLogName);
    syslogHostLabel_ = Named(new QLabel, ui::LoggingSyslogHostLabel);
    syslogHost_ = Named(new QLineEdit, ui::LoggingSyslogHost);
    transLogNameLabel_->setBuddy(transLogName_);
    syslogHostLabel_->setBuddy(syslogHost_);

    auto* transfer = new QVBoxLayout(transferGroup_);
    transfer->addWidget(commonLog_);
    transfer->addWidget(commonLogName_);

    auto* boxes = new QHBoxLayout;
    for (QCheckBox* box : {disk_, screen_, pipe_, syslog_}) boxes->addWidget(box);
    boxes->addStretch(1);
    auto* transaction = new QVBoxLayout(transactionGroup_);
    transaction->addWidget(detailedLogTo_);
    transaction->addLayout(boxes);
    transaction->addWidget(extra_);
    auto* names = new QFormLayout;
    names->addRow(transLogNameLabel_, transLogName_);
    names->addRow(syslogHostLabel_, syslogHost_);
    transaction->addLayout(names);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(transferGroup_);
    layout->addWidget(transactionGroup_);
    layout->addStretch(1);

    // Loaded before the signals are connected, so filling the boxes does not run ApplyEnabling
    // once per box; Load calls it itself at the end.
    Load();
    for (QCheckBox* box : {commonLog_, disk_, screen_, pipe_, syslog_, extra_})
        connect(box, &QCheckBox::toggled, this, &LoggingPage::ApplyEnabling);
}

void LoggingPage::Load() {
    store_.Open();
    uint8_t common = 0;
    // Unless Get reports a value, commonLogShown_ keeps its initial false: the box starts cleared,
    // and leaving it cleared writes nothing for it.
    if (store_.Get(Sys, schema::EnableCommonLog.key, common)) commonLogShown_ = common != 0;
    commonLog_->setChecked(commonLogShown_);
    // The server has no name of its own for the common log: "COMMON.LOG" is
    // a proposal, written once the log is turned on.
    commonLogNameRead_ = LoadTextItem(store_, Sys, schema::CommonLogName.key, commonLogName_, CommonLogProposal);
    uint32_t level = schema::DefaultTransLevel;
    store_.Get(Sys, schema::TransLevel.key, level);
    // A stored 37 (32 + 4 + 1) shows as 21: the outputs 4 and 1 stay, and the 32 turns into the
    // detail bit 16 because 37 is above 15.
    levelShown_ = ShownLevel(level);
    disk_->setChecked(levelShown_ & LevelDisk);
    screen_->setChecked(levelShown_ & LevelScreen);
    pipe_->setChecked(levelShown_ & LevelPipe);
    syslog_->setChecked(levelShown_ & LevelSyslog);
    extra_->setChecked(levelShown_ & LevelDetail);
    transLogNameRead_ =
        LoadTextItem(store_, Sys, schema::TransLogName.key, transLogName_, schema::DefaultTransLogName);
    syslogHostRead_ = LoadTextItem(store_, Sys, schema::SyslogHost.key, syslogHost_, schema::SetupDefaultSyslogHost);
    store_.Close();
    ApplyEnabling();
}

// Disabling a field leaves its text alone, and SavePage still hands it to SaveTextItem. Screen,
// pipe and detail have no field that depends on them.
void LoggingPage::ApplyEnabling() {
    commonLogName_->setEnabled(commonLog_->isChecked());
    transLogName_->setEnabled(disk_->isChecked());
    transLogNameLabel_->setEnabled(disk_->isChecked());
    syslogHost_->setEnabled(syslog_->isChecked());
    syslogHostLabel_->setEnabled(syslog_->isChecked());
}

// Exactly the bits the boxes show.
uint32_t LoggingPage::Level() const {
    // Must use the same bits as ShownLevel, or an untouched page would differ from levelShown_ and
    // be written.
    return (disk_->isChecked() ? LevelDisk : 0) | (screen_->isChecked() ? LevelScreen : 0) |
           (pipe_->isChecked() ? LevelPipe : 0) | (syslog_->isChecked() ? LevelSyslog : 0) |
           (extra_->isChecked() ? LevelDetail : 0);
}

void LoggingPage::SetLabels() {
    transferGroup_->setTitle(PageText("Logging.Transfer"));
    // Set before the accessible name below, which is read back from this text without its shortcut
    // mark.
    commonLog_->setText(PageText("Logging.CommonLog"));
    transactionGroup_->setTitle(PageText("Logging.Transaction"));
    detailedLogTo_->setText(PageText("Logging.DetailedLogTo"));
    disk_->setText(PageText("Logging.Disk"));
    screen_->setText(PageText("Logging.Screen"));
    pipe_->setText(PageText("Logging.Pipe"));
    syslog_->setText(PageText("Logging.Syslog"));
    extra_->setText(PageText("Logging.ExtraLogging"));
    transLogNameLabel_->setText(PageText("Logging.TransLogName"));
    syslogHostLabel_->setText(PageText("Logging.SyslogHost"));
    NameBuddies(this);
    // The common log's name has its check box for a label.
    commonLogName_->setAccessibleName(commonLog_->text().remove('&'));
}

void LoggingPage::SavePage() {
    store_.Open();
    bool common = commonLog_->isChecked();
    if (common != commonLogShown_) store_.Put(Sys, schema::EnableCommonLog.key, static_cast<uint8_t>(common));
    // The box's state goes along because an untouched proposal must be stored too once the log is
    // on.
    SaveTextItem(store_, Sys, schema::CommonLogName.key, commonLogName_, commonLogNameRead_, CommonLogProposal, common);
    uint32_t level = Level();
    // Compared with the level as shown, not as stored: a stored 37 left alone stays 37, since both
    // sides are 21. Ticking the screen box makes 23, which replaces the 37, so its 32 is gone.
    if (level != levelShown_) store_.Put(Sys, schema::TransLevel.key, level);
    SaveTextItem(store_, Sys, schema::TransLogName.key, transLogName_, transLogNameRead_, schema::DefaultTransLogName);
    SaveTextItem(store_, Sys, schema::SyslogHost.key, syslogHost_, syslogHostRead_, schema::SetupDefaultSyslogHost);
    store_.Close();
}

}  // namespace bx::setup
