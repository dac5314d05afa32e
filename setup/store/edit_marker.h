#pragma once
// Setups editing the configuration of one folder mark it, so that a
// Setup started there meanwhile can say so at once: a shared lock on the
// folder itself (the configuration file is replaced by every save, the
// folder stays), held from a local GO until the program ends.
#include <optional>
#include <string>

namespace bx::setup {

// Marks the working directory as being edited by this process.
void MarkLocalEditing();
void UnmarkLocalEditing();
// The process of another Setup editing the files of directory (0 when
// its number cannot be told); nullopt when none does.
std::optional<long> OtherLocalEditor(const std::string& directory = ".");

}  // namespace bx::setup
