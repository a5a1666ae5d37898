/*
 * Provides the uid counter and the source hash of a layer.
 */
#include "core/ResultBlock.h"

#include <string_view>

#include "core/Hash.h"

std::atomic<int32_t> g_blockUidCounter{1};

int32_t ResultBlock::SourceFileName() const {
    std::string_view key = fileId;
    if (key.empty()) {
        key = filepath;
        const size_t slash = key.find_last_of("/\\");
        if (slash != std::string_view::npos) key.remove_prefix(slash + 1);
    }
    const uint32_t h = HashBytesFnv1a32(kFnv1a32OffsetBasis, key.data(), key.size());
    // Clearing the top bit keeps the result non-negative; the same key gives the same number in
    // every run.
    return static_cast<int32_t>(h & 0x7fffffffu);
}
