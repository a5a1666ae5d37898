#pragma once
// Timing helpers for the benchmarks that time runs in turns themselves.
#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace bench

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace bench {

// Prints the load average beside the cores, with a warning when the machine
// is busy: a figure that needs a quiet machine keeps its limit and says so
// rather than passing on a loaded one or failing unexplained. True when
// the machine is quiet enough.
inline bool PrintMachineLoad(const char* figure) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) < 1) return true;
    const bool quiet = load[0] < 0.5 * cores;
    std::printf("load average %.2f on %u cores%s%s%s\n", load[0], cores, quiet ? "" : ": WARNING, ",
                quiet ? "" : figure, quiet ? "" : " needs a quiet machine; a miss under this load may be the machine's");
    return quiet;
}

// The bench's last line: one verdict per target, for scripts/bench to read:
//   verdicts LoudnessBench: loudness=met speed=missed preview=met
// A target whose limit was loosened since the bench was written carries the
// change beside it (memory=met memory:loosened=1.1->1.2); a bench that sets
// no target says no-targets.
class Verdicts {
public:
    explicit Verdicts(const char* bench) : line_(std::string("verdicts ") + bench + ":") {}
    bool Add(const char* target, bool met) {
        line_ += std::string(" ") + target + (met ? "=met" : "=missed");
        ++targets_;
        missed_ += met ? 0 : 1;
        return met;
    }
    void Loosened(const char* target, const char* change) {
        line_ += std::string(" ") + target + ":loosened=" + change;
    }
    void Print() const {
        std::printf("%s%s\n", line_.c_str(), targets_ == 0 ? " no-targets" : "");
        std::fflush(stdout);
    }
    bool AllMet() const { return missed_ == 0; }
    // The bench's exit status: 2 when a target was missed, so that no miss
    // passes quietly.
    int Status() const { return missed_ == 0 ? 0 : 2; }

private:
    std::string line_;
    int targets_ = 0;
    int missed_ = 0;
};

}  // namespace bench
