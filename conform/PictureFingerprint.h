#pragma once
// Turns a video file into its fingerprint: the cache first, else a decode
// whose frames are placed on the regular frame grid (late frames dropped,
// holes filled with copies of the previous frame).
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "conform/Fingerprint.h"

namespace PictureConform {

inline constexpr int32_t kFingerprintFrameBytes = 576;  // 32 x 18 luma cells
// Frames hashed into a fingerprint's content id.
inline constexpr size_t kContentIdFrames = 256;
// A hole longer than this many seconds of frames cannot be followed.
inline constexpr int32_t kMaxHoleSeconds = 600;

// What ties a cached fingerprint to one version of a file.
struct FileIdentity {
    std::string canonicalPath;
    uint64_t size = 0;
    uint64_t writeTime = 0;  // 100-ns ticks since 1601-01-01
};

// A fingerprint being built, with its scanning state.
struct FingerprintBuilder {
    Fingerprint print;
    bool started = false;
    double firstTime = 0.0;  // seconds: the first delivered frame's time
    int64_t lastIndex = -1;
    int32_t droppedCount = 0;
    int32_t filledCount = 0;
};

void BeginFingerprint(FingerprintBuilder& builder, int64_t fpsNum, int64_t fpsDen);
// False when the file's frame timing cannot be followed (a hole too long).
bool AddFingerprintFrame(FingerprintBuilder& builder, double seconds, const uint8_t* luma);
Fingerprint FinishFingerprint(FingerprintBuilder& builder);

// False when the file's size or last-write time cannot be read.
bool GetFileIdentity(const std::string& path, FileIdentity& identity);

// The last component of a path.
std::string PictureFileName(const std::string& path);

}  // namespace PictureConform

namespace PictureFingerprint {

using ProgressFn = std::function<void(float)>;

// True with out filled; false with error saying why, empty after a cancel.
// Safe on any thread: it shares nothing but the cache files.
bool FingerprintVideo(const std::string& path, PictureConform::Fingerprint& out, const std::atomic<bool>* cancel,
                      const ProgressFn& progress, std::string& error);

}  // namespace PictureFingerprint
