#pragma once
// The Basic page: port, time-out, client limit, host-name lookup of the
// server, and the language of Setup itself.
#include <cstdint>

#include "setup/pages/page.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;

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

    ConfigStore& store_;

    QGroupBox* serverGroup_;
    QLabel *portLabel_, *timeoutLabel_, *maxClientsLabel_, *languageLabel_, *hint_;
    NumberEntry *port_, *timeout_, *maxClients_;
    QCheckBox* resolveIP_;
    QComboBox* language_;
    // What was shown at load (read, or what the server uses without the
    // item): only what the user changed from it is written.
    uint32_t portShown_ = 0, timeoutShown_ = 0, maxClientsShown_ = 0;
    bool resolveIPShown_ = false;
};

}  // namespace bx::setup
