#include "aaf/sdk/AafStorage.h"

#include "core/FileUtil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

CompoundClassId StoredClass(uint8_t b) {
    CompoundClassId id{};
    id.fill(b);
    return id;
}

AafStoredProperty StoredData(uint16_t pid, std::string bytes) {
    AafStoredProperty p;
    p.pid = pid;
    p.data = std::move(bytes);
    return p;
}

AafStoredProperty StoredRefs(uint16_t pid, AafStoredForm form, const char* name, std::vector<AafStoredObject> objects) {
    AafStoredProperty p;
    p.pid = pid;
    p.form = form;
    p.name = name;
    p.objects = std::move(objects);
    return p;
}

AafStoredObject StoredObj(uint8_t cls, std::vector<AafStoredProperty> props) {
    AafStoredObject o;
    o.classId = StoredClass(cls);
    o.properties = std::move(props);
    return o;
}

std::string Key16(uint8_t b) { return std::string(16, static_cast<char>(b)); }

constexpr uint16_t kTestDataDefsPid = 0x2605;
constexpr uint16_t kTestDefIdPid = 0x1B01;

// Shaped like a small AAF file: the meta-dictionary and header at the root,
// a set of definitions, a mob with a vector of slots, weak references into
// the definitions set.
AafStoredObject SampleObjects() {
    AafStoredObject dataDef1 = StoredObj(0x31, {StoredData(kTestDefIdPid, Key16(0xA1)), StoredData(0x1B02, "P\0i\0c\0\0\0")});
    AafStoredObject dataDef2 = StoredObj(0x31, {StoredData(kTestDefIdPid, Key16(0xA2)), StoredData(0x1B02, "S\0n\0d\0\0\0")});
    AafStoredProperty defs = StoredRefs(kTestDataDefsPid, AafStoredForm::StrongRefSet, "DataDefinitions", {dataDef1, dataDef2});
    defs.keyPid = kTestDefIdPid;
    defs.keySize = 16;
    AafStoredObject dictionary = StoredObj(0x22, {defs});

    AafStoredProperty weak;
    weak.pid = 0x0201;
    weak.form = AafStoredForm::WeakRef;
    weak.targetPath = {0x0002, 0x3B04, kTestDataDefsPid};
    weak.targetKeyPid = kTestDefIdPid;
    weak.weakKeys = {Key16(0xA2)};
    AafStoredProperty weakList = weak;
    weakList.pid = 0x0202;
    weakList.form = AafStoredForm::WeakRefVector;
    weakList.name = "Kinds";
    weakList.weakKeys = {Key16(0xA1), Key16(0xA2), Key16(0xA1)};
    AafStoredObject clip = StoredObj(0x40, {weak, weakList, StoredData(0x0202 + 1, std::string(8, '\x07'))});
    std::vector<AafStoredObject> slots;
    for (int i = 0; i < 3; ++i)
        slots.push_back(StoredObj(0x41, {StoredData(0x4801, std::string(4, static_cast<char>(i + 1))),
                                         StoredRefs(0x4803, AafStoredForm::StrongRef, "Segment", {clip})}));
    AafStoredObject mob = StoredObj(0x50, {StoredData(0x4401, std::string(32, '\x5A')),
                                           StoredRefs(0x4403, AafStoredForm::StrongRefVector, "Slots", slots),
                                           StoredData(0x4402, std::string(70000 / 2, 'n').substr(0, 60000))});
    AafStoredProperty mobs = StoredRefs(0x1901, AafStoredForm::StrongRefSet, "Mobs", {mob});
    mobs.keyPid = 0x4401;
    mobs.keySize = 32;
    AafStoredObject content = StoredObj(0x60, {mobs});
    AafStoredObject header = StoredObj(0x70, {StoredData(0x3B01, "LL"), StoredRefs(0x3B03, AafStoredForm::StrongRef, "Content", {content}),
                                              StoredRefs(0x3B04, AafStoredForm::StrongRef, "Dictionary", {dictionary}),
                                              StoredRefs(0x3B06, AafStoredForm::StrongRefVector, "IdentificationList", {})});
    AafStoredObject meta = StoredObj(0x80, {StoredData(0x0007, "M\0\0\0")});
    AafStoredObject root = StoredObj(0x90, {StoredRefs(0x0001, AafStoredForm::StrongRef, "MetaDictionary", {meta}),
                                            StoredRefs(0x0002, AafStoredForm::StrongRef, "Header", {header})});
    return root;
}

// Everything but the storage names, which the writer chooses.
void DumpStored(const AafStoredObject& o, int depth, std::string& out) {
    char line[64];
    std::snprintf(line, sizeof line, "%*sobject %02x\n", depth * 2, "", o.classId[0]);
    out += line;
    for (const AafStoredProperty& p : o.properties) {
        std::snprintf(line, sizeof line, "%*s%04x form %02x key %04x/%u ->", depth * 2 + 1, "", p.pid,
                      static_cast<unsigned>(p.form), p.keyPid, p.keySize);
        out += line;
        for (uint16_t pid : p.targetPath) out += " " + std::to_string(pid);
        out += " key " + std::to_string(p.targetKeyPid) + " data " + std::to_string(p.data.size()) + ":" +
               std::to_string(std::hash<std::string>{}(p.data));
        for (const std::string& k : p.weakKeys) out += " w" + std::to_string(std::hash<std::string>{}(k));
        out += "\n";
        for (const AafStoredObject& c : p.objects) DumpStored(c, depth + 1, out);
    }
}

std::string Dump(const AafStoredObject& o) {
    std::string out;
    DumpStored(o, 0, out);
    return out;
}

CompoundEntry* Child(CompoundEntry& storage, const std::string& name) {
    for (CompoundEntry& c : storage.children)
        if (c.name == name) return &c;
    return nullptr;
}

CompoundEntry EncodedSample() {
    CompoundEntry file;
    std::string error;
    EXPECT_TRUE(EncodeAafStoredObjects(SampleObjects(), &file, &error)) << error;
    return file;
}

struct StoredTestDir {
    fs::path dir = fs::temp_directory_path() / ("aaf_storage_" + std::to_string(::getpid()));
    StoredTestDir() { fs::create_directories(dir); }
    ~StoredTestDir() { fs::remove_all(dir); }
};

TEST(AafStorageTest, ObjectsComeBackFromFilesOfBothSectorSizes) {
    StoredTestDir t;
    for (uint32_t sector : {kCompoundSmallSector, kCompoundLargeSector}) {
        const std::string path = (t.dir / ("sample" + std::to_string(sector) + ".aaf")).string();
        std::string error;
        ASSERT_TRUE(WriteAafStoredFile(path, SampleObjects(), sector, &error)) << error;
        AafStoredObject back;
        ASSERT_TRUE(ReadAafStoredFile(path, {}, &back, &error)) << error;
        EXPECT_EQ(Dump(back), Dump(SampleObjects()));
        // Read back and written again, the objects keep their storage names.
        CompoundEntry first, again;
        ASSERT_TRUE(EncodeAafStoredObjects(SampleObjects(), &first, &error));
        ASSERT_TRUE(EncodeAafStoredObjects(back, &again, &error)) << error;
        std::string a, b;
        ASSERT_TRUE(WriteCompoundBytes(first, sector, &a, &error));
        ASSERT_TRUE(WriteCompoundBytes(again, sector, &b, &error));
        EXPECT_TRUE(a == b);
        std::string bytes;
        ASSERT_TRUE(ReadWholeFile(path, &bytes));
        EXPECT_TRUE(CompoundHeaderClassId(bytes) == kAafFileKind512);
    }
}

TEST(AafStorageTest, EachObjectIsAStorageWithItsClassAndProperties) {
    CompoundEntry file = EncodedSample();
    ASSERT_NE(Child(file, "properties"), nullptr);
    const CompoundEntry* table = Child(file, "referenced properties");
    ASSERT_NE(table, nullptr);
    // One path (2, 3b04, 2605) and its terminator, after the byte order and counts.
    EXPECT_EQ(table->bytes, std::string("L\x01\x00\x04\x00\x00\x00\x02\x00\x04\x3B\x05\x26\x00\x00", 15));
    CompoundEntry* header = Child(file, "Header-2");
    ASSERT_NE(header, nullptr);
    EXPECT_TRUE(header->isStorage);
    EXPECT_EQ(header->classId[0], 0x70);
    CompoundEntry* content = Child(*header, "Content-3b03");
    ASSERT_NE(content, nullptr);
    const CompoundEntry* index = Child(*content, "Mobs-1901 index");
    ASSERT_NE(index, nullptr);
    // Count 1, first free key 1, no last free key, key pid 4401 of 32 bytes, then key 0 with its count.
    EXPECT_EQ(index->bytes.substr(0, 15), std::string("\x01\0\0\0\x01\0\0\0\xFF\xFF\xFF\xFF\x01\x44\x20", 15));
    EXPECT_EQ(index->bytes.size(), 15u + 4 + 4 + 32);
    CompoundEntry* mob = Child(*content, "Mobs-1901{0}");
    ASSERT_NE(mob, nullptr);
    for (const char* name : {"Slots-4403{0}", "Slots-4403{1}", "Slots-4403{2}", "Slots-4403 index", "properties"})
        EXPECT_NE(Child(*mob, name), nullptr) << name;
    // The header's property index: byte order, version, count, then pid, form and length per entry.
    const std::string& props = Child(*header, "properties")->bytes;
    EXPECT_EQ(props.substr(0, 4), std::string("L\x20\x04\x00", 4));
    EXPECT_EQ(props.substr(4, 6), std::string("\x01\x3B\x82\x00\x02\x00", 6));
    EXPECT_EQ(props.substr(10, 6), std::string("\x03\x3B\x22\x00\x1A\x00", 6));  // "Content-3b03" in UTF-16
}

TEST(AafStorageTest, ObjectsThatCannotBeStoredAreRefused) {
    struct Case {
        const char* what;
        std::function<void(AafStoredObject&)> damage;
    };
    auto header = [](AafStoredObject& root) -> AafStoredObject& { return root.properties[1].objects[0]; };
    const Case cases[] = {
        {"strong reference without object", [&](AafStoredObject& r) { header(r).properties[1].objects.clear(); }},
        {"pid twice", [&](AafStoredObject& r) { header(r).properties.push_back(StoredData(0x3B01, "x")); }},
        {"value too long", [&](AafStoredObject& r) { header(r).properties[0].data.assign(70000, 'x'); }},
        {"set element without key",
         [&](AafStoredObject& r) { header(r).properties[2].objects[0].properties[0].keySize = 8; }},
        {"weak reference without target", [&](AafStoredObject& r) {
             header(r).properties.push_back(StoredRefs(0x3B09, AafStoredForm::WeakRef, "", {}));
         }},
    };
    for (const Case& c : cases) {
        AafStoredObject root = SampleObjects();
        c.damage(root);
        CompoundEntry file;
        std::string error;
        EXPECT_FALSE(EncodeAafStoredObjects(root, &file, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

TEST(AafStorageTest, AFailedSaveLeavesTheEarlierFileAndNoTemporary) {
    StoredTestDir t;
    const std::string path = (t.dir / "session.aaf").string();
    std::string error;
    ASSERT_TRUE(WriteAafStoredFile(path, SampleObjects(), kCompoundSmallSector, &error)) << error;
    std::string before;
    ASSERT_TRUE(ReadWholeFile(path, &before));
    AafStoredObject bad = SampleObjects();
    bad.properties[1].objects[0].properties[1].objects.clear();
    EXPECT_FALSE(WriteAafStoredFile(path, bad, kCompoundSmallSector, &error));
    std::string after;
    ASSERT_TRUE(ReadWholeFile(path, &after));
    EXPECT_TRUE(before == after);
    EXPECT_EQ(std::distance(fs::directory_iterator(t.dir), fs::directory_iterator()), 1);
}

void PutLe32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

TEST(AafStorageTest, DamagedObjectsAreRefusedCleanly) {
    struct Case {
        const char* what;
        std::function<void(CompoundEntry&)> damage;
    };
    auto header = [](CompoundEntry& f) -> CompoundEntry& { return *Child(f, "Header-2"); };
    auto content = [&](CompoundEntry& f) -> CompoundEntry& { return *Child(header(f), "Content-3b03"); };
    auto mob = [&](CompoundEntry& f) -> CompoundEntry& { return *Child(content(f), "Mobs-1901{0}"); };
    auto props = [&](CompoundEntry& f) -> std::string& { return Child(header(f), "properties")->bytes; };
    const Case cases[] = {
        {"properties cut short", [&](CompoundEntry& f) { props(f).resize(props(f).size() - 1); }},
        {"properties header cut", [&](CompoundEntry& f) { props(f).resize(3); }},
        {"count past the stream", [&](CompoundEntry& f) { props(f)[2] = '\xFF'; }},
        {"unknown form", [&](CompoundEntry& f) { props(f)[6] = '\x77'; }},
        {"big-endian", [&](CompoundEntry& f) { props(f)[0] = 'B'; }},
        {"unknown byte order", [&](CompoundEntry& f) { props(f)[0] = 'Q'; }},
        {"pid twice", [&](CompoundEntry& f) { props(f)[10] = '\x01'; }},
        {"no properties stream", [&](CompoundEntry& f) { Child(header(f), "properties")->name = "propertie"; }},
        {"properties as a storage", [&](CompoundEntry& f) { Child(header(f), "properties")->isStorage = true; }},
        {"missing object storage", [&](CompoundEntry& f) { Child(header(f), "Content-3b03")->name = "Other-3b03"; }},
        {"reference name not terminated", [&](CompoundEntry& f) { props(f)[props(f).size() - 1 - 4 * 2] = 'x'; }},
        {"vector count oversized",
         [&](CompoundEntry& f) { PutLe32(Child(mob(f), "Slots-4403 index")->bytes, 0, 0xFFFFFFFFu); }},
        {"vector count short",
         [&](CompoundEntry& f) { PutLe32(Child(mob(f), "Slots-4403 index")->bytes, 0, 2); }},
        // Two index entries naming one storage: read once, never twice.
        {"element listed twice",
         [&](CompoundEntry& f) { PutLe32(Child(mob(f), "Slots-4403 index")->bytes, 16, 0); }},
        {"missing index", [&](CompoundEntry& f) { Child(mob(f), "Slots-4403 index")->name = "Slots-4403 indey"; }},
        {"set key of no size", [&](CompoundEntry& f) { Child(content(f), "Mobs-1901 index")->bytes[14] = 0; }},
        {"set key differs from the element's",
         [&](CompoundEntry& f) { Child(content(f), "Mobs-1901 index")->bytes.back() ^= 1; }},
        {"weak tag unlisted",
         [&](CompoundEntry& f) { Child(f, "referenced properties")->bytes = std::string("L\0\0\0\0\0\0", 7); }},
        {"referenced table cut", [&](CompoundEntry& f) { Child(f, "referenced properties")->bytes.resize(9); }},
        {"referenced table path unended",
         [&](CompoundEntry& f) { Child(f, "referenced properties")->bytes.resize(13); }},
        {"referenced table big-endian", [&](CompoundEntry& f) { Child(f, "referenced properties")->bytes[0] = 'B'; }},
    };
    for (const Case& c : cases) {
        CompoundEntry file = EncodedSample();
        c.damage(file);
        AafStoredObject back;
        std::string error;
        EXPECT_FALSE(DecodeAafStoredObjects(file, {}, &back, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_TRUE(back.properties.empty()) << c.what;
    }
}

TEST(AafStorageTest, NestingAndReferenceCountsAreBounded) {
    // A chain of objects each holding the next.
    auto chain = [](int length) {
        AafStoredObject o = StoredObj(1, {StoredData(0x10, "x")});
        for (int i = 0; i < length; ++i) o = StoredObj(1, {StoredRefs(0x11, AafStoredForm::StrongRef, "Next", {o})});
        return o;
    };
    CompoundEntry file;
    std::string error;
    EXPECT_FALSE(EncodeAafStoredObjects(chain(AafStoredReadLimits{}.maxObjectDepth + 1), &file, &error));
    ASSERT_TRUE(EncodeAafStoredObjects(chain(20), &file, &error)) << error;
    AafStoredObject back;
    AafStoredReadLimits limits;
    limits.maxObjectDepth = 19;
    EXPECT_FALSE(DecodeAafStoredObjects(file, limits, &back, &error));
    limits.maxObjectDepth = 20;
    EXPECT_TRUE(DecodeAafStoredObjects(file, limits, &back, &error)) << error;
    limits.maxReferences = 20;
    EXPECT_FALSE(DecodeAafStoredObjects(file, limits, &back, &error));

    // Weak keys count against the same bound.
    CompoundEntry sample = EncodedSample();
    AafStoredReadLimits few;
    few.maxReferences = 32;
    ASSERT_TRUE(DecodeAafStoredObjects(sample, few, &back, &error)) << error;
    few.maxReferences = 31;
    EXPECT_FALSE(DecodeAafStoredObjects(sample, few, &back, &error));
}

} // namespace
