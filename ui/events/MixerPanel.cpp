/*
 * Draws the mixer as a row of channel strips beside a reverb section and turns mouse input into
 * edits. Each frame DrawMixerPanel has BuildStrips collect pointers to the mixer's shared values,
 * steps the bus meters, works out one strip width and every strip's place, then draws strip by
 * strip. Controls read a value with a relaxed load and write through the edit functions, never
 * through the strip pointers. The layout, the scroll position, fader grabs and the open rename
 * live in gMixer, so they last between frames. Strip order matters: buses first, Reference next if
 * shown, Master last.
 */
#include "ui/events/MixerPanel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/BusyWork.h"
#include "core/FixedText.h"
#include "core/RelaxedShared.h"
#include "project/Prefs.h"
#include "edits/MixerEdits.h"
#include "ui/AppState.h"
#include "ui/AppliedEdit.h"
#include "ui/ItemUndoStep.h"
#include "ui/FontSet.h"
#include "ui/ThemePalette.h"
#include "ui/UILayout.h"
#include "ui/UIState.h"
#include "ui/events/EventsTab.h"
#include "ui/events/LevelMeter.h"
#include "ui/events/MixerHelpers.h"
#include "ui/events/MixerReverb.h"
#include "ui/widgets/DrawHelpers.h"
#include "ui/widgets/FrameSkin.h"
#include "ui/widgets/InputCallbacks.h"
#include "ui/widgets/SmallWidgets.h"
#include "ui/widgets/StyleScopes.h"
#include "video/PictureOutput.h"
#include "video/PictureOutputControlState.h"
#include "video/VideoPlayer.h"
#include "edits/ProjectContext.h"

namespace {
constexpr float kSilentFaderGain = 0.001f;
constexpr float kFaderFloorDb = -60.0f;
constexpr float kInfTextDb = -59.0f;
constexpr float kPanelInset = 16.0f;
constexpr float kStripShare = 0.58f;
constexpr float kStripsTop = 28.0f;
constexpr float kStripGap = 3.0f;
constexpr float kMasterGap = 9.0f;
constexpr float kTrackTopOffset = 26.0f;
constexpr float kTrackBottomMargin = 64.0f;
constexpr float kMinTrack = 30.0f;
constexpr float kTrackInset = 14.0f;
constexpr float kSlotWidth = 6.0f;
constexpr float kCapWidth = 19.0f;
constexpr float kCapHeight = 30.0f;
constexpr float kToggleSize = 18.0f;
constexpr float kSendResetValue = 0.2f;
constexpr float kScrollBarHeight = 8.0f;
constexpr float kMinThumb = 24.0f;
constexpr float kFlashOutline = 2.0f;
constexpr const char* kDisplayGlyph = "\xEF\x89\xAC";  // U+F26C

struct MixerTick {
    float db;
    const char* label;
};
constexpr MixerTick kTicks[] = {{0.0f, "0"}, {-6.0f, "-6"}, {-12.0f, "-12"}, {-24.0f, "-24"}, {-48.0f, "-48"}};

MixerPanelState gMixer;


// The strip's name fitted to maxWidth: "Ref" for a narrow Reference strip,
// else cut to its first characters and "..".
void FitStripName(const MixerStrip& s, float maxWidth, char (&out)[52]) {
    std::snprintf(out, sizeof out, "%s", s.name);
    if (s.index == kReferenceStripIndex && ImGui::CalcTextSize(out).x > maxWidth) std::snprintf(out, sizeof out, "Ref");
    if (ImGui::CalcTextSize(out).x <= maxWidth) return;
    char full[52];
    // out is both the source and the target of the cut, so the whole name is copied aside first.
    std::memcpy(full, out, sizeof full);
    for (int k = static_cast<int>(std::strlen(full)) - 1; k >= 1; --k) {
        std::snprintf(out, sizeof out, "%.*s..", k, full);
        if (ImGui::CalcTextSize(out).x <= maxWidth) return;
    }
    std::snprintf(out, sizeof out, "%.1s..", full);
}

// Fills strips in drawing order and returns how many. The entries hold pointers into the mixer and
// the track layout and are rebuilt each frame rather than kept. strips needs room for the buses
// plus two, since Reference and Master come after them; Master is added in every case, so the
// result is at least 1 and can be divided by.
int BuildStrips(ProjectContext& ctx, MixerStrip (&strips)[kMixerMaxStrips], int& busCount, bool& reference) {
    AudioMixerState& mixer = ctx.mixer;
    TrackLayout& layout = ctx.model.trackLayout;
    busCount = std::min(ActiveBusCount(layout), kMixerGroups);
    int n = 0;
    for (int i = 0; i < busCount; ++i) {
        int bus = layout.busOrder[i];
        // An order entry outside the active range falls back to the strip's own position, which
        // keeps the array accesses below in bounds.
        if (bus < 0 || bus >= busCount) bus = i;
        const size_t b = static_cast<size_t>(bus);
        MixerStrip& s = strips[n++];
        s = MixerStrip{};
        s.name = layout.groups[bus].name;
        s.index = bus;
        s.gain = &mixer.groupGains[b];
        s.topGain = kBusTopGain;
        s.hasSend = true;
        s.send = &mixer.reverb.groupSends[b];
        s.mute = &mixer.groupMute[b];
        s.solo = &mixer.groupSolo[b];
    }
    const VideoPlayer& player = GetVideoPlayer();
    reference = player.loaded && player.refStrip;
    if (reference) {
        MixerStrip& s = strips[n++];
        // No solo and no send are set for this strip, so DrawStripButtons leaves out S, DrawStrip
        // leaves out the send, and a solo on a bus does not silence it.
        s = MixerStrip{};
        s.name = "Reference";
        s.index = kReferenceStripIndex;
        s.gain = &mixer.refGain;
        s.topGain = kReferenceTopGain;
        s.mute = &mixer.referenceMuted;
    }
    MixerStrip& m = strips[n++];
    m = MixerStrip{};
    m.name = "Master";
    m.index = kMasterStripIndex;
    m.gain = &mixer.masterGain;
    m.topGain = kMasterTopGain;
    m.mute = &mixer.masterMuted;
    return n;
}

// The Reference audio has its own gain apart from the mixer's fields, so each change of its fader
// or mute made here has to be pushed on; mute wins and sends 0 while refGain keeps the fader's
// setting.
void UpdateReferenceGain(ProjectContext& ctx) {
    AudioMixerState& mixer = ctx.mixer;
    SetReferenceAudioGain(RelaxedLoad(mixer.referenceMuted) ? 0.0f : RelaxedLoad(mixer.refGain));
}

void DrawFaderScale(ImDrawList* dl, const MixerStrip& s, const MixerStripPlace& p, float cx) {
    const ThemePalette& theme = GetThemePalette();
    ImFont* font = ImGui::GetFont();
    const float size = ImGui::GetFontSize() * 0.9f;
    for (const MixerTick& t : kTicks) {
        float y = 0.0f;
        if (!MixerTickY(s.topGain, t.db, p.trackTop, p.trackBottom, &y)) continue;
        const bool zero = t.db == 0.0f;
        dl->AddLine(ImVec2(cx - 13.5f, y + 0.5f), ImVec2(cx - 10.5f, y + 0.5f),
                    ColorWithAlpha(theme.textSecondary, zero ? 0xB4 : 0x8C));
        const ImVec2 ts = font->CalcTextSizeA(size, FLT_MAX, 0.0f, t.label);
        const float lx = cx - 14.5f - ts.x;
        // Labels are right-aligned to the ticks and dropped, not cut, where the strip is too
        // narrow for them.
        if (lx >= p.x)
            dl->AddText(font, size, ImVec2(lx, std::round(y - ts.y * 0.5f)),
                        ColorWithAlpha(theme.textSecondary, zero ? 0xA0 : 0x78), t.label);
    }
}

void DrawFader(ProjectContext& ctx, ImDrawList* dl, const MixerStrip& s, int ordinal, const MixerStripPlace& p, float m) {
    const ThemePalette& theme = GetThemePalette();
    const float cx = std::round(p.x + m * 0.5f);
    const float len = p.trackBottom - p.trackTop;
    const ImVec2 slotMin(cx - kSlotWidth * 0.5f, p.trackTop + kTrackInset),
        slotMax(cx + kSlotWidth * 0.5f, p.trackBottom - kTrackInset);
    if (s.index == kMasterStripIndex) {
        const int channels = GetOutputMeterState().channelCount;
        // Up to two channels get a narrow 9 px meter; more get m - 20 held between 24 and 46, so a
        // strip of 60 px gives 40.
        const float w = channels <= 2 ? 9.0f : std::min(46.0f, std::max(24.0f, m - 20.0f));
        DrawLevelMeter(ctx, dl, ImVec2(std::round(cx - w * 0.5f), slotMin.y), ImVec2(std::round(cx - w * 0.5f) + w, slotMax.y),
                       true, true);
    } else {
        DrawInsetSlot(dl, slotMin, slotMax, 1.5f);
        dl->AddRectFilled(slotMin, slotMax, theme.troughBgDeep, 2.0f);
        if (s.index >= 0) DrawBusMeter(dl, slotMin, slotMax, s.index);
        if (s.index == kReferenceStripIndex) DrawBusMeter(dl, slotMin, slotMax, kReferenceMeter);
    }
    DrawFaderScale(dl, s, p, cx);

    char id[24];
    std::snprintf(id, sizeof id, "##fader%d", ordinal);
    ImGui::SetCursorScreenPos(ImVec2(p.x, p.trackTop));
    ImGui::InvisibleButton(id, ImVec2(m, std::max(len, 1.0f)));
    const bool hovered = ImGui::IsItemHovered(), held = ImGui::IsItemActive();
    float gain = RelaxedLoad(*s.gain);
    // Position 1 is the top of the track, so y uses 1 - position. With a track of 200 px, position
    // 0.8 lies 40 px below the top; the clamp then keeps the cap 14 px away from both ends.
    const float capY = std::clamp(p.trackTop + (1.0f - MixerGainToPosition(gain, s.topGain)) * len,
                                  p.trackTop + kTrackInset, p.trackBottom - kTrackInset);
    bool changed = false;
    const float mouseY = ImGui::GetIO().MousePos.y;
    if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        gain = 1.0f;
        changed = true;
        // The second press of a double click is still held after this frame. The latch keeps that
        // hold from being read as a drag, which would overwrite the reset to unity; it opens again
        // on release.
        gMixer.faderResetLatch = ordinal;
    } else if (held && gMixer.faderResetLatch != ordinal) {
        // The distance from cap to press is kept for the whole drag, so the cap does not jump to
        // the mouse even if the press lands elsewhere on the track.
        if (ImGui::IsItemActivated()) gMixer.grabOffset[ordinal] = mouseY - capY;
        const float f = std::clamp((mouseY - gMixer.grabOffset[ordinal] - p.trackTop) / len, 0.0f, 1.0f);
        gain = MixerPositionToGain(1.0f - f, s.topGain);
        changed = true;
    }
    if (!held && gMixer.faderResetLatch == ordinal) gMixer.faderResetLatch = -1;
    if (changed) {
        ApplyEditResult(GetUIState(), ctx.model, SetStripGain(ctx, s.index, gain));
        if (s.index == kReferenceStripIndex) UpdateReferenceGain(ctx);
    }
    // Worked out again from the gain just requested, so the cap keeps up with the mouse within the
    // same frame.
    const float shownY = std::clamp(p.trackTop + (1.0f - MixerGainToPosition(gain, s.topGain)) * len,
                                    p.trackTop + kTrackInset, p.trackBottom - kTrackInset);
    DrawPill(dl, ImVec2(cx, std::round(shownY)), kCapWidth, kCapHeight, true, hovered, held, p.silenced, -1, false);
    if (hovered || held) {
        char text[16];
        if (gain <= kSilentFaderGain || 20.0f * std::log10(gain) <= kInfTextDb)
            std::snprintf(text, sizeof text, "-inf");
        else
            std::snprintf(text, sizeof text, "%.1f", 20.0f * std::log10(gain));
        const ImVec2 ts = ImGui::CalcTextSize(text);
        dl->AddText(ImVec2(std::round(cx - ts.x * 0.5f), p.trackBottom + 2.0f),
                    p.silenced ? theme.textDim : theme.textSecondary, text);
    }
}

void DrawSend(ProjectContext& ctx, ImDrawList* dl, const MixerStrip& s, int ordinal, const MixerStripPlace& p, float m, bool reverbOn) {
    const ThemePalette& theme = GetThemePalette();
    // The groove takes the middle of the strip: m = 60 gives margins of 12 and a groove of 36 px,
    // so a mouse 9 px from its left end sets 0.25.
    const float k = std::max(12.0f, std::round(0.2f * m));
    const float left = p.x + k, U = std::max(12.0f, m - 2.0f * k);
    const float top = std::round((ImGui::GetFontSize() + 1.0f) * 0.5f + p.trackBottom + 36.0f);
    float send = RelaxedLoad(*s.send);
    bool hovered = false, held = false;
    // With reverb off there is no button and the groove shows empty, but the stored send is left
    // as it is.
    if (reverbOn) {
        char id[24];
        std::snprintf(id, sizeof id, "##send%d", ordinal);
        ImGui::SetCursorScreenPos(ImVec2(left - 5.0f, top - 6.0f));
        ImGui::InvisibleButton(id, ImVec2(U + 10.0f, 17.0f));
        hovered = ImGui::IsItemHovered();
        held = ImGui::IsItemActive();
        // The press takes the step; the double click's second press takes its own.
        const UndoStep undo = PressUndoStep();
        const bool reset = hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
        if (reset || held) {
            send = reset ? kSendResetValue : std::clamp((ImGui::GetIO().MousePos.x - left) / U, 0.0f, 1.0f);
            ApplyEditResult(GetUIState(), ctx.model, SetBusReverbSend(ctx, s.index, send, undo));
        }
        if (hovered || held) WrappedTooltipF("Reverb: %.0f%%", send * 100.0f);
    }
    DrawInsetWell(dl, ImVec2(left, top), ImVec2(left + U, top + 5.0f), held);
    const float fill = reverbOn ? std::clamp(send, 0.0f, 1.0f) : 0.0f;
    if (U * fill > 0.5f)
        dl->AddRectFilled(ImVec2(left, top), ImVec2(left + U * fill, top + 5.0f), ColorWithAlpha(theme.accent, 0xA0), 2.0f);
    DrawPill(dl, ImVec2(std::round(left + U * fill), top + 2.5f), 11.0f, 7.0f, false, hovered, held, !reverbOn, -1, false);
}

void DrawStripButtons(ProjectContext& ctx, const MixerStrip& s, int ordinal, const MixerStripPlace& p, float m) {
    const ThemePalette& theme = GetThemePalette();
    const float y = p.trackBottom + 16.0f;
    // 38 is two 18 px toggles with 2 px between them, so the pair or the single M sits in the
    // middle of the strip.
    const float left = p.x + std::floor((m - (s.solo ? 38.0f : 18.0f)) * 0.5f);
    char id[24];
    std::snprintf(id, sizeof id, "##m%d", ordinal);
    const bool muted = RelaxedLoad(*s.mute);
    if (MixerToggleButton(id, "M", ImVec2(left, y), ImVec2(kToggleSize, kToggleSize), muted, theme.mute, theme.muteText)) {
        SetStripMute(ctx, s.index, !muted);
        if (s.index == kReferenceStripIndex) UpdateReferenceGain(ctx);
    }
    if (!s.solo) return;
    std::snprintf(id, sizeof id, "##s%d", ordinal);
    const bool soloed = RelaxedLoad(*s.solo);
    if (MixerToggleButton(id, "S", ImVec2(left + 20.0f, y), ImVec2(kToggleSize, kToggleSize), soloed, theme.solo,
                          theme.soloText))
        SetBusSolo(ctx, s.index, !soloed);
}

// Applies the open rename and closes it. The index goes to -1 last because RenameBus still needs
// it.
void CommitRename(ProjectContext& ctx) {
    MixerPanelState& st = gMixer;
    ApplyEditResult(GetUIState(), ctx.model, RenameBus(ctx, st.renameIndex, FixedTextView(st.renameBuffer)));
    st.renameIndex = -1;
}

void DrawStripName(ProjectContext& ctx, ImDrawList* dl, const MixerStrip& s, const MixerStripPlace& p, float m) {
    const ThemePalette& theme = GetThemePalette();
    MixerPanelState& st = gMixer;
    char id[24];
    if (s.index >= 0) {
        std::snprintf(id, sizeof id, "##mixname%d", s.index);
        ImGui::SetCursorScreenPos(ImVec2(p.x, p.top));
        // The area is keyed by bus index, not by position, so its state stays with the bus when
        // the order changes.
        ImGui::InvisibleButton(id, ImVec2(m, 24.0f));
        if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
            // All buses share one rename buffer, so an open rename elsewhere has to be committed
            // before the new name is copied over it.
            if (st.renameIndex >= 0 && st.renameIndex != s.index) CommitRename(ctx);
            st.renameIndex = s.index;
            CopyFixedText(st.renameBuffer, ctx.model.trackLayout.groups[s.index].name);
            st.renameFocus = true;
            st.renameSelectAll = true;
        }
    }
    if (s.index >= 0 && st.renameIndex == s.index) {
        std::snprintf(id, sizeof id, "##mixrn%d", s.index);
        ImGui::SetCursorScreenPos(ImVec2(p.x + 2.0f, p.top + 8.0f));
        ImGui::SetNextItemWidth(m - 4.0f);
        // Focus is requested once. Asking every frame would pull it back after each click
        // elsewhere, and the rename could not end that way.
        if (st.renameFocus) {
            ImGui::SetKeyboardFocusHere();
            st.renameFocus = false;
        }
        const bool enter = ImGui::InputText(id, st.renameBuffer, sizeof st.renameBuffer,
                                            ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackAlways,
                                            SelectAllOnRequest, &st.renameSelectAll);
        // Losing focus commits as well as Enter, so a click elsewhere keeps the typed name.
        if (enter || ImGui::IsItemDeactivated()) CommitRename(ctx);
        return;
    }
    char name[52];
    FitStripName(s, m - 4.0f, name);
    const ImVec2 ts = ImGui::CalcTextSize(name);
    dl->AddText(ImVec2(std::round(p.x + (m - ts.x) * 0.5f), p.top + 10.0f), p.silenced ? theme.textDim : theme.text,
                name);
}

void DrawStrip(ProjectContext& ctx, ImDrawList* dl, const MixerStrip& s, int ordinal, const MixerStripPlace& p, float m, bool reverbOn) {
    const ThemePalette& theme = GetThemePalette();
    DrawCard(dl, ImVec2(p.x, p.top), ImVec2(p.x + m, p.bottom), theme.cardBg, 4.0f, false);
    if (s.index >= 0) {
        const int colour = GroupColorIndex(ctx.model.trackLayout.groups[s.index].colorIdx);
        dl->AddRectFilled(ImVec2(p.x + 4.0f, p.top + 4.0f), ImVec2(p.x + m - 4.0f, p.top + 7.0f), GroupColor(colour), 1.5f);
    }
    DrawStripName(ctx, dl, s, p, m);
    DrawFader(ctx, dl, s, ordinal, p, m);
    DrawStripButtons(ctx, s, ordinal, p, m);
    if (s.hasSend) DrawSend(ctx, dl, s, ordinal, p, m, reverbOn);
}

void DrawBusScroll(ImDrawList* dl, MixerPanelLayout& L, float barTop) {
    MixerPanelState& st = gMixer;
    const ThemePalette& theme = GetThemePalette();
    // The thumb covers the visible share of the content: 200 of 400 px gives a thumb of 100. The
    // caller makes sure that content is above 0.
    const float thumb = std::max(kMinThumb, L.visible * L.visible / L.content);
    ImGui::SetCursorScreenPos(ImVec2(L.busLeft, barTop));
    ImGui::InvisibleButton("##busscroll", ImVec2(L.visible, kScrollBarHeight));
    // The thumb centres on the mouse: with those numbers, a mouse 100 px in gives (100 - 50) / 100
    // * 200 = 100 px of scroll. The test on the remaining travel keeps a thumb as long as the bar
    // from dividing by zero. The strips are already placed, so a drag moves them in the next
    // frame.
    if (ImGui::IsItemActive() && L.visible - thumb > 0.5f)
        st.busScroll =
            std::clamp((ImGui::GetIO().MousePos.x - L.busLeft - thumb * 0.5f) / (L.visible - thumb), 0.0f, 1.0f) *
            L.maxScroll;
    const float at = L.maxScroll > 0.0f ? (L.visible - thumb) * st.busScroll / L.maxScroll : 0.0f;
    dl->AddRectFilled(ImVec2(L.busLeft, barTop), ImVec2(L.busLeft + L.visible, barTop + kScrollBarHeight),
                      theme.scrollbarBg, 3.0f);
    dl->AddRectFilled(ImVec2(L.busLeft + at, barTop), ImVec2(L.busLeft + at + thumb, barTop + kScrollBarHeight),
                      ImGui::IsItemHovered() || ImGui::IsItemActive() ? theme.textSecondary : theme.textDim, 3.0f);
}

// Places its items from right to left: right is the left edge of the last item placed, and each
// new one moves it on by 12 px plus its own width. The display name comes last and takes what
// space is left.
void DrawPictureHeader(ImDrawList* dl, const ImVec2& o, float W, float titleWidth) {
    const ThemePalette& theme = GetThemePalette();
    static PictureOutputStatus status;  // kept: its texts keep their room between frames
    ReadPictureOutputStatus(status);
    float right = o.x + W - 36.0f;
    ImGui::SetCursorScreenPos(ImVec2(right, o.y + 6.0f));
    if (ImGui::InvisibleButton("##pictureback", ImVec2(20.0f, 20.0f))) PostCommand(Command::PictureExternal);
    const bool backHovered = ImGui::IsItemHovered();
    if (backHovered) WrappedTooltip("Picture back (V)");
    const ImVec2 gs = ImGui::CalcTextSize(kDisplayGlyph);
    dl->AddText(ImVec2(std::round(right + (20.0f - gs.x) * 0.5f), std::round(o.y + 6.0f + (20.0f - gs.y) * 0.5f)),
                ColorWithAlpha(theme.text, backHovered ? 0xFF : 0xB4), kDisplayGlyph);
    const uint64_t baseline = GetPictureOutputControl().droppedBaseline;
    // Counts only frames missed since the baseline. The comparison also keeps the unsigned
    // subtraction from wrapping around.
    if (status.active && status.missed > baseline) {
        char text[40];
        std::snprintf(text, sizeof text, "%llu dropped", static_cast<unsigned long long>(status.missed - baseline));
        const ImVec2 ts = ImGui::CalcTextSize(text);
        right -= 12.0f + ts.x;
        dl->AddText(ImVec2(right, o.y + 8.0f), theme.warning, text);
    }
    Preferences& prefs = GetPreferences();
    const char* quality = prefs.pictureQuality == 0 ? "NATIVE" : "DRAFT";
    const ImVec2 qs = ImGui::CalcTextSize(quality);
    right -= 12.0f + qs.x;
    ImGui::SetCursorScreenPos(ImVec2(right, o.y + 8.0f));
    if (ImGui::InvisibleButton("##picturequality", qs)) {
        // 1 - value swaps 0 and 1, so the preference has to hold one of them. The label was chosen
        // above, so it changes in the next frame.
        prefs.pictureQuality = 1 - prefs.pictureQuality;
        SavePrefs();
    }
    dl->AddText(ImVec2(right, o.y + 8.0f), ImGui::IsItemHovered() ? theme.text : theme.textSecondary, quality);
    // Above this limit at least 8 px remain for the name: 78 less the 12 px gap on the right and
    // the 58 px kept free on the left. A name too long for its space is clipped at its end.
    if (!status.displayName.empty() && right - o.x > titleWidth + 78.0f) {
        const float limit = right - 12.0f;
        const ImVec2 ns = ImGui::CalcTextSize(status.displayName.c_str());
        const float left = std::max(limit - ns.x, o.x + titleWidth + 58.0f);
        dl->PushClipRect(ImVec2(left, o.y), ImVec2(limit, o.y + 28.0f), true);
        dl->AddText(ImVec2(left, o.y + 8.0f), theme.textDim, status.displayName.c_str());
        dl->PopClipRect();
    }
}
}  // namespace

MixerPanelState& GetMixerPanelState() { return gMixer; }

float MixerGainToPosition(float gain, float topGain) {
    // 0.001 is -60 dB, the bottom of the scale, so the cut meets the curve at 0 without a step.
    // NaN also fails the test.
    if (!(gain >= kSilentFaderGain)) return 0.0f;
    return FaderPositionForDb(MixerFaderScale(topGain), 20.0f * std::log10(gain));
}

// The inverse of MixerGainToPosition. With topGain 2, position 0.9 is half the upper part, about
// +3 dB or a gain of 1.41; position 0.4 is half the lower part, -30 dB or 0.032. The last
// thousandth of the travel gives full silence instead of -60 dB.
float MixerPositionToGain(float position, float topGain) {
    if (!(position > 0.001f)) return 0.0f;
    const FaderScale scale = MixerFaderScale(topGain);
    const float db = position >= scale.unityPosition && scale.aboveUnity > 0.0f
                         ? (position - scale.unityPosition) / scale.aboveUnity * scale.topDb
                         : (position / scale.unityPosition - 1.0f) * -kFaderFloorDb;
    return std::pow(10.0f, db / 20.0f);
}

bool MixerTickY(float topGain, float db, float trackTop, float trackBottom, float* y) {
    // With topGain 1 the 0 dB tick passes this test, as 0.1 dB is allowed for rounding, but lands
    // on trackTop and fails the 4 px margin below.
    if (db > 20.0f * std::log10(topGain) + 0.1f) return false;
    *y = std::round(trackTop + (1.0f - MixerGainToPosition(std::pow(10.0f, db / 20.0f), topGain)) * (trackBottom - trackTop));
    return *y >= trackTop + 4.0f && *y <= trackBottom - 4.0f;
}

bool MixerToggleButton(const char* id, const char* label, const ImVec2& pos, const ImVec2& size, bool on,
                       uint32_t onColour, uint32_t onLabelColour) {
    const ThemePalette& theme = GetThemePalette();
    ImGui::SetCursorScreenPos(pos);
    const bool clicked = ImGui::InvisibleButton(id, size);
    const bool hovered = ImGui::IsItemHovered(), held = ImGui::IsItemActive();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 max(pos.x + size.x, pos.y + size.y);
    const uint32_t fill = on ? (onColour | IM_COL32_A_MASK) : theme.frameBg;
    if (!DrawSkinnedFrame(dl, pos, max, fill, 3.0f, kFrameButton, hovered, held)) dl->AddRectFilled(pos, max, fill, 3.0f);
    const ImVec2 ts = ImGui::CalcTextSize(label);
    const uint32_t text = on ? onLabelColour : ColorWithAlpha(theme.text, hovered ? 0xEB : 0xBE);
    dl->AddText(ImVec2(std::round(pos.x + (size.x - ts.x) * 0.5f), std::round(pos.y + (size.y - ts.y) * 0.5f) + (held ? 1.0f : 0.0f)),
                text, label);
    return clicked;
}

// The passed draw list is ignored: the panel opens a child window and draws into that one's list.
// The child, font and disabled scopes are closed at the end in reverse order, so an early return
// in between would leave them open.
void DrawMixerPanel(ProjectContext& ctx, ImDrawList*, const UILayout& layout, float width, bool pinned) {
    const ThemePalette& theme = GetThemePalette();
    UIState& ui = GetUIState();
    MixerPanelState& st = gMixer;
    AudioMixerState& mixer = ctx.mixer;
    const float W = width, H = layout.videoHeight;
    ImGui::BeginChild(pinned ? "##mixer_pinned" : "##mixer_panel", ImVec2(W, H), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 o = ImGui::GetWindowPos();
    dl->AddRectFilled(o, ImVec2(o.x + W, o.y + H), theme.panelBg);
    WidgetSkinScope skin(theme.panelBg);
    ImFont* small = GetFontSet().fontSmall;
    if (small) ImGui::PushFont(small);
    const bool exporting = IsExportRunning();
    ImGui::BeginDisabled(exporting);

    MixerStrip strips[kMixerMaxStrips];
    int b = 0;
    bool reference = false;
    const int n = BuildStrips(ctx, strips, b, reference);
    // Has to come before any strip is drawn, as DrawBusMeter only reads the state.
    UpdateBusMeters(ctx, b);
    bool anySolo = false;
    for (bool& solo : mixer.groupSolo) anySolo = anySolo || RelaxedLoad(solo);

    const float Wc = W - 2.0f * kPanelInset;
    const float S = kStripShare * Wc;
    const float top = o.y + kStripsTop, bottom = o.y + H - kPanelInset;
    const float r = reference ? 1.0f : 0.0f;
    // The strips share S less the gaps: 3 px between neighbours and 9 px before Master. Four buses
    // with Reference in S = 561 have 3 * 4 + 9 = 21 px of gaps, so m0 = 540 / 6 = 90.
    const float m0 = (S - (kStripGap * (static_cast<float>(b) - 1.0f + r) + kMasterGap)) / static_cast<float>(n);
    MixerPanelLayout& L = st.layout;
    L = MixerPanelLayout{};
    L.stripCount = n;
    L.busCount = b;
    L.reference = reference;
    L.scrolling = m0 < kMixerStripMinWidth;
    const float m = L.scrolling ? kMixerStripMinWidth : std::min(kMixerStripMaxWidth, m0);
    L.stripWidth = m;
    L.busLeft = o.x + kPanelInset;
    // f is the part on the right that does not scroll. With one more kStripGap taken off in
    // visible, the bus area ends 3 px before Reference, or 9 px before Master when there is no
    // Reference.
    const float f = (reference ? 2.0f * m + kStripGap : m) + 6.0f;
    L.content = static_cast<float>(b) * (m + kStripGap);
    L.visible = L.scrolling ? std::max(m, S - f - kStripGap) : L.content;
    L.maxScroll = L.scrolling ? std::max(0.0f, L.content - L.visible) : 0.0f;
    // A scroll left over from a narrower panel or another bus count is dropped or pulled back
    // here, so the buses cannot stay scrolled past their end.
    if (!L.scrolling || !std::isfinite(st.busScroll) || st.busScroll < 0.0f) st.busScroll = 0.0f;
    st.busScroll = std::min(st.busScroll, L.maxScroll);
    // The wheel is read straight from the input state, which BeginDisabled does not block, hence
    // the test for exporting.
    if (L.scrolling && !exporting && ImGui::IsWindowHovered() &&
        ImGui::IsMouseHoveringRect(ImVec2(L.busLeft, top), ImVec2(L.busLeft + L.visible, bottom))) {
        const ImGuiIO& io = ImGui::GetIO();
        const float wheel = io.MouseWheel + io.MouseWheelH;
        if (wheel != 0.0f) st.busScroll = std::clamp(st.busScroll - (m + kStripGap) * wheel, 0.0f, L.maxScroll);
    }

    // Master hangs on the right end of S, not after the last bus, so it stays put while the buses
    // scroll.
    const float masterX = o.x + kPanelInset + S - m;
    const float trackTop = top + kTrackTopOffset;
    const float trackBottom = std::max(bottom - kTrackBottomMargin, trackTop + kMinTrack);
    for (int i = 0; i < n; ++i) {
        const MixerStrip& s = strips[i];
        MixerStripPlace& p = L.strips[i];
        if (s.index == kMasterStripIndex)
            p.x = masterX;
        else if (s.index == kReferenceStripIndex)
            p.x = masterX - kMasterGap - m;
        else
            p.x = L.busLeft + static_cast<float>(i) * (m + kStripGap) - st.busScroll;
        p.x = std::round(p.x);
        p.top = top;
        p.bottom = bottom;
        p.trackTop = trackTop;
        p.trackBottom = trackBottom;
        // A solo anywhere silences each bus without its own; strips with no solo pointer,
        // Reference and Master, are dimmed by their own mute alone.
        p.silenced = RelaxedLoad(*s.mute) || (anySolo && s.solo && !RelaxedLoad(*s.solo));
    }

    const bool reverbOn = RelaxedLoad(mixer.reverb.enabled);
    // This clip limits hit tests as well as drawing, so a bus scrolled out of view cannot take
    // clicks meant for Reference or Master.
    if (L.scrolling) ImGui::PushClipRect(ImVec2(L.busLeft, o.y), ImVec2(L.busLeft + L.visible, o.y + H), true);
    for (int i = 0; i < b; ++i) DrawStrip(ctx, dl, strips[i], i, L.strips[i], m, reverbOn);
    if (L.scrolling) ImGui::PopClipRect();
    for (int i = b; i < n; ++i) DrawStrip(ctx, dl, strips[i], i, L.strips[i], m, reverbOn);
    if (L.scrolling && L.content > 0.0f) DrawBusScroll(dl, L, bottom + 2.0f);

    L.reverbMin = ImVec2(o.x + kPanelInset + S + 8.0f, top);
    L.reverbSize = ImVec2(Wc - S - 8.0f, bottom - top);
    if (L.reverbSize.x > 1.0f && L.reverbSize.y > 1.0f) DrawReverbSection(ctx, dl, L.reverbMin, L.reverbSize);

    const char* title = "MIXER";
    dl->AddText(ImVec2(o.x + 16.0f, o.y + 10.0f), theme.textSecondary, title);
    if (pinned) DrawPictureHeader(dl, o, W, ImGui::CalcTextSize(title).x);
    // Drawn after the strips and the reverb section, so that they do not cover the outline.
    if (ImGui::GetTime() < ui.mixerFlashUntil)
        dl->AddRect(ImVec2(o.x + 1.0f, o.y + 1.0f), ImVec2(o.x + W - 1.0f, o.y + H - 1.0f), theme.accent, 0.0f, 0,
                    kFlashOutline);

    ImGui::EndDisabled();
    if (small) ImGui::PopFont();
    ImGui::EndChild();
}

void DrawMixerTab(ProjectContext& ctx, ImDrawList* drawList, const UILayout& layout) {
    // The tab form passes pinned as false, which gives it its own child window id and leaves out
    // the picture header.
    DrawMixerPanel(ctx, drawList, layout, layout.panelWidth, false);
}
