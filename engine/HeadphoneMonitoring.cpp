/*
 * Turns a multichannel speaker bed into two headphone signals. PrepareHeadphoneMonitoring sets up
 * one model per bed channel in MonitorChain and the echo taps in HeadphoneMonitor.
 * MonitorChain::Process feeds each channel to a near and a far ear with its own delay, filters and
 * gains, and HeadphoneMonitor::Process adds filtered early reflections to a stereo pair in place.
 * Delay lines and filter memories carry over from call to call, so blocks must arrive in playing
 * order, and Reset starts them from silence.
 */
#include "engine/HeadphoneMonitoring.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/AudioMixerState.h"
#include "engine/Equaliser.h"
#include "engine/SpeakerLayouts.h"
#include "library/ChannelRoles.h"

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// Wrapping with a mask works only while both line lengths are powers of two. It also brings an
// index below zero back to the line's end.
constexpr int kMonitorLineMask = kMonitorLineFrames - 1;
constexpr int kRoomMask = kHeadphoneLineFrames - 1;

// Binaural model of one loudspeaker.
constexpr double kSplitHz = 1200.0;                 // below it the far ear hears the delayed signal
constexpr double kInterauralSeconds = 0.00076530606;  // delay at the side
// Must stay below the delay line's length. At 48000 Hz the longest delay is 37 frames; at 192000
// Hz it would be 147 and is cut to 126.
constexpr int kMaxInterauralDelay = 126;
constexpr double kFarShadow = 0.52;  // far-ear gain lost at the side
constexpr double kFarCutoffSpan = 9000.0;
constexpr double kFarCutoffFloor = 550.0;
constexpr double kNearCutoff = 16000.0;
constexpr float kBehindGain = 0.92f;
constexpr double kBehindCutoffSpan = 7000.0;
constexpr double kBehindCutoffFloor = 2000.0;
constexpr float kDirectGain = 0.5f;  // a channel without a direction, to each ear
constexpr float kHeightGain = 1.03f;

// Presence equaliser of the height channels.
struct HeightSection {
    double freq, gainDb, shape;  // shape: Q of a bell, slope of the shelf
    bool shelf;
};
constexpr HeightSection kHeightSections[kHeightEqSections] = {
    {7800.0, 4.5, 1.05, false},
    {5000.0, -3.5, 1.3, false},
    {12000.0, 2.0, 1.0, true},
};

// The headphone room.
constexpr double kTapsLeftSeconds[kHeadphoneTaps] = {0.0079, 0.0151, 0.0193, 0.0273, 0.0311, 0.0407};
constexpr double kTapsRightSeconds[kHeadphoneTaps] = {0.0093, 0.0131, 0.0217, 0.0247, 0.0339, 0.0379};
constexpr float kTapGains[kHeadphoneTaps] = {0.34f, 0.27f, 0.22f, 0.18f, 0.14f, 0.11f};
// Keeps a tap inside the room line at high rates. The longest one, 0.0407 s, is 7814 frames at
// 192000 Hz and still fits.
constexpr int kMaxRoomTap = 8190;
constexpr double kRoomHz = 4500.0;

constexpr int kMonitorFallbackRate = 48000;

// Smoothing step for a one-pole low-pass, used as y += (x - y) * step. At 48000 Hz a cutoff of
// 1200 Hz gives about 0.145; higher cutoffs come closer to 1, which lets the input through.
float OnePole(double hz, double rate) { return static_cast<float>(1.0 - std::exp(-kTwoPi * hz / rate)); }

MonitorBiquad FromCoefficients(const BiquadCoefficients& c) {
    MonitorBiquad b;
    b.b0 = static_cast<float>(c.b0);
    b.b1 = static_cast<float>(c.b1);
    b.b2 = static_cast<float>(c.b2);
    b.a1 = static_cast<float>(c.a1);
    b.a2 = static_cast<float>(c.a2);
    return b;
}

// Derives delay, gains and cutoffs from the speaker's angle, in radians. With sine 0.5 in front at
// 48000 Hz, the far ear gets a delay of 18 frames, a gain of 0.74 and a cutoff of 0.25 * 9000 +
// 550 = 2800 Hz. A role without an angle goes equally to both ears, unfiltered.
MonitorChannelModel BuildModel(int32_t role, double rate) {
    MonitorChannelModel m;
    m.active = true;
    float azimuth = 0.0f;
    if (!SpeakerRoleAzimuth(role, azimuth)) {
        m.direct = true;
        m.nearGain = m.farGain = kDirectGain;
        return m;
    }
    const double s = std::sin(static_cast<double>(azimuth));
    const double c = std::cos(static_cast<double>(azimuth));
    const double e = std::abs(s);
    m.delay = std::min(static_cast<int32_t>(e * kInterauralSeconds * rate + 0.5), kMaxInterauralDelay);
    // A positive sine means the left side; straight ahead and straight behind count as left too.
    m.leftNear = s >= 0.0;
    m.nearGain = 1.0f;
    m.farGain = static_cast<float>(1.0 - kFarShadow * e);
    double far = (1.0 - e) * (1.0 - e) * kFarCutoffSpan + kFarCutoffFloor;
    double near = kNearCutoff;
    if (c < 0.0) {
        // Behind the head both ears lose the top.
        m.nearGain = kBehindGain;
        m.farGain *= kBehindGain;
        // The cutoff falls from 9000 Hz just behind the side to 2000 Hz straight behind. The far
        // ear takes it only where it is lower than the cutoff its own shadow already gives.
        const double behind = (c + 1.0) * kBehindCutoffSpan + kBehindCutoffFloor;
        near = std::min(behind, kNearCutoff);
        far = std::min(far, behind);
    }
    m.nearCoef = OnePole(near, rate);
    m.farCoef = OnePole(far, rate);
    if (IsHeightRole(role)) {
        m.heightEq = true;
        for (int k = 0; k < kHeightEqSections; ++k) {
            const HeightSection& h = kHeightSections[k];
            m.biquads[k] = FromCoefficients(h.shelf ? HighShelfBiquad(h.freq, h.gainDb, h.shape, rate)
                                                    : PeakingBiquad(h.freq, h.gainDb, h.shape, rate));
        }
        m.nearGain *= kHeightGain;
        m.farGain *= kHeightGain;
    }
    return m;
}

}  // namespace

// The roles must be in the order of the bed's interleaved channels, since Process pairs them by
// index. Each model is replaced whole, along with its running state. Channels past the bed limit
// are left out.
void MonitorChain::Configure(SpeakerRoles roles, int sampleRate) {
    const double rate = std::max(sampleRate, 1);
    activeChannels = static_cast<int32_t>(std::min<size_t>(roles.size(), kMonitorBedChannels));
    splitCoef = OnePole(kSplitHz, rate);
    for (int i = 0; i < activeChannels; ++i) channelModels[i] = BuildModel(roles[i], rate);
}

// Clears the memories of all models, used or not, and leaves their coefficients alone.
void MonitorChain::Reset() {
    for (MonitorChannelModel& m : channelModels) {
        m.line.fill(0.0f);
        m.index = 0;
        m.splitNow = m.splitDelayed = 0.0f;
        m.nearNow = m.farNow = 0.0f;
        for (MonitorBiquad& b : m.biquads) b.z1 = b.z2 = 0.0f;
    }
}

// Overwrites both outputs, then adds channel after channel. The bed is interleaved with stride
// samples per frame, and channels beyond the stride are not read.
void MonitorChain::Process(const float* bed, int stride, int frames, float* left, float* right) {
    if (frames <= 0) return;
    std::fill(left, left + frames, 0.0f);
    std::fill(right, right + frames, 0.0f);
    // Channel by channel keeps each model's memories in registers; every frame
    // still sums its channels in channel order.
    const int channels = std::min(activeChannels, stride);
    for (int j = 0; j < channels; ++j) {
        MonitorChannelModel& m = channelModels[j];
        if (!m.active) continue;
        float* nearEar = m.leftNear ? left : right;
        float* farEar = m.leftNear ? right : left;
        int index = m.index;
        float splitNow = m.splitNow, splitDelayed = m.splitDelayed, nearNow = m.nearNow, farNow = m.farNow;
        const float* in = bed + j;
        for (int i = 0; i < frames; ++i) {
            float x = in[static_cast<size_t>(i) * stride];
            if (m.heightEq) {
                for (MonitorBiquad& b : m.biquads) {
                    // Each section's output is the next one's input, and the result feeds both
                    // ears as well as the delay line. b.z1 must be updated before b.z2, because it
                    // needs the old b.z2.
                    const float y = b.b0 * x + b.z1;
                    b.z1 = b.b1 * x - b.a1 * y + b.z2;
                    b.z2 = b.b2 * x - b.a2 * y;
                    x = y;
                }
            }
            // Written before the delayed read below, so a delay of 0 returns the current sample.
            m.line[index] = x;
            if (m.direct) {
                left[i] += x * m.nearGain;
                right[i] += x * m.farGain;
            } else {
                // splitNow is the low band of the present signal, and x - splitNow is therefore
                // its high band. The delayed sample runs through the same low-pass, so both bands
                // meet at the same split frequency.
                splitNow += (x - splitNow) * splitCoef;
                const float d = m.line[(index - m.delay) & kMonitorLineMask];
                splitDelayed += (d - splitDelayed) * splitCoef;
                nearNow += (x - nearNow) * m.nearCoef;
                farNow += ((x - splitNow) - farNow) * m.farCoef;
                // The low band reaches the far ear late, the high band shadowed but on time.
                nearEar[i] += nearNow * m.nearGain;
                farEar[i] += (farNow + splitDelayed) * m.farGain;
            }
            index = (index + 1) & kMonitorLineMask;
        }
        // The running values were held in locals; without writing them back the next block would
        // start with a click.
        m.index = index;
        m.splitNow = splitNow;
        m.splitDelayed = splitDelayed;
        m.nearNow = nearNow;
        m.farNow = farNow;
    }
}

// Converts the tap times to frames, rounding down: at 48000 Hz the first left tap of 0.0079 s
// becomes 379. crossFeed and wetGain are not touched.
void HeadphoneMonitor::Reset(int sampleRate) {
    const double rate = std::max(sampleRate, 1);
    lineLeft.fill(0.0f);
    lineRight.fill(0.0f);
    writeIndex = 0;
    roomLeft = roomRight = 0.0f;
    for (int k = 0; k < kHeadphoneTaps; ++k) {
        tapsLeft[k] = std::min(static_cast<int32_t>(rate * kTapsLeftSeconds[k]), kMaxRoomTap);
        tapsRight[k] = std::min(static_cast<int32_t>(rate * kTapsRightSeconds[k]), kMaxRoomTap);
        tapGains[k] = kTapGains[k];
    }
    roomCoef = OnePole(kRoomHz, rate);
}

void HeadphoneMonitor::Process(float* left, float* right, int frames) {
    for (int i = 0; i < frames; ++i) {
        // The lines take the dry input before the output is written over it, so the room does not
        // feed back into itself.
        lineLeft[writeIndex] = left[i];
        lineRight[writeIndex] = right[i];
        float sumLeft = 0.0f, sumRight = 0.0f;
        for (int k = 0; k < kHeadphoneTaps; ++k) {
            const float l = lineLeft[(writeIndex - tapsLeft[k]) & kRoomMask];
            const float r = lineRight[(writeIndex - tapsRight[k]) & kRoomMask];
            // Each ear hears its own line plus a crossFeed share of the other, read at the other
            // side's tap time.
            sumLeft += tapGains[k] * (l + crossFeed * r);
            sumRight += tapGains[k] * (r + crossFeed * l);
        }
        roomLeft += (sumLeft - roomLeft) * roomCoef;
        roomRight += (sumRight - roomRight) * roomCoef;
        left[i] += roomLeft * wetGain;
        right[i] += roomRight * wetGain;
        writeIndex = (writeIndex + 1) & kRoomMask;
    }
}

// Rebuilds the chain and the room for a new rate; a rate below 1 becomes 48000. The channel count
// is set to 0 first and to the bed's size last, so a reader that checks it finds no channels until
// the models and lines are ready.
void PrepareHeadphoneMonitoring(AudioMixerState& mixer, int sampleRate) {
    const int rate = sampleRate >= 1 ? sampleRate : kMonitorFallbackRate;
    // The mix is rendered into a 7.1.4 bed under headphone monitoring.
    const SpeakerRoles bed = LayoutChannelList(kLayoutCode714).roles;
    mixer.monitorChannels.store(0);
    mixer.monitorChain.Configure(bed, rate);
    mixer.monitorChain.Reset();
    mixer.headphoneMonitor.Reset(rate);
    mixer.monitorChannels.store(static_cast<int32_t>(bed.size()));
}
