/*
 * Runs whole imports of small AAF files and checks where each clip's media comes from: a linked
 * file found on disk, or embedded essence written out to a media folder. Most tests build a file
 * from sources, master mobs and clips, import it through the fixture, then compare the clips'
 * paths, offsets and names and the list of notes. Clips come back in the order they were placed,
 * and the checks index them that way. Storage and failure hooks are state shared by the whole
 * process, so the fixture sets them before each test and clears them after it. Two tests take
 * their files from a pyaaf2 script and are skipped without it.
 */
#include "aaf/AafClipSources.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "aaf/AafEssenceMobs.h"
#include "aaf/AafImportFixture.h"
#include "aaf/AafSessionImport.h"
#include "aaf/sdk/AafStorageFile.h"
#include "core/FileUtil.h"
#include "core/TextUtil.h"

namespace clipsources {

namespace fs = std::filesystem;
using aafimport::AafFixtureFile;
using aafimport::Piece;
using aafimport::TempFolder;
using Source = AafFixtureFile::Source;

// Makes the missing parent folders too, so a test can lay out a tree by naming its files. The
// default content is no real audio, which is enough where a test looks at the path found. A failed
// assertion leaves this helper but not the test that called it.
void Touch(const std::string& path, const std::string& bytes = "x") {
    fs::create_directories(fs::u8path(path).parent_path());
    ASSERT_TRUE(WriteFileAtomically(path, bytes)) << path;
}

// A 16-bit WAV (or another container) of frames frames written by libsndfile, as bytes.
std::string WavBytes(const std::string& scratch, int channels, int frames, int container = SF_FORMAT_WAV) {
    SF_INFO info{};
    // When writing, libsndfile takes the format from this struct, so rate, channels and format
    // have to be set before the open.
    info.samplerate = 44100;
    info.channels = channels;
    info.format = container | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(scratch.c_str(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr);
    std::vector<short> samples(size_t(channels) * frames);
    // A ramp that wraps: sample 885 is 32745, sample 886 would be 32782 and becomes -32754.
    // Neighbouring samples differ, so a shifted or byte-swapped copy does not compare equal.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = short(i * 37);
    sf_writef_short(f, samples.data(), frames);
    // Closing completes the header's sizes, so the file has to be closed before its bytes are read
    // back.
    sf_close(f);
    std::string bytes;
    EXPECT_TRUE(ReadWholeFile(scratch, &bytes));
    fs::remove(scratch);
    return bytes;
}

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// A frame count of -1 stands for a file that could not be opened, which keeps it apart from a
// readable sound of 0 frames.
struct SoundInfo {
    int channels = 0, rate = 0;
    int64_t frames = -1;
};
SoundInfo ReadSound(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    sf_close(f);
    return {info.channels, info.samplerate, info.frames};
}

class AafClipSourcesTest : public ::testing::Test {
protected:
    // Has to run before a fixture file is saved or an import opens one, as both work on the
    // storage installed here.
    void SetUp() override {
        SetAafFailureHook({});
        InstallAafFileStorage();
    }
    // Clears the hooks even when a test stopped at a failed assertion between setting a failure
    // hook and resetting it; otherwise the next test would inherit the failing calls.
    void TearDown() override {
        SetAafFailureHook({});
        SetAafStorageHooks({});
    }
    TempFolder folder{"aaf_clip_sources"};
    std::string Path(const std::string& name) const { return folder.Path(name); }
    // Lies beside the folders the tests save their AAFs in, not below them, so essence written
    // here is outside the tree searched for linked media. Nothing creates it in advance.
    std::string Media() const { return Path("media"); }

    // Writes path with one sound slot of clips, one per mob id (built by make), and imports it.
    AafImportSession Import(const std::string& path,
                            const std::function<std::vector<Piece>(AafFixtureFile&)>& make) {
        fs::create_directories(fs::u8path(path).parent_path());
        {
            // The inner block ends the writer's life before the import opens the same path.
            AafFixtureFile f(path);
            // The pieces go into one sequence on one slot, so a clip's position in the returned
            // vector is also its index in the session, with fillers not counted.
            f.Slot(f.Composition(u"Returned").Get(), f.Sequence(make(f)), u"FX");
            EXPECT_TRUE(f.Save());
        }
        AafImportSession session;
        // A clip whose media is missing does not fail the import: it comes back with an empty
        // path, mostly with a note, which is what the tests examine.
        EXPECT_TRUE(ImportAafSession(path, Media(), session));
        return session;
    }
    // Counts exact matches of the whole text, so a changed wording shows up as a count of 0.
    static size_t Count(const std::vector<std::string>& notes, const std::string& note) {
        return size_t(std::count(notes.begin(), notes.end(), note));
    }
};

TEST(AafLocatorTest, LocatorsBecomeLocalPathsAndNetworkOnesAreKnown) {
    struct Case {
        const char* locator;
        const char* local;
        bool network;
    };
    // A drive letter loses the slash before it, "localhost" is dropped, and another host stays as
    // the first folder of the path. Escapes are decoded once, so "%2F" becomes a slash, and an
    // incomplete or non-hexadecimal one such as "%2" or "%zz" stays as written. "c%3a" in the
    // host's place is a drive, not a server, yet keeps a slash in front: "/c:/x.wav".
    const Case cases[] = {
        {"file:///C:/Audio/a%20b.wav", "C:/Audio/a b.wav", false},
        {"file:///Volumes/Media/x.wav", "/Volumes/Media/x.wav", false},
        {"FILE:///Volumes/Media/x.wav", "/Volumes/Media/x.wav", false},
        {"file://localhost/Users/a.wav", "/Users/a.wav", false},
        {"file://server/share/x.wav", "/server/share/x.wav", true},
        {"\\\\server\\share\\x.wav", "\\\\server\\share\\x.wav", true},
        {"//server/share/x.wav", "//server/share/x.wav", true},
        {"file://c%3a/x.wav", "/c:/x.wav", false},
        {"file://C:/x.wav", "C:/x.wav", false},
        {"smb://server/x.wav", "smb://server/x.wav", true},
        {"Audio Files/a%2Fb.wav", "Audio Files/a/b.wav", false},
        {"odd%2", "odd%2", false},
        {"odd%zz.wav", "odd%zz.wav", false},
    };
    for (const Case& c : cases) {
        const std::string local = LocatorToPath(c.locator);
        EXPECT_EQ(local, c.local) << c.locator;
        // The check takes both forms because the converted path can hide the host:
        // "/server/share/x.wav" alone reads like a local path.
        EXPECT_EQ(IsNetworkLocator(c.locator, local), c.network) << c.locator;
    }
}

TEST_F(AafClipSourcesTest, LocatorsLeadToMediaBesideTheAafByPathNameAndIndex) {
    const std::string aaf = Path("returned/session.aaf");
    const std::string dir = Path("returned");
    Touch(dir + "/a b.wav");
    Touch(dir + "/x.wav");
    Touch(dir + "/Audio Files/y.wav");
    Touch(dir + "/Media/z.wav");
    Touch(dir + "/sub/rel.wav");
    // The locator asks for "deep.wav", so this file is found only by a search through subfolders
    // that ignores case.
    Touch(dir + "/one/two/DEEP.WAV");
    // This and the next file mark the depth limit: four folders below the AAF's is still searched,
    // five is not.
    Touch(dir + "/1/2/3/4/FOUR.WAV");
    Touch(dir + "/1/2/3/4/5/FIVE.WAV");
    struct Case {
        const char16_t* locator;
        std::string media;  // relative to the AAF's folder; empty: not found
    };
    const std::vector<Case> cases = {
        {u"file:///C:/Audio/a%20b.wav", "a b.wav"},
        {u"file:///Volumes/Media/x.wav", "x.wav"},
        {u"file://server/share/y.wav", "Audio Files/y.wav"},
        {u"\\\\server\\share\\x.wav", "x.wav"},
        {u"file://c%3a/z.wav", "Media/z.wav"},
        {u"sub/rel.wav", "sub/rel.wav"},
        {u"file:///elsewhere/deep.wav", "one/two/DEEP.WAV"},
        {u"file:///elsewhere/four.wav", "1/2/3/4/FOUR.WAV"},
        {u"file:///elsewhere/five.wav", ""},
    };
    const AafImportSession s = Import(aaf, [&](AafFixtureFile& f) {
        std::vector<Piece> clips;
        for (const Case& c : cases) {
            Source spec;
            // Naming the source after its locator lets the notes, which quote the source's name,
            // be told apart by locator.
            spec.name = c.locator;
            spec.locators = {c.locator};
            clips.push_back(f.ClipOf(f.MasterOver(u"clip", spec), 100));
        }
        return clips;
    });
    ASSERT_EQ(s.clips.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string want = cases[i].media.empty() ? "" : dir + "/" + cases[i].media;
        EXPECT_EQ(s.clips[i].mediaPath, want) << i;
        EXPECT_FALSE(s.clips[i].embedded) << i;
    }
    // Two locators name a server, the URL for y.wav and the backslash path for x.wav, yet one note
    // is expected. The "c%3a" URL does not count as a network location.
    EXPECT_EQ(Count(s.notes, "media locators point at a network location - not followed; media looked for beside "
                             "the AAF only"),
              1u)
        << "once per import";
    const std::string five = "\"file:///elsewhere/five.wav\"";
    EXPECT_EQ(Count(s.notes, "external media for " + five + " not found near its locator path or the AAF"), 1u);
    EXPECT_EQ(Count(s.notes, "no essence data for embedded mob " + five), 1u) << "the second note of that source";
    // One network note and two for the file that lies too deep; the eight clips that found their
    // media add none.
    EXPECT_EQ(s.notes.size(), 3u);
}

// Sets up several ways out of the AAF's folder: parent steps, a linked folder, a linked file, and
// absolute paths to files that are no audio. The same clips are imported twice, first with no
// x.wav beside the AAF and then with one, to show that a refused path falls back to a search by
// file name inside the folder.
TEST_F(AafClipSourcesTest, RelativePathsFromTheFileAreOpenedOnlyInsideTheAafsFolder) {
    const std::string dir = Path("confined");
    const std::string outside = Path("outside");
    Touch(outside + "/x.wav", "outside");
    Touch(outside + "/evil.wav", "outside");
    Touch(outside + "/notes.txt", "outside");
    // Makes the folder "deeper" exist. Without it the system could not resolve
    // "deeper/../../outside/x.wav", and that locator would fail for the wrong reason.
    Touch(dir + "/deeper/keep.txt");
    // "linked/x.wav" contains no parent step and still ends outside, so looking at the text of the
    // path is not enough to refuse it.
    fs::create_directory_symlink(outside, dir + "/linked");
    fs::create_symlink(outside + "/evil.wav", dir + "/evil.wav");
    fs::create_symlink(outside + "/notes.txt", outside + "/notes.wav");
    const std::vector<std::u16string> locators = {u"../../outside/x.wav", u"../outside/x.wav",
                                                  u"deeper/../../outside/x.wav", u"linked/x.wav"};
    // Absolute paths lead anywhere, but only to audio files: not to a text
    // file, nor to one behind a link that only its name makes audio.
    const std::vector<std::u16string> notAudio = {Utf8ToUtf16(outside + "/notes.txt"),
                                                  u"file://" + Utf8ToUtf16(outside + "/notes.wav")};
    // Places the clips in a fixed order: four relative locators at 0 to 3, two non-audio paths at
    // 4 and 5, and the linked file last. The checks below rely on that order.
    auto build = [&](AafFixtureFile& f) {
        std::vector<Piece> clips;
        for (const auto* list : {&locators, &notAudio}) {
            for (const std::u16string& l : *list) {
                Source spec;
                spec.name = l;
                spec.locators = {l};
                clips.push_back(f.ClipOf(f.MasterOver(u"clip", spec), 100));
            }
        }
        Source evil;
        evil.name = u"evil";
        evil.locators = {u"evil.wav"};
        clips.push_back(f.ClipOf(f.MasterOver(u"clip", evil), 100));
        return clips;
    };
    // 4 + 2 + 1 = 7 clips.
    const size_t count = locators.size() + notAudio.size() + 1;
    // Nothing of that name beside the AAF: nothing outside is taken instead.
    AafImportSession s = Import(dir + "/first.aaf", build);
    ASSERT_EQ(s.clips.size(), count);
    for (const AafImportClip& c : s.clips) EXPECT_EQ(c.mediaPath, "") << c.sourceName;

    // With x.wav beside the AAF, that one is used.
    Touch(dir + "/x.wav", "inside");
    s = Import(dir + "/second.aaf", build);
    ASSERT_EQ(s.clips.size(), count);
    // Each of the four locators ends in x.wav, so each now finds the inside file by name, not the
    // one its path points to.
    for (size_t i = 0; i < locators.size(); ++i) EXPECT_EQ(s.clips[i].mediaPath, dir + "/x.wav") << i;
    EXPECT_EQ(s.clips.back().mediaPath, "") << "a link beside the AAF to a file outside it";
}

TEST_F(AafClipSourcesTest, AnAafMovedAwayFromItsMediaFindsThemByTheirAbsoluteFileUrls) {
    // The program's own locators: file URLs, percent-encoded UTF-8, here of a non-ASCII folder.
    const std::string media = Path("Mischung \xC3\x9C" "berspielung/Audio Files");
    Touch(media + "/T\xC3\xBCr zu.wav", WavBytes(Path("scratch.wav"), 1, 100));
    Touch(media + "/Regen.aif", "FORM");
    // This is where the AAF is supposed to have been written. It is passed to the URL builder and
    // no file is made there.
    const std::string written = Path("Mischung \xC3\x9C" "berspielung/Mix.aaf");
    // The media folder is not below this one, so a search around the imported AAF cannot find the
    // files; the absolute URL has to lead to them.
    const std::string moved = Path("returns/Mix.aaf");
    std::vector<std::string> urls;
    for (const char* name : {"T\xC3\xBCr zu.wav", "Regen.aif"}) urls.push_back(EssenceLocatorUrl(media + "/" + name, written));
    // "%C3%BC" is the two-byte UTF-8 form of the u with umlaut, which shows that bytes are
    // escaped, not code points.
    ASSERT_NE(urls[0].find("%C3%BC"), std::string::npos) << urls[0];
    ASSERT_EQ(urls[0].rfind("file://", 0), 0u) << urls[0];
    const AafImportSession s = Import(moved, [&](AafFixtureFile& f) {
        std::vector<Piece> clips;
        for (const std::string& url : urls) {
            Source spec;
            spec.name = u"source";
            spec.locators = {Utf8ToUtf16(url)};
            clips.push_back(f.ClipOf(f.MasterOver(u"clip", spec), 100));
        }
        return clips;
    });
    ASSERT_EQ(s.clips.size(), 2u);
    EXPECT_EQ(s.clips[0].mediaPath, media + "/T\xC3\xBCr zu.wav");
    EXPECT_EQ(s.clips[1].mediaPath, media + "/Regen.aif");
    // The message after a check is evaluated when the check fails, so front() is not reached on an
    // empty list.
    EXPECT_TRUE(s.notes.empty()) << s.notes.front();
}

// A source named "a source" whose locator names a.wav, made in dir.
Source SourceOfAWav(const std::string& dir) {
    Touch(dir + "/a.wav");
    Source a;
    a.name = u"a source";
    // A bare file name, so it resolves only when the AAF is saved in the same folder as a.wav.
    a.locators = {u"a.wav"};
    return a;
}

// Follows clips through one or two master mobs down to a source. The starts along the way add up,
// and the clip's name comes from the first master met unless one in the chain has a print
// reference: "~QX" followed by at least 8 characters.
TEST_F(AafClipSourcesTest, ChainsSumTheirStartsAndKeepAPrintReferenceName) {
    const std::string dir = Path("chains");
    const Source a = SourceOfAWav(dir);
    const AafImportSession s = Import(dir + "/chain.aaf", [&](AafFixtureFile& f) {
        const AafMobId source = f.SourceMob(a);
        const AafMobId printed = f.Master(u"Boom ~QXab12cdef v2", f.ClipOf(source, 500, 1000));
        const AafMobId plain = f.Master(u"Boom", f.ClipOf(printed, 500, 100));
        // Four characters follow the marker here, so this name does not count as a reference, and
        // the outer master's "Hit" wins.
        const AafMobId shortRef = f.Master(u"Boom ~QXab12", f.ClipOf(source, 500, 7));
        const AafMobId plain2 = f.Master(u"Hit", f.ClipOf(shortRef, 500, 3));
        return std::vector<Piece>{f.ClipOf(plain, 500, 10), f.ClipOf(plain2, 500, 1), f.ClipOf(source, 500, 4)};
    });
    ASSERT_EQ(s.clips.size(), 3u);
    // The clip starts at 10, the outer master's clip at 100, the inner one's at 1000: 10 + 100 +
    // 1000 = 1110.
    EXPECT_EQ(s.clips[0].sourceOffset, 1110);
    EXPECT_EQ(s.clips[0].clipName, "Boom ~QXab12cdef v2");
    EXPECT_EQ(s.clips[0].sourceName, "a source");
    EXPECT_EQ(s.clips[0].mediaPath, dir + "/a.wav");
    // 1 + 3 + 7 = 11.
    EXPECT_EQ(s.clips[1].sourceOffset, 11);
    EXPECT_EQ(s.clips[1].clipName, "Hit") << "fewer than 8 characters after the marker";
    // The third reaches the cached source: the first clip's name is kept for it.
    EXPECT_EQ(s.clips[2].sourceOffset, 4);
    EXPECT_EQ(s.clips[2].clipName, "Boom ~QXab12cdef v2");
    EXPECT_EQ(s.clips[2].mediaPath, dir + "/a.wav");
    EXPECT_TRUE(s.notes.empty());
}

// Clips here refer to composition mobs instead of masters. The import has to find the piece that
// plays at the clip's start, look inside a gain effect where one surrounds it, and go on from
// there to the media.
TEST_F(AafClipSourcesTest, SubclipsLeadThroughTheirClipGainsToTheClipPlayingAtTheirPosition) {
    const std::string dir = Path("subclips");
    const Source a = SourceOfAWav(dir);
    const AafImportSession s = Import(dir + "/subclips.aaf", [&](AafFixtureFile& f) {
        // Starts at 0, so the master adds nothing to the offsets below.
        const AafMobId master = f.Master(u"Door", f.ClipOf(f.SourceMob(a), 1000));
        // An editor's subclip keeps the clip's level as an effect around it.
        auto gained = f.Composition(u"Door.Sub.01");
        f.Slot(gained.Get(), f.Gain(f.ClipOf(master, 100, 30), 100, 1, 2), u"S");
        // A subclip of two pieces, the second under a gain after a filler.
        auto pieces = f.Composition(u"Door.Sub.02");
        // The pieces cover positions 0 to 19, a filler 20 to 24, and the gained clip 25 to 74.
        f.Slot(pieces.Get(),
               f.Sequence({f.ClipOf(master, 20, 100), f.Filler(5), f.Gain(f.ClipOf(master, 50, 30), 50, 1, 2)}), u"S");
        AafMobId gainedId, piecesId;
        // AAF calls return a result code in which negative values are failures, hence the
        // comparison with 0.
        EXPECT_GE(gained->GetMobID(&gainedId), 0);
        EXPECT_GE(pieces->GetMobID(&piecesId), 0);
        return std::vector<Piece>{f.ClipOf(gainedId, 100), f.ClipOf(piecesId, 10, 3), f.ClipOf(piecesId, 10, 32)};
    });
    ASSERT_EQ(s.clips.size(), 3u);
    for (const AafImportClip& c : s.clips) EXPECT_EQ(c.mediaPath, dir + "/a.wav");
    // The clip starts at 0 in the subclip, whose inner clip starts at 30.
    EXPECT_EQ(s.clips[0].sourceOffset, 30);
    EXPECT_EQ(s.clips[1].sourceOffset, 103) << "3 into the first piece";
    // Position 32 less 20 for the first piece and 5 for the filler is 7, and the second piece
    // starts at 30 in the master: 30 + 7 = 37.
    EXPECT_EQ(s.clips[2].sourceOffset, 37) << "7 into the second piece, past the filler";
    EXPECT_TRUE(s.notes.empty()) << s.notes.front();
}

// The samples of a sound file's first channel, as libsndfile decodes them.
std::vector<short> Samples(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    // Two unreadable files would both give an empty list and compare equal, so the tests that
    // compare samples check the frame count as well.
    if (!f) return {};
    // The read below counts frames, not values, so the buffer needs one value per channel for each
    // frame: 300 stereo frames take 600.
    std::vector<short> samples(size_t(info.frames * info.channels));
    sf_readf_short(f, samples.data(), info.frames);
    sf_close(f);
    return samples;
}

TEST_F(AafClipSourcesTest, AiffMediaIsFoundWhenLinkedAndWrittenOutWhenEmbedded) {
    if (!aafimport::Pyaaf2Available()) GTEST_SKIP() << "pyaaf2 is not beside the checkout";
    const std::string dir = Path("aiff");
    const std::string aif = dir + "/Door.aif";
    Touch(aif, WavBytes(Path("scratch.aif"), 1, 4410, SF_FORMAT_AIFF));
    // The script gets the path of the AAF to write and that of the AIFF. The file it makes holds
    // two clips of that sound, the first linked and the second embedded.
    ASSERT_EQ(aafimport::RunPyaaf2Script("make_returned_aaf.py", {"aiff", dir + "/door.aaf", aif}), 0);
    AafImportSession s;
    ASSERT_TRUE(ImportAafSession(dir + "/door.aaf", Media(), s));
    ASSERT_EQ(s.clips.size(), 2u);
    EXPECT_EQ(s.clips[0].mediaPath, aif);
    EXPECT_FALSE(s.clips[0].embedded);
    const AafImportClip& inside = s.clips[1];
    EXPECT_TRUE(inside.embedded);
    // The source's name gives the file name and the essence's container the extension, so AIFF
    // essence does not end up in a .wav.
    EXPECT_EQ(inside.mediaPath, Media() + "/Door inside.aif");
    EXPECT_EQ(inside.sourceOffset, 5);
    const SoundInfo info = ReadSound(inside.mediaPath);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.rate, 44100);
    EXPECT_EQ(info.frames, 4410);
    // Compares decoded samples, so a header laid out differently would not matter, but changed or
    // shifted audio would.
    EXPECT_EQ(Samples(inside.mediaPath), Samples(aif));
    EXPECT_TRUE(s.notes.empty()) << s.notes.front();
}

TEST_F(AafClipSourcesTest, RawAiffEssenceIsWrappedInItsSummary) {
    // The samples alone inside the file, described by the AIFF header a descriptor keeps.
    const std::string aiffBytes = WavBytes(Path("scratch.aif"), 2, 300, SF_FORMAT_AIFF);
    const size_t sound = aiffBytes.find("SSND");
    const size_t comm = aiffBytes.find("COMM");
    ASSERT_NE(sound, std::string::npos);
    ASSERT_NE(comm, std::string::npos);
    // Everything from the start of the file to the end of the COMM chunk: 8 bytes of chunk id and
    // size and an 18-byte body. The SSND chunk is left out, as a descriptor keeps the format and
    // not the sound.
    const std::vector<uint8_t> summary(aiffBytes.begin(), aiffBytes.begin() + comm + 8 + 18);
    // The SSND chunk opens with its id, size, offset and block size, 4 bytes each, so the samples
    // start 16 bytes in.
    const size_t samplesAt = sound + 16;
    // 300 frames of two 16-bit channels are 1200 bytes. The check proves that no chunk or padding
    // follows the samples, so the rest of the file can be taken as pure audio.
    ASSERT_EQ(aiffBytes.size() - samplesAt, 300u * 4);
    // Builds the source mob by hand through the AAF interfaces, because an AIFC descriptor with
    // its own summary is needed here. The descriptor goes onto the mob, the mob into the header,
    // and the essence data is tied to the mob before its bytes are written.
    const AafImportSession s = Import(Path("raw aiff/raw.aaf"), [&](AafFixtureFile& f) {
        auto mob = f.Create<IAAFMob>(AUID_AAFSourceMob, IID_IAAFMob);
        EXPECT_GE(mob->SetName(u"Rain"), 0);
        auto source = AafFixtureFile::As<IAAFSourceMob>(mob.Get(), IID_IAAFSourceMob);
        auto descriptor = f.Create<IAAFEssenceDescriptor>(AUID_AAFAIFCDescriptor, IID_IAAFEssenceDescriptor);
        auto aifc = AafFixtureFile::As<IAAFAIFCDescriptor>(descriptor.Get(), IID_IAAFAIFCDescriptor);
        EXPECT_GE(aifc->SetSummary(uint32_t(summary.size()), summary.data()), 0);
        EXPECT_GE(source->SetEssenceDescriptor(descriptor.Get()), 0);
        EXPECT_GE(f.context.header->AddMob(mob.Get()), 0);
        auto data = f.Create<IAAFEssenceData>(AUID_AAFEssenceData, IID_IAAFEssenceData);
        EXPECT_GE(data->Initialize(source.Get()), 0);
        uint32_t written = 0;
        EXPECT_GE(data->Write(uint32_t(aiffBytes.size() - samplesAt),
                              reinterpret_cast<const uint8_t*>(aiffBytes.data() + samplesAt), &written),
                  0);
        EXPECT_GE(f.context.header->AddEssenceData(data.Get()), 0);
        AafMobId id;
        EXPECT_GE(mob->GetMobID(&id), 0);
        return std::vector<Piece>{f.ClipOf(f.Master(u"Rain", f.ClipOf(id, 300)), 300)};
    });
    ASSERT_EQ(s.clips.size(), 1u);
    EXPECT_EQ(s.clips[0].mediaPath, Media() + "/Rain.aif");
    const std::string scratch = Path("original.aif");
    // The helper removed its scratch file after reading it, so the bytes are written out again to
    // have a reference to decode.
    Touch(scratch, aiffBytes);
    EXPECT_EQ(Samples(s.clips[0].mediaPath), Samples(scratch));
    EXPECT_EQ(ReadSound(s.clips[0].mediaPath).frames, 300);
    EXPECT_TRUE(s.notes.empty()) << s.notes.front();
}

TEST_F(AafClipSourcesTest, EveryTopLevelCompositionIsReadFromItsOwnStartAndNamed) {
    if (!aafimport::Pyaaf2Available()) GTEST_SKIP() << "pyaaf2 is not beside the checkout";
    const std::string dir = Path("reels");
    Touch(dir + "/Rain.wav", WavBytes(Path("scratch.wav"), 1, 4410));
    ASSERT_EQ(aafimport::RunPyaaf2Script("make_returned_aaf.py", {"reels", dir + "/reels.aaf", dir + "/Rain.wav"}), 0);
    AafImportSession s;
    ASSERT_TRUE(ImportAafSession(dir + "/reels.aaf", Media(), s));
    EXPECT_EQ(s.sessionName, "Reel 1");
    EXPECT_EQ(s.trackNames, (std::vector<std::string>{"Reel 1 A1", "Reel 2 A1"}));
    // The session starts where the first reel does, one hour in.
    EXPECT_DOUBLE_EQ(s.startSeconds, 3600.0);
    std::vector<std::string> got;
    for (const AafImportClip& c : s.clips) {
        // Packs track, start and length into one string, such as "0@90000+10", so a single
        // comparison covers the whole timeline and prints readably.
        got.push_back(std::to_string(c.trackIndex) + "@" + std::to_string(c.timelineStart) + "+" +
                      std::to_string(c.length));
        EXPECT_EQ(c.mediaPath, dir + "/Rain.wav");
        EXPECT_EQ(c.sourceOffset, 5);
        EXPECT_EQ(c.editRate, 25.0);
    }
    // Each reel from its own start: one hour and two hours in, at 25 frames a second.
    EXPECT_EQ(got, (std::vector<std::string>{"0@90000+10", "0@90020+10", "1@180000+10", "1@180030+10", "1@180060+10"}));
    EXPECT_EQ(s.notes, std::vector<std::string>{"this AAF holds 2 top-level compositions, all read: \"Reel 1\" "
                                                "(2 clip(s)), \"Reel 2\" (3 clip(s))"});
}

TEST_F(AafClipSourcesTest, BrokenChainsKeepTheirClipsWithANote) {
    const std::string dir = Path("broken");
    Touch(dir + "/a.wav");
    Source a;
    a.name = u"a";
    a.locators = {u"a.wav"};
    // Builds a source with the given number of masters stacked on it and a clip starting at 5 on
    // top. Reaching the source takes one reference more than there are masters: 7 masters need 8
    // references, the most that are followed, and 8 masters need 9.
    auto chainOf = [&](AafFixtureFile& f, int masters) {
        AafMobId id = f.SourceMob(a);
        for (int i = 0; i < masters; ++i) id = f.Master(u"m", f.ClipOf(id, 100));
        return f.ClipOf(id, 100, 5);
    };
    const AafImportSession s = Import(dir + "/broken.aaf", [&](AafFixtureFile& f) {
        // After the two deep chains come three breaks: a master whose slot number 2 is not the one
        // its clip asks for, a fresh mob ID that belongs to nothing in the file, and a master that
        // holds a filler instead of a clip.
        return std::vector<Piece>{
            chainOf(f, 7),
            chainOf(f, 8),
            f.ClipOf(f.Master(u"m", f.ClipOf(f.SourceMob(a), 100), 2), 100),
            f.ClipOf(MakeAafMobId(), 100, 9),
            f.ClipOf(f.Master(u"m", f.Filler(100)), 100),
        };
    });
    ASSERT_EQ(s.clips.size(), 5u) << "every clip is kept";
    EXPECT_EQ(s.clips[0].mediaPath, dir + "/a.wav") << "the eighth reference reaches the source";
    EXPECT_EQ(s.clips[1].mediaPath, "");
    // A clip whose chain fails still keeps its own start, here 5 and below 9.
    EXPECT_EQ(s.clips[1].sourceOffset, 5);
    EXPECT_EQ(s.clips[3].sourceOffset, 9);
    for (size_t i = 1; i < 5; ++i) EXPECT_EQ(s.clips[i].mediaPath, "") << i;
    // The notes follow the order of the clips; the first clip reached its media and adds none.
    EXPECT_EQ(s.notes, (std::vector<std::string>{"mob chain deeper than 8 hops - gave up",
                                                 "mob chain broke at a missing slot",
                                                 "a clip references a mob outside this file - essence unresolved",
                                                 "mob chain ended without a source clip"}));
}

// Covers four ways embedded essence can be described: a complete RIFF file, raw samples with a
// WAVE summary, raw samples with a sound descriptor, and raw samples with no format at all. The
// last falls back to default settings.
TEST_F(AafClipSourcesTest, EmbeddedEssenceIsWrittenOutAsWav) {
    const std::string wav = WavBytes(Path("scratch.wav"), 2, 3000);
    // 12000 bytes divide evenly by the 3, 4 and 6 bytes a frame takes in the raw cases below.
    std::vector<uint8_t> raw(12000);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t(i * 7);
    // The header is made for 0 bytes of sound, so its size fields are wrong for this essence until
    // the import fills them in.
    const std::array<uint8_t, kAafWaveSummaryBytes> summary = AafWaveSummary(0, 48000);
    Source riff, summarised, sound, bare;
    riff.name = u"riff";
    riff.embedded = true;
    riff.essence = Bytes(wav);
    summarised.name = u"summary";
    summarised.summary.assign(summary.begin(), summary.end());
    summarised.embedded = true;
    summarised.essence = raw;
    // The rate is a fraction, 88200/2, and has to be divided out to 44100.
    sound = AafFixtureFile::EmbeddedPcm(u"sound", 2, 16, {88200, 2}, raw);
    bare.name = u"bare";
    bare.embedded = true;
    bare.essence = raw;
    const AafImportSession s = Import(Path("embedded/e.aaf"), [&](AafFixtureFile& f) {
        return std::vector<Piece>{f.ClipOf(f.MasterOver(u"c", riff), 10), f.ClipOf(f.MasterOver(u"c", summarised), 10),
                                  f.ClipOf(f.MasterOver(u"c", sound), 10), f.ClipOf(f.MasterOver(u"c", bare), 10)};
    });
    ASSERT_EQ(s.clips.size(), 4u);
    for (const AafImportClip& c : s.clips) {
        EXPECT_TRUE(c.embedded) << c.sourceName;
        EXPECT_EQ(c.mediaPath, Media() + "/" + c.sourceName + ".wav");
    }
    std::string written;
    ASSERT_TRUE(ReadWholeFile(s.clips[0].mediaPath, &written));
    EXPECT_EQ(written, wav) << "RIFF essence goes out unchanged";
    struct Want {
        int channels, rate;
        int64_t frames;
    };
    // The 12000 raw bytes give 4000 frames at 3 bytes (mono, 24 bits), 3000 at 4 bytes (stereo, 16
    // bits) and 2000 at 6 bytes (stereo, 24 bits, the default at 48000 Hz).
    const Want wants[] = {{2, 44100, 3000}, {1, 48000, 4000}, {2, 44100, 3000}, {2, 48000, 2000}};
    for (size_t i = 0; i < 4; ++i) {
        const SoundInfo info = ReadSound(s.clips[i].mediaPath);
        EXPECT_EQ(info.channels, wants[i].channels) << i;
        EXPECT_EQ(info.rate, wants[i].rate) << i;
        EXPECT_EQ(info.frames, wants[i].frames) << i;
    }
    ASSERT_TRUE(ReadWholeFile(s.clips[1].mediaPath, &written));
    ASSERT_EQ(written.size(), kAafWaveSummaryBytes + raw.size());
    // A RIFF header keeps the file size less its first 8 bytes at byte 4, and this layout has the
    // size of the sound at byte 40. Both show that the summary was corrected, not copied as it
    // was.
    EXPECT_EQ(GetLE(reinterpret_cast<const uint8_t*>(written.data()) + 4, 4), written.size() - 8);
    EXPECT_EQ(GetLE(reinterpret_cast<const uint8_t*>(written.data()) + 40, 4), raw.size());
    EXPECT_EQ(written.substr(kAafWaveSummaryBytes), std::string(raw.begin(), raw.end()));
    // The complete RIFF file and the summarised essence need no wrapping, so they leave no note.
    EXPECT_EQ(s.notes, (std::vector<std::string>{
                           "embedded \"sound\": no RIFF summary - wrapped raw PCM from the sound descriptor",
                           "embedded \"bare\": no RIFF summary - wrapped raw PCM from the sound descriptor"}));
}

// Names from the file may contain path separators and may repeat. Slash, backslash and colon each
// become an underscore, and a name already taken gets a number, while two clips of the same source
// mob share one written file.
TEST_F(AafClipSourcesTest, EssenceFileNamesAreCleanedAndNeverReused) {
    std::vector<uint8_t> raw(600, 1);
    auto source = [&](const char16_t* name) {
        Source spec;
        spec.name = name;
        spec.embedded = true;
        spec.essence = raw;
        return spec;
    };
    // A dangling link holds its name: nothing is written through it.
    fs::create_directories(Media());
    // A check that follows links would report this name as free, because the link's target does
    // not exist, and writing would then create "nowhere".
    fs::create_symlink(Path("nowhere"), Media() + "/a_b_c_1.wav");
    const AafImportSession s = Import(Path("names/n.aaf"), [&](AafFixtureFile& f) {
        // Made once and used by two clips, so both refer to the same mob; the other x.wav source
        // is a separate mob with the same name.
        const AafMobId twice = f.MasterOver(u"c", source(u"x.wav"));
        return std::vector<Piece>{f.ClipOf(f.MasterOver(u"c", source(u"a/b:c")), 10),
                                  f.ClipOf(f.MasterOver(u"c", source(u"a/b:c")), 10),
                                  f.ClipOf(f.MasterOver(u"c", source(u"a\\b:c")), 10),
                                  f.ClipOf(twice, 10),
                                  f.ClipOf(f.MasterOver(u"c", source(u"x.wav")), 10),
                                  f.ClipOf(twice, 10)};
    });
    ASSERT_EQ(s.clips.size(), 6u);
    // Three different names clean up to "a_b_c", and number 1 is held by the link, so they get no
    // number, 2 and 3. A name that already ends in .wav gets no second extension, but the number
    // goes behind the whole name: "x.wav_1.wav".
    const std::vector<std::string> names = {"a_b_c.wav", "a_b_c_2.wav", "a_b_c_3.wav",
                                            "x.wav",     "x.wav_1.wav", "x.wav"};
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(s.clips[i].mediaPath, Media() + "/" + names[i]) << i;
    EXPECT_TRUE(s.clips[4].embedded);
    EXPECT_FALSE(s.clips[5].embedded) << "a second clip of one source mob takes the cached path";
    EXPECT_TRUE(fs::is_symlink(Media() + "/a_b_c_1.wav"));
    EXPECT_FALSE(fs::exists(Path("nowhere")));
    EXPECT_EQ(s.notes.size(), 5u) << "one wrapping note per written file, none for the cached clip";
}

TEST_F(AafClipSourcesTest, EssenceThatCannotBeWrittenOutSaysWhy) {
    // The first source has neither locator nor essence, the second claims embedded essence of 0
    // bytes, and the third has sound but no name. The first two yield no file, each with its own
    // note.
    Source missing, empty, unnamed;
    missing.name = u"missing";
    empty.name = u"empty";
    empty.embedded = true;
    unnamed.embedded = true;
    unnamed.essence = std::vector<uint8_t>(100, 2);
    const AafImportSession s = Import(Path("fails/f.aaf"), [&](AafFixtureFile& f) {
        return std::vector<Piece>{f.ClipOf(f.MasterOver(u"c", missing), 10), f.ClipOf(f.MasterOver(u"c", empty), 10),
                                  f.ClipOf(f.MasterOver(u"c", unnamed), 10)};
    });
    ASSERT_EQ(s.clips.size(), 3u);
    EXPECT_EQ(s.clips[0].mediaPath, "");
    EXPECT_EQ(s.clips[1].mediaPath, "");
    // Without a name, the mob ID's first 16 hexadecimal digits name the file.
    const std::string name = FileNameFromPath(s.clips[2].mediaPath);
    EXPECT_EQ(name.size(), 16u + 4u) << name;
    // The first character that is no lower-case hexadecimal digit is at position 16, the dot of
    // ".wav".
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 16u) << name;
    EXPECT_EQ(s.notes, (std::vector<std::string>{
                           "no essence data for embedded mob \"missing\"",
                           "embedded essence stream for \"empty\" has an invalid size - skipped",
                           "embedded \"\": no RIFF summary - wrapped raw PCM from the sound descriptor"}));

    // A read that fails gives nothing back; nothing is written.
    Source reading;
    reading.name = u"reading";
    reading.embedded = true;
    reading.essence = std::vector<uint8_t>(100, 3);
    const std::string path = Path("fails/r.aaf");
    {
        // Saved here instead of through the fixture's import, so that the failing hook can be set
        // between saving and importing and the media can go to a folder of its own.
        AafFixtureFile f(path);
        f.Slot(f.Composition(u"R").Get(), f.Sequence({f.ClipOf(f.MasterOver(u"c", reading), 10)}), u"FX");
        ASSERT_TRUE(f.Save());
    }
    // The hook gets the name of the call about to run, and returning true makes that call fail.
    SetAafFailureHook([](const char* call) { return std::string(call) == "Read"; });
    AafImportSession r;
    // Lost essence is reported in a note; the import as a whole still succeeds.
    ASSERT_TRUE(ImportAafSession(path, Path("other media"), r));
    SetAafFailureHook({});
    EXPECT_EQ(r.notes, (std::vector<std::string>{"embedded essence for \"reading\" read empty"}));
    // The media folder itself is absent too: it is not made before there are bytes to put in it.
    EXPECT_FALSE(fs::exists(Path("other media")));
}

TEST_F(AafClipSourcesTest, TheNameIndexIsBuiltOncePerImport) {
    // Essence written out below the AAF's folder during an import is not in
    // the index that import built before; the next import's index has it.
    const std::string dir = Path("once");
    // Unlike in the other tests, the media folder lies inside the AAF's folder, where the search
    // by name can see it.
    const std::string media = dir + "/deep/extracted";
    // Also creates the AAF's own folder, which saving below needs.
    Touch(dir + "/deep/one/first.wav");
    Source first, later;
    first.name = u"first";
    first.locators = {u"file:///x/first.wav"};
    later.name = u"later";
    later.locators = {u"file:///x/emb.wav"};
    const Source embedded = AafFixtureFile::EmbeddedPcm(u"emb", 1, 16, {48000, 1}, std::vector<uint8_t>(200, 1));
    const std::string path = dir + "/once.aaf";
    {
        // The order of the clips matters: the first needs the name index and so has it built, the
        // second writes emb.wav, and the third then looks for emb.wav.
        AafFixtureFile f(path);
        f.Slot(f.Composition(u"Once").Get(),
               f.Sequence({f.ClipOf(f.MasterOver(u"c", first), 10), f.ClipOf(f.MasterOver(u"c", embedded), 10),
                           f.ClipOf(f.MasterOver(u"c", later), 10)}),
               u"FX");
        ASSERT_TRUE(f.Save());
    }
    AafImportSession s;
    ASSERT_TRUE(ImportAafSession(path, media, s));
    ASSERT_EQ(s.clips.size(), 3u);
    EXPECT_EQ(s.clips[0].mediaPath, dir + "/deep/one/first.wav");
    EXPECT_EQ(s.clips[1].mediaPath, media + "/emb.wav");
    // The file exists by now, but the index was built before it was written.
    EXPECT_EQ(s.clips[2].mediaPath, "");
    AafImportSession again;
    ASSERT_TRUE(ImportAafSession(path, media, again));
    ASSERT_EQ(again.clips.size(), 3u);
    // The second import finds emb.wav taken and writes its own copy as emb_1.wav, while the linked
    // clip now resolves to the file left by the first import.
    EXPECT_EQ(again.clips[1].mediaPath, media + "/emb_1.wav");
    EXPECT_EQ(again.clips[2].mediaPath, media + "/emb.wav");
}

TEST_F(AafClipSourcesTest, SoundFormatsThatDescribeNoPcmAreSkipped) {
    const std::vector<uint8_t> raw(2400, 5);
    struct Case {
        uint32_t channels, bits;
        AafRational rate;
        int frames;  // 0: skipped
    };
    // The skipped rows cover a rate that overflows 32 bits (INT32_MIN / -1), negative rates, one
    // below 1 Hz, and 12 and 20 bits, which are no whole bytes. 65536 channels do not fit the
    // 16-bit field of a WAV header; 65535 do, but their frame of 131070 bytes does not. The
    // accepted rows divide 2400 bytes by 4, 3 and 8 bytes a frame, giving 600, 800 and 300 frames.
    const Case cases[] = {
        {2, 16, {INT32_MIN, -1}, 0}, {2, 16, {-48000, 1}, 0}, {2, 16, {48000, -1}, 0}, {2, 16, {1, 2}, 0},
        {65536, 16, {48000, 1}, 0},  {2, 12, {48000, 1}, 0},  {2, 20, {48000, 1}, 0},  {2, 16, {48000, 0}, 600},
        {65535, 16, {48000, 1}, 0},   {1, 24, {96000, 1}, 800}, {2, 32, {44100, 1}, 300},
    };
    const AafImportSession s = Import(Path("formats/f.aaf"), [&](AafFixtureFile& f) {
        std::vector<Piece> pieces;
        for (size_t i = 0; i < std::size(cases); ++i) {
            const std::u16string name = u"s" + Utf8ToWide(std::to_string(i));
            pieces.push_back(f.ClipOf(
                f.MasterOver(u"c", AafFixtureFile::EmbeddedPcm(name, cases[i].channels, cases[i].bits, cases[i].rate, raw)),
                10));
        }
        return pieces;
    });
    ASSERT_EQ(s.clips.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string name = "s" + std::to_string(i);
        const std::string skipped = "embedded essence stream for \"" + name + "\" has an invalid sound format - skipped";
        if (cases[i].frames == 0) {
            // A skipped format costs the clip its media, not its place in the session.
            EXPECT_EQ(s.clips[i].mediaPath, "") << i;
            EXPECT_EQ(Count(s.notes, skipped), 1u) << i;
            EXPECT_FALSE(fs::exists(Media() + "/" + name + ".wav")) << i;
        } else {
            EXPECT_EQ(Count(s.notes, skipped), 0u) << i;
            EXPECT_EQ(ReadSound(s.clips[i].mediaPath).frames, cases[i].frames) << i;
        }
    }
    // A zero denominator keeps the default rate.
    EXPECT_EQ(ReadSound(s.clips[7].mediaPath).rate, 48000);
}

TEST_F(AafClipSourcesTest, WaveSummariesThatCannotHeadTheEssenceAreNotUsed) {
    const std::array<uint8_t, kAafWaveSummaryBytes> good = AafWaveSummary(0, 48000);
    // The last 8 bytes are the id and size of the "data" chunk; without them there is nothing for
    // the samples to follow.
    std::vector<uint8_t> noData(good.begin(), good.end() - 8);  // ends after its "fmt " chunk
    std::vector<uint8_t> notWave(good.begin(), good.end());
    // Bytes 8 to 11 of a RIFF file name its form. The file still starts with "RIFF", so checking
    // the first four bytes would not catch this one.
    std::memcpy(notWave.data() + 8, "AVI ", 4);
    const std::vector<uint8_t> raw(1200, 9);
    auto source = [&](const char16_t* name, const std::vector<uint8_t>& summary) {
        Source spec;
        spec.name = name;
        spec.summary = summary;
        spec.embedded = true;
        spec.essence = raw;
        return spec;
    };
    const AafImportSession s = Import(Path("summaries/s.aaf"), [&](AafFixtureFile& f) {
        return std::vector<Piece>{f.ClipOf(f.MasterOver(u"c", source(u"nodata", noData)), 10),
                                  f.ClipOf(f.MasterOver(u"c", source(u"notwave", notWave)), 10)};
    });
    ASSERT_EQ(s.clips.size(), 2u);
    for (const AafImportClip& c : s.clips) {
        std::string written;
        ASSERT_TRUE(ReadWholeFile(c.mediaPath, &written)) << c.sourceName;
        // A new 44-byte header and the 1200 bytes of sound: the rejected summary is dropped, not
        // placed in front of them.
        EXPECT_EQ(written.size(), 44u + raw.size()) << c.sourceName;
        // Default format, stereo at 24 bits: 1200 / 6 = 200 frames.
        EXPECT_EQ(ReadSound(c.mediaPath).frames, int64_t(raw.size() / 6)) << c.sourceName;
    }
    EXPECT_EQ(s.notes, (std::vector<std::string>{
                           "embedded \"nodata\": no RIFF summary - wrapped raw PCM from the sound descriptor",
                           "embedded \"notwave\": no RIFF summary - wrapped raw PCM from the sound descriptor"}));
}

TEST_F(AafClipSourcesTest, LongSourceNamesAreCutOnACharacterBoundary) {
    std::u16string name;
    // Each character takes two bytes, so a cut at an odd byte would leave half of one behind,
    // which the UTF-8 check below detects.
    for (int i = 0; i < 150; ++i) name += u"\u00e9";  // 300 bytes in UTF-8
    Source spec;
    spec.name = name;
    spec.embedded = true;
    spec.essence = std::vector<uint8_t>(600, 1);
    const AafImportSession s = Import(Path("long/l.aaf"), [&](AafFixtureFile& f) {
        // Two separate source mobs with the same long name, so the shortened name collides and
        // needs a number as well.
        return std::vector<Piece>{f.ClipOf(f.MasterOver(u"c", spec), 10), f.ClipOf(f.MasterOver(u"c", spec), 10)};
    });
    ASSERT_EQ(s.clips.size(), 2u);
    for (const AafImportClip& c : s.clips) {
        ASSERT_NE(c.mediaPath, "");
        const std::string file = FileNameFromPath(c.mediaPath);
        EXPECT_TRUE(IsValidUtf8(file)) << file;
        // File systems commonly allow 255 bytes a name, and the copy being written carries
        // ".partial" behind it, which leaves 247 for the finished name.
        EXPECT_LE(file.size(), 255u - std::string(".partial").size());
        EXPECT_TRUE(fs::is_regular_file(fs::u8path(c.mediaPath)));
    }
    EXPECT_NE(s.clips[0].mediaPath, s.clips[1].mediaPath);
    // The number and the extension come through the shortening whole; were they cut off, both
    // clips would end up with one name.
    EXPECT_EQ(s.clips[1].mediaPath.substr(s.clips[1].mediaPath.size() - 6), "_1.wav");
}

TEST_F(AafClipSourcesTest, EssenceCutShortOrUnwritableLeavesNothingAndSaysSo) {
    // Two chunks: the second read fails after the first chunk was written.
    Source big;
    big.name = u"big";
    big.embedded = true;
    // One mebibyte and 4000 bytes, 1052576 in all.
    big.essence = std::vector<uint8_t>((1u << 20) + 4000, 4);
    const std::string path = Path("cut/c.aaf");
    fs::create_directories(fs::u8path(path).parent_path());
    {
        AafFixtureFile f(path);
        f.Slot(f.Composition(u"C").Get(), f.Sequence({f.ClipOf(f.MasterOver(u"c", big), 10)}), u"FX");
        ASSERT_TRUE(f.Save());
    }
    int reads = 0;
    // The counter moves on "Read" calls alone, since the comparison before it stops the rest for
    // other names; the second such call fails and later ones would succeed. The hook refers to the
    // local counter, so it has to be cleared before the test ends.
    SetAafFailureHook([&](const char* call) { return std::string(call) == "Read" && ++reads == 2; });
    AafImportSession s;
    ASSERT_TRUE(ImportAafSession(path, Media(), s));
    SetAafFailureHook({});
    ASSERT_EQ(s.clips.size(), 1u);
    EXPECT_EQ(s.clips[0].mediaPath, "");
    EXPECT_EQ(s.notes, (std::vector<std::string>{"could not write embedded essence for \"big\""}));
    // is_empty throws on a missing path, so this also shows that the folder had been made when the
    // second read failed.
    EXPECT_TRUE(fs::is_empty(Media())) << "neither the WAV nor its partial copy is left";

    // Read whole, the same file gives the WAV.
    AafImportSession whole;
    ASSERT_TRUE(ImportAafSession(path, Media(), whole));
    EXPECT_EQ(whole.clips[0].mediaPath, Media() + "/big.wav");
    // 1052576 / 6 leaves a remainder of 2, so the WAV has 175429 whole frames.
    EXPECT_EQ(ReadSound(whole.clips[0].mediaPath).frames, int64_t(big.essence.size() / 6));

    // A media folder that cannot be made: one note, no file.
    const std::string blocked = Path("blocked");
    // A regular file stands where a folder would be needed, so "blocked/media" cannot be created
    // below it.
    Touch(blocked);
    AafImportSession none;
    ASSERT_TRUE(ImportAafSession(path, blocked + "/media", none));
    EXPECT_EQ(none.clips[0].mediaPath, "");
    EXPECT_EQ(none.notes, (std::vector<std::string>{"could not write embedded essence for \"big\""}));

    // A partial copy left by an earlier run is never taken over.
    Touch(Media() + "/big_1.wav.partial", "cut");
    AafImportSession next;
    ASSERT_TRUE(ImportAafSession(path, Media(), next));
    // big.wav exists from the complete import and number 1 is held by the partial copy, so the
    // next free name is number 2.
    EXPECT_EQ(next.clips[0].mediaPath, Media() + "/big_2.wav");
}

TEST_F(AafClipSourcesTest, TheNameIndexSkipsOutsideLinksAndPicksOneFileEveryTime) {
    const std::string dir = Path("indexed");
    Touch(Path("outside/hidden.wav"));
    fs::create_directories(dir + "/a");
    // The link matches the wanted name exactly and its folder "a" sorts before "b", so it would be
    // the likely pick if links leading outside were indexed.
    fs::create_symlink(Path("outside/hidden.wav"), dir + "/a/hidden.wav");
    Touch(dir + "/b/Hidden.WAV");
    // The folders are created out of order, and directories are listed in no guaranteed order, so
    // getting "c" every time requires an explicit choice: the first path in sorted order.
    for (const char* sub : {"q", "c", "p", "d"}) Touch(dir + "/" + sub + "/twice.wav");
    Source hidden, twice;
    hidden.name = u"hidden";
    hidden.locators = {u"file:///elsewhere/hidden.wav"};
    twice.name = u"twice";
    twice.locators = {u"file:///elsewhere/twice.wav"};
    const AafImportSession s = Import(dir + "/i.aaf", [&](AafFixtureFile& f) {
        return std::vector<Piece>{f.ClipOf(f.MasterOver(u"c", hidden), 10), f.ClipOf(f.MasterOver(u"c", twice), 10)};
    });
    ASSERT_EQ(s.clips.size(), 2u);
    EXPECT_EQ(s.clips[0].mediaPath, dir + "/b/Hidden.WAV");
    EXPECT_EQ(s.clips[1].mediaPath, dir + "/c/twice.wav");
}

TEST_F(AafClipSourcesTest, DriveLetterLocatorsAreNotTriedAsPathsHere) {
    // Run from the AAF's folder, "C:/Audio/a b.wav" would name a file below it.
    const std::string dir = Path("drive");
    // A folder may be called "C:" on this platform, which turns the drive path into a valid
    // relative one once the working directory is changed.
    Touch(dir + "/C:/Audio/a b.wav");
    Touch(dir + "/a b.wav");
    Touch(dir + "/x.wav");
    Source letter, url;
    letter.name = u"letter";
    letter.locators = {u"file:///C:/Audio/a%20b.wav"};
    url.name = u"url";
    url.locators = {u"file://c%3a/x.wav"};
    // The working directory belongs to the whole process. It is restored right after the import,
    // before the assertion below could end the test early and leave later tests in this folder.
    const fs::path before = fs::current_path();
    fs::current_path(fs::u8path(dir));
    const AafImportSession s = Import(dir + "/d.aaf", [&](AafFixtureFile& f) {
        return std::vector<Piece>{f.ClipOf(f.MasterOver(u"c", letter), 10), f.ClipOf(f.MasterOver(u"c", url), 10)};
    });
    fs::current_path(before);
    ASSERT_EQ(s.clips.size(), 2u);
    // Found beside the AAF by its file name, although the file under "C:/Audio" could be opened
    // from here.
    EXPECT_EQ(s.clips[0].mediaPath, dir + "/a b.wav");
    EXPECT_EQ(s.clips[1].mediaPath, dir + "/x.wav");
}

}  // namespace clipsources
