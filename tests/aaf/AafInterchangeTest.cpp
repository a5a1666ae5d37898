// AAF files as other programs write and read them: the real files of
// ../shared/data/interchange/aaf/ are walked storage by storage through the
// compound reader, their objects checked against their own meta-dictionary and
// the published baseline, and a session this program writes is held to the
// same tables and compared in shape with a real file of its kind.
#include "aaf/AafRunTime.h"
#include "aaf/AafWriter.h"
#include "aaf/EssenceClips.h"
#include "aaf/sdk/AafBaseline.h"
#include "aaf/sdk/AafCompound.h"
#include "aaf/sdk/AafDict.h"
#include "aaf/sdk/AafMetaDictionary.h"
#include "aaf/sdk/AafStorageFile.h"
#include "aaf/sdk/AafStoredValue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/TextUtil.h"
#include "core/Timecode.h"
#include "tests/library/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Reads AAF compound files back as a tree of storages and checks what is stored in them. Each
// storage's "properties" stream is decoded to pid and value pairs, strong references are followed
// by storage name, and from the root this rebuilds the file's own meta-dictionary. The tests then
// walk the objects from the Header down, looking up each pid through the object's class and its
// parents, and compare definitions with the baseline tables. Real files are only read, and tests
// that need them skip when they are absent. The fixture writes its own session first and reads it
// back through the same helpers.
const fs::path kInterchangeFolder = fs::path(TL_SOURCE_DIR) / ".." / "shared" / "data" / "interchange" / "aaf";

// One property as an object's "properties" stream lists it.
struct StoredProperty {
    // The property's id within its class and that class's parents. A file may number some of its
    // properties itself, so a pid alone does not identify a published property across files.
    uint16_t pid = 0;
    uint16_t form = 0;
    // Raw bytes as stored. What they mean depends on the property: a reference holds a UTF-16
    // storage name, a boolean one byte, an id sixteen.
    std::string value;
};

// Builds an unsigned number from n little-endian bytes: 34 12 read with n = 2 gives 0x1234. The
// caller must make sure that at + n lies within bytes and that n is at most 4, the width of the
// result. The cast to uint8_t keeps bytes of 0x80 and above from being sign-extended into the
// higher bits.
uint32_t Le(const std::string& bytes, size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint32_t(uint8_t(bytes[at + size_t(i)])) << (8 * i);
    return v;
}

// Decodes the stream in two parts: a 4-byte head with the count at offset 2, then one 6-byte index
// entry per property (pid, form, size), then the values packed in index order. A storage without
// the stream, or with one shorter than the head, gives an empty list.
std::vector<StoredProperty> PropertiesOf(const CompoundEntry& storage) {
    std::vector<StoredProperty> out;
    const CompoundEntry* stream = FindCompoundChild(storage, "properties");
    if (!stream || stream->bytes.size() < 4) return out;
    const std::string& b = stream->bytes;
    const uint32_t count = Le(b, 2, 2);
    // Values begin right after the index: with 3 properties that is 4 + 3 * 6 = 22.
    size_t value = 4 + size_t(count) * 6;
    // The bound does two jobs. On the first pass it proves that the whole index lies inside the
    // stream, so the Le calls below stay in range; later it keeps substr from throwing, which it
    // does for a start beyond the end. A start equal to the size is allowed and gives an empty
    // value.
    for (uint32_t i = 0; i < count && value <= b.size(); ++i) {
        StoredProperty p{uint16_t(Le(b, 4 + i * 6, 2)), uint16_t(Le(b, 6 + i * 6, 2)), {}};
        const size_t size = Le(b, 8 + i * 6, 2);
        // substr clips at the end of the stream, so a truncated last value comes back shorter than
        // its index entry says. Readers of a value therefore check its size themselves.
        p.value = b.substr(value, size);
        value += size;
        out.push_back(std::move(p));
    }
    return out;
}

// Returns the first match, or null. The pointer leads into the given vector, so the vector must be
// a named local that outlives it; passing the result of PropertiesOf directly would leave the
// pointer dangling.
const StoredProperty* Find(const std::vector<StoredProperty>& properties, uint16_t pid) {
    for (const StoredProperty& p : properties)
        if (p.pid == pid) return &p;
    return nullptr;
}

// Gives a default id when sixteen bytes do not fit at the offset, so a short value shows up as a
// failed comparison and not as a read past the end.
AafAuid AuidAt(const std::string& bytes, size_t at) {
    return bytes.size() >= at + 16 ? AafAuidFromBytes(reinterpret_cast<const uint8_t*>(bytes.data()) + at) : AafAuid{};
}

// Decodes little-endian UTF-16 up to the first null or the end: 41 00 00 00 gives "A". An odd last
// byte is ignored. For values holding several strings, NameList is the one to use, since this
// stops after the first.
std::string Utf16(const std::string& bytes) {
    std::u16string text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t c = char16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8);
        if (c == 0) break;
        text += c;
    }
    return WideToUtf8(text);
}

// The storages a strong reference, vector or set names, in the owner's storage.
std::vector<const CompoundEntry*> Referenced(const CompoundEntry& owner, const StoredProperty& p) {
    std::vector<const CompoundEntry*> out;
    // The value is itself a storage name. A single reference matches it exactly, while the
    // elements of a vector or set carry a suffix in braces: "Slots" finds "Slots{0}" and
    // "Slots{1}". Requiring the brace keeps a longer name such as "SlotsB" from matching.
    const std::string name = Utf16(p.value);
    for (const CompoundEntry& child : owner.children) {
        // Streams are passed over, so only storages, which can hold an object, are returned.
        if (!child.isStorage) continue;
        if (child.name == name || child.name.rfind(name + "{", 0) == 0) out.push_back(&child);
    }
    return out;
}

// The last 16 bytes of a weak reference's value: its key.
AafAuid WeakKey(const StoredProperty* p) { return p && p->value.size() >= 21 ? AuidAt(p->value, p->value.size() - 16) : AafAuid{}; }

// A property definition as the file itself states it, decoded so that it can be compared field by
// field with the baseline.
struct FileProperty {
    AafAuid id;
    std::string name;
    // Stays 0 when the definition has no local id or one that is not exactly two bytes long.
    uint16_t localId = 0;
    AafAuid type;
    bool optional = false;
    bool unique = false;
};

struct FileClass {
    std::string name;
    // The root of the class tree may name itself here, which PropertyOf takes as the end of the
    // chain.
    AafAuid parent;
    bool concrete = false;
    std::vector<FileProperty> properties;
};

// The stored properties are kept undecoded because each kind of type has its own set of pids; the
// test picks the right ones once it knows the kind from the baseline.
struct FileType {
    AafAuid metaClass;
    std::string name;
    std::vector<StoredProperty> stored;
};

// A file's own meta-dictionary, and the shapes (pids per meta-class) of its definitions.
struct FileMeta {
    std::map<AafAuid, FileClass> classes;
    std::map<AafAuid, FileType> types;
    // Each distinct set of pids is kept once per meta-class, however many definitions share it.
    // The dictionary object and the property definitions are recorded here too, not just classes
    // and types.
    std::map<AafAuid, std::set<std::set<uint16_t>>> shapes;

    // The definition of pid on cls or one of its parents, or null.
    const FileProperty* PropertyOf(AafAuid cls, uint16_t pid, AafAuid* declaring) const {
        // The limit ends the search if damaged parent links form a ring of several classes, which
        // the self-parent test below would not notice.
        for (int steps = 0; steps < 64; ++steps) {
            const auto it = classes.find(cls);
            if (it == classes.end()) return nullptr;
            for (const FileProperty& p : it->second.properties)
                if (p.localId == pid) {
                    *declaring = cls;
                    // Points into the classes map, so it is valid only as long as this FileMeta is
                    // left unchanged. The declaring class is written only on success; on a null
                    // return the caller's variable keeps its old content.
                    return &p;
                }
            if (it->second.parent == cls) return nullptr;
            cls = it->second.parent;
        }
        return nullptr;
    }
};

// Drops order and values, so two definitions that store the same properties in a different order
// have the same shape.
std::set<uint16_t> PidsOf(const std::vector<StoredProperty>& properties) {
    std::set<uint16_t> pids;
    for (const StoredProperty& p : properties) pids.insert(p.pid);
    return pids;
}

AafAuid ClassOf(const CompoundEntry& storage) { return AafAuidFromBytes(storage.classId.data()); }

// Follows root, dictionary, class definitions and their property definitions, then the type
// definitions. If the root does not lead to exactly one dictionary storage, the result is empty,
// so a caller that loops over it should first make sure there is something in it.
FileMeta ReadMeta(const CompoundEntry& root) {
    FileMeta meta;
    const std::vector<StoredProperty> rootProperties = PropertiesOf(root);
    const StoredProperty* dictionary = Find(rootProperties, kAafRootMetaDictionaryPid);
    if (!dictionary) return meta;
    const std::vector<const CompoundEntry*> found = Referenced(root, *dictionary);
    if (found.size() != 1) return meta;
    const CompoundEntry& md = *found[0];
    const std::vector<StoredProperty> mdProperties = PropertiesOf(md);
    // Shapes are recorded as each definition is met, before its fields are looked at, so that a
    // definition lacking an id still counts.
    meta.shapes[ClassOf(md)].insert(PidsOf(mdProperties));
    if (const StoredProperty* classes = Find(mdProperties, kAafMetaClassDefinitionsPid)) {
        for (const CompoundEntry* def : Referenced(md, *classes)) {
            const std::vector<StoredProperty> d = PropertiesOf(*def);
            meta.shapes[ClassOf(*def)].insert(PidsOf(d));
            FileClass c;
            const StoredProperty* id = Find(d, kAafMetaIdentificationPid);
            const StoredProperty* name = Find(d, kAafMetaNamePid);
            const StoredProperty* concrete = Find(d, kAafClassIsConcretePid);
            c.name = name ? Utf16(name->value) : "";
            // A missing or too short reference gives a default id, which then matches no defined
            // class and ends a parent search.
            c.parent = WeakKey(Find(d, kAafClassParentPid));
            // A boolean is one byte, and an absent or empty value reads as false. The optional and
            // unique flags below follow the same rule.
            c.concrete = concrete && !concrete->value.empty() && concrete->value[0] != 0;
            if (const StoredProperty* properties = Find(d, kAafClassPropertiesPid)) {
                for (const CompoundEntry* pd : Referenced(*def, *properties)) {
                    const std::vector<StoredProperty> q = PropertiesOf(*pd);
                    meta.shapes[ClassOf(*pd)].insert(PidsOf(q));
                    FileProperty p;
                    const StoredProperty* pid = Find(q, kAafPropertyLocalIdPid);
                    const StoredProperty* type = Find(q, kAafPropertyTypePid);
                    const StoredProperty* optional = Find(q, kAafPropertyIsOptionalPid);
                    const StoredProperty* unique = Find(q, kAafPropertyIsUniquePid);
                    if (const StoredProperty* pidName = Find(q, kAafMetaNamePid)) p.name = Utf16(pidName->value);
                    if (const StoredProperty* pidId = Find(q, kAafMetaIdentificationPid)) p.id = AuidAt(pidId->value, 0);
                    p.localId = pid && pid->value.size() == 2 ? uint16_t(Le(pid->value, 0, 2)) : 0;
                    // The type may be stored in two ways: as a bare 16-byte id, or as a weak
                    // reference whose last 16 bytes are the key. The length tells them apart, as
                    // WeakKey accepts nothing under 21 bytes.
                    p.type = type ? (type->value.size() == 16 ? AuidAt(type->value, 0) : WeakKey(type)) : AafAuid{};
                    p.optional = optional && !optional->value.empty() && optional->value[0] != 0;
                    p.unique = unique && !unique->value.empty() && unique->value[0] != 0;
                    c.properties.push_back(p);
                }
            }
            // Without an id there is no key to file the class under, so it is left out of the map.
            // If two definitions share an id, the later one replaces the earlier.
            if (id) meta.classes[AuidAt(id->value, 0)] = std::move(c);
        }
    }
    if (const StoredProperty* types = Find(mdProperties, kAafMetaTypeDefinitionsPid)) {
        for (const CompoundEntry* def : Referenced(md, *types)) {
            FileType t;
            t.metaClass = ClassOf(*def);
            t.stored = PropertiesOf(*def);
            meta.shapes[t.metaClass].insert(PidsOf(t.stored));
            // The name has to be decoded before t is moved into the map below. The id pointer also
            // leads into t.stored, but its bytes are read to form the key before the assignment
            // does the move.
            if (const StoredProperty* name = Find(t.stored, kAafMetaNamePid)) t.name = Utf16(name->value);
            if (const StoredProperty* id = Find(t.stored, kAafMetaIdentificationPid))
                meta.types[AuidAt(id->value, 0)] = std::move(t);
        }
    }
    return meta;
}

// Every object storage below the Header, with its stored properties.
void WalkObjects(const CompoundEntry& storage,
                 const std::function<void(const CompoundEntry&, const std::vector<StoredProperty>&)>& visit) {
    // Visits a parent before its children and does not visit the starting storage, which is why
    // callers check the Header separately.
    for (const CompoundEntry& child : storage.children) {
        if (!child.isStorage) continue;
        // The property list is a temporary that lives for this one call; a visitor must copy
        // whatever it wants to keep.
        visit(child, PropertiesOf(child));
        WalkObjects(child, visit);
    }
}

// The result points into the tree under root, so root must outlive it. Null means the root has no
// header property, or that it does not lead to exactly one storage.
const CompoundEntry* HeaderOf(const CompoundEntry& root) {
    const std::vector<StoredProperty> properties = PropertiesOf(root);
    const StoredProperty* header = Find(properties, kAafRootHeaderPid);
    if (!header) return nullptr;
    const std::vector<const CompoundEntry*> found = Referenced(root, *header);
    return found.size() == 1 ? found[0] : nullptr;
}

// Indexes the published tables by id. The maps hold pointers to the table entries and not copies,
// so the tables must outlive this object.
struct Baseline {
    std::map<AafAuid, const AafBaselineClass*> classes;
    std::map<AafAuid, const AafBaselineProperty*> properties;
    std::map<AafAuid, const AafBaselineType*> types;
    Baseline() {
        for (const AafBaselineClass& c : AafBaselineClassTable()) classes[c.id] = &c;
        for (const AafBaselineProperty& p : AafBaselinePropertyTable()) properties[p.id] = &p;
        for (const AafBaselineType& t : AafBaselineTypeTable()) types[t.id] = &t;
    }
};

// These properties carry their value's type along with the value, so their definition alone does
// not tell how to read the bytes; the tests decode them and look up the type found inside.
bool IsIndirect(uint16_t pid) {
    return pid == kPidConstantValueValue || pid == kPidControlPointValue || pid == kPidTaggedValueValue;
}

// Records a failure without ending the test and returns it, so the caller decides: the loop over
// real files goes on to the next one, the other tests stop.
bool ReadFile(const fs::path& path, CompoundEntry* root) {
    std::string error;
    const bool ok = ReadCompoundFile(path.string(), CompoundReadLimits{}, root, &error);
    EXPECT_TRUE(ok) << path << ": " << error;
    return ok;
}

TEST(AafInterchangeTest, EveryClassAndPropertyOfTheRealFilesIsTheBaselines) {
    if (!fs::is_directory(kInterchangeFolder)) GTEST_SKIP() << "no interchange files at " << kInterchangeFolder;
    const Baseline baseline;
    // Collected over all the files, since no single one has to contain every feature asked for at
    // the end.
    std::set<uint16_t> pidsMet;
    size_t files = 0;
    size_t objects = 0;
    for (const auto& entry : fs::directory_iterator(kInterchangeFolder)) {
        if (entry.path().extension() != ".aaf") continue;
        ++files;
        SCOPED_TRACE(entry.path().filename().string());
        CompoundEntry root;
        if (!ReadFile(entry.path(), &root)) continue;
        EXPECT_EQ(ClassOf(root), kAafRootClass);
        const FileMeta meta = ReadMeta(root);
        // An empty dictionary would let the comparison loop below pass without checking anything.
        ASSERT_FALSE(meta.classes.empty());
        // The file's definitions of published classes and properties are the published ones.
        for (const auto& [id, c] : meta.classes) {
            const auto b = baseline.classes.find(id);
            // A file may add classes and properties of its own. Those are passed over here, though
            // objects using them must still find their definitions below.
            if (b == baseline.classes.end()) continue;
            EXPECT_EQ(c.name, b->second->name);
            for (const FileProperty& p : c.properties) {
                const auto bp = baseline.properties.find(p.id);
                if (bp == baseline.properties.end()) continue;
                EXPECT_EQ(bp->second->classId, id) << p.name;
                EXPECT_STREQ(bp->second->name, p.name.c_str());
                // A baseline local id of 0 means that none is reserved. The file then picks its
                // own, which must lie at or above the first dynamic pid.
                if (bp->second->localId != 0) {
                    EXPECT_EQ(bp->second->localId, p.localId) << p.name;
                } else {
                    EXPECT_GE(p.localId, kAafFirstFileDynamicPid) << p.name;
                }
            }
        }
        const CompoundEntry* header = HeaderOf(root);
        ASSERT_NE(header, nullptr);
        // A failed ASSERT inside the lambda returns from the lambda only, so the rest of that
        // object is skipped and the walk goes on with the next.
        const auto check = [&](const CompoundEntry& object, const std::vector<StoredProperty>& properties) {
            ++objects;
            const AafAuid cls = ClassOf(object);
            ASSERT_TRUE(meta.classes.count(cls)) << object.name << " of an undefined class";
            for (const StoredProperty& p : properties) {
                pidsMet.insert(p.pid);
                AafAuid declaring;
                const FileProperty* def = meta.PropertyOf(cls, p.pid, &declaring);
                ASSERT_NE(def, nullptr) << object.name << " " << std::hex << p.pid;
                // Looked up by the definition's id and not by pid, because a dynamic pid can stand
                // for different properties in different files.
                const auto bp = baseline.properties.find(def->id);
                if (p.pid < kAafFirstFileDynamicPid) {
                    // A reserved local id is always a published property of its class.
                    ASSERT_NE(bp, baseline.properties.end()) << object.name << " " << std::hex << p.pid;
                    EXPECT_EQ(bp->second->localId, p.pid);
                    // The declaring class is often a parent of the object's class, so the baseline
                    // is compared with where the definition was found and not with cls.
                    EXPECT_EQ(bp->second->classId, declaring);
                }
                if (IsIndirect(p.pid)) {
                    AafStoredValue v;
                    ASSERT_TRUE(DecodeAafStoredValue(reinterpret_cast<const uint8_t*>(p.value.data()), p.value.size(), &v));
                    EXPECT_EQ(uint8_t(p.value[0]), kAafStoredLittleEndian);
                    EXPECT_TRUE(meta.types.count(v.type)) << "an indirect value of an undefined type";
                }
            }
        };
        check(*header, PropertiesOf(*header));
        WalkObjects(*header, check);
    }
    // Counted before reading, so this checks the contents of the folder and not the success of the
    // reads. Adding or removing a sample means changing the number.
    EXPECT_EQ(files, 10u);
    // Guards against a walk that finds hardly any objects and so passes with nothing checked.
    EXPECT_GT(objects, 3000u);
    // Effect parameters, indirect values and embedded essence were among them.
    for (uint16_t pid : {kPidOperationGroupParameters, kPidParameterDefinition, kPidConstantValueValue,
                         kPidTaggedValueValue, kPidEssenceDataData})
        EXPECT_TRUE(pidsMet.count(pid)) << std::hex << pid;
}

// The names of a name list: UTF-16 strings one after another.
std::vector<std::string> NameList(const StoredProperty* p) {
    // Each null ends one name: "A", null, "B", null gives two entries. Text after the last null is
    // dropped, two nulls in a row give an empty name, and a missing property gives an empty list.
    std::vector<std::string> names;
    if (!p) return names;
    std::u16string name;
    for (size_t i = 0; i + 1 < p->value.size(); i += 2) {
        const char16_t c = char16_t(uint8_t(p->value[i]) | uint8_t(p->value[i + 1]) << 8);
        if (c != 0) {
            name += c;
            continue;
        }
        names.push_back(WideToUtf8(name));
        name.clear();
    }
    return names;
}

// A session as the export hands it to the writer: a mono, a stereo and a 5.1
// track, fades, clip gain with and without automation, markers and names
// beyond ASCII, starting at 01:00:00:00 at 24 fps.
class AafInterchangeWriteTest : public ::testing::Test {
protected:
    static constexpr int32_t kRate = 48000;
    // One hour in samples, 3600 * 48000 = 172800000. It has to agree with the 3600 seconds that
    // Write passes as the session start.
    static constexpr int64_t kOrigin = int64_t(3600) * kRate;

    // Sets up the storage before any test calls Write, then fills ten rows: two mono clips, one
    // stereo clip of two rows and one 5.1 clip of six. Rows of one combined clip share a group key
    // (7 or 8) and differ in channel, while each mono clip has a negative key of its own.
    void SetUp() override {
        InstallAafFileStorage();
        ResetAafRunTimeLoadedForTests();
        aafPath = (dir.path / "Caf\xC3\xA9 Sc\xC3\xA8ne.aaf").string();
        groups.anyCombined = true;
        Add(0, 0, -1, 0, 1.0f, 1000, 2000);
        Add(0, 96000, -2, 0, 2.0f, 0, 0);
        groups.trackChannels[1] = 2;
        for (int32_t ch = 0; ch < 2; ++ch) Add(1, 0, 7, ch, 1.0f, 500, 0);
        groups.trackChannels[2] = 6;
        for (int32_t ch = 0; ch < 6; ++ch) Add(2, 48000, 8, ch, 0.5f, 0, 500);
        // Row 0 exists only after the Add calls above. It gets a flat curve at 0.5, so one clip
        // has automation while the others have plain gain.
        table[0].curve.applies = true;
        for (int p = 0; p < kEssenceCurvePoints; ++p) table[0].curve.points[size_t(p)] = 0.5f;
        // Marker positions are absolute samples, as row.start is, so both include the origin.
        markers = {{kOrigin + 1000, "T\xC3\xBCr zu"}, {kOrigin + 50000, "Schritte"}};
        names = {"Dialog \xE2\x80\x93 Caf\xC3\xA9", "Stereo", "5.1"};
    }
    void TearDown() override { SetAafStorageHooks({}); }
    void Add(int32_t track, int64_t start, int64_t key, int32_t channel, float gain, int32_t fadeIn, int32_t fadeOut) {
        const size_t n = table.size();
        const std::string path = (dir.path / "Audio Files" / ("T\xC3\xBCr " + std::to_string(n) + ".wav")).string();
        EssenceRow row;
        row.path = path;
        row.name = fs::path(path).filename().string();
        row.start = kOrigin + start;
        row.length = 24000;
        row.fileLength = 48000;
        row.track = track;
        row.fadeIn = fadeIn;
        row.fadeOut = fadeOut;
        row.gain = gain;
        row.groupKey = key;
        row.groupChannel = channel;
        table.push_back(row);
    }
    // The 24 frames per second and the 3600 seconds given here are what the timecode test expects
    // to read back; change them together.
    bool Write() {
        return WriteAAFCompositionShared(aafPath, table, groups, names, markers, kRate, 24.0f, 3600.0f, false);
    }

    libtest::TempDir dir;
    std::string aafPath;
    EssenceTable table;
    EssenceGroups groups;
    std::vector<std::string> names;
    std::vector<SessionMarker> markers;
};

// Stricter than the test on real files: apart from two attribute lists, whatever the written file
// defines must be published, and a class it defines must carry all its published properties.
// Objects are then checked against those definitions.
TEST_F(AafInterchangeWriteTest, TheMetaDictionaryDefinesEverythingStoredAsTheBaselineDoes) {
    ASSERT_TRUE(Write());
    CompoundEntry root;
    ASSERT_TRUE(ReadFile(aafPath, &root));
    EXPECT_EQ(ClassOf(root), kAafRootClass);
    const Baseline baseline;
    const FileMeta meta = ReadMeta(root);
    // AafMetaClassName gives a kind's meta-class by name, while the file stores it by id; this map
    // joins the two.
    std::map<std::string, AafAuid> classByName;
    for (const AafBaselineClass& c : AafBaselineClassTable()) classByName[c.name] = c.id;

    for (const auto& [id, c] : meta.classes) {
        const auto b = baseline.classes.find(id);
        ASSERT_NE(b, baseline.classes.end()) << c.name;
        EXPECT_EQ(c.name, b->second->name);
        // The baseline marks the root class with an empty parent, whereas the file has it name
        // itself, so the expected parent there is the class's own id.
        EXPECT_EQ(c.parent, b->second->parent == AafAuid{} ? id : b->second->parent) << c.name;
        EXPECT_EQ(c.concrete, b->second->concrete) << c.name;
        EXPECT_TRUE(meta.classes.count(c.parent)) << c.name << "'s parent";
        size_t published = 0;
        for (const FileProperty& p : c.properties) {
            EXPECT_TRUE(meta.types.count(p.type)) << c.name << "::" << p.name << " of an undefined type";
            const auto bp = baseline.properties.find(p.id);
            if (bp == baseline.properties.end()) {
                // The two attribute lists the export registers.
                EXPECT_TRUE(p.id == kAafPropComponentAttributeList || p.id == kAafPropTimelineMobAttributeList) << p.name;
                EXPECT_GE(p.localId, kAafFirstFileDynamicPid);
                continue;
            }
            ++published;
            const AafBaselineProperty& q = *bp->second;
            EXPECT_EQ(q.classId, id) << p.name;
            EXPECT_EQ(p.name, q.name);
            if (q.localId != 0) {
                EXPECT_EQ(p.localId, q.localId) << p.name;
            } else {
                EXPECT_GE(p.localId, kAafFirstFileDynamicPid) << p.name;
            }
            EXPECT_EQ(p.type, q.type) << p.name;
            EXPECT_EQ(p.optional, q.optional) << p.name;
            EXPECT_EQ(p.unique, q.uniqueIdentifier) << p.name;
        }
        // Every property the class declares.
        size_t declared = 0;
        for (const AafBaselineProperty& q : AafBaselinePropertyTable()) declared += q.classId == id ? 1 : 0;
        // The loop above proves that what is present is right; comparing the counts catches a
        // published property that was left out.
        EXPECT_EQ(published, declared) << c.name;
    }

    for (const auto& [id, t] : meta.types) {
        const auto b = baseline.types.find(id);
        ASSERT_NE(b, baseline.types.end()) << t.name;
        const AafBaselineType& q = *b->second;
        SCOPED_TRACE(q.name);
        EXPECT_EQ(t.name, q.name);
        EXPECT_EQ(t.metaClass, classByName[AafMetaClassName(q.kind)]);
        // Null when the definition lacks the property, so each use that reads the bytes is
        // preceded by an ASSERT. The weak helper below needs none, as WeakKey turns null into a
        // default id.
        const auto data = [&](uint16_t pid) { return Find(t.stored, pid); };
        const auto weak = [&](uint16_t pid) { return WeakKey(Find(t.stored, pid)); };
        std::vector<std::string> memberNames;
        for (const AafBaselineMember& m : q.members) memberNames.push_back(m.name);
        switch (q.kind) {
        case AafBaselineKind::Integer:
            ASSERT_TRUE(data(kAafIntegerSizePid) && data(kAafIntegerIsSignedPid));
            EXPECT_EQ(uint8_t(data(kAafIntegerSizePid)->value[0]), q.size);
            EXPECT_EQ(data(kAafIntegerIsSignedPid)->value[0] != 0, q.isSigned);
            break;
        case AafBaselineKind::Enumeration:
            EXPECT_EQ(weak(kAafEnumElementTypePid), q.element);
            EXPECT_EQ(NameList(data(kAafEnumElementNamesPid)), memberNames);
            ASSERT_TRUE(data(kAafEnumElementValuesPid));
            ASSERT_EQ(data(kAafEnumElementValuesPid)->value.size(), q.members.size() * 8);
            // Values are 64-bit and Le returns at most 32 bits, so each is put together from two
            // halves: member 2 has its low half at byte 16 and its high half at byte 20.
            for (size_t i = 0; i < q.members.size(); ++i)
                EXPECT_EQ(int64_t(uint64_t(Le(data(kAafEnumElementValuesPid)->value, i * 8, 4)) |
                                  uint64_t(Le(data(kAafEnumElementValuesPid)->value, i * 8 + 4, 4)) << 32),
                          q.members[i].value);
            break;
        case AafBaselineKind::ExtendibleEnumeration:
            EXPECT_EQ(NameList(data(kAafExtEnumElementNamesPid)), memberNames);
            ASSERT_TRUE(data(kAafExtEnumElementValuesPid));
            ASSERT_EQ(data(kAafExtEnumElementValuesPid)->value.size(), q.members.size() * 16);
            for (size_t i = 0; i < q.members.size(); ++i)
                EXPECT_EQ(AuidAt(data(kAafExtEnumElementValuesPid)->value, i * 16), q.members[i].id);
            break;
        case AafBaselineKind::Record:
            EXPECT_EQ(NameList(data(kAafRecordMemberNamesPid)), memberNames);
            EXPECT_TRUE(data(kAafRecordMemberTypesPid));
            // The stored member types are only checked for presence; here the types the baseline
            // names for the members must be defined in the file.
            for (const AafBaselineMember& m : q.members) EXPECT_TRUE(meta.types.count(m.id)) << m.name;
            break;
        case AafBaselineKind::FixedArray:
            EXPECT_EQ(weak(kAafFixedArrayElementTypePid), q.element);
            ASSERT_TRUE(data(kAafFixedArrayCountPid));
            EXPECT_EQ(Le(data(kAafFixedArrayCountPid)->value, 0, 4), q.count);
            break;
        case AafBaselineKind::VariableArray: EXPECT_EQ(weak(kAafVariableArrayElementTypePid), q.element); break;
        case AafBaselineKind::Set: EXPECT_EQ(weak(kAafSetElementTypePid), q.element); break;
        case AafBaselineKind::String: EXPECT_EQ(weak(kAafStringElementTypePid), q.element); break;
        case AafBaselineKind::Rename: EXPECT_EQ(weak(kAafRenamedTypePid), q.element); break;
        case AafBaselineKind::StrongReference: EXPECT_EQ(weak(kAafStrongRefTypeTargetPid), q.element); break;
        case AafBaselineKind::WeakReference: {
            EXPECT_EQ(weak(kAafWeakRefTypeTargetPid), q.element);
            ASSERT_TRUE(data(kAafWeakRefTypeTargetSetPid));
            ASSERT_EQ(data(kAafWeakRefTypeTargetSetPid)->value.size(), q.members.size() * 16);
            for (size_t i = 0; i < q.members.size(); ++i)
                EXPECT_EQ(AuidAt(data(kAafWeakRefTypeTargetSetPid)->value, i * 16), q.members[i].id);
            break;
        }
        // The remaining kinds have no details compared here beyond the name and meta-class above.
        default: break;
        }
        // What a definition names is defined too.
        if (q.kind == AafBaselineKind::StrongReference || q.kind == AafBaselineKind::WeakReference) {
            // References point to classes and the other kinds build on types, so the same element
            // field is looked up in a different map for each.
            EXPECT_TRUE(meta.classes.count(q.element));
        } else if (q.element != AafAuid{}) {
            EXPECT_TRUE(meta.types.count(q.element));
        }
    }

    // Every object's class and every property it stores are defined; indirect values are little-endian.
    const CompoundEntry* header = HeaderOf(root);
    ASSERT_NE(header, nullptr);
    size_t indirect = 0;
    std::set<AafAuid> classesMet;
    const auto check = [&](const CompoundEntry& object, const std::vector<StoredProperty>& properties) {
        const AafAuid cls = ClassOf(object);
        classesMet.insert(cls);
        ASSERT_TRUE(meta.classes.count(cls)) << object.name;
        for (const StoredProperty& p : properties) {
            AafAuid declaring;
            const FileProperty* def = meta.PropertyOf(cls, p.pid, &declaring);
            ASSERT_NE(def, nullptr) << object.name << " " << std::hex << p.pid;
            EXPECT_TRUE(meta.types.count(def->type));
            if (!IsIndirect(p.pid)) continue;
            ++indirect;
            ASSERT_FALSE(p.value.empty());
            // Written as a number and not as the named constant, so that changing the constant
            // cannot make a wrong byte pass.
            EXPECT_EQ(uint8_t(p.value[0]), 0x4C);
            AafStoredValue v;
            ASSERT_TRUE(DecodeAafStoredValue(reinterpret_cast<const uint8_t*>(p.value.data()), p.value.size(), &v));
            EXPECT_TRUE(meta.types.count(v.type));
        }
    };
    check(*header, PropertiesOf(*header));
    WalkObjects(*header, check);
    EXPECT_GT(indirect, 64u);  // a curve, gains, dissolve levels and attributes
    for (const AafAuid& cls : {AUID_AAFConstantValue, AUID_AAFVaryingValue, AUID_AAFControlPoint, AUID_AAFTransition,
                               AUID_AAFTaggedValue, AUID_AAFDescriptiveMarker, AUID_AAFTimecode})
        EXPECT_TRUE(classesMet.count(cls)) << FormatAafAuid(cls);
}

// Finds the slot whose segment is a timecode, then reads the edit rate from the slot and the start
// from the segment. At 24 frames per second a start of one hour is 3600 * 24 = 86400 frames.
TEST_F(AafInterchangeWriteTest, TheTimecodeSlotShowsTheSessionStartAtThePictureRate) {
    ASSERT_TRUE(Write());
    CompoundEntry root;
    ASSERT_TRUE(ReadFile(aafPath, &root));
    const CompoundEntry* header = HeaderOf(root);
    ASSERT_NE(header, nullptr);
    int timecodes = 0;
    WalkObjects(*header, [&](const CompoundEntry& object, const std::vector<StoredProperty>& properties) {
        const StoredProperty* segment = Find(properties, kPidMobSlotSegment);
        if (!segment) return;
        const std::vector<const CompoundEntry*> found = Referenced(object, *segment);
        if (found.size() != 1 || ClassOf(*found[0]) != AUID_AAFTimecode) return;
        ++timecodes;
        const std::vector<StoredProperty> tc = PropertiesOf(*found[0]);
        const StoredProperty* rate = Find(properties, kPidTimelineMobSlotEditRate);
        const StoredProperty* start = Find(tc, kPidTimecodeStart);
        // Both are 8 bytes for different reasons: the rate is two 32-bit numbers, numerator then
        // denominator, and the start is one 64-bit count.
        ASSERT_TRUE(rate && start && rate->value.size() == 8 && start->value.size() == 8);
        EXPECT_EQ(Le(rate->value, 0, 4), 24u);
        EXPECT_EQ(Le(rate->value, 4, 4), 1u);
        char text[32];
        // Reading the low four bytes is enough for this session, as 86400 fits in them easily.
        FormatTimecode(int64_t(Le(start->value, 0, 4)), MakeTimecodeRate(24.0, false), text, sizeof text);
        EXPECT_STREQ(text, "01:00:00:00");
    });
    // Also catches the case where no slot matched and the checks inside the walk never ran.
    EXPECT_EQ(timecodes, 1);
}

TEST_F(AafInterchangeWriteTest, ItsShapeIsTheShapeOfARealFileOfItsKind) {
    const fs::path real = kInterchangeFolder / "PT_Fades.aaf";
    if (!fs::exists(real)) GTEST_SKIP() << "no " << real;
    ASSERT_TRUE(Write());
    CompoundEntry ours;
    CompoundEntry theirs;
    ASSERT_TRUE(ReadFile(aafPath, &ours));
    ASSERT_TRUE(ReadFile(real, &theirs));
    EXPECT_EQ(ClassOf(ours), ClassOf(theirs));
    // The properties each kind of definition carries, leaving out the optional description.
    const auto without = [](std::set<std::set<uint16_t>> shapes) {
        // Works on a copy, leaving the recorded shapes alone. Shapes that differ only in the
        // erased pid become one: {5, 6, 7} and {5, 6} both end as {5, 6}.
        std::set<std::set<uint16_t>> out;
        for (std::set<uint16_t> shape : shapes) {
            shape.erase(0x0007);
            out.insert(shape);
        }
        return out;
    };
    const FileMeta ourMeta = ReadMeta(ours);
    const FileMeta theirMeta = ReadMeta(theirs);
    // Goes one way only: each kind of definition we write must occur in the real file with the
    // same shapes, but kinds found only there are not asked for.
    for (const auto& [metaClass, shapes] : ourMeta.shapes) {
        const auto other = theirMeta.shapes.find(metaClass);
        ASSERT_NE(other, theirMeta.shapes.end()) << FormatAafAuid(metaClass);
        EXPECT_EQ(without(shapes), without(other->second)) << FormatAafAuid(metaClass);
    }
    // The first constant value of each: byte order, type id, value.
    const auto firstConstant = [](const CompoundEntry& root) {
        std::string stored;
        WalkObjects(*HeaderOf(root), [&](const CompoundEntry& object, const std::vector<StoredProperty>& properties) {
            const StoredProperty* value = Find(properties, kPidConstantValueValue);
            // The walk cannot be stopped early, so the empty test keeps the first value found and
            // ignores the later ones.
            if (stored.empty() && value && ClassOf(object) == AUID_AAFConstantValue) stored = value->value;
        });
        return stored;
    };
    const std::string our = firstConstant(ours);
    const std::string their = firstConstant(theirs);
    // 17 is one byte for the byte order plus 16 for the type id, the least an indirect value can
    // hold. It also makes the access to the first byte below valid.
    ASSERT_GE(our.size(), 17u);
    ASSERT_GE(their.size(), 17u);
    EXPECT_EQ(our[0], their[0]);
    AafStoredValue ourValue;
    AafStoredValue theirValue;
    ASSERT_TRUE(DecodeAafStoredValue(reinterpret_cast<const uint8_t*>(our.data()), our.size(), &ourValue));
    ASSERT_TRUE(DecodeAafStoredValue(reinterpret_cast<const uint8_t*>(their.data()), their.size(), &theirValue));
    // The decoded value must be all that follows those 17 bytes, with no padding or length field
    // between or after: an 8-byte value makes 25 in all.
    EXPECT_EQ(our.size(), 17 + ourValue.value.size());
    EXPECT_EQ(their.size(), 17 + theirValue.value.size());
}

} // namespace
