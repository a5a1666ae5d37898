#pragma once
// Delivered and returned audio for measuring moves and attaching host
// pieces: generated noise written as 24-bit WAVs, returned sessions built
// clip by clip, and a plan build stopped before its restore step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "conform/reconform/OriginalDelivery.h"
#include "conform/reconform/ReconformPlanBuild.h"
#include "tests/library/TempDir.h"
#include "tests/library/WavFixture.h"

namespace movesfixture {

constexpr int kRate = 48000;
constexpr const char* kPrint = "print-1";

// Repeatable white noise in [-amplitude, amplitude).
inline std::vector<float> Noise(size_t count, uint32_t seed, float amplitude = 0.5f) {
    std::vector<float> out(count);
    uint32_t x = seed * 2654435761u + 1u;
    for (float& v : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = amplitude * (float(x) / 2147483648.0f - 1.0f);
    }
    return out;
}

template <typename T>
std::vector<T> Slice(const std::vector<T>& v, size_t from, size_t count) {
    return std::vector<T>(v.begin() + long(from), v.begin() + long(from + count));
}

inline void WriteMono(const std::string& path, const std::vector<float>& samples, int rate = kRate) {
    ASSERT_TRUE(wavfixture::WriteSignal(path, 1, rate, int64_t(samples.size()),
                                        [&](int64_t i, int) { return samples[size_t(i)]; }, {},
                                        SF_FORMAT_WAV | SF_FORMAT_PCM_24))
        << path;
}

// The first channel as the comparison reads it: full scale on 32 bits.
inline std::vector<int32_t> ReadFirstChannel(const std::string& path) {
    wavfixture::OpenSoundFile file(path);
    std::vector<int32_t> frames(size_t(file.info.frames) * size_t(file.info.channels));
    if (file.handle) sf_readf_int(file.handle, frames.data(), file.info.frames);
    std::vector<int32_t> first;
    for (size_t i = 0; i < frames.size(); i += size_t(file.info.channels)) first.push_back(frames[i]);
    return first;
}

// The Pearson correlation of a with b[from .. from + a.size()).
inline double Pearson(const std::vector<int32_t>& a, const std::vector<int32_t>& b, size_t from) {
    double ma = 0, mb = 0;
    for (size_t i = 0; i < a.size(); ++i) ma += a[i], mb += b[from + i];
    ma /= double(a.size());
    mb /= double(a.size());
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double x = a[i] - ma, y = b[from + i] - mb;
        ab += x * y, aa += x * x, bb += y * y;
    }
    return ab / std::sqrt(aa * bb);
}

inline AafImportClip ClipOn(const std::string& track, int32_t trackIndex, const std::string& name,
                            const std::string& media, int64_t start, int64_t offset, int64_t length) {
    AafImportClip c;
    c.trackName = track;
    c.trackIndex = trackIndex;
    c.clipName = c.sourceName = name;
    c.mediaPath = media;
    c.timelineStart = start;
    c.sourceOffset = offset;
    c.length = length;
    c.editRate = kRate;
    return c;
}

// What a delivered clip's print is to the build: an AAF export with a print id.
inline ClipProvenance DeliveredPrint(std::vector<ResultBlock> layers = {}) {
    ClipProvenance p;
    p.kind = ProvenanceIdentified;
    p.fromAafExport = true;
    p.printId = kPrint;
    p.layers = std::move(layers);
    return p;
}

// A returned session and the working state of its plan build, set up to the
// classes of its clips.
struct MovesBuild {
    AafImportSession session;
    AafImportSession delivery;  // the original delivery of kPrint
    ReconformBuild build;
    ReconformPlan plan;

    int32_t Add(const AafImportClip& clip) {
        session.clips.push_back(clip);
        return int32_t(session.clips.size() - 1);
    }
    // A clip delivered through an AAF export.
    int32_t AddDelivered(const AafImportClip& clip, ClipProvenance provenance = DeliveredPrint()) {
        build.provenance[ClipIndexKey(clip)] = std::make_shared<const ClipProvenance>(std::move(provenance));
        return Add(clip);
    }

    void Classify() {
        build.session = &session;
        build.deliveries.returned = &session;
        build.deliveries.warnings = &plan.warnings;
        build.audio.reportSink = &plan.warnings;
        plan.sessionStart = session.startSeconds;
        IndexOriginalDelivery(delivery, build.deliveries.indexes[kPrint], build.deliveries.sessionStarts[kPrint]);
        FormLinkGroups(build);
        ClassifyLeadClips(build);
    }
    // The build's steps up to the restore groups.
    void Measure() {
        Classify();
        MeasureDeliveredClipMoves(build, plan);
        AttachHostPieces(build, plan);
        MeasureReversedAndEdgeMoves(build, plan);
    }
    const ClipPlacement& Placement(int32_t clip) const { return build.placements.at(clip); }
};

}  // namespace movesfixture
