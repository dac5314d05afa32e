#include "setup/store/remote_choice.h"

#include <cstdint>

#include "common/config/config_choice.h"
#include "common/net/remote_commands.h"
#include "setup/store/remote_client.h"
#include "setup/store/remote_store.h"

namespace bx::setup {
namespace {

// Whether the service has the file; nullopt when it did not answer.
std::optional<bool> Exists(bool useTNI) {
    bool there = RemoteCommand(remote::FileExists, WireFileName(ServerFileNameFor(useTNI)));
    if (!RemoteConnected()) return std::nullopt;
    return there;
}

// "$SYS"/"UseTNI" of one form; nullopt when absent (or unreadable).
std::optional<bool> RecordedChoice(bool useTNI) {
    RemoteStore store(ServerFileNameFor(useTNI));
    std::optional<bool> recorded;
    uint8_t flag = 0;
    if (store.Open() && store.Get("$SYS", "UseTNI", flag)) recorded = flag != 0;
    store.Close();
    return recorded;
}

}  // namespace

std::string ServerFileNameFor(bool useTNI) { return std::string(useTNI ? ServerTNIName : ServerININame); }

RemoteFormChoice ChooseRemoteForm(std::optional<bool> given) {
    RemoteFormChoice choice;
    std::optional<bool> tni = Exists(true);
    std::optional<bool> ini = tni ? Exists(false) : std::nullopt;
    if (!tni || !ini) return choice;
    choice.answered = true;
    choice.decided = true;
    if (given) {
        choice.useTNI = *given;
    } else if (*tni && *ini) {
        std::optional<bool> v = RecordedChoice(false), w = RecordedChoice(true);
        if (!RemoteConnected()) return RemoteFormChoice{};
        if (!v && !w) {
            choice.useTNI = true;
        } else if (v && w) {
            choice.decided = *v == *w;
            choice.useTNI = choice.decided && *v;  // undecided: the INI form, as at start-up
        } else {
            choice.useTNI = v ? *v : *w;
        }
    } else {
        // Neither: the readable form, which a server started there then reads too.
        choice.useTNI = *tni || !*ini;
    }
    choice.exists = choice.useTNI ? *tni : *ini;
    choice.otherExists = choice.useTNI ? *ini : *tni;
    return choice;
}

}  // namespace bx::setup
