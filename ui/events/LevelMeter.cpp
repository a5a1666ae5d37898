/*
 * Moves published audio peaks into display state kept between frames and draws that state as bars
 * with held marks. Relaxed loads give the targets, StepMeter eases each stored value towards its
 * target, and MeterFraction converts to a share of the bar only when drawing. DrawLevelMeter
 * updates the output state itself, guarded by the frame number, so several callers can draw it in
 * one frame. DrawBusMeter only reads, so UpdateBusMeters has to run first, and once per frame,
 * since nothing guards it. Both updates ask for another frame until their values have settled.
 */
#include "ui/events/LevelMeter.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/FrameRequests.h"
#include "core/RelaxedShared.h"
#include "engine/SpeakerLayouts.h"
#include "library/ChannelRoles.h"
#include "ui/ThemePalette.h"
#include "ui/widgets/SmallWidgets.h"
#include "video/VideoPlayer.h"
#include "edits/ProjectContext.h"

namespace {
constexpr float kHeldFallRate = 3.0f;          // of the held value per second, once the hold is over
constexpr float kLimiterMarkReduction = 0.03f;
constexpr int kMeterFillAlpha = 0xDC;
constexpr int kMeterPeakAlpha = 0xEB;
constexpr int kLfeFillAlpha = 0x82;
constexpr int kLfePeakAlpha = 0x8C;
constexpr int kLfeChannel = 3;
constexpr float kGroupGap = 3.0f;
constexpr float kWellGrow = 2.0f;

OutputMeterState gOutputMeters;
BusMeterState gBusMeters;

// Surround channels in display order with the count each needs.
struct ShownChannel {
    int channel, minCount, group;
};
constexpr ShownChannel kSurroundOrder[] = {{4, 5, 1}, {5, 6, 1}, {6, 7, 1}, {7, 8, 1}, {3, 4, 2},
                                           {8, 9, 3}, {9, 10, 3}, {10, 11, 3}, {11, 12, 3}};
}  // namespace

MeterStep MakeMeterStep(float dt) {
    MeterStep step;
    step.dt = std::max(dt, 0.0f);
    // The exponential form makes the smoothing independent of the frame rate and cannot overshoot,
    // as neither factor exceeds 1. At dt = 1/60 s attack is about 0.67 and release about 0.06; at
    // dt = 0 both are 0 and nothing moves.
    step.attack = 1.0f - std::exp(-step.dt / kMeterAttackSeconds);
    step.release = 1.0f - std::exp(-step.dt / kMeterReleaseSeconds);
    return step;
}

bool StepMeter(const MeterStep& step, float target, float& level, float& held, float& holdTime) {
    // A NaN let through here would stay in level for good, as every later step adds to it.
    if (!std::isfinite(target) || target < 0.0f) target = 0.0f;
    level += (target - level) * (target > level ? step.attack : step.release);
    if (target > held) {
        held = target;
        holdTime = kMeterHoldSeconds;
    } else {
        holdTime -= step.dt;
        // At 1/60 s this takes 5 % off per frame; the max catches steps longer than a third of a
        // second, which would turn the value negative.
        if (holdTime <= 0.0f) held = std::max(0.0f, held - kHeldFallRate * step.dt * held);
    }
    // An exponential fall takes very long to reach zero, so this threshold is what lets the
    // display go idle. It is below kMeterFloorLevel, so the bar is already empty by then.
    return level > kMeterAwakeLevel || held > kMeterAwakeLevel;
}

float MeterFraction(float value) {
    // Written as a negated comparison so that NaN also gives 0, and log10 never sees zero. Above
    // the floor, 0.5 is about -6 dB and gives 42 / 48 = 0.875.
    if (!(value >= kMeterFloorLevel)) return 0.0f;
    return std::clamp((20.0f * std::log10(value) + kMeterRangeDb) / kMeterRangeDb, 0.0f, 1.0f);
}

OutputMeterState& GetOutputMeterState() { return gOutputMeters; }
BusMeterState& GetBusMeterState() { return gBusMeters; }

OutputMeterState& UpdateOutputMeters(ProjectContext& ctx) {
    OutputMeterState& s = gOutputMeters;
    const int frame = ImGui::GetFrameCount();
    // A second caller in the same frame gets the state as it is; stepping twice would make the
    // meter move at double speed.
    if (s.frame == frame) return s;
    s.frame = frame;
    AudioMixerState& mixer = ctx.mixer;
    OutputMeters& published = mixer.meters;
    const bool playing = mixer.playing.load(std::memory_order_relaxed);
    const MeterStep step = MakeMeterStep(ImGui::GetIO().DeltaTime);
    s.channelCount = std::clamp(static_cast<int>(RelaxedLoad(published.channelCount)), 1, kChannelMeters);
    bool awake = false;
    // All channels are stepped, shown or not, so a channel that drops out of the count falls to
    // rest instead of reappearing later with an old value.
    for (int i = 0; i < kChannelMeters; ++i) {
        const float target =
            playing && i < s.channelCount ? RelaxedLoad(published.channels[static_cast<size_t>(i)]) : 0.0f;
        // StepMeter stands left of the || so that it runs for every channel; the other way round,
        // the first awake one would stop the rest from moving.
        awake = StepMeter(step, target, s.level[i], s.held[i], s.holdTime[i]) || awake;
    }
    float reduction = playing ? RelaxedLoad(published.gainReduction) : 0.0f;
    if (!std::isfinite(reduction) || reduction < 0.0f) reduction = 0.0f;
    s.reduction += (reduction - s.reduction) * (reduction > s.reduction ? step.attack : step.release);
    if (awake || s.reduction > kMeterReductionAwake) RequestRedraw();
    return s;
}

void UpdateBusMeters(ProjectContext& ctx, int busCount) {
    AudioMixerState& mixer = ctx.mixer;
    OutputMeters& published = mixer.meters;
    const bool playing = mixer.playing.load(std::memory_order_relaxed);
    const MeterStep step = MakeMeterStep(ImGui::GetIO().DeltaTime);
    BusMeterState& b = gBusMeters;
    bool awake = false;
    for (int g = 0; g < std::clamp(busCount, 0, kMixerGroups); ++g) {
        const size_t i = static_cast<size_t>(g);
        const float left = playing ? RelaxedLoad(published.groupPeakLeft[i]) : 0.0f;
        const float right = playing ? RelaxedLoad(published.groupPeakRight[i]) : 0.0f;
        // Both channels share the bus's timer: either one rising restarts it.
        awake = StepMeter(step, left, b.levelL[g], b.heldL[g], b.holdTime[g]) || awake;
        awake = StepMeter(step, right, b.levelR[g], b.heldR[g], b.holdTime[g]) || awake;
    }
    // The soundtrack is mixed in after the busses: its own meter.
    float refLeft = 0.0f, refRight = 0.0f;
    TakeReferenceAudioPeaks(&refLeft, &refRight);
    if (!playing) refLeft = refRight = 0.0f;
    const int r = kReferenceMeter;
    awake = StepMeter(step, refLeft, b.levelL[r], b.heldL[r], b.holdTime[r]) || awake;
    awake = StepMeter(step, refRight, b.levelR[r], b.heldR[r], b.holdTime[r]) || awake;
    if (awake) RequestRedraw();
}

// Six channels give the order 0, 2, 1, 4, 5, 3 with groups 0, 0, 0, 1, 1, 2. The count is clamped
// to at least 1, so callers may divide by the result.
int MeterChannelOrder(int channelCount, int order[kChannelMeters], int group[kChannelMeters]) {
    const int count = std::clamp(channelCount, 1, kChannelMeters);
    if (count <= 2) {
        for (int i = 0; i < count; ++i) {
            order[i] = i;
            group[i] = 0;
        }
        return count;
    }
    int n = 0;
    for (int channel : {0, 2, 1}) {
        order[n] = channel;
        group[n++] = 0;
    }
    for (const ShownChannel& c : kSurroundOrder) {
        if (count < c.minCount) continue;
        order[n] = c.channel;
        group[n++] = c.group;
    }
    return n;
}

const char* MeterChannelName(int channel) {
    return channel >= 0 && channel < kChannelMeters ? ChannelRoleName(channel) : "";
}

int LayoutMeterBars(int channelCount, float acrossMin, float across, MeterBar bars[kChannelMeters]) {
    int order[kChannelMeters], group[kChannelMeters];
    const int n = MeterChannelOrder(channelCount, order, group);
    int t = 0;
    // t counts the changes of group. Six channels have t = 2, so gaps = 3 * 1 + 2 * 3 = 9, and a
    // width of 24 leaves bars of 2.5 px.
    for (int k = 1; k < n; ++k) t += group[k] != group[k - 1] ? 1 : 0;
    const float gap = n < 3 ? 2.0f : 1.0f;
    const float gaps = static_cast<float>(n - t - 1) * gap + kGroupGap * static_cast<float>(t);
    const float thickness = std::max(1.0f, (across - gaps) / static_cast<float>(n));
    // The offset is zero unless the 1 px minimum made the bars wider than the space; then they
    // stick out equally on both sides.
    float at = acrossMin + (across - (thickness * static_cast<float>(n) + gaps)) * 0.5f;
    for (int k = 0; k < n; ++k) {
        if (k > 0) at += group[k] != group[k - 1] ? kGroupGap : gap;
        bars[k] = MeterBar{order[k], at, at + thickness};
        at += thickness;
    }
    return n;
}

void DrawInsetSlot(ImDrawList* dl, const ImVec2& min, const ImVec2& max, float grow) {
    const ImVec2 a(min.x - grow, min.y - grow), b(max.x + grow, max.y + grow);
    dl->AddRectFilled(a, b, ColorWithAlpha(kShadowColor, 0x46), 3.0f);
    // A dark line along the top and a light one along the bottom make the slot look sunken; the
    // half pixels put one-pixel lines on pixel centres.
    dl->AddLine(ImVec2(a.x + 2.0f, a.y + 0.5f), ImVec2(b.x - 2.0f, a.y + 0.5f), ColorWithAlpha(kShadowColor, 0x8C));
    dl->AddLine(ImVec2(a.x + 2.0f, b.y - 0.5f), ImVec2(b.x - 2.0f, b.y - 0.5f), ColorWithAlpha(kHighlightColor, 0x16));
    dl->AddRect(ImVec2(std::floor(a.x) + 0.5f, std::floor(a.y) + 0.5f), ImVec2(std::floor(b.x) - 0.5f, std::floor(b.y) - 0.5f),
                ColorWithAlpha(kShadowColor, 0x5A), 3.0f);
}

void DrawLevelMeter(ProjectContext& ctx, ImDrawList* dl, const ImVec2& min, const ImVec2& max, bool vertical, bool showLimiter) {
    const OutputMeterState& s = UpdateOutputMeters(ctx);
    const ThemePalette& theme = GetThemePalette();
    DrawInsetSlot(dl, min, max, kWellGrow);
    MeterBar bars[kChannelMeters];
    const float along = vertical ? max.y - min.y : max.x - min.x;
    const int n = LayoutMeterBars(s.channelCount, vertical ? min.x : min.y, vertical ? max.x - min.x : max.y - min.y,
                                  bars);
    // A rectangle from a1..a2 across and from the meter's start to l along.
    auto bar = [&](float a1, float a2, float l0, float l1) {
        return vertical ? std::pair<ImVec2, ImVec2>(ImVec2(a1, max.y - l1), ImVec2(a2, max.y - l0))
                        : std::pair<ImVec2, ImVec2>(ImVec2(min.x + l0, a1), ImVec2(min.x + l1, a2));
    };
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // The active-item test keeps the tooltip away while a fader or another control is dragged
    // across the meter.
    const bool mouseOver = ImGui::IsMouseHoveringRect(min, max) && !ImGui::IsAnyItemActive();
    int hovered = -1;
    for (int k = 0; k < n; ++k) {
        const int c = bars[k].channel;
        const bool lfe = n > 2 && c == kLfeChannel;
        const float a1 = bars[k].from, a2 = bars[k].to;
        const auto back = bar(a1, a2, 0.0f, along);
        dl->AddRectFilled(back.first, back.second, theme.troughBg, 1.0f);
        const float fill = MeterFraction(s.level[c]) * along;
        if (fill > 0.5f) {
            const auto r = bar(a1, a2, 0.0f, fill);
            dl->AddRectFilled(r.first, r.second, ColorWithAlpha(theme.meterBar, lfe ? kLfeFillAlpha : kMeterFillAlpha),
                              1.0f);
        }
        const float peak = MeterFraction(s.held[c]) * along;
        // The mark is 1 px thick and ends at peak, so below 1 px it would start before the bar
        // does.
        if (peak > 1.0f) {
            const auto r = bar(a1, a2, peak - 1.0f, peak);
            dl->AddRectFilled(r.first, r.second, ColorWithAlpha(theme.meterLine, lfe ? kLfePeakAlpha : kMeterPeakAlpha));
        }
        const float m = vertical ? mouse.x : mouse.y;
        // Half a pixel on each side closes the 1 px gaps between bars, so the hover does not
        // flicker inside a group.
        if (mouseOver && m >= a1 - 0.5f && m <= a2 + 0.5f) hovered = c;
    }
    if (showLimiter) {
        const uint32_t colour = s.reduction > kLimiterMarkReduction ? theme.meterRed : theme.meterScale;
        if (vertical)
            dl->AddRectFilled(ImVec2(min.x - 2.0f, min.y), ImVec2(max.x + 2.0f, min.y + 1.0f), colour);
        else
            dl->AddRectFilled(ImVec2(max.x - 1.0f, min.y - 2.0f), ImVec2(max.x, max.y + 2.0f), colour);
    }
    if (hovered >= 0 && n >= 3) WrappedTooltip(MeterChannelName(hovered));
}

void DrawBusMeter(ImDrawList* dl, const ImVec2& min, const ImVec2& max, int bus) {
    // kReferenceMeter is a legal index: the arrays have one slot more than there are buses.
    if (bus < 0 || bus > kReferenceMeter) return;
    const ThemePalette& theme = GetThemePalette();
    const BusMeterState& b = gBusMeters;
    const float span = max.y - min.y;
    const float height = std::max(MeterFraction(b.levelL[bus]), MeterFraction(b.levelR[bus])) * span;
    if (height > 0.5f) dl->AddRectFilled(ImVec2(min.x, max.y - height), max, theme.meterBar, 2.0f);
    const float held = std::max(MeterFraction(b.heldL[bus]), MeterFraction(b.heldR[bus]));
    if (held > 0.01f) {
        const float y = max.y - held * span;
        dl->AddRectFilled(ImVec2(min.x, y), ImVec2(max.x, y + 1.0f), theme.meterLine);
    }
}
