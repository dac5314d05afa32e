#pragma once
// The items of a server's configuration file, reached for one remote
// command at a time: each read sees the file as it is now, each write or
// delete is one committed change of the configuration library.
#include <optional>
#include <string>
#include <string_view>

#include "remoted/served_paths.h"

namespace bx::remoted {

enum class FileState { Ready, Created, Failed };

struct PreparedFile {
    FileState state = FileState::Failed;
    std::string detail;  // why it failed
};

// Makes the file usable without ever replacing a server's configuration:
// a valid file is used; a damaged one (or one that cannot be read) is
// refused and left where it is; a missing one is refused when otherForm
// (the same file in the other form, which the server then reads) exists,
// and created empty only when neither exists. Anything but a regular file
// (or a link to one) is refused.
PreparedFile PrepareConfigFile(const std::string& path, const std::string& otherForm);

// Size and bytes of an item (an empty key reads the application's key
// list, an empty application the list of applications); nullopt when absent.
std::optional<size_t> ItemSize(const std::string& path, std::string_view app, std::string_view key);
std::optional<std::string> ItemValue(const std::string& path, std::string_view app, std::string_view key);

// One committed change each; false with a reason when nothing was changed.
// A write that would take the file past the library's largest file is
// refused, and so is any change that would put an HTML root or CGI
// directory outside the confinement.
bool WriteItem(const std::string& path, std::string_view app, std::string_view key, std::string_view bytes,
               const Confinement& confinement, std::string& error);
// An empty key deletes the whole application.
bool DeleteItem(const std::string& path, std::string_view app, std::string_view key, const Confinement& confinement,
                std::string& error);

}  // namespace bx::remoted
