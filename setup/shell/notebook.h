#pragma once
// The main notebook: Basic, Domains, Logging and About pages in a
// QTabWidget. RunNotebook runs it modally and returns after it was closed
// and every page saved.
#include <string_view>

class QWidget;

namespace bx::setup {

class ConfigStore;

// The pages read and write the configuration through store.
void RunNotebook(QWidget* owner, ConfigStore& store);

// Font groups under application "Font" in the Setup settings file.
enum class FontGroup { None = 0, MainNotebook = 1, DomainEditor = 2 };
// Called by a page whose font the user changed: stores the font of the
// group and applies it to every page (only while the notebook is built).
void StorePageFont(QWidget* window, FontGroup group);

}  // namespace bx::setup
