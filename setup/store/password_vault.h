#pragma once
// Where the remote-service password is kept: the desktop's secret service
// through QtKeychain (service "Bramblex Setup", key "<host>:<port>"), never
// a file. Every job is bounded in time; without a secret service (or
// without a Qt application object) the vault reports Unavailable.
#include <memory>
#include <string>
#include <string_view>

namespace bx::setup {

inline constexpr std::string_view KeychainService = "Bramblex Setup";
inline constexpr int KeychainTimeoutMs = 5000;

enum class VaultResult { Ok, NotFound, Unavailable };

class PasswordVault {
public:
    virtual ~PasswordVault() = default;
    virtual VaultResult Read(const std::string& key, std::string& password) = 0;
    virtual VaultResult Write(const std::string& key, const std::string& password) = 0;
    virtual VaultResult Remove(const std::string& key) = 0;
};

// The vault in use: QtKeychain unless a test installed its own (nullptr
// puts QtKeychain back).
PasswordVault& CurrentVault();
void SetPasswordVault(std::unique_ptr<PasswordVault> vault);

std::string VaultKey(std::string_view host, uint32_t port);

}  // namespace bx::setup
