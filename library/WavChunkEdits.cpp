#include "library/WavChunkEdits.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "core/FileUtil.h"
#include "core/SoundChunks.h"
#include "core/TextUtil.h"
#include "platform/FileCopy.h"

namespace {
constexpr uint32_t kMinExtensibleFmtBytes = 24;   // through dwChannelMask
constexpr uint32_t kMinRewriteMaskFmtBytes = 40;  // the whole extensible "fmt "
constexpr uint8_t kMinExtensibleCbSize = 22;
constexpr size_t kMaskOffsetInFmt = 20;
constexpr size_t kCopyPiece = 65536;

bool ReadExactly(const Platform::FileHandle& file, void* data, size_t size, int64_t offset) {
    return Platform::ReadFileAt(file, data, size, offset) == static_cast<int64_t>(size);
}

// Copies one chunk, header and padded body, to the end of temp; a "fmt "
// that holds the whole extensible format gets mask.
bool CopyChunk(const Platform::FileHandle& source, const Platform::FileHandle& temp, const SoundChunk& chunk,
               uint32_t mask, std::vector<unsigned char>& buffer) {
    unsigned char header[8];
    int64_t offset = int64_t(chunk.dataOffset) - int64_t(sizeof header);
    if (!ReadExactly(source, header, sizeof header, offset) || !Platform::WriteAllToFile(temp, header, sizeof header))
        return false;
    offset += int64_t(sizeof header);
    // The mask lies within the first piece of a "fmt " body that holds one.
    bool stampMask = std::memcmp(chunk.id, "fmt ", 4) == 0 && chunk.size >= kMinRewriteMaskFmtBytes;
    for (uint64_t left = chunk.size + (chunk.size & 1); left > 0;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, kCopyPiece));
        if (!ReadExactly(source, buffer.data(), n, offset)) return false;
        if (stampMask) PutLE(buffer.data() + kMaskOffsetInFmt, mask, 4);
        stampMask = false;
        if (!Platform::WriteAllToFile(temp, buffer.data(), n)) return false;
        offset += int64_t(n);
        left -= n;
    }
    return true;
}

// The rewrite's one failure exit: nothing of the copy may stay behind.
bool AbortWavRewrite(Platform::FileHandle& source, Platform::FileHandle& temp, const std::string& tempPath) {
    source.Close();
    temp.Close();
    Platform::RemoveNonFolder(tempPath.c_str());
    return false;
}
}  // namespace

bool StampWavChannelMask(const std::string& path, uint32_t mask) {
    Platform::FileHandle file;
    if (!Platform::OpenRegularFileForUpdate(path.c_str(), &file, nullptr)) return false;
    std::optional<SoundChunk> fmt;
    WalkWavChunks(file, Platform::OpenFileSize(file), [&](const SoundChunk& chunk) {
        if (std::memcmp(chunk.id, "fmt ", 4) == 0) fmt = chunk;
        return !fmt;
    });
    unsigned char body[kMinExtensibleFmtBytes];
    if (!fmt || fmt->size < kMinExtensibleFmtBytes || !ReadExactly(file, body, sizeof body, int64_t(fmt->dataOffset)))
        return false;
    if (body[0] != 0xFE || body[1] != 0xFF || body[16] < kMinExtensibleCbSize) return false;
    unsigned char bytes[4];
    PutLE(bytes, mask, 4);
    bool written = Platform::WriteAllToFileAt(file, bytes, sizeof bytes, int64_t(fmt->dataOffset + kMaskOffsetInFmt));
    return file.Close() && written;
}

bool RewriteWavChunks(const std::string& path, uint32_t mask) {
    const std::string tempPath = TempPathBeside(path, ".tmp");
    Platform::FileHandle source, temp;
    if (!Platform::OpenRegularFile(path.c_str(), &source, nullptr)) return false;
    // A fixed name: whatever is there (a link included) goes, and the copy is made anew.
    if (!Platform::RemoveNonFolder(tempPath.c_str()) || !Platform::CreateNewFile(tempPath.c_str(), &temp, nullptr))
        return false;

    // RF64 keeps its sizes in "ds64", which this copy does not rewrite.
    unsigned char head[12];
    if (!ReadExactly(source, head, sizeof head, 0) || std::memcmp(head, "RIFF", 4) != 0 ||
        !Platform::WriteAllToFile(temp, head, sizeof head))
        return AbortWavRewrite(source, temp, tempPath);

    const int64_t fileSize = Platform::OpenFileSize(source);
    uint64_t riffSize = 4;  // "WAVE"
    uint64_t copiedTo = sizeof head;
    bool copied = true;
    std::vector<unsigned char> buffer(kCopyPiece);
    const ChunkWalk walk = WalkWavChunks(source, fileSize, [&](const SoundChunk& chunk) {
        const uint64_t padded = chunk.size + (chunk.size & 1);
        copiedTo = chunk.dataOffset + padded;
        if (std::memcmp(chunk.id, "fact", 4) == 0) return true;
        copied = CopyChunk(source, temp, chunk, mask, buffer);
        riffSize += 8 + padded;
        return copied;
    });
    // Every byte of the file lies in a chunk copied whole, or a "fact" left out.
    if (walk != ChunkWalk::Whole || !copied || copiedTo != uint64_t(fileSize))
        return AbortWavRewrite(source, temp, tempPath);
    // A RIFF size beyond 32 bits cannot be written truthfully.
    if (riffSize > UINT32_MAX) return AbortWavRewrite(source, temp, tempPath);
    unsigned char sizeBytes[4];
    PutLE(sizeBytes, static_cast<uint32_t>(riffSize), 4);
    if (!Platform::WriteAllToFileAt(temp, sizeBytes, sizeof sizeBytes, 4)) return AbortWavRewrite(source, temp, tempPath);
    source.Close();
    if (!temp.Close()) {
        Platform::RemoveNonFolder(tempPath.c_str());
        return false;
    }
    return ReplaceFileFromTemp(tempPath, path);
}
