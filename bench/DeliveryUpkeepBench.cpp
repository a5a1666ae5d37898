// links: tl_delivery
// The two upkeeps every interface frame runs when nothing has changed: the
// delivery plan's refresh with the same layout key, and the Scatter stems
// upkeep in 5.1 monitoring over 500 voices, 200 of them Scatter voices whose
// stems already match the layout (the selected Scatter event's voices hold
// grid stems). Both together must take at most 0.25 ms a frame. The priority
// list the app builds each frame is timed with them.
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bench/BenchTiming.h"
#include "core/EventGroups.h"
#include "core/ProjectModel.h"
#include "core/ShapeType.h"
#include "delivery/fit/DeliveryPlanUpkeep.h"
#include "delivery/render/SpatialStemUpkeep.h"
#include "engine/AudioMixerState.h"
#include "engine/MultichannelRender.h"
#include "engine/SpeakerLayouts.h"
#include "engine/VoiceStems.h"

namespace {

constexpr int kEvents = 100;
constexpr int kLayersPerEvent = 5;    // 500 layers and voices
constexpr int kScatterEveryFive = 2;  // events 0, 1, 5, 6, ...: 40 Scatter events, 200 voices
constexpr int kBusses = 4;
constexpr int32_t kVoiceFrames = 4800;  // stem length; the upkeep never reads the audio
constexpr int32_t kGridStemCount = 15;
constexpr int32_t kSelectedEvent = 0;  // a Scatter event
constexpr int kFramesPerRun = 200;
constexpr int kRuns = 21;
constexpr double kFrameSeconds = 1.0 / 60.0;
constexpr double kBudgetMs = 0.25;

bool IsScatterEvent(int e) { return e % 5 < kScatterEveryFive; }

void BuildSession(ProjectModel& model, AudioMixerState& mixer) {
    model.trackLayout.busCount = kBusses;
    for (int b = 0; b < kBusses; ++b) {
        BusGroup& bus = model.trackLayout.groups[b];
        bus.busId = b;
        model.trackLayout.busOrder[b] = b;
        bus.slotCount = 2;
        bus.slots[0] = {2, 0, {}};
        bus.slots[1] = {8, 1, {}};
    }
    model.events.resize(kEvents);
    for (int e = 0; e < kEvents; ++e) {
        SyncEvent& event = model.events[static_cast<size_t>(e)];
        event.duration = 2.0f;
        if (IsScatterEvent(e)) event.shape = ShapeScatter;
        for (int i = 0; i < kLayersPerEvent; ++i) {
            ResultBlock layer;
            layer.name = "Layer " + std::to_string(e) + "." + std::to_string(i);
            layer.filepath = "/sounds/" + layer.name + ".wav";
            layer.eventIdx = e;
            layer.group = e % kBusses;
            layer.fmt = i % 2;
            layer.startTime = 1.5f * static_cast<float>(e / kBusses) + 0.1f * static_cast<float>(i);
            layer.duration = 1.0f;
            layer.bandEnergy = {0.1f, 0.2f, 0.4f, 0.2f, 0.1f};
            if (IsScatterEvent(e)) layer.procMode = ProcScatter;
            model.blocks.push_back(layer);
        }
    }
    CountGroupTracks(model.trackLayout, model.blocks);

    mixer.Reset(48000, 0);
    mixer.monitorLayout = kLayoutCode51;
    const SpeakerLayout& layout = LayoutChannelList(kLayoutCode51);
    for (size_t i = 0; i < model.blocks.size(); ++i) {
        const ResultBlock& layer = model.blocks[i];
        CachedAudio v;
        v.blockUid = layer.uid;
        v.blockIndex = static_cast<int32_t>(i);
        v.eventIndex = layer.eventIdx;
        v.startTime = v.placedStart = layer.startTime;
        v.duration = layer.duration;
        v.length = kVoiceFrames;
        if (layer.procMode == ProcScatter) {
            v.isScatterMix = true;
            v.scatterMixKey = 0x9e3779b97f4a7c15ull + i;
            v.scatterX = 0.1f * static_cast<float>(i % 9) - 0.4f;
            v.scatterY = 0.5f;
            v.scatterW = 0.3f;
            // Stems as the upkeep installs them: grid stems for the selected
            // event (no height in 5.1), layout stems for the rest.
            const bool grid = layer.eventIdx == kSelectedEvent;
            int32_t kind = kStemsKindNone;
            v.stemsKey = ScatterMix::CacheHash(v, kLayoutCode51, true, 0, grid, kind);
            v.nativeChannels.assign(grid ? kGridStemCount : layout.roles.size(),
                                    std::vector<float>(kVoiceFrames, 0.0f));
            if (grid) {
                v.scatterStems = true;
                v.stemGains.assign(static_cast<size_t>(kMaxRoutedRows) * kMaxPassChannels, 0.0f);
            } else {
                v.nativeRoles.assign(layout.roles.begin(), layout.roles.end());
            }
            v.hasNativeChannels = true;
        }
        mixer.voices.push_back(std::move(v));
    }
}

// Each Scatter voice's stems key, to see that nothing was touched.
std::vector<uint64_t> StemKeys(const AudioMixerState& mixer) {
    std::vector<uint64_t> keys;
    for (const CachedAudio& v : mixer.voices)
        if (v.isScatterMix) keys.push_back(v.hasNativeChannels ? v.stemsKey : 0);
    return keys;
}

}  // namespace

int main() {
    ProjectModel model;
    AudioMixerState mixer;
    VoiceStemsQueue queue;
    int renders = 0;
    queue.render = [&renders](const VoiceStemsRequest&, VoiceStemsResult&) {
        ++renders;
        return false;
    };
    BuildSession(model, mixer);
    const std::set<int32_t> selection = {kSelectedEvent};

    double now = 10.0;
    const auto frame = [&] {
        RefreshDeliveryPlan(model, mixer, now, false);
        SpatialUpkeepFrame f;
        f.now = now;
        f.priorityEvents = SpatialPriorityEvents(model.events, kSelectedEvent, selection);
        SpatialLayoutUpkeep(model, mixer, queue, f);
        now += kFrameSeconds;
    };
    frame();  // fits the plan once: from here on the key is unchanged
    frame();
    const DeliveryPlanState& plan = GetDeliveryPlanState();
    const ResultBlock* const settledPlan = plan.plan.blocks.data();
    const int32_t settledKey = plan.deliveryLayoutHash;
    const std::vector<uint64_t> settledStems = StemKeys(mixer);

    std::vector<double> runs;
    for (int r = 0; r < kRuns; ++r) {
        const auto a = bench::Clock::now();
        for (int i = 0; i < kFramesPerRun; ++i) frame();
        const auto b = bench::Clock::now();
        runs.push_back(bench::Seconds(a, b) * 1e3 / kFramesPerRun);
    }
    const double ms = bench::Median(runs);

    bool quiet;
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        quiet = queue.requests.empty() && queue.requestedKeys.empty() && !queue.worker.joinable();
    }
    queue.Stop();
    const bool untouched = plan.planValid && plan.deliveryLayoutHash == settledKey &&
                           plan.plan.blocks.data() == settledPlan && !mixer.cacheRebuildThread.joinable() &&
                           StemKeys(mixer) == settledStems && settledStems.size() == 200 && quiet && renders == 0;
    const bool ok = untouched && ms <= kBudgetMs;
    std::printf("delivery plan + spatial upkeep, %zu voices (%zu Scatter), nothing to change: %.4f ms a frame "
                "(target <= %.2f ms)%s\n",
                mixer.voices.size(), settledStems.size(), ms, kBudgetMs,
                untouched ? "" : "  -- but the upkeep changed something");
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    bench::Verdicts verdicts("DeliveryUpkeepBench");
    verdicts.Add("upkeep", ms <= kBudgetMs);
    verdicts.Add("untouched", untouched);
    verdicts.Print();
    return ok ? 0 : 1;
}
