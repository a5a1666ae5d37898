#pragma once
// The one-line description of what a library holds ("1,204 files, low-end and
// bright, mostly transient, medium, Door, Impact, Wood"), its channel layout
// counts and the short names of layout codes.
#include "library/LibraryFile.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

constexpr int kMaxSummaryNames = 6;

// Word -> occurrences, for the name part of a summary.
using SummaryCountTable = std::unordered_map<std::string, int32_t>;

struct SummaryWordTables {
    SummaryCountTable ucs;    // words that are UCS synonyms
    SummaryCountTable other;  // every other counted word
};

// Recomputes summary, summaryWords and summaryLayouts.
void SummariseLibrary(SFXLibrary& library);
// Recomputes summaryLayouts ("120 mono, 30 stereo, 2 5.1, 1 multi").
void SummariseChannelLayouts(SFXLibrary& library);
// "mono", "stereo", "LCR", "quad", "5.0", "5.1", "7.1", "7.1.2", "7.1.4",
// "ambisonic", or "<channels>ch" for any other code.
std::string ChannelLayoutName(int code, int channels);
// Counts the words of text of three bytes or more that are neither stop words
// nor hold a digit.
void AddSummaryWords(std::string_view text, SummaryWordTables& tables);
// The table's entries by count, highest first, cut to k (ties in no set order).
std::vector<std::pair<std::string, int32_t>> TopCounts(const SummaryCountTable& table, int k);

namespace detail {
// 999, 1,000, 1,234,567.
std::string FormatFileCount(int64_t count);
}  // namespace detail
