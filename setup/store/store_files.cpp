// File names and opening a local file without ever overwriting
// a damaged one.
#include <utility>

#include "setup/store/store.h"
#include "setup/store/store_texts.h"

namespace bx::setup {
namespace {

struct Files {
    std::string server = "Bramblex.ini";
    std::string setup = "Setup.ini";
    std::string notice;
};

Files& State() {
    static Files files;
    return files;
}

void SetStoreNotice(std::string text) { State().notice = std::move(text); }

}  // namespace

void StoreSetFileNames(bool useTNI) {
    // Lower-case extensions on disk: the server names the same files.
    State().server = useTNI ? "Bramblex.tni" : "Bramblex.ini";
    State().setup = useTNI ? "Setup.tni" : "Setup.ini";
}

const std::string& ServerFileName() { return State().server; }
const std::string& SetupFileName() { return State().setup; }

std::string StoreLastNotice() { return State().notice; }
void StoreClearNotice() { State().notice.clear(); }

VellumHandle OpenOrCreateFile(const std::string& fileName) {
    VellumHandle h = Vellum_OpenINIFile(fileName);
    if (Vellum_INIValid(h)) return h;
    if (!Vellum_FileMissing(h)) {
        std::string reason = Vellum_INIError(h);
        Vellum_CloseINIFile(h);
        std::string aside = Vellum_MoveDamagedAside(fileName);
        if (aside.empty()) {
            h = Vellum_OpenINIFile(fileName);  // another program may have mended or removed it meanwhile
            if (Vellum_INIValid(h)) return h;
            if (!Vellum_FileMissing(h)) {
                // Kept as it is, and nothing created in its place.
                SetStoreNotice(
                    StoreText("Notice.damagedkept", "%a is damaged (%b) and was left untouched", fileName, reason));
                return h;
            }
            Vellum_CloseINIFile(h);
            return Vellum_CreateINIFile(fileName);
        }
        SetStoreNotice(
            StoreText("Notice.damagedmoved", "%a was damaged and has been moved to %b", fileName, aside));
    } else {
        Vellum_CloseINIFile(h);
    }
    return Vellum_CreateINIFile(fileName);
}

VellumHandle OpenSetupSettings() { return OpenOrCreateFile(SetupFileName()); }

}  // namespace bx::setup

namespace bx::setup {

bool StoreChooseDefault(std::string_view programName, bool& useTNI) {
    return Vellum_ChooseDefaultINI(programName, useTNI);
}

void StoreCommitChoice(std::string_view programName, bool useTNI) { Vellum_CommitTNIDecision(programName, useTNI); }

}  // namespace bx::setup
