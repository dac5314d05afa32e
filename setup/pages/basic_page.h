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
inline constexpr int LanguageEntryCapacity = 32;

class BasicPage : public NotebookPage {
    Q_OBJECT
public:
    BasicPage(ConfigStore& store, QWidget* parent = nullptr);
    void SetLabels() override;
    void SavePage() override;

private:
    void Load();
    ConfigStore& store_;
    void OnLanguageText(const QString& text);
    void ShowRangeHint(NumberEntry* entry, bool refused);

    QGroupBox* serverGroup_;
    QLabel *portLabel_, *timeoutLabel_, *maxClientsLabel_, *languageLabel_, *hint_;
    NumberEntry *port_, *timeout_, *maxClients_;
    QCheckBox* resolveIP_;
    QComboBox* language_;
    // Comparison values: what was read at load, else these odd start values.
    uint32_t portRead_ = 0, timeoutRead_ = 0, maxClientsRead_ = 99;
    bool resolveIPRead_ = false;
};

}  // namespace bx::setup
