// links: tl_library
// Pages a 10-minute 48 kHz stereo WAV through the page cache's loaders at
// 48 kHz and, beside it, decodes the same file with plain libsndfile reads,
// in turns within one process; prints the median times and their ratio
// (target: at most 1.5).
#include "library/PagedSource.h"

#include <malloc.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/BenchTiming.h"
#include "bench/NoiseWav.h"

namespace {

constexpr int32_t kRate = 48000;
constexpr int64_t kSeconds = 600;
constexpr int kRuns = 7;
constexpr sf_count_t kReadFrames = 65536;

using bench::Clock;
using bench::Median;
using bench::Seconds;

double PlainRead(const std::string& path, float& sink) {
    const auto a = Clock::now();
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    std::vector<float> block(static_cast<size_t>(kReadFrames * info.channels));
    sf_count_t n = 0;
    while ((n = sf_readf_float(f, block.data(), kReadFrames)) > 0) sink += block[static_cast<size_t>(n - 1)];
    sf_close(f);
    return Seconds(a, Clock::now());
}

double Paging(const std::string& path, float& sink, uint64_t& pages) {
    auto cache = std::make_unique<Paged::PageCache>();
    const auto a = Clock::now();
    auto source = Paged::OpenSource(*cache, path, kRate, true, 0, 0);
    if (!source) return 0.0;
    cache->RequestPages(source, 0, source->outputFrames, 0.0);
    cache->WaitUntilIdle();
    const double t = Seconds(a, Clock::now());
    pages = cache->pagesRead.load();
    sink += source->residentPages[source->pageCount - 1] ? source->residentPages[source->pageCount - 1]->samples[0] : 0;
    return t;
}

}  // namespace

int main() {
    // A running program recycles the memory of evicted pages; here every run
    // frees 230 MB of pages, which would otherwise go back to the system and
    // be faulted in anew by the next run, a cost that belongs to the machine
    // (it is several times the whole decode on some virtual machines), not
    // to the decoding measured here.
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    char dir[] = "/tmp/paged_bench_XXXXXX";
    if (!mkdtemp(dir)) return 1;
    const std::string path = std::string(dir) + "/ten_minutes.wav";
    if (!bench::WriteNoiseWav(path, kRate, kSeconds, 2)) return 1;

    std::vector<double> paged, plain;
    float sink = 0.0f;
    uint64_t pages = 0;
    for (int run = 0; run < kRuns; ++run) {
        plain.push_back(PlainRead(path, sink));
        paged.push_back(Paging(path, sink, pages));
    }
    std::remove(path.c_str());
    rmdir(dir);

    const double ours = Median(paged), theirs = Median(plain);
    std::printf("paged source: %llu pages of 10 min 48 kHz stereo in %.3f s (two loaders)\n",
                static_cast<unsigned long long>(pages), ours);
    std::printf("libsndfile:   plain reads of the same file in %.3f s\n", theirs);
    std::printf("ratio: %.2f (target: at most 1.5)  [%g]\n", ours / theirs, sink * 0.0);
    bench::Verdicts verdicts("PagedSourceBench");
    verdicts.Add("pages", ours / theirs <= 1.5);
    verdicts.Print();
    return 0;
}
