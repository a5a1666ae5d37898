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
//   verdicts ResamplerBench: speed=met alias=missed (loosened: speed 1 -> 3)
// A target whose limit was loosened since the bench was written names the
// limit it was written with and the one it has now.
class Verdicts {
public:
    explicit Verdicts(const char* bench) : line_(std::string("verdicts ") + bench + ":") {}
    bool Add(const char* target, bool met) {
        line_ += std::string(" ") + target + (met ? "=met" : "=missed");
        return met;
    }
    void Loosened(const char* target, const char* from, const char* to) {
        loosened_ += std::string(loosened_.empty() ? "" : ", ") + target + " " + from + " -> " + to;
    }
    void Print() const {
        std::printf("%s%s\n", line_.c_str(), loosened_.empty() ? "" : (" (loosened: " + loosened_ + ")").c_str());
        std::fflush(stdout);
    }

private:
    std::string line_;
    std::string loosened_;
};

}  // namespace bench
