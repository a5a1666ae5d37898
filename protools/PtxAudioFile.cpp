/*
 * Adds mono 24-bit WAV files to a session image by cloning the descriptor and whole-file clip of a
 * file already in the session, or in a parts session, and patching the copies. The WAV heads are
 * read first, then the session's lists, then the template is found and its fields checked against
 * one another. The new node list, counts, descriptors and clips become splices with offsets into
 * the unedited image, applied together. Block pointers from the views must not be used after that
 * edit. A new volume record enters the index last, because the index stores its offset in the
 * edited image.
 */
#include "protools/PtxAudioFile.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>

#include "core/SoundChunks.h"
#include "platform/FileCopy.h"
#include "protools/PtxSessionRate.h"
#include "protools/PtxSplice.h"
#include "protools/PtxTrackRecords.h"

namespace Ptx {

namespace {

// A WAV file's format chunk fields and the UMID in its bext chunk (data bytes).
constexpr size_t kMinWavBytes = 44;
// Offsets into the chunk's data, so the chunk's own ID and size are not counted.
constexpr size_t kFmtChannelsAt = 2;
constexpr size_t kFmtRateAt = 4;
constexpr size_t kFmtBitsAt = 14;
constexpr size_t kFmtBytes = 16;
// The UMID starts at 348 and takes 32 bytes, so a bext chunk must hold at least 380 for it to be
// read whole.
constexpr uint32_t kBextMinSize = 380;
constexpr size_t kBextUmidAt = 348;
constexpr size_t kUmidBytes = 32;
constexpr uint8_t kUmidStart[] = {0x06, 0x0A, 0x2B, 0x34};
// A basic UMID's universal label, for a file that brings none.
constexpr uint8_t kMadeUpUmidLabel[16] = {0x06, 0x0A, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05,
                                          0x01, 0x01, 0x0F, 0x10, 0x13, 0x00, 0x00, 0x00};

// File descriptor fields (block bytes).
constexpr uint64_t kMinDescriptorSpan = 306;
// Holds the file's index in the node list, counting folders and the volume too. That differs from
// the file index that clips carry, which counts descriptors.
constexpr uint32_t kDescriptorNumberAt = kDescriptorNodeAt;
constexpr uint32_t kDescriptorRateAt = 22;
constexpr uint32_t kDescriptorChannelsAt = 26;
constexpr uint32_t kDescriptorBitsAt = 27;
constexpr uint32_t kDescriptorFramesAt = 28;
constexpr uint32_t kDescriptorFramesHighAt = 32;
constexpr uint32_t kDescriptorFileIdAt = 45;
constexpr uint32_t kDescriptorAudioAt = 110;
constexpr uint32_t kDescriptorRandomIdAt = 199;
constexpr uint32_t kDescriptorRandomIdBytes = 16;
constexpr uint32_t kDescriptorUmidAt = 274;
constexpr uint32_t kUmidFileIdFrom = 16;  // UMID bytes 16-23 are the file identifier
constexpr uint32_t kFileIdBytes = 8;
constexpr uint64_t kMinFormatSpan = kDescriptorFileIdAt + kFileIdBytes;  // the format child's fields
// The descriptor as Pro Tools 12 saves it: its last child holds a block, the
// random ID ends where that block begins and the UMID begins 18 bytes after
// it ends. Its format byte, its byte order flag and the byte order of the
// tag before its file ID say what kind of file it is.
constexpr uint32_t kSavedUmidAfterChild = 18;
constexpr uint32_t kDescriptorFormatAt = 36;
constexpr uint32_t kDescriptorLittleEndianAt = 108;
constexpr uint8_t kWavFormat = 3;
// A clip as Pro Tools 12 saves it: no fields at its end (a block closes it),
// its ID once, after a 0xFF byte, at a fixed distance from its name record.
constexpr uint32_t kSavedClipIdMarkFromRecordEnd = 22;
constexpr uint8_t kSavedClipIdMark = 0xFF;

// Node list and clip name record.
constexpr uint32_t kCountAt = kBlockHeaderBytes;  // u32 count at body offset 0
// The first child of a list block starts here, directly behind the count.
constexpr uint32_t kAfterCountAt = kBlockHeaderBytes + 4;
constexpr uint32_t kNameRecordNameAt = kBlockHeaderBytes + 4;
constexpr uint32_t kSizeFieldAt = 3;
constexpr uint8_t kFileTrailing[4] = {'E', 'V', 'A', 'W'};
constexpr uint8_t kFolderTrailing[4] = {0, 0, 0, 0};
// A session's first file is the entry after its Audio Files folder.
constexpr uint32_t kFirstFileNode = 1;

// Whole-file geometry: form 0, B's width in the high nibble of byte 2.
constexpr uint8_t kWholeFileHeader3[] = {0x00, 0x00, 0x30, 0x00, 0x00};
constexpr uint8_t kWholeFileHeader4[] = {0x00, 0x00, 0x40, 0x00, 0x00};
constexpr uint32_t kGeometryHeaderBytes = 5;
constexpr uint32_t kWholeFileGeometryBytes = 8;  // the template's: header and a 3-byte length
// 16,777,216 frames, the first length that no longer fits in three bytes.
constexpr uint64_t kFourByteLengthFrom = uint64_t(1) << 24;

// A table without records has two bytes of content type and four bytes of count, which is 0.
constexpr uint32_t kEmptyVolumeTableSize = 6;
constexpr uint32_t kVolumeRecordHeadBytes = 3;  // marker and block type

// The name up to its first dot.
std::string StemOf(const std::string& name) { return name.substr(0, name.find('.')); }

}  // namespace

// Fills head from the chunks up to and including the data chunk. A true result says only that the
// file has a chunk structure. Fields whose chunk is absent or too short keep the values head came
// in with, so the caller has to check channels, bits, hasData and frames itself.
bool ReadWavHead(const std::string& path, const std::string& name, WavHead& head, std::string& message) {
    Platform::FileHandle file;
    if (!Platform::OpenRegularFile(path.c_str(), &file, nullptr)) {
        message = "cannot read " + name;
        return false;
    }
    const int64_t fileBytes = Platform::OpenFileSize(file);
    unsigned char riff[4] = {};
    // A session takes RIFF WAV files; the walker would take RF64 as well.
    if (fileBytes < int64_t(kMinWavBytes) || !Platform::ReadAllFromFileAt(file, riff, sizeof riff, 0) ||
        !std::equal(riff, riff + 4, "RIFF")) {
        message = name + " is not a WAV";
        return false;
    }
    // The callback returns true to go on to the next chunk and false to stop the walk.
    const ChunkWalk walk = WalkWavChunks(file, fileBytes, [&](const SoundChunk& chunk) {
        unsigned char fmt[kFmtBytes];
        if (std::equal(chunk.id, chunk.id + 4, "fmt ")) {
            // A short or unreadable format chunk leaves the fields alone, which later shows as a
            // wrong channel count or bit depth rather than as a read error here.
            if (chunk.size >= kFmtBytes && Platform::ReadAllFromFileAt(file, fmt, kFmtBytes, int64_t(chunk.dataOffset))) {
                head.channels = uint16_t(GetLE(fmt + kFmtChannelsAt, 2));
                head.sampleRate = uint32_t(GetLE(fmt + kFmtRateAt, 4));
                head.bits = uint16_t(GetLE(fmt + kFmtBitsAt, 2));
            }
        } else if (std::equal(chunk.id, chunk.id + 4, "bext")) {
            // Read into a local first, so a failed read does not leave a half-filled UMID in head.
            std::vector<uint8_t> umid(kUmidBytes);
            if (chunk.size >= kBextMinSize &&
                Platform::ReadAllFromFileAt(file, umid.data(), kUmidBytes, int64_t(chunk.dataOffset + kBextUmidAt)))
                head.umid = std::move(umid);
        } else if (std::equal(chunk.id, chunk.id + 4, "data")) {
            head.hasData = true;
            head.audioAt = static_cast<uint32_t>(chunk.dataOffset);
            // A recorder that never finished its file leaves the size field
            // at its placeholder: only the bytes really there count.
            const uint64_t audioBytes = std::min<uint64_t>(chunk.size, uint64_t(fileBytes) - chunk.dataOffset);
            // Needs the format chunk to have come first, and guards the division against zero. For
            // mono 24-bit audio one frame is 3 bytes, so 144,000 bytes give 48,000 frames. A
            // trailing partial frame is dropped.
            if (head.channels != 0 && head.bits >= 8)
                head.frames = static_cast<uint32_t>(audioBytes / ((head.bits / 8u) * head.channels));
            // Ends the walk at the audio, so a format or bext chunk behind the data chunk is not
            // taken into account.
            return false;
        }
        return true;
    });
    if (walk == ChunkWalk::NotChunked) {
        message = name + " is not a WAV";
        return false;
    }
    return true;
}

namespace {

// Tests the size before the start bytes, so an empty vector, as from a file without a bext chunk,
// is refused without being read.
bool IsUmid(const std::vector<uint8_t>& candidate) {
    return candidate.size() == kUmidBytes && std::equal(std::begin(kUmidStart), std::end(kUmidStart), candidate.begin());
}

bool ImageBytesEqual(const std::vector<uint8_t>& bytes, size_t a, size_t b, size_t n) {
    return std::equal(bytes.begin() + a, bytes.begin() + a + n, bytes.begin() + b);
}

// The name record's name: false when its length is over 255 or it does not
// leave one byte of the record after it.
bool NameRecordName(const File& f, const Block& record, std::string& name) {
    // The name ends at least one byte before its record does.
    return ReadTextAt(f.image, uint64_t(record.offset) + kBlockHeaderBytes, BlockEnd(record) - 1, name);
}

// Where a descriptor keeps its random ID and UMID (block bytes).
struct DescriptorLayout {
    // The defaults are the fixed places used when the descriptor's last child holds no block.
    uint32_t randomIdAt = kDescriptorRandomIdAt;
    uint32_t umidAt = kDescriptorUmidAt;
    bool saved = false;  // as Pro Tools 12 saves it
};

// Finds the layout from the block tree and proves that the UMID lies inside the descriptor. In the
// fixed layout it ends at 274 + 32 = 306, the minimum span. In the saved layout, an inner block
// from byte 300 to 340 puts the random ID at 284 and the UMID at 358, so the descriptor must span
// at least 390 bytes.
bool ReadDescriptorLayout(const Block& d, DescriptorLayout& layout) {
    layout = DescriptorLayout{};
    const Block* inner = d.children.empty() || d.children.back().children.empty() ? nullptr
                                                                                   : &d.children.back().children[0];
    if (!inner) return BlockSpan(d) >= kMinDescriptorSpan;
    // The random ID sits directly before the inner block and must not overlap the four-byte audio
    // offset at 110, so the inner block can start at byte 130 at the earliest.
    if (inner->offset < d.offset + kDescriptorAudioAt + 4 + kDescriptorRandomIdBytes) return false;
    layout.randomIdAt = inner->offset - d.offset - kDescriptorRandomIdBytes;
    layout.umidAt = static_cast<uint32_t>(BlockEnd(*inner) - d.offset + kSavedUmidAfterChild);
    layout.saved = true;
    return uint64_t(layout.umidAt) + kUmidBytes <= BlockSpan(d);
}

// Says whether a descriptor can serve as the template: a known sample rate, one channel, 24 bits
// and a layout that fits. The span is tested first so that the format fields are read inside the
// block.
bool DescriptorQualifies(const File& f, const Block& d) {
    DescriptorLayout layout;
    if (BlockSpan(d) < kMinFormatSpan || !ReadDescriptorLayout(d, layout)) return false;
    return IsPtxSampleRate(static_cast<int>(ReadU32(f.image, d.offset + kDescriptorRateAt))) &&
           f.image[d.offset + kDescriptorChannelsAt] == 1 && f.image[d.offset + kDescriptorBitsAt] == 24;
}

// Writes the geometry of a clip that covers its file from start to end. 48,000 frames (0xBB80)
// give the three-byte header followed by 80 BB 00, 8 bytes in all. From 16,777,216 frames on, the
// header says 0x40 and the length takes four bytes, 9 in all.
std::vector<uint8_t> WholeFileGeometry(uint32_t frames) {
    const bool wide = frames >= kFourByteLengthFrom;
    std::vector<uint8_t> g(wide ? std::begin(kWholeFileHeader4) : std::begin(kWholeFileHeader3),
                           wide ? std::end(kWholeFileHeader4) : std::end(kWholeFileHeader3));
    AppendLe(g, frames, wide ? 4 : 3);
    return g;
}

// A file node as the list will hold it.
struct NodeEntry {
    uint8_t kind = 0;
    uint32_t parent = 0;
    std::string name;
    std::array<uint8_t, 4> trailing{};
};

NodeEntry MakeNode(uint8_t kind, uint32_t parent, const std::string& name, const uint8_t trailing[4]) {
    NodeEntry e{kind, parent, name, {}};
    std::copy(trailing, trailing + 4, e.trailing.begin());
    return e;
}

// The first file of a session: its Audio Files folder, the file, the volume
// and the folders down to the session's folder.
bool FirstFileNodes(const Location& location, const std::string& name, std::vector<NodeEntry>& list,
                    std::string& message) {
    // Parents are indexes into the list being built: 0 is the Audio Files folder, 1 the file, 2
    // the volume, and folder i sits at i + 3. With two folders, the first has parent 2 (the
    // volume), the second has parent 3, and Audio Files has parent 4. With no folders, Audio Files
    // hangs directly from the volume at 2.
    const uint32_t folderCount = static_cast<uint32_t>(location.folders.size());
    // A longer name would not read back as a node entry.
    for (const std::string& folder : location.folders)
        if (folder.empty() || folder.size() > kMaxNodeNameBytes) {
            message = "bad folder name";
            return false;
        }
    if (location.volumeName.empty() || location.volumeName.size() > kMaxNodeNameBytes) {
        message = "bad volume name";
        return false;
    }
    // This order puts the file at index 1, the value kFirstFileNode relies on when the descriptor
    // is numbered.
    list.push_back(MakeNode(kFolderNode, folderCount + 2, kAudioFilesFolder, kFolderTrailing));
    list.push_back(MakeNode(kFileNode, 0, name, kFileTrailing));
    uint8_t tag[4];
    PutLE(tag, location.volumeSerial, 4);
    // The volume is the root of the tree, so it has no parent, and its four trailing bytes carry
    // the volume serial.
    list.push_back(MakeNode(kVolumeNode, kNoNodeParent, location.volumeName, tag));
    for (uint32_t i = 0; i < folderCount; ++i)
        list.push_back(MakeNode(kFolderNode, i + 2, location.folders[i], kFolderTrailing));
    return true;
}

// Turns parsed nodes into entries that can be moved and renumbered. The four trailing bytes are
// not part of FileNode, so they are taken from the end of each node in the image and survive the
// rewrite unchanged.
std::vector<NodeEntry> NodesOf(const File& session, const std::vector<FileNode>& nodes) {
    std::vector<NodeEntry> out;
    out.reserve(nodes.size());
    for (const FileNode& node : nodes)
        out.push_back(MakeNode(node.kind, node.parent, node.name, session.image.data() + node.at + node.length - 4));
    return out;
}

// The new file after the last file entry, in that entry's folder, which must
// be the Audio Files folder (a session Pro Tools saved may keep earlier files
// elsewhere); parents behind it move up by one. at: the new entry's index.
bool NextFileNodes(std::vector<NodeEntry>& nodes, const std::string& name, uint32_t& at, std::string& message) {
    // nodes.size() stands for "no file entry found", and the check below tests it before it is
    // used as an index.
    size_t last = nodes.size();
    for (size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].kind == kFileNode) last = i;
    if (last == nodes.size() || nodes[last].parent >= nodes.size() ||
        nodes[nodes[last].parent].name != kAudioFilesFolder) {
        message = "the session's files are not in its Audio Files folder";
        return false;
    }
    // Inserting behind the last file keeps the index of each earlier file entry, so the node
    // numbers in existing descriptors stay right. Only entries such as the volume and folders that
    // follow the files move.
    const uint32_t insertAt = static_cast<uint32_t>(last + 1);
    at = insertAt;
    // The folder's index is read before the parents are renumbered, and is itself raised by one if
    // the folder lies at or behind the insertion point.
    const uint32_t oldFolder = nodes[last].parent;
    const uint32_t folder = oldFolder >= insertAt ? oldFolder + 1 : oldFolder;
    // In a list of Audio Files (parent 4), file, volume, folder (parent 2), folder (parent 3), the
    // new file goes in at 2 and those parents become 5, 3 and 4. The "no parent" value is a
    // marker, not an index, and must not be raised.
    for (NodeEntry& node : nodes)
        if (node.parent != kNoNodeParent && node.parent >= insertAt) ++node.parent;
    nodes.insert(nodes.begin() + insertAt, MakeNode(kFileNode, folder, name, kFileTrailing));
    return true;
}

// Starts with the count, so the result can replace the list block's body from its count field on.
std::vector<uint8_t> NodeListBytes(const std::vector<NodeEntry>& nodes) {
    std::vector<uint8_t> list;
    AppendU32(list, static_cast<uint32_t>(nodes.size()));
    for (const NodeEntry& node : nodes) AppendFileNode(list, node.kind, node.parent, node.name, node.trailing.data());
    return list;
}

const Block* FirstVolumeRecord(const File& f) {
    const std::vector<const Block*> records = VolumeRecords(f);
    return records.empty() ? nullptr : records.front();
}

// The two splices that give an empty volume table its one record; none when
// the table already has records.
bool VolumeRecordSplices(File& session, const File* parts, const Location& location, std::vector<Splice>& splices,
                         bool& inserted) {
    // Set before the early returns, so the caller registers a record in the index only if one was
    // really added.
    inserted = false;
    const Block* table = LastTopBlockOfType(session, kVolumeTableType);
    // The model supplies just the leading marker and block type. The session's own record is
    // preferred, and one from parts is the fallback.
    const Block* model = FirstVolumeRecord(session);
    const File* modelFile = &session;
    if (!model && parts) {
        model = FirstVolumeRecord(*parts);
        modelFile = parts;
    }
    if (!table || !model) return FailWith(session, "no volume table, or none to copy");
    // A table that already has a record is left alone, and the volume of this location is not
    // compared with it.
    if (!table->children.empty()) return true;
    if (table->size != kEmptyVolumeTableSize || ReadU32(session.image, table->offset + kCountAt) != 0)
        return FailWith(session, "volume table not as expected");
    if (location.volumeLabel.size() > kMaxNodeNameBytes || location.volumeRoot.size() > kMaxNodeNameBytes)
        return FailWith(session, "bad volume name");
    // The size field counts the content type as well as the fields behind it, so the type goes
    // into the body before the body's length is taken.
    std::vector<uint8_t> body;
    AppendU16(body, kVolumeRecordType);
    const std::vector<uint8_t> label = LengthPrefixed(location.volumeLabel);
    body.insert(body.end(), label.begin(), label.end());
    AppendU32(body, location.volumeSerial);
    const std::vector<uint8_t> root = LengthPrefixed(location.volumeRoot);
    body.insert(body.end(), root.begin(), root.end());
    std::vector<uint8_t> record(modelFile->image.begin() + model->offset,
                                modelFile->image.begin() + model->offset + kVolumeRecordHeadBytes);
    AppendU32(record, static_cast<uint32_t>(body.size()));
    record.insert(record.end(), body.begin(), body.end());
    // The count and the record have to change together, since the table was just checked to be
    // empty with a count of 0.
    PushReplaceU32(splices, table->offset + kCountAt, 1);
    PushInsert(splices, table->offset + kAfterCountAt, record, *table);
    inserted = true;
    return true;
}

// The index's one-step volume table record learns the new volume record.
bool RegisterVolumeRecord(File& session) {
    // Must run after the splices are applied, since it looks up the record's offset in the edited
    // image.
    std::vector<IxRecord> records;
    if (!ReadIndexRecords(session, records)) return FailWith(session, "the index does not parse");
    const std::vector<const Block*> volumes = VolumeRecords(session);
    const bool found = !volumes.empty();
    const uint32_t offset = found ? volumes.back()->offset : 0;
    // Points into records, which is not resized between here and the push below. Exactly one
    // matching list is required, because with several there would be no telling which one should
    // take the entry.
    IxRecord* list = nullptr;
    int lists = 0;
    for (IxRecord& r : records)
        if (r.steps.size() == 1 && r.steps[0].contentType == kVolumeTableType) {
            list = &r;
            ++lists;
        }
    if (lists != 1 || !found) return FailWith(session, "the index has no single volume table list");
    list->entries.push_back({offset});
    return RewriteIndex(session, records);
}

}  // namespace

// Draws again when it hits the byte that marks a block's start, so a random ID cannot contain
// something that looks like the beginning of a block.
uint8_t RandomIdByte(std::mt19937& rng) {
    for (;;) {
        const uint8_t b = static_cast<uint8_t>(rng() & 0xFF);
        if (b != kBlockMarker) return b;
    }
}

std::vector<uint8_t> RandomClipId(std::mt19937& rng) {
    std::vector<uint8_t> id(kClipIdBytes);
    for (uint8_t& b : id) b = RandomIdByte(rng);
    return id;
}

// Replaces the ID only if it occurs exactly twice without overlap, and otherwise leaves copy
// unchanged. The search moves on by one byte after a hit, so overlapping matches are counted and
// refused too. newId must be as long as oldId, since it is written over it in place.
bool ReplaceClipId(std::vector<uint8_t>& copy, const std::vector<uint8_t>& oldId, const std::vector<uint8_t>& newId) {
    std::vector<size_t> at;
    for (auto it = copy.begin(); (it = std::search(it, copy.end(), oldId.begin(), oldId.end())) != copy.end(); ++it)
        at.push_back(static_cast<size_t>(it - copy.begin()));
    if (at.size() != 2 || at[1] - at[0] < oldId.size()) return false;
    for (size_t p : at) std::copy(newId.begin(), newId.end(), copy.begin() + static_cast<std::ptrdiff_t>(p));
    return true;
}

// Joins the clip up to the name record's header, the new name, the new geometry and the old bytes
// from keepFrom on. Offsets behind the name are no longer those of the template afterwards, so
// patches at template offsets must be made before this call.
std::vector<uint8_t> RebuildClip(const std::vector<uint8_t>& copy, uint32_t nameRecordAt, const std::string& name,
                                 const std::vector<uint8_t>& geometry, uint32_t keepFrom) {
    std::vector<uint8_t> out(copy.begin(), copy.begin() + nameRecordAt + kBlockHeaderBytes);
    const std::vector<uint8_t> text = LengthPrefixed(name);
    out.insert(out.end(), text.begin(), text.end());
    out.insert(out.end(), geometry.begin(), geometry.end());
    out.insert(out.end(), copy.begin() + keepFrom, copy.end());
    // The name record lies inside the clip, so both size fields change by the same amount. A name
    // two characters longer and a geometry of 9 bytes instead of 8 add 3 to each; a shorter name
    // makes the change negative, hence the signed type.
    const int64_t change = int64_t(out.size()) - int64_t(copy.size());
    PutU32(out, kSizeFieldAt, static_cast<uint32_t>(ReadU32(out, kSizeFieldAt) + change));
    PutU32(out, nameRecordAt + kSizeFieldAt, static_cast<uint32_t>(ReadU32(out, nameRecordAt + kSizeFieldAt) + change));
    return out;
}

// Gives the number after which new clips are counted. With five clips, one of which carries the
// number 9, the result is 9 and the next clip gets 10. If no clip carries a number, the result is
// 5.
uint16_t LargestClipNumber(const File& session, const std::vector<const Block*>& clips) {
    // Each clip's place in the list numbers it; a clip Pro Tools saved ends
    // in a block and carries no number of its own.
    uint16_t largest = static_cast<uint16_t>(std::min<size_t>(clips.size(), kMaxClipNumber));
    for (const Block* c : clips) {
        // The bytes at the end of such a clip belong to its last child, so they must not be read
        // as a tag and number.
        const bool closedByBlock = !c->children.empty() && BlockEnd(c->children.back()) == BlockEnd(*c);
        if (!closedByBlock && BlockSpan(*c) >= kBlockHeaderBytes + kClipTagFromEnd &&
            ReadU32(session.image, BlockEnd(*c) - kClipTagFromEnd) == kObjectIdTag)
            largest = std::max(largest, ReadU16(session.image, BlockEnd(*c) - kClipNumberFromEnd));
    }
    return largest;
}

// Writes the layout ReadFileNodes reads: kind, parent, name length, name and four trailing bytes.
// The two have to be changed together.
void AppendFileNode(std::vector<uint8_t>& bytes, uint8_t kind, uint32_t parent, const std::string& name,
                    const uint8_t trailing[4]) {
    bytes.push_back(kind);
    AppendU32(bytes, parent);
    const std::vector<uint8_t> text = LengthPrefixed(name);
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.insert(bytes.end(), trailing, trailing + 4);
}

// Collects the lists an edit needs and checks that their counts match the blocks really present.
// The pointers refer to the session's parsed blocks, so the view is good only until the session is
// edited. On failure the view may be partly filled.
bool ReadFileListView(const File& session, FileListView& view, std::string& message) {
    view = FileListView{};
    const std::vector<uint8_t>& im = session.image;
    view.fileList = LastTopBlockOfType(session, kFileListType);
    view.clipList = LastTopBlockOfType(session, kClipListType);
    if (!view.fileList || !view.clipList) {
        message = "no file or clip list";
        return false;
    }
    for (const Block& c : view.fileList->children) {
        if (c.contentType == kFileNodeListType && !view.nodeList) view.nodeList = &c;
        if (c.contentType == kFileDescriptorType) view.descriptors.push_back(&c);
    }
    // The count is read only when the block is long enough to hold it; the test below refuses a
    // shorter block.
    if (BlockSpan(*view.fileList) >= kCountAt + 4) view.fileCount = ReadU32(im, view.fileList->offset + kCountAt);
    if (!view.nodeList || BlockSpan(*view.fileList) < kCountAt + 4 || view.descriptors.size() != view.fileCount) {
        message = "file list counts disagree";
        return false;
    }
    if (!ReadFileNodes(session, *view.nodeList, view.nodes, view.nodesEnd)) {
        message = "file node list runs past its block";
        return false;
    }
    if (!ReadClipList(session, *view.clipList, view.clips)) {
        message = "clip list count disagrees";
        return false;
    }
    return true;
}

// Gathers the clip blocks in list order, skipping other children, and returns whether their number
// equals the stored count. The clips found are left in place even when it returns false.
bool ReadClipList(const File& session, const Block& list, std::vector<const Block*>& clips) {
    clips.clear();
    for (const Block& c : list.children)
        if (c.contentType == kClipType) clips.push_back(&c);
    return BlockSpan(list) >= kCountAt + 4 && clips.size() == ReadU32(session.image, list.offset + kCountAt);
}

// Reads the stored number of entries and checks each against the block's end before touching its
// bytes. On false, nodes holds the entries read so far and nodesEnd is not set.
bool ReadFileNodes(const File& session, const Block& list, std::vector<FileNode>& nodes, uint32_t& nodesEnd) {
    const std::vector<uint8_t>& im = session.image;
    const uint64_t end = BlockEnd(list);
    nodes.clear();
    if (BlockSpan(list) < kAfterCountAt) return false;
    const uint32_t count = ReadU32(im, list.offset + kCountAt);
    // Held in 64 bits so that adding a length taken from the image cannot wrap around before it is
    // compared with the end.
    uint64_t p = list.offset + kAfterCountAt;
    for (uint32_t i = 0; i < count; ++i) {
        if (p + kNodeFixedBytes > end) return false;
        const uint32_t length = ReadU32(im, p + 5);
        if (length > kMaxNodeNameBytes || p + kNodeFixedBytes + length > end) return false;
        FileNode node;
        node.at = static_cast<uint32_t>(p);
        node.length = kNodeFixedBytes + length;
        node.kind = im[p];
        node.parent = ReadU32(im, p + 1);
        node.name.assign(im.begin() + static_cast<std::ptrdiff_t>(p + 9),
                         im.begin() + static_cast<std::ptrdiff_t>(p + 9 + length));
        nodes.push_back(std::move(node));
        p += kNodeFixedBytes + length;
    }
    // Bytes may follow the last entry inside the block. The caller uses this position to carry
    // them over when it rewrites the list.
    nodesEnd = static_cast<uint32_t>(p);
    return true;
}

// Gathers volume records from the whole block tree, in the order in which the blocks are visited.
std::vector<const Block*> VolumeRecords(const File& f) {
    std::vector<const Block*> found;
    VisitBlocks(f.blocks, [&found](const Block& b, int) {
        if (b.contentType == kVolumeRecordType) found.push_back(&b);
    });
    return found;
}

// The file's whole-file clip: a clip of the file (by the index after its name
// record) in the whole-file form; sessions Pro Tools saves may name it
// otherwise than the file.
bool FindWholeFileTemplate(const File& session, const FileListView& view, WholeFileTemplate& out) {
    const std::vector<uint8_t>& im = session.image;
    // Counts file nodes only, because the n-th file node belongs to the n-th descriptor. With a
    // folder at 0 and files at 1 and 2, the second file has node index 2 but file index 1.
    size_t n = 0;
    for (size_t i = 0; i < view.nodes.size(); ++i) {
        const FileNode& node = view.nodes[i];
        if (node.kind != kFileNode) continue;
        const size_t fileIndex = n++;
        // A file node without a descriptor breaks that pairing, so the search gives up instead of
        // matching the wrong ones.
        if (fileIndex >= view.descriptors.size()) return false;
        const Block& descriptor = *view.descriptors[fileIndex];
        if (!DescriptorQualifies(session, descriptor)) continue;
        for (const Block* clip : view.clips)
            for (const Block& record : clip->children) {
                std::string name;
                if (record.contentType != kClipNameRecordType || !NameRecordName(session, record, name)) continue;
                // The byte after the name begins the geometry, and 0 there is the whole-file form.
                // NameRecordName has made sure that this byte exists. The file index sits in the
                // four bytes directly behind the name record and must still lie inside the clip.
                if (im[record.offset + kNameRecordNameAt + name.size()] != 0 || BlockEnd(record) + 4 > BlockEnd(*clip) ||
                    ReadU32(im, BlockEnd(record)) != fileIndex)
                    continue;
                out = {&session, &descriptor, clip, &record, static_cast<uint32_t>(fileIndex), static_cast<uint32_t>(i)};
                return true;
            }
    }
    return false;
}

// Works in stages: check the new files, read the session, pick and verify a template, build the
// bytes, then edit. The session's image is not edited until ApplySplices runs. An empty list of
// paths succeeds without any change.
bool AddAudioFilesImpl(File& session, const std::vector<std::string>& paths, const File* parts,
                       const Location* location, bool allowMissingUmid, std::mt19937& rng,
                       std::vector<AddedAudioFile>& added, size_t* failedFile) {
    added.clear();
    if (failedFile) *failedFile = 0;
    if (paths.empty()) return true;
    struct Incoming {
        std::string name, stem;
        WavHead wav;
        bool hasUmid = false;
    };
    std::vector<Incoming> files;
    std::set<std::string> names;
    for (const std::string& path : paths) {
        // files.size() is the index of the path being checked, since only files that passed have
        // been added.
        if (failedFile) *failedFile = files.size();
        Incoming f;
        const size_t slash = path.find_last_of("/\\");
        f.name = slash == std::string::npos ? path : path.substr(slash + 1);
        // The clip is named by the stem: "Kick.L.wav" gives "Kick". A name that starts with a dot
        // has an empty stem and is refused below.
        f.stem = StemOf(f.name);
        if (f.name.empty() || f.name.size() > kMaxNodeNameBytes || f.stem.empty())
            return FailWith(session, "bad file name");
        std::string message;
        if (!ReadWavHead(path, f.name, f.wav, message)) return FailWith(session, message);
        if (f.wav.channels != 1 || f.wav.bits != 24 || !f.wav.hasData)
            return FailWith(session, f.name + " must be mono 24-bit");
        if (f.wav.sampleRate != SessionSampleRate(session))
            return FailWith(session, f.name + " is not at the session's sample rate");
        f.hasUmid = IsUmid(f.wav.umid);
        if (!f.hasUmid && !allowMissingUmid) return FailWith(session, f.name + " has no UMID in bext");
        if (f.wav.frames == 0) return FailWith(session, f.name + " has no audio");
        // Catches two paths in this call that end in the same file name, even from different
        // folders. Names already in the session are checked further down.
        if (!names.insert(f.name).second) return FailWith(session, "the session already has " + f.name);
        files.push_back(std::move(f));
    }
    // Later failures concern the session or the template rather than one path, apart from the name
    // clash below, which sets the index again.
    if (failedFile) *failedFile = 0;

    FileListView view;
    std::string message;
    if (!ReadFileListView(session, view, message)) return FailWith(session, message);
    for (const FileNode& node : view.nodes)
        if (node.kind == kFileNode && names.count(node.name)) {
            for (size_t k = 0; failedFile && k < files.size(); ++k)
                if (files[k].name == node.name) *failedFile = k;
            return FailWith(session, "the session already has " + node.name);
        }
    // The session's own file is tried first, and parts is read only if that finds nothing. The
    // template keeps pointers into whichever of the two it came from.
    WholeFileTemplate from;
    FileListView partsView;
    std::string partsMessage;
    if (!FindWholeFileTemplate(session, view, from) &&
        !(parts && ReadFileListView(*parts, partsView, partsMessage) && FindWholeFileTemplate(*parts, partsView, from)))
        return FailWith(session, "no mono 24-bit file with a whole-file clip to copy (in the session or its parts)");

    // The file tree, and for a first file the volume table.
    std::vector<NodeEntry> nodeEntries;
    // Splices are collected here and not applied yet, so the views and the template stay valid
    // while the rest is built.
    std::vector<Splice> splices;
    bool volumeInserted = false;
    // Each new file's entry in the new list: descriptors are numbered by it.
    std::vector<uint32_t> nodeAt(files.size(), kFirstFileNode);
    size_t next = 0;
    // An empty node list means this is the session's first file, which also needs the folder tree
    // and possibly a volume record. That is why a location is required only then.
    if (!view.nodes.empty()) {
        nodeEntries = NodesOf(session, view.nodes);
    } else {
        if (!location) return FailWith(session, "the session has no files yet: the first needs the session's location");
        if (!FirstFileNodes(*location, files[0].name, nodeEntries, message)) return FailWith(session, message);
        if (!VolumeRecordSplices(session, parts, *location, splices, volumeInserted)) return false;
        // FirstFileNodes has already placed files[0], at the default index in nodeAt, so the loop
        // goes on with the second.
        next = 1;
    }
    // Each call sees the file entered by the one before as the last file, so new files follow one
    // another and the indexes stored in nodeAt stay valid.
    for (; next < files.size(); ++next)
        if (!NextFileNodes(nodeEntries, files[next].name, nodeAt[next], message)) return FailWith(session, message);
    std::vector<uint8_t> nodes = NodeListBytes(nodeEntries);
    // Keeps whatever the old list block held behind its last entry.
    nodes.insert(nodes.end(), session.image.begin() + view.nodesEnd,
                 session.image.begin() + static_cast<std::ptrdiff_t>(BlockEnd(*view.nodeList)));

    // The template's descriptor and whole-file clip, checked once.
    const File& source = *from.session;
    std::vector<uint8_t> descriptorModel = CopyBlockBytes(source, *from.descriptor);
    // The template's stored number must equal its position in the node list; this confirms that
    // the field is where the new number will be written.
    if (ReadU32(descriptorModel, kDescriptorNumberAt) != from.nodeIndex)
        return FailWith(session, "descriptor ordinal not where expected");
    DescriptorLayout layout;
    // The result needs no check: a descriptor is taken as template only if DescriptorQualifies
    // could read its layout.
    ReadDescriptorLayout(*from.descriptor, layout);
    // Pro Tools 12 keeps a file ID of its own beside the UMID.
    if ((!layout.saved &&
         !ImageBytesEqual(descriptorModel, kDescriptorFileIdAt, layout.umidAt + kUmidFileIdFrom, kFileIdBytes)) ||
        descriptorModel[layout.umidAt] != kUmidStart[0] || descriptorModel[layout.umidAt + 1] != kUmidStart[1])
        return FailWith(session, "descriptor file ID / UMID not where expected");
    // The template may be another kind of file; every new one is a WAV, and
    // the tag before the file ID follows the file's byte order.
    descriptorModel[kDescriptorFormatAt] = kWavFormat;
    descriptorModel[kDescriptorLittleEndianAt] = 1;
    PutU32(descriptorModel, kDescriptorFileIdAt - 4, kObjectIdTag);
    // Compared below with the length in the clip's geometry, which ties the clip and the
    // descriptor to each other.
    const uint32_t templateFrames = ReadU32(descriptorModel, kDescriptorFramesAt);
    if (ReadU32(descriptorModel, kDescriptorFramesHighAt) != 0 || templateFrames == 0)
        return FailWith(session, "descriptor length not where expected");
    const std::vector<uint8_t> clipModel = CopyBlockBytes(source, *from.clip);
    // Offsets from here on count from the start of the clip, because clipModel begins there and
    // not at the start of the image.
    const uint32_t recordAt = from.nameRecord->offset - from.clip->offset;
    const uint32_t recordEnd = static_cast<uint32_t>(BlockEnd(*from.nameRecord)) - from.clip->offset;
    const uint32_t clipSpan = static_cast<uint32_t>(clipModel.size());
    // A template too short for the fields at its end fails the first of them.
    const bool savedClip = !from.clip->children.empty() && &from.clip->children.back() != from.nameRecord &&
                           from.clip->children.back().contentType != kClipNameRecordType &&
                           BlockEnd(from.clip->children.back()) == BlockEnd(*from.clip);
    const uint32_t savedIdAt = recordEnd + kSavedClipIdMarkFromRecordEnd + 1;
    // In both branches the bounds test comes first, since the reads after it depend on it. A saved
    // clip's ID must end before its closing block begins. In the other form the index behind the
    // name record must not run into the fields at the clip's end, where the same index is stored
    // again.
    if (savedClip ? uint64_t(savedIdAt) + kClipIdBytes > from.clip->children.back().offset - from.clip->offset ||
                        clipModel[savedIdAt - 1] != kSavedClipIdMark || ReadU32(clipModel, recordEnd) != from.fileIndex
                  : uint64_t(recordEnd) + 4 + kClipTagFromEnd > clipSpan ||
                        ReadU32(clipModel, recordEnd) != from.fileIndex ||
                        ReadU32(clipModel, clipSpan - kClipFileFromEnd) != from.fileIndex)
        return FailWith(session, "clip file index not where expected");
    const uint32_t nameLength = ReadU32(clipModel, recordAt + kBlockHeaderBytes);
    const uint32_t geometryAt = recordAt + kNameRecordNameAt + nameLength;
    // The record must have room for the geometry and, after it, the clip ID. Only the form with a
    // three-byte length is accepted as a template, so exactly 8 bytes are cut out later, although
    // a new clip's geometry may take 9.
    if (uint64_t(geometryAt) + kWholeFileGeometryBytes + kClipIdBytes > recordEnd ||
        !std::equal(std::begin(kWholeFileHeader3), std::end(kWholeFileHeader3), clipModel.begin() + geometryAt))
        return FailWith(session, "clip geometry not the whole-file form");
    if (GetLE(clipModel.data() + geometryAt + kGeometryHeaderBytes, 3) != templateFrames)
        return FailWith(session, "clip length not where expected");
    // Without a closing block, the ID is the last field of the name record and appears once more
    // in the clip. ReplaceClipId searches for this value to change both.
    const uint32_t oldIdAt = savedClip ? savedIdAt : recordEnd - kClipIdBytes;
    const std::vector<uint8_t> oldId(clipModel.begin() + oldIdAt, clipModel.begin() + oldIdAt + kClipIdBytes);
    const uint16_t largest = LargestClipNumber(session, view.clips);
    // The highest number given out is largest plus the number of files: with 9 in use and three
    // files, the new clips get 10, 11 and 12.
    if (size_t(largest) + files.size() > kMaxClipNumber)
        return FailWith(session, "more clips than a Pro Tools session holds");

    std::vector<uint8_t> descriptors;
    std::vector<uint8_t> clips;
    const uint32_t clipCount = static_cast<uint32_t>(view.clips.size());
    for (size_t k = 0; k < files.size(); ++k) {
        const Incoming& f = files[k];
        std::vector<uint8_t> umid(std::begin(kMadeUpUmidLabel), std::end(kMadeUpUmidLabel));
        if (f.hasUmid) {
            umid = f.wav.umid;
        } else {
            // The label fills the first 16 bytes and random bytes fill the rest up to 32, so the
            // file ID taken from bytes 16 to 23 is random too.
            for (size_t i = umid.size(); i < kUmidBytes; ++i) umid.push_back(RandomIdByte(rng));
        }
        std::vector<uint8_t> descriptor = descriptorModel;
        // Continues the descriptor count: with two files present, the new ones are 2, 3 and so on.
        // Clips refer to their file by this index, while the descriptor stores its node index from
        // nodeAt.
        const uint32_t fileIndex = view.fileCount + static_cast<uint32_t>(k);
        PutU32(descriptor, kDescriptorNumberAt, nodeAt[k]);
        PutU32(descriptor, kDescriptorRateAt, f.wav.sampleRate);
        PutU32(descriptor, kDescriptorFramesAt, f.wav.frames);
        PutU32(descriptor, kDescriptorFramesHighAt, 0);
        // The file ID is a copy of part of the UMID, so both have to be written from the same
        // bytes. The fixed layout is accepted as a template only if they agree.
        std::copy(umid.begin() + kUmidFileIdFrom, umid.begin() + kUmidFileIdFrom + kFileIdBytes,
                  descriptor.begin() + kDescriptorFileIdAt);
        std::copy(umid.begin(), umid.end(), descriptor.begin() + layout.umidAt);
        PutU32(descriptor, kDescriptorAudioAt, f.wav.audioAt);
        // Each copy gets a fresh random ID, or it would share the template's.
        for (uint32_t i = 0; i < kDescriptorRandomIdBytes; ++i) descriptor[layout.randomIdAt + i] = RandomIdByte(rng);
        descriptors.insert(descriptors.end(), descriptor.begin(), descriptor.end());

        std::vector<uint8_t> clip = clipModel;
        // Patched while the clip still has the template's length, because recordEnd, clipSpan and
        // savedIdAt are measured in it. RebuildClip comes last for that reason.
        PutU32(clip, recordEnd, fileIndex);
        if (savedClip) {
            const std::vector<uint8_t> id = RandomClipId(rng);
            std::copy(id.begin(), id.end(), clip.begin() + savedIdAt);
        } else {
            // This form stores the file index twice, behind the name record and near the end, and
            // both copies must agree.
            PutU32(clip, clipSpan - kClipFileFromEnd, fileIndex);
            if (!ReplaceClipId(clip, oldId, RandomClipId(rng))) return FailWith(session, "clip ID not found twice");
            if (ReadU32(clip, clipSpan - kClipTagFromEnd) != kObjectIdTag)
                return FailWith(session, "clip object number not where expected");
            PutU16(clip, clipSpan - kClipNumberFromEnd, static_cast<uint16_t>(largest + 1 + k));
        }
        clip = RebuildClip(clip, recordAt, f.stem, WholeFileGeometry(f.wav.frames), geometryAt + kWholeFileGeometryBytes);
        clips.insert(clips.end(), clip.begin(), clip.end());
        added.push_back({fileIndex, clipCount + static_cast<uint32_t>(k), f.wav.frames, f.wav.audioAt});
    }

    // One edit: the tree, the counts, the descriptors and the clips.
    const Block& nodeList = *view.nodeList;
    Splice tree;
    tree.offset = nodeList.offset + kCountAt;
    // The block's size includes the two bytes of content type, which stay. What is removed is the
    // body from the count on, and the replacement brings its own count, entries and trailing
    // bytes.
    tree.removed = nodeList.size - 2;
    tree.bytes = std::move(nodes);
    splices.push_back(std::move(tree));
    PushReplaceU32(splices, view.fileList->offset + kCountAt, view.fileCount + static_cast<uint32_t>(files.size()));
    // New descriptors go behind the last one, which keeps their order in step with the file nodes.
    // Without any, they go directly behind the node list.
    const uint32_t descriptorAt = static_cast<uint32_t>(
        view.descriptors.empty() ? BlockEnd(nodeList) : BlockEnd(*view.descriptors.back()));
    PushInsert(splices, descriptorAt, descriptors, *view.fileList);
    PushReplaceU32(splices, view.clipList->offset + kCountAt, clipCount + static_cast<uint32_t>(files.size()));
    // Appending at the end leaves the positions of existing clips unchanged, so the first new
    // clip's index equals the old clip count.
    const uint32_t clipAt =
        view.clips.empty() ? view.clipList->offset + kAfterCountAt : static_cast<uint32_t>(BlockEnd(*view.clips.back()));
    PushInsert(splices, clipAt, clips, *view.clipList);
    // One descriptor and one clip for each file, plus the volume record if there is one: three
    // files added to an empty session can make 7.
    const int blocks = 2 * static_cast<int>(files.size()) + (volumeInserted ? 1 : 0);
    if (!ApplySplices(session, std::move(splices), blocks)) {
        added.clear();
        return false;
    }
    // Runs on the edited image, where the new record can be found and has its final offset.
    if (volumeInserted && !RegisterVolumeRecord(session)) {
        added.clear();
        return false;
    }
    return true;
}

bool AddAudioFileImpl(File& session, const std::string& path, const File* parts, const Location* location,
                      bool allowMissingUmid, std::mt19937& rng, unsigned& clipIndexOut, std::string* report) {
    // Taken before the edit so that the report can show how much the image grew.
    const size_t sizeBefore = session.image.size();
    std::vector<AddedAudioFile> added;
    // On failure clipIndexOut and report are left as they were.
    if (!AddAudioFilesImpl(session, {path}, parts, location, allowMissingUmid, rng, added)) return false;
    clipIndexOut = added[0].clipIndex;
    if (report) {
        const size_t slash = path.find_last_of("/\\");
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        char text[128];
        std::snprintf(text, sizeof text, "(%u frames, audio at byte %u), clip #%u; %zu -> %zu bytes", added[0].frames,
                      added[0].audioAt, added[0].clipIndex, sizeBefore, session.image.size());
        *report = "added file '" + name + "' " + text;
    }
    return true;
}

bool AddAudioFile(File& session, const std::string& path, const File* parts, const Location* location,
                  bool allowMissingUmid, std::mt19937& rng, unsigned& clipIndexOut, std::string* report) {
    // Runs the whole addition as one transaction on the session, so the splices and the index
    // update that follows them belong together.
    return session.Transact([&] {
        return AddAudioFileImpl(session, path, parts, location, allowMissingUmid, rng, clipIndexOut, report);
    });
}

}  // namespace Ptx
