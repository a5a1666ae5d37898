// Writes the demo material the program ships in "DemoContent": short sounds,
// a few recipes, a chain, projects and a library, all through the program's
// own writers, plus the launcher order. Usage: make_demo_content <folder>.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "build/RecipeSave.h"
#include "core/FileUtil.h"
#include "core/EventOps.h"
#include "core/FixedText.h"
#include "core/ProjectModel.h"
#include "project/ProjectFile.h"
#include "project/UserFolders.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRate = 48000;
constexpr float kDemoWeightCenter = 0.5f;

struct DemoSound {
    const char* name;
    float seconds;
    float pitchHz;   // 0: noise
    float decay;     // per second
    int harmonics = 1;  // a tone's partials, each at 1/k of the fundamental
    float smoothing = 1.0f;  // one-pole low-pass step for noise, 1 = none: lower is darker
};

// A hum of a lone low sine is felt more than heard: its partials carry it,
// with a little noise, as a machine's hum does.
constexpr float kHumNoise = 0.05f;
constexpr float kDemoPeak = 0.5f;

bool WriteSound(const fs::path& path, const DemoSound& sound, unsigned seed) {
    std::vector<float> samples(static_cast<size_t>(sound.seconds * kRate));
    std::mt19937 noise(seed);
    std::uniform_real_distribution<float> spread(-1.0f, 1.0f);
    float partialSum = 0.0f, dark = 0.0f;
    for (int k = 1; k <= sound.harmonics; ++k) partialSum += 1.0f / static_cast<float>(k);
    for (size_t i = 0; i < samples.size(); ++i) {
        const float t = static_cast<float>(i) / kRate;
        float tone = 0.0f;
        if (sound.pitchHz > 0.0f) {
            for (int k = 1; k <= sound.harmonics; ++k)
                tone += std::sin(6.2831853f * sound.pitchHz * static_cast<float>(k) * t) / static_cast<float>(k);
            tone /= partialSum;
            if (sound.harmonics > 1) tone = (1.0f - kHumNoise) * tone + kHumNoise * spread(noise);
        } else {
            dark += sound.smoothing * (spread(noise) - dark);
            tone = dark;
        }
        samples[i] = tone * std::exp(-sound.decay * t);
    }
    // Every sound peaks at half scale, whatever its colour.
    float peak = 0.0f;
    for (float v : samples) peak = std::max(peak, std::fabs(v));
    if (peak > 0.0f)
        for (float& v : samples) v *= kDemoPeak / peak;
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) return false;
    const bool ok = sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size())) ==
                    static_cast<sf_count_t>(samples.size());
    sf_close(file);
    return ok;
}

// An event as the timeline places one: the shape's own curves, which a build
// needs above zero to pick any sound, over the given length.
SyncEvent MakeEvent(const char* keywords, int shape, float time, float duration) {
    SyncEvent event = MakeShapeEvent(time, shape, kDemoWeightCenter);
    SetFixedText(event.keywords, keywords);
    // The curves run over the event's length, so only the sync point scales.
    if (event.duration > 0.0f) event.syncOffset *= duration / event.duration;
    event.duration = duration;
    return event;
}

bool WriteProject(const fs::path& folder, const std::string& name, const char* description,
                  std::vector<SyncEvent> events) {
    fs::create_directories(folder / name);
    ProjectModel model;
    model.events = std::move(events);
    const std::string text = description;
    ProjectSaveInputs inputs;
    inputs.model = &model;
    inputs.projectDescription = &text;
    return WriteProjectFile((folder / name / (name + ".qxproj")).string(), inputs);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <DemoContent folder>\n", argv[0]);
        return 2;
    }
    const fs::path out = argv[1];
    const fs::path staging = out.string() + ".staging";
    std::error_code ec;
    fs::remove_all(staging, ec);
    fs::remove_all(out, ec);
    // The recipe and chain writers save into the documents folder: point it
    // at the staging folder.
    setenv("USERPROFILE", staging.c_str(), 1);
    setenv("APPDATA", (staging / "AppData").c_str(), 1);
    setenv("LOCALAPPDATA", (staging / "Local").c_str(), 1);
    const fs::path documents = DocumentsFolder();
    fs::create_directories(documents / "Recipes");
    fs::create_directories(documents / "Chains");

    bool ok = true;
    // A Spot and a Fill build three layers each, spread over weight: slams
    // from a dark thud to a bright latch, and three hums, give every layer
    // its own material, so none borrows the bell or stays empty.
    const DemoSound library[] = {{"door_slam_01.wav", 0.6f, 0.0f, 9.0f, 1, 0.04f},
                                 {"door_slam_02.wav", 0.5f, 0.0f, 11.0f, 1, 0.25f},
                                 {"door_slam_03.wav", 0.4f, 0.0f, 14.0f},
                                 {"footstep_gravel_01.wav", 0.3f, 0.0f, 18.0f},
                                 {"bell_hit_01.wav", 1.0f, 880.0f, 3.0f},
                                 {"hum_low_01.wav", 4.0f, 60.0f, 0.0f, 4},
                                 {"hum_low_02.wav", 4.0f, 50.0f, 0.0f, 4},
                                 {"hum_low_03.wav", 4.0f, 75.0f, 0.0f, 4}};
    fs::create_directories(out / "Libraries" / "Demo Foley");
    unsigned seed = 1;
    for (const DemoSound& sound : library) ok &= WriteSound(out / "Libraries" / "Demo Foley" / sound.name, sound, seed++);

    const std::vector<SyncEvent> chain = {MakeEvent("door slam", ShapeSpot, 0.0f, 0.6f),
                                          MakeEvent("footstep gravel", ShapeScatter, 0.4f, 2.0f)};
    for (const SyncEvent& event : chain) {
        EventPreset preset = MakeEventPreset(event);
        SetFixedText(preset.name, event.keywords);
        ok &= SaveRecipe(preset);
    }
    ok &= SaveChain("Door and steps", chain, {0, 1});
    fs::create_directories(out);
    fs::rename(documents / "Recipes", out / "Recipes", ec);
    ok &= !ec;
    fs::rename(documents / "Chains", out / "Chains", ec);
    ok &= !ec;

    const fs::path projects = out / "Projects";
    ok &= WriteProject(projects, "Night Street", "A door, footsteps and a distant bell.",
                       {MakeEvent("door slam", ShapeSpot, 1.0f, 0.6f),
                        MakeEvent("footstep gravel", ShapeScatter, 2.0f, 4.0f),
                        MakeEvent("bell hit", ShapeBloom, 6.5f, 2.0f)});
    ok &= WriteProject(projects, "Machine Room", "A steady hum under a slam.",
                       {MakeEvent("hum low", ShapeFill, 0.0f, 8.0f), MakeEvent("door slam", ShapeSpot, 3.0f, 0.6f)});
    ok &= WriteFileAtomically((out / "launcher_order.txt").string(),
                              "# Demo projects in the order the launcher offers them\nNight Street\nMachine Room\n");
    fs::remove_all(staging, ec);
    if (!ok) fprintf(stderr, "[Demo] the demo content could not be written\n");
    return ok ? 0 : 1;
}
