#pragma once
// The login password: stored only as a libsodium crypto_pwhash_str hash.
#include <optional>
#include <string>
#include <string_view>

namespace bx::remoted {

// Setup keeps and sends at most this many bytes of a password.
inline constexpr size_t MaxPasswordLength = 31;
// Fewest characters of a new password: with the login budget, a password
// of this length from a small alphabet still outlasts years of guessing.
inline constexpr size_t MinPasswordCharacters = 12;
// Password checks running at once: each takes tens of MiB of memory.
inline constexpr int ConcurrentPasswordChecks = 2;

// Initialises libsodium; false when it cannot be used.
bool InitPasswords();
// The hash of a password; nullopt when hashing failed (out of memory).
std::optional<std::string> HashPassword(std::string_view password);
// True when password matches hash (a bad or empty hash matches nothing).
bool CheckPassword(const std::string& hash, std::string_view password);

// Reads a new password: from the terminal without echo, asked twice, when
// standard input is one; else the first line of standard input. nullopt
// with a message when none could be read or it is unusable (empty, fewer
// than MinPasswordCharacters, more than MaxPasswordLength bytes).
std::optional<std::string> ReadNewPassword(std::string& error);
// Characters of a UTF-8 text (bytes that do not continue a sequence).
size_t CharacterCount(std::string_view text);
// Overwrites a password's bytes before it is released.
void ForgetPassword(std::string& password);

}  // namespace bx::remoted
