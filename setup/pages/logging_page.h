#pragma once
// The Logging page: the common log and the transaction log's outputs.
#include <cstdint>
#include <optional>
#include <string>

#include "setup/pages/page.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;

namespace bx::setup {

class ConfigStore;

class LoggingPage : public NotebookPage {
    Q_OBJECT
public:
    LoggingPage(ConfigStore& store, QWidget* parent = nullptr);
    void SetLabels() override;
    void SavePage() override;

private:
    void Load();
    void ApplyEnabling();
    uint32_t Level() const;

    ConfigStore& store_;

    QGroupBox *transferGroup_, *transactionGroup_;
    QCheckBox *commonLog_, *disk_, *screen_, *pipe_, *syslog_, *extra_;
    QLineEdit *commonLogName_, *transLogName_, *syslogHost_;
    QLabel *detailedLogTo_, *transLogNameLabel_, *syslogHostLabel_;
    // What was shown at load (read, or what the server uses without the
    // item): only what the user changed from it is written.
    bool commonLogShown_ = false;
    uint32_t levelShown_ = 0;
    std::optional<std::string> commonLogNameRead_, transLogNameRead_, syslogHostRead_;
};

}  // namespace bx::setup
