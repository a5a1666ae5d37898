// links: tl_project
// needs: display jack
// An idle main window: processor time and wake-ups of every thread of the
// program, beside a child that does nothing but sleep in 100 ms steps (the
// least an event loop with 100 ms waits can cost). Four cases: the ALSA
// default device and a Jack server (jackd's dummy driver, private name), each
// with no project and with a stopped project of 200 built events. Needs a
// display: scripts/bench starts one, and a Jack server whose name it passes
// in TESSALOOM_BENCH_JACK (dummy driver, 48 kHz, 1024-frame periods); run
// alone, as
//   xvfb-run -a out/bench/bench_IdleWindowBench [path/to/tessaloom]
// it starts its own Jack server for the Jack cases.
// Targets: under 3 % of one core, at most 12 wake-ups a second.
// Every thread is counted and listed, and three groups are shown apart:
// - the audio period thread ("alsa-stream", or libjack's "jack-process"): an
//   open output wakes it once per device period (ALSA block, Jack period)
//   whatever the program does, and most of its processor time is those
//   wake-ups' own cost;
// - the software renderer: under a virtual display OpenGL is Mesa's llvmpipe,
//   whose raster threads ("llvmpipe-N") wake for every drawn frame and make
//   the interface thread wait for them; a machine with a graphics driver has
//   neither. So each case runs twice: as it is, for processor time without
//   the raster threads, and with the renderer drawing on the calling thread
//   (LP_NUM_THREADS=0), for wake-ups without its hand-offs;
// - the program's own threads: all the rest, held to the targets.
// Without a sound card the ALSA default device is the null device, which
// never blocks, as a private ~/.asoundrc makes it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/BenchTiming.h"
#include "bench/WindowProcess.h"
#include "platform/Spawn.h"

namespace {

using namespace bench;

constexpr int kSettleSeconds = 10;         // start-up (fonts, device, first frames) is over
constexpr int kProjectSettleSeconds = 15;  // the open renders every layer first
constexpr int kMeasureSeconds = 10;
constexpr double kCpuLimitPercent = 3.0;
constexpr double kWakeLimitPerSecond = 12.0;
constexpr int kJackRate = bench::kProjectRate;
constexpr int kJackPeriod = 1024;
constexpr const char* kSoftwareRasterThreadsVariable = "LP_NUM_THREADS";

// Prints one case; true when the program's own threads meet the targets.
// `drawing` ran with the software renderer as it is, `counting` with it
// drawing on the calling thread (the same as `drawing` without a renderer).
bool Report(const std::string& what, pid_t drawingPid, const Figures& drawing, pid_t countingPid,
            const Figures& counting) {
    const int own = static_cast<int>(ThreadGroup::Program);
    const int period = static_cast<int>(ThreadGroup::AudioPeriod);
    const int raster = static_cast<int>(ThreadGroup::SoftwareRenderer);
    auto verdict = [](double cpu, double wakes) {
        return cpu < kCpuLimitPercent && wakes <= kWakeLimitPerSecond ? "  (meets)" : "  (misses)";
    };
    // Processor time with the renderer's threads apart; wake-ups without its hand-offs.
    const double cpu = drawing.groupCpu[own];
    const double wakes = counting.groupWakes[own];
    std::printf("%s: %zu threads\n", what.c_str(), drawing.threads);
    std::printf("    %-36s cpu %6.2f %% of one core, %6.1f wake-ups/s%s\n", "in all", drawing.cpu, drawing.wakes(),
                verdict(drawing.cpu, drawing.wakes()));
    std::printf("    %-36s cpu %6.2f %%,             %6.1f wake-ups/s\n", "software renderer's threads",
                drawing.groupCpu[raster], drawing.groupWakes[raster]);
    std::printf("    %-36s cpu %6.2f %%,             %6.1f wake-ups/s\n", "audio period thread",
                drawing.groupCpu[period], drawing.groupWakes[period]);
    std::printf("    %-36s cpu %6.2f %%,             %6.1f wake-ups/s%s\n", "the program's own threads (targets)", cpu,
                wakes, verdict(cpu, wakes));
    PrintRows(drawing, drawingPid, "threads, renderer as it is:");
    if (countingPid != drawingPid) PrintRows(counting, countingPid, "threads, renderer drawing on the calling thread:");
    return cpu < kCpuLimitPercent && wakes <= kWakeLimitPerSecond;
}

pid_t StartJack(const std::string& name) {
    const char* jackd = "/usr/bin/jackd";
    if (access(jackd, X_OK) != 0) return -1;
    pid_t pid = Spawn({jackd, "-r", "-n", name, "-d", "dummy", "-r", std::to_string(kJackRate), "-p",
                       std::to_string(kJackPeriod)},
                      true);
    // Until the server takes clients: a program that finds none starts
    // without Jack and is measured on something else.
    int status = -1;
    if (pid > 0 && !(RunProgram({"jack_wait", "-s", name, "-w", "-t", "10"}, nullptr, &status) && status == 0))
        Sleep(2);
    return pid;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each case as it is measured
    const std::string program = ProgramToRun(argc, argv);
    if (program.empty()) return 1;
    const std::string root = UsePrivateFolders("tl-idle");
    const char* given = std::getenv("TESSALOOM_BENCH_JACK");
    const bool jackGiven = given && *given;
    const std::string jackName = jackGiven ? given : "tessaloom-idle-" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", jackName.c_str(), 1);
    const std::string project = WriteProject(root + "/work");
    if (project.empty()) {
        std::printf("could not write the project\n");
        return 1;
    }

    pid_t reference = Spawn({"/bin/sh", "-c", "while :; do sleep 0.1; done"}, false);
    const Figures ref = Measure(reference, kSettleSeconds, kMeasureSeconds);
    std::printf("%-40s cpu %6.2f %% of one core, %6.1f wake-ups/s\n", "reference (sleep 0.1 loop)", ref.cpu,
                ref.wakes());
    Stop(reference);

    bool met = true;
    for (const char* api : {"alsa", "jack"}) {
        const bool isJack = std::string(api) == "jack";
        pid_t jack = -1;
        if (isJack && !jackGiven && (jack = StartJack(jackName)) < 0) {
            std::printf("jackd is not installed: the Jack runs are left out\n");
            break;
        }
        for (bool withProject : {false, true}) {
            WriteSettings(api);
            std::vector<std::string> args = {program};
            if (withProject) args.push_back(project);
            const int settle = withProject ? kProjectSettleSeconds : kSettleSeconds;
            pid_t drawingPid = Spawn(args, true);
            if (drawingPid < 0) {
                std::printf("could not start %s\n", program.c_str());
                return 1;
            }
            const Figures drawing = Measure(drawingPid, settle, kMeasureSeconds);
            Stop(drawingPid);
            pid_t countingPid = drawingPid;
            Figures counting = drawing;
            if (drawing.groupWakes[static_cast<int>(ThreadGroup::SoftwareRenderer)] > 0.0) {
                setenv(kSoftwareRasterThreadsVariable, "0", 1);
                countingPid = Spawn(args, true);
                unsetenv(kSoftwareRasterThreadsVariable);
                if (countingPid < 0) {
                    std::printf("could not start %s\n", program.c_str());
                    return 1;
                }
                counting = Measure(countingPid, settle, kMeasureSeconds);
                Stop(countingPid);
            }
            const std::string what = std::string("idle window, ") + (isJack ? "Jack" : "ALSA default") +
                                     (withProject ? ", 200 events" : ", no project");
            met = Report(what, drawingPid, drawing, countingPid, counting) && met;
        }
        if (jack > 0) Stop(jack);
    }
    fs::remove_all(root);
    std::printf("targets for the program: under %.0f %% of one core, at most %.0f wake-ups/s%s\n", kCpuLimitPercent,
                kWakeLimitPerSecond, met ? "; met" : "; missed");
    bench::Verdicts verdicts("IdleWindowBench");
    verdicts.Add("idle", met);
    // Once held over every thread of the process; now over the program's own.
    verdicts.Loosened("idle", "all-threads->program-threads");
    verdicts.Print();
    return 0;
}
