#pragma once
// Follows the engine's play-position counter, which moves in buffer-sized
// steps, with a smoothed and drift-corrected line from monotonic seconds to
// engine frames, so the picture output can tell where the sound will be at
// the moment its next frame reaches the screen.
#include <cstdint>
#include <deque>
#include <vector>

inline constexpr double kClockNominalRate = 48000.0;  // frames per second before a rate is known
inline constexpr double kClockNotTrackingAge = 1e9;

struct AudioClockEstimate {
    bool valid = false;   // tracking a moving counter
    bool locked = false;  // tracking for at least a quarter second
    double time = 0.0;    // monotonic seconds of this estimate
    double position = 0.0;  // engine frames at that time
    double rate = kClockNominalRate;  // engine frames per monotonic second
    double age = kClockNotTrackingAge;  // seconds since the counter last moved
    int64_t generation = 0;
};

class AudioClockFollower {
public:
    // Forgets everything; the next moves of the counter start tracking anew.
    void Reset(double nominalRate);
    // One sample: the counter c read at monotonic time now, with the clock's
    // generation, playing flag and sample rate. Returns the estimate to publish.
    AudioClockEstimate Update(double now, int64_t c, int64_t generation, bool playing, int sampleRate);
    // Adds one window minimum and refits the drift.
    void FitDrift(double time, double minimum);

    double Drift() const { return drift_; }

private:
    struct Entry {
        double time, offset, detrended;
    };
    double Offset(double t) const { return (t - origin_) * drift_ + offset_; }
    void Push(double time, double offset, double detrended);
    void ResetTracking();

    double nominal_ = kClockNominalRate;
    bool firstSeen_ = false;
    bool tracking_ = false;
    int64_t lastCounter_ = 0;
    double trackingStart_ = 0.0, origin_ = 0.0;
    double lastChange_ = 0.0, lastUpdate_ = 0.0;
    double offset_ = 0.0, drift_ = 0.0;
    std::deque<Entry> window_;
    std::vector<std::pair<double, double>> minima_;
    double windowStart_ = 0.0, windowMinimum_ = 1e300, windowMinimumTime_ = 0.0;
    bool seenAny_ = false;
    int64_t seenGeneration_ = 0;
    bool seenPlaying_ = false;
};
