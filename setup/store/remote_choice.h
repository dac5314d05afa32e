#pragma once
// The INI/TNI choice made against the remote service after logging in, by
// the same rule as for local files: the form that exists; when both do,
// the "$SYS"/"UseTNI" each of them records. Nothing is created: "X" asks
// whether a file is there.
#include <optional>
#include <string>

namespace bx::setup {

struct RemoteFormChoice {
    bool answered = false;  // the service answered every question
    bool decided = false;   // false: both files exist and their records disagree
    bool useTNI = true;
    bool exists = false;       // the chosen form is in the directory
    bool otherExists = false;  // the other form is
};

// given: the command line's I or T, which fixes the form. When neither
// file exists the text form is proposed.
RemoteFormChoice ChooseRemoteForm(std::optional<bool> given);

// "Bramblex.tni" or "Bramblex.ini".
std::string ServerFileNameFor(bool useTNI);

}  // namespace bx::setup
