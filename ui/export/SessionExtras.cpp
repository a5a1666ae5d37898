/*
 * Gathers what a session export carries from the mixer, the theme colours, the events and the
 * loaded picture into plain value objects. MakeRPPSessionExtras does the gathering;
 * MakePTXSessionOptions calls it and moves two of its colour lists into the Pro Tools options. The
 * lists are matched by position: the bus lists follow the layout's active groups, the block
 * colours follow the model's blocks and the names follow its events.
 */
#include "ui/export/SessionExtras.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>

#include "build/EventMaterials.h"
#include "core/ModelHooks.h"
#include "core/ProjectModel.h"
#include "core/ShapeType.h"
#include "engine/AudioMixerState.h"
#include "platform/Images.h"
#include "project/Prefs.h"
#include "project/Version.h"
#include "ui/AppState.h"
#include "ui/widgets/GlyphDrawing.h"
#include "ui/widgets/SmallWidgets.h"
#include "video/VideoPlayer.h"
#include "edits/ProjectContext.h"

// Swaps the outer bytes and leaves green in place: 0xFF336699 has red 0x99, green 0x66 and blue
// 0x33, and comes out as 0x996633.
int32_t ThemeColorToRgb(uint32_t color) {
    return static_cast<int32_t>(((color & 0xFFu) << 16) | (color & 0xFF00u) | ((color >> 16) & 0xFFu));
}

RPPSessionExtras MakeRPPSessionExtras(ProjectContext& ctx) {
    RPPSessionExtras extras;
    ProjectModel* model = (&ctx.model);
    AudioMixerState& mixer = ctx.mixer;
    if (!model) return extras;
    const TrackLayout& layout = model->trackLayout;
    const int busCount = ActiveBusCount(layout);
    for (int i = 0; i < busCount; ++i) {
        extras.busGains.push_back(mixer.groupGains[i]);
        extras.busMuted.push_back(mixer.groupMute[i] ? 1 : 0);
        extras.busColors.push_back(ThemeColorToRgb(GroupColor(layout.groups[i].colorIdx)));
    }
    extras.masterGain = mixer.masterGain;
    const bool byWeight = GetPreferences().colorByWeight;
    {
        // Held over both the sizing and the loop, so no other holder of the mutex can change the
        // block list between them.
        std::lock_guard<std::recursive_mutex> lock(model->blocksMutex);
        // 0 stands for a block without a colour. The cases skipped below leave it in place, so
        // positions still match the model's blocks.
        extras.blockColors.assign(model->blocks.size(), 0);
        for (size_t i = 0; i < model->blocks.size(); ++i) {
            const ResultBlock& layer = model->blocks[i];
            if (byWeight) {
                const float w = BlockEffectiveWeight(layer, model->events, GetLibraryCollection());
                // A negative weight keeps the 0, and one above 1 is coloured as 1.
                if (w >= 0.0f) extras.blockColors[i] = ThemeColorToRgb(WeightToColor(std::min(w, 1.0f)));
                continue;
            }
            if (IsValidEventIndex(*model, layer.eventIdx) && model->events[layer.eventIdx].shape == ShapeClip) continue;
            // Tested before groups is indexed: a block's group may be negative or lie beyond the
            // active busses.
            if (layer.group < 0 || layer.group >= busCount) continue;
            extras.blockColors[i] = ThemeColorToRgb(GroupColor(layout.groups[layer.group].colorIdx));
        }
    }
    for (const SyncEvent& event : model->events) {
        extras.eventNames.emplace_back(event.presetName[0] ? event.presetName : EventShortLabel(*model, event));
    }
    const VideoPlayer& player = GetVideoPlayer();
    if (player.loaded && !player.currentPath.empty()) {
        extras.videoFileName = std::filesystem::path(player.currentPath).filename().string();
        // Made absolute against the current folder, then normalised as text, without following
        // links.
        extras.videoPath = std::filesystem::absolute(player.currentPath).lexically_normal().string();
        extras.videoStart = player.startTime;
        extras.videoDuration = player.duration;
        extras.refGain = mixer.refGain;
        extras.refMuted = mixer.referenceMuted;
    }
    return extras;
}

namespace {
std::string& TemplatesFolderForTests() {
    static std::string folder;
    return folder;
}
}  // namespace

void SetProToolsTemplatesFolderForTests(std::string folder) { TemplatesFolderForTests() = std::move(folder); }

PTXSessionOptions MakePTXSessionOptions(ProjectContext& ctx, bool layerEqWanted) {
    PTXSessionOptions options;
    options.templatesFolder =
        TemplatesFolderForTests().empty() ? ProgramFolderUtf8() + "/ProTools" : TemplatesFolderForTests();
    options.appVersion = kRunningVersion;
    RPPSessionExtras extras = MakeRPPSessionExtras(ctx);
    options.busColors = std::move(extras.busColors);
    options.layerColors = std::move(extras.blockColors);
    options.layerEqWanted = layerEqWanted;
    return options;
}
