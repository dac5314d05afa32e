#pragma once
// Helpers shared by the store tests: bramblexctl as the independent reader
// of the files, and a client connected to a fake remote service.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "setup/store/remote_client.h"
#include "setup/store/store.h"
#include "setup/store/tests/fake_remote_service.h"

namespace bx::setup::test {

// Runs bramblexctl with arguments (each single-quoted); its standard output.
inline std::string Ctl(const std::vector<std::string>& args, int* status = nullptr) {
    std::string command = BRAMBLEXCTL;
    for (const std::string& a : args) {
        command += " '";
        for (char c : a) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
        command += "'";
    }
    command += " 2>&1";
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    int rc = pclose(pipe);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

inline std::string Dump(const std::string& file) { return Ctl({"config", file, "dump"}); }

// Points the client at a fake service and logs in; statuses collects the
// status texts.
inline bool ConnectTo(const FakeRemoteService& service, std::vector<std::string>* statuses = nullptr,
                      std::string host = "127.0.0.1", std::string password = "secret",
                      std::string directory = "/srv/bramblex") {
    RemoteSettings& r = CurrentRemoteSettings();
    r.host = std::move(host);
    r.port = service.Port();
    r.password = std::move(password);
    r.directory = std::move(directory);
    return RemoteConnect([statuses](const std::string& text) {
        if (statuses) statuses->push_back(text);
    });
}

}  // namespace bx::setup::test
