// The default choice between the INI and TNI forms of a program's file, and
// the record of an explicit choice ("$SYS"/"UseTNI") that later defaults follow.
#include <sys/stat.h>

#include <string>

#include "common/config/vellum.h"

namespace bx {
namespace {

constexpr std::string_view ChoiceApp = "$SYS";
constexpr std::string_view ChoiceKey = "UseTNI";

bool Exists(const std::string& name) {
    struct stat st;
    return stat(name.c_str(), &st) == 0;
}

// The recorded flag of one file: one byte, else not found.
std::optional<bool> RecordedChoice(const std::string& name) {
    VellumHandle h = Vellum_OpenINIFile(name);
    unsigned char flag = 0;
    std::optional<bool> result;
    if (Vellum_INIGet(h, ChoiceApp, ChoiceKey, &flag, 1)) result = flag != 0;
    Vellum_CloseINIFile(h);
    return result;
}

}  // namespace

bool Vellum_ChooseDefaultINI(std::string_view programName, bool& useTNI) {
    std::string ini = std::string(programName) + ".ini";
    std::string tni = std::string(programName) + ".tni";
    bool tniExists = Exists(tni);
    if (!tniExists || !Exists(ini)) {
        useTNI = tniExists;
        return true;
    }
    std::optional<bool> v = RecordedChoice(ini), w = RecordedChoice(tni);
    if (!v && !w) {
        useTNI = true;
    } else if (v && w) {
        if (*v != *w) return false;
        useTNI = *v;
    } else {
        useTNI = v ? *v : *w;
    }
    return true;
}

bool Vellum_CommitTNIDecision(std::string_view programName, bool useTNI) {
    // Only files that exist and are valid get the record: a damaged file is
    // never rewritten here, and no file is created just to hold the flag.
    bool ok = true;
    for (const char* ext : {".ini", ".tni"}) {
        std::string name = std::string(programName) + ext;
        if (!Exists(name)) continue;
        VellumHandle h = Vellum_OpenINIFile(name);
        unsigned char flag = useTNI ? 1 : 0;
        bool written = Vellum_INIValid(h) && Vellum_INIPutBinary(h, ChoiceApp, ChoiceKey, &flag, 1);
        ok = Vellum_CloseINIFile(h) && written && ok;
    }
    return ok;
}

}  // namespace bx
