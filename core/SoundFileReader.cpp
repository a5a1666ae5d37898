#include "core/SoundFileReader.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/SoundChunks.h"

namespace detail {

struct SoundIo {
    Platform::FileHandle owned;
    const Platform::FileHandle* file = nullptr;
    int64_t size = 0;
    int64_t pos = 0;
    int64_t callsLeft = 0;
    bool exhausted = false;
    // A reader read in order keeps the bytes from aheadStart on: libsndfile
    // asks for a few kilobytes at a time, and for a few bytes while it reads
    // a header, and one read of readAhead bytes answers many of its asks.
    int64_t readAhead = 0;
    std::vector<char> ahead;
    int64_t aheadStart = 0;
    int64_t aheadLength = 0;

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
    char* out = static_cast<char*>(data);
    int64_t done = 0;
    while (done < want) {
        const int64_t at = io.pos + done;
        if (at >= io.aheadStart && at < io.aheadStart + io.aheadLength) {
            const int64_t n = std::min(want - done, io.aheadStart + io.aheadLength - at);
            std::memcpy(out + done, io.ahead.data() + (at - io.aheadStart), size_t(n));
            done += n;
            continue;
        }
        if (want - done >= io.readAhead) {
            const int64_t got = Platform::ReadFileAt(*io.file, out + done, size_t(want - done), at);
            if (got <= 0) break;
            done += got;
            continue;
        }
        io.ahead.resize(size_t(std::min(io.readAhead, io.size - at)));
        const int64_t got = Platform::ReadFileAt(*io.file, io.ahead.data(), io.ahead.size(), at);
        io.aheadStart = at;
        io.aheadLength = std::max<int64_t>(got, 0);
        if (got <= 0) break;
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

// Streams of frames, each with its own header, that the decoder reads
// forward: Ogg pages and MPEG audio (with or without an ID3 tag). head holds
// the file's first bytes.
bool IsFramedStream(std::string_view head) {
    if (head.size() < 4) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(head.data());
    if (std::memcmp(p, "OggS", 4) == 0 || std::memcmp(p, "ID3", 3) == 0) return true;
    return p[0] == 0xFF && (p[1] & 0xE0) == 0xE0;
}

// The file's first bytes, up to bytes of them, into head: the count read, or
// -1 when the read fails (head then empty).
int64_t ReadHead(const Platform::FileHandle& file, int64_t bytes, std::vector<char>& head) {
    head.resize(size_t(std::max<int64_t>(bytes, 0)));
    const int64_t got = head.empty() ? 0 : Platform::ReadFileAt(file, head.data(), head.size(), 0);
    head.resize(size_t(std::max<int64_t>(got, 0)));
    return got;
}

// io->size is set. The file's head is read first (unless the caller read it):
// the chunk walk and libsndfile's header reads are answered from it, one
// system call where they would make a handful.
bool OpenThrough(std::unique_ptr<SoundIo> io, SoundReader& reader, std::string* error) {
    if (io->size < 0) return Fail(error, "cannot read the file's size");
    if (io->aheadLength == 0) {
        ReadHead(*io->file, std::min(io->size, std::max(io->readAhead, kSoundHeaderReadAhead)), io->ahead);
        io->aheadStart = 0;
        io->aheadLength = int64_t(io->ahead.size());
    }
    const std::string_view head(io->ahead.data(), size_t(io->aheadLength));
    const ChunkWalk walk = WalkSoundChunks(*io->file, io->size, head);
    if (walk == ChunkWalk::Damaged) return Fail(error, "damaged file (a chunk runs past its end)");
    // The decoder's guesses at anything else can spin without reading.
    if (walk == ChunkWalk::NotChunked && !IsFramedStream(head))
        return Fail(error, kUnsupportedFormatText);
    io->callsLeft = kSoundIoBaseCalls + io->size / kSoundIoBytesPerCall;

    static SF_VIRTUAL_IO callbacks = {IoLength, IoSeek, IoRead, IoWrite, IoTell};
    reader.info = SF_INFO{};
    // libsndfile reads a header a few bytes at a time: while it opens, reads
    // of the file's head answer those asks, one system call instead of dozens.
    const int64_t readAhead = io->readAhead;
    io->readAhead = std::max(readAhead, kSoundHeaderReadAhead);
    reader.handle = sf_open_virtual(&callbacks, SFM_READ, &reader.info, io.get());
    reader.io = std::move(io);
    if (readAhead == 0) {
        reader.io->readAhead = 0;
        reader.io->aheadLength = 0;
        std::vector<char>().swap(reader.io->ahead);
    }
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

bool OpenSoundReader(const std::string& path, SoundReader& reader, std::string* error, SoundReadOrder order) {
    reader.Close();
    auto io = std::make_unique<SoundIo>();
    Platform::OpenedFileFacts facts;
    if (!Platform::OpenRegularFile(path.c_str(), &io->owned, error, &facts)) return false;
    io->file = &io->owned;
    io->size = facts.size;
    if (order == SoundReadOrder::Sequential) io->readAhead = kSoundReadAhead;
    return OpenThrough(std::move(io), reader, error);
}

bool OpenSoundReader(const Platform::FileHandle& file, SoundReader& reader, std::string* error) {
    reader.Close();
    auto io = std::make_unique<SoundIo>();
    io->file = &file;
    io->size = Platform::OpenFileSize(file);
    return OpenThrough(std::move(io), reader, error);
}

bool OpenSoundFileStart(const std::string& path, SoundFileStart& start, std::string* error) {
    start.head.clear();
    if (!Platform::OpenRegularFile(path.c_str(), &start.file, error, &start.facts)) return false;
    if (ReadHead(start.file, std::min(start.facts.size, kSoundReadAhead), start.head) >= 0) return true;
    start.file.Close();
    return Fail(error, "cannot read the file");
}

bool OpenSoundReader(SoundFileStart& start, SoundReader& reader, std::string* error) {
    reader.Close();
    if (!start.file.IsOpen()) return Fail(error, "the file is not open");
    auto io = std::make_unique<SoundIo>();
    std::swap(io->owned.fd, start.file.fd);
    io->file = &io->owned;
    io->size = start.facts.size;
    io->readAhead = kSoundReadAhead;
    io->aheadLength = int64_t(start.head.size());
    io->ahead = std::move(start.head);
    start.head.clear();
    return OpenThrough(std::move(io), reader, error);
}

bool IsIntegerPcm(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32: return true;
    default: return false;
    }
}
