/*
 * Cuts mono samples into overlapping FFT frames, measures spectral rise, band balance and level in
 * them, and reduces these to two curves, a start, a duration and a sync point. MeasureFrames fills
 * the arrays, TraceSoundSamples finds the audible stretch from the levels, and CleanBalance
 * repairs the balance before the curves are resampled. The edit functions put a result on a
 * Contour event; they test the trace before BeginEdit, so a sound with nothing to trace changes no
 * event.
 */
#include "conform/trace/TraceFromSound.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/Clamp.h"
#include "core/FixedText.h"
#include "core/ModelHooks.h"
#include "core/ShapeChange.h"
#include "core/EditGate.h"
#include "core/StatusToast.h"
#include "engine/AudioMixerState.h"
#include "library/AudioFileHelpers.h"
#include "library/LibraryAnalysis.h"
#include "platform/FileDialogHooks.h"
#include "edits/ProjectContext.h"

namespace {
constexpr int kWindow = 2048;
constexpr int kHalfWindow = kWindow / 2;
constexpr int kBins = kWindow / 2;
constexpr int kBandCount = 5;
// Rounded to whole samples: 48000 Hz gives 255.98, so 256, and 44100 Hz gives 235. Below about
// 3000 Hz kMinHop takes over.
constexpr double kHopSeconds = 0.005333;
constexpr int kMinHop = 16;
constexpr int kMinSamples = 64;
constexpr double kSilentRms = 1e-7;
constexpr double kRmsFloor = 1e-9;
constexpr double kStartBelowPeakDb = 45.0;
constexpr double kEndBelowPeakDb = 50.0;
constexpr double kStartPadSec = 0.01;   // besides one hop
constexpr double kEndPadSec = 0.05;
constexpr double kShortestTraceSec = 0.02;
constexpr double kAttackSec = 0.005;
constexpr double kReleaseSec = 0.08;
constexpr double kEnvelopeRangeDb = 40.0;
constexpr double kVoicedBelowPeakDb = 30.0;
constexpr double kBalanceSmoothingSec = 0.03;
constexpr double kBalanceWeightFloor = 0.000001;

constexpr float kNewEventDuration = 4.0f;
constexpr float kNewEventSpread = 0.3f;
constexpr float kNewEventWeightCenter = 0.5f;
constexpr int32_t kDrawnIntensity = 2;
constexpr float kNewEventCurveLevel = 0.5f;

// The floor keeps the logarithm finite, so digital silence reads as -180 dB.
double Db(double rms) { return 20.0 * std::log10(std::max(rms, kRmsFloor)); }

// Index f is the same frame in all five arrays, which share one length.
struct FrameMeasures {
    std::vector<double> flux, balance, rms, level, time;
};

FrameMeasures MeasureFrames(const std::vector<float>& x, int rate, int hop, int count, kiss_fftr_cfg plan) {
    const auto n = static_cast<int64_t>(x.size());
    FrameMeasures m;
    m.flux.resize(count);
    m.balance.resize(count);
    m.rms.resize(count);
    m.level.resize(count);
    m.time.resize(count);
    std::vector<float> window(kWindow), input(kWindow);
    for (int i = 0; i < kWindow; ++i)
        window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * i / (kWindow - 1)));
    std::vector<kiss_fft_cpx> spectrum(kBins + 1);
    // previous starts at zero, so the first frame's flux is the whole sum of its magnitudes and a
    // sound that begins at full level still registers as an onset.
    std::vector<float> magnitude(kBins), previous(kBins, 0.0f);
    int edges[6];
    BandBinEdges(static_cast<float>(rate) / kWindow, kBins, edges);
    for (int f = 0; f < count; ++f) {
        const int64_t first = static_cast<int64_t>(f) * hop;
        for (int i = 0; i < kWindow; ++i)
            input[i] = first + i < n ? x[static_cast<size_t>(first + i)] * window[i] : 0.0f;
        kiss_fftr(plan, input.data(), spectrum.data());
        double flux = 0.0;
        for (int k = 0; k < kBins; ++k) {
            magnitude[k] = std::hypot(spectrum[k].r, spectrum[k].i);
            flux += std::max(0.0f, magnitude[k] - previous[k]);
        }
        // After the swap previous holds this frame's magnitudes, which is why the band sums below
        // read it.
        std::swap(magnitude, previous);
        double bands[kBandCount] = {};
        for (int b = 0; b < kBandCount; ++b)
            for (int k = edges[b]; k < edges[b + 1]; ++k) bands[b] += previous[k];
        m.flux[f] = flux;
        m.balance[f] = BandBalance(bands);
        // Level comes from one hop either side of the window's centre, 512 samples at 48000 Hz, so
        // it follows a hit more closely than the 2048-sample spectrum. When the sound ends before
        // this stretch the level is zero.
        const int64_t from = std::max<int64_t>(first + kHalfWindow - hop, 0);
        const int64_t to = std::min<int64_t>(first + kHalfWindow + hop, n);
        double sum = 0.0;
        for (int64_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
        m.rms[f] = to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
        m.level[f] = Db(m.rms[f]);
        m.time[f] = static_cast<double>(first + kHalfWindow) / rate;
    }
    return m;
}

// Unvoiced frames take the balance of the voiced ones around them; then the
// balance is smoothed, louder frames counting more.
void CleanBalance(FrameMeasures& m, double peakDb, double hopSec) {
    // Voiced means within 30 dB of the loudest frame and with a balance of 0 or more. Gaps are
    // filled into a separate array, so the smoothing written back to m.balance does not feed on
    // its own output.
    const auto count = static_cast<int>(m.balance.size());
    std::vector<int> voiced;
    for (int f = 0; f < count; ++f)
        if (m.level[f] >= peakDb - kVoicedBelowPeakDb && m.balance[f] >= 0.0) voiced.push_back(f);
    if (voiced.empty()) {
        for (double& b : m.balance) b = std::max(b, 0.0);
        return;
    }
    std::vector<double> filled(count);
    size_t next = 0;
    for (int f = 0; f < count; ++f) {
        while (next < voiced.size() && voiced[next] < f) ++next;
        if (f <= voiced.front()) filled[f] = m.balance[voiced.front()];
        else if (f >= voiced.back()) filled[f] = m.balance[voiced.back()];
        else if (voiced[next] == f) filled[f] = m.balance[f];
        else {
            // Here f lies strictly between two voiced frames, so next is at least 1. With 0.2 at
            // frame 10 and 0.6 at frame 14, frame 11 gets 0.2 + 0.4 * 1 / 4 = 0.3.
            const int a = voiced[next - 1], b = voiced[next];
            filled[f] = m.balance[a] + (m.balance[b] - m.balance[a]) * (f - a) / static_cast<double>(b - a);
        }
    }
    const int reach = std::max(static_cast<int>(std::lround(kBalanceSmoothingSec / hopSec)), 1);
    for (int f = 0; f < count; ++f) {
        double sum = 0.0, weights = 0.0;
        for (int k = std::max(f - reach, 0); k <= std::min(f + reach, count - 1); ++k) {
            // The weight is the power; the floor keeps the total above zero in a silent stretch,
            // where the division would fail.
            const double w = m.rms[k] * m.rms[k] + kBalanceWeightFloor;
            sum += filled[k] * w;
            weights += w;
        }
        m.balance[f] = sum / weights;
    }
}
}  // namespace

TraceFromSoundResult TraceSoundSamples(const std::vector<float>& x, int rate) {
    TraceFromSoundResult trace;
    const auto n = static_cast<int64_t>(x.size());
    if (rate <= 0 || n < kMinSamples) return trace;
    const int hop = std::max(static_cast<int>(std::lround(rate * kHopSeconds)), kMinHop);
    const double hopSec = static_cast<double>(hop) / rate;
    // 48000 samples at hop 256 give 45952 / 256 = 179 whole hops, plus 1, so 180 frames. A sound
    // of 2048 samples or fewer gives one.
    const int count = static_cast<int>((std::max<int64_t>(n, kWindow) - kWindow) / hop + 1);
    kiss_fftr_cfg plan = kiss_fftr_alloc(kWindow, 0, nullptr, nullptr);
    if (!plan) return trace;
    FrameMeasures m = MeasureFrames(x, rate, hop, count, plan);
    kiss_fftr_free(plan);

    const double loudest = *std::max_element(m.rms.begin(), m.rms.end());
    // Negated so that a NaN is turned away along with silence.
    if (!(loudest > kSilentRms)) return trace;
    const double peakDb = Db(loudest);
    int s = count - 1;
    for (int f = 0; f < count; ++f)
        if (m.level[f] >= peakDb - kStartBelowPeakDb) {
            s = f;
            break;
        }
    // Searched from the back with a wider margin than the start, so more of a fading tail is kept.
    // If no later frame passes, the end stays at s.
    int e = s;
    for (int f = count - 1; f > s; --f)
        if (m.level[f] >= peakDb - kEndBelowPeakDb) {
            e = f;
            break;
        }
    // A sound already loud in the first frame starts with the audio: the
    // frames cannot place its start any closer than their first centre.
    const double t0 = s == 0 ? 0.0 : std::max(m.time[s] - hopSec - kStartPadSec, 0.0);
    const double t1 = std::min(m.time[e] + hopSec + kEndPadSec, static_cast<double>(n) / rate);
    if (t1 - t0 < kShortestTraceSec) return trace;

    // At a 5.333 ms hop, attack closes about 66% of the gap per frame and release about 6%, so the
    // envelope jumps up with a hit and sinks slowly after it.
    const double attack = 1.0 - std::exp(-hopSec / kAttackSec);
    const double release = 1.0 - std::exp(-hopSec / kReleaseSec);
    std::vector<double> envelope(count);
    double g = 0.0;
    for (int f = 0; f < count; ++f) {
        g += (m.rms[f] - g) * (m.rms[f] > g ? attack : release);
        // The peak level maps to 1 and 40 dB below it to 0, so 20 dB below gives 0.5. As g lags
        // behind the level, a short hit may top out below 1.
        envelope[f] = Clamp01((Db(g) - (peakDb - kEnvelopeRangeDb)) / kEnvelopeRangeDb);
    }
    CleanBalance(m, peakDb, hopSec);

    const double span = t1 - t0;
    int f = 0;
    for (int i = 0; i < kTraceCurvePoints; ++i) {
        const double from = t0 + i * span / kTraceCurvePoints, to = t0 + (i + 1) * span / kTraceCurvePoints;
        while (f < count && m.time[f] < from) ++f;
        // The loudness curve takes the highest frame of the slice, so a short hit is not averaged
        // away; the balance is a mean weighted by power.
        double top = 0.0, sum = 0.0, weights = 0.0;
        bool any = false;
        for (int k = f; k < count && m.time[k] < to; ++k) {
            any = true;
            top = std::max(top, envelope[k]);
            const double w = m.rms[k] * m.rms[k] + kBalanceWeightFloor;
            sum += m.balance[k] * w;
            weights += w;
        }
        if (any) {
            trace.intensity[i] = static_cast<float>(top);
            trace.weight[i] = Clamp01(sum / weights);
        } else {
            // In a short sound a slice can be narrower than a hop and hold no frame centre. This
            // inverts the time formula of MeasureFrames: 0.05 s at 48000 Hz gives (2400 - 1024) /
            // 256 = 5.4, so frame 5 is used.
            const double centre = ((from + to) / 2.0 * rate - kHalfWindow) / hop;
            const int nearest = static_cast<int>(std::clamp<double>(std::round(centre), 0.0, count - 1));
            trace.intensity[i] = static_cast<float>(envelope[nearest]);
            trace.weight[i] = Clamp01(m.balance[nearest]);
        }
    }

    // The sync point is where loudness and spectral rise are high together; the strict comparison
    // keeps the earliest of equals.
    int peak = s;
    for (int k = s + 1; k <= e; ++k)
        if (envelope[k] * m.flux[k] > envelope[peak] * m.flux[peak]) peak = k;
    trace.valid = true;
    trace.start = static_cast<float>(t0);
    trace.duration = static_cast<float>(span);
    trace.syncOffset = static_cast<float>(std::clamp(m.time[peak] - t0, 0.0, span));
    return trace;
}

TraceFromSoundResult TraceSoundEnvelope(const std::string& path, float startSec, float durationSec) {
    std::vector<float> mono;
    int rate = 0;
    if (!ReadAudioRangeMono(path, startSec, durationSec, mono, rate)) return TraceFromSoundResult{};
    return TraceSoundSamples(mono, rate);
}

int TraceSoundIntoNewEvent(ProjectContext& ctx, const std::string& path, float startSec, float durationSec,
                           float time, bool alignPeak, const char* folder) {
    // Refused before the file is read.
    if (ctx.refuseEdit && ctx.refuseEdit()) return -1;
    // A negative start reads from the beginning, and a duration of 0 or less asks for 60 s.
    return TraceSoundIntoNewEvent(
        ctx, TraceSoundEnvelope(path, std::max(startSec, 0.0f), durationSec > 0.0f ? durationSec : kLongestTracedSound),
        time, alignPeak, folder);
}

int TraceSoundIntoNewEvent(ProjectContext& ctx, const TraceFromSoundResult& trace, float time, bool alignPeak,
                           const char* folder) {
    if (!trace.valid) {
        ShowToastFor(kNothingToTraceText, kNothingToTraceSeconds);
        return -1;
    }
    if (!BeginEdit(ctx, UndoStep::Take)) return -1;
    ProjectModel* model = &ctx.model;
    SyncEvent event;
    event.time = 0.0f;
    event.duration = kNewEventDuration;
    event.spread = kNewEventSpread;
    event.weightCenter = kNewEventWeightCenter;
    event.syncOffset = 0.0f;
    event.shape = ShapeContour;
    event.userShapeIdx = -1;
    event.intensityMode = kDrawnIntensity;
    event.weight.fill(kNewEventCurveLevel);
    event.intensity.fill(kNewEventCurveLevel);
    if (folder) SetFixedText(event.folder, folder);
    AudioMixerState& mixer = ctx.mixer;
    // Taken before the list changes and handed, still locked, to UnlockAfterEventEdit.
    std::unique_lock<std::mutex> lock(mixer.engineMutex);
    model->events.push_back(std::move(event));
    // The append may have moved the events the voices point into.
    mixer.UnlockAfterEventEdit(lock, model->events);
    const int index = static_cast<int>(model->events.size()) - 1;
    // A sync offset of 0.4 s and a time of 10 s start the event at 9.6 s. The start is held at 0,
    // so with a time of 0.1 s the peak comes at 0.4 s instead.
    if (alignPeak) time -= trace.syncOffset;
    ApplyTraceToEvent(*model, index, trace, std::max(time, 0.0f));
    return index;
}

void TraceCurvesFromSound(ProjectContext& ctx, int eventIdx) {
    if (ctx.refuseEdit && ctx.refuseEdit()) return;
    const ProjectModel& model = ctx.model;
    if (!IsValidEventIndex(model, eventIdx) || model.events[eventIdx].shape != ShapeContour) return;
    const OpenFileDialogHook& dialog = GetOpenFileDialogHook();
    const std::string path = dialog ? dialog(kTraceFromSoundTitle, kTraceSoundExtensions) : std::string();
    // A missing dialog hook gives an empty path too, and ends here like a cancelled dialog.
    if (path.empty()) return;
    const TraceFromSoundResult trace = TraceSoundEnvelope(path, 0.0f, kLongestTracedSound);
    if (!trace.valid) {
        ShowToastFor(kNothingToTraceText, kNothingToTraceSeconds);
        return;
    }
    if (!BeginEdit(ctx, UndoStep::Take)) return;
    ApplyTraceToEvent(ctx.model, eventIdx, trace, -1.0f);
}
