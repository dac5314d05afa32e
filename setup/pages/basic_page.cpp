/*
 * Lets the user edit four server settings and switch Setup's own language. Load fills the fields
 * from the store and remembers what it showed; SavePage compares the fields with those remembered
 * values to decide what to write. While the user types, the number entries' Refused signal leads
 * to ShowRangeHint, which shows either the refused range or whatever Problems finds. A chosen
 * language takes effect at once through SetLabels and LanguageChanged and is not part of SavePage.
 */
#include "setup/pages/basic_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "common/config/schema.h"
#include "setup/pages/named.h"
#include "setup/pages/number_entry.h"
#include "setup/pages/page_colours.h"
#include "setup/ui/language.h"
#include "setup/store/config_store.h"

namespace bx::setup {
namespace {
constexpr std::string_view Sys = schema::SysApp;

// The stored value, or what the server uses when there is none.
uint32_t ReadCardinal(ConfigStore& store, std::string_view key, uint32_t serverDefault) {
    // Get's result is not looked at: this relies on Get leaving value alone when the item is
    // missing, so that the default remains.
    uint32_t value = serverDefault;
    store.Get(Sys, key, value);
    return value;
}

// Writes only a present, acceptable value that differs from the one shown. A server default the
// user left alone is therefore not written, and the item stays absent from the store.
void SaveCardinal(ConfigStore& store, std::string_view key, const NumberEntry* entry, uint32_t shown) {
    // An empty entry holds no value: the stored one stays (the page says so).
    auto value = entry->Value();
    if (value && entry->Acceptable() && *value != shown) store.Put(Sys, key, *value);
}

// The "&" marks the shortcut letter in a label, so "&Port" is named "Port" in a hint. text()
// returns a copy; the label keeps its mark.
QString LabelName(const QLabel* label) { return label->text().remove('&'); }
}  // namespace

BasicPage::BasicPage(ConfigStore& store, QWidget* parent) : NotebookPage(parent), store_(store) {
    Named(this, ui::Basic);
    serverGroup_ = Named(new QGroupBox, ui::BasicServerLabel);
    // No server can listen on port 0.
    port_ = Named(new NumberEntry(1, PortEntryMaximum), ui::BasicPort);
    timeout_ = Named(new NumberEntry(0, NumberEntryMaximum), ui::BasicTimeout);
    maxClients_ = Named(new NumberEntry(0, NumberEntryMaximum), ui::BasicMaxClients);
    portLabel_ = Named(new QLabel, ui::BasicPortLabel);
    timeoutLabel_ = Named(new QLabel, ui::BasicTimeoutLabel);
    maxClientsLabel_ = Named(new QLabel, ui::BasicMaxClientsLabel);
    resolveIP_ = Named(new QCheckBox, ui::BasicResolveIP);
    languageLabel_ = Named(new QLabel, ui::BasicLanguageLabel);
    language_ = Named(new QComboBox, ui::BasicLanguage);
    hint_ = Named(new QLabel, ui::BasicHint);
    hint_->setWordWrap(true);
    hint_->setVisible(false);
    ShowAsWarning(hint_);

    portLabel_->setBuddy(port_);
    timeoutLabel_->setBuddy(timeout_);
    maxClientsLabel_->setBuddy(maxClients_);
    languageLabel_->setBuddy(language_);

    auto* form = new QFormLayout(serverGroup_);
    form->addRow(portLabel_, port_);
    form->addRow(timeoutLabel_, timeout_);
    form->addRow(maxClientsLabel_, maxClients_);
    form->addRow(resolveIP_);

    // Only the languages installed, each by its own name.
    for (const auto& code : AvailableLanguages())
        language_->addItem(QString::fromStdString(LanguageName(code)), QString::fromStdString(code));
    auto* languageRow = new QFormLayout;
    languageRow->addRow(languageLabel_, language_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(serverGroup_);
    layout->addLayout(languageRow);
    layout->addWidget(hint_);
    layout->addStretch(1);

    // Every typed change says whether it was refused: the hint follows.
    for (NumberEntry* entry : {port_, timeout_, maxClients_})
        connect(entry, &NumberEntry::Refused, this, [this, entry](bool refused) { ShowRangeHint(entry, refused); });
    // Load must come before the connection below: its setCurrentIndex would otherwise run
    // OnLanguageChosen and emit LanguageChanged while the page is still being built.
    Load();
    connect(language_, &QComboBox::currentIndexChanged, this, &BasicPage::OnLanguageChosen);
}

void BasicPage::Load() {
    store_.Open();
    portShown_ = ReadCardinal(store_, schema::ServerPort.key, schema::DefaultServerPort);
    timeoutShown_ = ReadCardinal(store_, schema::Timeout.key, schema::DefaultTimeout);
    maxClientsShown_ = ReadCardinal(store_, schema::MaxClients.key, schema::DefaultMaxClients);
    port_->SetValue(portShown_);
    timeout_->SetValue(timeoutShown_);
    maxClients_->SetValue(maxClientsShown_);
    uint8_t resolve = 0;
    // Without a stored item the box keeps the initial false of resolveIPShown_; any nonzero byte
    // counts as checked.
    if (store_.Get(Sys, schema::ResolveIP.key, resolve)) resolveIPShown_ = resolve != 0;
    resolveIP_->setChecked(resolveIPShown_);
    store_.Close();
    QString current = QString::fromStdString(CurrentLanguage().code);
    // Codes are compared without regard to case, so "EN" finds "en". If none matches, the
    // selection stays where it was.
    for (int i = 0; i < language_->count(); ++i)
        if (language_->itemData(i).toString().compare(current, Qt::CaseInsensitive) == 0) language_->setCurrentIndex(i);
}

void BasicPage::SetLabels() {
    serverGroup_->setTitle(PageText("Page1.ServerLabel"));
    portLabel_->setText(PageText("Page1.Port"));
    timeoutLabel_->setText(PageText("Page1.Timeout"));
    maxClientsLabel_->setText(PageText("Page1.MaxClients"));
    resolveIP_->setText(PageText("Page1.ResolveIP"));
    languageLabel_->setText(PageText("Page1.Language"));
    // Builds the hint again in the new language; with no entry and no refusal it shows just what
    // Problems reports.
    ShowRangeHint(nullptr, false);
    NameBuddies(this);
}

QStringList BasicPage::Problems() const {
    QStringList out;
    const std::pair<const NumberEntry*, const QLabel*> fields[] = {
        {port_, portLabel_}, {timeout_, timeoutLabel_}, {maxClients_, maxClientsLabel_}};
    for (auto [entry, label] : fields) {
        // Emptiness is tested first because an empty entry needs its own message, which names the
        // field instead of a range.
        if (!entry->Value()) {
            out << PageText("Page1.EmptyHint", LabelName(label).toStdString());
        } else if (!entry->Acceptable()) {
            // The maximum is passed before the minimum, here and in ShowRangeHint: for the port
            // 65535, then 1.
            out << PageText("Page1.RangeHint", std::to_string(entry->Maximum()), std::to_string(entry->Minimum()));
        }
    }
    return out;
}

void BasicPage::ShowRangeHint(NumberEntry* entry, bool refused) {
    // A refused keystroke first; else whatever cannot be saved as it stands.
    QString text;
    if (refused && entry != nullptr) {
        text = PageText("Page1.RangeHint", std::to_string(entry->Maximum()), std::to_string(entry->Minimum()));
    } else if (QStringList problems = Problems(); !problems.isEmpty()) {
        text = problems.join('\n');
    }
    hint_->setText(text);
    hint_->setVisible(!text.isEmpty());
}

void BasicPage::OnLanguageChosen(int index) {
    // Qt reports index -1 when nothing is selected, and there is no code to read then.
    if (index < 0) return;
    if (!SetLanguage(language_->itemData(index).toString().toStdString())) return;
    SetLabels();
    emit LanguageChanged();
}

void BasicPage::SavePage() {
    store_.Open();
    SaveCardinal(store_, schema::ServerPort.key, port_, portShown_);
    SaveCardinal(store_, schema::Timeout.key, timeout_, timeoutShown_);
    SaveCardinal(store_, schema::MaxClients.key, maxClients_, maxClientsShown_);
    bool resolve = resolveIP_->isChecked();
    // Stored as one byte, 0 or 1, the same type Load reads.
    if (resolve != resolveIPShown_) store_.Put(Sys, schema::ResolveIP.key, static_cast<uint8_t>(resolve));
    store_.Close();
}

}  // namespace bx::setup
