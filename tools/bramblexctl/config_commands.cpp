// config FILE ...: dump, get, set, delete, convert and check.
#include <cstdio>

#include "common/config/vellum.h"
#include "tools/bramblexctl/commands.h"
#include "tools/bramblexctl/value_options.h"

namespace bx::ctl {
namespace {

// An open, valid file or a reported failure.
bool OpenValid(const std::string& file, VellumHandle& h, int& status) {
    // Tested before the file is opened, so that a wrong extension is reported as a usage error and
    // not as a damaged file.
    if (VellumFormOf(file) == VellumForm::Unknown) {
        status = Usage(file + ": the extension must be .ini or .tni");
        return false;
    }
    h = Vellum_OpenINIFile(file);
    // On success status is left as the caller set it; callers read it only after a false return.
    if (Vellum_INIValid(h)) return true;
    // A missing file gets its own wording, since the library's error text is used only for a file
    // that is there but not valid.
    status = Fail(ExitFailure,
                  file + ": " + (Vellum_FileMissing(h) ? std::string("missing") : "not valid: " + Vellum_INIError(h)));
    return false;
}

// Ends a command whose result depends on the close: a change can still fail to reach the file
// here, so success is reported only after the close returns true.
int Closed(VellumHandle& h, const std::string& file) {
    if (!Vellum_CloseINIFile(h)) return Fail(ExitFailure, file + ": the changes could not be written");
    return ExitOk;
}

// The text is already on standard output when the close is checked, so a failed close changes only
// the exit status.
int Dump(const std::string& file) {
    VellumHandle h;
    int status = 0;
    if (!OpenValid(file, h, status)) return status;
    std::fputs(Vellum_DumpText(h).c_str(), stdout);
    return Closed(h, file);
}

int Get(const std::string& file, const std::string& app, const std::string& key) {
    VellumHandle h;
    int status = 0;
    if (!OpenValid(file, h, status)) return status;
    auto bytes = Vellum_INIGetBytes(h, app, key);
    // Closed before the result is looked at, so that found and not found share one close. Nothing
    // was changed, so its result is not needed.
    Vellum_CloseINIFile(h);
    if (!bytes) return Fail(ExitFailure, "[" + app + "] " + key + ": not found");
    std::printf("%s\n", Vellum_ValueText(*bytes, key).c_str());
    return ExitOk;
}

int Set(const std::string& file, const std::string& app, const std::string& key, const Args& value) {
    if (app.empty() || key.empty()) return Usage("application and key must not be empty");
    std::string error;
    // The value is parsed before the file is touched, so a bad value cannot leave a newly created
    // file behind.
    auto bytes = ParseValueOptions(value, error);
    if (!bytes) return Usage(error);
    if (VellumFormOf(file) == VellumForm::Unknown) return Usage(file + ": the extension must be .ini or .tni");
    VellumHandle h = Vellum_OpenINIFile(file);
    // This is why OpenValid is not used: a missing file is created here instead of refused. One
    // that exists but is not valid still fails on the next test.
    if (Vellum_FileMissing(h)) h = Vellum_CreateINIFile(file);
    if (!Vellum_INIValid(h)) return Fail(ExitFailure, file + ": not valid: " + Vellum_INIError(h));
    if (!Vellum_INIPutBinary(h, app, key, bytes->data(), bytes->size())) {
        Vellum_CloseINIFile(h);
        return Fail(ExitFailure, file + ": cannot store the item");
    }
    return Closed(h, file);
}

// A null key means the whole application. A key that is given but empty is refused, so it cannot
// be mistaken for that case.
int Delete(const std::string& file, const std::string& app, const std::string* key) {
    if (app.empty() || (key && key->empty())) return Usage("application and key must not be empty");
    VellumHandle h;
    int status = 0;
    if (!OpenValid(file, h, status)) return status;
    // Looked up first so that an absent item is reported as not found, apart from a deletion that
    // fails.
    if (!Vellum_INIGetBytes(h, app, key ? *key : std::string())) {
        Vellum_CloseINIFile(h);
        return Fail(ExitFailure, "[" + app + "]" + (key ? " " + *key : std::string()) + ": not found");
    }
    bool ok = key ? Vellum_INIDeleteKey(h, app, *key) : Vellum_INIDeleteApp(h, app);
    if (!ok) {
        Vellum_CloseINIFile(h);
        return Fail(ExitFailure, file + ": cannot delete");
    }
    return Closed(h, file);
}

int Convert(const std::string& file, const std::string& other) {
    if (VellumFormOf(other) == VellumForm::Unknown) return Usage(other + ": the extension must be .ini or .tni");
    VellumHandle from;
    int status = 0;
    // The source must open before anything is done to the target, so a bad source leaves the
    // target as it was.
    if (!OpenValid(file, from, status)) return status;
    // A damaged target is kept aside, never silently replaced.
    std::string aside = Vellum_MoveDamagedAside(other);
    if (!aside.empty())
        std::fprintf(stderr, "bramblexctl: %s was damaged; moved to %s\n", other.c_str(), aside.c_str());
    VellumHandle to = Vellum_CreateINIFile(other);
    if (!Vellum_INIValid(to)) return Fail(ExitFailure, other + ": cannot create: " + Vellum_INIError(to));
    for (const auto& app : Vellum_Applications(from)) {
        for (const auto& key : Vellum_Keys(from, app)) {
            auto bytes = Vellum_INIGetBytes(from, app, key);
            // Values are copied as raw bytes, never through their text form. The first item that
            // fails ends the conversion.
            if (!bytes || !Vellum_INIPutBinary(to, app, key, bytes->data(), bytes->size())) {
                Vellum_CloseINIFile(from);
                return Fail(ExitFailure, other + ": cannot store [" + app + "] " + key);
            }
        }
    }
    Vellum_CloseINIFile(from);
    // The source was only read, so the target's close alone decides the exit status.
    return Closed(to, other);
}

// Opening does all the checking; a file that fails has been reported by OpenValid already.
int Check(const std::string& file) {
    VellumHandle h;
    int status = 0;
    if (!OpenValid(file, h, status)) return status;
    std::printf("%s: valid\n", file.c_str());
    Vellum_CloseINIFile(h);
    return ExitOk;
}

}  // namespace

int Config(const Args& args) {
    if (args.size() < 2) return Usage("usage: bramblexctl config FILE (dump|get|set|delete|convert|check) ...");
    const std::string& file = args[0];
    const std::string& verb = args[1];
    // Counts what follows FILE and the verb: for "a.ini set App Key 5" there are five arguments
    // and three operands, and the value options start at index 4.
    size_t operands = args.size() - 2;
    if (verb == "dump" && operands == 0) return Dump(file);
    if (verb == "check" && operands == 0) return Check(file);
    if (verb == "get" && operands == 2) return Get(file, args[2], args[3]);
    if (verb == "set" && operands >= 3) return Set(file, args[2], args[3], Args(args.begin() + 4, args.end()));
    if (verb == "delete" && (operands == 1 || operands == 2))
        return Delete(file, args[2], operands == 2 ? &args[3] : nullptr);
    if (verb == "convert" && operands == 1) return Convert(file, args[2]);
    // A known verb gets this far only when its operand count matched no branch above, as in "a.ini
    // get App" with one operand instead of two.
    for (const char* known : {"dump", "check", "get", "set", "delete", "convert"})
        if (verb == known) return Usage("config FILE " + verb + ": wrong operands (see --help)");
    return Usage("unknown config command '" + verb + "'");
}

}  // namespace bx::ctl
