/*
 * Replaces the product, version and platform in the session's creator record. ReadCreatorLayout
 * walks the record from front to back, checks the fixed parts and notes where each changeable part
 * begins and ends; SetCreatorImpl turns those ranges into three splices for one ApplySplices call.
 * The ranges are therefore all measured in the image as it was before the edit. SetCreator runs
 * the whole of it inside Transact.
 */
#include "protools/PtxCreator.h"

#include "protools/PtxSplice.h"
#include "protools/PtxTrackRecords.h"

namespace Ptx {

namespace {

constexpr uint32_t kCreatorFormatTag = 3;
constexpr uint32_t kCreatorCarriedBytes = 12;
constexpr uint8_t kReleaseLead = 1;
constexpr uint8_t kFileKindLead = 0;
constexpr uint8_t kPlatformLead = 6;
// The record's first byte: 0, or 1 in sessions of later versions; kept.
constexpr uint8_t kLaterRecordLead = 1;
inline constexpr const char* kReleaseText = "Release";
inline constexpr const char* kFileKindText = "Pro Tools Session File";

// Where the three texts and the flag sit in the record.
struct CreatorLayout {
    // Image positions. Each range starts at the text's length prefix and ends just past its last
    // byte: a 9-byte product at 100 ends at 113. Flag and platform share one range because they
    // are adjacent and must change together.
    uint32_t productAt = 0, productEnd = 0;
    uint32_t versionAt = 0, versionEnd = 0;
    uint32_t flagAt = 0, platformEnd = 0;
    std::string product, version, platform;
};

bool ReadCreatorLayout(const File& session, const Block& record, CreatorLayout& out) {
    const std::vector<uint8_t>& im = session.image;
    const uint64_t end = BlockEnd(record);
    uint32_t p = BodyAt(record, 0);
    // Moves p only on a match, so a second value can be tried on the same byte, as is done for the
    // record's first byte.
    auto byteIs = [&](uint8_t value) {
        if (p + 1 > end || im[p] != value) return false;
        ++p;
        return true;
    };
    auto text = [&](std::string& into) {
        const uint32_t next = ReadCreatorText(session, record, p, into);
        // 0 can stand for failure because the position after a text is at least 4.
        if (next == 0) return false;
        p = next;
        return true;
    };
    auto textIs = [&](const char* expected) {
        std::string t;
        return text(t) && t == expected;
    };
    if (!byteIs(0) && !byteIs(kLaterRecordLead)) return false;
    out.productAt = p;
    if (!text(out.product)) return false;
    out.productEnd = p;
    // The 12 bytes after the tag are stepped over without a look; they lie outside the replaced
    // ranges and so keep their values.
    if (uint64_t(p) + 4 + kCreatorCarriedBytes > end || ReadU32(im, p) != kCreatorFormatTag) return false;
    p += 4 + kCreatorCarriedBytes;
    out.versionAt = p;
    if (!text(out.version)) return false;
    out.versionEnd = p;
    if (!byteIs(kReleaseLead) || !textIs(kReleaseText) || !byteIs(kFileKindLead) || !textIs(kFileKindText) ||
        !byteIs(kPlatformLead))
        return false;
    out.flagAt = p;
    if (p + 1 > end || im[p] > 1) return false;
    const uint8_t flag = im[p++];
    if (!text(out.platform)) return false;
    out.platformEnd = p;
    // Flag and text must name the same platform. Bytes after the platform text are not examined,
    // so a longer record is accepted.
    return (flag == 1 && out.platform == kPlatformWindows) || (flag == 0 && out.platform == kPlatformMac);
}

}  // namespace

// Adds the 4-byte count and the text: "Windows" at position 40 gives 51.
uint32_t ReadCreatorText(const File& session, const Block& block, uint32_t position, std::string& text) {
    if (!ReadTextAt(session.image, position, BlockEnd(block), text)) return 0;
    return position + 4 + static_cast<uint32_t>(text.size());
}

bool SetCreatorImpl(File& session, const std::string& product, const std::string& version,
                    const std::string& platform, std::string* report) {
    if (platform != kPlatformMac && platform != kPlatformWindows)
        return FailWith(session, "platform is MacOS or Windows");
    if (product.empty() || product.size() > kMaxCreatorProductBytes || version.empty() ||
        version.size() > kMaxCreatorVersionBytes)
        return FailWith(session, "bad product or version");
    const Block* record = nullptr;
    // Looks at top-level blocks only, and goes through them all so that a second record is refused
    // instead of one being picked.
    for (const Block& b : session.blocks) {
        if (b.contentType != kCreatorType) continue;
        if (record) return FailWith(session, "two creator records");
        record = &b;
    }
    // The layout is read as plain fields, so a record in which the parser found child blocks is
    // turned down.
    if (!record || !record->children.empty()) return FailWith(session, "no creator record");
    CreatorLayout old;
    if (!ReadCreatorLayout(session, *record, old)) return FailWith(session, "creator record not as expected");

    auto replace = [&](uint32_t from, uint32_t to, std::vector<uint8_t> bytes) {
        return ReplacementSplice(from, to, std::move(bytes), record->offset);
    };
    // Flag and text form one run of bytes: 12 for Windows (1 + 4 + 7), 10 for MacOS.
    std::vector<uint8_t> platformBytes{static_cast<uint8_t>(platform == kPlatformWindows ? 1 : 0)};
    const std::vector<uint8_t> platformText = LengthPrefixed(platform);
    platformBytes.insert(platformBytes.end(), platformText.begin(), platformText.end());
    std::vector<Splice> splices{replace(old.productAt, old.productEnd, LengthPrefixed(product)),
                                replace(old.versionAt, old.versionEnd, LengthPrefixed(version)),
                                replace(old.flagAt, old.platformEnd, platformBytes)};
    if (!ApplySplices(session, std::move(splices), 0)) return false;
    // The old texts are copies held in the layout, so they can still be named after image has
    // changed.
    if (report)
        *report = "created by: " + product + "/" + platform + " " + version + " (was " + old.product + "/" +
                  old.platform + " " + old.version + ")";
    return true;
}

bool SetCreator(File& session, const std::string& product, const std::string& version, const std::string& platform,
                std::string* report) {
    return session.Transact([&] { return SetCreatorImpl(session, product, version, platform, report); });
}

}  // namespace Ptx
