#include "core/SoundChunks.h"

#include <cstring>

namespace {

// Where a walk reads from: the file's first bytes already in memory (all of
// it when there is no file), then an open file.
struct ChunkSource {
    const Platform::FileHandle* file = nullptr;
    std::string_view bytes;

    bool Read(void* dst, size_t n, uint64_t at) const {
        if (at <= bytes.size() && n <= bytes.size() - at) {
            std::memcpy(dst, bytes.data() + at, n);
            return true;
        }
        return file && Platform::ReadAllFromFileAt(*file, dst, n, int64_t(at));
    }
};

// A RIFF chunk size that defers to the "ds64" chunk of an RF64 file.
constexpr uint32_t kSizeFromDs64 = 0xFFFFFFFFu;

uint32_t ReadU32(const unsigned char* p, bool bigEndian) {
    if (bigEndian) return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t ReadU64LE(const unsigned char* p) { return uint64_t(ReadU32(p, false)) | uint64_t(ReadU32(p + 4, false)) << 32; }

// FLAC metadata blocks: a 4-byte header (last flag, 7-bit type, 24-bit big-endian
// length) before each. The decoder allocates a block's stated length before
// reading it, so a block running past the end is refused here.
ChunkWalk WalkFlacMetadata(const ChunkSource& source, uint64_t end) {
    constexpr unsigned kInvalidFlacBlock = 127;
    uint64_t pos = 4;
    for (int n = 0; n < kMaxSoundChunks; ++n) {
        unsigned char raw[4];
        if (pos + 4 > end || !source.Read(raw, sizeof raw, pos))
            return ChunkWalk::Damaged;
        const uint64_t length = uint64_t(raw[1]) << 16 | uint64_t(raw[2]) << 8 | raw[3];
        if ((raw[0] & 0x7F) == kInvalidFlacBlock || length > end - pos - 4) return ChunkWalk::Damaged;
        pos += 4 + length;
        if (raw[0] & 0x80) return ChunkWalk::Whole;
    }
    return ChunkWalk::Damaged;
}

// Sony Wave64 names its containers and chunks by GUID; the first four bytes
// spell the RIFF name, the rest is fixed.
constexpr unsigned char kW64Riff[16] = {'r', 'i', 'f', 'f', 0x2E, 0x91, 0xCF, 0x11,
                                        0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr unsigned char kW64Wave[16] = {'w', 'a', 'v', 'e', 0xF3, 0xAC, 0xD3, 0x11,
                                        0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr uint64_t kW64HeaderBytes = 40;
constexpr uint64_t kW64ChunkHeaderBytes = 24;
constexpr uint64_t kCafHeaderBytes = 8;
constexpr uint64_t kAuHeaderBytes = 24;
constexpr int64_t kPafHeaderBytes = 2048;

enum class Layout { Riff, Iff, W64, Caf };

struct ChunkFormat {
    Layout layout = Layout::Riff;
    bool bigEndian = false;
    uint64_t start = 12;        // first chunk header
    const char* soundData = "data";
};

uint64_t ReadU64(const unsigned char* p, bool bigEndian) {
    return bigEndian ? uint64_t(ReadU32(p, true)) << 32 | ReadU32(p + 4, true) : ReadU64LE(p);
}

// Walks chunk headers from format.start to the end of the file.
ChunkWalk WalkChunks(const ChunkSource& source, uint64_t end, const ChunkFormat& format,
                     const std::function<bool(const SoundChunk&)>& visit) {
    const bool riff = format.layout == Layout::Riff;
    const uint64_t headerBytes = format.layout == Layout::W64   ? kW64ChunkHeaderBytes
                                 : format.layout == Layout::Caf ? 12
                                                                : 8;
    uint64_t pos = format.start;
    bool haveDs64 = false;
    uint64_t ds64DataSize = 0;
    // A few bytes short of a header at the end are padding some writers leave.
    for (int n = 0; pos + headerBytes <= end; ++n) {
        if (n >= kMaxSoundChunks) return ChunkWalk::Damaged;
        unsigned char raw[kW64ChunkHeaderBytes];
        if (!source.Read(raw, size_t(headerBytes), pos)) return ChunkWalk::Damaged;
        SoundChunk chunk;
        std::memcpy(chunk.id, raw, 4);
        chunk.dataOffset = pos + headerBytes;
        const bool isSound = std::memcmp(chunk.id, format.soundData, 4) == 0;
        bool toTheEnd = false;
        if (format.layout == Layout::W64) {
            // The stated size counts the chunk's own header.
            const uint64_t size = ReadU64LE(raw + 16);
            if (size < kW64ChunkHeaderBytes) return ChunkWalk::Damaged;
            chunk.size = size - kW64ChunkHeaderBytes;
        } else if (format.layout == Layout::Caf) {
            const uint64_t size = ReadU64(raw + 4, true);
            // -1: sound data running to the end, allowed only for the sound data.
            toTheEnd = size == ~uint64_t(0) && isSound;
            if (int64_t(size) < 0 && !toTheEnd) return ChunkWalk::Damaged;
            chunk.size = toTheEnd ? end - chunk.dataOffset : size;
        } else {
            const uint32_t size32 = ReadU32(raw + 4, format.bigEndian);
            chunk.size = size32;
            if (riff && std::memcmp(chunk.id, "ds64", 4) == 0 && size32 >= 16) {
                unsigned char sizes[16];
                if (!source.Read(sizes, sizeof sizes, chunk.dataOffset))
                    return ChunkWalk::Damaged;
                ds64DataSize = ReadU64LE(sizes + 8);
                haveDs64 = true;
            }
            if (isSound && size32 == kSizeFromDs64 && haveDs64) chunk.size = ds64DataSize;
        }
        if (chunk.size > end - chunk.dataOffset) {
            // Sound data cut short (an interrupted recording) is still read up
            // to the end; any other chunk that runs past the end is damage.
            if (!isSound) return ChunkWalk::Damaged;
            if (visit) visit(chunk);
            return ChunkWalk::Whole;
        }
        if (visit && !visit(chunk)) return ChunkWalk::Whole;
        if (toTheEnd) return ChunkWalk::Whole;
        uint64_t next = chunk.dataOffset + chunk.size;
        if (format.layout == Layout::W64)
            next = (next + 7) & ~uint64_t(7);
        else if (format.layout != Layout::Caf)
            next += chunk.size & 1;
        if (next <= pos) return ChunkWalk::Damaged;
        pos = next;
    }
    return ChunkWalk::Whole;
}

// AU carries one fixed header and the offset of its samples, which must lie
// within the file; samples cut short are read to the end.
ChunkWalk CheckAuHeader(const unsigned char* header, uint64_t end) {
    const uint64_t offset = ReadU32(header + 4, std::memcmp(header, ".snd", 4) == 0);
    return offset >= kAuHeaderBytes && offset <= end ? ChunkWalk::Whole : ChunkWalk::Damaged;
}

// The little-endian RIFF forms: plain, and RF64 with its sizes in "ds64".
bool IsLittleEndianRiff(const unsigned char* header) {
    return std::memcmp(header, "RIFF", 4) == 0 || std::memcmp(header, "RF64", 4) == 0;
}

}  // namespace

ChunkWalk WalkSoundChunks(const Platform::FileHandle& file, int64_t fileSize,
                          const std::function<bool(const SoundChunk&)>& visit) {
    return WalkSoundChunks(file, fileSize, {}, visit);
}

ChunkWalk WalkSoundChunks(const Platform::FileHandle& file, int64_t fileSize, std::string_view head,
                          const std::function<bool(const SoundChunk&)>& visit) {
    unsigned char header[kW64HeaderBytes];
    const ChunkSource source{&file, head};
    if (fileSize < 4 || !source.Read(header, 4, 0)) return ChunkWalk::NotChunked;
    const uint64_t end = uint64_t(fileSize);
    if (std::memcmp(header, "fLaC", 4) == 0) return WalkFlacMetadata(source, end);
    if (std::memcmp(header, " paf", 4) == 0 || std::memcmp(header, "fap ", 4) == 0)
        return fileSize >= kPafHeaderBytes ? ChunkWalk::Whole : ChunkWalk::Damaged;
    const bool au = std::memcmp(header, ".snd", 4) == 0 || std::memcmp(header, "dns.", 4) == 0;
    const bool riff = IsLittleEndianRiff(header) || std::memcmp(header, "RIFX", 4) == 0;
    const bool iff = std::memcmp(header, "FORM", 4) == 0;
    const bool caf = std::memcmp(header, "caff", 4) == 0;
    const bool w64 = std::memcmp(header, kW64Riff, 4) == 0;
    if (!au && !riff && !iff && !caf && !w64) return ChunkWalk::NotChunked;
    // Only the full GUID makes a Wave64 file; "riff" alone may be anything.
    if (w64 &&
        (end < 16 || !source.Read(header, 16, 0) || std::memcmp(header, kW64Riff, 16) != 0))
        return ChunkWalk::NotChunked;
    // A file too short for its own header is damaged, not another format.
    const size_t headerBytes = au ? kAuHeaderBytes : w64 ? kW64HeaderBytes : caf ? kCafHeaderBytes : 12;
    if (end < headerBytes || !source.Read(header, headerBytes, 0)) return ChunkWalk::Damaged;
    if (au) return CheckAuHeader(header, end);

    ChunkFormat format;
    // RIFF and IFF forms other than sound are other formats.
    if (riff) {
        if (std::memcmp(header + 8, "WAVE", 4) != 0) return ChunkWalk::NotChunked;
        format.bigEndian = std::memcmp(header, "RIFX", 4) == 0;
    } else if (iff) {
        const bool aiff = std::memcmp(header + 8, "AIFF", 4) == 0 || std::memcmp(header + 8, "AIFC", 4) == 0;
        const bool svx = std::memcmp(header + 8, "8SVX", 4) == 0 || std::memcmp(header + 8, "16SV", 4) == 0;
        if (!aiff && !svx) return ChunkWalk::NotChunked;
        format.layout = Layout::Iff;
        format.bigEndian = true;
        format.soundData = aiff ? "SSND" : "BODY";
    } else if (caf) {
        format.layout = Layout::Caf;
        format.start = kCafHeaderBytes;
    } else {
        if (std::memcmp(header + 24, kW64Wave, 16) != 0) return ChunkWalk::NotChunked;
        format.layout = Layout::W64;
        format.start = kW64HeaderBytes;
    }
    return WalkChunks(source, end, format, visit);
}

namespace {

ChunkWalk WalkWavChunksFrom(const ChunkSource& source, uint64_t size,
                            const std::function<bool(const SoundChunk&)>& visit) {
    unsigned char header[12];
    if (size < sizeof header || !source.Read(header, sizeof header, 0) || !IsLittleEndianRiff(header) ||
        std::memcmp(header + 8, "WAVE", 4) != 0)
        return ChunkWalk::NotChunked;
    return WalkChunks(source, size, ChunkFormat{}, visit);
}

}  // namespace

ChunkWalk WalkWavChunks(const Platform::FileHandle& file, int64_t fileSize,
                        const std::function<bool(const SoundChunk&)>& visit) {
    if (fileSize < 0) return ChunkWalk::NotChunked;
    return WalkWavChunksFrom(ChunkSource{&file, {}}, uint64_t(fileSize), visit);
}

ChunkWalk WalkWavChunks(std::string_view bytes, const std::function<bool(const SoundChunk&)>& visit) {
    return WalkWavChunksFrom(ChunkSource{nullptr, bytes}, bytes.size(), visit);
}
