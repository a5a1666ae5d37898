// links: tl_project
// An idle main window: processor time and wake-ups of every thread of the
// program, beside a child that does nothing but sleep in 100 ms steps (the
// least an event loop with 100 ms waits can cost). Four cases: the ALSA
// default device and a Jack server (jackd's dummy driver, private name), each
// with no project and with a stopped project of 200 built events. Needs a
// display: run it as
//   xvfb-run -a out/bench/bench_IdleWindowBench [path/to/tessaloom]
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
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "audio_device/StreamThreadNames.h"
#include "bench/BenchTiming.h"
#include "bench/NoiseWav.h"
#include "project/Prefs.h"
#include "project/ProjectFile.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

constexpr int kSettleSeconds = 10;         // start-up (fonts, device, first frames) is over
constexpr int kProjectSettleSeconds = 15;  // the open renders every layer first
constexpr int kMeasureSeconds = 10;
constexpr double kCpuLimitPercent = 3.0;
constexpr double kWakeLimitPerSecond = 12.0;
constexpr int kProjectEvents = 200;
constexpr int kProjectSources = 10;
constexpr int kSourceSeconds = 3;
constexpr int kJackRate = 48000;
constexpr int kJackPeriod = 1024;
constexpr const char* kSoftwareRasterThread = "llvmpipe-";
constexpr const char* kSoftwareRasterThreadsVariable = "LP_NUM_THREADS";
constexpr double kShownCpuPercent = 0.05;  // threads below both are not listed
constexpr double kShownWakesPerSecond = 0.5;

struct ThreadUsage {
    std::string name;
    double cpuSeconds = 0.0;  // schedstat: time on a processor
    long wakeUps = 0;         // voluntary switches: each sleep ends in one wake-up
};

struct Usage {
    double cpuSeconds = 0.0;  // the process, threads that ended included
    std::map<int, ThreadUsage> threads;
};

std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

ThreadUsage ReadThread(const fs::path& task) {
    ThreadUsage t;
    t.name = ReadText(task / "comm");
    if (!t.name.empty() && t.name.back() == '\n') t.name.pop_back();
    std::istringstream sched(ReadText(task / "schedstat"));
    double ns = 0.0;
    sched >> ns;
    t.cpuSeconds = ns / 1e9;
    std::istringstream status(ReadText(task / "status"));
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) t.wakeUps = std::atol(line.substr(line.find(':') + 1).c_str());
    return t;
}

Usage Read(pid_t pid) {
    Usage u;
    const std::string text = ReadText("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return u;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stoul(field);
        if (i == 15) {
            stime = std::stoul(field);
            break;
        }
    }
    u.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
        u.threads[std::atoi(task.path().filename().c_str())] = ReadThread(task.path());
    return u;
}

pid_t Spawn(const std::vector<std::string>& args, bool quiet) {
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

void Sleep(int seconds) {
    timespec span{seconds, 0};
    while (nanosleep(&span, &span) != 0) {
    }
}

enum class ThreadGroup { Program, AudioPeriod, SoftwareRenderer };

ThreadGroup GroupOf(const std::string& name) {
    if (name == rt::audio::kAlsaStreamThreadName || name == rt::audio::kJackProcessThreadName)
        return ThreadGroup::AudioPeriod;
    if (name.rfind(kSoftwareRasterThread, 0) == 0) return ThreadGroup::SoftwareRenderer;
    return ThreadGroup::Program;
}

struct Row {
    int tid = 0;
    std::string name;
    double cpu = 0.0;    // % of one core
    double wakes = 0.0;  // per second
};

struct Figures {
    double cpu = 0.0;  // the whole process, threads that ended included
    size_t threads = 0;
    double groupCpu[3] = {0.0, 0.0, 0.0};
    double groupWakes[3] = {0.0, 0.0, 0.0};
    std::vector<Row> rows;
    double wakes() const { return groupWakes[0] + groupWakes[1] + groupWakes[2]; }
};

// Lets the program settle, then counts what it costs for kMeasureSeconds.
Figures Measure(pid_t pid, int settleSeconds) {
    Sleep(settleSeconds);
    const Usage a = Read(pid);
    Sleep(kMeasureSeconds);
    const Usage b = Read(pid);
    Figures f;
    f.cpu = 100.0 * (b.cpuSeconds - a.cpuSeconds) / kMeasureSeconds;
    f.threads = b.threads.size();
    for (const auto& [tid, now] : b.threads) {
        auto before = a.threads.find(tid);
        const ThreadUsage start = before == a.threads.end() ? ThreadUsage{} : before->second;
        Row r{tid, now.name, 100.0 * (now.cpuSeconds - start.cpuSeconds) / kMeasureSeconds,
              static_cast<double>(now.wakeUps - start.wakeUps) / kMeasureSeconds};
        const int g = static_cast<int>(GroupOf(r.name));
        f.groupCpu[g] += r.cpu;
        f.groupWakes[g] += r.wakes;
        f.rows.push_back(r);
    }
    std::sort(f.rows.begin(), f.rows.end(), [](const Row& x, const Row& y) { return x.cpu + x.wakes > y.cpu + y.wakes; });
    return f;
}

void PrintRows(const Figures& f, pid_t pid, const char* heading) {
    std::printf("    %s\n", heading);
    for (const Row& r : f.rows) {
        if (r.cpu < kShownCpuPercent && r.wakes < kShownWakesPerSecond) continue;
        std::printf("      %-16s %s cpu %6.2f %%, %6.1f wake-ups/s\n", r.name.c_str(),
                    r.tid == pid ? "(interface)" : "           ", r.cpu, r.wakes);
    }
}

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

void Stop(pid_t pid) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// Writes the settings the program reads at start: which audio back-end to use.
void WriteSettings(const std::string& api) {
    Preferences& prefs = GetPreferences();
    prefs.audioApi = api;
    prefs.audioDevice.clear();
    SavePrefs();
}

// A project of 200 events of one layer each on short noise files.
std::string WriteProject(const fs::path& folder) {
    fs::create_directories(folder / "sources");
    std::vector<std::string> paths;
    for (int f = 0; f < kProjectSources; ++f) {
        paths.push_back((folder / "sources" / ("noise_" + std::to_string(f) + ".wav")).string());
        if (!bench::WriteNoiseWav(paths.back(), kJackRate, kSourceSeconds, 2)) return {};
    }
    ProjectModel model;
    model.events.resize(kProjectEvents);
    model.blocks.resize(kProjectEvents);
    for (int e = 0; e < kProjectEvents; ++e) {
        SyncEvent& ev = model.events[e];
        ev.time = 1.0f * static_cast<float>(e);
        ev.duration = 2.0f;
        ev.shape = ShapeSpot;
        ResultBlock& b = model.blocks[e];
        b.eventIdx = e;
        b.filepath = paths[static_cast<size_t>(e % kProjectSources)];
        b.name = fs::path(b.filepath).stem().string();
        b.startTime = ev.time;
        b.duration = 2.0f;
        b.weight = 0.5f;
    }
    model.totalDuration = static_cast<float>(kProjectEvents + 10);
    model.hasBlocks = true;
    ProjectSaveInputs inputs;
    inputs.model = &model;
    const std::string path = (folder / "Idle" / "Idle.qxproj").string();
    return WriteProjectFile(path, inputs) ? path : std::string();
}

pid_t StartJack(const std::string& name) {
    const char* jackd = "/usr/bin/jackd";
    if (access(jackd, X_OK) != 0) return -1;
    pid_t pid = Spawn({jackd, "-r", "-n", name, "-d", "dummy", "-r", std::to_string(kJackRate), "-p",
                       std::to_string(kJackPeriod)},
                      true);
    Sleep(2);
    return pid;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each case as it is measured
    if (!std::getenv("DISPLAY")) {
        std::printf("no display: run under xvfb-run -a\n");
        return 1;
    }
    std::string program = argc > 1 ? argv[1] : (fs::canonical("/proc/self/exe").parent_path().parent_path() / "tessaloom").string();
    // A private set of folders, so no real session or settings are touched.
    std::string tmpl = (fs::temp_directory_path() / "tl-idle-XXXXXX").string();
    std::string root = mkdtemp(tmpl.data());
    for (const char* sub : {"data", "run", "config", "home", "work"}) fs::create_directories(root + "/" + sub);
    fs::permissions(root + "/run", fs::perms::owner_all);
    for (const char* v : {"LOCALAPPDATA", "APPDATA", "USERPROFILE"}) unsetenv(v);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("HOME", (root + "/home").c_str(), 1);
    // Machines without a sound card have no default device: make it the null device.
    if (access("/dev/snd", F_OK) != 0) std::ofstream(root + "/home/.asoundrc") << "pcm.!default { type null }\n";
    const std::string jackName = "tessaloom-idle-" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", jackName.c_str(), 1);
    const std::string project = WriteProject(root + "/work");
    if (project.empty()) {
        std::printf("could not write the project\n");
        return 1;
    }

    pid_t reference = Spawn({"/bin/sh", "-c", "while :; do sleep 0.1; done"}, false);
    const Figures ref = Measure(reference, kSettleSeconds);
    std::printf("%-40s cpu %6.2f %% of one core, %6.1f wake-ups/s\n", "reference (sleep 0.1 loop)", ref.cpu,
                ref.wakes());
    Stop(reference);

    bool met = true;
    for (const char* api : {"alsa", "jack"}) {
        pid_t jack = -1;
        if (std::string(api) == "jack" && (jack = StartJack(jackName)) < 0) {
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
            const Figures drawing = Measure(drawingPid, settle);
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
                counting = Measure(countingPid, settle);
                Stop(countingPid);
            }
            const std::string what = std::string("idle window, ") + (jack > 0 ? "Jack" : "ALSA default") +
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
