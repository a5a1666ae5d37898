// The track area: the built layers in group rows below the curve lanes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <imgui.h>

#include "core/BusyWork.h"
#include "core/FrameRequests.h"
#include "core/ProjectModel.h"
#include "core/ShapeType.h"
#include "delivery/DeliveryPlanStandIn.h"
#include "engine/AudioMixerState.h"
#include "library/WaveformOverview.h"
#include "ui/ThemePalette.h"
#include "ui/UIState.h"
#include "core/StatusToast.h"
#include "engine/VoiceLayerSync.h"
#include "library/ClipEventSource.h"
#include "project/Undo.h"
#include "ui/timeline/EventContextMenu.h"
#include "ui/timeline/EventOrder.h"
#include "ui/timeline/EventSelection.h"
#include "ui/timeline/LayerEditing.h"
#include "ui/timeline/LayerWaveform.h"
#include "ui/timeline/TimelineLanes.h"
#include "ui/timeline/TimelineNavigation.h"
#include "ui/timeline/TrackRows.h"
#include "ui/widgets/DrawHelpers.h"
#include "ui/widgets/FrameSkin.h"
#include "ui/widgets/SmallWidgets.h"

namespace {
constexpr float kCardGapAbove = 4.0f;  // the card ends this far above the bottom bar
constexpr float kCardRounding = 4.0f;
constexpr float kCardBrightness = 0.8f;
constexpr float kHeaderInset = 8.0f;
constexpr float kBarOffset = 10.0f;
constexpr float kBarWidth = 3.0f;
constexpr float kNameOffset = 10.0f;
constexpr float kScrollbarZone = 20.0f;
constexpr float kWheelRows = 3.0f;
constexpr int kSeparatorAlpha = 200;
constexpr int kClosedBarAlpha = 70;
constexpr int kClosedNameAlpha = 160;
constexpr int kNameAlpha = 210;
constexpr int kMaxClipColumns = 4000;
constexpr float kEmptyTextPad = 12.0f;

constexpr float kHandleSide = 9.0f;
constexpr int kHandleAlpha = 230;

// Where a layer was drawn this frame, for the mouse.
struct LayerHit {
    int layer;
    float left, right, top, height;
};

struct AreaState {
    DeliveryViewAnimation anim;
    std::vector<int> layerVoice;  // per layer index, the voice playing it, -1 none
    int32_t voiceSerial = -1;
    int32_t voiceCount = -1;
    std::vector<LayerHit> hits;
};

AreaState& State() {
    static AreaState state;
    return state;
}

bool VoicesReadable(const BusyWorkState& bw) {
    return !IsExportRunning() && (!bw.busy.load() || (bw.buildJob && !bw.listRebuild));
}

void RefreshLayerVoices(AreaState& s, const AudioMixerState& mixer) {
    const int32_t serial = mixer.voiceSerial.load(), count = mixer.voiceCount.load();
    if (serial == s.voiceSerial && count == s.voiceCount) return;
    s.voiceSerial = serial;
    s.voiceCount = count;
    int largest = -1;
    for (const CachedAudio& v : mixer.voices) largest = std::max(largest, static_cast<int>(v.blockIndex));
    s.layerVoice.assign(static_cast<size_t>(largest + 1), -1);
    if (s.layerVoice.empty()) s.layerVoice.push_back(-1);
    for (size_t i = 0; i < mixer.voices.size(); ++i)
        if (mixer.voices[i].blockIndex >= 0) s.layerVoice[mixer.voices[i].blockIndex] = static_cast<int>(i);
}

const CachedAudio* VoiceOf(const AreaState& s, const AudioMixerState& mixer, int layer) {
    if (layer < 0 || layer >= static_cast<int>(s.layerVoice.size())) return nullptr;
    const int v = s.layerVoice[layer];
    return v >= 0 && v < static_cast<int>(mixer.voices.size()) ? &mixer.voices[v] : nullptr;
}

// The rows the focused events' layers lie in, or false.
bool FocusRows(const ProjectModel& model, const UIState& ui, uint32_t layers, int& first, int& last) {
    if (!ui.audioFocus || ui.audioFocusSet.empty()) return false;
    first = INT32_MAX;
    last = -1;
    for (uint32_t i = 0; i < layers; ++i) {
        const ResultBlock& b = model.blocks[i];
        if (b.groupTrack < 0 || !IsValidEventIndex(model, b.eventIdx) || !ui.audioFocusSet.count(b.eventIdx)) continue;
        const int row = TrackRowOffset(model.trackLayout, ui.groupRowOpen, LayerGroupIndex(model, b), b.groupTrack);
        if (row < 0) continue;
        first = std::min(first, row);
        last = std::max(last, row);
    }
    return last >= 0;
}

void WheelScroll(const TimelineFrame& f, UIState& ui, const ImVec4& area, const TrackRowLayout& rows) {
    if (!(rows.scrollRange > 0.0f) || !ImGui::IsWindowHovered()) return;
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 m = io.MousePos;
    if (m.x < f.x0 + kHeaderInset || m.x > area.z || m.y < area.y || m.y > area.w) return;
    float wheel = 0.0f;
    if (m.x < f.laneX || m.x > area.z - kScrollbarZone)
        wheel = io.MouseWheel;
    else if (io.KeyShift)
        wheel = io.MouseWheel != 0.0f ? io.MouseWheel : io.MouseWheelH;
    if (wheel == 0.0f) return;
    ui.trackScroll = std::clamp(ui.trackScroll - wheel * kWheelRows * (rows.trackHeight + 1.0f), 0.0f,
                                rows.scrollRange);
}

// A button over the visible part of the header row; none when less than a pixel shows.
bool GroupToggleButton(const char* id, float x, float y, float w, float h, float top, float bottom) {
    const float y0 = std::max(y, top), y1 = std::min(y + h, bottom);
    if (y1 - y0 < 1.0f || w < 1.0f) return false;
    ImGui::SetCursorScreenPos(ImVec2(x, y0));
    return ImGui::InvisibleButton(id, ImVec2(w, y1 - y0));
}

void GroupName(const TimelineFrame& f, const BusGroup& group, float barX, float rowTop, float rowHeight,
               float width, uint32_t colour) {
    const std::string name =
        FitTextToWidth(f.labelFont, f.labelFontSize, group.name, std::max(8.0f, width - 12.0f));
    const float ty = std::round(rowTop + (rowHeight - f.labelFontSize) * 0.5f);
    f.drawList->AddText(f.labelFont, f.labelFontSize, ImVec2(std::round(barX + kNameOffset), ty), colour,
                        name.c_str());
}

void ClipLayerLevel(ImDrawList* dl, const ResultBlock& b, const SyncEvent& e, float x0, float visL,
                    float visR, float top, float h, uint32_t colour, bool muted, bool selected,
                    const TimelineFrame& f) {
    const ThemePalette& p = GetThemePalette();
    dl->AddRectFilled(ImVec2(visL, top), ImVec2(visR, top + h), ColorWithAlpha(colour, LayerBodyAlpha(muted, selected)));
    dl->PushClipRect(ImVec2(visL, top), ImVec2(visR, top + h), true);
    const WaveformOverview* overview = FindWaveformOverview(e.pinnedFile);
    const float mid = top + 0.5f * h;
    if (!overview || !(overview->seconds > 0.0f) || overview->peak.empty()) {
        if (!overview && !e.pinnedFile.empty()) GetWaveformOverview(e.pinnedFile);
        dl->AddLine(ImVec2(visL, mid), ImVec2(visR, mid), ColorWithAlpha(colour, muted ? 60 : 180), 2.0f);
        dl->PopClipRect();
        return;
    }
    ClipSourceSpan span{b.sourceOffset, b.sourceDuration, b.duration, b.reversed};
    const int c0 = static_cast<int>(std::ceil(visL)), c1 = std::min(static_cast<int>(std::floor(visR)), c0 + kMaxClipColumns);
    std::vector<ImVec2> upper, lower;
    const float secondsPerPixel = f.ViewSpan() / std::max(1.0f, f.laneWidth);
    for (int c = c0; c <= c1; ++c) {
        const float t0 = (static_cast<float>(c) - x0) * secondsPerPixel, t1 = t0 + secondsPerPixel;
        const float level = ClipColumnLevel(overview->peak, overview->seconds, span, t0, t1);
        const float g = ClipFadeGain(0.5f * (t0 + t1), b.duration, b.fadeIn, b.fadeOut);
        const float half = std::max(kMinHalfLevel, g * level) * kHalfHeightShare * h;
        upper.emplace_back(static_cast<float>(c), mid - half);
        lower.emplace_back(static_cast<float>(c), mid + half);
    }
    DrawWaveformEnvelope(dl, upper.data(), lower.data(), static_cast<int>(upper.size()), p.text, muted);
    dl->PopClipRect();
}
void EndFadeDrag(ProjectModel& model, UIState& ui) {
    const int layer = ui.fadeDragLayer;
    ui.fadeDragLayer = -1;
    if (layer < 0 || layer >= static_cast<int>(model.blocks.size())) return;
    const int eventIdx = model.blocks[layer].eventIdx;
    if (!IsValidEventIndex(model, eventIdx)) return;
    SyncClipLayer(model, eventIdx);
    SyncVoiceFades(GetAudioMixerState(), model.blocks, eventIdx);
}

// Fade drags, Clip handles, clicks (Ctrl auditions) and the right-click menu.
void HandleTrackInput(const TimelineFrame& f, ProjectModel& model, UIState& ui, const std::vector<LayerHit>& hits,
                      ImVec2 inMin, ImVec2 inMax) {
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 m = io.MousePos;
    if (ui.fadeDragLayer >= 0) {
        const int layer = ui.fadeDragLayer;
        const bool valid = layer < static_cast<int>(model.blocks.size()) &&
                           IsValidEventIndex(model, model.blocks[layer].eventIdx);
        if (valid && io.MouseDown[ImGuiMouseButton_Left]) {
            ResultBlock& b = model.blocks[layer];
            DragClipFade(b, model.events[b.eventIdx], ui.fadeDragWhich == 1, f.ClampedTimeAt(m.x));
            ui.projectModified = true;
            ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        } else {
            EndFadeDrag(model, ui);
        }
        return;
    }
    if (!ImGui::IsWindowHovered() || m.x < inMin.x || m.x > inMax.x || m.y < inMin.y || m.y > inMax.y) return;
    const ThemePalette& p = GetThemePalette();
    for (const LayerHit& h : hits) {
        const ResultBlock& b = model.blocks[h.layer];
        if (!IsValidEventIndex(model, b.eventIdx) || model.events[b.eventIdx].shape != ShapeClip) continue;
        const ClipHandle handle = ClipHandleAt(h.left, h.right, h.top, h.height, b.duration, b.fadeIn, b.fadeOut, m.x, m.y);
        if (handle != ClipHandle::FadeIn && handle != ClipHandle::FadeOut) continue;
        const bool in = handle == ClipHandle::FadeIn;
        const float side = std::min(kHandleSide, 0.45f * h.height);
        const float x = in ? h.left : h.right;
        const float dx = in ? side : -side;
        f.drawList->AddTriangleFilled(ImVec2(x, h.top), ImVec2(x + dx, h.top), ImVec2(x, h.top + side),
                                      ColorWithAlpha(p.accent, kHandleAlpha));
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !RefuseEditWhileBusy()) {
            UndoHistory::Push();
            SelectOnly(ui, b.eventIdx);
            ui.fadeDragLayer = h.layer;
            ui.fadeDragWhich = in ? 1 : 2;
        }
        return;
    }
    const LayerHit* under = nullptr;
    for (const LayerHit& h : hits)
        if (m.x >= h.left && m.x <= h.right && m.y >= h.top && m.y < h.top + h.height) {
            under = &h;
            break;
        }
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        if (!under) {
            ui.selectedEvents.clear();
            ui.currentEvent = -1;
            return;
        }
        const int e = model.blocks[under->layer].eventIdx;
        if (!IsValidEventIndex(model, e)) return;
        if (io.KeyCtrl) {
            if (GetAudioMixerState().voicesReady.load()) ToggleLayerSolo(ui, GetAudioMixerState(), model, under->layer);
        } else if (io.KeyShift) {
            SelectRange(ui, e, EventsByTime());
        } else {
            SelectEvent(ui, e, model.events, io.KeyAlt);
        }
    }
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
        ui.layerMenuLayer = -1;
        ui.layerMenuChunk = -1;
        if (!under) return;
        const ResultBlock& b = model.blocks[under->layer];
        if (!IsValidEventIndex(model, b.eventIdx)) return;
        const float width = under->right - under->left;
        if (b.procMode == ProcFill && !b.fillLoop && !b.fillChunks.empty() && width > 1.0f) {
            ui.layerMenuLayer = under->layer;
            ui.layerMenuChunk = FillChunkAt(b, (m.x - under->left) / width, nullptr, nullptr);
        }
        if (ui.selectedEvents.count(b.eventIdx))
            ui.currentEvent = b.eventIdx;
        else
            SelectEvent(ui, b.eventIdx, model.events, io.KeyAlt);
        ImGui::OpenPopup(kTrackAreaEventPopup);
    }
}
void DrawRowsAndLayers(TimelineFrame& f, float top) {
    ProjectModel& model = *f.model;
    UIState& ui = *f.ui;
    ImDrawList* dl = f.drawList;
    const ThemePalette& p = GetThemePalette();
    AreaState& s = State();
    TrackAreaExtent& extent = GetTrackAreaExtent();
    const float bottom = f.y0 + f.height - f.bottomBarHeight;
    extent.top = top;
    extent.bottom = bottom;
    extent.scrollRange = 0.0f;

    ImVec2 inMin, inMax;
    DrawRaisedFace(dl, ImVec2(f.laneX, top), ImVec2(f.laneX + f.laneWidth, std::max(top, bottom - kCardGapAbove)),
                   kCardRounding, ScaleColorRGB(p.panelBg, kCardBrightness), false, &inMin, &inMax);
    const uint32_t layers = std::min<uint32_t>(f.drawableLayers, static_cast<uint32_t>(model.blocks.size()));
    if (model.blocks.empty() || f.traceView) {
        DrawInsetWell(dl, inMin, inMax, false);
        return;
    }

    const DeliveryPlanState& plan = GetDeliveryPlanState();
    if (s.anim.Step(plan.planValid && plan.deliveryView, ImGui::GetIO().DeltaTime)) RequestRedraw();

    const TrackLayout& layout = model.trackLayout;
    int openTracks = 0, closedGroups = 0;
    for (int i = 0; i < layout.busCount && i < kMaxBusses; ++i) {
        const int g = layout.busOrder[i];
        if (g < 0 || g >= kMaxBusses || layout.groups[g].lanes <= 0) continue;
        if (ui.groupRowOpen[g])
            openTracks += layout.groups[g].lanes;
        else
            ++closedGroups;
    }
    if (openTracks == 0 && closedGroups == 0) return;
    const float areaHeight = bottom - top;
    const float labelHeight = f.labelFontSize + 2.0f;
    int first = 0, last = 0;
    const TrackRowLayout rows = FocusRows(model, ui, layers, first, last)
                                    ? LayOutFocusRows(areaHeight, first, last)
                                    : LayOutTrackRows(areaHeight, labelHeight, openTracks, closedGroups, ui.trackScroll);
    extent.scrollRange = rows.scrollRange;
    const ImVec4 area(f.x0 + kHeaderInset, top, f.laneX + f.laneWidth, bottom);
    WheelScroll(f, ui, area, rows);

    // Group rows.
    float groupTop[kMaxBusses];
    std::fill(std::begin(groupTop), std::end(groupTop), 0.0f);
    dl->PushClipRect(ImVec2(area.x, area.y), ImVec2(area.z, area.w), true);
    const float headerWidth = f.labelWidth - kHeaderInset;
    const float barX = f.x0 + kBarOffset;
    float y = top + 2.0f - rows.scrollOffset;
    bool firstOpen = true;
    const ImVec2 mouse = ImGui::GetMousePos();
    for (int i = 0; i < layout.busCount && i < kMaxBusses; ++i) {
        const int g = layout.busOrder[i];
        if (g < 0 || g >= kMaxBusses || layout.groups[g].lanes <= 0) continue;
        const BusGroup& group = layout.groups[g];
        const uint32_t colour = GroupColor(group.colorIdx);
        char id[16];
        std::snprintf(id, sizeof id, "##gtog%d", g);
        if (ui.groupRowOpen[g]) {
            const float h = (rows.trackHeight + 1.0f) * static_cast<float>(group.lanes) - 1.0f;
            groupTop[g] = y - top;
            if (y > bottom) {
                y += h + 1.0f;
                continue;
            }
            if (!firstOpen) {
                const uint32_t line = ColorWithAlpha(p.border, kSeparatorAlpha);
                dl->AddLine(ImVec2(f.x0 + kHeaderInset, y - 1.0f), ImVec2(f.laneX - 2.0f, y - 1.0f), line);
                dl->AddLine(ImVec2(inMin.x, y - 1.0f), ImVec2(inMax.x, y - 1.0f), line);
            }
            firstOpen = false;
            dl->AddRectFilled(ImVec2(barX, y + 2.0f), ImVec2(barX + kBarWidth, y + h - 2.0f), colour, 1.5f);
            const float nameTop = std::max(y, std::min(top + 2.0f, y + h - labelHeight));
            const bool hover = ImGui::IsMouseHoveringRect(ImVec2(f.x0 + kHeaderInset, nameTop),
                                                          ImVec2(f.x0 + kHeaderInset + headerWidth, nameTop + labelHeight));
            GroupName(f, group, barX, nameTop, labelHeight, headerWidth,
                      hover ? p.text : ColorWithAlpha(p.text, kNameAlpha));
            if (!plan.planValid &&
                GroupToggleButton(id, f.x0 + kHeaderInset, nameTop, headerWidth, labelHeight, top, bottom)) {
                ui.groupRowOpen[g] = false;
            }
            if (!plan.planValid && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", group.name);
            y += h + 1.0f;
        } else if (!rows.focus) {
            dl->AddRectFilled(ImVec2(barX, y + 2.0f), ImVec2(barX + kBarWidth, y + labelHeight - 2.0f),
                              ColorWithAlpha(colour, kClosedBarAlpha), 1.5f);
            GroupName(f, group, barX, y, labelHeight, headerWidth, ColorWithAlpha(p.textDim, kClosedNameAlpha));
            if (!plan.planValid && GroupToggleButton(id, f.x0 + kHeaderInset, y, headerWidth, labelHeight, top, bottom))
                ui.groupRowOpen[g] = true;
            if (!plan.planValid && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", group.name);
            y += labelHeight + 2.0f;
        }
    }
    dl->PopClipRect();

    // Layers, in layer order, clipped to the card.
    const AudioMixerState& mixer = GetAudioMixerState();
    const bool voices = VoicesReadable(GetBusyWork());
    if (voices) RefreshLayerVoices(s, mixer);
    s.hits.clear();
    dl->PushClipRect(inMin, inMax, true);
    const float laneRight = f.laneX + f.laneWidth;
    for (uint32_t li = 0; li < layers; ++li) {
        const ResultBlock& b = model.blocks[li];
        const int g = LayerGroupIndex(model, b);
        if (g < 0 || g >= kMaxBusses || !ui.groupRowOpen[g] || b.groupTrack < 0) continue;
        const float x0 = f.TimeToX(b.startTime), x1 = f.TimeToX(b.startTime + b.duration);
        if (x1 < f.laneX || x0 > laneRight) continue;
        const float visL = std::floor(std::max(x0, f.laneX)), visR = std::ceil(std::min(laneRight, x1));
        const RowPlace place = s.anim.Place(
            b.uid, RowPlace{groupTop[g] + 2.0f + (rows.trackHeight + 1.0f) * static_cast<float>(b.groupTrack),
                            rows.trackHeight});
        const float clipTop = std::floor(top + place.y - 2.0f);
        if (clipTop > bottom || clipTop + place.height < top) continue;
        const bool eventValid = IsValidEventIndex(model, b.eventIdx);
        const SyncEvent* e = eventValid ? &model.events[b.eventIdx] : nullptr;
        const bool muted = b.muted || (e && e->muted);
        const bool selected = eventValid && ui.selectedEvents.count(b.eventIdx) > 0;
        const bool clip = e && e->shape == ShapeClip;
        const uint32_t colour = muted ? p.neutralMid : (clip ? p.timelineSky : GroupColor(layout.groups[g].colorIdx));
        const float h = place.height;
        const float w = visR - visL;
        s.hits.push_back(LayerHit{static_cast<int>(li), x0, x1, clipTop, h});
        if (b.isSketch) {
            dl->AddRectFilled(ImVec2(visL, clipTop), ImVec2(visR, clipTop + h),
                              ColorWithAlpha(p.neutralMid, selected ? 150 : 95));
            const ImVec2 text = ImGui::CalcTextSize("Empty");
            if (x1 - x0 > text.x + kEmptyTextPad && h > text.y + 2.0f)
                dl->AddText(ImVec2(x0 + 6.0f, clipTop + (h - text.y) * 0.5f), ColorWithAlpha(p.textDim, 220), "Empty");
            continue;
        }
        if (w <= kPlainClipWidth) {
            dl->AddRectFilled(ImVec2(visL, clipTop), ImVec2(visR, clipTop + h),
                              ColorWithAlpha(colour, LayerBodyAlpha(muted, selected)));
            continue;
        }
        if (clip) {
            ClipLayerLevel(dl, b, *e, x0, visL, visR, clipTop, h, colour, muted, selected, f);
            continue;
        }
        const CachedAudio* voice = voices ? VoiceOf(s, mixer, static_cast<int>(li)) : nullptr;
        const float* levels = voice && !voice->overviewPeak.empty() ? voice->overviewPeak.data() : nullptr;
        const int count = levels ? static_cast<int>(voice->overviewPeak.size()) : 0;
        const float fin = b.duration > 0.0f ? std::min(kMaxFadeShare, b.fadeIn / b.duration) : 0.0f;
        const float fout = b.duration > 0.0f ? std::min(kMaxFadeShare, b.fadeOut / b.duration) : 0.0f;
        const float span = x1 - x0;
        const float u0 = span > 0.01f ? (visL - std::floor(x0)) / span : 0.0f;
        const float u1 = span > 0.01f ? (visR - std::floor(x0)) / span : 1.0f;
        LayerWaveformStyle style;
        style.colour = colour;
        style.waveform = p.text;
        style.fadeShade = ColorWithAlpha(p.timelineVeil, 120);
        style.muted = muted;
        style.selected = selected;
        DrawLayerWaveform(dl, ImVec2(visL, clipTop), ImVec2(w, h), style, levels, count, fin, fout, u0, u1,
                          voice ? static_cast<uint64_t>(voice->overviewSerial) + 1 : 0);
        if (selected)
            dl->AddRect(ImVec2(visL, clipTop), ImVec2(visR, clipTop + h), ColorWithAlpha(p.accent, 220));
    }
    dl->PopClipRect();
    s.anim.Trim(model.blocks.size());
    if (f.lanesEditable || ui.fadeDragLayer >= 0) HandleTrackInput(f, model, ui, s.hits, inMin, inMax);
}
}  // namespace

void DrawTrackArea(TimelineFrame& f, float top) {
    DrawRowsAndLayers(f, top);
    if (DrawEventContextMenu(kTrackAreaEventPopup)) f.ClampDrawableLayers();
}
