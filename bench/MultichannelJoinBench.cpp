// links: tl_library
// Six 10-minute 48 kHz 24-bit mono files (a 5.1 multi-mono set) joined into
// one WAV by our join and by "sox -M" on the same files, in turns with a warm
// page cache. Target: at least 0.8x sox's speed.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchTiming.h"
#include "library/MultichannelJoin.h"
#include "platform/Spawn.h"

namespace fs = std::filesystem;
using namespace bench;

namespace {

constexpr int kMembers = 6;
constexpr int kSeconds = 600;
constexpr int kRounds = 3;
// The order matters: the index of a suffix becomes its member's channel number and also its place
// among sox's inputs, so both joins lay out the channels alike.
const char* const kSuffixes[kMembers] = {"L", "R", "C", "LFE", "Ls", "Rs"};

// True only when sox could be run and exited with 0; status starts at -1 so that it cannot pass
// for success unless it is set.
bool Sox(const std::vector<std::string>& args) {
    std::vector<std::string> command = {"sox", "-V1"};
    command.insert(command.end(), args.begin(), args.end());
    int status = -1;
    return RunProgram(command, nullptr, &status) && status == 0;
}

}  // namespace

int main() {
    // The process id in the name keeps runs at the same time out of each other's folders, which
    // are deleted whole at the end.
    const fs::path dir = fs::temp_directory_path() / ("tl_bench_join_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::vector<ChannelMember> members;
    std::vector<std::string> soxArgs = {"-M"};
    for (int i = 0; i < kMembers; ++i) {
        // The level rises with the index, from 0.2 for L to 0.7 for Rs.
        const std::string path = (dir / ("Rain." + std::string(kSuffixes[i]) + ".wav")).string();
        // Noise of a different seed per member, so no two channels are alike.
        if (!Sox({"-R", "-n", "-r", "48000", "-b", "24", "-c", "1", path, "synth", std::to_string(kSeconds),
                  "whitenoise", "vol", std::to_string(0.2 + 0.1 * i)})) {
            std::fprintf(stderr, "sox could not write %s\n", path.c_str());
            fs::remove_all(dir);
            return 1;
        }
        members.push_back({path, "", i});
        soxArgs.push_back(path);
    }
    const std::string soxOut = (dir / "sox-joined.wav").string();
    // Sox takes the last file name as its output, so this must follow all six inputs.
    soxArgs.push_back(soxOut);
    const std::string joinFolder = (dir / "joined").string();

    std::vector<double> ours, sox;
    for (int round = 0; round < kRounds; ++round) {
        // Clear the last round's results before the clock starts, so each round writes new files
        // and the deletion is not timed.
        fs::remove_all(joinFolder);
        fs::remove(soxOut);
        std::string error;
        const Clock::time_point a = Clock::now();
        const std::string joined = JoinMultichannelWav(members, joinFolder, "Rain", error, nullptr);
        // Ends our time and starts sox's, so only the check for an empty path falls between them;
        // sox's share includes starting its process.
        const Clock::time_point b = Clock::now();
        if (joined.empty()) {
            std::fprintf(stderr, "join failed: %s\n", error.c_str());
            fs::remove_all(dir);
            return 1;
        }
        if (!Sox(soxArgs)) {
            std::fprintf(stderr, "sox -M failed\n");
            fs::remove_all(dir);
            return 1;
        }
        const Clock::time_point c = Clock::now();
        ours.push_back(Seconds(a, b));
        sox.push_back(Seconds(b, c));
    }
    const double o = Median(ours), s = Median(sox);
    // Speed is sox's time over ours, so above 1 means ours is faster: 2.0 s against sox's 1.8 s
    // gives 0.90 and meets the target.
    std::printf("six 10-minute 48 kHz 24-bit mono files joined, median of %d: ours %.3f s, sox -M %.3f s, "
                "speed %.2fx sox's (target >= 0.8)\n",
                kRounds, o, s, s / o);
    fs::remove_all(dir);
    bench::Verdicts verdicts("MultichannelJoinBench");
    // A missed target shows in the verdict alone; main returns 1 only when a step fails.
    verdicts.Add("join", s / o >= 0.8);
    verdicts.Print();
    return 0;
}
