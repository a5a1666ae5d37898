/*
 * Moves a session to a new volume, folder and file name by rewriting its file tree, volume record,
 * path lists and session ID. RelocateImpl first gathers the old volume names from the volume
 * record, the session paths and the file tree, because FindPathLists recognises a path list only
 * by a known volume as its first text. The replacements collect in one Relocation, with offsets
 * into the unedited image, and are applied together at the end. Afterwards Survivors searches the
 * edited image for old names, and one that is left makes the move fail.
 */
#include "protools/PtxRelocate.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>

#include "protools/PtxAudioFile.h"
#include "protools/PtxSessionRate.h"
#include "protools/PtxSplice.h"
#include "protools/PtxTrackRecords.h"

namespace Ptx {

namespace {

constexpr uint32_t kNodeListCountAt = 9;    // node count of the node list, block bytes
constexpr uint32_t kEmptyNodeListSize = 6;
constexpr uint32_t kMinPathListBytes = 9;  // count, one length, one byte
constexpr uint32_t kSessionIdTag = 42;
constexpr uint32_t kSessionIdBytes = 8;
constexpr uint32_t kOddSessionIdBytes = 0x01010101u;
constexpr uint32_t kMinBounceTextBytes = 14;  // "Bounced Files" and a separator
inline constexpr const char* kPtxExtension = ".ptx";
constexpr size_t kPtxExtensionBytes = 4;

using Range = std::pair<uint32_t, uint32_t>;

// Ranges are half-open, so touching ones do not overlap: 10 to 20 and 20 to 24 are apart.
bool Overlaps(const std::vector<Range>& ranges, uint32_t start, uint32_t end) {
    return std::any_of(ranges.begin(), ranges.end(), [&](const Range& r) { return start < r.second && r.first < end; });
}

// A match found byte by byte in a block may run into a child block's bytes; such a match is not
// the block's own text.
bool OverlapsChild(const Block& block, uint64_t start, uint64_t end) {
    return std::any_of(block.children.begin(), block.children.end(),
                       [&](const Block& c) { return start < BlockEnd(c) && c.offset < end; });
}

// A length-prefixed text of 1 to 255 bytes at position, ending by end.
bool ReadPathText(const std::vector<uint8_t>& im, uint64_t position, uint64_t end, std::string& text,
                  uint32_t minBytes = 1) {
    std::string read;
    if (!ReadTextAt(im, position, end, read) || read.size() < minBytes) return false;
    text = std::move(read);
    return true;
}

// count texts of a path list at position (its count first), plus `extra`
// texts directly after them.
bool ReadPathListAt(const std::vector<uint8_t>& im, uint64_t position, uint64_t end, uint32_t extra,
                    std::vector<std::string>& texts, uint64_t& listEnd) {
    if (position + 4 > end) return false;
    const uint32_t count = ReadU32(im, position);
    // The scans try this at arbitrary byte positions, so an implausible count has to end the
    // attempt before any text is read.
    if (count < 1 || count > kMaxPathListTexts) return false;
    texts.clear();
    uint64_t p = position + 4;
    for (uint32_t i = 0; i < count + extra; ++i) {
        std::string t;
        if (!ReadPathText(im, p, end, t)) return false;
        // listEnd is where the list proper ends, ahead of the extra texts. A list at 100 with the
        // texts "d:\" and "a" has its texts at 104 and 111 and ends at 116.
        if (i == count) listEnd = p;
        p += 4 + t.size();
        texts.push_back(std::move(t));
    }
    if (extra == 0) listEnd = p;
    return true;
}

// Needs a name of at least four bytes, as the subtraction would wrap; callers pass names that end
// in .ptx.
std::string WithoutExtension(const std::string& name) { return name.substr(0, name.size() - kPtxExtensionBytes); }

std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Everything a relocation gathers before it changes the image.
struct Relocation {
    const Location* location = nullptr;
    std::vector<std::string> chain;
    // Names a path list may start with to be taken as old; has to be complete before the paths are
    // searched.
    std::set<std::string> oldVolumes;
    std::set<std::string> oldSessionNames;  // the .ptx names without it
    // Texts that belonged to the old location, looked for again once the edit is done.
    std::set<std::string> oldNames;
    std::vector<Splice> splices;
    // Ranges handed to Replace, so that a later search of the same bytes does not rewrite them
    // twice.
    std::vector<Range> replaced;
    int sessionPaths = 0, trackPaths = 0, otherPaths = 0;
    bool idFound = false;
    std::vector<uint8_t> oldId;

    void Replace(uint32_t start, uint32_t end, std::vector<uint8_t> bytes, uint32_t parent) {
        splices.push_back(ReplacementSplice(start, end, std::move(bytes), parent));
        replaced.push_back({start, end});
    }
};

struct VolumeRecordView {
    const Block* record = nullptr;
    std::string label;
};

bool ReadVolumeRecord(File& session, VolumeRecordView& out) {
    const std::vector<const Block*> records = VolumeRecords(session);
    if (records.size() > 1) return FailWith(session, "the session lists more than one volume");
    if (!records.empty()) out.record = records.front();
    if (!out.record) return true;
    const std::vector<uint8_t>& im = session.image;
    const Block& r = *out.record;
    const uint64_t end = BlockEnd(r);
    uint64_t p = BodyAt(r, 0);
    bool holds = p + 4 <= end;
    if (holds) {
        const uint32_t n = ReadU32(im, p);
        // The label is followed by a 4-byte tag and the root's length, so eight more bytes must
        // fit. With a 5-byte label p then moves 4 + 5 + 4 = 13 bytes to that length, and the root
        // has to end exactly with the block.
        holds = n <= kMaxPathTextBytes && p + 4 + n + 4 + 4 <= end;
        if (holds) {
            out.label.assign(im.begin() + p + 4, im.begin() + p + 4 + n);
            p += 4 + n + 4;
            holds = p + 4 + ReadU32(im, p) == end;
        }
    }
    if (!holds) return FailWith(session, "volume table not as expected");
    return true;
}

// Step over the session path records: the volume each one names before the
// session file's own name, and that name.
void CollectSessionPathVolumes(const File& session, Relocation& r) {
    const std::vector<uint8_t>& im = session.image;
    for (const Block& b : session.blocks) {
        if (b.contentType != kSessionPathType) continue;
        const uint64_t end = BlockEnd(b);
        // The lists stand at no fixed offset, so each byte position is tried; a name ending in
        // .ptx directly after the list is what admits a candidate.
        for (uint64_t p = BodyAt(b, 0); p + kMinPathListBytes <= end; ++p) {
            std::vector<std::string> texts;
            uint64_t listEnd = 0;
            if (ReadPathListAt(im, p, end, 1, texts, listEnd) && EndsWithPtx(texts.back())) {
                r.oldVolumes.insert(texts.front());
                r.oldSessionNames.insert(WithoutExtension(texts.back()));
            }
        }
    }
}


// The file tree as Pro Tools keeps it: first folders and files, then one path
// chain per folder they sit in, each a volume entry and its folders down. A
// session Pro Tools saved may keep files in a folder outside its own, on a
// second chain of the same volume.
struct TreeShape {
    // Node index of the first volume; files and the folders that hold them stand below it, the
    // chains from it on.
    uint32_t firstVolume = 0;
    uint32_t audioFolder = 0;
    std::vector<uint32_t> outsideFolders;  // folders outside the session's, their files to move
};

std::array<uint8_t, 4> TrailingOf(const std::vector<uint8_t>& im, const FileNode& node) {
    std::array<uint8_t, 4> out{};
    std::copy(im.begin() + node.at + node.length - 4, im.begin() + node.at + node.length, out.begin());
    return out;
}

bool ReadTreeShape(File& session, const std::vector<FileNode>& nodes, TreeShape& out) {
    const std::vector<uint8_t>& im = session.image;
    const uint32_t count = static_cast<uint32_t>(nodes.size());
    std::vector<uint32_t> volumes;
    for (uint32_t i = 0; i < count; ++i)
        if (nodes[i].kind == kVolumeNode) volumes.push_back(i);
    if (volumes.empty()) return FailWith(session, "file tree not as expected");
    const FileNode& first = nodes[volumes.front()];
    for (uint32_t i : volumes)
        if (nodes[i].name != first.name || TrailingOf(im, nodes[i]) != TrailingOf(im, first))
            return FailWith(session, "files on more than one volume");
    for (uint32_t i : volumes)
        if (nodes[i].parent != kNoNodeParent) return FailWith(session, "file tree not as expected");
    const uint32_t v = volumes.front();
    std::set<uint32_t> chainEnds;
    // Runs one step past the last node so that the last chain is closed too. Nodes 5 volume, 6 and
    // 7 folders, 8 volume, 9 folder give the chain ends 7 and 9. Each folder's parent must be the
    // node just before it.
    for (uint32_t i = v + 1; i <= count; ++i) {
        if (i == count || nodes[i].kind == kVolumeNode) {
            chainEnds.insert(i - 1);
        } else if (nodes[i].kind != kFolderNode || nodes[i].parent != i - 1) {
            return FailWith(session, "the folder chain is not the file tree's tail");
        }
    }
    // The session's own folder: the one chain's end, or the end that holds
    // the only Audio Files folder hanging from a chain.
    uint32_t sessionEnd = kNoNodeParent;
    if (chainEnds.size() == 1) {
        sessionEnd = count - 1;
    } else {
        int found = 0;
        for (uint32_t i = 0; i < v; ++i)
            if (nodes[i].kind == kFolderNode && nodes[i].name == kAudioFilesFolder && chainEnds.count(nodes[i].parent)) {
                sessionEnd = nodes[i].parent;
                ++found;
            }
        // With none or several candidates every folder below counts as the session's own, so the
        // checks there end in a failure.
        if (found != 1) sessionEnd = kNoNodeParent;
    }
    int folders = 0;
    for (uint32_t i = 0; i < v; ++i) {
        const FileNode& node = nodes[i];
        if (node.kind == kFolderNode) {
            const bool own = node.parent == sessionEnd || sessionEnd == kNoNodeParent;
            // Each folder in front of the chains must hang from a chain's last node, and the
            // session's own may only be the Audio Files folder; folders on other chains are noted
            // for moving.
            if (!chainEnds.count(node.parent) || (own && node.name != kAudioFilesFolder))
                return FailWith(session, "audio outside the session's Audio Files folder");
            if (own) {
                ++folders;
                out.audioFolder = i;
            } else {
                out.outsideFolders.push_back(i);
            }
        } else if (node.parent >= v || nodes[node.parent].kind != kFolderNode) {
            return FailWith(session, "file tree not as expected");
        }
    }
    if (folders != 1) return FailWith(session, "the session needs exactly one Audio Files folder");
    out.firstVolume = v;
    return true;
}

// Writes the new chain as nodes that begin at index volumeIndex, each folder's parent being the
// node before it: from index 4 two folders become nodes 5 and 6 with parents 4 and 5. The serial
// number goes into the volume's tag lowest byte first.
void AppendChainNodes(std::vector<uint8_t>& bytes, const Location& at, uint32_t volumeIndex) {
    uint8_t tag[4];
    for (int i = 0; i < 4; ++i) tag[i] = static_cast<uint8_t>(at.volumeSerial >> (8 * i));
    AppendFileNode(bytes, kVolumeNode, kNoNodeParent, at.volumeName, tag);
    const uint8_t noTag[4] = {0, 0, 0, 0};
    for (uint32_t i = 0; i < at.folders.size(); ++i)
        AppendFileNode(bytes, kFolderNode, volumeIndex + i, at.folders[i], noTag);
}

// Files kept outside the session's folder move into its Audio Files folder,
// which comes first, its files after it in their order, then the new chain;
// the file descriptors follow their files' new entries.
bool GatherFilesIntoAudioFolder(File& session, const Block& fileList, const Block& tree,
                                const std::vector<FileNode>& nodes, uint32_t nodesEnd, const TreeShape& shape,
                                Relocation& r) {
    const std::vector<uint8_t>& im = session.image;
    const Location& at = *r.location;
    // Maps old node numbers to new ones; a node that is not a file keeps kNoNodeParent, and a
    // descriptor naming such a node is refused.
    std::vector<uint32_t> newIndex(nodes.size(), kNoNodeParent);
    std::vector<uint8_t> entries;
    const FileNode& audio = nodes[shape.audioFolder];
    uint32_t files = 0;
    // Files count from 1 because the Audio Files folder becomes node 0. With 3 files and 2 folders
    // the files are 1 to 3, the volume 4, the folders 5 and 6, the Audio Files parent is 6 and the
    // count 7.
    for (uint32_t i = 0; i < shape.firstVolume; ++i)
        if (nodes[i].kind == kFileNode) newIndex[i] = ++files;
    const uint32_t v = files + 1;
    const uint32_t f = static_cast<uint32_t>(at.folders.size());
    AppendFileNode(entries, kFolderNode, v + f, audio.name, TrailingOf(im, audio).data());
    // Has to walk the nodes in the same order as the numbering loop above, or the descriptors
    // would point at other files.
    for (uint32_t i = 0; i < shape.firstVolume; ++i)
        if (nodes[i].kind == kFileNode) AppendFileNode(entries, kFileNode, 0, nodes[i].name, TrailingOf(im, nodes[i]).data());
    AppendChainNodes(entries, at, v);
    for (const Block& d : fileList.children) {
        if (d.contentType != kFileDescriptorType) continue;
        if (BlockSpan(d) < kDescriptorNodeAt + 4) return FailWith(session, "file tree not as expected");
        const uint32_t node = ReadU32(im, d.offset + kDescriptorNodeAt);
        if (node >= nodes.size() || newIndex[node] == kNoNodeParent) return FailWith(session, "file tree not as expected");
        PushReplaceU32(r.splices, d.offset + kDescriptorNodeAt, newIndex[node]);
    }
    for (uint32_t i : shape.outsideFolders) r.oldNames.insert(nodes[i].name);
    PushReplaceU32(r.splices, tree.offset + kNodeListCountAt, v + f + 1);
    r.Replace(nodes.front().at, nodesEnd, entries, tree.offset);
    return true;
}

bool RelocateFileTree(File& session, const VolumeRecordView& volume, Relocation& r) {
    const std::vector<uint8_t>& im = session.image;
    const Location& at = *r.location;
    const Block* tree = nullptr;
    const Block* fileList = nullptr;
    for (const Block& list : session.blocks) {
        if (list.contentType != kFileListType) continue;
        for (const Block& c : list.children) {
            if (c.contentType != kFileNodeListType) continue;
            const bool empty = c.size == kEmptyNodeListSize && ReadU32(im, c.offset + kNodeListCountAt) == 0;
            if (empty) continue;
            if (tree) return FailWith(session, "two file trees");
            tree = &c;
            fileList = &list;
        }
    }
    // A session without files has no tree to rewrite; a volume record would contradict that.
    if (!tree) {
        if (volume.record) return FailWith(session, "a volume but no files");
        return true;
    }
    std::vector<FileNode> nodes;
    uint32_t nodesEnd = 0;
    // The nodes must fill the block to its last byte, because the replacement below runs up to
    // nodesEnd.
    const bool parsed = ReadFileNodes(session, *tree, nodes, nodesEnd) && nodesEnd == BlockEnd(*tree) &&
                        !nodes.empty() &&
                        std::all_of(nodes.begin(), nodes.end(), [](const FileNode& n) { return n.kind <= kFileNode; });
    if (!parsed) return FailWith(session, "file tree not as expected");
    TreeShape shape;
    if (!ReadTreeShape(session, nodes, shape)) return false;
    const uint32_t count = static_cast<uint32_t>(nodes.size());
    const uint32_t v = shape.firstVolume;
    // From the first volume on, nodes hold only volume and folder names of the old place; file
    // names in front of it stay out of the later search.
    for (uint32_t i = v; i < count; ++i) r.oldNames.insert(nodes[i].name);
    r.oldVolumes.insert(nodes[v].name);

    const bool oneChain = std::none_of(nodes.begin() + v + 1, nodes.end(),
                                       [](const FileNode& n) { return n.kind == kVolumeNode; });
    if (oneChain && shape.outsideFolders.empty()) {
        const uint32_t f = static_cast<uint32_t>(at.folders.size());
        // Nodes in front of the chain keep their indexes here, so no file descriptor changes. Only
        // the tail, the count and the Audio Files parent do: with v = 4 and three new folders the
        // count is 8 and the parent 7.
        PushReplaceU32(r.splices, tree->offset + kNodeListCountAt, v + f + 1);
        PushReplaceU32(r.splices, nodes[shape.audioFolder].at + 1, v + f);
        std::vector<uint8_t> tail;
        AppendChainNodes(tail, at, v);
        r.Replace(nodes[v].at, nodesEnd, tail, tree->offset);
    } else if (!GatherFilesIntoAudioFolder(session, *fileList, *tree, nodes, nodesEnd, shape, r)) {
        return false;
    }

    if (volume.record) {
        const Block& record = *volume.record;
        std::vector<uint8_t> body = LengthPrefixed(at.volumeLabel);
        AppendU32(body, at.volumeSerial);
        body = Join(body, LengthPrefixed(at.volumeRoot));
        r.Replace(BodyAt(record, 0), static_cast<uint32_t>(BlockEnd(record)), body, record.offset);
        r.oldNames.insert(volume.label);
    }
    return true;
}

// The path lists of one path-bearing block; false with the detail on error.
bool RelocatePathBlock(const File& session, const Block& b, Relocation& r, std::string& detail) {
    const std::vector<uint8_t>& im = session.image;
    const Location& at = *r.location;
    const uint64_t end = BlockEnd(b);
    const std::vector<uint8_t> chain = EncodePathList(r.chain);
    for (const PathList& list : FindPathLists(session, r.oldVolumes, b)) {
        r.oldNames.insert(list.texts.begin(), list.texts.end());
        std::string next;
        switch (b.contentType) {
            case kSessionPathType:
                // In one form the .ptx name is a text of its own after the list, and both are
                // replaced as one range. In the other the name is the list's last text and a zero
                // length follows, so the name joins the new list and the zero stays.
                if (ReadPathText(im, list.end, end, next) && EndsWithPtx(next)) {
                    r.oldNames.insert(WithoutExtension(next));
                    r.Replace(list.start, static_cast<uint32_t>(list.end + 4 + next.size()),
                              Join(chain, LengthPrefixed(at.sessionFileName)), b.offset);
                } else if (uint64_t(list.end) + 4 <= end && ReadU32(im, list.end) == 0 && list.texts.size() >= 2 &&
                           EndsWithPtx(list.texts.back())) {
                    r.oldNames.insert(WithoutExtension(list.texts.back()));
                    std::vector<std::string> named = r.chain;
                    named.push_back(at.sessionFileName);
                    r.Replace(list.start, list.end, EncodePathList(named), b.offset);
                } else {
                    detail = "the session path is not followed by its .ptx name";
                    return false;
                }
                ++r.sessionPaths;
                break;
            case kTrackPathType: {
                // The volume's tag is the four bytes directly after the list and must change with
                // it, so the replaced range reaches over it.
                if (uint64_t(list.end) + 4 > end) {
                    detail = "a track path has no volume tag after it";
                    return false;
                }
                std::vector<uint8_t> bytes = chain;
                AppendU32(bytes, at.volumeSerial);
                r.Replace(list.start, list.end + 4, bytes, b.offset);
                ++r.trackPaths;
                break;
            }
            case kBounceFolderType: {
                // The bounce name follows the list; both are replaced, the list by the new path
                // with the Bounced Files folder added and the name by the session's name without
                // .ptx.
                if (!ReadPathText(im, list.end, end, next)) {
                    detail = "the bounce folder has no bounce name after it";
                    return false;
                }
                r.oldNames.insert(next);
                std::vector<std::string> bounce = r.chain;
                bounce.push_back(kBouncedFilesFolder);
                r.Replace(list.start, static_cast<uint32_t>(list.end + 4 + next.size()),
                          Join(EncodePathList(bounce), LengthPrefixed(WithoutExtension(at.sessionFileName))), b.offset);
                ++r.otherPaths;
                break;
            }
            default:
                r.Replace(list.start, list.end, chain, b.offset);
                ++r.otherPaths;
                break;
        }
    }
    if (b.contentType != kBounceFolderType) return true;
    // A session Pro Tools saved leaves the bounce folder at its default, an
    // empty path list, and names the bounce after the session.
    for (uint64_t p = BodyAt(b, 0); p + 4 + 4 < end; ++p) {
        std::string name;
        // A zero count alone proves little, so the text after it must also be an old session name.
        // Only the name is replaced and the zero stays in front of it.
        if (ReadU32(im, p) != 0 || !ReadPathText(im, p + 4, end, name) || !r.oldSessionNames.count(name)) continue;
        const uint32_t nameEnd = static_cast<uint32_t>(p + 8 + name.size());
        // Bytes already due for replacement must not get a second splice, and those of a child
        // block belong to that child.
        if (Overlaps(r.replaced, static_cast<uint32_t>(p), nameEnd) || OverlapsChild(b, p, nameEnd)) continue;
        r.oldNames.insert(name);
        r.Replace(static_cast<uint32_t>(p + 4), nameEnd, LengthPrefixed(WithoutExtension(at.sessionFileName)), b.offset);
        break;
    }
    // A bounce text names the folder relative to the session's; only its
    // separator follows the location.
    const std::string lead = kBouncedFilesFolder;
    for (uint64_t p = BodyAt(b, 0); p + 4 + kMinBounceTextBytes <= end; ++p) {
        std::string text;
        if (!ReadPathText(im, p, end, text, kMinBounceTextBytes) || text.compare(0, lead.size(), lead) != 0 ||
            (text[lead.size()] != '/' && text[lead.size()] != '\\'))
            continue;
        const uint32_t textEnd = static_cast<uint32_t>(p + 4 + text.size());
        if (Overlaps(r.replaced, static_cast<uint32_t>(p), textEnd) || OverlapsChild(b, p, textEnd)) continue;
        // Whatever follows the separator is dropped and joins the old names: "Bounced Files/Mix"
        // becomes "Bounced Files" with the new separator, and "Mix" is among the names checked
        // afterwards.
        r.oldNames.insert(text.substr(lead.size() + 1));
        r.Replace(static_cast<uint32_t>(p), textEnd, LengthPrefixed(lead + (at.windows ? "\\" : "/")), b.offset);
        break;
    }
    return true;
}

// The eight bytes after the first u32 42 of the body, inside the block.
bool FindSessionId(const File& session, const Block& b, std::vector<uint8_t>& id) {
    const uint64_t end = BlockEnd(b);
    for (uint64_t p = BodyAt(b, 0); p + 4 + kSessionIdBytes <= end; ++p)
        if (ReadU32(session.image, p) == kSessionIdTag) {
            id.assign(session.image.begin() + p + 4, session.image.begin() + p + 4 + kSessionIdBytes);
            return true;
        }
    return false;
}

bool RelocatePaths(File& session, Relocation& r) {
    std::string detail;
    VisitBlocks(session.blocks, [&](const Block& b, int) {
        if (!detail.empty()) return;
        const uint16_t t = b.contentType;
        // The ID comes from the first session path block that has one; replacing it waits until
        // the paths are done.
        if (t == kSessionPathType && !r.idFound) r.idFound = FindSessionId(session, b, r.oldId);
        // The return value can be ignored because every failure also fills detail.
        if (t == kSessionPathType || t == kTrackPathType || t == kBounceFolderType || t == kOtherPathType)
            RelocatePathBlock(session, b, r, detail);
    });
    if (!detail.empty()) return FailWith(session, "a session or track path is not as expected: " + detail);
    if (r.sessionPaths == 0) return FailWith(session, "no session path found");
    int trackBlocks = 0;
    VisitBlocks(session.blocks, [&](const Block& b, int) { trackBlocks += b.contentType == kTrackPathType; });
    if (r.trackPaths != trackBlocks) return FailWith(session, "a track's folder path was not found");
    return true;
}

bool RenewSessionId(File& session, std::mt19937& rng, unsigned idPrefix, Relocation& r) {
    if (!r.idFound) return true;
    std::vector<uint8_t> id;
    bool unused = false;
    for (int draw = 0; draw < kSessionIdDraws && !unused; ++draw) {
        id.clear();
        AppendU32(id, idPrefix);
        // The mask sets the lowest bit in each of the four random bytes, so none of them is zero.
        AppendU32(id, static_cast<uint32_t>(rng()) | kOddSessionIdBytes);
        // A draw is rejected when it contains the block marker byte or already occurs in the
        // image; the prefix is the same in each draw, so only the random half can make the
        // difference.
        unused = std::find(id.begin(), id.end(), kBlockMarker) == id.end() && !ImageContains(session, id);
    }
    if (!unused) return FailWith(session, "no free session ID");
    const std::vector<uint8_t>& im = session.image;
    for (const Block& b : session.blocks) {
        if (b.contentType != kSessionPathType) continue;
        const uint64_t end = BlockEnd(b);
        // Replaces each copy of the old ID in the session path blocks, tagged or not, outside the
        // ranges already replaced. Old and new are eight bytes, so no length changes, and after a
        // hit the search goes on behind it.
        for (uint64_t p = BodyAt(b, 0); p + kSessionIdBytes <= end;) {
            const uint32_t q = static_cast<uint32_t>(p);
            if (std::equal(r.oldId.begin(), r.oldId.end(), im.begin() + p) &&
                !Overlaps(r.replaced, q, q + kSessionIdBytes)) {
                r.Replace(q, q + kSessionIdBytes, id, 0);
                p += kSessionIdBytes;
            } else {
                ++p;
            }
        }
    }
    return true;
}

// The old names still in the image, with the content type of the block
// around each occurrence; empty when none survives.
std::string Survivors(const File& session, const Relocation& r, const std::set<std::string>* keep) {
    const Location& at = *r.location;
    // Names the new location writes itself prove nothing when found: going from d:\Songs\A to
    // e:\Songs\B, "Songs" is left out of the search.
    std::set<std::string> fresh(r.chain.begin(), r.chain.end());
    fresh.insert({at.volumeLabel, at.volumeRoot, at.sessionFileName, WithoutExtension(at.sessionFileName),
                  kAudioFilesFolder, kBouncedFilesFolder});
    const std::vector<uint8_t>& im = session.image;
    std::string out;
    for (const std::string& name : r.oldNames) {
        if (name.empty() || fresh.count(name) || (keep && keep->count(name))) continue;
        // Searching with the length in front keeps "Mix" from being found at the start of "Mix 2",
        // whose length differs.
        const std::vector<uint8_t> needle = LengthPrefixed(name);
        std::string where;
        for (auto it = im.begin(); (it = std::search(it, im.end(), needle.begin(), needle.end())) != im.end(); ++it) {
            const uint32_t p = static_cast<uint32_t>(it - im.begin());
            std::vector<const Block*> path;
            CoveringBlocks(session.blocks, p, p + 1, path);
            // The rate record names the settings file of the machine that
            // saved the session, which no move of the session changes.
            if (std::any_of(path.begin(), path.end(),
                            [](const Block* b) { return b->contentType == kRateRecordType; }))
                continue;
            char type[8];
            std::snprintf(type, sizeof(type), " %04x", path.empty() ? 0u : unsigned(path.back()->contentType));
            where += type;
        }
        if (!where.empty()) out += " \"" + name + "\" in" + where;
    }
    return out;
}

}  // namespace

// The comparison is exact in case, so "Song.PTX" does not count, while the bare ".ptx" does.
bool EndsWithPtx(const std::string& text) {
    return text.size() >= kPtxExtensionBytes && text.compare(text.size() - kPtxExtensionBytes, kPtxExtensionBytes,
                                                             kPtxExtension) == 0;
}

// The form ReadPathListAt reads back: a count, then each text behind its length. Limits on count
// and length are not tested here; RelocateImpl tests the location before it uses this.
std::vector<uint8_t> EncodePathList(const std::vector<std::string>& texts) {
    std::vector<uint8_t> out;
    AppendU32(out, static_cast<uint32_t>(texts.size()));
    for (const std::string& t : texts) out = Join(std::move(out), LengthPrefixed(t));
    return out;
}

std::vector<PathList> FindPathLists(const File& session, const std::set<std::string>& oldVolumes, const Block& block) {
    std::vector<PathList> found;
    const uint64_t end = BlockEnd(block);
    for (uint64_t p = BodyAt(block, 0); p + kMinPathListBytes <= end;) {
        // Child blocks are jumped over as a whole, since RelocatePaths visits each of them by
        // itself.
        const Block* inside = nullptr;
        for (const Block& c : block.children)
            if (c.offset <= p && p < BlockEnd(c)) inside = &c;
        if (inside) {
            p = BlockEnd(*inside);
            continue;
        }
        PathList list;
        uint64_t listEnd = 0;
        // The first text must be a known old volume, which is what rules out bytes that merely
        // look like a list.
        if (ReadPathListAt(session.image, p, end, 0, list.texts, listEnd) && oldVolumes.count(list.texts.front()) &&
            !OverlapsChild(block, p, listEnd)) {
            list.start = static_cast<uint32_t>(p);
            list.end = static_cast<uint32_t>(listEnd);
            found.push_back(std::move(list));
            p = listEnd;
        } else {
            ++p;
        }
    }
    return found;
}

bool RelocateImpl(File& session, const Location& location, std::mt19937& rng, unsigned idPrefix, std::string* report,
                  const std::set<std::string>* keep) {
    // The name needs at least one byte before .ptx, because the part without it is written as a
    // bounce name.
    if (location.folders.empty() || location.sessionFileName.size() <= kPtxExtensionBytes ||
        location.sessionFileName.size() > kMaxPathTextBytes || !EndsWithPtx(location.sessionFileName))
        return FailWith(session, "the session needs a folder and a .ptx name");
    // The longest list written is the volume, the folders and two more texts.
    if (location.folders.size() > kMaxPathListTexts - 2) return FailWith(session, "bad folder name");
    for (const std::string& folder : location.folders)
        if (folder.empty() || folder.size() > kMaxPathTextBytes) return FailWith(session, "bad folder name");
    // Each of these is written as a text of 1 to 255 bytes.
    if (location.volumeName.empty() || location.volumeName.size() > kMaxPathTextBytes ||
        location.volumeLabel.size() > kMaxPathTextBytes || location.volumeRoot.size() > kMaxPathTextBytes)
        return FailWith(session, "bad volume name");

    VolumeRecordView volume;
    if (!ReadVolumeRecord(session, volume)) return false;
    Relocation r;
    r.location = &location;
    r.chain.push_back(location.volumeName);
    r.chain.insert(r.chain.end(), location.folders.begin(), location.folders.end());
    // Lets path lists that begin with the volume's label be recognised as well.
    if (volume.record) r.oldVolumes.insert(volume.label);
    CollectSessionPathVolumes(session, r);
    // The order matters: the tree supplies a volume name for the path search, which in turn
    // supplies the old ID and the replaced ranges for the renewal. Up to here the image is
    // unchanged.
    if (!RelocateFileTree(session, volume, r) || !RelocatePaths(session, r) || !RenewSessionId(session, rng, idPrefix, r))
        return false;

    const size_t sizeBefore = session.image.size();
    if (!ApplySplices(session, std::move(r.splices), 0)) return false;
    const std::string counts = std::to_string(r.sessionPaths) + " session, " + std::to_string(r.trackPaths) +
                               " track, " + std::to_string(r.otherPaths) + " other paths";
    // Looks at the image after the splices, so a false from here comes when the edit has already
    // been applied, unlike the earlier ones.
    const std::string survivors = Survivors(session, r, keep);
    if (!survivors.empty()) return FailWith(session, "the old location survives (" + counts + " rewritten):" + survivors);
    if (report) {
        const char* separator = location.windows ? "\\" : "/";
        std::string to = location.volumeName;
        // The volume's name is used as it stands, with no separator added: "d:\" and the folder
        // "Songs" give "d:\Songs\".
        for (const std::string& folder : location.folders) to += folder + separator;
        char tag[16];
        std::snprintf(tag, sizeof(tag), "%08" PRIx32, location.volumeSerial);
        *report = "relocated to " + to + location.sessionFileName + " (volume \"" + location.volumeLabel + "\" at " +
                  location.volumeRoot + ", tag " + tag + "); " + counts + "; " + std::to_string(sizeBefore) + " -> " +
                  std::to_string(session.image.size()) + " bytes";
    }
    return true;
}

}  // namespace Ptx
