/*
 * Turns each parsed command line into a reply and keeps what the client has selected between
 * lines. Handle is the way in: it lets a command through only when the login, directory and file
 * it needs are there, then passes it to the method that does the work. Configuration files are
 * opened afresh for each item command, so no handle is kept between lines. The state has no lock,
 * so the lines of one conversation must be handled one at a time.
 */
#include "remoted/conversation.h"

#include <sys/stat.h>

#include <thread>

#include "common/config/hex_text.h"
#include "common/net/remote_commands.h"
#include "common/tasks/named_event.h"
#include "remoted/config_items.h"
#include "remoted/password.h"
#include "remoted/service_log.h"

namespace bx::remoted {
namespace {

Reply Plus(std::string rest = {}) { return {"+" + rest, false}; }
Reply Minus() { return {"-", false}; }

}  // namespace

// The limiter is kept by reference and must outlive the conversation. The settings are shared and
// stay the same for this client from its first line to its last.
Conversation::Conversation(std::shared_ptr<const Settings> settings, LoginLimiter& limiter, const PeerAddress& address,
                           std::string peer, std::chrono::milliseconds wrongPasswordDelay)
    : settings_(std::move(settings)),
      limiter_(limiter),
      address_(address),
      peer_(std::move(peer)),
      wrongPasswordDelay_(wrongPasswordDelay) {}

// Two bad lines in a row just get "-"; the third gets "-" and closes the connection.
Reply Conversation::Bad() {
    Reply reply = Minus();
    reply.close = ++badLines_ >= MaxBadLinesInARow;
    return reply;
}

Reply Conversation::Handle(const CommandLine& command) {
    if (command.fault != LineFault::None) return Bad();
    const char letter = command.letter;
    // Answered before the login check, so a client that never logged in can also leave with a "+".
    if (letter == remote::Quit) return {"+", true};
    if (!loggedIn_ && letter != remote::Login) return Bad();  // a stranger gets three lines
    // Counts as a good line even if the command is refused further down, so a "-" for an absent
    // item never leads to closing.
    badLines_ = 0;
    switch (letter) {
        case remote::Login:
            return Login(command.argument);
        case remote::ChangeDirectory:
            return ChangeDirectory(command.argument);
        case remote::PostEvent:
            return PostEvent(command.argument);
        default:
            break;
    }
    // SelectFile, FileExists and ServedConfinement use directory_ without testing it, so this
    // check must stay ahead of them. PostEvent is handled above because it also works with no
    // directory selected.
    if (!directory_) return Minus();
    if (letter == remote::SelectFile) return SelectFile(command.argument);
    if (letter == remote::FileExists) return FileExists(command.argument);
    // A selected file implies a selected directory, since ChangeDirectory clears file_ whatever
    // its outcome.
    if (file_.empty()) return Minus();
    switch (letter) {
        case remote::SelectApp:
            // Selecting an application leaves key_ as it was, and both outlast a change of file.
            // An empty argument is a selection too: with an empty key, Delete removes the whole
            // application.
            app_ = command.argument;
            return Plus();
        case remote::SelectKey:
            key_ = command.argument;
            return Plus();
        case remote::ItemSize:
            return Size();
        case remote::ItemValue:
            return Value();
        case remote::WriteItem:
            return Write(command.argument);
        case remote::DeleteItem:
            return Delete();
        default:
            return Minus();
    }
}

Reply Conversation::Login(const std::string& password) {
    auto asked = std::chrono::steady_clock::now();
    // May block this session's thread for as long as the budget demands. The ticket holds a token
    // until Finish, which therefore has to follow on both outcomes.
    CheckQueue::Ticket ticket = limiter_.Begin(address_);
    // Cut to whole seconds, so a wait of 900 ms counts as 0 and is left out of the log.
    auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - asked);
    bool right = CheckPassword(settings_->passwordHash, password);
    limiter_.Finish(ticket, right);
    std::string wait = waited.count() > 0
                           ? " after waiting " + std::to_string(waited.count()) + " s for the password budget"
                           : std::string();
    if (right) {
        loggedIn_ = true;
        LogLine("login from " + peer_ + wait);
        return Plus();
    }
    loggedIn_ = false;
    LogLine("failed login from " + peer_ + " (wrong password)" + wait);
    // The pause comes after Finish, so the sleeping thread holds no token that another login could
    // use.
    std::this_thread::sleep_for(wrongPasswordDelay_);
    return {"-", true};
}

Reply Conversation::ChangeDirectory(const std::string& path) {
    directory_ = MatchDirectory(settings_->directories, path);
    // Cleared even when the directory is refused; otherwise later item commands could still reach
    // a file of the previous directory.
    file_.clear();
    if (!directory_) return Minus();
    return Plus();
}

Reply Conversation::SelectFile(const std::string& name) {
    // A failed selection leaves no file selected, rather than the previous one.
    file_.clear();
    // The path is built from the fixed name returned here, not from the client's text.
    auto fileName = ServerFileNameFor(name);
    if (!fileName) return Minus();
    std::string path = directory_->path + "/" + *fileName;
    PreparedFile prepared = PrepareConfigFile(path, directory_->path + "/" + OtherServerFileName(*fileName));
    if (prepared.state == FileState::Failed) {
        LogLine("cannot use " + Printable(path) + " for " + peer_ + ": " + Printable(prepared.detail));
        return Minus();
    }
    if (prepared.state == FileState::Created) LogLine("created " + Printable(path) + " for " + peer_);
    file_ = path;
    return Plus();
}

Reply Conversation::FileExists(const std::string& name) const {
    auto fileName = ServerFileNameFor(name);
    if (!fileName) return Minus();
    struct stat st;
    // Looks without creating anything, unlike SelectFile. stat follows links, so a link to nothing
    // counts as absent.
    return stat((directory_->path + "/" + *fileName).c_str(), &st) == 0 ? Plus() : Minus();
}

std::string Conversation::ItemText() const {
    return Printable(file_) + " [" + Printable(app_) + "]" + (key_.empty() ? "" : " " + Printable(key_));
}

Confinement Conversation::ServedConfinement() const {
    Confinement confinement{directory_->path, settings_->allowedRoots};
    // The paths of all served directories join the roots, so a change is checked against every one
    // of them and not just the selected directory.
    for (const AllowedDirectory& entry : settings_->directories) confinement.roots.push_back(entry.path);
    return confinement;
}

Reply Conversation::Size() {
    auto size = ItemSize(file_, app_, key_);
    if (!size) return Minus();
    return Plus(HexNumber(*size));
}

Reply Conversation::Value() {
    auto bytes = ItemValue(file_, app_, key_);
    if (!bytes) return Minus();
    // Item bytes may hold line breaks or zeros; in hex they still fit the protocol's single reply
    // line.
    return Plus(HexEncode(*bytes));
}

Reply Conversation::Write(const std::string& hex) {
    auto bytes = HexDecode(hex);
    // Text that is not valid hex ends here, before the file is opened and without a log line.
    if (!bytes) return Minus();
    std::string error;
    if (!WriteItem(file_, app_, key_, *bytes, ServedConfinement(), error)) {
        LogLine("write from " + peer_ + " refused: " + ItemText() + ": " + error);
        return Minus();
    }
    LogLine("write from " + peer_ + ": " + ItemText() + ", " + std::to_string(bytes->size()) + " bytes");
    return Plus();
}

Reply Conversation::Delete() {
    std::string error;
    if (!DeleteItem(file_, app_, key_, ServedConfinement(), error)) {
        LogLine("delete from " + peer_ + " refused: " + ItemText() + ": " + error);
        return Minus();
    }
    LogLine("delete from " + peer_ + ": " + ItemText());
    return Plus();
}

Reply Conversation::PostEvent(const std::string& name) {
    // One event name is accepted, so a client cannot use this command to post to other events.
    if (name != UpdatedEventName) return Minus();
    // Without a directory, or in one whose instance is empty, the request goes to the event that
    // has no instance in its name.
    std::string instance = directory_ ? directory_->instance : std::string();
    std::string posix = instance.empty() ? PosixEventName(name) : PosixEventNameForInstance(name, instance);
    auto event = instance.empty() ? NamedEvent::Open(name) : NamedEvent::OpenForInstance(name, instance);
    if (!event) {
        LogLine("reload request from " + peer_ + ": no server runs (" + Printable(posix) + " does not exist)");
        return Minus();
    }
    // A "+" means the event was posted, not that the server has finished reloading.
    bool posted = event->Post();
    LogLine("reload request from " + peer_ + ": " + Printable(posix) + (posted ? " posted" : " could not be posted"));
    return posted ? Plus() : Minus();
}

}  // namespace bx::remoted
