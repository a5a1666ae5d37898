#pragma once
// The records by which a session knows its tracks (the track list with its
// two groups of rows, track records, channel records, playlists, track
// subtrees) and the small readers, searches and splice builders the track
// operations share. Nothing here changes a session.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "protools/PtxFile.h"
#include "protools/PtxSplice.h"

namespace Ptx {

// Content types of the track records.
constexpr uint16_t kTrackListType = 0x2519;
constexpr uint16_t kTrackRowType = 0x251A;
constexpr uint16_t kTrackRecordListType = 0x1015;
constexpr uint16_t kTrackRecordType = 0x1014;
constexpr uint16_t kChannelListType = 0x1054;
constexpr uint16_t kChannelRecordType = 0x1052;
constexpr uint16_t kPlaylistListType = 0x2107;
constexpr uint16_t kPlaylistType = 0x210B;
constexpr uint16_t kTrackSubtreeListType = 0x2624;
constexpr uint16_t kAudioSubtreeType = 0x261C;
constexpr uint16_t kFolderSubtreeType = 0x263B;
constexpr uint16_t kElementPoolType = 0x261B;
constexpr uint16_t kTrackViewRecordType = 0x2015;
constexpr uint16_t kNameHolderType = 0x2619;

// Track kinds of a track list entry.
constexpr uint16_t kAudioTrackKind = 0;
constexpr uint16_t kOtherFolderKind = 2;
constexpr uint16_t kBasicFolderKind = 11;

// The tag that precedes every object ID a record stores.
constexpr uint32_t kObjectIdTag = 42;
constexpr size_t kObjectIdBytes = 8;
constexpr uint32_t kMaxTrackNameBytes = 255;

// Body offsets of the track list, the playlist list and the names.
constexpr uint32_t kTrackListAFieldAt = 10;      // u32 A, then A u16
constexpr uint32_t kMaxTrackListA = 4096;
constexpr uint32_t kTrackRowNameAt = 2;
constexpr uint32_t kChannelRecordNameAt = 0;
constexpr uint32_t kPlaylistNameAt = 4;
constexpr uint32_t kPlaylistCountAt = 9;         // in the playlist list
constexpr uint32_t kEmptyPlaylistListSize = 15;

// Track record (block bytes of a copy) and element pool limits.
constexpr uint32_t kTrackRecordNameLengthAt = 9;
constexpr uint32_t kMaxTrackChannels = 8;
constexpr uint32_t kMaxTrackRecordExtra = 64;  // N and M
constexpr uint32_t kElementPoolFirstItem = 43;
constexpr uint32_t kElementPoolLastItem = 82;
constexpr uint32_t kElementPoolSpan = kElementPoolLastItem - kElementPoolFirstItem;

// Track list entry layout, L = name length.
constexpr uint32_t kTrackEntryNameAt = 2;
constexpr uint32_t kTrackEntryIdTagAfterName = 12;    // + L
constexpr uint32_t kTrackEntryRowAfterName = 24;      // + L
constexpr uint32_t kTrackEntryFixedBytes = 27;        // + L
constexpr uint32_t kTrackEntryMinBeforeChild = 6;     // kind and name length

// A track's 8-byte object ID: a u32 stamp, then a u32 random part.
using ObjectId = std::array<uint8_t, kObjectIdBytes>;

// One entry of a session's track list.
struct SessionTrackEntry {
    uint32_t start = 0;  // image position of the entry's first byte
    uint32_t end = 0;    // just past the entry
    uint32_t idTag = 0;  // position of the u32 42 before the track's object ID
    uint16_t kind = 0;
    std::string name;
};

// First top-level block of that content type, or null.
const Block* TopBlockOfType(const File& session, uint16_t contentType);
// Last top-level block of that content type, or null.
const Block* LastTopBlockOfType(const File& session, uint16_t contentType);

// Parses the entries of a track list block and checks the whole layout of the
// list and its two groups of rows; false on any departure.
bool ReadTrackList(const File& session, const Block& trackList, std::vector<SessionTrackEntry>& entries);

// The 8 image bytes at position; all zero when they do not fit the image.
ObjectId ReadObjectId(const File& session, uint32_t position);
// The ID a track record stores: the random part increased by 1.
ObjectId ObjectIdPlusOne(const ObjectId& id);
// The ID with delta added to its second u32.
ObjectId ObjectIdPlus(const ObjectId& id, uint32_t delta);
std::vector<uint8_t> ObjectIdBytes(const ObjectId& id);
// The object ID as listings store it: the u32 tag, then the ID.
std::vector<uint8_t> TaggedObjectId(const ObjectId& id);

// The block's bytes from its marker to its end.
std::vector<uint8_t> CopyBlockBytes(const File& session, const Block& block);
bool ImageContains(const File& session, const std::vector<uint8_t>& bytes);
// Replaces every non-overlapping occurrence found scanning from the front;
// returns how many.
size_t ReplaceAllBytes(std::vector<uint8_t>& bytes, const std::vector<uint8_t>& from, const std::vector<uint8_t>& to);
// The length-prefixed text at body offset k; empty when its length is 256 or
// more or it does not end inside the block.
std::string ReadBlockString(const File& session, const Block& block, uint32_t k);
// The length-prefixed text of at most 255 bytes at image position, ending by
// end; false, text untouched, when it does not.
bool ReadTextAt(const std::vector<uint8_t>& image, uint64_t position, uint64_t end, std::string& text);
// Every body position where the text, length-prefixed, begins, leaving out
// runs that overlap a child block.
std::vector<uint32_t> FindNameInBlock(const File& session, const Block& block, const std::string& text);

// Ordinal of child among the block's children of that content type; -1 when absent.
int ChildOrdinal(const Block& block, uint16_t contentType, const Block* child);
// The n-th last child of that content type (0 = the last), or null.
const Block* NthLastChild(const Block& block, uint16_t contentType, size_t n);
// Where a first child goes: the first child's offset, or past a u32 count
// at body offset 0.
uint32_t ChildInsertPoint(const Block& block);
size_t CountChildren(const Block& block, uint16_t contentType);

// Replaces the u32 at position by value followed by extra; the innermost
// block covering it receives the edit.
void PushReplaceU32(std::vector<Splice>& splices, uint32_t position, uint32_t value,
                    const std::vector<uint8_t>& extra = {});
// Inserts bytes at position into block.
void PushInsert(std::vector<Splice>& splices, uint32_t position, const std::vector<uint8_t>& bytes,
                const Block& block);
// The splice that puts bytes in place of start .. end; parent as in Splice.
Splice ReplacementSplice(uint32_t start, uint32_t end, std::vector<uint8_t> bytes, uint32_t parent);

// Writes colour into every audio-track colour pattern of bytes; returns how many.
size_t SetTrackColour(std::vector<uint8_t>& bytes, uint16_t colour);

// Where a track record's channel numbers sit, block bytes of its copy.
struct TrackRecordLayout {
    uint32_t idAt = 0;                // p + 8: the track's ID + idDelta
    uint32_t idDelta = 1;              // 1 in the program's donors, 18 in sessions Pro Tools 12 saved
    std::vector<uint32_t> u16Numbers;  // K, then N
    std::vector<uint32_t> u32Numbers;  // K + N, then M
};
// Records may carry the track's ID plus a little more than 1.
constexpr uint32_t kMaxTrackIdDelta = 255;
// Checks the whole layout of a track record copy whose ID must be the track's
// ID (idPlusOne less 1) plus 1 to kMaxTrackIdDelta, same stamp; every field
// inside the copy, the final 0 its last byte. A record that ends right after
// its N numbers, as Pro Tools 12 saves it, has no u32 numbers.
bool ReadTrackRecordLayout(const std::vector<uint8_t>& copy, const ObjectId& idPlusOne, TrackRecordLayout& layout);

// The image position of an element pool's ten u32 pool numbers (items 43 to
// 82 of its body, a child block counting as one item); false when they are
// not all plain bytes of the block.
bool ElementPoolNumbersAt(const std::vector<uint8_t>& image, const Block& pool, uint32_t& position);
constexpr int kElementPoolNumbers = 10;
// A pool as Pro Tools 12 saves it opens with a block of this type that holds
// the track's name, and carries no pool numbers.
constexpr uint16_t kPoolNameHolderType = 0x102D;
bool ElementPoolCarriesNumbers(const Block& pool);

}  // namespace Ptx
