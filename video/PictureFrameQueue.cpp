/*
 * Sizes the queue of decoded frames and picks the slot to refill and the slot to show. The filling
 * side uses ChooseFillSlot and ContiguousReadyEnd; the showing side calls Pick, which gets a frame
 * index from the chooser and then looks for the ready slot holding it. Slots carry times and no
 * index, so matches go by time with small tolerances. lastShown links both sides: it keeps the
 * frame on screen from being refilled.
 */
#include "video/PictureFrameQueue.h"

#include <algorithm>
#include <cmath>

#include "video/PictureOutputDecoder.h"

namespace {

constexpr double kQueueBytes = 402653184.0;  // 384 MiB of frames
constexpr int kMinSlots = 12;
constexpr int kMaxSlots = 96;
constexpr double kSameTime = 1e-6;
constexpr double kQueueTimeSlack = 1e-4;
constexpr size_t kMaxReadyTimes = 128;
constexpr double kCadenceTolerance = 0.02;
constexpr double kIndexSlack = 1e-9;

}  // namespace

// An 8-bit 1920x1080 frame takes 3110400 bytes, so 129 would fit and the limit gives 96; a 10-bit
// 3840x2160 frame takes 24883200, which gives 16.
int OutputFrameSlotCount(const PictureFormat& format) {
    const double luma = static_cast<double>(format.lumaWidth) * format.lumaHeight;
    double bytes = format.layout == kPictureLayoutPlanar
                       ? luma + 2.0 * static_cast<double>(format.chromaWidth) * format.chromaHeight
                       : luma * 1.5;
    if (format.bitDepth > 8) bytes *= 2.0;
    const double slots = std::floor(kQueueBytes / std::max(bytes, 1.0));
    return static_cast<int>(std::clamp(slots, static_cast<double>(kMinSlots), static_cast<double>(kMaxSlots)));
}

int ChooseFillSlot(const std::vector<PictureFrameSlot>& slots, double lastShown, double target) {
    int best = -1;
    double farthest = -1.0;
    for (size_t i = 0; i < slots.size(); ++i) {
        if (slots[i].state == kSlotFree) return static_cast<int>(i);
        if (slots[i].state != kSlotReady || std::fabs(slots[i].time - lastShown) <= kSameTime) continue;
        const double distance = std::fabs(slots[i].time - target);
        if (distance > farthest) {
            farthest = distance;
            best = static_cast<int>(i);
        }
    }
    return best;
}

double ContiguousReadyEnd(const std::vector<PictureFrameSlot>& slots, double target, double frameDuration) {
    const double t = target + kQueueTimeSlack;
    std::vector<double> times;
    for (const PictureFrameSlot& slot : slots) {
        if (times.size() >= kMaxReadyTimes) break;
        // Reaches back just over one frame, to the frame still showing at target.
        if (slot.state == kSlotReady && slot.time > t - 1.02 * frameDuration) times.push_back(slot.time);
    }
    if (times.empty()) return -1.0;
    std::sort(times.begin(), times.end());
    if (times[0] > t) return -1.0;
    double end = times[0];
    for (size_t i = 1; i < times.size(); ++i) {
        // More than one and a half frames between neighbours means one is missing. With 0.04 s
        // frames at 1.00, 1.04 and 1.12 and target 1.01 the result is 1.04, the start of the last
        // frame before the gap.
        if (times[i] - end > 1.5 * frameDuration) break;
        end = times[i];
    }
    return end;
}

int64_t PictureFrameChooser::Choose(double t, double period, int64_t rateNum, int64_t rateDen, int64_t count,
                                    bool still) {
    const double duration = rateNum >= 1 ? static_cast<double>(rateDen) / static_cast<double>(rateNum) : 0.0;
    if (rateNum < 1 || !(duration > 0.0) || t < 0.0) return -1;
    const double a = t / duration;
    auto limit = [count](int64_t index) { return index < 0 || (count > 0 && index >= count) ? -1 : index; };
    if (still || !(period > 0.0)) {
        cadenceLocked = false;
        lastIndex = limit(static_cast<int64_t>(std::floor(a + kIndexSlack)));
        return lastIndex;
    }
    // Refreshes per frame: 30 frames a second on a 60 Hz display gives 2.
    const double r = duration / period;
    const double n = std::round(r);
    double m = a;
    bool rephased = false;
    if (n < 1.0 || std::fabs(r - n) >= kCadenceTolerance) {
        cadenceLocked = false;
    } else {
        const double step = 1.0 / n;
        const double fraction = a - std::floor(a);
        if (!cadenceLocked) {
            cadenceLocked = true;
            // Puts the sample in the middle of its refresh step, where jitter cannot tip it into a
            // neighbour. With n 2 and fraction 0.1 the phase is 0.15, and the sample falls at 0.25
            // of the frame.
            phase = (std::floor(fraction / step) + 0.5) * step - fraction;
        } else {
            const double x = ((phase + a) - std::floor(phase + a)) / step;
            const double q = x - std::floor(x);
            // Recentres only once the sample has wandered into the outer quarters of its step.
            if (q < 0.25 || q > 0.75) {
                phase += (0.5 - q) * step;
                while (phase > step / 2) phase -= step;
                while (phase <= -step / 2) phase += step;
                rephased = true;
            }
        }
        m = phase + a;
    }
    const int64_t c = static_cast<int64_t>(std::floor(m + kIndexSlack));
    const int64_t last = lastIndex;
    // Small slips against the last index are smoothed: less than a frame back repeats it, and a
    // skip shows the next frame first. With last 10 and m 12.3 the result is 11.
    int64_t index = c;
    if (last == -1 || c < 0 || r < 0.99) {
        index = c;
    } else if (c < last && static_cast<double>(last) - m < 1.0) {
        index = last;
    } else if (c > last + 1 && !rephased && m - static_cast<double>(last + 1) < 2.0) {
        index = last + 1;
    }
    lastIndex = limit(index);
    return lastIndex;
}

int PictureFramePick::Pick(std::vector<PictureFrameSlot>& slots, bool framesReady, const PictureFormat& format,
                           double t, double period, bool moving, double& lastShown) {
    missed = false;
    // Runs even when no frames are ready, so the cadence follows the refreshes all the same.
    const int64_t index =
        chooser.Choose(t, period, format.rateNum, format.rateDen, format.frameCount, !moving);
    if (!framesReady) return -1;
    if (index < 0) {
        lastShown = -1.0;
        return -1;
    }
    const double duration = static_cast<double>(format.rateDen) / static_cast<double>(format.rateNum);
    // The middle of the frame's span absorbs rounding in slot times. At 25 frames a second index
    // 10 has its middle at 0.42, and the slot between 0.38 and 0.42 is its own.
    const double mid = (static_cast<double>(index) + 0.5) * duration;
    int candidate = -1;
    for (size_t i = 0; i < slots.size(); ++i) {
        const PictureFrameSlot& s = slots[i];
        if (s.state == kSlotReady && s.time <= mid + kQueueTimeSlack && (candidate < 0 || s.time > slots[candidate].time))
            candidate = static_cast<int>(i);
    }
    int shown = candidate >= 0 && slots[candidate].time > mid - duration ? candidate : -1;
    if (shown < 0) {
        // An index stays up for several refreshes but counts as missed once.
        if (moving && index != lastMissedIndex) {
            missed = true;
            lastMissedIndex = index;
        }
        int previous = -1;
        if (lastShown >= 0.0)
            for (size_t i = 0; i < slots.size(); ++i)
                if (slots[i].state == kSlotReady && std::fabs(slots[i].time - lastShown) <= kSameTime)
                    previous = static_cast<int>(i);
        shown = moving && candidate >= 0 ? candidate : previous;
    }
    lastShown = shown >= 0 ? slots[shown].time : -1.0;
    return shown;
}
