/*
 * Writes two kinds of WAV delivery from the frozen mixer view held by the run. The tracks body
 * walks the buses, collects the voices on each track and streams their mix to a file; the clips
 * body renders one voice at a time into memory and writes it with a time reference. Both count
 * their files first for the progress display, then register each attempt with AddExportedFile.
 * Only files that stand are added to run.written. The first failed write ends the body with -1,
 * while files already written stay listed.
 */
#include "delivery/render/TracksClips.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/EventGroups.h"
#include "core/LayerExportRole.h"
#include "core/Timecode.h"
#include "delivery/BroadcastWav.h"
#include "delivery/ExportRunReport.h"
#include "delivery/ExportStatus.h"
#include "delivery/FileNames.h"
#include "delivery/SpeakerLayout.h"
#include "delivery/WavExport.h"
#include "delivery/render/MixdownStems.h"
#include "delivery/render/OfflineMixRender.h"
#include "delivery/render/VoiceEnvelope.h"
#include "delivery/render/VoiceSpanReader.h"
#include "engine/FrozenMixerView.h"

namespace {

constexpr size_t kTrackNameBytes = 64;
constexpr const char* kTracksFolder = "Tracks";
constexpr const char* kClipsFolder = "Clips";

// Stereo for a format outside the known ones.
const char* TrackLayoutText(int32_t format) {
    return format >= 0 && format <= kMaxSlotFormat ? SlotFormatName(format) : "stereo";
}

// The voice's layer is placed on delivery track t.
bool VoiceOnTrack(const CachedAudio& voice, const std::vector<ResultBlock>& layers, int32_t track) {
    // A voice without a layer is on no track, and a layer that is left out doesn't count even if
    // it has a track index.
    const ResultBlock* layer = LayerOfVoice(voice, layers);
    return layer != nullptr && layer->track == track && layer->foldState != FoldLeftOut;
}

// Makes destination/name when missing and records it as made; false when it cannot be made.
bool MakeTargetFolder(WavTargetRun& run, const char* name, std::string& folder) {
    // The trailing slash matters, since callers append the file name directly; run.folder must
    // likewise end in one.
    folder = run.folder + name + "/";
    return MakeJournalledFolder(folder, *run.createdFolders, "could not create the folder " + folder);
}

float GroupGainOf(const AudioMixerState& mixer, const CachedAudio& voice) {
    // A group index outside the mixer's groups means unity gain.
    return voice.group >= 0 && voice.group < kMixerGroups ? mixer.groupGains[size_t(voice.group)] : 1.0f;
}

// Renders one voice alone over its own length, with its own fades and curves.
void RenderClip(const WavTargetRun& run, const CachedAudio& voice, int index, std::vector<float>& left,
                std::vector<float>& right) {
    const AudioMixerState& mixer = *run.view->mixer;
    // The buffers are reused from clip to clip, so they are zeroed here. An inactive voice, or a
    // reader that ends early, then leaves silence at the full clip length.
    left.assign(size_t(voice.length), 0.0f);
    right.assign(size_t(voice.length), 0.0f);
    const VoiceExportGain record =
        ComputeVoiceExportGain(voice, index, mixer, GroupGainOf(mixer, voice), run.sampleRate, voice.placedStart);
    if (!record.active) return;
    bool fill = false;
    const VoiceFade fade = OwnVoiceFade(voice, record, fill);
    VoiceSpanReader reader(voice, run.sampleRate, ExportAppliesVoiceEq());
    // Stops at the shorter of the source and the voice; frames after that stay zero.
    const int64_t n = std::max<int64_t>(0, std::min<int64_t>(reader.leftFrames, voice.length));
    const bool stereo = voice.stereo != 0;
    const float perSample = 1.0f / float(run.sampleRate);
    int64_t spanEnd = 0;
    for (int64_t j = 0; j < n; ++j) {
        // The source arrives in spans, and a new one is fetched only when j passes the end of the
        // current one. With a span starting at 4096 and 4096 frames long, j = 5000 reads index
        // 904.
        if (j >= spanEnd) {
            if (reader.NextSpan(int32_t(j)) == 0) break;
            spanEnd = reader.spanStart + reader.spanLength;
        }
        const float t = float(j) * perSample;
        float g = record.gain * voice.EnvelopeGain(fade, t);
        // The fill curve is read by position within the voice: 0.5 s into a voice of 2 s reads it
        // at 0.25.
        if (fill) g *= FillCurveOverVoice(voice, t * fade.inverseLength);
        const size_t k = size_t(j - reader.spanStart);
        left[size_t(j)] = g * reader.left[k];
        // A mono voice, a missing right channel or a right channel that ends early repeats the
        // left sample, gain included.
        right[size_t(j)] = stereo && reader.right != nullptr && j < reader.rightFrames ? g * reader.right[k]
                                                                                        : left[size_t(j)];
    }
}

// Layers that sound but lie on no delivery track are in no track file: the
// run says which, and what to do instead.
void NoteUnroutedLayers(const WavTargetRun& run) {
    const AudioMixerState& mixer = *run.view->mixer;
    int count = 0;
    std::string first;
    for (const CachedAudio& voice : mixer.voices) {
        const ResultBlock* layer = LayerOfVoice(voice, *run.layers);
        // Muted voices and left-out layers are passed over, since their absence from the tracks
        // needs no notice.
        if (voice.muted || layer == nullptr || layer->foldState == FoldLeftOut || layer->track >= 0) continue;
        if (count++ == 0) first = layer->name;
    }
    if (count == 0) return;
    const std::string text = std::to_string(count) + (count == 1 ? " layer is" : " layers are") +
                             " on no bus, so in no track (first: " + first +
                             ") - give its event a bus in the project settings, or deliver Stems or Clips";
    // The text goes to the failure record, the export notes and the console, but the count that
    // WriteTracks returns is unaffected.
    NoteExportFailure(text);
    AppendExportNote(text);
    std::printf("[ExportWAV] %s\n", text.c_str());
}

}  // namespace

// The slot's declared format wins outright. Without one, the layers' source formats are tried
// before the voices, and the answer is never wider than stereo: 5.1 and 7.1 come only from a slot.
int32_t DeliveryTrackFormat(const WavTargetRun& run, const BusGroup& group, int k, int32_t track) {
    int32_t slotFormat = ChannelFormatStereo;
    if (group.slotCount >= 1 && SlotFormatForTrack(group, k, &slotFormat)) return slotFormat;
    const std::vector<ResultBlock>& layers = *run.layers;
    for (const ResultBlock& layer : layers)
        if (layer.track == track && layer.foldState != FoldLeftOut && layer.srcFmt > ChannelFormatMono)
            return ChannelFormatStereo;
    for (const CachedAudio& voice : run.view->mixer->voices) {
        if (!VoiceOnTrack(voice, layers, track)) continue;
        if (!OfflineVoiceIsMono(voice)) return ChannelFormatStereo;
    }
    return ChannelFormatMono;
}

// Both walks over buses and tracks use the same test, so the total shown in the progress display
// matches the number of files attempted.
int WriteTracks(WavTargetRun& run) {
    std::string folder;
    if (!MakeTargetFolder(run, kTracksFolder, folder)) return -1;
    const AudioMixerState& mixer = *run.view->mixer;
    const std::vector<ResultBlock>& layers = *run.layers;
    const TrackLayout& layout = *run.layout;
    const int busCount = ActiveBusCount(layout);
    // The voices of track t, or none when the track writes no file.
    const auto trackVoices = [&](const BusGroup& group, int32_t t, std::vector<int>& voices) {
        voices.clear();
        // The list also takes in muted voices. Whether a file is written is told by the return
        // value, not by the list being empty.
        for (size_t i = 0; i < mixer.voices.size(); ++i)
            if (VoiceOnTrack(mixer.voices[i], layers, t)) voices.push_back(int(i));
        // At least one voice must be unmuted and have something to play for the track to count as
        // occupied.
        const bool occupied = std::any_of(voices.begin(), voices.end(), [&](int i) {
            const CachedAudio& voice = mixer.voices[size_t(i)];
            return !voice.muted && !VoicePlaysNothing(&voice, LayerOfVoice(voice, layers));
        });
        // A bus with declared slots gets its files even when nothing sounds on them, provided the
        // declarations were applied.
        return occupied || (group.slotCount >= 1 && run.options->busDeclarationsApplied);
    };
    int total = 0;
    std::vector<int> counted;
    for (int g = 0; g < busCount; ++g)
        for (int k = 0; k < BusWidth(layout, g); ++k)
            total += trackVoices(layout.groups[g], GroupOrderIndex(layout, g) + k, counted) ? 1 : 0;
    int written = 0, step = 0;
    for (int g = 0; g < busCount; ++g) {
        const BusGroup& group = layout.groups[g];
        const int first = GroupOrderIndex(layout, g);
        const int tracks = BusWidth(layout, g);
        for (int k = 0; k < tracks; ++k) {
            // Track numbers run on across buses: a bus whose first index is 4 has its third
            // position, k = 2, on track 6.
            const int32_t t = first + k;
            StreamedMixPlan plan;
            plan.run = &run;
            if (!trackVoices(group, t, plan.voices)) continue;
            char trackName[kTrackNameBytes];
            BusTrackName(group, k, trackName, sizeof trackName);
            const int32_t format = DeliveryTrackFormat(run, group, k, t);
            const int channels = ChannelsForFormat(format);
            plan.monoFile = format == ChannelFormatMono;
            plan.withMasterGain = false;
            // The mix is at least two channels wide even for a mono file; monoFile carries that
            // difference.
            plan.channels = std::max(channels, 2);
            for (int i : plan.voices) {
                const CachedAudio& voice = mixer.voices[size_t(i)];
                const ResultBlock& layer = *LayerOfVoice(voice, layers);
                // One entry per voice, in the order of plan.voices, so the two lists must be
                // filled together. Only formats wider than stereo can have an LFE send. The layer
                // pointer can't be null here, because VoiceOnTrack has already required one.
                plan.lfeSends.push_back(channels > 2 && BlockExportRole(layer, format).lfe ? kLfeRoleSend : 0.0f);
            }
            if (channels > 2) plan.layout = MakeSpeakerLayout(format == ChannelFormat51 ? kLayoutCode51 : kLayoutCode71);
            const PrintIdentity identity = NewFileIdentity(run, "track", channels);
            const std::string name = run.baseName + " - " + SanitizeFileName(trackName, kDeliveryNamePartLimit);
            // The name is made unique first and the print reference added afterwards, so
            // uniqueness doesn't rest on the reference.
            const std::string fileName = AppendPrintRef(run.options->printRefInNames,
                                                        UniqueFileName(run.usedNames, name), identity.printToken);
            const std::string path = folder + fileName + ".wav";
            ShowDeliveryStep("Tracks", ++step, total, fileName + ".wav");
            float writtenPeak = 0.0f;
            StreamedMixFinish finish;
            // StreamMixFile reports the peak through this pointer, and the check on the finished
            // file below needs it.
            finish.writtenPeak = &writtenPeak;
            const bool ok = StreamMixFile(plan, finish, path, trackName, run.blockFrames);
            const auto audible = [&] {
                return std::any_of(plan.voices.begin(), plan.voices.end(), [&](int i) {
                    const CachedAudio& voice = mixer.voices[size_t(i)];
                    return VoiceSourceAudible(voice, mixer, LayerOfVoice(voice, layers));
                });
            };
            // A failed write isn't judged at all; the first operand short-circuits, and `ok` alone
            // then decides the outcome.
            const bool stands = !ok || DeliveredFileStands(path, writtenPeak, audible);
            // Failed and rejected files are registered too, with an empty path. The last argument
            // is -1 because a track belongs to no single event; clips pass their event index
            // there.
            AddExportedFile(run, identity, ok && stands ? path : std::string(), "track", channels,
                            TrackLayoutText(format), double(run.frames) / run.sampleRate, run.timeReference, -1);
            if (!ok) return -1;
            if (!stands) continue;
            run.written.push_back(path);
            ++written;
        }
    }
    // Reached only when no track failed to write.
    NoteUnroutedLayers(run);
    std::printf("[ExportWAV] %d tracks written to %sTracks/\n", written, run.folder.c_str());
    return written;
}

int WriteClips(WavTargetRun& run) {
    std::string folder;
    if (!MakeTargetFolder(run, kClipsFolder, folder)) return -1;
    const AudioMixerState& mixer = *run.view->mixer;
    const std::vector<ResultBlock>& layers = *run.layers;
    const WavTargetOptions& options = *run.options;
    // On the session's sample clock, so a clip's time reference is the sample its AAF and REAPER clip starts on.
    const int64_t startSamples = SessionStartSamples(run.sampleRate, options.fps, options.startTC, options.dropFrame);
    ClipNameCounter counter;
    std::vector<float> left, right;
    // A layer of no length has nothing to deliver (its voice holds a single
    // placeholder frame): it writes no clip, and the run says so.
    const auto zeroLength = [&](const CachedAudio& voice) {
        const ResultBlock* layer = LayerOfVoice(voice, layers);
        // Written as a negated comparison so that a NaN duration also counts as no length.
        return !voice.muted && layer != nullptr && !(voice.duration > 0.0f);
    };
    // A layer that plays nothing has no clip either; the run names it.
    const auto wanted = [&](const CachedAudio& voice) {
        const ResultBlock* layer = LayerOfVoice(voice, layers);
        if (voice.muted || voice.length < 1 || layer == nullptr || zeroLength(voice) ||
            VoicePlaysNothing(&voice, layer))
            return false;
        // The range only selects voices. One that passes is still rendered over its whole length
        // by RenderClip, not trimmed to the range.
        return VoiceMeetsRange(run, voice);
    };
    const int total = int(std::count_if(mixer.voices.begin(), mixer.voices.end(), wanted));
    int written = 0, step = 0;
    for (size_t i = 0; i < mixer.voices.size(); ++i) {
        const CachedAudio& voice = mixer.voices[i];
        if (!wanted(voice)) continue;
        const ResultBlock* layer = LayerOfVoice(voice, layers);
        ShowDeliveryStep("Clips", ++step, total, layer->name);
        RenderClip(run, voice, int(i), left, right);
        // Drawn only for voices that pass `wanted`, so skipped layers use up no clip name.
        const std::string clipName = NextClipName(counter, layer->name);
        // Added up in whole samples and turned into seconds last: a session start of 172,800,000
        // samples plus a placed sample of 120,000 at 48,000 Hz gives 3602.5 s.
        const double timeReference =
            double(startSamples + TimelineSample(voice.placedStart, run.sampleRate)) / double(run.sampleRate);
        const PrintIdentity identity = NewFileIdentity(run, "clip", 2);
        const std::string path = folder +
                                 AppendPrintRef(options.printRefInNames, run.baseName + " - " + clipName,
                                                identity.printToken) +
                                 ".wav";
        std::string ixml;
        // A layer without an event, or with an index beyond the list, is written with an empty
        // iXML text.
        if (options.eventIxml != nullptr && layer->eventIdx >= 0 &&
            size_t(layer->eventIdx) < options.eventIxml->size())
            ixml = (*options.eventIxml)[size_t(layer->eventIdx)];
        const bool ok = WriteBWFStereo(path, left.data(), right.data(), voice.length, run.sampleRate, timeReference,
                                       clipName, ixml);
        // Measured on the rendered buffers, since the whole clip is in memory.
        const float writtenPeak =
            std::max(SamplePeak(left.data(), voice.length), SamplePeak(right.data(), voice.length));
        const bool stands =
            !ok || DeliveredFileStands(path, writtenPeak, [&] { return VoiceSourceAudible(voice, mixer, layer); });
        AddExportedFile(run, identity, ok && stands ? path : std::string(), "clip", 2, "stereo",
                        double(voice.length) / run.sampleRate, timeReference, layer->eventIdx);
        if (!ok) return -1;
        if (!stands) continue;
        run.written.push_back(path);
        ++written;
    }
    // Zero-length layers were passed over silently by the loop, so they are counted here for one
    // shared note. The test requires a layer, which makes the name lookup below valid.
    const auto empty = std::find_if(mixer.voices.begin(), mixer.voices.end(), zeroLength);
    if (empty != mixer.voices.end()) {
        const int n = int(std::count_if(mixer.voices.begin(), mixer.voices.end(), zeroLength));
        AppendExportNote(std::to_string(n) + (n == 1 ? " layer" : " layers") +
                         " of no length delivered no clip (first: " + LayerOfVoice(*empty, layers)->name + ")");
    }
    std::printf("[ExportWAV] %d clips written to %sClips/\n", written, run.folder.c_str());
    return written;
}
