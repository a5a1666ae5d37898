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
class Verdicts {
public:
    explicit Verdicts(const char* bench) : line_(std::string("verdicts ") + bench + ":") {}
    bool Add(const char* target, bool met) {
        line_ += std::string(" ") + target + (met ? "=met" : "=missed");
        return met;
    }
    void Print() const {
        std::printf("%s\n", line_.c_str());
        std::fflush(stdout);
    }

private:
    std::string line_;
};

}  // namespace bench
