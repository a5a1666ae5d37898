// Every delivery of one export carries each layer at the same length with the
// same fades: the WAV clips as the mix renders them, the REAPER project, and
// the AAF and Pro Tools session as independent readers (pyaaf2, ptftool) find
// them. The first piece of a fill used to fade in over half its length in the
// AAF and the Pro Tools session and over the mix's fade in the REAPER project.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "aaf/sdk/AafStorageFile.h"
#include "core/FileUtil.h"
#include "delivery/ExportRequest.h"
#include "delivery/ExportRunReport.h"
#include "delivery/ExportStatus.h"
#include "edits/ProjectContext.h"
#include "engine/AudioMixerState.h"
#include "engine/EventRenderQueue.h"
#include "export/ExportRun.h"
#include "platform/Images.h"
#include "platform/Spawn.h"
#include "protools/PTXSessionOptions.h"
#include "tests/delivery/DeliveryWriterFixture.h"
#include "tests/library/WavFixture.h"
#include "tests/project/UserFolderEnv.h"
#include "tests/protools/PtxWrittenFades.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRate = 48000;
constexpr float kLevel = 0.25f;
const std::string kInterop = std::string(TL_SOURCE_DIR) + "/../shared/tools/interop";

// A source of one steady level, so a rendered file's gain at any sample is
// that sample over the level it holds between its fades.
void SteadySource(const std::string& path, double seconds) {
    ASSERT_TRUE(wavfixture::WriteSignal(path, 1, kRate, int64_t(seconds * kRate), [](int64_t, int) { return kLevel; },
                                        {}, SF_FORMAT_WAV | SF_FORMAT_PCM_24));
}

// The first channel of a file.
std::vector<float> ReadMono(const std::string& path) {
    SF_INFO info{};
    const std::vector<float> frames = deliverytest::ReadFrames(path, &info);
    std::vector<float> left;
    for (size_t i = 0; info.channels > 0 && i < frames.size(); i += size_t(info.channels)) left.push_back(frames[i]);
    return left;
}

// One clip as a delivery carries it, in samples.
struct Clip {
    int64_t start = 0, length = 0, fadeIn = 0, fadeOut = 0;
    int64_t crossfadeIn = 0;  // the AAF's
};
using Tracks = std::map<std::string, std::vector<Clip>>;

std::string Run(const std::vector<std::string>& args) {
    std::string out;
    int status = -1;
    EXPECT_TRUE(RunProgram(args, &out, &status));
    EXPECT_EQ(status, 0) << out;
    return out;
}

// pyaaf2's reading: track, start, length, fade-in, fade-out (crossfades apart).
Tracks AafClips(const std::string& aaf) {
    Tracks tracks;
    std::istringstream lines(Run({"env", "PYTHONPATH=" + kInterop + "/python", "python3",
                                  std::string(TL_SOURCE_DIR) + "/tests/data-scripts/aaf_clip_fades.py", aaf}));
    std::string track;
    Clip c;
    int64_t crossOut = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::getline(fields, track, '\t');
        fields >> c.start >> c.length >> c.fadeIn >> c.fadeOut >> c.crossfadeIn >> crossOut;
        tracks[track].push_back(c);
    }
    return tracks;
}

// ptftool's reading: each track's clips with their places and lengths.
Tracks PtxClips(const std::string& ptx) {
    Tracks tracks;
    std::istringstream lines(Run({kInterop + "/bin/ptftool", ptx}));
    bool listing = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Track name (Track#) (WAV filename)", 0) == 0) listing = true;
        if (!listing || line.empty() || line[0] != '`') continue;
        const size_t at = line.rfind(" @ ");
        Clip c;
        int64_t into = 0;
        std::sscanf(line.c_str() + at, " @ %lld + %lld, %lld", reinterpret_cast<long long*>(&c.start),
                    reinterpret_cast<long long*>(&into), reinterpret_cast<long long*>(&c.length));
        tracks[line.substr(1, line.find('`', 1) - 1)].push_back(c);
    }
    return tracks;
}

// The REAPER project's items, track by track, in samples.
Tracks RppClips(const std::string& rpp) {
    Tracks tracks;
    std::string text;
    EXPECT_TRUE(ReadWholeFile(rpp, &text));
    std::istringstream lines(text);
    std::string track;
    bool naming = false;
    const auto seconds = [](const std::string& line, size_t field) {
        std::istringstream in(line);
        std::string word;
        for (size_t i = 0; i <= field; ++i) in >> word;
        return int64_t(std::llround(std::stod(word) * kRate));
    };
    for (std::string line; std::getline(lines, line);) {
        line.erase(0, line.find_first_not_of(' '));
        if (line.rfind("<TRACK", 0) == 0) naming = true;
        if (naming && line.rfind("NAME ", 0) == 0) {
            track = line.substr(5);
            track.erase(std::remove(track.begin(), track.end(), '"'), track.end());
            naming = false;
        }
        std::vector<Clip>& items = tracks[track];
        if (line.rfind("POSITION ", 0) == 0) items.push_back({seconds(line, 1), 0, 0, 0, 0});
        if (items.empty()) continue;
        if (line.rfind("LENGTH ", 0) == 0) items.back().length = seconds(line, 1);
        if (line.rfind("FADEIN ", 0) == 0) items.back().fadeIn = seconds(line, 2);
        if (line.rfind("FADEOUT ", 0) == 0) items.back().fadeOut = seconds(line, 2);
    }
    return tracks;
}

// The mix's fade-in curve halfway through a fade.
constexpr float kHalfwayFadeIn = 0.703f;

class DeliveriesAgreeTest : public UserFolderEnv {
protected:
    void SetUp() override {
        UserFolderEnv::SetUp();
        if (!fs::exists(kInterop + "/bin/ptftool") || !fs::is_directory(kInterop + "/python"))
            GTEST_SKIP() << "the independent readers are not beside the checkout: " << kInterop;
        InstallAafFileStorage();
    }
    void TearDown() override {
        context_.mixer.voices.clear();
        context_.mixer.voicesReady.store(false);
        ResetExportRunReport();
        UserFolderEnv::TearDown();
    }
    ResultBlock& AddLayer(const std::string& name, int32_t shape, float start, float duration, double sourceSeconds,
                          float fadeIn, float fadeOut) {
        const std::string source = (fs::path(root_) / (name + ".wav")).string();
        SteadySource(source, sourceSeconds);
        SyncEvent event;
        event.shape = shape;
        event.time = start;
        event.duration = duration;
        model.events.push_back(event);
        ResultBlock layer;
        layer.name = name;
        layer.eventIdx = int32_t(model.events.size()) - 1;
        layer.filepath = source;
        layer.startTime = start;
        layer.duration = duration;
        layer.sourceDuration = duration;
        layer.fadeIn = fadeIn;
        layer.fadeOut = fadeOut;
        layer.track = layer.groupTrack = int32_t(model.blocks.size());
        model.blocks.push_back(layer);
        return model.blocks.back();
    }
    // WAV files of the whole project into the folder, the targets left to the caller.
    ExportRequest WavRequest(const std::string& folder) const {
        ExportRequest request;
        request.destFolder = folder;
        request.baseName = "Reel";
        request.wav = true;
        request.projectSampleRate = kRate;
        request.fps = 25.0f;
        request.startTC = 3600.0f;
        request.totalDuration = model.totalDuration;
        request.busNames = {"FX"};
        return request;
    }
    void Run(const ExportRequest& request) {
        testing::internal::CaptureStdout();
        RunExportJob(context_, request);
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_FALSE(GetBackgroundExport().finishedFailed) << GetExportRunReport().failureReason << "\n" << log;
    }
    void Export(const std::string& folder, bool reaper) {
        ExportRequest request = WavRequest(folder);
        request.session = true;
        request.wavClips = true;
        request.withHandles = true;
        request.handleSeconds = 0.25f;
        request.fillVirtual = true;
        request.keepSourceChannels = true;
        if (reaper) {
            request.rppExtras = std::make_shared<RPPSessionExtras>();
        } else {
            auto options = std::make_shared<PTXSessionOptions>();
            options->templatesFolder = ProgramFolderUtf8() + "/ProTools";
            request.ptxOptions = options;
        }
        Run(request);
    }
    ProjectContext context_;
    ProjectModel& model = context_.model;
};

TEST_F(DeliveriesAgreeTest, EveryDeliveryOfOneExportCarriesTheSameLengthsAndFades) {
    model.totalDuration = 10.0f;
    AddLayer("door", ShapeSpot, 1.0f, 0.6f, 1.0, 0.02f, 0.05f);
    // Longer than its source: it plays what the source holds.
    AddLayer("short source", ShapeSpot, 2.5f, 0.6f, 0.512, 0.03f, 0.1f);
    // A Bloom layer of pieces of a source shorter than itself, fading in over most of its first piece.
    ResultBlock& wash = AddLayer("wash", ShapeBloom, 4.0f, 4.0f, 0.8, 0.5f, 0.5f);
    wash.procMode = ProcFill;
    wash.fillLoop = true;
    wash.sourceDuration = 0.8f;
    AudioMixerState& mixer = context_.mixer;
    mixer.voices.clear();
    for (size_t e = 0; e < model.events.size(); ++e)
        RenderEventVoices(mixer, int(e), model.blocks, kRate, model.events, 0, 0);
    mixer.voicesReady.store(true);
    ASSERT_GE(mixer.voices.size(), 3u);

    const std::string pt = (fs::path(root_) / "pt").string(), rpp = (fs::path(root_) / "rpp").string();
    ASSERT_NO_FATAL_FAILURE(Export(pt, false));
    ASSERT_NO_FATAL_FAILURE(Export(rpp, true));
    const Tracks aaf = AafClips(pt + "/Reel/Reel.aaf");
    const Tracks ptx = PtxClips(pt + "/Reel/Reel.ptx");
    const Tracks reaper = RppClips(rpp + "/Reel/Reel.RPP");
    Ptx::File session;
    ASSERT_TRUE(Ptx::ReadPtxFile(session, pt + "/Reel/Reel.ptx")) << session.error;
    const std::vector<WrittenFade> ptxFades = FadesOf(session);
    const auto ptxHasFade = [&](uint8_t kind, int64_t length) {
        return std::any_of(ptxFades.begin(), ptxFades.end(),
                           [&](const WrittenFade& f) { return f.kind == kind && int64_t(f.length) == length; });
    };

    for (size_t k = 0; k < model.blocks.size(); ++k) {
        const ResultBlock& layer = model.blocks[k];
        SCOPED_TRACE(layer.name);
        const std::string track = "FX " + std::to_string(k + 1);
        ASSERT_FALSE(aaf.count(track) == 0 || ptx.count(track) == 0 || reaper.count(track) == 0) << track;
        const std::vector<Clip>& a = aaf.at(track);
        const std::vector<Clip>& p = ptx.at(track);
        const std::vector<Clip>& r = reaper.at(track);
        ASSERT_FALSE(a.empty() || p.empty());
        ASSERT_EQ(a.size(), r.size()) << "one item per clip";
        // Each delivery spans the same samples: the WAV clip, the pieces laid end to end.
        const std::vector<float> wav = ReadMono(pt + "/Clips/Reel - " + layer.name + ".wav");
        ASSERT_FALSE(wav.empty());
        EXPECT_EQ(ReadMono(rpp + "/Clips/Reel - " + layer.name + ".wav").size(), wav.size());
        const int64_t span = int64_t(wav.size());
        EXPECT_EQ(a.back().start + a.back().length - a.front().start, span);
        EXPECT_EQ(p.back().start + p.back().length - p.front().start, span);
        EXPECT_NEAR(double(r.back().start + r.back().length - r.front().start), double(span), 1.0);
        EXPECT_EQ(a.front().start, p.front().start);
        EXPECT_NEAR(double(a.front().start), double(r.front().start), 1.0);
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].start, r[i].start) << i;
            EXPECT_EQ(a[i].length, r[i].length) << i;
        }
        // The first clip's fade-in and the last clip's fade-out, the same in every session file.
        const int64_t fadeIn = a.front().fadeIn, fadeOut = a.back().fadeOut;
        EXPECT_GT(fadeIn, 0);
        EXPECT_GT(fadeOut, 0);
        EXPECT_NEAR(double(r.front().fadeIn), double(fadeIn), 1.0);
        EXPECT_NEAR(double(r.back().fadeOut), double(fadeOut), 1.0);
        EXPECT_TRUE(ptxHasFade(Ptx::kFadeKindIn, fadeIn)) << fadeIn;
        EXPECT_TRUE(ptxHasFade(Ptx::kFadeKindOut, fadeOut)) << fadeOut;
        // ... and the mix's: halfway through that fade-in the WAV clip is at the curve's halfway gain.
        // Just past the fade, before a fill's first crossfade.
        const float steady = wav[size_t(std::min<int64_t>(fadeIn + kRate / 50, span / 2))];
        ASSERT_GT(steady, 0.05f);
        EXPECT_NEAR(wav[size_t(fadeIn / 2)] / steady, kHalfwayFadeIn, 0.02f) << "the mix fades in over " << fadeIn;
        EXPECT_NEAR(wav[size_t(fadeIn)] / steady, 1.0f, 0.02f);
    }
    // The wash is pieces, its first one fading in over the mix's whole fade-in, past half its length; its
    // last one fades out over the mix's fade-out as far as the piece holds it after its crossfade.
    const std::vector<Clip>& pieces = aaf.at("FX 3");
    ASSERT_GT(pieces.size(), 1u);
    EXPECT_GT(2 * pieces.front().fadeIn, pieces.front().length);
    EXPECT_EQ(pieces.front().fadeIn, int64_t(0.5 * kRate));
    EXPECT_GT(pieces.back().crossfadeIn, 0);
    EXPECT_EQ(pieces.back().fadeOut, std::min(int64_t(0.5 * kRate), pieces.back().length - pieces.back().crossfadeIn));
}

TEST_F(DeliveriesAgreeTest, TheMixdownCarriesTheProjectsEventGainOnce) {
    model.totalDuration = 3.0f;
    AddLayer("door", ShapeSpot, 1.0f, 1.0f, 1.0, 0.02f, 0.05f);
    AudioMixerState& mixer = context_.mixer;
    mixer.voices.clear();
    RenderEventVoices(mixer, 0, model.blocks, kRate, model.events, 0, 0);
    mixer.voicesReady.store(true);
    ASSERT_FALSE(mixer.voices.empty());

    const auto mixdownPeak = [&](const std::string& folder) {
        ExportRequest request = WavRequest(folder);
        request.wavMix = true;
        Run(request);
        float peak = 0.0f;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.path().filename() == "Reel.wav")
                for (float s : ReadMono(entry.path().string())) peak = std::max(peak, std::abs(s));
        return peak;
    };
    const float full = mixdownPeak((fs::path(root_) / "full").string());
    ASSERT_GT(full, 0.01f);
    // Whatever the voices hold, the delivery reads the gain the project holds.
    model.events[0].gain = 0.5f;
    EXPECT_NEAR(mixdownPeak((fs::path(root_) / "half").string()) / full, 0.5f, 1e-3f);
}

}  // namespace
