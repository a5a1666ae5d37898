// The writer's call sequence (open, build, Save, Close) with the file storage
// installed: what Save leaves on disk, and what a failed Save leaves.
#include "aaf/sdk/AafStorageFile.h"

#include "aaf/AafRunTime.h"
#include "aaf/sdk/AafDict.h"
#include "aaf/sdk/AafDump.h"
#include "aaf/sdk/AafStorage.h"
#include "core/FileUtil.h"
#include "core/TextUtil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Gives a test a reset load state, the file storage installed and a folder named after the process
// id, so test processes running side by side do not share files. OpenWithAComposition opens
// whatever path_ holds, so a test may point it elsewhere before the call.
class AafStorageFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetAafLoadedForTests();
        SetAafFailureHook({});
        InstallAafFileStorage();
        fs::create_directories(dir_);
        path_ = (dir_ / "Show.aaf").string();
    }
    // Takes the storage hooks out before the load states are reset, so later tests in this process
    // start without this storage.
    void TearDown() override {
        SetAafStorageHooks({});
        ResetAafLoadedForTests();
        ResetAafRunTimeLoadedForTests();  // a later test loads the run time again
        fs::remove_all(dir_);
    }
    // Counts the direct entries of the folder, whatever their kind, so a temporary left beside the
    // target raises the result above 1.
    size_t FilesInFolder() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }

    // Opens the file as the writer does and adds a named composition mob.
    IAAFFile* OpenWithAComposition() {
        // A test may come here twice, and the second load then reports already loaded, which is as
        // good as success. The checks are EXPECT because ASSERT needs a function that returns
        // void.
        const AAFRESULT loaded = AAFLoad(nullptr);
        EXPECT_TRUE(loaded >= 0 || loaded == kAafResultAlreadyLoaded);
        aafProductVersion_t version{1, 0, 0, 0, 0};
        aafProductIdentification_t ident;
        ident.companyName = u"Tessaloom";
        ident.productName = u"Tessaloom";
        ident.productVersion = &version;
        IAAFFile* file = nullptr;
        const std::u16string wide = Utf8ToWide(path_);
        EXPECT_EQ(AAFFileOpenNewModifyEx(wide.c_str(), &kAAFFileKind_Aaf512Binary, 0, &ident, &file), AAFRESULT_SUCCESS);
        if (!file) return nullptr;
        IAAFHeader* header = nullptr;
        IAAFDictionary* dict = nullptr;
        IAAFClassDef* classDef = nullptr;
        IAAFMob* mob = nullptr;
        EXPECT_GE(file->GetHeader(&header), 0);
        EXPECT_GE(header->GetDictionary(&dict), 0);
        EXPECT_GE(dict->LookupClassDef(AUID_AAFCompositionMob, &classDef), 0);
        EXPECT_GE(classDef->CreateInstance(IID_IAAFMob, reinterpret_cast<void**>(&mob)), 0);
        EXPECT_GE(mob->SetName(u"Reel 1"), 0);
        EXPECT_GE(header->AddMob(mob), 0);
        // The four interfaces taken along the way are given back here. The file goes to the
        // caller, who has to close and release it.
        mob->Release();
        classDef->Release();
        dict->Release();
        header->Release();
        return file;
    }

    fs::path dir_ = fs::temp_directory_path() / ("aaf_storage_file_" + std::to_string(::getpid()));
    std::string path_;
};

TEST_F(AafStorageFileTest, SaveReplacesAnEarlierFileOnlyWhenItCompletes) {
    ASSERT_TRUE(WriteFileAtomically(path_, "an earlier session"));
    IAAFFile* file = OpenWithAComposition();
    ASSERT_NE(file, nullptr);
    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(path_, &bytes));
    // Opening the file and building the graph have left the disk as it was; the new content
    // arrives with Save below.
    EXPECT_EQ(bytes, "an earlier session");

    ASSERT_EQ(file->Save(), AAFRESULT_SUCCESS);
    AafGraph back;
    std::string error;
    ASSERT_TRUE(ReadAafGraphFile(path_, {}, &back, &error)) << error;
    EXPECT_EQ(DumpAafGraph(back), DumpAafGraph(*AafFileGraph(file)));
    // Two dumps that had both lost the mob would be equal too, so its name is looked for as well.
    EXPECT_NE(DumpAafGraph(back).find("Reel 1"), std::string::npos);
    EXPECT_EQ(file->Close(), AAFRESULT_SUCCESS);
    EXPECT_EQ(FilesInFolder(), 1u);
    file->Release();
}

TEST_F(AafStorageFileTest, AFailedSaveLeavesTheEarlierFileAndNoTemporary) {
    ASSERT_TRUE(WriteFileAtomically(path_, "an earlier session"));
    IAAFFile* file = OpenWithAComposition();
    ASSERT_NE(file, nullptr);
    // A strong reference left without its object stops the save halfway through the graph.
    AafGraph& graph = const_cast<AafGraph&>(*AafFileGraph(file));
    FindAafProperty(graph.objects[graph.root], kPidHeaderDictionary)->objects.clear();
    EXPECT_EQ(file->Save(), kAafErrStorageWrite);
    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(path_, &bytes));
    EXPECT_EQ(bytes, "an earlier session");
    // Counted before Close, so a temporary that outlived the failed Save would show here.
    EXPECT_EQ(FilesInFolder(), 1u);
    EXPECT_EQ(file->Close(), AAFRESULT_SUCCESS);
    file->Release();

    // A folder that is gone: nothing is written anywhere.
    path_ = (dir_ / "gone" / "Show.aaf").string();
    file = OpenWithAComposition();
    // Opening and building do not need the folder; Save is where its absence shows.
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->Save(), kAafErrStorageWrite);
    EXPECT_FALSE(fs::exists(dir_ / "gone"));
    file->Close();
    file->Release();
}

TEST_F(AafStorageFileTest, OtherFileKindsAreRefused) {
    // SetUp has reset the load state, so plain success is expected here, unlike in
    // OpenWithAComposition.
    ASSERT_GE(AAFLoad(nullptr), 0);
    aafProductIdentification_t ident;
    ident.companyName = u"Tessaloom";
    ident.productName = u"Tessaloom";
    const AafAuid otherKind{0x92B02EFB, 0xAF40, 0x4E0D, {1, 2, 3, 4, 5, 6, 7, 8}};
    // Starts as null, so the check below shows that a refused open hands out no file.
    IAAFFile* file = nullptr;
    const std::u16string wide = Utf8ToWide(path_);
    EXPECT_LT(AAFFileOpenNewModifyEx(wide.c_str(), &otherKind, 0, &ident, &file), 0);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(FilesInFolder(), 0u);
}

} // namespace
