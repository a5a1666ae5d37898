#include "library/MissingSources.h"

#include "library/FileIdentityCache.h"
#include "tests/library/TempDir.h"

#include <gtest/gtest.h>

namespace {

using libtest::TempDir;

ResultBlock Layer(const std::string& id, const std::string& path) {
    ResultBlock b;
    b.fileId = id;
    b.filepath = path;
    return b;
}

}  // namespace

TEST(MissingSources, MissingPathsTakeWhereTheirIdResolves) {
    TempDir dir;
    const std::string moved = dir.Write("moved.wav", "relink content");
    const std::string present = dir.Write("present.wav", "other content");
    const FileRef ref = GetFileIdentityCache().IdForPath(moved);
    ASSERT_FALSE(ref.id.empty());
    const std::string gone = dir.File("gone.wav");

    ProjectModel model;
    model.blocks = {Layer(ref.id, gone), Layer(ref.id, present), Layer("unknown-id", gone), Layer("", gone)};
    SyncEvent pinned;
    pinned.pinnedFile = gone;
    pinned.pinnedFileId = ref.id;
    model.events.push_back(pinned);

    RelinkMissingSources(model);

    EXPECT_EQ(model.blocks[0].filepath, moved);
    EXPECT_EQ(model.blocks[1].filepath, present);  // readable where it is
    EXPECT_EQ(model.blocks[2].filepath, gone);
    EXPECT_EQ(model.blocks[3].filepath, gone);
    EXPECT_EQ(model.events[0].pinnedFile, moved);
}
