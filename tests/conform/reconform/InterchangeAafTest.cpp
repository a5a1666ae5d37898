// AAF files that picture editors and DAWs really write, read as a returned
// session: every file beside expected.json gives the tracks and clips that
// two independent readers find in it.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "aaf/AafImportFixture.h"
#include "aaf/AafSessionImport.h"
#include "aaf/sdk/AafCompound.h"
#include "aaf/sdk/AafStorage.h"
#include "aaf/sdk/AafStorageFile.h"
#include "conform/reconform/AudioComparison.h"
#include "conform/reconform/ReconformPlanBuild.h"
#include "core/Clamp.h"
#include "core/FileUtil.h"
#include "core/Json.h"
#include "core/TextUtil.h"
#include "tests/library/WavFixture.h"

namespace {

const std::string kInterchangeFolder = std::string(TL_SOURCE_DIR) + "/../shared/data/interchange/aaf";

// One clip as expected.json lists it: track, position and length in the
// track's edit units, edit rate, source, embedded, channel.
struct ListedClip {
    // A missing track, position or length would read as zero here, so ListedClips and ReadClips
    // fill every field themselves.
    int32_t track = 0;
    int64_t pos = 0;
    int64_t len = 0;
    double rate = 0.0;
    std::string src;
    bool emb = false;
    int32_t ch = -1;
    // Gives both lists the same order, so they can be compared line by line. Rate and the embedded
    // flag are left out of the order but are still compared through Text. The tuple holds
    // references and must not outlive the clip.
    auto Key() const { return std::tie(track, pos, ch, src, len); }
    bool operator<(const ListedClip& o) const { return Key() < o.Key(); }
};

// One clip per line, for example "0@720+30 r25.000000 a.wav ch0". Comparing text makes a mismatch
// print as a readable difference of the lists.
std::string Text(const ListedClip& c) {
    return std::to_string(c.track) + "@" + std::to_string(c.pos) + "+" + std::to_string(c.len) + " r" +
           std::to_string(c.rate) + " " + c.src + (c.emb ? " emb" : "") + " ch" + std::to_string(c.ch);
}

struct InterchangeFile {
    std::string name;
    JsonDocument expected;
};

JsonDocument ExpectedDocument() {
    std::string text;
    // An EXPECT, because the ASSERT macros can only be used in functions that return void. The
    // caller's check on the number of members stops the test if nothing was read.
    EXPECT_TRUE(ReadWholeFile(kInterchangeFolder + "/expected.json", &text));
    return JsonParse(text);
}

std::vector<ListedClip> ListedClips(const JsonValue& file) {
    std::vector<ListedClip> out;
    for (const JsonValue& c : file.Get("clips").Items()) {
        ListedClip clip;
        clip.track = c.Get("track").AsInt(-1);
        // JSON numbers are held as doubles here, which are exact for whole numbers up to 2^53.
        clip.pos = static_cast<int64_t>(c.Get("pos").number);
        clip.len = static_cast<int64_t>(c.Get("len").number);
        clip.rate = c.Get("rate").number;
        clip.src = std::string(c.Get("src").Text());
        clip.emb = c.Get("emb").AsBool(false);
        // The fallback differs from the -1 that ListedClip starts with, so a listing without a
        // channel does not pass for one that states -1.
        clip.ch = c.Get("ch").AsInt(-2);
        out.push_back(clip);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The clips read, on the track's own clock (the import adds the session start).
std::vector<ListedClip> ReadClips(const AafImportSession& session) {
    std::vector<ListedClip> out;
    for (const AafImportClip& c : session.clips) {
        ListedClip clip;
        clip.track = c.trackIndex;
        // The session start is converted at the clip's own edit rate. A session starting at 3600 s
        // with 25 units a second has its start at 90000, so a clip at 90720 is listed at 720.
        clip.pos = c.timelineStart - SecondsToSamples(session.startSeconds, c.editRate);
        clip.len = c.length;
        clip.rate = c.editRate;
        clip.src = c.sourceName;
        clip.emb = c.embedded;
        clip.ch = c.channel;
        out.push_back(clip);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Reading needs the file storage hooks in place before the first import. They are set through free
// functions rather than on an object, so they are cleared again after each test.
class InterchangeAafTest : public ::testing::Test {
protected:
    void SetUp() override { InstallAafFileStorage(); }
    void TearDown() override { SetAafStorageHooks({}); }
    aafimport::TempFolder folder{"interchange_aaf"};
};

TEST_F(InterchangeAafTest, EveryFileGivesTheTracksAndClipsOtherReadersFind) {
    const JsonDocument expected = ExpectedDocument();
    // Fixes the number of files, since an empty or shortened expected.json would otherwise let the
    // loop below pass without checking much.
    ASSERT_EQ(expected.Members().size(), 10u);
    for (const JsonMember& member : expected.Members()) {
        const std::string name(member.Name());
        SCOPED_TRACE(name);
        AafImportSession session;
        const bool read = ImportAafSession(kInterchangeFolder + "/" + name, folder.Path(name), session);
        // Ends the whole test at the first file that cannot be read, showing the first note of the
        // import. The later comparisons use EXPECT, so a mismatch in one file does not hide the
        // others.
        ASSERT_TRUE(read) << (session.notes.empty() ? "" : session.notes.front());
        const std::vector<ListedClip> want = ListedClips(member.value);
        const std::vector<ListedClip> got = ReadClips(session);
        std::string wantText, gotText;
        for (const ListedClip& c : want) wantText += Text(c) + "\n";
        for (const ListedClip& c : got) gotText += Text(c) + "\n";
        EXPECT_EQ(gotText, wantText);
        // If the count is absent, the fallback of -1 becomes the largest size_t, which no list of
        // tracks can match.
        EXPECT_EQ(session.trackNames.size(), static_cast<size_t>(member.value.Get("sound_tracks").AsInt(-1)));

        // The effects the clips carry, by the names the file gives them.
        std::set<std::string> wantEffects, gotEffects;
        for (const JsonValue& e : member.value.Get("effects").Items()) wantEffects.insert(std::string(e.Text()));
        // Collected as sets over the whole file: the names must agree, while how many clips carry
        // an effect, and in which order, is not compared.
        for (const AafImportClip& c : session.clips) gotEffects.insert(c.effects.begin(), c.effects.end());
        EXPECT_EQ(gotEffects, wantEffects);
        // Only gain effects give a gain: pans, combiners and the like leave it alone.
        if (name != "DR_Audio_Levels.aaf") {
            for (const AafImportClip& c : session.clips) EXPECT_EQ(c.gain, 1.0) << c.sourceName;
        }
    }
}

// One clip's level as DR_Audio_Levels.aaf stores it: a constant amplitude
// (numerator over 2^29), and the first points of its automation.
struct LevelCase {
    // Track and position, on the track's own clock, pick the clips to check.
    int32_t track;
    int64_t pos;
    int32_t numerator;
    // The full number of automation points expected; firstPoints lists only the beginning and must
    // not be longer than this.
    size_t points;
    std::vector<AafGainPoint> firstPoints;
};

TEST_F(InterchangeAafTest, GainsAreTheAmplitudesOfTheGainEffects) {
    // Dividing by a power of two is exact in a double, so gains can be compared without a
    // tolerance. For example 1071198298 / 2^29 is about 1.99526, which is +6 dB, and 758350319 /
    // 2^29 is about 1.41254, +3 dB.
    constexpr double kUnity = 536870912.0;  // 2^29, the file's denominator
    const AafGainPoint dip = {2.0, 518644608 / kUnity};
    const LevelCase cases[] = {
        {0, 720, 6023, 0, {}},                  // all but silent
        {0, 1440, 1071198298, 0, {}},           // +6 dB
        {0, 2160, 536870912, 42, {{0.0, 1.0}, {1.0, 1.0}, dip}},
        {0, 2880, 758350319, 42, {{0.0, 1.0}, {1.0, 1.0}, dip}},  // +3 dB under automation
        {1, 1440, 1071198298, 0, {}},           // a stereo clip: both channels
        {1, 2160, 536870912, 30, {{0.0, 1.0}, {6.0, 1.0}, {7.0, 518644608 / kUnity}}},
    };
    AafImportSession session;
    ASSERT_TRUE(ImportAafSession(kInterchangeFolder + "/DR_Audio_Levels.aaf", folder.Path("levels"), session));
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.track) + "@" + std::to_string(c.pos));
        // Counts the matches, because a position where no clip was read would otherwise skip all
        // checks and pass.
        int found = 0;
        for (const AafImportClip& clip : session.clips) {
            if (clip.trackIndex != c.track ||
                clip.timelineStart - SecondsToSamples(session.startSeconds, clip.editRate) != c.pos)
                continue;
            ++found;
            EXPECT_DOUBLE_EQ(clip.gain, c.numerator / kUnity);
            // Has to stop the test on a mismatch, as the loop below indexes into gainPoints.
            ASSERT_EQ(clip.gainPoints.size(), c.points);
            for (size_t i = 0; i < c.firstPoints.size(); ++i) {
                EXPECT_DOUBLE_EQ(clip.gainPoints[i].offset, c.firstPoints[i].offset);
                EXPECT_DOUBLE_EQ(clip.gainPoints[i].gain, c.firstPoints[i].gain);
            }
            // On the stereo track the gain sits under the combiner, so the combiner is the last
            // effect listed although the gain still arrives.
            const std::string effect = c.track == 0 ? "Audio Gain" : "Audio Channel Combiner";
            EXPECT_EQ(clip.effects.back(), effect);
        }
        // A stereo clip is read as one clip per channel at the same position, hence two on track
        // 1.
        EXPECT_EQ(found, c.track == 0 ? 1 : 2);
    }
    // A level that moves cannot be carried by a clip: the import says so once.
    EXPECT_NE(std::find(session.notes.begin(), session.notes.end(),
                        "level automation on 6 clip(s) is not carried: each keeps its constant gain"),
              session.notes.end());
}

// Moving pan and constant pan are told apart: automation is dropped with a note, while a constant
// position reaches the clip. In neither case does the pan count as a gain or a speed change.
TEST_F(InterchangeAafTest, APanAutomatedOverTwoClipsIsNotedAndLeavesTheirGains) {
    AafImportSession session;
    ASSERT_TRUE(ImportAafSession(kInterchangeFolder + "/MC_Audio_Pan.aaf", folder.Path("pan"), session));
    ASSERT_EQ(session.clips.size(), 3u);
    for (const AafImportClip& c : session.clips) {
        EXPECT_EQ(c.gain, 1.0);
        EXPECT_EQ(c.effects, std::vector<std::string>{"Audio Pan"});
        EXPECT_FALSE(c.speedChanged);
    }
    // The first track's pan moves; the second's stays right, which a clip keeps.
    EXPECT_FALSE(session.clips[0].panned);
    // The pan value is only read once the clip is known to carry one. 1.0 is fully to the right.
    ASSERT_TRUE(session.clips[2].panned);
    EXPECT_DOUBLE_EQ(session.clips[2].pan, 1.0);
    EXPECT_NE(std::find(session.notes.begin(), session.notes.end(),
                        "pan automation on 2 clip(s) is ignored: a clip keeps one pan"),
              session.notes.end());
}

// The essence a file keeps inside itself, read through the container alone.
std::string EmbeddedStream(const std::string& path) {
    CompoundEntry root;
    std::string error;
    EXPECT_TRUE(ReadCompoundFile(path, {}, &root, &error)) << error;
    const CompoundEntry* at = &root;
    for (const char* name : {"Header-2", "Content-3b03", "EssenceData-1902{0}", "Data-2702"}) {
        at = FindCompoundChild(*at, name);
        if (at == nullptr) return {};
    }
    return at->bytes;
}

struct WrittenWav {
    // Zeroed because libsndfile wants the format field to be 0 when a file is opened for reading.
    SF_INFO info{};
    std::vector<int16_t> samples;
};

WrittenWav ReadWav(const std::string& path) {
    WrittenWav out;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &out.info);
    // A file that does not open leaves zero channels and no samples, so the caller's checks fail
    // with those numbers.
    if (file == nullptr) return out;
    // sf_readf_short counts in frames, so the buffer needs frames times channels values.
    out.samples.resize(static_cast<size_t>(out.info.frames * out.info.channels));
    sf_readf_short(file, out.samples.data(), out.info.frames);
    sf_close(file);
    return out;
}

// Joins bytes low byte first. The casts to uint8_t keep a byte of 0x80 or more from being
// sign-extended: 0x34, 0xFF becomes 0xFF34, which is -204. An odd last byte is dropped.
std::vector<int16_t> Pcm16(std::string_view bytes) {
    std::vector<int16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
    return out;
}

// One file stores bare samples, the other a complete WAV as its stream. Either way the written
// file must hold the same samples, so the 44 header bytes are skipped only on the stream's side.
TEST_F(InterchangeAafTest, EmbeddedAudioIsWrittenOutAsTheFilesOwnStream) {
    struct EmbeddedCase {
        const char* file;
        int rate;
        size_t wavHeader;  // bytes of the stream before its samples; 0: raw PCM
    };
    for (const EmbeddedCase& c : {EmbeddedCase{"PT_PCM_Internal.aaf", 16000, 0},
                                  EmbeddedCase{"PR_WAV_Internal.aaf", 48000, 44}}) {
        SCOPED_TRACE(c.file);
        const std::string path = kInterchangeFolder + "/" + c.file;
        const std::string media = folder.Path("Reconform Media/" + FileStemFromPath(path));
        AafImportSession session;
        ASSERT_TRUE(ImportAafSession(path, media, session));
        ASSERT_EQ(session.clips.size(), 1u);
        const AafImportClip& clip = session.clips[0];
        EXPECT_TRUE(clip.embedded);
        // rfind with position 0 can only match at the start, so this tests that the audio was
        // written inside the given media folder.
        ASSERT_EQ(clip.mediaPath.rfind(media + "/", 0), 0u) << clip.mediaPath;

        const std::string stream = EmbeddedStream(path);
        // 64 bytes are the 32 samples compared below; this also guarantees that own has a last
        // sample.
        ASSERT_GT(stream.size(), c.wavHeader + 64);
        const std::vector<int16_t> own = Pcm16(std::string_view(stream).substr(c.wavHeader));
        const WrittenWav written = ReadWav(clip.mediaPath);
        EXPECT_EQ(written.info.channels, 1);
        EXPECT_EQ(written.info.samplerate, c.rate);
        EXPECT_EQ(static_cast<size_t>(written.info.frames), own.size());
        ASSERT_GE(written.samples.size(), 32u);
        EXPECT_EQ(std::vector<int16_t>(written.samples.begin(), written.samples.begin() + 32),
                  std::vector<int16_t>(own.begin(), own.begin() + 32));
        // Together with the equal frame count, the last sample shows that the audio is complete to
        // its end and not shifted.
        EXPECT_EQ(written.samples.back(), own.back());
    }
}

// The first entry below storage (itself included) that holds a child the test accepts.
CompoundEntry* HolderOf(CompoundEntry& storage, const std::function<bool(const CompoundEntry&)>& wanted) {
    // Checks all direct children before going deeper, then searches the child storages in order.
    // The parent is returned rather than the match, because a damage step may need a sibling of
    // the entry it recognised. The pointer refers into the tree and holds only while the children
    // lists are not changed.
    for (CompoundEntry& child : storage.children)
        if (wanted(child)) return &storage;
    for (CompoundEntry& child : storage.children)
        if (child.isStorage)
            if (CompoundEntry* found = HolderOf(child, wanted)) return found;
    return nullptr;
}

// Looks at direct children only and gives null when there is none of that name.
CompoundEntry* Named(CompoundEntry& storage, std::string_view name) {
    for (CompoundEntry& child : storage.children)
        if (child.name == name) return &child;
    return nullptr;
}

struct RefusalCase {
    const char* file;
    // Changes the tree in memory before it is written out again. It returns void, which the ASSERT
    // macros inside the lambdas need.
    std::function<void(CompoundEntry&)> damage;
    // Only the beginning of the message is compared, so a case can stop before the part that
    // varies, as the last one does at the opening quote.
    std::string refusal;
};

TEST_F(InterchangeAafTest, ARefusedFileSaysInPlainWordsWhatItCannotReadAndWhy) {
    const RefusalCase cases[] = {
        {"MC_Audio_Pan.aaf",
         [](CompoundEntry& root) {
             CompoundEntry* group = HolderOf(root, [](const CompoundEntry& c) { return c.name == "Parameters-b03 index"; });
             ASSERT_NE(group, nullptr);
             // The XOR is sure to change the byte and leaves the stream's length as it was, so the
             // refusal comes from the key inside and not from a short read.
             Named(*group, "Parameters-b03 index")->bytes.back() ^= 0x5A;
         },
         "this AAF stores its effects in a way Tessaloom cannot read (element of \"Parameters-b03\" does not hold "
         "its key)"},
        {"PT_PCM_Internal.aaf",
         [](CompoundEntry& root) {
             CompoundEntry* essence = HolderOf(root, [](const CompoundEntry& c) { return c.name == "Data-2702"; });
             ASSERT_NE(essence, nullptr);
             std::string& props = Named(*essence, "properties")->bytes;
             // The length is given because the text holds zero bytes; without it the string would
             // end after "UD". The match is the letter U followed by "Data" with a zero byte after
             // each letter.
             const size_t mark = props.find(std::string("UD\0a\0t\0a\0", 9));
             ASSERT_NE(mark, std::string::npos);
             // Overwrites the U in front of the name, the mark that the reader then reports as an
             // unknown byte order.
             props[mark] = 'X';
         },
         "this AAF stores its embedded audio in a way Tessaloom cannot read (data stream 2702 of unknown byte "
         "order)"},
        {"MC_Fades.aaf",
         [](CompoundEntry& root) {
             CompoundEntry* sequence = HolderOf(root, [](const CompoundEntry& c) { return c.name == "Components-1001 index"; });
             ASSERT_NE(sequence, nullptr);
             // Three bytes are too few for a list of properties, so reading the sequence fails at
             // its very start.
             Named(*sequence, "properties")->bytes.resize(3);
         },
         "this AAF stores its tracks and clips in a way Tessaloom cannot read (properties of \""},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.file);
        CompoundEntry root;
        std::string error;
        ASSERT_TRUE(ReadCompoundFile(kInterchangeFolder + "/" + c.file, {}, &root, &error)) << error;
        // A failed ASSERT inside the lambda leaves only the lambda. The loop then goes on with an
        // undamaged tree, and the import that succeeds below is reported as well.
        c.damage(root);
        const std::string path = folder.Path(std::string("damaged ") + c.file);
        // The container is written anew around the damaged entry, so the file still opens as a
        // container and the failure comes from its AAF content.
        ASSERT_TRUE(WriteCompoundFile(path, root, kCompoundSmallSector, &error, &kAafFileKind512)) << error;
        AafImportSession session;
        EXPECT_FALSE(ImportAafSession(path, folder.Path("refused"), session));
        EXPECT_EQ(session.refusal.rfind(c.refusal, 0), 0u) << session.refusal;
        ASSERT_EQ(session.notes.size(), 2u);
        EXPECT_EQ(session.notes[1].rfind("the AAF reader refused the file: ", 0), 0u) << session.notes[1];
        // 33 is the length of the fixed text checked in the line above; what follows it is the
        // reader's reason, which the plain refusal must repeat. Both have to change together.
        EXPECT_NE(session.refusal.find(session.notes[1].substr(33)), std::string::npos) << "the reader's own reason";
    }
}

// A clip's fades as read: "in IN out OUT", an x after a crossfade.
std::string FadesOf(const AafImportClip& c) {
    return "in " + std::to_string(c.fadeIn) + (c.crossfadeIn ? "x" : "") + " out " + std::to_string(c.fadeOut) +
           (c.crossfadeOut ? "x" : "");
}

// The fades of one track's clips in order, a multichannel clip once.
std::vector<std::string> TrackFades(const AafImportSession& session, int32_t track) {
    std::vector<std::string> out;
    for (const AafImportClip& c : session.clips)
        if (c.trackIndex == track && c.channel < 1) out.push_back(FadesOf(c));
    return out;
}

TEST_F(InterchangeAafTest, FadesAndCrossfadesAreThoseTheOtherReadersList) {
    // As LibAAF lists them: a fade where a transition meets a filler, a
    // crossfade where it lies between two clips.
    AafImportSession mc;
    ASSERT_TRUE(ImportAafSession(kInterchangeFolder + "/MC_Fades.aaf", folder.Path("mc"), mc));
    // A crossfade appears on both clips it joins: "out 5x" on one is followed by "in 5x" on the
    // next. A side with no fade reads 0.
    EXPECT_EQ(TrackFades(mc, 0), (std::vector<std::string>{"in 5 out 5", "in 0 out 5x", "in 5x out 5x", "in 5x out 0"}));
    EXPECT_EQ(TrackFades(mc, 1), (std::vector<std::string>{"in 5 out 5"}));
    EXPECT_EQ(TrackFades(mc, 2), (std::vector<std::string>{"in 5 out 5", "in 5 out 5", "in 0 out 10x", "in 10x out 10x",
                                                           "in 10x out 0"}));
    AafImportSession premiere;
    ASSERT_TRUE(ImportAafSession(kInterchangeFolder + "/PR_Fades.aaf", folder.Path("pr"), premiere));
    EXPECT_EQ(TrackFades(premiere, 0),
              (std::vector<std::string>{"in 3 out 3", "in 3 out 3", "in 3 out 3", "in 0 out 10x", "in 10x out 11x",
                                        "in 11x out 10x", "in 10x out 0"}));
}

TEST_F(InterchangeAafTest, AMediaComposerReturnKeepsItsLevelsAndFadesOnThePlacedClips) {
    // The AAF is made by a script when the test runs, so without pyaaf2 the test is skipped and
    // does not fail.
    if (!aafimport::Pyaaf2Available()) GTEST_SKIP() << "pyaaf2 is not beside the checkout";
    const std::string media = folder.Path("Tone.wav");
    wavfixture::WavSpec fiveSeconds;
    fiveSeconds.frames = 48000 * 5;
    ASSERT_TRUE(wavfixture::WriteWav(media, fiveSeconds));
    const std::string aaf = folder.Path("mc fades.aaf");
    ASSERT_EQ(aafimport::RunPyaaf2Script("../aaf/make_returned_aaf.py", {"mcfades", aaf, media}), 0);

    AafImportSession session;
    ASSERT_TRUE(ImportAafSession(aaf, folder.Path("mc media"), session));
    ASSERT_EQ(session.clips.size(), 4u);
    // 2.511886 is +8 dB and 0.074989 about -22.5 dB. Stored in millionths, they are exact only to
    // that step, which is why the gains are compared within 1e-6.
    const double plus8 = 2.511886, minus22 = 0.074989;  // the levels, as the file stores them in millionths
    const double gains[] = {plus8, 1.0, minus22, minus22};
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(session.clips[i].gain, gains[i], 1e-6) << i;
    // A level written as automation with a single point does not move, so it must arrive as the
    // clip's gain and leave no points behind.
    for (const AafImportClip& c : session.clips) EXPECT_TRUE(c.gainPoints.empty()) << "one point is a constant";
    EXPECT_EQ(TrackFades(session, 0),
              (std::vector<std::string>{"in 5 out 5", "in 0 out 5x", "in 5x out 5x", "in 5x out 0"}));

    // Placed as clips: the plan has a place for their gains and fades, a crossfade as the two fades it is.
    const ReconformPlan plan = BuildReconformPlan(session, [](const std::string&, AafImportSession&) { return false; });
    // The callback given to the plan answers false for every name, so all four clips are placed as
    // plain clips and none as a restore group.
    ASSERT_EQ(plan.items.size(), 4u);
    // Five frames at 30000/1001 frames a second last 5 * 1001 / 30000 = 0.166833 s.
    const float frames5 = float(5 * 1001) / 30000.0f;
    // -1 stands where the clip has no fade on that side: the second clip reads "in 0" and the
    // fourth "out 0" in the list above.
    const float fadeIns[] = {frames5, -1.0f, frames5, frames5};
    const float fadeOuts[] = {frames5, frames5, frames5, -1.0f};
    for (size_t i = 0; i < 4; ++i) {
        const ReconformItem& item = plan.items[i];
        EXPECT_FALSE(item.isRestoreGroup);
        EXPECT_NEAR(item.clip.gain, gains[i], 1e-6) << i;
        EXPECT_NEAR(item.fadeInSec, fadeIns[i], 1e-6) << i;
        EXPECT_NEAR(item.fadeOutSec, fadeOuts[i], 1e-6) << i;
    }
    EXPECT_TRUE(plan.notCarried.empty());
}

TEST_F(InterchangeAafTest, AMutedClipIsKeptApartAndThePlanSaysItWasMuted) {
    // The editor muted the clip: silence is selected in its place and the clip kept beside it.
    AafImportSession session;
    ASSERT_TRUE(ImportAafSession(kInterchangeFolder + "/MC_Clip_Mute.aaf", folder.Path("mute"), session));
    // The muted clip must not also show up among the clips that sound, or it would be placed and
    // heard again.
    EXPECT_TRUE(session.clips.empty());
    ASSERT_EQ(session.mutedClips.size(), 1u);
    const AafImportClip& muted = session.mutedClips[0];
    EXPECT_EQ(muted.trackIndex, 0);
    EXPECT_EQ(muted.length, 30);
    // Zero on the track's own clock, which the warning below repeats as 0.000 s.
    EXPECT_EQ(muted.timelineStart - SecondsToSamples(session.startSeconds, muted.editRate), 0);
    EXPECT_EQ(muted.sourceName, "1000hz-18dbs16b44.1k.wav");

    // A muted clip yields no item, only a warning with its name and time, so the user learns what
    // was left out.
    const ReconformPlan plan = BuildReconformPlan(session, [](const std::string&, AafImportSession&) { return false; });
    EXPECT_TRUE(plan.items.empty());
    ASSERT_EQ(plan.warnings.size(), 1u);
    EXPECT_EQ(plan.warnings[0].rfind("muted in the returned session, not restored: \"", 0), 0u) << plan.warnings[0];
    EXPECT_NE(plan.warnings[0].find(" at 0.000 s"), std::string::npos) << plan.warnings[0];
}

}  // namespace
