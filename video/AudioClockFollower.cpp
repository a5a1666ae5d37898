/*
 * Turns a stepping frame counter into a straight line of position over time. Each change of the
 * counter in Update gives one offset between the monotonic clock and the counter; the smallest
 * recent offset, from the readings that came soonest after a step, pulls offset_ towards it. Once
 * a second the window's minimum goes to FitDrift, which fits the slope drift_. The window holds
 * offsets with the drift taken out, so FitDrift must rebuild it whenever drift_ changes.
 */
#include "video/AudioClockFollower.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kWindowSeconds = 2.0;   // the sliding minimum's span
constexpr double kMinimaPeriod = 1.0;    // seconds between window minima
constexpr size_t kMostMinima = 30;
constexpr size_t kFewestMinima = 8;
constexpr double kDriftLimit = 0.0005;   // seconds per second
constexpr double kSettleSeconds = 0.25;  // before slew limiting and before locked
constexpr double kSlewLimit = 0.0005;    // offset seconds per elapsed second
constexpr double kJumpSeconds = 0.25;
constexpr double kNoMinimum = 1e300;
constexpr double kHasMinimum = 1e299;

}  // namespace

void AudioClockFollower::Reset(double nominalRate) {
    nominal_ = nominalRate;
    ResetTracking();
}

void AudioClockFollower::ResetTracking() {
    firstSeen_ = false;
    tracking_ = false;
    lastCounter_ = 0;
    window_.clear();
    minima_.clear();
    drift_ = 0.0;
    offset_ = 0.0;
    windowMinimum_ = kNoMinimum;
    windowStart_ = 0.0;
}

// Keeps detrended values rising from front to back, so the front is the sliding minimum. Pushing 4
// onto 3, 5 leaves 3, 4, since the older 5 can no longer become the minimum.
void AudioClockFollower::Push(double time, double offset, double detrended) {
    while (!window_.empty() && detrended <= window_.back().detrended) window_.pop_back();
    window_.push_back({time, offset, detrended});
}

AudioClockEstimate AudioClockFollower::Update(double now, int64_t c, int64_t generation, bool playing, int sampleRate) {
    const double rate = sampleRate > 0 ? sampleRate : kClockNominalRate;
    if (!seenAny_ || generation != seenGeneration_ || playing != seenPlaying_ || rate != nominal_) {
        Reset(rate);
        seenAny_ = true;
        seenGeneration_ = generation;
        seenPlaying_ = playing;
    }
    AudioClockEstimate e;
    e.generation = seenGeneration_;
    if (!playing) return e;

    // A counter over a quarter second from the prediction, 12000 frames at 48000, has jumped.
    // Tracking is dropped and this reading becomes the new first one.
    if (tracking_ && std::fabs((now - Offset(now)) * nominal_ - static_cast<double>(c)) > nominal_ * kJumpSeconds)
        ResetTracking();
    if (!firstSeen_) {
        lastCounter_ = c;
        firstSeen_ = true;
    } else if (c != lastCounter_) {
        lastCounter_ = c;
        // The time at which the counter would have read zero: 96000 frames at 10.0 s and 48000
        // give 8.0. A late reading only makes it larger, hence the minimum.
        const double w = now - static_cast<double>(c) / nominal_;
        if (!tracking_) {
            tracking_ = true;
            trackingStart_ = origin_ = lastUpdate_ = windowStart_ = now;
            offset_ = w;
        }
        lastChange_ = now;
        // Fitted before the Push below, so that the new entry is detrended with the new slope.
        if (now - windowStart_ >= kMinimaPeriod) {
            if (windowMinimum_ < kHasMinimum) FitDrift(windowMinimumTime_, windowMinimum_);
            windowStart_ = now;
            windowMinimum_ = kNoMinimum;
        }
        if (w < windowMinimum_) {
            windowMinimum_ = w;
            windowMinimumTime_ = now;
        }
        Push(now, w, w - (now - origin_) * drift_);
        while (!window_.empty() && now - kWindowSeconds > window_.front().time) window_.pop_front();
        const double m = window_.front().detrended;
        if (now - trackingStart_ < kSettleSeconds) {
            offset_ = m;
        } else {
            // 10 ms after the last change the offset may move by 5 microseconds at most, so the
            // picture does not jerk.
            const double step = std::max(0.0, (now - lastUpdate_) * kSlewLimit);
            offset_ += std::clamp(m - offset_, -step, step);
        }
        lastUpdate_ = now;
    }
    e.valid = tracking_;
    e.locked = tracking_ && now - trackingStart_ >= kSettleSeconds;
    e.time = now;
    e.position = tracking_ ? (now - Offset(now)) * nominal_ : static_cast<double>(lastCounter_);
    e.rate = nominal_ * (1.0 - drift_);
    e.age = tracking_ ? now - lastChange_ : kClockNotTrackingAge;
    return e;
}

void AudioClockFollower::FitDrift(double time, double minimum) {
    minima_.emplace_back(time, minimum);
    if (minima_.size() > kMostMinima) minima_.erase(minima_.begin());
    if (minima_.size() < kFewestMinima) return;
    const double n = static_cast<double>(minima_.size());
    double sx = 0.0, sy = 0.0, sxy = 0.0, sxx = 0.0;
    for (const auto& [t, y] : minima_) {
        const double x = t - origin_;
        sx += x;
        sy += y;
        sxy += x * y;
        sxx += x * x;
    }
    const double denominator = n * sxx - sx * sx;
    if (denominator <= 0.0) return;
    const double fitted = std::clamp((n * sxy - sx * sy) / denominator, -kDriftLimit, kDriftLimit);
    // Keeps Offset(lastChange_) the same under the new slope, so the line bends there instead of
    // jumping.
    offset_ = (lastChange_ - origin_) * (drift_ - fitted) + offset_;
    drift_ = fitted;
    std::deque<Entry> entries;
    entries.swap(window_);
    for (const Entry& entry : entries) Push(entry.time, entry.offset, entry.offset - (entry.time - origin_) * drift_);
}
