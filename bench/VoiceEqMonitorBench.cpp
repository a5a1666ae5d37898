// links: tl_engine
// One second of audio at 48 kHz on one core through each per-sample stage of
// the voice and headphone paths: a settled four-band equaliser on a stereo
// voice (budget 2 ms), the same while gliding (6 ms), and a 12-channel bed
// folded to two ears plus the headphone room (10 ms). Beside them, four plain
// float biquads over the same stereo second as a reference, and the count of
// allocations made inside the timed stages (must be 0).
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include "bench/BenchTiming.h"
#include "engine/Equaliser.h"
#include "engine/HeadphoneMonitoring.h"
#include "engine/SpeakerLayouts.h"
#include "tests/engine/AllocationCounter.h"

namespace {

constexpr int kRate = 48000;
// One second of frames, so each median in milliseconds is directly the cost per second of audio.
constexpr int kFrames = kRate;
constexpr int kRuns = 15;

struct Stage {
    const char* name;
    double budgetMs;
};

// Runs the stage kRuns times and returns the median time. Allocations are added to the caller's
// count, which must therefore start at zero; one allocation in every run would show as 15.
template <class F>
double MedianMs(F&& run, long& allocations) {
    std::vector<double> times;
    times.reserve(kRuns);
    for (int r = 0; r < kRuns; ++r) {
        // The counter is cleared and switched on just before the clock starts, and off before the
        // time is stored, so only the stage's own allocations are counted.
        alloccount::allocations = 0;
        alloccount::counting = true;
        const auto a = bench::Clock::now();
        run();
        const auto b = bench::Clock::now();
        alloccount::counting = false;
        allocations += static_cast<long>(alloccount::allocations.load());
        times.push_back(bench::Seconds(a, b) * 1000.0);
    }
    return bench::Median(times);
}

// The returned verdict covers time alone, with the budget itself still passing. Allocations are
// only printed here and judged together at the end.
bool Report(const Stage& s, double ms, long allocations) {
    std::printf("%-40s %7.3f ms  (budget %4.1f ms, %s)  allocations %ld\n", s.name, ms, s.budgetMs,
                ms <= s.budgetMs ? "ok" : "OVER", allocations);
    return ms <= s.budgetMs;
}

}  // namespace

int main() {
    // A fixed seed keeps the noise the same from one start to the next.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> left(kFrames), right(kFrames), outL(kFrames), outR(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        left[i] = noise(rng);
        right[i] = noise(rng);
    }
    ChannelEQ settings{120.0f, 9000.0f, 2, {EqBell{800.0f, 4.0f, 1.0f}, EqBell{3000.0f, -6.0f, 2.0f}}};
    ChannelEQ other{60.0f, 12000.0f, 2, {EqBell{1500.0f, -3.0f, 0.7f}, EqBell{5000.0f, 5.0f, 1.5f}}};
    const EqBandSet a = DesignEQBiquads(settings, kRate);
    const EqBandSet b = DesignEQBiquads(other, kRate);
    // Output samples are gathered here and printed at the end, so the compiler cannot drop the
    // timed loops as unused work.
    float sink = 0.0f;

    FourBandEQ eq;
    eq.SetCoefficients(a);
    // Both channels share one set of coefficients but need separate filter states. The states
    // carry over between runs, so only the first run starts from zero.
    EqChannelState sl{}, sr{};
    long settledAllocs = 0;
    const double settled = MedianMs(
        [&] {
            for (int i = 0; i < kFrames; ++i) {
                outL[i] = eq.ProcessSample(sl, left[i]);
                outR[i] = eq.ProcessSample(sr, right[i]);
            }
            // Done once per second of audio inside the timed part, so its cost counts against the
            // budget.
            FourBandEQ::SanitiseState(sl);
            FourBandEQ::SanitiseState(sr);
        },
        settledAllocs);
    sink += outL[kFrames - 1] + outR[kFrames - 1];

    long glideAllocs = 0;
    bool toB = true;
    const double gliding = MedianMs(
        [&] {
            // The ramp is as long as the run, so coefficients are still moving throughout the
            // timed second. Targets alternate: the first run goes from a to b, the next from b to
            // a. Without the flip, later runs would ramp to where they already are.
            eq.RampTo(toB ? b : a, kFrames);
            toB = !toB;
            for (int i = 0; i < kFrames; ++i) {
                // One step per frame, ahead of both channels, so left and right are filtered at
                // the same point of the glide.
                eq.StepTransition();
                outL[i] = eq.ProcessSample(sl, left[i]);
                outR[i] = eq.ProcessSample(sr, right[i]);
            }
            FourBandEQ::SanitiseState(sl);
            FourBandEQ::SanitiseState(sr);
        },
        glideAllocs);
    sink += outL[kFrames - 1] + outR[kFrames - 1];

    // Reference: four float biquads per channel, direct form II transposed.
    FilterBiquadSet ref = DesignFilterBiquads(settings, kRate);
    // Indexed by channel, then biquad, then delay slot.
    float z[2][4][2] = {};
    long refAllocs = 0;
    const double reference = MedianMs(
        [&] {
            const float* in[2] = {left.data(), right.data()};
            float* out[2] = {outL.data(), outR.data()};
            for (int c = 0; c < 2; ++c) {
                for (int i = 0; i < kFrames; ++i) {
                    float x = in[c][i];
                    for (int k = 0; k < 4; ++k) {
                        const BiquadCoefficients& q = ref.biquads[k];
                        const float y = float(q.b0) * x + z[c][k][0];
                        // The first slot takes the old value of the second, so it must be updated
                        // before the second is overwritten.
                        z[c][k][0] = float(q.b1) * x - float(q.a1) * y + z[c][k][1];
                        z[c][k][1] = float(q.b2) * x - float(q.a2) * y;
                        // The output of one biquad is the input of the next, putting the four in
                        // series.
                        x = y;
                    }
                    out[c][i] = x;
                }
            }
        },
        refAllocs);
    sink += outL[kFrames - 1];

    constexpr int kBed = kMonitorBedChannels;
    std::vector<float> bed(static_cast<size_t>(kBed) * kFrames);
    // Scaled to the range -0.1 to 0.1, since many channels are summed into two ears.
    for (float& x : bed) x = noise(rng) * 0.2f;
    auto chain = std::make_unique<MonitorChain>();
    auto room = std::make_unique<HeadphoneMonitor>();
    // Set-up happens before timing starts, so neither its time nor its allocations count against
    // the stage.
    chain->Configure(LayoutChannelList(kLayoutCode714).roles, kRate);
    chain->Reset();
    room->Reset(kRate);
    long foldAllocs = 0;
    const double fold = MedianMs(
        [&] {
            chain->Process(bed.data(), kBed, kFrames, outL.data(), outR.data());
            // The room works in place on the two ears the fold has just written, so the order of
            // these calls matters.
            room->Process(outL.data(), outR.data(), kFrames);
        },
        foldAllocs);
    sink += outL[kFrames - 1] + outR[kFrames - 1];

    std::printf("One second at %d Hz, median of %d runs\n", kRate, kRuns);
    bench::Verdicts verdicts("VoiceEqMonitorBench");
    verdicts.Add("eq-settled", Report({"settled four-band EQ, stereo voice", 2.0}, settled, settledAllocs));
    verdicts.Add("eq-gliding", Report({"gliding four-band EQ, stereo voice", 6.0}, gliding, glideAllocs));
    verdicts.Add("headphone-bed", Report({"12-channel bed fold + headphone room", 10.0}, fold, foldAllocs));
    // A stage within its time budget can still fail here. The reference loop's count is left out
    // because it has no budget or verdict.
    verdicts.Add("no-allocations", settledAllocs == 0 && glideAllocs == 0 && foldAllocs == 0);
    std::printf("%-40s %7.3f ms  (reference)\n", "four float biquads, stereo", reference);
    std::printf("(checksum %g)\n", static_cast<double>(sink));
    verdicts.Print();
    return 0;
}
