/*
 * Turns one block of the session into mono audio files and appends the clips that play them to the
 * session's essence table. ExportBlockEssence derives the block's values once, then tries five
 * ways in a fixed order: the first that returns true takes the block, and the pair-or-mono way at
 * the end takes what the others declined. A way that declines has to leave the table and the clip
 * names as it found them, because the next one appends from there. Successful writes through
 * WriteEssence also record their peak in the session state, which the closing check uses to throw
 * out files that came out silent although their sources sound.
 */
#include "aaf/BlockEssence.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include "aaf/MultichannelEssence.h"
#include "core/ClipEvents.h"
#include "core/SoundFileReader.h"
#include "core/TextUtil.h"
#include "delivery/BroadcastWav.h"
#include "delivery/ExportRunReport.h"
#include "delivery/WavExport.h"
#include "delivery/render/SourceRegionRead.h"
#include "delivery/render/VoiceSpanReader.h"
#include "engine/AudioMixerState.h"
#include "engine/EditHandOff.h"
#include "engine/Equaliser.h"
#include "library/AudioFileHelpers.h"
#include "library/ChannelRoles.h"
#include "library/LibraryCollection.h"

namespace {

// Whole-source reads and "as much handle as there is".
constexpr float kWholeSourceSeconds = 999999.0f;
// Limit of a cleaned channel name, number suffix included: the second channel's "-2" leaves 10
// characters for its base.
constexpr size_t kChannelNameChars = 12;
constexpr int32_t kSurroundSlotChannels = 3;
// Indexed by channel number. This is the ACN order, where Y and Z come before X, not the older W,
// X, Y, Z.
constexpr const char* kBFormatNames[] = {"W", "Y", "Z", "X"};
constexpr int kBFormatChannels = 4;

// Holds a callable writer at all times: SetEssenceFileWriterForTests puts the standard one back
// when it is given null, so WriteEssence calls it without a test.
std::atomic<EssenceFileWriter> gEssenceWriter{&WriteBWFClipMono};

} // namespace

std::string EssencePath(const SessionExportState& s, const std::string& name) { return s.audioFolder + "/" + name; }

// The peak is noted only after the write succeeded, and it is measured on the samples handed to
// the writer. DropSilentEssence later matches these entries to the table by path, so a file
// written around this function would escape its check.
bool WriteEssence(SessionExportState& s, const std::string& path, const std::vector<float>& samples,
                  double timeRef, const std::string& description) {
    if (!gEssenceWriter.load()(path, samples.data(), int64_t(samples.size()), s.in.sampleRate, timeRef, description))
        return false;
    s.blockWrites.emplace_back(path, SamplePeak(samples.data(), int64_t(samples.size())));
    return true;
}

// The error_code overload does not throw, so a file that cannot be removed is passed over and the
// remaining ones are still deleted. The list comes back empty either way.
void DeleteEssenceFiles(std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        std::error_code ec;
        std::filesystem::remove(std::filesystem::u8path(path), ec);
    }
    paths.clear();
}

// A negative duration asks for as much handle as the source has; it becomes a length far beyond a
// usual source and relies on the reader to stop at the source's ends. With handles switched off
// the duration is not looked at.
float HandleSeconds(const SessionExportInputs& in) {
    if (!in.exportWithHandles) return 0.0f;
    return in.handleDuration < 0.0f ? kWholeSourceSeconds : in.handleDuration;
}

// Time of the file's first sample, which lies head frames before the clip. With a session start of
// 3600 s, a layer at 10 s, no further offset and 48000 head frames at 48 kHz this gives 3609 s. A
// head reaching back past zero is clamped, since a time reference cannot be negative.
double HandleTimeReference(const BlockEssence& blk, int64_t head, int32_t sampleRate) {
    const double t = blk.startSec + double(blk.layer.deconOffset) + double(blk.layer.startTime) -
                     double(head) / double(sampleRate);
    return std::max(0.0, t);
}

// Resamples the buffers in place and hands back the ratio, because head lengths and chunk
// positions counted in source frames have to be scaled by the caller. List a buffer once only: a
// second entry would pitch it twice.
double PitchBuffers(const ResultBlock& layer, std::vector<std::vector<float>*> buffers) {
    const double ratio = SemitonesToRatio(layer.pitchShift);
    if (ratio != 1.0) {
        for (std::vector<float>* b : buffers) ResampleBufferParallel(*b, ratio);
    }
    return ratio;
}

// The head in frames of the resampled buffer, rounded to the nearest: at ratio 2, 48001 frames
// become 24001. It must be taken with the ratio PitchBuffers returned for the same buffers, or the
// clip starts at the wrong sample.
int64_t PitchedHead(int64_t head, double ratio) { return ratio != 1.0 ? int64_t(0.5 + double(head) / ratio) : head; }

void CountClipFromCache() {
    ExportRunReport& report = GetExportRunReport();
    std::lock_guard<std::mutex> lock(report.mutex);
    ++report.clipsFromCache;
}

namespace {

// Where the table stood before a way appended to it.
struct TableMark {
    // Rows and clip names are two separate lists that grow together, so both lengths are kept;
    // cutting back only one would pair later rows with the wrong names.
    size_t rows = 0;
    size_t clipNames = 0;
};

TableMark MarkTable(const SessionExportState& s) {
    return {s.table.size(), ExportClipNames().size()};
}

// Cuts both lists back to the mark. This is right only while everything added since the mark
// belongs to the block being undone.
void RollBackTable(SessionExportState& s, const TableMark& m) {
    s.table.resize(m.rows);
    ExportClipNames().resize(m.clipNames);
}

// Layers in these modes are not one straight stretch of their source, so the ways that read a
// source region again pass them over.
bool IsFillAlloyOrScatter(const ResultBlock& layer) {
    return layer.procMode == ProcFill || layer.procMode == ProcAlloy || layer.procMode == ProcScatter;
}

bool HasFillChunks(const ResultBlock& layer, const CachedAudio& voice) {
    return layer.procMode == ProcFill && !voice.fillChunks.empty() && !layer.filepath.empty();
}

std::string SourceFileName(const ResultBlock& layer) { return FileNameFromPath(layer.filepath); }

// Sets what the file writer attaches to the files of this block. The block's own iXML wins over
// that of its event, and an event index that is negative or past the end gives none. Both setters
// run for every block, with empty values where there is nothing to say, so that the previous
// block's settings do not stay in force.
void SetClipWriterForBlock(const SessionExportState& s, const BlockEssence& blk) {
    std::string ixml;
    if (s.in.blockIxml != nullptr) {
        const auto it = s.in.blockIxml->find(blk.index);
        if (it != s.in.blockIxml->end()) ixml = it->second;
    }
    const int32_t event = blk.layer.eventIdx;
    if (ixml.empty() && s.in.eventIxml != nullptr && event >= 0 && size_t(event) < s.in.eventIxml->size()) {
        ixml = (*s.in.eventIxml)[size_t(event)];
    }
    SetPendingClipIxml(ixml);
    const bool eq = EqIntoEssence().load(std::memory_order_acquire) && HasEnvelope(blk.voice.eqSettings);
    SetPendingClipEqualiser(eq ? blk.voice.eqSettings : ChannelEQ{});
}

// Needs blk.index to be set already. The ways read these values but may change gainFactor, which
// is why the ones that give up late, or run last, put it back to 1.
void SetBlockValues(const SessionExportState& s, BlockEssence& blk) {
    const ResultBlock& layer = blk.layer;
    const CachedAudio& voice = blk.voice;
    blk.values = MakeBlockClipValues(layer, blk.index, s.in.busNames, s.identity.printToken, s.clock,
                                     s.in.exportAAFVolAuto);
    blk.values.voiceGain = VoiceOwnExportGain(voice, *s.voices.mixer);
    // A held voice shows its second channel by its samples, a streamed one by its source.
    blk.stereoIn = voice.stereo != 0 && (!voice.samplesRight.empty() || (voice.streamed && voice.HasStereoSource()));
    // Not the opposite of stereoIn: a held stereo voice of 48000 frames with just 100 on the right
    // is stereo in and still a mono voice, because its second channel does not run to the end.
    blk.monoVoice = voice.stereo == 0 || (!voice.streamed && voice.samplesRight.size() < size_t(voice.length));
    // A layer of format 0 still goes out as a pair when its track seats the centre role in two
    // places; a mono session track overrules both reasons for a pair.
    const bool monoOnPair = layer.fmt == 0 && SeatsForRole(s.tracks, layer.track, kRoleC, true).size() == 2;
    blk.stereoOut = (layer.fmt != 0 || monoOnPair) && !IsMonoSessionTrack(s.tracks, layer.track);
    // A track without an entry counts as its own first track.
    const auto first = s.tracks.trackFirst.find(layer.track);
    blk.first = first != s.tracks.trackFirst.end() ? first->second : layer.track;
    blk.combinedFirst = s.groups.trackChannels.count(blk.first) != 0;
    blk.monoSuffix = blk.combinedFirst ? ".C" : "";
    blk.startSec = double(s.clock.startSamples) / double(s.in.sampleRate);
}

// One source channel feeding both seats of a pair takes the pair-from-mono gain, but only for a
// mono voice; in other cases the level is left alone.
float SourceNativeGain(const BlockEssence& blk, size_t entries, int32_t planned) {
    return entries == 2 && planned == 1 && blk.monoVoice ? kPairFromMonoGain : 1.0f;
}

// Way 1: the whole source, one file per channel, the chunks as clips.
bool SourceNativeFill(SessionExportState& s, BlockEssence& blk) {
    const ResultBlock& layer = blk.layer;
    const ClipSourcePlan& plan = s.tracks.clips[size_t(blk.index)];
    if (!s.in.exportAAFSourceChannels || !plan.sourceNative || !s.in.exportFillVirtual ||
        !HasFillChunks(layer, blk.voice)) {
        return false;
    }
    // The chunks may lie anywhere in the source, so it is read from its start, whole and without
    // handles, and each channel file serves all of them.
    std::vector<std::vector<float>> channels;
    int head = 0, count = 0;
    if (!ReadSourceChannels(layer.filepath, 0.0f, kWholeSourceSeconds, 0.0f, 0.0f, s.in.sampleRate, channels, head,
                            count) ||
        channels.empty() || channels[0].empty()) {
        return false;
    }
    std::vector<std::vector<float>*> all;
    for (std::vector<float>& c : channels) all.push_back(&c);
    // Resampling shortens the buffers by the ratio, so the placement gets the inverse as its
    // scale: 0.5 for a layer pitched up an octave.
    const double ratio = PitchBuffers(layer, all);
    const FillChunkPlacement place =
        MakeFillChunkPlacement(layer, blk.voice, s.clock, 1.0 / ratio, int64_t(channels[0].size()));
    // No head is taken off here as HandleTimeReference does, since the file carries the whole
    // source and not a region with handles.
    const double timeRef = blk.startSec + double(layer.startTime);
    const std::vector<SourceChannelFile> entries = PlanSourceChannelFiles(s, blk, plan.layout);
    // Has to precede the loop, because the clips are built from blk.values as they are added.
    blk.values.gainFactor = SourceNativeGain(blk, entries.size(), plan.layout.channelCount);

    const TableMark mark = MarkTable(s);
    std::vector<std::string> written;
    // The entries index the channels by the planned layout. When the read gave another number of
    // channels the loop is skipped and the way ends in the roll-back below.
    bool complete = int32_t(channels.size()) == plan.layout.channelCount;
    for (size_t i = 0; complete && i < entries.size(); ++i) {
        const SourceChannelFile& entry = entries[i];
        const std::string name =
            EssenceFileName(blk.values.trackTag, blk.index, true, blk.values.baseName, entry.suffix + ".wav");
        const std::string path = EssencePath(s, name);
        complete = WriteEssence(s, path, channels[size_t(entry.sourceChannel)], timeRef);
        if (!complete) break;
        written.push_back(path);
        AddFillChunkClips(s.table, blk.values, blk.voice, s.clock, place, path, name, entry.seat);
    }
    if (complete) return true;
    // All or nothing: one failed channel takes back the clips and files of the others and the
    // gain, so that the next way does not lay the same block down a second time beside a partial
    // set.
    RollBackTable(s, mark);
    DeleteEssenceFiles(written);
    blk.values.gainFactor = 1.0f;
    std::printf("%s", kFillFanOutRolledBackLine);
    return false;
}

// Way 2: the source region with handles, one file per source channel.
bool SourceNativeChannels(SessionExportState& s, BlockEssence& blk) {
    const ResultBlock& layer = blk.layer;
    const ClipSourcePlan& plan = s.tracks.clips[size_t(blk.index)];
    // The region is written as it runs in the source, forward and in one piece, so reversed layers
    // and those built in other ways are left to later ways.
    if (!plan.sourceNative || IsFillAlloyOrScatter(layer) || layer.reversed || layer.filepath.empty()) return false;
    const float h = HandleSeconds(s.in);
    std::vector<std::vector<float>> channels;
    int head = 0, count = 0;
    // Refused as well when the channel count differs from the plan, since the entries below pick
    // channels by the planned numbers.
    if (!ReadSourceChannels(layer.filepath, layer.sourceOffset, layer.sourceDuration, h, h, s.in.sampleRate, channels,
                            head, count) ||
        channels.empty() || channels[0].empty() || count != plan.layout.channelCount) {
        return false;
    }
    std::vector<std::vector<float>*> all;
    for (std::vector<float>& c : channels) all.push_back(&c);
    // The inner call resamples the channels before the head is scaled. Everything after this line,
    // the sample counts included, is in pitched frames.
    const int64_t pitchedHead = PitchedHead(head, PitchBuffers(layer, all));
    const double timeRef = HandleTimeReference(blk, pitchedHead, s.in.sampleRate);
    const std::vector<SourceChannelFile> entries = PlanSourceChannelFiles(s, blk, plan.layout);
    blk.values.gainFactor = SourceNativeGain(blk, entries.size(), plan.layout.channelCount);
    for (const SourceChannelFile& entry : entries) {
        const std::string name =
            EssenceFileName(blk.values.trackTag, blk.index, false, blk.values.baseName, entry.suffix + ".wav");
        const std::string path = EssencePath(s, name);
        const std::vector<float>& samples = channels[size_t(entry.sourceChannel)];
        // A channel that could not be written gets no clip while the others keep theirs. The way
        // still counts as taken, so no later way adds the block again.
        if (!WriteEssence(s, path, samples, timeRef)) continue;
        AddEssenceClip(s.table, blk.values, layer, blk.voice, s.clock, path, name, int64_t(samples.size()),
                       pitchedHead, entry.seat);
    }
    return true;
}

// Way 3: one file per speaker of a surround delivery track.
bool SurroundTrack(SessionExportState& s, BlockEssence& blk) {
    // Export by source channels keeps blocks out of this way, and tracks with fewer than three
    // channels are left to the pair and mono ways.
    if (s.in.exportAAFSourceChannels) return false;
    const auto slot = s.tracks.slotChannels.find(blk.layer.track);
    if (slot == s.tracks.slotChannels.end() || slot->second < kSurroundSlotChannels) return false;
    return ExportMultichannelEssence(s, blk);
}

// Way 4: one whole-source file, or pair, played by the fill chunks.
bool FillChunksFromSource(SessionExportState& s, BlockEssence& blk) {
    const ResultBlock& layer = blk.layer;
    if (!s.in.exportFillVirtual || !HasFillChunks(layer, blk.voice)) return false;
    std::vector<float> left, right;
    int head = 0;
    bool multi = false;
    bool rightIsCopy = false;
    if (blk.stereoOut) {
        if (!ReadSourceStereoPair(layer.filepath, 0.0f, kWholeSourceSeconds, 0.0f, 0.0f, s.in.sampleRate, left, right,
                                  head, multi)) {
            return false;
        }
        // Without a real second channel the right side will be a copy of the left. The gain for
        // that applies only when the voice is mono too.
        rightIsCopy = !multi || right.empty();
        if (rightIsCopy && blk.monoVoice) blk.values.gainFactor = kPairFromMonoGain;
    } else if (!ReadSourceDownmix(layer.filepath, 0.0f, kWholeSourceSeconds, 0.0f, 0.0f, s.in.sampleRate, left,
                                  head)) {
        return false;
    }
    if (left.empty()) return false;
    std::vector<std::vector<float>*> pitched{&left};
    if (blk.stereoOut && !rightIsCopy) pitched.push_back(&right);
    const double ratio = PitchBuffers(layer, pitched);
    // Copied after the pitch, so both sides hold the same resampled audio and the work is done
    // once.
    if (rightIsCopy && blk.stereoOut) right = left;
    const FillChunkPlacement place = MakeFillChunkPlacement(layer, blk.voice, s.clock, 1.0 / ratio, int64_t(left.size()));
    const double timeRef = blk.startSec + double(layer.startTime);
    const BlockClipValues& v = blk.values;
    if (!blk.stereoOut) {
        const std::string name = EssenceFileName(v.trackTag, blk.index, true, v.baseName, blk.monoSuffix + ".wav");
        const std::string path = EssencePath(s, name);
        if (!WriteEssence(s, path, left, timeRef)) return false;
        AddFillChunkClips(s.table, v, blk.voice, s.clock, place, path, name,
                          SeatForPairChannel(s.tracks, s.groups, layer, 0, false));
        return true;
    }
    const std::string nameL = EssenceFileName(v.trackTag, blk.index, true, v.baseName, ".L.wav");
    const std::string nameR = EssenceFileName(v.trackTag, blk.index, true, v.baseName, ".R.wav");
    // Both files are written before any clip is added. If the right one fails, removing the left
    // file is enough and the table needs no roll-back.
    std::vector<std::string> written{EssencePath(s, nameL)};
    if (!WriteEssence(s, written[0], left, timeRef)) return false;
    if (!WriteEssence(s, EssencePath(s, nameR), right, timeRef)) {
        DeleteEssenceFiles(written);
        return false;
    }
    AddFillChunkClips(s.table, v, blk.voice, s.clock, place, written[0], nameL,
                      SeatForPairChannel(s.tracks, s.groups, layer, 0, true));
    AddFillChunkClips(s.table, v, blk.voice, s.clock, place, EssencePath(s, nameR), nameR,
                      SeatForPairChannel(s.tracks, s.groups, layer, 1, true));
    return true;
}

// Adds the clip only once the file is written, so the table gets no row for a failed write.
// Nothing is returned: the caller goes on with the other side of a pair.
void WriteClipFile(SessionExportState& s, const BlockEssence& blk, const std::string& suffix,
                   const std::vector<float>& samples, double timeRef, int64_t head, SessionSeat seat,
                   const std::string& description = {}) {
    const std::string name = EssenceFileName(blk.values.trackTag, blk.index, false, blk.values.baseName, suffix);
    const std::string path = EssencePath(s, name);
    if (!WriteEssence(s, path, samples, timeRef, description)) return;
    AddEssenceClip(s.table, blk.values, blk.layer, blk.voice, s.clock, path, name, int64_t(samples.size()), head,
                   seat);
}

// Way 5 with handles: the region read again, reversed and pitched like the layer.
void WriteRegionWithHandles(SessionExportState& s, BlockEssence& blk, std::vector<float>& left,
                            std::vector<float>& right, int64_t head, int64_t body, bool multi) {
    const ResultBlock& layer = blk.layer;
    // Reversing swaps the handles. With 10 frames of head, 60 of body and 30 of tail, the new head
    // is 100 - 60 - 10 = 30. This has to happen before the pitch, because head and body still
    // count unpitched frames.
    if (layer.reversed) {
        std::reverse(left.begin(), left.end());
        std::reverse(right.begin(), right.end());
        // The former tail now lies before the clip.
        head = std::max<int64_t>(0, int64_t(left.size()) - body - head);
    }
    const bool rightIsCopy = blk.stereoOut && (!multi || right.empty());
    if (rightIsCopy && blk.monoVoice) blk.values.gainFactor = kPairFromMonoGain;
    std::vector<std::vector<float>*> pitched{&left};
    if (blk.stereoOut && !rightIsCopy) pitched.push_back(&right);
    head = PitchedHead(head, PitchBuffers(layer, pitched));
    // As in way 4, the copy waits until the left side is pitched.
    if (rightIsCopy) right = left;
    const double timeRef = HandleTimeReference(blk, head, s.in.sampleRate);
    if (!blk.stereoOut) {
        WriteClipFile(s, blk, blk.monoSuffix + ".wav", left, timeRef, head,
                      SeatForPairChannel(s.tracks, s.groups, layer, 0, false));
        return;
    }
    WriteClipFile(s, blk, ".L.wav", left, timeRef, head, SeatForPairChannel(s.tracks, s.groups, layer, 0, true));
    WriteClipFile(s, blk, ".R.wav", right, timeRef, head, SeatForPairChannel(s.tracks, s.groups, layer, 1, true));
}

// Frames a streamed read of the voice reaches: its output frames when it
// plays at a ratio, else its source frames.
int64_t SourceReach(const CachedAudio& voice) {
    return voice.ratio != 1.0 ? int64_t(voice.frames) : voice.sourceFrames;
}

// A held voice reads on through its source only where that read plays as the
// voice does: segments laid out to its last frame, and neither reversed nor
// pitched, since the read runs forward at the source's own pitch.
bool VoiceHasSource(const CachedAudio& voice, const ResultBlock& layer) {
    if (!voice.pagedSource && !voice.nativeEntry) return false;
    // Every segment needs its frame count; without segments, or with lists of different length,
    // the read has no layout to follow.
    if (voice.streamSegments.empty() || voice.segmentFrames.size() != voice.streamSegments.size()) return false;
    if (SourceReach(voice) < int64_t(voice.length)) return false;
    return !layer.reversed && SemitonesToRatio(layer.pitchShift) == 1.0;
}

} // namespace

// Gives the voice's full length in left and, when wanted, right. False means some frames could not
// be read, and the buffers must then not be shipped. rightFilled says whether the second channel
// runs throughout; where it is false, right may be partly or wholly silent and the caller has to
// use left for both sides. A negative length counts as zero.
bool ReadVoiceChannels(const CachedAudio& voice, const ResultBlock& layer, int32_t sampleRate, bool wantRight,
                       std::vector<float>& left, std::vector<float>& right, bool& rightFilled) {
    const size_t n = size_t(std::max(voice.length, 0));
    left.assign(n, 0.0f);
    right.assign(wantRight ? n : 0, 0.0f);
    rightFilled = wantRight;
    if (voice.streamed) {
        VoiceSpanReader reader(voice, sampleRate, false);
        // The reader decides how long each span is, so the loop advances by what it was given.
        for (int32_t start = 0; size_t(start) < n;) {
            const int32_t len = reader.NextSpan(start);
            // Frames that could not be read would ship as silence.
            if (len <= 0) return false;
            std::copy_n(reader.left, len, left.begin() + start);
            if (wantRight && reader.right != nullptr) std::copy_n(reader.right, len, right.begin() + start);
            // One span without a second channel settles it for the whole voice, even if others had
            // one.
            if (reader.right == nullptr) rightFilled = false;
            start += len;
        }
        // A span can arrive with frames missing inside it; the reader counts these, and a single
        // one fails the read.
        return reader.unreadFrames == 0;
    }
    // A held voice keeps what it holds; frames past its first channel come
    // from its source as the voice would play them, never as silence.
    const size_t held = std::min(n, voice.samplesLeft.size());
    // Limited to what the first channel holds. With 48000 frames on the left and 100 on the right,
    // the 100 are copied, but rightFilled turns false.
    const size_t heldRight = wantRight ? std::min(held, voice.samplesRight.size()) : 0;
    std::copy_n(voice.samplesLeft.begin(), held, left.begin());
    std::copy_n(voice.samplesRight.begin(), heldRight, right.begin());
    // A second channel short of the first plays as none: it is not read on.
    rightFilled = wantRight && heldRight == held;
    if (held == n) return true;
    if (!VoiceHasSource(voice, layer)) return false;
    // The second channel goes on past the held frames only if it kept pace so far and the source
    // has one. Otherwise the render gets null for it and its remainder stays zero.
    rightFilled = rightFilled && voice.HasStereoSource();
    std::vector<float> scratchLeft, scratchRight;
    int64_t unread = 0;
    for (size_t start = held; start < n;) {
        // At most one span's worth at a time; the last pass takes the remainder.
        const int32_t len = int32_t(std::min<size_t>(n - start, size_t(kVoiceSpanFrames)));
        // Missing frames are summed over all spans, so the loop runs to its end and one lost frame
        // anywhere still makes the result false.
        unread += voice.RenderSpanForExport(left.data() + start, rightFilled ? right.data() + start : nullptr,
                                            int64_t(start), len, scratchLeft, scratchRight);
        start += size_t(len);
    }
    return unread == 0;
}

namespace {

// The first two handle channels become their mean, as a pair's body does.
void FoldHandlesToMean(FoldCompHandles& handles) {
    // Head and tail are handled apart, as one may have two channels and the other one. Channels
    // from the third on are dropped with the second.
    for (std::vector<std::vector<float>>* part : {&handles.head, &handles.tail}) {
        if (part->size() < 2) continue;
        std::vector<float>& a = (*part)[0];
        const std::vector<float>& b = (*part)[1];
        for (size_t i = 0; i < a.size() && i < b.size(); ++i) a[i] = (a[i] + b[i]) * 0.5f;
        part->resize(1);
    }
}

// Way 5 from the voice: its render as it plays, fold comps with handles
// rendered from their members.
void WriteCachedRender(SessionExportState& s, BlockEssence& blk) {
    const ResultBlock& layer = blk.layer;
    const CachedAudio& voice = blk.voice;
    std::vector<float> left, right;
    bool rightFilled = false;
    // Without complete audio the block gets a note in the export's failures and neither file nor
    // clip.
    if (!ReadVoiceChannels(voice, layer, s.in.sampleRate, blk.stereoIn, left, right, rightFilled)) {
        NoteExportFailure("no audio for '" + layer.name + "' (" + SourceFileName(layer) + ")");
        return;
    }
    const bool named = layer.procMode == ProcAlloy || layer.procMode == ProcScatter;
    const std::string description = named ? layer.name : std::string();
    FoldCompHandles handles;
    // Only fold comps get handles here; for other layers the file starts and ends with the voice
    // itself.
    if (s.in.exportWithHandles && layer.foldState == FoldComp && s.in.mixer != nullptr) {
        handles = RenderFoldCompHandles(*s.in.blocks, blk.index, voice, *s.in.mixer, s.in.sampleRate,
                                        s.in.handleDuration, 0.0f, &s.voices.firstVoiceWithAudio);
    }
    const int64_t frames = voice.length;
    // Only a second channel that runs throughout plays as one.
    const bool pairIn = blk.stereoIn && rightFilled;
    // A pair folded to its mean takes its handles folded the same way.
    const bool foldPair = !blk.stereoOut && pairIn;
    if (foldPair) FoldHandlesToMean(handles);
    const int64_t head = handles.headLength;
    const double timeRef = HandleTimeReference(blk, head, s.in.sampleRate);
    if (blk.stereoOut) {
        // The left side will be heard from both files, so a mono voice takes the pair-from-mono
        // gain.
        if (!pairIn && blk.monoVoice) blk.values.gainFactor = kPairFromMonoGain;
        const std::vector<float>& rightSource = pairIn ? right : left;
        WriteClipFile(s, blk, ".L.wav", JoinHandles(left, frames, 0, handles), timeRef, head,
                      SeatForPairChannel(s.tracks, s.groups, layer, 0, true), description);
        // A mono comp written as a pair has one handle channel for both sides.
        const size_t handleChannels = std::max(handles.head.size(), handles.tail.size());
        const int32_t rightHandle = handleChannels >= 2 ? 1 : 0;
        WriteClipFile(s, blk, ".R.wav", JoinHandles(rightSource, frames, rightHandle, handles), timeRef, head,
                      SeatForPairChannel(s.tracks, s.groups, layer, 1, true), description);
        return;
    }
    // The same mean FoldHandlesToMean gave the handles, so the level does not jump where they join
    // the body: 0.5 and 0.3 give 0.4.
    if (foldPair) {
        for (size_t i = 0; i < size_t(frames); ++i) left[i] = (left[i] + right[i]) * 0.5f;
    }
    WriteClipFile(s, blk, blk.monoSuffix + ".wav", JoinHandles(left, frames, 0, handles), timeRef, head,
                  SeatForPairChannel(s.tracks, s.groups, layer, 0, false), description);
}

// Way 5: stereo or mono.
void StereoOrMono(SessionExportState& s, BlockEssence& blk) {
    const ResultBlock& layer = blk.layer;
    // FillChunksFromSource may have set the pair gain before it gave up; left in place it would
    // change the level of the clips written here.
    blk.values.gainFactor = 1.0f;
    // These do not get handles by reading the source region again. Fold comps receive theirs in
    // WriteCachedRender, from their members.
    const bool noHandles = IsFillAlloyOrScatter(layer) || layer.foldState == FoldComp;
    if (s.in.exportWithHandles && !noHandles) {
        const float h = HandleSeconds(s.in);
        std::vector<float> left, right;
        int head = 0, body = 0;
        bool multi = false;
        // The body length comes back too, because a reversed region needs it to find its new head.
        const bool read =
            blk.stereoOut
                ? ReadSourceStereoPair(layer.filepath, layer.sourceOffset, layer.sourceDuration, h, h, s.in.sampleRate,
                                       left, right, head, multi, &body)
                : ReadSourceDownmix(layer.filepath, layer.sourceOffset, layer.sourceDuration, h, h, s.in.sampleRate,
                                    left, head, &body);
        if (read && !left.empty()) {
            WriteRegionWithHandles(s, blk, left, right, head, body, multi);
            return;
        }
        // The block is still delivered, without handles, from its voice; the report counts it and
        // the log names the source.
        CountClipFromCache();
        std::printf("[Export] AAF: source '%s' could not be re-read for handles - clip %d ships its cached render "
                    "(no handles)\n",
                    SourceFileName(layer).c_str(), blk.index);
    }
    WriteCachedRender(s, blk);
}

// Drops everything but ASCII letters, digits, "-" and "_", then stops at the limit: "Front Left
// (L)" becomes "FrontLeftL". A name with nothing left, such as the "?" of an unnamed role, becomes
// "ch", which is why names can collide.
std::string CleanChannelName(const std::string& name) {
    std::string out;
    for (char c : name) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_';
        if (keep && out.size() < kChannelNameChars) out += c;
    }
    return out.empty() ? std::string("ch") : out;
}

// Channels cleaned to one name would write one file and lose all but the
// last; each repeat takes its channel number, the base shortened to fit.
void MakeChannelNamesDistinct(std::vector<std::string>& names) {
    // Each name is numbered at most once, which also bounds the loop: a pass that changes nothing
    // ends it.
    std::vector<char> numbered(names.size(), 0);
    // Another pass is needed because a new name can meet an existing one: "L", "L", "L-1" becomes
    // "L-1", "L-2", "L-1" and then "L-1", "L-2", "L-1-3".
    for (bool changed = true; changed;) {
        changed = false;
        // Repeats are all found before any is renamed. Renaming on the way would make the last of
        // them look unique and leave it without a number.
        std::vector<char> repeated(names.size(), 0);
        for (size_t k = 0; k < names.size(); ++k) {
            repeated[k] = !numbered[k] && std::count(names.begin(), names.end(), names[k]) > 1;
        }
        for (size_t k = 0; k < names.size(); ++k) {
            if (!repeated[k]) continue;
            const std::string suffix = "-" + std::to_string(k + 1);
            const size_t room = kChannelNameChars > suffix.size() ? kChannelNameChars - suffix.size() : 0;
            names[k] = CutUtf8(names[k], room) + suffix;
            numbered[k] = 1;
            changed = true;
        }
    }
}

// Roles from L to Rtr have names of their own. A channel without a role takes its B-format letter
// or its number counted from 1, and any other role gives "?". The letter lookup is in range
// because it asks for exactly four channels.
std::string ChannelNameForRole(int32_t role, int32_t channel, bool bFormat, int32_t channelCount) {
    if (role >= kRoleL && role <= kRoleRtr) return ChannelRoleName(role);
    if (role == kRoleNone) {
        if (bFormat && channelCount == kBFormatChannels) return kBFormatNames[channel];
        return std::to_string(channel + 1);
    }
    return "?";
}

// Essence written silent although the voice or its layer's sources sound
// is a fault, never a delivery: its files go, its clips leave the table, and
// the run's notes name the layer and its files.
void DropSilentEssence(SessionExportState& s, const BlockEssence& blk, const TableMark& mark) {
    // Only the files that became clips count, each as last written: a way
    // that gave up removed its own.
    const std::set<std::string> clips = EssencePaths(s.table, mark.rows);
    // Keyed by path, so a file written twice for this block is judged by its later peak.
    std::map<std::string, float> writes;
    for (const auto& [path, peak] : s.blockWrites)
        if (clips.count(path) != 0) writes[path] = peak;
    s.blockWrites.clear();
    // Silent means a peak of zero in every file. One sounding channel keeps the whole block, so a
    // set with some silent speakers stays.
    const bool silent = std::none_of(writes.begin(), writes.end(), [](const auto& w) { return w.second > 0.0f; });
    // The test for no writes is needed because none_of holds for an empty list and would report
    // silence where nothing was written.
    if (writes.empty() || !silent || !VoiceOrLayerSounds(blk.voice, &blk.layer)) return;
    std::vector<std::string> paths;
    for (const auto& w : writes) paths.push_back(w.first);
    NoteSilentEssence(s, blk.layer.name, paths, "removed");
    DeleteEssenceFiles(paths);
    RollBackTable(s, mark);
}

} // namespace

// Logs a line per file but adds one note for the run, naming the first file and counting the rest:
// three paths give the first name "and 2 more". The session keeps just the first such note as its
// fault.
void NoteSilentEssence(SessionExportState& s, const std::string& owner, const std::vector<std::string>& paths,
                       const char* fate) {
    if (paths.empty()) return;
    for (const std::string& path : paths)
        std::printf("[Export] AAF: FAULT - %s came out silent although its sources are not - %s\n", path.c_str(),
                    fate);
    std::string files = FileNameFromPath(paths.front());
    if (paths.size() > 1) files += " and " + std::to_string(paths.size() - 1) + " more";
    const std::string note = "fault: the essence of " + owner + " (" + files +
                             ") came out silent although its sources are not, not delivered";
    AppendExportNote(note);
    if (s.silentFault.empty()) s.silentFault = note;
}

void SetEssenceFileWriterForTests(EssenceFileWriter writer) {
    gEssenceWriter.store(writer != nullptr ? writer : &WriteBWFClipMono);
}

// The index comes before the two setters, which look the block up by it, and the mark before the
// ways, so that a silent result can be cut out of the table whole. True means that the block went
// through the pair-or-mono way, whether or not it ended up with clips.
bool ExportBlockEssence(SessionExportState& s, int32_t block, const CachedAudio& voice) {
    BlockEssence blk((*s.in.blocks)[size_t(block)], voice);
    blk.index = block;
    SetClipWriterForBlock(s, blk);
    SetBlockValues(s, blk);
    const TableMark mark = MarkTable(s);
    s.blockWrites.clear();
    // The order is the priority: || stops at the first way that takes the block, so the later ones
    // neither read nor write anything.
    const bool pairPath = !(SourceNativeFill(s, blk) || SourceNativeChannels(s, blk) || SurroundTrack(s, blk) ||
                            FillChunksFromSource(s, blk));
    if (pairPath) StereoOrMono(s, blk);
    DropSilentEssence(s, blk, mark);
    return pairPath;
}

// Lays out head, body and tail in one buffer: 480, 48000 and 480 frames give 48960, with the body
// from frame 480. The lengths in handles decide the size, so a missing channel or a short part
// leaves silence there and the body keeps its place, in step with the head passed for the clip.
std::vector<float> JoinHandles(const std::vector<float>& samples, int64_t frames, int32_t channel,
                               const FoldCompHandles& handles) {
    const int64_t head = handles.headLength;
    const int64_t tail = handles.tailLength;
    std::vector<float> out(size_t(head + frames + tail), 0.0f);
    if (size_t(channel) < handles.head.size()) {
        const std::vector<float>& h = handles.head[size_t(channel)];
        std::copy_n(h.begin(), std::min<size_t>(h.size(), size_t(head)), out.begin());
    }
    std::copy_n(samples.begin(), std::min<size_t>(samples.size(), size_t(frames)), out.begin() + head);
    if (size_t(channel) < handles.tail.size()) {
        const std::vector<float>& t = handles.tail[size_t(channel)];
        std::copy_n(t.begin(), std::min<size_t>(t.size(), size_t(tail)), out.begin() + head + frames);
    }
    return out;
}

std::vector<SourceChannelFile> PlanSourceChannelFiles(const SessionExportState& s, const BlockEssence& blk,
                                                      const SourceChannelLayout& layout) {
    const int32_t track = blk.layer.track;
    std::vector<SourceChannelFile> entries;
    // A single channel with two centre seats is planned as two files, both reading source channel
    // 0. Otherwise it goes to its centre seat or, without one, to the session track of channel 0.
    if (layout.channelCount == 1) {
        const std::vector<SessionSeat> seats = SeatsForRole(s.tracks, track, kRoleC, true);
        if (seats.size() == 2) return {{0, seats[0], ".L"}, {0, seats[1], ".R"}};
        const SessionSeat seat = seats.empty() ? SessionTrackForChannel(s.tracks, s.groups, track, 0) : seats[0];
        return {{0, seat, blk.monoSuffix}};
    }
    const auto plan = s.tracks.plans.find(track);
    for (int32_t k = 0; k < layout.channelCount; ++k) {
        const std::string& channelName = size_t(k) < layout.names.size() ? layout.names[size_t(k)] : std::string();
        const int32_t role = size_t(k) < layout.roles.size() ? layout.roles[size_t(k)] : kRoleNone;
        SourceChannelFile entry{k, {}, "." + channelName};
        // A seat is looked for by role first, then by a track named after the channel, and last by
        // the channel's position, so every channel ends up with an entry.
        const std::vector<SessionSeat> seats = SeatsForRole(s.tracks, track, role, false);
        if (!seats.empty()) {
            entry.seat = seats[0];
        } else if (plan != s.tracks.plans.end() && plan->second.namedTracks.count(channelName) != 0) {
            entry.seat = {plan->second.namedTracks.at(channelName), 0};
        } else {
            entry.seat = SessionTrackForChannel(s.tracks, s.groups, track, k);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// A file that cannot be opened gives the default layout. Otherwise roles and names hold exactly
// one entry per channel, and the names are fit for file names and distinct.
SourceChannelLayout ReadSourceChannelLayout(const std::string& path) {
    SourceChannelLayout out;
    SoundReader file;
    if (!OpenSoundReader(path, file)) return out;
    const int32_t n = std::max(1, file.info.channels);
    out.channelCount = n;
    std::vector<std::string> names;
    const ChannelRoles map =
        ChannelFromName(file.handle, path, n, ChannelOrderFallback(), InterpretationForPath(path), &names);
    out.roles = map.roles;
    // The role list is brought to the channel count; channels it did not cover have no role.
    out.roles.resize(size_t(n), kRoleNone);
    out.bFormat = map.ambisonic && n == kBFormatChannels;
    // Four channels that neither a known order, nor ambisonics, nor a discrete layout explains.
    out.undetermined = n == kBFormatChannels && !map.known && !map.ambisonic && !map.discrete;
    // Clearing the roles makes the naming below fall to W, Y, Z, X for B-format, or to 1 to 4 when
    // the layout is undetermined and the file brings no names.
    if (out.bFormat || out.undetermined) out.roles.assign(size_t(n), kRoleNone);
    out.names.resize(size_t(n));
    for (int32_t k = 0; k < n; ++k) {
        // Names from the file count only when there is one for each channel; a partial list could
        // put a name on the wrong channel.
        const std::string raw = names.size() == size_t(n) ? names[size_t(k)]
                                                          : ChannelNameForRole(out.roles[size_t(k)], k, out.bFormat, n);
        out.names[size_t(k)] = CleanChannelName(raw);
    }
    // Must follow the cleaning, which is what can make two names equal. PlanSourceChannelFiles
    // uses them as file suffixes.
    MakeChannelNamesDistinct(out.names);
    return out;
}
