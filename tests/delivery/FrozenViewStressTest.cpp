// A WAV target renders from the frozen view while another thread keeps
// swapping, freeing and installing the live voices' buffers: the render
// reads nothing the engine touches (run it under the sanitizer builds) and
// gives the same output every time.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "delivery/DeliveryWriterFixture.h"
#include "delivery/ExportRequest.h"
#include "delivery/WavExport.h"
#include "engine/FrozenMixerView.h"

namespace {

constexpr int kStressVoices = 12;
constexpr size_t kStressFrames = 4800;

// The sum of every voice's samples at its gain, as a mix body would read them.
std::vector<double> SumFrozenVoices(const AudioMixerState& mixer) {
    std::vector<double> sum(kStressFrames, 0.0);
    for (const CachedAudio& voice : mixer.voices) {
        for (size_t i = 0; i < voice.samplesLeft.size() && i < sum.size(); ++i) {
            sum[i] += double(voice.samplesLeft[i]) * voice.gain;
            if (i < voice.samplesRight.size()) sum[i] += double(voice.samplesRight[i]) * voice.gain;
        }
        for (const std::vector<float>& channel : voice.nativeChannels) {
            for (size_t i = 0; i < channel.size() && i < sum.size(); ++i) sum[i] += channel[i];
        }
    }
    return sum;
}

class FrozenViewStressTest : public deliverytest::DeliveryWriterTest {
protected:
    void TearDown() override {
        SetWavTargetBody(kWavTargetStems, {});
        DeliveryWriterTest::TearDown();
    }
};

TEST_F(FrozenViewStressTest, EngineThreadsCannotReachWhatATargetRenders) {
    auto live = std::make_unique<AudioMixerState>();
    live->voicesReady.store(true);
    for (int v = 0; v < kStressVoices; ++v) {
        CachedAudio voice;
        voice.blockIndex = v;
        voice.blockUid = 1000 + v;
        voice.stereo = 1;
        voice.gain = 0.5f + 0.01f * float(v);
        voice.length = int32_t(kStressFrames);
        for (size_t i = 0; i < kStressFrames; ++i) {
            voice.samplesLeft.push_back(float((i * 7 + size_t(v)) % 101) / 101.0f);
            voice.samplesRight.push_back(-float((i * 3 + size_t(v)) % 53) / 53.0f);
        }
        voice.nativeChannels.assign(2, std::vector<float>(kStressFrames, 0.001f * float(v)));
        voice.hasNativeChannels = true;
        live->voices.push_back(std::move(voice));
    }
    FrozenMixer view = FreezeMixer(*live);
    const std::vector<double> expected = SumFrozenVoices(*view->mixer);

    std::vector<std::vector<double>> renders;
    SetWavTargetBody(kWavTargetStems, [&renders](WavTargetRun& run) {
        renders.push_back(SumFrozenVoices(*run.view->mixer));
        return 0;
    });

    std::atomic<bool> stop{false};
    std::thread engine([&] {
        int round = 0;
        while (!stop.load()) {
            std::vector<VoiceBuffers> freed;
            std::vector<CachedAudio> replaced;
            {
                std::lock_guard<std::mutex> lock(live->engineMutex);
                for (CachedAudio& voice : live->voices) {
                    VoiceBuffers& holder = freed.emplace_back();
                    holder.samplesLeft.assign(64, float(round));
                    SwapVoiceBuffers(*live, voice, holder);  // a streaming pass
                    voice.nativeChannels.assign(2, std::vector<float>(32, 1.0f));  // a stem install
                    voice.hasNativeChannels = true;
                    voice.gain = float(round);
                }
                if (round % 3 == 0) {  // an event render replacing a voice
                    replaced.push_back(std::move(live->voices[size_t(round) % live->voices.size()]));
                    live->voices[size_t(round) % live->voices.size()] = CachedAudio{};
                }
            }
            ++round;
        }
    });

    ExportRequest request;
    request.destFolder = dir_.File("stress");
    WavTargetOptions options;
    options.kind = kWavTargetStems;
    options.name = "Stress";
    TrackLayout layout;
    const std::vector<ResultBlock> layers;
    for (int pass = 0; pass < 20; ++pass) {
        ExportWAV(request, layers, *view, 48000, layout, 0.1f, options, -1.0f, -1.0f);
    }
    stop.store(true);
    engine.join();
    view.reset();  // nothing goes back to voices the engine rebuilt

    ASSERT_EQ(renders.size(), 20u);
    for (const std::vector<double>& render : renders) EXPECT_EQ(render, expected);
}

}  // namespace
