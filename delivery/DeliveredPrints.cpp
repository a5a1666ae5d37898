/*
 * Turns the files of an export run into ledger records and gathers the recorded ones' texts for
 * one sidecar. What the whole run shares (project, preferences, session settings) is resolved once
 * before the loop; the loop adds each file's own format, timing and loudness. Session clips and
 * the layout come from the pending delivery details, so the call has to come while those still
 * describe this export.
 */
#include "delivery/DeliveredPrints.h"

#include <cstdio>
#include <filesystem>
#include <optional>

#include "core/ProjectModel.h"
#include "core/TextUtil.h"
#include "delivery/ExportReports.h"
#include "ledger/LedgerStore.h"
#include "ledger/PrintRecord.h"
#include "ledger/PrintsSidecar.h"
#include "library/LibraryCollection.h"
#include "project/Prefs.h"

namespace {

constexpr const char* kSidecarFallbackName = "Tessaloom";

constexpr const char* kAafKind = "aaf";

// Kinds that hold a session rather than plain audio; these carry the delivered clips and draw the
// sidecar into their folder.
bool IsSessionOutput(const std::string& kind) { return kind == kAafKind || kind == "rpp" || kind == "ptx"; }

// With an empty name, a destination of /out/Reel2 gives Reel2; the fixed name covers a destination
// without a last part.
std::string SidecarName(const std::string& name, const std::string& destFolder) {
    if (!name.empty()) return name;
    const std::string last = FileNameFromPath(destFolder);
    return last.empty() ? std::string(kSidecarFallbackName) : last;
}

}  // namespace

int RecordDeliveredPrints(const std::vector<ExportedFile>& files, const std::string& operation,
                          const ExportRequest& request, const std::string& name, const PrintContext& context) {
    if (files.empty()) return 0;
    // Static because info keeps pointers into the model; without a project they point into this
    // default-built one.
    static const ProjectModel kNoProject;
    const ProjectModel& model = context.model != nullptr ? *context.model : kNoProject;
    const Preferences& prefs = context.prefs != nullptr ? *context.prefs : GetPreferences();
    // Stays empty without a mixer, and each record then gets a null session.
    std::optional<PrintSessionSettings> session;
    if (context.mixer != nullptr) {
        static const LibraryCollection kNoLibraries;
        session = PrintSessionDefaults(model, context.libraries != nullptr ? *context.libraries : kNoLibraries,
                                       *context.mixer, prefs);
    }
    const std::vector<DeliveredClip>& sessionClips = GetPendingDeliveryDetails().deliveredClips;

    std::vector<std::string> sidecarTexts;
    std::string sessionFolder;
    int recorded = 0;
    for (const ExportedFile& file : files) {
        const PrintIdentity identity{file.printId, file.printRef, file.printToken};
        // A skipped file still counts in files.size(), so the log line after the loop shows it as
        // unrecorded.
        if (file.path.empty() || !IsValidPrintIdentity(identity)) continue;
        DeliveredFileInfo info;
        FillPrintProjectInfo(info, model, context.projectPath, context.videoPath, context.videoStartTime);
        info.operation = operation + "_" + file.kind;
        info.outputPath = file.path;
        info.outputName = FileStemFromPath(file.path);
        info.sampleRate = file.sampleRate;
        info.bitDepth = file.bitDepth;
        info.channels = file.channels;
        info.channelLayout = file.channelLayout;
        info.startTC = float(file.startSeconds);
        info.durationSec = float(file.durationSeconds);
        // Truncated to whole frames: 48000 Hz for 2.5 s gives 120000.
        info.frames = int64_t(double(file.sampleRate) * file.durationSeconds);
        info.events = &model.events;
        info.results = &model.blocks;
        info.extraFileIds = &model.bannedFileIds;
        info.session = session ? &*session : nullptr;
        info.measured = file.measured;
        info.loudnessLufs = file.loudnessLufs;
        info.truePeakDb = file.truePeakDb;
        info.loudnessWeighting = file.loudnessWeighting;
        const bool sessionOutput = IsSessionOutput(file.kind);
        if (sessionOutput) info.deliveredClips = sessionClips;
        // The layout is the AAF's own: a REAPER or Pro Tools session is never read back as one.
        if (file.kind == kAafKind) info.layout = GetPendingDeliveryDetails().deliveredLayout;
        std::string sidecarText;
        // An empty result means nothing was recorded, so the file's text stays out of the sidecar
        // too.
        if (RecordPrint(identity, info, &sidecarText).empty()) continue;
        ++recorded;
        sidecarTexts.push_back(std::move(sidecarText));
        // With several session files, the last one recorded decides the folder.
        if (sessionOutput) sessionFolder = std::filesystem::path(file.path).parent_path().string();
    }
    if (recorded < int(files.size()))
        std::printf("[Ledger] recorded %d of %d written file(s)\n", recorded, int(files.size()));
    // A confidential delivery gets no sidecar even when the preference asks for one.
    if (prefs.writeProvenanceFile && !prefs.confidentialDelivery && recorded > 0 && !request.destFolder.empty())
        WritePrintsSidecar(sessionFolder.empty() ? request.destFolder : sessionFolder,
                           SidecarName(name, request.destFolder), sidecarTexts);
    return recorded;
}
