/*
 * Checks which library files an event can draw on and how that supply is summarised for display.
 * Libraries are first narrowed by bus, filter and enabled state, then their files are counted
 * against the event's keywords and sorted into a weight histogram. The resulting record also keeps
 * the inputs it was made from, and a cached one is found again by comparing them. The last case
 * covers the weight shown for a placed layer, which may come from the layer, its source or its
 * event.
 */
#include "build/EventMaterials.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/FixedText.h"
#include "library/MultiMonoGroups.h"

namespace {
LibraryFile File(const std::string& name, float weight = 0.5f, const std::string& description = "") {
    LibraryFile f;
    f.name = name;
    f.path = "/materials/" + name + ".wav";
    f.description = description;
    f.weight = weight;
    f.duration = 1.0f;
    f.sampleRate = 48000.0f;
    f.rmsDb = -20.0f;  // measured and sounding
    f.channels = 1;
    return f;
}

SFXLibrary Library(const std::string& name, std::vector<LibraryFile> files, int32_t bus = -1) {
    SFXLibrary library;
    library.name = name;
    library.files = std::move(files);
    library.groupBinding = bus;
    return library;
}

std::vector<std::string> Names(const std::vector<const LibraryFile*>& files) {
    std::vector<std::string> out;
    for (const LibraryFile* f : files) out.push_back(f->name);
    return out;
}

// Keywords and filter are fixed-size text fields in the event, so they are filled through
// SetFixedText.
SyncEvent EventWith(const char* keywords, const char* filter = "") {
    SyncEvent e;
    SetFixedText(e.keywords, keywords);
    SetFixedText(e.libFilter, filter);
    return e;
}
}  // namespace

TEST(EventMaterials, LibrariesByBusFilterAndChannelSets) {
    LibraryCollection collection;
    std::vector<LibraryFile> doors = {File("Door.L"), File("Door.R"), File("Knock")};
    // Grouping has to happen before the files are copied into the library, so that the copies
    // carry their channel group.
    GroupMultiMonoFiles(doors);
    RegisterLibraryGroups(doors);
    collection.libraries.push_back(Library("Doors", doors));
    collection.libraries.push_back(Library("Bus2", {File("Two")}, 2));
    collection.libraries.push_back(Library("Off", {File("Off")}));
    collection.libraries.back().enabled = false;
    collection.libraries.push_back(Library("Renamed", {File("Renamed")}));
    collection.libraries.back().previousNames = {"Old Name"};

    // Only the first channel stands for a set, so Door.R is missing. Libraries without a bus
    // binding serve every bus asked for here, while Bus2 appears only for bus 2.
    EXPECT_EQ(Names(CollectMaterialFiles(collection, 1, nullptr)),
              (std::vector<std::string>{"Door.L", "Knock", "Renamed"}));
    EXPECT_EQ(Names(CollectMaterialFiles(collection, 2, nullptr)),
              (std::vector<std::string>{"Door.L", "Knock", "Two", "Renamed"}));
    // A filter selects by library name, former names included, and here reaches the bound library
    // too.
    EXPECT_EQ(Names(CollectMaterialFiles(collection, -1, "Bus2, Old Name")),
              (std::vector<std::string>{"Two", "Renamed"}));
    EXPECT_TRUE(CollectMaterialFiles(collection, -1, "~none~").empty());
    // Counts each channel file but skips the disabled library: 3 + 1 + 1 = 5.
    EXPECT_EQ(EnabledLibraryFileCount(collection), 5u);
}

TEST(EventMaterials, CountsFilesMatchingTheKeywords) {
    LibraryCollection collection;
    collection.libraries.push_back(
        Library("Weather", {File("Rain Heavy"), File("Rain Light"), File("Thunder", 0.5f, "storm")}));
    struct Case {
        const char* keywords;
        uint32_t count;
    };
    // Plain terms are alternatives, so "rain storm" also takes Thunder through its description.
    // Once a + term is present it decides alone: "+rain storm" drops Thunder again. A single
    // letter narrows nothing as "a" or "-a", yet "+a" matches no file.
    const Case cases[] = {
        {"", 3}, {"rain", 2}, {"rain storm", 3}, {"+rain storm", 2}, {"rain -light", 1},
        {"+a", 0}, {"a", 3}, {"-a", 3}, {"snow", 0}, {"rain*", 2},
    };
    TrackLayout layout;
    for (const Case& c : cases) {
        MaterialCoverage coverage;
        CollectEventMaterials(collection, layout, EventWith(c.keywords), coverage);
        EXPECT_EQ(coverage.matchCount, c.count) << c.keywords;
        EXPECT_EQ(coverage.hasMatches, c.count > 0) << c.keywords;
        EXPECT_EQ(coverage.keywords, c.keywords);
        EXPECT_EQ(coverage.totalFiles, 3u);
    }

    MaterialCoverage none;
    CollectEventMaterials(collection, layout, EventWith("", "~none~"), none);
    EXPECT_EQ(none.matchCount, 0u);
    EXPECT_FALSE(none.hasMatches);
    // The filter is recorded even when it selects nothing, so the empty result can be recognised
    // later.
    EXPECT_EQ(none.libFilter, "~none~");
    for (float bin : none.histogram) EXPECT_EQ(bin, 0.0f);
}

TEST(EventMaterials, HistogramPeaksAtOne) {
    LibraryCollection collection;
    collection.libraries.push_back(Library(
        "W", {File("a", 0.5f), File("b", 0.5f), File("c", 0.1f), File("d", NAN), File("e", 0.05f), File("f", 2.0f)}));
    MaterialCoverage coverage;
    CollectEventMaterials(collection, TrackLayout{}, EventWith(""), coverage);
    // Bins are divided by the fullest one. Bin 0 holds 3 files, bin 20 holds the two at 0.5, and
    // bin 39 takes the 2.0 that lies above the range.
    EXPECT_FLOAT_EQ(coverage.histogram[20], 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(coverage.histogram[0], 1.0f);  // 0.1, NaN and below 0.1
    EXPECT_FLOAT_EQ(coverage.histogram[39], 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(*std::max_element(coverage.histogram.begin(), coverage.histogram.end()), 1.0f);
}

TEST(EventMaterials, LargeLibrariesAreSampledAndScaledBack) {
    LibraryCollection collection;
    std::vector<LibraryFile> files;
    files.reserve(45000);
    for (int i = 0; i < 45000; ++i) files.push_back(File(i % 3 == 0 ? "Rain" : "Dry"));
    collection.libraries.push_back(Library("Big", std::move(files)));
    MaterialCoverage coverage;
    CollectEventMaterials(collection, TrackLayout{}, EventWith("rain"), coverage);
    // Every second file is examined, and of those every third is Rain, giving 7500. Multiplied by
    // the stride this is 15000, the true number of Rain files.
    EXPECT_EQ(coverage.matchCount, 2u * 7500u);  // stride 2: every sixth file was counted

    // The same key after the library's records were replaced is collected afresh.
    collection.libraries[0].files = std::vector<LibraryFile>(45000, File("Rain"));
    CollectEventMaterials(collection, TrackLayout{}, EventWith("rain"), coverage);
    EXPECT_EQ(coverage.matchCount, 45000u);
}

TEST(EventMaterials, FindsTheCachedRecordOfTheSameInputs) {
    std::vector<MaterialCoverage> cache(3);
    cache[0].group = 1;
    cache[0].totalFiles = 10;
    cache[0].keywords = "rain";
    cache[1] = cache[0];
    cache[1].libFilter = "A";
    // An exact copy of entry 1, so the lookup has to return the first match.
    cache[2] = cache[1];
    // The event's own keywords differ on purpose: the lookup compares the keyword argument and
    // takes only the filter from the event.
    const SyncEvent e = EventWith("ignored", "A");
    EXPECT_EQ(FindMaterialCoverage(cache, 1, 10, "rain", e), &cache[1]);
    EXPECT_EQ(FindMaterialCoverage(cache, 1, 10, "rain", EventWith("", "")), &cache[0]);
    EXPECT_EQ(FindMaterialCoverage(cache, 2, 10, "rain", e), nullptr);
    EXPECT_EQ(FindMaterialCoverage(cache, 1, 11, "rain", e), nullptr);
    // Keywords are compared with case, so "Rain" does not find "rain".
    EXPECT_EQ(FindMaterialCoverage(cache, 1, 10, "Rain", e), nullptr);
}

TEST(EventMaterials, DisplayWeightOfLayers) {
    LibraryCollection collection;  // few weights: a weight shows as itself
    collection.libraries.push_back(Library("L", {File("x", 0.3f)}));
    std::vector<SyncEvent> events(3);
    events[1].shape = ShapeClip;
    events[1].clipWeight = 0.7f;
    events[2].shape = ShapeBed;
    events[2].pinnedFiles = {"/a.wav", "/b.wav", "/c.wav"};
    events[2].pinnedFileIds = {"ida", "idb"};
    events[2].bedLayerWeight = {0.1f, 0.2f};

    // The same layer is changed step by step, and each check builds on the fields set before it.
    ResultBlock layer;
    layer.weight = 0.4f;
    EXPECT_FLOAT_EQ(BlockEffectiveWeight(layer, events, collection), 0.4f);
    // A source weight, once set, goes before the layer's own weight.
    layer.srcW = 0.6f;
    EXPECT_FLOAT_EQ(BlockEffectiveWeight(layer, events, collection), 0.6f);
    layer.eventIdx = 1;
    // A clip event's weight overrides both values of the layer.
    EXPECT_FLOAT_EQ(BlockEffectiveWeight(layer, events, collection), 0.7f);
    layer.eventIdx = 2;
    layer.filepath = "/b.wav";
    // For a bed, the position among the pinned files picks the entry in bedLayerWeight: /b.wav is
    // second, hence 0.2.
    EXPECT_FLOAT_EQ(BlockEffectiveWeight(layer, events, collection), 0.2f);
    layer.filepath = "/moved.wav";
    layer.fileId = "ida";
    // The path is no longer pinned, so the id finds the position: "ida" is first, hence 0.1.
    EXPECT_FLOAT_EQ(BlockEffectiveWeight(layer, events, collection), 0.1f);
    layer.filepath = "/c.wav";  // beyond the weight list
    // Cleared so that only the path identifies the file. Its position is 2 while the weight list
    // has two entries, so the answer is -1, not the layer's 0.6.
    layer.fileId.clear();
    EXPECT_FLOAT_EQ(BlockEffectiveWeight(layer, events, collection), -1.0f);
    // An index past the last event is treated as no event, and the source weight counts again.
    layer.eventIdx = 9;
    EXPECT_FLOAT_EQ(BlockEffectiveWeight(layer, events, collection), 0.6f);
}
