#pragma once
// The domain editor: one domain's HTML root, CGI directory, host names,
// its own certificate and key for the secure server, and its redirect to it.
#include <string>
#include <string_view>

class QWidget;

namespace bx::setup {

class ConfigStore;

// Domain and host names: at most 255 bytes as Setup edits them.
inline constexpr size_t NameCapacity = 256;

// Runs the editor modally for `domain`; OK writes the domain's items,
// Cancel (or closing the window) writes nothing.
void OpenDomainEditor(QWidget* owner, ConfigStore& store, std::string_view domain);

}  // namespace bx::setup
