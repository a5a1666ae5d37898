/*
 * Takes sample graphs through the encoder that turns them into a tree of storages and streams, the
 * compound file writer and reader, and the decoder, then compares what comes back with what went
 * in. Round trips are judged by DumpGraph, a text of the objects held from the root, and by
 * comparing saved bytes. The refusal tables let a case damage its own graph or encoded tree and
 * expect a false result with an error message. The last test hands saved files to outside programs
 * and skips those that are not installed.
 */
#include "aaf/sdk/AafStorage.h"

#include "aaf/sdk/AafDict.h"
#include "aaf/sdk/AafDump.h"
#include "core/FileUtil.h"
#include "platform/Spawn.h"
#include "tests/aaf/AafSampleGraph.h"
#include "tests/aaf/GsfCompound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

AafGraph SampleComposition(int clips = 3) { return MakeAafSampleComposition(clips); }

// The objects reached from the Header, as text; every stored detail counts.
void DumpGraphObject(const AafGraph& g, AafObjectRef ref, int depth, std::string& out) {
    const AafObject& o = g.objects[ref];
    out += std::string(depth * 2, ' ') + FormatAafAuid(o.classId) + "\n";
    for (const AafProperty& p : o.properties) {
        char line[96];
        // The width pads an empty string, which sets a property one space deeper than its object:
        // at depth 2 the class id has 4 spaces before it and the property 5.
        std::snprintf(line, sizeof line, "%*s%04x %s type %s key %04x", depth * 2 + 1, "", p.pid, AafStoredFormName(p.form),
                      FormatAafAuid(p.type).c_str(), p.keyPid);
        out += line;
        for (uint8_t b : p.data) out += " " + std::to_string(b);
        for (uint16_t pid : p.TargetPath()) out += " /" + std::to_string(pid);
        for (const std::vector<uint8_t>& k : p.Keys()) {
            out += " [";
            for (uint8_t b : k) out += std::to_string(b) + ",";
            out += "]";
        }
        out += "\n";
        for (AafObjectRef c : p.objects) DumpGraphObject(g, c, depth + 1, out);
    }
}

// Extensions belong to the graph and not to an object, so they follow the tree in their stored
// order. A graph without a root gives just those lines, where indexing with kAafNoObject would
// read past the objects.
std::string DumpGraph(const AafGraph& g) {
    std::string out;
    if (g.root != kAafNoObject) DumpGraphObject(g, g.root, 0, out);
    for (const AafPropertyExtension& e : g.extensions)
        out += "ext " + FormatAafAuid(e.classId) + " " + FormatAafAuid(e.id) + " " + std::to_string(e.pid) + " " +
               e.name + " " + FormatAafAuid(e.type) + "\n";
    return out;
}

// Looks among the direct children for the exact name and gives null if there is none. The pointer
// leads into the children vector, so adding or erasing entries there makes it invalid.
CompoundEntry* Child(CompoundEntry& storage, const std::string& name) {
    for (CompoundEntry& c : storage.children)
        if (c.name == name) return &c;
    return nullptr;
}

// Declared first in a test, it is destroyed last and takes the folder with it, even when an ASSERT
// leaves the test early. Tests of one process share the folder name, so the removal is also what
// gives the next one an empty folder to count files in.
struct StoredTestDir {
    fs::path dir = fs::temp_directory_path() / ("aaf_storage_" + std::to_string(::getpid()));
    StoredTestDir() { fs::create_directories(dir); }
    ~StoredTestDir() { fs::remove_all(dir); }
};

// Stops at the encoded tree and writes no file, so a test can alter single bytes of a named stream
// before decoding. A failed encode is reported with EXPECT, since ASSERT cannot stand in a
// function that returns a value.
CompoundEntry EncodedSample() {
    CompoundEntry file;
    std::string error;
    EXPECT_TRUE(EncodeAafGraph(SampleComposition(), &file, &error)) << error;
    return file;
}

// Follows one graph along three ways: through our own writer and reader, through a container
// packed by another library, and through a second save of what was read.
TEST(AafStorageTest, ACompositionComesBackTheSameAndRepackedWithLargeSectors) {
    StoredTestDir t;
    const AafGraph graph = SampleComposition();
    const std::string path = (t.dir / "session.aaf").string();
    std::string error;
    ASSERT_TRUE(WriteAafGraphFile(path, graph, kCompoundSmallSector, &error)) << error;
    AafGraph back;
    ASSERT_TRUE(ReadAafGraphFile(path, {}, &back, &error)) << error;
    EXPECT_EQ(DumpGraph(back), DumpGraph(graph));
    // Makes sure the sample has an extension at all, as otherwise the comparison above would say
    // nothing about them.
    EXPECT_NE(DumpGraph(graph).find("ext "), std::string::npos);

    // The same file re-packed by libgsf with 4096-byte sectors, as other programs may return it.
    CompoundEntry tree;
    // Read as a bare compound file, without making objects of it, so that libgsf gets the same
    // storages and streams and the sector size is what changes.
    ASSERT_TRUE(ReadCompoundFile(path, {}, &tree, &error)) << error;
    const std::string large = gsftest::WriteWithGsf(tree, kCompoundLargeSector);
    ASSERT_FALSE(large.empty());
    AafGraph fromLarge;
    ASSERT_TRUE(ReadAafGraphBytes(large, {}, &fromLarge, &error)) << error;
    EXPECT_EQ(DumpGraph(fromLarge), DumpGraph(graph));

    // A graph read back saves to the same bytes.
    const std::string again = (t.dir / "again.aaf").string();
    // Saves the graph that was read, not the original, so an order, key or name lost in reading
    // would change the bytes even where the dump does not show it.
    ASSERT_TRUE(WriteAafGraphFile(again, back, kCompoundSmallSector, &error)) << error;
    std::string a, b;
    ASSERT_TRUE(ReadWholeFile(path, &a));
    ASSERT_TRUE(ReadWholeFile(again, &b));
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(CompoundHeaderClassId(a) == kAafFileKind512);
    // Sectors are written whole, so a remainder would mean that the last one was not filled up.
    EXPECT_EQ(a.size() % kCompoundSmallSector, 0u);
}

// A property a file registers under a name beyond the Basic Multilingual
// Plane keeps it through a save and a read.
TEST(AafStorageTest, AnExtensionsNameBeyondTheBasicPlaneComesBackWhole) {
    StoredTestDir t;
    AafGraph graph = SampleComposition();
    ASSERT_EQ(graph.extensions.size(), 1u);
    // Mixes UTF-8 sequences of two, three and four bytes. The four-byte one, starting with F0, is
    // beyond the Basic Multilingual Plane and takes a surrogate pair in UTF-16, which a conversion
    // working one unit at a time would break.
    graph.extensions[0].name = "T\xC3\xBCr \xE4\xBD\x8E\xE9\x9F\xB3 \xF0\x9F\x94\x8A bang";
    const std::string path = (t.dir / "named.aaf").string();
    std::string error;
    ASSERT_TRUE(WriteAafGraphFile(path, graph, kCompoundSmallSector, &error)) << error;
    AafGraph back;
    ASSERT_TRUE(ReadAafGraphFile(path, {}, &back, &error)) << error;
    ASSERT_EQ(back.extensions.size(), 1u);
    EXPECT_EQ(back.extensions[0].name, graph.extensions[0].name);
}

// Released object by object as it is stored, a graph gives the same bytes as
// one kept whole, and nothing of it is left to hold twice.
TEST(AafStorageTest, AGraphReleasedAsItIsStoredGivesTheSameFile) {
    StoredTestDir t;
    // Enough clips for sets and vectors of many elements, named out of order.
    const AafGraph kept = SampleComposition(40);
    AafGraph released = kept;
    const std::string keptPath = (t.dir / "kept.aaf").string();
    const std::string releasedPath = (t.dir / "released.aaf").string();
    std::string error;
    ASSERT_TRUE(WriteAafGraphFile(keptPath, kept, kCompoundSmallSector, &error)) << error;
    // The same graph is passed twice: as the source to read and, last, as the graph to empty along
    // the way. What the encoder still needs from an object must therefore be taken before that
    // object is released, or the bytes would differ from those of the kept graph.
    ASSERT_TRUE(WriteAafGraphFile(releasedPath, released, kCompoundSmallSector, &error, &released)) << error;
    std::string a, b;
    ASSERT_TRUE(ReadWholeFile(keptPath, &a));
    ASSERT_TRUE(ReadWholeFile(releasedPath, &b));
    EXPECT_TRUE(a == b);
    // The object entries stay in the vector and lose their properties, so object numbers held
    // elsewhere keep their meaning during the save.
    for (const AafObject& object : released.objects) EXPECT_TRUE(object.properties.empty());
    AafGraph back;
    ASSERT_TRUE(ReadAafGraphFile(releasedPath, {}, &back, &error)) << error;
    EXPECT_EQ(DumpGraph(back), DumpGraph(kept));
}

// Checks the stored bytes themselves, because a round trip would still succeed if encoder and
// decoder shared the same mistake. A storage is named after its property with the pid in hex, as
// in Content-3b03 for pid 0x3B03, and a set adds a stream of the same name ending in " index".
TEST(AafStorageTest, EveryObjectIsAStorageWithItsClassAndPropertyStream) {
    CompoundEntry file = EncodedSample();
    for (const char* name : {"MetaDictionary-1", "Header-2", "properties", "referenced properties"})
        EXPECT_NE(Child(file, name), nullptr) << name;
    CompoundEntry* header = Child(file, "Header-2");
    ASSERT_NE(header, nullptr);
    EXPECT_TRUE(header->classId == AafAuidBytes(AUID_AAFHeader));
    CompoundEntry* content = Child(*header, "Content-3b03");
    ASSERT_NE(content, nullptr);
    const CompoundEntry* index = Child(*content, "Mobs-1901 index");
    ASSERT_NE(index, nullptr);
    // Count 7, first free key 7, no last free key, key pid 4401 of 32 bytes, then per mob its key and count.
    EXPECT_EQ(index->bytes.substr(0, 15), std::string("\x07\0\0\0\x07\0\0\0\xFF\xFF\xFF\xFF\x01\x44\x20", 15));
    // With seven mobs this is 15 + 7 * 40 = 295 bytes; an entry of 40 bytes is a storage key, a
    // count and the 32-byte mob id.
    EXPECT_EQ(index->bytes.size(), 15u + 7 * (4 + 4 + 32));
    const CompoundEntry* table = Child(file, "referenced properties");
    ASSERT_NE(table, nullptr);
    // Data definitions from the root: Header, Dictionary, DataDefinitions, then the meta-dictionary's two sets.
    EXPECT_NE(table->bytes.find(std::string("\x02\x00\x04\x3B\x05\x26\x00\x00", 8)), std::string::npos);
    EXPECT_NE(table->bytes.find(std::string("\x01\x00\x03\x00\x00\x00", 6)), std::string::npos);
    // The header's property index: byte order, version and count, then pid, form and length per entry.
    const std::string& props = Child(*header, "properties")->bytes;
    EXPECT_EQ(props.substr(0, 2), std::string("L\x20", 2));
    // The first entry starts at byte 4 and takes six bytes: pid 0x3B01, form 0x0082 and length 2.
    // The damage tests further down rely on these offsets.
    EXPECT_EQ(props.substr(4, 6), std::string("\x01\x3B\x82\x00\x02\x00", 6));
    // Every storage holds a property stream.
    std::vector<const CompoundEntry*> todo{&file};
    int storages = 0;
    // An explicit stack replaces recursion. The pointers stay valid because nothing in the tree is
    // changed during the walk.
    while (!todo.empty()) {
        const CompoundEntry* e = todo.back();
        todo.pop_back();
        if (!e->isStorage) continue;
        ++storages;
        EXPECT_NE(FindCompoundChild(*e, "properties"), nullptr) << e->name;
        for (const CompoundEntry& c : e->children) todo.push_back(&c);
    }
    // Guards against a walk that ends early and so finds no storage without its stream.
    EXPECT_GT(storages, 40);
}

// Covers what the encoder has to refuse before a file is made, since a graph is open to changes
// that break its rules.
TEST(AafStorageTest, GraphsThatCannotBeStoredAreRefused) {
    struct Case {
        const char* what;
        std::function<void(AafGraph&)> damage;
    };
    // The lambdas change the graph through its plain fields where the helpers would not allow the
    // damage. In the case of the long value, 70000 bytes do not fit the two-byte length of a
    // property entry, which ends at 65535.
    const Case cases[] = {
        {"no header", [](AafGraph& g) { g.root = kAafNoObject; }},
        {"strong reference without object",
         [](AafGraph& g) { FindAafProperty(g.objects[g.root], kPidHeaderContent)->objects.clear(); }},
        {"reference past the objects",
         [](AafGraph& g) { FindAafProperty(g.objects[g.root], kPidHeaderContent)->objects[0] = 1u << 30; }},
        {"object held twice",
         [](AafGraph& g) {
             // The Dictionary property now holds the content storage too, so one object has two
             // owners. Written out, it would need two storages, and a reader would make two
             // objects of it.
             FindAafProperty(g.objects[g.root], kPidHeaderDictionary)->objects[0] =
                 FindAafProperty(g.objects[g.root], kPidHeaderContent)->objects[0];
         }},
        {"value too long",
         [](AafGraph& g) { SetAafData(g.objects[g.root], 0x3B09, kAAFTypeID_DataValue, std::vector<uint8_t>(70000)); }},
        {"set element without key",
         [](AafGraph& g) {
             // The mob is added without a value for kPidMobId, the very property the set takes its
             // keys from, so the index has nothing to list it under.
             const AafObjectRef m = AddAafObject(g, AUID_AAFCompositionMob);
             AppendAafStrongRef(g, AafContentStorageOf(g), kPidContentStorageMobs, AafStoredForm::StrongRefSet,
                                kAAFTypeID_MobStrongReferenceSet, m, kPidMobId);
         }},
        {"weak reference without target",
         [](AafGraph& g) { SetAafWeakRef(g.objects[g.root], 0x3B0A, AafAuid{}, {}, kPidDefinitionIdentification, std::vector<uint8_t>(16)); }},
        {"weak keys of unequal size",
         [](AafGraph& g) {
             // Both calls use the same pid, path and key pid, so the sizes of 16 and 15 bytes are
             // what differs. The keys of one property are stored with a single size, as the set
             // index does with its size byte.
             AppendAafWeakRef(g.objects[g.root], 0x3B0A, AafAuid{}, {0x3B04, 0x2605}, kPidDefinitionIdentification, std::vector<uint8_t>(16));
             AppendAafWeakRef(g.objects[g.root], 0x3B0A, AafAuid{}, {0x3B04, 0x2605}, kPidDefinitionIdentification, std::vector<uint8_t>(15));
         }},
    };
    for (const Case& c : cases) {
        // A new graph and a new error text per case keep one damage from hiding or causing the
        // result of the next.
        AafGraph g = SampleComposition(1);
        c.damage(g);
        CompoundEntry file;
        std::string error;
        EXPECT_FALSE(EncodeAafGraph(g, &file, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

// Same promise as in the test of the SDK's Save, here for the writing function below it. The
// earlier file is a real saved session, compared byte for byte.
TEST(AafStorageTest, AFailedSaveLeavesTheEarlierFileAndNoTemporary) {
    StoredTestDir t;
    const std::string path = (t.dir / "session.aaf").string();
    std::string error;
    ASSERT_TRUE(WriteAafGraphFile(path, SampleComposition(), kCompoundSmallSector, &error)) << error;
    std::string before;
    ASSERT_TRUE(ReadWholeFile(path, &before));
    AafGraph bad = SampleComposition();
    FindAafProperty(bad.objects[bad.root], kPidHeaderContent)->objects.clear();
    EXPECT_FALSE(WriteAafGraphFile(path, bad, kCompoundSmallSector, &error));
    std::string after;
    ASSERT_TRUE(ReadWholeFile(path, &after));
    EXPECT_TRUE(before == after);
    EXPECT_EQ(std::distance(fs::directory_iterator(t.dir), fs::directory_iterator()), 1);
}

// Writes the low byte first: 2 becomes 02 00 00 00. It overwrites four bytes in place and does not
// lengthen the string, so the caller must make sure that at + 3 lies within it.
void PutLe32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

// The damage is done to the encoded tree, not to the bytes of a file, so the container stays
// readable and it is the object decoder that has to refuse.
TEST(AafStorageTest, DamagedObjectsAreRefusedCleanly) {
    struct Case {
        const char* what;
        std::function<void(CompoundEntry&)> damage;
    };
    // The written return types matter: without the reference a lambda would return a copy and the
    // damage would be lost. The helpers follow Child's result without a check, so the names they
    // use must exist in the sample.
    auto header = [](CompoundEntry& f) -> CompoundEntry& { return *Child(f, "Header-2"); };
    auto content = [&](CompoundEntry& f) -> CompoundEntry& { return *Child(header(f), "Content-3b03"); };
    auto dict = [&](CompoundEntry& f) -> CompoundEntry& { return *Child(header(f), "Dictionary-3b04"); };
    auto props = [&](CompoundEntry& f) -> std::string& { return Child(header(f), "properties")->bytes; };
    auto idents = [&](CompoundEntry& f) -> std::string& { return Child(header(f), "IdentificationLi-3b06 index")->bytes; };
    // Offsets in a property stream: 0 byte order, 1 version, 2 and 3 count, then entries of six
    // bytes with pid, form and length. So 6 is the first form and 10 the low byte of the second
    // pid, which the value 01 turns into a repeat of the first. In a set index, byte 14 is the key
    // size.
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
        {"not the header", [&](CompoundEntry& f) { header(f).classId.fill(3); }},
        {"no header", [&](CompoundEntry& f) { Child(f, "Header-2")->name = "Header-3"; }},
        {"vector count oversized", [&](CompoundEntry& f) { PutLe32(idents(f), 0, 0xFFFFFFFFu); }},
        {"vector count short", [&](CompoundEntry& f) { PutLe32(idents(f), 0, 0); }},
        {"vector count long", [&](CompoundEntry& f) { idents(f) += std::string(4, '\0'); PutLe32(idents(f), 0, 2); }},
        // Two index entries naming one storage: read once, never twice.
        {"element listed twice",
         [&](CompoundEntry& f) {
             std::string& idx = Child(content(f), "Mobs-1901 index")->bytes;
             // Byte 55 begins the second entry: 15 bytes of header and one entry of 40 come before
             // it. Its first four bytes are the number of the element's storage, which now repeats
             // the one of another entry.
             PutLe32(idx, 15 + 40, 0);
         }},
        {"missing index", [&](CompoundEntry& f) { Child(header(f), "IdentificationLi-3b06 index")->name = "x index"; }},
        {"set key of no size", [&](CompoundEntry& f) { Child(content(f), "Mobs-1901 index")->bytes[14] = 0; }},
        {"set key differs from the element's",
         [&](CompoundEntry& f) { Child(content(f), "Mobs-1901 index")->bytes.back() ^= 1; }},
        {"set index cut", [&](CompoundEntry& f) { Child(dict(f), "DataDefinitions-2605 index")->bytes.resize(14); }},
        {"weak tag unlisted",
         [&](CompoundEntry& f) { Child(f, "referenced properties")->bytes = std::string("L\0\0\0\0\0\0", 7); }},
        {"referenced table cut", [&](CompoundEntry& f) { Child(f, "referenced properties")->bytes.resize(9); }},
        {"referenced table path unended",
         [&](CompoundEntry& f) {
             // Dropping two bytes takes the closing zero from the last path. The pid count at
             // offset 3 is then set to match, so the unended path is the fault that remains: a
             // table of 27 bytes has (27 - 7) / 2 = 10 pids, and after the cut to 25 it has 9.
             std::string& t = Child(f, "referenced properties")->bytes;
             t.resize(t.size() - 2);
             PutLe32(t, 3, static_cast<uint32_t>((t.size() - 7) / 2));
         }},
        {"referenced table big-endian", [&](CompoundEntry& f) { Child(f, "referenced properties")->bytes[0] = 'B'; }},
        {"root is a stream", [&](CompoundEntry& f) { f.isStorage = false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CompoundEntry file = EncodedSample();
        c.damage(file);
        AafGraph back;
        std::string error;
        EXPECT_FALSE(DecodeAafGraph(file, {}, &back, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        // The output must be empty too, so a caller who overlooks the result does not go on with
        // half a graph.
        EXPECT_TRUE(back.objects.empty()) << c.what;
    }
}

TEST(AafStorageTest, EssenceStreamsInsideFilesAreKeptAndWrittenBack) {
    // A source mob's descriptor holding its essence in a stream, as files with
    // essence inside them do; with and without the stream's byte order mark.
    constexpr uint16_t kEssencePid = 0x8A01;
    // Longer than the 65535 bytes a property entry can state, so the essence cannot be stored as a
    // plain value and has to go to a stream of its own.
    std::vector<uint8_t> essence(70'000);
    // i * 7 alone repeats every 256 bytes, so 512-byte sectors would look alike and a swapped pair
    // would pass. The slow term tells them apart: byte 0 is 0, while byte 512 is 3584 + 1, which
    // leaves 1.
    for (size_t i = 0; i < essence.size(); ++i) essence[i] = static_cast<uint8_t>(i * 7 + i / 300);
    // 'U' leaves the byte order to the stream's own format, as embedded audio is stored.
    for (uint16_t mark : {uint16_t{0}, uint16_t{'L'}, uint16_t{'U'}}) {
        SCOPED_TRACE(mark);
        AafGraph graph = SampleComposition();
        AafObjectRef holder = kAafNoObject;
        // Takes the first descriptor of this class; the second condition ends the search once one
        // is found.
        for (AafObjectRef r = 0; r < graph.objects.size() && holder == kAafNoObject; ++r)
            if (graph.objects[r].classId == AUID_AAFWAVEDescriptor) holder = r;
        ASSERT_NE(holder, kAafNoObject);
        AafProperty stream;
        stream.pid = kEssencePid;
        stream.form = AafStoredForm::DataStream;
        stream.data = essence;
        // For a data stream this field carries the byte order mark in place of a key pid, and 0
        // means that there is none.
        stream.keyPid = mark;
        graph.objects[holder].properties.push_back(stream);

        CompoundEntry file;
        std::string error;
        ASSERT_TRUE(EncodeAafGraph(graph, &file, &error)) << error;
        std::string bytes;
        ASSERT_TRUE(WriteCompoundBytes(file, kCompoundSmallSector, &bytes, &error)) << error;
        AafGraph back;
        ASSERT_TRUE(ReadAafGraphBytes(bytes, {}, &back, &error)) << error;
        EXPECT_EQ(DumpGraph(back), DumpGraph(graph));
        EXPECT_NE(DumpAafGraph(back).find("= stream of 70000 bytes"), std::string::npos);
        AafObjectRef again = kAafNoObject;
        // The object is looked up by the pid again, because a graph that was read may number its
        // objects differently from the one that was built.
        for (AafObjectRef r = 0; r < back.objects.size() && again == kAafNoObject; ++r)
            if (FindAafProperty(back.objects[r], kEssencePid)) again = r;
        ASSERT_NE(again, kAafNoObject);
        const AafProperty* kept = FindAafProperty(back.objects[again], kEssencePid);
        EXPECT_EQ(kept->form, AafStoredForm::DataStream);
        EXPECT_EQ(kept->keyPid, mark);
        EXPECT_TRUE(kept->data == essence);
        // Saved again, the file comes out the same.
        CompoundEntry fileAgain;
        ASSERT_TRUE(EncodeAafGraph(back, &fileAgain, &error)) << error;
        std::string bytesAgain;
        ASSERT_TRUE(WriteCompoundBytes(fileAgain, kCompoundSmallSector, &bytesAgain, &error)) << error;
        EXPECT_TRUE(bytesAgain == bytes);
    }
}

TEST(AafStorageTest, DamagedEssenceStreamsAndUnknownFormsAreRefused) {
    // The header's first property (byte order, two bytes) turned into other forms.
    CompoundEntry file = EncodedSample();
    // A reference into the tree, so the single byte changed in the loops below is what the decoder
    // sees. The other entries stay as they are.
    std::string& props = Child(*Child(file, "Header-2"), "properties")->bytes;
    ASSERT_EQ(props.substr(4, 4), std::string("\x01\x3B\x82\x00", 4));
    AafGraph back;
    std::string error;
    // Opaque streams, weak references by stored object id and unique ids are left out and the rest read.
    for (char code : {'\x40', '\x03', '\x86'}) {
        props[6] = code;
        ASSERT_TRUE(DecodeAafGraph(file, {}, &back, &error)) << error << " " << int(code);
        // The property is dropped without an error, while its neighbours are still read from their
        // right places, as its length of two bytes is still counted.
        EXPECT_EQ(FindAafProperty(back.objects[back.root], kPidHeaderByteOrder), nullptr);
        EXPECT_NE(FindAafProperty(back.objects[back.root], kPidHeaderContent), nullptr);
    }
    // A data stream whose two bytes name no stream, and an unknown form.
    for (char code : {'\x42', '\x43'}) {
        props[6] = code;
        EXPECT_FALSE(DecodeAafGraph(file, {}, &back, &error)) << int(code);
        EXPECT_FALSE(error.empty());
        // The graph was filled by the last successful read above, so this also shows that a
        // refusal clears what the output held before.
        EXPECT_TRUE(back.objects.empty());
    }
}

TEST(AafStorageTest, DataStreamsNamingNoStreamOrOfUnknownByteOrderAreRefused) {
    AafGraph graph = SampleComposition();
    AafProperty stream;
    stream.pid = 0x8A02;
    stream.form = AafStoredForm::DataStream;
    stream.data.assign(100, 1);
    stream.keyPid = 'L';
    graph.objects[graph.root].properties.push_back(stream);
    CompoundEntry good;
    std::string error;
    ASSERT_TRUE(EncodeAafGraph(graph, &good, &error)) << error;
    CompoundEntry* header = Child(good, "Header-2");
    const std::string& props = Child(*header, "properties")->bytes;
    // The property was added last, so its value ends the stream: the mark, then the name of the
    // data stream. The last 'L' is therefore its mark, and the offset holds for the copies made
    // below.
    const size_t mark = props.rfind('L');
    ASSERT_NE(mark, std::string::npos);
    struct Case {
        const char* what;
        std::function<void(CompoundEntry&)> damage;
    } cases[] = {
        {"unknown byte order", [&](CompoundEntry& f) { Child(*Child(f, "Header-2"), "properties")->bytes[mark] = 'X'; }},
        {"its stream missing",
         [](CompoundEntry& f) {
             CompoundEntry* h = Child(f, "Header-2");
             // The stream goes but the property that names it stays, which leaves a name leading
             // nowhere. Comparing at position 0 makes rfind a test for the beginning of the name.
             h->children.erase(std::remove_if(h->children.begin(), h->children.end(),
                                              [](const CompoundEntry& c) { return c.name.rfind("p-8a02", 0) == 0; }),
                               h->children.end());
         }},
        {"its stream a storage",
         [](CompoundEntry& f) {
             for (CompoundEntry& c : Child(f, "Header-2")->children)
                 if (c.name == "p-8a02") c.isStorage = true;
         }},
    };
    for (const Case& c : cases) {
        // Works on a copy, so the undamaged tree is still there for the check after the loop,
        // which shows that the refusals come from the damage and not from the added property
        // itself.
        CompoundEntry file = good;
        c.damage(file);
        AafGraph back;
        EXPECT_FALSE(DecodeAafGraph(file, {}, &back, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
    AafGraph back;
    EXPECT_TRUE(DecodeAafGraph(good, {}, &back, &error)) << error;
}

// An effect whose parameters form a set, stored as editors store it: the
// index names the definitions' identifier pid while each parameter keeps the
// key as its definition.
CompoundEntry EncodedParameterSet(const std::vector<AafAuid>& definitions) {
    AafGraph g = SampleComposition(1);
    const AafObjectRef group = AddAafObject(g, AUID_AAFOperationGroup);
    for (const AafAuid& definition : definitions) {
        const AafObjectRef parameter = AddAafObject(g, AUID_AAFConstantValue);
        SetAafAuidValue(g.objects[parameter], kPidParameterDefinition, definition);
        SetAafData(g.objects[parameter], kPidConstantValueValue, kAAFTypeID_Indirect, std::vector<uint8_t>(25, 1));
        // The key pid given here is the parameter's own definition, so the encoder finds a key in
        // the element; the index is changed afterwards.
        EXPECT_TRUE(AppendAafStrongRef(g, group, kPidOperationGroupParameters, AafStoredForm::StrongRefSet,
                                       kAAFTypeID_ParameterStrongReferenceVector, parameter, kPidParameterDefinition));
    }
    // Hung straight on the Header under a pid without a name of its own, which is why the storage
    // is found by the prefix p-3b0b below.
    SetAafStrongRef(g, g.root, 0x3B0B, kAAFTypeID_OperationGroupStrongReference, group);
    CompoundEntry file;
    std::string error;
    EXPECT_TRUE(EncodeAafGraph(g, &file, &error)) << error;
    // The index names the identifier pid of definitions, as real files do.
    for (CompoundEntry& c : Child(file, "Header-2")->children)
        if (c.isStorage && c.name.rfind("p-3b0b", 0) == 0)
            for (CompoundEntry& index : c.children)
                if (index.name.size() > 6 && index.name.substr(index.name.size() - 6) == " index") {
                    // The key pid follows three four-byte numbers, so it sits at bytes 12 and 13,
                    // low byte first. Just these two change; the keys in the entries still match
                    // the definitions.
                    index.bytes[12] = static_cast<char>(kPidDefinitionIdentification & 0xFF);
                    index.bytes[13] = static_cast<char>(kPidDefinitionIdentification >> 8);
                }
    return file;
}

// A reader that trusted the pid in the index would look for an identifier the parameters do not
// have and refuse the file. The key has to be looked for among the element's properties instead.
TEST(AafStorageTest, SetElementsAreFoundByTheirKeyWhateverPidTheIndexNames) {
    const std::vector<AafAuid> definitions = {kAAFParameterDef_Amplitude, kAAFParameterDef_Level};
    CompoundEntry file = EncodedParameterSet(definitions);
    AafGraph back;
    std::string error;
    ASSERT_TRUE(DecodeAafGraph(file, {}, &back, &error)) << error;
    const AafProperty* holder = FindAafProperty(back.objects[back.root], 0x3B0B);
    ASSERT_NE(holder, nullptr);
    const AafProperty* parameters = FindAafProperty(back.objects[holder->objects.at(0)], kPidOperationGroupParameters);
    ASSERT_NE(parameters, nullptr);
    EXPECT_EQ(parameters->keyPid, kPidDefinitionIdentification) << "the index's pid is kept as stored";
    ASSERT_EQ(parameters->objects.size(), 2u);
    // The order counts as well: the elements are expected in the order in which the definitions
    // were given.
    for (size_t i = 0; i < definitions.size(); ++i) {
        AafAuid definition;
        ASSERT_TRUE(GetAafAuidValue(back.objects[parameters->objects[i]], kPidParameterDefinition, definition));
        EXPECT_EQ(definition, definitions[i]);
    }

    // A key that no property of the element holds is absent: refused.
    for (CompoundEntry& c : Child(file, "Header-2")->children)
        if (c.isStorage && c.name.rfind("p-3b0b", 0) == 0)
            for (CompoundEntry& index : c.children)
                if (index.name.size() > 6 && index.name.substr(index.name.size() - 6) == " index") index.bytes.back() ^= 1;
    EXPECT_FALSE(DecodeAafGraph(file, {}, &back, &error));
    // The text of the error is checked because other damage would also give a false result; this
    // one has to come from the comparison of keys.
    EXPECT_NE(error.find("does not hold its key"), std::string::npos) << error;
}

TEST(AafStorageTest, NestingAndReferenceCountsAreBounded) {
    // Sequences each holding the next, deeper than a reader takes.
    auto chain = [](int length) {
        AafGraph g = SampleComposition(0);
        AafObjectRef inner = AddAafObject(g, AUID_AAFFiller);
        // Builds from the inside out: the filler is wrapped first and the last sequence made
        // becomes the outermost. A length of 0 would hang the filler on the Header directly.
        for (int i = 0; i < length; ++i) {
            const AafObjectRef outer = AddAafObject(g, AUID_AAFSequence);
            AppendAafStrongRef(g, outer, kPidSequenceComponents, AafStoredForm::StrongRefVector,
                               kAAFTypeID_ComponentStrongReferenceVector, inner);
            inner = outer;
        }
        SetAafStrongRef(g, g.root, 0x3B0B, kAAFTypeID_SegmentStrongReference, inner);
        return g;
    };
    CompoundEntry file;
    std::string error;
    // The writer stops where a reader with the default limits would: the root,
    // the Header and the filler come on top of the sequences.
    const int deepest = static_cast<int>(AafStoredReadLimits{}.maxObjectDepth) - 2;
    // With the root at depth 0 and the Header at 1, n sequences take depths 2 to n + 1 and the
    // filler n + 2. Taking 2 from the limit thus gives the longest chain that fits, and one more
    // has to fail.
    EXPECT_FALSE(EncodeAafGraph(chain(deepest + 1), &file, &error));
    ASSERT_TRUE(EncodeAafGraph(chain(deepest), &file, &error)) << error;
    AafGraph deep;
    EXPECT_TRUE(DecodeAafGraph(file, {}, &deep, &error)) << error;
    ASSERT_TRUE(EncodeAafGraph(chain(40), &file, &error)) << error;
    AafGraph back;
    AafStoredReadLimits limits;
    // The root, the Header, then 40 sequences and the filler.
    limits.maxObjectDepth = 42;
    EXPECT_TRUE(DecodeAafGraph(file, limits, &back, &error)) << error;
    // The filler of this chain is at depth 42, so a limit of 41 shuts out just the innermost
    // object, and that is enough to refuse the whole file.
    limits.maxObjectDepth = 41;
    EXPECT_FALSE(DecodeAafGraph(file, limits, &back, &error));

    // Objects, elements and weak keys all count.
    CompoundEntry sample = EncodedSample();
    // Read with the default limits first, so the refusal below can be put down to the lower limit.
    ASSERT_TRUE(DecodeAafGraph(sample, {}, &back, &error)) << error;
    AafStoredReadLimits few;
    few.maxReferences = 40;
    EXPECT_FALSE(DecodeAafGraph(sample, few, &back, &error));
}

} // namespace

namespace {

// Needs both a run and an exit status of 0. A false result means that the tool is skipped, not
// that the test fails.
bool AafToolRuns(const std::vector<std::string>& args) {
    int status = -1;
    std::string output;
    return RunProgram(args, &output, &status) && status == 0;
}

// Counts storages and those without a property stream, and gives the sector size.
constexpr const char* kOlefileWalk = R"(import sys, olefile
data = bytearray(open(sys.argv[1], 'rb').read())
# Strict about every structure but the header's class id, where the file kind is marked.
data[8:24] = bytes(16)
ole = olefile.OleFileIO(bytes(data), raise_defects=olefile.DEFECT_INCORRECT)
storages = [e for e in ole.listdir(streams=False, storages=True)] + [[]]
missing = [e for e in storages if not ole.exists('/'.join(e + ['properties']))]
print(ole.sectorsize, len(storages), len(missing))
)";

// Readers written by others do not share our idea of the format, so they catch a mistake that our
// writer and reader would make together.
TEST(AafStorageTest, OtherToolsSeeAStorageAndPropertyStreamPerObjectAndAnAafFile) {
    StoredTestDir t;
    const std::string path = (t.dir / "tools.aaf").string();
    std::string error;
    ASSERT_TRUE(WriteAafGraphFile(path, SampleComposition(), kCompoundSmallSector, &error)) << error;
    CompoundEntry tree;
    ASSERT_TRUE(ReadCompoundFile(path, {}, &tree, &error)) << error;
    // The same objects beside an 8 MB stream, whose allocation table is indexed past the header.
    CompoundEntry large = tree;
    // 8,000,000 bytes fill 15625 sectors of 512 bytes. With 128 table entries to a sector that
    // takes at least 123 table sectors, while the header has room to list 109, so the rest must be
    // listed in further sectors.
    large.children.push_back(CompoundEntry{"essence", false, {}, std::string(8'000'000, 'e'), {}});
    const std::string largePath = (t.dir / "large.aaf").string();
    // The plain compound writer is not given a graph here, so the file kind for the header is
    // passed to it explicitly.
    ASSERT_TRUE(WriteCompoundFile(largePath, large, kCompoundSmallSector, &error, &kAafFileKind512)) << error;
    int storages = 0;
    std::vector<const CompoundEntry*> todo{&tree};
    while (!todo.empty()) {
        const CompoundEntry* e = todo.back();
        todo.pop_back();
        // Adds 1 for a storage and counts the root as well, just as the script adds an empty path
        // for it. The large file has one more stream but no more storages, so the number serves
        // for both.
        storages += e->isStorage;
        for (const CompoundEntry& c : e->children) todo.push_back(&c);
    }
    // Debian's module sits with the system's interpreter, which may not be the first on the path.
    std::string python;
    // The first interpreter that can import the module is kept; once one is found, the others are
    // not started.
    for (const char* candidate : {"python3", "/usr/bin/python3"})
        if (python.empty() && AafToolRuns({candidate, "-c", "import olefile"})) python = candidate;
    if (!python.empty()) {
        for (const std::string& file : {path, largePath}) {
            std::string output;
            int status = -1;
            ASSERT_TRUE(RunProgram({python, "-c", kOlefileWalk, file}, &output, &status));
            EXPECT_EQ(status, 0) << file;
            // The line gives the sector size, the number of storages and how many lack a property
            // stream, so it has to end in 0. Output after the first line is ignored.
            EXPECT_EQ(output.substr(0, output.find('\n')), "512 " + std::to_string(storages) + " 0") << file;
        }
    } else {
        std::printf("[  SKIPPED ] python3-olefile is not installed\n");
    }
    if (AafToolRuns({"mediainfo", "--version"})) {
        std::string output;
        int status = -1;
        ASSERT_TRUE(RunProgram({"mediainfo", "--Inform=General;%Format%", path}, &output, &status));
        EXPECT_EQ(status, 0);
        // Cut at either line ending, so the comparison is with the bare format name.
        EXPECT_EQ(output.substr(0, output.find_first_of("\r\n")), "AAF");
    } else {
        std::printf("[  SKIPPED ] mediainfo is not installed\n");
    }
}

} // namespace
