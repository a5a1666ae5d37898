/*
 * Adds gain lines at the end of the session's clip gain table and writes each line's index into
 * the name record of its clip. AddClipGainsImpl checks the requests, the table and the clip
 * records while it gathers splices; image changes only in the ApplySplices call that ends it, so
 * indexes, line count and line bytes go in together. The one-clip functions pass a batch of one,
 * and AddClipGain does so inside Transact.
 */
#include "protools/PtxClipGain.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/CLocale.h"
#include "protools/PtxAudioFile.h"
#include "protools/PtxSplice.h"
#include "protools/PtxTrackRecords.h"

namespace Ptx {

namespace {

constexpr uint32_t kGainLineCountAt = kBlockHeaderBytes;
constexpr uint32_t kGainLinesAt = kGainLineCountAt + 4;
// A line: tag, length of the rest, then 14 fixed bytes and 8 per point.
constexpr uint32_t kGainLineHeadBytes = 8;
constexpr uint32_t kGainLineFixedBytes = 14;
constexpr uint32_t kGainPointBytes = 8;
constexpr uint16_t kGainLineMark = 4;

// Steps from line to line by each one's stored length. A length that overshoots the block is
// caught by the next turn's bound test or by the final comparison.
bool GainTableReads(const File& f, const Block& table) {
    const uint64_t end = BlockEnd(table);
    if (uint64_t(table.offset) + kGainLinesAt > end) return false;
    const uint32_t count = ReadU32(f.image, table.offset + kGainLineCountAt);
    uint64_t p = uint64_t(table.offset) + kGainLinesAt;
    for (uint32_t i = 0; i < count; ++i) {
        if (p + kGainLineHeadBytes > end || ReadU32(f.image, p) != kGainLineTag) return false;
        p += kGainLineHeadBytes + ReadU32(f.image, p + 4);
    }
    // Only an exact fit passes: new lines go in at the block's end, and leftover bytes there would
    // separate them from the lines already counted.
    return p == end;
}

}  // namespace

const Block* FindClipRecord(File& session, uint32_t clipIndex) {
    const Block* list = LastTopBlockOfType(session, kClipListType);
    if (!list) {
        FailWith(session, "no clip list");
        return nullptr;
    }
    uint32_t n = 0;
    // The type test comes first, so children of other types use up no index. AddClipGainsImpl
    // numbers clips the same way.
    for (const Block& clip : list->children)
        if (clip.contentType == kClipType && n++ == clipIndex) return &clip;
    FailWith(session, "no such clip");
    return nullptr;
}

// Needs at least one point, as n - 1 would otherwise wrap to 65535; AddClipGainsImpl refuses empty
// lists before calling. The fixed part is 2 + 4 + 2 + 2 + 4 = 14 bytes, so two points give a
// length field of 30 and a line of 38 bytes.
std::vector<uint8_t> BuildGainLine(uint32_t startOffset, const std::vector<ClipGainPoint>& points) {
    const uint32_t n = static_cast<uint32_t>(points.size());
    std::vector<uint8_t> line;
    line.reserve(kGainLineHeadBytes + kGainLineFixedBytes + kGainPointBytes * size_t(n));
    AppendU32(line, kGainLineTag);
    AppendU32(line, kGainLineFixedBytes + kGainPointBytes * n);
    AppendU16(line, 0);
    AppendU32(line, n);
    AppendU16(line, kGainLineMark);
    AppendU16(line, static_cast<uint16_t>(n - 1));
    AppendU32(line, startOffset);
    for (const ClipGainPoint& p : points) {
        AppendU32(line, p.time);
        uint32_t bits = 0;
        // Stores the float's bit pattern, not a rounded number: -6 dB becomes 0xC0C00000.
        std::memcpy(&bits, &p.gainDb, sizeof bits);
        AppendU32(line, bits);
    }
    return line;
}

bool AddClipGainsImpl(File& session, const std::vector<ClipGainRequest>& requests) {
    for (const ClipGainRequest& r : requests) {
        // The request holds a 64-bit offset but the line has 32 bits for it, so a larger one is
        // refused rather than cut.
        if (r.points.empty() || r.points.size() > kMaxGainPoints || r.startOffset > 0xFFFFFFFFull)
            return FailWith(session, "bad gain line");
        for (size_t i = 0; i < r.points.size(); ++i) {
            const float g = r.points[i].gainDb;
            // NaN compares false with both limits, so the finite test has to stand beside them.
            if (!std::isfinite(g) || g < kMinClipGainDb || g > kMaxClipGainDb)
                return FailWith(session, "gain out of range");
            if (i > 0 && r.points[i].time <= r.points[i - 1].time)
                return FailWith(session, "gain points must come in time order");
        }
    }
    const Block* table = LastTopBlockOfType(session, kClipGainTableType);
    if (!table) return FailWith(session, "no clip gain table");
    if (!GainTableReads(session, *table)) return FailWith(session, "clip gain table not as expected");
    const Block* list = LastTopBlockOfType(session, kClipListType);
    if (!list) return FailWith(session, "no clip list");
    std::vector<const Block*> clips;
    for (const Block& clip : list->children)
        if (clip.contentType == kClipType) clips.push_back(&clip);

    const uint32_t count = ReadU32(session.image, table->offset + kGainLineCountAt);
    std::vector<Splice> splices;
    std::vector<uint8_t> lines;
    std::vector<uint32_t> slots;
    for (size_t i = 0; i < requests.size(); ++i) {
        const ClipGainRequest& r = requests[i];
        if (r.clipIndex >= clips.size()) return FailWith(session, "no such clip");
        const Block* nameRecord = NthLastChild(*clips[r.clipIndex], kClipNameRecordType, 0);
        if (!nameRecord) return FailWith(session, "no such clip");
        const uint64_t slot = BlockEnd(*nameRecord) - kGainSlotFromRecordEnd;
        // The length test must come first: on a short record the subtraction above may have
        // wrapped, and slot would be no position to read. The search through slots catches a clip
        // named twice in one batch, whose slot still reads as free because no splice has been
        // applied yet.
        if (BlockEnd(*nameRecord) < uint64_t(nameRecord->offset) + kBlockHeaderBytes + kGainSlotFromRecordEnd ||
            ReadU32(session.image, slot) != kNoGainLine || ReadU16(session.image, slot + 4) != 0 ||
            std::find(slots.begin(), slots.end(), uint32_t(slot)) != slots.end())
            return FailWith(session, "the clip already has gain, or its record is not as expected");
        slots.push_back(static_cast<uint32_t>(slot));
        const std::vector<uint8_t> line = BuildGainLine(static_cast<uint32_t>(r.startOffset), r.points);
        lines.insert(lines.end(), line.begin(), line.end());
        // Indexes follow the order in which lines are joined: with 5 lines in the table, three
        // requests get 5, 6 and 7, and the count becomes 8.
        PushReplaceU32(splices, static_cast<uint32_t>(slot), count + static_cast<uint32_t>(i));
    }
    // An empty batch succeeds without a splice, but only after the table and clip list have passed
    // their checks.
    if (requests.empty()) return true;
    PushReplaceU32(splices, table->offset + kGainLineCountAt, count + static_cast<uint32_t>(requests.size()));
    PushInsert(splices, static_cast<uint32_t>(BlockEnd(*table)), lines, *table);
    return ApplySplices(session, std::move(splices), 0);
}

bool AddClipGainImpl(File& session, uint32_t clipIndex, uint64_t startOffset, const std::vector<ClipGainPoint>& points,
                     std::string* report) {
    // Read before the edit, when the count equals the index the new line will get. The 0 for a
    // missing or short table is never reported, since the batch then fails.
    const uint32_t count = [&] {
        const Block* table = LastTopBlockOfType(session, kClipGainTableType);
        return table && BlockSpan(*table) >= kGainLinesAt ? ReadU32(session.image, table->offset + kGainLineCountAt) : 0;
    }();
    if (!AddClipGainsImpl(session, {{clipIndex, startOffset, points}})) return false;
    if (report) {
        char text[200];
        CLocale::Format(text, sizeof text, "clip #%u: gain line #%u, %zu point%s from %.2f dB", clipIndex, count,
                        points.size(), points.size() == 1 ? "" : "s", static_cast<double>(points[0].gainDb));
        *report = text;
    }
    return true;
}

bool AddClipGain(File& session, uint32_t clipIndex, uint64_t startOffset, const std::vector<ClipGainPoint>& points,
                 std::string* report) {
    return session.Transact([&] { return AddClipGainImpl(session, clipIndex, startOffset, points, report); });
}

}  // namespace Ptx
