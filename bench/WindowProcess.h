#pragma once
// The program's window run as its own process for the window benchmarks:
// private folders and settings, a project to open, and what every thread of
// the process costs (processor time and wake-ups, from /proc).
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
#include "bench/NoiseWav.h"
#include "project/Prefs.h"
#include "project/ProjectFile.h"

extern char** environ;

namespace bench {

namespace fs = std::filesystem;

inline constexpr int kProjectEvents = 200;
inline constexpr int kProjectSources = 10;
inline constexpr int kSourceSeconds = 3;
inline constexpr int kProjectRate = 48000;
inline constexpr const char* kSoftwareRasterThread = "llvmpipe-";
inline constexpr double kShownCpuPercent = 0.05;  // threads below both are not listed
inline constexpr double kShownWakesPerSecond = 0.5;

struct ThreadUsage {
    std::string name;
    double cpuSeconds = 0.0;  // schedstat: time on a processor
    long wakeUps = 0;         // voluntary switches: each sleep ends in one wake-up
};

struct Usage {
    double cpuSeconds = 0.0;  // the process, threads that ended included
    std::map<int, ThreadUsage> threads;
};

inline std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline ThreadUsage ReadThread(const fs::path& task) {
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

inline Usage Read(pid_t pid) {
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

inline pid_t Spawn(const std::vector<std::string>& args, bool quiet) {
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

inline void Sleep(int seconds) {
    timespec span{seconds, 0};
    while (nanosleep(&span, &span) != 0) {
    }
}

enum class ThreadGroup { Program, AudioPeriod, SoftwareRenderer };

inline ThreadGroup GroupOf(const std::string& name) {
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

// Lets the program settle, then counts what it costs for measureSeconds.
inline Figures Measure(pid_t pid, int settleSeconds, int measureSeconds = 10) {
    Sleep(settleSeconds);
    const Usage a = Read(pid);
    Sleep(measureSeconds);
    const Usage b = Read(pid);
    Figures f;
    f.cpu = 100.0 * (b.cpuSeconds - a.cpuSeconds) / measureSeconds;
    f.threads = b.threads.size();
    for (const auto& [tid, now] : b.threads) {
        auto before = a.threads.find(tid);
        const ThreadUsage start = before == a.threads.end() ? ThreadUsage{} : before->second;
        Row r{tid, now.name, 100.0 * (now.cpuSeconds - start.cpuSeconds) / measureSeconds,
              static_cast<double>(now.wakeUps - start.wakeUps) / measureSeconds};
        const int g = static_cast<int>(GroupOf(r.name));
        f.groupCpu[g] += r.cpu;
        f.groupWakes[g] += r.wakes;
        f.rows.push_back(r);
    }
    std::sort(f.rows.begin(), f.rows.end(), [](const Row& x, const Row& y) { return x.cpu + x.wakes > y.cpu + y.wakes; });
    return f;
}

inline void PrintRows(const Figures& f, pid_t pid, const char* heading) {
    std::printf("    %s\n", heading);
    for (const Row& r : f.rows) {
        if (r.cpu < kShownCpuPercent && r.wakes < kShownWakesPerSecond) continue;
        std::printf("      %-16s %s cpu %6.2f %%, %6.1f wake-ups/s\n", r.name.c_str(),
                    r.tid == pid ? "(interface)" : "           ", r.cpu, r.wakes);
    }
}

inline void Stop(pid_t pid) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// Writes the settings the program reads at start: which audio back-end to use.
inline void WriteSettings(const std::string& api) {
    Preferences& prefs = GetPreferences();
    prefs.audioApi = api;
    prefs.audioDevice.clear();
    SavePrefs();
}

// A project of 200 events of one layer each on short noise files, named
// `name`, with a picture when videoPath is given.
inline std::string WriteProject(const fs::path& folder, const std::string& name = "Idle",
                                const std::string* videoPath = nullptr) {
    fs::create_directories(folder / "sources");
    std::vector<std::string> paths;
    for (int f = 0; f < kProjectSources; ++f) {
        paths.push_back((folder / "sources" / ("noise_" + std::to_string(f) + ".wav")).string());
        if (!WriteNoiseWav(paths.back(), kProjectRate, kSourceSeconds, 2)) return {};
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
    inputs.videoPath = videoPath;
    const std::string path = (folder / name / (name + ".qxproj")).string();
    return WriteProjectFile(path, inputs) ? path : std::string();
}

// The program to run: the first argument, else the build's own beside the
// bench folder. Empty, with a note, when there is no display to run it on.
inline std::string ProgramToRun(int argc, char** argv) {
    if (!std::getenv("DISPLAY")) {
        std::printf("no display: run under xvfb-run -a\n");
        return {};
    }
    if (argc > 1) return argv[1];
    return (fs::canonical("/proc/self/exe").parent_path().parent_path() / "tessaloom").string();
}

// A private set of folders, so no real session or settings are touched; the
// environment points there. Machines without a sound card get the null
// device as ALSA's default. Returns the root, removed by the caller.
inline std::string UsePrivateFolders(const char* prefix) {
    std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    std::string root = mkdtemp(tmpl.data());
    for (const char* sub : {"data", "run", "config", "home", "work"}) fs::create_directories(root + "/" + sub);
    fs::permissions(root + "/run", fs::perms::owner_all);
    for (const char* v : {"LOCALAPPDATA", "APPDATA", "USERPROFILE"}) unsetenv(v);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("HOME", (root + "/home").c_str(), 1);
    if (access("/dev/snd", F_OK) != 0) std::ofstream(root + "/home/.asoundrc") << "pcm.!default { type null }\n";
    return root;
}

}  // namespace bench
