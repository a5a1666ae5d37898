// links: tl_project
// needs: display
// The main window while the transport plays: the interface thread's share of
// one core, beside the idle bench. Two cases, both on the ALSA default device
// with a project of 200 built events: without a picture, and with a 1080p
// ProRes picture in the picture area. Playback starts as a user starts it:
// Space, sent through the X server's test extension (xdotool). Needs a
// display (scripts/bench starts one): alone, run it as
//   xvfb-run -a -s "-screen 0 1920x1080x24" out/bench/bench_PlayingWindowBench [path/to/tessaloom]
// Targets for the interface thread: at most 15 % of one core without a
// picture, at most 30 % with the 1080p picture. Every thread is listed; the
// software renderer's raster threads ("llvmpipe-N") exist only under a
// virtual display and are shown apart.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/BenchTiming.h"
#include "bench/FfmpegTool.h"
#include "bench/WindowProcess.h"
#include "platform/Spawn.h"

namespace {

using namespace bench;

constexpr int kProjectSettleSeconds = 15;  // the open renders every layer first
constexpr int kPlaySettleSeconds = 3;      // the first blocks and picture frames are in
constexpr int kMeasureSeconds = 10;
constexpr double kPlainLimitPercent = 15.0;
constexpr double kPictureLimitPercent = 30.0;
constexpr int kPictureSeconds = kPlaySettleSeconds + kMeasureSeconds + 12;

bool Xdotool(const std::vector<std::string>& args, std::string* out = nullptr) {
    std::vector<std::string> command = {"xdotool"};
    command.insert(command.end(), args.begin(), args.end());
    int status = -1;
    return RunProgram(command, out, &status) && status == 0;
}

// Space over the middle of the program's window, found by its process.
bool PressSpace(pid_t pid) {
    std::string ids;
    if (!Xdotool({"search", "--sync", "--onlyvisible", "--pid", std::to_string(pid)}, &ids)) return false;
    const std::string id = ids.substr(0, ids.find('\n'));
    if (id.empty()) return false;
    return Xdotool({"mousemove", "--sync", "--window", id, "300", "200"}) && Xdotool({"key", "--window", id, "space"});
}

double InterfaceCpu(const Figures& f, pid_t pid) {
    for (const Row& r : f.rows)
        if (r.tid == pid) return r.cpu;
    return -1.0;
}

// Runs one case; true when the interface thread keeps within the limit.
bool PlayAndMeasure(const std::string& program, const std::string& project, const char* what, double limit) {
    const pid_t pid = Spawn({program, project}, true);
    if (pid < 0) {
        std::printf("could not start %s\n", program.c_str());
        return false;
    }
    Sleep(kProjectSettleSeconds);
    if (!PressSpace(pid)) {
        std::printf("%s: could not press Space in the window (xdotool)\n", what);
        Stop(pid);
        return false;
    }
    const Figures f = Measure(pid, kPlaySettleSeconds, kMeasureSeconds);
    Stop(pid);
    const double ui = InterfaceCpu(f, pid);
    const int raster = static_cast<int>(ThreadGroup::SoftwareRenderer);
    const bool met = ui >= 0.0 && ui <= limit;
    std::printf("%s: %zu threads\n", what, f.threads);
    std::printf("    %-36s cpu %6.2f %% of one core%s\n", "interface thread (target)", ui,
                met ? "  (meets)" : "  (misses)");
    std::printf("    %-36s cpu %6.2f %%\n", "in all", f.cpu);
    std::printf("    %-36s cpu %6.2f %%\n", "software renderer's threads", f.groupCpu[raster]);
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
    const std::string root = UsePrivateFolders("tl-playing");
    WriteSettings("alsa");
    const std::string video = root + "/work/picture.mov";
    const bool pictureMade =
        Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=24", "-t", std::to_string(kPictureSeconds), "-c:v",
                "prores_ks", "-profile:v", "0", "-pix_fmt", "yuv422p10le", video});
    const std::string plain = WriteProject(root + "/work", "Plain");
    const std::string pictured = pictureMade ? WriteProject(root + "/work", "Picture", &video) : std::string();
    if (plain.empty()) {
        std::printf("could not write the project\n");
        return 1;
    }

    bench::Verdicts verdicts("PlayingWindowBench");
    verdicts.Add("playing", PlayAndMeasure(program, plain, "playing, 200 events, no picture", kPlainLimitPercent));
    if (pictured.empty())
        std::printf("ffmpeg could not make the ProRes picture: that case is left out\n");
    else
        verdicts.Add("playing-picture", PlayAndMeasure(program, pictured, "playing, 200 events, 1080p ProRes picture",
                                                       kPictureLimitPercent));
    fs::remove_all(root);
    std::printf("targets for the interface thread while playing: at most %.0f %% of one core, %.0f %% with a 1080p "
                "picture\n",
                kPlainLimitPercent, kPictureLimitPercent);
    verdicts.Print();
    return 0;
}
