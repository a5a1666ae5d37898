/*
 * Checks that ResolveSourcesById swaps a stored file name for the path that belongs to its id, in
 * events, in the events nested under bounceSource and in layers. Two files are written to a
 * temporary directory and identified through the identity cache first, because the events and
 * layers carry the ids it returns. A name with no id, or with an id the cache cannot place, must
 * stay as written.
 */
#include "build/EventSources.h"

#include <gtest/gtest.h>

#include "library/FileIdentityCache.h"
#include "tests/library/TempDir.h"

TEST(EventSources, PinnedListedBouncedAndLayerPathsFollowTheirIds) {
    libtest::TempDir dir;
    const std::string door = dir.Write("lib/door.wav", "door for event sources");
    const std::string rain = dir.Write("lib/rain.wav", "rain for event sources");
    const std::string id = GetFileIdentityCache().IdForPath(door).id;
    const std::string rainId = GetFileIdentityCache().IdForPath(rain).id;

    SyncEvent bounced;
    bounced.pinnedFile = "door.wav";
    bounced.pinnedFileId = id;
    SyncEvent e;
    e.pinnedFile = "door.wav";
    e.pinnedFileId = id;
    e.pinnedFiles = {"rain.wav", "door.wav", "third.wav"};
    // Names and ids pair up by index, and this list is one shorter, so the resolve must not read
    // an id for "third.wav".
    e.pinnedFileIds = {rainId, "sources-unknown"};  // the third has no id
    e.bounceSource = {bounced};
    SyncEvent idless, pathless;
    idless.pinnedFile = "door.wav";
    pathless.pinnedFileId = id;  // an id alone pins nothing
    std::vector<SyncEvent> events = {e, idless, pathless};

    std::vector<ResultBlock> layers(1);
    ResultBlock& layer = layers[0];
    layer.filepath = "door.wav";
    layer.fileId = id;
    layer.alloyMid = {"rain.wav", rainId};
    layer.alloyHigh = {"door.wav", ""};
    layer.alloyEnv = {"door.wav", id};
    layer.scatterSources = {{"rain.wav", rainId}, {"/old/door.wav", "sources-unknown-2"}};

    ResolveSourcesById(events, &layers);
    const SyncEvent& out = events[0];
    EXPECT_EQ(out.pinnedFile, door);
    EXPECT_EQ(out.pinnedFiles, (std::vector<std::string>{rain, "door.wav", "third.wav"}));
    EXPECT_EQ(out.bounceSource[0].pinnedFile, door);
    EXPECT_EQ(events[1].pinnedFile, "door.wav");
    EXPECT_EQ(events[2].pinnedFile, "");
    EXPECT_EQ(layer.filepath, door);
    EXPECT_EQ(layer.alloyMid.filepath, rain);
    EXPECT_EQ(layer.alloyHigh.filepath, "door.wav");
    EXPECT_EQ(layer.alloyEnv.filepath, door);
    EXPECT_EQ(layer.scatterSources[0].filepath, rain);
    EXPECT_EQ(layer.scatterSources[1].filepath, "/old/door.wav");  // learnt, not moved

    // Without layers only the events change.
    std::vector<SyncEvent> only = {e};
    // events was built from a copy of e, so e still holds the names as first written.
    ResolveSourcesById(only, nullptr);
    EXPECT_EQ(only[0].pinnedFiles[0], rain);
}
