/*
 * Exports layers on a 5.1 slot with ExportAAF, then compares the rows in table and the samples of
 * the written files with gains, stems and handles worked out separately. A test usually picks an
 * output folder with Fresh, adds a layer and its voice with Layer, may give that voice stems, and
 * calls Export. Fresh turns handles off, so tests that want them turn them on afterwards. The
 * cases cover panned voices, stems kept or remapped, handles around both, and a channel file that
 * fails to write. The last test calls the remap directly.
 */
#include "aaf/MultichannelEssence.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/TrackLayout.h"
#include "delivery/BroadcastWav.h"
#include "delivery/ExportRunReport.h"
#include "delivery/ExportStatus.h"
#include "delivery/NeverClipGain.h"
#include "delivery/SpeakerLayout.h"
#include "delivery/render/VoiceLayoutGains.h"
#include "engine/DeliveryStems.h"
#include "engine/SpeakerGains.h"
#include "library/ChannelRoles.h"
#include "tests/aaf/SessionExportFixture.h"
#include "tests/delivery/DeliveryWriterFixture.h"
#include "tests/library/WavFixture.h"

namespace multichannel_essence_test {

namespace fs = std::filesystem;

constexpr int kRate = 48000;
constexpr int kFrames = kRate;
// Suffixes and kFiveOneRoles share one order, and the tests rely on it: index i names the same
// speaker in the suffixes, the roles, a gain row and, for separate speaker files, in table.
const std::vector<std::string> kFiveOneSuffixes = {".L", ".R", ".C", ".LFE", ".Ls", ".Rs"};
// Stem s holds kStemStep * (s + 1), so even a remap stays below full scale.
constexpr float kStemStep = 0.04f;
const std::vector<int32_t> kFiveOneRoles = {kRoleL, kRoleR, kRoleC, kRoleLFE, kRoleLs, kRoleRs};

// Distinct per frame and channel, and exact in a 24-bit file.
float Wave(int64_t i, int c) { return float(i % 100000) / 1048576.0f + 0.05f * float(c + 1); }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Takes the report's mutex itself, so it must not be called by code that already holds that lock.
std::string RunFailure() {
    std::lock_guard<std::mutex> lock(GetExportRunReport().mutex);
    return GetExportRunReport().failureReason;
}

// Fails every low-frequency file, as a volume that fills up mid-layer would.
bool FailLfe(const std::string& path, const float* samples, int64_t frames, int rate, double start,
             const std::string& description) {
    if (Has(path, ".LFE.wav")) return false;
    return WriteBWFClipMono(path, samples, frames, rate, start, description);
}

// One bus, group, slot and lane, which leaves a layer just one place to go.
TrackLayout FiveOneSlot() {
    TrackLayout layout;
    layout.busCount = 1;
    layout.groups[0].slotCount = 1;
    layout.groups[0].slots[0].n = 1;
    layout.groups[0].slots[0].fmt = 2;
    std::strcpy(layout.groups[0].name, "FX");
    layout.groups[0].lanes = 1;
    return layout;
}

// Owns the track layout that the export inputs point to, and builds the sources, layers and
// voices. The helpers work on the voice added last, so the order of calls matters: GiveStems has
// to follow the Layer call it belongs to.
class MultichannelEssenceTest : public aaftest::EssenceExportTest {
protected:
    void Fresh(const std::string& folder) override {
        // The base call goes first so that the settings below have the last word. The inputs keep
        // only a pointer to layout, which as a fixture member lives through Export.
        EssenceExportTest::Fresh(folder);
        setup.in.exportWithHandles = false;
        setup.in.trackLayout = &layout;
    }
    // Combined tracks' silent seats are not what these tests look at.
    void AddStages(SessionExportStages& stages) override {
        // Returns true without touching the state, so this stage adds no rows or files to those
        // the tests count.
        stages.silentSeats = [](SessionExportState&) { return true; };
    }
    // A channel map asks for the extensible WAV format, because the plain header has no field for
    // speaker positions. Without a map the file therefore says nothing about its channels' roles.
    // A failed write is reported, but the path is still returned.
    std::string Source(const std::string& name, int channels, double seconds, std::vector<int> map = {}) {
        const std::string path = dir.File(name);
        EXPECT_TRUE(wavfixture::WriteSignal(path, channels, kRate, int64_t(seconds * kRate), Wave, map,
                                            (map.empty() ? SF_FORMAT_WAV : SF_FORMAT_WAVEX) | SF_FORMAT_FLOAT));
        return path;
    }
    // A plain layer on the 5.1 slot playing 1 s of source from offset; its voice holds 0.125.
    ResultBlock& Layer(const std::string& source, float offset = 0.0f) {
        // The returned reference points at a block held by setup, so tests finish with one layer's
        // reference before they add another.
        ResultBlock& layer = setup.AddLayer("door", 0, 0, kFrames);
        layer.filepath = source;
        layer.sourceOffset = offset;
        layer.sourceDuration = 1.0f;
        CachedAudio& voice = setup.mixer->voices.back();
        voice.duration = 1.0f;
        voice.samplesLeft.assign(size_t(kFrames), 0.125f);
        return layer;
    }
    // Stems of constants kStemStep, 2 kStemStep, ... with the given roles.
    void GiveStems(const std::vector<int32_t>& roles) {
        // Replaces whatever stems the last voice had, one per role and each a full second long.
        // The third role's stem, for example, holds 0.04 * 3 = 0.12 throughout.
        CachedAudio& voice = setup.mixer->voices.back();
        voice.hasNativeChannels = true;
        voice.nativeRoles.assign(roles.begin(), roles.end());
        voice.nativeChannels.clear();
        for (size_t s = 0; s < roles.size(); ++s) voice.nativeChannels.emplace_back(size_t(kFrames), kStemStep * float(s + 1));
    }
    // A layer 0.4 s into source with 1 s handles, its voice holding the stems it renders.
    CachedAudio& RenderedLayerWithHandles(const std::string& source) {
        // Only 0.4 s lies before the layer, so its head handle can be 19200 frames and not the
        // 48000 asked for. A full tail needs a source of at least 0.4 + 1 + 1 = 2.4 s.
        setup.in.exportWithHandles = true;
        setup.in.handleDuration = 1.0f;
        ResultBlock& layer = Layer(source, 0.4f);
        CachedAudio& voice = setup.mixer->voices.back();
        // Rendering from the source replaces the constant that Layer put in the voice, so the
        // stems can match what the exporter reads from the same file. The check after it makes
        // sure that the voice really has stems with roles.
        RenderBlockForAAF(*setup.mixer, voice, layer, kRate);
        EXPECT_TRUE(HasRoledStems(voice));
        return voice;
    }
    bool Export() {
        // Keeps the exporter's log out of the test output. The capture must be ended before
        // returning, since googletest allows one stdout capture at a time.
        testing::internal::CaptureStdout();
        const bool ok = ExportAAF(setup.Inputs());
        testing::internal::GetCapturedStdout();
        return ok;
    }
    // The file of the clip whose name ends in suffix + ".wav".
    std::vector<float> FileOf(const std::string& suffix) const {
        // Adding ".wav" keeps suffixes apart that start alike: ".L.wav" is found in neither
        // ".Ls.wav" nor ".LFE.wav". With no match the test fails and gets an empty vector, so
        // callers check the size before they index it.
        for (size_t i = 0; i < table.size(); ++i) {
            if (Has(table[i].name, suffix + ".wav")) return deliverytest::ReadFrames(table[i].path);
        }
        ADD_FAILURE() << "no " << suffix << " file";
        return {};
    }
    void ExpectSixFiles() const {
        ASSERT_EQ(table.size(), 6u);
        for (size_t i = 0; i < 6; ++i) {
            EXPECT_TRUE(Has(table[i].name, kFiveOneSuffixes[i] + ".wav")) << table[i].name;
        }
        // Also catches audio files on disk that no row of the table accounts for.
        EXPECT_EQ(AudioFiles(), TableFiles());
    }

    TrackLayout layout = FiveOneSlot();
};

TEST_F(MultichannelEssenceTest, AMonoLayerIsPannedOntoSixSpeakerFilesOnTheirTracks) {
    for (bool combine : {false, true}) {
        SCOPED_TRACE(combine);
        Fresh(combine ? "combined" : "tracks");
        setup.in.exportAAFMultichannelTracks = combine;
        Layer(Source("mono.wav", 1, 2.0));
        ASSERT_TRUE(Export()) << RunFailure();
        ExpectSixFiles();
        // The expected levels come from the voice's own panning gains for the 5.1 layout. A mono
        // voice gives one row with a gain per speaker, so file i should hold 0.125 * rows[0][i].
        const GainRows rows =
            VoiceOutputChannels(setup.mixer->voices[0], false, MakeSpeakerLayout(kLayoutCode51), 0, 0.0f);
        ASSERT_EQ(rows.size(), 1u);
        int silent = 0;
        for (size_t i = 0; i < 6; ++i) {
            SCOPED_TRACE(kFiveOneSuffixes[i]);
            const std::vector<float> samples = deliverytest::ReadFrames(table[i].path);
            ASSERT_EQ(samples.size(), size_t(kFrames));
            // The tolerance leaves room for rounding to 24 bits, where one step is about 1.2e-7.
            EXPECT_NEAR(samples[kFrames / 2], 0.125f * rows[0][i], 1e-6);
            silent += rows[0][i] == 0.0f;
            EXPECT_EQ(table[i].offset, 0);
            // Separate tracks in layout order, or the combined track's film-order channels.
            const int32_t film[] = {0, 2, 1, 5, 3, 4};
            EXPECT_EQ(table[i].track, combine ? 0 : int32_t(i));
            // On the combined track, film[i] is the channel for layout index i: R at index 1 goes
            // to channel 2 and LFE at index 3 to channel 5, which gives the order L, C, R, Ls, Rs,
            // LFE.
            if (combine) {
                ASSERT_LT(i, table.size());
                EXPECT_EQ(table[i].groupChannel, film[i]);
            }
        }
        EXPECT_GE(silent, 1);  // silent speakers still get their file
    }
}

TEST_F(MultichannelEssenceTest, VoiceStemsAreWrittenAsTheyAreOrRemappedOntoTheSlot) {
    struct Case {
        const char* name;
        std::vector<int32_t> roles;
    } cases[] = {
        {"five-one", kFiveOneRoles},
        {"seven-one", {kRoleL, kRoleR, kRoleC, kRoleLFE, kRoleLs, kRoleRs, kRoleLrs, kRoleRrs}},
        {"rear-only", {kRoleL, kRoleR, kRoleC, kRoleLFE, kRoleLrs, kRoleRrs}},
    };
    const SpeakerLayout five = MakeSpeakerLayout(kLayoutCode51);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh(c.name);
        // Its file says nothing about the stems' roles: three channels.
        Layer(Source("three.wav", 3, 2.0));
        // The stems' roles, and not the three channels of the source, have to decide how the files
        // are made.
        GiveStems(c.roles);
        ASSERT_TRUE(Export()) << RunFailure();
        ExpectSixFiles();
        for (size_t i = 0; i < 6; ++i) {
            SCOPED_TRACE(kFiveOneSuffixes[i]);
            float expected = 0.0f;
            // Six roles covers both "five-one" and "rear-only". In the latter kRoleLrs is stem 4,
            // so the ".Ls" file should hold 0.04 * 5 = 0.2 with no gain applied.
            if (c.roles.size() == 6) {
                // Rear surrounds without side ones play as the sides: as they are.
                expected = kStemStep * float(i + 1);
            } else {
                std::vector<float> g;
                for (size_t s = 0; s < c.roles.size(); ++s) {
                    SpeakerGainsForChannel(c.roles[s], SpeakerRoles(five.roles), g);
                    // Several stems can feed one speaker, so their shares add up. In "seven-one"
                    // kRoleLrs is the seventh stem, with the constant 0.28, and adds 0.28 * g[i]
                    // to speaker i.
                    expected += g[i] * kStemStep * float(s + 1);
                }
            }
            const std::vector<float> samples = FileOf(kFiveOneSuffixes[i]);
            ASSERT_EQ(samples.size(), size_t(kFrames));
            EXPECT_NEAR(samples[100], expected, 1e-6);
        }
    }
}

TEST_F(MultichannelEssenceTest, HandlesAreCutFromALongerRenderWhoseMiddleMatches) {
    const std::string source =
        Source("five.wav", 6, 11.4,
               {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE,
                SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT});
    const int32_t head = int32_t(0.4 * kRate);
    for (float nudge : {0.0f, 0.0011f}) {
        SCOPED_TRACE(nudge);
        Fresh(nudge == 0.0f ? "matching" : "differing");
        CachedAudio& voice = RenderedLayerWithHandles(source);
        ASSERT_EQ(voice.nativeChannels.size(), 6u);
        // Changes one sample of the centre stem, frame 3880, in the second round. The voice then
        // no longer equals a render of its source, and handles from that source would not belong
        // to it.
        voice.nativeChannels[2][97 * 40] += nudge;
        ASSERT_TRUE(Export()) << RunFailure();
        ExpectSixFiles();
        // A match gives 19200 + 48000 + 48000 = 115200 frames with the clip at offset 19200. After
        // the nudge no handles are expected: the file is the voice's 48000 frames at offset 0.
        const int32_t h = nudge == 0.0f ? head : 0;
        const int32_t t = nudge == 0.0f ? kRate : 0;
        for (size_t i = 0; i < 6; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(table[i].offset, h);
            EXPECT_EQ(table[i].fileLength, h + kFrames + t);
            const std::vector<float> samples = deliverytest::ReadFrames(table[i].path);
            ASSERT_EQ(samples.size(), size_t(h + kFrames + t));
            // The three samples checked are the file's first, the clip's first and the file's
            // last. With handles the file starts at source frame 0 and ends at frame 115199;
            // without them it runs from 19200 to 67199.
            EXPECT_NEAR(samples[0], Wave(head - h, int(i)), 1e-6);
            EXPECT_NEAR(samples[size_t(h)], voice.nativeChannels[i][0], 1e-6);
            EXPECT_NEAR(samples.back(), Wave(head + kFrames + t - 1, int(i)), 1e-6);
        }
    }
}

// Without stems the panned layer still has handles: read again from its
// source, or counted as shipped from its voice when the source is gone.
TEST_F(MultichannelEssenceTest, APannedLayerTakesItsHandlesFromItsSource) {
    struct Case {
        const char* source;
        int32_t head;
        int32_t tail;
        int32_t fromCache;
    } cases[] = {{"mono.wav", int32_t(0.4 * kRate), kRate, 0}, {"gone.wav", 0, 0, 1}};
    // Three seconds hold the layer's 0.4 s head, its second of audio and the full 1 s tail. For
    // "gone.wav" no file is written, so its layer has only the voice to ship.
    const std::string mono = Source("mono.wav", 1, 3.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        Reset();
        Fresh(std::string("out-") + c.source);
        setup.in.exportWithHandles = true;
        setup.in.handleDuration = 1.0f;
        Layer(c.fromCache == 0 ? mono : dir.File(c.source), 0.4f);
        ASSERT_TRUE(Export()) << RunFailure();
        ExpectSixFiles();
        {
            std::lock_guard<std::mutex> lock(GetExportRunReport().mutex);
            EXPECT_EQ(GetExportRunReport().clipsFromCache, c.fromCache);
        }
        const GainRows rows =
            VoiceOutputChannels(setup.mixer->voices[0], false, MakeSpeakerLayout(kLayoutCode51), 0, 0.0f);
        for (size_t i = 0; i < 6; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(table[i].offset, c.head);
            const std::vector<float> samples = deliverytest::ReadFrames(table[i].path);
            ASSERT_EQ(samples.size(), size_t(c.head + kFrames + c.tail));
            // With the source present, the file begins with the source's frame 0, which is 0.05
            // before panning. Without it the file begins with the voice's constant. Both go
            // through the same speaker gains.
            const float first = c.fromCache == 0 ? Wave(0, 0) : 0.125f;
            EXPECT_NEAR(samples[0], rows[0][i] * first, 1e-6);
        }
    }
}

// A 7.1 source on the 5.1 slot has its handles remapped as its stems are.
TEST_F(MultichannelEssenceTest, RemappedStemsTakeRemappedHandles) {
    const std::string source =
        Source("seven.wav", 8, 3.0,
               {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE,
                SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT, SF_CHANNEL_MAP_SIDE_LEFT,
                SF_CHANNEL_MAP_SIDE_RIGHT});
    ASSERT_EQ(RenderedLayerWithHandles(source).nativeChannels.size(), 8u);
    ASSERT_TRUE(Export()) << RunFailure();
    ExpectSixFiles();
    // The source's frames at the first head frame and the last tail frame, remapped.
    const int32_t head = int32_t(0.4 * kRate);
    const int64_t last = head + kFrames + kRate - 1;
    // Two frames are enough here: the remap mixes frame by frame, so the source's first and last
    // exported frames can be remapped on their own. Frame 0 of ends stands for source frame 0, and
    // frame 1 for 19200 + 48000 + 48000 - 1 = 115199.
    RoledStems ends;
    ends.frames = 2;
    // The roles are read from the file, so they follow its channel order, in which this map puts
    // the rear pair before the side pair.
    ends.roles = ReadSourceChannelLayout(source).roles;
    for (int c = 0; c < 8; ++c) ends.owned.push_back({Wave(0, c), Wave(last, c)});
    const RoledStems expected = RemapStemsToLayout(MakeSpeakerLayout(kLayoutCode51), 6, ends.roles, ends);
    ASSERT_EQ(expected.Stems().size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(table[i].offset, head);
        const std::vector<float> samples = deliverytest::ReadFrames(table[i].path);
        ASSERT_EQ(samples.size(), size_t(head + kFrames + kRate));
        EXPECT_NEAR(samples[0], expected.Stems()[i][0], 1e-6);
        EXPECT_NEAR(samples.back(), expected.Stems()[i][1], 1e-6);
    }
}

// Handles a voice could not count (here all of a 14-hour source) are refused,
// not rendered.
TEST_F(MultichannelEssenceTest, HandlesLongerThanAVoiceCanCountAreRefused) {
    const std::string path = dir.File("long.wav");
    // One frame per second keeps the file small while it lasts 50000 s. At 48000 Hz that would be
    // 2.4 billion frames, more than the 2147483647 a signed 32-bit count can hold.
    ASSERT_TRUE(wavfixture::WriteSignal(path, 6, 1, 50000, Wave,
                                        {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER,
                                         SF_CHANNEL_MAP_LFE, SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT},
                                        SF_FORMAT_WAVEX | SF_FORMAT_FLOAT));
    setup.in.exportWithHandles = true;
    setup.in.handleDuration = -1.0f;
    Layer(path);
    GiveStems(kFiveOneRoles);
    ASSERT_TRUE(Export()) << RunFailure();
    ExpectSixFiles();
    // The export still succeeds, with the stems alone: no head, and just the voice's own 48000
    // frames.
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(table[i].offset, 0);
        EXPECT_EQ(table[i].fileLength, kFrames);
    }
}

// A panned layer whose source is gone and whose files fail is counted from
// its cache once, by the way that ships it.
TEST_F(MultichannelEssenceTest, AClipFromCacheIsCountedOnceWhenItsStepFails) {
    setup.in.exportWithHandles = true;
    setup.in.handleDuration = 1.0f;
    Layer(dir.File("gone.wav"), 0.4f);
    SetEssenceFileWriterForTests(FailLfe);
    ASSERT_TRUE(Export()) << RunFailure();
    // The writer is set outside the fixture and would outlast this test, so it is put back before
    // another one exports.
    SetEssenceFileWriterForTests(nullptr);
    // The six speaker files are given up, and the layer ships as a single file from its next way.
    // Both ways draw on the cached voice, but only the one that ships may count.
    ASSERT_EQ(table.size(), 1u);
    EXPECT_FALSE(Has(table[0].name, ".L.wav"));
    std::lock_guard<std::mutex> lock(GetExportRunReport().mutex);
    EXPECT_EQ(GetExportRunReport().clipsFromCache, 1);
}

// A fold comp's stems are written as they are, with handles rendered from
// its members around them.
TEST_F(MultichannelEssenceTest, AFoldCompsStemsCarryItsMembersHandles) {
    setup.in.exportWithHandles = true;
    setup.in.handleDuration = 0.5f;
    const std::string mono = Source("mono.wav", 1, 4.0);
    ResultBlock& comp = Layer(mono);
    comp.foldState = FoldComp;
    GiveStems(kFiveOneRoles);
    // The comp's voice, stems included, moves to a list of its own. It is copied before the
    // mixer's voices are cleared, which leaves the member's voice as the only one in the mixer.
    std::vector<CachedAudio> comps{setup.mixer->voices[0]};
    comps[0].stereo = 2;
    comps[0].startTime = comps[0].placedStart = comp.startTime;
    setup.mixer->voices.clear();
    // The member starts 2 s into a 4 s source, so half a second is there on both sides. The comp's
    // own offset is 0, which leaves no room for a head, so a head of 24000 frames has to come from
    // the member.
    ResultBlock& member = Layer(mono, 2.0f);
    member.foldState = FoldMember;
    member.foldComp = 0;
    CachedAudio& memberVoice = setup.mixer->voices[0];
    memberVoice.startTime = memberVoice.placedStart = member.startTime;
    setup.in.foldComps = &comps;
    ASSERT_TRUE(Export()) << RunFailure();
    ExpectSixFiles();
    // Rendering the handles again from the same blocks and voices gives the expected head samples
    // and tail length. At frame 24000 the file must then change over to the comp's constant stems.
    const FoldCompHandles handles =
        RenderFoldCompHandles(setup.blocks, 0, comps[0], *setup.mixer, kRate, 0.5f, 0.0f, nullptr);
    ASSERT_EQ(handles.headLength, kRate / 2);
    ASSERT_EQ(handles.head.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(table[i].offset, kRate / 2);
        const std::vector<float> samples = deliverytest::ReadFrames(table[i].path);
        ASSERT_EQ(samples.size(), size_t(kRate / 2 + kFrames + handles.tailLength));
        EXPECT_NEAR(samples[0], handles.head[i][0], 1e-6);
        EXPECT_NEAR(samples[kRate / 2], kStemStep * float(i + 1), 1e-6);
    }
}

// One file that cannot be written takes its step's other files with it; the
// layer then goes on (after the stems, past the panned voice to the next way).
TEST_F(MultichannelEssenceTest, AFailedChannelFileDeletesItsStepsFiles) {
    for (bool stems : {false, true}) {
        SCOPED_TRACE(stems);
        Fresh(stems ? "stems" : "panned");
        Layer(Source("three.wav", 3, 2.0));
        if (stems) GiveStems(kFiveOneRoles);
        SetEssenceFileWriterForTests(FailLfe);
        ASSERT_TRUE(Export()) << RunFailure();
        ASSERT_EQ(table.size(), 1u);
        EXPECT_FALSE(Has(table[0].name, ".L.wav"));
        // The single row left is not a speaker file, and the match with the disk shows that the
        // speaker files written before the failure are gone.
        EXPECT_EQ(AudioFiles(), TableFiles());
        SetEssenceFileWriterForTests(nullptr);
    }
}

TEST(RemapStemsToLayoutTest, EachStemReachesTheSpeakersOfItsRole) {
    const SpeakerLayout five = MakeSpeakerLayout(kLayoutCode51);
    RoledStems in;
    in.frames = 4;
    in.roles = {kRoleC, kRoleLrs};
    // With frames set to 4, one stem is too short and the other too long. The centre stem counts
    // as silence from frame 3 on, and the rear stem's fifth sample is dropped.
    in.owned = {{1.0f, 1.0f, 1.0f}, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f}};
    const RoledStems out = RemapStemsToLayout(five, 6, in.roles, in);
    EXPECT_EQ(out.roles, kFiveOneRoles);
    ASSERT_EQ(out.Stems().size(), 6u);
    std::vector<float> c, lrs;
    SpeakerGainsForChannel(kRoleC, SpeakerRoles(five.roles), c);
    SpeakerGainsForChannel(kRoleLrs, SpeakerRoles(five.roles), lrs);
    for (size_t i = 0; i < 6; ++i) {
        ASSERT_EQ(out.Stems()[i].size(), 4u);
        EXPECT_FLOAT_EQ(out.Stems()[i][0], c[i] + 0.5f * lrs[i]);
        EXPECT_FLOAT_EQ(out.Stems()[i][3], 0.5f * lrs[i]);  // the short stem ends
    }
}

} // namespace multichannel_essence_test
