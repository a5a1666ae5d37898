/*
 * Draws what the inspector shows for a Clip event: the file lines and source panel, the pitch and
 * Reverse controls of the bottom row, and the replace button. ClipSourceSeconds supplies the
 * file's length, and its 0 for an unknown length blocks the pitch and Reverse edits. A change has
 * to pass RefuseEditWhileBusy before an edit function makes it and ApplyEditResult takes the
 * result. A static record holds the pitch drag between frames, so that one drag keeps one starting
 * view and takes one undo step.
 */
#include "ui/events/ClipFileLines.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "core/EditGate.h"
#include "core/StatusToast.h"
#include "core/TextUtil.h"
#include "engine/AudioMixerState.h"
#include "engine/EditHandOff.h"
#include "engine/EngineCalls.h"
#include "library/AudioFileInfo.h"
#include "library/ClipEventSource.h"
#include "library/ClipMetadata.h"
#include "library/LibraryCollection.h"
#include "library/SourceIndex.h"
#include "library/WaveformOverview.h"
#include "platform/FileDialogHooks.h"
#include "ui/AppState.h"
#include "ui/AppliedEdit.h"
#include "ui/FontSet.h"
#include "ui/ThemePalette.h"
#include "ui/UIState.h"
#include "ui/events/ClipSourcePanel.h"
#include "ui/events/EventInspector.h"
#include "ui/library/FindActions.h"
#include "ui/widgets/SmallWidgets.h"
#include "ui/widgets/StyleScopes.h"
#include "edits/ProjectContext.h"

namespace {
constexpr size_t kTailBytes = 12;
constexpr float kPanelMinHeight = 84.0f, kPanelMaxHeight = 170.0f, kPanelShare = 0.55f;
constexpr float kMetaMinLines = 2.5f;
constexpr double kLengthRecheckSeconds = 2.0;
constexpr float kClipPitchSpeed = 0.05f;
constexpr float kMaxSemitones = 24.0f;
constexpr float kZeroSemitones = 0.005f;
constexpr int kReverseOffAlpha = 170;

// The form follows the size: 3725 s gives 1:02:05, 75.46 s gives 1:15.4 and 7.5 s gives 7.50s.
// Tenths in the minute form are cut off, not rounded, so they stay in step with the whole seconds.
std::string FormatDuration(float d) {
    char text[32];
    if (d >= 3600.0f) {
        const int s = static_cast<int>(d);
        std::snprintf(text, sizeof text, "%d:%02d:%02d", s / 3600, (s / 60) % 60, s % 60);
    } else if (d >= 60.0f) {
        const int s = static_cast<int>(d);
        std::snprintf(text, sizeof text, "%d:%02d.%d", s / 60, s % 60, static_cast<int>(d * 10.0f) % 10);
    } else {
        std::snprintf(text, sizeof text, "%.2fs", d);
    }
    return text;
}

// 48000 gives 48k and 44100 gives 44.1k; the decimal appears only when the rate is not a whole
// number of thousands. 800 stays 800.
std::string FormatRate(float rate) {
    char text[32];
    if (rate >= 1000.0f) {
        const double r = static_cast<double>(rate) / 1000.0;
        if (r == std::floor(r)) std::snprintf(text, sizeof text, "%dk", static_cast<int>(r));
        else std::snprintf(text, sizeof text, "%.1fk", r);
    } else {
        std::snprintf(text, sizeof text, "%.0f", rate);
    }
    return text;
}

std::string FormatChannels(int channels) {
    switch (channels) {
        case 2: return "stereo";
        case 4: return "quad";
        case 6: return "5.1";
        case 8: return "7.1";
        default: break;
    }
    if (channels >= 3) return std::to_string(channels) + "ch";
    return "mono";
}

// The pitch drag in progress. eventIdx and start are taken when the field is grabbed, and start is
// used only while the drag is held on that same event.
struct PitchDrag {
    int eventIdx = -1;
    ClipView start;
    bool hovered = false;
    bool stepPending = false;  // the drag takes its undo step with its first change
};
PitchDrag& Pitch() {
    static PitchDrag drag;
    return drag;
}

void DrawNameLine(const SyncEvent& e, float width) {
    const ThemePalette& p = GetThemePalette();
    const FontSet& fonts = GetFontSet();
    // Expects the small font, if loaded, on top of the font stack: it is popped so the name can
    // use the body font, and pushed again at the end. Without it there, the pop would remove
    // another font.
    if (fonts.fontSmall) ImGui::PopFont();
    if (fonts.fontBody) ImGui::PushFont(fonts.fontBody);
    if (e.pinnedFile.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, p.textDim);
        ImGui::TextUnformatted("No file assigned");
    } else {
        const std::string name = MiddleEllipsis(FileNameFromPath(e.pinnedFile), width,
                                                [](const std::string& s) { return ImGui::CalcTextSize(s.c_str()).x; });
        ImGui::PushStyleColor(ImGuiCol_Text, p.textSecondary);
        ImGui::TextUnformatted(name.c_str());
        if (ImGui::IsItemHovered()) WrappedTooltip(e.pinnedFile.c_str());
    }
    ImGui::PopStyleColor();
    if (fonts.fontBody) ImGui::PopFont();
    if (fonts.fontSmall) ImGui::PushFont(fonts.fontSmall);
}
}  // namespace

std::string FormatClipFacts(float duration, float sampleRate, int channels, int bits) {
    return FormatDuration(duration) + "  " + FormatRate(sampleRate) + "  " + FormatChannels(channels) + "  " +
           std::to_string(bits) + "-bit";
}

std::string MiddleEllipsis(std::string_view name, float width,
                           const std::function<float(const std::string&)>& measure) {
    // Keeps the end of the name and grows the head one character at a time while the whole still
    // fits. With characters one unit wide and width 10, abcdefghij.wav keeps the tail hij.wav and
    // becomes ab…hij.wav.
    if (measure(std::string(name)) <= width) return std::string(name);
    const size_t len = name.size();
    // The tail starts on a character, never inside one.
    size_t tailStart = len - std::min(len / 2, kTailBytes);
    while (tailStart < len && (static_cast<unsigned char>(name[tailStart]) & 0xC0u) == 0x80u) ++tailStart;
    // The test for 0x80 under the mask 0xC0 finds UTF-8 continuation bytes; a tail that would
    // start on the second byte of a two-byte character starts one byte later.
    const std::string tail(name.substr(tailStart));
    // The result when not even one head character fits; it is returned even if it is itself wider
    // than width.
    std::string fitted = kEllipsis + tail;
    size_t n = 0;
    while (true) {
        // The next head length that ends on a character.
        size_t next = n + 1;
        while (next < tailStart && (static_cast<unsigned char>(name[next]) & 0xC0u) == 0x80u) ++next;
        if (next >= tailStart) break;
        std::string text = std::string(name.substr(0, next)) + kEllipsis + tail;
        if (measure(text) > width) break;
        fitted = std::move(text);
        n = next;
    }
    return fitted;
}

float ClipPitchSemitones(const SyncEvent& e) {
    // Twelve semitones per doubling: rate 2 gives +12 and 0.5 gives -12. Values within 0.005 of
    // zero become exactly 0, so rounding noise does not show as -0.0.
    const float semis = 12.0f * std::log2(ClipPitchRate(e));
    return std::fabs(semis) < kZeroSemitones ? 0.0f : semis;
}

void RebuildClipFromFile(ProjectContext& ctx, int idx, const std::string& path) {
    RebuildClipFromFile(ctx, idx, path, GetUIState().playheadTime);
}

void ReplaceClipFile(ProjectContext& ctx, int idx, const std::string& path) {
    const ProjectModel& model = ctx.model;
    ApplyEditResult(GetUIState(), model,
                    ReplaceClipFile(ctx, idx, path, GetUIState().playheadTime));
}

float ClipSourceSeconds(const std::string& path) {
    const WaveformOverview* overview = FindWaveformOverview(path);
    if (overview && overview->seconds > 0.0f) return overview->seconds;
    struct LastLength {
        std::string path;
        double time = 0.0;
        float length = 0.0f;
    };
    static LastLength last;
    const double now = ImGui::GetCurrentContext() ? ImGui::GetTime() : 0.0;
    // Remembers one path. A found length is reused until another path is asked for, while a failed
    // read, kept as 0, is tried again after 2 s. The bottom fields ask on each frame they are
    // drawn, so without this the file's info would be fetched each time.
    if (path == last.path && (last.length > 0.0f || now - last.time < kLengthRecheckSeconds)) return last.length;
    AudioFileInfo info;
    float length = 0.0f;
    // The rate check keeps the division off zero; 96000 frames at 48000 give 2 s. The division is
    // done in double because float holds whole numbers exactly only up to 16777216.
    if (GetAudioFileInfo(path, &info) && info.sampleRate >= 1)
        length = static_cast<float>(static_cast<double>(info.frames) / info.sampleRate);
    last = LastLength{path, now, length};
    return length;
}

void DrawClipSection(ProjectContext& ctx, SyncEvent& e, int idx, const InspectorGeometry& g) {
    const UIState& ui = GetUIState();
    if (ui.panView || ui.eqView) return;
    const ThemePalette& p = GetThemePalette();
    const float width = g.contentWidth - g.frame - g.spacing;
    ImGui::SetCursorPosX(g.pad);
    DrawNameLine(e, width);
    if (e.pinnedFile.empty()) return;

    ClipFileMetadata facts = CachedClipFileMetadata(e.pinnedFile);
    if (!facts.valid) {
        const LibraryFile* record = FindLibraryFile(GetLibraryCollection(), e.pinnedFile);
        // The cached file metadata comes first; a library record stands in only if it has a sample
        // rate, and it brings no keywords.
        if (record && record->sampleRate > 0.0f) {
            facts.valid = true;
            facts.duration = record->duration;
            facts.sampleRate = record->sampleRate;
            facts.channels = record->channels;
            facts.bitsPerSample = record->bitsPerSample;
            facts.description = record->description;
            facts.keywordText.clear();
        }
    }
    const std::string description =
        facts.description == FileStemFromPath(e.pinnedFile) ? std::string() : facts.description;
    if (facts.valid) {
        ImGui::SetCursorPosX(g.pad);
        ImGui::PushStyleColor(ImGuiCol_Text, p.textDim);
        const std::string line = FormatClipFacts(facts.duration, facts.sampleRate, facts.channels, facts.bitsPerSample);
        ImGui::TextUnformatted(line.c_str());
        ImGui::PopStyleColor();
    }

    const float y = ImGui::GetCursorPosY();
    // The height left above the bottom row. The panel takes 55 % of it, held between 84 and 170:
    // room 200 gives 110, 100 gives 84 and 400 gives 170. The minimum wins even when there is less
    // room than that.
    const float room = g.height - g.pad - g.frame - g.spacing - y;
    const float panelHeight = std::round(std::max(kPanelMinHeight, std::min(kPanelMaxHeight, kPanelShare * room)));
    const ImVec2 win = ImGui::GetWindowPos();
    const ImVec2 min(win.x + g.pad, win.y + y - ImGui::GetScrollY());
    DrawClipSourcePanel(ctx, idx, min, ImVec2(min.x + width, min.y + panelHeight));
    ImGui::SetCursorPos(ImVec2(g.pad, y + panelHeight + g.spacing));

    if (description.empty() && facts.keywordText.empty()) return;
    const float top = ImGui::GetCursorPosY();
    const float height = std::max(kMetaMinLines * ImGui::GetFontSize(), g.height - g.pad - g.frame - g.spacing - top);
    // ImGui needs EndChild whatever BeginChild returns, so the result is not tested. Text longer
    // than the height scrolls inside the child.
    ImGui::BeginChild("##clipmeta", ImVec2(width, height), false, ImGuiWindowFlags_NoBackground);
    ImGui::PushStyleColor(ImGuiCol_Text, p.textDim);
    ImGui::PushTextWrapPos(0.0f);
    if (!description.empty()) ImGui::TextUnformatted(description.c_str());
    if (!description.empty() && !facts.keywordText.empty()) ImGui::Dummy(ImVec2(0.0f, ImGui::GetStyle().ItemSpacing.y));
    if (!facts.keywordText.empty()) ImGui::TextUnformatted(facts.keywordText.c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::EndChild();
}

const char* ClipPitchFormat(ProjectContext& ctx, float fieldWidth) {
    // Measures the widest value, not the current one, so the unit does not come and go during a
    // drag.
    const float unitWidth = ImGui::CalcTextSize("-24.0 semi").x + 2.0f * ImGui::GetStyle().FramePadding.x;
    return fieldWidth >= unitWidth ? "%+.1f semi" : "%+.1f";
}

void DrawClipBottomFields(ProjectContext& ctx, SyncEvent& e, int idx, float x, float y, float fieldWidth, float spacing) {
    const ProjectModel& model = ctx.model;
    const ThemePalette& p = GetThemePalette();
    PitchDrag& drag = Pitch();
    const float length = ClipSourceSeconds(e.pinnedFile);

    ImGui::SetCursorPos(ImVec2(x, y));
    ImGui::SetNextItemWidth(fieldWidth);
    float semis = ClipPitchSemitones(e);
    ImGui::PushStyleColor(ImGuiCol_Text, drag.hovered ? p.text : p.textSecondary);
    const bool changed = ImGui::DragFloat("##clippitch", &semis, kClipPitchSpeed, -kMaxSemitones, kMaxSemitones,
                                          ClipPitchFormat(ctx, fieldWidth), ImGuiSliderFlags_AlwaysClamp);
    ImGui::PopStyleColor();
    drag.hovered = ImGui::IsItemHovered();
    const bool held = ImGui::IsItemActive();
    // Runs before the change below, so start holds the view from before the drag's first edit.
    if (ImGui::IsItemActivated()) {
        drag.stepPending = true;
        drag.eventIdx = idx;
        drag.start = ClipSourceView(e, length);
    }
    // An unknown length or a non-finite value changes nothing. The busy check comes last, so it is
    // asked only when there is an edit to make.
    if (changed && std::isfinite(semis) && length > 0.0f && !RefuseEditWhileBusy()) {
        // While held, the edit gets the view from the grab; a change that arrives after release,
        // or for another event, passes null.
        const ClipView* start = held && drag.eventIdx == idx ? &drag.start : nullptr;
        // The first accepted change takes the undo step and later ones continue it. The flag is
        // cleared only past the checks, so a refused change leaves the step to the next one.
        const UndoStep step = drag.stepPending ? UndoStep::Take : UndoStep::Continue;
        drag.stepPending = false;
        ApplyEditResult(GetUIState(), model,
                        SetClipPitch(ctx, idx, semis, length, start, held, step));
    }

    const float fh = ImGui::GetFrameHeight();
    ImGui::SetCursorPos(ImVec2(x + fieldWidth + spacing, y));
    RaisedButtonStyleScope raised;
    SkinFlagScope on(e.clipReverse);
    ImGui::PushStyleColor(ImGuiCol_Text, e.clipReverse ? p.text : ColorWithAlpha(p.textDim, kReverseOffAlpha));
    const bool clicked = ImGui::Button("Reverse##clipreverse", ImVec2(fieldWidth, fh));
    ImGui::PopStyleColor();
    if (clicked && length > 0.0f && !RefuseEditWhileBusy())
        ApplyEditResult(GetUIState(), model, ToggleClipReverse(ctx, idx, length));
}

void DrawClipReplaceButton(ProjectContext& ctx, SyncEvent&, int idx, const ImVec2& pos, float fh) {
    ImGui::SetCursorScreenPos(pos);
    bool clicked = false;
    {
        RaisedButtonStyleScope raised;
        clicked = ImGui::Button("\uF141##clipreplace", ImVec2(fh, fh));
    }
    if (ImGui::IsItemHovered()) WrappedTooltip("Replace file");
    if (!clicked || RefuseEditWhileBusy()) return;
    const OpenFileDialogHook& dialog = GetOpenFileDialogHook();
    // Without a dialog hook the click does nothing, and an empty path from the dialog leaves the
    // clip's file as it is.
    if (!dialog) return;
    const std::string path = dialog("Replace Audio File", "wav");
    if (!path.empty()) ReplaceClipFile(ctx, idx, path);
}
