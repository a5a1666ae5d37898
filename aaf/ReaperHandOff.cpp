/*
 * Writes the REAPER project from the session's table, tracks and groups, then appends it to the
 * delivered files. A failed write returns before the report, so no unwritten project is listed.
 */
#include "aaf/ReaperHandOff.h"

#include <utility>

#include "delivery/reaper/ReaperProjectWriter.h"

void ReportSessionFile(const SessionExportState& s, const std::string& path, const char* kind) {
    const SessionExportInputs& in = s.in;
    if (in.out == nullptr) return;
    ExportedFile file;
    file.path = path;
    file.printId = s.identity.printId;
    file.printRef = s.identity.printRef;
    file.printToken = s.identity.printToken;
    file.kind = kind;
    file.channelLayout = kind;
    file.channels = 0;
    file.sampleRate = in.sampleRate;
    file.durationSeconds = in.projectLength;
    // A clock start of 172800000 samples at 48000 gives 3600.0 seconds; a rate of zero or below
    // gives 0.0 instead of a division by zero.
    file.startSeconds = in.sampleRate > 0 ? double(s.clock.startSamples) / double(in.sampleRate) : 0.0;
    in.out->push_back(std::move(file));
}

std::string ReaperProjectPath(const SessionExportState& s) { return s.sessionFolder + "/" + s.name + ".RPP"; }

bool HandOffToReaperProject(SessionExportState& s) {
    const SessionExportInputs& in = s.in;
    static const std::vector<ResultBlock> kNoBlocks;
    const std::string path = ReaperProjectPath(s);
    if (!WriteReaperProject(path, s.audioFolder, s.table, s.tracks.names, s.tracks.sessionTrackBus, in.busNames,
                            in.sampleRate, s.groups, in.blocks != nullptr ? *in.blocks : kNoBlocks, in.events,
                            in.exportAAFMarkers, s.clock.startSamples, in.frameRate, in.dropFrame, *in.rppExtras,
                            *s.journal)) {
        return false;
    }
    ReportSessionFile(s, path, "rpp");
    return true;
}
