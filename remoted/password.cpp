/*
 * Reads, hashes and checks the login password with libsodium. A new password passes
 * ReadNewPassword, which applies the length rules, and then HashPassword; CheckPassword later
 * compares a login attempt with the stored text. InitPasswords has to succeed first. The string
 * ReadNewPassword returns is clear text, which its caller must wipe with ForgetPassword.
 */
#include "remoted/password.h"

#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <semaphore>

namespace bx::remoted {
namespace {

// A third check blocks in acquire until one of the two running ones ends.
std::counting_semaphore<ConcurrentPasswordChecks> checkSlots{ConcurrentPasswordChecks};

// One line from standard input, without its line end; echo off when a terminal.
bool ReadLine(bool terminal, const char* prompt, std::string& line) {
    termios saved{};
    if (terminal) {
        std::fputs(prompt, stderr);
        std::fflush(stderr);
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also discards input typed before echo went off.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    line.clear();
    bool ok = false;
    char c;
    for (;;) {
        // Reading single bytes takes nothing beyond the line end, so the repeated password is left
        // for the next call.
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n <= 0) {
            ok = !line.empty();  // a last line without LF still counts
            break;
        }
        if (c == '\n') {
            ok = true;
            break;
        }
        line.push_back(c);
        // Stops at the 125th byte with ok still false. Lines of 32 to 124 bytes are read whole, so
        // ReadNewPassword can say that they are too long.
        if (line.size() > 4 * MaxPasswordLength) break;  // not a password
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Every way out of the loop passes here, so echo is restored after errors too.
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputs("\n", stderr);
    }
    return ok;
}

}  // namespace

// sodium_init returns 1 when it was already initialised, which is success as well.
bool InitPasswords() { return sodium_init() >= 0; }

std::optional<std::string> HashPassword(std::string_view password) {
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return std::nullopt;
    // The text carries its own salt and cost settings, so verifying needs nothing else stored.
    return std::string(hash);
}

bool CheckPassword(const std::string& hash, std::string_view password) {
    if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
    checkSlots.acquire();
    bool ok = crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
    checkSlots.release();
    return ok;
}

size_t CharacterCount(std::string_view text) {
    size_t count = 0;
    // Continuation bytes have the top bits 10: "é" is C3 A9 and counts once.
    for (unsigned char c : text) count += (c & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

void ForgetPassword(std::string& password) {
    // Unlike a plain memset, sodium_memzero is not optimised away. It must precede clear, which
    // sets the size to 0.
    if (!password.empty()) sodium_memzero(password.data(), password.size());
    password.clear();
}

std::optional<std::string> ReadNewPassword(std::string& error) {
    bool terminal = isatty(STDIN_FILENO) == 1;
    std::string first, second;
    if (!ReadLine(terminal, "New password: ", first)) {
        error = "no password given";
        return std::nullopt;
    }
    if (terminal && !ReadLine(terminal, "Repeat it: ", second)) {
        ForgetPassword(first);
        error = "no password given";
        return std::nullopt;
    }
    std::optional<std::string> result;
    if (first.empty()) {
        error = "the password must not be empty";
    } else if (CharacterCount(first) < MinPasswordCharacters) {
        error = "the password must have at least " + std::to_string(MinPasswordCharacters) + " characters";
    } else if (first.size() > MaxPasswordLength) {
        error = "the password is longer than " + std::to_string(MaxPasswordLength) +
                " bytes; Setup sends no more than that";
    } else if (first.find('\0') != std::string::npos) {
        error = "the password must not hold a NUL byte";
    } else if (terminal && first != second) {
        error = "the two passwords differ";
    } else {
        result = first;
    }
    ForgetPassword(first);
    ForgetPassword(second);
    return result;
}

}  // namespace bx::remoted
