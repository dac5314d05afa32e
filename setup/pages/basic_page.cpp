/*
 * Shows and edits the server's basic settings and the language of the setup program. The
 * constructor builds the widgets, and Load fills them from the store and keeps what it showed in
 * the "Shown" and "Read" members, which SavePage uses to decide what to write. SetLabels supplies
 * every text and runs again after a change of language. One hint label carries all messages:
 * ShowRangeHint composes it anew whenever an entry, the HTTPS box or the language changes. The
 * store is open only inside Load and SavePage.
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
#include "setup/pages/text_items.h"
#include "setup/ui/language.h"
#include "setup/store/config_store.h"

namespace bx::setup {
namespace {
constexpr std::string_view Sys = schema::SysApp;

// The stored value, or what the server uses when there is none.
uint32_t ReadCardinal(ConfigStore& store, std::string_view key, uint32_t serverDefault) {
    // The result of Get is ignored, so this relies on Get leaving the value alone when nothing is
    // stored.
    uint32_t value = serverDefault;
    store.Get(Sys, key, value);
    return value;
}

// The argument shown is what Load displayed. If a missing key was displayed as a default of 30 and
// the entry still holds 30, nothing is written and the key stays missing, so the server goes on
// using its own default.
void SaveCardinal(ConfigStore& store, std::string_view key, const NumberEntry* entry, uint32_t shown) {
    // An empty entry holds no value: the stored one stays (the page says so).
    auto value = entry->Value();
    if (value && entry->Acceptable() && *value != shown) store.Put(Sys, key, *value);
}

// What the entry holds when it can be saved as it stands.
std::optional<uint32_t> SavableValue(const NumberEntry* entry) {
    // An empty entry and one out of range both give nullopt; the caller cannot tell them apart.
    return entry->Acceptable() ? entry->Value() : std::nullopt;
}

// A missing key counts as false, and any byte other than 0 as true.
bool ReadBoolean(ConfigStore& store, std::string_view key) {
    uint8_t value = 0;
    return store.Get(Sys, key, value) && value != 0;
}

// Takes out the mark of the keyboard shortcut: "&Port" becomes "Port". It works on a copy, so the
// label keeps its mark.
QString LabelName(const QLabel* label) { return label->text().remove('&'); }
}  // namespace

BasicPage::BasicPage(ConfigStore& store, QWidget* parent) : NotebookPage(parent), store_(store) {
    Named(this, ui::Basic);
    // The widgets are made without a parent; the layouts further down give them one, and with it
    // an owner that deletes them. A widget left out of the layouts would have neither.
    serverGroup_ = Named(new QGroupBox, ui::BasicServerLabel);
    // No server can listen on port 0.
    port_ = Named(new NumberEntry(1, PortEntryMaximum), ui::BasicPort);
    securePort_ = Named(new NumberEntry(1, PortEntryMaximum), ui::BasicSecurePort);
    // Unlike the ports, these two accept 0.
    timeout_ = Named(new NumberEntry(0, NumberEntryMaximum), ui::BasicTimeout);
    maxClients_ = Named(new NumberEntry(0, NumberEntryMaximum), ui::BasicMaxClients);
    portLabel_ = Named(new QLabel, ui::BasicPortLabel);
    securePortLabel_ = Named(new QLabel, ui::BasicSecurePortLabel);
    https_ = Named(new QCheckBox, ui::BasicHTTPS);
    certificateLabel_ = Named(new QLabel, ui::BasicTLSCertificateLabel);
    certificate_ = Named(new QLineEdit, ui::BasicTLSCertificate);
    keyLabel_ = Named(new QLabel, ui::BasicTLSKeyLabel);
    key_ = Named(new QLineEdit, ui::BasicTLSKey);
    timeoutLabel_ = Named(new QLabel, ui::BasicTimeoutLabel);
    maxClientsLabel_ = Named(new QLabel, ui::BasicMaxClientsLabel);
    resolveIP_ = Named(new QCheckBox, ui::BasicResolveIP);
    ipv4Only_ = Named(new QCheckBox, ui::BasicIPv4Only);
    languageLabel_ = Named(new QLabel, ui::BasicLanguageLabel);
    language_ = Named(new QComboBox, ui::BasicLanguage);
    hint_ = Named(new QLabel, ui::BasicHint);
    hint_->setWordWrap(true);
    // Hidden until ShowRangeHint has a text for it, so that an empty label takes no room.
    hint_->setVisible(false);
    ShowAsWarning(hint_);

    portLabel_->setBuddy(port_);
    securePortLabel_->setBuddy(securePort_);
    certificateLabel_->setBuddy(certificate_);
    keyLabel_->setBuddy(key_);
    timeoutLabel_->setBuddy(timeout_);
    maxClientsLabel_->setBuddy(maxClients_);
    languageLabel_->setBuddy(language_);

    // Adding a row also makes its widgets children of serverGroup_.
    auto* form = new QFormLayout(serverGroup_);
    form->addRow(portLabel_, port_);
    form->addRow(https_);
    form->addRow(securePortLabel_, securePort_);
    form->addRow(certificateLabel_, certificate_);
    form->addRow(keyLabel_, key_);
    form->addRow(timeoutLabel_, timeout_);
    form->addRow(maxClientsLabel_, maxClients_);
    form->addRow(resolveIP_);
    form->addRow(ipv4Only_);

    // Only the languages installed, each by its own name.
    for (const auto& code : AvailableLanguages())
        language_->addItem(QString::fromStdString(LanguageName(code)), QString::fromStdString(code));
    // The language stands outside the server's group: it takes effect at once through SetLanguage,
    // and SavePage does not write it.
    auto* languageRow = new QFormLayout;
    languageRow->addRow(languageLabel_, language_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(serverGroup_);
    layout->addLayout(languageRow);
    layout->addWidget(hint_);
    layout->addStretch(1);

    // Every typed change says whether it was refused: the hint follows.
    for (NumberEntry* entry : {port_, securePort_, timeout_, maxClients_})
        connect(entry, &NumberEntry::Refused, this, [this, entry](bool refused) { ShowRangeHint(entry, refused); });
    // Load runs before the two connections below. The language box takes its first item as current
    // when it is filled, and Load then selects the right one; connected earlier, either step would
    // call OnLanguageChosen and change the language while the page is still being built.
    Load();
    // The hint is composed again because the warning about equal ports applies only while HTTPS is
    // on.
    connect(https_, &QCheckBox::toggled, this, [this] {
        ApplyEnabling();
        ShowRangeHint(nullptr, false);
    });
    connect(language_, &QComboBox::currentIndexChanged, this, &BasicPage::OnLanguageChosen);
}

void BasicPage::Load() {
    store_.Open();
    // The values are kept as read, before any editing, since SavePage needs them for comparison.
    portsShown_ = ReadServerPorts(store_);
    timeoutShown_ = ReadCardinal(store_, schema::Timeout.key, schema::DefaultTimeout);
    maxClientsShown_ = ReadCardinal(store_, schema::MaxClients.key, schema::DefaultMaxClients);
    port_->SetValue(portsShown_.port);
    securePort_->SetValue(portsShown_.securePort);
    https_->setChecked(portsShown_.SecureEnabled());
    // Without them the server has no certificate: nothing to show.
    certificateRead_ = LoadTextItem(store_, Sys, schema::TLSCertificate.key, certificate_, {});
    // What LoadTextItem returns goes back to SaveOptionalTextItem when the page is saved, so it
    // has to stay with the same entry.
    keyRead_ = LoadTextItem(store_, Sys, schema::TLSKey.key, key_, {});
    timeout_->SetValue(timeoutShown_);
    maxClients_->SetValue(maxClientsShown_);
    resolveIPShown_ = ReadBoolean(store_, schema::ResolveIP.key);
    resolveIP_->setChecked(resolveIPShown_);
    ipv4OnlyShown_ = ReadBoolean(store_, schema::IPv4Only.key);
    ipv4Only_->setChecked(ipv4OnlyShown_);
    store_.Close();
    // Called directly because setChecked emits no signal when the state does not change, and on
    // the first load nothing is connected yet.
    ApplyEnabling();
    QString current = QString::fromStdString(CurrentLanguage().code);
    // Codes are compared without regard to case. When none matches, the box keeps the item it had.
    for (int i = 0; i < language_->count(); ++i)
        if (language_->itemData(i).toString().compare(current, Qt::CaseInsensitive) == 0) language_->setCurrentIndex(i);
}

void BasicPage::ApplyEnabling() {
    // Like the log file names: kept and saved while switched off.
    bool on = https_->isChecked();
    // The plain port is not in this list: it can be edited whether HTTPS is on or off.
    for (QWidget* w : std::initializer_list<QWidget*>{securePortLabel_, securePort_, certificateLabel_, certificate_,
                                                      keyLabel_, key_})
        w->setEnabled(on);
}

void BasicPage::SetLabels() {
    serverGroup_->setTitle(PageText("Page1.ServerLabel"));
    portLabel_->setText(PageText("Page1.Port"));
    https_->setText(PageText("Page1.HTTPS"));
    securePortLabel_->setText(PageText("Page1.SecurePort"));
    certificateLabel_->setText(PageText("Page1.TLSCertificate"));
    keyLabel_->setText(PageText("Page1.TLSKey"));
    ipv4Only_->setText(PageText("Page1.IPv4Only"));
    timeoutLabel_->setText(PageText("Page1.Timeout"));
    maxClientsLabel_->setText(PageText("Page1.MaxClients"));
    resolveIP_->setText(PageText("Page1.ResolveIP"));
    languageLabel_->setText(PageText("Page1.Language"));
    // This must follow the labels, because the messages for empty entries quote their texts.
    ShowRangeHint(nullptr, false);
    // Also after the labels, so that it works with the texts of the new language.
    NameBuddies(this);
}

// Gives at most one message for each number entry, in the order of the table. The secure port is
// checked even while HTTPS is off and its entry is disabled. Equal ports are not reported here,
// only in the hint.
QStringList BasicPage::Problems() const {
    QStringList out;
    const std::pair<const NumberEntry*, const QLabel*> fields[] = {{port_, portLabel_},
                                                                   {securePort_, securePortLabel_},
                                                                   {timeout_, timeoutLabel_},
                                                                   {maxClients_, maxClientsLabel_}};
    for (auto [entry, label] : fields) {
        // Emptiness is tested first, so the range message is given only for an entry that holds a
        // number.
        if (!entry->Value()) {
            out << PageText("Page1.EmptyHint", LabelName(label).toStdString());
        } else if (!entry->Acceptable()) {
            // The text takes the maximum first and the minimum second; ShowRangeHint passes them
            // in the same order.
            out << PageText("Page1.RangeHint", std::to_string(entry->Maximum()), std::to_string(entry->Minimum()));
        }
    }
    return out;
}

// A call with nullptr and false composes the hint from the present state alone. With a refused
// keystroke the range of that entry replaces the list of problems, as the entry itself may still
// hold an acceptable number.
void BasicPage::ShowRangeHint(NumberEntry* entry, bool refused) {
    // A refused keystroke first; else whatever cannot be saved as it stands.
    QString text;
    if (refused && entry != nullptr) {
        text = PageText("Page1.RangeHint", std::to_string(entry->Maximum()), std::to_string(entry->Minimum()));
    } else if (QStringList problems = Problems(); !problems.isEmpty()) {
        text = problems.join('\n');
    }
    // Saved all the same: the user may be moving the other port next.
    auto port = port_->Value();
    // Two empty optionals compare equal, so without the test of port two empty entries would count
    // as the same port and *port would read a value that is not there. With 8080 in both entries
    // the warning names 8080.
    if (https_->isChecked() && port && port == securePort_->Value()) {
        if (!text.isEmpty()) text += '\n';
        text += PageText("Page1.SamePort", std::to_string(*port));
    }
    hint_->setText(text);
    hint_->setVisible(!text.isEmpty());
}

void BasicPage::OnLanguageChosen(int index) {
    // The box reports -1 when it has no current item, and there is no code to look up then.
    if (index < 0) return;
    // When the language cannot be set, the labels stay as they are and nobody is told of a change.
    if (!SetLanguage(language_->itemData(index).toString().toStdString())) return;
    // The page's own texts change before the signal, so a receiver finds this page in the new
    // language already.
    SetLabels();
    emit LanguageChanged();
}

void BasicPage::SavePage() {
    store_.Open();
    // An entry that cannot be saved is passed as nullopt, together with the ports as they were
    // loaded.
    SaveServerPorts(store_, portsShown_, SavableValue(port_), SavableValue(securePort_), https_->isChecked());
    SaveCardinal(store_, schema::Timeout.key, timeout_, timeoutShown_);
    SaveCardinal(store_, schema::MaxClients.key, maxClients_, maxClientsShown_);
    SaveOptionalTextItem(store_, Sys, schema::TLSCertificate.key, certificate_, certificateRead_);
    SaveOptionalTextItem(store_, Sys, schema::TLSKey.key, key_, keyRead_);
    bool resolve = resolveIP_->isChecked();
    // Written only when the box differs from what was loaded, so a key that was missing is not
    // created for a box left unticked.
    if (resolve != resolveIPShown_) store_.Put(Sys, schema::ResolveIP.key, static_cast<uint8_t>(resolve));
    bool ipv4Only = ipv4Only_->isChecked();
    if (ipv4Only != ipv4OnlyShown_) store_.Put(Sys, schema::IPv4Only.key, static_cast<uint8_t>(ipv4Only));
    store_.Close();
}

}  // namespace bx::setup
