/*
 * Draws the layer rows of an expanded event and carries out their clicks. DrawLayerRows holds the
 * blocks lock while it draws one row per layer of the event; re-pick clicks are gathered in
 * g_requests and started after the unlock, while mute, ban, like and volume act at once. A click
 * on a name solos the layer's voice in the mixer. A click on a band only starts a preview job,
 * whose samples ServiceBandAudition later loads into the mixer, so that function has to be called
 * regularly.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>

#include "core/ClipEvents.h"
#include "core/EventBookkeeping.h"
#include "core/ShapeType.h"
#include "core/TextUtil.h"
#include "engine/AudioMixerState.h"
#include "engine/BandPreview.h"
#include "platform/PlatformHooks.h"
#include "edits/LayerEdits.h"
#include "ui/AppState.h"
#include "ui/AppliedEdit.h"
#include "ui/ThemePalette.h"
#include "ui/UIState.h"
#include "ui/events/EventListParts.h"
#include "ui/events/LayerJobs.h"
#include "ui/events/InspectorLookups.h"
#include "ui/timeline/TimelineFrame.h"
#include "ui/widgets/GlyphDrawing.h"
#include "ui/widgets/SmallWidgets.h"
#include "ui/widgets/StyleScopes.h"
#include "video/VideoPlayer.h"
#include "edits/ProjectContext.h"

namespace {
constexpr float kUnitShare = 1.3f;
constexpr float kMinUnit = 22.0f;
constexpr float kRowExtra = 13.0f;  // a layer row is b + 13 px high
constexpr float kRowGap = 1.0f;
constexpr float kInsetLeft = 10.0f, kInsetTop = 1.0f, kInsetRight = 2.0f;
constexpr float kControlInset = 5.0f;
constexpr float kRightMargin = 7.0f;
constexpr float kControlGap = 2.0f;
constexpr float kButtonShare = 1.1f, kMinButton = 16.0f;
constexpr float kVolumeShare = 3.0f, kMinVolume = 40.0f;
constexpr float kMinNameWidth = 20.0f;
constexpr size_t kMinShortenedChars = 4;
constexpr int kBandRows = 4;
// Band keys are row + stride * layer, so layer 3, row 2 gives 14. The stride must not be smaller
// than kBandRows, or two layers would share keys.
constexpr int kBandKeyStride = 4;
constexpr float kBandLabelWidth = 44.0f;
// The first value is what the volume field shows for a silent layer; the drag itself covers only
// -24 to +6 dB.
constexpr float kMinDb = -60.0f, kDragMinDb = -24.0f, kDragMaxDb = 6.0f;
// Just above the top of the drag range: +6 dB is a factor of about 1.995.
constexpr float kMaxUserVolume = 2.0f;
// The same level as kMinDb, since 20 * log10(0.001) is -60.
constexpr float kSilentVolume = 0.001f;
constexpr float kTinyVolume = 1.0e-6f;
constexpr float kHeavyWeight = 0.7f;
constexpr float kHeavyWeightGain = 0.7f;
constexpr float kPitchShown = 0.01f;
constexpr int kLayerIdBase = 1000;
const char* const kBandLabels[kBandRows] = {"Low", "Mid", "High", "Shape"};

// What the rows asked for this frame; started once they are all drawn.
LayerRequests g_requests;
// The expanded event's layer count when last read, for frames a build holds the layers.
int g_cachedLayerCount = 0;

// Follows the window padding but never drops below 16 pixels: padding 8 gives 8.8 and so 16,
// padding 20 gives 22.
float ButtonWidth() { return std::max(kButtonShare * ImGui::GetStyle().WindowPadding.x, kMinButton); }

// A layer edit of the row applied to the interface; the lanes draw mutes again.
void ApplyLayerEdit(ProjectModel& model, const EditResult& result) {
    UIState& ui = GetUIState();
    if (result.changed) ui.muteRevision++;
    ApplyEditResult(ui, model, result);
}

// Callers ask ImGui::IsItemHovered straight after this, which reports on the last item, so no
// other item may be added after the button here.
bool GlyphButton(const char* label, const std::string& spot, uint32_t colour, float size) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    const bool clicked = ImGui::Button(label, ImVec2(size, size));
    ImGui::PopStyleColor();
    NoteEventListItemSpot(spot);
    return clicked;
}

// An unplayable layer shows its reason even when it has a name; a layer without a name falls back
// to its file name.
std::string LayerName(const ResultBlock& layer) {
    if (layer.unplayable) return LayerEmptyReason(layer);
    if (!layer.name.empty()) return layer.name;
    return FileNameFromPath(layer.filepath);
}

size_t Utf8Chars(const std::string& text) {
    size_t n = 0;
    // Continuation bytes have the top bits 10 and are skipped, so a two-byte letter counts as one
    // character.
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

// Toggles the audition of one layer. A second click on the same layer only lifts the solo:
// playback carries on, and the layer is remembered as the last one auditioned.
void Audition(ProjectContext& ctx, UIState& ui, ProjectModel& model, int idx) {
    AudioMixerState& mixer = ctx.mixer;
    if (ui.auditionLayer == idx) {
        mixer.soloVoice.store(-1);
        ui.lastAuditionLayer = idx;
        ui.auditionLayer = -1;
        return;
    }
    int voice = -1;
    for (size_t v = 0; v < mixer.voices.size(); ++v)
        if (mixer.voices[v].blockIndex == idx) {
            voice = static_cast<int>(v);
            break;
        }
    // A layer without a voice in the mixer can't be soloed, so the click leaves everything as it
    // was.
    if (voice < 0) return;
    // Layers may start before zero; the seek does not.
    const float start = std::max(0.0f, model.blocks[static_cast<size_t>(idx)].startTime);
    mixer.soloVoice.store(voice);
    ui.soloBlock = -1;  // the track area's solo gives way
    ui.auditionLayer = ui.lastAuditionLayer = idx;
    mixer.Seek(start);
    mixer.playing.exchange(true);
    ui.playing = true;
    ui.playheadTime = start;
    VideoPlayer& video = GetVideoPlayer();
    if (video.loaded) {
        video.Seek(start);
        // The picture is sought in any case but plays only if the start lies within the video.
        // With a start time of 10 and a duration of 5, that is from 10 up to but not including 15.
        if (start >= video.startTime && start < video.startTime + static_cast<float>(video.duration)) video.Play();
    }
}

// Stores the new volume and updates the layer's loaded voices directly, so the change needs no new
// render here. Decibels become a factor: 0 dB is 1, -6 dB about 0.5.
void SetVolume(ProjectContext& ctx, ResultBlock& layer, int idx, float db) {
    const float old = layer.userVolume;
    const float v = std::clamp(std::pow(10.0f, db / 20.0f), 0.0f, kMaxUserVolume);
    layer.userVolume = v;
    // Used only when the gain has to be rebuilt below: layers heavier than 0.7 that are not
    // Scatter are scaled by 0.7.
    const float w = layer.weight > kHeavyWeight && layer.procMode != ProcScatter ? kHeavyWeightGain : 1.0f;
    for (CachedAudio& voice : ctx.mixer.voices) {
        if (voice.blockIndex != idx) continue;
        // Scaling by the ratio keeps the other factors already in the gain: going from 1.0 to 0.5
        // turns a gain of 0.6 into 0.3. From near zero the ratio is useless, so the gain is
        // rebuilt from its parts.
        if (old > kTinyVolume) {
            voice.gain *= v / old;
            voice.baseGain *= v / old;
        } else {
            voice.gain = voice.baseGain = w * layer.layerGain * v;
        }
    }
}

// Must be called under the same ImGui id scope as the OpenPopup in DrawLayerRow, and with the same
// popup name, or the menu would never open.
void LayerMenu(ProjectContext& ctx, const ResultBlock& layer, int idx) {
    ProjectModel& model = ctx.model;
    char popup[32];
    std::snprintf(popup, sizeof(popup), "##laymenu%d", idx);
    PopupStyleScope popupStyle;
    if (!ImGui::BeginPopup(popup)) return;
    // A fold pin of 0 has nothing to reset, so the entry is left out.
    if (layer.foldPin != 0 &&
        ImGui::MenuItem(layer.foldPin == 1 ? "Delivery: never folded - reset" : "Delivery: folded into a layer - reset"))
        ApplyEditResult(GetUIState(), model, ResetLayerFoldPin(ctx, idx));
    // The platform hook may be unset; then the entry does not appear.
    const auto& reveal = GetPlatformHooks().revealInExplorer;
    if (reveal && ImGui::MenuItem("Show in Files")) reveal(layer.filepath);
    ImGui::EndPopup();
}

std::string Frequency(float hz) {
    char text[32];
    // 250 gives "250 Hz" and 1500 gives "1.5 kHz".
    if (hz >= 1000.0f)
        std::snprintf(text, sizeof(text), "%.1f kHz", hz / 1000.0f);
    else
        std::snprintf(text, sizeof(text), "%.0f Hz", hz);
    return text;
}

// Starts the preview of one band, or stops it if that band is already playing. The playing key is
// not set here: ServiceBandAudition sets it when the samples arrive, so the row lights up with the
// sound.
void BandClicked(ProjectContext& ctx, UIState& ui, const ResultBlock& layer, int idx, int row) {
    BandPreview& preview = GetBandPreview();
    // Raised on every click, including one that stops playback, so each job carries a serial of
    // its own. fetch_add returns the old value, hence the extra 1.
    const int32_t token = preview.serial.fetch_add(1) + 1;
    const int key = row + kBandKeyStride * idx;
    AudioMixerState& mixer = ctx.mixer;
    if (key == ui.playingBandKey) {
        mixer.previewLength.store(0);
        ui.playingBandKey = -1;
        return;
    }
    BandPreviewJob job;
    job.layer = layer;
    job.sampleRate = mixer.sampleRate;
    job.band = row;
    job.serial = token;
    job.tag = key;
    StartBandPreview(std::move(job));
}

// Draws the four rows below an alloy layer, each b high: a re-pick button, the label, and the name
// of its sound. Label and name share one click area.
void DrawBandRows(ProjectContext& ctx, UIState& ui, const ResultBlock& layer, int idx, float x0, float x1, float y, float b) {
    const ThemePalette& p = GetThemePalette();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    float low = 0.0f, high = 0.0f;
    // The band edges come from the layer's first voice. Without one they stay 0, which turns the
    // frequency tooltips off.
    for (const CachedAudio& v : ctx.mixer.voices)
        if (v.blockIndex == idx) {
            low = v.alloyLowHz;
            high = v.alloyHighHz;
            break;
        }
    const float fs = ImGui::GetFontSize();
    for (int r = 0; r < kBandRows; ++r) {
        const float top = y + r * b;
        const int key = r + kBandKeyStride * idx;
        if (key == ui.playingBandKey) dl->AddRectFilled(ImVec2(x0, top), ImVec2(x1, top + b), ColorWithAlpha(p.text, 22));
        ImGui::SetCursorScreenPos(ImVec2(x0 + kControlInset, top));
        char id[40];
        std::snprintf(id, sizeof(id), "%s##alloy%d_%d", kGlyphChevronRight, idx, r);
        // Only noted here; the job starts after all rows are drawn. If two rows ask in one frame,
        // the later one wins.
        if (GlyphButton(id, "repick " + std::to_string(idx) + " " + std::to_string(r), ColorWithAlpha(p.textSecondary, 180),
                        b))
            g_requests.repickBand = idx, g_requests.repickRow = r;
        if (ImGui::IsItemHovered()) WrappedTooltip(r == 3 ? "Next shape" : "Next sound");
        const float labelX = x0 + kControlInset + b + kControlGap;
        const float textY = top + (b - fs) * 0.5f;
        dl->AddText(ImVec2(labelX, textY), ColorWithAlpha(p.textDim, 200), kBandLabels[r]);
        std::string name;
        // The low band is the layer's own file; the mid, high and shape rows take their names from
        // the alloy fields.
        if (r == 0) {
            const size_t slash = layer.filepath.find_last_of("/\\");
            name = slash == std::string::npos ? layer.filepath : layer.filepath.substr(slash + 1);
        } else {
            name = (r == 1 ? layer.alloyMid : r == 2 ? layer.alloyHigh : layer.alloyEnv).name;
        }
        if (name.empty()) name = "(none)";
        const float nameX = labelX + kBandLabelWidth;
        const std::string shown = EllipsizeToWidth(name, std::max(0.0f, x1 - kControlInset - nameX));
        dl->AddText(ImVec2(nameX, textY), ColorWithAlpha(p.text, 210), shown.c_str());

        // Starts at the label, to the right of the re-pick button, so the two click areas do not
        // overlap.
        ImGui::SetCursorScreenPos(ImVec2(labelX, top));
        std::snprintf(id, sizeof(id), "##alloyrow%d_%d", idx, r);
        ImGui::InvisibleButton(id, ImVec2(std::max(1.0f, x1 - labelX), b));
        NoteEventListItemSpot("band " + std::to_string(idx) + " " + std::to_string(r));
        if (ImGui::IsItemHovered()) {
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            const float mx = ImGui::GetMousePos().x;
            // Over the label the tooltip gives the frequency range, which the shape row does not
            // have. With edges of 200 and 2000 the rows read "< 200 Hz", "200 Hz - 2.0 kHz" and ">
            // 2.0 kHz". Over the name it gives the full text, if that was shortened.
            if (mx < nameX && r < 3 && low > 0.0f) {
                if (r == 0) WrappedTooltipF("< %s", Frequency(low).c_str());
                if (r == 1) WrappedTooltipF("%s - %s", Frequency(low).c_str(), Frequency(high).c_str());
                if (r == 2) WrappedTooltipF("> %s", Frequency(high).c_str());
            } else if (mx >= nameX && shown != name) {
                WrappedTooltip(name.c_str());
            }
            if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) BandClicked(ctx, ui, layer, idx, r);
        }
    }
}

// Expects the blocks lock to be held, since it keeps a reference into model.blocks throughout.
// Controls are placed from both edges inward and the name gets what is left. Jobs are only
// requested, never started here.
void DrawLayerRow(ProjectContext& ctx, SyncEvent& event, int idx, float rowWidth) {
    ProjectModel& model = ctx.model;
    UIState& ui = GetUIState();
    const ThemePalette& p = GetThemePalette();
    ResultBlock& layer = model.blocks[static_cast<size_t>(idx)];
    const float b = LayerRowUnit();
    const bool alloy = layer.procMode == ProcAlloy;
    const bool clipOrBed = event.shape == ShapeClip || event.shape == ShapeBed;
    // ExpandedLayersHeight repeats the alloy part of this sum; change both together.
    const float height = b + kRowExtra + (alloy ? kBandRows * b : 0.0f);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float x0 = origin.x + kInsetLeft, y0 = origin.y + kInsetTop, x1 = origin.x + rowWidth - kInsetRight;
    const float y1 = origin.y + height - kInsetRight;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y1),
                      layer.muted ? ColorWithAlpha(p.panelBg, 160) : ColorWithAlpha(p.cardBg, 100), 4.0f);
    if (idx == ui.auditionLayer)
        dl->AddRect(ImVec2(x0, y0), ImVec2(x1, y1), ColorWithAlpha(p.accent, 100), 4.0f);
    else if (idx == ui.lastAuditionLayer)
        dl->AddRect(ImVec2(x0, y0), ImVec2(x1, y1), ColorWithAlpha(p.text, 50), 4.0f);

    ImGui::PushID(kLayerIdBase + idx);
    const std::string n = std::to_string(idx);
    // The b terms cancel, leaving (13 - 1 - 2) / 2 = 5 pixels below the top of the card, whatever
    // the row unit.
    const float lineY = y0 + std::floor((b + kRowExtra - kInsetTop - kInsetRight - b) * 0.5f);
    float x = x0 + kControlInset;
    char id[40];
    // Previous and next walk the layer's history; a plain layer only.
    if (!clipOrBed && !alloy) {
        ImGui::SetCursorScreenPos(ImVec2(x, lineY));
        const bool back = HasPreviousSound(layer);
        std::snprintf(id, sizeof(id), "%s##bk%d", kGlyphChevronLeft, idx);
        // The button is drawn even without history, only dimmer, so the controls keep their
        // places; the click is then ignored.
        if (GlyphButton(id, "prev " + n, back ? ColorWithAlpha(p.textSecondary, 180) : ColorWithAlpha(p.textDim, 60), b) &&
            back)
            g_requests.previous = idx;
        if (ImGui::IsItemHovered()) WrappedTooltip("Previous sound");
        x += b + kControlGap;
        ImGui::SetCursorScreenPos(ImVec2(x, lineY));
        std::snprintf(id, sizeof(id), "%s##fw%d", kGlyphChevronRight, idx);
        // Steps forward through the history while there is something ahead, and asks for a fresh
        // sound at its end.
        if (GlyphButton(id, "next " + n, ColorWithAlpha(p.textSecondary, 180), b)) {
            if (HasNextSound(layer))
                g_requests.later = idx;
            else
                g_requests.fresh = idx;
        }
        if (ImGui::IsItemHovered()) WrappedTooltip("Next sound");
        x += b + kControlGap;
    }

    // A file banned elsewhere silences its layer the first time it shows.
    const bool banned = IsFileBanned(model, layer.filepath);
    // Runs only while the layer is still unmuted, so it does not repeat each frame. It continues
    // the current undo step, as nobody clicked anything.
    if (banned && !layer.muted) {
        SetLayerMute(ctx, idx, true, UndoStep::Continue);
        ui.muteRevision++;
    }

    ImGui::SetCursorScreenPos(ImVec2(x, lineY));
    const uint32_t muteColour = layer.muted             ? ColorWithAlpha(p.textDim, 80)
                                : idx == ui.auditionLayer ? ColorWithAlpha(p.accent, 220)
                                                          : ColorWithAlpha(p.text, 200);
    std::snprintf(id, sizeof(id), "%s##mute%d", layer.muted ? kGlyphSpeakerMuted : kGlyphSpeaker, idx);
    // A banned layer ignores the click; otherwise the mute above would be undone here and set
    // again on the next frame.
    if (GlyphButton(id, "mute " + n, muteColour, b) && !banned)
        ApplyLayerEdit(model, SetLayerMute(ctx, idx, !layer.muted));
    if (ImGui::IsItemHovered())
        WrappedTooltip(banned ? "Banned" : layer.muted ? "Unmute layer" : "Mute layer");
    x += b + kControlGap;

    // Right-hand controls, from the right edge inward.
    const float bw = ButtonWidth();
    // Each control moves this left by its width and then by the gap. After the last one it marks
    // where the name has to end.
    float right = x1 - kRightMargin;
    if (!layer.filepath.empty()) {
        right -= bw;
        ImGui::SetCursorScreenPos(ImVec2(right, lineY));
        std::snprintf(id, sizeof(id), "%s##lm%d", kGlyphMenu, idx);
        if (GlyphButton(id, "layermenu " + n,
                        layer.foldPin != 0 ? ColorWithAlpha(p.accent, 220) : ColorWithAlpha(p.textDim, 150), bw)) {
            std::snprintf(id, sizeof(id), "##laymenu%d", idx);
            ImGui::OpenPopup(id);
        }
        if (ImGui::IsItemHovered()) WrappedTooltip("More\u2026");
        right -= kControlGap;
    }
    if (alloy) {
        right -= bw;
        ImGui::SetCursorScreenPos(ImVec2(right, lineY));
        std::snprintf(id, sizeof(id), "\uF021##alloyswap%d", idx);
        if (GlyphButton(id, "swap " + n, ColorWithAlpha(p.textSecondary, 200), bw)) g_requests.rotateBands = idx;
        if (ImGui::IsItemHovered()) WrappedTooltip("Swap");
        right -= kControlGap;
    } else if (!clipOrBed) {
        right -= bw;
        ImGui::SetCursorScreenPos(ImVec2(right, lineY));
        std::snprintf(id, sizeof(id), "\uF165##dn%d", idx);
        // Pushed around this one button, so only the ban button turns red under the pointer.
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, p.dangerBright);
        const bool ban = GlyphButton(id, "ban " + n, banned ? p.danger : ColorWithAlpha(p.textDim, 100), bw);
        ImGui::PopStyleColor();
        if (ImGui::IsItemHovered()) WrappedTooltip(banned ? "Unban" : "Ban");
        right -= kControlGap + bw;
        ImGui::SetCursorScreenPos(ImVec2(right, lineY));
        const bool pinned = EventHasPinnedFile(event, layer.filepath);
        std::snprintf(id, sizeof(id), "\uF164##up%d", idx);
        const bool like = GlyphButton(id, "like " + n, pinned ? p.accent : ColorWithAlpha(p.textDim, 100), bw);
        if (ImGui::IsItemHovered()) WrappedTooltip(pinned ? "Unlike" : "Like");
        right -= kControlGap;
        // Applied after both buttons are drawn, so their colours and tooltips show the same state
        // within one frame.
        if (ban) ApplyLayerEdit(model, ToggleLayerBan(ctx, idx));
        if (like) ApplyLayerEdit(model, ToggleLayerLike(ctx, idx));
    }
    if (!alloy) {
        const float vw = std::max(kVolumeShare * ImGui::GetStyle().WindowPadding.x, kMinVolume);
        right -= vw;
        ImGui::SetCursorScreenPos(ImVec2(right, lineY));
        // The logarithm of zero is minus infinity, so silent layers show -60 instead. A volume of
        // 0.5 shows about -6.0.
        float db = layer.userVolume > kSilentVolume ? 20.0f * std::log10(layer.userVolume) : kMinDb;
        ImGui::SetNextItemWidth(vw);
        std::snprintf(id, sizeof(id), "##vol%d", idx);
        // The clamp also holds for typed values. A layer shown at -60 therefore lands at -24 or
        // above once it is changed.
        if (ImGui::DragFloat(id, &db, 0.1f, kDragMinDb, kDragMaxDb, "%.1f dB", ImGuiSliderFlags_AlwaysClamp))
            SetVolume(ctx, layer, idx, db);
        right -= kControlGap;
    }

    // The name between the mute button and the right-hand controls: it auditions the layer.
    const float space = right - x;
    // With 20 pixels or less the name is dropped, and with it the click that auditions the layer.
    if (space > kMinNameWidth) {
        const std::string name = LayerName(layer);
        const bool auditioned = idx == ui.auditionLayer;
        // Names under four characters are shown whole even if they do not fit.
        const std::string shown =
            Utf8Chars(name) >= kMinShortenedChars ? EllipsizeToWidth(name, space) : name;
        uint32_t colour = layer.muted ? ColorWithAlpha(p.textDim, 60) : ColorWithAlpha(p.text, 200);
        if (auditioned)
            colour = p.accent;
        else if (layer.support)
            colour = ColorWithAlpha(p.text, 140);
        // Comes last so that it overrides the others. Before it, the audition accent beats the
        // support colour, and the support colour beats the muted one.
        if (layer.unplayable) colour = ColorWithAlpha(p.textDim, 230);
        ImGui::SetCursorScreenPos(ImVec2(x, lineY + (b - ImGui::GetFontSize()) * 0.5f));
        ImGui::PushStyleColor(ImGuiCol_Text, colour);
        std::snprintf(id, sizeof(id), "##name%d", idx);
        // The "##name" suffix is hidden by ImGui but keeps the item's id distinct from other
        // layers with the same name.
        if (ImGui::Selectable((shown + id).c_str(), auditioned, 0, ImVec2(space, 0.0f))) Audition(ctx, ui, model, idx);
        ImGui::PopStyleColor();
        NoteEventListItemSpot("name " + n);
        if (ImGui::IsItemHovered()) {
            // Looked up only under the pointer, since the search can walk every file of the
            // libraries.
            const std::string library = LibraryNameOfFile(layer.filepath);
            const char* comma = library.empty() ? "" : ", ";
            const char* support = layer.support ? "\nSupport" : "";
            // Shifts of up to 0.01 semitones either way are left out; a shift of 2.5 reads "(+2.5
            // semi)".
            if (std::fabs(layer.pitchShift) <= kPitchShown)
                WrappedTooltipF("%s%s%s%s", name.c_str(), comma, library.c_str(), support);
            else
                WrappedTooltipF("%s (%+.1f semi)%s%s%s", name.c_str(), layer.pitchShift, comma, library.c_str(), support);
        }
    }
    LayerMenu(ctx, layer, idx);
    // The start works out as origin.y + b + 13, right below the main part of the row.
    if (alloy) DrawBandRows(ctx, ui, layer, idx, x0, x1, y0 + b + kRowExtra - kInsetTop, b);

    // The controls were placed at absolute positions, so the cursor goes back and the row's full
    // size is reserved, with the last pixel as the gap to the next row.
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(ImVec2(rowWidth, height - kRowGap));
    ImGui::Dummy(ImVec2(rowWidth, kRowGap));
    // Cleared once used, so the list jumps to the layer a single time and then scrolls freely.
    if (ui.scrollToLayer == idx) {
        ImGui::SetScrollHereY(0.5f);
        ui.scrollToLayer = -1;
    }
    ImGui::PopID();
}
}  // namespace

// The size that row heights and buttons are built from: padding 8 gives 10.4 and is raised to 22,
// padding 20 gives 26.
float LayerRowUnit() { return std::max(kUnitShare * ImGui::GetStyle().WindowPadding.x, kMinUnit); }

float ExpandedLayersHeight(ProjectContext& ctx, int eventIdx) {
    ProjectModel& model = ctx.model;
    const float b = LayerRowUnit();
    std::unique_lock<std::recursive_mutex> lock(model.blocksMutex, std::try_to_lock);
    // Does not wait for the lock: the height is estimated from the last count, taking each layer
    // as a plain row. With b = 22, three layers give 3 * 36 = 108.
    if (!lock.owns_lock()) return static_cast<float>(g_cachedLayerCount) * (b + kRowExtra + kRowGap);
    float height = 0.0f;
    int count = 0;
    for (const ResultBlock& layer : model.blocks) {
        if (layer.eventIdx != eventIdx) continue;
        // With b = 22 a plain layer adds 36 pixels and an alloy layer 88 more for its four band
        // rows.
        height += b + kRowExtra + kRowGap + (layer.procMode == ProcAlloy ? kBandRows * b : 0.0f);
        ++count;
    }
    g_cachedLayerCount = count;
    return height;
}

// Expects a valid event index, which it uses without a check.
void DrawLayerRows(ProjectContext& ctx, int eventIdx, float rowWidth) {
    ProjectModel& model = ctx.model;
    std::unique_lock<std::recursive_mutex> lock(model.blocksMutex, std::try_to_lock);
    // While another thread holds the layers, the rows are left out for this frame rather than
    // stalling the interface.
    if (!lock.owns_lock()) return;
    g_requests = LayerRequests{};
    SyncEvent& event = model.events[static_cast<size_t>(eventIdx)];
    for (size_t i = 0; i < model.blocks.size(); ++i)
        if (model.blocks[i].eventIdx == eventIdx) DrawLayerRow(ctx, event, static_cast<int>(i), rowWidth);
    // Copied and cleared first, then the lock is released, so the job is not started with this
    // function's hold on the layers still in place.
    const LayerRequests requests = g_requests;
    g_requests = LayerRequests{};
    lock.unlock();
    StartLayerRequest(ctx, requests);
}

// Lifts the solo without stopping playback. The layer becomes the last auditioned one, so its row
// keeps the paler outline.
void StopLayerAudition(ProjectContext& ctx) {
    UIState& ui = GetUIState();
    if (ui.auditionLayer < 0) return;
    ctx.mixer.soloVoice.store(-1);
    ui.lastAuditionLayer = ui.auditionLayer;
    ui.auditionLayer = -1;
}

void ServiceBandAudition(ProjectContext& ctx) {
    ReapBandPreviews();
    UIState& ui = GetUIState();
    AudioMixerState& mixer = ctx.mixer;
    // Judges the preview that was playing until now, so it comes before a new one is loaded.
    // Setting the length to 0, as BandClicked does, also counts as finished.
    if (ui.playingBandKey >= 0 && mixer.previewPosition.load() >= mixer.previewLength.load()) ui.playingBandKey = -1;
    BandPreview& preview = GetBandPreview();
    // Held to the end, so the finished samples are read, loaded and emptied in one go.
    std::lock_guard<std::mutex> lock(preview.mutex);
    if (preview.samples.empty()) return;
    mixer.LoadPreviewBufferMono(preview.samples.data(), preview.samples.size(), preview.sampleRate);
    ui.playingBandKey = preview.tag;
    // Samples that are present mean a preview is waiting, so they are cleared once loaded, or the
    // same preview would start again on the next call.
    preview.samples.clear();
    preview.samples.shrink_to_fit();
}
