#pragma once
// The store on a configuration file in the working directory, through the
// configuration library: one handle between Open and Close.
#include "common/config/vellum.h"
#include "setup/store/config_store.h"

namespace bx::setup {

class LocalStore final : public ConfigStore {
public:
    explicit LocalStore(std::string fileName);
    ~LocalStore() override;

    bool IsRemote() const override { return false; }
    const std::string& FileName() const override { return fileName_; }
    // Opens the file, creating it when it is missing (OpenOrCreateFile).
    bool Open() override;
    bool Close() override;
    std::string Reason() const override { return reason_; }
    std::optional<size_t> ItemSize(std::string_view app, std::string_view key) override;
    bool GetTrusted(std::string_view app, std::string_view key, void* buf, size_t bufSize, size_t size) override;
    using ConfigStore::PutBinary;
    bool PutBinary(std::string_view app, std::string_view key, std::string_view bytes) override;
    bool DeleteKey(std::string_view app, std::string_view key) override;
    bool DeleteApp(std::string_view app) override;

private:
    std::string fileName_;
    VellumHandle handle_;
    std::string reason_;
};

}  // namespace bx::setup
