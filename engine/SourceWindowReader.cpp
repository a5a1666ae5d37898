/*
 * Gives analysis code sample access to a paged source through a small least-recently-used set of
 * pages held by each reader, and builds silence trimming and window features on top of it. A
 * sample read goes to the last page used, then to the reader's slots, and only then to the pool or
 * the page cache. Feature rows are measured in slices that may run on several threads, each
 * writing its own rows, and are normalised together at the end.
 */
#include "engine/SourceWindowReader.h"

#include <algorithm>

#include "library/PageLoaderPool.h"

// length is taken from the member, because s has been moved from by then; source is declared
// before length and so is already set.
SourceWindowReader::SourceWindowReader(std::shared_ptr<Paged::Source> s, PageLoaderPool* p)
    : source(std::move(s)), pool(p), length(source ? source->outputFrames : 0) {}

const Paged::Page* AnalysisWindowOf(SourceWindowReader& reader, int32_t p) {
    // No stamp is needed on this path: the last page already carries the newest one.
    if (p == reader.lastPageIndex) return reader.lastPage;
    size_t slot = std::find(reader.slotPages.begin(), reader.slotPages.end(), p) - reader.slotPages.begin();
    if (slot == reader.slotPages.size()) {
        const size_t capacity = reader.pool ? kReaderPagesWithPool : kReaderPagesAlone;
        if (reader.slotPages.size() < capacity) {
            reader.slotPages.push_back(p);
            reader.slotData.emplace_back();
            reader.slotStamps.push_back(0);
        } else {
            // All slots are taken, so the one with the oldest stamp is reused. Its page may be
            // freed, which ends the life of pointers handed out for it earlier.
            slot = std::min_element(reader.slotStamps.begin(), reader.slotStamps.end()) - reader.slotStamps.begin();
        }
        reader.slotPages[slot] = p;
        // The pool is asked by page index alone, so it must serve this reader's source. A null
        // page is kept in its slot like any other and is not requested again until the slot is
        // reused.
        reader.slotData[slot] = reader.pool ? reader.pool->GetPage(p)
                                            : AnalysisPageOf(GetPageCache(), reader.source, p, false);
    }
    reader.slotStamps[slot] = ++reader.useCounter;
    reader.lastPageIndex = p;
    reader.lastPage = reader.slotData[slot].get();
    return reader.lastPage;
}

void ReadWindowSamples(SourceWindowReader& reader, int64_t from, int64_t count, float* out) {
    for (int64_t k = 0; k < count; ++k) out[k] = ReadWindowSample(reader, from + k);
}

void TrimSilenceCached(SourceWindowReader& reader, int rate, int64_t& start, int64_t& end) {
    const int64_t length = reader.length;
    const int32_t w = TrimWindowLength(rate);
    // A tail shorter than w goes unmeasured: length 250 with w 100 gives windows at 0 and 100. A
    // source shorter than w still gets one window, cut to its length.
    const int64_t n = std::max<int64_t>(1, length / w);
    std::vector<double> levels(n);
    std::vector<float> block(w);
    for (int64_t i = 0; i < n; ++i) {
        const int64_t from = i * w;
        const int64_t count = std::max<int64_t>(0, std::min(length, from + w) - from);
        ReadWindowSamples(reader, from, count, block.data());
        levels[i] = WindowRms(block.data(), count);
    }
    TrimFromLevels(levels, w, length, rate, start, end);
}

void MeasureWindowFeaturesPaged(SourceWindowReader& reader, const WindowRowLayout& layout,
                                std::vector<WindowFeatures>& rows, int32_t first, int32_t last) {
    WindowSpectrum spectrum;
    std::vector<float> block(layout.window);
    for (int32_t i = first; i < last; ++i) {
        const int64_t position = layout.start + int64_t(i) * layout.hop;
        const int32_t m = WindowSampleCount(layout, i);
        ReadWindowSamples(reader, position, m, block.data());
        // Positions are stored in 32 bits, so the source must be short enough for them to fit.
        rows[i] = MeasureWindowSamples(block.data(), m, static_cast<int32_t>(position), &spectrum);
    }
}

namespace detail {
void AnalyseSourceWindowsPagedOn(int threads, SourceWindowReader& reader, int rate, int64_t start, int64_t end,
                                 int32_t& hop, int32_t& window, std::vector<WindowFeatures>& rows) {
    const WindowRowLayout layout = LayOutWindowRow(rate, std::clamp<int64_t>(start, 0, reader.length),
                                                   std::clamp<int64_t>(end, 0, reader.length));
    hop = layout.hop;
    window = layout.window;
    // Sized before the slices start, since they write to their rows by index and must not find the
    // vector moving.
    rows.assign(layout.count, WindowFeatures{});
    RunWindowSlices(layout.count, threads, [&](int32_t first, int32_t last) {
        // The slice that begins at row 0 uses the caller's reader. The others open their own,
        // because two threads sharing slots would corrupt them.
        if (first == 0) {
            MeasureWindowFeaturesPaged(reader, layout, rows, first, last);
            return;
        }
        SourceWindowReader own(reader.source, reader.pool);
        MeasureWindowFeaturesPaged(own, layout, rows, first, last);
    });
    // Needs the complete row, so it has to come after every slice has been measured.
    NormaliseWindowRow(rows);
}
}  // namespace detail

void AnalyseSourceWindowsPaged(SourceWindowReader& reader, int rate, int64_t start, int64_t end, int32_t& hop,
                               int32_t& window, std::vector<WindowFeatures>& rows) {
    const WindowRowLayout layout = LayOutWindowRow(rate, std::clamp<int64_t>(start, 0, reader.length),
                                                   std::clamp<int64_t>(end, 0, reader.length));
    // The layout above serves only to pick the thread count; the callee lays the row out again
    // from the same clamped range.
    detail::AnalyseSourceWindowsPagedOn(WindowThreadCount(layout.count), reader, rate, start, end, hop, window,
                                        rows);
}
