// Settings shared by the FIFO and syslog outputs: program name, facility
// and how many contexts use each output.
#include <mutex>
#include <string>

#include "server/translog/translog_internal.h"

namespace bx {
namespace {

constexpr size_t ProgramNameCapacity = 32;

struct OutputSettings {
    // Held while an output switches on or off, so that a use count and the
    // output's state change together; taken after the level lock and before
    // the syslog lock. Nothing is logged under it.
    std::mutex countsLock;
    int pipeUsers = 0;
    int syslogUsers = 0;
    std::mutex nameMutex;
    std::string programName;
    unsigned facility = 0;
};

OutputSettings& Settings() {
    static OutputSettings* settings = new OutputSettings;  // never destroyed: threads may outlive main
    return *settings;
}

}  // namespace

std::mutex& CountsLock() { return Settings().countsLock; }

void UpdateOutputUse(bool newPipe, bool oldPipe, bool newSyslog, bool oldSyslog) {
    OutputSettings& s = Settings();
    std::lock_guard<std::mutex> guard(s.countsLock);
    if (newPipe && !oldPipe) {
        SwitchPipeOn(s.pipeUsers == 0);
        ++s.pipeUsers;
    } else if (!newPipe && oldPipe && s.pipeUsers > 0) {
        --s.pipeUsers;
        SwitchPipeOff(s.pipeUsers == 0);
    }
    if (newSyslog && !oldSyslog) {
        SwitchSyslogOn(s.syslogUsers == 0);
        ++s.syslogUsers;
    } else if (!newSyslog && oldSyslog && s.syslogUsers > 0) {
        --s.syslogUsers;
        SwitchSyslogOff(s.syslogUsers == 0);
    }
}

void SetLogProgramName(std::string_view name, unsigned facility) {
    OutputSettings& s = Settings();
    std::lock_guard<std::mutex> guard(s.nameMutex);
    s.programName = std::string(CutText(name, ProgramNameCapacity));
    s.facility = facility;
}

std::string ProgramName() {
    OutputSettings& s = Settings();
    std::lock_guard<std::mutex> guard(s.nameMutex);
    return s.programName;
}

unsigned SyslogFacility() {
    OutputSettings& s = Settings();
    std::lock_guard<std::mutex> guard(s.nameMutex);
    return s.facility;
}

}  // namespace bx
