#include "core/SoundFileReader.h"

#include <algorithm>
#include <cstring>

namespace {

// No real file holds this many top-level chunks; a walk that finds them is
// reading sound data as headers.
constexpr int kMaxSoundChunks = 65536;
constexpr uint32_t kSizeFromDs64 = 0xFFFFFFFFu;

uint32_t ReadU32(const unsigned char* p, bool bigEndian) {
    if (bigEndian) return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t ReadU64LE(const unsigned char* p) { return uint64_t(ReadU32(p, false)) | uint64_t(ReadU32(p + 4, false)) << 32; }

bool ReadExactly(const Platform::FileHandle& file, void* data, size_t size, int64_t offset) {
    return Platform::ReadFileAt(file, data, size, offset) == int64_t(size);
}

}  // namespace

ChunkWalk WalkSoundChunks(const Platform::FileHandle& file, int64_t fileSize,
                          const std::function<bool(const SoundChunk&)>& visit) {
    unsigned char header[12];
    if (fileSize < 12 || !ReadExactly(file, header, sizeof header, 0)) return ChunkWalk::NotChunked;
    const bool riff = std::memcmp(header, "RIFF", 4) == 0 || std::memcmp(header, "RF64", 4) == 0;
    const bool wave = riff && std::memcmp(header + 8, "WAVE", 4) == 0;
    const bool aiff = std::memcmp(header, "FORM", 4) == 0 &&
                      (std::memcmp(header + 8, "AIFF", 4) == 0 || std::memcmp(header + 8, "AIFC", 4) == 0);
    if (!wave && !aiff) return ChunkWalk::NotChunked;
    const char* soundData = wave ? "data" : "SSND";

    const uint64_t end = uint64_t(fileSize);
    uint64_t pos = 12;
    bool haveDs64 = false;
    uint64_t ds64DataSize = 0;
    // A few bytes short of a header at the end are padding some writers leave.
    for (int n = 0; pos + 8 <= end; ++n) {
        if (n >= kMaxSoundChunks) return ChunkWalk::Damaged;
        unsigned char raw[8];
        if (!ReadExactly(file, raw, sizeof raw, int64_t(pos))) return ChunkWalk::Damaged;
        SoundChunk chunk;
        std::memcpy(chunk.id, raw, 4);
        const uint32_t size32 = ReadU32(raw + 4, aiff);
        chunk.dataOffset = pos + 8;
        chunk.size = size32;
        if (wave && std::memcmp(chunk.id, "ds64", 4) == 0 && size32 >= 16) {
            unsigned char sizes[16];
            if (!ReadExactly(file, sizes, sizeof sizes, int64_t(chunk.dataOffset))) return ChunkWalk::Damaged;
            ds64DataSize = ReadU64LE(sizes + 8);
            haveDs64 = true;
        }
        const bool isSound = std::memcmp(chunk.id, soundData, 4) == 0;
        if (isSound && size32 == kSizeFromDs64 && haveDs64) chunk.size = ds64DataSize;
        if (chunk.size > end - chunk.dataOffset) {
            // Sound data cut short (an interrupted recording) is still read up
            // to the end; any other chunk that runs past the end is damage.
            if (!isSound) return ChunkWalk::Damaged;
            if (visit) visit(chunk);
            return ChunkWalk::Whole;
        }
        if (visit && !visit(chunk)) return ChunkWalk::Whole;
        const uint64_t next = chunk.dataOffset + chunk.size + (chunk.size & 1);
        if (next <= pos) return ChunkWalk::Damaged;
        pos = next;
    }
    return ChunkWalk::Whole;
}

namespace detail {

struct SoundIo {
    Platform::FileHandle owned;
    const Platform::FileHandle* file = nullptr;
    int64_t size = 0;
    int64_t pos = 0;
    int64_t callsLeft = 0;
    bool exhausted = false;

    bool Spend() {
        if (callsLeft <= 0) {
            exhausted = true;
            return false;
        }
        --callsLeft;
        return true;
    }
};

}  // namespace detail

namespace {

using detail::SoundIo;

sf_count_t IoLength(void* user) { return static_cast<SoundIo*>(user)->size; }

sf_count_t IoSeek(sf_count_t offset, int whence, void* user) {
    SoundIo& io = *static_cast<SoundIo*>(user);
    if (!io.Spend()) return -1;
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? io.pos : whence == SEEK_END ? io.size : -1;
    if (base < 0) return -1;
    if (offset > 0 ? base > INT64_MAX - offset : base + offset < 0) return -1;
    io.pos = base + offset;
    return io.pos;
}

sf_count_t IoRead(void* data, sf_count_t count, void* user) {
    SoundIo& io = *static_cast<SoundIo*>(user);
    if (!io.Spend() || count <= 0 || io.pos >= io.size) return 0;
    const int64_t want = std::min<int64_t>(count, io.size - io.pos);
    int64_t done = 0;
    while (done < want) {
        const int64_t got = Platform::ReadFileAt(*io.file, static_cast<char*>(data) + done, size_t(want - done),
                                                 io.pos + done);
        if (got <= 0) break;
        done += got;
    }
    io.pos += done;
    return done;
}

sf_count_t IoWrite(const void*, sf_count_t, void*) { return 0; }

sf_count_t IoTell(void* user) { return static_cast<SoundIo*>(user)->pos; }

bool Fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

bool FormatAllows(const SF_INFO& info) {
    const int limit = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC ? kMaxFlacChannels : kMaxSoundChannels;
    return info.channels >= 1 && info.channels <= limit && info.samplerate >= 1 && info.samplerate <= kMaxSoundRate &&
           info.frames >= 0;
}

bool OpenThrough(std::unique_ptr<SoundIo> io, SoundReader& reader, std::string* error) {
    io->size = Platform::OpenFileSize(*io->file);
    if (io->size < 0) return Fail(error, "cannot read the file's size");
    if (WalkSoundChunks(*io->file, io->size) == ChunkWalk::Damaged)
        return Fail(error, "damaged file (a chunk runs past its end)");
    io->callsLeft = kSoundIoBaseCalls + io->size / kSoundIoBytesPerCall;

    static SF_VIRTUAL_IO callbacks = {IoLength, IoSeek, IoRead, IoWrite, IoTell};
    reader.info = SF_INFO{};
    reader.handle = sf_open_virtual(&callbacks, SFM_READ, &reader.info, io.get());
    reader.io = std::move(io);
    if (!reader.handle) return Fail(error, sf_strerror(nullptr));
    if (reader.io->exhausted) {
        reader.Close();
        return Fail(error, "damaged file (the decoder kept reading)");
    }
    if (!FormatAllows(reader.info)) {
        reader.Close();
        return Fail(error, "damaged file (impossible rate or channel count)");
    }
    return true;
}

}  // namespace

SoundReader::SoundReader() = default;
SoundReader::~SoundReader() { Close(); }

void SoundReader::Close() {
    if (handle) sf_close(handle);
    handle = nullptr;
    io.reset();
}

bool SoundReader::Exhausted() const { return io && io->exhausted; }

bool OpenSoundReader(const std::string& path, SoundReader& reader, std::string* error) {
    reader.Close();
    auto io = std::make_unique<SoundIo>();
    if (!Platform::OpenRegularFile(path.c_str(), &io->owned, error)) return false;
    io->file = &io->owned;
    return OpenThrough(std::move(io), reader, error);
}

bool OpenSoundReader(const Platform::FileHandle& file, SoundReader& reader, std::string* error) {
    reader.Close();
    auto io = std::make_unique<SoundIo>();
    io->file = &file;
    return OpenThrough(std::move(io), reader, error);
}
