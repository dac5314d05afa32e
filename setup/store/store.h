#pragma once
// The files Setup works on: their names, opening a local file without
// ever overwriting a damaged one, the INI/TNI choice and the helpers of
// the Setup settings file. The configuration file itself is edited through
// a ConfigStore (config_store.h).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/config/vellum.h"

namespace bx::setup {

// "Bramblex.ini"/"Bramblex.tni" and "Setup.ini"/"Setup.tni", fixed at start-up.
void StoreSetFileNames(bool useTNI);
const std::string& ServerFileName();
const std::string& SetupFileName();

// Opens a local file (configuration or settings), creating it when it is
// missing. A damaged file is never overwritten: it is moved aside first
// ("<name>.damaged-<stamp>") and StoreLastNotice says so; when it cannot be
// moved, the handle stays not valid.
VellumHandle OpenOrCreateFile(const std::string& fileName);
// OpenOrCreateFile(SetupFileName()).
VellumHandle OpenSetupSettings();
// The latest notice for the user ("" when none), in the current language:
// a damaged file moved aside, or one that could not be.
std::string StoreLastNotice();
void StoreClearNotice();

// Start-up only, on local files: decided and the form.
bool StoreChooseDefault(std::string_view programName, bool& useTNI);
void StoreCommitChoice(std::string_view programName, bool useTNI);

// Setup settings file helpers (always local, on an open handle).
std::optional<uint32_t> ReadSettingNumber(const VellumHandle& handle, std::string_view app, std::string_view key);
void WriteSettingNumber(VellumHandle& handle, std::string_view app, std::string_view key, uint32_t number);

}  // namespace bx::setup
