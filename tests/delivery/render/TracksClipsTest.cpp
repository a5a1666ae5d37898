/*
 * Tests write real WAV files through ExportWAV as tracks, clips or stems, and check them against
 * the layers and voices they came from. A test adds layers, adds voices that point to them by
 * index, and calls Export, which returns the number of files written. The outcome is then read
 * from the list of exported files, the captured log, the run report and the samples on disk. The
 * run report and the thread's export state outlive a single export, so the tests put them back
 * themselves.
 */
#include "delivery/render/TracksClips.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/LayerExportRole.h"
#include "core/Timecode.h"
#include "delivery/DeliveryWriterFixture.h"
#include "delivery/ExportRequest.h"
#include "delivery/ExportRunReport.h"
#include "delivery/WavExport.h"
#include "engine/FrozenMixerView.h"
#include "tests/library/WavFixture.h"

namespace {

namespace fs = std::filesystem;

constexpr int kTrackRate = 48000;

// A constant voice on layer `layer`, placed at `start` for `seconds`.
CachedAudio TrackVoice(int32_t layer, float start, float seconds, bool stereo, float level = 0.25f) {
    // The layer index is the voice's only tie to its layer, so it must match the order in which
    // layers were added. The right side is the negated left, which tells a true stereo voice from
    // a mono one copied to both sides. A mono voice leaves the right buffer empty.
    CachedAudio v;
    v.blockIndex = layer;
    v.placedStart = start;
    v.duration = seconds;
    v.length = static_cast<int32_t>(seconds * kTrackRate);
    for (int32_t i = 0; i < v.length; ++i) {
        v.samplesLeft.push_back(level);
        if (stereo) v.samplesRight.push_back(-level);
    }
    v.stereo = stereo ? 1 : 0;
    return v;
}

class TracksClipsTest : public deliverytest::DeliveryWriterTest {
protected:
    void SetUp() override {
        DeliveryWriterTest::SetUp();
        // The report is shared by all exports, so it is cleared on both sides of a test to keep
        // notes from leaking in or out.
        ResetExportRunReport();
        mixer_->voicesReady.store(true);
        // With the bus gains at 1, the levels in the files follow from the voices and the export's
        // own pan and fades.
        mixer_->groupGains.fill(1.0f);
        request_.destFolder = dir_.File("Reel 1");
        options_.name = "Reel 1";
        options_.fps = 0.0f;
        options_.outFiles = &files_;
        layout_.busCount = 1;
        // The bus name becomes part of the track file names, as in "Reel 1 - FX A 01.wav".
        std::snprintf(layout_.groups[0].name, sizeof layout_.groups[0].name, "FX A");
    }
    void TearDown() override {
        ResetExportRunReport();
        DeliveryWriterTest::TearDown();
    }
    // Leaving in and out at -1 exports without a work area. The file list is emptied first, so a
    // second call in one test lists its own files only. The run report is not cleared here: notes
    // of several calls add up until the test resets it.
    int Export(int32_t kind, float length, float in = -1.0f, float out = -1.0f) {
        options_.kind = kind;
        files_.clear();
        testing::internal::CaptureStdout();
        const int n = ExportWAV(request_, layers_, view_, kTrackRate, layout_, length, options_, in, out);
        log_ = testing::internal::GetCapturedStdout();
        return n;
    }
    // The reference points into a vector and may dangle after the next AddLayer, so finish with
    // one layer before adding another.
    ResultBlock& AddLayer(int32_t track, const char* name = "Door") {
        layers_.emplace_back();
        layers_.back().track = track;
        layers_.back().name = name;
        return layers_.back();
    }
    // Half a second of silence, then half a second of sound.
    std::string HalfSilentSource() {
        const std::string path = dir_.File("gravel.wav");
        // At 48000 frames the sound starts at frame 24000, that is at 0.5 s. Tests choose source
        // regions on either side of that point.
        EXPECT_TRUE(wavfixture::WriteSignal(path, 1, kTrackRate, kTrackRate,
                                            [](int64_t i, int) { return i >= kTrackRate / 2 ? 0.3f : 0.0f; }));
        return path;
    }
    // A Scatter layer of one member sound with the given hits; its voice holds silence.
    ResultBlock& AddScatter(const std::string& source, std::vector<ScatterHit> hits) {
        // Taken before the layer is added, so it is the index the new layer gets, and the voice
        // below points to it.
        const int32_t index = int32_t(layers_.size());
        ResultBlock& layer = AddLayer(0, "Gravel");
        layer.procMode = ProcScatter;
        layer.scatterSources = {ScatterSource{source, "", "Gravel"}};
        layer.scatterSlices = {ScatterSlice{0, 0.0f, 1.0f, 0.5f}};
        layer.scatterHits = std::move(hits);
        mixer_->voices.push_back(TrackVoice(index, 0.0f, 0.5f, true, 0.0f));
        return layer;
    }
    size_t WavFilesOnDisk() const {
        size_t n = 0;
        // Walks the subfolders too, so a file left on disk but missing from the exported list is
        // noticed. The iterator throws when the folder doesn't exist, so call this only after an
        // export.
        for (const auto& entry : fs::recursive_directory_iterator(request_.destFolder))
            n += entry.path().extension() == ".wav" ? 1 : 0;
        return n;
    }
    // Bus 0 declaring `declared` tracks of one format over `lanes` lanes.
    void Declare(int declared, int32_t fmt, int lanes) {
        // Declared count and lanes are set apart because a bus may declare more tracks than its
        // layers fill.
        layout_.groups[0].slotCount = 1;
        layout_.groups[0].slots[0].n = declared;
        layout_.groups[0].slots[0].fmt = fmt;
        layout_.groups[0].lanes = lanes;
    }

    FrozenMixerView view_;
    // A plain pointer into the mixer that view_ owns. It must stay declared after view_, since
    // members are initialised in order of declaration.
    AudioMixerState* mixer_ = view_.mixer.get();
    ExportRequest request_;
    std::vector<ResultBlock> layers_;
    TrackLayout layout_;
    WavTargetOptions options_;
    std::vector<ExportedFile> files_;
    std::string log_;
};

TEST_F(TracksClipsTest, DeclaredTracksAreWrittenEmptyOnlyWhenTheDeclarationsWereApplied) {
    // Four stereo tracks are declared but the layers fill two lanes. The first export therefore
    // gives two files. Once the declarations count as applied it gives four, the last of them all
    // zeros.
    Declare(4, ChannelFormatStereo, 2);
    AddLayer(0);
    AddLayer(1);
    mixer_->voices.push_back(TrackVoice(0, 0.0f, 0.5f, true));
    mixer_->voices.push_back(TrackVoice(1, 0.1f, 0.5f, false));
    EXPECT_EQ(Export(kWavTargetTracks, 1.0f), 2);
    ASSERT_EQ(files_.size(), 2u);
    EXPECT_EQ(files_[0].path, request_.destFolder + "/Tracks/Reel 1 - FX A 01.wav");
    EXPECT_EQ(files_[0].kind, "track");
    EXPECT_EQ(files_[0].channelLayout, "stereo");
    EXPECT_NE(log_.find("[ExportWAV] 2 tracks written to " + request_.destFolder + "/Tracks/\n"), std::string::npos)
        << log_;
    options_.busDeclarationsApplied = true;
    EXPECT_EQ(Export(kWavTargetTracks, 1.0f), 4);
    ASSERT_EQ(files_.size(), 4u);
    for (float x : deliverytest::ReadFrames(files_[3].path)) ASSERT_EQ(x, 0.0f);
    layout_.groups[0].lanes = 0;
    EXPECT_EQ(Export(kWavTargetTracks, 1.0f), 0) << "no lanes, no tracks";
}

TEST_F(TracksClipsTest, WithoutSlotsMonoLayersMakeAMonoTrackAndAStereoOneMakesItStereo) {
    layout_.groups[0].lanes = 1;
    AddLayer(0).srcFmt = ChannelFormatMono;
    mixer_->voices.push_back(TrackVoice(0, 0.0f, 0.5f, false));
    ASSERT_EQ(Export(kWavTargetTracks, 1.0f), 1);
    EXPECT_EQ(files_[0].channelLayout, "mono");
    EXPECT_EQ(files_[0].channels, 1);
    SF_INFO info;
    const std::vector<float> mono = deliverytest::ReadFrames(files_[0].path, &info);
    EXPECT_EQ(info.channels, 1);
    // The file has one channel, so the index is the frame: 12000, the middle of the half-second
    // voice. The expected level is 0.25 x 0.7071, about 0.177.
    EXPECT_NEAR(mono[size_t(kTrackRate / 4)], 0.25f * 0.70710677f, 1e-4f) << "the left of the centred pair";
    // This second layer has no voice at all: its source format alone is enough to turn the track
    // stereo.
    AddLayer(0).srcFmt = ChannelFormatStereo;
    ASSERT_EQ(Export(kWavTargetTracks, 1.0f), 1);
    EXPECT_EQ(files_[0].channelLayout, "stereo");
}

TEST_F(TracksClipsTest, ABassHeavyLayerFeedsAFiveOneTracksLfe) {
    Declare(1, ChannelFormat51, 1);
    ResultBlock& bass = AddLayer(0);
    bass.bandEnergy = {10.0f, 1.0f, 0.5f, 0.1f, 0.0f};
    // The test stands on this role. If the band energies above stopped counting as bass, the LFE
    // check below would fail for another reason than the export.
    ASSERT_TRUE(BlockExportRole(bass, ChannelFormat51).lfe);
    ResultBlock& gone = AddLayer(0);
    gone.foldState = FoldLeftOut;
    mixer_->voices.push_back(TrackVoice(0, 0.0f, 1.0f, false));
    // Louder than the bass voice on purpose: at 0.9 it would throw the LFE level far off if the
    // left-out layer were mixed in.
    mixer_->voices.push_back(TrackVoice(1, 0.0f, 1.0f, false, 0.9f));
    ASSERT_EQ(Export(kWavTargetTracks, 1.0f), 1);
    EXPECT_EQ(files_[0].channelLayout, "5.1");
    EXPECT_EQ(files_[0].channels, 6);
    SF_INFO info;
    const std::vector<float> six = deliverytest::ReadFrames(files_[0].path, &info);
    ASSERT_EQ(info.channels, 6);
    // Samples are interleaved by six, so frame 24000 starts at 144000. Offset 2 is the centre and
    // offset 3 the LFE, whose level is 0.3162 x 0.25, about 0.079.
    const size_t mid = size_t(kTrackRate / 2) * 6;
    EXPECT_NEAR(six[mid + 3], 0.3162278f * 0.25f, 1e-4f) << "LFE at -10 dB; the left-out layer adds nothing";
    EXPECT_GT(six[mid + 2], 0.1f);
}

TEST_F(TracksClipsTest, ALayerOfNoLengthDeliversNoClipAndTheRunSaysSo) {
    AddLayer(0, "Blip");
    CachedAudio empty = TrackVoice(0, 2.0f, 0.0f, false);
    // The duration stays 0 while the buffer holds one frame, so a check for an empty buffer alone
    // would let this voice through as a clip.
    empty.length = 1;  // the placeholder frame a layer of no length renders to
    empty.samplesLeft.assign(1, 0.0f);
    mixer_->voices.push_back(empty);
    AddLayer(0, "Door");
    mixer_->voices.push_back(TrackVoice(1, 1.0f, 0.5f, false));
    ASSERT_EQ(Export(kWavTargetClips, 5.0f), 1);
    ASSERT_EQ(files_.size(), 1u);
    EXPECT_EQ(files_[0].path, request_.destFolder + "/Clips/Reel 1 - Door.wav");
    EXPECT_NE(GetExportRunReport().exportNote.find("1 layer of no length delivered no clip (first: Blip)"),
              std::string::npos)
        << GetExportRunReport().exportNote;
}

// A Scatter whose hits came out as none plays nothing: it is in no clip,
// stem or track, and the run names it; a target left with nothing to write
// gives it as the reason.
TEST_F(TracksClipsTest, AScatterWithoutHitsDeliversNothingAndTheRunNamesIt) {
    const std::string source = HalfSilentSource();
    const std::string note = "1 Scatter layer has no hits, so it delivered nothing (first: Gravel)";
    struct Case {
        int32_t kind;
        bool withDoor;
        int files;
    } const cases[] = {
        {kWavTargetClips, true, 1}, {kWavTargetClips, false, 0}, {kWavTargetStems, true, 1},
        {kWavTargetStems, false, 0}, {kWavTargetTracks, false, 0},
    };
    // The cases share one fixture, so each has to clear the report, the folder, the layers and the
    // voices, or files and notes of the case before would be counted again.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + (c.withDoor ? " with a door" : " alone"));
        ResetExportRunReport();
        // The source file lies beside this folder, not in it, so it survives the wipe.
        fs::remove_all(request_.destFolder);
        layers_.clear();
        mixer_->voices.clear();
        layout_.groups[0].lanes = 1;
        // Added first so that it takes index 0, which leaves index 1 for the door and its voice.
        AddScatter(source, {});
        if (c.withDoor) {
            AddLayer(0, "Door");
            mixer_->voices.push_back(TrackVoice(1, 0.0f, 0.5f, false));
        }
        EXPECT_EQ(Export(c.kind, 1.0f), c.files);
        EXPECT_EQ(files_.size(), size_t(c.files));
        EXPECT_EQ(WavFilesOnDisk(), size_t(c.files));
        EXPECT_NE(GetExportRunReport().exportNote.find(note), std::string::npos) << GetExportRunReport().exportNote;
        // The note is present in each case, but it becomes the failure reason only when no file
        // was written. With a door beside it the reason stays empty.
        EXPECT_EQ(GetExportRunReport().failureReason, c.files == 0 ? note : "");
    }
    // A second target of the run says it once.
    Export(kWavTargetClips, 1.0f);
    // First and last position are equal when the text occurs once. The report still holds the note
    // from the last case, because nothing has reset it since.
    EXPECT_EQ(GetExportRunReport().exportNote.find(note), GetExportRunReport().exportNote.rfind(note));
}

// A clip written silent is judged by what its layer plays from its sources,
// not only by its voice, which may be silent for the same fault.
TEST_F(TracksClipsTest, ASilentClipOfALayerWhoseSourcesSoundIsAFault) {
    // The voices in all four cases hold zeros, so the clip comes out silent each time and only the
    // source region decides whether that is a fault.
    const std::string source = HalfSilentSource();
    const auto hit = [](float start) {
        ScatterHit h;
        h.sliceStart = start;
        h.sliceLength = 0.2f;
        h.gain = 1.0f;
        return h;
    };
    // Sound starts at 0.5 s in the source. The plain regions are 0.3 s long: 0.6 to 0.9 sounds,
    // 0.0 to 0.3 does not. The slices are 0.2 s long: 0.7 to 0.9 sounds, 0.1 to 0.3 does not.
    struct Case {
        const char* what;
        int32_t mode;
        float offset;
        bool fault;
    } const cases[] = {
        {"plain, sounding region", ProcPlain, 0.6f, true},
        {"plain, silent region", ProcPlain, 0.0f, false},
        {"scatter, sounding slices", ProcScatter, 0.7f, true},
        {"scatter, silent slices", ProcScatter, 0.1f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetExportRunReport();
        fs::remove_all(request_.destFolder);
        layers_.clear();
        mixer_->voices.clear();
        if (c.mode == ProcScatter) {
            // Renamed so that both kinds of layer give the same file name, which the fault note
            // below is searched for.
            AddScatter(source, {hit(c.offset)}).name = "Door";
        } else {
            ResultBlock& layer = AddLayer(0, "Door");
            layer.filepath = source;
            layer.sourceOffset = c.offset;
            layer.sourceDuration = 0.3f;
            mixer_->voices.push_back(TrackVoice(0, 0.0f, 0.5f, false, 0.0f));
        }
        EXPECT_EQ(Export(kWavTargetClips, 1.0f), c.fault ? 0 : 1);
        // A faulty clip must be gone from the disk as well as from the count, while a rightly
        // silent one stays.
        EXPECT_EQ(WavFilesOnDisk(), c.fault ? 0u : 1u);
        EXPECT_EQ(GetExportRunReport().exportNote.find("fault: Reel 1 - Door.wav came out silent") !=
                      std::string::npos,
                  c.fault)
            << GetExportRunReport().exportNote;
    }
}

// A voice that is muted or turned all the way down is meant to be silent:
// the file it leaves silent stands, however its sources sound.
TEST_F(TracksClipsTest, ASilentFileOfMutedOrSilencedVoicesStands) {
    const std::string source = HalfSilentSource();
    struct Case {
        const char* what;
        int32_t kind;
        bool muted;
        float groupGain, voiceGain;
    } const cases[] = {
        {"a declared track of a muted voice", kWavTargetTracks, true, 1.0f, 1.0f},
        {"a stem of a bus turned down", kWavTargetStems, false, 0.0f, 1.0f},
        {"a clip of a voice turned down", kWavTargetClips, false, 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetExportRunReport();
        layers_.clear();
        mixer_->voices.clear();
        Declare(1, ChannelFormatStereo, 1);
        // With one declared track and the declarations applied, the tracks target writes its file
        // even though its only voice is muted.
        options_.busDeclarationsApplied = true;
        mixer_->groupGains[0] = c.groupGain;
        ResultBlock& layer = AddLayer(0, "Door");
        layer.filepath = source;
        // This region, 0.5 to 1.0 s, sounds throughout, so a check that looked at the sources
        // alone would report a fault in all three cases.
        layer.sourceOffset = 0.5f;
        layer.sourceDuration = 0.5f;
        mixer_->voices.push_back(TrackVoice(0, 0.0f, 0.5f, false));
        mixer_->voices.back().muted = c.muted;
        mixer_->voices.back().gain = c.voiceGain;
        EXPECT_EQ(Export(c.kind, 1.0f), 1);
        EXPECT_EQ(GetExportRunReport().exportNote.find("fault"), std::string::npos) << GetExportRunReport().exportNote;
    }
    mixer_->groupGains.fill(1.0f);
}

TEST_F(TracksClipsTest, UnroutedLayersAreNamedWithWhatToDoInstead) {
    // Track -1 puts the layer on no bus. With both layers unrouted nothing is written, and the
    // message gives the count and the first name only.
    AddLayer(-1, "Rain");
    mixer_->voices.push_back(TrackVoice(0, 0.0f, 0.5f, false));
    AddLayer(-1, "Wind");
    mixer_->voices.push_back(TrackVoice(1, 0.0f, 0.5f, false));
    EXPECT_EQ(Export(kWavTargetTracks, 1.0f), 0);
    EXPECT_EQ(GetExportRunReport().failureReason,
              "2 layers are on no bus, so in no track (first: Rain) - give its event a bus in the project settings, "
              "or deliver Stems or Clips");
}

// The bext time reference of a clip is where its first sample sounds: its
// layer's start plus the stagger the deconfliction gave it, so the clip lines
// up with the mix.
TEST_F(TracksClipsTest, AStaggeredLayersClipIsStampedWhereItsFirstSampleSounds) {
    ResultBlock& layer = AddLayer(0);
    layer.startTime = 4.0f;
    layer.deconOffset = 0.0118f;
    // The voice is placed at the sum, 4.0118 s, while the layer itself still says 4.0. The check
    // allows one sample, about 0.00002 s, since the start went through single precision.
    mixer_->voices.push_back(TrackVoice(0, layer.startTime + layer.deconOffset, 0.5f, false));
    ASSERT_EQ(Export(kWavTargetClips, 6.0f), 1);
    EXPECT_NEAR(files_[0].startSeconds, 4.0118, 1.0 / kTrackRate);
}

// A clip's time reference is the sample its AAF and REAPER clip starts on:
// the session's start timecode on the sample clock plus the layer's start
// taken in single precision, as the session writers take it. Counted in
// double precision from the float, 0.7 s fell one sample early.
TEST_F(TracksClipsTest, AClipsTimeReferenceIsTheSampleItsSessionClipStartsOn) {
    struct Case {
        float start;
        float startTC;
        float fps;
        int64_t sample;
    };
    // As a float 0.7 is slightly too small: times 48000 it is about 33599.9994 in double, which
    // cuts to 33599, while the single-precision product rounds to 33600. In the third row 12.5 s
    // adds 600000 samples to the session start, and in the fourth a 10 s start at 25 fps adds
    // 480000.
    const Case cases[] = {
        {0.7f, 0.0f, 25.0f, 33600},
        {1.3f, 0.0f, 24.0f, TimelineSample(1.3f, kTrackRate)},
        {12.5f, 3600.0f, 29.97f, SessionStartSamples(kTrackRate, 29.97f, 3600.0f, false) + 600000},
        {4.0118f, 10.0f, 25.0f, 480000 + TimelineSample(4.0118f, kTrackRate)},
    };
    AddLayer(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        // Replaces the voice of the case before, so each export has a single clip and files_[0]
        // belongs to this case.
        mixer_->voices.assign(1, TrackVoice(0, c.start, 0.5f, false));
        options_.startTC = c.startTC;
        options_.fps = c.fps;
        files_.clear();
        ASSERT_EQ(Export(kWavTargetClips, 20.0f), 1);
        SF_INFO info{};
        SNDFILE* file = sf_open(files_[0].path.c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr);
        SF_BROADCAST_INFO bext{};
        ASSERT_EQ(sf_command(file, SFC_GET_BROADCAST_INFO, &bext, sizeof bext), SF_TRUE);
        sf_close(file);
        // The bext chunk keeps the 64-bit sample count as two 32-bit halves. The high half is
        // widened before the shift, as shifting a 32-bit value by 32 is undefined.
        const int64_t reference = int64_t(bext.time_reference_low) | int64_t(bext.time_reference_high) << 32;
        EXPECT_EQ(reference, c.sample);
        // Checks the same number against the two timeline functions, so the literals in the table
        // can't drift away from them.
        EXPECT_EQ(reference, SessionStartSamples(kTrackRate, c.fps, c.startTC, false) +
                                 TimelineSample(c.start, kTrackRate));
    }
}

TEST_F(TracksClipsTest, AClipGetsItsDefaultFadesRecordAndTimeReference) {
    AddLayer(0).eventIdx = 7;
    mixer_->voices.push_back(TrackVoice(0, 12.5f, 1.0f, false));
    options_.startTC = 3600.0f;
    options_.fps = 25.0f;
    ASSERT_EQ(Export(kWavTargetClips, 20.0f), 1);
    ASSERT_EQ(files_.size(), 1u);
    EXPECT_EQ(files_[0].path, request_.destFolder + "/Clips/Reel 1 - Door.wav");
    EXPECT_EQ(files_[0].durationSeconds, 1.0);
    EXPECT_EQ(files_[0].eventIndex, 7);
    // Session start plus placement: 3600 + 12.5.
    EXPECT_DOUBLE_EQ(files_[0].startSeconds, 3612.5);
    EXPECT_NE(log_.find("[ExportWAV] 1 clips written to"), std::string::npos);
    SF_INFO info;
    const std::vector<float> clip = deliverytest::ReadFrames(files_[0].path, &info);
    ASSERT_EQ(info.frames, kTrackRate);
    // The clip is stereo and interleaved, so the left sample of a frame sits at twice its index.
    auto left = [&](double seconds) { return clip[2 * size_t(seconds * kTrackRate)]; };
    EXPECT_EQ(left(0.0), 0.0f);
    EXPECT_LT(left(0.02), 0.2f) << "inside the 0.04 s fade-in";
    // Just past the fade-in, and at 0.94 just before the fade-out that starts at 0.95. Both are at
    // the voice's full 0.25: a clip does not get the 0.7071 of the centred pair that a mono track
    // gets.
    EXPECT_NEAR(left(0.045), 0.25f, 1e-4f);
    EXPECT_NEAR(left(0.94), 0.25f, 1e-4f);
    EXPECT_LT(left(0.96), 0.2f) << "inside the 0.05 s fade-out";
    for (size_t i = 0; i < size_t(kTrackRate); ++i) ASSERT_EQ(clip[2 * i + 1], clip[2 * i]) << "mono: right = left";
    // The same time reference when the work area starts later.
    ASSERT_EQ(Export(kWavTargetClips, 20.0f, 12.0f, 14.0f), 1);
    EXPECT_DOUBLE_EQ(files_[0].startSeconds, 3612.5);
}

TEST_F(TracksClipsTest, TheWorkAreaPicksClipsThatMeetItAndWritesThemWhole) {
    AddLayer(0, "Early");
    AddLayer(0, "Late");
    AddLayer(0, "Across");
    AddLayer(0, "Gone").foldState = FoldLeftOut;
    mixer_->voices.push_back(TrackVoice(0, 5.0f, 4.9f, false));
    mixer_->voices.push_back(TrackVoice(1, 20.0f, 1.0f, false));
    mixer_->voices.push_back(TrackVoice(2, 9.0f, 2.0f, true));
    mixer_->voices.push_back(TrackVoice(3, 12.0f, 1.0f, true));
    mixer_->voices.back().muted = true;
    // For the area 10 to 20 s, Early ends at 9.9 and Late begins exactly at the end, which no
    // longer counts as meeting it. Across runs from 9 to 11 and is written with all of its 2 s,
    // also the second before the area. Gone lies inside but is left out.
    ASSERT_EQ(Export(kWavTargetClips, 30.0f, 10.0f, 20.0f), 1);
    EXPECT_EQ(files_[0].path, request_.destFolder + "/Clips/Reel 1 - Across.wav");
    EXPECT_EQ(files_[0].durationSeconds, 2.0);
    SF_INFO info;
    deliverytest::ReadFrames(files_[0].path, &info);
    EXPECT_EQ(info.frames, 2 * kTrackRate);
}

TEST_F(TracksClipsTest, LeftOutLayersAppearInNoTrack) {
    // One lane is open and the voice is audible, so it is the fold state alone that keeps the
    // track from being written.
    layout_.groups[0].lanes = 1;
    AddLayer(0).foldState = FoldLeftOut;
    mixer_->voices.push_back(TrackVoice(0, 0.0f, 0.5f, true));
    EXPECT_EQ(Export(kWavTargetTracks, 1.0f), 0);
    EXPECT_TRUE(files_.empty());
}

TEST_F(TracksClipsTest, AVoiceWhoseLayerIndexIsPastTheLayersWritesNoClipAndJoinsNoTrack) {
    layout_.groups[0].lanes = 1;
    AddLayer(0).srcFmt = ChannelFormatMono;
    mixer_->voices.push_back(TrackVoice(0, 0.0f, 0.5f, false));
    // Stereo and loud, so that joining the track would show twice: the layout would no longer be
    // mono and the level would leave 0.177.
    mixer_->voices.push_back(TrackVoice(1, 0.0f, 0.5f, true, 0.9f));  // one past the last layer
    ASSERT_EQ(Export(kWavTargetClips, 1.0f), 1);
    EXPECT_EQ(files_[0].path, request_.destFolder + "/Clips/Reel 1 - Door.wav");
    ASSERT_EQ(Export(kWavTargetTracks, 1.0f), 1);
    EXPECT_EQ(files_[0].channelLayout, "mono");
    const std::vector<float> mono = deliverytest::ReadFrames(files_[0].path);
    EXPECT_NEAR(mono[size_t(kTrackRate / 4)], 0.25f * 0.70710677f, 1e-4f);
}

TEST_F(TracksClipsTest, AStereoFlaggedVoiceWithoutASecondChannelKeepsAMonoTrackMono) {
    layout_.groups[0].lanes = 1;
    AddLayer(0).srcFmt = ChannelFormatMono;
    mixer_->voices.push_back(TrackVoice(0, 0.0f, 0.5f, false));
    // Flag and data disagree here: the voice says stereo but its right buffer is empty, and the
    // track's format must follow the data.
    mixer_->voices.back().stereo = 1;
    ASSERT_EQ(Export(kWavTargetTracks, 1.0f), 1);
    EXPECT_EQ(files_[0].channelLayout, "mono");
    EXPECT_EQ(files_[0].channels, 1);
}

TEST_F(TracksClipsTest, TheFirstEventsClipCarriesItsIxml) {
    const std::vector<std::string> ixml = {"<BWFXML><NOTE>first event</NOTE></BWFXML>",
                                           "<BWFXML><NOTE>second event</NOTE></BWFXML>"};
    // The options keep only a pointer, so the list has to outlive the export. Each layer's
    // eventIdx picks its entry.
    options_.eventIxml = &ixml;
    AddLayer(0, "Door").eventIdx = 0;
    AddLayer(0, "Wind").eventIdx = 1;
    mixer_->voices.push_back(TrackVoice(0, 0.0f, 0.5f, false));
    mixer_->voices.push_back(TrackVoice(1, 0.0f, 0.5f, false));
    ASSERT_EQ(Export(kWavTargetClips, 1.0f), 2);
    for (size_t i = 0; i < 2; ++i) {
        std::ifstream in(files_[i].path, std::ios::binary);
        // The whole file is read as raw bytes, since the iXML sits in it as plain text. Each clip
        // must hold its own event's text and not the other's.
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(bytes.find(ixml[i]), std::string::npos) << files_[i].path;
        EXPECT_EQ(bytes.find(ixml[1 - i]), std::string::npos) << files_[i].path;
    }
}

TEST_F(TracksClipsTest, AClipWhoseRightSideEndsEarlyGoesOnWithItsLeft) {
    AddLayer(0);
    CachedAudio voice = TrackVoice(0, 0.0f, 0.5f, true);
    // A sine instead of the usual constant, so that a right side frozen at its last value would
    // differ from the left in the second half.
    for (size_t i = 0; i < voice.samplesLeft.size(); ++i)
        voice.samplesLeft[i] = 0.25f * float(std::sin(0.13 * double(i)));
    // Left has 24000 frames and right now 12000. From frame 12000 on, the right channel of the
    // clip has to equal the left.
    voice.samplesRight.resize(voice.samplesLeft.size() / 2);
    voice.eqSettings.lowCut = 40.0f;
    mixer_->voices.push_back(voice);
    GetThreadExportState().exportEqOverride = true;
    const int written = Export(kWavTargetClips, 1.0f);
    // Switched off before the assertion below, because a failed ASSERT returns at once and would
    // leave the thread's override on for later tests.
    GetThreadExportState().exportEqOverride = false;
    ASSERT_EQ(written, 1);
    const std::vector<float> clip = deliverytest::ReadFrames(files_[0].path);
    const size_t half = voice.samplesLeft.size() / 2;
    ASSERT_EQ(clip.size(), 2 * voice.samplesLeft.size());
    for (size_t j = half; j < voice.samplesLeft.size(); ++j) ASSERT_EQ(clip[2 * j + 1], clip[2 * j]) << j;
    // Guards the loop above: two silent channels would be equal too, so the left must still sound
    // where the right ended.
    EXPECT_GT(std::fabs(clip[2 * half]), 1e-3f);
}

}  // namespace
