#pragma once
// A project of many short layers on sixteen tracks, its voices rendered in
// memory, and an AAF session export of it through the export run as the
// Export tab starts it. The folders the run writes into (the user folders and
// the destination) lie under one temporary folder. Layers may read real
// source files, as a user's do, so the export reads each clip's region again.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

#include "export/ExportRun.h"
#include "bench/NoiseWav.h"
#include "aaf/sdk/AafStorageFile.h"
#include "core/ModelHooks.h"
#include "delivery/ExportRequest.h"
#include "delivery/ExportStatus.h"
#include "engine/AudioMixerState.h"
#include "core/ProjectModel.h"
#include "tests/common/TestProject.h"

namespace bench {

constexpr int kSessionTracks = 16;
constexpr int32_t kLayerFrames = 4800;  // 0.1 s at 48 kHz
constexpr float kLayerSpacing = 0.25f;  // seconds between starts on one track
constexpr int64_t kSourceSeconds = 1;
constexpr int kSourceRegions = 8;  // distinct regions each source file lends

class SessionExportSetup {
public:
    explicit SessionExportSetup(const char* name)
        : root_(std::filesystem::temp_directory_path() / (std::string(name) + "_" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(root_);
        for (const char* var : {"APPDATA", "LOCALAPPDATA", "HOME", "USERPROFILE"})
            setenv(var, (root_ / "user").string().c_str(), 1);
        InstallAafFileStorage();
    }
    ~SessionExportSetup() {
        SetModelHooks(ModelHooks{});
        TestProject().mixer.voices.clear();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    SessionExportSetup(const SessionExportSetup&) = delete;
    SessionExportSetup& operator=(const SessionExportSetup&) = delete;

    // count layers, one event each, spread over the tracks; their voices hold a
    // quiet ramp. With sourceFiles, the layers take turns on that many short
    // noise WAVs (24-bit mono), each layer a region of its own.
    void MakeProject(int count, int sourceFiles = 0) {
        if (!WriteSources(sourceFiles)) std::abort();
        model_.events.clear();
        model_.blocks.clear();
        AudioMixerState& mixer = TestProject().mixer;
        mixer.voices.clear();
        mixer.voices.reserve(size_t(count));
        for (int i = 0; i < count; ++i) {
            const int track = i % kSessionTracks;
            SyncEvent event;
            event.time = 1.0f + float(i / kSessionTracks) * kLayerSpacing;
            model_.events.push_back(event);
            ResultBlock layer;
            layer.uid = 1000 + i;
            layer.eventIdx = i;
            layer.name = "fx" + std::to_string(i);
            layer.startTime = event.time;
            layer.duration = float(kLayerFrames) / 48000.0f;
            layer.track = track;
            layer.filepath = (root_ / "sources" / (layer.name + ".wav")).string();
            if (sourceFiles > 0) {
                layer.filepath = SourcePath(i % sourceFiles);
                layer.sourceOffset = float((i / sourceFiles) % kSourceRegions) * layer.duration;
                layer.sourceDuration = layer.duration;
            }
            model_.blocks.push_back(layer);
            CachedAudio& voice = mixer.voices.emplace_back();
            voice.blockUid = layer.uid;
            voice.blockIndex = i;
            voice.length = kLayerFrames;
            voice.duration = layer.duration;
            voice.placedStart = layer.startTime;
            voice.samplesLeft.resize(size_t(kLayerFrames));
            for (int32_t f = 0; f < kLayerFrames; ++f)
                voice.samplesLeft[size_t(f)] = 0.001f * float((f + i) % 200) - 0.1f;
            // The waveform overview columns stay, as every voice of the program holds them.
        }
        mixer.voicesReady.store(true);
        ModelHooks hooks;
        SetModelHooks(hooks);
        totalSeconds_ = 2.0f + float(count / kSessionTracks + 1) * kLayerSpacing;
    }

    // One AAF export into dest, with handles of that many seconds where the
    // sources have them, its timecode starting at startTC seconds; true when
    // the run reports success.
    bool Export(const std::string& dest, const std::string& baseName, float handleSeconds = 0.0f,
                float startTC = 0.0f) {
        BackgroundExportState& ex = GetBackgroundExport();
        ex.done = false;
        ex.finishedFailed = false;
        ex.cancelRequested = false;
        ex.cancelled = false;
        ExportRequest request;
        request.destFolder = dest;
        request.baseName = baseName;
        request.session = true;
        request.totalDuration = totalSeconds_;
        request.projectSampleRate = 48000;
        request.fps = 25.0f;
        request.withHandles = true;
        request.handleSeconds = handleSeconds;
        request.startTC = startTC;
        RunExportJob(TestProject(), request);
        return ex.done.load() && !ex.finishedFailed;
    }

    std::filesystem::path Root() const { return root_; }
    const ProjectModel& Model() const { return model_; }

private:
    std::string SourcePath(int file) const { return (root_ / "sources" / ("src" + std::to_string(file) + ".wav")).string(); }

    bool WriteSources(int files) {
        if (files > 0) std::filesystem::create_directories(root_ / "sources");
        for (int f = sourcesWritten_; f < files; ++f) {
            if (!WriteNoiseWav(SourcePath(f), 48000, kSourceSeconds, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_24)) return false;
            sourcesWritten_ = f + 1;
        }
        return true;
    }

    std::filesystem::path root_;
    int sourcesWritten_ = 0;
    ProjectModel& model_ = TestProject().model;  // the project the export run reads
    float totalSeconds_ = 0.0f;
};

}  // namespace bench
