#pragma once
// The Basic page: ports, time-out, client limit, host-name lookup and
// listening family of the server, the secure (HTTPS) server with its
// certificate and key, and the language of Setup itself.
#include <cstdint>
#include <optional>
#include <string>

#include "setup/pages/page.h"
#include "setup/pages/server_ports.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;

namespace bx::setup {

class ConfigStore;
class NumberEntry;

// Number entries hold 0..32767; a port may use every TCP port.
inline constexpr uint32_t NumberEntryMaximum = 32767;
inline constexpr uint32_t PortEntryMaximum = 65535;

class BasicPage : public NotebookPage {
    Q_OBJECT
public:
    BasicPage(ConfigStore& store, QWidget* parent = nullptr);
    void SetLabels() override;
    void SavePage() override;
    QStringList Problems() const override;

private:
    void Load();
    void OnLanguageChosen(int index);
    // The hint below the fields: a refused keystroke, or a field that
    // cannot be saved as it stands.
    void ShowRangeHint(NumberEntry* entry, bool refused);
    // The secure server's fields follow its check box.
    void ApplyEnabling();

    ConfigStore& store_;

    QGroupBox* serverGroup_;
    QLabel *portLabel_, *securePortLabel_, *certificateLabel_, *keyLabel_, *timeoutLabel_, *maxClientsLabel_,
        *languageLabel_, *hint_;
    NumberEntry *port_, *securePort_, *timeout_, *maxClients_;
    QCheckBox *https_, *resolveIP_, *ipv4Only_;
    QLineEdit *certificate_, *key_;
    QComboBox* language_;
    // What was shown at load (read, or what the server uses without the
    // item): only what the user changed from it is written.
    ServerPorts portsShown_;
    uint32_t timeoutShown_ = 0, maxClientsShown_ = 0;
    bool resolveIPShown_ = false, ipv4OnlyShown_ = false;
    std::optional<std::string> certificateRead_, keyRead_;
};

}  // namespace bx::setup
