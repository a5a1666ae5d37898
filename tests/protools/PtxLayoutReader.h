#pragma once
// A session reader of the tests' own, written from the layout a session saved
// by Pro Tools 12 shows (TestPTX.ptx) and from nothing of the program: it
// unscrambles the file, walks its blocks and reads the version, the rate, the
// audio files with their lengths, the clips and where they are placed. The
// tests hold the program's sessions to what it finds. It also reads the
// session path, each file's folders and the markers.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace PtxLayout {

struct Block {
    size_t at = 0;  // the 0x5A marker
    uint16_t type = 0;
    uint32_t size = 0;  // bytes after the size field
    uint16_t content = 0;
    std::vector<Block> children;
    size_t Body() const { return at + 9; }
    size_t End() const { return at + 7 + size; }
};

struct AudioFile {
    std::string name;
    std::vector<std::string> folders;  // from the volume down to the folder that holds it
    uint32_t rate = 0;
    int channels = 0;
    int bits = 0;
    uint64_t length = 0;
};

struct Region {
    std::string name;
    uint32_t file = 0;
    uint64_t start = 0;  // samples into the file
    uint64_t length = 0;
};

struct Placement {
    std::string track;
    uint32_t region = 0;
    uint64_t position = 0;
};

// TestPTX.ptx holds no marker: the record's layout is the marker donor's.
struct Marker {
    uint32_t number = 0;
    std::string name;
    uint64_t position = 0;
};

struct Session {
    std::string why;  // empty when the file read
    bool littleEndian = false;
    int version = 0;         // from the session-info block
    int creatorVersion = 0;  // the creator record's first version number
    uint32_t rate = 0;
    std::vector<AudioFile> files;
    std::vector<Region> regions;
    std::vector<Placement> placements;  // clips only, in file order
    std::vector<std::string> sessionPath;  // volume, folders and the .ptx name
    uint32_t markerCount = 0;
    std::vector<Marker> markers;
    std::vector<uint8_t> plain;
    std::vector<Block> blocks;
};

inline uint32_t U16(const std::vector<uint8_t>& d, size_t p) { return d[p] | uint32_t(d[p + 1]) << 8; }
inline uint32_t U32(const std::vector<uint8_t>& d, size_t p) { return U16(d, p) | U16(d, p + 2) << 16; }
inline uint64_t Le(const std::vector<uint8_t>& d, size_t p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | d[p + size_t(i)];
    return v;
}

// The XOR layer: byte 18 the cipher (1: key by byte, 5: key by 4 KiB page),
// byte 19 the key's trace.
inline bool Unscramble(std::vector<uint8_t>& d) {
    if (d.size() < 20 || (d[18] != 1 && d[18] != 5)) return false;
    const int multiplier = d[18] == 1 ? 53 : 11;
    int delta = 0;
    while ((delta * multiplier) % 256 != d[19]) ++delta;
    if (d[18] == 5) delta = (256 - delta) % 256;
    for (size_t n = 20; n < d.size(); ++n) {
        const size_t k = d[18] == 1 ? n % 256 : (n >> 12) % 256;
        d[n] ^= uint8_t(delta * k);
    }
    return true;
}

inline bool BlockAt(const std::vector<uint8_t>& d, size_t at, size_t bound, int depth, Block& out) {
    if (depth > 64 || at + 9 > bound || d[at] != 0x5A || d[at + 2] != 0) return false;
    out = Block{at, uint16_t(U16(d, at + 1)), U32(d, at + 3), uint16_t(U16(d, at + 7)), {}};
    if (out.size < 2 || at + 7 + uint64_t(out.size) > bound) return false;
    for (size_t p = at + 9; p < out.End();) {
        Block child;
        if (BlockAt(d, p, out.End(), depth + 1, child)) {
            p = child.End();
            out.children.push_back(std::move(child));
        } else {
            ++p;
        }
    }
    return true;
}

inline const Block* Top(const Session& s, uint16_t content) {
    for (const Block& b : s.blocks)
        if (b.content == content) return &b;
    return nullptr;
}

inline bool Text(const std::vector<uint8_t>& d, size_t& p, size_t end, std::string& out) {
    if (p + 4 > end || p + 4 + uint64_t(U32(d, p)) > end) return false;
    out.assign(d.begin() + std::ptrdiff_t(p + 4), d.begin() + std::ptrdiff_t(p + 4 + U32(d, p)));
    p += 4 + out.size();
    return true;
}

inline bool Fail(Session& s, const std::string& why) {
    s.why = why;
    return false;
}

inline bool ReadHead(Session& s) {
    const std::vector<uint8_t>& d = s.plain;
    if (d.size() < 31 || d[0] != 3) return Fail(s, "not a session");
    for (int i = 1; i <= 16; ++i)
        if (d[size_t(i)] != '0' && d[size_t(i)] != '1') return Fail(s, "bytes 1-16 are not a bit string");
    s.littleEndian = d[17] == 0;
    if (!s.littleEndian) return Fail(s, "big-endian");
    for (size_t p = 20; p < d.size();) {
        Block b;
        if (BlockAt(d, p, d.size(), 0, b)) {
            p = b.End();
            s.blocks.push_back(std::move(b));
        } else {
            ++p;
        }
    }
    // The first block carries the index pointer alone; the session-info block follows.
    if (s.blocks.size() < 2 || s.blocks[0].at != 20 || s.blocks[0].size != 4 || s.blocks[1].at != 31 ||
        s.blocks[1].content != 0x2067)
        return Fail(s, "no session-info block at byte 31");
    // Its count of info texts, 18 bytes into its body, is the version less 2.
    s.version = int(U32(d, s.blocks[1].Body() + 18)) + 2;
    // The rate record: two bytes, then the rate.
    const Block* rate = Top(s, 0x1028);
    if (!rate || rate->size < 8) return Fail(s, "no rate record");
    s.rate = U32(d, rate->Body() + 2);
    // The session path: a count of texts, the volume and folders, then the
    // session file's name.
    for (size_t p = s.blocks[1].Body(); p + 4 < s.blocks[1].End() && s.sessionPath.empty(); ++p) {
        const uint32_t n = U32(d, p);
        std::vector<std::string> texts;
        size_t q = p + 4;
        std::string text;
        while (n >= 1 && n <= 64 && texts.size() <= n && Text(d, q, s.blocks[1].End(), text) && !text.empty())
            texts.push_back(text);
        if (texts.size() == n + 1 && texts.back().size() > 4 &&
            texts.back().compare(texts.back().size() - 4, 4, ".ptx") == 0)
            s.sessionPath = texts;
    }
    if (const Block* creator = Top(s, 0x0003)) {
        size_t p = creator->Body() + 1;
        std::string product;
        if (Text(d, p, creator->End(), product) && p + 8 <= creator->End() && U32(d, p) == 3)
            s.creatorVersion = int(U32(d, p + 4));
    }
    return true;
}

inline bool ReadFiles(Session& s) {
    const std::vector<uint8_t>& d = s.plain;
    const Block* list = Top(s, 0x1004);
    if (!list) return Fail(s, "no file list");
    struct Node {
        uint8_t kind;
        uint32_t parent;
        std::string name;
    };
    std::vector<Node> nodes;
    std::vector<uint32_t> fileNodes;
    std::vector<const Block*> formats;
    std::vector<uint32_t> formatNodes;
    for (const Block& c : list->children) {
        if (c.content == 0x103A) {
            // Nodes: kind (0 a volume, 1 a folder, 2 a file), parent, name, four bytes.
            size_t p = c.Body() + 4;
            for (uint32_t i = 0, n = U32(d, c.Body()); i < n; ++i) {
                if (p + 5 > c.End()) return Fail(s, "file node list");
                Node node{d[p], U32(d, p + 1), {}};
                p += 5;
                if (!Text(d, p, c.End(), node.name) || p + 4 > c.End()) return Fail(s, "file node list");
                p += 4;
                if (node.kind == 2) fileNodes.push_back(uint32_t(nodes.size()));
                nodes.push_back(std::move(node));
            }
        } else if (c.content == 0x1003) {
            // The descriptor opens with its file's entry in the node list.
            formatNodes.push_back(U32(d, c.Body()));
            const Block* format = nullptr;
            for (const Block& f : c.children)
                if (f.content == 0x1001) format = &f;
            if (!format) return Fail(s, "a file without its format");
            formats.push_back(format);
        }
    }
    if (fileNodes.size() != formats.size() || U32(d, list->Body()) != fileNodes.size()) return Fail(s, "file counts");
    if (formatNodes != fileNodes) return Fail(s, "a descriptor names another entry than its file's");
    for (size_t i = 0; i < fileNodes.size(); ++i) {
        const size_t f = formats[i]->Body();
        AudioFile file{nodes[fileNodes[i]].name, {}, U32(d, f), d[f + 4], d[f + 5], Le(d, f + 6, 8)};
        for (uint32_t at = nodes[fileNodes[i]].parent; at != 0xFFFFFFFFu; at = nodes[at].parent) {
            if (at >= nodes.size() || file.folders.size() > nodes.size()) return Fail(s, "a file's folders");
            file.folders.insert(file.folders.begin(), nodes[at].name);
        }
        s.files.push_back(std::move(file));
    }
    return true;
}

inline bool ReadRegions(Session& s) {
    const std::vector<uint8_t>& d = s.plain;
    const Block* list = Top(s, 0x262A);
    if (!list) return Fail(s, "no clip list");
    for (const Block& clip : list->children) {
        if (clip.content != 0x2629) continue;
        if (clip.children.empty() || clip.children[0].content != 0x2628 || clip.children[0].at != clip.Body())
            return Fail(s, "a clip whose name record does not open it");
        const Block& record = clip.children[0];
        Region r;
        size_t p = record.Body();
        if (!Text(d, p, record.End(), r.name) || p + 5 > record.End()) return Fail(s, "clip name");
        // Five bytes say how wide each field is, then the fields: the start
        // in the file, the length and two more.
        const int startBytes = d[p + 1] >> 4, lengthBytes = d[p + 2] >> 4;
        p += 5;
        if (p + size_t(startBytes + lengthBytes) > record.End()) return Fail(s, "clip geometry");
        r.start = Le(d, p, startBytes);
        r.length = Le(d, p + size_t(startBytes), lengthBytes);
        if (record.End() + 4 > clip.End()) return Fail(s, "clip file");
        r.file = U32(d, record.End());
        s.regions.push_back(r);
    }
    if (U32(d, list->Body()) != s.regions.size()) return Fail(s, "clip count");
    return true;
}

inline bool ReadPlacements(Session& s) {
    const std::vector<uint8_t>& d = s.plain;
    const Block* list = Top(s, 0x1054);
    if (!list) return Fail(s, "no channel list");
    for (const Block& channel : list->children) {
        if (channel.content != 0x1052) continue;
        size_t p = channel.Body();
        std::string track;
        if (!Text(d, p, channel.End(), track)) return Fail(s, "channel name");
        for (const Block& holder : channel.children)
            for (const Block& item : holder.children) {
                if (item.content != 0x104F || item.size < 2 + 16) continue;
                const size_t b = item.Body();
                if (d[b + 15] == 3) s.placements.push_back({track, U32(d, b + 2), Le(d, b + 7, 8)});
            }
    }
    return true;
}

inline bool ReadMarkers(Session& s) {
    const std::vector<uint8_t>& d = s.plain;
    const Block* list = Top(s, 0x2030);
    if (!list) return Fail(s, "no marker list");
    s.markerCount = U32(d, list->Body());
    for (const Block& record : list->children) {
        if (record.content != 0x2077) continue;
        // A number, four bytes, the name and the position.
        Marker m;
        m.number = U16(d, record.Body());
        size_t p = record.Body() + 6;
        if (!Text(d, p, record.End(), m.name) || p + 8 > record.End()) return Fail(s, "marker record");
        m.position = Le(d, p, 8);
        s.markers.push_back(m);
    }
    if (s.markers.size() != s.markerCount) return Fail(s, "marker count");
    return true;
}

inline Session Read(const std::string& path) {
    Session s;
    std::ifstream in(path, std::ios::binary);
    s.plain.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!Unscramble(s.plain)) {
        s.why = "unknown cipher";
        return s;
    }
    if (ReadHead(s) && ReadFiles(s) && ReadRegions(s) && ReadPlacements(s)) ReadMarkers(s);
    return s;
}

}  // namespace PtxLayout
