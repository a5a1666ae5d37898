/*
 * Checks the round trip of a print manifest: project events and their layers are written as JSON,
 * packed with deflate and Base64 into an element of a WAV's iXML text, and read back. The tests
 * build a small delivery in memory, embed it into various host texts and compare the resulting
 * text, the messages on stdout or the fields that return. They also pin down what is given up when
 * the chunk is full, which payloads are refused and how the recipe block is read and stripped. Two
 * pieces of state outlive a call: the embed switch and the registered file references.
 */
#include "ledger/Manifest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <unistd.h>
#include <string>
#include <vector>

#include <zlib.h>

#include "build/RecipeTag.h"
#include "core/TextUtil.h"
#include "library/FileIdentityCache.h"
#include "library/Metadata.h"
#include "project/Version.h"
#include "tests/library/WavFixture.h"

namespace {

// What a delivered file's writer hands in: events 3 and 7 of a project and
// their layers among one of event 5.
struct Delivery {
    // Runs in step with indices: events[0] is project event 3 and events[1] is project event 7. An
    // embedded layer's eventIdx becomes a position in this list, so a layer of event 7 comes back
    // with 1.
    std::vector<SyncEvent> events;
    std::vector<ResultBlock> blocks;
    // An empty list passed in its place means no choice: every block goes in and keeps its project
    // index.
    std::vector<int32_t> indices = {3, 7};
    // Taken off each event's time on writing, so 10.0 becomes 0.5. The value is exact in binary,
    // which lets a test compare it without tolerance.
    float t0 = 9.5f;
};

ResultBlock LayerOf(int32_t eventIdx, const std::string& path, float start) {
    ResultBlock b;
    b.name = FileNameFromPath(path);
    b.filepath = path;
    b.fileId = "id-" + b.name;
    b.eventIdx = eventIdx;
    b.startTime = start;
    b.duration = 1.0f;
    return b;
}

Delivery MakeDelivery() {
    Delivery d;
    d.events.resize(2);
    d.events[0].time = 10.0f;
    d.events[1].time = 12.25f;
    d.events[1].shape = ShapeContour;
    d.events[1].userShapeIdx = 5;
    // The layer of event 5 sits between the two that are delivered. Choosing by indices has to
    // skip it and keep the order of the rest: glass.wav first, slam.wav second.
    d.blocks = {LayerOf(7, "/lib/b/glass.wav", 12.0f), LayerOf(5, "/lib/c/other.wav", 11.0f),
                LayerOf(3, "C:\\SFX\\Doors\\slam.wav", 10.0f)};
    return d;
}

// Random letters and digits: text that deflate cannot shrink much, so the
// payload grows about one Base64 character per character.
std::string RandomText(size_t length, uint32_t seed) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::mt19937 generator(seed);
    std::string text(length, ' ');
    // For a given seed mt19937 yields the same sequence on every platform, so the texts do not
    // change between runs. The modulus 62 counts the letters and digits without the array's
    // closing null.
    for (char& c : text) c = kAlphabet[generator() % 62];
    return text;
}

// A Scatter layer of the first event carrying hits of random values.
ResultBlock ScatterLayerWithHits(size_t hitCount) {
    ResultBlock b = LayerOf(3, "/lib/s/gravel.wav", 10.0f);
    b.procMode = ProcScatter;
    std::mt19937 generator(7);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    b.scatterHits.resize(hitCount);
    // Seven random floats per hit hardly compress, so the hit count steers the payload size. The
    // distribution's exact values may differ between standard libraries, so a test that needs an
    // exact size has to measure it.
    for (ScatterHit& h : b.scatterHits) {
        h.time = value(generator);
        h.sliceStart = value(generator);
        h.sliceLength = value(generator);
        h.gain = value(generator);
        h.pitchRatio = value(generator);
        h.pan = value(generator);
        h.depth = value(generator);
    }
    return b;
}

// The manifest element's payload, decoded.
std::string ElementJson(const std::string& ixml) {
    // The opening tag is searched for without its end because attributes may follow; the payload
    // starts behind the next '>'. If either tag is absent the result is empty.
    const size_t open = ixml.find(kManifestTagStart);
    const size_t gt = ixml.find('>', open);
    const size_t close = ixml.find(kManifestTagClose);
    if (open == std::string::npos || close == std::string::npos) return {};
    std::string json;
    InflateManifest(ixml.substr(gt + 1, close - gt - 1), kManifestCodecDeflate, json);
    return json;
}

std::string DeflatedBase64(const std::string& text) {
    // compress2 uses length both ways: it goes in as the capacity, which compressBound makes large
    // enough for the worst case, and comes out as the number of bytes written. Only those bytes
    // are encoded, not the whole buffer.
    uLongf length = compressBound(uLong(text.size()));
    std::vector<Bytef> packed(length);
    compress2(packed.data(), &length, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()), 9);
    return Base64Encode(packed.data(), length);
}

// The document that an empty host turns into, before the manifest line is put ahead of its closing
// tag.
const char* kDefaultDocument =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BWFXML>\n  <IXML_VERSION>1.5</IXML_VERSION>\n"
    "  <PROJECT>Tessaloom</PROJECT>\n</BWFXML>\n";

class ManifestTest : public ::testing::Test {
protected:
    // The switch is global, so a test that ended while it was off would leave embedding disabled
    // for the tests after it.
    void TearDown() override { SetRecipeEmbedEnabled(true); }
};

TEST_F(ManifestTest, AnEmbeddedManifestTakesNoMoreRoomThanItsText) {
    // An export holds one such text per event while it writes the essence.
    const Delivery d = MakeDelivery();
    // Six thousand characters put the text far beyond a small-string buffer, so its capacity
    // reflects a real allocation.
    const std::string host = "<BWFXML>\n  <NOTE>" + std::string(6000, 'n') + "</NOTE>\n</BWFXML>\n";
    const std::string ixml = EmbedManifestInIxml(host, d.events, d.blocks, d.t0, "", d.indices);
    // Shows that something was embedded at all; on an unchanged host the capacity check would say
    // nothing about embedding.
    ASSERT_GT(ixml.size(), host.size());
    EXPECT_EQ(ixml.capacity(), ixml.size());
}

TEST_F(ManifestTest, ADeliveredWavGivesItsLayersAndEventsBack) {
    const Delivery d = MakeDelivery();
    const std::string host = "<BWFXML>\n  <NOTE>take 2</NOTE>\n</BWFXML>\n";
    const std::string ixml = EmbedManifestInIxml(host, d.events, d.blocks, d.t0, "", d.indices);
    ASSERT_NE(ixml.find("  <TESSALOOM_MANIFEST enc=\"deflate\">"), std::string::npos) << ixml;
    // The tail is 21 characters of closing tag, a line feed, 9 characters of </BWFXML> and a last
    // line feed, 32 in all. The manifest is thus the last thing inside the document.
    EXPECT_EQ(ixml.rfind("</TESSALOOM_MANIFEST>\n</BWFXML>\n"), ixml.size() - 32);

    libtest::TempDir dir;
    wavfixture::WavSpec spec;
    spec.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    spec.ixml = ixml;
    // The text goes through a real file, so writing and reading the iXML chunk is tested along
    // with the parser.
    ASSERT_TRUE(wavfixture::WriteWav(dir.File("print.wav"), spec));
    wavfixture::OpenSoundFile file(dir.File("print.wav"));
    ASSERT_NE(file.handle, nullptr);
    PrintManifest manifest;
    ASSERT_TRUE(ReadManifest(ReadIxmlChunk(file.handle), manifest));

    EXPECT_EQ(manifest.version, 1);
    EXPECT_EQ(manifest.appVersion, kRunningVersion);
    EXPECT_EQ(manifest.printId, "");
    EXPECT_EQ(manifest.t0, 9.5f);
    EXPECT_TRUE(manifest.hasLayers);
    ASSERT_EQ(manifest.events.size(), 2u);
    EXPECT_FLOAT_EQ(manifest.events[0].time, 0.5f);
    EXPECT_FLOAT_EQ(manifest.events[1].time, 2.75f);
    // The ledger readers take a stored Contour as it is and every user shape.
    EXPECT_EQ(manifest.events[1].shape, ShapeContour);
    EXPECT_FALSE(manifest.events[1].alloy);
    EXPECT_EQ(manifest.events[1].userShapeIdx, 5);
    // Three layers went in and two come back, as event 5 is not in indices. Paths are cut to file
    // names, and eventIdx now counts within {3, 7}: event 7 gives 1 and event 3 gives 0.
    ASSERT_EQ(manifest.results.size(), 2u);
    EXPECT_EQ(manifest.results[0].filepath, "glass.wav");
    EXPECT_EQ(manifest.results[0].eventIdx, 1);
    EXPECT_EQ(manifest.results[1].filepath, "slam.wav");
    EXPECT_EQ(manifest.results[1].fileId, "id-slam.wav");
    EXPECT_EQ(manifest.results[1].eventIdx, 0);
    EXPECT_FLOAT_EQ(manifest.results[1].startTime, 10.0f);  // layers keep their timeline times
}

TEST_F(ManifestTest, TheHostTextDecidesWhereTheManifestGoes) {
    const Delivery d = MakeDelivery();
    // The same writer gets the same arguments as the embedding calls below, so whole texts can be
    // compared and the cases test placement only.
    const std::string element = WriteManifestText(d.events, d.blocks, d.t0, "", d.indices, true);
    ASSERT_FALSE(element.empty());
    const std::string line = "  " + element + "\n";
    const std::string twice = "<BWFXML>a</BWFXML>\n<BWFXML>b</BWFXML>\n";
    struct Case {
        const char* label;
        std::string host;
        std::vector<int32_t> indices;
        bool embed;
        std::string want;
    };
    // A host without a closing tag offers no place for the line and comes back unchanged. So does
    // one met with embedding switched off, or with indices that select no layer: event 4 has none
    // among the layers of 7, 5 and 3.
    const Case cases[] = {
        {"empty host", "", d.indices, true,
         std::string(kDefaultDocument).insert(std::string(kDefaultDocument).rfind("</BWFXML>"), line)},
        {"two documents", twice, d.indices, true, std::string(twice).insert(twice.rfind("</BWFXML>"), line)},
        {"no document end", "<BWFXML><NOTE/>", d.indices, true, "<BWFXML><NOTE/>"},
        {"confidential", twice, d.indices, false, twice},
        {"no layer of the events", twice, {4}, true, twice},
    };
    for (const Case& c : cases) {
        SetRecipeEmbedEnabled(c.embed);
        testing::internal::CaptureStdout();
        EXPECT_EQ(EmbedManifestInIxml(c.host, d.events, d.blocks, d.t0, "", c.indices), c.want) << c.label;
        const std::string log = testing::internal::GetCapturedStdout();
        // Silence is expected in two cases: with embedding off, and for the single index {4},
        // which is recognised by its list size. The host without a document end must log, because
        // a manifest was ready and could not be placed.
        EXPECT_EQ(log.empty(), !c.embed || c.indices.size() == 1) << c.label << ": " << log;
    }
    SetRecipeEmbedEnabled(true);
    // An empty index list selects every block, but here there are no blocks, so nothing is
    // embedded.
    EXPECT_EQ(EmbedManifestInIxml("<BWFXML></BWFXML>", d.events, {}, d.t0, "", {}), "<BWFXML></BWFXML>");
}

TEST_F(ManifestTest, WhatGivesWayFirstWhenTheChunkIsFull) {
    Delivery d = MakeDelivery();
    const std::string recipe = std::string(kRecipeTagOpen) + RandomText(300000, 1) + kRecipeTagClose;
    const std::string withRecipe = "<BWFXML>\n  <NOTE>n</NOTE>\n  " + recipe + "\n</BWFXML>\n";
    const std::string withoutRecipe = "<BWFXML>\n  <NOTE>n</NOTE>\n</BWFXML>\n";
    const std::string bigHost = "<BWFXML>\n  <NOTE>" + RandomText(400000, 2) + "</NOTE>\n</BWFXML>\n";
    struct Case {
        const char* label;
        size_t hits;        // on a Scatter layer of event 3
        size_t nameLength;  // of a random name on event 7's layer
        std::string host;
        bool manifest;      // one is embedded
        bool hitsKept;
        bool recipeKept;
        // Part of the message that belongs to the path taken. Without it, the right result reached
        // for the wrong reason would pass.
        const char* log;
    };
    // Scatter hits go first, then the recipe, then the manifest itself; the rest of the host is
    // not cut. Two limits are at work. The manifest's own payload has one, which 30000 hits or a
    // name of 1000000 characters exceed. The whole chunk has another: a name of 700000 fits with a
    // short host, but not beside a recipe of 300000 or a note of 400000.
    const Case cases[] = {
        {"hits alone too large", 30000, 0, withRecipe, true, false, true, "with the Scatter hits - writing it without them"},
        {"too large without hits", 0, 1000000, withRecipe, false, false, true,
         "b64 bytes from"},
        {"chunk full with hits", 6000, 0, withRecipe, true, false, true, "the whole chunk would be"},
        {"hits fit exactly", 6000, 0, withRecipe, true, true, true, "(enc=deflate)"},
        {"recipe dropped", 0, 700000, withRecipe, true, false, false, "dropping the recipe to fit the manifest"},
        {"host kept intact", 0, 700000, bigHost, false, false, false, "-byte host kept intact"},
        {"all fits", 2000, 0, withRecipe, true, true, true, "(enc=deflate)"},
    };
    for (const Case& c : cases) {
        Delivery run = d;
        if (c.hits > 0) run.blocks.push_back(ScatterLayerWithHits(c.hits));
        // A name cannot be left out as hits can, so it keeps the manifest large whatever is
        // dropped. Block 0 is the glass.wav layer of event 7.
        if (c.nameLength > 0) run.blocks[0].name = RandomText(c.nameLength, 3);
        std::string host = c.host;
        const bool overByOne = c.label == std::string("chunk full with hits");
        if (overByOne || c.label == std::string("hits fit exactly")) {
            // The element with its hits and 4 bytes fill the budget, or are one byte over.
            const size_t element = WriteManifestText(run.events, run.blocks, run.t0, "", run.indices, true).size();
            // Under the payload limit, so that only the chunk budget can decide about the hits.
            ASSERT_LT(element, kMaxManifestPayloadChars);
            // Makes host, element and the 4 bytes add up to the budget, or to one more. The
            // arithmetic is unsigned: the element and the unpadded host must stay under the budget
            // together, or fill wraps round to a huge count.
            const size_t fill = kManifestChunkBudget - 4 - element - host.size() + (overByOne ? 1 : 0);
            // Blanks ahead of the closing tag lengthen the host without touching its note or
            // recipe.
            host.insert(host.rfind("</BWFXML>"), std::string(fill, ' '));
        }
        testing::internal::CaptureStdout();
        const std::string out = EmbedManifestInIxml(host, run.events, run.blocks, run.t0, "", run.indices);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find(c.log), std::string::npos) << c.label << ": " << log;
        EXPECT_LE(out.size(), std::max(host.size(), kManifestChunkBudget)) << c.label;
        const bool hasManifest = out.find(kManifestTagStart) != std::string::npos;
        EXPECT_EQ(hasManifest, c.manifest) << c.label;
        if (!c.manifest) { EXPECT_EQ(out, host) << c.label; }
        // For the big host, false means that there was no recipe to begin with.
        EXPECT_EQ(out.find(kRecipeTagOpen) != std::string::npos, c.recipeKept) << c.label;
        // Position 11 is the length of <BWFXML>, a line feed and two blanks. The manifest line
        // must follow the note directly, with no gap where the recipe stood.
        if (c.label == std::string("recipe dropped")) {
            // The recipe's indentation and line feed went with it.
            EXPECT_EQ(out.find("<NOTE>n</NOTE>\n  <TESSALOOM_MANIFEST"), 11u) << out.substr(0, 80);
        }
        if (hasManifest) {
            const std::string json = ElementJson(out);
            EXPECT_EQ(json.find("\"scatterHits\"") != std::string::npos, c.hitsKept) << c.label;
            // Dropping the hits removes that one member; the layer's scatterSources are written
            // either way.
            if (c.hits > 0) { EXPECT_NE(json.find("\"scatterSources\""), std::string::npos) << c.label; }
        }
    }
}

TEST_F(ManifestTest, ReadingTakesOnlyWellFormedPayloads) {
    const std::string json = WriteManifestJson({SyncEvent{}}, {LayerOf(0, "/a/b.wav", 1.0f)}, 0.0f, "", false);
    // Has an event but no layer. A manifest needs at least one layer to be read, so this one is
    // refused below.
    const std::string eventsOnly = WriteManifestJson({SyncEvent{}}, {}, 0.0f, "", false);
    const std::string deflated = DeflatedBase64(json);
    std::string broken = deflated;
    // Base64 may be wrapped: blanks, carriage returns and line feeds inside the payload are
    // skipped. The tab inserted further down makes the payload unreadable.
    broken.insert(10, "\r\n  ");
    broken.insert(30, "\n");
    std::string tabbed = deflated;
    tabbed.insert(10, "\t");
    // Inflates to one byte past the limit, although the payload itself is short, since a run of
    // blanks shrinks to very little. The limit therefore has to hold for the output, not for the
    // length of the text.
    const std::string huge = DeflatedBase64(std::string(kManifestInflateMaxBytes + 1, ' '));
    std::string damaged = DeflatedBase64(json);
    // The character changes in any case: an 'A' becomes 'B', anything else becomes 'A'. Both are
    // valid Base64, so the damage shows when inflating and not when decoding.
    damaged[20] = damaged[20] == 'A' ? 'B' : 'A';
    auto element = [](const std::string& attrs, const std::string& payload) {
        return "<BWFXML>\n  <TESSALOOM_MANIFEST" + attrs + ">" + payload + "</TESSALOOM_MANIFEST>\n</BWFXML>\n";
    };
    struct Case {
        const char* label;
        std::string ixml;
        bool read;
        const char* log;
    };
    // Without a double-quoted enc attribute the payload is taken as plain Base64 of JSON. That is
    // why enc='deflate' fails without a message: the deflated bytes are parsed as JSON and are
    // none. The codec name is compared with its case, so "Deflate" is unknown.
    const Case cases[] = {
        {"deflate", element(" enc=\"deflate\"", deflated), true, ""},
        {"no enc reads raw", element("", Base64Encode(json.data(), json.size())), true, ""},
        {"enc among attributes", element(" v=\"1\" enc=\"deflate\" x='2'", "\n" + deflated + "\n  "), true, ""},
        {"single quotes read raw", element(" enc='deflate'", deflated), false, ""},
        {"broken over lines", element(" enc=\"deflate\"", broken), true, ""},
        {"a tab inside", element(" enc=\"deflate\"", tabbed), false, ""},
        {"codec case", element(" enc=\"Deflate\"", deflated), false,
         "[Manifest] unknown payload codec \"Deflate\" - cannot read\n"},
        {"past 32 MiB", element(" enc=\"deflate\"", huge), false,
         "[Manifest] payload inflates past 32 MB - refused (audit S6)\n"},
        {"damaged", element(" enc=\"deflate\"", damaged), false, "[Manifest] inflate failed - payload unreadable\n"},
        {"no layer", element(" enc=\"deflate\"", DeflatedBase64(eventsOnly)), false, ""},
        {"not an object", element("", Base64Encode("[1]", 3)), false, ""},
        {"empty payload", element(" enc=\"deflate\"", " \n "), false, ""},
        {"unclosed", "<TESSALOOM_MANIFEST enc=\"deflate\">" + deflated, false, ""},
        {"no tag end", "<TESSALOOM_MANIFEST enc=\"deflate\"", false, ""},
        {"none", "<BWFXML></BWFXML>", false, ""},
    };
    for (const Case& c : cases) {
        PrintManifest manifest;
        testing::internal::CaptureStdout();
        EXPECT_EQ(ReadManifest(c.ixml, manifest), c.read) << c.label;
        // The whole output is compared, so an empty text here also proves that the case is silent.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.log) << c.label;
        EXPECT_EQ(manifest.hasLayers, c.read) << c.label;
        if (c.read) { EXPECT_EQ(manifest.results.size(), 1u) << c.label; }
    }
}

TEST_F(ManifestTest, TheJsonCarriesTheRightMembers) {
    Delivery d = MakeDelivery();
    // JSON has no notation for NaN or infinity, so a t0 that is not finite is written as 0.
    const std::string withId = WriteManifestJson(d.events, d.blocks, std::numeric_limits<float>::quiet_NaN(),
                                                 "000102030405060708090a0b0c0d0e0f", false);
    // With position 0, rfind matches at the very start or not at all, which makes it a test for a
    // prefix.
    EXPECT_EQ(withId.rfind("{\n  \"qx_manifest_version\": 1,\n  \"app\": \"Tessaloom\",\n  \"app_version\": ", 0), 0u)
        << withId.substr(0, 120);
    EXPECT_NE(withId.find("\"printId\": \"000102030405060708090a0b0c0d0e0f\",\n  \"t0\": 0,"), std::string::npos);
    EXPECT_EQ(withId.back(), '\n');
    EXPECT_EQ(withId[withId.size() - 2], '}');
    // An empty print id leaves the member out altogether. 1.0f / 0.0f is infinity in IEEE
    // arithmetic, a second t0 that is not finite.
    const std::string noId = WriteManifestJson(d.events, {ResultBlock{}}, 1.0f / 0.0f, "", false);
    EXPECT_EQ(noId.find("printId"), std::string::npos);
    EXPECT_EQ(noId.find("fileRefs"), std::string::npos);  // no file ids, no key
    EXPECT_NE(withId.find("\"fileRefs\""), std::string::npos);
    const std::string element = WriteManifestText(d.events, d.blocks, std::numeric_limits<float>::infinity(), "",
                                                  {}, true);
    PrintManifest back;
    ASSERT_TRUE(ReadManifest("<BWFXML>" + element + "</BWFXML>", back));
    EXPECT_EQ(back.t0, 0.0f);
    ASSERT_EQ(back.results.size(), 3u);  // no choice: every block, its event index kept
    EXPECT_EQ(back.results[1].eventIdx, 5);
    EXPECT_FALSE(std::isnan(back.events[0].time));
}

TEST_F(ManifestTest, FileRefsNameEveryFileOnceByFileNameAndRegisterOnRead) {
    // The process id keeps these ids apart from any that another run has registered.
    const std::string tag = "manifest-refs-" + std::to_string(::getpid());
    Delivery d = MakeDelivery();
    // Ids are placed in an Alloy band, a layer, an event's pin and the source event of a bounce.
    // The shared one occurs twice, in blocks[2] and events[1], and must be listed once. The id of
    // event 5's layer is not delivered, so three remain.
    d.blocks[0].fileId.clear();
    d.blocks[0].procMode = ProcAlloy;
    d.blocks[0].alloyHigh.fileId = tag + "-band";
    d.blocks[2].fileId = tag + "-shared";
    d.events[1].pinnedFileId = tag + "-shared";
    SyncEvent sub;
    sub.pinnedFiles = {"/lib/sub/under.wav"};
    sub.pinnedFileIds = {tag + "-bounce"};
    d.events[1].bounceSource = {sub};
    // This layer list hangs on the event through a pointer and holds a path with backslashes. It
    // too must come out as before.wav alone.
    auto pre = std::make_shared<SyncEvent::LayerList>(1);
    (*pre)[0].filepath = "D:\\lib\\pre\\before.wav";
    d.events[0].alloy = true;
    d.events[0].preAlloy = pre;
    // Of the three ids, only this one is registered. The entry supplies hash, size and path, so
    // the reference names door.wav although the layer with that id is slam.wav.
    RegisterFile(FileRef{tag + "-shared", "/deliveries/reel 1/door.wav", 0xabcdefull, 4096});
    const std::string json =
        ElementJson(EmbedManifestInIxml("", d.events, d.blocks, d.t0, "", d.indices));
    const JsonDocument doc = JsonParse(json);
    const JsonValue& refs = doc.Get("fileRefs");
    // The references come in alphabetical order of their ids: -band, -bounce, -shared.
    ASSERT_EQ(refs.Size(), 3) << json;
    EXPECT_EQ(refs.At(0).Get("id").Text(), tag + "-band");
    EXPECT_EQ(refs.At(0).Members().size(), 2u);  // unknown: "id" and an empty "path" only
    EXPECT_EQ(refs.At(0).Get("path").Text(), "");
    EXPECT_EQ(refs.At(1).Get("id").Text(), tag + "-bounce");
    EXPECT_EQ(refs.At(2).Get("id").Text(), tag + "-shared");
    // Hashes are written as 16 hex digits with leading zeros, and sizes as text too.
    EXPECT_EQ(refs.At(2).Get("hash").Text(), "0000000000abcdef");
    EXPECT_EQ(refs.At(2).Get("size").Text(), "4096");
    EXPECT_EQ(refs.At(2).Get("path").Text(), "door.wav");
    // File names only, at every depth.
    EXPECT_EQ(json.find("lib"), std::string::npos);
    EXPECT_EQ(json.find("SFX"), std::string::npos);
    for (const char* name : {"\"slam.wav\"", "\"glass.wav\"", "\"under.wav\"", "\"before.wav\""})
        EXPECT_NE(json.find(name), std::string::npos) << name;

    // The one empty layer is needed because a manifest without layers is not read. The first
    // reference has no id, so it cannot be registered.
    const std::string stored = R"({"results": [{}], "fileRefs": [{"path": "lost.wav", "hash": "ff"},
        {"id": ")" + tag + R"(-n", "size": 12, "hash": "10zz", "path": "n.wav"},
        {"id": ")" + tag + R"(-h", "hash": "00000000000000fe", "size": "77abc", "path": "h.wav"}]})";
    PrintManifest manifest;
    ASSERT_TRUE(ReadManifest("<TESSALOOM_MANIFEST>" + Base64Encode(stored.data(), stored.size()) +
                                 "</TESSALOOM_MANIFEST>",
                             manifest));
    FileRef ref;
    // Reading the manifest has registered its references. A size stored as a number instead of
    // text counts as 0. Text is read up to the first character that does not fit: "10zz" gives
    // 0x10 and "77abc" gives 77.
    ASSERT_TRUE(ResolveFileRef(tag + "-n", ref));
    EXPECT_EQ(ref.size, 0u);
    EXPECT_EQ(ref.contentHash, 0x10u);
    ASSERT_TRUE(ResolveFileRef(tag + "-h", ref));
    EXPECT_EQ(ref.size, 77u);
    EXPECT_EQ(ref.contentHash, 0xfeu);
    EXPECT_FALSE(ResolveFileRef("", ref));
}

TEST_F(ManifestTest, TheRecipeBlockReadsBackAndStripsCleanly) {
    SyncEvent rain;
    rain.time = 2.0f;
    rain.shape = ShapeContour;
    rain.userShapeIdx = 5;
    const std::string block = EmbedRecipeTag({rain, SyncEvent{}});
    ASSERT_FALSE(block.empty());
    // The block has blanks and a tab before it and two line ends behind it. Stripping takes all of
    // these along but leaves the indentation of <END/>.
    const std::string ixml = "<BWFXML>\n  <NOTE>n</NOTE>\n \t " + block + "\r\n\n  <END/>\n</BWFXML>\n";
    std::vector<SyncEvent> events(1);
    EXPECT_TRUE(ReadRecipeTag(ixml, events));
    ASSERT_EQ(events.size(), 3u);  // appended after what was there
    EXPECT_EQ(events[1].time, 2.0f);
    EXPECT_EQ(events[1].shape, ShapeContour);
    EXPECT_EQ(events[1].userShapeIdx, 5);
    EXPECT_EQ(StripRecipeBlock(ixml), "<BWFXML>\n  <NOTE>n</NOTE>\n  <END/>\n</BWFXML>\n");
    // An opening tag that is never closed makes no block, so the text stays as it is.
    EXPECT_EQ(StripRecipeBlock("<BWFXML>" + std::string(kRecipeTagOpen) + "</BWFXML>"),
              "<BWFXML>" + std::string(kRecipeTagOpen) + "</BWFXML>");

    std::vector<SyncEvent> none;
    const std::string notJson = std::string(kRecipeTagOpen) + Base64Encode("[]", 2) + kRecipeTagClose;
    const std::string noEvents = std::string(kRecipeTagOpen) + Base64Encode("{}", 2) + kRecipeTagClose;
    const std::string emptyList =
        std::string(kRecipeTagOpen) + Base64Encode("{\"events\": []}", 14) + kRecipeTagClose;
    // Five texts without a usable recipe: a JSON list, an object without events, an empty event
    // list, a blank payload, and a closing tag ahead of the opening one. Each must return false
    // and append nothing.
    for (const std::string& text : {notJson, noEvents, emptyList, std::string(kRecipeTagOpen) + " \n" +
                                        kRecipeTagClose, std::string(kRecipeTagClose) + kRecipeTagOpen}) {
        EXPECT_FALSE(ReadRecipeTag(text, none)) << text;
        EXPECT_TRUE(none.empty());
    }
}

}  // namespace
