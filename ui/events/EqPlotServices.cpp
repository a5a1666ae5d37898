/*
 * Supplies the equaliser plot with its coordinate mapping, live spectrum, response curves, handle
 * positions, hit test and the edit call that keeps drags on the right bell. The spectrum moves
 * from the mixer's capture ring through a windowed transform into band powers, then into smoothed
 * levels that DrawEqSpectrumFill draws. StepEqSpectrum drives this once per call and prepares the
 * transform first, since the buffers depend on the sample rate. The analyser and the drag handles
 * are single shared objects that keep their contents between frames.
 */
#include "ui/events/EqPlotServices.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <numbers>
#include <utility>

#include <imgui_internal.h>
#include <kiss_fftr.h>

#include "core/FrameRequests.h"
#include "core/InterfaceClock.h"
#include "engine/AudioMixerState.h"
#include "ui/AppState.h"
#include "ui/AppliedEdit.h"
#include "ui/UIState.h"
#include "edits/ProjectContext.h"

namespace {
constexpr double kLowestFrequency = 20.0;
// Must match the plot's own dB range, because EqPlotY places handles and EqGainForY turns the
// mouse height back into a gain.
constexpr float kPlotDbRange = 20.0f;
constexpr int kSmallFftSize = 4096;
constexpr int kLargeFftSize = 8192;
constexpr int kLargeFftAbove = 64000;  // Hz
constexpr int kLeastAnalysisRate = 8000;
// A band is 0.1 decade wide in all, close to a third octave: log10(2) / 3 is 0.1003. Its edges lie
// at the centre divided and multiplied by 1.122.
constexpr double kBandHalfWidth = 0.05;  // decades either side of a centre
constexpr float kSilentBandDb = -200.0f;
constexpr double kSilentPower = 1e-20;
constexpr double kSoundPower = 1e-10;
// Lies so far in the past that the hold test fails until some sound has been heard.
constexpr double kNoSound = -1e9;
constexpr float kMaxFrameStep = 0.1f;
constexpr float kAttackRate = 25.0f;   // per second, share of the gap
constexpr float kFallRate = 36.0f;     // dB per second
constexpr double kHoldSeconds = 0.3;
constexpr float kFillTop = 0.85f;
constexpr float kFillSpanDb = 88.0f;
constexpr uint32_t kFloatExponent = 0x7F800000u;
// Works as a wrap only if the ring's length is a power of two.
constexpr int64_t kRingMask = kCaptureRingFrames - 1;

void ReleasePlan(EqSpectrumAnalyser& a) {
    if (a.plan) kiss_fftr_free(static_cast<kiss_fftr_cfg>(a.plan));
    // Clearing the pointer keeps a later call from freeing the plan twice, and tells
    // PrepareEqSpectrum to build a new one.
    a.plan = nullptr;
}

// Infinity and not-a-number (every exponent bit set) count as silence.
float Usable(float v) { return (std::bit_cast<uint32_t>(v) & kFloatExponent) == kFloatExponent ? 0.0f : v; }

// Copies the ring's last n samples ending at end; the audio thread may be
// writing them, so each is one relaxed load.
void CopyRingTail(std::vector<float>& ring, int64_t end, int n, float* out) {
    for (int i = 0; i < n; ++i) {
        // With end 10 and n 4 this reads positions 6 to 9, oldest first; the mask wraps a position
        // past the ring's end to its start.
        const size_t at = static_cast<size_t>((end - n + i) & kRingMask);
        out[i] = std::atomic_ref<float>(ring[at]).load(std::memory_order_relaxed);
    }
}

// Transforms the channels once each and gives the bands' new levels; true
// when some channel had sound.
bool AnalyseWindow(EqSpectrumAnalyser& a, std::array<float, kEqSpectrumBands>& fresh) {
    const int n = a.fftSize;
    std::fill(a.power.begin(), a.power.end(), 0.0);
    bool anySound = false;
    // The float buffer holds two values per bin and is viewed as real and imaginary pairs, which
    // relies on kiss_fft being built for float.
    auto* bins = reinterpret_cast<kiss_fft_cpx*>(a.spectrum.data());
    for (std::vector<float>& channel : a.input) {
        bool sound = false;
        for (int i = 0; i < n; ++i) {
            a.windowed[static_cast<size_t>(i)] = Usable(channel[static_cast<size_t>(i)]) * a.window[static_cast<size_t>(i)];
            sound = sound || a.windowed[static_cast<size_t>(i)] != 0.0f;
        }
        // A channel of zeros adds no power, so its transform can be skipped.
        if (!sound) continue;
        anySound = true;
        kiss_fftr(static_cast<kiss_fftr_cfg>(a.plan), a.windowed.data(), bins);
        ++a.transforms;
        // Powers add over the channels, so the same signal on two channels reads about 3 dB above
        // one channel alone.
        for (size_t k = 0; k < a.power.size(); ++k)
            a.power[k] += (static_cast<double>(bins[k].r) * bins[k].r + static_cast<double>(bins[k].i) * bins[k].i) *
                          a.normalisation;
    }
    double total = 0.0;
    for (int j = 0; j < kEqSpectrumBands; ++j) {
        double p = 0.0;
        for (const EqSpectrumAnalyser::BinWeight& w : a.bands[static_cast<size_t>(j)])
            p += a.power[static_cast<size_t>(w.bin)] * w.weight;
        total += p;
        // The threshold keeps log10 away from zero; a band without bins ends here too.
        fresh[static_cast<size_t>(j)] = p <= kSilentPower ? kSilentBandDb : static_cast<float>(10.0 * std::log10(p));
    }
    // Sound means a total above 1e-10, which is -100 dB; fainter input does not renew the hold
    // time.
    return anySound && total > kSoundPower;
}
}  // namespace

float EqPlotX(const EqPlotAxis& axis, double freq) {
    // With left 0 and width 300, 200 Hz is one decade of three and lands at 100. Frequencies under
    // 20 Hz fall left of the plot, since nothing here clamps to it.
    return axis.left + static_cast<float>(std::log(std::max(freq, 1.0) / kLowestFrequency) / axis.range) * axis.width;
}

double EqPlotFrequency(const EqPlotAxis& axis, float x) {
    // The inverse of EqPlotX: x 100 on that axis gives 200 Hz again. The width must not be zero.
    return kLowestFrequency * std::exp(static_cast<double>(x - axis.left) / axis.width * axis.range);
}

float EqPlotY(float centreY, float height, float db) {
    // Not-a-number goes to the bottom edge. With centre 100 and height 80, +10 dB lies at 80.
    const float d = std::isnan(db) ? -kPlotDbRange : std::clamp(db, -kPlotDbRange, kPlotDbRange);
    return centreY - height * 0.5f * d / kPlotDbRange;
}

double EqDisplayRate(ProjectContext& ctx) {
    const int rate = ctx.mixer.sampleRate.load();
    // A rate of zero or less would break the filter design, so 48 kHz stands in for it.
    return rate < 1 ? 48000.0 : static_cast<double>(rate);
}

FilterBiquadSet BuildEqFilterSet(const SyncEvent& eq, double sampleRate) {
    return DesignFilterBiquads(MakeEQDesign(eq), sampleRate);
}

EqSpectrumAnalyser& GetEqSpectrumAnalyser() {
    static EqSpectrumAnalyser analyser;
    return analyser;
}

bool PrepareEqSpectrum(int sampleRate) {
    EqSpectrumAnalyser& a = GetEqSpectrumAnalyser();
    // Doubling the size above 64 kHz keeps the bins narrow: 48000 / 4096 and 96000 / 8192 are both
    // about 11.7 Hz.
    const int n = sampleRate <= kLargeFftAbove ? kSmallFftSize : kLargeFftSize;
    if (a.plan && a.fftSize == n && a.sampleRate == sampleRate) return true;
    ReleasePlan(a);
    a.plan = kiss_fftr_alloc(n, 0, nullptr, nullptr);
    // The plan stays null after a failure, so the next call tries again.
    if (!a.plan) return false;
    ++a.builds;
    a.fftSize = n;
    a.sampleRate = sampleRate;
    const size_t half = static_cast<size_t>(n / 2 + 1);
    for (std::vector<float>& channel : a.input) channel.assign(static_cast<size_t>(n), 0.0f);
    a.window.resize(static_cast<size_t>(n));
    a.windowed.assign(static_cast<size_t>(n), 0.0f);
    a.spectrum.assign(2 * half, 0.0f);
    a.power.assign(half, 0.0);
    double sumSquares = 0.0;
    for (int i = 0; i < n; ++i) {
        // A Hann window divided by n, not n - 1, which makes it periodic over the transform.
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / n);
        a.window[static_cast<size_t>(i)] = static_cast<float>(w);
        sumSquares += w * w;
    }
    // Scales bin power to mean square with the window's loss made good; the 2 stands for the
    // unused negative frequencies. A sine of amplitude 1 adds up to about 0.5 over its bins, or -3
    // dB.
    a.normalisation = 2.0 / (n * sumSquares);

    const double delta = static_cast<double>(sampleRate) / n;
    const double edge = std::pow(10.0, kBandHalfWidth);
    for (int j = 0; j < kEqSpectrumBands; ++j) {
        std::vector<EqSpectrumAnalyser::BinWeight>& band = a.bands[static_cast<size_t>(j)];
        band.clear();
        const double lo = ThirdOctaveCentre(j) / edge;
        const double hi = std::min(sampleRate / 2.0, ThirdOctaveCentre(j) * edge);
        // A band lying wholly above half the sample rate gets no bins and so stays silent.
        if (!(lo < hi)) continue;
        // Starting at bin 1 leaves out the constant part of the signal.
        const int first = std::max(static_cast<int>(std::floor(lo / delta)), 1);
        const int last = std::min(static_cast<int>(std::ceil(hi / delta)) + 1, n / 2);
        for (int k = first; k <= last; ++k) {
            // Bin k covers half a bin width either side of k × delta, and counts by the share
            // inside the band. For a band from 17.8 to 22.4 Hz with 11.72 Hz bins, bin 2 covers
            // 17.6 to 29.3 and weighs 0.39.
            const double overlap = std::min(hi, (k + 0.5) * delta) - std::max(lo, (k - 0.5) * delta);
            if (overlap > 0.0) band.push_back({k, static_cast<float>(overlap / delta)});
        }
    }
    a.levels.fill(kEqSpectrumFloor);
    return true;
}

void StepEqSpectrum(AudioMixerState& engine, int eventIndex, double now, float frameStep) {
    if (engine.sampleRate < kLeastAnalysisRate || !PrepareEqSpectrum(engine.sampleRate)) return;
    EqSpectrumAnalyser& a = GetEqSpectrumAnalyser();
    engine.captureVoice.store(eventIndex, std::memory_order_relaxed);
    // A new event starts from the floor and from the present write position, so audio captured for
    // the previous one does not count as new. Analysis begins on a later call.
    if (eventIndex != a.eventIndex) {
        a.eventIndex = eventIndex;
        a.levels.fill(kEqSpectrumFloor);
        a.lastSoundTime = kNoSound;
        a.readPosition = engine.captureWrite.load(std::memory_order_acquire);
        return;
    }

    std::array<float, kEqSpectrumBands> fresh{};
    bool analysed = false;
    // The position is loaded with acquire ahead of the samples, so the copy below is not moved in
    // front of it.
    const int64_t written = engine.captureWrite.load(std::memory_order_acquire);
    // Needs new audio since the last analysis and at least one full window written.
    if (written != a.readPosition && written >= a.fftSize) {
        a.readPosition = written;
        for (size_t c = 0; c < a.input.size(); ++c)
            CopyRingTail(engine.captureRing[c], written, a.fftSize, a.input[c].data());
        if (AnalyseWindow(a, fresh)) a.lastSoundTime = now;
        analysed = true;
    }

    // After a stall the step counts as at most 0.1 s, so levels do not drop by more than 3.6 dB at
    // once.
    const float dt = std::clamp(frameStep, 0.0f, kMaxFrameStep);
    const float attack = std::min(kAttackRate * dt, 1.0f);
    const float fall = kFallRate * dt;
    const bool held = now - a.lastSoundTime <= kHoldSeconds;
    bool moving = false;
    for (size_t j = 0; j < a.levels.size(); ++j) {
        float& level = a.levels[j];
        // Frames can come faster than audio. Without new samples a level holds for 0.3 s after the
        // last sound, which prevents flicker, and then sinks to the floor.
        const float target = analysed ? std::max(fresh[j], kEqSpectrumFloor) : held ? level : kEqSpectrumFloor;
        // Rises close a share of the gap, falls run at a fixed speed. At 60 frames a second, -60
        // heading for -30 gains 0.417 × 30 = 12.5 dB, while -30 heading for -60 loses 0.6 dB.
        if (target > level)
            level += attack * (target - level);
        else
            level = std::max(level - fall, target);
        moving = moving || level > kEqSpectrumFloor;
    }
    // Keeps frames coming while a level stands above the floor, so the fall plays out without
    // other activity.
    if (moving) RequestRedraw();
}

void UpdateEqSpectrum(ProjectContext& ctx, int eventIndex) {
    StepEqSpectrum(ctx.mixer, eventIndex, InterfaceClockNow(), ImGui::GetIO().DeltaTime);
}

void DrawEqSpectrumFill(const EqFillPlot& plot, const float* levels, int alpha) {
    if (alpha <= 0 || !plot.drawList || !plot.colors || !levels) return;
    ImDrawList* dl = plot.drawList;
    const int bottomAlpha = alpha / 4;
    const auto height = [&](int k) {
        const float v = std::isnan(levels[k]) ? 0.0f : std::clamp((levels[k] + 100.0f) / kFillSpanDb, 0.0f, 1.0f);
        return plot.refY - v * plot.height * kFillTop;
    };
    const auto tint = [&](int k, int a) {
        // Swaps the alpha in the top byte and leaves the colour's other three bytes alone.
        return (plot.colors[k] & 0x00FFFFFFu) | (static_cast<uint32_t>(std::clamp(a, 0, 255)) << 24);
    };
    const int quads = kEqSpectrumBands - 1;
    // The reserved counts must match what the loop writes: four corners and six indices per quad.
    // That is why the checks for missing input come first.
    dl->PrimReserve(quads * 6, quads * 4);
    const ImVec2 uv = dl->_Data->TexUvWhitePixel;
    for (int k = 0; k < quads; ++k) {
        const float x0 = EqPlotX(plot.axis, ThirdOctaveCentre(k)), x1 = EqPlotX(plot.axis, ThirdOctaveCentre(k + 1));
        // Read before the corners are written, because PrimWriteVtx advances the current index.
        const ImDrawIdx base = static_cast<ImDrawIdx>(dl->_VtxCurrentIdx);
        dl->PrimWriteVtx(ImVec2(x0, height(k)), uv, tint(k, alpha));                // top left
        dl->PrimWriteVtx(ImVec2(x1, height(k + 1)), uv, tint(k + 1, alpha));        // top right
        dl->PrimWriteVtx(ImVec2(x1, plot.baselineY), uv, tint(k + 1, bottomAlpha));  // bottom right
        dl->PrimWriteVtx(ImVec2(x0, plot.baselineY), uv, tint(k, bottomAlpha));      // bottom left
        for (int i : {0, 1, 2, 0, 2, 3}) dl->PrimWriteIdx(static_cast<ImDrawIdx>(base + i));
    }
}

void ComputeEqCurvePoints(const SyncEvent& eq, double sampleRate, const EqPlotAxis& axis, float centreY, float height,
                          ImVec2 out[kEqCurvePoints]) {
    const FilterBiquadSet filters = BuildEqFilterSet(eq, sampleRate);
    for (int i = 0; i < kEqCurvePoints; ++i) {
        // Dividing by the count less one puts the first and last points exactly on the axis ends.
        const float x = axis.left + static_cast<float>(i) / (kEqCurvePoints - 1) * axis.width;
        const float g = EQResponseDb(filters, EqPlotFrequency(axis, x), sampleRate);
        out[i] = ImVec2(x, EqPlotY(centreY, height, g));
    }
}

ImVec2 EqHandlePosition(const EqHandlePlot& plot, int handle, bool* enabled) {
    const SyncEvent& eq = *plot.eq;
    const auto onCurve = [&](float freq) {
        // Without filters the handle rests on the 0 dB line.
        const float db = plot.filters ? EQResponseDb(*plot.filters, freq, plot.sampleRate) : 0.0f;
        return ImVec2(EqPlotX(plot.axis, freq), EqPlotY(plot.centreY, plot.height, db));
    };
    bool on = true;
    ImVec2 at;
    switch (handle) {
        case kEqHandleLowCut:
            on = eq.eqLowCut > 0.0f;
            at = on ? onCurve(eq.eqLowCut) : plot.lowPark;
            break;
        case kEqHandleHighCut:
            on = eq.eqHighCut > 0.0f;
            at = on ? onCurve(eq.eqHighCut) : plot.highPark;
            break;
        default: {
            // Any handle that is not a cut is taken as a bell. It sits at its own gain, not on the
            // summed curve, and counts as enabled even at gain 0.
            const EqBell& bell = EqBellOf(eq, handle);
            at = ImVec2(EqPlotX(plot.axis, bell.freq), EqPlotY(plot.centreY, plot.height, bell.gain));
        }
    }
    if (enabled) *enabled = on;
    return at;
}

int HitTestEqHandle(const EqHitInput& in, float radius) {
    int best = -1;
    float bestDistance = radius * radius;
    // Bells are tried first and the comparison is strict, so a bell wins over a cut handle at the
    // same distance.
    for (int h : {kEqHandleBell1, kEqHandleBell2, kEqHandleLowCut, kEqHandleHighCut}) {
        if (!in.enabled[static_cast<size_t>(h)]) continue;
        const ImVec2 p = in.positions[static_cast<size_t>(h)];
        const float d = (p.x - in.mouse.x) * (p.x - in.mouse.x) + (p.y - in.mouse.y) * (p.y - in.mouse.y);
        if (d < bestDistance) {
            bestDistance = d;
            best = h;
        }
    }
    if (best >= 0) return best;
    if (in.mouse.y < in.top || in.mouse.y > in.bottom) return -1;
    constexpr float kFar = 1e9f;
    // A cut that is on is measured to its line. One that is off answers only near its edge: with
    // left 10 and zone 6, an x up to 16 counts as distance 0.
    const float low = in.enabled[kEqHandleLowCut] ? std::fabs(in.mouse.x - in.lowLineX)
                      : in.mouse.x <= in.left + in.zone ? 0.0f
                                                        : kFar;
    const float high = in.enabled[kEqHandleHighCut] ? std::fabs(in.mouse.x - in.highLineX)
                       : in.mouse.x >= in.right - in.zone ? 0.0f
                                                          : kFar;
    if (std::min(low, high) > in.zone) return -1;
    // When both lines are equally near, the low cut is taken.
    return low <= high ? kEqHandleLowCut : kEqHandleHighCut;
}

EqDragHandles& GetEqDragHandles() {
    static EqDragHandles handles;
    return handles;
}

void EditEqBand(ProjectContext& ctx, int eventIndex, const EqBandSetting& setting, const std::vector<int>& listed, UndoStep undo) {
    const ProjectModel& model = ctx.model;
    const EqBandEdit edit = SetEqBand(ctx, eventIndex, setting, listed, undo);
    if (edit.bellsSwapped) {
        const auto swapBellId = [](int& id) {
            // The sum less one bell's number gives the other's; cuts and -1 pass through
            // unchanged. Both drags are renumbered, so each stays with the bell it holds.
            if (id == kEqHandleBell1 || id == kEqHandleBell2) id = kEqHandleBell1 + kEqHandleBell2 - id;
        };
        EqDragHandles& drag = GetEqDragHandles();
        swapBellId(drag.panel);
        swapBellId(drag.graph);
    }
    ApplyEditResult(GetUIState(), model, edit.result);
}

void ApplyEqHandleEdit(ProjectContext& ctx, int eventIndex, int handle, const std::vector<int>& listed) {
    const ProjectModel& model = ctx.model;
    if (!IsValidEventIndex(model, eventIndex)) return;
    // Sends the band's present values again as a continued undo step, so the step should already
    // have been taken.
    EditEqBand(ctx, eventIndex, EqBandOf(model.events[static_cast<size_t>(eventIndex)], handle), listed, UndoStep::Continue);
}

bool MouseInRectIf(bool enabled, const ImVec2& min, const ImVec2& max) {
    if (!enabled) return false;
    const ImVec2 pad = ImGui::GetStyle().TouchExtraPadding;
    const ImVec2 m = ImGui::GetIO().MousePos;
    // The left and top edges belong to the rectangle, the right and bottom ones do not, so without
    // padding two touching rectangles do not both claim a point.
    return m.x >= min.x - pad.x && m.y >= min.y - pad.y && m.x < max.x + pad.x && m.y < max.y + pad.y;
}
