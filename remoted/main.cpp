// bramblex-remoted: the remote configuration service. Setup's remote mode
// logs in with a password, selects a server's directory and configuration
// file, reads and writes items and asks the server to reload.
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "remoted/password.h"
#include "remoted/service.h"
#include "remoted/settings.h"

#ifndef BX_VERSION
// Used when the build does not define the macro, so that --version has something to print.
#define BX_VERSION "unknown"
#endif

namespace bx::remoted {
namespace {

// HelpText lists these three values for scripts. RunService returns plain 0 or 1, which Serve
// passes on unchanged, so they must keep matching its results.
constexpr int ExitOk = 0;
constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;

// Plain text that nothing keeps in step with the code: the 12 characters, for example, repeat
// MinPasswordCharacters of password.h and have to be changed together with it.
constexpr const char* HelpText =
    "Usage: bramblex-remoted [-i|-t] [--set-password]\n"
    "\n"
    "The remote configuration service of the Bramblex web server: bramblex-setup's\n"
    "remote mode edits a server's configuration file through it.\n"
    "\n"
    "Its settings are application \"Remoted\" of Remoted.ini (-i) or Remoted.tni (-t)\n"
    "in the working directory (without either, the file present is used):\n"
    "  Port            cardinal, TCP port (3560)\n"
    "  Bind            string, address to listen on (127.0.0.1): IPv4 (127.0.0.1)\n"
    "                  or IPv6 with or without brackets (::1, [::1]); :: is every\n"
    "                  address of both families\n"
    "  Directories     string list: DIRECTORY or DIRECTORY=INSTANCE, the servers'\n"
    "                  directories that clients may select, and the BRAMBLEX_INSTANCE\n"
    "                  of the server running there (none: this service's own)\n"
    "  AllowedRoots    string list: further directories where HTML roots and CGI\n"
    "                  directories written through the service may lie (besides\n"
    "                  the Directories themselves)\n"
    "  MaxConnections  cardinal, connections at once (32)\n"
    "  PasswordHash    string, set with --set-password (at least 12 characters)\n"
    "Edit them with bramblexctl, for example:\n"
    "  bramblexctl config Remoted.tni set Remoted Directories --string-list /srv/bramblex\n"
    "\n"
    "  --set-password  read a new password (from the terminal without echo, or the\n"
    "                  first line of standard input) and store only its hash\n"
    "  --help          this text\n"
    "  --version       the version\n"
    "\n"
    "The protocol is clear text: keep Bind at 127.0.0.1 and reach it through an SSH\n"
    "tunnel from other machines.\n"
    "\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

// Returns the status it was given, so that a caller can report and leave in one statement. Serve
// also calls it with 0 and drops the result, which makes the message a mere warning.
int Fail(int status, const std::string& message) {
    std::fprintf(stderr, "bramblex-remoted: %s\n", message.c_str());
    return status;
}

int Usage(const std::string& message) {
    std::fprintf(stderr, "bramblex-remoted: %s\nTry 'bramblex-remoted --help'.\n", message.c_str());
    return ExitUsage;
}

// Runs instead of the service, on the file that the service would read. Each failing step leaves
// before StorePasswordHash is reached or reports its error, so the success line means the hash was
// stored.
int SetPassword(const std::string& file) {
    std::string error;
    auto password = ReadNewPassword(error);
    if (!password) return Fail(ExitFailure, error);
    auto hash = HashPassword(*password);
    // Comes before the test of the hash, so that the clear text is overwritten when hashing failed
    // too.
    ForgetPassword(*password);
    if (!hash) return Fail(ExitFailure, "the password could not be hashed");
    if (!StorePasswordHash(file, *hash, error)) return Fail(ExitFailure, error);
    std::fprintf(stderr, "bramblex-remoted: password hash stored in %s\n", file.c_str());
    return ExitOk;
}

int Serve(const std::string& file) {
    Settings settings;
    std::string error;
    // A missing file is no error here: LoadSettings then returns true with the defaults, and the
    // check for an empty hash below stops the start.
    if (!LoadSettings(file, settings, error)) return Fail(ExitFailure, error);
    if (settings.passwordHash.empty())
        return Fail(ExitFailure, "no password is set in " + file +
                                     ": run 'bramblex-remoted --set-password' in this directory first");
    // Just a warning, because the settings are read again for each new connection: directories
    // added later apply without a restart.
    if (settings.directories.empty())
        Fail(0, "warning: no Directories in " + file + ": every directory will be refused");
    return RunService(file, settings);
}

// Arguments are handled from left to right. --help and --version end the program as soon as they
// are reached, an unknown argument before them wins, and of several -i and -t the last one counts.
int Main(int argc, char** argv) {
    // Three states: unset lets ChooseSettingsFile look for a default file, false forces .ini and
    // true forces .tni.
    std::optional<bool> useTNI;
    bool setPassword = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(HelpText, stdout);
            return ExitOk;
        }
        if (arg == "--version") {
            std::printf("bramblex-remoted %s\n", BX_VERSION);
            return ExitOk;
        }
        if (arg == "--set-password") {
            setPassword = true;
        } else if (arg == "-i" || arg == "-I") {
            useTNI = false;
        } else if (arg == "-t" || arg == "-T") {
            useTNI = true;
        } else {
            return Usage("unknown argument '" + arg + "'");
        }
    }
    // Must come before both branches below, since one hashes a password and the other checks them.
    if (!InitPasswords()) return Fail(ExitFailure, "libsodium cannot be initialised");
    std::string file = ChooseSettingsFile(useTNI);
    return setPassword ? SetPassword(file) : Serve(file);
}

}  // namespace
}  // namespace bx::remoted

int main(int argc, char** argv) {
    int status = bx::remoted::Main(argc, argv);
    // _exit does not flush stdio buffers, so without this the text of --help could be lost when
    // standard output is a pipe or a file.
    std::fflush(stdout);
    std::fflush(stderr);
    // Session threads may still be finishing: end without running destructors under them.
    _exit(status);
}
