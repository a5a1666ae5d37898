// Writes sessions of many shapes through the export run, as the Export tab
// starts it, for scripts/interop-check to hand to readers that share no code
// with this program. For each shape, OUT/<shape>/ gets the session folder
// (<shape>/<shape>.aaf and .ptx beside the "Audio Files"), and tables of
// what a reader should find, made from the project's own layers and events
// (never from what the writers were handed, so a fault anywhere on the way
// shows):
//   expected.tsv  one line per channel file of a layer: track, file, start,
//                 offset, length, fade-in, fade-out (samples at 48 kHz, the
//                 start from the session's start; the offset is the head
//                 handle the file carries before the layer's sound; a fade is
//                 the one the mix plays), gain (dB)
//   expected-pro-tools.tsv  the same clips as a Pro Tools session plays
//                 them: track, file, start, offset, length, none cut at the
//                 picture's end
//   markers.tsv   one line per event: position (samples from the session's
//                 start), marker class, text
// Usage: interop_sessions OUT_FOLDER PRO_TOOLS_TEMPLATES_FOLDER [SHAPE...]
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "export/ExportRun.h"
#include "aaf/SessionExport.h"
#include "aaf/SessionHandOff.h"
#include "aaf/sdk/AafStorageFile.h"
#include "core/FixedText.h"
#include "core/ModelHooks.h"
#include "delivery/ExportRequest.h"
#include "delivery/ExportRunReport.h"
#include "delivery/ExportStatus.h"
#include "edits/ProjectContext.h"
#include "engine/AudioMixerState.h"
#include "engine/VoiceFades.h"
#include "protools/PTXSessionOptions.h"
#include "tests/common/TestProcess.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t kRate = 48000;
constexpr double kSourceSeconds = 6.0;

// A source file of the channels of a speaker layout, in WAV channel order.
struct SourceShape {
    const char* name;
    std::vector<int> map;  // libsndfile channel map: it becomes the file's channel mask
};

const std::vector<SourceShape>& SourceShapes() {
    static const std::vector<SourceShape> shapes = {
        {"mono", {SF_CHANNEL_MAP_MONO}},
        {"stereo", {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT}},
        {"5.1", {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE,
                 SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT}},
        {"7.1", {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE,
                 SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT, SF_CHANNEL_MAP_SIDE_LEFT,
                 SF_CHANNEL_MAP_SIDE_RIGHT}},
        {"7.1.4", {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE,
                   SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT, SF_CHANNEL_MAP_SIDE_LEFT,
                   SF_CHANNEL_MAP_SIDE_RIGHT, SF_CHANNEL_MAP_TOP_FRONT_LEFT, SF_CHANNEL_MAP_TOP_FRONT_RIGHT,
                   SF_CHANNEL_MAP_TOP_REAR_LEFT, SF_CHANNEL_MAP_TOP_REAR_RIGHT}},
    };
    return shapes;
}

// A tone per channel, quiet, so every channel of the file sounds.
bool WriteSource(const std::string& path, const SourceShape& shape) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = int(shape.map.size());
    info.format = (info.channels > 2 ? SF_FORMAT_WAVEX : SF_FORMAT_WAV) | SF_FORMAT_PCM_24;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return false;
    if (info.channels > 2) {
        std::vector<int> map = shape.map;
        sf_command(file, SFC_SET_CHANNEL_MAP_INFO, map.data(), int(map.size() * sizeof(int)));
    }
    const int64_t frames = int64_t(kSourceSeconds * kRate);
    std::vector<float> block(size_t(info.channels) * 4800);
    for (int64_t at = 0; at < frames; at += 4800) {
        for (int64_t i = 0; i < 4800; ++i) {
            for (int c = 0; c < info.channels; ++c) {
                const double f = 220.0 * (c + 1);
                block[size_t(i) * size_t(info.channels) + size_t(c)] =
                    float(0.1 * std::sin(2.0 * M_PI * f * double(at + i) / kRate));
            }
        }
        sf_writef_float(file, block.data(), 4800);
    }
    return sf_close(file) == 0;
}

// One layer of a shape: where it plays and from which source.
struct Layer {
    std::string name;
    std::string source = "mono";
    int32_t lane = 0;      // the bus's track
    float start = 1.0f;    // seconds on the timeline
    float duration = 1.0f;
    float offset = 0.5f;   // into the source
    float fadeIn = 0.0f;
    float fadeOut = 0.0f;
    float gain = 1.0f;
    bool gainCurve = false;
    bool syncTransient = false;
    std::string keywords;  // the event's, carried into its marker's text
};

struct Shape {
    std::string name;
    float fps = 25.0f;
    bool dropFrame = false;
    float startTC = 3600.0f;  // 01:00:00:00
    float length = 0.0f;      // 0: past the last layer
    std::string bus = "FX";
    bool markers = true;
    std::vector<Layer> layers;
};

std::string LongName(int i) {
    return "Tür knarrt — Ωmega 低音 ドア " + std::string(40, 'x') + " é" + std::to_string(i) + " Straße größer";
}

std::vector<Shape> Shapes() {
    std::vector<Shape> shapes;
    shapes.push_back({"one-clip", 25.0f, false, 3600.0f, 0.0f, "FX", true, {{"door"}}});
    Shape many{"200-clips-16-tracks"};
    for (int i = 0; i < 200; ++i) {
        Layer l;
        l.name = "hit" + std::to_string(i);
        l.lane = i % 16;
        l.start = 1.0f + float(i / 16) * 0.75f;
        l.duration = 0.5f;
        l.fadeIn = 0.01f;
        l.fadeOut = 0.02f;
        l.syncTransient = i % 3 == 0;
        many.layers.push_back(l);
    }
    shapes.push_back(many);
    Shape channels{"channels"};
    int lane = 0;
    for (const SourceShape& s : SourceShapes()) {
        Layer l;
        l.name = std::string("src ") + s.name;
        l.source = s.name;
        l.lane = lane++;
        l.duration = 2.0f;
        channels.layers.push_back(l);
    }
    shapes.push_back(channels);
    Shape fades{"fades-crossfades-gains"};
    fades.layers = {
        {"fade in", "mono", 0, 1.0f, 1.0f, 0.5f, 0.2f, 0.0f},
        {"fade out", "mono", 1, 1.0f, 1.0f, 0.5f, 0.0f, 0.3f},
        {"impact", "mono", 2, 1.0f, 0.8f, 0.5f, 0.018f, 0.05f, 1.0f, false, true},
        {"footstep", "mono", 3, 1.0f, 0.3f, 0.5f, 0.003f, 0.003f},
        {"xfade a", "mono", 4, 1.0f, 1.5f, 0.5f, 0.0f, 0.0f},
        {"xfade b", "mono", 4, 2.0f, 1.5f, 0.5f, 0.0f, 0.0f},
        {"gain", "mono", 5, 1.0f, 1.0f, 0.5f, 0.0f, 0.0f, 0.5f},
        {"curve", "mono", 6, 1.0f, 1.0f, 0.5f, 0.0f, 0.0f, 1.0f, true},
        {"gain and curve", "stereo", 7, 1.0f, 1.0f, 0.5f, 0.1f, 0.1f, 2.0f, true},
    };
    shapes.push_back(fades);
    for (const auto& [name, fps, drop] : std::vector<std::tuple<std::string, float, bool>>{
             {"fps-23.976", 23.976f, false}, {"fps-24", 24.0f, false}, {"fps-25", 25.0f, false},
             {"fps-29.97", 29.97f, false}, {"fps-29.97-drop", 29.97f, true}}) {
        Shape s{name, fps, drop};
        s.layers = {{"a", "mono", 0, 0.0f, 1.0f}, {"b", "stereo", 1, 2.5f, 1.0f}};
        shapes.push_back(s);
    }
    Shape names{"long-non-ascii-names"};
    names.bus = "Geräusche — 効果音 " + std::string(30, 'z');
    for (int i = 0; i < 3; ++i) {
        Layer l;
        l.name = LongName(i);
        l.lane = i;
        l.source = i == 1 ? "stereo" : "mono";
        names.layers.push_back(l);
    }
    shapes.push_back(names);
    Shape end{"past-the-picture-end"};
    end.length = 3.0f;
    end.layers = {{"runs past", "mono", 0, 2.0f, 2.5f, 0.5f, 0.0f, 0.2f}, {"inside", "mono", 1, 1.0f, 1.0f}};
    shapes.push_back(end);
    // UTF-16 needs two units for each of these characters.
    Shape astral{"outside-the-bmp"};
    astral.bus = "Geräusche 🔊 𝄞";
    astral.layers = {{"Tür 低音 🔊 bang", "mono", 0, 1.0f, 1.0f}, {"𝄞 drone 🎻", "stereo", 1, 1.5f, 2.0f}};
    astral.layers[0].keywords = "Tür 低音 🔊 bang";
    astral.layers[1].keywords = "🎻 strings";
    shapes.push_back(astral);
    return shapes;
}

// The tracks the hand-off was given: which track each file went to.
struct Written {
    EssenceTable table;
    std::vector<std::string> trackNames;
};

bool WriteShape(const Shape& shape, const fs::path& out, const std::string& templates,
                const std::map<std::string, std::string>& sources) {
    fs::remove_all(out);
    fs::create_directories(out);
    ProjectContext context;
    ProjectModel& model = context.model;
    AudioMixerState& mixer = context.mixer;
    mixer.voices.clear();
    float end = 0.0f;
    for (size_t i = 0; i < shape.layers.size(); ++i) {
        const Layer& l = shape.layers[i];
        SyncEvent event;
        event.time = l.start;
        event.duration = l.duration;
        event.gain = 1.0f;
        SetFixedText(event.keywords, l.keywords);
        model.events.push_back(event);
        ResultBlock layer;
        layer.eventIdx = int32_t(i);
        layer.name = l.name;
        layer.filepath = sources.at(l.source);
        layer.startTime = l.start;
        layer.duration = l.duration;
        layer.sourceOffset = l.offset;
        layer.sourceDuration = l.duration;
        layer.fadeIn = l.fadeIn;
        layer.fadeOut = l.fadeOut;
        layer.group = 0;
        layer.groupTrack = l.lane;
        layer.track = l.lane;
        layer.syncTransient = l.syncTransient;
        layer.fmt = l.source == "mono" ? 0 : 1;
        if (l.gainCurve) {
            layer.hasDeconGain = true;
            for (int k = 0; k < kDeconGainPoints; ++k) layer.deconGain[size_t(k)] = 0.25f + 0.75f * float(k) / 31.0f;
        }
        CachedAudio voice;
        voice.blockUid = layer.uid;
        voice.blockIndex = int32_t(i);
        voice.length = int32_t(l.duration * kRate);
        voice.duration = l.duration;
        voice.gain = l.gain;
        voice.syncTransient = l.syncTransient;
        voice.startTime = l.start;
        voice.placedStart = l.start;
        voice.samplesLeft.assign(size_t(voice.length), 0.05f);
        voice.stereo = l.source == "mono" ? 0 : 1;
        if (voice.stereo != 0) voice.samplesRight = voice.samplesLeft;
        mixer.voices.push_back(std::move(voice));
        model.blocks.push_back(std::move(layer));
        end = std::max(end, l.start + l.duration);
    }
    mixer.voicesReady.store(true);
    ModelHooks hooks;
    SetModelHooks(hooks);
    ResetExportRunReport();
    BackgroundExportState& ex = GetBackgroundExport();
    ex.done = false;
    ex.finishedFailed = false;
    ex.cancelRequested = false;
    ex.cancelled = false;

    Written written;
    SessionExportStages stages;
    stages.handOff = [&written](SessionExportState& s) {
        written.table = s.table;
        written.trackNames = s.tracks.names;
        return HandOffToSessionWriters(s);
    };
    SetSessionExportStages(stages);

    ExportRequest request;
    request.destFolder = out.string();
    request.baseName = shape.name;
    request.session = true;
    request.wav = false;
    request.withHandles = true;
    request.handleSeconds = 0.25f;
    request.markers = shape.markers;
    request.clipGain = true;
    request.keepSourceChannels = true;
    request.multichannelTracks = true;
    request.projectSampleRate = kRate;
    request.fps = shape.fps;
    request.dropFrame = shape.dropFrame;
    request.startTC = shape.startTC;
    request.totalDuration = shape.length > 0.0f ? shape.length : end + 1.0f;
    request.busNames = {shape.bus};
    auto options = std::make_shared<PTXSessionOptions>();
    options->templatesFolder = templates;
    request.ptxOptions = options;
    RunExportJob(context, request);
    SetSessionExportStages({});
    SetModelHooks(ModelHooks{});
    mixer.voices.clear();
    mixer.voicesReady.store(false);
    if (ex.finishedFailed) {
        std::printf("FAIL %s: the export failed: %s\n", shape.name.c_str(), GetExportRunReport().failureReason.c_str());
        return false;
    }

    // What a reader should find, from the project: each layer plays its
    // source's channels, one file each, at its own place, length (cut at the
    // picture's end), fades and gain, with the handle the export was asked for
    // before its sound where the source has that much.
    const double total = request.totalDuration;
    const int64_t totalSamples = std::llround(total * kRate);
    // The files written for a layer: the clip names the run gave it, with
    // their channel suffixes.
    std::map<int32_t, std::vector<std::string>> filesOf;
    for (const auto& [name, layer] : ExportClipNames())
        for (const EssenceRow& row : written.table)
            if (row.name.compare(0, name.size(), name) == 0 && row.name.size() > name.size() && row.name[name.size()] == '.')
                filesOf[layer].push_back(row.name);
    auto trackOf = [&written](const std::string& file) -> std::string {
        for (const EssenceRow& row : written.table) {
            if (row.name != file) continue;
            if (row.track >= 0 && size_t(row.track) < written.trackNames.size())
                return written.trackNames[size_t(row.track)];
            return "Track " + std::to_string(row.track + 1);
        }
        return "?";
    };
    std::ofstream clips(out / "expected.tsv");
    // A Pro Tools session has no picture end to stop at: there a layer keeps
    // its whole length, its sound all in the delivered file.
    std::ofstream proTools(out / "expected-pro-tools.tsv");
    size_t rows = 0;
    for (size_t i = 0; i < shape.layers.size(); ++i) {
        const Layer& l = shape.layers[i];
        const int64_t start = std::llround(double(l.start) * kRate);
        const int64_t end = std::min<int64_t>(std::llround(double(l.start + l.duration) * kRate), totalSamples);
        const bool cut = end < std::llround(double(l.start + l.duration) * kRate);
        const int64_t offset = std::llround(std::min(double(request.handleSeconds), double(l.offset)) * kRate);
        const FadeLengths fades = SettleFadeLengths(l.duration, l.syncTransient, 0.0f, l.fadeIn, l.fadeOut);
        const int64_t fadeIn = std::llround(double(fades.fadeIn) * kRate);
        const int64_t fadeOut = cut ? 0 : std::llround(double(fades.fadeOut) * kRate);
        char gain[32];
        std::snprintf(gain, sizeof gain, "%.3f", 20.0 * std::log10(double(l.gain)));
        const std::vector<std::string>& files = filesOf[int32_t(i)];
        size_t channels = 0;
        for (const SourceShape& s : SourceShapes())
            if (l.source == s.name) channels = s.map.size();
        for (size_t c = 0; c < std::max(channels, files.size()); ++c) {
            const std::string file = c < files.size() ? files[c] : "(no file for channel " + std::to_string(c + 1) + " of " + l.name + ")";
            clips << trackOf(file) << '\t' << file << '\t' << start << '\t' << offset << '\t' << (end - start) << '\t'
                  << fadeIn << '\t' << fadeOut << '\t' << gain << '\n';
            proTools << trackOf(file) << '\t' << file << '\t' << start << '\t' << offset << '\t'
                     << std::llround(double(l.duration) * kRate) << '\n';
            ++rows;
        }
    }
    // Every event is a descriptive marker: the shape's name, the length, the
    // keywords.
    std::ofstream markers(out / "markers.tsv");
    size_t markerCount = 0;
    for (const Layer& l : shape.layers) {
        if (!shape.markers || l.start < 0.0f || l.start >= total) continue;
        char length[32];
        std::snprintf(length, sizeof length, "%.1f", double(l.duration));
        markers << std::llround(double(l.start) * kRate) << "\tdescriptive\tSpot," << length
                << (l.keywords.empty() ? "" : "," + l.keywords) << '\n';
        ++markerCount;
    }
    std::printf("wrote %s: %zu clips, %zu markers\n", shape.name.c_str(), rows, markerCount);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: interop_sessions OUT_FOLDER PRO_TOOLS_TEMPLATES_FOLDER [SHAPE...]\n");
        return 2;
    }
    // The export run keeps its ledger and settings under the home: one of this process's own.
    testprocess::UsePrivateHome();
    // As the program installs it at start: session exports save their AAF files to disk.
    InstallAafFileStorage();
    const fs::path out = fs::absolute(argv[1]);
    const std::string templates = fs::absolute(argv[2]).string();
    const std::vector<std::string> only(argv + 3, argv + argc);
    const fs::path sourceFolder = out / "sources";
    fs::create_directories(sourceFolder);
    std::map<std::string, std::string> sources;
    for (const SourceShape& s : SourceShapes()) {
        const std::string path = (sourceFolder / (std::string(s.name) + ".wav")).string();
        if (!WriteSource(path, s)) {
            std::fprintf(stderr, "could not write the source %s\n", path.c_str());
            return 1;
        }
        sources[s.name] = path;
    }
    int failed = 0;
    for (const Shape& shape : Shapes()) {
        if (!only.empty() && std::find(only.begin(), only.end(), shape.name) == only.end()) continue;
        if (!WriteShape(shape, out / shape.name, templates, sources)) ++failed;
    }
    return failed == 0 ? 0 : 1;
}
