/*
 * Adds clips that play a span of an audio file by copying the bytes of an existing sub-clip block
 * and patching them. A template is looked for in the session first and then in the parts file, and
 * its bytes are checked at the positions about to be patched. Each request gets its own copy with
 * a new file index, ID, number, name and geometry, and all copies enter the clip list in one edit
 * together with the raised count. The block pointers gathered on the way describe the trees before
 * that edit and must not be used after it.
 */
#include "protools/PtxSubClip.h"

#include <algorithm>
#include <cstdio>

#include "protools/PtxAudioFile.h"
#include "protools/PtxSplice.h"
#include "protools/PtxTrackRecords.h"

namespace Ptx {

namespace {

constexpr uint32_t kListCountBodyAt = kBlockHeaderBytes;
constexpr uint32_t kSubClipNameAt = kBlockHeaderBytes + 4;
constexpr uint32_t kSubGeometryHeaderBytes = 5;
constexpr uint8_t kSubClipForm = 0x01;
constexpr uint8_t kSubClipFlag = 0x08;
// Eight 0xFF bytes follow the four fields of a sub-clip's geometry.
constexpr uint32_t kSubClipGuardBytes = 8;
constexpr uint8_t kSubClipGuard = 0xFF;

// The name record's geometry in the sub-clip form: where its four fields end.
bool SubClipFormAt(const File& f, const Block& record, uint32_t& afterFields) {
    const uint64_t end = BlockEnd(record);
    if (BlockSpan(record) < kSubClipNameAt) return false;
    const uint32_t length = ReadU32(f.image, record.offset + kBlockHeaderBytes);
    // The sum is 64-bit, so a damaged length cannot wrap it back into the block. The next line
    // rejects such a length before g is used as an index.
    const uint64_t g = uint64_t(record.offset) + kSubClipNameAt + length;
    if (length > kMaxClipNameBytes || g + kSubGeometryHeaderBytes > end) return false;
    const uint8_t* h = f.image.data() + g;
    if (h[0] != kSubClipForm || h[4] != kSubClipFlag || (h[1] & 0x0F) != 0 || (h[2] & 0x0F) != 0) return false;
    // The widths of the four fields sit in the high nibbles of h[1] and h[2] and in both nibbles
    // of h[3]. Bytes 01 20 30 22 08 give 2 + 3 + 2 + 2 = 9, so the fields end at g + 14.
    const uint64_t fields = (h[1] >> 4) + (h[2] >> 4) + (h[3] >> 4) + (h[3] & 0x0F);
    const uint64_t after = g + kSubGeometryHeaderBytes + fields;
    if (after + kSubClipGuardBytes > end) return false;
    if (!std::all_of(f.image.begin() + static_cast<std::ptrdiff_t>(after),
                     f.image.begin() + static_cast<std::ptrdiff_t>(after + kSubClipGuardBytes),
                     [](uint8_t b) { return b == kSubClipGuard; }))
        return false;
    afterFields = static_cast<uint32_t>(after);
    return true;
}

}  // namespace

// Takes the first match in tree order and leaves out alone on false. The result points into the
// session's block tree, so it holds only until that tree changes.
bool FindSubClipTemplate(const File& session, SubClipTemplate& out) {
    for (const Block& list : session.blocks) {
        if (list.contentType != kClipListType) continue;
        for (const Block& clip : list.children) {
            if (clip.contentType != kClipType) continue;
            for (const Block& record : clip.children) {
                uint32_t after = 0;
                if (record.contentType != kClipNameRecordType || !SubClipFormAt(session, record, after)) continue;
                out = {&session, &clip, &record, after};
                return true;
            }
        }
    }
    return false;
}

// Writes the form that SubClipFormAt reads: the start three times and the length once, each at its
// own width. With s = 2 and w = 3 the header is 01 20 30 22 08 and 9 bytes follow, 14 in all.
std::vector<uint8_t> SubClipGeometry(uint64_t start, uint64_t length) {
    const int s = SignificantBytes(start);
    const int w = std::max(1, SignificantBytes(length));
    std::vector<uint8_t> g{kSubClipForm, static_cast<uint8_t>(s << 4), static_cast<uint8_t>(w << 4),
                           static_cast<uint8_t>((s << 4) | s), kSubClipFlag};
    AppendLe(g, start, s);
    AppendLe(g, length, w);
    AppendLe(g, start, s);
    AppendLe(g, start, s);
    return g;
}

bool AddSubClipsImpl(File& session, const std::vector<SubClipRequest>& requests, const File* parts, std::mt19937& rng,
                     std::vector<unsigned>& indexesOut) {
    indexesOut.clear();
    for (const SubClipRequest& r : requests)
        if (r.length == 0 || r.name.empty() || r.name.size() > kMaxClipNameBytes) return FailWith(session, "bad sub-clip");
    const Block* list = LastTopBlockOfType(session, kClipListType);
    if (!list) return FailWith(session, "no clip list");
    std::vector<const Block*> clips;
    if (!ReadClipList(session, *list, clips)) return FailWith(session, "clip list count disagrees");
    const Block* files = LastTopBlockOfType(session, kFileListType);
    // A missing or too short file list counts as zero files, so each request then fails the check
    // below.
    const uint32_t fileCount = files && BlockSpan(*files) >= kListCountBodyAt + 4
                                   ? ReadU32(session.image, files->offset + kListCountBodyAt)
                                   : 0;
    for (const SubClipRequest& r : requests)
        if (r.fileIndex >= fileCount) return FailWith(session, "no such file");
    // An empty batch succeeds, but not before the clip list has passed its count check.
    if (requests.empty()) return true;
    SubClipTemplate from;
    if (!FindSubClipTemplate(session, from) && !(parts && FindSubClipTemplate(*parts, from)))
        return FailWith(session, "no sub-clip to copy (in the session or its parts)");

    const std::vector<uint8_t> donor = CopyBlockBytes(*from.session, *from.clip);
    const uint32_t clipSpan = static_cast<uint32_t>(donor.size());
    // Positions are kept relative to the clip's start, because the checks and patches below work
    // on copies of its bytes and not on the image.
    const uint32_t recordAt = from.nameRecord->offset - from.clip->offset;
    const uint32_t recordEnd = static_cast<uint32_t>(BlockEnd(*from.nameRecord)) - from.clip->offset;
    const uint32_t afterFields = from.afterGeometry - from.clip->offset;
    // A template too short for the fields at its end fails the first of them.
    if (uint64_t(recordEnd) + 4 + kClipTagFromEnd > clipSpan ||
        ReadU32(donor, recordEnd) != ReadU32(donor, clipSpan - kClipFileFromEnd))
        return FailWith(session, "sub-clip file index not where expected");
    if (recordEnd < afterFields + kSubClipGuardBytes + kGainSlotFromRecordEnd ||
        ReadU16(donor, recordEnd - kGainSlotZeroFromRecordEnd) != 0)
        return FailWith(session, "sub-clip gain field not where expected");
    if (ReadU32(donor, clipSpan - kClipTagFromEnd) != kObjectIdTag)
        return FailWith(session, "sub-clip object number not where expected");
    const std::vector<uint8_t> oldId(donor.begin() + recordEnd - kClipIdBytes, donor.begin() + recordEnd);
    const uint16_t largest = LargestClipNumber(session, clips);
    // Numbers go on from the largest in use: after 40, three requests get 41, 42 and 43. The whole
    // batch is checked before the first number is given out.
    if (size_t(largest) + requests.size() > kMaxClipNumber)
        return FailWith(session, "more clips than a Pro Tools session holds");

    std::vector<uint8_t> inserted;
    uint16_t number = largest;
    for (const SubClipRequest& r : requests) {
        std::vector<uint8_t> clip = donor;
        // This write and the fixed-size ones below use the donor's offsets, so they have to come
        // before RebuildClip, which puts in a name and geometry of other lengths and moves what
        // follows them.
        PutU32(clip, recordEnd, r.fileIndex);
        PutU32(clip, clipSpan - kClipFileFromEnd, r.fileIndex);
        PutU32(clip, recordEnd - kGainSlotFromRecordEnd, kNoGainLine);
        if (!ReplaceClipId(clip, oldId, RandomClipId(rng))) return FailWith(session, "sub-clip ID not found twice");
        PutU16(clip, clipSpan - kClipNumberFromEnd, ++number);
        clip = RebuildClip(clip, recordAt, r.name, SubClipGeometry(r.start, r.length), afterFields);
        inserted.insert(inserted.end(), clip.begin(), clip.end());
    }

    const uint32_t count = static_cast<uint32_t>(clips.size());
    std::vector<Splice> splices;
    PushReplaceU32(splices, list->offset + kListCountBodyAt, count + static_cast<uint32_t>(requests.size()));
    // New clips go behind the last one, so the indexes of existing clips stay as they are. In an
    // empty list they start right after the four-byte count.
    const uint32_t at = clips.empty() ? list->offset + kListCountBodyAt + 4 : static_cast<uint32_t>(BlockEnd(*clips.back()));
    PushInsert(splices, at, inserted, *list);
    if (!ApplySplices(session, std::move(splices), static_cast<int>(requests.size()))) return false;
    // With 12 clips before and 3 requests, the indexes are 12, 13 and 14. They come from the saved
    // count, since list and clips point into the tree from before the edit.
    for (size_t i = 0; i < requests.size(); ++i) indexesOut.push_back(count + static_cast<unsigned>(i));
    return true;
}

// Runs a batch of one. clipIndexOut and report are written on success alone. The name joins the
// report as a string, outside the buffer, so its length does not matter there; the numbers at
// their longest take 87 characters of the 96.
bool AddSubClipImpl(File& session, unsigned fileIndex, uint64_t start, uint64_t length, const std::string& name,
                    const File* parts, std::mt19937& rng, unsigned& clipIndexOut, std::string* report) {
    std::vector<unsigned> indexes;
    if (!AddSubClipsImpl(session, {{fileIndex, start, length, name}}, parts, rng, indexes)) return false;
    clipIndexOut = indexes[0];
    if (report) {
        char text[96];
        std::snprintf(text, sizeof text, " #%u of file %u: %llu samples from %llu", clipIndexOut, fileIndex,
                      static_cast<unsigned long long>(length), static_cast<unsigned long long>(start));
        *report = "sub-clip '" + name + "'" + text;
    }
    return true;
}

bool AddSubClip(File& session, unsigned fileIndex, uint64_t start, uint64_t length, const std::string& name,
                const File* parts, std::mt19937& rng, unsigned& clipIndexOut, std::string* report) {
    return session.Transact([&] {
        return AddSubClipImpl(session, fileIndex, start, length, name, parts, rng, clipIndexOut, report);
    });
}

}  // namespace Ptx
