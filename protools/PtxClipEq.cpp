/*
 * Gives a clip an equaliser by rewriting values in a copy of the default clip effects entry and
 * pointing the clip's link at the result. The copy's parameters are first indexed by name, then
 * overwritten in place, so its length stays the same. An entry with the same bytes is reused;
 * otherwise a new one goes into the table in identifier order. All changes are gathered as splices
 * against the unedited image and applied together at the end, so block pointers and positions read
 * earlier hold until then. The count of written values decides whether a new identifier and the
 * creator record's change are needed.
 */
#include "protools/PtxClipEq.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/CLocale.h"
#include "protools/PtxClipGain.h"
#include "protools/PtxSplice.h"
#include "protools/PtxTrackRecords.h"

namespace Ptx {

namespace {

constexpr uint32_t kEffectsCountAt = kBlockHeaderBytes;
constexpr uint32_t kEffectsEntriesAt = kEffectsCountAt + 4;
constexpr uint8_t kEffectsChunkTag[4] = {'t', 'S', 'k', 'C'};
// Entry: identifier, chunk tag, length of the body.
constexpr uint32_t kEffectsIdBytes = 8;
constexpr uint32_t kEffectsChunkHeadBytes = 8;
// Parameter records are looked for from this payload byte on.
constexpr size_t kEffectsParametersFrom = 8;
// Equals the 8 bytes skipped at the start plus one 12-byte record head; anything shorter cannot
// hold a parameter.
constexpr size_t kEffectsMinIndexedPayload = 20;
constexpr size_t kEffectsRecordHeadBytes = 12;
constexpr uint32_t kMaxEffectsNameBytes = 64;
// The clip's link: 8 bytes before its last link child, at least this far into
// the clip, a 0 just before it and 0xFF 18 bytes before it.
constexpr uint32_t kEqLinkBytes = 8;
constexpr uint32_t kEqLinkMinFromClip = 35;
constexpr uint32_t kEqLinkGuardBack = 18;
constexpr uint8_t kEqLinkGuard = 0xFF;
// Creator record: the platform name, a u32 0, then the field the equaliser
// raises from 5 to 6.
constexpr uint16_t kEqCreatorRecordType = 0x0003;
constexpr uint32_t kEqCreatorPlain = 5;
constexpr uint32_t kEqCreatorWithEq = 6;
constexpr uint32_t kEqCreatorMax = 255;
// Value mappings.
constexpr double kEqGainSpanDb = 48.0;
constexpr double kEqLowestHz = 20.0;
constexpr double kEqHighestHz = 21000.0;
constexpr double kEqLowestQ = 0.2;
constexpr double kEqHighestQ = 100.0;
constexpr double kEqQFloor = 0.01;
// In the order of ClipEqSettings::bands. SetClipEqBand builds parameter names from them, such as
// "EQ Low-Mid Gain", which must match the payload's names exactly.
constexpr const char* kEqBandNames[4] = {"Low", "Low-Mid", "High-Mid", "High"};

// Does no bounds check, so callers first make sure that the chunk's 8-byte head lies inside the
// block.
bool ChunkTagAt(const std::vector<uint8_t>& bytes, uint64_t at) {
    return std::memcmp(bytes.data() + at, kEffectsChunkTag, sizeof kEffectsChunkTag) == 0;
}

// NaN lands on 0, so nothing non-finite reaches the session.
double Clamp01(double v) {
    if (!(v > 0.0)) return 0.0;
    return v > 1.0 ? 1.0 : v;
}

// Identifiers are written into the image byte by byte, so each of the eight bytes is tested.
bool HasMarkerByte(uint64_t id) {
    for (int i = 0; i < 8; ++i)
        if (((id >> (8 * i)) & 0xFF) == kBlockMarker) return true;
    return false;
}

// The last default entry's payload in the session's table (or, lacking one,
// the donor's).
bool DefaultPayload(const File& f, std::vector<uint8_t>& payload) {
    const Block* table = nullptr;
    std::vector<ClipEffectsEntry> entries;
    uint32_t end = 0;
    if (!ReadClipEffectsTable(f, table, entries, end)) return false;
    for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
        if (e->id != DefaultClipEffectsId) continue;
        // Drops only the identifier. The chunk tag and body length stay in the payload, so putting
        // an identifier in front of it makes a complete entry.
        payload.assign(f.image.begin() + e->start + kEffectsIdBytes, f.image.begin() + e->end);
        return true;
    }
    return false;
}

// Position of the u32 field after the last platform name in the creator record.
bool CreatorFieldAt(const File& f, uint32_t& at) {
    const Block* creator = LastTopBlockOfType(f, kEqCreatorRecordType);
    if (!creator) return false;
    const uint64_t end = BlockEnd(*creator);
    bool found = false;
    for (const char* platform : {"MacOS", "Windows"}) {
        // The name's length prefix and the zero u32 after it are part of the pattern, so the bare
        // name inside other text does not match. The search goes on after a hit, so a later one
        // replaces it.
        std::vector<uint8_t> pattern = LengthPrefixed(platform);
        AppendU32(pattern, 0);
        for (uint64_t p = uint64_t(creator->offset) + kBlockHeaderBytes; p + pattern.size() + 4 <= end; ++p) {
            if (!std::equal(pattern.begin(), pattern.end(), f.image.begin() + static_cast<std::ptrdiff_t>(p))) continue;
            at = static_cast<uint32_t>(p + pattern.size());
            found = true;
        }
    }
    return found;
}

}  // namespace

bool ReadClipEffectsTable(const File& session, const Block*& table, std::vector<ClipEffectsEntry>& entries,
                          uint32_t& entriesEnd) {
    table = nullptr;
    entries.clear();
    for (const Block& b : session.blocks) {
        if (b.contentType != kClipEffectsTableType) continue;
        // A second table makes the choice ambiguous, so the session is refused.
        if (table) return false;
        table = &b;
    }
    if (!table || !table->children.empty()) return false;
    const std::vector<uint8_t>& image = session.image;
    const uint64_t end = BlockEnd(*table);
    if (uint64_t(table->offset) + kEffectsEntriesAt > end) return false;
    const uint32_t count = ReadU32(image, table->offset + kEffectsCountAt);
    // Positions are kept in 64 bits so that a huge stored length cannot wrap around and pass the
    // checks against end.
    uint64_t p = uint64_t(table->offset) + kEffectsEntriesAt;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t chunk = p + kEffectsIdBytes;
        if (chunk + kEffectsChunkHeadBytes > end || !ChunkTagAt(image, chunk)) return false;
        const uint64_t entryEnd = chunk + kEffectsChunkHeadBytes + ReadU32(image, chunk + 4);
        if (entryEnd > end) return false;
        entries.push_back({static_cast<uint32_t>(p), static_cast<uint32_t>(entryEnd), ReadU64(image, p)});
        p = entryEnd;
    }
    // After the counted entries one more chunk must follow and finish exactly at the block's end.
    // Its start is also where an entry with the highest identifier is inserted. On failure,
    // entries may already hold part of the table, so callers must not use it.
    if (p + kEffectsChunkHeadBytes > end || !ChunkTagAt(image, p) ||
        p + kEffectsChunkHeadBytes + ReadU32(image, p + 4) != end)
        return false;
    entriesEnd = static_cast<uint32_t>(p);
    return true;
}

bool IsDrawableClipEffectsId(uint64_t id, const std::vector<ClipEffectsEntry>& entries) {
    if (id == 0 || id == DefaultClipEffectsId || HasMarkerByte(id)) return false;
    return std::none_of(entries.begin(), entries.end(), [id](const ClipEffectsEntry& e) { return e.id == id; });
}

bool IndexClipEffectsParameters(ClipEffectsEdit& edit) {
    const std::vector<uint8_t>& payload = edit.payload;
    edit.parameters.clear();
    // Too short a payload is not an error here, but leaves the index empty, so the first attempt
    // to set a parameter fails.
    if (payload.size() < kEffectsMinIndexedPayload) return true;
    for (size_t p = kEffectsParametersFrom; p + kEffectsRecordHeadBytes <= payload.size();) {
        // Records need not be adjacent or aligned, so the scan moves one byte at a time until it
        // meets a tag.
        if (ReadU32(payload, p) != kClipEffectsParameterTag) {
            ++p;
            continue;
        }
        const uint32_t size = ReadU32(payload, p + 4);
        const uint32_t length = ReadU32(payload, p + 8);
        // The size field counts the name length field, the name and an 8-byte value, but not the
        // tag or itself. For "EQ Low Gain" the name has 11 bytes, so size is 23, the value starts
        // 23 bytes after the tag's start and the record takes 31. Limiting the length first keeps
        // the sum from overflowing.
        if (length > kMaxEffectsNameBytes || size != length + kEffectsRecordHeadBytes ||
            p + 8 + uint64_t(size) > payload.size())
            return false;
        const auto name = payload.begin() + static_cast<std::ptrdiff_t>(p + kEffectsRecordHeadBytes);
        // Stores the position of the value, not the value. If a name occurs twice, the later
        // record wins.
        edit.parameters[std::string(name, name + length)] = p + kEffectsRecordHeadBytes + length;
        p += 8 + size;
    }
    return true;
}

bool SetClipEffectsParameter(std::map<std::string, size_t>& parameters, std::vector<uint8_t>& payload, int& writes,
                             const std::string& name, double value, bool sameAsDefault) {
    const auto found = parameters.find(name);
    // Checked before sameAsDefault, so a payload lacking an expected parameter fails even when
    // nothing would be written to it.
    if (found == parameters.end()) return false;
    if (sameAsDefault) return true;
    double stored = 0.0;
    std::memcpy(&stored, payload.data() + found->second, sizeof stored);
    // Values already in place are not counted in writes, which would otherwise call for a new
    // entry.
    if (stored == value) return true;
    uint8_t pattern[8];
    std::memcpy(pattern, &value, sizeof pattern);
    // Little-endian hosts only, as the session format itself.
    for (int k = 0; k < 6; ++k)
        if (pattern[k] == kBlockMarker) pattern[k] = kBlockMarker + 1;
    // The lower six bytes hold only the finer part of the fraction, so raising one by 1 shifts the
    // value by about 1/4096 of itself at most. The top two hold the sign, the exponent and the
    // leading fraction bits, where the same step could change the value grossly, so it is refused.
    if (pattern[6] == kBlockMarker || pattern[7] == kBlockMarker) return false;
    std::memcpy(payload.data() + found->second, pattern, sizeof pattern);
    ++writes;
    return true;
}

bool SetClipEqBand(ClipEffectsEdit& edit, const std::string& bandName, const ClipEqBand& band,
                   const ClipEqBand& defaults) {
    const std::string prefix = "EQ " + bandName;
    // Equality is judged on the settings, not on the converted units, so an untouched control
    // keeps the bytes of the default entry. The chain stops at the first failure and may leave
    // earlier writes in the edit, which the caller then has to discard.
    return SetClipEffectsParameter(edit.parameters, edit.payload, edit.writes, prefix + " Gain",
                                   EqGainToUnit(band.gainDb), band.gainDb == defaults.gainDb) &&
           SetClipEffectsParameter(edit.parameters, edit.payload, edit.writes, prefix + " Frequency",
                                   EqFrequencyToUnit(band.frequency), band.frequency == defaults.frequency) &&
           SetClipEffectsParameter(edit.parameters, edit.payload, edit.writes, prefix + " Q", EqQToUnit(band.q),
                                   band.q == defaults.q);
}

// Logarithmic: 20 Hz gives 0, 1000 Hz about 0.562 and 21000 Hz 1; values outside are clamped. The
// floor of 1 Hz keeps zero and negative input out of the logarithm.
double EqFrequencyToUnit(double hz) {
    return Clamp01((std::log(std::max(hz, 1.0)) - std::log(kEqLowestHz)) /
                   (std::log(kEqHighestHz) - std::log(kEqLowestHz)));
}

// Linear over -24 to +24 dB with 0 dB in the middle; +6 dB gives 0.625.
double EqGainToUnit(double db) { return Clamp01(db / kEqGainSpanDb + 0.5); }

// Logarithmic from 0.2 to 100; a Q of 1 gives about 0.259.
double EqQToUnit(double q) {
    return Clamp01((std::log(std::max(q, kEqQFloor)) - std::log(kEqLowestQ)) /
                   (std::log(kEqHighestQ) - std::log(kEqLowestQ)));
}

bool SetClipEqImpl(File& session, uint32_t clipIndex, const ClipEqSettings& settings, const File* parts,
                   std::mt19937& rng, std::string* report) {
    const Block* table = nullptr;
    std::vector<ClipEffectsEntry> entries;
    uint32_t entriesEnd = 0;
    if (!ReadClipEffectsTable(session, table, entries, entriesEnd))
        return FailWith(session, "clip effects table not as expected");
    ClipEffectsEdit edit;
    // The session's own default is preferred; the donor serves only when the session has none or
    // its table cannot be read.
    if (!DefaultPayload(session, edit.payload) && !(parts && DefaultPayload(*parts, edit.payload)))
        return FailWith(session, "no default clip effects to copy");
    if (!IndexClipEffectsParameters(edit)) return FailWith(session, "clip effects parameters not as expected");

    const ClipEqSettings defaults;
    bool written = true;
    for (size_t b = 0; b < settings.bands.size() && written; ++b)
        written = SetClipEqBand(edit, kEqBandNames[b], settings.bands[b], defaults.bands[b]);
    auto set = [&edit](const char* name, double value, bool same) {
        return SetClipEffectsParameter(edit.parameters, edit.payload, edit.writes, name, value, same);
    };
    written = written &&
              set("Filter 1 In/Out", settings.filter1On ? 1.0 : 0.0, settings.filter1On == defaults.filter1On) &&
              set("Filter 1 Frequency", EqFrequencyToUnit(settings.filter1Frequency),
                  settings.filter1Frequency == defaults.filter1Frequency) &&
              set("Filter 2 In/Out", settings.filter2On ? 1.0 : 0.0, settings.filter2On == defaults.filter2On) &&
              set("Filter 2 Frequency", EqFrequencyToUnit(settings.filter2Frequency),
                  settings.filter2Frequency == defaults.filter2Frequency);
    if (!written) return FailWith(session, "clip effects parameter missing or not writable");

    const Block* clip = FindClipRecord(session, clipIndex);
    if (!clip) return false;
    const Block* linkChild = NthLastChild(*clip, kClipEffectsLinkType, 0);
    // The minimum distance also guarantees that the guard byte, 18 bytes before the link, is still
    // inside the clip.
    if (!linkChild || linkChild->offset < clip->offset + kEqLinkMinFromClip + kEqLinkBytes)
        return FailWith(session, "clip effects link not where expected");
    const uint32_t link = linkChild->offset - kEqLinkBytes;
    if (session.image[link - 1] != 0 || session.image[link - kEqLinkGuardBack] != kEqLinkGuard)
        return FailWith(session, "clip effects link not where expected");

    std::vector<Splice> splices;
    uint64_t id = 0;
    bool found = false;
    for (const ClipEffectsEntry& e : entries) {
        const uint32_t payloadAt = e.start + kEffectsIdBytes;
        // Compares the chunk head and body but not the identifier, so clips with equal settings
        // share one entry.
        if (e.end - payloadAt == edit.payload.size() &&
            std::equal(edit.payload.begin(), edit.payload.end(), session.image.begin() + payloadAt)) {
            id = e.id;
            found = true;
        }
    }
    if (!found) {
        if (edit.writes > 0) {
            do {
                const uint64_t high = rng();
                // Two draws in separate statements fix which one becomes the high half, so a given
                // generator state gives the same identifier.
                id = (high << 32) | static_cast<uint32_t>(rng());
            } while (!IsDrawableClipEffectsId(id, entries));
        } else {
            // Reached only when the payload came from the donor: a default found in the session
            // would have matched itself above. The donor's default then enters the table under its
            // usual identifier.
            id = DefaultClipEffectsId;
        }
        std::vector<uint8_t> entry;
        AppendLe(entry, id, kEffectsIdBytes);
        entry.insert(entry.end(), edit.payload.begin(), edit.payload.end());
        uint32_t at = entriesEnd;
        // Inserting before the first larger identifier keeps an ascending table ascending.
        for (const ClipEffectsEntry& e : entries)
            if (e.id > id) {
                at = e.start;
                break;
            }
        PushInsert(splices, at, entry, *table);
        PushReplaceU32(splices, table->offset + kEffectsCountAt, static_cast<uint32_t>(entries.size() + 1));
    }
    // An unchanged default needs no change to the creator record. Otherwise 5 becomes 6, values
    // from 6 to 255 stay as they are, and anything else is refused before the image is touched.
    if (edit.writes > 0) {
        uint32_t fieldAt = 0;
        if (!CreatorFieldAt(session, fieldAt)) return FailWith(session, "creator record not as expected");
        const uint32_t field = ReadU32(session.image, fieldAt);
        if (field < kEqCreatorPlain || field > kEqCreatorMax) return FailWith(session, "creator record not as expected");
        if (field == kEqCreatorPlain) PushReplaceU32(splices, fieldAt, kEqCreatorWithEq);
    }
    Splice linkEdit;
    linkEdit.offset = link;
    // Eight bytes replace eight, so the link edit leaves the clip's size unchanged.
    linkEdit.removed = kEqLinkBytes;
    AppendLe(linkEdit.bytes, id, kEqLinkBytes);
    splices.push_back(std::move(linkEdit));
    // The splices hold positions in the unedited image, so they must be applied in one go. From
    // here on the table, clip and linkChild pointers must not be used; the report needs only id
    // and the edit.
    if (!ApplySplices(session, std::move(splices), 0)) return false;
    if (report) {
        char text[200];
        CLocale::Format(text, sizeof text, "clip #%u: clip EQ %016llx (%d value%s set)", clipIndex,
                        static_cast<unsigned long long>(id), edit.writes, edit.writes == 1 ? "" : "s");
        *report = text;
    }
    return true;
}

bool SetClipEq(File& session, uint32_t clipIndex, const ClipEqSettings& settings, const File* parts,
               std::mt19937& rng, std::string* report) {
    // SetClipEqImpl does not call Transact itself, so code calling it directly runs without one
    // unless it opens its own.
    return session.Transact([&] { return SetClipEqImpl(session, clipIndex, settings, parts, rng, report); });
}

}  // namespace Ptx
