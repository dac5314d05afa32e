// bx-fake-remoted: the test fixture's fake remote service as a program, for
// tests that run bramblex-setup as a process. Prints "port N" once
// listening; ends on SIGTERM, SIGINT or end of standard input. Never for use
// outside tests: it serves the directory it runs in to anyone on 127.0.0.1.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "setup/store/tests/fake_remote_service.h"

int main(int argc, char** argv) {
    bx::setup::test::FakeRemoteOptions options;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--password") {
            options.password = argv[i + 1];
        } else if (flag == "--directory") {
            options.directory = argv[i + 1];
        } else if (flag == "--port") {
            options.port = static_cast<uint16_t>(std::atoi(argv[i + 1]));
        } else if (flag == "--served") {
            options.servedPath = argv[i + 1];
        } else {
            std::fprintf(stderr, "usage: bx-fake-remoted [--password P] [--directory D] [--port N] [--served PATH]\n");
            return 2;
        }
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);  // the fixture's thread inherits the mask
    bx::setup::test::FakeRemoteService service(options);
    if (service.Port() == 0) {
        std::fprintf(stderr, "bx-fake-remoted: cannot listen\n");
        return 1;
    }
    std::printf("port %u\n", service.Port());
    std::fflush(stdout);
    // Ends on a signal or when standard input closes (the test went away).
    std::thread([&set] {
        int signal = 0;
        sigwait(&set, &signal);
        std::_Exit(0);
    }).detach();
    char c;
    while (read(0, &c, 1) > 0) {
    }
    return 0;
}
