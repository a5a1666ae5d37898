/*
 * Checks how events and layers are written as JSON and read back. Sample objects first go through
 * the writer and reader in three variants and are compared field by field. Tables of small JSON
 * texts then fix the reading rules for missing, mistyped and out-of-range values, followed by
 * tests with real temporary files for path resolving and file ids. The last tests settle flags
 * that loading left open and collect the ids of files in use.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <unistd.h>

#include "core/EventBookkeeping.h"
#include "core/EventJson.h"
#include "core/FileIdentityHook.h"
#include "core/FileUtil.h"
#include "core/FixedText.h"
#include "core/Json.h"
#include "core/TextUtil.h"
#include "tests/library/TempDir.h"

namespace fs = std::filesystem;

namespace {

using libtest::TempDir;

// Reads into a fresh event, so a field the JSON lacks shows its default. Without a base folder
// paths stay as stored; userShapes is the number of user shapes that an index may refer to.
SyncEvent ReadEvent(const std::string& json, bool legacy = false, int32_t userShapes = kRecordUserShapeCount,
                    const std::string* base = nullptr) {
    SyncEvent e;
    ReadEventJson(e, JsonParse(json), base, legacy, userShapes);
    return e;
}

ResultBlock ReadLayer(const std::string& json) {
    ResultBlock b;
    ReadLayerJson(b, JsonParse(json), nullptr);
    return b;
}

// The event writer adds members to an object that is already open. Here that is the document's
// root, so the text can go straight back into ReadEvent.
std::string WriteEventText(const SyncEvent& e, EventJsonVariant variant = EventJsonVariant::FullPath) {
    JsonWriter w;
    w.BeginDocument();
    WriteSyncEventJson(w, e, variant, JsonPathMap());
    w.EndDocument();
    return w.out;
}

// withIdentity adds the uid. Either flag makes a Scatter layer's slices and hits part of the text.
std::string WriteLayerText(const ResultBlock& b, bool withIdentity = false, bool withHits = false) {
    JsonWriter w;
    w.BeginDocument();
    WriteLayerJson(w, b, EventJsonVariant::FullPath, JsonPathMap(), withIdentity, withHits);
    w.EndDocument();
    return w.out;
}

// ---- Round trips ------------------------------------------------------------

ResultBlock MakeFillLayer() {
    ResultBlock b;
    b.name = "Rain loop";
    b.filepath = "/lib/rain/loop.wav";
    b.fileId = "00000000000000a1";
    b.sourceOffset = 1.25f;
    // 7.1, 3.3 and similar values have no exact binary form. They are later compared with
    // EXPECT_EQ, so the writer has to give enough digits to restore the same float.
    b.sourceDuration = 7.1f;
    b.startTime = 3.3f;
    b.duration = 6.6f;
    b.weight = 0.42f;
    b.eventIdx = 1;
    b.track = 2;
    b.group = 1;
    b.groupTrack = 3;
    b.procMode = ProcFill;
    b.fadeIn = 0.2f;
    b.fadeOut = 0.3f;
    b.audioSyncOffset = 0.05f;
    b.xfadeOut = true;
    b.fillLoop = true;
    // The x of a chunk must not exceed its l, because the reader limits it to l and the round trip
    // would then differ.
    b.fillChunks = {{0, 48000, 0}, {48000, 96000, 1200}};
    b.hasFillGain = true;
    // The values run from 0 to 2.7, just under the reader's limit of 2.8 for fill gains.
    for (int i = 0; i < kFillGainPoints; ++i) b.fillGain[i] = static_cast<float>(i % 28) / 10.0f;
    b.hasIntGain = true;
    // These stay within 0..0.99, as the reader limits intensity gains to 1.
    for (int i = 0; i < kIntGainPoints; ++i) b.intGain[i] = static_cast<float>(i % 100) / 100.0f;
    b.hasDeconGain = true;
    for (int i = 0; i < kDeconGainPoints; ++i) b.deconGain[i] = static_cast<float>(i) / 32.0f;
    b.deconOffset = 0.125f;
    return b;
}

ResultBlock MakePlainLayer() {
    ResultBlock b;
    b.name = "Door";
    b.filepath = "/lib/doors/slam 01.wav";
    // In this mode the syncTransient key is written even when false. A layer of this mode without
    // the key would come back with the flag marked unknown.
    b.procMode = ProcSyncTransient;
    b.syncTransient = true;
    b.packRow = 5;
    b.fmt = 2;
    b.srcFmt = 1;
    b.muted = true;
    b.foldPin = 1;
    b.foldTarget = 3;
    b.srcW = 0.61f;
    b.support = true;
    b.layerGain = 0.8f;
    // Volume and pitch are chosen inside the reader's limits, 2 for userVolume and -24 for the
    // lowest pitchShift, so that no clamping hides a writing error.
    b.userVolume = 1.5f;
    b.normGain = 0.25f;
    b.pitchShift = -3.5f;
    b.pitchVarShift = 1.25f;
    b.reversed = true;
    return b;
}

ResultBlock MakeAlloyLayer() {
    ResultBlock b;
    b.name = "Alloy";
    b.filepath = "/lib/metal/base.wav";
    b.fileId = "00000000000000b1";
    b.procMode = ProcAlloy;
    b.alloyTilt = -0.4f;
    b.alloySeed = 77;
    b.alloyIntLead = true;
    b.hasAlloyW = true;
    // 31 / 32 = 0.96875 needs five digits, so a four-digit format, as used for some event curves,
    // would fail the exact comparison.
    for (int i = 0; i < kAlloyWPoints; ++i) b.alloyW[i] = static_cast<float>(i) / 32.0f;
    b.alloyMid = {"/lib/metal/mid.wav", "00000000000000b2", 0.5f, 1.5f, "mid"};
    b.alloyHigh = {"/lib/metal/high.wav", "00000000000000b3", 0.25f, 1.0f, "high"};
    b.alloyEnv = {"/lib/metal/env.wav", "00000000000000b4", 0.0f, 2.0f, "env"};
    return b;
}

ResultBlock MakeScatterLayer() {
    ResultBlock b;
    b.name = "Scatter, 3 hits";
    b.filepath = "/lib/gravel/a.wav";
    b.procMode = ProcScatter;
    b.scatterLane = 2;
    b.scatterSources = {{"/lib/gravel/a.wav", "00000000000000c1", "a"},
                        {"/lib/gravel/b.wav", "00000000000000c2", "b"}};
    // The first number of a slice is an index into scatterSources. The reader drops slices whose
    // index has no source, so both values must be valid here.
    b.scatterSlices = {{0, 0.1f, 0.3f, 0.7f}, {1, 1.7f, 0.2f, 0.4f}};
    b.scatterSliceLen = 0.3f;
    b.scatterAttack = 2;
    ScatterHit moving;
    moving.time = 0.013f;
    moving.sliceStart = 0.1f;
    moving.sliceLength = 0.3f;
    moving.gain = 1.7f;
    moving.pitchRatio = 1.1f;
    moving.pan = -0.2f;
    // The pan end has to differ from pan by more than 0.0001, or the reader would replace it with
    // the mark for a hit that does not move.
    moving.panEnd = 0.6f;
    moving.member = 1;
    moving.depth = 4.5f;
    moving.lateralStart = -12.0f;
    moving.lateralEnd = 3.0f;
    moving.height = 2.5f;
    moving.densityGain = 0.75f;
    ScatterHit still = moving;
    still.member = 0;
    // This mark stands for "ends where it starts". The second hit checks that it survives writing
    // and reading, next to a hit with a real pan end.
    still.panEnd = kScatterPanEndSameMark;
    still.time = 2.5f;
    b.scatterHits = {moving, still};
    return b;
}

std::vector<SyncEvent> MakeEvents() {
    std::vector<SyncEvent> events(4);

    SyncEvent& scatter = events[0];
    scatter.shape = ShapeScatter;
    scatter.time = 12.5f;
    scatter.duration = 3.25f;
    scatter.spread = 0.45f;
    scatter.weightCenter = 0.61f;
    scatter.intensityScale = 1.3f;
    scatter.weightOffset = -0.1f;
    scatter.syncOffset = 0.2f;
    // Index 1 is valid only if the reader is told of at least two user shapes, which is why the
    // project variant below passes 2.
    scatter.userShapeIdx = 1;
    // The top bit is set on purpose: it travels apart from the rest of the seed, under
    // scatterSeedHi, and would be lost if the seed alone were read.
    scatter.scatterSeed = 0x80000005u;
    scatter.scatterDensity = 250.0f;
    scatter.scatterThrow = 0.3f;
    scatter.scatterLength = 0.75f;
    scatter.scatterBounce = 0.5f;
    scatter.scatterFloat = 0.2f;
    scatter.scatterSwarmFloat = 0.9f;
    scatter.scatterWidth = 0.4f;
    scatter.scatterVoice = 1;
    scatter.scatterRhythm = 0.15f;
    scatter.scatterLife = 0.25f;
    scatter.scatterSpeed = 0.35f;
    scatter.scatterAttack = 2;
    scatter.scatterSounds = 3;
    scatter.panManual = true;
    scatter.panX = 0.5f;
    scatter.panY = 0.25f;
    scatter.panZ = 0.3f;
    scatter.fillLayers = 4;
    scatter.pitchVariation = 0.3f;
    for (int i = 0; i < kCurvePoints; ++i) {
        // Sine values need more than four digits. They are placed on the Scatter event because
        // curves of other shapes are written with "%.4g" and would not compare equal.
        scatter.weight[i] = std::sin(static_cast<float>(i)) * 0.5f + 0.5f;
        scatter.intensity[i] = static_cast<float>(i) / 255.0f;
    }

    SyncEvent& alloy = events[1];
    alloy.shape = ShapeBloom;
    alloy.alloy = true;
    alloy.alloyMorph = 0.6f;
    alloy.alloyShapeFile = "/lib/shape/env.wav";
    alloy.alloyShapeId = "00000000000000d1";
    alloy.alloyShapeOffset = 0.75f;
    alloy.lastAlloySeed = 31;
    // The list is filled while it can still be changed and then handed to the event as a shared
    // pointer. Its layers are a plain one and a Fill, so the saved list covers two processing
    // modes.
    auto pre = std::make_shared<SyncEvent::LayerList>();
    pre->push_back(MakePlainLayer());
    pre->push_back(MakeFillLayer());
    alloy.preAlloy = pre;
    alloy.preAlloyStart = 4.5f;
    alloy.preAlloyDur = 2.25f;
    // The signature is read only when the flags are not 0, so both must be set for it to come
    // back.
    alloy.conformFlags = 3;
    // This value is far above 2^53, beyond which a double no longer holds each integer. The text
    // form with 16 hex digits keeps all 64 bits.
    alloy.conformSig = 0xfedcba9876543210ull;
    alloy.hero = true;
    alloy.locked = true;
    alloy.muted = true;
    alloy.weightAny = true;
    alloy.fmtOverride = 1;
    alloy.gain = 0.7f;
    alloy.scaleTuneOverride = 2;
    alloy.reverbSend = 0.35f;
    alloy.groupOverride = 2;
    alloy.eqLowCut = 80.0f;
    alloy.eqHighCut = 12000.0f;
    // The lower bell comes first and the values lie within the limits, since the reader sanitises
    // the equaliser and would otherwise swap or clamp them.
    alloy.eqBell1 = {400.5f, -3.5f, 0.75f};
    alloy.eqBell2 = {5000.0f, 6.25f, 2.0f};
    alloy.eqBypass = true;
    alloy.sceneLink = 2;
    alloy.sceneCrossfade = 12;
    alloy.sceneFill = true;
    SetFixedText(alloy.keywords, "metal, -wood, clang");
    SetFixedText(alloy.folder, "Hits");
    SetFixedText(alloy.libFilter, "Lib A,Lib B");
    SetFixedText(alloy.presetName, "Clang");
    alloy.intensityMode = 2;
    alloy.hasTraceGain = true;
    for (int i = 0; i < kCurvePoints; ++i) {
        // Two decimals here and steps of 0.125 and 0.25 below fit into four digits, so these
        // curves pass unchanged through the shorter format used outside Scatter.
        alloy.weight[i] = static_cast<float>(i % 100) / 100.0f;
        alloy.intensity[i] = static_cast<float>(i % 7) * 0.125f;
        alloy.traceGain[i] = static_cast<float>(i % 5) * 0.25f;
    }

    SyncEvent& bed = events[2];
    bed.shape = ShapeBed;
    // The reader sets pinned whenever the list of pinned files is not empty, so the sample has to
    // agree with that.
    bed.pinned = true;
    bed.exactLayers = true;
    bed.pinnedFiles = {"/lib/amb/room.wav", "/lib/amb/hum.wav"};
    bed.pinnedFileIds = {"00000000000000e1", "00000000000000e2"};
    bed.bedLayerLoop = {true, false};
    // The weights run parallel to pinnedFiles; -1 marks a layer without a weight of its own. A
    // weight of 0.5 would not do here, because it reads back as -1.
    bed.bedLayerWeight = {0.4f, -1.0f};

    SyncEvent& clip = events[3];
    clip.shape = ShapeClip;
    clip.time = 20.0f;
    clip.pinned = true;
    clip.locked = true;
    clip.pinnedFile = "/lib/clips/" + std::string(600, 'x') + ".wav";  // longer than the old 511-byte field
    clip.pinnedFileId = "00000000000000f1";
    clip.clipSourceOffset = 1.5f;
    clip.clipSourceDuration = 2.5f;
    clip.clipFadeIn = 0.02f;
    // A fade of -1 means that none was chosen, and it must come back as -1, not as 0.
    clip.clipFadeOut = -1.0f;
    clip.clipPitchRate = 2.0f;
    clip.clipReverse = true;
    clip.clipWeight = 0.7f;
    // A bounced clip carries whole events inside it. This one has its own keywords and pinned
    // file, so the nested event is checked as thoroughly as the outer one.
    SyncEvent source;
    source.time = 1.0f;
    SetFixedText(source.keywords, "source");
    source.pinned = true;
    source.pinnedFiles = {"/lib/src/one.wav"};
    source.pinnedFileIds = {"0000000000000101"};
    clip.bounceSource.push_back(source);
    return events;
}

std::vector<ResultBlock> MakeLayers() {
    std::vector<ResultBlock> layers = {MakeFillLayer(), MakePlainLayer(), MakeAlloyLayer(), MakeScatterLayer()};
    return layers;
}

struct VariantCase {
    EventJsonVariant variant;
    bool withIdentity;
    bool withHits;
    const char* name;
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// VariantCase. Failure messages then show the name instead of raw bytes.
void PrintTo(const VariantCase& c, std::ostream* os) { *os << c.name; }

// The file name variant keeps only the last part of a path, so "/lib/rain/loop.wav" is expected
// back as "loop.wav". The other two return the path unchanged.
std::string Expected(const std::string& path, EventJsonVariant v) {
    return v == EventJsonVariant::FileName ? FileNameFromPath(path) : path;
}

void ExpectBandEq(const AlloyBandRef& a, const AlloyBandRef& b, EventJsonVariant v) {
    EXPECT_EQ(a.filepath, Expected(b.filepath, v));
    EXPECT_EQ(a.fileId, b.fileId);
    EXPECT_EQ(a.offset, b.offset);
    EXPECT_EQ(a.duration, b.duration);
    EXPECT_EQ(a.name, b.name);
}

// Compares with plain equality, floats included, because a written number must restore the same
// value. slicesAndHits tells whether the text was written with the data of a Scatter layer or must
// come back without it.
void ExpectLayerEq(const ResultBlock& got, const ResultBlock& want, EventJsonVariant v, bool slicesAndHits) {
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.filepath, Expected(want.filepath, v));
    EXPECT_EQ(got.fileId, want.fileId);
    EXPECT_EQ(got.sourceOffset, want.sourceOffset);
    EXPECT_EQ(got.sourceDuration, want.sourceDuration);
    EXPECT_EQ(got.startTime, want.startTime);
    EXPECT_EQ(got.duration, want.duration);
    EXPECT_EQ(got.weight, want.weight);
    EXPECT_EQ(got.eventIdx, want.eventIdx);
    EXPECT_EQ(got.track, want.track);
    EXPECT_EQ(got.group, want.group);
    EXPECT_EQ(got.groupTrack, want.groupTrack);
    EXPECT_EQ(got.procMode, want.procMode);
    EXPECT_EQ(got.fadeIn, want.fadeIn);
    EXPECT_EQ(got.fadeOut, want.fadeOut);
    EXPECT_EQ(got.audioSyncOffset, want.audioSyncOffset);
    EXPECT_EQ(got.syncTransient, want.syncTransient);
    // The flag stays off for layers of other modes, and for sync layers because their key was
    // written.
    EXPECT_FALSE(got.syncTransientUnknown);
    EXPECT_EQ(got.xfadeOut, want.xfadeOut);
    EXPECT_EQ(got.packRow, want.packRow);
    EXPECT_EQ(got.fmt, want.fmt);
    EXPECT_EQ(got.srcFmt, want.srcFmt);
    EXPECT_EQ(got.muted, want.muted);
    EXPECT_EQ(got.foldPin, want.foldPin);
    EXPECT_EQ(got.foldTarget, want.foldTarget);
    EXPECT_EQ(got.srcW, want.srcW);
    EXPECT_EQ(got.support, want.support);
    EXPECT_EQ(got.layerGain, want.layerGain);
    EXPECT_EQ(got.userVolume, want.userVolume);
    EXPECT_EQ(got.normGain, want.normGain);
    EXPECT_EQ(got.pitchShift, want.pitchShift);
    EXPECT_EQ(got.pitchVarShift, want.pitchVarShift);
    EXPECT_EQ(got.reversed, want.reversed);
    EXPECT_EQ(got.fillLoop, want.fillLoop);
    EXPECT_EQ(got.deconOffset, want.deconOffset);
    EXPECT_EQ(got.hasIntGain, want.hasIntGain);
    EXPECT_EQ(got.hasFillGain, want.hasFillGain);
    EXPECT_EQ(got.hasDeconGain, want.hasDeconGain);
    // Envelope contents count only when the layer has one; otherwise just the flag is compared.
    if (want.hasIntGain) { EXPECT_EQ(got.intGain, want.intGain); }
    if (want.hasFillGain) { EXPECT_EQ(got.fillGain, want.fillGain); }
    if (want.hasDeconGain) { EXPECT_EQ(got.deconGain, want.deconGain); }
    // ASSERT leaves only this helper, not the calling test. It is needed before the loop, which
    // indexes both lists by the expected size.
    ASSERT_EQ(got.fillChunks.size(), want.fillChunks.size());
    for (size_t i = 0; i < want.fillChunks.size(); ++i) {
        EXPECT_EQ(got.fillChunks[i].s, want.fillChunks[i].s);
        EXPECT_EQ(got.fillChunks[i].l, want.fillChunks[i].l);
        EXPECT_EQ(got.fillChunks[i].x, want.fillChunks[i].x);
    }
    EXPECT_EQ(got.alloyTilt, want.alloyTilt);
    EXPECT_EQ(got.alloySeed, want.alloySeed);
    EXPECT_EQ(got.alloyIntLead, want.alloyIntLead);
    EXPECT_EQ(got.hasAlloyW, want.hasAlloyW);
    if (want.hasAlloyW) { EXPECT_EQ(got.alloyW, want.alloyW); }
    ExpectBandEq(got.alloyMid, want.alloyMid, v);
    ExpectBandEq(got.alloyHigh, want.alloyHigh, v);
    ExpectBandEq(got.alloyEnv, want.alloyEnv, v);
    EXPECT_EQ(got.scatterLane, want.scatterLane);
    ASSERT_EQ(got.scatterSources.size(), want.scatterSources.size());
    for (size_t i = 0; i < want.scatterSources.size(); ++i) {
        EXPECT_EQ(got.scatterSources[i].filepath, Expected(want.scatterSources[i].filepath, v));
        EXPECT_EQ(got.scatterSources[i].fileId, want.scatterSources[i].fileId);
        EXPECT_EQ(got.scatterSources[i].name, want.scatterSources[i].name);
    }
    if (want.procMode != ProcScatter) return;
    // Without identity and hits the writer leaves out slices and hits but still writes the
    // sources, which were compared above.
    if (!slicesAndHits) {
        EXPECT_TRUE(got.scatterSlices.empty());
        EXPECT_TRUE(got.scatterHits.empty());
        return;
    }
    EXPECT_EQ(got.scatterSliceLen, want.scatterSliceLen);
    EXPECT_EQ(got.scatterAttack, want.scatterAttack);
    ASSERT_EQ(got.scatterSlices.size(), want.scatterSlices.size());
    for (size_t i = 0; i < want.scatterSlices.size(); ++i) {
        EXPECT_EQ(got.scatterSlices[i].member, want.scatterSlices[i].member);
        EXPECT_EQ(got.scatterSlices[i].start, want.scatterSlices[i].start);
        EXPECT_EQ(got.scatterSlices[i].length, want.scatterSlices[i].length);
        EXPECT_EQ(got.scatterSlices[i].weight, want.scatterSlices[i].weight);
    }
    ASSERT_EQ(got.scatterHits.size(), want.scatterHits.size());
    for (size_t i = 0; i < want.scatterHits.size(); ++i) {
        const ScatterHit& g = got.scatterHits[i];
        const ScatterHit& w = want.scatterHits[i];
        EXPECT_EQ(g.time, w.time);
        EXPECT_EQ(g.sliceStart, w.sliceStart);
        EXPECT_EQ(g.sliceLength, w.sliceLength);
        EXPECT_EQ(g.gain, w.gain);
        EXPECT_EQ(g.pitchRatio, w.pitchRatio);
        EXPECT_EQ(g.pan, w.pan);
        EXPECT_EQ(g.panEnd, w.panEnd);
        EXPECT_EQ(g.member, w.member);
        EXPECT_EQ(g.depth, w.depth);
        EXPECT_EQ(g.lateralStart, w.lateralStart);
        EXPECT_EQ(g.lateralEnd, w.lateralEnd);
        EXPECT_EQ(g.height, w.height);
        EXPECT_EQ(g.densityGain, w.densityGain);
    }
}

void ExpectEventEq(const SyncEvent& got, const SyncEvent& want, EventJsonVariant v) {
    const bool scatter = want.shape == ShapeScatter;
    const bool clip = want.shape == ShapeClip;
    EXPECT_EQ(got.time, want.time);
    EXPECT_EQ(got.duration, want.duration);
    EXPECT_EQ(got.spread, want.spread);
    EXPECT_EQ(got.weightCenter, want.weightCenter);
    EXPECT_EQ(got.intensityScale, want.intensityScale);
    EXPECT_EQ(got.weightOffset, want.weightOffset);
    EXPECT_EQ(got.syncOffset, want.syncOffset);
    EXPECT_EQ(got.shape, want.shape);
    EXPECT_EQ(got.intensityMode, want.intensityMode);
    EXPECT_EQ(got.userShapeIdx, want.userShapeIdx);
    EXPECT_EQ(got.locked, want.locked);
    EXPECT_EQ(got.muted, want.muted);
    EXPECT_EQ(got.hero, want.hero);
    EXPECT_EQ(got.conformFlags, want.conformFlags);
    EXPECT_EQ(got.conformSig, want.conformSig);
    EXPECT_EQ(got.weightAny, want.weightAny);
    EXPECT_EQ(got.fmtOverride, want.fmtOverride);
    EXPECT_EQ(got.gain, want.gain);
    EXPECT_EQ(got.alloy, want.alloy);
    EXPECT_EQ(got.alloyMorph, want.alloyMorph);
    EXPECT_EQ(got.alloyShapeFile, Expected(want.alloyShapeFile, v));
    EXPECT_EQ(got.alloyShapeId, want.alloyShapeId);
    EXPECT_EQ(got.alloyShapeOffset, want.alloyShapeOffset);
    EXPECT_EQ(got.lastAlloySeed, want.lastAlloySeed);
    EXPECT_EQ(got.pitchVariation, want.pitchVariation);
    EXPECT_EQ(got.scaleTuneOverride, want.scaleTuneOverride);
    EXPECT_EQ(got.reverbSend, want.reverbSend);
    EXPECT_EQ(got.fillLayers, want.fillLayers);
    // Scatter settings are written for Scatter events only. For other shapes the reader gives
    // defaults, so comparing them would say nothing about the writer.
    if (scatter) {
        EXPECT_EQ(got.scatterSeed, want.scatterSeed);
        EXPECT_FALSE(got.scatterSeedHiUnknown);
        EXPECT_EQ(got.scatterDensity, want.scatterDensity);
        EXPECT_EQ(got.scatterThrow, want.scatterThrow);
        EXPECT_EQ(got.scatterLength, want.scatterLength);
        EXPECT_EQ(got.scatterBounce, want.scatterBounce);
        EXPECT_EQ(got.scatterFloat, want.scatterFloat);
        EXPECT_EQ(got.scatterSwarmFloat, want.scatterSwarmFloat);
        EXPECT_EQ(got.scatterWidth, want.scatterWidth);
        EXPECT_EQ(got.scatterVoice, want.scatterVoice);
        EXPECT_EQ(got.scatterRhythm, want.scatterRhythm);
        EXPECT_EQ(got.scatterLife, want.scatterLife);
        EXPECT_EQ(got.scatterSpeed, want.scatterSpeed);
        EXPECT_EQ(got.scatterAttack, want.scatterAttack);
        EXPECT_EQ(got.scatterSounds, want.scatterSounds);
    }
    EXPECT_EQ(got.groupOverride, want.groupOverride);
    EXPECT_EQ(got.panManual, want.panManual);
    EXPECT_EQ(got.panX, want.panX);
    EXPECT_EQ(got.panY, want.panY);
    EXPECT_EQ(got.panZ, want.panZ);
    EXPECT_EQ(got.eqLowCut, want.eqLowCut);
    EXPECT_EQ(got.eqHighCut, want.eqHighCut);
    EXPECT_EQ(got.eqBell1.freq, want.eqBell1.freq);
    EXPECT_EQ(got.eqBell1.gain, want.eqBell1.gain);
    EXPECT_EQ(got.eqBell1.q, want.eqBell1.q);
    EXPECT_EQ(got.eqBell2.freq, want.eqBell2.freq);
    EXPECT_EQ(got.eqBell2.gain, want.eqBell2.gain);
    EXPECT_EQ(got.eqBell2.q, want.eqBell2.q);
    EXPECT_EQ(got.eqBypass, want.eqBypass);
    EXPECT_EQ(got.sceneLink, want.sceneLink);
    EXPECT_EQ(got.sceneCrossfade, want.sceneCrossfade);
    EXPECT_EQ(got.sceneFill, want.sceneFill);
    EXPECT_STREQ(got.keywords, want.keywords);
    // A Clip's pinned file is its source and is compared only when the sample is pinned. For other
    // shapes the field is always compared, even when empty.
    if (!clip || want.pinned) {
        EXPECT_EQ(got.pinnedFile, Expected(want.pinnedFile, v));
        EXPECT_EQ(got.pinnedFileId, want.pinnedFileId);
    }
    EXPECT_EQ(got.pinned, want.pinned);
    EXPECT_EQ(got.exactLayers, want.exactLayers);
    ASSERT_EQ(got.pinnedFiles.size(), want.pinnedFiles.size());
    for (size_t i = 0; i < want.pinnedFiles.size(); ++i)
        EXPECT_EQ(got.pinnedFiles[i], Expected(want.pinnedFiles[i], v));
    EXPECT_EQ(got.pinnedFileIds, want.pinnedFileIds);
    EXPECT_EQ(got.bedLayerLoop, want.bedLayerLoop);
    EXPECT_EQ(got.bedLayerWeight, want.bedLayerWeight);
    if (clip) {
        EXPECT_EQ(got.clipWeight, want.clipWeight);
        EXPECT_EQ(got.clipSourceOffset, want.clipSourceOffset);
        EXPECT_EQ(got.clipSourceDuration, want.clipSourceDuration);
        EXPECT_EQ(got.clipFadeIn, want.clipFadeIn);
        EXPECT_EQ(got.clipFadeOut, want.clipFadeOut);
        EXPECT_EQ(got.clipPitchRate, want.clipPitchRate);
        EXPECT_EQ(got.clipReverse, want.clipReverse);
    }
    EXPECT_STREQ(got.folder, want.folder);
    EXPECT_STREQ(got.libFilter, want.libFilter);
    EXPECT_STREQ(got.presetName, want.presetName);
    EXPECT_EQ(got.weight, want.weight);
    EXPECT_EQ(got.intensity, want.intensity);
    EXPECT_EQ(got.hasTraceGain, want.hasTraceGain);
    if (want.hasTraceGain) { EXPECT_EQ(got.traceGain, want.traceGain); }

    // The saved layers belong to an event with Alloy on. For anything else the reader must leave
    // the pointer empty, which the other branch checks.
    if (want.alloy && want.preAlloy) {
        ASSERT_TRUE(got.preAlloy);
        EXPECT_EQ(got.preAlloyStart, want.preAlloyStart);
        EXPECT_EQ(got.preAlloyDur, want.preAlloyDur);
        ASSERT_EQ(got.preAlloy->size(), want.preAlloy->size());
        for (size_t i = 0; i < want.preAlloy->size(); ++i) {
            ExpectLayerEq((*got.preAlloy)[i], (*want.preAlloy)[i], v, false);
            // Layers read from a saved list get new uids, so they cannot be confused with the
            // originals they were copied from.
            EXPECT_NE((*got.preAlloy)[i].uid, (*want.preAlloy)[i].uid);
        }
    } else {
        EXPECT_FALSE(got.preAlloy);
    }
    ASSERT_EQ(got.bounceSource.size(), want.bounceSource.size());
    // The comparison calls itself for bounced events. It ends because the nested sample has no
    // bounce source of its own.
    for (size_t i = 0; i < want.bounceSource.size(); ++i) ExpectEventEq(got.bounceSource[i], want.bounceSource[i], v);
}

class EventJsonRoundTrip : public ::testing::TestWithParam<VariantCase> {};

// Writes the sample events and layers into one document, parses it and compares each entry with
// its original. The variant decides how paths are written, which extras a layer carries and which
// base folder the reader gets.
TEST_P(EventJsonRoundTrip, EveryWrittenFieldComesBack) {
    const VariantCase c = GetParam();
    const std::vector<SyncEvent> events = MakeEvents();
    const std::vector<ResultBlock> layers = MakeLayers();

    JsonWriter w;
    w.BeginDocument();
    w.Key("events");
    w.BeginArray();
    for (const SyncEvent& e : events) {
        // The writers emit only members, so the caller has to open and close an object around each
        // entry of the array.
        w.BeginObject();
        WriteSyncEventJson(w, e, c.variant, JsonPathMap());
        w.EndObject();
    }
    w.EndArray();
    w.Key("results");
    w.BeginArray();
    for (const ResultBlock& b : layers) {
        w.BeginObject();
        WriteLayerJson(w, b, c.variant, JsonPathMap(), c.withIdentity, c.withHits);
        w.EndObject();
    }
    w.EndArray();
    w.EndDocument();

    JsonDocument doc = JsonParse(w.out);
    // If the text does not parse, the start of it is shown and the test stops, since later lookups
    // would only repeat the same failure.
    ASSERT_TRUE(doc.IsObject()) << w.out.substr(0, 400);
    // The folder need not exist: the sample paths are absolute, and the reader returns absolute
    // paths unchanged whatever the base is.
    const std::string base = "/nonexistent-project-folder";
    const std::string* folder = c.variant == EventJsonVariant::Project ? &base : nullptr;
    // With a count of 2, the sample's user shape index 1 is the highest that is still accepted.
    const int32_t userShapes = c.variant == EventJsonVariant::Project ? 2 : kRecordUserShapeCount;

    const JsonValue& evs = doc.Get("events");
    ASSERT_EQ(evs.Size(), static_cast<int32_t>(events.size()));
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(testing::Message() << c.name << " event " << i);
        SyncEvent e;
        ReadEventJson(e, evs.At(static_cast<int32_t>(i)), folder, false, userShapes);
        ExpectEventEq(e, events[i], c.variant);
    }
    const JsonValue& res = doc.Get("results");
    ASSERT_EQ(res.Size(), static_cast<int32_t>(layers.size()));
    for (size_t i = 0; i < layers.size(); ++i) {
        SCOPED_TRACE(testing::Message() << c.name << " layer " << i);
        const JsonValue& item = res.At(static_cast<int32_t>(i));
        // The uid must appear with identity and must be absent without it.
        EXPECT_EQ(item.HasMember("uid"), c.withIdentity);
        if (c.withIdentity) { EXPECT_EQ(item.Get("uid").AsInt(0), layers[i].uid); }
        ResultBlock b;
        ReadLayerJson(b, item, folder);
        // Slices and hits are expected when either flag is set: the project variant gets them
        // through identity, the file name variant through hits.
        ExpectLayerEq(b, layers[i], c.variant, c.withIdentity || c.withHits);
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, EventJsonRoundTrip,
                         ::testing::Values(VariantCase{EventJsonVariant::Project, true, false, "project"},
                                           VariantCase{EventJsonVariant::FullPath, false, false, "full-path"},
                                           VariantCase{EventJsonVariant::FileName, false, true, "file-name"}),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             // GoogleTest allows only letters, digits and underscores in parameter
                             // names, so "full-path" becomes "fullpath".
                             n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
                             return n;
                         });

// ---- Written form -----------------------------------------------------------

TEST(EventJsonWrite, KeysFormatsAndConditions) {
    SyncEvent e;
    // JSON has no NaN. The writer puts 0 in its place, which also differs from the default gain of
    // 1 and so shows that the key was really read.
    e.gain = std::numeric_limits<float>::quiet_NaN();
    std::string text = WriteEventText(e);
    // Only the always-written keys for a default Spot event, in order.
    JsonDocument v = JsonParse(text);
    // The order of the members is part of the check, so the keys go into a vector and not a set.
    std::vector<std::string> keys;
    for (const JsonMember& m : v.Members()) keys.emplace_back(m.Name());
    const std::vector<std::string> want = {"time",   "duration",     "spread",        "weightCenter",
                                           "intensityScale", "weightOffset", "syncOffset", "shape",
                                           "intensityMode", "userShapeIdx", "locked", "hero",
                                           "fmtOverride", "gain", "alloy", "alloyMorph",
                                           "groupOverride", "keywords", "weight", "intensity"};
    EXPECT_EQ(keys, want);
    EXPECT_NE(text.find("\"gain\": 0,"), std::string::npos);
    EXPECT_EQ(ReadEvent(text).gain, 0.0f);
    // Curves on one line, "%.4g" outside Scatter events.
    e.weight.fill(0.123456f);
    text = WriteEventText(e);
    EXPECT_NE(text.find("\"weight\": [0.1235,0.1235,"), std::string::npos);

    ResultBlock b;
    b.fmt = 2;
    b.procMode = ProcSyncTransient;
    std::string layerText = WriteLayerText(b);
    // fmt 2 also sets the simpler stereo key, which the reader falls back to when fmt is missing
    // or negative.
    EXPECT_NE(layerText.find("\"stereo\": true"), std::string::npos);
    EXPECT_NE(layerText.find("\"syncTransient\": false"), std::string::npos);

    ResultBlock fill = MakeFillLayer();
    layerText = WriteLayerText(fill);
    EXPECT_NE(layerText.find("\"fillChunks\": [{\"s\":0,\"l\":48000,\"x\":0},{\"s\":48000,\"l\":96000,\"x\":1200}]"),
              std::string::npos);
}

TEST(EventJsonWrite, PathMapAppliesToProjectPaths) {
    // The map replaces whole paths. One that is not listed, or is empty, comes back unchanged.
    JsonPathMap map = {{"/lib/a.wav", "Audio/a.wav"}};
    EXPECT_EQ(MapWrittenPath(map, "/lib/a.wav"), "Audio/a.wav");
    EXPECT_EQ(MapWrittenPath(map, "/lib/b.wav"), "/lib/b.wav");
    EXPECT_EQ(MapWrittenPath(map, ""), "");

    ResultBlock b = MakeScatterLayer();
    b.filepath = "/lib/a.wav";
    b.scatterSources[0].filepath = "/lib/a.wav";
    JsonWriter w;
    w.BeginDocument();
    WriteLayerJson(w, b, EventJsonVariant::Project, map, true, false);
    w.EndDocument();
    JsonDocument v = JsonParse(w.out);
    EXPECT_EQ(v.Get("filepath").Text(), "Audio/a.wav");
    EXPECT_EQ(v.Get("scatterSources").At(0).Get("filepath").Text(), "Audio/a.wav");
    // Only the first source is in the map; the second keeps its original path in the same
    // document.
    EXPECT_EQ(v.Get("scatterSources").At(1).Get("filepath").Text(), "/lib/gravel/b.wav");
}

// ---- Reading rules ----------------------------------------------------------

TEST(EventJsonRead, EmptyObjectGivesDefaults) {
    SyncEvent e = ReadEvent("{}");
    EXPECT_EQ(e.time, 0.0f);
    EXPECT_EQ(e.duration, 1.0f);
    EXPECT_FLOAT_EQ(e.spread, 0.3f);
    EXPECT_FLOAT_EQ(e.weightCenter, 0.3f);
    EXPECT_EQ(e.intensityScale, 1.0f);
    EXPECT_EQ(e.shape, ShapeSpot);
    EXPECT_EQ(e.userShapeIdx, -1);
    EXPECT_EQ(e.fmtOverride, -1);
    EXPECT_EQ(e.gain, 1.0f);
    EXPECT_EQ(e.alloyMorph, 1.0f);
    EXPECT_EQ(e.reverbSend, -1.0f);
    EXPECT_EQ(e.groupOverride, -1);
    EXPECT_FALSE(e.panManual);
    EXPECT_EQ(e.panX, 0.0f);
    EXPECT_EQ(e.panY, 1.0f);
    EXPECT_EQ(e.panZ, 0.0f);
    EXPECT_EQ(e.eqBell1.freq, 250.0f);
    EXPECT_EQ(e.eqBell2.freq, 3000.0f);
    EXPECT_EQ(e.eqBell2.q, 1.0f);
    EXPECT_EQ(e.sceneLink, -1);
    EXPECT_EQ(e.sceneCrossfade, 1);
    EXPECT_EQ(e.scatterDensity, 20.0f);
    EXPECT_EQ(e.scatterAttack, 0);
    EXPECT_EQ(e.scatterSeed, 1u);
    // The seed's top bit counts as unknown only for a Scatter event that lacks the key, and the
    // default shape is Spot.
    EXPECT_FALSE(e.scatterSeedHiUnknown);
    EXPECT_EQ(e.clipFadeIn, -1.0f);
    EXPECT_EQ(e.clipFadeOut, -1.0f);
    EXPECT_EQ(e.clipPitchRate, 1.0f);
    EXPECT_FALSE(e.hasTraceGain);
    for (int i = 0; i < kCurvePoints; ++i) {
        ASSERT_EQ(e.weight[i], 0.5f);
        ASSERT_EQ(e.intensity[i], 0.5f);
        // Without hasTraceGain the trace curve stays at 0, unlike weight and intensity, which
        // default to 0.5.
        ASSERT_EQ(e.traceGain[i], 0.0f);
    }
}

// One row of the table below: a JSON text, the check for the event read from it, and the two
// reader settings that a few rows change.
struct EventReadCase {
    const char* json;
    std::function<void(const SyncEvent&)> check;
    bool legacy = false;
    int32_t userShapes = kRecordUserShapeCount;
};

TEST(EventJsonRead, Table) {
    // Types matter in these rows. sceneFill is set by the number 1 but not by true, while
    // panManual needs true and ignores 1. A user shape index outside the given count becomes -1,
    // so 3 is refused when there are 2. conformSig is dropped to 0 when conformFlags is 0.
    const EventReadCase cases[] = {
        {R"({"shape": 4})", [](const SyncEvent& e) {
             EXPECT_EQ(e.shape, ShapeScatter);
             // A Scatter event without the key gets attack 1, although an empty event has 0.
             EXPECT_EQ(e.scatterAttack, 1);
             EXPECT_TRUE(e.scatterSeedHiUnknown);
         }},
        {R"({"shape": 9})", [](const SyncEvent& e) { EXPECT_EQ(e.shape, ShapeSpot); }},
        {R"({"sceneFill": 1})", [](const SyncEvent& e) { EXPECT_TRUE(e.sceneFill); }},
        {R"({"sceneFill": true})", [](const SyncEvent& e) { EXPECT_FALSE(e.sceneFill); }},
        {R"({"pinnedFiles": ["/a.wav", "", "/b.wav", "/c.wav"], "pinnedFileIds": ["1", "2", "3", "4", "5"],
            "bedLayerLoop": [1, 0, "x"], "bedLayerWeight": [0.5, 0.4, 0.6, 7]})",
         [](const SyncEvent& e) {
             // The empty path is dropped first, then the other lists are cut to the three
             // remaining files. Ids go by the new positions, so "/b.wav" gets "2". The stored
             // weight 0.5 reads as -1, meaning unset.
             ASSERT_EQ(e.pinnedFiles.size(), 3u);
             EXPECT_TRUE(e.pinned);
             EXPECT_EQ(e.pinnedFileIds, (std::vector<std::string>{"1", "2", "3"}));
             EXPECT_EQ(e.bedLayerLoop, (std::vector<bool>{true, false, false}));
             EXPECT_EQ(e.bedLayerWeight, (std::vector<float>{-1.0f, 0.4f, 0.6f}));
         }},
        {R"({"weight": [0.1, 0.2, 0.3], "intensity": "x"})", [](const SyncEvent& e) {
             // A short curve is continued with its last value, so 0.3 fills points 2 to 255. The
             // intensity is not an array and keeps its default.
             EXPECT_FLOAT_EQ(e.weight[0], 0.1f);
             EXPECT_FLOAT_EQ(e.weight[1], 0.2f);
             EXPECT_FLOAT_EQ(e.weight[2], 0.3f);
             EXPECT_FLOAT_EQ(e.weight[255], 0.3f);
             EXPECT_EQ(e.intensity[100], 0.5f);
         }},
        {R"({"shape": 2})", [](const SyncEvent& e) {
             // With the legacy flag, shape 2 is Bloom with Alloy on. The next two rows show that
             // an explicit alloy key wins, and that without the flag the same number means
             // Contour.
             EXPECT_EQ(e.shape, ShapeBloom);
             EXPECT_TRUE(e.alloy);
         }, true},
        {R"({"shape": 2, "alloy": false})", [](const SyncEvent& e) {
             EXPECT_EQ(e.shape, ShapeBloom);
             EXPECT_FALSE(e.alloy);
         }, true},
        {R"({"shape": 2})", [](const SyncEvent& e) {
             EXPECT_EQ(e.shape, ShapeContour);
             EXPECT_FALSE(e.alloy);
         }},
        {R"({"panManual": true, "panX": 1, "panY": 0})", [](const SyncEvent& e) {
             EXPECT_TRUE(e.panManual);
             // Pan values without panLaw are converted on reading: (1, 0) becomes (1, -0.5). The
             // next two rows leave them alone, one because the shape is Scatter and one because
             // panLaw is 2.
             EXPECT_NEAR(e.panX, 1.0f, 1e-6f);
             EXPECT_NEAR(e.panY, -0.5f, 1e-5f);
         }},
        {R"({"shape": 4, "panManual": true, "panX": 1, "panY": 0})", [](const SyncEvent& e) {
             EXPECT_EQ(e.panX, 1.0f);
             EXPECT_EQ(e.panY, 0.0f);
         }},
        {R"({"panManual": true, "panX": 1, "panY": 0, "panLaw": 2})", [](const SyncEvent& e) {
             EXPECT_EQ(e.panX, 1.0f);
             EXPECT_EQ(e.panY, 0.0f);
         }},
        {R"({"panManual": 1, "panX": 0.5, "panY": 0.2})", [](const SyncEvent& e) {
             EXPECT_FALSE(e.panManual);
             // When manual pan is off, the stored position is ignored and the default (0, 1)
             // stays.
             EXPECT_EQ(e.panX, 0.0f);
             EXPECT_EQ(e.panY, 1.0f);
         }},
        {R"({"userShapeIdx": 3})", [](const SyncEvent& e) { EXPECT_EQ(e.userShapeIdx, -1); }, false, 2},
        {R"({"userShapeIdx": 1})", [](const SyncEvent& e) { EXPECT_EQ(e.userShapeIdx, 1); }, false, 2},
        {R"({"userShapeIdx": -7})", [](const SyncEvent& e) { EXPECT_EQ(e.userShapeIdx, -1); }},
        {R"({"stereo": true})", [](const SyncEvent& e) { EXPECT_EQ(e.fmtOverride, 1); }},
        {R"({"fmtOverride": 5, "stereo": false})", [](const SyncEvent& e) { EXPECT_EQ(e.fmtOverride, 1); }},
        {R"({"fmtOverride": -4})", [](const SyncEvent& e) { EXPECT_EQ(e.fmtOverride, -1); }},
        {R"({"gain": 3e39, "pitchVariation": -2, "fillLayers": 99, "sceneCrossfade": 500})",
         [](const SyncEvent& e) {
             // 3e39 is beyond the largest float, about 3.4e38, so the gain falls back to its
             // default. The other values are finite and are moved to the nearest limit.
             EXPECT_EQ(e.gain, 1.0f);
             EXPECT_EQ(e.pitchVariation, 0.0f);
             EXPECT_EQ(e.fillLayers, 24);
             EXPECT_EQ(e.sceneCrossfade, 120);
         }},
        {R"({"scatterVoice": 1, "scatterFloat": 0.4})", [](const SyncEvent& e) {
             // With voice 1 and no scatterSwarmFloat key, the stored float value belongs to the
             // swarm setting and is moved there. In the next row nothing is stored, and the swarm
             // setting gets 1.
             EXPECT_EQ(e.scatterFloat, 0.0f);
             EXPECT_FLOAT_EQ(e.scatterSwarmFloat, 0.4f);
         }},
        {R"({"scatterVoice": 1})", [](const SyncEvent& e) {
             EXPECT_EQ(e.scatterFloat, 0.0f);
             EXPECT_EQ(e.scatterSwarmFloat, 1.0f);
         }},
        {R"({"scatterFloat": 1.5, "scatterSwarmFloat": 3})", [](const SyncEvent& e) {
             EXPECT_EQ(e.scatterFloat, 1.0f);
             EXPECT_EQ(e.scatterSwarmFloat, 1.0f);
         }},
        {R"({"scatterSeed": -5, "scatterSeedHi": true, "shape": 4})", [](const SyncEvent& e) {
             // -5 is first raised to the lowest seed, 1, and scatterSeedHi then adds the top bit,
             // giving 0x80000001.
             EXPECT_EQ(e.scatterSeed, 0x80000001u);
             EXPECT_FALSE(e.scatterSeedHiUnknown);
         }},
        {R"({"conformFlags": 0, "conformSig": "00000000000000ff"})",
         [](const SyncEvent& e) { EXPECT_EQ(e.conformSig, 0u); }},
        {R"({"conformFlags": 2, "conformSig": "00000000000000ff"})",
         [](const SyncEvent& e) { EXPECT_EQ(e.conformSig, 255u); }},
        {R"({"placeSourceOffset": 2.5, "clipSourceDuration": -1, "clipFadeIn": 0.1, "placeFadeOut": -3,
            "clipPitchRate": 10})",
         [](const SyncEvent& e) {
             // The offset arrives under its other key, placeSourceOffset, and is accepted as
             // clipSourceOffset.
             EXPECT_EQ(e.clipSourceOffset, 2.5f);
             EXPECT_EQ(e.clipSourceDuration, 0.0f);
             EXPECT_FLOAT_EQ(e.clipFadeIn, 0.1f);
             // Any negative fade is brought to exactly -1, the mark for unset, and not to 0.
             EXPECT_EQ(e.clipFadeOut, -1.0f);
             EXPECT_EQ(e.clipPitchRate, 4.0f);
         }},
        {R"({"eqLowCut": 30000, "eqHighCut": 10, "eqBell1": [5000, 40, 9], "eqBell2": [200, 0]})",
         [](const SyncEvent& e) {
             EXPECT_EQ(e.eqLowCut, 16000.0f);
             EXPECT_EQ(e.eqHighCut, 16000.0f);
             EXPECT_EQ(e.eqBell1.freq, 3000.0f);  // the short second bell kept its default, then they swapped
             EXPECT_EQ(e.eqBell2.freq, 5000.0f);
             // Gain 40 and q 9 of the first bell are limited to 18 and 6 and move with its
             // frequency when the bells swap.
             EXPECT_EQ(e.eqBell2.gain, 18.0f);
             EXPECT_EQ(e.eqBell2.q, 6.0f);
         }},
        {R"({"keywords": 7, "hasTraceGain": true})", [](const SyncEvent& e) {
             EXPECT_STREQ(e.keywords, "");
             EXPECT_TRUE(e.hasTraceGain);
             // The flag is set but the curve is missing, so it is filled with 0.5 and not with the
             // 0 of an event without a trace.
             EXPECT_EQ(e.traceGain[0], 0.5f);
         }},
        {R"({"alloy": true, "pinnedFiles": ["/p.wav"], "preAlloy": [{"procMode": 2}], "preAlloyDur": 2})",
         [](const SyncEvent& e) {
             ASSERT_TRUE(e.preAlloy);
             // A saved layer without a syncTransient key is settled while its event is being read.
             // The answer depends on the event: false here, true in the next row, where there are
             // no pinned files.
             EXPECT_FALSE((*e.preAlloy)[0].syncTransientUnknown);
             EXPECT_FALSE((*e.preAlloy)[0].syncTransient);  // pinned files exist
             EXPECT_EQ(e.preAlloyDur, 2.0f);
         }},
        {R"({"alloy": true, "preAlloy": [{"procMode": 2}]})", [](const SyncEvent& e) {
             ASSERT_TRUE(e.preAlloy);
             EXPECT_TRUE((*e.preAlloy)[0].syncTransient);
         }},
        {R"({"alloy": false, "preAlloy": [{"procMode": 2}], "preAlloyDur": 2})", [](const SyncEvent& e) {
             // With Alloy off, the saved layers and their duration are both dropped, so no
             // leftover can be restored later.
             EXPECT_FALSE(e.preAlloy);
             EXPECT_EQ(e.preAlloyDur, 0.0f);
         }},
        {R"({"bounceSource": [{"shape": 5, "time": 2}, {"userShapeIdx": 4}]})", [](const SyncEvent& e) {
             ASSERT_EQ(e.bounceSource.size(), 2u);
             EXPECT_EQ(e.bounceSource[0].shape, ShapeClip);
             EXPECT_EQ(e.bounceSource[0].time, 2.0f);
             // Nested events obey the same count of user shapes as the outer one: index 4 is
             // refused when there are 3.
             EXPECT_EQ(e.bounceSource[1].userShapeIdx, -1);
         }, false, 3},
    };
    int index = 0;
    for (const EventReadCase& c : cases) {
        // The trace adds the row's number and JSON to a failure, which would otherwise point only
        // at a lambda.
        SCOPED_TRACE(testing::Message() << "case " << index++ << ": " << c.json);
        c.check(ReadEvent(c.json, c.legacy, c.userShapes));
    }
}

TEST(EventJsonRead, TextFieldsAreCutButPinnedPathsStayWhole) {
    // 700 characters are longer than the fixed text fields, which cut them to 255, 63, 511 and 63.
    // The pinned path keeps its 700 characters plus the leading slash.
    std::string longText(700, 'k');
    std::string json = R"({"keywords": ")" + longText + R"(", "folder": ")" + longText + R"(", "libFilter": ")" +
                       longText + R"(", "presetName": ")" + longText + R"(", "shape": 5, "pinnedFile": "/)" +
                       longText + R"("})";
    SyncEvent e = ReadEvent(json);
    EXPECT_EQ(std::strlen(e.keywords), 255u);
    EXPECT_EQ(std::strlen(e.folder), 63u);
    EXPECT_EQ(std::strlen(e.libFilter), 511u);
    EXPECT_EQ(std::strlen(e.presetName), 63u);
    EXPECT_EQ(e.pinnedFile.size(), 701u);
    EXPECT_TRUE(e.pinned);
    EXPECT_TRUE(e.pinnedFiles.empty());  // a Clip's pinned file is its source, not a list entry
}

struct LayerReadCase {
    const char* json;
    std::function<void(const ResultBlock&)> check;
};

TEST(LayerJsonRead, Table) {
    // The rows cover defaults, limits, and data that counts only in a certain procMode. A missing
    // or negative fmt falls back to the stereo key, so {"fmt": -2, "stereo": true} gives 1.
    const LayerReadCase cases[] = {
        {R"({})", [](const ResultBlock& b) {
             EXPECT_EQ(b.weight, 0.0f);
             EXPECT_EQ(b.fadeIn, 0.01f);
             EXPECT_EQ(b.fadeOut, 0.05f);
             EXPECT_EQ(b.packRow, -1);
             EXPECT_EQ(b.fmt, 0);
             EXPECT_EQ(b.srcFmt, -1);
             EXPECT_EQ(b.srcW, -1.0f);
             EXPECT_EQ(b.foldTarget, -1);
             EXPECT_FALSE(b.hasIntGain);
         }},
        {R"({"fmt": 5, "srcFmt": 7})", [](const ResultBlock& b) {
             // The two formats treat high values differently: fmt 5 is limited to 3, while srcFmt
             // 7 becomes -1, unknown.
             EXPECT_EQ(b.fmt, 3);
             EXPECT_EQ(b.srcFmt, -1);
         }},
        {R"({"stereo": true})", [](const ResultBlock& b) { EXPECT_EQ(b.fmt, 1); }},
        {R"({"fmt": -2, "stereo": true})", [](const ResultBlock& b) { EXPECT_EQ(b.fmt, 1); }},
        {R"({"procMode": 2})", [](const ResultBlock& b) { EXPECT_TRUE(b.syncTransientUnknown); }},
        {R"({"procMode": 2, "syncTransient": false})", [](const ResultBlock& b) {
             EXPECT_FALSE(b.syncTransientUnknown);
         }},
        {R"({"procMode": 2, "syncTransient": "yes"})", [](const ResultBlock& b) {
             // The key is present, so the flag is not unknown, but text is no boolean and reads as
             // false.
             EXPECT_FALSE(b.syncTransientUnknown);
             EXPECT_FALSE(b.syncTransient);
         }},
        {R"({"procMode": 9, "packRow": 5000, "foldPin": 7, "userVolume": 9, "normGain": 0, "pitchShift": -99})",
         [](const ResultBlock& b) {
             // An unknown mode is limited to the highest one, so 9 is read as Scatter.
             EXPECT_EQ(b.procMode, ProcScatter);
             EXPECT_EQ(b.packRow, 1023);
             EXPECT_EQ(b.foldPin, 2);
             EXPECT_EQ(b.userVolume, 2.0f);
             EXPECT_FLOAT_EQ(b.normGain, 0.001f);
             EXPECT_EQ(b.pitchShift, -24.0f);
         }},
        {R"({"intGain": [0, 1]})", [](const ResultBlock& b) {
             ASSERT_TRUE(b.hasIntGain);
             EXPECT_EQ(b.intGain[0], 0.0f);
             // Two values are stretched over 256 points by linear interpolation, so point 128 lies
             // at 128 / 255 of the way.
             EXPECT_NEAR(b.intGain[128], 128.0f / 255.0f, 1e-6f);
             EXPECT_EQ(b.intGain[255], 1.0f);
         }},
        {R"({"intGain": [0.25]})", [](const ResultBlock& b) {
             // A single value fills the whole envelope. The empty array in the next row leaves the
             // layer without one.
             ASSERT_TRUE(b.hasIntGain);
             EXPECT_EQ(b.intGain[0], 0.25f);
             EXPECT_EQ(b.intGain[255], 0.25f);
         }},
        {R"({"intGain": []})", [](const ResultBlock& b) { EXPECT_FALSE(b.hasIntGain); }},
        {R"({"intGain": [0, "x", 2]})", [](const ResultBlock& b) {
             EXPECT_NEAR(b.intGain[127], 127.0f / 255.0f * 2.0f, 1e-6f);  // towards the "x", read as 1
             EXPECT_EQ(b.intGain[255], 1.0f);
         }},
        {R"({"procMode": 3, "alloyW": [1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]})",
         [](const ResultBlock& b) { EXPECT_FALSE(b.hasAlloyW); }},
        {R"({"procMode": 1, "fillChunks": [{"s": -5, "l": 10, "x": 20}, {"s": 3e9, "l": 2}]})",
         [](const ResultBlock& b) {
             ASSERT_EQ(b.fillChunks.size(), 2u);
             // The negative start is raised to 0, and x = 20 is limited to the chunk length of 10.
             EXPECT_EQ(b.fillChunks[0].s, 0);
             EXPECT_EQ(b.fillChunks[0].x, 10);
             EXPECT_EQ(b.fillChunks[1].s, 0);  // out of 32-bit range reads as the lowest value
         }},
        {R"({"procMode": 0, "fillChunks": [{"s": 1, "l": 2}], "alloyTilt": 0.5})", [](const ResultBlock& b) {
             // Fill chunks and the Alloy tilt are read only for layers of their own mode, so both
             // are ignored in mode 0.
             EXPECT_TRUE(b.fillChunks.empty());
             EXPECT_EQ(b.alloyTilt, 0.0f);
         }},
        {R"({"procMode": 4, "scatterSources": [{"filepath": "/a.wav", "fileId": "1"}, {"fileId": "2"}],
            "scatterSlices": [0, 0.5, 20, 2,  5, 1, 1, 1,  1, -3, 0.1, "w",  0],
            "scatterHitStride": 9,
            "scatterHits": [0.5, 0.1, 0.2, 9, 0.1, -3, 1,  1, 0, 0, 0, 0, 0, -1,  2, 0, 0, 0, 0, 0, "m"]})",
         [](const ResultBlock& b) {
             ASSERT_EQ(b.scatterSources.size(), 2u);
             EXPECT_EQ(b.scatterAttack, 1);
             // The numbers are taken four at a time. Member 5 has no source, so its slice is
             // dropped, and the lone 0 at the end is not a full group. That leaves the first
             // slice, limited to length 10 and weight 1, and the third, whose text weight reads as
             // 0.5.
             ASSERT_EQ(b.scatterSlices.size(), 2u);
             EXPECT_EQ(b.scatterSlices[0].length, 10.0f);
             EXPECT_EQ(b.scatterSlices[0].weight, 1.0f);
             EXPECT_EQ(b.scatterSlices[1].start, 0.0f);
             EXPECT_EQ(b.scatterSlices[1].weight, 0.5f);
             ASSERT_EQ(b.scatterHits.size(), 2u);  // 7 numbers a hit; the member -1 hit is dropped
             EXPECT_EQ(b.scatterHits[0].gain, 4.0f);
             EXPECT_EQ(b.scatterHits[0].pitchRatio, 0.25f);
             EXPECT_EQ(b.scatterHits[0].pan, -1.0f);
             EXPECT_EQ(b.scatterHits[0].member, 1);
             // Hits of seven numbers carry no pan end, so the mark for "same as pan" is set and
             // the density gain defaults to 1.
             EXPECT_EQ(b.scatterHits[0].panEnd, kScatterPanEndSameMark);
             EXPECT_EQ(b.scatterHits[0].densityGain, 1.0f);
             EXPECT_EQ(b.scatterHits[1].time, 2.0f);
             // The member of the last hit is text and reads as 0, which is a valid source, so the
             // hit stays.
             EXPECT_EQ(b.scatterHits[1].member, 0);
         }},
        {R"({"procMode": 4, "scatterSources": [{"fileId": "1"}], "scatterHitStride": 13,
            "scatterHits": [0, 0, 0, 1, 1, 0.5, 0, 0.50001, 2000, -2000, 5, 300, 0.1]})",
         [](const ResultBlock& b) {
             ASSERT_EQ(b.scatterHits.size(), 1u);
             // Thirteen numbers add the pan end, depth, both lateral positions, height and density
             // gain. The stored 2000, -2000, 300 and 0.1 are moved to the limits checked here.
             const ScatterHit& h = b.scatterHits[0];
             EXPECT_EQ(h.panEnd, kScatterPanEndSameMark);  // within 0.0001 of pan
             EXPECT_EQ(h.depth, 1000.0f);
             EXPECT_EQ(h.lateralStart, -1000.0f);
             EXPECT_EQ(h.height, 100.0f);
             EXPECT_EQ(h.densityGain, 0.25f);
         }},
        // Numbers beyond float's range: a slice member drops the slice, a
        // start and a hit time read as infinity, never an undefined narrowing.
        {R"({"procMode": 4, "scatterSources": [{"fileId": "1"}],
            "scatterSlices": [1e300, 0, 1, 0.5,  0, 1e300, 1, 0.5,  0, -1e300, 1, 0.5],
            "scatterHits": [1e300, -1e300, 0, 1, 1, 0, 0]})",
         [](const ResultBlock& b) {
             ASSERT_EQ(b.scatterSlices.size(), 2u);
             EXPECT_TRUE(std::isinf(b.scatterSlices[0].start));
             // The lower limit of 0 still applies to a huge negative start, while the huge
             // positive one has no upper limit to stop it.
             EXPECT_EQ(b.scatterSlices[1].start, 0.0f);
             ASSERT_EQ(b.scatterHits.size(), 1u);
             EXPECT_TRUE(std::isinf(b.scatterHits[0].time));
             EXPECT_EQ(b.scatterHits[0].sliceStart, 0.0f);
         }},
        // An id holding separators or other control characters is taken as absent.
        {R"({"procMode": 4, "fileId": "evil\t1\n# folder: /injected",
            "scatterSources": [{"fileId": "a\u0001b"}, {"fileId": "ok-1"}]})",
         [](const ResultBlock& b) {
             EXPECT_EQ(b.fileId, "");
             // The source with the refused id stays in the list, so indexes into the list do not
             // shift.
             ASSERT_EQ(b.scatterSources.size(), 2u);
             EXPECT_EQ(b.scatterSources[0].fileId, "");
             EXPECT_EQ(b.scatterSources[1].fileId, "ok-1");
         }},
    };
    int index = 0;
    for (const LayerReadCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << index++ << ": " << c.json);
        c.check(ReadLayer(c.json));
    }
}

TEST(LayerJsonRead, GainEnvelopesNeedTheirFullLength) {
    auto repeat = [](const std::string& item, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += item;
        return out;
    };
    // 126 repeats and a final 1 make 127 values, one too few, and the envelope is refused. Unlike
    // intGain it is not stretched to fit.
    std::string fill127 = "{\"fillGain\": [" + repeat("1,", 126) + "1]}";
    std::string fill128 = "{\"fillGain\": [" + repeat("5,", 127) + "\"x\"]}";
    EXPECT_FALSE(ReadLayer(fill127).hasFillGain);
    ResultBlock b = ReadLayer(fill128);
    ASSERT_TRUE(b.hasFillGain);
    // Values of 5 are limited to 2.8, and the text entry counts as 1, a neutral gain.
    EXPECT_FLOAT_EQ(b.fillGain[0], 2.8f);
    EXPECT_EQ(b.fillGain[127], 1.0f);
    // 33 values are one too many. Together with the 31 in the table above, this fixes the Alloy
    // envelope at exactly 32.
    std::string alloy33 = "{\"procMode\": 3, \"alloyW\": [" + repeat("1,", 32) + "1]}";
    EXPECT_FALSE(ReadLayer(alloy33).hasAlloyW);
}

// ---- Paths and file ids ----------------------------------------------------

TEST(EventJsonPaths, ResolveJsonPath) {
    TempDir dir;
    const std::string base = dir.path.string();
    std::string file = dir.Write("Audio/sub/boom.wav", "boom");
    EXPECT_EQ(ResolveJsonPath("", base), "");
    EXPECT_EQ(ResolveJsonPath("Audio/sub/boom.wav", base), file);
    EXPECT_EQ(ResolveJsonPath("Audio/sub\\boom.wav", base), file);  // collected on Windows
    EXPECT_EQ(ResolveJsonPath("Audio/./sub/../sub/boom.wav", base), file);
    // A file that does not exist still gets the base folder in front, so the result names the
    // place where it was expected.
    EXPECT_EQ(ResolveJsonPath("Audio/missing.wav", base), base + "/Audio/missing.wav");
    fs::create_symlink(dir.path / "nowhere.wav", dir.path / "dangling.wav");
    EXPECT_EQ(ResolveJsonPath("dangling.wav", base), base + "/dangling.wav");  // a link counts as existing
    // Absolute paths in Unix, drive letter and network share form come back as they are. Even the
    // ".." in the first one is not resolved.
    for (const char* absolute : {"/abs/x/../a.wav", "C:\\Audio\\a.wav", "d:/x.wav", "\\\\srv\\share\\a.wav",
                                 "//srv/share/a.wav"})
        EXPECT_EQ(ResolveJsonPath(absolute, base), absolute);
}

// Reads one project event whose paths sit in three places: the Alloy shape file, a saved layer and
// the pinned list. Each must be joined to the base folder, while the same text read without a base
// keeps its relative paths.
TEST(EventJsonPaths, ProjectVariantResolvesEveryPath) {
    TempDir dir;
    const std::string base = dir.path.string();
    std::string boom = dir.Write("Audio/boom.wav", "boom");
    std::string json = R"({"shape": 1, "alloy": true, "alloyShapeFile": "Audio/boom.wav",
        "preAlloy": [{"filepath": "Audio/boom.wav", "fileId": "9"}],
        "pinnedFiles": ["Audio/boom.wav", "Audio/gone.wav"], "pinnedFileIds": ["7", "8"]})";
    SyncEvent e = ReadEvent(json, false, 0, &base);
    EXPECT_EQ(e.alloyShapeFile, boom);
    ASSERT_TRUE(e.preAlloy);
    EXPECT_EQ((*e.preAlloy)[0].filepath, boom);
    // The missing file is resolved too and keeps its place, so the ids "7" and "8" still belong to
    // the right paths.
    EXPECT_EQ(e.pinnedFiles, (std::vector<std::string>{boom, base + "/Audio/gone.wav"}));
    EXPECT_EQ(e.pinnedFileIds, (std::vector<std::string>{"7", "8"}));

    // Record variants keep paths as stored.
    SyncEvent record = ReadEvent(json);
    EXPECT_EQ(record.alloyShapeFile, "Audio/boom.wav");
}

// An event that stores only pinnedFile gets a list of one, and an absent or empty id is computed
// from the file's content. A Clip is the exception, since its pinned file is its source.
TEST(EventJsonPaths, LonePinnedFileBecomesTheListWithAComputedId) {
    TempDir dir;
    const std::string base = dir.path.string();
    std::string boom = dir.Write("boom.wav", "some audio bytes");
    FileId id = 0;
    uint64_t size = 0;
    ASSERT_TRUE(ComputeFileId(boom, &id, &size));

    SyncEvent spot = ReadEvent(R"({"pinnedFile": "boom.wav", "pinnedFileId": ""})", false, 0, &base);
    EXPECT_TRUE(spot.pinned);
    EXPECT_EQ(spot.pinnedFiles, std::vector<std::string>{boom});
    ASSERT_EQ(spot.pinnedFileIds.size(), 1u);
    EXPECT_EQ(spot.pinnedFileIds[0], Hex64(id));
    EXPECT_EQ(spot.pinnedFileId, Hex64(id));

    SyncEvent missing = ReadEvent(R"({"pinnedFile": "gone.wav"})", false, 0, &base);
    EXPECT_EQ(missing.pinnedFiles.size(), 1u);
    // A missing file cannot be hashed. It gets an empty id so that both lists keep the same
    // length.
    EXPECT_EQ(missing.pinnedFileIds, std::vector<std::string>{""});

    SyncEvent clip = ReadEvent(R"({"shape": 5, "pinnedFile": "boom.wav"})", false, 0, &base);
    EXPECT_TRUE(clip.pinned);
    EXPECT_EQ(clip.pinnedFile, boom);
    EXPECT_TRUE(clip.pinnedFiles.empty());

    // Bands and Scatter sources without an id get one from their file.
    ResultBlock b;
    ReadLayerJson(b, JsonParse(R"({"procMode": 4, "scatterSources": [{"filepath": "boom.wav"}, {"filepath": "x.wav"}]})"),
                  &base);
    ASSERT_EQ(b.scatterSources.size(), 2u);
    EXPECT_EQ(b.scatterSources[0].fileId, Hex64(id));
    EXPECT_EQ(b.scatterSources[1].fileId, "");
    AlloyBandRef band;
    ReadClipFileRef(&base, JsonParse(R"({"filepath": "boom.wav", "offset": 0.5})"), band);
    EXPECT_EQ(band.fileId, Hex64(id));
    EXPECT_EQ(band.offset, 0.5f);
    AlloyBandRef untouched;
    // The value is a string and not an object, so the reference is left as it was.
    ReadClipFileRef(&base, JsonParse(R"("boom.wav")"), untouched);
    EXPECT_TRUE(untouched.filepath.empty());
}

// With a hook installed, the id comes from the hook's FileRef and not from the computed content
// hash. The empty path gets an empty id without an entry from the hook, and the surplus third id
// is cut off.
TEST(EventJsonPaths, InstalledIdentityHooksIssueTheIds) {
    TempDir dir;
    std::string boom = dir.Write("boom.wav", "abc");
    FileIdentityHooks hooks;
    hooks.registerContent = [](const std::string& path, uint64_t hash, uint64_t size) {
        return FileRef{"registered", path, hash, size};
    };
    SetFileIdentityHooks(hooks);
    SyncEvent e;
    e.pinnedFiles = {boom, ""};
    e.pinnedFileIds = {"", "", "extra"};
    RefreshPinnedFileIds(e);
    // The hooks are global, so they are removed before the check. Left in place, they would give
    // later tests the id "registered".
    SetFileIdentityHooks(FileIdentityHooks());
    EXPECT_EQ(e.pinnedFileIds, (std::vector<std::string>{"registered", ""}));
}

// ---- Bookkeeping ------------------------------------------------------------

TEST(EventBookkeeping, SettleLoadedClipFlags) {
    std::vector<SyncEvent> events(4);
    events[1].alloy = true;
    events[2].pinnedFiles = {"/p.wav"};
    events[3].shape = ShapeBloom;
    std::vector<ResultBlock> layers(6);
    for (int i = 0; i < 6; ++i) {
        // Layer i points at event i, so each layer meets a different kind of event; index 4 is
        // past the end and the next one becomes -1.
        layers[i].syncTransientUnknown = true;
        layers[i].eventIdx = i;
    }
    layers[5].eventIdx = -1;
    ResultBlock settled;
    settled.eventIdx = 0;
    // This layer's flag is already known. It must stay false even though event 0 would give true.
    layers.push_back(settled);
    SettleLoadedClipFlags(events, layers);
    // Only the layer of the plain event 0 is set to true. Alloy, pinned files, the Bloom shape and
    // a missing event each lead to false, and no layer may stay unknown.
    const bool want[] = {true, false, false, false, false, false, false};
    for (size_t i = 0; i < layers.size(); ++i) {
        EXPECT_FALSE(layers[i].syncTransientUnknown);
        EXPECT_EQ(layers[i].syncTransient, want[i]) << i;
    }
}

TEST(EventBookkeeping, CollectReferencedFiles) {
    std::vector<ResultBlock> layers = {MakeAlloyLayer(), MakeScatterLayer(), MakeFillLayer()};
    std::vector<SyncEvent> events = MakeEvents();
    std::set<std::string> ids = CollectReferencedFiles(layers, events, {"banned", ""});
    // The result joins the ids of layers, bands, Scatter sources and pinned files with the extra
    // ids passed in, leaving out the empty one. The Alloy shape id ending in d1 and the bounced
    // event's id ending in 0101 are not part of it.
    const std::set<std::string> want = {"00000000000000a1", "00000000000000b1", "00000000000000b2", "00000000000000b3",
                                        "00000000000000b4", "00000000000000c1", "00000000000000c2", "00000000000000e1",
                                        "00000000000000e2", "00000000000000f1", "banned"};
    EXPECT_EQ(ids, want);
}

TEST(EventBookkeeping, CollectReferencedFilesTakesBandsOfEveryLayerAndEachIdOnce) {
    std::vector<ResultBlock> layers(3);
    // The band counts although the layer is not in Alloy mode, and the layer's own empty id is not
    // collected.
    layers[0].alloyHigh.fileId = "band";  // a plain layer, its own id empty
    layers[1].fileId = "shared";
    layers[2].fileId = "shared";
    layers[2].scatterSources.push_back({"/s.wav", "source", "s"});
    SyncEvent alloy;
    auto pre = std::make_shared<SyncEvent::LayerList>(1);
    (*pre)[0].fileId = "pre";
    (*pre)[0].alloyMid.fileId = "pre-band";  // bands of the layers before Alloy are not looked at
    alloy.preAlloy = pre;
    SyncEvent bounce;
    bounce.pinnedFileId = "bounced";
    alloy.bounceSource = {bounce};  // nor are the bounce's sources
    // "shared" belongs to two layers but appears once, and "pre" shows that the saved layers' own
    // ids are collected even though their bands are not.
    const std::set<std::string> want = {"band", "pre", "shared", "source"};
    EXPECT_EQ(CollectReferencedFiles(layers, {alloy}, {}), want);
}

}  // namespace
