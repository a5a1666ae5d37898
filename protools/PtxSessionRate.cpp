/*
 * Rewrites two settings of a loaded session in place: its sample rate, with the view counts and
 * doubles tied to it, and its start frame, with the rate code and drop-frame separators. Each
 * setter runs its Impl inside Transact. The Impl checks the records and collects splices against
 * the unchanged image, then hands them all to a single ApplySplices, so a record of unexpected
 * shape stops the edit before a byte is replaced. Each splice removes as many bytes as it inserts,
 * so the collected offsets hold for one another.
 */
#include "protools/PtxSessionRate.h"

#include <algorithm>
#include <bit>

#include "core/TextUtil.h"

namespace Ptx {

namespace {

// The rate record's first byte: 3 in the older sessions, 4 in those Pro
// Tools 12 saves.
constexpr uint8_t kRateRecordMark = 3;
constexpr uint8_t kRateRecordMarkLater = 4;
bool IsRateRecordMark(uint8_t mark) { return mark == kRateRecordMark || mark == kRateRecordMarkLater; }
// The offsets of the rate and view records count from the block's own offset, not from its body.
// Each minimum span is the end of the last field read: 11 + 4 = 15, 19 + 8 = 27, 21 + 8 = 29 and
// 94 + 8 = 102.
constexpr uint32_t kRateRecordMarkAt = 9;
constexpr uint32_t kRateRecordRateAt = 11;
constexpr uint64_t kRateRecordMinSpan = 15;
constexpr uint32_t kViewCountAt = 10;
constexpr uint32_t kViewCountLaterAt = 19;
constexpr uint64_t kViewRecordMinSpan = 27;
constexpr uint32_t kLateViewCountAt = 21;
constexpr uint64_t kLateViewRecordMinSpan = 29;
constexpr uint32_t kRateDependentAt = 94;
constexpr uint64_t kRateDependentMinSpan = 102;
// Counts this large are not view positions of a session one could open.
constexpr uint64_t kMaxViewCount = uint64_t(1) << 40;

// Session start record: body offsets.
constexpr uint32_t kStartRecordSize = 69;
constexpr uint32_t kStartRecordSizeSingle = 42;  // the first half alone
constexpr uint32_t kStartCodeAt = 0;
constexpr uint32_t kStartFrameAt = 9;
constexpr uint32_t kStartTextCodeAt = 21;
constexpr uint32_t kStartTextLengthAt = 25;
constexpr uint32_t kStartSeparatorAt = 37;
// The copy is not the first half moved by one distance: the code lies 40 bytes further on, the
// frame 35, and the text's code, length and separator 27. Each offset is therefore listed by
// itself.
constexpr uint32_t kStartCodeCopyAt = 40;
constexpr uint32_t kStartFrameCopyAt = 44;
constexpr uint32_t kStartTextCodeCopyAt = 48;
constexpr uint32_t kStartTextLengthCopyAt = 52;
constexpr uint32_t kStartSeparatorCopyAt = 64;

constexpr uint32_t kTimecodeTextAt = kBlockHeaderBytes + 4;  // after a length at body offset 0
constexpr uint32_t kDisplaySubsecondAt = 11;

void PushBytes(std::vector<Splice>& splices, uint32_t position, std::vector<uint8_t> bytes) {
    Splice s;
    s.offset = position;
    // Taken before bytes is moved from; equal lengths make the splice an overwrite.
    s.removed = static_cast<uint32_t>(bytes.size());
    s.bytes = std::move(bytes);
    splices.push_back(std::move(s));
}

void PushU32At(std::vector<Splice>& splices, uint32_t position, uint32_t value) {
    std::vector<uint8_t> bytes;
    AppendU32(bytes, value);
    PushBytes(splices, position, std::move(bytes));
}

// Rounds half up in whole samples.
bool RescaleSampleCount(const File& session, uint32_t position, uint32_t oldRate, uint32_t newRate,
                        std::vector<Splice>& splices) {
    const uint64_t v = GetLE(session.image.data() + position, 8);
    // The limit also keeps the product below within 64 bits: 2^40 times 192000 stays under 2^58.
    if (v >= kMaxViewCount) return false;
    std::vector<uint8_t> bytes;
    // From 96000 to 48000, a count of 3 gives (144000 + 48000) / 96000 = 2, where plain division
    // would give 1.
    AppendLe(bytes, (v * newRate + oldRate / 2) / oldRate, 8);
    PushBytes(splices, position, std::move(bytes));
    return true;
}

double ReadF64(const std::vector<uint8_t>& image, size_t position) {
    return std::bit_cast<double>(GetLE(image.data() + position, 8));
}

// Digits are required everywhere but at the separators, and the dot is expected only in the longer
// display form. A text that already has a semicolon before its frames does not match. The caller
// keeps at + length inside the image.
bool IsTimecodeText(const std::vector<uint8_t>& image, size_t at, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) {
        const char c = static_cast<char>(image[at + i]);
        const bool colon = i == 2 || i == 5 || i == kFramesSeparatorAt;
        const bool dot = length == kTimecodeDisplayBytes && i == kDisplaySubsecondAt;
        if (colon ? c != ':' : dot ? c != '.' : !IsDigitAscii(c)) return false;
    }
    return true;
}

std::vector<uint8_t> Semicolon() { return {static_cast<uint8_t>(';')}; }

}  // namespace

bool IsPtxSampleRate(int rate) { return rate == 44100 || rate == 48000 || rate == 96000 || rate == 192000; }

// The first top-level record with a known mark and room for the rate decides; 0 means there is
// none, and IsPtxSampleRate then refuses it.
uint32_t SessionSampleRate(const File& session) {
    for (const Block& b : session.blocks)
        if (b.contentType == kRateRecordType && BlockSpan(b) >= kRateRecordMinSpan &&
            IsRateRecordMark(session.image[b.offset + kRateRecordMarkAt]))
            return ReadU32(session.image, b.offset + kRateRecordRateAt);
    return 0;
}

bool SetSampleRateImpl(File& session, uint32_t newRate, std::string* report) {
    if (!IsPtxSampleRate(static_cast<int>(newRate))) return FailWith(session, "sample rate not supported");
    const uint32_t oldRate = SessionSampleRate(session);
    // This also rules out an old rate of 0, by which RescaleSampleCount would divide.
    if (!IsPtxSampleRate(static_cast<int>(oldRate)))
        return FailWith(session, "the session's sample rate is not as expected");
    const std::string badView = "view record not as expected";
    const std::string badRecords = "the session's rate records are not as expected";
    std::vector<Splice> splices;
    int rateRecords = 0, viewRecords = 0, rateDependent = 0;
    for (const Block& b : session.blocks) {
        // Here the span need only reach the mark, so a marked record of 10 to 14 bytes is refused
        // below, while SessionSampleRate passes over it.
        if (b.contentType == kRateRecordType && BlockSpan(b) > kRateRecordMarkAt &&
            IsRateRecordMark(session.image[b.offset + kRateRecordMarkAt])) {
            // A marked record too short for its rate is not one to rewrite.
            if (BlockSpan(b) < kRateRecordMinSpan) return FailWith(session, badRecords);
            PushU32At(splices, b.offset + kRateRecordRateAt, newRate);
            ++rateRecords;
        } else if (b.contentType == kViewRecordType) {
            // The span test must come first, since the rescaling reads the image without a bounds
            // check of its own.
            if (BlockSpan(b) < kViewRecordMinSpan ||
                !RescaleSampleCount(session, b.offset + kViewCountAt, oldRate, newRate, splices) ||
                !RescaleSampleCount(session, b.offset + kViewCountLaterAt, oldRate, newRate, splices))
                return FailWith(session, badView);
            ++viewRecords;
        } else if (b.contentType == kViewRecordLateType) {
            if (BlockSpan(b) < kLateViewRecordMinSpan ||
                !RescaleSampleCount(session, b.offset + kLateViewCountAt, oldRate, newRate, splices))
                return FailWith(session, badView);
            ++viewRecords;
        }
    }
    // Supported rates are whole numbers that a double holds exactly, so != is a sound test here. A
    // record with another value is skipped, not treated as an error.
    VisitBlocks(session.blocks, [&](const Block& b, int) {
        // Only an exact copy of the old rate is the session's rate.
        if (b.contentType != kRateDependentType || BlockSpan(b) < kRateDependentMinSpan ||
            ReadF64(session.image, b.offset + kRateDependentAt) != double(oldRate))
            return;
        std::vector<uint8_t> bytes;
        AppendLe(bytes, std::bit_cast<uint64_t>(double(newRate)), 8);
        PushBytes(splices, b.offset + kRateDependentAt, std::move(bytes));
        ++rateDependent;
    });
    // Both kinds of view record share one count, so two of either kind or one of each will do.
    if (rateRecords != 1 || rateDependent < 1 || viewRecords != 2) return FailWith(session, badRecords);
    // Asking for the rate the session already has still runs the checks above, but leaves the
    // image and the report alone.
    if (newRate == oldRate) return true;
    if (!ApplySplices(session, std::move(splices), 0)) return false;
    if (report) *report = "sample rate " + std::to_string(oldRate) + " -> " + std::to_string(newRate);
    return true;
}

bool SetSampleRate(File& session, uint32_t newRate, std::string* report) {
    return session.Transact([&] { return SetSampleRateImpl(session, newRate, report); });
}

// Returns the image positions of the first characters, not of the length fields. The search moves
// one byte at a time, and a match needs both the 32-bit length just before it and the timecode
// pattern, so digits that merely look like a timecode are not enough.
std::vector<uint32_t> FindTimecodeTexts(const File& session, const Block& block, uint32_t length) {
    std::vector<uint32_t> found;
    const uint64_t end = std::min<uint64_t>(BlockEnd(block), session.image.size());
    for (uint64_t p = uint64_t(block.offset) + kTimecodeTextAt; p + length <= end; ++p)
        if (ReadU32(session.image, p - 4) == length && IsTimecodeText(session.image, p, length))
            found.push_back(static_cast<uint32_t>(p));
    return found;
}

bool DropFrameStrings(File& session, std::vector<Splice>& splices) {
    int texts = 0, displays = 0;
    // Kept apart from splices until both counts have passed, so a failure adds nothing to the
    // caller's list.
    std::vector<Splice> added;
    VisitBlocks(session.blocks, [&](const Block& b, int) {
        if (b.contentType == kTimecodeFormatType) {
            for (const Block& c : b.children) {
                if (c.contentType != kTimecodeTextType) continue;
                const std::vector<uint32_t> at = FindTimecodeTexts(session, c, kTimecodeTextBytes);
                if (at.empty()) continue;
                // Only the first text found in the child changes, and only its separator; its
                // digits stay.
                PushBytes(added, at.front() + kFramesSeparatorAt, Semicolon());
                ++texts;
            }
        } else if ((b.contentType == kTimecodeDisplayType || b.contentType == kTimecodeCounterType) &&
                   b.children.empty()) {
            // A display block shows two or more texts; one alone is something else.
            const std::vector<uint32_t> at = FindTimecodeTexts(session, b, kTimecodeDisplayBytes);
            if (at.size() < 2) return;
            // As above, the first text alone gets the semicolon; the others only help to recognize
            // the block.
            PushBytes(added, at.front() + kFramesSeparatorAt, Semicolon());
            ++displays;
        }
    });
    if (texts != 1 || displays < 1)
        return FailWith(session, "drop frame: the display's timecode strings are not as expected");
    splices.insert(splices.end(), added.begin(), added.end());
    return true;
}

bool SetSessionStartImpl(File& session, int rateCode, bool dropFrame, int startFrame, std::string* report) {
    const std::string bad = "session start record not as expected";
    const Block* start = nullptr;
    for (const Block& b : session.blocks) {
        if (b.contentType != kSessionStartType) continue;
        // The loop runs on after a match so that a second record is noticed, rather than one of
        // the two being changed alone.
        if (start) return FailWith(session, "two session start records");
        start = &b;
    }
    // Pro Tools 12 keeps the record without its copy.
    const bool withCopy = start && start->size == kStartRecordSize;
    if (!start || (!withCopy && start->size != kStartRecordSizeSingle)) return FailWith(session, bad);
    const std::vector<uint8_t>& im = session.image;
    auto u32 = [&](uint32_t k) { return ReadU32(im, BodyAt(*start, k)); };
    // Both halves are about to receive the same values, so they must agree beforehand; a
    // difference means the layout is not the one these offsets describe.
    if (withCopy && (u32(kStartCodeAt) != u32(kStartCodeCopyAt) || u32(kStartTextCodeAt) != u32(kStartTextCodeCopyAt) ||
                     u32(kStartFrameAt) != u32(kStartFrameCopyAt)))
        return FailWith(session, bad);
    // A record whose separator is already a semicolon is refused whatever dropFrame asks for, so
    // this function cannot turn drop frame off again.
    if (im[BodyAt(*start, kStartSeparatorAt)] != ':' || u32(kStartTextLengthAt) != kTimecodeTextBytes ||
        (withCopy && (im[BodyAt(*start, kStartSeparatorCopyAt)] != ':' ||
                      u32(kStartTextLengthCopyAt) != kTimecodeTextBytes)))
        return FailWith(session, bad + " (already drop frame?)");
    std::vector<uint32_t> codes{kStartCodeAt, kStartTextCodeAt}, frames{kStartFrameAt}, separators{kStartSeparatorAt};
    if (withCopy) {
        codes.insert(codes.end(), {kStartCodeCopyAt, kStartTextCodeCopyAt});
        frames.push_back(kStartFrameCopyAt);
        separators.push_back(kStartSeparatorCopyAt);
    }
    std::vector<Splice> splices;
    for (uint32_t k : codes) PushU32At(splices, BodyAt(*start, k), static_cast<uint32_t>(rateCode));
    for (uint32_t k : frames) PushU32At(splices, BodyAt(*start, k), static_cast<uint32_t>(startFrame));
    if (dropFrame) {
        for (uint32_t k : separators) PushBytes(splices, BodyAt(*start, k), Semicolon());
        // This must run before ApplySplices, because it finds the display texts by their colons in
        // the unchanged image. Its splices join the record's own, so both are applied together.
        if (!DropFrameStrings(session, splices)) return false;
    }
    if (!ApplySplices(session, std::move(splices), 0)) return false;
    if (report)
        *report = "session starts at frame " + std::to_string(startFrame) + " (rate code " + std::to_string(rateCode) +
                  (dropFrame ? ", drop frame)" : ")");
    return true;
}

bool SetSessionStart(File& session, int rateCode, bool dropFrame, int startFrame, std::string* report) {
    return session.Transact([&] { return SetSessionStartImpl(session, rateCode, dropFrame, startFrame, report); });
}

}  // namespace Ptx
