#pragma once
// Byte edits of a session image that keep it whole: every enclosing block's
// size, the index pointer and every block offset the index stores follow the
// edit, and the tree is checked against the result before anything changes.
// The index block's records: reading, checking, writing and replacing them.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "protools/PtxFile.h"

namespace Ptx {

// Replaces removed bytes at offset by bytes. parent 0: the innermost block
// covering the range receives the edit; otherwise the block at that offset.
struct Splice {
    uint32_t offset = 0;
    uint32_t removed = 0;
    std::vector<uint8_t> bytes;
    uint32_t parent = 0;
};

// A place in the image that stores a block offset for the index.
struct IndexRef {
    uint32_t at = 0;
    uint32_t target = 0;
    uint16_t childType = 0;  // 0, or a content type the target must have among its children
};

struct IxStep {
    uint16_t contentType = 0;
    uint32_t parent = 0;  // kNoStepParent on the first step
    uint8_t flag = 0;
    uint32_t value = 0;
};

struct IxRecord {
    std::vector<IxStep> steps;
    std::vector<std::vector<uint32_t>> entries;
};

constexpr uint32_t kMinSpliceOffset = 29;
constexpr uint32_t kNoStepParent = 0xFFFFFFFFu;
constexpr uint32_t kMaxIndexRecords = 100000;
constexpr uint32_t kMaxRecordSteps = 16;
constexpr uint32_t kMaxRecordEntries = 1000000;
constexpr uint32_t kMaxEntryOffsets = 16383;
constexpr uint8_t kEntryMarker = 0x01;
constexpr uint32_t kStepBytes = 11;
constexpr uint32_t kEntryFixedBytes = 11;
constexpr uint32_t kEntryTrailBytes = 6;
constexpr uint32_t kMaxBlockSizeField = 0x7FFFFFFFu;

// Every ApplySplices call of the process and the time it took, so the
// benchmarks can say what share of an edit the splices are.
struct SpliceTotals {
    std::atomic<uint64_t> calls{0};
    std::atomic<uint64_t> nanoseconds{0};
};
SpliceTotals& GetSpliceTotals();

// All or nothing: on false, error says why and image and tree are untouched.
// expectedBlocks > 0: the inserted bytes hold exactly that many whole new
// blocks, which join the tree.
bool ApplySplices(File& session, std::vector<Splice> splices, int expectedBlocks);

// The top-level index block named by bytes 27-30, or null.
const Block* IndexBlock(const File& session);
bool ReadIndexRecords(const File& session, std::vector<IxRecord>& records);
// The index body; empty when a record is outside the layout's limits.
std::vector<uint8_t> WriteIndexRecords(const std::vector<IxRecord>& records);
// Whether the records keep the layout's limits; the reason on false.
bool IndexRecordsFitLayout(const std::vector<IxRecord>& records, std::string* why);
bool IndexRecordsHold(const File& session, const std::vector<IxRecord>& records, std::string* why);
bool RewriteIndex(File& session, const std::vector<IxRecord>& records);

std::vector<IndexRef> IndexRefs(const File& session);
bool IndexRefsFromRecords(const File& session, std::vector<IndexRef>& refs);
// The scan that finds the stored offsets of an index whose records do not read.
std::vector<IndexRef> IndexRefsByScan(const File& session);

uint32_t SplicedOffset(const std::vector<Splice>& splices, uint32_t oldOffset);
void CoveringBlocks(const std::vector<Block>& blocks, uint32_t start, uint32_t end,
                    std::vector<const Block*>& path);

}  // namespace Ptx
