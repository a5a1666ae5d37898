/*
 * Turns the description of one finished print into its JSON record, in a full form for the ledger
 * or a reduced one for a sidecar. PrintSessionDefaults takes the settings from the model, mixer
 * and preferences, FillPrintProjectInfo sets the project fields, and WritePrintRecordJson writes
 * both out with the identity and hashes it is given. The delivery summary is the one changing
 * state shared between calls, and a mutex guards it. It must be published before
 * PrintSessionDefaults runs, because the snapshot copies it at that moment and a later change does
 * not reach it.
 */
#include "ledger/PrintRecord.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

#include "build/PinnedFilesJson.h"
#include "core/EventBookkeeping.h"
#include "core/EventJson.h"
#include "core/FileUtil.h"
#include "project/ProjectSettings.h"
#include "core/ProjectModel.h"
#include "engine/AudioMixerState.h"
#include "library/LibraryCollection.h"
#include "core/TextUtil.h"
#include "ledger/LedgerStore.h"
#include "ledger/PrintJson.h"
#include "project/Prefs.h"
#include "project/ProjectJson.h"
#include "project/ProjectPaths.h"
#include "project/Version.h"

namespace {

constexpr const char* kPrintRecordApp = "Tessaloom";
constexpr const char* kPrintRecordPlatform = "linux";
constexpr int kSettingsListDigits = 6;
constexpr size_t kHostNameBytes = 256;
// COMPUTERNAME, else the host name.
std::string MachineName() {
    std::string name = ComputerName();
    if (!name.empty()) return name;
    char host[kHostNameBytes] = {};
    // The last byte is held back and stays zero from the initialiser, so a name cut at 255
    // characters is still terminated. A failed call gives an empty name.
    if (gethostname(host, sizeof host - 1) != 0) return {};
    return host;
}

void WriteTrackLayoutJson(JsonWriter& w, const TrackLayout& layout) {
    // The stored busCount is written as it is, but busOrder and groups follow the active count, so
    // both lists have the same length. shapeHome does not depend on the buses and is written
    // whole.
    const int count = ActiveBusCount(layout);
    w.Key("trackLayout");
    w.BeginObject();
    w.Int("busCount", layout.busCount);
    w.Int("nextBusId", layout.nextBusId);
    ProjectJson::WriteNumberArray(w, "busOrder", layout.busOrder, count, kSettingsListDigits);
    ProjectJson::WriteNumberArray(w, "shapeHome", layout.shapeHome, kShapeTypeCount, kSettingsListDigits);
    w.Key("groups");
    w.BeginArray();
    for (int g = 0; g < count; ++g) {
        const BusGroup& group = layout.groups[g];
        w.BeginObject();
        // The name is a fixed-size array that may be full with no closing zero; strnlen stops the
        // read at its end.
        w.StringMember("name", std::string(group.name, strnlen(group.name, sizeof group.name)));
        w.Int("busId", group.busId);
        w.Int("colorIdx", group.colorIdx);
        w.Float("targetLUFS", group.targetLUFS);
        w.Key("slots");
        w.BeginArray();
        // Bounded by kMaxBusSlots as well, so a slotCount larger than that does not carry the walk
        // further.
        for (int s = 0; s < group.slotCount && s < kMaxBusSlots; ++s) {
            const BusSlot& slot = group.slots[s];
            // The element is built by hand and fmtName goes in unescaped, so SlotFormatName must
            // return text that needs no JSON escaping.
            w.Element("{ \"n\": " + std::to_string(slot.n) + ", \"fmt\": " + std::to_string(slot.fmt) +
                      ", \"fmtName\": \"" + SlotFormatName(slot.fmt) + "\" }");
        }
        w.EndArray();
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
}

}  // namespace

void WriteSessionSettingsJson(JsonWriter& w, std::string_view key, const PrintSessionSettings& s) {
    w.Key(key);
    w.BeginObject();
    w.Int("scaleType", s.scaleType);
    w.Int("scaleRoot", s.scaleRoot);
    w.Int("pitchShiftProb", s.pitchShiftProb);
    w.Int("freqShiftIntensity", s.freqShiftIntensity);
    w.Int("reverseProb", s.reverseProb);
    w.Bool("normalizeLUFS", s.normalizeLUFS);
    w.Float("maxEventDuration", s.maxEventDuration);
    w.Int("alloyAlgorithm", s.alloyAlgorithm);
    w.Float("alloyTransferDepth", s.alloyTransferDepth);
    w.Float("alloyAttackGraft", s.alloyAttackGraft);
    w.Float("alloyMicroPitch", s.alloyMicroPitch);
    w.Int("alloyFilterBands", s.alloyFilterBands);
    w.Float("masterGain", s.masterGain);
    w.Float("spatialAmount", s.spatialAmount);
    w.Float("spatialDiffuse", s.spatialDiffuse);
    w.Int("spatialTargetLayout", s.spatialTargetLayout);
    // Empty lists and null pointers leave their member out altogether; a reader must accept a
    // settings object without them.
    if (!s.groupGains.empty())
        ProjectJson::WriteNumberArray(w, "groupGains", s.groupGains.data(), int(s.groupGains.size()),
                                      kSettingsListDigits);
    if (!s.libraryRoots.empty()) {
        w.Key("libraryRoots");
        w.BeginArray();
        for (const std::string& root : s.libraryRoots) {
            // The root is written as a bare value, so the separators are handled here: the prefix
            // before it, and needComma set after it for the next element.
            w.ElementPrefix();
            w.String(root);
            w.needComma = true;
        }
        w.EndArray();
    }
    if (s.reverb != nullptr) ProjectSettingsJson::WriteReverb(w, *s.reverb);
    // The counts alone do not bring this object in. After ClearDeliverySummary both texts are
    // empty, so a print outside an export run has no "delivery".
    if (!s.delivery.deliveryTemplate.empty() || !s.delivery.report.empty()) {
        w.Key("delivery");
        w.BeginObject();
        w.StringMember("template", s.delivery.deliveryTemplate);
        w.Int("sourceTracks", s.delivery.sourceTracks);
        w.Int("deliveredTracks", s.delivery.deliveredTracks);
        w.Int("folds", s.delivery.folds);
        w.Int("deferred", s.delivery.deferred);
        w.StringMember("report", s.delivery.report);
        w.EndObject();
    }
    if (s.trackLayout != nullptr) WriteTrackLayoutJson(w, *s.trackLayout);
    w.EndObject();
}

std::string WritePrintRecordJson(const PrintIdentity& identity, const DeliveredFileInfo& d,
                                 const std::string& createdUTC, uint64_t outputHash, uint64_t outputSize,
                                 const std::string& pcmHashText, bool sidecarForm) {
    // Lasting empty lists let the references below bind without a copy when the caller gave no
    // list.
    static const std::vector<SyncEvent> kNoEvents;
    static const std::vector<ResultBlock> kNoLayers;
    static const std::vector<std::string> kNoIds;
    const std::vector<SyncEvent>& events = d.events != nullptr ? *d.events : kNoEvents;
    const std::vector<ResultBlock>& layers = d.results != nullptr ? *d.results : kNoLayers;
    const EventJsonVariant variant = sidecarForm ? EventJsonVariant::FileName : EventJsonVariant::FullPath;

    JsonWriter w;
    w.BeginDocument();
    w.Int("qx_print_version", kPrintRecordVersion);
    w.Int("minReaderVersion", kPrintRecordMinReader);
    w.StringMember("printId", identity.printId);
    w.StringMember("printToken", identity.printToken);
    w.StringMember("printRef", identity.printRef);
    w.StringMember("parentPrintId", d.parentPrintId);
    w.StringMember("createdUTC", createdUTC);
    w.StringMember("app", kPrintRecordApp);
    w.StringMember("appVersion", kRunningVersion);
    w.StringMember("platform", kPrintRecordPlatform);
    if (!sidecarForm) {
        w.StringMember("operator", LedgerOperator());
        w.StringMember("machine", MachineName());
    }
    w.StringMember("operation", d.operation);
    w.StringMember("outputPath", sidecarForm ? FileNameFromPath(d.outputPath) : d.outputPath);
    w.StringMember("outputName", d.outputName);
    w.Int("sampleRate", d.sampleRate);
    w.Int("bitDepth", d.bitDepth);
    w.Int("channels", d.channels);
    w.StringMember("channelLayout", d.channelLayout);
    w.Float("startTC", d.startTC);
    // NaN means not set, and JSON has no way to write it, so the key is left out.
    if (std::isfinite(d.t0)) w.Float("t0", d.t0);
    if (d.blockEventIdxLocal) w.Bool("blockEventIdxLocal", true);
    w.Float("fps", d.fps);
    w.Float("durationSec", d.durationSec);
    // Frame count and file size are 64-bit and go out as text; a reader that keeps numbers as
    // doubles would lose exactness above 2^53.
    w.StringMember("frames", std::to_string(d.frames));
    w.StringMember("outputSize", std::to_string(outputSize));
    if (outputHash != 0) w.StringMember("outputHash", Hex64(outputHash));

    w.Key("project");
    w.BeginObject();
    // The sidecar form passes empty text for the name and both paths, which could reveal the
    // user's folders. The uuid stays, so the project can still be told apart.
    w.StringMember("name", sidecarForm ? std::string() : d.projectName);
    w.StringMember("uuid", d.projectUuid);
    w.StringMember("path", sidecarForm ? std::string() : d.projectPath);
    w.StringMember("savedBy", kRunningVersion);
    w.StringMember("videoPath", sidecarForm ? std::string() : d.videoPath);
    w.Float("videoStartTime", d.videoStartTime);
    w.EndObject();

    w.Key("audioFingerprint");
    w.BeginObject();
    w.StringMember("pcmHash", pcmHashText);
    w.EndObject();

    if (d.session != nullptr) {
        // A copy, so that clearing the library roots for the sidecar does not touch the caller's
        // settings. With the list empty, WriteSessionSettingsJson leaves the member out.
        PrintSessionSettings settings = *d.session;
        if (sidecarForm) settings.libraryRoots.clear();
        WriteSessionSettingsJson(w, "session", settings);
    }

    // Extra file ids go only into the ledger form; a sidecar lists just the files its events and
    // layers name.
    const std::vector<std::string>& extra = sidecarForm || d.extraFileIds == nullptr ? kNoIds : *d.extraFileIds;
    WritePrintEventsAndFiles(w, events, layers, variant, false, extra, sidecarForm);

    // Without a measurement the loudness fields hold only their defaults of -100 and -200, which
    // must not pass for real readings.
    if (d.measured) {
        w.Key("loudness");
        w.BeginObject();
        w.Float("integratedLUFS", d.loudnessLufs);
        w.Float("truePeakDBTP", d.truePeakDb);
        w.StringMember("weighting", d.loudnessWeighting);
        w.EndObject();
    }
    if (!d.deliveredClips.empty()) {
        w.Key("deliveredClips");
        w.BeginArray();
        for (const DeliveredClip& clip : d.deliveredClips) {
            w.BeginObject();
            w.StringMember("key", clip.first);
            w.Key("results");
            w.BeginArray();
            for (int32_t index : clip.second) w.Element(std::to_string(index));
            w.EndArray();
            w.EndObject();
        }
        w.EndArray();
    }
    if (!sidecarForm && d.layout != nullptr) WriteDeliveredLayoutJson(w, *d.layout);
    w.EndDocument();
    w.out += '\n';
    // out is a member of a local, which a plain return would copy; the move hands the text over
    // instead.
    return std::move(w.out);
}

namespace {
// The export run publishes from its background thread; records read it there too.
struct PublishedDeliverySummary {
    // Held for every read and write of summary, so a reader never sees one run's template with
    // another's counts.
    std::mutex mutex;
    DeliverySummary summary;
};
PublishedDeliverySummary& DeliverySummaryState() {
    // Built on the first call, which C++ makes safe even when two threads arrive together.
    static PublishedDeliverySummary state;
    return state;
}
}  // namespace

void PublishDeliverySummary(const DeliverySummary& summary) {
    PublishedDeliverySummary& state = DeliverySummaryState();
    std::lock_guard<std::mutex> guard(state.mutex);
    state.summary = summary;
}

void ClearDeliverySummary() { PublishDeliverySummary(DeliverySummary{}); }

DeliverySummary CurrentDeliverySummary() {
    PublishedDeliverySummary& state = DeliverySummaryState();
    std::lock_guard<std::mutex> guard(state.mutex);
    // The returned copy is made before the guard lets go of the lock.
    return state.summary;
}

PrintSessionSettings PrintSessionDefaults(const ProjectModel& model, const LibraryCollection& libraries,
                                          const AudioMixerState& mixer, const Preferences& prefs) {
    PrintSessionSettings s;
    s.scaleType = model.scaleType;
    s.scaleRoot = model.scaleRoot;
    s.pitchShiftProb = model.pitchShiftProb;
    s.freqShiftIntensity = model.freqShiftIntensity;
    s.reverseProb = model.reverseProb;
    s.normalizeLUFS = model.normalizeLUFS;
    s.maxEventDuration = model.maxEventDuration;
    s.alloyAlgorithm = model.alloyAlgorithm;
    s.alloyTransferDepth = model.alloyTransferDepth;
    s.alloyAttackGraft = model.alloyAttackGraft;
    s.alloyMicroPitch = model.alloyMicroPitch;
    s.alloyFilterBands = model.alloyFilterBands;
    s.masterGain = mixer.masterGain;
    s.spatialAmount = prefs.spatialAmount;
    s.spatialDiffuse = prefs.spatialDiffuse;
    s.spatialTargetLayout = prefs.exportWavLayout;
    // These two point at live data while the plain values around them are copied. An edit to the
    // track layout or reverb between this snapshot and the writing of the record shows up in the
    // record.
    s.trackLayout = &model.trackLayout;
    s.reverb = &mixer.reverb;
    s.delivery = CurrentDeliverySummary();
    // Takes one gain for each active bus but no more than kMixerGroups, the mixer's own limit.
    const int buses = std::min(ActiveBusCount(model.trackLayout), kMixerGroups);
    s.groupGains.assign(mixer.groupGains.begin(), mixer.groupGains.begin() + buses);
    for (const SFXLibrary& library : libraries.libraries) s.libraryRoots.push_back(library.folder);
    return s;
}

void FillPrintProjectInfo(DeliveredFileInfo& description, const ProjectModel& model, const std::string& projectPath,
                          const std::string& videoPath, float videoStartTime) {
    description.projectPath = projectPath;
    std::string name = FileNameFromPath(projectPath);
    const size_t dot = name.rfind('.');
    // Only the last extension goes: "Reel.v2.proj" becomes "Reel.v2". A name whose only dot comes
    // first, such as ".proj", is kept whole.
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    description.projectName = projectPath.empty() ? std::string(kUntitledProjectName) : name;
    // Cleared so that a reused description does not keep another project's uuid. A caller that
    // knows the uuid must set it after this call.
    description.projectUuid.clear();
    description.videoPath = videoPath;
    description.videoStartTime = videoStartTime;
    description.fps = model.fps;
}
