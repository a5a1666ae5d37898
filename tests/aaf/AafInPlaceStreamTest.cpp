// Data streams of a file being read stay in the file: their chains are
// checked when it opens, their bytes read a piece at a time when asked for.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "aaf/AafCalls.h"
#include "aaf/AafRunTime.h"
#include "aaf/AafWriter.h"
#include "aaf/sdk/AafCompound.h"
#include "aaf/sdk/AafDict.h"
#include "aaf/sdk/AafDump.h"
#include "aaf/sdk/AafStorage.h"
#include "aaf/sdk/AafStorageFile.h"
#include "core/FileUtil.h"
#include "core/Hash.h"
#include "core/TextUtil.h"

namespace inplace {

namespace fs = std::filesystem;

// The header takes up the first 512 bytes, so sector n starts at byte (n + 1) * 512.
constexpr size_t kSector = 512;
// 9 * 512 + 392. It also stays above 4096, below which a compound file packs streams into its mini
// stream instead of giving them sectors of their own.
constexpr size_t kStreamBytes = 5000;  // ten sectors, the last one partial

std::string Pattern(size_t n, int seed) {
    std::string s(n, '\0');
    // Without i / 7 the bytes would repeat every 256, all full sectors of a stream would be alike,
    // and a sector read in the wrong place would go unnoticed. The seed shifts every byte by 17,
    // so the streams differ at each position.
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 131 + seed * 17 + i / 7) & 0xFF);
    return s;
}

class InPlaceStreamTest : public ::testing::Test {
protected:
    // The process id keeps test programs running side by side out of each other's files.
    fs::path dir = fs::temp_directory_path() / ("aaf_in_place_" + std::to_string(::getpid()));
    void SetUp() override {
        fs::create_directories(dir);
        // Other suites forget the layer's load; the writer then loads it again.
        ResetAafRunTimeLoadedForTests();
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
        // Empty hooks replace whatever a test installed, so later suites do not inherit them. The
        // files a test opened are locals of its body and are gone by this point.
        SetAafStorageHooks({});
    }
    std::string Path(const char* name) const { return (dir / name).string(); }

    // Streams S and T, each in ten sectors; their fourth sectors are swapped,
    // table and bytes, so both chains jump away and back.
    std::string WriteInterleaved() {
        CompoundEntry root;
        root.isStorage = true;
        root.children.push_back(CompoundEntry{"S", false, {}, Pattern(kStreamBytes, 1), {}});
        root.children.push_back(CompoundEntry{"T", false, {}, Pattern(kStreamBytes, 2), {}});
        std::string bytes, error;
        EXPECT_TRUE(WriteCompoundBytes(root, kSector, &bytes, &error)) << error;
        auto* b = reinterpret_cast<unsigned char*>(bytes.data());
        // Byte 76 of the header holds the number of the first sector of the allocation table. In
        // that table the four bytes at 4 * n name the sector that follows sector n. One table
        // sector has 128 entries, enough for the twenty sectors used here.
        const uint32_t fatSector = uint32_t(GetLE(b + 76, 4));
        unsigned char* fat = b + (fatSector + 1) * kSector;
        // S takes sectors 0..9 and T 10..19 (directory order).
        EXPECT_EQ(GetLE(fat + 4 * 2, 4), 3u);
        // These checks pin the layout that the fixed sector numbers below depend on. If the writer
        // placed its streams differently, the patch would damage the file in some other way.
        EXPECT_EQ(GetLE(fat + 4 * 12, 4), 13u);
        // After the four writes S runs 0, 1, 2, 13, 4 to 9 and T runs 10, 11, 12, 3, 14 to 19.
        PutLE(fat + 4 * 2, 13, 4);
        PutLE(fat + 4 * 13, 4, 4);
        PutLE(fat + 4 * 12, 3, 4);
        PutLE(fat + 4 * 3, 14, 4);
        // Byte 4 * kSector is where sector 3 starts, because of the header, and 14 * kSector is
        // sector 13. The copy is needed because the first replace overwrites sector 3. Moving the
        // bytes along with the table keeps the contents of both streams unchanged.
        std::string three(bytes, 4 * kSector, kSector);
        bytes.replace(4 * kSector, kSector, bytes, 14 * kSector, kSector);
        bytes.replace(14 * kSector, kSector, three);
        const std::string path = Path("interleaved.cfb");
        EXPECT_TRUE(WriteFileAtomically(path, bytes));
        return path;
    }
};

std::string ReadAll(AafStreamSource& stream, uint64_t from, size_t chunk) {
    std::string out;
    std::vector<uint8_t> buffer(chunk);
    // Reads until a call succeeds with zero bytes, which is how the end shows itself. The position
    // moves by what arrived, not by what was asked for, so short reads leave no gap.
    for (uint64_t at = from;;) {
        // Set to zero on every pass, so a failed read that does not touch it ends the loop instead
        // of repeating the last count.
        size_t got = 0;
        EXPECT_TRUE(stream.ReadAt(at, buffer.data(), chunk, &got));
        if (got == 0) break;
        out.append(reinterpret_cast<const char*>(buffer.data()), got);
        at += got;
    }
    return out;
}

TEST_F(InPlaceStreamTest, StreamsLeftInTheFileReadBackAcrossTheirChains) {
    const std::string path = WriteInterleaved();
    CompoundReadLimits limits;
    // The reader asks by stream name; a stream refused here would be loaded into bytes as usual.
    limits.leaveInPlace = [](std::string_view name) { return name == "S" || name == "T"; };
    CompoundEntry root;
    std::string error;
    ASSERT_TRUE(ReadCompoundFile(path, limits, &root, &error)) << error;
    const CompoundEntry* s = FindCompoundChild(root, "S");
    const CompoundEntry* t = FindCompoundChild(root, "T");
    ASSERT_TRUE(s && s->inPlace && t && t->inPlace);
    EXPECT_TRUE(s->bytes.empty()) << "nothing of it is held";
    EXPECT_EQ(s->inPlace->Size(), kStreamBytes);
    // The sizes cover single bytes, reads that drift across sector borders, exact sectors, reads
    // over several sectors and one larger than the stream. With 700, the third read covers bytes
    // 1400 to 2099 and so passes through sectors 2, 13 and 4 of S.
    for (size_t chunk : {size_t(1), size_t(511), size_t(512), size_t(700), size_t(8192)}) {
        EXPECT_EQ(ReadAll(*s->inPlace, 0, chunk), Pattern(kStreamBytes, 1)) << chunk;
        EXPECT_EQ(ReadAll(*t->inPlace, 0, chunk), Pattern(kStreamBytes, 2)) << chunk;
    }
    // Going back starts the walk again; past the end there is nothing.
    EXPECT_EQ(ReadAll(*s->inPlace, 1700, 300), Pattern(kStreamBytes, 1).substr(1700));
    // The read before this one began 164 bytes into the swapped sector, which holds bytes 1536 to
    // 2047, and ran to the end. Starting at 100 therefore lies behind the place last reached.
    EXPECT_EQ(ReadAll(*s->inPlace, 100, 1000), Pattern(kStreamBytes, 1).substr(100));
    // Starts at 9 so that the check for zero proves the call wrote the count. Reading at the very
    // end is a success with nothing to give, not an error.
    size_t got = 9;
    uint8_t byte = 0;
    EXPECT_TRUE(s->inPlace->ReadAt(kStreamBytes, &byte, 1, &got));
    EXPECT_EQ(got, 0u);

    // Read whole, the same file gives the same bytes.
    CompoundEntry whole;
    // Default limits name no stream to leave in place, so both are loaded through the same patched
    // chains.
    ASSERT_TRUE(ReadCompoundFile(path, {}, &whole, &error)) << error;
    EXPECT_EQ(FindCompoundChild(whole, "S")->bytes, Pattern(kStreamBytes, 1));
    EXPECT_EQ(FindCompoundChild(whole, "T")->bytes, Pattern(kStreamBytes, 2));
}

TEST_F(InPlaceStreamTest, OnlyWhatIsReadIntoMemoryCountsAgainstTheLimit) {
    const std::string path = WriteInterleaved();
    CompoundReadLimits limits;
    // Room for one of the two streams: together they need 10000 bytes, so the plain read is
    // refused.
    limits.maxLoadedBytes = kStreamBytes;
    CompoundEntry root;
    std::string error;
    EXPECT_FALSE(ReadCompoundFile(path, limits, &root, &error));
    EXPECT_EQ(error, kCompoundFileTooLarge);
    // The limit stays as it was. With both streams left in the file nothing is charged against it,
    // and the same read succeeds.
    limits.leaveInPlace = [](std::string_view) { return true; };
    EXPECT_TRUE(ReadCompoundFile(path, limits, &root, &error)) << error;
    // A damaged chain is found when the file opens, not when it is read.
    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(path, &bytes));
    auto* b = reinterpret_cast<unsigned char*>(bytes.data());
    // Entry 5 now leads back to sector 2. Ten steps along S give 0, 1, 2, 13, 4, 5, 2, 13, 4, 5,
    // and the entry after them is 2 again, so the chain never meets an end.
    PutLE(b + (GetLE(b + 76, 4) + 1) * kSector + 4 * 5, 2, 4);  // S loops back
    ASSERT_TRUE(WriteFileAtomically(path, bytes));
    // The limits still leave every stream in place and ReadAt is never called, so the error can
    // only come from the check made on opening.
    EXPECT_FALSE(ReadCompoundFile(path, limits, &root, &error));
    EXPECT_NE(error.find("broken sector chain"), std::string::npos) << error;
}

TEST_F(InPlaceStreamTest, EssenceOfAnAafFileIsReadWhereItLies) {
    const std::string path = Path("essence.aaf");
    const std::string essence = Pattern(300000, 3);
    InstallAafFileStorage();
    {
        // The inner scope ends the writer and its references before the same path is opened for
        // reading.
        AAFWriteContext w;
        ASSERT_TRUE(w.Open(path));
        AafRef<IAAFClassDef> cls;
        AafRef<IAAFMob> mob;
        ASSERT_GE(w.dictionary->LookupClassDef(AUID_AAFSourceMob, cls.Out()), 0);
        ASSERT_GE(cls->CreateInstance(IID_IAAFMob, mob.OutVoid()), 0);
        ASSERT_GE(w.header->AddMob(mob.Get()), 0);
        AafRef<IAAFSourceMob> source;
        ASSERT_GE(mob->QueryInterface(IID_IAAFSourceMob, source.OutVoid()), 0);
        AafRef<IAAFEssenceData> data;
        ASSERT_GE(w.dictionary->LookupClassDef(AUID_AAFEssenceData, cls.Out()), 0);
        ASSERT_GE(cls->CreateInstance(IID_IAAFEssenceData, data.OutVoid()), 0);
        // Names the mob the data belongs to; the lookup by mob id further down finds the data
        // through this.
        ASSERT_GE(data->Initialize(source.Get()), 0);
        uint32_t written = 0;
        ASSERT_GE(data->Write(uint32_t(essence.size()), reinterpret_cast<const uint8_t*>(essence.data()), &written), 0);
        EXPECT_EQ(written, essence.size());
        ASSERT_GE(w.header->AddEssenceData(data.Get()), 0);
        // The same object cannot be added twice; the second call is refused and the file still
        // saves with one stream.
        EXPECT_EQ(w.header->AddEssenceData(data.Get()), kAafErrAlreadyAttached);
        ASSERT_GE(w.file->Save(), 0);
        ASSERT_GE(w.file->Close(), 0);
        AafMobId id;
        ASSERT_GE(mob->GetMobID(&id), 0);
    }
    AafRef<IAAFFile> file;
    ASSERT_GE(AAFFileOpenExistingRead(Utf8ToWide(path).c_str(), 0, file.Out()), 0);
    // The graph holds no essence bytes, only where they are.
    const AafGraph* graph = AafFileGraph(file.Get());
    // Counted because the checks inside the loop would pass unseen if no property were a stream.
    size_t streams = 0;
    for (const AafObject& o : graph->objects)
        for (const AafProperty& p : o.properties)
            if (p.form == AafStoredForm::DataStream) {
                ++streams;
                EXPECT_TRUE(p.data.empty());
                ASSERT_TRUE(p.Stream());
                EXPECT_EQ(p.Stream()->Size(), essence.size());
            }
    EXPECT_EQ(streams, 1u);
    AafRef<IAAFHeader> header;
    ASSERT_GE(file->GetHeader(header.Out()), 0);
    AafRef<IEnumAAFMobs> mobs;
    AafRef<IAAFMob> mob;
    ASSERT_GE(header->GetMobs(nullptr, mobs.Out()), 0);
    // Only one mob was written, so the first one is the owner of the essence.
    ASSERT_GE(mobs->NextOne(mob.Out()), 0);
    AafMobId id;
    ASSERT_GE(mob->GetMobID(&id), 0);
    AafRef<IAAFEssenceData> data;
    // An id that no mob has finds no data, which shows that the lookup really compares ids.
    EXPECT_EQ(header->LookupEssenceData(MakeAafMobId(), data.Out()), kAafErrNotFound);
    ASSERT_GE(header->LookupEssenceData(id, data.Out()), 0);
    int64_t size = 0;
    ASSERT_GE(data->GetSize(&size), 0);
    EXPECT_EQ(size, int64_t(essence.size()));
    uint32_t got = 0;
    // The file was opened for reading, so the write is refused.
    EXPECT_EQ(data->Write(1, reinterpret_cast<const uint8_t*>("x"), &got), kAafErrReadOnly);
    // A position beyond the end is refused outright, whereas a read that runs past the end is
    // merely cut short, as the last ten bytes show below.
    EXPECT_EQ(data->SetPosition(size + 1), kAafErrBadArgument);
    ASSERT_GE(data->SetPosition(0), 0);
    std::string back;
    // Smaller than the essence on purpose: 300000 bytes take four full reads, a fifth of 37856 and
    // a sixth that returns nothing and ends the loop.
    std::vector<uint8_t> chunk(65536);
    for (;;) {
        ASSERT_GE(data->Read(uint32_t(chunk.size()), chunk.data(), &got), 0);
        if (got == 0) break;
        back.append(reinterpret_cast<const char*>(chunk.data()), got);
    }
    EXPECT_EQ(back, essence);
    ASSERT_GE(data->SetPosition(299990), 0);
    ASSERT_GE(data->Read(100, chunk.data(), &got), 0);
    // Only 10 bytes remain after 299990, so a request for 100 succeeds with that count.
    EXPECT_EQ(got, 10u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(chunk.data()), got), essence.substr(299990));

    // A dump tells the stream's own size and hash; encoding the read graph
    // refuses a stream whose bytes are not in memory instead of writing it empty.
    const std::string dump = DumpAafGraph(*graph);
    // The property holds no bytes in memory, so the right hash can appear only if the dump reads
    // the whole stream from the file.
    const std::string want = "stream of " + std::to_string(essence.size()) + " bytes, " +
                             std::to_string(HashBytesFnv1a(kFnv1aOffsetBasis, essence.data(), essence.size()));
    EXPECT_NE(dump.find(want), std::string::npos) << dump;
    CompoundEntry encoded;
    std::string error;
    EXPECT_FALSE(EncodeAafGraph(*graph, &encoded, &error));
    EXPECT_NE(error.find("still lies in the file it was read from"), std::string::npos) << error;
    file->Close();
}

TEST_F(InPlaceStreamTest, SourceReferencesDescriptorsAndLocatorsReadBack) {
    InstallAafFileStorage();
    AAFWriteContext w;
    // This test never saves: the getters answer from the objects that are still being put
    // together.
    ASSERT_TRUE(w.Open(Path("read.aaf")));
    // The generic out parameter lets one helper fill references of different interfaces. A failed
    // ASSERT leaves only the lambda, not the test, so the caller goes on with an empty reference.
    auto make = [&](const AafAuid& cls, const AafAuid& iid, auto& out) {
        AafRef<IAAFClassDef> def;
        ASSERT_GE(w.dictionary->LookupClassDef(cls, def.Out()), 0);
        ASSERT_GE(def->CreateInstance(iid, out.OutVoid()), 0);
    };
    AafRef<IAAFMob> source, master;
    AafRef<IAAFEssenceDescriptor> descriptor;
    make(AUID_AAFSourceMob, IID_IAAFMob, source);
    make(AUID_AAFWAVEDescriptor, IID_IAAFEssenceDescriptor, descriptor);
    // Tags followed by arbitrary bytes: the summary is compared only as a block, so it need not be
    // a complete header.
    const uint8_t summary[16] = {'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W', 'A', 'V', 'E', 5, 6, 7, 8};
    AafRef<IAAFWAVEDescriptor> wave;
    ASSERT_GE(descriptor->QueryInterface(IID_IAAFWAVEDescriptor, wave.OutVoid()), 0);
    ASSERT_GE(wave->SetSummary(sizeof summary, summary), 0);
    for (const char16_t* path : {u"file:///a.wav", u"b.wav"}) {
        AafRef<IAAFLocator> locator;
        make(AUID_AAFNetworkLocator, IID_IAAFLocator, locator);
        ASSERT_GE(locator->SetPath(path), 0);
        ASSERT_GE(descriptor->AppendLocator(locator.Get()), 0);
    }
    AafRef<IAAFSourceMob> sourceMob;
    ASSERT_GE(source->QueryInterface(IID_IAAFSourceMob, sourceMob.OutVoid()), 0);
    ASSERT_GE(sourceMob->SetEssenceDescriptor(descriptor.Get()), 0);
    ASSERT_GE(w.header->AddMob(source.Get()), 0);
    AafMobId sourceId;
    ASSERT_GE(source->GetMobID(&sourceId), 0);

    AafRef<IAAFSourceClip> clip, stray;
    make(AUID_AAFSourceClip, IID_IAAFSourceClip, clip);
    make(AUID_AAFSourceClip, IID_IAAFSourceClip, stray);
    aafSourceRef_t ref;
    ref.sourceID = sourceId;
    ref.sourceSlotID = 2;
    ref.startTime = 480;
    ASSERT_GE(clip->Initialize(w.sound, 100, ref), 0);
    // The struct is reused for stray after clip was set up from it. The check below still finds
    // sourceId in clip, so clip keeps values of its own.
    ref.sourceID = MakeAafMobId();
    ASSERT_GE(stray->Initialize(w.sound, 100, ref), 0);
    aafSourceRef_t back;
    ASSERT_GE(clip->GetSourceReference(&back), 0);
    EXPECT_TRUE(back.sourceID == sourceId);
    EXPECT_EQ(back.sourceSlotID, 2u);
    EXPECT_EQ(back.startTime, 480);
    AafRef<IAAFMob> resolved;
    // The source mob was given no slots, yet the reference to its slot 2 resolves: the mob id
    // alone decides.
    ASSERT_GE(clip->ResolveRef(resolved.Out()), 0);
    AafMobId resolvedId;
    ASSERT_GE(resolved->GetMobID(&resolvedId), 0);
    EXPECT_TRUE(resolvedId == sourceId);
    EXPECT_EQ(stray->ResolveRef(resolved.Out()), kAafErrNotFound);
    // It held the source mob before the call. A failed lookup has to leave it empty, or a caller
    // could go on with the wrong mob.
    EXPECT_FALSE(resolved);

    make(AUID_AAFMasterMob, IID_IAAFMob, master);
    AafRef<IAAFSegment> segment;
    ASSERT_GE(clip->QueryInterface(IID_IAAFSegment, segment.OutVoid()), 0);
    // The only slot gets id 3, so the lookups below show that slots are found by id and not by
    // position.
    ASSERT_GE(master->AppendNewTimelineSlot({48000, 1}, segment.Get(), 3, nullptr, 0, nullptr), 0);
    AafRef<IAAFMobSlot> slot;
    EXPECT_EQ(master->LookupSlot(1, slot.Out()), kAafErrNotFound);
    EXPECT_GE(master->LookupSlot(3, slot.Out()), 0);
    EXPECT_TRUE(slot);

    AafRef<IAAFEssenceDescriptor> got;
    ASSERT_GE(sourceMob->GetEssenceDescriptor(got.Out()), 0);
    uint32_t count = 0;
    ASSERT_GE(got->CountLocators(&count), 0);
    EXPECT_EQ(count, 2u);
    AafRef<IEnumAAFLocators> locators;
    ASSERT_GE(got->GetLocators(locators.Out()), 0);
    std::vector<std::u16string> paths;
    // A failing result from NextOne marks the end of the list and stops the loop.
    for (AafRef<IAAFLocator> locator; locators->NextOne(locator.Out()) >= 0;) {
        uint32_t bytes = 0;
        ASSERT_GE(locator->GetPathBufLen(&bytes), 0);
        // Path lengths are counted in bytes, two to each char16_t, so a buffer two bytes smaller
        // is one character short and must be refused.
        std::u16string text(bytes / 2, u'\0');
        EXPECT_EQ(locator->GetPath(text.data(), bytes - 2), kAafErrSmallBuffer);
        ASSERT_GE(locator->GetPath(text.data(), bytes), 0);
        // Cut at the first zero, because a terminator left in the string would make it differ from
        // the expected path.
        paths.push_back(text.substr(0, text.find(u'\0')));
    }
    // The order matters as well: locators come back as they were appended.
    EXPECT_EQ(paths, (std::vector<std::u16string>{u"file:///a.wav", u"b.wav"}));
    uint32_t size = 0;
    ASSERT_GE(wave->GetSummaryBufferSize(&size), 0);
    EXPECT_EQ(size, sizeof summary);
    uint8_t buffer[16] = {};
    // One byte short is refused rather than filled in part.
    EXPECT_EQ(wave->GetSummary(15, buffer), kAafErrSmallBuffer);
    ASSERT_GE(wave->GetSummary(16, buffer), 0);
    EXPECT_EQ(std::memcmp(buffer, summary, 16), 0);

    // A sound descriptor answers only what was set on it.
    AafRef<IAAFSoundDescriptor> sound;
    make(AUID_AAFPCMDescriptor, IID_IAAFSoundDescriptor, sound);
    uint32_t value = 0;
    AafRational rate;
    // A value never set is reported as absent, so a caller can tell it from a stored zero.
    EXPECT_EQ(sound->GetChannelCount(&value), kAafErrPropertyNotPresent);
    EXPECT_EQ(sound->GetAudioSamplingRate(&rate), kAafErrPropertyNotPresent);
    ASSERT_GE(sound->SetChannelCount(6), 0);
    ASSERT_GE(sound->SetQuantizationBits(24), 0);
    ASSERT_GE(sound->SetAudioSamplingRate({96000, 1}), 0);
    // A rate over zero is no number and is refused when it is set, so readers do not have to
    // divide by it.
    EXPECT_EQ(sound->SetAudioSamplingRate({96000, 0}), kAafErrBadArgument);
    ASSERT_GE(sound->GetChannelCount(&value), 0);
    EXPECT_EQ(value, 6u);
    ASSERT_GE(sound->GetQuantizationBits(&value), 0);
    EXPECT_EQ(value, 24u);
    ASSERT_GE(sound->GetAudioSamplingRate(&rate), 0);
    EXPECT_EQ(rate.numerator, 96000);
}

}  // namespace inplace
