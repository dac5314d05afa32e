/*
 * Carries the edit session's changes to the configuration file and turns the result into the
 * outcome its caller reports. SaveEdits looks for conflicts once, asks before overwriting, then
 * loops over commit and failure question until the edits are written, copied to a local file,
 * dropped, or the user goes back. Store work goes through one helper that runs it in the
 * background, while the message boxes run in between on the calling thread. The small helpers word
 * item lists and name the local copy.
 */
#include "setup/shell/notebook_save.h"

#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <ctime>

#include "common/config/schema.h"
#include "setup/shell/background_work.h"
#include "setup/ui/modal_seam.h"
#include "setup/ui/object_names.h"
#include "setup/ui/ui_text.h"
#include "setup/store/edit_session.h"
#include "setup/store/remote_client.h"

namespace bx::setup {
namespace {

// Items named in a message; the rest are counted.
constexpr size_t NamedItemsLimit = 8;

// An empty key stands for the application itself and is tested first, so "$SYS" with no key gives
// "$SYS". Otherwise app "A" with key "B" gives "A/B", and "$SYS" with key "B" gives just "B".
std::string ItemName(const std::string& app, const std::string& key) {
    if (key.empty()) return app;
    return app == "$SYS" ? key : app + "/" + key;
}

// The number in parentheses is the size of the whole list, not of the part left out: ten items
// give eight names and then ", ... (10)". Exactly eight items give eight names and no suffix. The
// name callback words one item, so conflicts and written changes share this code.
template <class List, class Name>
std::string NameList(const List& list, Name name) {
    std::string text;
    size_t n = 0;
    for (const auto& item : list) {
        if (n == NamedItemsLimit) {
            text += ", ... (" + std::to_string(list.size()) + ")";
            break;
        }
        if (n++ > 0) text += ", ";
        text += name(item);
    }
    return text;
}

// The box owns the button. The returned pointer is for comparing with clickedButton() while the
// box still exists.
QPushButton* AddButton(QMessageBox& box, const ControlName& control, const QString& text, QMessageBox::ButtonRole role) {
    QPushButton* button = box.addButton(text, role);
    button->setObjectName(ObjectName(control));
    return button;
}

// Overwrite (true) or back to the notebook (false).
bool AskOverwrite(QWidget* parent, const EditSession& session, const std::vector<ItemConflict>& conflicts) {
    QMessageBox box(QMessageBox::Warning, UiText("Save.title", "Saving"),
                    QString::fromStdString(TextOrEnglish(
                        "Save.conflict", "Another program changed %a since Setup read it: %b. Overwrite with your values?",
                        session.FileName(),
                        NameList(conflicts, [](const ItemConflict& c) { return ItemName(c.app, c.key); }))),
                    QMessageBox::NoButton, parent);
    box.setObjectName(ObjectName(ui::Conflict));
    QPushButton* overwrite = AddButton(box, ui::ConflictOverwrite, UiText("Save.overwrite", "&Overwrite"),
                                       QMessageBox::DestructiveRole);
    QPushButton* back = AddButton(box, ui::ConflictBack, UiText("Save.back", "&Back to the notebook"),
                                  QMessageBox::RejectRole);
    // Back is both the default and the escape button, so neither Enter on the untouched box nor
    // Esc can overwrite the other program's values.
    box.setDefaultButton(back);
    box.setEscapeButton(back);
    RunModal(box);
    return box.clickedButton() == overwrite;
}

std::string Stamp() {
    char text[32];
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

}  // namespace

std::string LocalCopyName(const std::string& fileName) {
    // Splits at the last dot, so "a.b.INI" becomes "a.b-unsaved-<stamp>.ini"; a name without a dot
    // gets ".tni". Only the extension is lowered, and only A to Z, whatever the locale.
    size_t dot = fileName.rfind('.');
    std::string stem = dot == std::string::npos ? fileName : fileName.substr(0, dot);
    std::string ext = dot == std::string::npos ? ".tni" : fileName.substr(dot);
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return stem + "-unsaved-" + Stamp() + ext;
}

bool SaveEdits(QWidget* parent, EditSession& session, ConfigStore& backend, NotebookOutcome& outcome,
               const SaveProgress& progress) {
    // Runs off the window's thread, bounded as a whole for a remote file.
    auto offThread = [&backend](const std::function<void()>& work) {
        // A cancel left from an earlier attempt would otherwise make report stop a retried commit
        // at once.
        RemoteClearCancel();
        if (backend.IsRemote()) RemoteSetDeadline(RemoteWorkDeadlineMs);
        // Must return only after the work is done: the callers' lambdas fill conflicts and result
        // by reference, and both are read right afterwards.
        RunInBackground(work);
        RemoteSetDeadline(0);
    };
    auto report = [parent, &progress](size_t done, size_t total) {
        // The inner lambda takes its own copy of progress and the counts, so it does not depend on
        // this call's variables when it runs on the window's thread.
        if (progress) OnWindowThread(parent, [progress, done, total] { progress(done, total); });
        return !RemoteCancelled();
    };
    std::vector<ItemConflict> conflicts;
    offThread([&] { conflicts = session.FindConflicts(backend); });
    // Asked once, before the loop, so Retry does not repeat the question. Going back leaves
    // outcome untouched.
    if (!conflicts.empty() && !AskOverwrite(parent, session, conflicts)) return false;
    QString extra;  // a failed copy, shown with the next question
    while (true) {
        // Fresh for each attempt, so a failure reason cannot carry over into the next one.
        CommitResult result;
        offThread([&] { result = session.Commit(backend, report); });
        if (result.cancelled && result.reason.empty())
            result.reason = TextOrEnglish("Save.cancelled", "cancelled before every change was written");
        if (result.ok) {
            outcome.saved = true;
            // Having nothing to write still counts as saved.
            if (result.written.empty()) {
                outcome.summary = TextOrEnglish("Save.nothing", "No changes to save in %a.", session.FileName());
            } else {
                outcome.summary = TextOrEnglish(
                    "Save.saved", "Saved %a: %b.", session.FileName(),
                    NameList(result.written, [](const ItemChange& c) { return ItemName(c.app, c.key); }));
                // Read only at start: the running server keeps its sockets.
                auto listening = [](const ItemChange& c) {
                    return c.app == schema::SysApp &&
                           (c.key == schema::ServerPort.key || c.key == schema::ServerPort2.key ||
                            c.key == schema::Enable.key || c.key == schema::IPv4Only.key);
                };
                if (std::any_of(result.written.begin(), result.written.end(), listening))
                    outcome.summary += " " + TextOrEnglish("Save.restart",
                                                           "The new ports, servers or listening family take effect "
                                                           "when the server is restarted.");
            }
            return true;
        }
        // The failed item is added after the file name only when it says more than the file name
        // itself, which would otherwise appear twice.
        QMessageBox box(QMessageBox::Critical, UiText("Save.title", "Saving"),
                        QString::fromStdString(TextOrEnglish(
                            "Save.failed", "Could not write %a (%b). Your changes are still here.",
                            result.failedItem.empty() || result.failedItem == session.FileName()
                                ? session.FileName()
                                : session.FileName() + ": " + result.failedItem,
                            result.reason.empty() ? "?" : result.reason)) +
                            extra,
                        QMessageBox::NoButton, parent);
        box.setObjectName(ObjectName(ui::SaveFailed));
        QPushButton* retry = AddButton(box, ui::SaveFailedRetry, UiText("Save.retry", "&Retry"), QMessageBox::AcceptRole);
        QPushButton* copy =
            AddButton(box, ui::SaveFailedCopy, UiText("Save.copy", "Save to a &local copy"), QMessageBox::ActionRole);
        QPushButton* discard =
            AddButton(box, ui::SaveFailedDiscard, UiText("Save.discard", "&Discard"), QMessageBox::DestructiveRole);
        box.setDefaultButton(retry);
        RunModal(box);
        extra.clear();
        // Closed without a choice: back to the notebook, every edit kept.
        if (box.clickedButton() != retry && box.clickedButton() != copy && box.clickedButton() != discard)
            return false;
        if (box.clickedButton() == discard) {
            // Returning true lets the notebook close although nothing was written; saved stays
            // false, and the exit status tells the caller.
            outcome.discarded = true;
            outcome.exitStatus = 1;
            outcome.summary = TextOrEnglish("Save.discarded", "Your changes were discarded; %a was not changed.",
                                            session.FileName());
            return true;
        }
        if (box.clickedButton() == copy) {
            std::string name = LocalCopyName(session.FileName());
            std::string reason;
            if (session.SaveCopy(name, reason)) {
                // The copy holds the edits but the configuration file does not, so the status is
                // non-zero while saved and discarded both stay false.
                outcome.exitStatus = 1;
                outcome.summary = TextOrEnglish("Save.copied", "Your changes were saved to %a; %b was not changed.",
                                                name, session.FileName());
                return true;
            }
            // After a failed copy the loop commits again before asking anything. If that commit
            // works, the edits are saved and this text is never shown.
            extra = "\n" + UiText("Save.copyfailed", "Could not save a copy to %a", name) + " (" +
                    QString::fromStdString(reason) + ")";
        }
    }
}

}  // namespace bx::setup
