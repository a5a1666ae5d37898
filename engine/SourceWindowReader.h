#pragma once
// Reading a paged source sample by sample for analysis, without growing the
// playback cache: each reader keeps a few pages of its own, fetched through a
// page loader pool when it has one, else straight from the page cache without
// installing them. The paged forms of the silence trimming and the window
// features read through it.
#include <cstdint>
#include <memory>
#include <vector>

#include "build/SourceWindows.h"
#include "library/PagedSource.h"

struct PageLoaderPool;

constexpr size_t kReaderPagesWithPool = 4;
constexpr size_t kReaderPagesAlone = 48;

// One per thread: its slots are not locked.
struct SourceWindowReader {
    std::shared_ptr<Paged::Source> source;
    PageLoaderPool* pool = nullptr;
    std::vector<int32_t> slotPages;
    std::vector<std::shared_ptr<Paged::Page>> slotData;
    std::vector<uint64_t> slotStamps;
    uint64_t useCounter = 0;
    int32_t lastPageIndex = -1;
    const Paged::Page* lastPage = nullptr;
    int64_t length = 0;  // the source's sample count

    SourceWindowReader() = default;
    SourceWindowReader(std::shared_ptr<Paged::Source> source, PageLoaderPool* pool);
};

// Page index of the reader's source (valid while the reader holds it), or null.
const Paged::Page* AnalysisWindowOf(SourceWindowReader& reader, int32_t pageIndex);

// Sample i of channel 0; 0 outside the source or in a page that cannot be had.
inline float ReadWindowSample(SourceWindowReader& reader, int64_t i) {
    if (i < 0 || i >= reader.length) return 0.0f;
    const int32_t p = static_cast<int32_t>(i >> Paged::kPageShift);
    const Paged::Page* page = p == reader.lastPageIndex ? reader.lastPage : AnalysisWindowOf(reader, p);
    return page ? page->samples[i & Paged::kPageOffsetMask] : 0.0f;
}
// Samples [from, from + count) of channel 0 into out.
void ReadWindowSamples(SourceWindowReader& reader, int64_t from, int64_t count, float* out);

// The sounding part [start, end) of the reader's source.
void TrimSilenceCached(SourceWindowReader& reader, int rate, int64_t& start, int64_t& end);
// Measures rows first .. last - 1 of the row laid out over the reader's source.
void MeasureWindowFeaturesPaged(SourceWindowReader& reader, const WindowRowLayout& layout,
                                std::vector<WindowFeatures>& rows, int32_t first, int32_t last);
// The window row over [start, end); every extra thread reads through a reader
// of its own over the same source and pool.
void AnalyseSourceWindowsPaged(SourceWindowReader& reader, int rate, int64_t start, int64_t end, int32_t& hop,
                               int32_t& window, std::vector<WindowFeatures>& rows);

namespace detail {
void AnalyseSourceWindowsPagedOn(int threads, SourceWindowReader& reader, int rate, int64_t start, int64_t end,
                                 int32_t& hop, int32_t& window, std::vector<WindowFeatures>& rows);
}  // namespace detail
