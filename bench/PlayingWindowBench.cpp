// links: tl_build
// needs: display jack
// The main window while the transport plays: the interface thread's share of
// one core, beside the idle bench. The project is built as the Build button
// builds it: 20 events over the demo sounds (Spot, Scatter, Bloom and Fill,
// keywords the demo library answers) turned into layers by the build run and
// saved with their audio, so the track area draws layers as a user's does.
// Four cases on the ALSA default device: without a picture, the same with
// the mixer open (Ctrl+4), and with a 1080p picture in the picture area,
// once ProRes and once H.264 (long-GOP, as most reference pictures come).
// With a Jack server named in TESSALOOM_BENCH_JACK (scripts/bench starts
// one) the plain and the mixer cases are played through Jack as well.
// Playback starts as a user starts it: Space, sent through the
// X server's test extension (xdotool). Each case
// checks, from the screen (ffmpeg's x11grab), that the layers were drawn (the
// track area holds coloured pixels) and that the transport ran (the window
// changed over the measured seconds); a case without both misses whatever
// its figure. Needs a display (scripts/bench starts one): alone, run it as
//   xvfb-run -a -s "-screen 0 1920x1080x24" out/bench/bench_PlayingWindowBench [path/to/tessaloom]
// Targets for the interface thread: at most 15 % of one core without a
// picture (the mixer open or not), at most 30 % with the 1080p picture. Every thread is listed; the
// software renderer's raster threads ("llvmpipe-N") exist only under a
// virtual display and are shown apart.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchTiming.h"
#include "bench/FfmpegTool.h"
#include "bench/WindowProcess.h"
#include "build/BuildRun.h"
#include "core/EventOps.h"
#include "core/FixedText.h"
#include "core/ShapeType.h"
#include "library/LibraryCollection.h"
#include "library/LibraryScan.h"
#include "platform/Spawn.h"

namespace {

using namespace bench;

constexpr int kProjectSettleSeconds = 15;  // the open renders every layer first
constexpr int kPlaySettleSeconds = 3;      // the first blocks and picture frames are in
constexpr int kMeasureSeconds = 10;
constexpr double kPlainLimitPercent = 15.0;
constexpr double kPictureLimitPercent = 30.0;
constexpr int kPictureSeconds = kPlaySettleSeconds + kMeasureSeconds + 12;
constexpr int kBuiltEvents = 20;
constexpr float kEventSpacingSeconds = 1.5f;
// The track area's band of the window, as shares of its height: below the
// weight and intensity lanes, above the bottom bar.
constexpr double kTrackBandTop = 0.70, kTrackBandBottom = 0.95;
// Layers cover at least this share of the band's pixels in colour; the grey
// chrome and an empty track area none.
constexpr double kLayerPixelShare = 0.005;
// A running transport changes at least this many pixels of the window.
constexpr int kChangedPixels = 50;

struct DemoEvent {
    const char* keywords;
    int shape;
    float duration;
};
constexpr DemoEvent kDemoEvents[] = {{"door slam", ShapeSpot, 0.6f},
                                     {"footstep gravel", ShapeScatter, 4.0f},
                                     {"bell hit", ShapeBloom, 2.0f},
                                     {"hum low", ShapeFill, 6.0f}};

bool Xdotool(const std::vector<std::string>& args, std::string* out = nullptr) {
    std::vector<std::string> command = {"xdotool"};
    command.insert(command.end(), args.begin(), args.end());
    int status = -1;
    return RunProgram(command, out, &status) && status == 0;
}

// The program's visible window, found by its process; empty when none shows.
std::string WindowOf(pid_t pid) {
    std::string ids;
    if (!Xdotool({"search", "--sync", "--onlyvisible", "--pid", std::to_string(pid)}, &ids)) return {};
    return ids.substr(0, ids.find('\n'));
}

// The keys, one after another, with the pointer over the middle of the window.
bool PressKeys(const std::string& window, const std::vector<std::string>& keys) {
    if (!Xdotool({"mousemove", "--sync", "--window", window, "300", "200"})) return false;
    for (const std::string& key : keys)
        if (!Xdotool({"key", "--window", window, key})) return false;
    return true;
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

bool WindowGeometry(const std::string& window, Geometry* g) {
    std::string text;
    if (!Xdotool({"getwindowgeometry", "--shell", window}, &text)) return false;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const int value = std::atoi(line.c_str() + eq + 1);
        const std::string key = line.substr(0, eq);
        if (key == "X") g->x = value;
        if (key == "Y") g->y = value;
        if (key == "WIDTH") g->width = value;
        if (key == "HEIGHT") g->height = value;
    }
    return g->width > 0 && g->height > 0;
}

// The window's pixels as RGB, read off the screen; empty when it fails.
std::vector<unsigned char> Grab(const Geometry& g, const std::string& file) {
    const char* display = std::getenv("DISPLAY");
    if (!display) return {};
    const std::string size = std::to_string(g.width) + "x" + std::to_string(g.height);
    const std::string input = std::string(display) + "+" + std::to_string(g.x) + "," + std::to_string(g.y);
    if (!Ffmpeg({"-f", "x11grab", "-video_size", size, "-i", input, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                 "rgb24", file}))
        return {};
    std::ifstream in(file, std::ios::binary);
    std::vector<unsigned char> rgb((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (rgb.size() != static_cast<size_t>(g.width) * static_cast<size_t>(g.height) * 3) rgb.clear();
    return rgb;
}

// The share of the track band's pixels in a clear colour: layers, not chrome.
double LayerPixelShare(const std::vector<unsigned char>& rgb, const Geometry& g) {
    const int top = static_cast<int>(kTrackBandTop * g.height), bottom = static_cast<int>(kTrackBandBottom * g.height);
    long coloured = 0, all = 0;
    for (int y = top; y < bottom; ++y) {
        for (int x = 0; x < g.width; ++x) {
            const unsigned char* p = &rgb[(static_cast<size_t>(y) * g.width + x) * 3];
            const int most = std::max({p[0], p[1], p[2]}), least = std::min({p[0], p[1], p[2]});
            coloured += most >= 80 && (most - least) * 10 >= most * 4;
            ++all;
        }
    }
    return all > 0 ? static_cast<double>(coloured) / static_cast<double>(all) : 0.0;
}

long ChangedPixels(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    if (a.size() != b.size()) return 0;
    long changed = 0;
    for (size_t i = 0; i + 2 < a.size(); i += 3) changed += a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2];
    return changed;
}

// Scans the demo library beside the program into the collection.
bool ScanDemoLibrary(const fs::path& demoContent, const std::string& indexFolder, LibraryCollection& collection) {
    collection.indexFolder = indexFolder;
    LibraryScanJob job;
    job.collection = &collection;
    job.folder = (demoContent / "Libraries" / "Demo Foley").string();
    job.name = "Demo Foley";
    collection.scanning = true;
    ScanLibraryFolder(std::move(job));
    if (collection.finishedScans.size() != 1) return false;
    collection.libraries.push_back(std::move(collection.finishedScans.front()));
    collection.finishedScans.clear();
    return !collection.libraries[0].files.empty();
}

// The project the Build button would leave: events over the demo sounds,
// built, saved with their audio collected. Empty on failure; layers built
// in *layers.
std::string WriteBuiltProject(LibraryCollection& collection, const fs::path& folder, const std::string& name,
                              const std::string* videoPath, size_t* layers) {
    ProjectModel model;
    for (int e = 0; e < kBuiltEvents; ++e) {
        const DemoEvent& d = kDemoEvents[e % std::size(kDemoEvents)];
        SyncEvent event = MakeShapeEvent(1.0f + kEventSpacingSeconds * static_cast<float>(e), d.shape, 0.5f);
        SetFixedText(event.keywords, d.keywords);
        if (event.duration > 0.0f) event.syncOffset *= d.duration / event.duration;
        event.duration = d.duration;
        model.events.push_back(event);
    }
    model.totalDuration = static_cast<float>(kPictureSeconds + 10);
    BuildEvents(model, collection, -1, -1.0f, -1.0f, false, true, 0);
    *layers = model.blocks.size();
    if (model.blocks.empty()) return {};
    // The Build button opens the track rows its layers went to.
    for (BusGroup& group : model.trackLayout.groups) group.rowOpen = true;
    ProjectSaveInputs inputs;
    inputs.model = &model;
    inputs.videoPath = videoPath;
    inputs.collectAudio = true;
    const std::string path = (folder / name / (name + ".qxproj")).string();
    return WriteProjectFile(path, inputs) ? path : std::string();
}

double InterfaceCpu(const Figures& f, pid_t pid) {
    for (const Row& r : f.rows)
        if (r.tid == pid) return r.cpu;
    return -1.0;
}

// Runs one case; true when the interface thread keeps within the limit while
// the layers were drawn and the transport ran.
// periodThread, when given, is the audio period thread the case must play
// through.
bool PlayAndMeasure(const std::string& program, const std::string& project, const std::string& shots, const char* what,
                    double limit, const std::vector<std::string>& keys, const char* periodThread = nullptr) {
    const pid_t pid = Spawn({program, project}, true);
    if (pid < 0) {
        std::printf("could not start %s\n", program.c_str());
        return false;
    }
    Sleep(kProjectSettleSeconds);
    const std::string window = WindowOf(pid);
    Geometry geometry;
    if (window.empty() || !WindowGeometry(window, &geometry) || !PressKeys(window, keys)) {
        std::printf("%s: could not press the keys in the window (xdotool)\n", what);
        Stop(pid);
        return false;
    }
    Sleep(kPlaySettleSeconds);
    const std::vector<unsigned char> before = Grab(geometry, shots + "/before.rgb");
    const Figures f = Measure(pid, 0, kMeasureSeconds);
    const std::vector<unsigned char> after = Grab(geometry, shots + "/after.rgb");
    Stop(pid);
    const double ui = InterfaceCpu(f, pid);
    const int raster = static_cast<int>(ThreadGroup::SoftwareRenderer);
    const double layerShare = after.empty() ? 0.0 : LayerPixelShare(after, geometry);
    const long changed = ChangedPixels(before, after);
    const bool drawn = layerShare >= kLayerPixelShare;
    const bool ran = changed >= kChangedPixels;
    const bool through =
        !periodThread || std::any_of(f.rows.begin(), f.rows.end(), [&](const Row& r) { return r.name == periodThread; });
    const bool met = ui >= 0.0 && ui <= limit && drawn && ran && through;
    std::printf("%s: %zu threads\n", what, f.threads);
    std::printf("    %-36s cpu %6.2f %% of one core%s\n", "interface thread (target)", ui,
                met ? "  (meets)" : "  (misses)");
    std::printf("    %-36s cpu %6.2f %%\n", "in all", f.cpu);
    std::printf("    %-36s cpu %6.2f %%\n", "software renderer's threads", f.groupCpu[raster]);
    std::printf("    layers drawn: %s (%.2f %% of the track band in colour, at least %.2f %%)\n", drawn ? "yes" : "NO",
                100.0 * layerShare, 100.0 * kLayerPixelShare);
    std::printf("    transport ran: %s (%ld pixels of the window changed while measured)\n", ran ? "yes" : "NO",
                changed);
    if (!through) std::printf("    played through %s: NO\n", periodThread);
    PrintRows(f, pid, "threads:");
    return met;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each case as it is measured
    std::string xdotoolVersion;
    if (!Xdotool({"version"}, &xdotoolVersion)) {
        std::printf("xdotool is not installed: it starts playback as a keyboard would\n");
        return 1;
    }
    const std::string program = ProgramToRun(argc, argv);
    if (program.empty()) return 1;
    const fs::path demoContent = fs::path(program).parent_path() / "DemoContent";
    const std::string root = UsePrivateFolders("tl-playing");
    WriteSettings("alsa");
    LibraryCollection collection;
    if (!ScanDemoLibrary(demoContent, root + "/data", collection)) {
        std::printf("could not scan the demo library in %s (scripts/setup makes it)\n", demoContent.c_str());
        fs::remove_all(root);
        return 1;
    }
    const std::string source = "testsrc2=size=1920x1080:rate=24";
    const std::string seconds = std::to_string(kPictureSeconds);
    const std::string prores = root + "/work/picture.mov", h264 = root + "/work/picture.mp4";
    const bool proresMade = Ffmpeg({"-f", "lavfi", "-i", source, "-t", seconds, "-c:v", "prores_ks", "-profile:v", "0",
                                    "-pix_fmt", "yuv422p10le", prores});
    const bool h264Made =
        Ffmpeg({"-f", "lavfi", "-i", source, "-t", seconds, "-c:v", "libx264", "-pix_fmt", "yuv420p", h264});
    size_t layers = 0, picturedLayers = 0;
    const std::string plain = WriteBuiltProject(collection, root + "/work", "Plain", nullptr, &layers);
    const std::string pictured =
        proresMade ? WriteBuiltProject(collection, root + "/work", "Picture", &prores, &picturedLayers) : std::string();
    const std::string pictured264 =
        h264Made ? WriteBuiltProject(collection, root + "/work", "Picture264", &h264, &picturedLayers) : std::string();
    if (plain.empty()) {
        std::printf("could not build and write the project\n");
        fs::remove_all(root);
        return 1;
    }
    std::printf("built project: %d events, %zu layers over the demo sounds\n", kBuiltEvents, layers);

    bench::Verdicts verdicts("PlayingWindowBench");
    verdicts.Add("playing", PlayAndMeasure(program, plain, root, "playing a built project, no picture",
                                           kPlainLimitPercent, {"space"}));
    verdicts.Add("playing-mixer", PlayAndMeasure(program, plain, root, "playing a built project, the mixer open",
                                                 kPlainLimitPercent, {"ctrl+4", "space"}));
    if (pictured.empty())
        std::printf("ffmpeg could not make the ProRes picture: that case is left out\n");
    else
        verdicts.Add("playing-picture", PlayAndMeasure(program, pictured, root,
                                                       "playing a built project, 1080p ProRes picture",
                                                       kPictureLimitPercent, {"space"}));
    if (pictured264.empty())
        std::printf("ffmpeg could not make the H.264 picture: that case is left out\n");
    else
        verdicts.Add("playing-h264", PlayAndMeasure(program, pictured264, root,
                                                    "playing a built project, 1080p H.264 picture",
                                                    kPictureLimitPercent, {"space"}));
    const char* jack = std::getenv("TESSALOOM_BENCH_JACK");
    if (!jack || !*jack) {
        std::printf("no Jack server named in TESSALOOM_BENCH_JACK: the Jack cases are left out\n");
    } else {
        setenv("JACK_DEFAULT_SERVER", jack, 1);
        WriteSettings("jack");
        verdicts.Add("playing-jack", PlayAndMeasure(program, plain, root, "playing a built project through Jack",
                                                    kPlainLimitPercent, {"space"}, rt::audio::kJackProcessThreadName));
        verdicts.Add("playing-jack-mixer", PlayAndMeasure(program, plain, root,
                                                          "playing a built project through Jack, the mixer open",
                                                          kPlainLimitPercent, {"ctrl+4", "space"},
                                                          rt::audio::kJackProcessThreadName));
    }
    fs::remove_all(root);
    std::printf("targets for the interface thread while playing: at most %.0f %% of one core, %.0f %% with a 1080p "
                "picture\n",
                kPlainLimitPercent, kPictureLimitPercent);
    verdicts.Print();
    return 0;
}
