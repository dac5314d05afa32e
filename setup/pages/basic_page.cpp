#include "setup/pages/basic_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "setup/pages/named.h"
#include "setup/pages/number_entry.h"
#include "setup/shell/language.h"
#include "setup/store/config_store.h"

namespace bx::setup {
namespace {
constexpr std::string_view Sys = "$SYS";
constexpr uint32_t ShownPort = 80, ShownTimeout = 120, ShownMaxClients = 20;

uint32_t ReadCardinal(ConfigStore& store, std::string_view key, uint32_t& comparison, uint32_t shown) {
    uint32_t value = 0;
    if (!store.Get(Sys, key, value)) return shown;
    comparison = value;
    return value;
}

void SaveCardinal(ConfigStore& store, std::string_view key, const NumberEntry* entry, uint32_t comparison) {
    // An empty entry holds no value: the stored one stays.
    auto value = entry->Value();
    if (value && *value != comparison) store.Put(Sys, key, *value);
}
}  // namespace

BasicPage::BasicPage(ConfigStore& store, QWidget* parent) : NotebookPage(parent), store_(store) {
    Named(this, ui::Basic);
    serverGroup_ = Named(new QGroupBox, ui::BasicServerLabel);
    port_ = Named(new NumberEntry(0, PortEntryMaximum), ui::BasicPort);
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
    hint_->setStyleSheet("color: #A00000;");

    portLabel_->setBuddy(port_);
    timeoutLabel_->setBuddy(timeout_);
    maxClientsLabel_->setBuddy(maxClients_);
    languageLabel_->setBuddy(language_);

    auto* form = new QFormLayout(serverGroup_);
    form->addRow(portLabel_, port_);
    form->addRow(timeoutLabel_, timeout_);
    form->addRow(maxClientsLabel_, maxClients_);
    form->addRow(resolveIP_);

    language_->setEditable(true);
    language_->setInsertPolicy(QComboBox::NoInsert);
    language_->lineEdit()->setMaxLength(LanguageEntryCapacity);
    for (const auto& code : AvailableLanguages()) language_->addItem(QString::fromStdString(code));
    auto* languageRow = new QFormLayout;
    languageRow->addRow(languageLabel_, language_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(serverGroup_);
    layout->addLayout(languageRow);
    layout->addWidget(hint_);
    layout->addStretch(1);

    for (NumberEntry* entry : {port_, timeout_, maxClients_})
        connect(entry, &NumberEntry::Refused, this, [this, entry](bool refused) { ShowRangeHint(entry, refused); });
    Load();
    connect(language_, &QComboBox::editTextChanged, this, &BasicPage::OnLanguageText);
}

void BasicPage::Load() {
    store_.Open();
    port_->SetValue(ReadCardinal(store_, "ServerPort", portRead_, ShownPort));
    timeout_->SetValue(ReadCardinal(store_, "Timeout", timeoutRead_, ShownTimeout));
    maxClients_->SetValue(ReadCardinal(store_, "MaxClients", maxClientsRead_, ShownMaxClients));
    uint8_t resolve = 0;
    if (store_.Get(Sys, "ResolveIP", resolve)) resolveIPRead_ = resolve != 0;
    resolveIP_->setChecked(resolveIPRead_);
    store_.Close();
    language_->setEditText(QString::fromStdString(CurrentLanguage().code));
}

void BasicPage::SetLabels() {
    serverGroup_->setTitle(PageText("Page1.ServerLabel"));
    portLabel_->setText(PageText("Page1.Port"));
    timeoutLabel_->setText(PageText("Page1.Timeout"));
    maxClientsLabel_->setText(PageText("Page1.MaxClients"));
    resolveIP_->setText(PageText("Page1.ResolveIP"));
    languageLabel_->setText(PageText("Page1.Language"));
    hint_->setVisible(false);
}

void BasicPage::ShowRangeHint(NumberEntry* entry, bool refused) {
    if (!refused) {
        hint_->setVisible(false);
        return;
    }
    hint_->setText(PageText("Page1.RangeHint", std::to_string(entry->Maximum())));
    hint_->setVisible(true);
}

void BasicPage::OnLanguageText(const QString& text) {
    std::string code = text.left(LanguageEntryCapacity).toStdString();
    if (!SetLanguage(code)) return;
    SetLabels();
    emit LanguageChanged();
}

void BasicPage::SavePage() {
    store_.Open();
    SaveCardinal(store_, "ServerPort", port_, portRead_);
    SaveCardinal(store_, "Timeout", timeout_, timeoutRead_);
    SaveCardinal(store_, "MaxClients", maxClients_, maxClientsRead_);
    bool resolve = resolveIP_->isChecked();
    if (resolve != resolveIPRead_) store_.Put(Sys, "ResolveIP", static_cast<uint8_t>(resolve));
    store_.Close();
}

}  // namespace bx::setup
