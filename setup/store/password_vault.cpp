// QtKeychain jobs run to completion in a local event loop with a time-out,
// so a secret service that hangs cannot freeze Setup.
#include "setup/store/password_vault.h"

#include <qt6keychain/keychain.h>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace bx::setup {
namespace {

QString Service() { return QString::fromUtf8(KeychainService.data(), static_cast<qsizetype>(KeychainService.size())); }

class KeychainVault final : public PasswordVault {
public:
    VaultResult Read(const std::string& key, std::string& password) override {
        if (!Usable()) return VaultResult::Unavailable;
        // Run takes over the job and sees to its deletion, so it must not be used after that call.
        auto* job = new QKeychain::ReadPasswordJob(Service());
        job->setKey(QString::fromStdString(key));
        // Runs inside Run while the job still exists, and only on success, so password keeps its
        // old value with any other result.
        return Run(job, [&] { password = job->textData().toStdString(); });
    }
    VaultResult Write(const std::string& key, const std::string& password) override {
        if (!Usable()) return VaultResult::Unavailable;
        auto* job = new QKeychain::WritePasswordJob(Service());
        job->setKey(QString::fromStdString(key));
        job->setTextData(QString::fromStdString(password));
        return Run(job, [] {});
    }
    VaultResult Remove(const std::string& key) override {
        if (!Usable()) return VaultResult::Unavailable;
        auto* job = new QKeychain::DeletePasswordJob(Service());
        job->setKey(QString::fromStdString(key));
        return Run(job, [] {});
    }

private:
    // Once the service failed, later jobs do not wait for it again.
    bool Usable() const { return !unavailable_ && QCoreApplication::instance() != nullptr; }

    // Makes an asynchronous job look like a plain call by running a local event loop until it
    // finishes or the time is up. Other Qt events are still handled meanwhile, so callers can be
    // re-entered.
    template <class Done>
    VaultResult Run(QKeychain::Job* job, Done done) {
        // The result is read after the finished signal, so the job must not delete itself before
        // then.
        job->setAutoDelete(false);
        job->setInsecureFallback(false);  // never a plain-text file
        QEventLoop loop;
        bool finished = false;
        QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
            finished = true;
            loop.quit();
        });
        // The loop is the timer's context object, so a timer still pending when Run returns goes
        // away with it.
        QTimer::singleShot(KeychainTimeoutMs, &loop, &QEventLoop::quit);
        job->start();
        // A job may finish inside start(). Its quit() would come before the loop runs and have no
        // effect, and exec() would then wait out the whole time-out.
        if (!finished) loop.exec();
        if (!finished) {
            // Still running: it deletes itself whenever it ends.
            QObject::disconnect(job, nullptr, &loop, nullptr);
            job->setAutoDelete(true);
            unavailable_ = true;
            return VaultResult::Unavailable;
        }
        VaultResult result = VaultResult::Unavailable;
        switch (job->error()) {
            case QKeychain::NoError:
                done();
                result = VaultResult::Ok;
                break;
            // The service did answer, so the vault stays usable for later jobs.
            case QKeychain::EntryNotFound:
                result = VaultResult::NotFound;
                break;
            default:
                unavailable_ = true;
                break;
        }
        delete job;
        return result;
    }

    bool unavailable_ = false;
};

std::unique_ptr<PasswordVault>& Installed() {
    static std::unique_ptr<PasswordVault> vault;
    return vault;
}

}  // namespace

// Creates the keychain vault on first use. The reference holds only until SetPasswordVault
// replaces the object.
PasswordVault& CurrentVault() {
    if (!Installed()) Installed() = std::make_unique<KeychainVault>();
    return *Installed();
}

void SetPasswordVault(std::unique_ptr<PasswordVault> vault) { Installed() = std::move(vault); }

std::string VaultKey(std::string_view host, uint32_t port) { return std::string(host) + ":" + std::to_string(port); }

}  // namespace bx::setup
