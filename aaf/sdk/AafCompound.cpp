/*
 * Writes and reads compound files, the container of sectors that holds an AAF tree of storages and
 * streams. Writing first plans the position of every part and then emits the bytes in one forward
 * pass, to memory or to an atomically replaced file. Reading checks the header, then loads the
 * allocation table, the directory, the mini table and the mini stream, as each step needs the ones
 * before it, and last walks the storages. Sectors, mini sectors and directory entries are marked
 * when reached, so loops and shared parts are refused. On request large streams stay in the file
 * and small ones share the mini stream's memory.
 */
#include "aaf/sdk/AafCompound.h"

#include "core/FileUtil.h"
#include "core/TextUtil.h"
#include "platform/FileCopy.h"
#include "platform/LargePages.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

constexpr uint16_t kCompoundByteOrderMark = 0xFFFE;
constexpr uint16_t kCompoundMinorVersion = 0x003E;
constexpr uint16_t kCompoundMiniSectorShift = 6;
constexpr uint32_t kCompoundMiniSectorBytes = 1u << kCompoundMiniSectorShift;
// Streams shorter than this live in 64-byte mini sectors, the others in regular sectors.
// LayOutCompoundChildren and ReadStream both choose by it, so they have to agree.
constexpr uint32_t kCompoundMiniStreamCutoff = 4096;
constexpr uint32_t kCompoundHeaderBytes = 512;
constexpr size_t kCompoundHeaderClassIdAt = 8;
constexpr uint32_t kCompoundHeaderDifatSlots = 109;
// 109 slots of 4 bytes from 76 end exactly at 512, the end of the header.
constexpr size_t kCompoundHeaderDifatAt = 76;
// Sector numbers at and above this mark the ends of chains and free sectors.
constexpr uint32_t kCompoundMaxRegularSector = 0xFFFFFFFAu;
// These two marks stand in the allocation table for the sectors of its own index and of the table
// itself, which belong to no chain.
constexpr uint32_t kCompoundDifatSectorMark = 0xFFFFFFFCu;
constexpr uint32_t kCompoundFatSectorMark = 0xFFFFFFFDu;
constexpr uint32_t kCompoundEndOfChain = 0xFFFFFFFEu;
constexpr uint32_t kCompoundFreeSector = 0xFFFFFFFFu;
// The same value as a free sector, but used for the links between directory entries.
constexpr uint32_t kCompoundNoEntry = 0xFFFFFFFFu;

// Directory entries: 128 bytes each, at these offsets.
constexpr uint32_t kCompoundDirEntryBytes = 128;
// Room for 31 UTF-16 units and a terminating zero.
constexpr size_t kCompoundDirNameBytes = 64;
constexpr size_t kCompoundDirNameLengthAt = 64;
constexpr size_t kCompoundDirTypeAt = 66;
constexpr size_t kCompoundDirColorAt = 67;
constexpr size_t kCompoundDirLeftAt = 68;
constexpr size_t kCompoundDirRightAt = 72;
constexpr size_t kCompoundDirChildAt = 76;
constexpr size_t kCompoundDirClassIdAt = 80;
constexpr size_t kCompoundDirStartAt = 116;
constexpr size_t kCompoundDirSizeAt = 120;
constexpr uint8_t kCompoundTypeStorage = 1;
constexpr uint8_t kCompoundTypeStream = 2;
constexpr uint8_t kCompoundTypeRoot = 5;
constexpr uint8_t kCompoundRed = 0;
constexpr uint8_t kCompoundBlack = 1;
constexpr const char16_t* kCompoundRootName = u"Root Entry";

uint16_t CompoundLe16(std::string_view b, size_t at) {
    // The casts to unsigned bytes keep values above 0x7F from being sign-extended. No bounds are
    // tested: the caller has to know that both bytes are there.
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
uint32_t CompoundLe32(std::string_view b, size_t at) {
    return static_cast<uint32_t>(CompoundLe16(b, at)) | static_cast<uint32_t>(CompoundLe16(b, at + 2)) << 16;
}
void PutCompoundLe(char* at, uint64_t value, int bytes) { PutLE(reinterpret_cast<unsigned char*>(at), value, bytes); }

// UTF-16 units the name takes; SIZE_MAX when it is not UTF-8.
size_t CompoundNameUnits(std::string_view name) {
    size_t units = 0;
    for (size_t i = 0; i < name.size();) {
        uint32_t cp = 0;
        const size_t len = DecodeUtf8(name, i, &cp);
        if (len == 0) return SIZE_MAX;
        // Characters above U+FFFF take a surrogate pair, so they count twice against the name
        // limit.
        units += cp > 0xFFFF ? 2 : 1;
        i += len;
    }
    return units;
}

bool CompoundNameIsStorable(std::string_view name) {
    if (name.empty()) return false;
    const size_t units = CompoundNameUnits(name);
    if (units == SIZE_MAX || units > kCompoundMaxNameUnits) return false;
    // The directory refuses these; other readers reject files holding them.
    return name.find_first_of("/\\:!") == std::string_view::npos;
}

// Only ASCII letters are folded; other units compare as they are.
char16_t CompoundUpper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - (u'a' - u'A')) : c; }

// The directory's order: shorter names first, then by upper-cased units.
int CompareCompoundNames(const std::u16string& a, const std::u16string& b) {
    // Length decides first, so "Z" sorts before "AA". At equal length ASCII case is ignored: "ab"
    // and "AB" compare equal and cannot share a storage.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (size_t i = 0; i < a.size(); ++i) {
        const char16_t ca = CompoundUpper(a[i]), cb = CompoundUpper(b[i]);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return 0;
}

// ---- writing --------------------------------------------------------------

// One directory entry; its name is the entry's own, turned into UTF-16 only
// while its siblings are ordered and when it is written, since a session's
// directory holds a million entries.
struct CompoundDirSlot {
    // Points into the caller's tree, which has to stay unchanged until the file is written: sizes
    // are taken while planning, the bytes read again while emitting.
    const CompoundEntry* entry = nullptr;
    uint8_t type = kCompoundTypeStream;
    uint8_t color = kCompoundBlack;
    uint32_t left = kCompoundNoEntry;
    uint32_t right = kCompoundNoEntry;
    uint32_t child = kCompoundNoEntry;
    // A regular sector number for big streams, a mini sector number for small ones; an empty
    // stream keeps the end mark.
    uint32_t start = kCompoundEndOfChain;
    uint32_t size = 0;  // no stream is larger (they are refused)
};

// Filled by LayOutCompoundChildren as it goes down the tree. The two sector counts are also the
// next free positions, so the order of the stream lists has to be the order in which the streams
// are emitted.
struct CompoundLayout {
    uint32_t sector = 0;
    std::vector<CompoundDirSlot> dir;
    std::vector<uint32_t> bigStreams;  // directory slots, in file order
    uint64_t bigSectors = 0;
    std::vector<uint32_t> miniStreams;
    uint64_t miniSectors = 0;
    // Set by PlanCompound before the layout starts; it is written to without a null test.
    std::string* error = nullptr;
};

// A balanced tree over slots[lo, hi), already in directory order. Levels
// above `blackLevels` are full and black; the rest of the last level is red,
// which keeps every path's count of black entries equal.
uint32_t LinkCompoundSiblings(std::vector<CompoundDirSlot>& dir, const std::vector<uint32_t>& slots, size_t lo,
                              size_t hi, int level, int blackLevels) {
    if (lo >= hi) return kCompoundNoEntry;
    const size_t mid = lo + (hi - lo) / 2;
    // The reference survives the recursion below because linking adds no entries to dir.
    CompoundDirSlot& node = dir[slots[mid]];
    node.color = level < blackLevels ? kCompoundBlack : kCompoundRed;
    node.left = LinkCompoundSiblings(dir, slots, lo, mid, level + 1, blackLevels);
    node.right = LinkCompoundSiblings(dir, slots, mid + 1, hi, level + 1, blackLevels);
    return slots[mid];
}

// Rounds up: 513 bytes take two sectors of 512, and 0 bytes take none.
uint64_t CompoundSectorsFor(uint64_t bytes, uint32_t sector) { return (bytes + sector - 1) / sector; }

// Entries in the tree below storage, storage itself not counted.
size_t CountCompoundEntries(const CompoundEntry& storage) {
    // Used to reserve the directory in one step, so a large session's list is not copied again and
    // again as it grows.
    size_t n = storage.children.size();
    for (const CompoundEntry& child : storage.children)
        if (child.isStorage) n += CountCompoundEntries(child);
    return n;
}

// Gives the children of one storage consecutive slots, links them as a sorted tree, and only then
// places their streams and goes into their storages. On false, the reason is in layout.error and
// the layout is of no further use.
bool LayOutCompoundChildren(uint32_t parentSlot, CompoundLayout& layout) {
    const CompoundEntry& parent = *layout.dir[parentSlot].entry;
    std::vector<uint32_t> slots;
    slots.reserve(parent.children.size());
    std::vector<std::u16string> names;  // by slot - first
    names.reserve(parent.children.size());
    for (const CompoundEntry& child : parent.children) {
        if (!CompoundNameIsStorable(child.name)) {
            *layout.error = "entry name cannot be stored: \"" + RepairUtf8(child.name) + "\"";
            return false;
        }
        if (!child.isStorage && !child.children.empty()) {
            *layout.error = "stream \"" + child.name + "\" has entries inside it";
            return false;
        }
        // Slot numbers have to stay below the reserved values, or one could be taken for the mark
        // of a missing entry.
        if (layout.dir.size() >= kCompoundMaxRegularSector) {
            *layout.error = "too many entries";
            return false;
        }
        CompoundDirSlot& slot = layout.dir.emplace_back();
        slot.entry = &child;
        slot.type = child.isStorage ? kCompoundTypeStorage : kCompoundTypeStream;
        slots.push_back(static_cast<uint32_t>(layout.dir.size() - 1));
        names.push_back(Utf8ToWide(child.name));
    }
    // Taken before the sort, while the front is still the lowest slot; nameOf depends on it to
    // turn a slot into an index.
    const uint32_t first = slots.empty() ? 0 : slots.front();
    const auto nameOf = [&](uint32_t slot) -> const std::u16string& { return names[slot - first]; };
    // Only the list of slot numbers is sorted. The entries keep their places in the directory, and
    // the order shows in the tree links.
    std::sort(slots.begin(), slots.end(),
              [&](uint32_t a, uint32_t b) { return CompareCompoundNames(nameOf(a), nameOf(b)) < 0; });
    // Equal names are neighbours after the sort, so one pass finds every duplicate.
    for (size_t i = 1; i < slots.size(); ++i)
        if (CompareCompoundNames(nameOf(slots[i - 1]), nameOf(slots[i])) == 0) {
            *layout.error = "two entries named \"" + layout.dir[slots[i]].entry->name + "\" in one storage";
            return false;
        }
    // Counts the full levels of the tree. With 4 entries, 1 and 3 fit but 7 does not, so two
    // levels are black and the one entry on the third is red.
    int blackLevels = 0;
    while ((size_t{2} << blackLevels) - 1 <= slots.size()) ++blackLevels;
    // For an empty storage this is kCompoundNoEntry.
    layout.dir[parentSlot].child = LinkCompoundSiblings(layout.dir, slots, 0, slots.size(), 0, blackLevels);
    // Frees the wide names before the recursion, so a deep tree does not hold those of all its
    // parents at once.
    names = {};
    for (uint32_t s : slots) {
        // Refers to the caller's tree and not to dir, whose entries may move while the recursion
        // adds more.
        const CompoundEntry& child = *layout.dir[s].entry;
        if (child.isStorage) {
            if (!LayOutCompoundChildren(s, layout)) return false;
            continue;
        }
        const uint64_t size = child.Bytes().size();
        if (size > UINT32_MAX) {
            *layout.error = "stream \"" + child.name + "\" too large";
            return false;
        }
        layout.dir[s].size = static_cast<uint32_t>(size);
        // An empty stream takes no sector and is in neither list.
        if (size == 0) continue;
        // 100 bytes take two mini sectors; a stream of exactly 4096 bytes already goes to regular
        // sectors.
        if (size < kCompoundMiniStreamCutoff) {
            layout.dir[s].start = static_cast<uint32_t>(layout.miniSectors);
            layout.miniSectors += CompoundSectorsFor(size, kCompoundMiniSectorBytes);
            layout.miniStreams.push_back(s);
        } else {
            layout.dir[s].start = static_cast<uint32_t>(layout.bigSectors);
            layout.bigSectors += CompoundSectorsFor(size, layout.sector);
            layout.bigStreams.push_back(s);
        }
    }
    return true;
}

// Marks count sectors from first as one chain.
void ChainCompoundSectors(std::vector<uint32_t>& table, uint64_t first, uint64_t count) {
    // first 5 and count 3 give 5 to 6, 6 to 7, and 7 to the end mark. A count of 0 writes nothing,
    // so parts that are not there need no test.
    for (uint64_t i = 0; i < count; ++i)
        table[first + i] = i + 1 < count ? static_cast<uint32_t>(first + i + 1) : kCompoundEndOfChain;
}

// Expects 128 zeroed bytes at the target: the rest of the name field, the class id of a stream and
// the fields not set here are left as they are.
void PutCompoundDirEntry(char* at, const CompoundDirSlot& slot, const CompoundClassId& classId) {
    const std::u16string name = slot.type == kCompoundTypeRoot ? kCompoundRootName : Utf8ToWide(slot.entry->name);
    for (size_t i = 0; i < name.size(); ++i) PutCompoundLe(at + 2 * i, name[i], 2);
    // The length is in bytes and includes the terminating zero: the 10 units of "Root Entry" give
    // 22.
    PutCompoundLe(at + kCompoundDirNameLengthAt, (name.size() + 1) * 2, 2);
    at[kCompoundDirTypeAt] = static_cast<char>(slot.type);
    at[kCompoundDirColorAt] = static_cast<char>(slot.color);
    PutCompoundLe(at + kCompoundDirLeftAt, slot.left, 4);
    PutCompoundLe(at + kCompoundDirRightAt, slot.right, 4);
    PutCompoundLe(at + kCompoundDirChildAt, slot.child, 4);
    if (slot.type != kCompoundTypeStream) std::copy(classId.begin(), classId.end(), at + kCompoundDirClassIdAt);
    // Storages keep no data of their own.
    PutCompoundLe(at + kCompoundDirStartAt, slot.type == kCompoundTypeStorage ? 0 : slot.start, 4);
    // Written over 8 bytes, which leaves the upper half of the size at zero.
    PutCompoundLe(at + kCompoundDirSizeAt, slot.size, 8);
}

// ---- reading --------------------------------------------------------------

// Where a reader takes the file's bytes from: memory, or an open file read
// where it lies.
struct CompoundSource {
    // Used when file is null; it is borrowed, so it has to outlive the reading.
    std::string_view memory;
    // Shared, so that streams left in place keep the file open after the reader has gone.
    std::shared_ptr<Platform::FileHandle> file;
    uint64_t size = 0;
    // Exactly n bytes at offset (the caller keeps inside size).
    bool Read(uint64_t offset, size_t n, char* out) const {
        if (!file) {
            std::memcpy(out, memory.data() + offset, n);
            return true;
        }
        return Platform::ReadAllFromFileAt(*file, out, n, static_cast<int64_t>(offset));
    }
};

// A stream of regular sectors left in its file. Reads go forward along the
// chain from where the last one ended, so reading the stream in order costs
// one walk of its chain, and runs of neighbouring sectors are read at once.
class CompoundInPlaceStream : public AafStreamSource {
public:
    CompoundInPlaceStream(CompoundSource source, std::shared_ptr<const std::vector<uint32_t>> fat, uint32_t sector,
                          uint32_t start, uint64_t size)
        : source_(std::move(source)), fat_(std::move(fat)), sector_(sector), start_(start), size_(size),
          atSector_(start) {}
    // The size from the directory, not rounded up to sectors.
    uint64_t Size() const override { return size_; }
    bool ReadAt(uint64_t offset, uint8_t* out, size_t count, size_t* got) override {
        *got = 0;
        // A read at or past the end succeeds with 0 bytes; one that crosses the end is shortened
        // to what is there.
        if (offset >= size_) return true;
        count = static_cast<size_t>(std::min<uint64_t>(count, size_ - offset));
        // The position in the chain is kept between calls without a lock, so one stream must not
        // be read from two threads at once.
        if (!SeekTo(offset / sector_)) return false;
        size_t done = 0;
        while (done < count) {
            // With sectors of 4096, offset 5000 lies in chain position 1 at byte 904. After the
            // first run this is 0, since later runs begin at a sector's start.
            const uint64_t within = (offset + done) % sector_;
            const uint32_t runStart = atSector_;
            uint64_t runBytes = sector_ - within;
            // Lengthens the run while the chain's next sector is also the next one in the file.
            // atSector_ ends on the last sector of the run, from which the step after the read
            // goes on.
            while (runBytes < count - done && atSector_ < fat_->size() && (*fat_)[atSector_] == atSector_ + 1) {
                if (!Step()) return false;
                runBytes += sector_;
            }
            const size_t n = static_cast<size_t>(std::min<uint64_t>(runBytes, count - done));
            // The header takes the place of one sector, so sector n starts at (n + 1) * sector_.
            if (!source_.Read((uint64_t{runStart} + 1) * sector_ + within, n, reinterpret_cast<char*>(out) + done))
                return false;
            done += n;
            // The next byte lies in the chain's next sector.
            if (done < count && !Step()) return false;
        }
        *got = done;
        return true;
    }

private:
    bool SeekTo(uint64_t index) {
        // The chain links forward only, so an earlier position means starting again from the first
        // sector.
        if (index < atIndex_) {
            atIndex_ = 0;
            atSector_ = start_;
        }
        while (atIndex_ < index)
            if (!Step()) return false;
        return true;
    }
    // One sector on along the chain (checked when the file was opened).
    bool Step() {
        // The marks that end a chain lie beyond the table, so a step past the last sector fails
        // here.
        if (atSector_ >= fat_->size()) return false;
        atSector_ = (*fat_)[atSector_];
        ++atIndex_;
        return true;
    }
    CompoundSource source_;
    std::shared_ptr<const std::vector<uint32_t>> fat_;
    uint32_t sector_ = 0;
    uint32_t start_ = 0;
    uint64_t size_ = 0;
    uint64_t atIndex_ = 0;  // the chain position of atSector_
    uint32_t atSector_ = 0;
};

// Bytes read from the file into memory not cleared first: the directory
// and the mini stream of a large session run to tens of megabytes.
struct CompoundBuffer {
    std::shared_ptr<char[]> data;  // the mini stream's is shared with the small streams read from it
    size_t size = 0;
    std::string_view View() const { return {data.get(), size}; }
};

// Neighbouring sectors of a chain, read at once.
struct CompoundRun {
    // A byte offset in the file, with the header already counted in.
    uint64_t at = 0;
    uint64_t bytes = 0;
};

// The state of one read. ReadCompoundFrom sets the source, sector size, limits, budget and error
// target before any method runs, and LoadTables has to succeed before a chain is walked.
struct CompoundFileReader {
    CompoundSource source;
    uint32_t sector = 0;
    uint64_t sectors = 0;  // after the header, a last partial one included
    bool version3 = true;
    // Shared with the streams left in place, which follow their chains long after the read is
    // over.
    std::shared_ptr<std::vector<uint32_t>> fat = std::make_shared<std::vector<uint32_t>>();
    std::vector<uint32_t> miniFat;
    CompoundBuffer miniStream;
    CompoundBuffer dir;
    std::vector<bool> seen;  // directory entries already reached
    std::vector<uint32_t> order;    // the entries of the storages being read, level after level
    std::vector<uint32_t> pending;  // the sibling tree's walk
    // One list for the chains of the directory, mini table, mini stream and big streams, so no two
    // of them can claim the same sector.
    std::vector<bool> sectorTaken;
    std::vector<bool> miniTaken;
    const CompoundReadLimits* limits = nullptr;
    // Starts at the file's size and falls by the size of each stream, so the streams together
    // cannot claim more bytes than the file has.
    uint64_t streamBudget = 0;
    uint64_t loaded = 0;
    uint32_t entries = 0;
    std::string* error = nullptr;

    // Returns false so that a check can record its reason and fail in a single expression.
    bool Fail(std::string why) {
        *error = std::move(why);
        return false;
    }
    // What is read into memory counts against the limit.
    bool Load(uint64_t bytes) {
        loaded += bytes;
        return loaded <= limits->maxLoadedBytes || Fail(kCompoundFileTooLarge);
    }
    // The bytes of sector n present in the file (the last may be short).
    uint64_t SectorBytes(uint32_t n) const {
        // With sectors of 512 and a file of 1300 bytes, sector 0 has its full 512 bytes, sector 1
        // has 276 and sector 2 has none.
        const uint64_t at = (uint64_t{n} + 1) * sector;
        return at >= source.size ? 0 : std::min<uint64_t>(sector, source.size - at);
    }
    bool Sector(uint32_t n, std::string* out) {
        // A short last sector gives a short string, so callers have to look at its length before
        // taking values from it.
        out->resize(static_cast<size_t>(SectorBytes(n)));
        return source.Read((uint64_t{n} + 1) * sector, out->size(), out->data()) || Fail("cannot read the file");
    }
    // Walks up to size bytes of the chain from start (all of it when toEnd),
    // marking its sectors; with runs, collects where its bytes lie (counted
    // against the limit), neighbouring sectors joined. At most `sectors` steps.
    bool WalkChain(uint32_t start, uint64_t size, bool toEnd, std::vector<CompoundRun>* runs, const char* what) {
        uint32_t at = start;
        uint64_t steps = 0, walked = 0;
        // With a given size the walk stops at the last byte needed and does not ask whether the
        // chain ends there.
        while (toEnd ? at != kCompoundEndOfChain : walked < size) {
            // Each sector belongs to one chain once: loops and shared sectors are damage.
            if (at >= sectors || at >= fat->size() || ++steps > sectors || sectorTaken[at])
                return Fail(std::string("broken sector chain in ") + what);
            sectorTaken[at] = true;
            const uint64_t present = SectorBytes(at);
            // A 700-byte stream in sectors of 512 wants 512 bytes and then 188, so its last sector
            // may be cut off by the end of the file as long as those 188 are there. A walk to the
            // end has no size to go by and needs full sectors.
            const uint64_t want = toEnd ? present : std::min<uint64_t>(sector, size - walked);
            if (present < want || (toEnd && present < sector)) return Fail(std::string(what) + " cut short");
            if (runs) {
                // Counted before the caller makes room for the bytes, so a chain that breaks the
                // limit is refused without allocating its buffer.
                if (!Load(want)) return false;
                const uint64_t offset = (uint64_t{at} + 1) * sector;
                // Joins the run when this sector starts where the last one stopped, so a chain
                // that lies in one piece is read in one go.
                if (!runs->empty() && runs->back().at + runs->back().bytes == offset)
                    runs->back().bytes += want;
                else
                    runs->push_back({offset, want});
            }
            walked += want;
            at = (*fat)[at];
        }
        return true;
    }
    // out needs room for RunBytes(runs) bytes.
    bool ReadRuns(const std::vector<CompoundRun>& runs, char* out) {
        for (const CompoundRun& run : runs) {
            if (!source.Read(run.at, static_cast<size_t>(run.bytes), out)) return Fail("cannot read the file");
            out += run.bytes;
        }
        return true;
    }
    static uint64_t RunBytes(const std::vector<CompoundRun>& runs) {
        uint64_t total = 0;
        for (const CompoundRun& run : runs) total += run.bytes;
        return total;
    }
    // The chain's bytes appended to out.
    bool ReadChain(uint32_t start, uint64_t size, bool toEnd, std::string* out, const char* what) {
        std::vector<CompoundRun> runs;
        if (!WalkChain(start, size, toEnd, &runs, what)) return false;
        // Whatever out already holds stays in front of the new bytes.
        const size_t had = out->size();
        out->resize(had + static_cast<size_t>(RunBytes(runs)));
        return ReadRuns(runs, out->data() + had);
    }
    bool ReadChain(uint32_t start, uint64_t size, bool toEnd, CompoundBuffer* out, const char* what) {
        std::vector<CompoundRun> runs;
        if (!WalkChain(start, size, toEnd, &runs, what)) return false;
        out->size = static_cast<size_t>(RunBytes(runs));
        // Plain new leaves the bytes unset, which is enough because ReadRuns fills all of them or
        // the read fails.
        out->data.reset(new char[out->size]);
        // Each page of a fresh buffer faults in on its own: tens of thousands
        // of faults for the directory of a large session, a few with huge pages.
        AdviseLargePages(out->data.get(), out->size);
        return ReadRuns(runs, out->data.get());
    }
    bool ReadMiniChain(uint32_t start, uint64_t size, std::string* out) {
        // A last piece shorter than a mini sector is not counted, so a chain cannot reach it.
        const uint64_t miniSectors = miniStream.size / kCompoundMiniSectorBytes;
        // Sized on first use, because the length of the mini stream is known only after it has
        // been read.
        if (miniTaken.size() != miniSectors) miniTaken.assign(static_cast<size_t>(miniSectors), false);
        uint32_t at = start;
        uint64_t steps = 0;
        // out has to start empty, as its own length tells how much has been read.
        while (out->size() < size) {
            if (at >= miniSectors || at >= miniFat.size() || ++steps > miniSectors || miniTaken[at])
                return Fail("broken mini sector chain");
            miniTaken[at] = true;
            const size_t want = static_cast<size_t>(std::min<uint64_t>(kCompoundMiniSectorBytes, size - out->size()));
            out->append(miniStream.data.get() + uint64_t{at} * kCompoundMiniSectorBytes, want);
            at = miniFat[at];
        }
        return true;
    }
    // Shares a chain of consecutive mini sectors from the mini stream; false
    // (nothing marked) for any other chain, which is then read and checked as
    // it lies.
    bool ShareMiniChain(uint32_t start, uint64_t size, CompoundEntry* entry) {
        const uint64_t miniSectors = miniStream.size / kCompoundMiniSectorBytes;
        const uint64_t count = (size + kCompoundMiniSectorBytes - 1) / kCompoundMiniSectorBytes;
        // An empty stream has a count of 0 and is refused too; ReadMiniChain then returns at once
        // with nothing read. The subtraction cannot wrap, since start was tested first.
        if (count == 0 || start >= miniSectors || count > miniSectors - start || start + count > miniFat.size())
            return false;
        if (miniTaken.size() != miniSectors) miniTaken.assign(static_cast<size_t>(miniSectors), false);
        // Checked in full before anything is marked: a chain refused halfway is read again by
        // ReadMiniChain, which would take marks left here for damage.
        for (uint64_t k = 0; k < count; ++k) {
            const uint64_t at = start + k;
            if (miniTaken[at] || (k + 1 < count && miniFat[at] != at + 1)) return false;
        }
        for (uint64_t k = 0; k < count; ++k) miniTaken[start + k] = true;
        // The entry holds the buffer itself, so its view stays valid after the reader is gone.
        entry->sharedHolder = miniStream.data;
        entry->shared = miniStream.View().substr(uint64_t{start} * kCompoundMiniSectorBytes, size);
        return true;
    }
    // Gathers the numbers of the table's sectors, first from the header and then from the chain of
    // index sectors, and reads them in that order into one flat table.
    bool LoadTables(std::string_view header, uint32_t fatSectors, uint32_t firstDifat, uint32_t difatSectors) {
        std::vector<uint32_t> fatAt;
        fatAt.reserve(fatSectors);
        for (uint32_t i = 0; i < kCompoundHeaderDifatSlots && fatAt.size() < fatSectors; ++i)
            fatAt.push_back(CompoundLe32(header, kCompoundHeaderDifatAt + 4 * i));
        // The last 4 bytes of an index sector hold the number of the next one, so 512 bytes leave
        // room for 127 table sectors.
        const uint32_t perDifat = sector / 4 - 1;
        uint32_t next = firstDifat;
        std::string s;
        // Bounded by the header's count, so an index that links back to itself still comes to an
        // end.
        for (uint32_t d = 0; d < difatSectors && fatAt.size() < fatSectors; ++d) {
            if (next >= sectors || SectorBytes(next) < sector) return Fail("compound table index outside the file");
            if (!Load(sector) || !Sector(next, &s)) return false;
            for (uint32_t i = 0; i < perDifat && fatAt.size() < fatSectors; ++i) fatAt.push_back(CompoundLe32(s, 4 * i));
            next = CompoundLe32(s, 4 * perDifat);
        }
        if (fatAt.size() < fatSectors) return Fail("compound table index too short");
        // The whole table is counted against the limit before memory is reserved for it.
        if (!Load(uint64_t{fatSectors} * sector)) return false;
        fat->reserve(static_cast<size_t>(fatSectors) * (sector / 4));
        for (uint32_t n : fatAt) {
            if (n > kCompoundMaxRegularSector) return Fail("compound allocation table missing");
            // libgsf may count a last table sector it never writes; its
            // entries are free, so any chain into it ends outside the file.
            s.clear();
            if (n < sectors && !Sector(n, &s)) return false;
            // Entries missing from a short sector are filled in as free, so the position in the
            // table stays equal to the sector number.
            for (uint32_t i = 0; i < sector / 4; ++i)
                fat->push_back(4 * i + 4 <= s.size() ? CompoundLe32(s, 4 * i) : kCompoundFreeSector);
        }
        return true;
    }
    // Fills the entry in one of three ways: sharing the mini stream, leaving the data in the file,
    // or copying it into bytes. The entry's name has to be read first, as leaveInPlace and the
    // error texts use it.
    bool ReadStream(std::string_view at, CompoundEntry* entry) {
        const uint32_t start = CompoundLe32(at, kCompoundDirStartAt);
        uint64_t size = CompoundLe32(at, kCompoundDirSizeAt);
        // Version 3 files may leave junk in the size's upper half.
        if (!version3) size |= uint64_t{CompoundLe32(at, kCompoundDirSizeAt + 4)} << 32;
        if (size > streamBudget) return Fail("stream \"" + entry->name + "\" is larger than the file holds");
        streamBudget -= size;
        bool ok = false;
        if (size < kCompoundMiniStreamCutoff) {
            // Nothing is counted here, since the mini stream's bytes were counted when it was
            // loaded. A chain that cannot be shared is copied below.
            if (limits->shareSmallStreams && ShareMiniChain(start, size, entry)) return true;
            ok = Load(size);
            if (ok) entry->bytes.reserve(static_cast<size_t>(size));
            ok = ok && ReadMiniChain(start, size, &entry->bytes);
        } else if (source.file && limits->leaveInPlace && limits->leaveInPlace(entry->name)) {
            // Walked without runs, so no stream data is read, but the chain is checked and marked
            // now rather than at the first read.
            ok = WalkChain(start, size, false, nullptr, "a stream");
            if (ok) entry->inPlace = std::make_shared<CompoundInPlaceStream>(source, fat, sector, start, size);
        } else {
            ok = Load(size);
            if (ok) entry->bytes.reserve(static_cast<size_t>(size));
            ok = ok && ReadChain(start, size, false, &entry->bytes, "a stream");
        }
        // The message about the limit stays as it is, since it concerns the whole file and not
        // this stream.
        if (!ok && *error != kCompoundFileTooLarge) *error = "stream \"" + entry->name + "\": " + *error;
        return ok;
    }
    bool ReadEntryName(std::string_view at, std::string* name) {
        const uint16_t length = CompoundLe16(at, kCompoundDirNameLengthAt);
        // The length counts the terminating zero, so the shortest valid name, one unit and the
        // zero, has 4 bytes.
        if (length < 4 || length > kCompoundDirNameBytes || length % 2 != 0) return Fail("directory entry with a bad name");
        // Names are mostly ASCII, which is its own UTF-8.
        bool ascii = true;
        name->clear();
        // Stops before the terminating zero: a length of 22 gives 10 units. A zero earlier in the
        // name is refused.
        for (size_t i = 0; i + 2 < length; i += 2) {
            const char16_t unit = static_cast<char16_t>(CompoundLe16(at, i));
            if (unit == 0) return Fail("directory entry with a bad name");
            ascii = ascii && unit < 0x80;
            if (ascii) *name += static_cast<char>(unit);
        }
        if (ascii) return true;
        // Begins again at the first unit, because name has collected only the ASCII part up to
        // here and is replaced as a whole.
        std::u16string units;
        for (size_t i = 0; i + 2 < length; i += 2) units += static_cast<char16_t>(CompoundLe16(at, i));
        *name = WideToUtf8(units);
        return true;
    }
    // The entries of the sibling tree under first, in the tree's order.
    bool ReadChildren(uint32_t first, uint32_t depth, CompoundEntry* into) {
        // The root's own children are at depth 0.
        if (depth > limits->maxDepth) return Fail("storages nested too deep");
        // The whole sibling tree first, so the children are placed once. The
        // lists of every level share two buffers: a session has a storage
        // per object, hundreds of thousands of them.
        const size_t from = order.size();
        // Sharing this list between levels works because the walk below is finished before any
        // child storage is entered.
        pending.clear();
        uint32_t at = first;
        // Goes down the left links, takes an entry, then turns to its right link. The explicit
        // list replaces recursion, so siblings linked like a long chain do not use up the call
        // stack.
        while (at != kCompoundNoEntry || !pending.empty()) {
            while (at != kCompoundNoEntry) {
                // Refuses links outside the directory, which the reads below depend on, as well as
                // entries reached a second time.
                if (at >= seen.size() || seen[at]) return Fail("damaged compound directory");
                seen[at] = true;
                pending.push_back(at);
                at = CompoundLe32(dir.View().substr(uint64_t{at} * kCompoundDirEntryBytes), kCompoundDirLeftAt);
            }
            const uint32_t n = pending.back();
            pending.pop_back();
            order.push_back(n);
            at = CompoundLe32(dir.View().substr(uint64_t{n} * kCompoundDirEntryBytes), kCompoundDirRightAt);
            // Counts over the whole file, not per storage.
            if (++entries > limits->maxEntries) return Fail("too many entries");
        }
        const size_t to = order.size();
        const struct LevelEnd {
            std::vector<uint32_t>& order;
            size_t from;
            // Runs on every way out, failures included, and cuts the shared list back so that the
            // parent level finds its own entries at the end again.
            ~LevelEnd() { order.resize(from); }
        } levelEnd{order, from};
        into->children.reserve(to - from);
        for (size_t i = from; i < to; ++i) {
            // Read by index each time, because going into a child storage can grow the list and
            // move it.
            const uint32_t n = order[i];
            const std::string_view raw = dir.View().substr(uint64_t{n} * kCompoundDirEntryBytes, kCompoundDirEntryBytes);
            const uint8_t type = static_cast<uint8_t>(raw[kCompoundDirTypeAt]);
            // An unused entry or a second root inside the tree is damage.
            if (type != kCompoundTypeStorage && type != kCompoundTypeStream) return Fail("damaged compound directory");
            CompoundEntry& entry = into->children.emplace_back();
            if (!ReadEntryName(raw, &entry.name)) return false;
            if (type == kCompoundTypeStream) {
                if (!ReadStream(raw, &entry)) return false;
                continue;
            }
            entry.isStorage = true;
            std::copy_n(raw.begin() + kCompoundDirClassIdAt, entry.classId.size(), entry.classId.begin());
            // The new level writes to entry.children and leaves into->children alone, so the
            // reference to entry stays valid.
            if (!ReadChildren(CompoundLe32(raw, kCompoundDirChildAt), depth + 1, &entry)) return false;
        }
        return true;
    }
};

} // namespace

namespace {

// Where every part of a compound file goes, worked out before a byte is made.
struct CompoundPlan {
    // The positions below count sectors after the header, which is not part of total either.
    CompoundLayout layout;
    uint32_t perSector = 0;
    uint64_t miniStreamSectors = 0, miniFatSectors = 0, dirSectors = 0, fatSectors = 0, difatSectors = 0;
    uint64_t miniStreamAt = 0, miniFatAt = 0, dirAt = 0, fatAt = 0, difatAt = 0, total = 0;
    std::vector<uint32_t> fat;
    std::vector<uint32_t> miniFat;
};

// Lays out the tree, gives each part its sectors and fills both allocation tables. EmitCompound
// writes from the result without further checks, so whatever could fail about sizes and names is
// refused here.
bool PlanCompound(const CompoundEntry& root, uint32_t sectorSize, CompoundPlan& p, std::string* error) {
    if (sectorSize != kCompoundSmallSector && sectorSize != kCompoundLargeSector) {
        *error = "unsupported sector size";
        return false;
    }
    if (!root.isStorage) {
        *error = "the root must be a storage";
        return false;
    }
    CompoundLayout& layout = p.layout;
    layout.sector = sectorSize;
    layout.error = error;
    layout.dir.reserve(CountCompoundEntries(root) + 1);
    CompoundDirSlot& rootSlot = layout.dir.emplace_back();
    rootSlot.entry = &root;
    rootSlot.type = kCompoundTypeRoot;
    // Big streams come first in the file, so the starts given out during the layout are already
    // their final sector numbers.
    if (!LayOutCompoundChildren(0, layout)) return false;

    // Sectors in file order: big streams, the mini stream, its table, the
    // directory, then the allocation table and its index, which cover themselves.
    p.perSector = sectorSize / 4;
    p.miniStreamSectors = CompoundSectorsFor(layout.miniSectors * kCompoundMiniSectorBytes, sectorSize);
    // The mini table has one 4-byte entry per mini sector.
    p.miniFatSectors = CompoundSectorsFor(layout.miniSectors * 4, sectorSize);
    p.dirSectors = CompoundSectorsFor(layout.dir.size() * uint64_t{kCompoundDirEntryBytes}, sectorSize);
    p.miniStreamAt = layout.bigSectors;
    p.miniFatAt = p.miniStreamAt + p.miniStreamSectors;
    p.dirAt = p.miniFatAt + p.miniFatSectors;
    p.fatAt = p.dirAt + p.dirSectors;
    // The table has to cover its own sectors and those of its index, so its size is worked out
    // again until it settles. With 128 entries per sector and 128 sectors before it, one table
    // sector is not enough for 129, and two cover 130.
    for (;;) {
        const uint64_t total = p.fatAt + p.fatSectors + p.difatSectors;
        const uint64_t f = CompoundSectorsFor(total, p.perSector);
        const uint64_t d =
            f > kCompoundHeaderDifatSlots ? CompoundSectorsFor(f - kCompoundHeaderDifatSlots, p.perSector - 1) : 0;
        if (f == p.fatSectors && d == p.difatSectors) break;
        p.fatSectors = f;
        p.difatSectors = d;
    }
    p.difatAt = p.fatAt + p.fatSectors;
    p.total = p.difatAt + p.difatSectors;
    // One more sector is counted for the header; the limit is 1 TiB.
    if (p.total >= kCompoundMaxRegularSector || (p.total + 1) * sectorSize > (uint64_t{1} << 40)) {
        *error = "compound file too large";
        return false;
    }

    // Everything starts as free, so the unused end of the last table sector needs no further work.
    p.fat.assign(p.fatSectors * p.perSector, kCompoundFreeSector);
    for (uint32_t s : layout.bigStreams)
        ChainCompoundSectors(p.fat, layout.dir[s].start, CompoundSectorsFor(layout.dir[s].size, sectorSize));
    ChainCompoundSectors(p.fat, p.miniStreamAt, p.miniStreamSectors);
    ChainCompoundSectors(p.fat, p.miniFatAt, p.miniFatSectors);
    ChainCompoundSectors(p.fat, p.dirAt, p.dirSectors);
    // These sectors are found through the header and the index and not by a chain, so they get
    // marks instead of links.
    std::fill_n(p.fat.begin() + static_cast<ptrdiff_t>(p.fatAt), p.fatSectors, kCompoundFatSectorMark);
    std::fill_n(p.fat.begin() + static_cast<ptrdiff_t>(p.difatAt), p.difatSectors, kCompoundDifatSectorMark);
    p.miniFat.assign(p.miniFatSectors * p.perSector, kCompoundFreeSector);
    for (uint32_t s : layout.miniStreams)
        ChainCompoundSectors(p.miniFat, layout.dir[s].start,
                             CompoundSectorsFor(layout.dir[s].size, kCompoundMiniSectorBytes));
    // The root entry tells where the mini stream is and how long. Without small streams it keeps
    // the end mark and size 0.
    if (layout.miniSectors > 0) {
        if (layout.miniSectors * kCompoundMiniSectorBytes > UINT32_MAX) {
            *error = "compound file too large";
            return false;
        }
        layout.dir[0].start = static_cast<uint32_t>(p.miniStreamAt);
        layout.dir[0].size = static_cast<uint32_t>(layout.miniSectors * kCompoundMiniSectorBytes);
    }
    return true;
}

// Collects the file's bytes in file order and hands them on in pieces, so a
// file written to disk is never held whole.
class CompoundSink {
public:
    using Out = std::function<void(std::string_view)>;
    explicit CompoundSink(Out out) : out_(std::move(out)) {}
    // Hands on what is left, so whatever out_ writes to has to outlive the sink. The pieces passed
    // to it are views that hold only during the call.
    ~CompoundSink() { Flush(); }
    CompoundSink(const CompoundSink&) = delete;
    CompoundSink& operator=(const CompoundSink&) = delete;

    void Bytes(std::string_view bytes) {
        // Flushing before a large piece goes straight through keeps the bytes in order.
        if (buffer_.size() + bytes.size() > kPieceBytes) Flush();
        if (bytes.size() >= kPieceBytes) {
            out_(bytes);
            return;
        }
        buffer_.append(bytes);
    }
    void Zeros(uint64_t count) {
        while (count > 0) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(count, kPieceBytes));
            if (buffer_.size() + n > kPieceBytes) Flush();
            buffer_.append(n, '\0');
            count -= n;
        }
    }
    void Le32(uint32_t value) {
        char b[4];
        PutCompoundLe(b, value, 4);
        Bytes(std::string_view(b, 4));
    }
    // Zeros up to the next multiple of unit bytes after written bytes.
    void PadTo(uint64_t written, uint64_t unit) { Zeros((unit - written % unit) % unit); }
    void Flush() {
        if (!buffer_.empty()) out_(buffer_);
        buffer_.clear();
    }

private:
    static constexpr size_t kPieceBytes = size_t{1} << 20;
    Out out_;
    std::string buffer_;
};

// Writes the parts in the order in which PlanCompound numbered them. The sector numbers are fixed
// by then, so a part that is moved or comes out a byte longer would shift everything after it away
// from its links.
void EmitCompound(const CompoundPlan& p, const CompoundClassId* headerClassId, CompoundSink& sink) {
    const CompoundLayout& layout = p.layout;
    const uint32_t sectorSize = layout.sector;
    // The header fills a whole sector: with sectors of 4096 its 512 bytes are followed by zeros.
    std::string header(sectorSize, '\0');
    char* h = header.data();
    std::memcpy(h, kCompoundSignature, sizeof kCompoundSignature);
    if (headerClassId) std::copy(headerClassId->begin(), headerClassId->end(), h + kCompoundHeaderClassIdAt);
    PutCompoundLe(h + 24, kCompoundMinorVersion, 2);
    // Sectors of 512 make a version 3 file, those of 4096 version 4. The sector size follows as a
    // power of two: 9 for 512, 12 for 4096.
    PutCompoundLe(h + 26, sectorSize == kCompoundSmallSector ? 3 : 4, 2);
    PutCompoundLe(h + 28, kCompoundByteOrderMark, 2);
    PutCompoundLe(h + 30, sectorSize == kCompoundSmallSector ? 9 : 12, 2);
    PutCompoundLe(h + 32, kCompoundMiniSectorShift, 2);
    // Version 3 leaves the number of directory sectors at 0.
    PutCompoundLe(h + 40, sectorSize == kCompoundSmallSector ? 0 : p.dirSectors, 4);
    PutCompoundLe(h + 44, p.fatSectors, 4);
    PutCompoundLe(h + 48, p.dirAt, 4);
    PutCompoundLe(h + 56, kCompoundMiniStreamCutoff, 4);
    // A part that is absent has the end mark as its start, which CheckCompoundHeaderOf asks for
    // when its count is 0.
    PutCompoundLe(h + 60, p.miniFatSectors > 0 ? p.miniFatAt : kCompoundEndOfChain, 4);
    PutCompoundLe(h + 64, p.miniFatSectors, 4);
    PutCompoundLe(h + 68, p.difatSectors > 0 ? p.difatAt : kCompoundEndOfChain, 4);
    PutCompoundLe(h + 72, p.difatSectors, 4);
    for (uint32_t i = 0; i < kCompoundHeaderDifatSlots; ++i)
        PutCompoundLe(h + kCompoundHeaderDifatAt + 4 * i, i < p.fatSectors ? p.fatAt + i : kCompoundFreeSector, 4);
    sink.Bytes(header);

    // The big streams lie one after the other from the first sector, each
    // from a sector's start; the mini streams likewise from mini sectors.
    for (uint32_t s : layout.bigStreams) {
        const std::string_view data = layout.dir[s].entry->Bytes();
        sink.Bytes(data);
        sink.PadTo(data.size(), sectorSize);
    }
    for (uint32_t s : layout.miniStreams) {
        const std::string_view data = layout.dir[s].entry->Bytes();
        sink.Bytes(data);
        sink.PadTo(data.size(), kCompoundMiniSectorBytes);
    }
    // Fills the last sector of the mini stream: 10 mini sectors are 640 bytes, so 384 zeros follow
    // with sectors of 512.
    sink.PadTo(layout.miniSectors * kCompoundMiniSectorBytes, sectorSize);
    // The table was sized to whole sectors when planned, so it needs no padding.
    for (uint32_t entry : p.miniFat) sink.Le32(entry);

    std::string entry(kCompoundDirEntryBytes, '\0');
    for (const CompoundDirSlot& slot : layout.dir) {
        // Cleared for each slot, as PutCompoundDirEntry leaves some fields alone and the last
        // entry's name would show through.
        std::fill(entry.begin(), entry.end(), '\0');
        PutCompoundDirEntry(entry.data(), slot, slot.entry->classId);
        sink.Bytes(entry);
    }
    // The rest of the last directory sector holds unused entries.
    std::fill(entry.begin(), entry.end(), '\0');
    PutCompoundLe(entry.data() + kCompoundDirLeftAt, kCompoundNoEntry, 4);
    PutCompoundLe(entry.data() + kCompoundDirRightAt, kCompoundNoEntry, 4);
    PutCompoundLe(entry.data() + kCompoundDirChildAt, kCompoundNoEntry, 4);
    // Five entries in sectors of 512, four to a sector, take two sectors and leave three unused
    // entries.
    for (size_t i = layout.dir.size(); i < p.dirSectors * sectorSize / kCompoundDirEntryBytes; ++i) sink.Bytes(entry);

    for (uint32_t f : p.fat) sink.Le32(f);
    for (uint64_t d = 0; d < p.difatSectors; ++d) {
        for (uint32_t i = 0; i < p.perSector - 1; ++i) {
            // The header lists the first 109 table sectors. With sectors of 512, the first index
            // sector goes on with table sectors 109 to 235.
            const uint64_t f = kCompoundHeaderDifatSlots + d * (p.perSector - 1) + i;
            sink.Le32(f < p.fatSectors ? static_cast<uint32_t>(p.fatAt + f) : kCompoundFreeSector);
        }
        sink.Le32(d + 1 < p.difatSectors ? static_cast<uint32_t>(p.difatAt + d + 1) : kCompoundEndOfChain);
    }
    sink.Flush();
}

}  // namespace

bool WriteCompoundBytes(const CompoundEntry& root, uint32_t sectorSize, std::string* bytes, std::string* error,
                        const CompoundClassId* headerClassId) {
    std::string ignored;
    if (!error) error = &ignored;
    CompoundPlan plan;
    // When planning fails, bytes still holds what it held before.
    if (!PlanCompound(root, sectorSize, plan, error)) return false;
    std::string& out = *bytes;
    out.clear();
    out.reserve((plan.total + 1) * sectorSize);
    CompoundSink sink([&out](std::string_view piece) { out.append(piece); });
    EmitCompound(plan, headerClassId, sink);
    return true;
}

CompoundClassId CompoundHeaderClassId(std::string_view bytes) {
    CompoundClassId id{};
    // The signature is not tested; input shorter than a header gives an id of zeros.
    if (bytes.size() >= kCompoundHeaderBytes)
        std::copy_n(bytes.begin() + kCompoundHeaderClassIdAt, id.size(), id.begin());
    return id;
}

bool WriteCompoundFile(const std::string& path, const CompoundEntry& root, uint32_t sectorSize, std::string* error,
                       const CompoundClassId* headerClassId) {
    std::string ignored;
    if (!error) error = &ignored;
    CompoundPlan plan;
    if (!PlanCompound(root, sectorSize, plan, error)) return false;
    // Written as it is made: a session's file is never held whole beside its streams.
    AtomicFileWriter writer;
    // The path is touched only after planning has succeeded, so a tree that cannot be stored
    // leaves an existing file alone.
    bool begun = BeginAtomicWrite(path, writer);
    if (begun) {
        // The sink lives in this block so that it has handed on its last piece before
        // FinishAtomicWrite is called.
        CompoundSink sink([&writer](std::string_view piece) { AppendAtomicWrite(writer, piece); });
        EmitCompound(plan, headerClassId, sink);
    }
    if (!begun || !FinishAtomicWrite(writer)) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

namespace {

// The header's checks against a file of fileSize bytes whose first bytes are header.
bool CheckCompoundHeaderOf(std::string_view bytes, uint64_t fileSize, uint32_t* sectorSize, std::string* error) {
    auto fail = [&](const char* why) {
        *error = why;
        return false;
    };
    // Two lengths are tested because ReadCompoundFile passes just the first bytes of the file
    // along with its full size.
    if (fileSize < kCompoundHeaderBytes || bytes.size() < kCompoundHeaderBytes) return fail("file too short for a compound file");
    if (std::memcmp(bytes.data(), kCompoundSignature, sizeof kCompoundSignature) != 0)
        return fail("not a compound file");
    const uint16_t major = CompoundLe16(bytes, 26);
    if (CompoundLe16(bytes, 28) != kCompoundByteOrderMark) return fail("compound file of unknown byte order");
    const uint16_t shift = CompoundLe16(bytes, 30);
    // A shift of 32 or more would be undefined for a 32-bit value; the bound keeps a damaged one
    // defined, and the next test refuses it.
    const uint32_t sector = 1u << std::min<uint16_t>(shift, 31);
    if (!((major == 3 && sector == kCompoundSmallSector) || (major == 4 && sector == kCompoundLargeSector)))
        return fail("compound file of unsupported version or sector size");
    if (CompoundLe16(bytes, 32) != kCompoundMiniSectorShift || CompoundLe32(bytes, 56) != kCompoundMiniStreamCutoff)
        return fail("compound file of unsupported mini sector size");
    // Also keeps the unsigned subtraction below from wrapping.
    if (fileSize < sector) return fail("file too short for its first sector");
    // Sectors after the header, a last partial one included.
    const uint64_t sectors = CompoundSectorsFor(fileSize - sector, sector);
    const uint32_t fatSectors = CompoundLe32(bytes, 44);
    const uint32_t firstDir = CompoundLe32(bytes, 48);
    const uint32_t firstMiniFat = CompoundLe32(bytes, 60);
    const uint32_t miniFatSectors = CompoundLe32(bytes, 64);
    const uint32_t firstDifat = CompoundLe32(bytes, 68);
    const uint32_t difatSectors = CompoundLe32(bytes, 72);
    // A version 3 file should leave the directory sector count at 0, but
    // writers that save in place fill it in; the directory is read by its
    // chain either way, so the count is not looked at.
    if (fatSectors == 0 || fatSectors > sectors || miniFatSectors > sectors || difatSectors > sectors)
        return fail("compound file tables larger than the file");
    if (firstDir >= sectors) return fail("compound directory outside the file");
    // With a count of 0 the start has to be one of the marks above the regular sector numbers,
    // such as the end of a chain; a plain number is refused.
    if (miniFatSectors > 0 ? firstMiniFat >= sectors : firstMiniFat <= kCompoundMaxRegularSector)
        return fail("compound mini table outside the file");
    if (difatSectors > 0 ? firstDifat >= sectors : firstDifat <= kCompoundMaxRegularSector)
        return fail("compound table index outside the file");
    // The allocation table has to reach every sector.
    if (static_cast<uint64_t>(fatSectors) * (sector / 4) < sectors) return fail("compound allocation table too short");
    *sectorSize = sector;
    return true;
}

// The tree of the compound file behind source.
bool ReadCompoundFrom(const CompoundSource& source, std::string_view header, const CompoundReadLimits& limits,
                      CompoundEntry* root, std::string* error) {
    *root = CompoundEntry{};
    if (source.size > limits.maxFileBytes) {
        *error = kCompoundFileTooLarge;
        return false;
    }
    uint32_t sectorSize = 0;
    if (!CheckCompoundHeaderOf(header, source.size, &sectorSize, error)) return false;
    CompoundFileReader r;
    r.source = source;
    r.sector = sectorSize;
    r.sectors = CompoundSectorsFor(source.size - sectorSize, sectorSize);
    r.version3 = sectorSize == kCompoundSmallSector;
    r.limits = &limits;
    // No set of separate streams can hold more bytes than the file itself.
    r.streamBudget = source.size;
    r.error = error;
    r.sectorTaken.assign(static_cast<size_t>(r.sectors), false);
    // The directory's length is not known beforehand, so its chain is followed to the end mark.
    bool ok = r.LoadTables(header, CompoundLe32(header, 44), CompoundLe32(header, 68), CompoundLe32(header, 72)) &&
              r.ReadChain(CompoundLe32(header, 48), 0, true, &r.dir, "the directory");
    if (ok && r.dir.size < kCompoundDirEntryBytes) ok = r.Fail("compound directory without a root");
    std::string_view rootEntry;
    if (ok) {
        rootEntry = r.dir.View().substr(0, kCompoundDirEntryBytes);
        if (static_cast<uint8_t>(rootEntry[kCompoundDirTypeAt]) != kCompoundTypeRoot)
            ok = r.Fail("compound directory without a root");
    }
    const uint32_t miniFatSectors = CompoundLe32(header, 64);
    if (ok && miniFatSectors > 0) {
        std::string table;
        // Read to the size the header's count gives; a chain that breaks off earlier fails the
        // read.
        ok = r.ReadChain(CompoundLe32(header, 60), uint64_t{miniFatSectors} * sectorSize, false, &table, "the mini table");
        r.miniFat.reserve(table.size() / 4);
        for (size_t i = 0; ok && i + 4 <= table.size(); i += 4) r.miniFat.push_back(CompoundLe32(table, i));
    }
    if (ok) {
        const uint64_t miniBytes = CompoundLe32(rootEntry, kCompoundDirSizeAt);
        // Refused before the chain is walked or any memory is taken for it.
        if (miniBytes > source.size) ok = r.Fail("mini stream larger than the file");
        else if (miniBytes > 0)
            ok = r.ReadChain(CompoundLe32(rootEntry, kCompoundDirStartAt), miniBytes, false, &r.miniStream, "the mini stream");
    }
    if (ok) {
        r.seen.assign(r.dir.size / kCompoundDirEntryBytes, false);
        // The root counts as reached, so a link that leads back to it is found as damage.
        r.seen[0] = true;
        root->isStorage = true;
        std::copy_n(rootEntry.begin() + kCompoundDirClassIdAt, root->classId.size(), root->classId.begin());
        ok = r.ReadChildren(CompoundLe32(rootEntry, kCompoundDirChildAt), 0, root);
    }
    // A failed read leaves an empty entry, not the part of the tree read so far.
    if (!ok) *root = CompoundEntry{};
    return ok;
}

} // namespace

bool CheckCompoundHeader(std::string_view bytes, uint32_t* sectorSize, std::string* error) {
    return CheckCompoundHeaderOf(bytes, bytes.size(), sectorSize, error);
}

bool ReadCompoundBytes(std::string_view bytes, const CompoundReadLimits& limits, CompoundEntry* root,
                       std::string* error) {
    std::string ignored;
    if (!error) error = &ignored;
    // Entries copy their data or share the reader's own mini stream buffer, so the tree does not
    // need bytes after the return. Without a file no stream is left in place.
    CompoundSource source;
    source.memory = bytes;
    source.size = bytes.size();
    return ReadCompoundFrom(source, bytes, limits, root, error);
}

bool ReadCompoundFile(const std::string& path, const CompoundReadLimits& limits, CompoundEntry* root,
                      std::string* error) {
    std::string ignored;
    if (!error) error = &ignored;
    *root = CompoundEntry{};
    CompoundSource source;
    // Held by shared pointer, so the file stays open as long as a stream left in place needs it
    // and otherwise closes when reading is done.
    source.file = std::make_shared<Platform::FileHandle>();
    if (path.empty() || !Platform::OpenRegularFile(path.c_str(), source.file.get(), nullptr)) {
        *error = "cannot open " + path;
        return false;
    }
    const int64_t size = Platform::OpenFileSize(*source.file);
    if (size < 0) {
        *error = "cannot read " + path;
        return false;
    }
    source.size = static_cast<uint64_t>(size);
    // Tested here too, so that a file over the limit is refused before its first byte is read.
    if (source.size > limits.maxFileBytes) {
        *error = kCompoundFileTooLarge;
        return false;
    }
    // The first 512 bytes hold every header field the reader uses, with larger sectors too. A
    // shorter file gives a shorter header, which the header check refuses.
    std::string header(static_cast<size_t>(std::min<uint64_t>(kCompoundHeaderBytes, source.size)), '\0');
    if (!source.Read(0, header.size(), header.data())) {
        *error = "cannot read " + path;
        return false;
    }
    return ReadCompoundFrom(source, header, limits, root, error);
}

const CompoundEntry* FindCompoundChild(const CompoundEntry& storage, std::string_view name) {
    // Looks at direct children only and compares names exactly, case included, unlike the
    // directory's own order. The pointer is valid as long as the storage's list of children is not
    // changed.
    for (const CompoundEntry& child : storage.children)
        if (child.name == name) return &child;
    return nullptr;
}
