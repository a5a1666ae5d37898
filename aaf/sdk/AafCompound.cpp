#include "aaf/sdk/AafCompound.h"

#include "core/FileUtil.h"
#include "core/TextUtil.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-utils.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

constexpr uint8_t kCompoundSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr uint16_t kCompoundByteOrderMark = 0xFFFE;
constexpr uint16_t kCompoundMiniSectorShift = 6;
constexpr uint32_t kCompoundMiniSectorBytes = 1u << kCompoundMiniSectorShift;
constexpr uint32_t kCompoundMiniStreamCutoff = 4096;
constexpr uint32_t kCompoundHeaderBytes = 512;
constexpr size_t kCompoundHeaderClassIdAt = 8;
// Sector numbers at and above this mark the ends of chains and free sectors.
constexpr uint32_t kCompoundMaxRegularSector = 0xFFFFFFFAu;

template <typename T>
struct GsfOwned {
    T* p = nullptr;
    explicit GsfOwned(T* object) : p(object) {}
    GsfOwned(const GsfOwned&) = delete;
    GsfOwned& operator=(const GsfOwned&) = delete;
    ~GsfOwned() {
        if (p) g_object_unref(p);
    }
};

// libgsf reports what it skips over in a damaged file only as log lines and
// reads on with entries missing; such a file is refused instead.
thread_local int t_gsfComplaints = 0;

void CountGsfComplaint(const gchar*, GLogLevelFlags, const gchar*, gpointer) { ++t_gsfComplaints; }

void InitGsfOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        gsf_init();
        const auto levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE);
        for (const char* domain : {"libgsf", "libgsf:msole"}) g_log_set_handler(domain, levels, CountGsfComplaint, nullptr);
    });
}

std::string TakeGsfError(GError* err, const char* fallback) {
    std::string text = err && err->message ? err->message : fallback;
    if (err) g_error_free(err);
    return text;
}

uint16_t CompoundLe16(std::string_view b, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
uint32_t CompoundLe32(std::string_view b, size_t at) {
    return static_cast<uint32_t>(CompoundLe16(b, at)) | static_cast<uint32_t>(CompoundLe16(b, at + 2)) << 16;
}

// UTF-16 units the name takes; SIZE_MAX when it is not UTF-8.
size_t CompoundNameUnits(std::string_view name) {
    size_t units = 0;
    for (size_t i = 0; i < name.size();) {
        uint32_t cp = 0;
        const size_t len = DecodeUtf8(name, i, &cp);
        if (len == 0) return SIZE_MAX;
        units += cp > 0xFFFF ? 2 : 1;
        i += len;
    }
    return units;
}

bool CompoundNameIsStorable(std::string_view name) {
    if (name.empty()) return false;
    const size_t units = CompoundNameUnits(name);
    if (units == SIZE_MAX || units > kCompoundMaxNameUnits) return false;
    // The directory refuses these; libgsf would take them and write a file others reject.
    return name.find_first_of("/\\:!") == std::string_view::npos;
}

// The directory's order: shorter names first, then by upper-cased letters.
// libgsf keeps each storage's entries sorted by inserting into a list, so
// entries handed over in falling order go in at its head at no cost.
bool CompoundNameAfter(const CompoundEntry* a, const CompoundEntry* b) {
    const size_t ua = CompoundNameUnits(a->name), ub = CompoundNameUnits(b->name);
    if (ua != ub) return ua > ub;
    for (size_t i = 0; i < a->name.size() && i < b->name.size(); ++i) {
        const char ca = ToUpperAscii(a->name[i]), cb = ToUpperAscii(b->name[i]);
        if (ca != cb) return static_cast<unsigned char>(ca) > static_cast<unsigned char>(cb);
    }
    return a->name.size() > b->name.size();
}

bool WriteCompoundChildren(GsfOutfile* storage, const CompoundEntry& entry, std::string* error) {
    std::vector<const CompoundEntry*> order;
    order.reserve(entry.children.size());
    for (const CompoundEntry& child : entry.children) {
        if (!CompoundNameIsStorable(child.name)) {
            *error = "entry name cannot be stored: \"" + RepairUtf8(child.name) + "\"";
            return false;
        }
        order.push_back(&child);
    }
    std::sort(order.begin(), order.end(), CompoundNameAfter);
    for (size_t i = 1; i < order.size(); ++i)
        if (EqualsIgnoreCaseAscii(order[i - 1]->name, order[i]->name)) {
            *error = "two entries named \"" + order[i]->name + "\" in one storage";
            return false;
        }
    for (const CompoundEntry* at : order) {
        const CompoundEntry& child = *at;
        GsfOwned<GsfOutput> out(gsf_outfile_new_child(storage, child.name.c_str(), child.isStorage));
        if (!out.p) {
            *error = "cannot add \"" + child.name + "\"";
            return false;
        }
        bool ok = true;
        if (child.isStorage) {
            gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(out.p), child.classId.data());
            ok = WriteCompoundChildren(GSF_OUTFILE(out.p), child, error);
        } else if (!child.children.empty()) {
            *error = "stream \"" + child.name + "\" has entries inside it";
            ok = false;
        } else if (!child.bytes.empty()) {
            ok = gsf_output_write(out.p, child.bytes.size(), reinterpret_cast<const guint8*>(child.bytes.data()));
            if (!ok) *error = "cannot write \"" + child.name + "\"";
        }
        if (!gsf_output_close(out.p) && ok) {
            *error = "cannot finish \"" + child.name + "\"";
            ok = false;
        }
        if (!ok) return false;
    }
    return true;
}

struct CompoundReadState {
    const CompoundReadLimits* limits = nullptr;
    uint64_t streamBudget = 0;
    uint32_t entries = 0;
};

bool ReadCompoundChildren(GsfInfile* storage, uint32_t depth, CompoundReadState& state, CompoundEntry* into,
                          std::string* error) {
    if (depth > state.limits->maxDepth) {
        *error = "storages nested too deep";
        return false;
    }
    const int count = gsf_infile_num_children(storage);
    if (count < 0) return true;
    if (static_cast<uint64_t>(count) > state.limits->maxEntries - state.entries) {
        *error = "too many entries";
        return false;
    }
    state.entries += static_cast<uint32_t>(count);
    into->children.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        GsfOwned<GsfInput> child(gsf_infile_child_by_index(storage, i));
        const char* name = child.p ? gsf_input_name(child.p) : nullptr;
        if (!name || !child.p) {
            *error = "unreadable directory entry";
            return false;
        }
        CompoundEntry& entry = into->children.emplace_back();
        entry.name = RepairUtf8(name);
        // A storage reads as an infile with a child count, a stream as -1.
        const bool isStorage = GSF_IS_INFILE(child.p) && gsf_infile_num_children(GSF_INFILE(child.p)) >= 0;
        entry.isStorage = isStorage;
        if (isStorage) {
            if (GSF_IS_INFILE_MSOLE(child.p))
                gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(child.p), entry.classId.data());
            if (!ReadCompoundChildren(GSF_INFILE(child.p), depth + 1, state, &entry, error)) return false;
            continue;
        }
        const gsf_off_t size = gsf_input_size(child.p);
        if (size < 0 || static_cast<uint64_t>(size) > state.streamBudget) {
            *error = "stream \"" + entry.name + "\" is larger than the file holds";
            return false;
        }
        state.streamBudget -= static_cast<uint64_t>(size);
        entry.bytes.resize(static_cast<size_t>(size));
        if (size > 0 &&
            !gsf_input_read(child.p, static_cast<size_t>(size), reinterpret_cast<guint8*>(entry.bytes.data()))) {
            *error = "stream \"" + entry.name + "\" is cut short";
            return false;
        }
    }
    return true;
}

} // namespace

bool WriteCompoundBytes(const CompoundEntry& root, uint32_t sectorSize, std::string* bytes, std::string* error,
                        const CompoundClassId* headerClassId) {
    std::string ignored;
    if (!error) error = &ignored;
    if (sectorSize != kCompoundSmallSector && sectorSize != kCompoundLargeSector) {
        *error = "unsupported sector size";
        return false;
    }
    if (!root.isStorage) {
        *error = "the root must be a storage";
        return false;
    }
    InitGsfOnce();
    GsfOwned<GsfOutput> sink(gsf_output_memory_new());
    GsfOwned<GsfOutfile> file(gsf_outfile_msole_new_full(sink.p, sectorSize, kCompoundMiniSectorBytes));
    if (!file.p) {
        *error = "cannot start a compound file";
        return false;
    }
    gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(file.p), root.classId.data());
    bool ok = WriteCompoundChildren(file.p, root, error);
    if (!gsf_output_close(GSF_OUTPUT(file.p)) && ok) {
        *error = "cannot finish the compound file";
        ok = false;
    }
    // Closing the compound file closes its sink too.
    if (!gsf_output_is_closed(sink.p) && !gsf_output_close(sink.p) && ok) {
        *error = "cannot finish the compound file";
        ok = false;
    }
    if (!ok) return false;
    const gsf_off_t size = gsf_output_size(sink.p);
    const guint8* data = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(sink.p));
    if (size <= 0 || !data) {
        *error = "the compound file came out empty";
        return false;
    }
    bytes->assign(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
    if (headerClassId && bytes->size() >= kCompoundHeaderClassIdAt + headerClassId->size())
        std::copy(headerClassId->begin(), headerClassId->end(), bytes->begin() + kCompoundHeaderClassIdAt);
    return true;
}

CompoundClassId CompoundHeaderClassId(std::string_view bytes) {
    CompoundClassId id{};
    if (bytes.size() >= kCompoundHeaderBytes)
        std::copy_n(bytes.begin() + kCompoundHeaderClassIdAt, id.size(), id.begin());
    return id;
}

bool WriteCompoundFile(const std::string& path, const CompoundEntry& root, uint32_t sectorSize, std::string* error,
                       const CompoundClassId* headerClassId) {
    std::string bytes;
    if (!WriteCompoundBytes(root, sectorSize, &bytes, error, headerClassId)) return false;
    if (!WriteFileAtomically(path, bytes)) {
        if (error) *error = "cannot write " + path;
        return false;
    }
    return true;
}

bool CheckCompoundHeader(std::string_view bytes, uint32_t* sectorSize, std::string* error) {
    auto fail = [&](const char* why) {
        *error = why;
        return false;
    };
    if (bytes.size() < kCompoundHeaderBytes) return fail("file too short for a compound file");
    if (std::memcmp(bytes.data(), kCompoundSignature, sizeof kCompoundSignature) != 0)
        return fail("not a compound file");
    const uint16_t major = CompoundLe16(bytes, 26);
    if (CompoundLe16(bytes, 28) != kCompoundByteOrderMark) return fail("compound file of unknown byte order");
    const uint16_t shift = CompoundLe16(bytes, 30);
    const uint32_t sector = 1u << std::min<uint16_t>(shift, 31);
    if (!((major == 3 && sector == kCompoundSmallSector) || (major == 4 && sector == kCompoundLargeSector)))
        return fail("compound file of unsupported version or sector size");
    if (CompoundLe16(bytes, 32) != kCompoundMiniSectorShift || CompoundLe32(bytes, 56) != kCompoundMiniStreamCutoff)
        return fail("compound file of unsupported mini sector size");
    if (bytes.size() < sector) return fail("file too short for its first sector");
    // Sectors after the header, a last partial one included.
    const uint64_t sectors = (bytes.size() - sector + sector - 1) / sector;
    const uint32_t fatSectors = CompoundLe32(bytes, 44);
    const uint32_t firstDir = CompoundLe32(bytes, 48);
    const uint32_t firstMiniFat = CompoundLe32(bytes, 60);
    const uint32_t miniFatSectors = CompoundLe32(bytes, 64);
    const uint32_t firstDifat = CompoundLe32(bytes, 68);
    const uint32_t difatSectors = CompoundLe32(bytes, 72);
    if (major == 3 && CompoundLe32(bytes, 40) != 0) return fail("compound file with a directory sector count");
    if (fatSectors == 0 || fatSectors > sectors || miniFatSectors > sectors || difatSectors > sectors)
        return fail("compound file tables larger than the file");
    if (firstDir >= sectors) return fail("compound directory outside the file");
    if (miniFatSectors > 0 ? firstMiniFat >= sectors : firstMiniFat <= kCompoundMaxRegularSector)
        return fail("compound mini table outside the file");
    if (difatSectors > 0 ? firstDifat >= sectors : firstDifat <= kCompoundMaxRegularSector)
        return fail("compound table index outside the file");
    // The allocation table has to reach every sector.
    if (static_cast<uint64_t>(fatSectors) * (sector / 4) < sectors) return fail("compound allocation table too short");
    *sectorSize = sector;
    return true;
}

bool ReadCompoundBytes(std::string_view bytes, const CompoundReadLimits& limits, CompoundEntry* root,
                       std::string* error) {
    std::string ignored;
    if (!error) error = &ignored;
    *root = CompoundEntry{};
    if (bytes.size() > limits.maxFileBytes) {
        *error = "file too large";
        return false;
    }
    uint32_t sectorSize = 0;
    if (!CheckCompoundHeader(bytes, &sectorSize, error)) return false;
    InitGsfOnce();
    GsfOwned<GsfInput> input(
        gsf_input_memory_new(reinterpret_cast<const guint8*>(bytes.data()), static_cast<gsf_off_t>(bytes.size()), FALSE));
    t_gsfComplaints = 0;
    GError* err = nullptr;
    GsfOwned<GsfInfile> file(input.p ? gsf_infile_msole_new(input.p, &err) : nullptr);
    if (!file.p) {
        *error = "unreadable compound file: " + RepairUtf8(TakeGsfError(err, "no directory"));
        return false;
    }
    if (err) g_error_free(err);
    root->isStorage = true;
    gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(file.p), root->classId.data());
    CompoundReadState state;
    state.limits = &limits;
    state.streamBudget = bytes.size();
    bool ok = ReadCompoundChildren(file.p, 0, state, root, error);
    if (ok && t_gsfComplaints > 0) {
        *error = "damaged compound file";
        ok = false;
    }
    if (!ok) *root = CompoundEntry{};
    return ok;
}

bool ReadCompoundFile(const std::string& path, const CompoundReadLimits& limits, CompoundEntry* root,
                      std::string* error) {
    std::string ignored;
    if (!error) error = &ignored;
    int64_t size = -1;
    int64_t time = 0;
    if (!GetFileSizeAndTime(path, &size, &time) || size < 0) {
        *error = "cannot open " + path;
        return false;
    }
    if (static_cast<uint64_t>(size) > limits.maxFileBytes) {
        *error = "file too large";
        return false;
    }
    std::string bytes;
    if (!ReadWholeFile(path, &bytes)) {
        *error = "cannot read " + path;
        return false;
    }
    return ReadCompoundBytes(bytes, limits, root, error);
}

const CompoundEntry* FindCompoundChild(const CompoundEntry& storage, std::string_view name) {
    for (const CompoundEntry& child : storage.children)
        if (child.name == name) return &child;
    return nullptr;
}
