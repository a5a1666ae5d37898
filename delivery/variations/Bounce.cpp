/*
 * Renders the voices of a set of events into one stereo WAV file. BounceRender drives the work: it
 * makes the live voices whole, settles a display name and a free file name, freezes the mixer,
 * builds the embedded description and calls WriteBounceFile. That function sums the selected
 * voices over their span, limits the result and writes it unless it is silent against expectation.
 * Results travel back through the job, whose outputPath stays unset when no file was written.
 * Freezing and the coding history are paired with their undoing on the path that follows them, so
 * an early return added in between must undo both.
 */
#include "delivery/variations/Bounce.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "build/Recipes.h"
#include "core/EventCurves.h"
#include "core/EventNameWords.h"
#include "core/EventOps.h"
#include "core/FileUtil.h"
#include "core/FixedText.h"
#include "core/ProjectModel.h"
#include "core/TextUtil.h"
#include "delivery/BroadcastWav.h"
#include "delivery/DescriptionIxml.h"
#include "delivery/FileNames.h"
#include "delivery/NeverClipGain.h"
#include "delivery/WavExport.h"
#include "delivery/render/ExportVoiceMaterialise.h"
#include "delivery/render/MixdownStems.h"
#include "delivery/render/VoiceMix.h"
#include "delivery/variations/VariationFile.h"
#include "engine/AudioMixerState.h"
#include "engine/FrozenMixerView.h"
#include "ledger/Manifest.h"
#include "library/Ucs.h"
#include "project/UserFolders.h"

namespace {

constexpr int kBounceChannels = 2;

// Where WriteBounceFile puts a file of this name.
std::string BounceFilePath(const std::string& folder, const std::string& name) {
    // Both the search for a free name and the write build their path here, so they agree on the
    // sanitised name being tested and written.
    return folder + "/" + SanitizeFileName(name, kBounceFileNameLimit) + ".wav";
}

}  // namespace

std::string BounceFolder() {
    const std::string documents = DocumentsFolder();
    if (documents.empty()) return {};
    const std::string folder = documents + "/" + kBounceFolderName;
    std::error_code ec;
    // A folder that already exists is not an error for create_directories, so ec reports real
    // failures.
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        std::printf("[Export] bounce folder %s could not be made: %s\n", folder.c_str(), ec.message().c_str());
        return {};
    }
    return folder;
}

std::string UniqueBounceName(const std::string& folder, const std::string& name) {
    if (!SomethingExistsAt(BounceFilePath(folder, name))) return name;
    for (int n = 2; n <= kBounceMaxNumber; ++n) {
        std::string candidate = name + " " + std::to_string(n);
        if (!SomethingExistsAt(BounceFilePath(folder, candidate))) return candidate;
    }
    return {};
}

std::string BounceNameForSelection(const ProjectModel& model, const std::set<int32_t>& selection,
                                   const std::vector<EventPreset>& recipes, size_t size) {
    // Guards the size - 1 below, which would wrap around for zero.
    if (size == 0) return {};
    const std::set<int> picked(selection.begin(), selection.end());
    const SelectionNameWords words = CollectSelectionNameWords(model, picked);
    std::string name = UcsDisplayName(words.all, words.shared);
    // The set is ordered, so begin() is the lowest index; it is checked because the selection may
    // name an event the model does not have.
    if (name.empty() && !selection.empty() && IsValidEventIndex(model, *selection.begin()))
        name = EventShapeName(model, model.events[static_cast<size_t>(*selection.begin())]);
    const auto recipeHas = [&recipes](const std::string& candidate) {
        return std::any_of(recipes.begin(), recipes.end(),
                           [&](const EventPreset& r) { return FixedTextView(r.name) == candidate; });
    };
    if (recipeHas(name)) name = UniqueNumberedName(name, size - 1, recipeHas);
    // Also cuts names that needed no number and so were not shortened above.
    name.resize(Utf8CutLength(name, size - 1));
    return name;
}

std::string BounceFileName(const std::string& displayName) {
    const std::string name = StripForbiddenNameBytes(displayName);
    return name.empty() ? std::string(kBounceFallbackName) : name;
}

std::string WriteBounceFile(const AudioMixerState& mixer, const std::vector<ResultBlock>& layers,
                            const std::set<int32_t>& selection, const std::string& folder, const std::string& name,
                            float& start, float& duration, const std::string* ixml, std::string& fault) {
    // The events' equalisers sound in the bounce as they do in the mix.
    RestoreThreadFlag restoreEqOverride;
    GetThreadExportState().exportEqOverride = true;
    double s = 0.0, e = 0.0;
    if (!VoiceSelectionSpan(mixer, selection, s, e) || !(s < e)) return {};
    const int rate = mixer.sampleRate.load();
    // Rounds up and adds one frame: 1.5 seconds at 48000 gives 72001. The value stays a double
    // until the next check has ruled out infinities and overlong spans, because converting such a
    // value to an integer would be undefined or ask for a huge buffer.
    const double exact = std::ceil((e - s) * rate) + 1.0;
    if (!std::isfinite(exact) || exact > static_cast<double>(rate) * kBounceMaxSeconds) return {};
    const int64_t frames = static_cast<int64_t>(exact);
    std::vector<float> left(static_cast<size_t>(frames), 0.0f), right(static_cast<size_t>(frames), 0.0f);
    for (size_t i = 0; i < mixer.voices.size(); ++i) {
        const CachedAudio& voice = mixer.voices[i];
        if (!selection.count(voice.eventIndex)) continue;
        // The index is the voice's place among the mixer's voices, not its rank in the selection.
        // Output sample 0 lies at s, so every voice is placed relative to the start of the span.
        MixVoiceStereo(voice, static_cast<int>(i), mixer, left.data(), right.data(), frames, rate,
                       MixdownVoiceGain(mixer, voice, 1.0f), static_cast<float>(s));
    }
    float envelope = 0.0f;
    LimitStereoForExport(mixer, envelope, left.data(), right.data(), frames);
    const std::string path = BounceFilePath(folder, name);
    // Silence alone is no fault: when EventSourcesAudible says the sources are silent too, the
    // file is still written.
    if (!(std::max(SamplePeak(left.data(), frames), SamplePeak(right.data(), frames)) > 0.0f) &&
        EventSourcesAudible(mixer, selection, layers)) {
        std::printf("[Export] bounce: FAULT - %s came out silent although its sources are not - not written\n",
                    path.c_str());
        fault = SilentFileFaultNote(FileNameFromPath(path));
        return {};
    }
    if (!WriteBWFStereo(path, left.data(), right.data(), frames, rate, s, name, ixml ? *ixml : std::string()))
        return {};
    // Set after the write has succeeded, so a failure leaves the caller's values alone. The
    // duration comes from the frame count and so includes the extra frame.
    start = static_cast<float>(s);
    duration = static_cast<float>(static_cast<double>(frames) / rate);
    return path;
}

void BounceRender(BounceJob& job, const BounceContext& context, const std::set<int32_t>& selection,
                  const std::string& folder) {
    ProjectModel& model = *context.model;
    AudioMixerState& live = *context.live;
    // Has to precede FreezeMixer, since the mix reads the frozen mixer and needs the voices
    // already whole there.
    MaterialiseExportVoices(live, model.blocks, &selection, nullptr);
    if (context.progress) context.progress(kBounceMaterialisedProgress);

    static const std::vector<EventPreset> kNoRecipes;
    const std::string display =
        BounceNameForSelection(model, selection, context.recipes ? *context.recipes : kNoRecipes, kBounceNameSize);
    // Made before the file name, because the name may carry the identity's token.
    job.identity = NewPrintIdentity();
    const std::string fileName = UniqueBounceName(
        folder, AppendPrintRef(context.printRefInNames, BounceFileName(display), job.identity.printToken));
    // Every numbered name is taken: a file a Clip may play is never replaced.
    if (fileName.empty()) {
        std::printf("[Export] bounce: every name for \"%s\" is taken in %s\n", display.c_str(), folder.c_str());
        return;
    }

    const FrozenMixer frozen = FreezeMixer(live);
    const AudioMixerState& mixer = *frozen->mixer;
    std::string ixml;
    double h = 0.0, g = 0.0;
    // Without a sounding span the description stays empty, and WriteBounceFile gives up on the
    // same test.
    if (VoiceSelectionSpan(mixer, selection, h, g) && g > h) {
        std::vector<SyncEvent> shifted, events;
        std::vector<int32_t> indices;
        for (int32_t idx : selection) {
            if (!IsValidEventIndex(model, idx)) continue;
            const SyncEvent& event = model.events[static_cast<size_t>(idx)];
            events.push_back(event);
            shifted.push_back(event);
            // Times in the description count from the file's start: with h at 12.0, an event at
            // 12.5 becomes 0.5. The manifest gets the unshifted events together with h instead.
            shifted.back().time -= static_cast<float>(h);
            indices.push_back(idx);
        }
        std::vector<ResultBlock> layers;
        for (const ResultBlock& layer : model.blocks)
            if (selection.count(layer.eventIdx)) layers.push_back(layer);
        ixml = BuildDescriptionIxml(shifted, display);
        ixml = EmbedManifestInIxml(ixml, events, layers, static_cast<float>(h), "", indices);
    }
    SetCodingHistory(job.identity.printId, job.identity.printRef, job.identity.printToken, kBounceOperation,
                     context.appVersion, mixer.sampleRate.load(), kBounceChannels);
    const std::string path = WriteBounceFile(mixer, model.blocks, selection, folder, fileName, job.start,
                                             job.duration, ixml.empty() ? nullptr : &ixml, job.fault);
    ClearCodingHistory();
    // Runs before the path is checked, so a failed write thaws the mixer too.
    ThawMixer(*frozen);
    // The job's fault may hold words by now; start and duration are as they were.
    if (path.empty()) return;
    job.facts = ReadClipSourceFacts(path);
    job.outputPath = path;
}
