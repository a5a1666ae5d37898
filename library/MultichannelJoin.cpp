/*
 * Joins mono channel files into one multichannel WAV, with a sidecar that lists the members.
 * JoinMultichannelWav puts the members in speaker order, checks that they match, interleaves them
 * into a part file and gives it the final name last. The target folder is named by a hash of the
 * members' paths, channels, sizes and times, so an unchanged set finds its earlier join again.
 * PrepareJoinedMultichannel puts a process-wide table and g_joinMutex in front of this, so threads
 * wanting the same set do not write it twice.
 */
#include "library/MultichannelJoin.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sndfile.h>

#include "core/FileIdentityHook.h"
#include "core/FileUtil.h"
#include "core/Hash.h"
#include "core/Paths.h"
#include "core/SoundFileReader.h"
#include "core/TextUtil.h"
#include "library/WavChunkEdits.h"
#include "platform/FileCopy.h"

namespace {
constexpr const char* kDefaultJoinName = "Multichannel";
constexpr const char* kSidecarSuffix = ".wav.members";

std::atomic<int64_t> g_joinedWritten{0};

// Serialises the on-demand joins that write; taken before the group map's mutex.
std::mutex g_joinMutex;

void HashJoinText(uint64_t& h, const std::string& text) {
    h = HashBytesFnv1a(h, text.data(), text.size());
    // 0xFF does not occur in UTF-8 text, so it marks where a field ends: "ab" then "c" hashes
    // differently from "a" then "bc".
    const unsigned char separator = 0xFF;
    h = HashBytesFnv1a(h, &separator, 1);
}

// The sample encoding kept in the joined file, and its bytes per sample.
int JoinedSubtype(int memberFormat, int* bytes) {
    // The mask drops the container bits and leaves the sample encoding. Encodings not listed here
    // are written as 24-bit PCM. The byte count serves only to estimate the file size for the RF64
    // choice.
    switch (memberFormat & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_16: *bytes = 2; return SF_FORMAT_PCM_16;
        case SF_FORMAT_PCM_32: *bytes = 4; return SF_FORMAT_PCM_32;
        case SF_FORMAT_FLOAT: *bytes = 4; return SF_FORMAT_FLOAT;
        case SF_FORMAT_DOUBLE: *bytes = 8; return SF_FORMAT_DOUBLE;
        default: *bytes = 3; return SF_FORMAT_PCM_24;
    }
}

bool Exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// An earlier join of these members that is complete: its sidecar is written
// only after the audio.
bool ReusableJoin(const std::string& target, size_t channels, sf_count_t frames, int rate) {
    // Both files must exist before the audio is opened. The header is then compared with the
    // members, so a file of another shape is written anew.
    if (!Exists(target) || !Exists(MembersFilePath(target))) return false;
    SoundReader joined;
    return OpenSoundReader(target, joined) && joined.info.channels == int(channels) &&
           joined.info.frames == frames && joined.info.samplerate == rate;
}

std::string SidecarText(const std::vector<ChannelMember>& members) {
    std::string text;
    for (const ChannelMember& m : members) {
        text += std::to_string(m.channel);
        text += '\t';
        text += UsableFileId(m.fileId);
        text += '\t';
        text += m.path;
        text += "\r\n";
    }
    return text;
}

bool Fail(std::string& errorText, const char* text) {
    errorText = text;
    return false;
}

// Overloads let CopyMemberBlocks pick the libsndfile call by its sample type.
sf_count_t ReadFrames(SNDFILE* f, int* to, sf_count_t n) { return sf_readf_int(f, to, n); }
sf_count_t ReadFrames(SNDFILE* f, double* to, sf_count_t n) { return sf_readf_double(f, to, n); }
sf_count_t WriteFrames(SNDFILE* f, const int* from, sf_count_t n) { return sf_writef_int(f, from, n); }
sf_count_t WriteFrames(SNDFILE* f, const double* from, sf_count_t n) { return sf_writef_double(f, from, n); }

template <typename Sample>
bool CopyMemberBlocks(std::vector<std::unique_ptr<SoundReader>>& readers, SNDFILE* out, std::string& errorText,
                      const std::atomic<bool>* cancel) {
    // Needs at least one reader, each mono, of equal length and still at its first frame;
    // JoinMultichannelWav checks and opens them so.
    const size_t channels = readers.size();
    const sf_count_t frames = readers.front()->info.frames;
    std::vector<Sample> block(static_cast<size_t>(kJoinBlockFrames));
    std::vector<Sample> interleaved(size_t(kJoinBlockFrames) * channels);
    for (sf_count_t done = 0; done < frames;) {
        // Looked at once per block, so a cancel takes effect after at most one block of work. A
        // null cancel means the copy cannot be stopped.
        if (cancel && cancel->load()) return Fail(errorText, "cancelled");
        const sf_count_t n = std::min<sf_count_t>(kJoinBlockFrames, frames - done);
        for (size_t c = 0; c < channels; ++c) {
            // The lengths were compared beforehand, so a short read is an error, not the end of
            // the file.
            if (ReadFrames(readers[c]->handle, block.data(), n) != n) return Fail(errorText, "a member could not be read");
            Sample* to = interleaved.data() + c;
            // Each member fills every channels-th slot from its own offset: with two channels,
            // frame 5 of member 1 lands at 5 * 2 + 1 = 11.
            for (sf_count_t i = 0; i < n; ++i) to[size_t(i) * channels] = block[size_t(i)];
        }
        if (WriteFrames(out, interleaved.data(), n) != n) return Fail(errorText, "the disk refused the write");
        done += n;
    }
    return true;
}

// Writes the interleaved members into the created part file. False with
// errorText set; the caller deletes the part file.
bool CopyMembers(std::vector<std::unique_ptr<SoundReader>>& readers, const Platform::FileHandle& part,
                 SF_INFO& outInfo, std::string& errorText, const std::atomic<bool>* cancel) {
    // SF_FALSE leaves the descriptor open after sf_close, because the caller's FileHandle owns it
    // and closes it.
    SNDFILE* out = sf_open_fd(part.fd, SFM_WRITE, &outInfo, SF_FALSE);
    if (!out) return Fail(errorText, "could not write the file");
    // Integer PCM members are copied as integers: libsndfile's integer path is
    // exact for them and far cheaper than the round trip through doubles.
    // A float member read as integers would come back unscaled: every member must be integer PCM.
    const bool integer = IsIntegerPcm(outInfo.format) &&
                         std::all_of(readers.begin(), readers.end(),
                                     [](const std::unique_ptr<SoundReader>& r) { return IsIntegerPcm(r->info.format); });
    bool ok = integer ? CopyMemberBlocks<int>(readers, out, errorText, cancel)
                      : CopyMemberBlocks<double>(readers, out, errorText, cancel);
    sf_write_sync(out);
    // Closing can still write, so its result counts as well. It runs after a failed copy too, but
    // then the first error text is kept.
    if (sf_close(out) != 0 && ok) ok = Fail(errorText, "the disk refused the write");
    return ok;
}
}  // namespace

namespace detail {
int64_t JoinedFilesWritten() { return g_joinedWritten.load(); }
}  // namespace detail

std::string MemberSetKey(const std::vector<ChannelMember>& members) {
    uint64_t h = kConformHashBasis;
    // The order of the members changes the key, so callers must pass a fixed order;
    // JoinMultichannelWav sorts first. Size and time are included so that an edited member leads
    // to a new folder. When they cannot be read, fixed extreme values are hashed instead.
    for (const ChannelMember& m : members) {
        int64_t size = -1, time = 0;
        const bool known = GetFileSizeAndTime(m.path, &size, &time);
        HashJoinText(h, m.path);
        HashJoinText(h, std::to_string(m.channel));
        HashJoinText(h, known ? std::to_string(uint64_t(size)) : std::to_string(UINT64_MAX));
        HashJoinText(h, known ? std::to_string(time) : std::to_string(INT64_MIN));
    }
    return Hex64(h);
}

std::string MultiMonoSetName(const std::string& firstMemberPath) {
    // For "Door.L.wav" the stem is "Door.L" and the set name "Door". A name without a channel
    // suffix keeps its whole stem.
    const std::string stem = std::filesystem::path(FileNameFromPath(firstMemberPath)).stem().string();
    std::string base;
    return SplitChannelSuffix(stem, &base) >= 0 ? base : stem;
}

std::string JoinMultichannelWav(std::vector<ChannelMember> members, const std::string& folder,
                                const std::string& name, std::string& errorText,
                                const std::atomic<bool>* cancel) {
    errorText.clear();
    // Counted before the layout: too many members can only repeat a speaker.
    if (members.size() < kMinJoinMembers || members.size() > kMaxJoinMembers) {
        errorText = "not a multichannel set";
        return {};
    }
    // The extensible WAV header lists speakers by mask bit only, so the interleaved channels must
    // follow rising bits. members is a copy, so the caller's order is untouched.
    std::stable_sort(members.begin(), members.end(), [](const ChannelMember& a, const ChannelMember& b) {
        return SpeakerMaskBit(a.channel) < SpeakerMaskBit(b.channel);
    });
    uint32_t mask = 0;
    for (const ChannelMember& m : members) {
        // A bit of 0 is a channel without a speaker position, and a bit already in the mask is a
        // repeated speaker; neither can be described by the mask.
        const uint32_t bit = SpeakerMaskBit(m.channel);
        if (bit == 0 || (mask & bit) != 0) {
            errorText = "not a speaker layout";
            return {};
        }
        mask |= bit;
    }

    std::string stem = name.empty() ? kDefaultJoinName : name;
    // Separators become underscores so that the name stays one path component: "Door/Big" gives
    // "Door_Big". Replacing single bytes does not break UTF-8, whose multibyte characters contain
    // no ASCII bytes.
    std::replace_if(stem.begin(), stem.end(), [](char c) { return c == '/' || c == ':' || c == '\\'; }, '_');
    // Room for the longest sibling name, the sidecar's.
    stem = CutUtf8(stem, kMaxFileNameBytes - std::strlen(kSidecarSuffix));
    // Hashed after the sort, so the same members handed over in another order reach the same
    // folder.
    const std::string targetFolder = JoinPath(folder, MemberSetKey(members));
    const std::string target = JoinPath(targetFolder, stem + ".wav");

    std::vector<std::unique_ptr<SoundReader>> readers;
    for (const ChannelMember& m : members) {
        auto reader = std::make_unique<SoundReader>();
        if (!OpenSoundReader(m.path, *reader)) {
            errorText = "could not open " + FileNameFromPath(m.path);
            return {};
        }
        if (reader->info.channels != 1) {
            errorText = "a member is not mono";
            return {};
        }
        // Each member is compared with the first, which is enough to make them all equal.
        if (!readers.empty() && (reader->info.samplerate != readers.front()->info.samplerate ||
                                 reader->info.frames != readers.front()->info.frames)) {
            errorText = "the members differ in rate or length";
            return {};
        }
        readers.push_back(std::move(reader));
    }
    // Refers into readers, so it must not be used once they are cleared below.
    const SF_INFO& first = readers.front()->info;
    if (first.frames <= 0 || first.samplerate <= 0) {
        errorText = "empty";
        return {};
    }
    // Checked only now because the comparison needs the members' length and rate. Nothing has been
    // written up to here.
    if (ReusableJoin(target, members.size(), first.frames, first.samplerate)) return target;

    std::error_code ec;
    std::filesystem::create_directories(targetFolder, ec);
    if (ec) {
        errorText = "could not create the folder";
        return {};
    }

    int bytes = 0;
    SF_INFO outInfo{};
    outInfo.samplerate = first.samplerate;
    outInfo.channels = int(members.size());
    const int subtype = JoinedSubtype(first.format, &bytes);
    // Computed in double so that the product cannot overflow: 48000 frames of 6 channels at 3
    // bytes make 864000 bytes of audio.
    const bool rf64 = double(first.frames) * double(members.size()) * bytes > kJoinRf64Bytes;
    outInfo.format = (rf64 ? SF_FORMAT_RF64 : SF_FORMAT_WAVEX) | subtype;

    // A fixed name: whatever is there (a link included) goes, and the part is made anew.
    const std::string part = target + ".part";
    Platform::FileHandle partFile;
    if (!Platform::RemoveNonFolder(part.c_str()) || !Platform::CreateNewFile(part.c_str(), &partFile, nullptr)) {
        errorText = "could not write the file";
        return {};
    }
    bool ok = CopyMembers(readers, partFile, outInfo, errorText, cancel);
    readers.clear();
    // Close stands first in the test so that it runs after a failed copy as well. The file must be
    // closed here, before the mask is stamped through its path.
    if (!partFile.Close() && ok) ok = Fail(errorText, "the disk refused the write");
    // RF64 headers may lack the extensible layout libsndfile writes for WAV.
    if (ok && !StampWavChannelMask(part, mask) && !rf64) ok = Fail(errorText, "could not write the file");
    // Written while the audio still has its part name, so a failed sidecar ends the join before
    // the target is replaced.
    if (ok && !WriteFileAtomically(MembersFilePath(target), SidecarText(members)))
        ok = Fail(errorText, "could not write the file");
    if (!ok) {
        Platform::RemoveNonFolder(part.c_str());
        return {};
    }
    if (!ReplaceFileFromTemp(part, target)) {
        errorText = "could not write the file";
        return {};
    }
    // Counts only files really written; a reused join returns earlier.
    g_joinedWritten.fetch_add(1);
    return target;
}

std::string PrepareJoinedMultichannel(const std::vector<ChannelMember>& members, std::string& errorText) {
    // The paths in the order given form the table key, so another order is a separate entry.
    std::string key;
    for (const ChannelMember& m : members) {
        key += m.path;
        key += '\n';
    }
    MultichannelGroupMap& map = GetMultichannelGroupMap();
    // Call only with map.mutex held. The file is looked for on disk as well, so a join deleted
    // since then is made again.
    auto cached = [&]() -> std::string {
        auto it = map.joinedSets.find(key);
        return it != map.joinedSets.end() && Exists(it->second) ? it->second : std::string();
    };
    {
        std::lock_guard<std::mutex> lock(map.mutex);
        std::string path = cached();
        if (!path.empty()) return path;
    }

    // The map's mutex was released above and is taken again only inside this one; keep that order,
    // or two threads can block each other.
    std::lock_guard<std::mutex> joinLock(g_joinMutex);
    std::string folder;
    {
        std::lock_guard<std::mutex> lock(map.mutex);
        // Another thread may have joined the set while this one waited.
        std::string path = cached();
        if (!path.empty()) return path;
        folder = map.multichannelFolder;
    }
    if (folder.empty()) {
        errorText = "no folder for it";
        return {};
    }
    // An empty set must stop here, because members.front() below needs a member.
    if (members.empty()) {
        errorText = "not a multichannel set";
        return {};
    }
    // Runs without the map's mutex, so group lookups on other threads do not wait for the disk.
    // Only a successful join is remembered; a failed one is tried again on the next call.
    std::string path = JoinMultichannelWav(members, folder, MultiMonoSetName(members.front().path), errorText, nullptr);
    if (!path.empty()) {
        std::lock_guard<std::mutex> lock(map.mutex);
        map.joinedSets[key] = path;
    }
    return path;
}
