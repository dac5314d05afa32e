#pragma once
// The store through the remote configuration service: the service keeps
// the selected file, application and key between commands.
#include "setup/store/config_store.h"

namespace bx::setup {

class RemoteStore final : public ConfigStore {
public:
    explicit RemoteStore(std::string fileName);

    bool IsRemote() const override { return true; }
    const std::string& FileName() const override { return fileName_; }
    bool Open() override;
    bool Close() override { return true; }  // every write is committed by the service
    std::string Reason() const override { return reason_; }
    std::optional<size_t> ItemSize(std::string_view app, std::string_view key) override;
    bool GetTrusted(std::string_view app, std::string_view key, void* buf, size_t bufSize, size_t size) override;
    using ConfigStore::PutBinary;
    bool PutBinary(std::string_view app, std::string_view key, std::string_view bytes) override;
    bool DeleteKey(std::string_view app, std::string_view key) override;
    bool DeleteApp(std::string_view app) override;

private:
    bool Failed(bool ok);
    std::string fileName_;
    std::string reason_;
};

// The name as the service expects it: the extension in upper case ("Bramblex.INI").
std::string WireFileName(std::string_view fileName);

}  // namespace bx::setup
