#pragma once
// The process's resident memory as /proc/self/status tells it, and a reset
// of its peak, for benches that show how much a step holds at its height.
#include <sys/resource.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace bench {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when absent.
inline int64_t StatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.compare(0, key.size(), key) == 0) return std::stoll(line.substr(key.size()));
    return -1;
}

// Minor page faults the process has taken so far.
inline long MinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Lets VmHWM start again from the current resident size.
inline bool ResetPeakResident() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();  // the write reaches the kernel only here
    return bool(clear);
}

}  // namespace bench
