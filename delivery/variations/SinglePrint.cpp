/*
 * Collects the render facts, the project details, the session settings, and the events and layers
 * behind one finished file into a DeliveredFileInfo, then returns what RecordPrint makes of it.
 * Nothing is gathered until the path, the identity and the four context pointers have passed their
 * checks. The info points at the caller's events and at two local objects, so those must live
 * until RecordPrint returns.
 */
#include "delivery/variations/SinglePrint.h"

#include "core/TextUtil.h"
#include "ledger/LedgerStore.h"
#include "ledger/PrintJson.h"
#include "ledger/PrintRecord.h"

namespace {

constexpr int32_t kSinglePrintStereoChannels = 2;

}  // namespace

std::string RecordSinglePrint(const PrintContext& context, const PrintIdentity& identity, const std::string& path,
                              const std::string& operation, const std::vector<SyncEvent>& events,
                              const std::vector<ResultBlock>& layers, int32_t sampleRate, int32_t channels,
                              int32_t bitDepth, double durationSec, const std::string& parentPrintId, float t0,
                              const std::set<int32_t>* selection) {
    if (path.empty() || !IsValidPrintIdentity(identity)) return {};
    if (!context.model || !context.libraries || !context.mixer || !context.prefs) return {};
    // A null selection keeps the layers as they are. Any other, even an empty set, goes through
    // ClipsOfEvents, with the indices ascending because a std::set iterates in order.
    const std::vector<ResultBlock> recorded =
        selection ? ClipsOfEvents(layers, std::vector<int32_t>(selection->begin(), selection->end())) : layers;
    const PrintSessionSettings session =
        PrintSessionDefaults(*context.model, *context.libraries, *context.mixer, *context.prefs);

    DeliveredFileInfo info;
    FillPrintProjectInfo(info, *context.model, context.projectPath, context.videoPath, context.videoStartTime);
    info.operation = operation;
    info.outputPath = path;
    info.outputName = FileStemFromPath(path);
    info.sampleRate = sampleRate;
    info.bitDepth = bitDepth;
    info.channels = channels;
    // The record names only mono and stereo; the channel count tells the rest.
    info.channelLayout = channels >= kSinglePrintStereoChannels ? "stereo" : "mono";
    info.durationSec = static_cast<float>(durationSec);
    // The cast drops a fraction of a frame: 1.5 s at 48000 Hz gives 72000.
    info.frames = static_cast<int64_t>(static_cast<double>(sampleRate) * durationSec);
    info.parentPrintId = parentPrintId;
    info.t0 = t0;
    info.blockEventIdxLocal = selection != nullptr;
    info.events = &events;
    info.results = &recorded;
    info.session = &session;
    return RecordPrint(identity, info);
}
