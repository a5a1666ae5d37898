/*
 * Builds AAF files for tests from small parts and runs Python scripts on request. A test makes an
 * AafFixtureFile on a path, usually inside a TempFolder, and nests its builders from the inside
 * out: clips and fillers go into sequences or effects, and these into the slots of a composition
 * or master mob. Pieces are passed around as shared references, and mobs are linked by the ids
 * that the mob builders return. Everything is created through the one open context, and Save must
 * come last because it also closes the file.
 */
#pragma once
// Returned AAF files for the import tests, written through the program's own
// AAF writer and object layer: compositions shaped piece by piece (clips,
// fillers, transitions, effects, timecode slots), saved as real files.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "aaf/AafCalls.h"
#include "aaf/AafEffects.h"
#include "aaf/AafWriter.h"
#include "aaf/sdk/AafDict.h"
#include "aaf/sdk/AafStorageFile.h"

namespace aafimport {

// A component that copies, as the brace lists of the builders need.
class Piece {
public:
    // An empty piece, for which Get returns null.
    Piece() = default;
    // Left implicit so that a builder declared to return a Piece can return the component
    // reference it has just queried. The reference moves into shared storage, and copies of the
    // piece then share that one reference.
    Piece(AafRef<IAAFComponent> ref) : ref_(std::make_shared<AafRef<IAAFComponent>>(std::move(ref))) {}
    // The pointer is borrowed: it is good only while some copy of this piece is alive.
    IAAFComponent* Get() const { return ref_ ? ref_->Get() : nullptr; }

private:
    std::shared_ptr<AafRef<IAAFComponent>> ref_;
};

struct TempFolder {
    // The process id in the name keeps test programs that run at the same time apart. Within one
    // process the name must be unique, since a second folder of the same name wipes the first.
    std::filesystem::path dir;
    explicit TempFolder(const std::string& name)
        : dir(std::filesystem::temp_directory_path() /
              std::filesystem::u8path(name + "_" + std::to_string(::getpid()))) {
        // A run that ended early may have left files under the same name, so the folder is emptied
        // before it is made.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    ~TempFolder() {
        // The overload with an error code does not throw for a failed removal, which matters in a
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string Path(const std::string& file) const { return (dir / std::filesystem::u8path(file)).string(); }
};

// pyaaf2, an AAF library that shares no code with the program, beside the checkout.
inline std::string Pyaaf2Folder() { return std::string(TL_SOURCE_DIR) + "/../shared/tools/interop/python"; }
inline bool Pyaaf2Available() {
    // Needs both the library's folder and a python3 that starts. The empty program costs little,
    // and the redirect hides the shell's complaint when there is no such command.
    std::error_code ec;
    return std::filesystem::is_directory(Pyaaf2Folder() + "/aaf2", ec) && std::system("python3 -c '' 2>/dev/null") == 0;
}

// Runs one of the pyaaf2 scripts kept beside these tests; its exit status (0 when it did its work).
inline int RunPyaaf2Script(const std::string& script, const std::vector<std::string>& args) {
    // Wraps text in single quotes for the shell. A quote inside it closes the string, adds an
    // escaped quote and opens the string again, so it's becomes 'it'\''s'.
    auto quoted = [](const std::string& text) {
        std::string out = "'";
        for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    };
    // The assignment in front of the command sets PYTHONPATH for this one run and leaves the
    // test's own environment as it was.
    std::string command = "PYTHONPATH=" + quoted(Pyaaf2Folder()) + " python3 " +
                          quoted(std::string(TL_TEST_DATA_DIR) + "/" + script);
    for (const std::string& arg : args) command += " " + quoted(arg);
    const int status = std::system(command.c_str());
    // system gives -1 when it could not start a child at all, and that is passed on. Otherwise the
    // exit code is taken out of the wait status; a shell that finds no python3 gives 127.
    return status == -1 ? -1 : WEXITSTATUS(status);
}

// One file being written; every helper fails the test on a refused call.
struct AafFixtureFile {
    AAFWriteContext context;
    AafEffectDefs defs;

    // The definitions registered here are what Transition, Gain and Combiner take from defs later.
    // The checks are EXPECT ones, so a failed open is reported but does not stop the constructor.
    explicit AafFixtureFile(const std::string& path) {
        InstallAafFileStorage();
        EXPECT_TRUE(context.Open(path));
        AafEffectNeeds needs;
        needs.dissolve = needs.gain = needs.combiner = true;
        EXPECT_TRUE(RegisterAAFEffectDefs(context.dictionary, context.sound, needs, defs));
    }

    template <typename I>
    AafRef<I> Create(const AafAuid& cls, const AafAuid& iid) {
        AafRef<I> out;
        EXPECT_TRUE(AafCreate(context.dictionary, cls, iid, out, "fixture"));
        return out;
    }
    // Gives another reference to the same object through a different interface; no new object is
    // made.
    template <typename To>
    static AafRef<To> As(IAAFUnknown* from, const AafAuid& iid) {
        AafRef<To> out;
        EXPECT_TRUE(AafQuery(from, iid, out, "fixture"));
        return out;
    }
    static AafRef<IAAFSegment> Segment(const Piece& piece) { return As<IAAFSegment>(piece.Get(), IID_IAAFSegment); }

    // The source id is freshly made and given to no mob, so the clip points at media that this
    // file does not describe. ClipOf is the one to use for a clip that leads somewhere.
    Piece Clip(int64_t length, int64_t start = 0) {
        auto clip = Create<IAAFSourceClip>(AUID_AAFSourceClip, IID_IAAFSourceClip);
        aafSourceRef_t ref;
        ref.sourceID = MakeAafMobId();
        ref.sourceSlotID = 1;
        ref.startTime = start;
        EXPECT_GE(clip->Initialize(context.sound, length, ref), 0);
        return As<IAAFComponent>(clip.Get(), IID_IAAFComponent);
    }
    Piece Filler(int64_t length) {
        auto filler = Create<IAAFFiller>(AUID_AAFFiller, IID_IAAFFiller);
        EXPECT_GE(filler->Initialize(context.sound, length), 0);
        return As<IAAFComponent>(filler.Get(), IID_IAAFComponent);
    }
    // The group comes back without inputs or parameters. Effect adds them, while Transition uses
    // the group bare.
    AafRef<IAAFOperationGroup> Group(IAAFOperationDef* operation, int64_t length) {
        auto group = Create<IAAFOperationGroup>(AUID_AAFOperationGroup, IID_IAAFOperationGroup);
        EXPECT_GE(group->Initialize(context.sound, length, operation), 0);
        return group;
    }
    Piece Transition(int64_t length) {
        auto transition = Create<IAAFTransition>(AUID_AAFTransition, IID_IAAFTransition);
        auto dissolve = Group(defs.dissolve.Get(), length);
        // The cut point lies in the middle, rounded down: a length of 4800 cuts at 2400, a length
        // of 5 at 2.
        EXPECT_GE(transition->Initialize(context.sound, length, length / 2, dissolve.Get()), 0);
        return As<IAAFComponent>(transition.Get(), IID_IAAFComponent);
    }
    // The sequence starts as sound whatever dataDef says, and the definition looked up after the
    // parts are appended replaces that. Passing kAAFDataDef_Timecode therefore gives a timecode
    // sequence. Parts are appended in the order of the list.
    Piece Sequence(const std::vector<Piece>& parts, const AafAuid& dataDef = kAAFDataDef_Sound) {
        auto sequence = Create<IAAFSequence>(AUID_AAFSequence, IID_IAAFSequence);
        EXPECT_GE(sequence->Initialize(context.sound), 0);
        for (const Piece& p : parts) EXPECT_GE(sequence->AppendComponent(p.Get()), 0);
        auto component = As<IAAFComponent>(sequence.Get(), IID_IAAFComponent);
        AafRef<IAAFDataDef> def;
        EXPECT_GE(context.dictionary->LookupDataDef(dataDef, def.Out()), 0);
        EXPECT_GE(component->SetDataDef(def.Get()), 0);
        return component;
    }
    // An effect over inputs; with a denominator, a constant Amplitude of numerator/denominator.
    Piece Effect(IAAFOperationDef* operation, const std::vector<Piece>& inputs, int64_t length, int32_t numerator = 0,
                 int32_t denominator = 0) {
        auto group = Group(operation, length);
        for (const Piece& p : inputs) EXPECT_GE(group->AppendInputSegment(Segment(p).Get()), 0);
        // A zero denominator means no parameter at all, which is how Combiner calls this. A
        // numerator of 0 over 1 is different: it stores an Amplitude of zero.
        if (denominator != 0) {
            auto constant = Create<IAAFConstantValue>(AUID_AAFConstantValue, IID_IAAFConstantValue);
            const std::vector<uint8_t> bytes = AafRationalBytes({numerator, denominator});
            EXPECT_GE(constant->Initialize(defs.amplitude.Get(), uint32_t(bytes.size()), bytes.data()), 0);
            EXPECT_GE(group->AddParameter(As<IAAFParameter>(constant.Get(), IID_IAAFParameter).Get()), 0);
        }
        return As<IAAFComponent>(group.Get(), IID_IAAFComponent);
    }
    Piece Gain(const Piece& input, int64_t length, int32_t numerator, int32_t denominator) {
        // Gain(p, 4800, 1, 2) stores the constant 1/2. The braces copy the piece, which is cheap
        // because the copy shares its reference.
        return Effect(defs.gain.Get(), {input}, length, numerator, denominator);
    }
    Piece Combiner(const std::vector<Piece>& inputs, int64_t length) {
        return Effect(defs.combiner.Get(), inputs, length);
    }
    Piece Timecode(int64_t startFrame, uint16_t fps, bool drop, int64_t length = 1000) {
        auto timecode = Create<IAAFTimecode>(AUID_AAFTimecode, IID_IAAFTimecode);
        aafTimecode_t tc;
        // The start is a count of frames, not of samples: one hour at 25 fps without drop is
        // 90000.
        tc.startFrame = startFrame;
        tc.fps = fps;
        tc.drop = drop ? 1 : 0;
        EXPECT_GE(timecode->Initialize(length, tc), 0);
        AafRef<IAAFDataDef> def;
        EXPECT_GE(context.dictionary->LookupDataDef(kAAFDataDef_Timecode, def.Out()), 0);
        auto component = As<IAAFComponent>(timecode.Get(), IID_IAAFComponent);
        // Initialize takes only a length and the timecode, so the data definition is set
        // separately.
        EXPECT_GE(component->SetDataDef(def.Get()), 0);
        return component;
    }

    // The mob joins the header while still empty. The caller adds slots through the returned
    // reference to the same mob.
    AafRef<IAAFMob> Composition(const char16_t* name) {
        auto mob = Create<IAAFMob>(AUID_AAFCompositionMob, IID_IAAFMob);
        EXPECT_GE(mob->SetName(name), 0);
        EXPECT_GE(context.header->AddMob(mob.Get()), 0);
        return mob;
    }
    // A slot of the composition; a null name leaves the slot unnamed.
    void Slot(IAAFMob* mob, const Piece& segment, const char16_t* name, AafRational rate = {48000, 1}) {
        // Ids follow the number of slots already there, so the first is 1 and the next 2. They
        // stay unique as long as every slot of the mob is added here. At the default rate a
        // segment of 24000 lasts half a second.
        uint32_t count = 0;
        EXPECT_GE(mob->CountSlots(&count), 0);
        EXPECT_GE(mob->AppendNewTimelineSlot(rate, Segment(segment).Get(), count + 1, name, 0, nullptr), 0);
    }

    // A clip of length that plays target's slot from start (a mob of this file or not).
    Piece ClipOf(const AafMobId& target, int64_t length, int64_t start = 0, uint32_t slot = 1) {
        auto clip = Create<IAAFSourceClip>(AUID_AAFSourceClip, IID_IAAFSourceClip);
        aafSourceRef_t ref;
        // The link is the id alone, so target is not looked up here and need not belong to any
        // mob.
        ref.sourceID = target;
        ref.sourceSlotID = slot;
        ref.startTime = start;
        EXPECT_GE(clip->Initialize(context.sound, length, ref), 0);
        return As<IAAFComponent>(clip.Get(), IID_IAAFComponent);
    }

    // A master mob named name whose slot slotId holds segment (a clip on to
    // the next mob, a filler, ...).
    AafMobId Master(const char16_t* name, const Piece& segment, uint32_t slotId = 1) {
        auto mob = Create<IAAFMob>(AUID_AAFMasterMob, IID_IAAFMob);
        if (name) { EXPECT_GE(mob->SetName(name), 0); }
        // The slot id comes from the caller, unlike in Slot, so a test can number it other than 1.
        // A clip that should reach it must then name the same number.
        EXPECT_GE(mob->AppendNewTimelineSlot({48000, 1}, Segment(segment).Get(), slotId, nullptr, 0, nullptr), 0);
        EXPECT_GE(context.header->AddMob(mob.Get()), 0);
        AafMobId id;
        EXPECT_GE(mob->GetMobID(&id), 0);
        return id;
    }

    // A source mob: its descriptor (WAVE, with a summary when one is given,
    // or sound), its locators, and essence inside the file when given.
    struct Source {
        // Left empty, the mob gets no name.
        std::u16string name;
        bool sound = false;          // a sound descriptor instead of a WAVE one
        // Wins over the descriptor fields: the summary, the sound values and the locators are then
        // ignored.
        bool noDescriptor = false;
        // Used only for a WAVE descriptor; empty leaves the summary unset.
        std::vector<uint8_t> summary;
        uint32_t channels = 0, bits = 0;  // sound: set when not 0
        AafRational rate{0, 0};           // sound: set when the denominator is not 0
        std::vector<std::u16string> locators;
        // Decides alone whether essence data is made. Bytes in essence are ignored without it, and
        // with it an empty essence still makes an empty data object.
        bool embedded = false;
        std::vector<uint8_t> essence;
    };
    // Raw PCM inside the file, described by a sound descriptor.
    static Source EmbeddedPcm(std::u16string name, uint32_t channels, uint32_t bits, AafRational rate,
                              std::vector<uint8_t> essence) {
        Source spec;
        spec.name = std::move(name);
        spec.sound = true;
        spec.channels = channels;
        spec.bits = bits;
        spec.rate = rate;
        spec.embedded = true;
        spec.essence = std::move(essence);
        return spec;
    }
    AafMobId SourceMob(const Source& spec) {
        auto mob = Create<IAAFMob>(AUID_AAFSourceMob, IID_IAAFMob);
        if (!spec.name.empty()) { EXPECT_GE(mob->SetName(spec.name.c_str()), 0); }
        auto source = As<IAAFSourceMob>(mob.Get(), IID_IAAFSourceMob);
        if (!spec.noDescriptor) {
            // Either class is held through the common descriptor interface, which the locators and
            // the mob need. The narrower interface is queried only to set the values of its own
            // kind.
            auto descriptor = Create<IAAFEssenceDescriptor>(spec.sound ? AUID_AAFSoundDescriptor : AUID_AAFWAVEDescriptor,
                                                            IID_IAAFEssenceDescriptor);
            if (spec.sound) {
                auto sound = As<IAAFSoundDescriptor>(descriptor.Get(), IID_IAAFSoundDescriptor);
                // Zero leaves the property unset instead of storing a zero, so a test can also
                // build descriptors that lack it.
                if (spec.channels) { EXPECT_GE(sound->SetChannelCount(spec.channels), 0); }
                if (spec.bits) { EXPECT_GE(sound->SetQuantizationBits(spec.bits), 0); }
                if (spec.rate.denominator) { EXPECT_GE(sound->SetAudioSamplingRate(spec.rate), 0); }
            } else if (!spec.summary.empty()) {
                auto wave = As<IAAFWAVEDescriptor>(descriptor.Get(), IID_IAAFWAVEDescriptor);
                EXPECT_GE(wave->SetSummary(uint32_t(spec.summary.size()), spec.summary.data()), 0);
            }
            // Appended in the order of the list.
            for (const std::u16string& path : spec.locators) {
                auto locator = Create<IAAFLocator>(AUID_AAFNetworkLocator, IID_IAAFLocator);
                EXPECT_GE(locator->SetPath(path.c_str()), 0);
                EXPECT_GE(descriptor->AppendLocator(locator.Get()), 0);
            }
            EXPECT_GE(source->SetEssenceDescriptor(descriptor.Get()), 0);
        }
        EXPECT_GE(context.header->AddMob(mob.Get()), 0);
        if (spec.embedded) {
            auto data = Create<IAAFEssenceData>(AUID_AAFEssenceData, IID_IAAFEssenceData);
            // Initialize ties the data to its mob, so the mob has to exist first; the bytes are
            // written only after that.
            EXPECT_GE(data->Initialize(source.Get()), 0);
            uint32_t written = 0;
            EXPECT_GE(data->Write(uint32_t(spec.essence.size()), spec.essence.data(), &written), 0);
            EXPECT_GE(context.header->AddEssenceData(data.Get()), 0);
        }
        AafMobId id;
        EXPECT_GE(mob->GetMobID(&id), 0);
        return id;
    }
    // A master mob named name over a new source mob: the usual pair of a clip's media.
    AafMobId MasterOver(const char16_t* name, const Source& spec, int64_t start = 0) {
        // The source mob is made first, then a clip of 1000 units on it, then the master mob
        // around that clip. The id returned is the master's, which a composition's ClipOf takes as
        // its target.
        return Master(name, ClipOf(SourceMob(spec), 1000, start));
    }

    // Close runs only if the save succeeded. The result is returned instead of checked here, so
    // the caller has to test it.
    bool Save() { return context.file->Save() >= 0 && context.file->Close() >= 0; }
};

} // namespace aafimport
