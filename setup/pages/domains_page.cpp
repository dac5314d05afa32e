#include "setup/pages/domains_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "common/config/vellum.h"
#include "common/config/schema.h"
#include "setup/pages/byte_text.h"
#include "setup/pages/domain_editor.h"
#include "setup/pages/domain_reach.h"
#include "setup/pages/name_list.h"
#include "setup/pages/named.h"
#include "setup/pages/one_line_dialog.h"
#include "setup/pages/page_colours.h"
#include "setup/ui/language.h"
#include "setup/store/config_store.h"

namespace bx::setup {

DomainsPage::DomainsPage(ConfigStore& store, QWidget* parent) : NotebookPage(parent), store_(store) {
    Named(this, ui::Domains);
    label_ = Named(new QLabel, ui::DomainsLabel);
    explain_ = Named(new QLabel, ui::DomainsExplain);
    explain_->setWordWrap(true);
    notice_ = Named(new QLabel, ui::DomainsNotice);
    ShowAsWarning(notice_);
    notice_->setVisible(false);
    reach_ = Named(new QLabel, ui::DomainsReach);
    reach_->setWordWrap(true);
    ShowAsWarning(reach_);
    reach_->setVisible(false);
    add_ = Named(new QPushButton, ui::DomainsAdd);
    rename_ = Named(new QPushButton, ui::DomainsRename);
    edit_ = Named(new QPushButton, ui::DomainsEdit);
    promote_ = Named(new QPushButton, ui::DomainsPromote);
    delete_ = Named(new QPushButton, ui::DomainsDelete);
    domains_ = new NameList(Named(new QListWidget, ui::DomainsList), promote_, {rename_, edit_, delete_});
    label_->setBuddy(domains_->List());
    // Enter in the notebook must not press whichever button had focus last.
    for (QPushButton* b : {add_, rename_, edit_, promote_, delete_}) b->setAutoDefault(false);

    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {add_, rename_, edit_, promote_, delete_}) buttons->addWidget(b);
    buttons->addStretch(1);
    auto* row = new QHBoxLayout;
    row->addWidget(domains_->List(), 1);
    row->addLayout(buttons);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label_);
    layout->addLayout(row, 1);
    layout->addWidget(notice_);
    layout->addWidget(reach_);
    layout->addWidget(explain_);

    connect(add_, &QPushButton::clicked, this, &DomainsPage::Add);
    connect(rename_, &QPushButton::clicked, this, &DomainsPage::Rename);
    connect(edit_, &QPushButton::clicked, this, &DomainsPage::Edit);
    connect(delete_, &QPushButton::clicked, domains_, &NameList::RemoveSelected);
    // A double click or Enter on a domain edits it; Enter may come on the
    // keyboard's current entry before anything was selected.
    connect(domains_->List(), &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        item->setSelected(true);
        Edit();
    });
    connect(domains_, &NameList::Changed, this, [this] {
        changed_ = true;
        ShowUnreachable();
    });
    Load();
}

void DomainsPage::Load() {
    store_.Open();
    std::vector<std::string> names = store_.ReadStringList(schema::SysApp, schema::Domains.key, NameCapacity);
    // The host names the server reads for each domain, for the reach check.
    for (const auto& name : names) hosts_[name] = store_.ReadStringList(name, schema::Names.key, NameCapacity);
    store_.Close();
    domains_->SetNames(names);
    ShowUnreachable();
}

void DomainsPage::ReadHosts(const std::string& name) {
    store_.Open();
    hosts_[name] = store_.ReadStringList(name, schema::Names.key, NameCapacity);
    store_.Close();
}

void DomainsPage::ShowUnreachable() {
    std::vector<DomainHosts> domains;
    for (const auto& name : domains_->Names()) {
        auto known = hosts_.find(name);
        domains.push_back({name, known != hosts_.end() ? known->second : std::vector<std::string>{}});
    }
    auto unreachable = UnreachableDomains(domains);
    QStringList lines;
    for (size_t i = 0; i < unreachable.size(); ++i) {
        if (!unreachable[i]) continue;
        lines << PageText("Domains.Unreachable", ShownText(domains[i].name).toStdString(),
                          ShownText(domains[*unreachable[i]].name).toStdString());
    }
    reach_->setText(lines.join('\n'));
    reach_->setVisible(!lines.isEmpty());
}

void DomainsPage::SetLabels() {
    label_->setText(PageText("Domains.Label"));
    explain_->setText(PageText("Domains.explain"));
    add_->setText(PageText("Buttons.Add"));
    rename_->setText(PageText("Buttons.Rename"));
    edit_->setText(PageText("Buttons.Edit"));
    promote_->setText(PageText("Buttons.Promote"));
    delete_->setText(PageText("Buttons.Delete"));
    NameBuddies(this);
    ShowUnreachable();
}

bool DomainsPage::Acceptable(const std::string& name) {
    // "$SYS" holds the server-wide settings, and a second entry of a name
    // would share the first one's keys: a rename would then move them away.
    auto names = domains_->Names();
    bool taken = name == "$SYS" || !PlainName(name) || std::find(names.begin(), names.end(), name) != names.end();
    notice_->setText(taken ? PageText("Domains.NameTaken", ShownText(name).toStdString()) : QString());
    notice_->setVisible(taken);
    return !taken;
}

void DomainsPage::Add() {
    std::string name = AskOneLine(this, Text("Domains.EnterName"), {}, NameCapacity);
    if (name.empty() || !Acceptable(name)) return;
    // With nothing selected: at the end, where the server tries it first.
    domains_->InsertAfterSelected(name, true);
    OpenDomainEditor(this, store_, name);
    ReadHosts(name);
    ShowUnreachable();
}

void DomainsPage::Rename() {
    auto old = domains_->Selected();
    if (!old) return;
    std::string shown = domains_->SelectedText().toStdString();
    std::string name = AskOneLine(this, Text("Domains.NewName"), shown, NameCapacity);
    // An empty name would end the stored list at its place: keep the old one.
    // A name given back as it was shown is the old name, whatever its bytes.
    if (name.empty() || name == shown || name == *old || !Acceptable(name)) return;
    domains_->ReplaceSelected(name);
    // The domain keeps its root, CGI directory and host names under the new name.
    store_.Open();
    store_.RenameApp(*old, name);
    store_.Close();
    hosts_[name] = hosts_[*old];
    ShowUnreachable();
}

void DomainsPage::Edit() {
    auto name = domains_->Selected();
    if (!name) return;
    OpenDomainEditor(this, store_, *name);
    ReadHosts(*name);
    ShowUnreachable();
}

void DomainsPage::SavePage() {
    if (!changed_) return;
    std::string list = EncodeStringList(domains_->Names());
    store_.Open();
    store_.PutBinary(schema::SysApp, schema::Domains.key, list.data(), list.size());
    store_.Close();
}

}  // namespace bx::setup
