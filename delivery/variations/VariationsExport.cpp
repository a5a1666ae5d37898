/*
 * Turns a set of selected events into a run of numbered WAV files, each variation built from its
 * own seed. ExportVariations filters the request and then loops: build the layers, drop those that
 * play nothing, render the rest into a scratch mixer, compose the name and metadata, write the
 * file and record the print. The project model is borrowed, so its layers are changed and put back
 * under blocksMutex, while one scratch mixer serves the whole run. Order matters inside the loop:
 * the start time is read from the rendered voices, so it must follow the render.
 */
#include "delivery/variations/VariationsExport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "build/BuildRun.h"
#include "core/LayerUpkeep.h"
#include "core/ProjectModel.h"
#include "core/ShapeType.h"
#include "core/TextUtil.h"
#include "delivery/BroadcastWav.h"
#include "delivery/FileNames.h"
#include "delivery/LayerSourceSound.h"
#include "delivery/WavExport.h"
#include "delivery/variations/VariationFile.h"
#include "delivery/variations/VariationMetadata.h"
#include "engine/AudioMixerState.h"
#include "engine/EventRenderQueue.h"
#include "engine/FrozenMixerView.h"
#include "ledger/Manifest.h"
#include "library/ChannelRoles.h"
#include "library/LibraryCollection.h"
#include "library/Ucs.h"
#include "project/Prefs.h"

namespace {

// The step is odd, so multiplying by it modulo 2^32 sends different indices to different seeds,
// and no two variations of a run share one.
constexpr uint32_t kVariationSeedStep = 2654435761u;  // 0x9E3779B1
constexpr int kMinVariationNumberWidth = 2;
constexpr int kVariationUcsNameWords = 4;
constexpr size_t kVariationMaxPathBytes = 511;
constexpr const char* kVariationOperation = "variation";
constexpr const char* kVariationKeywordSeparator = ", ";

// The settings as the preferences keep them, read once per run.
struct VariationSettings {
    int count = 1;
    int channels = 1;
    int sampleRate = 48000;
    int bitDepth = 24;
    bool reverb = false;
    bool loop = false;
    int nameStyle = 0;
    bool normalise = false;
    float normaliseDb = -1.0f;
    bool printRefInNames = false;
};

VariationSettings VariationSettingsOf(const Preferences& prefs) {
    VariationSettings s;
    s.count = prefs.varCount;
    s.channels = prefs.varChannels;
    s.sampleRate = prefs.varSampleRate;
    s.bitDepth = prefs.varBitDepth;
    s.reverb = prefs.varReverb;
    s.loop = prefs.varLoop;
    s.nameStyle = prefs.varNameStyle;
    s.normalise = prefs.varNormalize;
    s.normaliseDb = static_cast<float>(prefs.varNormalizeDb);
    // A confidential delivery overrides the wish to print the reference, so the token then stays
    // out of the file names.
    s.printRefInNames = prefs.embedPrintToken && !prefs.confidentialDelivery;
    return s;
}

// A private engine that never plays, with the live mixer's limiter, group
// gains and loudness targets for the project's buses.
void PrepareVariationScratch(AudioMixerState& scratch, const AudioMixerState& live, const ProjectModel& model) {
    scratch.limiterCeiling = live.limiterCeiling;
    scratch.limiterAttack = live.limiterAttack;
    scratch.limiterRelease = live.limiterRelease;
    // The loudness switch and the bus targets come from the project, while the limiter and the
    // group gains come from the live mixer.
    scratch.normalizeLoudness = model.normalizeLUFS;
    // The project's bus count is capped at the size of the mixer's group arrays; groups past it
    // keep the scratch engine's own values.
    const int buses = std::min(ActiveBusCount(model.trackLayout), kMixerGroups);
    for (int b = 0; b < buses; ++b) {
        scratch.groupGains[size_t(b)] = live.groupGains[size_t(b)];
        scratch.groupTargetLufs[size_t(b)] = model.trackLayout.groups[b].targetLUFS;
    }
}

// Copies of the selected events in ascending index order.
std::vector<SyncEvent> SelectedEventCopies(const std::vector<SyncEvent>& events, const std::set<int32_t>& selection) {
    std::vector<SyncEvent> out;
    for (int32_t idx : selection)
        if (IsValidEventIndex(events, idx)) out.push_back(events[size_t(idx)]);
    return out;
}

// The events a variation's recipe tag holds: shifted so the earliest starts at 0.
std::vector<SyncEvent> VariationRecipeEvents(const std::vector<SyncEvent>& events, const std::set<int32_t>& selection) {
    std::vector<SyncEvent> out = SelectedEventCopies(events, selection);
    if (out.empty()) return out;
    // The copies are in index order, not time order, so the first one need not be the earliest.
    // Times 12.5, 10 and 11 become 2.5, 0 and 1.
    float t = out.front().time;
    for (const SyncEvent& e : out) t = std::min(t, e.time);
    for (SyncEvent& e : out) e.time -= t;
    return out;
}

// The events a variation's manifest and print record hold: a Scatter event
// carries the seed its layout was drawn with in this variation.
std::vector<SyncEvent> VariationPrintEvents(const std::vector<SyncEvent>& events, const std::set<int32_t>& selection,
                                            uint32_t seed) {
    std::vector<SyncEvent> out = SelectedEventCopies(events, selection);
    // The seed is cast to int32_t just as BuildVariationLayers casts it for the build, so the
    // recorded Scatter seed is derived from the same number.
    for (SyncEvent& e : out)
        if (e.shape == ShapeScatter) e.scatterSeed = VariationScatterSeed(e.scatterSeed, static_cast<int32_t>(seed));
    return out;
}

// Rebuilds the selected events with the seed under the layers lock, keeps
// copies of their layers and puts the project's layers and bus lane counts
// back before the lock is released, so playback and drawing never see them.
std::vector<ResultBlock> BuildVariationLayers(const VariationsContext& c, const std::set<int32_t>& selection,
                                              uint32_t seed) {
    ProjectModel& model = *c.model;
    std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
    // A full copy is needed because the build, the sort and the lane update below all work on the
    // model in place.
    std::vector<ResultBlock> saved = model.blocks;
    int32_t savedLanes[kMaxBusses];
    for (int b = 0; b < kMaxBusses; ++b) savedLanes[b] = model.trackLayout.groups[b].lanes;
    const uint32_t savedCount = model.publishedBlockCount.load(std::memory_order_acquire);
    for (int32_t idx : selection) {
        if (!IsValidEventIndex(model, idx)) continue;
        const int32_t shape = model.events[size_t(idx)].shape;
        // Clips and Beds are not rebuilt with the seed. Their layers are taken from the project as
        // they stand by the copy loop below.
        if (shape == ShapeClip || shape == ShapeBed) continue;
        BuildEvents(model, *c.collection, idx, -1.0f, -1.0f, false, true, static_cast<int32_t>(seed));
    }
    if (c.prefs->protectSilence) SortBlocksByTime(model);
    UpdateBlockLanes(model);
    // The layers are picked by event index, as the rebuild and the sort may have moved them, and
    // before the saved ones return, since the move below replaces the rebuilt list.
    std::vector<ResultBlock> layers;
    for (const ResultBlock& layer : model.blocks)
        if (selection.count(layer.eventIdx)) layers.push_back(layer);
    model.blocks = std::move(saved);
    for (int b = 0; b < kMaxBusses; ++b) model.trackLayout.groups[b].lanes = savedLanes[b];
    // The release store comes after the layers and lanes are back, so a thread that reads this
    // count with acquire also sees them restored.
    model.publishedBlockCount.store(savedCount, std::memory_order_release);
    return layers;
}

// Layers that play nothing deliver nothing: they leave the variation, and
// the result names the first of them.
void DropLayersPlayingNothing(std::vector<ResultBlock>& layers, VariationsResult& result) {
    // The partition is stable, so the layers that play keep their order, and `nothing` points at
    // the first silent one.
    const auto nothing = std::stable_partition(layers.begin(), layers.end(),
                                               [](const ResultBlock& layer) { return !LayerPlaysNothing(layer); });
    const uint32_t count = uint32_t(layers.end() - nothing);
    if (count > 0) std::printf("[Export] variation: %s\n", PlaysNothingNote(int(count), nothing->name).c_str());
    // Only the worst variation is reported: counts of 1, 3 and 2 leave 3, with the note from the
    // second. A count above the stored value is at least 1, so `nothing` can be dereferenced here.
    if (count > result.playedNothing) {
        result.playedNothing = count;
        result.playedNothingNote = PlaysNothingNote(int(count), nothing->name);
    }
    layers.erase(nothing, layers.end());
}

void RenderVariation(const ProjectModel& model, AudioMixerState& scratch, const std::set<int32_t>& selection,
                     std::vector<ResultBlock>& layers, int rate) {
    for (int32_t idx : selection) {
        if (!IsValidEventIndex(model, idx)) continue;
        RenderEventVoices(scratch, idx, layers, rate, model.events, model.scaleType, model.scaleRoot);
    }
    // Raised once all selected events have gone through the queue, not per event, so the flag
    // stands for the whole variation.
    scratch.voicesReady.store(true);
}

void AppendVariationKeyword(std::string& list, const char* item) {
    if (!list.empty()) list += kVariationKeywordSeparator;
    list += item;
}

double VariationLayersEnd(const std::vector<ResultBlock>& layers) {
    double end = 0.0;
    for (const ResultBlock& layer : layers) end = std::max(end, double(layer.startTime) + double(layer.duration));
    return end;
}

}  // namespace

// The digits come from the base-10 logarithm: 7 gives 1, raised to the minimum of 2; 99 gives 2;
// 100 gives 3. A count below 1 is taken as 1, as the logarithm of 0 is not finite.
int VariationNumberWidth(int count) {
    const int n = std::max(count, 1);
    return std::max(static_cast<int>(std::floor(std::log10(double(n)))) + 1, kMinVariationNumberWidth);
}

// Counting from index + 1 keeps the first seed from being 0. The product wraps: index 0 gives
// 2654435761 and index 1 gives 5308871522 - 4294967296 = 1013904226.
uint32_t VariationSeed(int index) { return static_cast<uint32_t>(index + 1) * kVariationSeedStep; }

// Without a usable loop the answer depends on voices already in the mixer, so call it after the
// variation is rendered. The -1 and 0 that VariationLoopWindow gives for no window fail the first
// test and lead to the voices.
float VariationStartTime(const AudioMixerState& mixer, const std::set<int32_t>& events, float loopStart,
                         float loopLength) {
    if (loopLength > kMinVariationLoopSeconds && loopStart >= 0.0f) return loopStart;
    double start = 0.0, end = 0.0;
    return VoiceSelectionSpan(mixer, events, start, end) ? static_cast<float>(start) : 0.0f;
}

void VariationLoopWindow(const std::vector<SyncEvent>& events, const std::set<int32_t>& selection, float& start,
                         float& length) {
    start = -1.0f;
    length = 0.0f;
    bool any = false;
    float a = 0.0f, b = 0.0f;
    for (int32_t idx : selection) {
        if (!IsValidEventIndex(events, idx)) continue;
        const SyncEvent& e = events[size_t(idx)];
        // An event's sound begins syncOffset seconds before its time, so the window is measured
        // from there.
        const float from = e.time - e.syncOffset;
        const float to = from + e.duration;
        a = any ? std::min(a, from) : from;
        b = any ? std::max(b, to) : to;
        any = true;
    }
    if (!any || !(b > a)) return;
    // Clamping the start shortens the window instead of shifting it. Time 0.2, offset 0.5 and
    // duration 2.0 span -0.3 to 1.7, which gives start 0 and length 1.7.
    start = std::max(a, 0.0f);
    length = b - start;
}

// With both flags on, "Boom" becomes "Boom_reverb_loop", or "Boom_Reverb_Loop_QX" in style 1 when
// the UCS name is empty. Any style other than 1 takes the lower-case form.
std::string VariationBaseName(const std::string& name, int style, const std::string& ucsName, bool reverb, bool loop) {
    std::string base = name;
    if (style == 1) {
        // The emptiness test follows the stripping, so a UCS name made only of forbidden bytes
        // also falls back to the plain name.
        const std::string u = StripForbiddenNameBytes(ucsName);
        if (!u.empty()) base = u;
        if (reverb) base += "_Reverb";
        if (loop) base += "_Loop";
        base += "_QX";
    } else {
        if (reverb) base += "_reverb";
        if (loop) base += "_loop";
    }
    return base;
}

std::string VariationPath(const std::string& folder, const std::string& base, int width, int number,
                          const std::string& suffix) {
    char digits[16];
    // The width pads with zeros and never cuts: width 2 prints 3 as "03" and 100 as "100".
    std::snprintf(digits, sizeof digits, "%0*d", width, number);
    // Only the base name gives way: the number keeps the variations apart.
    const std::string head = folder + "/";
    const std::string tail = "_" + std::string(digits) + suffix + ".wav";
    // This check also keeps the unsigned subtraction below from wrapping round. At exactly 511
    // bytes the base name is cut to nothing, but a path is still returned.
    if (head.size() + tail.size() > kVariationMaxPathBytes) return {};
    return head + CutUtf8(base, kVariationMaxPathBytes - head.size() - tail.size()) + tail;
}

// A missing pointer, folder, name or valid event returns an empty result before anything is built.
// A cancelled run keeps the files and counts it has so far, since the flag is looked at only
// between variations.
VariationsResult ExportVariations(const VariationsContext& c, const VariationRequest& request) {
    VariationsResult result;
    if (!c.model || !c.collection || !c.live || !c.prefs) return result;
    ProjectModel& model = *c.model;
    // Events deleted since the request was made are left out everywhere.
    std::set<int32_t> selection;
    for (int32_t idx : request.events)
        if (IsValidEventIndex(model, idx)) selection.insert(idx);
    const std::string folder = request.folder;
    const std::string name = request.name;
    const VariationSettings settings = VariationSettingsOf(*c.prefs);
    if (selection.empty() || folder.empty() || name.empty()) return result;
    const int n = settings.count;
    const int width = VariationNumberWidth(n);
    const int rate = settings.sampleRate;
    // Made once for the run from the unchanged events, so the recipe tag is the same in all its
    // files. The seeded copies go into the manifest instead.
    const std::vector<SyncEvent> recipeEvents = VariationRecipeEvents(model.events, selection);
    // Same ascending order as the event copies, so entry k here is the project index of entry k in
    // printEvents.
    const std::vector<int32_t> indices(selection.begin(), selection.end());

    // The variations render in an engine of their own, never heard.
    FrozenMixerView scratch;
    PrepareVariationScratch(*scratch.mixer, *c.live, model);
    for (int i = 0; i < n; ++i) {
        if (c.cancel && c.cancel->load()) break;
        const uint32_t seed = VariationSeed(i);
        std::vector<ResultBlock> layers = BuildVariationLayers(c, selection, seed);
        DropLayersPlayingNothing(layers, result);
        RenderVariation(model, *scratch.mixer, selection, layers, rate);

        VariationMetadata meta = BuildVariationMetadata(*c.collection, model.events, layers, selection);
        // The additions come before the iXML is built, so the tag and the file's own description
        // carry the same text.
        if (settings.reverb) {
            meta.description += ", Reverb";
            AppendVariationKeyword(meta.keywords, "Reverb");
        }
        if (settings.loop) {
            meta.description += ", Loop";
            AppendVariationKeyword(meta.keywords, "Loop");
        }
        const std::string ucsName =
            settings.nameStyle == 1 ? UcsExportName(meta.words, meta.words, meta.dominantCatId, kVariationUcsNameWords)
                                    : "";
        const std::string base = VariationBaseName(name, settings.nameStyle, ucsName, settings.reverb, settings.loop);

        // These values mean no loop. They stay so when looping is off or the events give no
        // window, and are passed on to the writer as they are.
        float loopStart = -1.0f, loopLength = 0.0f;
        if (settings.loop) VariationLoopWindow(model.events, selection, loopStart, loopLength);

        std::string ixml = BuildUcsIxml(meta.description, meta.keywords, meta.catId, meta.category, meta.subCategory);
        ixml = InsertRecipeTag(ixml, recipeEvents);
        const float t0 = VariationStartTime(*scratch.mixer, selection, loopStart, loopLength);
        const std::vector<SyncEvent> printEvents = VariationPrintEvents(model.events, selection, seed);
        ixml = EmbedManifestInIxml(ixml, printEvents, layers, t0, "", indices);

        // A new identity for each variation ties the coding history, the optional name suffix and
        // the print record to the same print.
        const PrintIdentity identity = NewPrintIdentity();
        SetCodingHistory(identity.printId, identity.printRef, identity.printToken, kVariationOperation, c.appVersion,
                         rate, settings.channels);
        const std::string suffix = AppendPrintRef(settings.printRefInNames, "", identity.printToken);
        VariationWrite write;
        write.events = selection;
        write.path = VariationPath(folder, base, width, i + 1, suffix);
        if (write.path.empty()) std::printf("[Export] variation: the folder path leaves no room for file %d\n", i + 1);
        write.channels = settings.channels;
        write.bitDepth = settings.bitDepth;
        write.reverb = settings.reverb;
        write.reverbParams = &c.live->reverb;
        // Without normalising, the ceiling is fixed at -1 dB and the preference is ignored.
        write.ceilingDb = settings.normalise ? settings.normaliseDb : -1.0f;
        write.normalise = settings.normalise;
        write.description = meta.description;
        write.ixml = ixml;
        write.loopStart = loopStart;
        write.loopLength = loopLength;
        write.spatialAmount = c.prefs->spatialAmount;
        write.spatialDiffuse = c.prefs->spatialDiffuse;
        write.channelOrder = ChannelOrderFallback();
        bool silent = false;
        // The writer reports through this pointer to a local of the loop, so it must not be used
        // after the iteration.
        write.silentFault = &silent;
        const bool written = !write.path.empty() && WriteVariationFile(scratch, write, layers);
        result.silent += silent ? 1 : 0;
        // Cleared whether or not the file was written, so this print's history cannot end up in a
        // later file.
        ClearCodingHistory();

        if (written) {
            // Only a written file gets a print record, with the same events, layers and start time
            // as its embedded manifest.
            RecordSinglePrint(c.print, identity, write.path, kVariationOperation, printEvents, layers, rate,
                              settings.channels, settings.bitDepth, VariationLayersEnd(layers), "", t0, &selection);
            if (result.firstPath.empty()) result.firstPath = write.path;
            ++result.written;
        }
        // Progress also moves on for a variation that was not written: with four, the calls give
        // 0.25, 0.5, 0.75 and 1.
        if (c.progress) c.progress(float(i + 1) / float(n));
    }
    return result;
}
