/*
 * Renders the mix's reverb over the export range into two mono files and appends a clip for each
 * one written. AddReverbReturns picks the range, track and position, WriteReturnFiles runs the
 * render twice through RunReturnPass, and the flags in ReturnFiles decide what reaches the table.
 * Both passes must cover the same range, because the first supplies the frame count and peaks that
 * the writers are opened with. Cancellation is the one outcome that stops the export.
 */
#include "aaf/ReverbReturns.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "aaf/BlockEssence.h"
#include "aaf/EssenceClips.h"
#include "aaf/SessionExport.h"
#include "aaf/SessionTrackPlan.h"
#include "delivery/BroadcastWav.h"
#include "delivery/ExportRunReport.h"
#include "delivery/ExportStatus.h"
#include "delivery/render/ReverbReturnRender.h"

namespace {

// A whole multiple of the render block, so a full write block is made of complete render blocks.
constexpr int64_t kReturnWriteBlockFrames = 16 * int64_t(kReverbReturnBlockFrames);
constexpr const char* kReturnLeftDescription = "Reverb L";
constexpr const char* kReturnRightDescription = "Reverb R";
constexpr const char* kReturnTrackName = "Reverb";
constexpr const char* kReturnLeftTrackName = "Reverb.L";
constexpr const char* kReturnRightTrackName = "Reverb.R";

// Seconds on the project's timeline, before the session clock's start is added.
struct ReturnRange {
    double start = 0.0;
    double length = 0.0;
};

bool ReturnCancelled() { return GetBackgroundExport().cancelRequested.load(); }

// Cancelled is kept apart from failed because a cancel ends the export while a failure only drops
// the return.
enum class ReturnPass { kDone, kFailed, kCancelled };

// One pass over the return, handing each block to onBlock(left, right, count).
template <typename OnBlock>
ReturnPass RunReturnPass(const SessionExportState& s, const ReturnRange& range, OnBlock onBlock) {
    ReverbReturnStream stream;
    if (!BeginReverbReturn(stream, *s.in.view, *s.in.reverb, s.in.sampleRate, range.length, range.start, false))
        return ReturnPass::kFailed;
    const size_t block = size_t(std::min(kReturnWriteBlockFrames, stream.total));
    std::vector<float> left(block), right(block);
    while (stream.position < stream.total) {
        // Asked once per block, so a cancel takes effect within one write block.
        if (ReturnCancelled()) return ReturnPass::kCancelled;
        const int64_t n = RenderReverbReturnBlock(stream, kReturnWriteBlockFrames, left.data(), right.data(), nullptr);
        // A render that yields no frames must end the pass, or the loop could wait forever on a
        // position that no longer moves.
        if (n < 1 || !onBlock(left.data(), right.data(), n)) return ReturnPass::kFailed;
    }
    return ReturnPass::kDone;
}

struct ReturnFiles {
    int64_t frames = 0;
    bool leftOk = false;
    bool rightOk = false;
    bool cancelled = false;
    bool silentFault = false;  // silent from a sounding feed: nothing written
};

// The writers need each file's peak before its first sample, so the return
// is rendered twice: once for the peaks, once into the files.
ReturnFiles WriteReturnFiles(const SessionExportState& s, const ReturnRange& range, const std::string& leftPath,
                             const std::string& rightPath, double timeReference) {
    ReturnFiles files;
    float leftPeak = 0.0f, rightPeak = 0.0f;
    const ReturnPass measured = RunReturnPass(s, range, [&](const float* l, const float* r, int64_t n) {
        leftPeak = std::max(leftPeak, SamplePeak(l, n));
        rightPeak = std::max(rightPeak, SamplePeak(r, n));
        files.frames += n;
        return true;
    });
    files.cancelled = measured == ReturnPass::kCancelled;
    // A failed or empty first pass returns before any writer is opened, with both Ok flags still
    // false.
    if (measured != ReturnPass::kDone || files.frames < 1) return files;
    // Judged against the dry sound that feeds the reverb, not the return itself.
    if (!(std::max(leftPeak, rightPeak) > 0.0f) &&
        ReverbFeedSounds(*s.in.view, *s.in.reverb, s.in.sampleRate, range.length, range.start, *s.in.blocks)) {
        files.silentFault = true;
        return files;
    }

    BwfFileSpec spec;
    spec.channels = 1;
    spec.sampleRate = s.in.sampleRate;
    spec.startSeconds = timeReference;
    BwfBlockWriter left, right;
    spec.path = leftPath;
    spec.description = kReturnLeftDescription;
    bool leftOpen = OpenBwfBlockWriter(left, BwfWriterKind::kClipMono, spec, files.frames, leftPeak);
    spec.path = rightPath;
    spec.description = kReturnRightDescription;
    bool rightOpen = OpenBwfBlockWriter(right, BwfWriterKind::kClipMono, spec, files.frames, rightPeak);
    if (!leftOpen && !rightOpen) return files;
    const ReturnPass rendered = RunReturnPass(s, range, [&](const float* l, const float* r, int64_t n) {
        // The writer takes an array of channel pointers; for a mono file the address of l serves
        // as an array of one. A failed append clears the flag, so that side gets no more blocks
        // while the other carries on, and the pass stops once both are gone.
        if (leftOpen) leftOpen = AppendBwfBlock(left, &l, n);
        if (rightOpen) rightOpen = AppendBwfBlock(right, &r, n);
        return leftOpen || rightOpen;
    });
    // Writers not closed delete their files.
    files.cancelled = rendered == ReturnPass::kCancelled;
    if (rendered != ReturnPass::kDone) return files;
    // A side counts as written only if every append and the final close succeeded.
    files.leftOk = leftOpen && CloseBwfBlockWriter(left);
    files.rightOk = rightOpen && CloseBwfBlockWriter(right);
    return files;
}

EssenceRow ReturnClip(const std::string& path, const char* name, int64_t position, int64_t frames, int32_t track,
                      int64_t groupKey, int32_t groupChannel) {
    EssenceRow row;
    row.path = path;
    row.name = name;
    row.start = position;
    row.length = frames;
    // Offset 0 with equal clip and file lengths makes the clip play its whole file.
    row.offset = 0;
    row.fileLength = frames;
    row.track = track;
    row.groupKey = groupKey;
    row.groupChannel = groupChannel;
    return row;
}

}  // namespace

bool AddReverbReturns(SessionExportState& s) {
    const SessionExportInputs& in = s.in;
    // No return to make is not a failure, so the export goes on. The negated length test also
    // catches NaN.
    if (!in.exportReverbStem || in.reverb == nullptr || !in.reverb->enabled || !(in.projectLength > 0.0f) ||
        in.view == nullptr)
        return true;
    ReturnRange range;
    // A range of 10 to 25 seconds gives start 10 and length 15; without a valid range the return
    // runs from 0 over the project's length.
    if (s.rangeValid) {
        range.start = in.rangeStart;
        range.length = double(in.rangeEnd) - double(in.rangeStart);
    } else {
        range.length = in.projectLength;
    }
    EssenceTable& t = s.table;
    const auto byTrack = [](const EssenceRow& a, const EssenceRow& b) { return a.track < b.track; };
    const auto last = std::max_element(t.begin(), t.end(), byTrack);
    // The first track after the highest one in use: 8 when the table reaches track 7, and 0 for an
    // empty table.
    const int32_t track = last == t.end() ? 0 : last->track + 1;
    // Single precision, as the clips' own positions are taken.
    const int64_t position =
        SnapToFrame(s.clock, int64_t(float(range.start) * float(in.sampleRate)) + s.clock.startSamples);
    // The files' time reference is in seconds from the clock's zero: a clock start of 172800000
    // samples at 48000 is 3600, and a range starting at 10 gives 3610.
    const double startSec = double(s.clock.startSamples) / double(in.sampleRate);
    const std::string leftPath = EssencePath(s, kReverbReturnLeftName);
    const std::string rightPath = EssencePath(s, kReverbReturnRightName);
    const ReturnFiles files = WriteReturnFiles(s, range, leftPath, rightPath, startSec + range.start);
    if (files.cancelled) {
        NoteExportFailure("cancelled");
        return false;
    }
    if (files.silentFault) {
        NoteSilentEssence(s, kReturnTrackName, {leftPath, rightPath}, "not written");
        return true;
    }

    EssenceGroups& g = s.groups;
    // Combining needs both sides; if one is missing, the other becomes a plain mono clip with key
    // -1.
    const bool combinedReturn = s.combine && files.leftOk && files.rightOk;
    int64_t key = -1;
    if (combinedReturn) {
        g.trackChannels[track] = 2;
        g.anyCombined = true;
        // The return belongs to no block, so its key is taken from past the block count: with 12
        // blocks it is 13 times the stride.
        key = int64_t(in.blocks->size() + 1) * kEssenceGroupStride;
    }
    if (files.leftOk) t.push_back(ReturnClip(leftPath, kReverbReturnLeftName, position, files.frames, track, key, 0));
    // Uncombined, the right side sits on track + 1 as channel 0, whether or not the left was
    // written.
    if (files.rightOk) {
        t.push_back(ReturnClip(rightPath, kReverbReturnRightName, position, files.frames,
                               combinedReturn ? track : track + 1, key, combinedReturn ? 1 : 0));
    }
    std::vector<std::string>& names = s.tracks.names;
    if (combinedReturn) {
        SetSessionTrackName(names, track, kReturnTrackName);
        return true;
    }
    // A track is named only when its file was written, matching the rows appended above.
    if (files.leftOk) SetSessionTrackName(names, track, kReturnLeftTrackName);
    if (files.rightOk) SetSessionTrackName(names, track + 1, kReturnRightTrackName);
    return true;
}
