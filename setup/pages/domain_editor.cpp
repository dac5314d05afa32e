#include "setup/pages/domain_editor.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#include <optional>
#include <vector>

#include "common/config/vellum.h"
#include "common/config/schema.h"
#include "setup/pages/byte_text.h"
#include "setup/pages/name_list.h"
#include "setup/pages/named.h"
#include "setup/pages/one_line_dialog.h"
#include "setup/pages/page.h"
#include "setup/pages/page_colours.h"
#include "setup/pages/text_items.h"
#include "setup/ui/language.h"
#include "setup/ui/modal_seam.h"
#include "setup/ui/window_settings.h"
#include "setup/store/config_store.h"

namespace bx::setup {
namespace {

class DomainEditorDialog : public QDialog {
public:
    DomainEditorDialog(QWidget* owner, ConfigStore& store, std::string_view domain)
        : QDialog(owner), store_(store), domain_(domain) {
        Named(this, ui::DomainEditor);
        rootLabel_ = Named(new QLabel, ui::DomainEditorRootLabel);
        root_ = Named(new QLineEdit, ui::DomainEditorRoot);
        cgiDirLabel_ = Named(new QLabel, ui::DomainEditorCGIDirLabel);
        cgiDir_ = Named(new QLineEdit, ui::DomainEditorCGIDir);
        hostsLabel_ = Named(new QLabel, ui::DomainEditorHostsLabel);
        hosts_ =
            new NameList(Named(new QListWidget, ui::DomainEditorHosts), Named(new QPushButton, ui::DomainEditorPromote),
                         {Named(new QPushButton, ui::DomainEditorDelete)});
        add_ = Named(new QPushButton, ui::DomainEditorAdd);
        ok_ = Named(new QPushButton, ui::DomainEditorOk);
        cancel_ = Named(new QPushButton, ui::DomainEditorCancel);
        rootLabel_->setBuddy(root_);
        cgiDirLabel_->setBuddy(cgiDir_);
        hostsLabel_->setBuddy(hosts_->List());
        rootCheck_ = Named(new QLabel, ui::DomainEditorRootCheck);
        cgiCheck_ = Named(new QLabel, ui::DomainEditorCGICheck);
        hostCheck_ = Named(new QLabel, ui::DomainEditorHostCheck);
        certificateLabel_ = Named(new QLabel, ui::DomainEditorTLSCertificateLabel);
        certificate_ = Named(new QLineEdit, ui::DomainEditorTLSCertificate);
        keyLabel_ = Named(new QLabel, ui::DomainEditorTLSKeyLabel);
        key_ = Named(new QLineEdit, ui::DomainEditorTLSKey);
        redirect_ = Named(new QCheckBox, ui::DomainEditorRedirect);
        certificateLabel_->setBuddy(certificate_);
        keyLabel_->setBuddy(key_);
        for (QLabel* check : {rootCheck_, cgiCheck_, hostCheck_}) {
            check->setWordWrap(true);
            check->setVisible(false);
            ShowAsWarning(check);
        }
        ok_->setDefault(true);
        for (QPushButton* b : {add_, hosts_->Promote(), hosts_->SelectionButtons()[0], cancel_})
            b->setAutoDefault(false);

        auto* form = new QFormLayout;
        form->addRow(rootLabel_, root_);
        form->addRow(rootCheck_);
        form->addRow(cgiDirLabel_, cgiDir_);
        form->addRow(cgiCheck_);
        auto* listButtons = new QVBoxLayout;
        for (QPushButton* b : {add_, hosts_->Promote(), hosts_->SelectionButtons()[0]}) listButtons->addWidget(b);
        listButtons->addStretch(1);
        auto* listRow = new QHBoxLayout;
        listRow->addWidget(hosts_->List(), 1);
        listRow->addLayout(listButtons);
        auto* endButtons = new QHBoxLayout;
        endButtons->addStretch(1);
        endButtons->addWidget(ok_);
        endButtons->addWidget(cancel_);
        auto* layout = new QVBoxLayout(this);
        layout->addLayout(form);
        layout->addWidget(hostsLabel_);
        layout->addLayout(listRow, 1);
        layout->addWidget(hostCheck_);
        // The secure server: below the host names, which most edits are about.
        auto* secure = new QFormLayout;
        secure->addRow(certificateLabel_, certificate_);
        secure->addRow(keyLabel_, key_);
        secure->addRow(redirect_);
        layout->addLayout(secure);
        layout->addLayout(endButtons);
        setTabOrder(root_, cgiDir_);
        setTabOrder(cgiDir_, hosts_->List());
        setTabOrder(hosts_->List(), add_);
        setTabOrder(add_, hosts_->Promote());
        setTabOrder(hosts_->Promote(), hosts_->SelectionButtons()[0]);
        setTabOrder(hosts_->SelectionButtons()[0], certificate_);
        setTabOrder(certificate_, key_);
        setTabOrder(key_, redirect_);
        setTabOrder(redirect_, ok_);

        connect(add_, &QPushButton::clicked, this, [this] { Add(); });
        connect(hosts_->SelectionButtons()[0], &QPushButton::clicked, this, [this] { hosts_->RemoveSelected(); });
        // A double click or Enter on a host name acts as OK.
        connect(hosts_->List(), &QListWidget::itemActivated, this, [this] { ok_->click(); });
        connect(ok_, &QPushButton::clicked, this, [this] {
            Save();
            accept();
        });
        connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
        connect(root_, &QLineEdit::textChanged, this, [this] { CheckDirectories(); });
        connect(cgiDir_, &QLineEdit::textChanged, this, [this] { CheckDirectories(); });
        connect(hosts_, &NameList::Changed, this, [this] { CheckHosts({}); });
    }

    void SetLabels() {
        setWindowTitle(PageText("DomainEd.Title", ShownText(domain_).toStdString()));
        rootLabel_->setText(PageText("DomainEd.RootLabel"));
        cgiDirLabel_->setText(PageText("DomainEd.CGIDirLabel"));
        hostsLabel_->setText(PageText("DomainEd.HostlistLabel"));
        certificateLabel_->setText(PageText("DomainEd.TLSCertificate"));
        keyLabel_->setText(PageText("DomainEd.TLSKey"));
        // Empty: the server-wide pair of the Basic page applies.
        certificate_->setPlaceholderText(PageText("DomainEd.TLSServerWide"));
        key_->setPlaceholderText(PageText("DomainEd.TLSServerWide"));
        redirect_->setText(PageText("DomainEd.RedirectToHTTPS"));
        add_->setText(PageText("Buttons.Add"));
        hosts_->Promote()->setText(PageText("Buttons.Promote"));
        hosts_->SelectionButtons()[0]->setText(PageText("Buttons.Delete"));
        ok_->setText(PageText("Buttons.OK"));
        cancel_->setText(PageText("Buttons.Cancel"));
        NameBuddies(this);
        CheckDirectories();
        CheckHosts({});
    }

    void Load() {
        store_.Open();
        rootRead_ = LoadTextItem(store_, domain_, schema::HTMLRoot.key, root_, schema::DefaultHTMLRoot);
        cgiDirRead_ = LoadTextItem(store_, domain_, schema::CGIDir.key, cgiDir_, schema::DefaultCGIDir);
        certificateRead_ = LoadTextItem(store_, domain_, schema::DomainTLSCertificate.key, certificate_, {});
        keyRead_ = LoadTextItem(store_, domain_, schema::DomainTLSKey.key, key_, {});
        uint8_t redirect = 0;
        redirectShown_ = store_.Get(domain_, schema::RedirectToHTTPS.key, redirect) && redirect != 0;
        redirect_->setChecked(redirectShown_);
        std::vector<std::string> names;
        if (store_.ItemSize(domain_, schema::NamesSet.key) == 1u) {
            names = store_.ReadStringList(domain_, schema::Names.key, NameCapacity);
        } else {
            // Never saved: propose every host below the domain's name.
            names.push_back("*." + domain_);
        }
        store_.Close();
        hosts_->SetNames(names);
        CheckDirectories();
        CheckHosts({});
    }

protected:
    void contextMenuEvent(QContextMenuEvent* event) override {
        QMenu menu(this);
        QAction* fontAction = menu.addAction(PageText("Menu.Font"));
        // A menu closed without a choice returns null, which differs from fontAction and ends here
        // too.
        if (menu.exec(event->globalPos()) != fontAction) return;
        if (auto font = AskFont(this, this->font())) {
            setFont(*font);
            // Told through the page that opened the editor.
            for (QWidget* up = parentWidget(); up != nullptr; up = up->parentWidget()) {
                if (auto* page = qobject_cast<NotebookPage*>(up)) {
                    emit page->FontChanged(this, FontGroup::DomainEditor);
                    break;
                }
            }
        }
    }

private:
    void Add() {
        std::string name = AskOneLine(this, Text("Local.EnterName"), {}, NameCapacity);
        // An empty answer adds nothing and leaves the warnings as they are.
        if (name.empty()) return;
        if (!HostName(name)) {
            CheckHosts(name);
            return;
        }
        hosts_->InsertAfterSelected(name);
    }

    // A name with a blank or "/" can never be a request's host.
    static bool HostName(const std::string& name) {
        return PlainName(name) && name.find_first_of(" \t/") == std::string::npos;
    }

    // A refused name, or a list that selects nothing.
    void CheckHosts(const std::string& refused) {
        QString text;
        // A refused name goes before the empty-list warning, as it answers what the user has just
        // done.
        if (!refused.empty()) {
            text = PageText("DomainEd.BadHost", ShownText(refused).toStdString());
        } else if (hosts_->List()->count() == 0) {
            text = PageText("DomainEd.NoHosts");
        }
        hostCheck_->setText(text);
        hostCheck_->setVisible(!text.isEmpty());
    }

    // Directories that do not exist here; the server reads them on its own
    // machine, so nothing is checked for a remote configuration.
    void CheckDirectories() {
        auto trimmed = [](QString path) {
            // Drops one trailing separator, so "html/" is checked and shown as "html".
            if (path.endsWith('/') || path.endsWith('\\')) path.chop(1);
            return path;
        };
        auto absolute = [](const QString& path) { return path.startsWith('/') || path.startsWith('\\'); };
        QString root = trimmed(root_->text());
        // With the working directory /srv, the root "html" is checked as /srv/html, and an empty
        // root as /srv itself.
        QString rootPath = absolute(root) ? root : QDir::current().absoluteFilePath(root.isEmpty() ? "." : root);
        QString cgi = trimmed(cgiDir_->text());
        // A relative CGI directory lies below the root: "cgi-bin" under /srv/html gives
        // /srv/html/cgi-bin. An edit of the root can therefore change this warning too, which is
        // why both fields lead to this method.
        QString cgiPath = absolute(cgi) ? cgi : rootPath + "/" + cgi;
        bool local = !store_.IsRemote();
        ShowMissing(rootCheck_, local && !QFileInfo(rootPath).isDir(), root);
        // The root is named much as it was typed, but the CGI directory by its full path, because
        // that depends on the root as well.
        ShowMissing(cgiCheck_, local && !QFileInfo(cgiPath).isDir(), QDir::cleanPath(cgiPath));
    }

    static void ShowMissing(QLabel* check, bool missing, const QString& path) {
        check->setText(missing ? PageText("DomainEd.MissingDir", path.toStdString()) : QString());
        check->setVisible(missing);
    }

    void Save() {
        store_.Open();
        SaveTextItem(store_, domain_, schema::HTMLRoot.key, root_, rootRead_, schema::DefaultHTMLRoot);
        SaveTextItem(store_, domain_, schema::CGIDir.key, cgiDir_, cgiDirRead_, schema::DefaultCGIDir);
        SaveOptionalTextItem(store_, domain_, schema::DomainTLSCertificate.key, certificate_, certificateRead_);
        SaveOptionalTextItem(store_, domain_, schema::DomainTLSKey.key, key_, keyRead_);
        if (bool redirect = redirect_->isChecked(); redirect != redirectShown_)
            store_.Put(domain_, schema::RedirectToHTTPS.key, static_cast<uint8_t>(redirect));
        std::string list = EncodeStringList(hosts_->Names());
        store_.PutBinary(domain_, schema::Names.key, list.data(), list.size());
        store_.Put(domain_, schema::NamesSet.key, static_cast<uint8_t>(1));
        store_.Close();
    }

    ConfigStore& store_;
    std::string domain_;
    QLabel *rootLabel_, *cgiDirLabel_, *hostsLabel_, *rootCheck_, *cgiCheck_, *hostCheck_, *certificateLabel_,
        *keyLabel_;
    QLineEdit *root_, *cgiDir_, *certificate_, *key_;
    QCheckBox* redirect_;
    NameList* hosts_;
    QPushButton *add_, *ok_, *cancel_;
    std::optional<std::string> rootRead_, cgiDirRead_, certificateRead_, keyRead_;
    bool redirectShown_ = false;
};

}  // namespace

void OpenDomainEditor(QWidget* owner, ConfigStore& store, std::string_view domain) {
    DomainEditorDialog dialog(owner, store, domain);
    RestoreWindowPosition(&dialog, "DomainEditor");
    RestoreWindowSettings(&dialog, "DomainDlg");
    dialog.SetLabels();
    dialog.Load();
    // The result is not needed, since the OK handler has already saved. The window settings below
    // are stored after Cancel as well.
    RunModal(dialog);
    SaveWindowSettings(&dialog, "DomainDlg", true);
}

}  // namespace bx::setup
