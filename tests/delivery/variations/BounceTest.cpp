/*
 * Bounces selected events to WAV files in a temporary folder and checks the file, its name and the
 * reported fault. The fixture holds a model, a mixer with one voice per event and a context that
 * points at both; Render passes them to BounceRender and returns the filled job, while some tests
 * call WriteBounceFile or the naming functions directly. Names are numbered against the files
 * already in the folder and the names of recipes, so the order of renders within a test matters.
 */
#include "delivery/variations/Bounce.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "build/Recipes.h"
#include "core/FixedText.h"
#include "core/ProjectModel.h"
#include "engine/AudioMixerState.h"
#include "tests/library/TempDir.h"
#include "tests/library/WavFixture.h"

namespace {

namespace fs = std::filesystem;
constexpr int kBounceRate = 48000;

// A stereo voice of the event sounding from start for seconds.
CachedAudio BounceVoice(int32_t event, float start, float seconds, float value = 0.25f) {
    CachedAudio v;
    v.eventIndex = event;
    v.placedStart = v.startTime = start;
    v.duration = seconds;
    // Rounded, because the product can fall just below a whole number in float and a plain cast
    // would then drop a frame.
    v.length = static_cast<int32_t>(std::lround(seconds * kBounceRate));
    v.samplesLeft.assign(static_cast<size_t>(v.length), value);
    v.samplesRight = v.samplesLeft;
    v.stereo = 1;
    return v;
}

// The context keeps raw pointers to members of this fixture. Tests can therefore change the model,
// the mixer or the recipes before a render and have the change seen, and the context must not
// outlive the fixture.
struct BounceTest : ::testing::Test {
    BounceTest() {
        mixer.Reset(kBounceRate, 0);
        mixer.reverb.enabled = false;
        model.events.resize(3);
        SetFixedText(model.events[0].keywords, "door slam");
        model.events[0].time = 4.0f;
        SetFixedText(model.events[1].keywords, "door slam");
        model.events[1].time = 5.0f;
        // The first two voices cover 4.0 to 5.5 s and 5.0 to 6.5 s, so the default selection spans
        // 2.5 s. The third sounds from 0 to 9 s and would stretch the file if an unselected event
        // were let in.
        mixer.voices = {BounceVoice(0, 4.0f, 1.5f), BounceVoice(1, 5.0f, 1.5f), BounceVoice(2, 0.0f, 9.0f)};
        context.model = &model;
        context.live = &mixer;
        context.recipes = &recipes;
        context.appVersion = "test";
    }
    std::string Folder() const { return dir.path.string(); }
    BounceJob Render(const std::set<int32_t>& selection = {0, 1}) {
        BounceJob job;
        BounceRender(job, context, selection, Folder());
        return job;
    }
    static std::string Stem(const std::string& path) { return fs::path(path).stem().string(); }

    libtest::TempDir dir;
    ProjectModel model;
    AudioMixerState mixer;
    std::vector<EventPreset> recipes;
    BounceContext context;
};

TEST_F(BounceTest, TheSpanOfTheSoundingVoicesGivesFramesStartAndDuration) {
    float start = -1.0f, duration = -1.0f;
    std::string fault;
    const std::string path =
        WriteBounceFile(mixer, model.blocks, {0, 1}, Folder(), "Door Slam", start, duration, nullptr, fault);
    ASSERT_EQ(path, Folder() + "/Door Slam.wav");
    EXPECT_FLOAT_EQ(start, 4.0f);
    // 2.5 s would be 120000 frames; the file has one more, and 120001 / 48000 = 2.5000208.
    EXPECT_FLOAT_EQ(duration, 2.5000208f);
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(info.frames, 120001);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, kBounceRate);
    std::vector<float> frames(static_cast<size_t>(info.frames) * 2);
    sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    EXPECT_GT(frames[2 * kBounceRate], 0.05f) << "event 0's voice sounds a second in";
    EXPECT_EQ((info.format & SF_FORMAT_SUBMASK), SF_FORMAT_PCM_24);
}

TEST_F(BounceTest, NothingSoundingOrOverAnHourWritesNothing) {
    float start = -1.0f, duration = -1.0f;
    std::string fault;
    mixer.voices[0].muted = true;
    mixer.voices[1].length = 0;
    EXPECT_EQ(WriteBounceFile(mixer, model.blocks, {0, 1}, Folder(), "Quiet", start, duration, nullptr, fault), "");
    // One second over the limit of 3600 s. The path is empty, start and duration stay untouched
    // and the fault text is empty: a refusal of this kind is not reported as a fault.
    mixer.voices[2].duration = 3601.0f;
    EXPECT_EQ(WriteBounceFile(mixer, model.blocks, {2}, Folder(), "Long", start, duration, nullptr, fault), "");
    EXPECT_EQ(start, -1.0f);
    EXPECT_EQ(duration, -1.0f);
    EXPECT_TRUE(fs::is_empty(dir.path));
    EXPECT_EQ(fault, "");
}

// A bounce that comes out silent is judged by what its layers play from
// their sources: from sounding ones it is a fault, no file and no Clip; from
// silent ones the silence is the bounce.
TEST_F(BounceTest, ASilentBounceOfSoundingSourcesIsAFaultNotAFile) {
    libtest::TempDir sources;
    const std::string loud = (sources.path / "gravel.wav").string();
    const std::string hush = (sources.path / "hush.wav").string();
    ASSERT_TRUE(wavfixture::WriteSignal(loud, 1, kBounceRate, kBounceRate, [](int64_t, int) { return 0.3f; }));
    ASSERT_TRUE(wavfixture::WriteSignal(hush, 1, kBounceRate, kBounceRate, [](int64_t, int) { return 0.0f; }));
    struct Case {
        const char* what;
        const std::string* source;
        bool fault;
    } const cases[] = {
        {"a silent voice of a sounding source", &loud, true},
        {"a silent voice of a silent source", &hush, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        model.blocks.assign(1, ResultBlock{});
        model.blocks[0].eventIdx = 0;
        model.blocks[0].filepath = *c.source;
        model.blocks[0].sourceDuration = 1.0f;
        mixer.voices = {BounceVoice(0, 4.0f, 1.0f, 0.0f)};
        // blockIndex ties the voice to the block, whose filepath names the source to judge by. The
        // voice is silent in both cases; the source alone decides.
        mixer.voices[0].blockIndex = 0;
        const BounceJob job = Render({0});
        EXPECT_EQ(job.outputPath.empty(), c.fault);
        EXPECT_EQ(fs::exists(dir.path / "Door Slam.wav"), !c.fault);
        EXPECT_EQ(job.fault,
                  c.fault ? "fault: Door Slam.wav came out silent although its sources are not, not delivered" : "");
        // A file left behind would make the next case's bounce Door Slam 2.
        fs::remove(dir.path / "Door Slam.wav");
    }
}

TEST_F(BounceTest, RepeatedBouncesAreNumberedWithoutPrintReferences) {
    const BounceJob first = Render();
    ASSERT_FALSE(first.outputPath.empty());
    EXPECT_EQ(Stem(first.outputPath), "Door Slam");
    EXPECT_EQ(first.identity.printId.size(), 32u);
    EXPECT_FLOAT_EQ(first.start, 4.0f);
    EXPECT_TRUE(first.facts.readable) << "read on the render thread for the apply";
    // Each render finds the files of the ones before it: the first name has no number, and
    // counting starts at 2.
    EXPECT_EQ(Stem(Render().outputPath), "Door Slam 2");
    EXPECT_EQ(Stem(Render().outputPath), "Door Slam 3");
    const std::string bytes = libtest::ReadFile(first.outputPath);
    EXPECT_NE(bytes.find("iXML"), std::string::npos);
    EXPECT_NE(bytes.find(first.identity.printToken), std::string::npos) << "in the coding history";
}

TEST_F(BounceTest, PrintReferencesMakeEachNameItsOwn) {
    context.printRefInNames = true;
    const BounceJob job = Render();
    EXPECT_TRUE(std::regex_match(Stem(job.outputPath), std::regex("Door Slam ~QX[0-9A-Z]{8}")))
        << job.outputPath;
    EXPECT_EQ(Stem(job.outputPath), "Door Slam " + job.identity.printToken);
}

TEST_F(BounceTest, ARecipesNameIsNumbered) {
    EventPreset recipe;
    SetFixedText(recipe.name, "Door Slam");
    // Names of recipes count as taken even though no file has them, and the next free number is
    // used.
    recipes = {recipe};
    EXPECT_EQ(BounceNameForSelection(model, {0, 1}, recipes, kBounceNameSize), "Door Slam 2");
    SetFixedText(recipe.name, "Door Slam 2");
    recipes.push_back(recipe);
    EXPECT_EQ(BounceNameForSelection(model, {0, 1}, recipes, kBounceNameSize), "Door Slam 3");
    EXPECT_EQ(BounceNameForSelection(model, {0, 1}, {}, 5), "Door") << "cut to size - 1 bytes";
    EXPECT_EQ(BounceNameForSelection(model, {2}, {}, kBounceNameSize), "Spot") << "no words: the shape's name";
}

TEST(BounceFileName, ForbiddenBytesAndTrailingSpacesGo) {
    // Forbidden bytes are removed, not replaced. When nothing or only spaces remain, the name
    // falls back to Bounce.
    const std::pair<const char*, const char*> cases[] = {
        {"Door Slam", "Door Slam"},     {"Door/Slam?", "DoorSlam"},   {"a:b*c\"d<e>f|g\\h", "abcdefgh"},
        {"Slam  ", "Slam"},             {"/\\:*?\"<>|", "Bounce"},     {"", "Bounce"},
        {"  ", "Bounce"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(BounceFileName(in), out) << in;
}

TEST_F(BounceTest, EveryNameTakenWritesNoFileInsteadOfReplacingOne) {
    libtest::WriteFile(Folder() + "/Door Slam.wav", "playing");
    // Fills each number up to the limit, since a single gap would be used as the name; the
    // temporary stream makes an empty file and closes it at once.
    for (int n = 2; n <= kBounceMaxNumber; ++n)
        std::ofstream(Folder() + "/Door Slam " + std::to_string(n) + ".wav");
    EXPECT_EQ(UniqueBounceName(Folder(), "Door Slam"), "");
    const BounceJob job = Render();
    EXPECT_TRUE(job.outputPath.empty());
    EXPECT_EQ(libtest::ReadFile(Folder() + "/Door Slam.wav"), "playing");
    fs::remove(Folder() + "/Door Slam 9999.wav");
    EXPECT_EQ(UniqueBounceName(Folder(), "Door Slam"), "Door Slam 9999");
}

TEST_F(BounceTest, ALinkCountsAsTakenEvenWhenItLeadsNowhere) {
    // A check that follows links would report a dangling one as missing, and the name would be
    // handed out.
    fs::create_symlink(dir.path / "elsewhere.wav", dir.path / "Door Slam.wav");
    EXPECT_EQ(UniqueBounceName(Folder(), "Door Slam"), "Door Slam 2");
}

TEST_F(BounceTest, TheFolderIsMadeInTheDocumentsFolder) {
    const char* old = std::getenv("USERPROFILE");
    // Copied into a string because setenv may invalidate the pointer from getenv.
    const std::string saved = old ? old : "";
    setenv("USERPROFILE", Folder().c_str(), 1);
    const std::string folder = BounceFolder();
    // Put back before the checks, as the environment is shared by the whole process; a variable
    // that was unset is removed again, not left empty.
    if (old)
        setenv("USERPROFILE", saved.c_str(), 1);
    else
        unsetenv("USERPROFILE");
    EXPECT_EQ(folder, Folder() + "/Documents/Tessaloom/Bounces");
    EXPECT_TRUE(fs::is_directory(folder));
}

}  // namespace
