#pragma once
// The Domains page: the ordered list of virtual domains.
#include <map>
#include <string>
#include <vector>

#include "setup/pages/page.h"

class QLabel;
class QPushButton;

namespace bx::setup {

class ConfigStore;
class NameList;

class DomainsPage : public NotebookPage {
    Q_OBJECT
public:
    DomainsPage(ConfigStore& store, QWidget* parent = nullptr);
    void SetLabels() override;
    // Writes "$SYS"/"Domains" only when the list was changed.
    void SavePage() override;

private:
    void Load();
    void Add();
    void Rename();
    void Edit();
    // False (and a notice shown) for a name that must not become a domain.
    bool Acceptable(const std::string& name);
    // Reads a domain's host names again (after its editor closed).
    void ReadHosts(const std::string& name);
    // Warns of the domains that an earlier-tried one shadows completely.
    void ShowUnreachable();

    ConfigStore& store_;
    QLabel *label_, *explain_, *notice_, *reach_;
    NameList* domains_;
    QPushButton *add_, *rename_, *edit_, *promote_, *delete_;
    bool changed_ = false;
    // Each domain's stored host names, by its name's bytes.
    std::map<std::string, std::vector<std::string>> hosts_;
};

}  // namespace bx::setup
