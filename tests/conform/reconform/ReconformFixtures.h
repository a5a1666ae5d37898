#pragma once
// Delivered files and their prints as the reconform meets them: WAVs whose
// iXML carries a manifest and/or a recipe tag, written by our own writers,
// and print records in the test's own ledger.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build/RecipeTag.h"
#include "core/TextUtil.h"
#include "interchange/AafImportSession.h"
#include "ledger/LedgerStore.h"
#include "ledger/Manifest.h"
#include "ledger/PrintIdentity.h"
#include "ledger/PrintRecord.h"
#include "tests/library/WavFixture.h"

namespace reconformfixture {

inline PrintIdentity Identity(uint8_t first) {
    uint8_t bytes[kPrintIdentityBytes];
    for (size_t i = 0; i < kPrintIdentityBytes; ++i) bytes[i] = uint8_t(first + 11 * i);
    return MakePrintIdentity(bytes);
}

inline SyncEvent EventAt(float time, float duration = 1.0f, int32_t shape = ShapeSpot) {
    SyncEvent e;
    e.time = time;
    e.duration = duration;
    e.shape = shape;
    return e;
}

inline ResultBlock LayerAt(int32_t eventIdx, const std::string& path, float start) {
    ResultBlock b;
    b.name = FileNameFromPath(path);
    b.filepath = path;
    b.eventIdx = eventIdx;
    b.startTime = start;
    b.duration = 1.0f;
    return b;
}

// What one delivered file carries: events on the project timeline, their
// layers, and where the file starts.
struct Carried {
    std::vector<SyncEvent> events;
    std::vector<ResultBlock> layers;
    float t0 = 0.0f;
    bool recipe = false;
    bool manifest = false;
};

// A short mono WAV whose iXML holds what carried asks for.
inline void WriteDeliveredWav(const std::string& path, const Carried& carried) {
    std::string ixml = "<BWFXML>\n  <PROJECT>Tessaloom</PROJECT>\n";
    if (carried.recipe) ixml += "  " + EmbedRecipeTag(carried.events) + "\n";
    ixml += "</BWFXML>\n";
    if (carried.manifest) ixml = EmbedManifestInIxml(ixml, carried.events, carried.layers, carried.t0, "", {});
    wavfixture::WavSpec spec;
    spec.frames = 480;
    spec.ixml = ixml;
    ASSERT_TRUE(wavfixture::WriteWav(path, spec)) << path;
}

// Records path as a print of carried's events and layers.
inline void RecordDelivered(const PrintIdentity& identity, const std::string& path, const std::string& operation,
                            const Carried& carried) {
    DeliveredFileInfo info;
    info.operation = operation;
    info.outputPath = path;
    info.outputName = FileStemFromPath(path);
    info.t0 = carried.t0;
    info.events = &carried.events;
    info.results = &carried.layers;
    ASSERT_FALSE(RecordPrint(identity, info).empty()) << path;
}

inline AafImportClip ReturnedClip(const std::string& track, const std::string& name, const std::string& media = {},
                                  int32_t channel = -1, int64_t groupId = -1) {
    AafImportClip c;
    c.trackName = track;
    c.clipName = c.sourceName = name;
    c.mediaPath = media;
    c.channel = channel;
    c.groupId = groupId;
    return c;
}

}  // namespace reconformfixture
