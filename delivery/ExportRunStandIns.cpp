#include "delivery/ExportRunStandIns.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "core/StandInCalls.h"
#include "core/TextUtil.h"
#include "delivery/BroadcastWav.h"
#include "delivery/ExportJournal.h"
#include "delivery/ExportRequest.h"
#include "delivery/ExportRunReport.h"
#include "delivery/FileNames.h"
#include "delivery/NeverClipGain.h"
#include "engine/AudioMixerState.h"
#include "ledger/PrintIdentity.h"

namespace {

ExportWavFn& ExportWavBody() {
    static ExportWavFn fn;
    return fn;
}

constexpr size_t kMixdownBaseNameLimit = 100;
constexpr const char* kMixdownFallbackName = "Tessaloom";
constexpr int kMixdownChannels = 2;
constexpr int kMixdownBytesPerSample = 3;
constexpr double kBytesPerGiB = 1073741824.0;
constexpr double kBytesPerMiB = 1048576.0;

// Pending coding history and RF64 permission for one file, cleared on every way out.
struct MixdownFileScope {
    ~MixdownFileScope() {
        ClearCodingHistory();
        SetRf64Allowed(previousRf64);
    }
    bool previousRf64 = Rf64Allowed();
};

std::string MixdownBaseName(const ExportRequest& request, const WavTargetOptions& options) {
    std::string name = options.name;
    if (name.empty()) name = FileNameFromPath(request.destFolder);
    if (name.empty()) name = kMixdownFallbackName;
    return SanitizeFileName(name, kMixdownBaseNameLimit);
}

// The mixdown as a silent stereo broadcast WAV over the range, carrying the
// file's print identity and the session iXML, until the offline mix lands.
int WritePlaceholderMixdown(const ExportRequest& request, int sampleRate, float projectLength,
                            const WavTargetOptions& options, float workAreaIn, float workAreaOut) {
    ExportJournal journal;
    CurrentJournalScope journalScope(journal);
    RestoreThreadMode modeRestore;
    GetThreadExportState().gainMode = kGainsOff;
    MixdownFileScope fileScope;
    SetRf64Allowed(true);

    std::error_code ec;
    const bool folderExisted = std::filesystem::is_directory(request.destFolder, ec);
    if (!folderExisted) {
        if (!std::filesystem::create_directories(request.destFolder, ec) || ec) {
            NoteExportFailure("could not create the destination folder " + request.destFolder);
            return 0;
        }
        journal.createdFolders.push_back(request.destFolder);
    }
    if (!CheckFreeSpace(request.destFolder, "WAV export")) return 0;

    const bool workArea = workAreaIn >= 0.0f && workAreaIn < workAreaOut;
    const float rangeStart = workArea ? workAreaIn : 0.0f;
    const float rangeLength = workArea ? workAreaOut - workAreaIn : projectLength;
    if (!(rangeLength > 0.0f)) return 0;
    const int64_t frames = int64_t(rangeLength * float(sampleRate));
    if (frames < 1) return 0;
    const double timeReference = double(rangeStart) + options.startTC;

    const int64_t estimate = PcmByteSize(frames, kMixdownChannels, kMixdownBytesPerSample);
    if (estimate > kWavDataLimitBytes) {
        std::printf("[ExportWAV] largest file ~%.2f GB - files past 4 GB are written as RF64\n",
                    double(estimate) / kBytesPerGiB);
    }
    uint64_t available = 0;
    if (QueryDeliveryFreeSpace(request.destFolder, available) && uint64_t(estimate) > available) {
        char reason[160];
        std::snprintf(reason, sizeof reason,
                      "disk full (%.0f MB free, a single file needs %.0f MB) - WAV export refused before rendering",
                      double(available) / kBytesPerMiB, double(estimate) / kBytesPerMiB);
        NoteExportFailure(reason);
        return 0;
    }

    const PrintIdentity identity = NewPrintIdentity();
    SetCodingHistory(identity.printId, identity.printRef, identity.printToken, "mixdown", options.appVersion,
                     sampleRate, 2);
    const std::string fileName =
        AppendPrintRef(options.printRefInNames, MixdownBaseName(request, options), identity.printToken);
    std::string folder = request.destFolder;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    const std::string path = folder + fileName + ".wav";

    const std::vector<float> silence(size_t(frames), 0.0f);
    const char* ixml = options.IxmlText();
    if (!WriteBWFStereo(path, silence.data(), silence.data(), frames, sampleRate, timeReference, fileName,
                        ixml != nullptr ? std::string(ixml) : std::string())) {
        return 0;
    }
    journal.written.push_back(path);
    journal.Commit();
    if (options.outFiles != nullptr) {
        ExportedFile file;
        file.path = path;
        file.printId = identity.printId;
        file.printRef = identity.printRef;
        file.printToken = identity.printToken;
        file.kind = "mixdown";
        file.channelLayout = "stereo";
        file.channels = 2;
        file.sampleRate = sampleRate;
        file.durationSeconds = double(frames) / sampleRate;
        file.startSeconds = timeReference;
        options.outFiles->push_back(file);
    }
    std::printf("[ExportWAV] Mixdown written to %s\n", path.c_str());
    // The file is real, its sound is not: the summary says so rather than report a finished mix.
    AppendExportNote(kSilentMixdownNote);
    return 1;
}

} // namespace

int MaterialiseExportVoices(AudioMixerState& mixer, const std::vector<ResultBlock>& layers,
                            std::vector<std::string>& names) {
    NoteStandInReached();
    names.clear();
    // Only what the voices already know: pending renders and streamed voices
    // are taken as they are until the offline materialisation lands.
    std::vector<std::string> paths;
    {
        std::lock_guard<std::mutex> lock(mixer.engineMutex);
        for (const CachedAudio& voice : mixer.voices) {
            if (!voice.sourceFailed) continue;
            bool known = voice.blockIndex >= 0 && size_t(voice.blockIndex) < layers.size();
            paths.push_back(known ? layers[size_t(voice.blockIndex)].filepath : std::string());
        }
    }
    for (const std::string& path : paths) names.push_back(FileNameFromPath(path));
    return int(paths.size());
}

void SetExportWavStandIn(ExportWavFn fn) { ExportWavBody() = std::move(fn); }

int ExportWAV(const ExportRequest& request, const std::vector<ResultBlock>& layers, AudioMixerState& mixer,
              int sampleRate, const TrackLayout& layout, float projectLength, const WavTargetOptions& options,
              float workAreaIn, float workAreaOut) {
    if (ExportWavBody()) {
        return ExportWavBody()(request, layers, mixer, sampleRate, layout, projectLength, options, workAreaIn,
                               workAreaOut);
    }
    NoteStandInReached();
    if (options.kind != kWavTargetMixdown || sampleRate < 1) return 0;
    return WritePlaceholderMixdown(request, sampleRate, projectLength, options, workAreaIn, workAreaOut);
}

void RecordDeliveredPrints(const std::vector<ExportedFile>&, const std::string&, const ExportRequest&,
                           const std::string&) {
    NoteStandInReached();
}
