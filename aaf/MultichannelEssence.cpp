/*
 * Writes mono files, one per channel, for a block on a surround track and appends their clips to
 * the essence table. ExportMultichannelEssence works out the track's speaker layout and tries
 * three ways in turn: rendered Scatter stems, the voice's own stems, and last the voice's signal
 * panned over the speakers. A step first writes its files into a shared pending list; FinishStep
 * then turns them into clips together or deletes them, so the table does not end up with part of a
 * block. A failed write among the voice's own stems ends the block instead of passing on to
 * panning.
 */
#include "aaf/MultichannelEssence.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/LayerExportRole.h"
#include "core/TrackLayout.h"
#include "delivery/SpeakerLayout.h"
#include "delivery/render/SourceRegionRead.h"
#include "delivery/render/VoiceLayoutGains.h"
#include "engine/AudioMixerState.h"
#include "engine/DeliveryStems.h"
#include "engine/SpeakerGains.h"
#include "library/AudioFileHelpers.h"
#include "library/AudioFileInfo.h"
#include "library/ChannelRoles.h"

namespace {

constexpr int32_t kSevenOneChannels = 8;
constexpr int32_t kFewestSurroundSourceChannels = 3;
// A negative handle length asks for all the source there is.
constexpr double kUnboundedHandleSeconds = 1.0e9;
// Only an unpitched layer renders the same middle from a longer region.
constexpr float kUnpitchedSemitones = 0.01f;
// A longer render is trusted when every 97th frame of its middle matches the voice.
constexpr int32_t kMiddleCheckStride = 97;
constexpr float kMiddleTolerance = 0.001f;
// A region counts as the voice's length within two frames.
constexpr double kRegionSlackFrames = 2.0;

// A file already written that has no clip yet. slot is its channel within the session track,
// frames its full length with handles, and head the samples that come before the clip's own start.
struct PendingFile {
    std::string path;
    std::string name;
    int32_t slot = 0;
    int64_t frames = 0;
    int64_t head = 0;
};

// What the steps of one block share.
struct SurroundBlock {
    SurroundBlock(SessionExportState& state, BlockEssence& block) : s(state), blk(block) {}
    SessionExportState& s;
    BlockEssence& blk;
    int32_t ch = 0;
    SpeakerLayout layout;
    int32_t n = 0;
    float lfeSend = 0.0f;
    std::vector<PendingFile> pending;
};

// kNotApplicable lets the next step try, while kFailed ends the block: the step did apply, but its
// files could not be written.
enum class StepResult { kFinished, kFailed, kNotApplicable };

// Tracks of eight channels or more look up the layer's role as 7.1, smaller ones as 5.1. A layer
// whose role has no LFE share sends nothing there.
float LfeSend(const ResultBlock& layer, int32_t slotChannels) {
    const int32_t format = slotChannels >= kSevenOneChannels ? ChannelFormat71 : ChannelFormat51;
    return BlockExportRole(layer, format).lfe ? kLfeRoleSend : 0.0f;
}

// The channel of a combined session track in film order, else the layout's.
int32_t CombinedSlot(const SurroundBlock& b, int32_t role, int32_t index) {
    if (!b.blk.combinedFirst) return index;
    const int32_t film = CombinedChannelIndex(role, b.ch);
    return film >= 0 ? film : index;
}

int32_t LayoutIndexOfRole(const SurroundBlock& b, int32_t role) {
    for (int32_t i = 0; i < b.n; ++i) {
        if (b.layout.roles[size_t(i)] == role) return i;
    }
    return -1;
}

// The file joins the pending list only after its write succeeds. Its frame count comes from the
// samples themselves, so any handles joined on are included.
bool WritePending(SurroundBlock& b, const std::string& suffix, const std::vector<float>& samples, double timeRef,
                  int32_t slot, int64_t head) {
    const BlockClipValues& v = b.blk.values;
    const std::string name = EssenceFileName(v.trackTag, b.blk.index, false, v.baseName, suffix + ".wav");
    const std::string path = EssencePath(b.s, name);
    if (!WriteEssence(b.s, path, samples, timeRef)) return false;
    b.pending.push_back({path, name, slot, int64_t(samples.size()), head});
    return true;
}

// The step's files become clips only when every one was written; otherwise
// none of them stays.
bool FinishStep(SurroundBlock& b, bool ok) {
    // A step that wrote nothing also counts as failed, so success here means at least one clip was
    // added.
    if (ok && !b.pending.empty()) {
        for (const PendingFile& f : b.pending) {
            AddEssenceClip(b.s.table, b.blk.values, b.blk.layer, b.blk.voice, b.s.clock, f.path, f.name,
                           f.frames, f.head, SessionTrackForChannel(b.s.tracks, b.s.groups, b.blk.layer.track, f.slot));
        }
        b.pending.clear();
        return true;
    }
    std::vector<std::string> paths;
    for (const PendingFile& f : b.pending) paths.push_back(f.path);
    DeleteEssenceFiles(paths);
    b.pending.clear();
    return false;
}

// Step 1: the stems the renderer places a Scatter layer into.
bool ScatterStems(SurroundBlock& b) {
    const ResultBlock& layer = b.blk.layer;
    const CachedAudio& voice = b.blk.voice;
    if (layer.procMode != ProcScatter) return false;
    const ScatterPlacement place{voice.scatterX, voice.scatterY, voice.scatterZ, voice.scatterW, voice.panElevation};
    std::vector<std::vector<float>> stems;
    bool bFormat = false;
    // B-format stems are turned down because their channels are sound-field components, not
    // speakers, and could not be named or placed by role.
    if (!RenderBlockStems(layer, b.s.in.sampleRate, SpeakerRoles(b.layout.roles), b.layout.ambisonic, place,
                          voice.scatterScaleType, voice.scatterScaleRoot, stems, bFormat) ||
        bFormat) {
        return false;
    }
    const double timeRef = HandleTimeReference(b.blk, 0, b.s.in.sampleRate);
    bool ok = true;
    for (int32_t i = 0; ok && i < std::min<int32_t>(b.n, int32_t(stems.size())); ++i) {
        std::vector<float>& stem = stems[size_t(i)];
        // Cut or padded with silence to the voice's length, so the block's files are equally long
        // whatever the renderer returned.
        stem.resize(size_t(std::max(voice.length, 0)), 0.0f);
        const int32_t role = b.layout.roles[size_t(i)];
        ok = WritePending(b, LayoutChannelSuffix(b.layout.roles, i), stem, timeRef, CombinedSlot(b, role, i), 0);
    }
    return FinishStep(b, ok);
}

// Points at the voice's channels without copying them, so the voice must outlive the result and
// keep its channels unchanged.
RoledStems BorrowStems(const CachedAudio& voice) {
    RoledStems out;
    out.frames = voice.length;
    out.roles.assign(voice.nativeRoles.begin(), voice.nativeRoles.end());
    out.borrowed = &voice.nativeChannels;
    return out;
}

// A source with rear surrounds and no side ones plays them as its sides.
void CountRearAsSides(std::vector<int32_t>& roles) {
    const auto has = [&roles](int32_t r) { return std::find(roles.begin(), roles.end(), r) != roles.end(); };
    // A source that has any side channel is left alone; renaming its rears would give two stems
    // the same role.
    if (!(has(kRoleLrs) || has(kRoleRrs)) || has(kRoleLs) || has(kRoleRs)) return;
    for (int32_t& r : roles) {
        if (r == kRoleLrs) r = kRoleLs;
        if (r == kRoleRrs) r = kRoleRs;
    }
}

// The stems are the layout's first n channels, each exactly once.
bool StemsMatchLayout(const SurroundBlock& b, const std::vector<int32_t>& roles) {
    // Order is not compared. Stems that hold the right roles in another order need no remap,
    // because their session channel is later found by role.
    if (int32_t(roles.size()) != b.n) return false;
    for (int32_t i = 0; i < b.n; ++i) {
        if (std::count(roles.begin(), roles.end(), b.layout.roles[size_t(i)]) != 1) return false;
    }
    return true;
}

// The first member found speaks for the whole comp, and a comp without members sends nothing to
// the LFE.
float MemberLfeSend(const SurroundBlock& b) {
    const std::vector<ResultBlock>& blocks = *b.s.in.blocks;
    for (const ResultBlock& member : blocks) {
        if (member.foldState == FoldMember && member.foldComp == b.blk.index) return LfeSend(member, b.ch);
    }
    return 0.0f;
}

// [from, to) of a stem.
std::vector<float> Slice(const std::vector<float>& stem, int64_t from, int64_t to) {
    // The caller keeps 0 <= from <= to <= the stem's size.
    return std::vector<float>(stem.begin() + ptrdiff_t(from), stem.begin() + ptrdiff_t(to));
}

// Handles cut from a render of the layer over a longer region of its source,
// trusted only when its middle is the voice's own audio. With unbounded
// handles the render is the whole source, so only its handle slices are kept
// (and remapped, the remap being linear) and each stem goes as soon as it is cut.
FoldCompHandles HandlesFromLongerRender(const SurroundBlock& b, const RoledStems& src, bool remapped,
                                        const std::vector<int32_t>& roles) {
    const ResultBlock& layer = b.blk.layer;
    const SessionExportInputs& in = b.s.in;
    const double rate = double(in.sampleRate);
    const int64_t frames = b.blk.voice.length;
    const double hmax = in.handleDuration < 0.0f ? kUnboundedHandleSeconds : double(in.handleDuration);
    AudioFileInfo info;
    const double sourceSeconds = GetAudioFileInfo(layer.filepath, &info) && info.sampleRate >= 1
                                     ? double(info.frames) / double(info.sampleRate)
                                     : 0.0;
    const double clipSeconds = double(frames) / rate;
    const double offset = double(layer.sourceOffset);
    // Each handle is as long as asked for or as the source allows, whichever is less. At 48000
    // with 2 s handles, a 4 s clip at offset 1.5 s in a 10 s file gets a head of 72000 frames and
    // a tail of 96000, so total is 360000.
    const int64_t head = int64_t(std::floor(rate * std::max(0.0, std::min(offset, hmax))));
    const int64_t tail =
        int64_t(std::floor(rate * std::max(0.0, std::min(sourceSeconds - (offset + clipSeconds), hmax))));
    // A render longer than a voice can count gets no handles.
    const int64_t total = head + tail + frames;
    // The last test wants a source region as long as the voice; otherwise the middle of a longer
    // render would not line up with it. Written as a negated less-than, it also refuses a NaN.
    if (sourceSeconds <= 0.0 || (head < 1 && tail < 1) || in.mixer == nullptr ||
        total > int64_t(std::numeric_limits<int32_t>::max()) ||
        !(std::fabs(double(layer.sourceDuration) - clipSeconds) < kRegionSlackFrames / rate)) {
        return {};
    }
    ResultBlock longer = layer;
    // The region starts earlier by the head and lasts for total frames, so the voice's first frame
    // should come out at index head.
    longer.sourceOffset = float(std::max(0.0, offset - double(head) / rate));
    longer.sourceDuration = longer.duration = float(double(total) / rate);
    CachedAudio render;
    render.length = int32_t(total);
    render.duration = longer.duration;
    RenderBlockForAAF(*in.mixer, render, longer, in.sampleRate);
    if (!HasRoledStems(render)) return {};
    std::vector<std::vector<float>>& got = render.nativeChannels;
    // The gain rows are looked up by stem number, so remapping needs one role for each rendered
    // stem.
    const bool remap = remapped && render.nativeRoles.size() == roles.size();
    const std::vector<int32_t> renderRoles(render.nativeRoles.begin(), render.nativeRoles.end());
    std::vector<int32_t> longRoles = renderRoles;
    GainRows gains;
    if (remap) {
        const int32_t count = std::clamp<int32_t>(b.n, 0, int32_t(b.layout.roles.size()));
        longRoles.assign(b.layout.roles.begin(), b.layout.roles.begin() + count);
        RoleGainMatrix(gains, roles, b.layout);
    }
    // Channel c must mean the same speaker in both renders before their samples can be compared or
    // joined.
    if (longRoles != src.roles) return {};
    // The slices below and sampleAt index up to total without further checks, so one stem of
    // another length drops the handles.
    for (const std::vector<float>& stem : got) {
        if (int64_t(stem.size()) != total) return {};
    }
    // Output channel c of the longer render at frame f, remapped as the stems were.
    const auto sampleAt = [&](size_t c, int64_t f) {
        if (!remap) return got[c][size_t(f)];
        float sum = 0.0f;
        for (size_t s = 0; s < got.size() && s < gains.size(); ++s) {
            if (c < gains[s].size() && gains[s][c] != 0.0f) sum += gains[s][c] * got[s][size_t(f)];
        }
        return sum;
    };
    const std::vector<std::vector<float>>& own = src.Stems();
    for (size_t c = 0; c < longRoles.size(); ++c) {
        const int64_t m = c < own.size() ? std::min<int64_t>(int64_t(own[c].size()), frames) : 0;
        // A voice of 192000 frames is compared at 1980 places per channel. One miss is enough to
        // give up the handles, and the clip is then written without them.
        for (int64_t k = 0; k < m; k += kMiddleCheckStride) {
            if (!(std::fabs(sampleAt(c, head + k) - own[c][size_t(k)]) < kMiddleTolerance)) return {};
        }
    }
    RoledStems heads, tails;
    heads.frames = int32_t(head);
    tails.frames = int32_t(tail);
    heads.roles = tails.roles = renderRoles;
    for (std::vector<float>& stem : got) {
        heads.owned.push_back(Slice(stem, 0, head));
        tails.owned.push_back(Slice(stem, head + frames, total));
        // Swapping with an empty vector gives the memory back at once, which clear() need not do.
        std::vector<float>().swap(stem);
    }
    if (remap) {
        heads = RemapStemsToLayout(b.layout, b.n, roles, heads);
        tails = RemapStemsToLayout(b.layout, b.n, roles, tails);
    }
    FoldCompHandles out;
    out.headLength = int32_t(head);
    out.tailLength = int32_t(tail);
    out.head.resize(size_t(b.n));
    out.tail.resize(size_t(b.n));
    for (size_t s = 0; s < heads.owned.size(); ++s) {
        // Handles are stored by layout channel, the index JoinHandles is later given, and not by
        // stem order. A role outside the layout gets no handle.
        const int32_t i = LayoutIndexOfRole(b, heads.roles[s]);
        if (i < 0) continue;
        out.head[size_t(i)] = std::move(heads.owned[s]);
        out.tail[size_t(i)] = std::move(tails.owned[s]);
    }
    return out;
}

// Step 2: the voice's own spatial stems, onto the layout where they differ.
StepResult VoiceStems(SurroundBlock& b) {
    const ResultBlock& layer = b.blk.layer;
    const CachedAudio& voice = b.blk.voice;
    const SessionExportInputs& in = b.s.in;
    const bool comp = layer.foldState == FoldComp;
    if (comp) {
        // A comp is not rendered again here: without stems of its own it goes on to panning.
        if (!HasRoledStems(voice)) return StepResult::kNotApplicable;
    } else if (layer.procMode == ProcAlloy || layer.procMode == ProcScatter || layer.unplayable ||
               layer.filepath.empty() || CachedChannelCount(layer.filepath) < kFewestSurroundSourceChannels) {
        return StepResult::kNotApplicable;
    }

    // Declared outside the branch because src may borrow its channels, which must live until the
    // files are written.
    CachedAudio fresh;
    RoledStems src;
    if (HasRoledStems(voice)) {
        src = BorrowStems(voice);
    } else {
        if (in.mixer == nullptr) return StepResult::kNotApplicable;
        fresh.length = voice.length;
        fresh.duration = voice.duration;
        RenderBlockForAAF(*in.mixer, fresh, layer, in.sampleRate);
        // A render of another length would not fit the clip, so the block goes on to panning
        // instead.
        if (!HasRoledStems(fresh) || fresh.length != voice.length) return StepResult::kNotApplicable;
        src = BorrowStems(fresh);
    }

    // src.roles is what the render says its stems are; roles is what they are taken to be once the
    // file's own layout has been consulted. A difference between the two forces a remap.
    std::vector<int32_t> roles = src.roles;
    bool remapped = false;
    if (!comp) {
        const SourceChannelLayout file = ReadSourceChannelLayout(layer.filepath);
        // The file's layout overrules the render's only when it is certain, is not B-format and
        // has as many channels as there are stems.
        if (file.channelCount == int32_t(roles.size()) && !file.bFormat && !file.undetermined) roles = file.roles;
        CountRearAsSides(roles);
        if (roles != src.roles || !StemsMatchLayout(b, roles)) {
            src = RemapStemsToLayout(b.layout, b.n, roles, src);
            remapped = true;
        }
    }

    FoldCompHandles handles;
    // A comp has no single source region to extend, so its handles are built from its members.
    // Other layers need a longer render, which is tried only for plain or transient-synced audio
    // that is neither reversed nor pitched.
    if (in.exportWithHandles && comp && in.mixer != nullptr) {
        handles = RenderFoldCompHandles(*in.blocks, b.blk.index, voice, *in.mixer, in.sampleRate, in.handleDuration,
                                        MemberLfeSend(b), &b.s.voices.firstVoiceWithAudio);
    } else if (in.exportWithHandles && !comp && in.handleDuration != 0.0f && !layer.reversed &&
               std::fabs(layer.pitchShift) <= kUnpitchedSemitones &&
               (layer.procMode == ProcPlain || layer.procMode == ProcSyncTransient)) {
        handles = HandlesFromLongerRender(b, src, remapped, roles);
    }

    const int64_t frames = voice.length;
    const int64_t head = handles.headLength;
    const double timeRef = HandleTimeReference(b.blk, head, in.sampleRate);
    const std::vector<std::vector<float>>& stems = src.Stems();
    bool ok = true;
    for (size_t i = 0; ok && i < stems.size(); ++i) {
        const int32_t role = i < src.roles.size() ? src.roles[i] : kRoleNone;
        const int32_t found = LayoutIndexOfRole(b, role);
        // A stem whose role the layout lacks keeps its own position, and is dropped when that lies
        // beyond the track's channels.
        const int32_t a = found >= 0 ? found : int32_t(i);
        if (a >= b.n) continue;
        ok = WritePending(b, LayoutChannelSuffix(src.roles, int32_t(i)), JoinHandles(stems[i], frames, a, handles),
                          timeRef, CombinedSlot(b, role, a), head);
    }
    // Failure is reported as kFailed, so the block is not panned afterwards.
    return FinishStep(b, ok) ? StepResult::kFinished : StepResult::kFailed;
}

// Step 3: the voice's signal (or its source region with handles) panned onto
// every speaker, silent ones included.
bool PannedVoice(SurroundBlock& b) {
    const ResultBlock& layer = b.blk.layer;
    const CachedAudio& voice = b.blk.voice;
    const SessionExportInputs& in = b.s.in;
    // These layers are written from the voice's own signal and get no handles.
    const bool noHandles = layer.procMode == ProcFill || layer.procMode == ProcAlloy ||
                           layer.procMode == ProcScatter || layer.foldState == FoldComp || layer.reversed;
    std::vector<float> left, right;
    int64_t head = 0;
    bool read = false;
    bool rightFilled = false;
    if (in.exportWithHandles && !noHandles) {
        if (!layer.filepath.empty()) {
            const float h = HandleSeconds(in);
            int headFrames = 0;
            if (b.blk.stereoIn) {
                bool multi = false;
                read = ReadSourceStereoPair(layer.filepath, layer.sourceOffset, layer.sourceDuration, h, h,
                                            in.sampleRate, left, right, headFrames, multi) &&
                       !left.empty();
                // A source without a second channel plays its left on both sides, so a stereo
                // voice still has a pair to pan.
                if (read && (!multi || right.empty())) right = left;
            } else {
                read = ReadSourceDownmix(layer.filepath, layer.sourceOffset, layer.sourceDuration, h, h,
                                         in.sampleRate, left, headFrames) &&
                       !left.empty();
            }
            if (read) {
                // Both sides are pitched in one call so they stay equally long, and the head count
                // is then converted to the pitched length.
                std::vector<std::vector<float>*> pitched{&left};
                if (!right.empty()) pitched.push_back(&right);
                head = PitchedHead(headFrames, PitchBuffers(layer, pitched));
                rightFilled = !right.empty();
            }
        }
    }
    // Counted once the step's files stand: a later way counts for itself.
    const bool fromCache = in.exportWithHandles && !noHandles && !read;
    if (!read) {
        // The voice's own signal begins at the clip's start, so a head left from the attempt above
        // must not be carried over.
        head = 0;
        // A voice that cannot be read whole goes on to the ways that report it.
        if (!ReadVoiceChannels(voice, layer, in.sampleRate, b.blk.stereoIn, left, right, rightFilled)) return false;
    }
    // Both are needed: a voice marked stereo whose right side was not filled is panned as mono.
    const bool pair = b.blk.stereoIn && rightFilled;
    if (left.empty()) return false;
    const double timeRef = HandleTimeReference(b.blk, head, in.sampleRate);
    const GainRows rows = VoiceOutputChannels(voice, pair, b.layout, 0, b.lfeSend);
    // A missing row or channel counts as gain 0, so rows shorter than the layout give silence.
    const auto gainAt = [&rows](size_t row, int32_t i) {
        return row < rows.size() && size_t(i) < rows[row].size() ? rows[row][size_t(i)] : 0.0f;
    };
    bool ok = true;
    for (int32_t i = 0; ok && i < b.n; ++i) {
        const float gl = gainAt(0, i);
        const float gr = pair ? gainAt(1, i) : 0.0f;
        std::vector<float> buffer(left.size(), 0.0f);
        // A speaker with no gain keeps its zeroed buffer and still gets a full-length file, so the
        // track's channels stay complete.
        if (gl != 0.0f || gr != 0.0f) {
            for (size_t k = 0; k < buffer.size(); ++k) {
                buffer[k] = gl * left[k] + (pair && k < right.size() ? gr * right[k] : 0.0f);
            }
        }
        const int32_t role = b.layout.roles[size_t(i)];
        ok = WritePending(b, LayoutChannelSuffix(b.layout.roles, i), buffer, timeRef, CombinedSlot(b, role, i), head);
    }
    if (!FinishStep(b, ok)) return false;
    if (fromCache) CountClipFromCache();
    return true;
}

} // namespace

// Ambisonic and Scatter stems are left out because their channels cannot be handled by speaker
// role here. The equal counts let callers pair stem i with role i.
bool HasRoledStems(const CachedAudio& voice) {
    return voice.hasNativeChannels && !voice.ambisonic && !voice.scatterStems && !voice.nativeChannels.empty() &&
           voice.nativeRoles.size() == voice.nativeChannels.size();
}

// Takes the roles from the caller rather than from stems.roles, so a source can be reinterpreted
// on the way. Stems are mixed by gain and may share a channel: gains of 0.7 and 0.7 for channels 0
// and 1 turn a sample of 1.0 into 0.7 on each. The result owns its audio, and short stems end in
// silence.
RoledStems RemapStemsToLayout(const SpeakerLayout& layout, int32_t n, const std::vector<int32_t>& roles,
                              const RoledStems& stems) {
    RoledStems out;
    out.frames = stems.frames;
    const int32_t count = std::clamp<int32_t>(n, 0, int32_t(layout.roles.size()));
    out.roles.assign(layout.roles.begin(), layout.roles.begin() + count);
    out.owned.assign(size_t(count), std::vector<float>(size_t(std::max(stems.frames, 0)), 0.0f));
    const std::vector<std::vector<float>>& in = stems.Stems();
    GainRows rows;
    RoleGainMatrix(rows, roles, layout);
    for (size_t s = 0; s < in.size() && s < rows.size(); ++s) {
        const std::vector<float>& gains = rows[s];
        const size_t m = std::min(in[s].size(), size_t(std::max(stems.frames, 0)));
        for (int32_t i = 0; i < count && size_t(i) < gains.size(); ++i) {
            const float g = gains[size_t(i)];
            if (g == 0.0f) continue;
            std::vector<float>& o = out.owned[size_t(i)];
            for (size_t k = 0; k < m; ++k) o[k] += g * in[s][k];
        }
    }
    return out;
}

// Returns false without writing when the layer's track has no channel count in slotChannels, that
// is, when it is not laid out as a multichannel track.
bool ExportMultichannelEssence(SessionExportState& s, BlockEssence& blk) {
    const auto slot = s.tracks.slotChannels.find(blk.layer.track);
    if (slot == s.tracks.slotChannels.end()) return false;
    SurroundBlock b(s, blk);
    b.ch = slot->second;
    b.layout = MakeSpeakerLayout(LayoutCodeForChannels(b.ch));
    // The smaller count wins, so indexing the layout's roles stays in range even if the track has
    // more channels.
    b.n = std::min<int32_t>(b.ch, int32_t(b.layout.roles.size()));
    b.lfeSend = LfeSend(blk.layer, b.ch);
    // Set before any step runs, because AddEssenceClip is handed these values for each clip. The
    // change stays in the caller's block.
    blk.values.gainFactor = 1.0f;
    // A Scatter layer that fails here is not lost: unless it is a comp, the voice's stems do not
    // apply to it and it goes on to panning.
    if (ScatterStems(b)) return true;
    switch (VoiceStems(b)) {
    case StepResult::kFinished:
        return true;
    case StepResult::kFailed:
        return false;
    case StepResult::kNotApplicable:
        break;
    }
    return PannedVoice(b);
}
