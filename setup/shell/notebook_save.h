#pragma once
// Saving the notebook's edits when it closes: a file changed by another
// program since it was read is not overwritten without asking, and a
// failed write keeps the notebook open with Retry, Save to a local copy
// and Discard.
#include <cstddef>
#include <functional>
#include <string>

class QWidget;

namespace bx::setup {

class ConfigStore;
class EditSession;

struct NotebookOutcome {
    bool saved = false;      // the file holds the edits (also when there were none)
    bool discarded = false;  // the user chose to drop the edits
    int exitStatus = 0;      // non-zero when edits did not reach the file after a failure
    std::string summary;     // what was written, for the status line
};

// Called on the window's thread with the items written so far and in all.
using SaveProgress = std::function<void(size_t done, size_t total)>;

// Conflicts, the commit and the failure dialog. False when the user went
// back to the notebook (nothing decided yet); outcome set otherwise. The
// file is read and written off the window's thread; RemoteCancel (the
// notebook's Cancel) ends the attempt at once, as a failed write.
bool SaveEdits(QWidget* parent, EditSession& session, ConfigStore& backend, NotebookOutcome& outcome,
               const SaveProgress& progress = {});

// The name of a local copy beside the working directory's files:
// "Bramblex-unsaved-<yyyymmdd-hhmmss>.tni" for "Bramblex.tni".
std::string LocalCopyName(const std::string& fileName);

}  // namespace bx::setup
