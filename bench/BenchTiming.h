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
#include <string>

namespace bench {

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
        return met;
    }
    void Loosened(const char* target, const char* change) {
        line_ += std::string(" ") + target + ":loosened=" + change;
    }
    void Print() const {
        std::printf("%s%s\n", line_.c_str(), targets_ == 0 ? " no-targets" : "");
        std::fflush(stdout);
    }

private:
    std::string line_;
    int targets_ = 0;
};

}  // namespace bench
