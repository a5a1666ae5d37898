/*
 * Runs the session export on small hand-made layers and checks the rows of table, the files on
 * disk and the run report. Source files hold a ramp and voices hold constants, so a sample's value
 * tells whether it was read from the source or from the cached render. An export test calls Fresh
 * when it loops over cases, adds layers, then adjusts their voices, and calls Export last. The
 * remaining tests call the channel layout reader and JoinHandles directly.
 */
#include "aaf/BlockEssence.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "delivery/BroadcastWav.h"
#include "delivery/ExportRunReport.h"
#include "delivery/ExportStatus.h"
#include "delivery/NeverClipGain.h"
#include "engine/EditHandOff.h"
#include "library/ChannelRoles.h"
#include "library/SourceAudioCaches.h"
#include "tests/aaf/SessionExportFixture.h"
#include "tests/common/EssenceColumn.h"
#include "tests/delivery/DeliveryWriterFixture.h"
#include "tests/engine/PagedFixture.h"
#include "tests/library/WavFixture.h"

namespace block_essence_test {

namespace fs = std::filesystem;
using aaftest::SessionExportSetup;

constexpr int kRate = 48000;
constexpr int kFloatWav = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

// Distinct per frame and channel, and exact in a 24-bit file.
float Ramp(int64_t i, int c) { return float(i % 200000) * 2.0f / 1048576.0f + 0.01f + 0.2f * float(c); }

// The count is read under the report's mutex, the same one RunFailure takes.
int32_t ClipsFromCache() {
    std::lock_guard<std::mutex> lock(GetExportRunReport().mutex);
    return GetExportRunReport().clipsFromCache;
}

// The string is copied while the lock is held, so the result stays valid when a later run changes
// the report.
std::string RunFailure() {
    std::lock_guard<std::mutex> lock(GetExportRunReport().mutex);
    return GetExportRunReport().failureReason;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Fails the second file of a whole-source pair, as a full volume would.
bool FailSourceRight(const std::string& path, const float* samples, int64_t frames, int rate, double start,
                     const std::string& description) {
    // The left file is still written as usual, which gives the export a finished file that it has
    // to take back when the right one fails.
    if (Contains(path, "src_") && Contains(path, ".R.wav")) return false;
    return WriteBWFClipMono(path, samples, frames, rate, start, description);
}

// Asks to cancel once the first file is written.
bool CancelAfterWrite(const std::string& path, const float* samples, int64_t frames, int rate, double start,
                      const std::string& description) {
    // The write comes before the flag, so the cancelled run has a file on disk to clean up.
    const bool ok = WriteBWFClipMono(path, samples, frames, rate, start, description);
    GetBackgroundExport().cancelRequested = true;
    return ok;
}

// Each Layer call leaves its voice at the back of setup.mixer->voices, so VoiceOf(0) belongs to
// the first layer unless a test clears the voices in between.
class BlockEssenceTest : public aaftest::EssenceExportTest {
protected:

    // A new session into its own folder, for each case of a table.
    void Fresh(const std::string& folder) override {
        // The base call comes first, so the frame rate and the 2 s handles are set on the new
        // session. Tests that need other handles change them after Fresh.
        EssenceExportTest::Fresh(folder);
        setup.in.frameRate = 25.0f;
        setup.in.handleDuration = 2.0f;
    }
    std::string Source(const std::string& name, int channels, double seconds, std::vector<int> map = {}) {
        const std::string path = dir.File(name);
        // A channel map needs the extensible WAV header, which can carry speaker positions;
        // without a map the plain float format is enough.
        EXPECT_TRUE(wavfixture::WriteSignal(path, channels, kRate, int64_t(seconds * kRate), Ramp, map,
                                            map.empty() ? kFloatWav : (SF_FORMAT_WAVEX | SF_FORMAT_FLOAT)));
        return path;
    }
    // A layer playing [offset, offset + seconds) of source, its voice holding a constant.
    ResultBlock& Layer(const std::string& name, int32_t track, int32_t fmt, const std::string& source, float offset,
                       float seconds) {
        // The source need not exist: a test passes the path of a missing file when the voice alone
        // should supply the audio. The constants 0.125 and 0.0625 are exact in binary, so samples
        // taken from the voice can be compared with equality.
        ResultBlock& layer = setup.AddLayer(name, track, fmt, int32_t(seconds * kRate));
        layer.filepath = source;
        layer.sourceOffset = offset;
        layer.sourceDuration = seconds;
        CachedAudio& voice = setup.mixer->voices.back();
        voice.samplesLeft.assign(size_t(voice.length), 0.125f);
        if (fmt != 0) voice.samplesRight.assign(size_t(voice.length), 0.0625f);
        return layer;
    }
    // The index counts voices, not blocks. The two agree as long as each layer has added one voice
    // and none was removed.
    CachedAudio& VoiceOf(size_t block) { return setup.mixer->voices[block]; }

    bool Export() { return ExportAAF(setup.Inputs()); }

    static std::vector<float> Samples(const std::string& path) { return deliverytest::ReadFrames(path); }

    // Layer 0's voice holds only its first held frames of each channel; its
    // source (the ramp, paged or decoded) is laid out as one segment.
    void HoldShort(bool stereo, bool paged, size_t heldLeft, size_t heldRight) {
        // The lengths stay at the full n frames while the sample vectors are cut to the held
        // counts, so the voice claims more than it holds. With 100 held of 24000 frames, the other
        // 23900 can come only from the source set up here.
        CachedAudio& voice = VoiceOf(0);
        const size_t n = size_t(voice.length);
        auto entry = std::make_shared<RawAudioEntry>();
        for (size_t i = 0; i < n; ++i) entry->left.push_back(Ramp(int64_t(i), 0));
        if (stereo) {
            for (size_t i = 0; i < n; ++i) entry->right.push_back(Ramp(int64_t(i), 1));
        }
        entry->stereo = stereo;
        entry->frames = int32_t(n);
        // The ramp is attached either as a paged source or as a decoded entry, not both, so each
        // way of reading on is tested by itself.
        if (paged) {
            voice.pagedSource = stereo ? pagedtest::MemorySourceChannels({entry->left, entry->right})
                                       : pagedtest::MemorySource(entry->left);
        } else {
            voice.nativeEntry = entry;
        }
        voice.stereo = stereo ? 1 : 0;
        voice.streamSegments = {{0, int32_t(n), 0}};
        // Has to follow the assignment of streamSegments, since the offsets are built from it.
        voice.BuildSegmentOffsets();
        voice.sourceFrames = int64_t(n);
        voice.frames = int32_t(n);
        // These replace the full-length constants that Layer put in. A right count below the left
        // one gives a voice whose second side ends early.
        voice.samplesLeft.assign(heldLeft, 0.125f);
        voice.samplesRight.assign(heldRight, 0.0625f);
    }

};

TEST_F(BlockEssenceTest, AStereoLayerOfAMonoSourceWritesEqualSidesWithHandles) {
    // A voice with one channel goes to both sides at about -3 dB, a factor of 0.7071, while a
    // voice that already has two sides keeps a factor of 1.
    struct Case {
        bool monoVoice;
        float factor;
    } cases[] = {{true, 0.70710677f}, {false, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.monoVoice);
        Fresh(c.monoVoice ? "mono" : "stereo");
        const std::string source = Source("mono.wav", 1, 4.0);
        Layer("door", 0, 1, source, 1.0f, 1.0f);
        CachedAudio& voice = VoiceOf(0);
        // A gain other than 1 shows where the gain goes: it appears in the table row, while the
        // file keeps the ramp at its full level.
        voice.gain = 0.5f;
        if (c.monoVoice) {
            voice.stereo = 0;
            voice.samplesRight.clear();
        }
        ASSERT_TRUE(Export()) << RunFailure();
        ASSERT_EQ(table.size(), 2u);
        EXPECT_TRUE(Contains(table[0].name, ".L.wav"));
        EXPECT_TRUE(Contains(table[1].name, ".R.wav"));
        const std::vector<float> left = Samples(table[0].path);
        EXPECT_EQ(left.size(), size_t(4 * kRate));  // 1 s of head, the clip, 2 s of tail
        EXPECT_EQ(left, Samples(table[1].path));
        // The region starts 1 s into the source, so of the 2 s head asked for just 1 s exists. The
        // file therefore begins at source frame 0, and file frame 48000 is source frame 48000.
        EXPECT_NEAR(left[kRate], Ramp(kRate, 0), 1e-6);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(table[i].offset, kRate);
            EXPECT_EQ(table[i].fileLength, 4 * kRate);
            EXPECT_FLOAT_EQ(table[i].gain, VoiceOwnExportGain(voice, *setup.mixer) * c.factor);
        }
        EXPECT_EQ(table[0].track, 0);
        EXPECT_EQ(table[1].track, 1);
    }
}

TEST_F(BlockEssenceTest, AReversedLayerPlaysFromItsFormerTail) {
    const std::string source = Source("four.wav", 1, 4.0);
    Layer("door", 0, 0, source, 2.0f, 1.0f).reversed = true;
    // Longer than what the source has on either side of the region, 2 s before and 1 s after, so
    // both handles run to the ends of the source and the file holds all 4 s.
    setup.in.handleDuration = 5.0f;
    ASSERT_TRUE(Export()) << RunFailure();
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].offset, kRate);  // the 1 s tail became the head
    const std::vector<float> samples = Samples(table[0].path);
    ASSERT_EQ(samples.size(), size_t(4 * kRate));
    // Played backwards, the file opens with the last frame of the source.
    EXPECT_NEAR(samples[0], Ramp(4 * kRate - 1, 0), 1e-6);
    EXPECT_NEAR(samples[kRate], Ramp(3 * kRate - 1, 0), 1e-6);  // the region's last sample opens the clip
}

TEST_F(BlockEssenceTest, APitchedLayerHasItsHandlesResampled) {
    // The 2 s of source before the region are resampled with the clip. An octave up halves them to
    // 48000 frames and an octave down doubles them to 192000. At 0.005 semitones an exact ratio
    // would give about 95972 frames; the expected 96000 shows that so small a shift leaves the
    // handle unresampled.
    struct Case {
        float semitones;
        int64_t head;
    } cases[] = {{12.0f, 48000}, {-12.0f, 192000}, {0.005f, 96000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.semitones);
        // Counting in thousandths keeps the fraction of the smallest shift in the folder name
        // instead of cutting it to 0.
        Fresh("pitch" + std::to_string(int(c.semitones * 1000)));
        const std::string source = Source("six.wav", 1, 6.0);
        Layer("door", 0, 0, source, 2.0f, 1.0f).pitchShift = c.semitones;
        ASSERT_TRUE(Export()) << RunFailure();
        ASSERT_EQ(table.size(), 1u);
        EXPECT_EQ(table[0].offset, c.head);
    }
}

TEST_F(BlockEssenceTest, AFillLayerIsChunksOfOneWholeSourceFileOrItsCachedRender) {
    for (bool virtualFill : {true, false}) {
        SCOPED_TRACE(virtualFill);
        Fresh(virtualFill ? "virtual" : "rendered");
        // When set, the chunks stay separate clips that share one file of the whole source;
        // otherwise the layer goes out as a single clip of its cached render.
        setup.in.exportFillVirtual = virtualFill;
        const std::string source = Source("bed.wav", 1, 3.0);
        Layer("bed", 0, 0, source, 0.5f, 2.0f).procMode = ProcFill;
        VoiceOf(0).fillChunks = {{0, 48000, 0}, {24000, 48000, 4800}, {48000, 4800 + 48000, 4800}};
        ASSERT_TRUE(Export()) << RunFailure();
        const std::set<std::string> files = AudioFiles();
        ASSERT_EQ(files.size(), 1u);
        // The "src_" in a name marks a file that holds a whole source.
        EXPECT_EQ(Contains(*files.begin(), "src_"), virtualFill);
        if (virtualFill) {
            ASSERT_EQ(table.size(), 3u);
            for (size_t i = 0; i < 3; ++i) {
                EXPECT_EQ(table[i].name, *files.begin());
                // The file has the full 3 s of the source although the layer plays 2 s.
                EXPECT_EQ(table[i].fileLength, 3 * kRate);
            }
            // The third chunk's key lies two above the first one's, so the chunks do not share a
            // single group.
            EXPECT_EQ(table[2].groupKey - table[0].groupKey, 2);
        } else {
            ASSERT_EQ(table.size(), 1u);
            // The cached render has no handles: the clip starts at frame 0 and the file is just
            // the 2 s of the voice's constant.
            EXPECT_EQ(table[0].offset, 0);
            EXPECT_EQ(table[0].fileLength, 2 * kRate);
            EXPECT_EQ(Samples(table[0].path), std::vector<float>(size_t(2 * kRate), 0.125f));
        }
    }
}

TEST_F(BlockEssenceTest, AnAlloyLayerShipsItsRenderUnderItsName) {
    // The source is missing on purpose. An Alloy layer ships its render in any case, so the
    // absence must neither print a warning nor count as a clip that fell back to the cache.
    Layer("metal hit", 0, 0, dir.File("missing.wav"), 0.0f, 0.5f).procMode = ProcAlloy;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(Export()) << RunFailure();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(Contains(out, "could not be re-read")) << out;
    EXPECT_EQ(ClipsFromCache(), 0);
    ASSERT_EQ(table.size(), 1u);
    SF_INFO info{};
    SNDFILE* file = sf_open(table[0].path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    SF_BROADCAST_INFO bext{};
    ASSERT_EQ(sf_command(file, SFC_GET_BROADCAST_INFO, &bext, sizeof(bext)), SF_TRUE);
    sf_close(file);
    // The description is a fixed-size field that may be filled to its end without a terminating
    // zero, so its length is bounded by the size of the field.
    EXPECT_STREQ(std::string(bext.description, strnlen(bext.description, sizeof(bext.description))).c_str(),
                 "metal hit");
}

TEST_F(BlockEssenceTest, ASourceThatNoLongerOpensShipsTheVoiceAndSaysSo) {
    // Both sources are missing, but this layer belongs to the muted event 1 and is not exported.
    // The message and the count must therefore speak of the door alone.
    Layer("muted", 0, 0, dir.File("quiet.wav"), 0.0f, 0.5f).eventIdx = 1;
    Layer("door", 1, 0, dir.File("gone.wav"), 0.0f, 0.5f).eventIdx = 0;
    std::vector<SyncEvent> events(2);
    events[1].muted = true;
    // The session keeps a pointer, so events has to live until the export has run.
    setup.in.events = &events;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(Export()) << RunFailure();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Contains(out, "[Export] AAF: source 'gone.wav' could not be re-read for handles - clip 1 ships its "
                              "cached render (no handles)"))
        << out;
    EXPECT_FALSE(Contains(out, "quiet")) << out;
    EXPECT_EQ(ClipsFromCache(), 1);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].offset, 0);
    // Half a second is 24000 frames, all of them the voice's 0.125 with nothing added before or
    // after.
    EXPECT_EQ(Samples(table[0].path), std::vector<float>(size_t(kRate / 2), 0.125f));
    // Equal sets mean that no file on disk lacks a table row and no row names a file that is
    // absent.
    EXPECT_EQ(AudioFiles(), TableFiles());
}

// A Scatter whose hits came out as none delivers no clip and the run names
// it; essence written silent although what its layer plays sounds is a
// fault: its files go, its clips leave the session, and the run names it.
TEST_F(BlockEssenceTest, SilentEssenceIsNamedAndNeverDelivered) {
    const std::string nothing = "1 Scatter layer has no hits, so it delivered nothing (first: gravel)";
    const std::string fault = "fault: the essence of gravel (";
    const std::string mono = ".wav) came out silent although its sources are not, not delivered";
    // The note for a pair names its first file and counts the other.
    const std::string pair = ".L.wav and 1 more) came out silent although its sources are not, not delivered";
    // The first kind has nothing to play and the next two play an audible source through a zeroed
    // voice. In the last the source cannot be read, so nothing shows that the silence is wrong and
    // the clip is delivered.
    enum Kind { kHitless, kHitsUnheard, kPlainUnheard, kPlainUnreadable };
    struct Case {
        const char* what;
        Kind kind;
        int32_t fmt;
        bool withDoor;
        std::string note, noteEnd;  // no note: the silent essence stands
    } const cases[] = {
        {"scatter without hits", kHitless, 0, true, nothing, ""},
        {"scatter without hits, alone", kHitless, 0, false, nothing, ""},
        {"scatter whose sounding hits rendered silence", kHitsUnheard, 0, true, fault, mono},
        {"plain layer over sound rendered silence", kPlainUnheard, 0, true, fault, mono},
        {"plain pair over sound rendered silence", kPlainUnheard, 1, true, fault, pair},
        {"plain layer whose source is gone", kPlainUnreadable, 0, true, "", ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        Fresh("case" + std::to_string(n++));
        // Without handles the file holds the voice's own samples, so zeroing the voice below is
        // what makes the essence silent.
        setup.in.exportWithHandles = false;
        const std::string source = Source("ramp.wav", 1, 2.0);
        if (c.withDoor) Layer("door", 0, 0, source, 0.0f, 0.5f);
        ResultBlock& gravel = Layer("gravel", 1, c.fmt, c.kind == kPlainUnreadable ? dir.File("gone.wav") : source,
                                    0.5f, 0.5f);
        if (c.kind == kHitless || c.kind == kHitsUnheard) {
            gravel.procMode = ProcScatter;
            gravel.scatterSources = {ScatterSource{source, "", "gravel"}};
            ScatterHit hit;
            hit.sliceStart = 0.1f;
            hit.sliceLength = 0.2f;
            hit.gain = 1.0f;
            // The ramp does not go below 0.01, so a hit on it must sound and a silent render of it
            // counts as a fault.
            if (c.kind == kHitsUnheard) gravel.scatterHits = {hit};
        }
        // The gravel is the layer added last: voice 1 beside the door, voice 0 when it stands
        // alone.
        CachedAudio& voice = VoiceOf(setup.blocks.size() - 1);
        std::fill(voice.samplesLeft.begin(), voice.samplesLeft.end(), 0.0f);
        std::fill(voice.samplesRight.begin(), voice.samplesRight.end(), 0.0f);
        testing::internal::CaptureStdout();
        // With the door there is still a clip to deliver and the export succeeds. Alone, the
        // hitless Scatter leaves nothing to write and the export fails.
        EXPECT_EQ(Export(), c.withDoor) << RunFailure();
        testing::internal::GetCapturedStdout();
        const std::string notes = GetExportRunReport().exportNote;
        const bool delivered = c.note.empty();
        // For a case with a note both parts must appear in the report; for the delivered case
        // neither kind of message may.
        const bool named = delivered ? Contains(notes, "fault") || Contains(notes, "no hits")
                                     : Contains(notes, c.note) && Contains(notes, c.noteEnd);
        EXPECT_EQ(named, !delivered) << notes;
        if (!c.withDoor) {
            // When no clip is left, the note itself becomes the reason for the failure.
            EXPECT_EQ(RunFailure(), "no clips were written - " + c.note);
            continue;
        }
        const std::set<std::string> files = AudioFiles();
        // A delivered silent clip leaves one gravel file. After a fault both sides of a pair must
        // be gone as well, not just the first.
        EXPECT_EQ(std::count_if(files.begin(), files.end(), [](const std::string& f) { return Contains(f, "gravel"); }),
                  delivered ? 1 : 0);
        EXPECT_EQ(TableFiles(), files);
        // The door is still named in the session, with the gravel beside it when that was
        // delivered.
        EXPECT_EQ(ExportClipNames().size(), delivered ? 2u : 1u);
    }
}

TEST_F(BlockEssenceTest, AWayThatFallsThroughLeavesNoFileBehind) {
    for (bool sourceChannels : {false, true}) {
        SCOPED_TRACE(sourceChannels);
        Fresh(sourceChannels ? "native" : "plain");
        // Selects between two ways of writing the source whole; both meet the same failing right
        // file and must remove the left one.
        setup.in.exportAAFSourceChannels = sourceChannels;
        const std::string source = Source("pair.wav", 2, 2.0);
        Layer("bed", 0, 1, source, 0.0f, 1.0f).procMode = ProcFill;
        VoiceOf(0).fillChunks = {{0, 48000, 0}};
        SetEssenceFileWriterForTests(FailSourceRight);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(Export()) << RunFailure();
        const std::string out = testing::internal::GetCapturedStdout();
        // The line about rolling back is printed when source channels are asked for; the plain way
        // gives up without it.
        EXPECT_EQ(Contains(out, kFillFanOutRolledBackLine), sourceChannels) << out;
        // Both whole-source ways gave up; the cached render went out as a pair.
        ASSERT_EQ(table.size(), 2u);
        EXPECT_FALSE(Contains(table[0].name, "src_"));
        EXPECT_EQ(EssenceColumn(table, &EssenceRow::track), (std::vector<int32_t>{0, 1}));
        EXPECT_EQ(AudioFiles(), TableFiles());
        // Two files but one clip name, because both sides of the pair belong to the same clip.
        EXPECT_EQ(ExportClipNames().size(), 1u);
    }
}

// A voice that does not hold its frames is not padded with silence, and a
// cancel after the first file takes every file back.
TEST_F(BlockEssenceTest, AnEndedExportLeavesNoEssenceFile) {
    // The two passes end the export differently: one by a voice with too few samples and no source
    // to read on from, the other by a cancel after a file has been written.
    for (bool cancel : {false, true}) {
        SCOPED_TRACE(cancel);
        Reset();
        Fresh(cancel ? "cancelled" : "short");
        const std::string source = Source("four.wav", 1, 4.0);
        Layer("door", 0, 0, cancel ? source : dir.File("gone.wav"), 1.0f, 1.0f);
        // This layer could be exported on its own, so the run fails because of the door or the
        // cancel and not because there is nothing to write.
        Layer("rain", 1, 0, source, 1.0f, 1.0f);
        if (cancel) {
            SetEssenceFileWriterForTests(CancelAfterWrite);
        } else {
            // Keeps 100 of the 48000 frames the voice claims. The length is left alone, so the gap
            // has to be noticed by the export.
            VoiceOf(0).samplesLeft.resize(100);
        }
        testing::internal::CaptureStdout();
        EXPECT_FALSE(Export());
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(RunFailure(), cancel ? "cancelled" : "no audio for 'door' (gone.wav)");
        EXPECT_FALSE(fs::exists(fs::u8path(setup.in.outPath)));
    }
}

// A held voice short of its frames plays the rest from its source: the file
// holds every frame, none of them silence.
TEST_F(BlockEssenceTest, AHeldVoiceShortOfItsFramesIsReadThroughItsSource) {
    // The lowest bit of k selects stereo and the next one paged, so the loop covers all four
    // combinations; k = 3 is a stereo voice with a paged source.
    for (int k = 0; k < 4; ++k) {
        const bool stereo = (k & 1) != 0;
        const bool paged = (k & 2) != 0;
        SCOPED_TRACE(k);
        Reset();
        Fresh("held" + std::to_string(k));
        Layer("door", 0, stereo ? 1 : 0, dir.File("gone.wav"), 0.0f, 0.5f);
        const size_t n = size_t(VoiceOf(0).length);
        HoldShort(stereo, paged, 100, stereo ? 100 : 0);
        testing::internal::CaptureStdout();
        const bool ok = Export();
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << RunFailure();
        ASSERT_EQ(table.size(), stereo ? 2u : 1u);
        // The first file is the left or mono side and the second the right, so f picks both the
        // held constant and the channel of the ramp.
        for (size_t f = 0; f < table.size(); ++f) {
            const std::vector<float> samples = Samples(table[f].path);
            ASSERT_EQ(samples.size(), n);
            const float held = f == 0 ? 0.125f : 0.0625f;
            EXPECT_EQ(samples[99], held);
            // The seam lies between frames 99 and 100. The source takes over at its own frame 100,
            // about 0.01019 on the first channel, and does not start again from frame 0.
            EXPECT_NEAR(samples[100], Ramp(100, int(f)), 1e-6);
            EXPECT_NEAR(samples[n - 1], Ramp(int64_t(n) - 1, int(f)), 1e-6);
        }
    }
}

// A held voice whose source cannot play on as the voice does fails the
// export instead of shipping silence or the wrong frames.
TEST_F(BlockEssenceTest, AHeldVoiceItsSourceCannotPlayOnFails) {
    // Each spoil breaks one thing that reading on depends on: the layout as a whole, the segment
    // offsets, a source as long as the clip (here 12000 of 24000 frames), or a layer played
    // forwards and at its own pitch.
    struct Case {
        const char* name;
        void (*spoil)(ResultBlock&, CachedAudio&);
    } cases[] = {
        {"never laid out", [](ResultBlock&, CachedAudio& v) {
             // All four fields go together here, so the voice looks as if its source had not been
             // laid out at all; the next case removes the offsets alone.
             v.streamSegments.clear();
             v.segmentFrames.clear();
             v.sourceFrames = 0;
             v.frames = 0;
         }},
        {"offsets missing", [](ResultBlock&, CachedAudio& v) { v.segmentFrames.clear(); }},
        {"source short", [](ResultBlock&, CachedAudio& v) { v.sourceFrames = v.length / 2; }},
        {"reversed", [](ResultBlock& l, CachedAudio&) { l.reversed = true; }},
        {"pitched", [](ResultBlock& l, CachedAudio&) { l.pitchShift = 12.0f; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        Fresh(c.name);
        ResultBlock& layer = Layer("door", 0, 0, dir.File("gone.wav"), 0.0f, 0.5f);
        HoldShort(false, true, 100, 0);
        // Runs after HoldShort, which sets these same voice fields and would undo the damage.
        c.spoil(layer, VoiceOf(0));
        testing::internal::CaptureStdout();
        EXPECT_FALSE(Export());
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(RunFailure(), "no audio for 'door' (gone.wav)");
        // Nothing may remain at the output path after the failure.
        EXPECT_FALSE(fs::exists(fs::u8path(setup.in.outPath)));
    }
}

// A stereo voice read on through its source folds to its mean on a mono
// clip; a second channel shorter than the first plays as none, so the clip
// is the first channel (both sides of a pair, at -3 dB).
TEST_F(BlockEssenceTest, AHeldStereoVoiceReadOnFoldsOnlyWhenBothSidesRunThroughout) {
    struct Case {
        // The left side holds 100 frames in all the cases. A right side of 100 makes a full stereo
        // voice, while one of 50 ends before the left and is left out.
        int32_t fmt;
        size_t heldRight;
    } cases[] = {{0, 100}, {0, 50}, {1, 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fmt) + "/" + std::to_string(c.heldRight));
        Reset();
        Fresh("fold" + std::to_string(c.fmt) + "-" + std::to_string(c.heldRight));
        Layer("door", 0, c.fmt, dir.File("gone.wav"), 0.0f, 0.5f);
        const size_t n = size_t(VoiceOf(0).length);
        HoldShort(true, true, 100, c.heldRight);
        testing::internal::CaptureStdout();
        const bool ok = Export();
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << RunFailure();
        const bool fold = c.heldRight == 100;
        ASSERT_EQ(table.size(), c.fmt != 0 ? 2u : 1u);
        for (size_t f = 0; f < table.size(); ++f) {
            SCOPED_TRACE(f);
            const std::vector<float> samples = Samples(table[f].path);
            ASSERT_EQ(samples.size(), n);
            // Frame 60 lies past the 50 frames of a short right side but inside the left side's
            // 100. Folding gives (0.125 + 0.0625) / 2 = 0.09375; without it the left constant
            // 0.125 stays.
            EXPECT_NEAR(samples[60], fold ? (0.125f + 0.0625f) * 0.5f : 0.125f, 1e-6);
            const size_t late = n - 1;
            // The last frame comes from the source. The right ramp lies 0.2 above the left, so the
            // mean is 0.1 above the left ramp and the two outcomes are easily told apart.
            const float ramp = fold ? (Ramp(int64_t(late), 0) + Ramp(int64_t(late), 1)) * 0.5f : Ramp(int64_t(late), 0);
            EXPECT_NEAR(samples[late], ramp, 1e-6);
            // With its right side left out the voice counts as mono, which is why the pair gets
            // the factor 0.7071.
            EXPECT_FLOAT_EQ(table[f].gain, VoiceOwnExportGain(VoiceOf(0), *setup.mixer) * (c.fmt != 0 ? 0.70710677f : 1.0f));
        }
    }
}

// Fold-comp handles follow the clip: a mono comp written as a pair has them
// on both sides, a pair folded to mono takes the mean of its handle sides.
TEST_F(BlockEssenceTest, ACompsHandlesFollowTheChannelsOfItsClip) {
    struct Case {
        // A mono comp on a stereo layer gives two files, a stereo comp on a mono layer gives one.
        int32_t layerFmt;
        int32_t compStereo;
        size_t files;
    } cases[] = {{1, 0, 2}, {0, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layerFmt);
        Reset();
        Fresh(c.layerFmt != 0 ? "pair" : "mono");
        setup.in.handleDuration = 0.5f;
        const std::string source = Source("pair.wav", 2, 4.0);
        ResultBlock& comp = Layer("comp", 0, c.layerFmt, source, 0.0f, 1.0f);
        comp.foldState = FoldComp;
        // The comp's voice is copied out before the mixer's voices are cleared, because the comp
        // is handed to the export through foldComps and not as an ordinary voice.
        std::vector<CachedAudio> comps{VoiceOf(0)};
        comps[0].stereo = c.compStereo;
        comps[0].startTime = comps[0].placedStart = comp.startTime;
        // A mono comp gets a right side of zero length, which removes the samples that Layer
        // filled in for a stereo layer.
        comps[0].samplesRight.assign(c.compStereo != 0 ? size_t(kRate) : 0, 0.0625f);
        setup.mixer->voices.clear();
        // The member plays from 2 s to 3 s of a 4 s source, which leaves room for the half-second
        // handles on both sides.
        ResultBlock& member = Layer("member", 0, 1, source, 2.0f, 1.0f);
        member.foldState = FoldMember;
        member.foldComp = 0;
        VoiceOf(0).startTime = VoiceOf(0).placedStart = member.startTime;
        // After the clearing above the member's voice is number 0, but the member is block 1, so
        // the link has to be set by hand.
        VoiceOf(0).blockIndex = 1;
        setup.in.foldComps = &comps;
        ASSERT_TRUE(Export()) << RunFailure();
        ASSERT_EQ(table.size(), c.files);
        // The expected samples come from the handle renderer itself. What is tested is how the
        // export spreads or folds them over the files, not how they are rendered.
        const FoldCompHandles handles = RenderFoldCompHandles(setup.blocks, 0, comps[0], *setup.mixer, kRate, 0.5f,
                                                              0.0f, nullptr);
        ASSERT_EQ(handles.headLength, kRate / 2);
        ASSERT_EQ(handles.head.size(), size_t(c.compStereo + 1));
        // A stereo comp on a mono clip starts with the mean of both head channels, a mono comp
        // with its single one, which then has to open both files.
        const float first = c.compStereo != 0 ? (handles.head[0][0] + handles.head[1][0]) * 0.5f : handles.head[0][0];
        for (size_t f = 0; f < table.size(); ++f) {
            SCOPED_TRACE(f);
            EXPECT_EQ(table[f].offset, kRate / 2);
            const std::vector<float> samples = Samples(table[f].path);
            // Half a second of head, 1 s of comp and half a second of tail make 96000 frames.
            ASSERT_EQ(samples.size(), size_t(2 * kRate));
            // Without this check a silent head would agree with a silent expectation and the
            // comparison would prove nothing.
            EXPECT_NE(first, 0.0f);
            EXPECT_NEAR(samples[0], first, 1e-6);
        }
    }
}

TEST_F(BlockEssenceTest, ASourcesOwnChannelsBecomeItsFilesWithHandles) {
    // With this set the files follow the source's four channels and not the layer's format, which
    // is stereo.
    setup.in.exportAAFSourceChannels = true;
    const std::string source =
        Source("quad.wav", 4, 3.0, {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_REAR_LEFT,
                                    SF_CHANNEL_MAP_REAR_RIGHT});
    Layer("room", 0, 1, source, 1.0f, 1.0f);
    setup.in.handleDuration = 0.5f;
    ASSERT_TRUE(Export()) << RunFailure();
    ASSERT_EQ(table.size(), 4u);
    // The rear channels of a quad source are called Ls and Rs, the same names that the side
    // channels of the six-channel source get in the layout test.
    const char* suffixes[] = {".L.wav", ".R.wav", ".Ls.wav", ".Rs.wav"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(Contains(table[i].name, suffixes[i])) << table[i].name;
        EXPECT_EQ(table[i].offset, kRate / 2);
        EXPECT_EQ(table[i].fileLength, 2 * kRate);
        EXPECT_EQ(table[i].track, int32_t(i));
        const std::vector<float> samples = Samples(table[i].path);
        ASSERT_EQ(samples.size(), size_t(2 * kRate));
        // The file starts half a second before the region, at source frame 24000. Its frame 24000
        // is therefore source frame 48000, where the region begins, and the channel offset of the
        // ramp shows which channel was written.
        EXPECT_NEAR(samples[kRate / 2], Ramp(kRate, int(i)), 1e-6);
    }
}

TEST_F(BlockEssenceTest, ASourcesChannelLayoutNamesEachChannel) {
    // A one-channel file without a map counts as centre; the six-channel file takes its roles from
    // its map, in file order.
    struct Case {
        std::string name;
        int channels;
        std::vector<int> map;
        int32_t count;
        std::vector<int32_t> roles;
        std::vector<std::string> names;
    } cases[] = {
        {"mono.wav", 1, {}, 1, {kRoleC}, {"C"}},
        {"surround.wav", 6, {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE,
                             SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT},
         6, {kRoleL, kRoleR, kRoleC, kRoleLFE, kRoleLs, kRoleRs}, {"L", "R", "C", "LFE", "Ls", "Rs"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SourceChannelLayout layout = ReadSourceChannelLayout(Source(c.name, c.channels, 0.01, c.map));
        EXPECT_EQ(layout.channelCount, c.count);
        EXPECT_EQ(layout.roles, c.roles);
        EXPECT_EQ(layout.names, c.names);
    }
    // A file that cannot be opened gives a layout of no channels.
    EXPECT_EQ(ReadSourceChannelLayout(dir.File("nothing.wav")).channelCount, 0);
}

TEST_F(BlockEssenceTest, ChannelsNamedAlikeGetDistinctNames) {
    // Names that clash are numbered and the others stay as they are. Long names are shortened to
    // make room for the number, so Lavalier-Tom1 becomes Lavalier-T-1, twelve characters in all. A
    // name made of a single accented letter falls back to "ch" and is numbered in the same way.
    struct Case {
        std::vector<std::string> tracks;
        std::vector<std::string> names;
    } cases[] = {
        {{"Lav", "Lav", "Boom"}, {"Lav-1", "Lav-2", "Boom"}},
        {{"Lavalier-Tom1", "Lavalier-Tom2", "Boom"}, {"Lavalier-T-1", "Lavalier-T-2", "Boom"}},
        {{"\xC3\xA9", "\xC3\xA8", "Lav"}, {"ch-1", "ch-2", "Lav"}},
    };
    for (const Case& c : cases) {
        std::string ixml = "<BWFXML><TRACK_LIST><TRACK_COUNT>3</TRACK_COUNT>";
        // Both indices in the track list count from 1, so k is shifted by one.
        for (size_t k = 0; k < c.tracks.size(); ++k) {
            ixml += "<TRACK><CHANNEL_INDEX>" + std::to_string(k + 1) + "</CHANNEL_INDEX><INTERLEAVE_INDEX>" +
                    std::to_string(k + 1) + "</INTERLEAVE_INDEX><NAME>" + c.tracks[k] + "</NAME></TRACK>";
        }
        ixml += "</TRACK_LIST></BWFXML>";
        const std::string path = dir.File("named.wav");
        ASSERT_TRUE(WriteBWFMulti(path, std::vector<std::vector<float>>(3, std::vector<float>(100, 0.1f)), 0, kRate,
                                  0.0, "", false, false, ixml));
        EXPECT_EQ(ReadSourceChannelLayout(path).names, c.names) << c.tracks[0];
    }
}

TEST_F(BlockEssenceTest, JoinHandlesPutsTheCompBetweenItsHandles) {
    // Two head frames and one tail frame for a single channel, so with the three frames of body a
    // joined result is six frames long.
    FoldCompHandles handles;
    handles.headLength = 2;
    handles.tailLength = 1;
    handles.head = {{1.0f, 2.0f}};
    handles.tail = {{9.0f}};
    const std::vector<float> body{5.0f, 6.0f, 7.0f};
    EXPECT_EQ(JoinHandles(body, 3, 0, handles), (std::vector<float>{1, 2, 5, 6, 7, 9}));
    // The handles have no channel 1. It still gets their lengths, filled with zeros, so that it
    // stays in step with channel 0.
    EXPECT_EQ(JoinHandles(body, 3, 1, handles), (std::vector<float>{0, 0, 5, 6, 7, 0}));
    // Empty handles add nothing and the body comes back unchanged.
    EXPECT_EQ(JoinHandles(body, 3, 0, FoldCompHandles{}), body);
}

TEST_F(BlockEssenceTest, AMonoLayerBesideAStereoOneIsWrittenAsAPairAtMinus3dB) {
    for (bool sourceChannels : {false, true}) {
        SCOPED_TRACE(sourceChannels);
        Fresh(sourceChannels ? "native" : "plain");
        setup.in.exportAAFSourceChannels = sourceChannels;
        // The mono and the stereo layer share track 0, which is what turns the mono one into a
        // pair.
        Layer("hit", 0, 0, Source("mono.wav", 1, 4.0), 1.0f, 1.0f);
        Layer("bed", 0, 1, Source("pair.wav", 2, 4.0), 1.0f, 1.0f);
        ASSERT_TRUE(Export()) << RunFailure();
        ASSERT_EQ(table.size(), 4u);
        for (size_t i = 0; i < 4; ++i) {
            SCOPED_TRACE(table[i].name);
            // The rows come layer by layer, left before right: 0 and 1 are the hit, 2 and 3 the
            // bed.
            EXPECT_TRUE(Contains(table[i].name, i % 2 == 0 ? ".L.wav" : ".R.wav"));
            EXPECT_EQ(table[i].track, int32_t(i % 2));
            EXPECT_FLOAT_EQ(table[i].gain, i < 2 ? 0.70710677f : 1.0f);
        }
        // The mono layer's sides are the same samples, while the stereo source's channels differ
        // by the ramp's 0.2 offset and must not be folded together.
        EXPECT_EQ(Samples(table[0].path), Samples(table[1].path));
        EXPECT_NE(Samples(table[2].path), Samples(table[3].path));
    }
}

TEST_F(BlockEssenceTest, TheVoicesEqualiserGoesIntoTheEssenceOnlyWhenAsked) {
    for (bool asked : {false, true}) {
        SCOPED_TRACE(asked);
        Fresh(asked ? "eq" : "flat");
        // Alloy with a missing source ships the voice's constant 0.125, which gives the equaliser
        // a known signal to work on.
        Layer("hum", 0, 0, dir.File("gone.wav"), 0.0f, 0.5f).procMode = ProcAlloy;
        VoiceOf(0).eqSettings.lowCut = 2000.0f;
        EqIntoEssence().store(asked);
        const bool ok = Export();
        // The switch is global, so it is put back before the assertion. A failed ASSERT_TRUE
        // leaves the test at once and would otherwise keep it on for later tests.
        EqIntoEssence().store(false);
        ASSERT_TRUE(ok) << RunFailure();
        ASSERT_EQ(table.size(), 1u);
        const std::vector<float> samples = Samples(table[0].path);
        ASSERT_EQ(samples.size(), size_t(kRate / 2));
        // A high-pass takes the constant away.
        EXPECT_EQ(std::fabs(samples.back()) < 0.01f, asked) << samples.back();
    }
}

} // namespace block_essence_test
