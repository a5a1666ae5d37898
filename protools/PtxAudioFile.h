#pragma once
// Making a broadcast WAV file a member of a session: an entry in the session's
// file tree, a file descriptor and a whole-file clip, each copied from a mono
// 24-bit file of the session itself or of the parts donor and patched. The
// first file also puts the session's volume and folders into the file tree
// and the volume table.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "protools/PtxFile.h"
#include "protools/PtxLocation.h"

namespace Ptx {

constexpr uint16_t kFileListType = 0x1004;
constexpr uint16_t kFileNodeListType = 0x103A;
constexpr uint16_t kFileDescriptorType = 0x1003;
constexpr uint16_t kClipListType = 0x262A;
constexpr uint16_t kClipType = 0x2629;
constexpr uint16_t kClipNameRecordType = 0x2628;
constexpr uint16_t kVolumeTableType = 0x0F3D;
constexpr uint16_t kVolumeRecordType = 0x0F3C;

// File tree entry kinds.
constexpr uint8_t kVolumeNode = 0;
constexpr uint8_t kFolderNode = 1;
constexpr uint8_t kFileNode = 2;
constexpr uint32_t kNoNodeParent = 0xFFFFFFFFu;
constexpr uint32_t kMaxNodeNameBytes = 255;
constexpr uint32_t kNodeFixedBytes = 13;  // kind, parent, name length, trailing field
constexpr uint32_t kDescriptorNodeAt = 9;  // u32 in a file descriptor: its file's entry in the tree
inline constexpr const char* kAudioFilesFolder = "Audio Files";

// Clip fields at fixed distances from the clip's end.
constexpr uint32_t kClipTagFromEnd = 21;     // u32 42
constexpr uint32_t kClipNumberFromEnd = 13;  // u16 object number
constexpr uint32_t kClipFileFromEnd = 8;     // u32 file index
constexpr uint32_t kClipIdBytes = 16;
// The gain-line slot of a clip's name record: a u32 line index, a zero u16,
// then the clip ID, ending the record.
constexpr uint32_t kGainSlotFromRecordEnd = 22;
constexpr uint32_t kGainSlotZeroFromRecordEnd = 18;
constexpr uint32_t kNoGainLine = 0xFFFFFFFFu;
constexpr uint16_t kMaxClipNumber = 0xFFFF;
constexpr uint32_t kMaxClipNameBytes = 255;

// A random identifier byte: the low byte of one draw, drawn again while it is
// the block marker.
uint8_t RandomIdByte(std::mt19937& rng);

// What a WAV file's first chunks say; frames counts only audio bytes the
// file really holds.
struct WavHead {
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint16_t bits = 0;
    bool hasData = false;
    uint32_t audioAt = 0;
    uint32_t frames = 0;
    std::vector<uint8_t> umid;  // the bext's first 32 UMID bytes, when it has a bext
};

// Walks the file's chunks up to its audio; false, with the reason naming the
// file as name, when it cannot be read or is not a WAV.
bool ReadWavHead(const std::string& path, const std::string& name, WavHead& head, std::string& message);

// One parsed entry of the node list.
struct FileNode {
    uint32_t at = 0;      // image position of its kind byte
    uint32_t length = 0;  // 13 + name length
    uint8_t kind = 0;
    uint32_t parent = 0;
    std::string name;
};

// The session's file and clip lists as one view; the block pointers point
// into the session's tree and last until it changes.
struct FileListView {
    const Block* fileList = nullptr;
    const Block* nodeList = nullptr;
    std::vector<const Block*> descriptors;
    std::vector<FileNode> nodes;
    uint32_t fileCount = 0;
    uint32_t nodesEnd = 0;  // just past the last entry
    const Block* clipList = nullptr;
    std::vector<const Block*> clips;
};

bool ReadFileListView(const File& session, FileListView& view, std::string& message);
// The clips of a clip list, in order; false when their number is not the
// list's count.
bool ReadClipList(const File& session, const Block& list, std::vector<const Block*>& clips);
// The entries of a file node list block after its count; false when one runs
// past the block. nodesEnd is just past the last entry.
bool ReadFileNodes(const File& session, const Block& list, std::vector<FileNode>& nodes, uint32_t& nodesEnd);
// Every volume record of the session, in offset order.
std::vector<const Block*> VolumeRecords(const File& f);

// A mono 24-bit file with its whole-file clip, to copy from.
struct WholeFileTemplate {
    const File* session = nullptr;
    const Block* descriptor = nullptr;
    const Block* clip = nullptr;
    const Block* nameRecord = nullptr;
    uint32_t fileIndex = 0;
    uint32_t nodeIndex = 0;  // the file's entry in the node list, which numbers its descriptor
};

bool FindWholeFileTemplate(const File& session, const FileListView& view, WholeFileTemplate& out);

void AppendFileNode(std::vector<uint8_t>& bytes, uint8_t kind, uint32_t parent, const std::string& name,
                    const uint8_t trailing[4]);

// The largest clip object number among clips: of the numbers they carry and
// of their places in the list (1 for the first), 0 when there are none.
uint16_t LargestClipNumber(const File& session, const std::vector<const Block*>& clips);
// 16 random identifier bytes.
std::vector<uint8_t> RandomClipId(std::mt19937& rng);
// Replaces the clip ID in a clip copy by newId when it occurs exactly twice
// (any byte positions, not overlapping); false, copy untouched, otherwise.
bool ReplaceClipId(std::vector<uint8_t>& copy, const std::vector<uint8_t>& oldId, const std::vector<uint8_t>& newId);
// A clip copy (byte 0 its marker) whose name record starts at nameRecordAt,
// rebuilt with name and geometry in place of everything from the name to
// keepFrom; the clip's and the name record's sizes follow.
std::vector<uint8_t> RebuildClip(const std::vector<uint8_t>& copy, uint32_t nameRecordAt, const std::string& name,
                                 const std::vector<uint8_t>& geometry, uint32_t keepFrom);

// One file a batch added: its index among the session's files, its
// whole-file clip's index, its frames and where its audio starts.
struct AddedAudioFile {
    uint32_t fileIndex = 0;
    uint32_t clipIndex = 0;
    uint32_t frames = 0;
    uint32_t audioAt = 0;
};

// All the files in one splice, in order; on false nothing was added and
// failedFile (when given) is the path the reason concerns, the first one when
// it concerns the session.
bool AddAudioFilesImpl(File& session, const std::vector<std::string>& paths, const File* parts,
                       const Location* location, bool allowMissingUmid, std::mt19937& rng,
                       std::vector<AddedAudioFile>& added, size_t* failedFile = nullptr);

// parts: the donor to copy from when the session holds no mono 24-bit file;
// location: needed for a session's first file. On true clipIndexOut is the
// new whole-file clip's index.
bool AddAudioFileImpl(File& session, const std::string& path, const File* parts, const Location* location,
                      bool allowMissingUmid, std::mt19937& rng, unsigned& clipIndexOut, std::string* report);
bool AddAudioFile(File& session, const std::string& path, const File* parts, const Location* location,
                  bool allowMissingUmid, std::mt19937& rng, unsigned& clipIndexOut, std::string* report);

}  // namespace Ptx
