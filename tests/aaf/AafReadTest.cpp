// Opening a stored AAF file read-only through the call surface, and the
// calls that read its mobs, slots, segments and parameters.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <vector>
#include <string>

#include "aaf/AafCalls.h"
#include "aaf/AafSampleGraph.h"
#include "aaf/sdk/AafDict.h"
#include "aaf/sdk/AafSdk.h"
#include "aaf/sdk/AafStorage.h"
#include "aaf/sdk/AafStorageFile.h"
#include "core/FileUtil.h"
#include "core/TextUtil.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a freshly written sample file in a temporary directory and puts the process-wide
// hooks back afterwards. Tests read through Open, after pointing path_ elsewhere or storing
// another graph over the file where they need to.
class AafReadTest : public ::testing::Test {
protected:
    // The process id keeps test runs going on at the same time out of each other's files.
    fs::path dir_ = fs::temp_directory_path() / ("aaf_read_" + std::to_string(::getpid()));
    std::string path_;

    void SetUp() override {
        // Hooks are global to the process, so a hook left over from elsewhere would otherwise make
        // the calls below fail.
        SetAafFailureHook({});
        InstallAafFileStorage();
        const AAFRESULT loaded = AAFLoad(nullptr);
        // Nothing here unloads the library between tests, so from the second test on the load may
        // report that it is already done. That counts as success.
        ASSERT_TRUE(loaded >= 0 || loaded == kAafResultAlreadyLoaded);
        fs::create_directories(dir_);
        path_ = (dir_ / "Returned.aaf").string();
        std::string error;
        ASSERT_TRUE(WriteAafGraphFile(path_, MakeAafSampleComposition(3, 2), kCompoundSmallSector, &error)) << error;
    }
    void TearDown() override {
        SetAafFailureHook({});
        // Clears the storage hooks too, which is why SetUp installs them again for each test.
        SetAafStorageHooks({});
        fs::remove_all(dir_);
    }
    // Gives an empty reference on failure. The result code goes out separately, so a test can
    // check both the code and that no file was handed out.
    AafRef<IAAFFile> Open(AAFRESULT* result = nullptr) {
        AafRef<IAAFFile> file;
        const std::u16string wide = Utf8ToWide(path_);
        const AAFRESULT r = AAFFileOpenExistingRead(wide.c_str(), 0, file.Out());
        if (result) *result = r;
        return file;
    }
    // Stores g over the test's file, opens it and gives its first composition.
    AafRef<IAAFMob> WriteAndOpen(const AafGraph& g, AafRef<IAAFFile>& file);
    static AafRef<IAAFHeader> Header(IAAFFile* file) {
        AafRef<IAAFHeader> header;
        // EXPECT and not ASSERT, since the ASSERT macros return without a value and can't be used
        // in a function that gives one.
        EXPECT_GE(file->GetHeader(header.Out()), 0);
        return header;
    }
};

void AddDataDefinition(AafGraph& g, const AafAuid& id, const char16_t* name) {
    const AafObjectRef def = AddAafObject(g, AUID_AAFDataDefinition);
    // The id is filled in before the definition joins the dictionary's set, which is keyed by that
    // property.
    SetAafAuidValue(g.objects[def], kPidDefinitionIdentification, id);
    SetAafString(g.objects[def], kPidDefinitionName, name);
    AppendAafStrongRef(g, AafDictionaryOf(g), kPidDictionaryDataDefinitions, AafStoredForm::StrongRefSet,
                       kAAFTypeID_DataDefinitionStrongReferenceSet, def, kPidDefinitionIdentification);
}

// Gives the sequences in index order. Callers rely on this being the order in which the
// composition's slots are enumerated.
std::vector<AafObjectRef> Sequences(const AafGraph& g) {
    std::vector<AafObjectRef> out;
    for (AafObjectRef i = 0; i < g.objects.size(); ++i)
        if (g.objects[i].classId == AUID_AAFSequence) out.push_back(i);
    return out;
}

AafRef<IAAFMob> FirstComposition(IAAFFile* file) {
    AafRef<IAAFHeader> header;
    AafRef<IEnumAAFMobs> mobs;
    AafRef<IAAFMob> comp;
    aafSearchCrit_t criteria;
    criteria.searchTag = kAAFByMobKind;
    criteria.mobKind = kAAFCompMob;
    if (file->GetHeader(header.Out()) < 0 || header->GetMobs(&criteria, mobs.Out()) < 0) return {};
    // The result isn't checked: with no composition in the file, comp stays empty and callers test
    // for that.
    mobs->NextOne(comp.Out());
    return comp;
}

// The file goes back through a parameter so that the caller holds it for as long as it reads the
// mob.
AafRef<IAAFMob> AafReadTest::WriteAndOpen(const AafGraph& g, AafRef<IAAFFile>& file) {
    std::string error;
    EXPECT_TRUE(WriteAafGraphFile(path_, g, kCompoundSmallSector, &error)) << error;
    file = Open();
    return file ? FirstComposition(file.Get()) : AafRef<IAAFMob>();
}

// Gives -1 if the criteria are refused, which keeps a refusal apart from a search that finds
// nothing.
int CountMobs(IAAFHeader* header, const aafSearchCrit_t* criteria) {
    AafRef<IEnumAAFMobs> mobs;
    if (header->GetMobs(criteria, mobs.Out()) < 0) return -1;
    int n = 0;
    AafRef<IAAFMob> mob;
    while (mobs->NextOne(mob.Out()) >= 0) ++n;
    // Asking again past the end must repeat the error and leave mob empty, not holding the last
    // mob found.
    EXPECT_EQ(mobs->NextOne(mob.Out()), kAafErrNoMoreObjects);
    EXPECT_FALSE(mob);
    return n;
}

TEST_F(AafReadTest, AStoredFileOpensReadOnlyAndItsMobsEnumerateByKind) {
    // Taken before the inner block, whose end releases every reference. An equal count afterwards
    // shows that no object was leaked, even with the header still held while the file was closed.
    const int64_t before = AafLiveObjectCount();
    {
        AafRef<IAAFFile> file = Open();
        ASSERT_TRUE(file);
        AafRef<IAAFHeader> header = Header(file.Get());
        aafSearchCrit_t criteria;
        EXPECT_EQ(CountMobs(header.Get(), nullptr), 7);  // 3 source, 3 master, 1 composition
        // Criteria left at their defaults select everything, just as a null pointer does.
        EXPECT_EQ(CountMobs(header.Get(), &criteria), 7);
        criteria.searchTag = kAAFByMobKind;
        criteria.mobKind = kAAFCompMob;
        EXPECT_EQ(CountMobs(header.Get(), &criteria), 1);
        criteria.mobKind = kAAFMasterMob;
        EXPECT_EQ(CountMobs(header.Get(), &criteria), 3);
        criteria.mobKind = kAAFAllMob;
        EXPECT_EQ(CountMobs(header.Get(), &criteria), 7);
        // A kind the search doesn't accept is an error, not an empty result, hence -1 and not 0.
        criteria.mobKind = static_cast<aafMobKind_t>(2);
        EXPECT_EQ(CountMobs(header.Get(), &criteria), -1);

        EXPECT_EQ(file->Save(), kAafErrReadOnly);
        EXPECT_GE(file->Close(), 0);
        AafRef<IAAFHeader> again;
        // The reference to the file is still valid after Close; the object just refuses further
        // use.
        EXPECT_EQ(file->GetHeader(again.Out()), kAafErrNotOpen);
    }
    EXPECT_EQ(AafLiveObjectCount(), before);
}

TEST_F(AafReadTest, FilesThatCannotBeReadAreRefusedWithNothingHandedOut) {
    AAFRESULT r = 0;
    const std::string text = (dir_ / "notes.aaf").string();
    // 2048 bytes is more than the 512-byte header of a compound file, so the refusal comes from
    // the content and not from a short read.
    ASSERT_TRUE(WriteFileAtomically(text, std::string(2048, 'x')));
    for (const std::string& path : {text, (dir_ / "missing.aaf").string(), dir_.string()}) {
        path_ = path;
        EXPECT_FALSE(Open(&r)) << path;
        EXPECT_EQ(r, kAafErrStorageRead) << path;
    }
    // Back to the good file, so the failures that follow can only come from the hooks.
    path_ = (dir_ / "Returned.aaf").string();
    SetAafFailureHook([](const char* call) { return std::string(call) == "AAFFileOpenExistingRead"; });
    EXPECT_FALSE(Open(&r));
    EXPECT_EQ(r, kAafErrInjected);
    // The failure hook must go first, or its injected error would hide the missing storage tested
    // next.
    SetAafFailureHook({});
    SetAafStorageHooks({});
    EXPECT_FALSE(Open(&r));
    EXPECT_EQ(r, kAafErrNoStorage);
    // A deliberately meaningless non-null pointer, never followed: it shows that a failing call
    // resets the output to null.
    IAAFFile* file = reinterpret_cast<IAAFFile*>(this);
    EXPECT_EQ(AAFFileOpenExistingRead(nullptr, 0, &file), kAafErrNullParam);
    EXPECT_EQ(file, nullptr);
    // The storage hooks are still cleared, yet the argument error is reported, so arguments are
    // checked before storage.
    EXPECT_EQ(AAFFileOpenExistingRead(u"", 0, &file), kAafErrBadArgument);
}

TEST_F(AafReadTest, SlotsSegmentsAndNamesReadBack) {
    AafRef<IAAFFile> file = Open();
    ASSERT_TRUE(file);
    AafRef<IAAFHeader> header = Header(file.Get());
    aafSearchCrit_t criteria;
    criteria.searchTag = kAAFByMobKind;
    criteria.mobKind = kAAFCompMob;
    AafRef<IEnumAAFMobs> mobs;
    AafRef<IAAFMob> comp;
    ASSERT_GE(header->GetMobs(&criteria, mobs.Out()), 0);
    ASSERT_GE(mobs->NextOne(comp.Out()), 0);

    uint32_t bytes = 0;
    ASSERT_GE(comp->GetNameBufLen(&bytes), 0);
    const std::u16string expected = u"Reel 1 \u00e9";
    // Lengths are in bytes and include the terminator: eight characters give (8 + 1) * 2 = 18.
    EXPECT_EQ(bytes, (expected.size() + 1) * 2);
    std::u16string name(bytes / 2, u'x');
    // Two bytes short means there is no room for the terminator, and the call refuses instead of
    // cutting the name.
    EXPECT_EQ(comp->GetName(name.data(), bytes - 2), kAafErrSmallBuffer);
    ASSERT_GE(comp->GetName(name.data(), bytes), 0);
    // The buffer has nine units, so the terminator that was written is part of the comparison.
    EXPECT_EQ(name, expected + u'\0');

    AafRef<IEnumAAFMobSlots> slots;
    ASSERT_GE(comp->GetSlots(slots.Out()), 0);
    AafRef<IAAFMobSlot> slot;
    ASSERT_GE(slots->NextOne(slot.Out()), 0);
    // A slot stored without a name reports a missing property, not an empty name.
    EXPECT_EQ(slot->GetNameBufLen(&bytes), kAafErrPropertyNotPresent);
    AafRef<IAAFTimelineMobSlot> timeline;
    ASSERT_GE(slot->QueryInterface(IID_IAAFTimelineMobSlot, timeline.OutVoid()), 0);
    AafRational rate;
    ASSERT_GE(timeline->GetEditRate(&rate), 0);
    EXPECT_EQ(rate.numerator, 48000);
    EXPECT_EQ(rate.denominator, 1);

    AafRef<IAAFSegment> segment;
    ASSERT_GE(slot->GetSegment(segment.Out()), 0);
    AafRef<IAAFComponent> component;
    ASSERT_GE(segment->QueryInterface(IID_IAAFComponent, component.OutVoid()), 0);
    AafRef<IAAFDataDef> dataDef;
    ASSERT_GE(component->GetDataDef(dataDef.Out()), 0);
    bool sound = false;
    ASSERT_GE(dataDef->IsSoundKind(&sound), 0);
    EXPECT_TRUE(sound);
    int64_t length = 0;
    ASSERT_GE(component->GetLength(&length), 0);
    // 192000 units at the 48000 edit rate read above are four seconds.
    EXPECT_EQ(length, 2 * 96000);

    AafRef<IAAFSequence> sequence;
    ASSERT_GE(segment->QueryInterface(IID_IAAFSequence, sequence.OutVoid()), 0);
    uint32_t count = 0;
    ASSERT_GE(sequence->CountComponents(&count), 0);
    EXPECT_EQ(count, 4u);  // filler, clip, filler, clip
    AafRef<IAAFComponent> second;
    // Positions count from zero, so 1 is the first clip, after the leading filler.
    ASSERT_GE(sequence->GetComponentAt(1, second.Out()), 0);
    AafRef<IAAFSourceClip> clip;
    EXPECT_GE(second->QueryInterface(IID_IAAFSourceClip, clip.OutVoid()), 0);
    AafRef<IAAFFiller> notFiller;
    EXPECT_EQ(second->QueryInterface(IID_IAAFFiller, notFiller.OutVoid()), kAafErrNoInterface);
    // With four components the last position is 3, so 4 is just past the end. second held a clip
    // until now and must be emptied by the failing call.
    EXPECT_EQ(sequence->GetComponentAt(4, second.Out()), kAafErrBadArgument);
    EXPECT_FALSE(second);

    // The sample has two slots; this takes the second, so the next call must report the end.
    ASSERT_GE(slots->NextOne(slot.Out()), 0);
    EXPECT_EQ(slots->NextOne(slot.Out()), kAafErrNoMoreObjects);
}

TEST_F(AafReadTest, ANameStoredInAnotherFormIsNotPresent) {
    AafGraph g = MakeAafSampleComposition(2, 2);
    AafObjectRef comp = kAafNoObject;
    for (AafObjectRef i = 0; i < g.objects.size(); ++i)
        if (g.objects[i].classId == AUID_AAFCompositionMob) comp = i;
    ASSERT_NE(comp, kAafNoObject);
    // A weak reference where the name's text belongs: no text to hand out.
    const std::array<uint8_t, 16> key = AafAuidBytes(kAAFDataDef_Sound);
    SetAafWeakRef(g.objects[comp], kPidMobName, kAAFTypeID_DataDefinitionWeakReference,
                  {kPidHeaderDictionary, kPidDictionaryDataDefinitions}, kPidDefinitionIdentification,
                  {key.begin(), key.end()});
    AafRef<IAAFFile> file;
    AafRef<IAAFMob> read = WriteAndOpen(g, file);
    ASSERT_TRUE(read);
    // 7 is a marker: the failing call must leave the caller's variable alone. The buffer full of x
    // below serves the same purpose.
    uint32_t bytes = 7;
    EXPECT_EQ(read->GetNameBufLen(&bytes), kAafErrPropertyNotPresent);
    EXPECT_EQ(bytes, 7u);
    std::u16string name(64, u'x');
    // 128 bytes fill the 64 units exactly and are far more than a short name needs, so size can't
    // be the reason for the refusal.
    EXPECT_EQ(read->GetName(name.data(), 128), kAafErrPropertyNotPresent);
    EXPECT_EQ(name, std::u16string(64, u'x'));
}

TEST_F(AafReadTest, SoundIsTheSoundDefinitionOrItsLegacyForm) {
    AafGraph g = MakeAafSampleComposition(2, 2);
    // The weak reference set below needs a target in the dictionary, or GetDataDef would fail
    // before the kind is asked for.
    AddDataDefinition(g, kAAFDataDef_LegacySound, u"Sound");
    const std::vector<AafObjectRef> sequences = Sequences(g);
    ASSERT_EQ(sequences.size(), 2u);
    const AafAuid kinds[] = {kAAFDataDef_LegacySound, kAAFDataDef_Picture};
    for (size_t i = 0; i < 2; ++i) {
        const std::array<uint8_t, 16> key = AafAuidBytes(kinds[i]);
        // Swaps only the key bytes in place; the reference keeps its target path and its form.
        FindAafProperty(g.objects[sequences[i]], kPidComponentDataDefinition)->Refs().keys[0].assign(key.begin(), key.end());
    }
    AafRef<IAAFFile> file;
    AafRef<IAAFMob> comp = WriteAndOpen(g, file);
    ASSERT_TRUE(comp);
    AafRef<IEnumAAFMobSlots> slots;
    ASSERT_GE(comp->GetSlots(slots.Out()), 0);
    std::vector<bool> sound;
    AafRef<IAAFMobSlot> slot;
    while (slots->NextOne(slot.Out()) >= 0) {
        AafRef<IAAFSegment> segment;
        AafRef<IAAFComponent> component;
        AafRef<IAAFDataDef> def;
        // Starts as true so that the picture track gives false only if the call really writes its
        // answer.
        bool isSound = true;
        ASSERT_GE(slot->GetSegment(segment.Out()), 0);
        ASSERT_GE(segment->QueryInterface(IID_IAAFComponent, component.OutVoid()), 0);
        ASSERT_GE(component->GetDataDef(def.Out()), 0);
        ASSERT_GE(def->IsSoundKind(&isSound), 0);
        sound.push_back(isSound);
    }
    // The first track points at the legacy sound definition, the second at picture.
    EXPECT_EQ(sound, (std::vector<bool>{true, false}));
}

TEST_F(AafReadTest, DefinitionsResolveAmongManyAndUnknownKeysAreNotFound) {
    AafGraph g = MakeAafSampleComposition(2, 2);
    for (uint32_t i = 0; i < 5000; ++i) {
        AafAuid id;
        // The ids run from 0x5EED0000 to 0x5EED1387, so none of them equals the unknown key 0xBAD
        // set below.
        id.data1 = 0x5EED0000u + i;
        AddDataDefinition(g, id, u"Vendor");
    }
    const std::vector<AafObjectRef> sequences = Sequences(g);
    ASSERT_EQ(sequences.size(), 2u);
    AafAuid unknown;
    unknown.data1 = 0xBAD;
    const std::array<uint8_t, 16> key = AafAuidBytes(unknown);
    // Only the second sequence gets the unknown key; the first must still resolve among the 5000
    // added definitions.
    FindAafProperty(g.objects[sequences[1]], kPidComponentDataDefinition)->Refs().keys[0].assign(key.begin(), key.end());
    AafRef<IAAFFile> file;
    AafRef<IAAFMob> comp = WriteAndOpen(g, file);
    ASSERT_TRUE(comp);
    std::vector<AAFRESULT> results;
    AafRef<IAAFMobSlot> slot;
    for (int pass = 0; pass < 2; ++pass) {  // the second pass reads through the index made by the first
        AafRef<IEnumAAFMobSlots> slots;
        ASSERT_GE(comp->GetSlots(slots.Out()), 0);
        while (slots->NextOne(slot.Out()) >= 0) {
            AafRef<IAAFSegment> segment;
            AafRef<IAAFComponent> component;
            AafRef<IAAFDataDef> def;
            ASSERT_GE(slot->GetSegment(segment.Out()), 0);
            ASSERT_GE(segment->QueryInterface(IID_IAAFComponent, component.OutVoid()), 0);
            const AAFRESULT r = component->GetDataDef(def.Out());
            // A call that succeeds without handing out a definition is recorded as -1, so it can't
            // pass for a found one.
            results.push_back(r < 0 ? r : (def ? 0 : -1));
        }
    }
    // Two slots in two passes: the first resolves and the second fails both times, so neither
    // answer may change once the index exists.
    EXPECT_EQ(results, (std::vector<AAFRESULT>{0, kAafErrNotFound, 0, kAafErrNotFound}));
}

}  // namespace
