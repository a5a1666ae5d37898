// links: tl_platform
// An idle main window for 10 s: processor time and wake-ups of the whole
// program, beside a child that does nothing but sleep in 100 ms steps (the
// least an event loop with 100 ms waits can cost). Needs a display: run it
// as `xvfb-run -a out/bench/bench_IdleWindowBench [path/to/tessaloom]`.
// Targets: under 3 % of one core, at most 12 wake-ups a second.
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;
namespace fs = std::filesystem;

namespace {

constexpr int kSettleSeconds = 4;
constexpr int kMeasureSeconds = 10;
constexpr double kCpuLimitPercent = 3.0;
constexpr double kWakeLimitPerSecond = 12.0;

struct Usage {
    double cpuSeconds = 0.0;
    long switches = 0;       // every thread, the GL driver's workers included
    long mainSwitches = 0;   // the interface thread: the loop's own wake-ups
};

long Switches(const fs::path& status) {
    std::ifstream in(status);
    std::string line;
    long n = 0;
    while (std::getline(in, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
            n += std::atol(line.substr(line.find(':') + 1).c_str());
    return n;
}

Usage Read(pid_t pid) {
    Usage u;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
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
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(tasks, ec)) u.switches += Switches(task.path() / "status");
    u.mainSwitches = Switches(fs::path(tasks) / std::to_string(pid) / "status");
    return u;
}

pid_t Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

void Measure(const char* what, pid_t pid) {
    timespec settle{kSettleSeconds, 0};
    nanosleep(&settle, nullptr);
    Usage a = Read(pid);
    timespec span{kMeasureSeconds, 0};
    nanosleep(&span, nullptr);
    Usage b = Read(pid);
    double cpu = 100.0 * (b.cpuSeconds - a.cpuSeconds) / kMeasureSeconds;
    double wakes = static_cast<double>(b.switches - a.switches) / kMeasureSeconds;
    double mainWakes = static_cast<double>(b.mainSwitches - a.mainSwitches) / kMeasureSeconds;
    std::printf("%-28s cpu %5.2f %% of one core, %5.1f wake-ups/s on the interface thread, %5.1f in all\n", what,
                cpu, mainWakes, wakes);
}

void Stop(pid_t pid) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY")) {
        std::printf("no display: run under xvfb-run -a\n");
        return 1;
    }
    std::string program = argc > 1 ? argv[1] : (fs::canonical("/proc/self/exe").parent_path().parent_path() / "tessaloom").string();
    // A private set of folders, so no real session or settings are touched.
    std::string tmpl = (fs::temp_directory_path() / "tl-idle-XXXXXX").string();
    std::string root = mkdtemp(tmpl.data());
    for (const char* sub : {"data", "run", "config", "home"}) fs::create_directories(root + "/" + sub);
    fs::permissions(root + "/run", fs::perms::owner_all);
    for (const char* v : {"LOCALAPPDATA", "APPDATA", "USERPROFILE"}) unsetenv(v);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("HOME", (root + "/home").c_str(), 1);

    pid_t reference = Spawn({"/bin/sh", "-c", "while :; do sleep 0.1; done"});
    Measure("reference (sleep 0.1 loop)", reference);
    Stop(reference);

    pid_t window = Spawn({program});
    if (window < 0) {
        std::printf("could not start %s\n", program.c_str());
        return 1;
    }
    Measure("idle window", window);
    Stop(window);
    fs::remove_all(root);
    std::printf("targets: under %.0f %% of one core, at most %.0f wake-ups/s\n", kCpuLimitPercent,
                kWakeLimitPerSecond);
    return 0;
}
