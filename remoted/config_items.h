#pragma once
// The items of a server's configuration file, reached for one remote
// command at a time: each read sees the file as it is now, each write or
// delete is one committed change of the configuration library.
#include <optional>
#include <string>
#include <string_view>

namespace bx::remoted {

enum class FileState { Ready, Created, MovedAside, Failed };

struct PreparedFile {
    FileState state = FileState::Failed;
    std::string detail;  // the damaged file's new name, or why it failed
};

// Makes the file usable, as a local Setup does: a missing file is created
// empty; a damaged one is first moved aside. Anything but a regular file
// (or a link to one) is refused.
PreparedFile PrepareConfigFile(const std::string& path);

// Size and bytes of an item (an empty key reads the application's key
// list, an empty application the list of applications); nullopt when absent.
std::optional<size_t> ItemSize(const std::string& path, std::string_view app, std::string_view key);
std::optional<std::string> ItemValue(const std::string& path, std::string_view app, std::string_view key);

// One committed change each; false with a reason when nothing was changed.
// A write that would take the file past the library's largest file is refused.
bool WriteItem(const std::string& path, std::string_view app, std::string_view key, std::string_view bytes,
               std::string& error);
// An empty key deletes the whole application.
bool DeleteItem(const std::string& path, std::string_view app, std::string_view key, std::string& error);

}  // namespace bx::remoted
