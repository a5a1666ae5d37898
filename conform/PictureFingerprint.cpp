/*
 * Reduces a video to one small luma grid per frame on a gapless frame grid, so that a position in
 * the print stands for a moment of the picture. FingerprintVideo identifies the file and tries the
 * cache; otherwise it decodes, starting the builder at the first delivered frame, adding each
 * frame by its time and finishing the print at the end. Only a completed decode is saved to the
 * cache.
 */
#include "conform/PictureFingerprint.h"

#include <cmath>
#include <filesystem>
#include <utility>

#include "conform/FingerprintCache.h"
#include "core/FileUtil.h"
#include "core/Hash.h"
#include "core/Paths.h"
#include "core/TextUtil.h"
#include "video/VideoAnalysis.h"

namespace fs = std::filesystem;

// AddFingerprintFrame copies this many bytes from the decoder's pointer, so a smaller cell grid
// would be read past its end.
static_assert(PictureConform::kFingerprintFrameBytes == kFingerprintCells, "one fingerprint frame is one cell grid");

namespace PictureConform {

void BeginFingerprint(FingerprintBuilder& builder, int64_t fpsNum, int64_t fpsDen) {
    builder = FingerprintBuilder{};
    builder.print.fpsNum = fpsNum;
    builder.print.fpsDen = fpsDen;
}

// Places a frame by its time relative to the first. At 25 fps, with the first frame at 0.50 s, a
// frame at 0.62 s gets index 3; if index 0 was the last, two copies of it fill 1 and 2.
bool AddFingerprintFrame(FingerprintBuilder& builder, double seconds, const uint8_t* luma) {
    if (!builder.started) {
        builder.firstTime = seconds;
        builder.started = true;
    }
    Fingerprint& print = builder.print;
    const double fps =
        print.fpsDen == 0 ? 0.0 : static_cast<double>(print.fpsNum) / static_cast<double>(print.fpsDen);
    const int64_t index = std::llround((seconds - builder.firstTime) * fps);
    // A frame rounding to a place already taken is counted and skipped, yet returns true so that
    // the decode goes on. With a zero denominator every index is 0, and only the first frame is
    // kept.
    if (index <= builder.lastIndex) {
        ++builder.droppedCount;
        return true;
    }
    const int64_t missing = index - builder.lastIndex - 1;
    // At 24 fps the limit is 14400 missing frames; it also bounds the memory one jump in time can
    // claim.
    if (missing > static_cast<int64_t>(fps * kMaxHoleSeconds)) return false;
    if (builder.lastIndex >= 0 && missing > 0) {
        const size_t frameCount = print.filled.size();
        print.frames.reserve((frameCount + static_cast<size_t>(missing) + 1) * kFingerprintFrameBytes);
        for (int64_t i = 0; i < missing; ++i) {
            // Copy through an index: the append may move the storage.
            const size_t last = (print.filled.size() - 1) * kFingerprintFrameBytes;
            print.frames.resize(print.frames.size() + kFingerprintFrameBytes);
            std::copy_n(print.frames.begin() + static_cast<std::ptrdiff_t>(last), kFingerprintFrameBytes,
                        print.frames.end() - kFingerprintFrameBytes);
            // filled has one entry per frame, 1 for a copy and 0 for a delivered frame, so its
            // size serves as the frame count.
            print.filled.push_back(1);
            ++builder.filledCount;
            ++builder.lastIndex;
        }
    }
    print.frames.insert(print.frames.end(), luma, luma + kFingerprintFrameBytes);
    print.filled.push_back(0);
    builder.lastIndex = index;
    return true;
}

// The builder is left empty and needs BeginFingerprint before it is used again.
Fingerprint FinishFingerprint(FingerprintBuilder& builder) {
    Fingerprint print = std::move(builder.print);
    print.irregularFrames = builder.droppedCount + builder.filledCount;
    // At most 256 x 576 = 147456 bytes are hashed, so pictures that differ only after frame 256
    // share a content id. A shorter print is hashed whole.
    const size_t hashed = std::min(print.filled.size(), kContentIdFrames) * kFingerprintFrameBytes;
    print.contentId = HashBytesFnv1a(kConformHashBasis, print.frames.data(), hashed);
    builder = FingerprintBuilder{};
    return print;
}

bool GetFileIdentity(const std::string& path, FileIdentity& identity) {
    std::error_code ec;
    fs::path full = fs::absolute(fs::path(path), ec);
    if (!ec) full = fs::weakly_canonical(full, ec);
    // Failing to resolve the path isn't fatal: the path as given stands in, and only an unreadable
    // size or time makes the call fail, with identity untouched.
    const std::string canonical = ec || full.empty() ? path : PathToUtf8(full);
    int64_t size = -1, time = 0;
    if (!GetFileSizeAndTime(path, &size, &time) || size < 0) return false;
    identity.canonicalPath = canonical;
    identity.size = static_cast<uint64_t>(size);
    identity.writeTime = static_cast<uint64_t>(time);
    return true;
}

std::string PictureFileName(const std::string& path) { return FileNameFromPath(path); }

}  // namespace PictureConform

namespace PictureFingerprint {

using PictureConform::FileIdentity;
using PictureConform::Fingerprint;
using PictureConform::FingerprintBuilder;

bool FingerprintVideo(const std::string& path, Fingerprint& out, const std::atomic<bool>* cancel,
                      const ProgressFn& progress, std::string& error) {
    error.clear();
    FileIdentity identity;
    // Read before the decode, so the entry saved later carries the size and time the file had at
    // the start.
    if (!GetFileIdentity(path, identity)) {
        error = "The file can't be found";
        return false;
    }
    if (LoadCachedFingerprint(identity, out)) {
        if (progress) progress(1.0f);
        return true;
    }
    VideoFileInfo info;
    FingerprintBuilder builder;
    bool seen = false;
    bool timingLost = false;
    auto cancelled = [cancel] { return cancel && cancel->load(); };
    const bool decoded = DecodeVideoForFingerprint(
        path.c_str(),
        [&](double seconds, const uint8_t* luma) {
            if (cancelled()) return false;
            if (!seen) {
                // Begun here and not before the decode, because the frame rate comes from info,
                // which the decoder must have filled by the first frame.
                BeginFingerprint(builder, info.fpsNumerator, info.fpsDenominator);
                seen = true;
            }
            if (AddFingerprintFrame(builder, seconds, luma)) return true;
            timingLost = true;
            return false;
        },
        progress, info);
    // Comes first and leaves error empty, which is how a caller recognises a cancel; a decode that
    // has just completed is dropped as well.
    if (cancelled()) return false;
    if (timingLost) {
        error = "The frame timing of this file can't be followed";
        return false;
    }
    if (decoded && seen) {
        out = FinishFingerprint(builder);
        out.fpsNum = info.fpsNumerator;
        out.fpsDen = info.fpsDenominator;
        out.fileName = PictureConform::PictureFileName(path);
        out.fileSize = identity.size;
        out.writeTime = identity.writeTime;
        out.description = info.decoder + " " + info.codec + " " + std::to_string(info.width) + "x" +
                          std::to_string(info.height);
        out.startTimecode = info.startTimecode;
        SaveFingerprintToCache(identity, out);
        return true;
    }
    // A decode that delivered no frame ends here too. The fallback text keeps a failure from
    // looking like a cancel.
    error = info.error.empty() ? "The picture can't be read" : info.error;
    return false;
}

}  // namespace PictureFingerprint
